/*
 * Words what the user reads when an attempt or a request gets no answer, and keeps the progress
 * display's waiting text in step with it. Both notices run the same way: silentAttempt is called
 * after an attempt that brought no byte, logs one INFO line the first time, refreshes the waiting
 * text while another attempt follows, and the destructor clears that text. SilenceNotice speaks
 * for a synchronisation; RequestNotice speaks for a single request, which it names by parsing the
 * frame's header and body. The sentences are built from plain values passed in, and both kinds
 * share span and moreTimes.
 */
#include "tool/link/silence_notice.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <fmt/format.h>

#include "serial/port_table.h"
#include "tool/base/log.h"
#include "tool/base/progress.h"
#include "tool/protocol/binary_frame.h"

namespace tool {
namespace {

// "1 more time", "9 more times".
std::string moreTimes(int n) {
  return fmt::format("{} more time{}", n, n == 1 ? "" : "s");
}

}  // namespace

SilenceNotice::SilenceNotice(const serial::SerialPort& port, int attempts, Link link)
    : port_(port), attempts_(attempts), link_(link) {}

SilenceNotice::~SilenceNotice() {
  // An empty text clears the display. It is sent only if this notice put a text there, so a link
  // that was answered at once leaves the display alone.
  if (shown_) progress::display().waiting({});
}

std::string SilenceNotice::span(double seconds) {
  // Rounds up, so a wait of 0.2 seconds reads "1 s" and not "0 s"; a negative value counts as
  // zero.
  const auto s = static_cast<std::uint64_t>(std::max(0.0, std::ceil(seconds)));
  if (s >= 3600) return fmt::format("{} h {} min", s / 3600, (s % 3600 + 59) / 60);
  // Whole minutes drop the seconds: 120 gives "2 min", while 135 goes on to the next line and
  // gives "2 min 15 s".
  if (s >= 60 && s % 60 == 0) return fmt::format("{} min", s / 60);
  if (s >= 60) return fmt::format("{} min {} s", s / 60, s % 60);
  return fmt::format("{} s", s);
}

std::string SilenceNotice::line(const std::string& port, std::uint32_t baudrate, double timeout,
                                int attempt, int attempts, Link link) {
  const std::string where = port.empty() ? std::string("the port") : port;
  // The text link appends one more item to the list below, so the closing "and" has to move from
  // the --speed item to that one.
  const char* const rate = link == Link::text ? ", " : ", and ";
  std::string check =
      serial::isNetworkPort(port)
          ? fmt::format(
                "check that the serial server runs and is connected to the device, that "
                "the device is powered{}that --speed is the rate of its line",
                rate)
          : fmt::format(
                "check that it is powered and its cable connected{}that --speed is the "
                "rate it uses",
                rate);
  if (link == Link::text)
    check += ", and that no earlier run left it in binary mode (reset_device brings it back)";
  // The limit counts only the attempts still to come: after attempt 1 of 10 with a timeout of 5
  // seconds, it says 9 more times, for at most 45 s.
  return fmt::format(
      "The device does not answer on {} at {} bit/s ({} without a byte): {}. Trying {}, for at "
      "most {} (Ctrl+C stops)",
      where, baudrate, span(timeout), check, moreTimes(attempts - attempt),
      span(timeout * (attempts - attempt)));
}

void SilenceNotice::silentAttempt(int attempt) {
  if (attempt >= attempts_) return;  // no attempt follows: the caller says why it gave up
  if (!said_) {
    // One line for the life of the notice; later silent attempts change only the waiting text.
    said_ = true;
    log::info("{}",
              line(port_.name(), port_.baudrate(), port_.timeout(), attempt, attempts_, link_));
  }
  shown_ = true;
  // The attempt passed in has ended, so the display names the one about to start: after attempt 1
  // of 10 it shows "attempt 2 of 10".
  progress::display().waiting(fmt::format("Waiting for the device on {}: attempt {} of {}",
                                          port_.name().empty() ? "the port" : port_.name(),
                                          attempt + 1, attempts_));
}

RequestNotice::RequestNotice(const serial::SerialPort& port, zorva::BytesView frame, int attempts)
    : port_(port),
      request_(frame.substr(0, std::min(frame.size(), HEADER_SIZE + PAGE_BODY_SIZE))),
      attempts_(attempts) {}

RequestNotice::~RequestNotice() {
  if (shown_) progress::display().waiting({});
}

std::string RequestNotice::line(std::string_view what, const std::string& port, double timeout,
                                int attempt, int attempts) {
  return fmt::format(
      "The device does not answer {} on {} ({} without a byte): trying {}, for at most {} "
      "(Ctrl+C stops)",
      what, port.empty() ? std::string("the port") : port, SilenceNotice::span(timeout),
      moreTimes(attempts - attempt), SilenceNotice::span(timeout * (attempts - attempt)));
}

// Used when the device is not silent, so unlike line() it promises neither a number of tries nor a
// longest wait.
std::string RequestNotice::streamingLine(std::string_view what, const std::string& port,
                                         std::size_t bytes, double seconds) {
  return fmt::format(
      "The device sends bytes on {} but no frame in answer to {} ({} bytes in {}): it may have "
      "restarted and be sending text, or the line is noisy. Waiting for a frame or a pause in "
      "the bytes (Ctrl+C stops)",
      port.empty() ? std::string("the port") : port, what, bytes, SilenceNotice::span(seconds));
}

std::string RequestNotice::requestName(zorva::BytesView frame) {
  // Too short to hold a header, so there is no type to read and a general name has to do.
  if (frame.size() < HEADER_SIZE) return "the request";
  const Frame header = parseHeader(frame);
  const zorva::BytesView body = frame.substr(HEADER_SIZE);
  // Parsed before the type is known and used only by the types that carry a page. It is empty when
  // the body does not parse, so each of those cases has a wording without a number.
  const auto page = parsePageBody(body);
  switch (header.type) {
    case FRAME_PING:
      return "the ping";
    case FRAME_SETBAUDRATE:
      return "the baud-rate change";
    case FRAME_EXIT:
      return "the exit frame";
    case FRAME_FLASHDOWNLOAD:
      return page ? fmt::format("flash page {}", page->pageNumber) : "a flash page request";
    case FRAME_OBSTFILEUPLOAD:
    case FRAME_FIRMWAREUPLOAD:
      // Tested before the plain page number, or the commit would be shown as an ordinary page.
      if (page && page->pageNumber == COMMIT_PAGE) return "the commit";
      return page ? fmt::format("page {}", page->pageNumber) : "an upload page";
    case FRAME_SELECTRECORD: {
      const auto record = parseByteBody(body);
      return record ? fmt::format("the select of flight record {}", unsigned{*record}) : "a select";
    }
    case FRAME_GETRECORDINFO:
      return "the flight information request";
    case FRAME_GETIGCDATA:
      return "the request for flight data";
    case FRAME_GETFLASHINFO:
      return "the flash information request";
    default:
      return fmt::format("the {} frame", frameTypeName(header.type));
  }
}

void RequestNotice::silentAttempt(int attempt) {
  if (attempt >= attempts_) return;  // no attempt follows: the caller says why it gave up
  // Worked out only once an attempt has failed, so a request answered in time costs no parsing.
  // Both the INFO line and the waiting text use it.
  const std::string what = requestName(request_);
  if (!said_) {
    said_ = true;
    log::info("{}", line(what, port_.name(), port_.timeout(), attempt, attempts_));
  }
  shown_ = true;
  progress::display().waiting(fmt::format("Waiting for the device on {}: {}, attempt {} of {}",
                                          port_.name().empty() ? "the port" : port_.name(), what,
                                          attempt + 1, attempts_));
}

}  // namespace tool
