/*
 * Words and shows what the user reads while the device stays silent, either on the link as a whole
 * or to one particular request. Both notice classes work alike: a silent attempt with another to
 * follow logs a full explanation the first time and then updates a waiting display, which the
 * destructor clears. The static functions build their texts from plain values, and the members
 * feed them the state of the port and the wait. A request is named by parsing its own frame, so
 * callers needn't describe it.
 */
#include "link/silence_notice.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/log.h"
#include "base/progress.h"
#include "protocol/binary_frame.h"
#include "serial/port_table.h"

namespace device_link {

using protocol::COMMIT_PAGE;
using protocol::Frame;
using protocol::FRAME_EXIT;
using protocol::FRAME_FIRMWAREUPLOAD;
using protocol::FRAME_FLASHDOWNLOAD;
using protocol::FRAME_GETFLASHINFO;
using protocol::FRAME_GETIGCDATA;
using protocol::FRAME_GETRECORDINFO;
using protocol::FRAME_OBSTFILEUPLOAD;
using protocol::FRAME_PING;
using protocol::FRAME_SELECTRECORD;
using protocol::FRAME_SETBAUDRATE;
using protocol::frameTypeName;
using protocol::HEADER_SIZE;
using protocol::PAGE_BODY_SIZE;
using protocol::parseByteBody;
using protocol::parseHeader;
using protocol::parsePageBody;

namespace log = base::log;
namespace progress = base::progress;

namespace {

// "1 more time", "9 more times".
std::string moreTimes(int n) {
  return fmt::format("{} more time{}", n, n == 1 ? "" : "s");
}

// Seconds of waiting from which the waiting lines say how --timeout shortens them.
constexpr double LONG_WAIT = 60;

// "trying 9 more times, for at most 2 min 15 s (Ctrl+C stops; ...)": `more` attempts of up to
// `timeout` seconds each, as many of them as `bound` leaves time for.
std::string tryingMore(int more, double timeout, const WaitBound& bound) {
  // Nine attempts of 15 s make 135 s, shown as "2 min 15 s".
  double most = timeout * more;
  if (bound.bounded()) {
    const double left = bound.left(most);
    // With 7 s left and 3 s per attempt, 7 / 3 rounds up to 3 attempts, the last one cut short,
    // and the wait is given as at most 7 s. The floor of 1 keeps the line from promising 0 more
    // times.
    more = std::min(more, std::max(1, static_cast<int>(std::ceil(left / timeout))));
    most = std::min(most, left);
  }
  // A wait of minutes names the option that shortens it.
  const std::string stops =
      bound.timeout()    ? fmt::format("--timeout {}; Ctrl+C stops", *bound.timeout())
      : most > LONG_WAIT ? std::string("Ctrl+C stops; --timeout SECONDS waits less")
                         : std::string("Ctrl+C stops");
  // A bound shortened by WaitBound::within has no timeout() to quote, so its line gets one of the
  // Ctrl+C texts although the bound still limits the numbers.
  return fmt::format("trying {}, for at most {} ({})", moreTimes(more), SilenceNotice::span(most),
                     stops);
}

// "(nor at 38400 or 28800 bit/s)" for the rates a search tried; nothing for none.
std::string norAt(const std::vector<std::uint32_t>& rates) {
  if (rates.empty()) return {};
  // The last rate is set apart for the "or": three rates read "38400, 28800 or 19200", and a
  // single one stands alone.
  std::string list = fmt::format("{}", rates.back());
  if (rates.size() > 1) {
    list = fmt::format("{} or {}", fmt::join(rates.begin(), rates.end() - 1, ", "), rates.back());
  }
  return fmt::format(" (nor at {} bit/s)", list);
}

// What to check when the device does not answer on `port`; `searched`: every rate of the table
// went unanswered, so --speed is not the cause.
std::string whatToCheck(const std::string& port, SilenceNotice::Link link, bool searched) {
  // On a text link the binary-mode hint still follows and brings its own "and", so the rate clause
  // joins with a plain comma; otherwise it closes the list.
  const char* const rate = link == SilenceNotice::Link::text ? ", " : ", and ";
  std::string check;
  if (serial::isNetworkPort(port)) {
    check =
        "check that the serial server runs and is connected to the device, that the device is "
        "powered";
    if (!searched) check += fmt::format("{}that --speed is the rate of its line", rate);
  } else {
    check = "check that it is powered and its cable connected";
    if (!searched) check += fmt::format("{}that --speed is the rate it uses", rate);
  }
  if (link == SilenceNotice::Link::text)
    check += ", and that no earlier run left it in binary mode (reset_device brings it back)";
  return check;
}

std::string portText(const std::string& port) {
  return port.empty() ? std::string("the port") : port;
}

}  // namespace

SilenceNotice::SilenceNotice(const serial::SerialPort& port, int attempts, Link link,
                             const WaitBound& bound)
    : port_(port), attempts_(attempts), link_(link), bound_(bound) {}

SilenceNotice::~SilenceNotice() {
  // Without a silent attempt that showed something, the display is left alone, so a notice that
  // stayed quiet doesn't wipe a line it never wrote.
  if (shown_) progress::display().waiting({});
}

std::string SilenceNotice::span(double seconds) {
  // Rounds up to whole seconds before choosing units, so 59.2 s becomes "1 min" rather than "60
  // s". A negative time counts as 0.
  const auto s = static_cast<std::uint64_t>(std::max(0.0, std::ceil(seconds)));
  // Seconds are rounded up into minutes here: 3661 s leaves 61 past the hour, and (61 + 59) / 60
  // gives "1 h 2 min".
  if (s >= 3600) return fmt::format("{} h {} min", s / 3600, (s % 3600 + 59) / 60);
  if (s >= 60 && s % 60 == 0) return fmt::format("{} min", s / 60);
  if (s >= 60) return fmt::format("{} min {} s", s / 60, s % 60);
  return fmt::format("{} s", s);
}

std::string SilenceNotice::line(const std::string& port, std::uint32_t baudrate, double timeout,
                                int attempt, int attempts, Link link, const WaitBound& bound,
                                const std::vector<std::uint32_t>& searched) {
  std::string trying = tryingMore(attempts - attempt, timeout, bound);
  // tryingMore begins in lower case for use after a colon; here its text opens a sentence.
  trying[0] = 'T';
  // After a search the rates tried replace the waiting time, because the port's read timeout says
  // nothing about how long the search took.
  const std::string how =
      searched.empty() ? " (" + span(timeout) + " without a byte)" : norAt(searched);
  return fmt::format("The device does not answer on {} at {} bit/s{}: {}. {}", portText(port),
                     baudrate, how, whatToCheck(port, link, !searched.empty()), trying);
}

std::string SilenceNotice::timedOutLine(const std::string& port, std::uint32_t baudrate,
                                        int seconds, Link link,
                                        const std::vector<std::uint32_t>& searched) {
  return fmt::format("The device did not answer on {} at {} bit/s{} within {} (--timeout {}): {}",
                     portText(port), baudrate, norAt(searched), span(seconds), seconds,
                     whatToCheck(port, link, !searched.empty()));
}

std::string SilenceNotice::timedOutLine() const {
  return timedOutLine(port_.name(), port_.baudrate(), bound_.timeout().value_or(0), link_,
                      searched_);
}

void SilenceNotice::silentAttempt(int attempt) {
  if (attempt >= attempts_) return;  // no attempt follows: the caller says why it gave up
  // The long line with its advice is logged while said_ is unset; later silent attempts just move
  // the attempt counter on the display.
  if (!said_) {
    said_ = true;
    log::info("{}", line(port_.name(), port_.baudrate(), port_.timeout(), attempt, attempts_, link_,
                         bound_, searched_));
  }
  shown_ = true;
  // `attempt` counts those already made, so after the first of 10 the log says 9 more times and
  // the display shows attempt 2 of 10.
  progress::display().waiting(fmt::format("Waiting for the device on {}: attempt {} of {}",
                                          port_.name().empty() ? "the port" : port_.name(),
                                          attempt + 1, attempts_));
}

// Keeps no more of the frame than the header and the page fields, which is as far as requestName
// has to look; the data of an upload page plays no part in its name.
RequestNotice::RequestNotice(const serial::SerialPort& port, zorva::BytesView frame, int attempts,
                             const WaitBound& bound)
    : port_(port),
      request_(frame.substr(0, std::min(frame.size(), HEADER_SIZE + PAGE_BODY_SIZE))),
      attempts_(attempts),
      bound_(bound) {}

RequestNotice::~RequestNotice() {
  if (shown_) progress::display().waiting({});
}

std::string RequestNotice::line(std::string_view what, const std::string& port, double timeout,
                                int attempt, int attempts, const WaitBound& bound) {
  return fmt::format("The device does not answer {} on {} ({} without a byte): {}", what,
                     portText(port), SilenceNotice::span(timeout),
                     tryingMore(attempts - attempt, timeout, bound));
}

std::string RequestNotice::timedOutLine(std::string_view what, const std::string& port, int seconds,
                                        int attempts) {
  return fmt::format("The device did not answer {} on {} within {} (--timeout {}; {} attempt{})",
                     what, portText(port), SilenceNotice::span(seconds), seconds, attempts,
                     attempts == 1 ? "" : "s");
}

std::string RequestNotice::timedOutLine(int attempts) const {
  return timedOutLine(requestName(request_), port_.name(), bound_.timeout().value_or(0), attempts);
}

std::string RequestNotice::streamingLine(std::string_view what, const std::string& port,
                                         std::size_t bytes, double seconds) {
  return fmt::format(
      "The device sends bytes on {} but no frame in answer to {} ({} bytes in {}): it may have "
      "restarted and be sending text, or the line is noisy. Waiting for a frame or a pause in "
      "the bytes (Ctrl+C stops)",
      port.empty() ? std::string("the port") : port, what, bytes, SilenceNotice::span(seconds));
}

std::string RequestNotice::requestName(zorva::BytesView frame) {
  // Anything shorter than a header can't be parsed, so it gets a general name.
  if (frame.size() < HEADER_SIZE) return "the request";
  const Frame header = parseHeader(frame);
  const zorva::BytesView body = frame.substr(HEADER_SIZE);
  // Parsed before the type is known, but used just by the flash and upload cases. For other types
  // the result means nothing and is ignored.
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
      // Must come before the page number is printed, or the commit would be reported as page
      // 4294967295.
      if (page && page->pageNumber == COMMIT_PAGE) return "the commit";
      return page ? fmt::format("page {}", page->pageNumber) : "an upload page";
    case FRAME_SELECTRECORD: {
      const auto record = parseByteBody(body);
      // A body without a record byte still gets a name, just without the number.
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
  // Worked out ahead of the said_ test because the display needs the name on later attempts too,
  // when nothing is logged.
  const std::string what = requestName(request_);
  if (!said_) {
    said_ = true;
    log::info("{}", line(what, port_.name(), port_.timeout(), attempt, attempts_, bound_));
  }
  shown_ = true;
  progress::display().waiting(fmt::format("Waiting for the device on {}: {}, attempt {} of {}",
                                          port_.name().empty() ? "the port" : port_.name(), what,
                                          attempt + 1, attempts_));
}

}  // namespace device_link
