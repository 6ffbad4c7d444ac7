#pragma once

// The flights over a synchronised binary link. IgcInfo (binary_answer.h) splits the info text
// that retrieveIgcInfo returns.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "link/binary_communication.h"

namespace device_link {

// Flight records by number (0 is the latest): select one, read its info text, download its data.
// Borrows the link for its own lifetime.
class Igc {
 public:
  // Bounds against a device that never ends a record.
  static constexpr std::size_t MAX_IGC_SIZE = std::size_t{64} << 20;
  static constexpr int MAX_EMPTY_BLOCKS = 100;  // blocks in a row without a data byte

  explicit Igc(BinaryCommunication& binaryComm) : binaryComm_(binaryComm) {}

  // How a select ended: the record is selected; the device answered otherwise, so it has no such
  // record ("Flight record %d doesn't exist, can't select"); or none of MAX_RETRY attempts got a
  // usable answer: no byte at all to the last one (silent), or only damaged answers (garbled,
  // an error line). The select frame carries the link's sequence number without advancing it.
  enum class Selection { selected, refused, silent, garbled };
  Selection selectRecord(std::uint8_t recordNumber);
  // The selected record's info text; nothing after "IGC record doesn't exist".
  std::optional<zorva::Bytes> retrieveIgcInfo();
  // The selected record's data up to its end marker; nothing after an error line.
  std::optional<zorva::Bytes> retrieveIgcData();

 private:
  BinaryCommunication& binaryComm_;
};

}  // namespace device_link
