#include "protocol/bootloader_frame.h"

#include "zorva/crc.h"

namespace protocol {

using zorva::Bytes;
using zorva::BytesView;

namespace {

void putU16be(Bytes& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v >> 8));
  out.push_back(static_cast<char>(v & 0xFF));
}

// Prefix, then the escaped fields followed by their big-endian CRC.
Bytes frame(char command, BytesView fields) {
  Bytes raw(fields);
  putU16be(raw, zorva::xmodem(fields));
  Bytes out{ESC_CHAR, command};
  out.append(bootloader::escapeStr(raw));
  return out;
}

}  // namespace

namespace bootloader {

Bytes escapeStr(BytesView bytes) {
  Bytes out;
  out.reserve(bytes.size() + bytes.size() / 8);
  for (char c : bytes) {
    out.push_back(c);
    if (c == ESC_CHAR) out.push_back(ESC_CHAR);
  }
  return out;
}

Bytes unescapeStr(BytesView bytes) {
  Bytes out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == ESC_CHAR) {
      if (++i == bytes.size()) break;
    }
    out.push_back(bytes[i]);
  }
  return out;
}

Bytes createFrame(std::uint16_t pageAddress, BytesView data) {
  Bytes fields;
  fields.reserve(PAGE_ADDRESS_SIZE + data.size());
  zorva::putU16le(fields, pageAddress);
  fields.append(data);
  return frame(CMD_START_PAGE, fields);
}

Bytes createSetOffsetFrame(std::uint32_t offset) {
  Bytes fields;
  zorva::putU32le(fields, offset);
  return frame(CMD_SET_OFFSET, fields);
}

}  // namespace bootloader

BootloaderCommandDecoder::Event BootloaderCommandDecoder::push(char c) {
  switch (state_) {
    case State::idle:
      if (c == ESC_CHAR) {
        state_ = State::command;
        return Event::none;
      }
      byte_ = c;
      return Event::plainByte;
    case State::command:
      command_ = c;
      byte_ = c;
      body_.clear();
      if (c == CMD_START_PAGE) {
        wanted_ = PAGE_ADDRESS_SIZE + pageSize_ + BOOTLOADER_CRC_SIZE;
      } else if (c == CMD_SET_OFFSET) {
        wanted_ = BYTE_OFFSET_SIZE + BOOTLOADER_CRC_SIZE;
      } else {
        state_ = State::idle;
        return c == CMD_FLASH_DONE ? Event::flashDone : Event::badCommand;
      }
      state_ = State::body;
      return Event::none;
    case State::body:
      if (c == ESC_CHAR) {
        state_ = State::bodyEscape;
        return Event::none;
      }
      break;
    case State::bodyEscape:
      state_ = State::body;
      break;
  }
  body_.push_back(c);
  return body_.size() == wanted_ ? finishBody() : Event::none;
}

BootloaderCommandDecoder::Event BootloaderCommandDecoder::finishBody() {
  state_ = State::idle;
  const BytesView fields = BytesView(body_).substr(0, body_.size() - BOOTLOADER_CRC_SIZE);
  const std::uint16_t crc = static_cast<std::uint16_t>(
      (zorva::byteAt(body_, body_.size() - 2) << 8) | zorva::byteAt(body_, body_.size() - 1));
  if (zorva::xmodem(fields) != crc) return Event::badCrc;
  if (command_ == CMD_SET_OFFSET) {
    offset_ = zorva::getU32le(fields, 0);
    return Event::setOffset;
  }
  pageAddress_ = zorva::getU16le(fields, 0);
  data_.assign(fields.substr(PAGE_ADDRESS_SIZE));
  return Event::page;
}

}  // namespace protocol
