/*
 * Builds options, a flag, a check and a description text for the commands' setup functions. The
 * option and the flag are bound to the caller's variables by reference and CLI11 writes to them
 * while parsing, so those variables must outlive the setup call.
 */
#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include "tool/cli/cli_commands.h"

namespace tool {

CLI::Option* addBinaryBaudrate(CLI::App& sub, std::uint32_t& rate) {
  return sub.add_option(
      "--binary_baudrate,--binary-baudrate", rate,
      fmt::format("Rate of the binary link, bits per second, after the device was reached at "
                  "--speed; default {}. A rate the device does not take (its rates: 4800 to "
                  "921600) leaves the link at the rate in use.",
                  serial::DEFAULT_BAUDRATE));
}

CLI::Validator wholeNumber(const std::string& unit, unsigned minimum) {
  return CLI::Validator(
      [unit, minimum](std::string& value) -> std::string {
        // At most nine characters, all digits, keep the value below 1000000000, so std::stoul can
        // neither throw nor overflow. Leading zeros count too: 0000000001 has ten characters and
        // is refused.
        const bool digits = !value.empty() && value.size() <= 9 &&
                            value.find_first_not_of("0123456789") == std::string::npos;
        if (digits && std::stoul(value) >= minimum) return {};
        return fmt::format("{} is not a whole number of {}, {} or more", value, unit, minimum);
      },
      fmt::format("{} or more", minimum), minimum == 0 ? "NONNEGATIVE" : "POSITIVE");
}

// The argument must already be declared, by addInputFile() for example, because get_option()
// throws on a name it does not know.
void describeArgument(CLI::App& sub, const std::string& name, const std::string& text) {
  sub.get_option(name)->description(text);
}

CLI::Option* addJsonFlag(CLI::App& sub, bool& json, const char* shape) {
  return sub.add_flag("--json", json,
                      fmt::format("Print {} as one JSON document on standard output instead of "
                                  "text (field names in the manual page).",
                                  shape));
}

}  // namespace tool
