#include "workflow/flash_retrieval.h"

#include "base/log.h"
#include "base/progress.h"
#include "base/utf8.h"
#include "link/common.h"
#include "link/flash.h"
#include "zorva/sha256.h"

namespace workflow {

using base::Clock;
using base::Outcome;
using device_link::BinaryCommunication;
using device_link::Flash;
using device_link::initiateTextCommunication;
using device_link::startBinarySession;
using protocol::FlashInfo;
using zorva::Bytes;
using zorva::bytesLiteral;

namespace log = base::log;
namespace progress = base::progress;

namespace {

void downloadImage(BinaryCommunication& link, const ImageSizeCheck& fits,
                   Outcome<FlashDownload>& outcome) {
  FlashDownload& done = outcome.done;
  Flash flash(link);
  const auto text = flash.getFlashInfo();
  if (!text) {
    outcome.fail("the flash info was not acknowledged");
    return;
  }
  const auto [info, why] = FlashInfo::parse(*text);
  if (!info) {
    log::error("Unusable flash info {}: {}", bytesLiteral(*text), why);
    outcome.fail("unusable flash info");
    return;
  }
  const std::uint64_t size = std::uint64_t{info->totalNumberPages} * info->pageSize;
  done.pages = info->totalNumberPages;
  done.pageSize = info->pageSize;
  if (fits && !fits(size)) {
    outcome.fail("no room for the image");
    return;
  }
  progress::Transfer transfer("Flash image", size);
  // What came is noted however the download ends, a port error included.
  struct NoteReceived {
    const progress::Transfer& transfer;
    std::uint64_t& received;
    ~NoteReceived() { received = transfer.done(); }
  } note{transfer, done.received};
  auto image = flash.download(info->totalNumberPages, info->pageSize);
  if (!image) {
    outcome.fail("a page did not come whole");
    return;
  }
  transfer.complete(image->size());
  done.image = std::move(*image);
  outcome.succeed();
}

}  // namespace

Outcome<FlashDownload> retrieveFlash(serial::SerialPort& serial, std::uint32_t binaryBaudrate,
                                     Clock& clock, const ImageSizeCheck& fits) {
  std::optional<BinaryCommunication> session;
  const auto steps = [&](Outcome<FlashDownload>& outcome) {
    if (!initiateTextCommunication(serial, clock)) {
      outcome.fail("the text link did not synchronise");
      return;
    }
    BinaryCommunication* link = startBinarySession(session, serial, clock);
    if (!link) {
      outcome.fail("the binary link did not synchronise");
      return;
    }
    link->setBaudRate(binaryBaudrate);
    downloadImage(*link, fits, outcome);
    outcome.done.exitAcknowledged = link->resetDevice().has_value();
  };
  return runJob<FlashDownload>(steps, &session);
}

Outcome<FlashDownload> downloadFlashImage(serial::SerialPort& serial, std::uint32_t binaryBaudrate,
                                          base::PendingFile& output, const std::string& file,
                                          Clock& clock) {
  // A disk without room for the image is said before the first page, not after the last.
  const auto fits = [&](std::uint64_t size) {
    std::string error;
    if (output.hasRoomFor(size, error)) return true;
    log::error("Unable to write {}: {}", file, error);
    return false;
  };
  Outcome<FlashDownload> outcome = retrieveFlash(serial, binaryBaudrate, clock, fits);
  FlashDownload& done = outcome.done;
  done.file = file;
  if (outcome.thrown) return outcome;
  if (!outcome.ok()) {
    log::error("Error downloading flash image");
    return outcome;
  }
  const Bytes image = std::exchange(done.image, {});
  std::string error;
  if (!output.commit(image, error)) {
    log::error("Unable to write {}: {}", file, error);
    outcome.fail("the file could not be written");
    return outcome;
  }
  done.target = base::pathText(output.target());
  done.size = image.size();
  done.sha256 = zorva::sha256Hex(image);
  return outcome;
}

}  // namespace workflow
