#include "protocol/binary_frame.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>

#include "zorva/crc.h"

namespace protocol {

using zorva::Bytes;
using zorva::BytesView;

Bytes generateHeader(std::uint16_t length, std::uint8_t version, std::uint16_t seq,
                     std::uint8_t type) {
  Bytes header;
  header.reserve(HEADER_SIZE);
  zorva::putU16le(header, length);
  header.push_back(static_cast<char>(version));
  zorva::putU16le(header, seq);
  header.push_back(static_cast<char>(type));
  zorva::putU16le(header, 0);
  return header;
}

std::uint16_t computeCrc(BytesView buffer) {
  const std::uint16_t head = zorva::xmodem(buffer.substr(0, CRC_FIELD_POS));
  return zorva::xmodem(buffer.substr(HEADER_SIZE), head);
}

Bytes& computeAndSetCrc(Bytes& buffer) {
  const std::uint16_t crc = computeCrc(buffer);
  buffer[CRC_FIELD_POS] = static_cast<char>(crc & 0xFF);
  buffer[CRC_FIELD_POS + 1] = static_cast<char>(crc >> 8);
  return buffer;
}

Bytes concatenateHeaderAndBody(std::uint8_t version, std::uint16_t seq, std::uint8_t frameType,
                               BytesView body) {
  Bytes frame = generateHeader(static_cast<std::uint16_t>(HEADER_SIZE + body.size()), version, seq,
                               frameType);
  frame.append(body);
  return computeAndSetCrc(frame);
}

std::string frameTypeName(std::uint8_t type) {
  for (const auto& [known, name] : FRAME_TYPES)
    if (known == type) return std::string(name);
  return fmt::format("0x{:02X}", type);
}

namespace {

Bytes bodiless(std::uint8_t version, std::uint16_t seq, std::uint8_t type) {
  Bytes frame = generateHeader(0, version, seq, type);
  return computeAndSetCrc(frame);
}

constexpr std::size_t PAGE_SIZE_POS = 4;  // after the u32 page number

Bytes pageBody(std::uint32_t pageNumber, std::uint16_t pageSize, BytesView content) {
  return encodePageBody({pageNumber, pageSize, content});
}

}  // namespace

Bytes encodePageBody(const PageBody& page) {
  Bytes body;
  body.reserve(PAGE_BODY_SIZE + page.content.size());
  zorva::putU32le(body, page.pageNumber);
  zorva::putU16le(body, page.pageSize);
  body.append(page.content);
  return body;
}

std::optional<PageBody> parsePageBody(BytesView body) {
  if (body.size() < PAGE_BODY_SIZE) return std::nullopt;
  return PageBody{zorva::getU32le(body, 0), zorva::getU16le(body, PAGE_SIZE_POS),
                  body.substr(PAGE_BODY_SIZE)};
}

std::optional<std::uint8_t> parseByteBody(BytesView body) {
  if (body.size() != 1) return std::nullopt;
  return zorva::byteAt(body, 0);
}

std::optional<std::uint32_t> binaryBaudRate(std::uint8_t index) {
  if (index >= std::size(BINARY_BAUD_RATES)) return std::nullopt;
  return BINARY_BAUD_RATES[index];
}

std::optional<std::uint8_t> binaryBaudIndex(std::uint32_t rate) {
  for (std::size_t i = 0; i < std::size(BINARY_BAUD_RATES); ++i) {
    if (BINARY_BAUD_RATES[i] == rate) return static_cast<std::uint8_t>(i);
  }
  return std::nullopt;
}

Bytes createFramePing(std::uint16_t seq) {
  return bodiless(VERSION_PING, seq, FRAME_PING);
}

Bytes createFrameSetBaudRate(std::uint16_t seq, std::uint8_t baudIndex) {
  return concatenateHeaderAndBody(VERSION_SETBAUDRATE, seq, FRAME_SETBAUDRATE,
                                  Bytes(1, static_cast<char>(baudIndex)));
}

Bytes createFrameFlashDownload(std::uint16_t seq, std::uint32_t pageNumber,
                               std::uint16_t pageSize) {
  return concatenateHeaderAndBody(VERSION_FLASHDOWNLOAD, seq, FRAME_FLASHDOWNLOAD,
                                  pageBody(pageNumber, pageSize, {}));
}

Bytes createFrameExit(std::uint16_t seq) {
  return bodiless(VERSION_EXIT, seq, FRAME_EXIT);
}

Bytes createFrameObstacleUpload(std::uint16_t seq, std::uint32_t pageNumber, std::uint16_t pageSize,
                                BytesView content) {
  return concatenateHeaderAndBody(VERSION_OBSTFILEUPLOAD, seq, FRAME_OBSTFILEUPLOAD,
                                  pageBody(pageNumber, pageSize, content));
}

Bytes createFrameSelectIgcRecord(std::uint16_t seq, std::uint8_t recordNumber) {
  return concatenateHeaderAndBody(VERSION_SELECTRECORD, seq, FRAME_SELECTRECORD,
                                  Bytes(1, static_cast<char>(recordNumber)));
}

Bytes createFrameGetIgcInfo(std::uint16_t seq) {
  return bodiless(VERSION_GETRECORDINFO, seq, FRAME_GETRECORDINFO);
}

Bytes createFrameGetIgcData(std::uint16_t seq) {
  return bodiless(VERSION_GETIGCDATA, seq, FRAME_GETIGCDATA);
}

Bytes createFrameGetFlashInfo(std::uint16_t seq) {
  return bodiless(VERSION_GETFLASHINFO, seq, FRAME_GETFLASHINFO);
}

Bytes createFrameFirmwareUpload(std::uint16_t seq, std::uint32_t pageNumber, std::uint16_t pageSize,
                                BytesView content) {
  return concatenateHeaderAndBody(VERSION_FIRMWAREUPLOAD, seq, FRAME_FIRMWAREUPLOAD,
                                  pageBody(pageNumber, pageSize, content));
}

Bytes createFrameAck(std::uint16_t seq) {
  return bodiless(VERSION_ANSWER, seq, FRAME_ACK);
}

Bytes createFrameAck(std::uint16_t seq, BytesView payload) {
  return concatenateHeaderAndBody(VERSION_ANSWER, seq, FRAME_ACK, payload);
}

Bytes createFrameNack(std::uint16_t seq, BytesView payload) {
  return concatenateHeaderAndBody(VERSION_ANSWER, seq, FRAME_NACK, payload);
}

namespace {

void appendEscaped(Bytes& out, BytesView frame) {
  out.reserve(out.size() + frame.size() + frame.size() / 64 + 4);
  // The runs between start and escape bytes go in whole.
  for (std::size_t run = 0;;) {
    const std::size_t i = findSpecial(frame, run);
    out.append(frame.data() + run, i - run);
    if (i == frame.size()) return;
    out.push_back(ESC);
    out.push_back(frame[i] == START_FRAME ? ESC_START : ESC_ESC);
    run = i + 1;
  }
}

}  // namespace

Bytes escapeStr(BytesView frame) {
  Bytes out;
  appendEscaped(out, frame);
  return out;
}

Bytes wireForm(BytesView frame) {
  Bytes out(1, START_FRAME);
  appendEscaped(out, frame);
  return out;
}

Bytes frameBytes(const Frame& frame) {
  Bytes bytes = generateHeader(frame.length, frame.version, frame.seq, frame.type);
  bytes[CRC_FIELD_POS] = static_cast<char>(frame.crc & 0xFF);
  bytes[CRC_FIELD_POS + 1] = static_cast<char>(frame.crc >> 8);
  bytes += frame.payload;
  return bytes;
}

Frame parseHeader(BytesView header) {
  Frame f;
  f.length = zorva::getU16le(header, 0);
  f.version = zorva::byteAt(header, 2);
  f.seq = zorva::getU16le(header, 3);
  f.type = zorva::byteAt(header, 5);
  f.crc = zorva::getU16le(header, CRC_FIELD_POS);
  return f;
}

std::size_t payloadLength(const Frame& header) {
  return header.length > HEADER_SIZE ? header.length - HEADER_SIZE : 0;
}

bool crcMatches(const Frame& frame) {
  // The same sum as computeCrc, continued over the payload where it lies instead of a copy.
  const Bytes header = generateHeader(frame.length, frame.version, frame.seq, frame.type);
  const std::uint16_t head = zorva::xmodem(BytesView(header).substr(0, CRC_FIELD_POS));
  return zorva::xmodem(frame.payload, head) == frame.crc;
}

bool crcMatches(BytesView frame) {
  // The header's fields and the payload where they lie: the same sum as for a parsed frame.
  const std::uint16_t head = zorva::xmodem(frame.substr(0, CRC_FIELD_POS));
  return zorva::xmodem(frame.substr(HEADER_SIZE), head) == zorva::getU16le(frame, CRC_FIELD_POS);
}

Unescaper::Step Unescaper::push(char c) {
  if (escaped_) {
    escaped_ = false;
    restartedByStart_ = false;
    if (c == ESC_START) {
      value_ = START_FRAME;
      return Step::byte;
    }
    if (c == ESC_ESC) {
      value_ = ESC;
      return Step::byte;
    }
    return Step::restart;  // the byte after a bad escape is consumed with it
  }
  if (c == START_FRAME) {
    restartedByStart_ = true;
    return Step::restart;
  }
  if (c == ESC) {
    escaped_ = true;
    return Step::pending;
  }
  value_ = c;
  return Step::byte;
}

FrameDecoder::Result FrameDecoder::push(char c) {
  // Most bytes are plain ones in the middle of a frame.
  if (unescaper_.idle() && c != START_FRAME && c != ESC && filled_ + 1 < wanted_) {
    buffer_[filled_++] = c;
    return Result::none;
  }
  switch (unescaper_.push(c)) {
    case Unescaper::Step::pending:
      return Result::none;
    case Unescaper::Step::restart:
      buffer_.assign(HEADER_SIZE, '\0');
      filled_ = 0;
      wanted_ = HEADER_SIZE;
      inPayload_ = false;
      return Result::none;
    case Unescaper::Step::byte:
      buffer_[filled_++] = unescaper_.value();
      break;
  }
  if (filled_ < wanted_) return Result::none;
  if (!inPayload_) {
    frame_ = parseHeader(buffer_);
    const std::size_t payload = payloadLength(frame_);
    if (payload > 0) {
      inPayload_ = true;
      wanted_ = payload;
      filled_ = 0;
      // The payload is moved out whole at its end, so its room is taken once, not grown.
      buffer_.resize(payload);
      return Result::none;
    }
    frame_.payload.clear();
  } else {
    frame_.payload = std::move(buffer_);
  }
  buffer_.assign(HEADER_SIZE, '\0');
  filled_ = 0;
  wanted_ = HEADER_SIZE;
  inPayload_ = false;
  return crcMatches(frame_) ? Result::frame : Result::crcMismatch;
}

std::size_t FrameDecoder::pushPlain(BytesView bytes) {
  if (!inPayload_ || !unescaper_.idle() || filled_ + 1 >= wanted_) return 0;
  const std::size_t room = std::min(bytes.size(), wanted_ - filled_ - 1);
  const std::size_t n = findSpecial(bytes.substr(0, room), 0);
  bytes.copy(buffer_.data() + filled_, n);
  filled_ += n;
  return n;
}

}  // namespace protocol
