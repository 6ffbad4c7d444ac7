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

#include "serial/serial_port.h"
#include "tool/base/clock.h"
#include "tool/protocol/bootloader_frame.h"
#include "tool/protocol/bootloader_identity.h"
#include "zorva/device_facts.h"
#include "zorva/firmware.h"

namespace tool {

using zorva::DeviceInfo;
using zorva::FirmwareEntry;

// What a frame's reply check logs: `Error` when the bootloader refused the frame, `Undefined`
// for any other reply or none.
struct BootloaderErrorMessage {
  std::string Error;
  std::string Undefined;
};

// Page addresses of an upload, one at a time: without IV offset, offset + 1, ...; with IV the IV
// page address 65535 first, then offset, offset + 1, ... Exactly `numberPages` addresses.
class _pageNumberGenerator {
 public:
  _pageNumberGenerator(bool useIV, std::uint64_t offset, std::uint64_t numberPages)
      : useIV_(useIV), offset_(offset), numberPages_(numberPages) {}
  // The next address, or nothing after the last.
  [[nodiscard]] std::optional<std::uint64_t> next();

 private:
  bool useIV_;
  std::uint64_t offset_;
  std::uint64_t numberPages_;
  std::uint64_t produced_ = 0;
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

  // Borrows `port` and `clock` for its lifetime. The port's read timeout bounds every read.
  explicit FirmwareRecovery(serial::SerialPort& port, Clock& clock = realClock());
  FirmwareRecovery(const FirmwareRecovery&) = delete;
  FirmwareRecovery& operator=(const FirmwareRecovery&) = delete;

  // Polls until four prompts in a row came, then acknowledges them. `timeout` in whole seconds;
  // without it the polling goes on until a bootloader answers. Logs "Waiting for bootloader",
  // then "Bootloader ready" (true) or "Timed out synchronizing with bootloader" (false).
  bool syncBootloader(std::optional<int> timeout);
  // The six identity bytes, prompts before each skipped. Nothing, after an error line, when a
  // byte did not arrive within the read timeout.
  [[nodiscard]] std::optional<BasicDevInfo> readBasicDevInfo();
  // The extended information, possibly empty, or nothing when the first read timed out (a
  // bootloader older than 1.13). A piece with more than one "=" is split at the first. Nothing
  // too, with an error line and extendedInfoOverran() true, when MAX_EXT_DEV_INFO_BYTES came
  // without "!" or LF: then no entry may be chosen from it.
  [[nodiscard]] std::optional<DeviceInfo> readExtendedDevInfo();
  [[nodiscard]] bool extendedInfoOverran() const { return extendedInfoOverran_; }
  // Writes the entry's data through the bootloader, with the page size `devInfo` reports. True
  // once every page was accepted and the end marker written. Refuses, with an error line and
  // before anything is written, a page-size letter outside zorva::PAGE_MAP, a data length that is
  // not a multiple of the page size, data whose page addresses would go beyond 65535, and data
  // that would put a data page at 65535, the IV page's address. After "f" the device's firmware
  // is gone: a later failure leaves it without one. From "f" to the end marker a stop does not
  // cut the upload (FlashingHold): it goes on to its end, and the stop takes effect after.
  bool uploadFirmware(const BasicDevInfo& devInfo, const FirmwareEntry& firmwareEntry);
  // How far uploadFirmware got: "f" sent (the firmware erased from then on), pages accepted.
  [[nodiscard]] bool flashingBegan() const { return flashingBegan_; }
  [[nodiscard]] std::uint64_t pagesAccepted() const { return pagesAccepted_; }

  // The steps, public for tests.

  // One basic information byte ANDed with `mask`, prompts before it skipped; nothing when a read
  // timed out, or after an error line when more than MAX_PROMPTS_SKIPPED prompts came.
  [[nodiscard]] std::optional<char> _readDiscardRepliesAndMask(std::uint8_t mask);
  // Each builds its frame (bootloader::_createFrame, _createSetOffsetFrame) and writes it in one
  // write.
  void _sendPage(std::uint16_t pageAddress, zorva::BytesView data);
  void _sendSetOffset(std::uint32_t offset);
  // Reads the one reply byte of a frame: true on "!"; logs `Error` on "&" and `Undefined` on
  // anything else or nothing, and returns false.
  bool _checkTransmittedProperly(const BootloaderErrorMessage& messages);
  bool _checkPageTransmittedProperly(std::uint16_t pageNumber);
  bool _checkSetOffsetTransmittedProperly(std::uint32_t offset);
  // Sends and checks until the check accepts, at most 1 + MAX_RESEND times. After a reply that
  // was neither "!" nor "&" (other bytes, or none within the read timeout) the resend waits
  // for a quiet line (_waitForQuiet), so that every reply is read for its own frame.
  bool _sendAndCheck(const std::function<void()>& sendFunction,
                     const std::function<bool()>& checkFunction);
  // Reads and drops what arrives until a whole read timeout passes without a byte (or
  // MAX_STRAY_BYTES were dropped); returns the count dropped.
  std::size_t _waitForQuiet();

 private:
  serial::SerialPort& port_;
  Clock& clock_;
  int attempt_ = 1;             // of the frame being sent, for the wire trace
  bool lastReplyClean_ = true;  // the last reply checked was "!" or "&"
  bool lastReplyNone_ = false;  // the last reply checked did not come in time
  bool extendedInfoOverran_ = false;
  bool promptsOverran_ = false;  // the last basic information byte had too many prompts before it
  bool flashingBegan_ = false;
  std::uint64_t pagesAccepted_ = 0;
};

}  // namespace tool
