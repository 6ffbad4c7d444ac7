/*
 * Looks up device facts by scanning the constant tables front to back; an unlisted key gives an
 * empty result.
 */
#include "zorva/device_facts.h"

namespace zorva {

std::optional<Bytes> platformName(char deviceId) {
  for (const auto& [id, name] : ID_MAP)
    if (id == deviceId) return Bytes(name);
  return std::nullopt;
}

std::optional<std::size_t> pageSizeFor(char letter) {
  for (const auto& [l, size] : PAGE_MAP)
    if (l == letter) return size;
  return std::nullopt;
}

}  // namespace zorva
