/*
 * Sends a file to the device page by page and closes the transfer with a commit frame. The frame
 * builder passed in decides the upload type, so the obstacle database and the firmware share one
 * loop and differ in their builder and final error line. A page goes out after the one before it
 * was acknowledged, and the first failure ends the upload without a commit.
 */
#include "link/page_upload.h"

#include <algorithm>

#include "base/log.h"
#include "base/progress.h"

namespace device_link {

using protocol::COMMIT_PAGE;
using protocol::createFrameFirmwareUpload;
using protocol::createFrameObstacleUpload;
using protocol::Frame;
using protocol::PageFrameBuilder;
using zorva::Bytes;
using zorva::BytesView;

namespace log = base::log;
namespace progress = base::progress;

bool checkUploadSize(std::uint64_t size) {
  if (size <= MAX_UPLOAD_SIZE) return true;
  log::error("File too large to upload: {} bytes, at most {} bytes", size, MAX_UPLOAD_SIZE);
  return false;
}

std::optional<Frame> uploadFile(BinaryCommunication& link, BytesView content,
                                PageFrameBuilder createFunction,
                                const ProgressCallback& progressCallback) {
  // Must come before the loop: it keeps the page number within 32 bits and below COMMIT_PAGE, so
  // the cast loses nothing and no page passes for the commit.
  if (!checkUploadSize(content.size())) return std::nullopt;
  // 1000 bytes give page 0 with 512 bytes and page 1 with 488. Empty content skips the loop and
  // sends the commit alone.
  for (std::size_t position = 0; position < content.size(); position += UPLOAD_CHUNK_SIZE) {
    const std::size_t end = std::min(position + UPLOAD_CHUNK_SIZE, content.size());
    const Bytes frame =
        createFunction(link.seq(), static_cast<std::uint32_t>(position / UPLOAD_CHUNK_SIZE),
                       UPLOAD_CHUNK_SIZE, content.substr(position, end - position));
    if (!link.sendFrameAndReceiveAndRetry(frame)) {
      log::error("Error transmitting");
      return std::nullopt;
    }
    // Counts up to the end of the page just acknowledged, so the last page reports exactly 100.
    const double percent = 100.0 * static_cast<double>(end) / static_cast<double>(content.size());
    if (progressCallback) progressCallback(percent);
    progress::step(end, percent, fmt::format("Transmitting: {:.2f}%", percent));
  }
  auto ack = link.sendFrameAndReceiveAndRetry(createFunction(link.seq(), COMMIT_PAGE, 0, {}));
  if (!ack) log::error("Error committing");
  return ack;
}

bool sendObstacleDatabase(BinaryCommunication& link, BytesView rawObstacleDatabase,
                          const ProgressCallback& progressCallback) {
  if (!uploadFile(link, rawObstacleDatabase, createFrameObstacleUpload, progressCallback)) {
    log::error("Error validating obstacle database");
    return false;
  }
  return true;
}

bool sendFirmware(BinaryCommunication& link, BytesView rawFirmware,
                  const ProgressCallback& progressCallback) {
  return uploadFile(link, rawFirmware, createFrameFirmwareUpload, progressCallback).has_value();
}

}  // namespace device_link
