#pragma once

// Binary frames of the running firmware's binary mode.
// Frame: u16 length | u8 version | u16 seq | u8 type | u16 crc | body (length - 8 bytes)
// All fields little-endian. On the wire: START_FRAME, then the frame with 0x73/0x78 escaped.

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "zorva/bytes.h"

namespace protocol {

using zorva::Bytes;
using zorva::BytesView;

inline constexpr std::size_t HEADER_SIZE = 8;
inline constexpr std::size_t CRC_FIELD_POS = 6;
inline constexpr std::size_t PAGE_BODY_SIZE = 6;  // u32 page number, u16 page size
// The largest body whose length still fits the u16 length field.
inline constexpr std::size_t MAX_BODY_SIZE = 0xFFFF - HEADER_SIZE;
// Page number of the commit frame that closes an upload.
inline constexpr std::uint32_t COMMIT_PAGE = 0xFFFFFFFF;

// Frame types.
inline constexpr std::uint8_t FRAME_PING = 0x01;            // synchronisation
inline constexpr std::uint8_t FRAME_SETBAUDRATE = 0x02;     // body: u8 baud index
inline constexpr std::uint8_t FRAME_FLASHUPLOAD = 0x10;     // defined by the device, never sent
inline constexpr std::uint8_t FRAME_FLASHDOWNLOAD = 0x11;   // body: page number, page size
inline constexpr std::uint8_t FRAME_EXIT = 0x12;            // leave binary mode; device resets
inline constexpr std::uint8_t FRAME_OBSTFILEUPLOAD = 0x16;  // body: page of the obstacle database
inline constexpr std::uint8_t FRAME_SELECTRECORD = 0x20;    // body: u8 flight record number
inline constexpr std::uint8_t FRAME_GETRECORDINFO = 0x21;   // info text of the selected flight
inline constexpr std::uint8_t FRAME_GETIGCDATA = 0x22;      // next block of the selected flight
inline constexpr std::uint8_t FRAME_GETFLASHINFO = 0x30;    // flash geometry text
inline constexpr std::uint8_t FRAME_FIRMWAREUPLOAD = 0x40;  // body: page of a firmware container
inline constexpr std::uint8_t FRAME_ACK = 0xA0;             // the device's positive answer
inline constexpr std::uint8_t FRAME_NACK = 0xB7;            // any type but FRAME_ACK is a refusal

// The version byte each frame type carries, as the device expects it.
inline constexpr std::uint8_t VERSION_PING = 1;
inline constexpr std::uint8_t VERSION_SETBAUDRATE = 1;
inline constexpr std::uint8_t VERSION_FLASHDOWNLOAD = 2;
inline constexpr std::uint8_t VERSION_EXIT = 1;
inline constexpr std::uint8_t VERSION_OBSTFILEUPLOAD = 3;
inline constexpr std::uint8_t VERSION_SELECTRECORD = 2;
inline constexpr std::uint8_t VERSION_GETRECORDINFO = 1;
inline constexpr std::uint8_t VERSION_GETIGCDATA = 1;
inline constexpr std::uint8_t VERSION_GETFLASHINFO = 3;
inline constexpr std::uint8_t VERSION_FIRMWAREUPLOAD = 3;
inline constexpr std::uint8_t VERSION_ANSWER = 1;  // FRAME_ACK and FRAME_NACK

// Every frame type with the name the wire trace shows for it.
struct FrameTypeName {
  std::uint8_t type;
  std::string_view name;
};
inline constexpr FrameTypeName FRAME_TYPES[] = {
    {FRAME_PING, "PING"},
    {FRAME_SETBAUDRATE, "SETBAUDRATE"},
    {FRAME_FLASHUPLOAD, "FLASHUPLOAD"},
    {FRAME_FLASHDOWNLOAD, "FLASHDOWNLOAD"},
    {FRAME_EXIT, "EXIT"},
    {FRAME_OBSTFILEUPLOAD, "OBSTFILEUPLOAD"},
    {FRAME_SELECTRECORD, "SELECTRECORD"},
    {FRAME_GETRECORDINFO, "GETRECORDINFO"},
    {FRAME_GETIGCDATA, "GETIGCDATA"},
    {FRAME_GETFLASHINFO, "GETFLASHINFO"},
    {FRAME_FIRMWAREUPLOAD, "FIRMWAREUPLOAD"},
    {FRAME_ACK, "ACK"},
    {FRAME_NACK, "NACK"},
};
// The name of `type`, or its value in hex ("0x5A") when it is none of FRAME_TYPES.
[[nodiscard]] std::string frameTypeName(std::uint8_t type);

// Rates of the binary link; the index is the body byte of a set-baud-rate frame.
inline constexpr std::uint32_t BINARY_BAUD_RATES[] = {4800,  9600,   19200,  28800,  38400,
                                                      57600, 115200, 230400, 460800, 921600};

// The body of the frames that carry a page (uploads, flash download): u32le page number, u16le
// page size, then the page's content (none in a download request or a commit).
struct PageBody {
  std::uint32_t pageNumber = 0;
  std::uint16_t pageSize = 0;
  BytesView content;
};
[[nodiscard]] Bytes encodePageBody(const PageBody& page);
// The page of a frame body (content views into `body`); nothing when it is too short.
[[nodiscard]] std::optional<PageBody> parsePageBody(BytesView body);
// The one byte of a set-baud-rate or select-record body; nothing unless it is exactly one byte.
[[nodiscard]] std::optional<std::uint8_t> parseByteBody(BytesView body);

// The binary rate with index `index` of BINARY_BAUD_RATES, and the other way round.
[[nodiscard]] std::optional<std::uint32_t> binaryBaudRate(std::uint8_t index);
[[nodiscard]] std::optional<std::uint8_t> binaryBaudIndex(std::uint32_t rate);

// Wire bytes.
inline constexpr char START_FRAME = 's';  // 0x73: precedes every frame, never inside one
inline constexpr char ESC = 'x';          // 0x78: escape byte
inline constexpr char ESC_START = '1';    // 0x31: ESC ESC_START stands for a 0x73 of the frame
inline constexpr char ESC_ESC = 'U';      // 0x55: ESC ESC_ESC stands for a 0x78 of the frame

// A received frame, fields exactly as they came.
struct Frame {
  std::uint16_t length = 0;
  std::uint8_t version = 0;
  std::uint16_t seq = 0;
  std::uint8_t type = 0;
  std::uint16_t crc = 0;
  Bytes payload;  // bytes after the header; empty when length <= 8

