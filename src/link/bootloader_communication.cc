#include "link/bootloader_communication.h"

#include <algorithm>
#include <exception>
#include <variant>

#include "base/log.h"
#include "base/progress.h"
#include "link/flashing_hold.h"
#include "link/silence_notice.h"
#include "serial/interrupt.h"

namespace device_link {

using base::Clock;
using protocol::BASIC_DEV_INFO_FIELDS;
using protocol::BasicDevInfo;
using protocol::BasicDevInfoField;
using protocol::BOOTLOADER_ACCEPTED;
using protocol::BOOTLOADER_END_MARKER;
using protocol::BOOTLOADER_POLL;
using protocol::BOOTLOADER_PROMPT;
using protocol::BOOTLOADER_REFUSED;
using protocol::BOOTLOADER_START_FLASHING;
using protocol::BOOTLOADER_SYNC_ACK;
using protocol::BootloaderPlanPage;
using protocol::BootloaderPlanRefusal;
using protocol::BootloaderUploadPlan;
using protocol::endsExtDevInfo;
using protocol::EXT_INFO_END;
using protocol::parseExtDevInfo;
using protocol::planBootloaderUpload;
using zorva::Bytes;
using zorva::bytesLiteral;
using zorva::BytesView;
using zorva::DeviceInfo;
using zorva::FirmwareEntry;

namespace bootloader = protocol::bootloader;
namespace log = base::log;
namespace progress = base::progress;

namespace {

// Once "f" has gone out, anything that ends the upload early (a page refused for good, a port
// error, a stop that the FlashingHold did not defer) leaves the device without firmware: the user
// must know that only a complete update brings it back. A stop deferred by the hold does not end
// the upload: what ends it after such a stop is a failure, and is said as one.
class FirmwareLossNote {
 public:
  FirmwareLossNote() = default;
  FirmwareLossNote(const FirmwareLossNote&) = delete;
  FirmwareLossNote& operator=(const FirmwareLossNote&) = delete;
  ~FirmwareLossNote() {
    if (!armed_) return;
    const bool stopped = serial::interruptionRequested() && std::uncaught_exceptions() > uncaught_;
    log::error(
        "{} after flashing began: the device has no working firmware until an update "
        "completes; run the update again",
        stopped ? "Stopped" : "Failed");
  }
  void dismiss() { armed_ = false; }

