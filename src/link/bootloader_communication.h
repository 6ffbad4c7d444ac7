#pragma once

// The bootloader link: synchronisation, the device's basic and extended information, and the
// writing of a firmware entry into flash page by page, each frame answered by one byte.
// Wire format in bootloader_frame.h.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "base/clock.h"
#include "protocol/bootloader_frame.h"
#include "protocol/bootloader_identity.h"
#include "protocol/bootloader_plan.h"
#include "serial/serial_port.h"
#include "zorva/device_facts.h"
#include "zorva/firmware.h"

namespace device_link {

class FlashingHold;

// What a frame's reply check logs: `Error` when the bootloader refused the frame, `Undefined`
// for any other reply or none.
struct BootloaderErrorMessage {
  std::string Error;
  std::string Undefined;
};

class FirmwareRecovery {
 public:
  // The device facts the recovery reads (the page sizes, the platforms of the device ids) are in
  // the one table of zorva/device_facts.h.
  static constexpr int MAX_RESEND = 5;        // resends of a refused frame: 6 writes in all
  static constexpr int SYNC_PROMPTS = 4;      // prompts in a row that make a synchronisation
  static constexpr double SYNC_PAUSE = 0.01;  // seconds, in a sync pass that found no byte
  // Seconds without a synchronisation after which one line says what starts the bootloader: a
  // restart takes a few seconds, and a device left running never answers the polls.
  static constexpr double SYNC_HINT_AFTER = 10.0;
  // Bytes dropped at most while waiting for a quiet line: a line that streams noise must not
  // keep the tool there.
  static constexpr std::size_t MAX_STRAY_BYTES = 1024;
  // What the bootloader may send where it drives the read, so that a line that streams bytes
  // (a device that is no bootloader, a broken adapter) ends with an error line instead of
  // growing memory or keeping the tool there. Each is far above any real answer: the extended
  // information is a few key=value pairs of some tens of bytes, a few prompts may still be on
  // their way after the synchronisation, and erasing sends nothing before its "!".
  static constexpr std::size_t MAX_EXT_DEV_INFO_BYTES = 4096;
  static constexpr std::size_t MAX_PROMPTS_SKIPPED = 4096;  // before one basic information byte
  static constexpr std::size_t MAX_START_IGNORED_BYTES = 65536;  // before the "!" to "f"
  // Bytes shown of what came in the quiet after the extended information.
  static constexpr std::size_t MAX_SHOWN_TRAILING_BYTES = 64;

  // Borrows `port` and `clock` for its lifetime. The port's read timeout bounds every read.
  explicit FirmwareRecovery(serial::SerialPort& port, base::Clock& clock = base::realClock());
  FirmwareRecovery(const FirmwareRecovery&) = delete;
  FirmwareRecovery& operator=(const FirmwareRecovery&) = delete;

  // Polls until four prompts in a row came, then acknowledges them. `timeout` in whole seconds;
  // without it the polling goes on until a bootloader answers. Logs "Waiting for bootloader",
  // then "Bootloader ready" (true) or "Timed out synchronizing with bootloader" (false). The time
  // limit, counted from here, also ends uploadFirmware's wait for the acceptance of "f".
  bool syncBootloader(std::optional<int> timeout);
  // The six identity bytes, prompts before each skipped. Nothing, after an error line, when a
  // byte did not arrive within the read timeout.
  [[nodiscard]] std::optional<protocol::BasicDevInfo> readBasicDevInfo();
  // The extended information, possibly empty, or nothing from a bootloader older than 1.13. It
  // is read until "!" or LF, and then the line must stay quiet for a whole read timeout, so that
  // nothing the bootloader still sends can be taken for the answer to "f". A read timeout does
  // not end it: information that comes after one (a line slower than the read timeout) is taken
  // as the information, said in one INFO line; only a second read timeout in a row ends it (no
  // information at all when nothing came). A piece with more than one "=" is split at the
  // first. Nothing too, with an error line and extendedInfoRefused() true, when
  // MAX_EXT_DEV_INFO_BYTES came without "!" or LF, or bytes came in the quiet after the end:
  // then no entry may be chosen, as which device it is is not certain.
  [[nodiscard]] std::optional<zorva::DeviceInfo> readExtendedDevInfo();
  [[nodiscard]] bool extendedInfoRefused() const { return extendedInfoRefused_; }
  // Writes the entry's data through the bootloader, with the page size `devInfo` reports, as
  // planBootloaderUpload plans it. True once every page was accepted and the end marker written.
  // A plan refused (no data page, an offset that is not whole pages, ...) is said in its error
  // line and nothing is written. After "f" the device's firmware is gone: a later failure leaves
  // it without one. The wait for the acceptance of "f" says so after a read timeout of silence,
  // and ends at the time limit of syncBootloader, if one was given. From "f" to the end marker a
  // stop does not cut the upload (FlashingHold): it goes on to its end, and the stop takes effect
  // after.
  bool uploadFirmware(const protocol::BasicDevInfo& devInfo,
                      const zorva::FirmwareEntry& firmwareEntry);
  // How far uploadFirmware got: "f" sent (the firmware erased from then on), pages accepted.
  [[nodiscard]] bool flashingBegan() const { return flashingBegan_; }
  [[nodiscard]] std::uint64_t pagesAccepted() const { return pagesAccepted_; }

