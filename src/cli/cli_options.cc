/*
 * Holds the options and value checks that several commands share. The checks are CLI11 validators:
 * an empty string accepts the value, any other is the error shown. They work on the text before
 * CLI11 converts it, so rateOfTheTable() can rewrite what the bound variable receives. Those
 * variables are filled at parsing and must live until then.
 */
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <memory>
#include <vector>

#include "cli/cli_commands.h"
#include "protocol/binary_frame.h"

namespace cli {

using protocol::BINARY_BAUD_RATES;
using protocol::binaryBaudIndex;

namespace {

// The rates of the device's table, the nearest to `value` first: by ratio, so that a slip of a
// digit (1152000, 11520) finds the rate it was meant for; nothing for a text that is no number.
std::string ratesNearest(std::optional<std::uint64_t> value) {
  std::vector<std::uint32_t> rates(std::begin(BINARY_BAUD_RATES), std::end(BINARY_BAUD_RATES));
  // Zero has no logarithm, so it keeps the table's order, as does a text that is no number.
  if (value && *value > 0) {
    // The difference of two logarithms measures the ratio: for 100000, 115200 is off by a factor
    // of 1.15 and 57600 by 1.74, so 115200 is listed first.
    const double wanted = std::log(static_cast<double>(*value));
    const auto distance = [wanted](std::uint32_t rate) {
      return std::abs(std::log(static_cast<double>(rate)) - wanted);
    };
    std::stable_sort(rates.begin(), rates.end(), [&distance](std::uint32_t a, std::uint32_t b) {
      return distance(a) < distance(b);
    });
  }
  return fmt::format("{}, or auto", fmt::join(rates, ", "));
}

}  // namespace

// Accepts "auto" or a rate of the table and leaves plain digits in the value, which is why it is
// attached with transform() and not check().
CLI::Validator rateOfTheTable() {
  return CLI::Validator(
      [](std::string& value) -> std::string {
        // The option is bound to a number, so the word is replaced by the digits of AUTO_RATE
        // before the conversion.
        if (value == "auto") {
          value = std::to_string(AUTO_RATE);
          return {};
        }
        // Signs, spaces and decimal points are refused here, so std::stoull below meets digits
        // only. Its limit of 18 digits keeps the result under 10^18, which fits 64 bits, so it
        // cannot throw.
        const bool digits =
            !value.empty() && value.find_first_not_of("0123456789") == std::string::npos;
        if (!digits)
          return fmt::format("{} is not a number of bit/s; use one of {}", value, ratesNearest({}));
        // More digits than a number holds: far above every rate.
        const std::uint64_t rate =
            value.size() > 18 ? std::numeric_limits<std::uint64_t>::max() : std::stoull(value);
        if (rate == 0) return fmt::format("0 bit/s is no rate; use one of {}", ratesNearest(0));
        // The range is tested before the cast, which would otherwise wrap: 4295024896 would pass
        // as 57600.
        if (rate <= std::numeric_limits<std::uint32_t>::max() &&
            binaryBaudIndex(static_cast<std::uint32_t>(rate))) {
          value = std::to_string(rate);  // "057600" is 57600, not an octal number
          return {};
        }
        return fmt::format("{} bit/s is not a rate of the device; use one of {}", value,
                           ratesNearest(rate));
      },
      "", "RATE");
}

// The variable keeps the caller's value when the option is absent, so it must start as
// DEFAULT_BAUDRATE for the help text to hold.
CLI::Option* addBinaryBaudrate(CLI::App& sub, std::uint32_t& rate) {
  return sub
      .add_option("--binary_baudrate,--binary-baudrate", rate,
                  fmt::format("Rate of the binary link, bits per second, after the device was "
                              "reached at --speed; default {}. One of 4800, 9600, 19200, 28800, "
                              "38400, 57600, 115200, 230400, 460800, 921600; a rate the device "
                              "does not take leaves the link at the rate in use. auto: the "
                              "fastest of them that the device and the port take, tried from "
                              "921600 down.",
                              serial::DEFAULT_BAUDRATE))
      ->transform(rateOfTheTable())
      ->type_name("BAUD|auto");
}

// The shared optional outlives this function through the action that captures it, and stays empty
// when --timeout is not given.
void addTimeout(CLI::App& sub, CommandActions& actions) {
  auto timeout = std::make_shared<std::optional<int>>();
  sub.add_option("--timeout", *timeout,
                 "Seconds to wait at most for a device that does not answer, a whole number, 1 "
                 "or more: the synchronisation, or one request with all its attempts; then the "
                 "command fails (exit status 1). By default the attempts go on as long as they "
                 "last (up to about 50 min for the synchronisation).")
      ->check(wholeNumber("seconds", 1));
  actions.timeout = [timeout] { return *timeout; };
}

// Nine digits at most keep the value at 999999999 or below, so std::stoul cannot overflow and the
// result fits a 32-bit int. The minimum is compared as a number: "000" is refused where 1 is the
// least.
CLI::Validator wholeNumber(const std::string& unit, unsigned minimum) {
  return CLI::Validator(
      [unit, minimum](std::string& value) -> std::string {
        const bool digits = !value.empty() && value.size() <= 9 &&
                            value.find_first_not_of("0123456789") == std::string::npos;
        if (digits && std::stoul(value) >= minimum) return {};
        return fmt::format("{} is not a whole number of {}, {} or more", value, unit, minimum);
      },
      fmt::format("{} or more", minimum), minimum == 0 ? "NONNEGATIVE" : "POSITIVE");
}

// The option must have been added before: CLI11's get_option() throws for a name it does not know.
void describeArgument(CLI::App& sub, const std::string& name, const std::string& text) {
  sub.get_option(name)->description(text);
}

// The shape is set into the middle of the help sentence, so it has to read as the object of
// "Print".
CLI::Option* addJsonFlag(CLI::App& sub, bool& json, const char* shape) {
  return sub.add_flag("--json", json,
                      fmt::format("Print {} as one JSON document on standard output instead of "
                                  "text (field names in the manual page).",
                                  shape));
}

}  // namespace cli
