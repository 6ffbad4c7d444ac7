#include "workflow/flash_retrieval.h"

#include "base/log.h"
#include "base/progress.h"
#include "link/common.h"
#include "link/flash.h"

namespace workflow {

using base::Clock;
using device_link::BinaryCommunication;
using device_link::Flash;
using device_link::initiateBinaryCommunication;
using device_link::initiateTextCommunication;
using protocol::FlashInfo;
using zorva::Bytes;
using zorva::bytesLiteral;

namespace log = base::log;
namespace progress = base::progress;

namespace {

std::optional<Bytes> downloadImage(BinaryCommunication& link, const ImageSizeCheck& fits,
                                   FlashDownloadProgress& howFar) {
  Flash flash(link);
  const auto text = flash.getFlashInfo();
  if (!text) return std::nullopt;
  const auto [info, why] = FlashInfo::parse(*text);
  if (!info) {
    log::error("Unusable flash info {}: {}", bytesLiteral(*text), why);
    return std::nullopt;
  }
  const std::uint64_t size = std::uint64_t{info->totalNumberPages} * info->pageSize;
  howFar.pages = info->totalNumberPages;
  howFar.pageSize = info->pageSize;
  if (fits && !fits(size)) return std::nullopt;
  progress::Transfer transfer("Flash image", size);
  // What came is noted however the download ends, a port error included.
  struct NoteReceived {
    const progress::Transfer& transfer;
    std::uint64_t& received;
    ~NoteReceived() { received = transfer.done(); }
  } note{transfer, howFar.received};
  auto image = flash.download(info->totalNumberPages, info->pageSize);
  if (image) transfer.complete(image->size());
  return image;
}

}  // namespace

std::optional<Bytes> retrieveFlash(serial::SerialPort& serial, std::uint32_t binaryBaudrate,
                                   Clock& clock, const ImageSizeCheck& fits,
                                   FlashDownloadProgress* howFar) {
  if (!initiateTextCommunication(serial, clock)) return std::nullopt;
  auto link = initiateBinaryCommunication(serial, clock);
  if (!link) return std::nullopt;
  link->setBaudRate(binaryBaudrate);
  FlashDownloadProgress ignored;
  auto image = downloadImage(*link, fits, howFar ? *howFar : ignored);
  link->resetDevice();
  return image;
}

}  // namespace workflow
