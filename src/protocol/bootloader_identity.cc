/*
 * Converts the bootloader's identity bytes and its extended key=value text to structs and back.
 * Both identity functions walk BASIC_DEV_INFO_FIELDS, so that table alone fixes the byte order.
 * Encoding extended information appends the end byte, while parsing expects it to be gone already.
 */
#include "protocol/bootloader_identity.h"

namespace protocol {

using zorva::Bytes;
using zorva::BytesView;

Bytes encodeBasicDevInfo(const BasicDevInfo& info) {
  Bytes out;
  for (const BasicDevInfoField& f : BASIC_DEV_INFO_FIELDS)
    out.push_back(info.*f.field);
  return out;
}

std::optional<BasicDevInfo> decodeBasicDevInfo(BytesView identity) {
  if (identity.size() != BASIC_DEV_INFO_SIZE) return std::nullopt;
  BasicDevInfo info;
  for (std::size_t i = 0; i < BASIC_DEV_INFO_SIZE; ++i)
    info.*BASIC_DEV_INFO_FIELDS[i].field = identity[i];
  return info;
}

zorva::DeviceInfo parseExtDevInfo(BytesView text) {
  zorva::DeviceInfo info;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(EXT_INFO_SEPARATOR, start);
    if (end == BytesView::npos) end = text.size();
    const BytesView piece = text.substr(start, end - start);
    const std::size_t equals = piece.find(EXT_INFO_EQUALS);
    if (equals != BytesView::npos)
      info.set(Bytes(piece.substr(0, equals)), Bytes(piece.substr(equals + 1)));
    // For the last piece end is text.size(), so start becomes size + 1 and the loop ends. Empty
    // text gives one empty piece, which is skipped.
    start = end + 1;
  }
  return info;
}

Bytes encodeExtDevInfo(const zorva::DeviceInfo& info) {
  Bytes out;
  for (const auto& [key, value] : info) {
    if (!out.empty()) out.push_back(EXT_INFO_SEPARATOR);
    out += key;
    out.push_back(EXT_INFO_EQUALS);
    out += value;
  }
  out.push_back(EXT_INFO_END);
  return out;
}

}  // namespace protocol