 private:
  bool armed_ = true;
  int uncaught_ = std::uncaught_exceptions();
};

constexpr int MAX_ATTEMPTS = FirmwareRecovery::MAX_RESEND + 1;

std::string literal(char c) {
  return bytesLiteral(BytesView(&c, 1));
}

}  // namespace

FirmwareRecovery::FirmwareRecovery(serial::SerialPort& port, Clock& clock)
    : port_(port), clock_(clock) {}

bool FirmwareRecovery::syncBootloader(std::optional<int> timeout) {
  log::info("Waiting for bootloader");
  int prompts = 0;
  std::uint64_t polls = 0;
  const double started = clock_.now();
  std::optional<double> deadline;
  if (timeout) deadline = started + *timeout;
  deadline_ = deadline;
  timeLimit_ = timeout;
  bool hinted = false;
  for (;;) {
    port_.write(BytesView(&BOOTLOADER_POLL, 1));
    ++polls;
    if (port_.inWaiting() > 0) {
      const Bytes reply = port_.read(1);
      if (!reply.empty()) prompts = reply[0] == BOOTLOADER_PROMPT ? prompts + 1 : 0;
      if (prompts >= SYNC_PROMPTS) {
        if (log::enabled(log::Level::debug))
          log::debug("Bootloader sync: {} prompts {} in a row after {} polls {}, sent {}",
                     SYNC_PROMPTS, literal(BOOTLOADER_PROMPT), polls, literal(BOOTLOADER_POLL),
                     literal(BOOTLOADER_SYNC_ACK));
        port_.write(BytesView(&BOOTLOADER_SYNC_ACK, 1));
        break;
      }
    } else {
      clock_.sleep(SYNC_PAUSE);
    }
    // Tested after the pass's byte counted: a pass that completes the prompts wins.
    const double now = clock_.now();
    if (deadline && now > *deadline) {
      log::info("Timed out synchronizing with bootloader");
      return false;
    }
    if (!hinted && now - started >= SYNC_HINT_AFTER) {
      hinted = true;
      log::info(
          "No bootloader has answered on {} in {}: restart the device (switch it off and on) so "
          "that it starts its bootloader. Waiting {} (Ctrl+C stops)",
          port_.name().empty() ? std::string("the port") : port_.name(),
          SilenceNotice::span(SYNC_HINT_AFTER),
          deadline ? "for at most " + SilenceNotice::span(*deadline - now) + " more"
                   : std::string("until it answers"));
    }
  }
  log::info("Bootloader ready");
  return true;
}

std::optional<char> FirmwareRecovery::readDiscardRepliesAndMask(std::uint8_t mask) {
  for (std::size_t prompts = 0; prompts <= MAX_PROMPTS_SKIPPED; ++prompts) {
    const Bytes in = port_.read(1);
    if (in.empty()) return std::nullopt;
    if (in[0] != BOOTLOADER_PROMPT)
      return static_cast<char>(static_cast<std::uint8_t>(in[0]) & mask);
  }
  log::error(
      "The bootloader sent more than {} prompts {} in a row instead of its device "
      "information",
      MAX_PROMPTS_SKIPPED, literal(BOOTLOADER_PROMPT));
  promptsOverran_ = true;
  return std::nullopt;
}

std::optional<BasicDevInfo> FirmwareRecovery::readBasicDevInfo() {
  BasicDevInfo info;
  for (const BasicDevInfoField& f : BASIC_DEV_INFO_FIELDS) {
    promptsOverran_ = false;
    const auto value = readDiscardRepliesAndMask(f.mask);
    if (!value) {
      if (!promptsOverran_)
        log::error("No device information from the bootloader within the read timeout");
      return std::nullopt;
    }
    info.*f.field = *value;
  }
  return info;
}

std::optional<DeviceInfo> FirmwareRecovery::readExtendedDevInfo() {
  extendedInfoRefused_ = false;
  noExtendedInfo_ = false;
  Bytes text;
  bool came = false;  // a byte of the information came
  bool late = false;  // a byte came after a read timeout of silence
  int quiet = 0;      // read timeouts in a row
  for (;;) {
    const Bytes in = port_.read(1);
    if (in.empty()) {
      // The information, or the silence of an older bootloader, ends only once a whole read
      // timeout has passed after the first without a byte.
      if (++quiet == 2) {
        noExtendedInfo_ = !came;
        return came ? std::optional(parseExtDevInfo(text)) : std::nullopt;
      }
      continue;
    }
    if (quiet > 0 && !late) {
      late = true;
      log::info(
          "The bootloader's extended information came late, after {} of silence: it is waited "
          "for, and the entry is chosen with it",
          SilenceNotice::span(port_.timeout()));
    }
    quiet = 0;
    came = true;
    if (endsExtDevInfo(in[0])) break;
    if (text.size() == MAX_EXT_DEV_INFO_BYTES) {
      log::error(
          "The bootloader's extended information goes on past {} bytes without {} or a line "
          "feed: no bootloader sends that much, so nothing is chosen from it",
          MAX_EXT_DEV_INFO_BYTES, literal(EXT_INFO_END));
      extendedInfoRefused_ = true;
      return std::nullopt;
    }
    text += in[0];
  }
  // Quiet for a read timeout: what the bootloader sends now would otherwise be read after "f".
  Bytes after = port_.read(1);
  if (!after.empty()) {
    after += port_.read(std::min(port_.inWaiting(), MAX_SHOWN_TRAILING_BYTES));
    log::error(
        "The bootloader sent {} after its extended information had ended: which device it is "
        "is not certain, so no entry is chosen; nothing was written, run the update again",
        bytesLiteral(after));
    extendedInfoRefused_ = true;
    return std::nullopt;
  }
  return parseExtDevInfo(text);
}

void FirmwareRecovery::sendPage(std::uint16_t pageAddress, BytesView data) {
  const Bytes frame = bootloader::createFrame(pageAddress, data);
  if (log::enabled(log::Level::debug))
    log::wireFrame(fmt::format("Bootloader sent page {} attempt={}/{} length={}", pageAddress,
                               attempt_, MAX_ATTEMPTS, frame.size()),
                   frame, attempt_ > 1);
  port_.write(frame);
}

void FirmwareRecovery::sendSetOffset(std::uint32_t offset) {
  const Bytes frame = bootloader::createSetOffsetFrame(offset);
  if (log::enabled(log::Level::debug))
    log::wireFrame(fmt::format("Bootloader sent set-offset {} attempt={}/{} length={}", offset,
                               attempt_, MAX_ATTEMPTS, frame.size()),
                   frame, attempt_ > 1);
  port_.write(frame);
}

bool FirmwareRecovery::checkTransmittedProperly(const BootloaderErrorMessage& messages) {
  const Bytes reply = port_.read(1);
  if (reply.empty()) {
    log::wireEvent("Bootloader reply: none within the read timeout", true);
  } else if (log::enabled(log::Level::debug)) {
    const bool accepted = reply[0] == BOOTLOADER_ACCEPTED;
    log::wireEvent(fmt::format("Bootloader reply {} ({})", bytesLiteral(reply),
                               accepted                         ? "accepted"
                               : reply[0] == BOOTLOADER_REFUSED ? "refused"
                                                                : "unexpected"),
                   !accepted);
  }
  lastReplyClean_ =
      reply.size() == 1 && (reply[0] == BOOTLOADER_ACCEPTED || reply[0] == BOOTLOADER_REFUSED);
  lastReplyNone_ = reply.empty();
  if (reply.size() == 1 && reply[0] == BOOTLOADER_ACCEPTED) return true;
  if (reply.size() == 1 && reply[0] == BOOTLOADER_REFUSED) {
    log::error("{}", messages.Error);
  } else {
    log::error("{}", messages.Undefined);
  }
  return false;
}

bool FirmwareRecovery::checkPageTransmittedProperly(std::uint16_t pageNumber) {
  return checkTransmittedProperly({fmt::format("Flash error on page {}", pageNumber),
                                   fmt::format("Undefined error on page {}", pageNumber)});
}

bool FirmwareRecovery::checkSetOffsetTransmittedProperly(std::uint32_t offset) {
  return checkTransmittedProperly({fmt::format("Error on setting offset {}", offset),
                                   fmt::format("Undefined error on setting offset {}", offset)});
}

std::size_t FirmwareRecovery::waitForQuiet() {
  Bytes dropped;
  for (;;) {
    // What is there at once; when nothing is, whatever comes within the read timeout.
    const std::size_t waiting = port_.inWaiting();
    const Bytes in = port_.read(waiting > 0 ? std::min(waiting, MAX_STRAY_BYTES) : 1);
    dropped += in;
    if (in.empty() || dropped.size() >= MAX_STRAY_BYTES) break;
  }
  if (!dropped.empty())
    log::debug("Bootloader: {} more bytes after the reply, dropped before the next frame {}",
               dropped.size(), log::traceBytes(dropped));
  return dropped.size();
}

bool FirmwareRecovery::sendAndCheck(const std::function<void()>& sendFunction,
                                    const std::function<bool()>& checkFunction) {
  bool unanswered = false;  // an earlier attempt got no reply in time
  for (int attempt = 1; attempt <= MAX_ATTEMPTS; ++attempt) {
    attempt_ = attempt;
    sendFunction();
    if (checkFunction()) {
      // The earlier attempt's reply may have come late after all and been taken for the
      // resend's: the resend's own reply must not be taken for the next frame's.
      if (unanswered) (void)waitForQuiet();
      attempt_ = 1;
      return true;
    }
    unanswered = unanswered || lastReplyNone_;
    // After a reply that was none of the two (noise, or nothing in time), the bootloader may
    // still answer the frame: the resend waits until the line is quiet, so that its reply is not
    // taken for the reply to the resend, nor the resend's for the next frame's.
    if (!lastReplyClean_ && attempt < MAX_ATTEMPTS) (void)waitForQuiet();
  }
  attempt_ = 1;
  return false;
}

bool FirmwareRecovery::uploadFirmware(const BasicDevInfo& devInfo,
                                      const FirmwareEntry& firmwareEntry) {
  const auto plan = planBootloaderUpload(devInfo, firmwareEntry);
  if (const auto* refusal = std::get_if<BootloaderPlanRefusal>(&plan)) {
    log::error("{}", refusal->reason);
    return false;
  }
  return followPlan(std::get<BootloaderUploadPlan>(plan));
}

FirmwareRecovery::StartAnswer FirmwareRecovery::awaitStartAccepted() {
  // Erasing may take long: whatever else comes meanwhile is ignored, and the wait ends only at
  // the time limit of the synchronisation, if there is one.
  std::uint64_t ignored = 0;
  bool told = false;
  for (;;) {
    const Bytes reply = port_.read(1);
    if (reply.size() == 1 && reply[0] == BOOTLOADER_ACCEPTED) break;
    ignored += reply.size();
    if (ignored > MAX_START_IGNORED_BYTES) {
      log::error("The bootloader sent more than {} bytes without accepting the start of flashing",
                 MAX_START_IGNORED_BYTES);
      return StartAnswer::failed;
    }
    const double now = clock_.now();
    const bool pastDeadline = deadline_ && now > *deadline_;
    if (reply.empty() && !told && !pastDeadline) {
      told = true;
      log::info(
          "Waiting for the bootloader to accept the start of flashing with {}: the device may be "
          "erasing its flash, which can take a while. Waiting {} (Ctrl+C twice stops, and leaves "
          "the device without firmware)",
          literal(BOOTLOADER_ACCEPTED),
          deadline_ ? "for at most " + SilenceNotice::span(*deadline_ - now) + " more"
                    : std::string("until it answers"));
    }
    if (pastDeadline && port_.inWaiting() == 0) {
      log::error(
          "The bootloader did not accept the start of flashing within the time limit of {}: "
          "the device has been told to erase its flash and may have no firmware now; restart "
          "it into its bootloader and run the update again",
          SilenceNotice::span(*timeLimit_));
      return StartAnswer::timedOut;
    }
  }
  if (noExtendedInfo_ && ignored > 0) {
    // The "!" may end information that came after the entry was chosen without it: the entry
    // may be another device's.
    log::error(
        "The bootloader sent {} bytes before accepting the start of flashing, after it had sent "
        "no extended information: that may be its information come late, after the entry was "
        "chosen without it, so no page is written; the device has been told to erase its flash "
        "and may have no firmware now: restart it into its bootloader and run the update again",
        ignored);
    return StartAnswer::lateInfo;
  }
  if (log::enabled(log::Level::debug))
    log::debug("Bootloader reply {} to start-flashing, {} other bytes ignored",
               literal(BOOTLOADER_ACCEPTED), ignored);
  return StartAnswer::accepted;
}

bool FirmwareRecovery::followPlan(const BootloaderUploadPlan& plan) {
  // A stop asked for until now ends the update here, before "f", as the port's recording shows;
  // from "f" to the end marker a stop does not cut the flashing (flashing_hold.h).
  port_.flush();
  FlashingHold hold(clock_, plan.pages.size(), plan.pageSize, port_.baudrate());
  const bool trace = log::enabled(log::Level::debug);
  if (trace) log::debug("Bootloader sent start-flashing {}", literal(BOOTLOADER_START_FLASHING));
  port_.write(BytesView(&BOOTLOADER_START_FLASHING, 1));
  flashingBegan_ = true;
  FirmwareLossNote lossNote;
  switch (awaitStartAccepted()) {
    case StartAnswer::accepted:
      break;
    case StartAnswer::timedOut:
    case StartAnswer::lateInfo:
      lossNote.dismiss();  // its line said what the device was left in
      return false;
    case StartAnswer::failed:
      return false;
  }

  if (!sendPlanFrames(plan, hold) || !repliesAccountedFor()) return false;
  if (trace) log::debug("Bootloader sent end marker {}", bytesLiteral(BOOTLOADER_END_MARKER));
  for (char c : BOOTLOADER_END_MARKER)
    port_.write(BytesView(&c, 1));
  port_.flush();  // success means the marker has left the port, not just been queued
  lossNote.dismiss();
  hold.finished();
  return true;
}

bool FirmwareRecovery::sendPlanFrames(const BootloaderUploadPlan& plan, FlashingHold& hold) {
  if (plan.setOffset &&
      !sendAndCheck([&] { sendSetOffset(*plan.setOffset); },
                    [&] { return checkSetOffsetTransmittedProperly(*plan.setOffset); })) {
    log::error("Error setting offset even after trying to retransmit offset {}", *plan.setOffset);
    return false;
  }

  const std::size_t numberPages = plan.pages.size();
  for (std::size_t k = 0; k < numberPages; ++k) {
    const BootloaderPlanPage& page = plan.pages[k];
    const double percent =
        numberPages > 1 ? 100.0 * static_cast<double>(k) / static_cast<double>(numberPages - 1)
                        : 100.0;
    progress::step(k * plan.pageSize, percent, fmt::format("Transmitting: {:.2f}%", percent));
    if (!sendAndCheck([&] { sendPage(page.address, page.data); },
                      [&] { return checkPageTransmittedProperly(page.address); })) {
      log::error("Error even after trying to retransmit page {}", page.address);
      return false;
    }
    ++pagesAccepted_;
    hold.progress(pagesAccepted_);
  }
  return true;
}

bool FirmwareRecovery::repliesAccountedFor() {
  // Every frame has had its own reply: anything more would be a reply that was taken for another
  // frame's, and then which pages the bootloader accepted is not known.
  if (const std::size_t stray = port_.inWaiting(); stray > 0) {
    const Bytes extra = port_.read(std::min(stray, MAX_STRAY_BYTES));
    log::error(
        "The bootloader sent more than one reply per frame ({} left over): which pages it "
        "accepted is not known; no end marker sent",
        bytesLiteral(extra));
    return false;
  }
  return true;
}

}  // namespace device_link
