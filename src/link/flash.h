#pragma once

// The flash over a synchronised binary link. FlashInfo (binary_answer.h) parses the info text
// that getFlashInfo returns.

#include <cstdint>
#include <optional>

#include "link/binary_communication.h"

namespace device_link {

// Borrows the link for its own lifetime.
class Flash {
 public:
  explicit Flash(BinaryCommunication& binaryComm) : binaryComm_(binaryComm) {}
  // The flash info text; nothing when the request was not acknowledged.
  std::optional<zorva::Bytes> getFlashInfo();
  // Pages 0 to totalPageNumber - 1 joined. The flash info gives the flash in whole pages, the
  // last one too: an answer of another length than pageSize is a damaged one, asked for again.
  // Nothing after "Error downloading dump" (a page without a whole answer in MAX_RETRY attempts;
  // the lengths are said when one came with another length).
  std::optional<zorva::Bytes> download(std::uint32_t totalPageNumber, std::uint16_t pageSize);

 private:
  BinaryCommunication& binaryComm_;
};

}  // namespace device_link
