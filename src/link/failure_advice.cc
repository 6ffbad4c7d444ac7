#include "link/failure_advice.h"

#include <array>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "link/silence_notice.h"
#include "protocol/binary_frame.h"
#include "serial/port_table.h"

namespace device_link {

using protocol::binaryBaudRate;
using protocol::COMMIT_PAGE;
using protocol::Frame;
using protocol::FRAME_EXIT;
using protocol::FRAME_FIRMWAREUPLOAD;
using protocol::FRAME_NACK;
using protocol::FRAME_PING;
using protocol::FRAME_SETBAUDRATE;
using protocol::frameTypeName;
using protocol::HEADER_SIZE;
using protocol::parseByteBody;
using protocol::parseHeader;
using protocol::parsePageBody;

namespace {

// What the device did with most of the attempts; ties go to the first here, the kind that says
// most about the device.
enum class Outcome { refused, unusable, other, unfit, silent };

Outcome mostOf(const AttemptTally& t) {
  const std::array<std::pair<Outcome, int>, 5> counts{{{Outcome::refused, t.refused},
                                                       {Outcome::unusable, t.unusable},
                                                       {Outcome::other, t.other},
                                                       {Outcome::unfit, t.unfit},
                                                       {Outcome::silent, t.silent}}};
  auto most = counts[0];
  for (const auto& c : counts)
    if (c.second > most.second) most = c;
  return most.first;
}

// "refused all 10", or "refused 3, answered 5 with damaged, cut-off or late frames and left 2
// unanswered".
std::string whatTheDeviceDid(const AttemptTally& t) {
  const std::string other = fmt::format("with {} frames", frameTypeName(t.otherType));
  const std::array<std::pair<int, std::string>, 5> parts{{
      {t.refused, "refused {}"},
      {t.unusable, "answered {} with damaged, cut-off or late frames"},
      {t.other, "answered {} " + other},
      {t.unfit, "acknowledged {} without what was asked (the line after says what came)"},
      {t.silent, "left {} unanswered"},
  }};
  std::vector<std::string> said;
  for (const auto& [count, words] : parts) {
    if (count == 0) continue;
    const std::string n = count == t.attempts() && count > 1 ? fmt::format("all {}", count)
                                                             : fmt::format("{}", count);
    said.push_back(fmt::format(fmt::runtime(words), n));
  }
  std::string out;
  for (std::size_t i = 0; i < said.size(); ++i) {
    if (i > 0) out += i + 1 == said.size() ? " and " : ", ";
    out += said[i];
  }
  return out;
}

// What carries the bytes to the device, for "check ...".
std::string line(const std::string& port) {
  return serial::isNetworkPort(port) ? "the serial server and the device's cable" : "the cable";
}

// `frame` has a whole header.
std::string whatToTry(zorva::BytesView frame, Outcome outcome, const std::string& port,
                      std::uint32_t rate, bool rateChanged) {
  const Frame header = parseHeader(frame);
  const zorva::BytesView body = frame.substr(HEADER_SIZE);
  const bool ping = header.type == FRAME_PING;
  const std::string speed =
      ping ? fmt::format(", and that --speed {} is the rate the device uses", rate) : "";
  const std::string lower =
      rateChanged ? fmt::format(", or give a lower --binary_baudrate than {}", rate) : "";
  switch (outcome) {
    case Outcome::refused: {
      if (header.type == FRAME_SETBAUDRATE) {
        const auto index = parseByteBody(body);
        const auto asked = index ? binaryBaudRate(*index) : std::nullopt;
        return fmt::format(
            "The device does not take {}: the link stays at {} bit/s (a lower --binary_baudrate "
            "avoids the refusal)",
            asked ? fmt::format("{} bit/s", *asked) : std::string("that rate"), rate);
      }
      const auto page = parsePageBody(body);
      if (page && page->pageNumber == COMMIT_PAGE) {
        return header.type == FRAME_FIRMWAREUPLOAD
                   ? "The device found the firmware unfit when it checked it at the commit, and "
                     "keeps the firmware it runs: check the file with fw_info"
                   : "The device found the database unfit when it checked it at the commit: "
                     "check the file, and run the command again";
      }
      return fmt::format("The device refuses {}: power it off and on, and run the command again",
                         RequestNotice::requestName(frame));
    }
    case Outcome::unusable:
      return fmt::format("Check {}{}{}",
                         serial::isNetworkPort(port) ? "the serial server and the device's cable"
                                                     : "the cable and its plugs",
                         speed, lower);
    case Outcome::other:
      return "The device is out of step with the tool: run reset_device, or power the device off "
             "and on, and run the command again";
    case Outcome::unfit:
      return "The device's answers are whole but do not fit the request: power it off and on and "
             "run the command again; if they still do not fit, its firmware does not match this "
             "tool";
    case Outcome::silent:
      if (ping) {
        return fmt::format("Check that the device is powered and {} connected{}", line(port),
                           speed);
      }
      return fmt::format(
          "The device stopped answering{}: check its power and {}{}, then power it off and on "
          "and run the command again",
          rateChanged ? fmt::format(" at {} bit/s", rate) : "", line(port), lower);
  }
  return {};
}

}  // namespace

void AttemptTally::add(const ReceivedFrame& answer) {
  if (!answer) {
    ++(answer.garbled ? unusable : silent);
  } else if (answer->type == FRAME_NACK) {
    ++refused;
  } else {
    ++other;
    otherType = answer->type;
  }
}

std::string requestAdvice(zorva::BytesView frame, const AttemptTally& tally,
                          const std::string& port, std::uint32_t rate, bool rateChanged) {
  if (frame.size() < HEADER_SIZE) return {};
  if (parseHeader(frame).type == FRAME_EXIT) return {};
  return whatToTry(frame, mostOf(tally), port, rate, rateChanged);
}

std::string unacknowledgedLine(zorva::BytesView frame, const AttemptTally& tally,
                               const std::string& port, std::uint32_t rate, bool rateChanged) {
  const int n = tally.attempts();
  const std::string said =
      fmt::format("No acknowledgement of {} after {} attempt{}: the device {}",
                  RequestNotice::requestName(frame), n, n == 1 ? "" : "s", whatTheDeviceDid(tally));
  const std::string advice = requestAdvice(frame, tally, port, rate, rateChanged);
  return advice.empty() ? said : said + ". " + advice;
}

std::string portFailureLine(const serial::SerialError& error, const std::string& port,
                            const std::optional<LeftInBinaryMode>& left) {
  const bool network = serial::isNetworkPort(port);
  std::string said;
  switch (error.fault()) {
    case serial::PortFault::closed:
      said = network ? "The port closed: the serial server dropped the connection, or the "
                       "network did. Check that the server runs and reaches the device"
                     : "The port closed: the adapter was unplugged or lost its power. Plug it "
                       "in again";
      break;
    case serial::PortFault::stalled:
      said = network ? "The port takes no more bytes: the serial server stopped reading them. "
                       "Check the server, and restart it if need be"
                     : "The port takes no more bytes: the adapter or its driver hangs. Unplug "
                       "the adapter and plug it in again";
      break;
    case serial::PortFault::other:
      said = network ? "The port failed as the system says above. Check the serial server and "
                       "the network"
                     : "The port failed as the system says above. Unplug the adapter and plug "
                       "it in again (the system's log may tell more of its driver)";
      break;
  }
  if (!left) return said + ", and run the command again";
  return said + fmt::format(
                    "; the device was in binary mode{} and may still be: once the port is back, "
                    "run reset_device{}, or power the device off and on, before another command",
                    left->rateChanged ? fmt::format(" at {} bit/s", left->rate) : "",
                    left->rateChanged ? fmt::format(" with --speed {}", left->rate) : "");
}

}  // namespace device_link
