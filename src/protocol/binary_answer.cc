#include "protocol/binary_answer.h"

#include <fmt/format.h>
#include <array>
#include <stdexcept>
#include <string_view>

#include "zorva/text.h"

namespace protocol {

using zorva::Bytes;
using zorva::BytesView;

namespace {

Bytes answerPayload(std::uint16_t seq, BytesView data) {
  if (data.size() > MAX_ANSWER_DATA) throw std::length_error("answer data does not fit a frame");
  Bytes payload;
  payload.reserve(ANSWER_SEQ_SIZE + data.size());
  zorva::putU16le(payload, seq);
  payload += data;
  return payload;
}

// A decimal number with optional whitespace around it; see zorva::parseDecimal.
std::optional<std::uint64_t> parseNumberField(BytesView text, std::uint64_t ceiling) {
  return zorva::parseDecimal(zorva::trimAsciiSpace(text), ceiling);
}

}  // namespace

Bytes createAnswerAck(std::uint16_t seq, BytesView data) {
  return createFrameAck(seq, answerPayload(seq, data));
}

Bytes createAnswerNack(std::uint16_t seq) {
  return createFrameNack(seq, answerPayload(seq, {}));
}

BytesView answerData(const Frame& answer) {
  return BytesView(answer.payload).substr(std::min(ANSWER_SEQ_SIZE, answer.payload.size()));
}

Bytes encodeIgcDataBlock(const IgcDataBlock& block) {
  Bytes out(1, static_cast<char>(block.percent));
  out += block.data;
  if (block.last) out.push_back(IGC_DATA_END);
  return out;
}

std::optional<IgcDataBlock> parseIgcDataBlock(BytesView answerData) {
  if (answerData.empty()) return std::nullopt;
  IgcDataBlock block;
  block.percent = zorva::byteAt(answerData, 0);
  block.data = answerData.substr(1);
  block.last = !block.data.empty() && block.data.back() == IGC_DATA_END;
  if (block.last) block.data.remove_suffix(1);
  return block;
}

std::optional<IgcInfo> IgcInfo::parse(BytesView text) {
  std::array<Bytes, 7> fields;
  std::size_t field = 0;
  for (std::size_t start = 0;; ++field) {
    if (field == fields.size()) return std::nullopt;
    const std::size_t bar = text.find(ANSWER_FIELD_SEPARATOR, start);
    fields[field] = text.substr(start, bar == BytesView::npos ? BytesView::npos : bar - start);
    if (bar == BytesView::npos) break;
    start = bar + 1;
  }
  if (field + 1 != fields.size()) return std::nullopt;
  return IgcInfo{std::move(fields[0]), std::move(fields[1]), std::move(fields[2]),
                 std::move(fields[3]), std::move(fields[4]), std::move(fields[5]),
                 std::move(fields[6])};
}

Bytes infoText(const IgcInfo& info) {
  Bytes text = info.suggestedFileName;
  for (const Bytes* field : {&info.startDate, &info.startTime, &info.duration, &info.pilotName,
                             &info.competitionId, &info.competitionClass}) {
    text.push_back(ANSWER_FIELD_SEPARATOR);
    text += *field;
  }
  return text;
}

FlashInfoReading FlashInfo::parse(BytesView text) {
  const auto refuse = [](std::string_view why) { return FlashInfoReading{std::nullopt, why}; };
  const BytesView body = zorva::stripNulView(text);
  const std::size_t bar = body.find(ANSWER_FIELD_SEPARATOR);
  if (bar == BytesView::npos || body.find(ANSWER_FIELD_SEPARATOR, bar + 1) != BytesView::npos) {
    return refuse("not two fields");
  }
  const auto pageSize = parseNumberField(body.substr(0, bar), MAX_FLASH_SIZE);
  const auto pages = parseNumberField(body.substr(bar + 1), MAX_FLASH_SIZE);
  if (!pageSize || !pages) return refuse("not a decimal number");
  if (*pageSize > 0xFFFF) return refuse("page size over 65535");
  // Each page comes whole in one answer, or never.
  static_assert(MAX_ANSWER_DATA == 65525);
  if (*pageSize > MAX_ANSWER_DATA) return refuse("page size over 65525, more than an answer holds");
  // A page size of 0 is asked for as it is: then only empty answers are pages.
  // Both at most MAX_FLASH_SIZE + 1 here, so the product cannot overflow.
  if (*pages > MAX_FLASH_SIZE || *pageSize * *pages > MAX_FLASH_SIZE) return refuse("over 1 GiB");
  return {FlashInfo{static_cast<std::uint16_t>(*pageSize), static_cast<std::uint32_t>(*pages)}, {}};
}

Bytes infoText(const FlashInfo& info) {
  Bytes text = fmt::format("{}{}{}", info.pageSize, ANSWER_FIELD_SEPARATOR, info.totalNumberPages);
  text.append(FLASH_INFO_PADDING, '\0');
  return text;
}

}  // namespace protocol
