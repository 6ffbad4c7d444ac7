#pragma once

// The bootloader's byte protocol, shared by the tool's link and the simulated bootloader.
// Page frame:       '\' 'b' | esc(u16le page address | page data | u16be xmodem(address, data))
// Set-offset frame: '\' 'o' | esc(u32le byte offset | u16be xmodem(offset))
// End marker:       '\' 'z' '\' 'z'
// esc() doubles every backslash, so a single backslash and a letter on the wire is a command.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

#include "zorva/bytes.h"

namespace protocol {

using zorva::Bytes;
using zorva::BytesView;

// Every name here says "bootloader" or is one of its commands, so that it cannot be taken for a
// name of the binary link's frames, which share the namespace.
inline constexpr char BOOTLOADER_POLL = '\0';           // to the device: synchronisation poll
inline constexpr char BOOTLOADER_PROMPT = '>';          // from the device: answers polls
inline constexpr char BOOTLOADER_SYNC_ACK = '<';        // to the device: after four prompts
inline constexpr char BOOTLOADER_START_FLASHING = 'f';  // to the device: present firmware lost
inline constexpr char BOOTLOADER_ACCEPTED = '!';        // from the device: command/frame accepted
inline constexpr char BOOTLOADER_REFUSED = '&';         // from the device: frame refused
inline constexpr char ESC_CHAR = '\\';                  // command prefix; doubled inside a frame
inline constexpr char CMD_START_PAGE = 'b';             // page frame follows
inline constexpr char CMD_SET_OFFSET = 'o';             // set-offset frame follows
inline constexpr char CMD_FLASH_DONE = 'z';             // flash writing complete (sent twice)
inline constexpr BytesView BOOTLOADER_END_MARKER = "\\z\\z";

inline constexpr std::size_t PAGE_ADDRESS_SIZE = 2;    // page address in a page frame
inline constexpr std::size_t BYTE_OFFSET_SIZE = 4;     // byte offset in a set-offset frame
inline constexpr std::size_t BOOTLOADER_CRC_SIZE = 2;  // u16be, after the fields
// The last page address; also the address under which an IV page is sent.
inline constexpr std::uint32_t MAX_PAGE_ADDRESS = 0xFFFF;
inline constexpr std::uint16_t IV_PAGE_ADDRESS = 0xFFFF;

// The frames' encoding, for the recovery link and the simulated bootloader alike; in a namespace
// of their own, since the binary link's frames have an escapeStr too. The page sizes that size
// the page frames are a device fact (zorva::PAGE_MAP).
namespace bootloader {

// Every backslash doubled.
[[nodiscard]] Bytes escapeStr(BytesView bytes);
// A backslash takes the byte after it literally; a backslash at the very end is dropped.
[[nodiscard]] Bytes unescapeStr(BytesView bytes);

// The complete page frame as written to the wire.
[[nodiscard]] Bytes createFrame(std::uint16_t pageAddress, BytesView data);
// The complete set-offset frame as written to the wire.
[[nodiscard]] Bytes createSetOffsetFrame(std::uint32_t offset);

}  // namespace bootloader

// The flashing commands as a bootloader reads them: fed the host's bytes one at a time, it
// reports each command once its frame is complete. Outside a frame a byte other than the command
// prefix is handed back as it is (a poll, "<", "f").
class BootloaderCommandDecoder {
 public:
  enum class Event {
    none,        // more bytes needed
    plainByte,   // byte() outside any frame
    page,        // a complete page frame: pageAddress(), data()
    setOffset,   // a complete set-offset frame: offset()
    flashDone,   // one '\' 'z'; the end marker is two of them
    badCrc,      // a complete frame whose CRC does not match; byte() holds its command letter
    badCommand,  // '\' followed by a letter that is no command; byte() holds the letter
  };

  // `pageSize` is the page size the bootloader announced: every page frame carries that many
  // data bytes.
  explicit BootloaderCommandDecoder(std::size_t pageSize) : pageSize_(pageSize) {}

  Event push(char c);

  [[nodiscard]] char byte() const { return byte_; }
  [[nodiscard]] std::uint16_t pageAddress() const { return pageAddress_; }
  [[nodiscard]] const Bytes& data() const { return data_; }
  [[nodiscard]] std::uint32_t offset() const { return offset_; }

 private:
  enum class State { idle, command, body, bodyEscape };
  Event finishBody();

  std::size_t pageSize_;
  State state_ = State::idle;
  char command_ = 0;
  std::size_t wanted_ = 0;
  Bytes body_;  // unescaped bytes of the frame being read
  char byte_ = 0;
  std::uint16_t pageAddress_ = 0;
  std::uint32_t offset_ = 0;
  Bytes data_;
};

}  // namespace protocol
