#pragma once

// The obstacle database upload: text link, binary link, baud-rate change, paged upload, reset.

#include <cstdint>

#include "serial/serial_port.h"
#include "tool/base/clock.h"
#include "zorva/bytes.h"

namespace tool {

// Uploads `obstacleDatabaseContent` (carried unread) to the device on `serial`, with the binary
// link at `binary_baudrate`. True when every page and the commit were acknowledged. A file too
// large for the page numbering is refused (an error line) before anything is sent. Once the
// binary link is up the device is reset whatever the upload gave. `acknowledged`, when given,
// counts the pages the device acknowledged, also when the upload failed.
bool uploadObstacleDatabase(serial::SerialPort& serial, zorva::BytesView obstacleDatabaseContent,
                            std::uint32_t binary_baudrate, Clock& clock = realClock(),
                            std::uint64_t* acknowledged = nullptr);

}  // namespace tool
