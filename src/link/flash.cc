#include "link/flash.h"

#include <algorithm>

#include "base/log.h"
#include "base/progress.h"
#include "protocol/binary_answer.h"

namespace device_link {

using protocol::answerData;
using protocol::createFrameFlashDownload;
using protocol::createFrameGetFlashInfo;
using protocol::Frame;
using zorva::Bytes;

namespace log = base::log;
namespace progress = base::progress;

namespace {

// The most memory a flash download sets aside before the pages have come.
constexpr std::uint64_t RESERVE_LIMIT = std::uint64_t{64} << 20;

}  // namespace

std::optional<Bytes> Flash::getFlashInfo() {
  auto ack = binaryComm_.sendFrameAndReceiveAndRetry(createFrameGetFlashInfo(binaryComm_.seq()));
  if (!ack) return std::nullopt;
  return Bytes(answerData(*ack));
}

std::optional<Bytes> Flash::download(std::uint32_t totalPageNumber, std::uint16_t pageSize) {
  Bytes image;
  // Room for the usual image up front; a larger claim grows as pages actually arrive.
  image.reserve(static_cast<std::size_t>(
      std::min<std::uint64_t>(std::uint64_t{totalPageNumber} * pageSize, RESERVE_LIMIT)));
  for (std::uint32_t page = 0; page < totalPageNumber; ++page) {
    // A single page is the whole image: 100 %, not a division by zero.
    const double percent =
        totalPageNumber == 1 ? 100.0 : 100.0 * page / static_cast<double>(totalPageNumber - 1);
    progress::step(image.size(), percent, fmt::format("Flash download {:f}%", percent));
    // The page or nothing: an answer of another length is damaged.
    std::optional<std::size_t> wrongLength;
    const auto wholePage = [&](const Frame& answer) {
      const std::size_t length = answerData(answer).size();
      if (length == pageSize) return true;
      wrongLength = length;
      log::wireEvent(fmt::format("Flash page {} came with {} bytes instead of {}: a damaged answer",
                                 page, length, pageSize),
                     true);
      return false;
    };
    auto ack = binaryComm_.sendFrameAndReceiveAndRetry(
        createFrameFlashDownload(binaryComm_.seq(), page, pageSize), wholePage);
    if (!ack) {
      if (wrongLength) {
        log::error("Flash page {} came with {} bytes, not the page size of {} bytes", page,
                   *wrongLength, pageSize);
      }
      log::error("Error downloading dump");
      return std::nullopt;
    }
    image += answerData(*ack);
  }
  return image;
}

}  // namespace device_link
