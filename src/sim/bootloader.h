#pragma once

// The simulated device's bootloader: answers polls with prompts, sends its identity after the
// synchronisation acknowledgement, and writes flash from page frames once told to start. Fed one
// byte at a time by SimDevice in bootloader mode. Formats in protocol/bootloader_frame.h and
// bootloader_identity.h.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include "protocol/bootloader_frame.h"
#include "protocol/bootloader_identity.h"
#include "zorva/bytes.h"
#include "zorva/device_facts.h"
#include "zorva/firmware.h"

namespace sim {

using zorva::Bytes;
using zorva::BytesView;

// What a garbled reply sends before the reply itself.
inline constexpr std::string_view GARBLE_NOISE = "?~";

struct BootloaderConfig {
  // The identity bytes as sent: id "K" (platform zorva7), page size "U" (512 bytes). None of
  // them is a prompt, which the host skips.
  Bytes identity = protocol::encodeBasicDevInfo({.deviceId = 'K',
                                                 .flashSize = 'H',
                                                 .bootSize = 'B',
                                                 .pageSize = 'U',
                                                 .EEpromSize = 'D',
                                                 .osccal = 'Z'});
  // Extended information, sent after the identity; nothing at all from a bootloader older than
  // 1.13.
  std::optional<zorva::DeviceInfo> extendedInfo = zorva::DeviceInfo{
      {Bytes(protocol::ExtDevInfo::PlatformFamily), "ZORVA"},
      {Bytes(protocol::ExtDevInfo::DeviceName), Bytes(zorva::KYRVALON)},
      {Bytes(protocol::ExtDevInfo::PartNumber), "ZR7-100"},
  };

  // Faults.
  std::size_t syncNoise = 0;                        // rounds of ">>>" and a noise byte first
  std::map<std::uint16_t, std::size_t> refusals;    // page address -> times refused with "&"
  std::map<std::uint16_t, std::size_t> mutedPages;  // page address -> times left unanswered
  // page address -> times its reply comes after GARBLE_NOISE, as over a noisy line
  std::map<std::uint16_t, std::size_t> garbledPages;
  // page address -> times its reply comes late: written, but "!" goes out only when the tool
  // sends again (after its read timeout, with the resend), ahead of the reply to that
  std::map<std::uint16_t, std::size_t> latePages;
  // The extended information comes this long after the identity (0: with it), as over a line
  // slower than the tool's read timeout; ahead of the answer to anything the tool sends first.
  std::chrono::milliseconds lateInfo{0};
  bool muteStart = false;  // "f" erases the flash but is never answered with "!"
  // How long writing a page frame takes before its reply goes out, as a slow line or flash does
  // (zero: at once). The reply waits for the first byte or poll of the host after that.
  std::chrono::milliseconds pageTime{0};

  // The identity's fields; a malformed identity reads as all zero.
  [[nodiscard]] protocol::BasicDevInfo basicDevInfo() const {
    return protocol::decodeBasicDevInfo(identity).value_or(protocol::BasicDevInfo{});
  }
  [[nodiscard]] char deviceId() const { return basicDevInfo().deviceId; }
  [[nodiscard]] char pageSizeLetter() const { return basicDevInfo().pageSize; }
  void setDeviceId(char id) {
    protocol::BasicDevInfo info = basicDevInfo();
    info.deviceId = id;
    identity = protocol::encodeBasicDevInfo(info);
  }
  void setPageSizeLetter(char letter) {
    protocol::BasicDevInfo info = basicDevInfo();
    info.pageSize = letter;
    identity = protocol::encodeBasicDevInfo(info);
  }
};

// What the host wrote into flash since the last start-flashing command.
struct FlashState {
  std::size_t erases = 0;  // start-flashing commands received: each erases the flash
  // Bytes written, by byte address: a page frame with address P lands at base + P * page size,
  // where base is the last set-offset (0 without one).
  std::map<std::uint64_t, Bytes> pages;
  std::optional<Bytes> ivPage;         // the page sent under address 65535
  std::vector<std::uint32_t> offsets;  // set-offset frames accepted
  std::size_t refusedFrames = 0;       // answered "&" (bad CRC or a refusal fault)
  std::size_t unansweredFrames = 0;    // left without an answer by a fault
  bool complete = false;               // the end marker came after the last erase

  // `length` bytes of flash from `address`; bytes never written since the erase read 0xFF.
  [[nodiscard]] Bytes read(std::uint64_t address, std::size_t length) const;
};

class Bootloader {
 public:
  explicit Bootloader(BootloaderConfig config = {});

  // Power-up: waiting for polls again. Flash keeps what was written.
  void restart();
  // One byte from the host; the answer goes to `out`. True when it completed the end marker:
  // the device then starts its firmware.
  bool receive(char c, Bytes& out);
  // Time passing: what is due by now goes to `out` (the extended information of lateInfo).
  void tick(Bytes& out);
  // The replies whose page time is over, to `out`; called with every call of the host, bytes or
  // none.
  void due(Bytes& out);
  [[nodiscard]] const FlashState& flash() const { return flash_; }
  [[nodiscard]] std::size_t pageSize() const { return pageSize_; }

 private:
  enum class State {
    polling,     // answers polls with prompts until "<"
    identified,  // identity sent; waits for "f"
    flashing,    // frames and the end marker
  };
  void poll(Bytes& out);
  // The identity after "<" (and the extended information, now or when it is due).
  void identify(Bytes& out);
  // "f": the flash erased, the frames' offset back at 0, and "!" unless muted.
  void startFlashing(Bytes& out);
  void page(Bytes& out);

  BootloaderConfig config_;
  std::size_t pageSize_;
  State state_ = State::polling;
  std::size_t polls_ = 0;
  protocol::BootloaderCommandDecoder decoder_;
  std::uint64_t base_ = 0;
  int flashDone_ = 0;  // '\' 'z' pairs in a row
  FlashState flash_;
  Bytes lateReply_;  // held back until the next byte comes
  Bytes heldInfo_;   // the extended information, until infoDue_
  std::chrono::steady_clock::time_point infoDue_;
  // Replies held back by the page time, with when each may go, in order.
  std::deque<std::pair<std::chrono::steady_clock::time_point, char>> pacedReplies_;
  void reply(char c, Bytes& out);
};

}  // namespace sim
