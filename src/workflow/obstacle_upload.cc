#include "workflow/obstacle_upload.h"

#include "base/progress.h"
#include "link/common.h"
#include "link/page_upload.h"

namespace workflow {

using base::Clock;
using base::Outcome;
using device_link::BinaryCommunication;
using device_link::checkUploadSize;
using device_link::initiateTextCommunication;
using device_link::sendObstacleDatabase;
using device_link::startBinarySession;

namespace progress = base::progress;

Outcome<ObstacleUpload> uploadObstacleDatabase(serial::SerialPort& serial,
                                               zorva::BytesView obstacleDatabaseContent,
                                               std::uint32_t binaryBaudrate, Clock& clock) {
  std::optional<BinaryCommunication> session;
  const auto steps = [&](Outcome<ObstacleUpload>& outcome) {
    ObstacleUpload& done = outcome.done;
    done.size = obstacleDatabaseContent.size();
    // A file too large to number its pages is refused before the device is spoken to.
    if (!checkUploadSize(done.size)) return outcome.fail("too large for the page numbering");
    if (!initiateTextCommunication(serial, clock))
      return outcome.fail("the text link did not synchronise");
    BinaryCommunication* link = startBinarySession(session, serial, clock);
    if (!link) return outcome.fail("the binary link did not synchronise");
    // A refused rate leaves the link at the rate in use, which still works.
    link->setBaudRate(binaryBaudrate);
    progress::Transfer transfer("Obstacle database", done.size);
    // The observer is told of each page once the device has acknowledged it.
    const auto counted = [&done](double) { ++done.acknowledged; };
    const bool uploaded = sendObstacleDatabase(*link, obstacleDatabaseContent, counted);
    if (uploaded) transfer.complete(done.size);
    done.exitAcknowledged = link->resetDevice().has_value();
    return uploaded ? outcome.succeed() : outcome.fail("a page or the commit was not acknowledged");
  };
  return runJob<ObstacleUpload>(steps, &session);
}

}  // namespace workflow
