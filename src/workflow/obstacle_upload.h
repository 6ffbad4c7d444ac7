#pragma once

// The obstacle database upload: text link, binary link, baud-rate change, paged upload, reset.

#include <cstdint>

#include "base/clock.h"
#include "base/outcome.h"
#include "serial/serial_port.h"
#include "workflow/job.h"
#include "zorva/bytes.h"

namespace workflow {

// The largest obstacle database the command reads: far above a database of the whole world (tens
// of MiB), and about 50 minutes of upload at 921600 bit/s. Larger is another file by mistake.
inline constexpr std::uint64_t MAX_OBSTACLE_DATABASE_SIZE = std::uint64_t{256} << 20;

// What an obstacle database upload did.
struct ObstacleUpload : SessionEnd {
  std::uint64_t size = 0;          // of the database
  std::uint64_t acknowledged = 0;  // the pages the device acknowledged, also when it failed
};

// Uploads `obstacleDatabaseContent` (carried unread) to the device on `serial`, with the binary
// link at `binaryBaudrate`. Done when every page and the commit were acknowledged; otherwise
// failed, the device keeping the database it had. A file too large for the page numbering is
// refused (an error line) before anything is sent. Once the binary link is up the device is reset
// whatever the upload gave.
[[nodiscard]] base::Outcome<ObstacleUpload> uploadObstacleDatabase(
    serial::SerialPort& serial, zorva::BytesView obstacleDatabaseContent,
    std::uint32_t binaryBaudrate, base::Clock& clock = base::realClock());

}  // namespace workflow