  // The steps, public for tests.

  // One basic information byte ANDed with `mask`, prompts before it skipped; nothing when a read
  // timed out, or after an error line when more than MAX_PROMPTS_SKIPPED prompts came.
  [[nodiscard]] std::optional<char> readDiscardRepliesAndMask(std::uint8_t mask);
  // Each builds its frame (bootloader::createFrame, createSetOffsetFrame) and writes it in one
  // write.
  void sendPage(std::uint16_t pageAddress, zorva::BytesView data);
  void sendSetOffset(std::uint32_t offset);
  // Reads the one reply byte of a frame: true on "!"; logs `Error` on "&" and `Undefined` on
  // anything else or nothing, and returns false.
  bool checkTransmittedProperly(const BootloaderErrorMessage& messages);
  bool checkPageTransmittedProperly(std::uint16_t pageNumber);
  bool checkSetOffsetTransmittedProperly(std::uint32_t offset);
  // Sends and checks until the check accepts, at most 1 + MAX_RESEND times. After a reply that
  // was neither "!" nor "&" (other bytes, or none within the read timeout) the resend waits
  // for a quiet line (waitForQuiet), so that every reply is read for its own frame.
  bool sendAndCheck(const std::function<void()>& sendFunction,
                    const std::function<bool()>& checkFunction);
  // Reads and drops what arrives until a whole read timeout passes without a byte (or
  // MAX_STRAY_BYTES were dropped); returns the count dropped.
  std::size_t waitForQuiet();

 private:
  // Follows a plan of planBootloaderUpload: "f", the set-offset frame, every page, the end
  // marker; false at the first step that fails.
  bool followPlan(const protocol::BootloaderUploadPlan& plan);
  enum class StartAnswer { accepted, failed, timedOut, lateInfo };
  // Reads until the "!" that accepts "f", or the bound or the deadline is passed.
  StartAnswer awaitStartAccepted();
  // After "!" accepted "f": the set-offset frame when the plan has one, then every page, each
  // until its reply accepts it; `hold` follows the pages accepted. False after the error line
  // of the first frame that was not accepted.
  bool sendPlanFrames(const protocol::BootloaderUploadPlan& plan, FlashingHold& hold);
  // True when the bootloader sent nothing beyond one reply per frame; otherwise logs what was
  // left over.
  bool repliesAccountedFor();

  serial::SerialPort& port_;
  base::Clock& clock_;
  int attempt_ = 1;             // of the frame being sent, for the wire trace
  bool lastReplyClean_ = true;  // the last reply checked was "!" or "&"
  bool lastReplyNone_ = false;  // the last reply checked did not come in time
  bool extendedInfoRefused_ = false;
  // readExtendedDevInfo heard no information: the entry is chosen as for an older bootloader, so
  // bytes that come before the "!" to "f" can only be information that came after that choice.
  bool noExtendedInfo_ = false;
  std::optional<int> timeLimit_;    // syncBootloader's, in seconds
  std::optional<double> deadline_;  // when it ends
  bool promptsOverran_ = false;  // the last basic information byte had too many prompts before it
  bool flashingBegan_ = false;
  std::uint64_t pagesAccepted_ = 0;
};

}  // namespace device_link