  bool operator==(const Frame&) const = default;
};

[[nodiscard]] Bytes generateHeader(std::uint16_t length, std::uint8_t version, std::uint16_t seq,
                                   std::uint8_t type);
// CRC over bytes 0..5 and 8..end: the crc field itself never takes part.
// REQUIRES: buffer.size() >= HEADER_SIZE.
[[nodiscard]] std::uint16_t computeCrc(BytesView buffer);
Bytes& computeAndSetCrc(Bytes& buffer);
[[nodiscard]] Bytes concatenateHeaderAndBody(std::uint8_t version, std::uint16_t seq,
                                             std::uint8_t frameType, BytesView body);

[[nodiscard]] Bytes createFramePing(std::uint16_t seq);
[[nodiscard]] Bytes createFrameSetBaudRate(std::uint16_t seq, std::uint8_t baudIndex);
[[nodiscard]] Bytes createFrameFlashDownload(std::uint16_t seq, std::uint32_t pageNumber,
                                             std::uint16_t pageSize);
[[nodiscard]] Bytes createFrameExit(std::uint16_t seq);
[[nodiscard]] Bytes createFrameObstacleUpload(std::uint16_t seq, std::uint32_t pageNumber,
                                              std::uint16_t pageSize, BytesView content);
[[nodiscard]] Bytes createFrameSelectIgcRecord(std::uint16_t seq, std::uint8_t recordNumber);
[[nodiscard]] Bytes createFrameGetIgcInfo(std::uint16_t seq);
[[nodiscard]] Bytes createFrameGetIgcData(std::uint16_t seq);
[[nodiscard]] Bytes createFrameGetFlashInfo(std::uint16_t seq);
[[nodiscard]] Bytes createFrameFirmwareUpload(std::uint16_t seq, std::uint32_t pageNumber,
                                              std::uint16_t pageSize, BytesView content);
[[nodiscard]] Bytes createFrameAck(std::uint16_t seq);
// An acknowledgement or a refusal with `payload` as it is; the device's answers are built by
// createAnswerAck and createAnswerNack (binary_answer.h).
[[nodiscard]] Bytes createFrameAck(std::uint16_t seq, BytesView payload);
[[nodiscard]] Bytes createFrameNack(std::uint16_t seq, BytesView payload);

// The two upload builders share this signature so that a paged upload can take either.
using PageFrameBuilder = Bytes (*)(std::uint16_t seq, std::uint32_t pageNumber,
                                   std::uint16_t pageSize, BytesView content);

// The escaped form of a finished frame (no start byte).
[[nodiscard]] Bytes escapeStr(BytesView frame);
// START_FRAME followed by the escaped frame.
[[nodiscard]] Bytes wireForm(BytesView frame);

// The unescaped bytes of `frame`, header fields (crc included) exactly as they came.
[[nodiscard]] Bytes frameBytes(const Frame& frame);
// The header fields of an unescaped frame. REQUIRES: header.size() >= HEADER_SIZE.
[[nodiscard]] Frame parseHeader(BytesView header);
// Payload length announced by a header: a length field of 8 or less means no payload.
[[nodiscard]] std::size_t payloadLength(const Frame& header);
// True when the frame's crc field matches its header and payload.
[[nodiscard]] bool crcMatches(const Frame& frame);
// The same for the unescaped bytes of a whole frame. REQUIRES: frame.size() >= HEADER_SIZE.
[[nodiscard]] bool crcMatches(BytesView frame);

// The position of the first start or escape byte of `bytes` at or after `from`; bytes.size()
// when there is none. (memchr: the bytes between them are most of a page.)
[[nodiscard]] inline std::size_t findSpecial(BytesView bytes, std::size_t from) {
  const char* begin = bytes.data() + from;
  const std::size_t n = bytes.size() - from;
  const void* start = std::memchr(begin, START_FRAME, n);
  const std::size_t end =
      start ? static_cast<std::size_t>(static_cast<const char*>(start) - begin) : n;
  const void* escape = std::memchr(begin, ESC, end);
  return from + (escape ? static_cast<std::size_t>(static_cast<const char*>(escape) - begin) : end);
}

// Undoes the escaping one received byte at a time.
class Unescaper {
 public:
  enum class Step {
    byte,     // `value` holds the next frame byte
    pending,  // an escape byte; the next byte decides
    restart,  // a start byte, or a bad escape: drop the partial frame
  };
  Step push(char c);
  [[nodiscard]] char value() const { return value_; }
  // True when the restart came from a start byte (the frame begins anew right after it).
  [[nodiscard]] bool restartedByStart() const { return restartedByStart_; }
  void reset() { escaped_ = false; }
  // True when no escape byte waits for the byte after it.
  [[nodiscard]] bool idle() const { return !escaped_; }

