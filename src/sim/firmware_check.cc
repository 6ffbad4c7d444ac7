#include "sim/firmware_check.h"

#include <cstdint>

namespace sim {
namespace {

// Container header: u16 magic | u16 entry count. The container module's constants take over
// here once it is part of the device-family library.
constexpr std::uint16_t CONTAINER_MAGIC = 9131;  // 0x23AB, the file starts AB 23
constexpr std::size_t COUNT_POS = 2;
constexpr std::size_t CONTAINER_HEADER_SIZE = 4;

}  // namespace

bool firmwareContainerIsSound(zorva::BytesView container) {
  return container.size() >= CONTAINER_HEADER_SIZE &&
         zorva::getU16le(container, 0) == CONTAINER_MAGIC &&
         zorva::getU16le(container, COUNT_POS) == 1;
}

}  // namespace sim
