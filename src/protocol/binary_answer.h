#pragma once

// The running firmware's answers in binary mode, and what their data holds. Each layout is
// encoded and decoded here only, by the tool's link and the simulated device alike.
// Answer payload:   u16le seq of the frame answered | answer data
// IGC data block:   u8 progress in percent | flight data | IGC_DATA_END on the last block
// Record info text: the seven IgcInfo fields joined by "|"
// Flash info text:  decimal page size "|" decimal page count, padded with NUL bytes

#include <cstddef>
#include <cstdint>
#include <optional>

#include "protocol/binary_frame.h"

namespace protocol {

inline constexpr std::size_t ANSWER_SEQ_SIZE = 2;  // payload bytes before the answer data
inline constexpr std::size_t MAX_ANSWER_DATA = MAX_BODY_SIZE - ANSWER_SEQ_SIZE;
inline constexpr char IGC_DATA_END = 0x1A;            // ends the last block of a flight
inline constexpr std::size_t IGC_BLOCK_OVERHEAD = 2;  // progress byte and end marker
inline constexpr std::size_t MAX_IGC_BLOCK_DATA = MAX_ANSWER_DATA - IGC_BLOCK_OVERHEAD;
// Separates the fields of the record info text and of the flash info text.
inline constexpr char ANSWER_FIELD_SEPARATOR = '|';
inline constexpr std::size_t FLASH_INFO_PADDING = 3;  // NUL bytes after the flash info text

// The acknowledgement that answers the frame numbered `seq` with `data`. Throws
// std::length_error (a programming error) when `data` is longer than MAX_ANSWER_DATA.
[[nodiscard]] zorva::Bytes createAnswerAck(std::uint16_t seq, zorva::BytesView data = {});
// The refusal of the frame numbered `seq`.
[[nodiscard]] zorva::Bytes createAnswerNack(std::uint16_t seq);
// An answer's data: its payload after the sequence number (empty when the payload is shorter).
[[nodiscard]] zorva::BytesView answerData(const Frame& answer);

// One get-IGC-data answer.
struct IgcDataBlock {
  std::uint8_t percent = 0;  // of the flight sent so far
  zorva::BytesView data;
  bool last = false;  // the flight ends with this block
};
// REQUIRES: block.data.size() <= MAX_IGC_BLOCK_DATA.
[[nodiscard]] zorva::Bytes encodeIgcDataBlock(const IgcDataBlock& block);
// The block in an answer's data (views into it); nothing when it lacks the progress byte. The
// end marker counts only as a data byte: in an answer without data, the last byte is the
// progress byte, whatever its value.
[[nodiscard]] std::optional<IgcDataBlock> parseIgcDataBlock(zorva::BytesView answerData);

// A flight record's info text: seven fields separated by "|".
struct IgcInfo {
  zorva::Bytes suggestedFileName;
  zorva::Bytes startDate;
  zorva::Bytes startTime;
  zorva::Bytes duration;
  zorva::Bytes pilotName;
  zorva::Bytes competitionId;
  zorva::Bytes competitionClass;

  // Nothing unless `text` splits into exactly seven fields.
  [[nodiscard]] static std::optional<IgcInfo> parse(zorva::BytesView text);
};
// The info text the device sends for `info`.
[[nodiscard]] zorva::Bytes infoText(const IgcInfo& info);

struct FlashInfoReading;

// Flash geometry as the device reports it: "pageSize|totalNumberPages" in decimal. The flash is
// that many whole pages, each one answer's data.
struct FlashInfo {
  // The whole image is held in memory; a larger geometry is taken for a faulty answer.
  static constexpr std::uint64_t MAX_FLASH_SIZE = std::uint64_t{1} << 30;

  std::uint16_t pageSize = 0;  // at most MAX_ANSWER_DATA
  std::uint32_t totalNumberPages = 0;

  // The geometry of an info text (NUL bytes stripped from both ends, whitespace around the
  // numbers ignored), or why it is malformed or absurd. Logs nothing: the caller says it.
  [[nodiscard]] static FlashInfoReading parse(zorva::BytesView text);
};
struct FlashInfoReading {
  std::optional<FlashInfo> info;
  std::string_view why;  // "not two fields", "over 1 GiB", ...; empty when `info` is there
};
// The info text the device sends for `info`, NUL padding included.
[[nodiscard]] zorva::Bytes infoText(const FlashInfo& info);

}  // namespace protocol