 private:
  bool escaped_ = false;
  bool restartedByStart_ = false;
  char value_ = 0;
};

// Assembles frames from a byte stream fed one byte at a time: the tool's link as it reads the
// port, the simulated device, and anything else that receives frames. A start byte or a bad
// escape drops the partial frame and starts over; a length field of HEADER_SIZE or less means no
// payload. How long to wait and how many bytes to take is the feeder's business.
class FrameDecoder {
 public:
  enum class Result { none, frame, crcMismatch };
  // Consumes one byte. On Result::frame and Result::crcMismatch, frame() holds the frame.
  Result push(char c);
  // Takes the leading bytes of `bytes` that push would take without a result: payload bytes
  // that are neither start nor escape bytes, short of the payload's last byte. Returns how many
  // it took (0 outside a payload); the byte after them goes to push.
  std::size_t pushPlain(BytesView bytes);
  // How many more bytes push must take at least before it can give a result (an escaped byte
  // comes as two).
  [[nodiscard]] std::size_t bytesLeft() const { return wanted_ - filled_; }
  [[nodiscard]] const Frame& frame() const { return frame_; }
  // The frame of the last result, moved out.
  [[nodiscard]] Frame takeFrame() { return std::move(frame_); }

 private:
  Unescaper unescaper_;
  // Sized to the header or payload being assembled; `filled_` bytes of it have come.
  Bytes buffer_ = Bytes(HEADER_SIZE, '\0');
  std::size_t filled_ = 0;
  std::size_t wanted_ = HEADER_SIZE;
  bool inPayload_ = false;
  Frame frame_;
};

}  // namespace protocol
