#include "workflow/obstacle_upload.h"

#include "base/progress.h"
#include "link/common.h"
#include "link/page_upload.h"

namespace workflow {

using base::Clock;
using device_link::checkUploadSize;
using device_link::initiateBinaryCommunication;
using device_link::initiateTextCommunication;
using device_link::sendObstacleDatabase;

namespace progress = base::progress;

bool uploadObstacleDatabase(serial::SerialPort& serial, zorva::BytesView obstacleDatabaseContent,
                            std::uint32_t binaryBaudrate, Clock& clock,
                            std::uint64_t* acknowledged) {
  // A file too large to number its pages is refused before the device is spoken to.
  if (!checkUploadSize(obstacleDatabaseContent.size())) return false;
  if (!initiateTextCommunication(serial, clock)) return false;
  auto link = initiateBinaryCommunication(serial, clock);
  if (!link) return false;
  // A refused rate leaves the link at the rate in use, which still works.
  link->setBaudRate(binaryBaudrate);
  progress::Transfer transfer("Obstacle database", obstacleDatabaseContent.size());
  // The observer is told of each page once the device has acknowledged it.
  const auto counted = [acknowledged](double) {
    if (acknowledged) ++*acknowledged;
  };
  const bool uploaded = sendObstacleDatabase(*link, obstacleDatabaseContent, counted);
  if (uploaded) transfer.complete(obstacleDatabaseContent.size());
  link->resetDevice();
  return uploaded;
}

}  // namespace workflow
