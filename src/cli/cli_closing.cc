#include "cli/cli_closing.h"

#include <fmt/format.h>

#include <cmath>

#include "base/clock.h"
#include "base/log.h"
#include "base/progress_bar.h"
#include "link/binary_communication.h"
#include "link/page_upload.h"
#include "workflow/firmware_update.h"
#include "workflow/flash_retrieval.h"
#include "workflow/igc_readout.h"

namespace cli {

using base::realClock;
using device_link::UPLOAD_CHUNK_SIZE;
using workflow::DownloadedFlight;
using workflow::FlashDownloadProgress;
using workflow::flightCount;
using workflow::FlightOutcome;
using workflow::IgcDownloadResult;
using workflow::UpdateResult;
using zorva::Bytes;
using zorva::bytesLiteral;

namespace log = base::log;
namespace progress = base::progress;

namespace {

using progress::byteCount;

std::string pageCount(std::uint64_t n) {
  return fmt::format("{} page{}", n, n == 1 ? "" : "s");
}

// "platform=b'zorva7', version=b'4.3.0', DeviceName=b'Kyrvalon'": the entry as the update chose
// it, and the device's name when the device gave one.
std::string entryText(const UpdateResult& result) {
  std::string text = fmt::format("platform={}, version={}", bytesLiteral(result.platform),
                                 bytesLiteral(result.version));
  if (const Bytes* name = result.device.find("DeviceName"))
    text += fmt::format(", DeviceName={}", bytesLiteral(*name));
  return text;
}

}  // namespace

std::string jobDuration(double seconds) {
  if (seconds < 59.95) return fmt::format("{:.1f} s", std::max(0.0, seconds));
  const auto s = static_cast<std::uint64_t>(std::llround(seconds));
  if (s < 3600) return fmt::format("{} min {} s", s / 60, s % 60);
  return fmt::format("{} h {} min", s / 3600, s % 3600 / 60);
}

void closeJobWith(Config& config, std::function<std::string(double seconds)> line) {
  const double started = realClock().now();
  config.closing = [started, line = std::move(line)] {
    log::info("{}", line(realClock().now() - started));
  };
}

std::string igcDownloadClosing(const IgcDownloadResult& result, double seconds) {
  std::size_t fresh = 0;
  std::size_t replaced = 0;
  std::size_t skipped = 0;
  std::uint64_t bytes = 0;
  for (const DownloadedFlight& flight : result.flights) {
    bytes += flight.size;
    switch (flight.outcome) {
      case FlightOutcome::fresh:
        ++fresh;
        break;
      case FlightOutcome::replaced:
        ++replaced;
        break;
      case FlightOutcome::skipped:
        ++skipped;
        break;
    }
  }
  const std::size_t failed = result.failedRecord ? 1 : 0;
  return fmt::format("{}: {} new, {}{} skipped, {} failed; {} in {}",
                     flightCount(result.flights.size() + failed), fresh,
                     replaced > 0 ? fmt::format("{} replaced, ", replaced) : "", skipped, failed,
                     byteCount(static_cast<double>(bytes)), jobDuration(seconds));
}

std::string obstacleUploadClosing(bool uploaded, std::uint64_t size, std::uint64_t acknowledged,
                                  double seconds) {
  const std::uint64_t pages = (size + UPLOAD_CHUNK_SIZE - 1) / UPLOAD_CHUNK_SIZE;
  if (uploaded) {
    return fmt::format("Obstacle database uploaded: {}, {} in {}", pageCount(pages),
                       byteCount(static_cast<double>(size)), jobDuration(seconds));
  }
  const std::uint64_t bytes = std::min(acknowledged * UPLOAD_CHUNK_SIZE, size);
  return fmt::format(
      "Obstacle database not uploaded: {} of {} acknowledged ({}) in {}, no commit; the device "
      "keeps the database it had",
      acknowledged, pageCount(pages), byteCount(static_cast<double>(bytes)), jobDuration(seconds));
}

std::string flashDownloadClosing(bool written, const std::string& file,
                                 const FlashDownloadProgress& howFar, double seconds) {
  const std::string geometry =
      howFar.pages ? fmt::format("{} of {} bytes", pageCount(*howFar.pages), howFar.pageSize) : "";
  if (written) {
    return fmt::format("Flash image written to {}: {}, {} in {}", file, geometry,
                       byteCount(static_cast<double>(howFar.received)), jobDuration(seconds));
  }
  if (!howFar.pages) {
    return fmt::format("Flash image not written: nothing received in {}; {} left as it was",
                       jobDuration(seconds), file);
  }
  const double size = static_cast<double>(*howFar.pages) * howFar.pageSize;
  return fmt::format("Flash image not written: {} of {} ({}) received in {}; {} left as it was",
                     byteCount(static_cast<double>(howFar.received)), byteCount(size), geometry,
                     jobDuration(seconds), file);
}

std::string safeUpdateClosing(bool committed, const UpdateResult& result, double seconds) {
  if (committed) {
    return fmt::format(
        "Firmware entry {} committed: {}; {}, {} in {}; the device installs it as it restarts",
        result.entryNumber, entryText(result), pageCount(result.pages),
        byteCount(static_cast<double>(result.bytes)), jobDuration(seconds));
  }
  if (result.entryNumber == 0) {
    return fmt::format(
        "Firmware not updated: no entry chosen, in {}; the device keeps its firmware",
        jobDuration(seconds));
  }
  return fmt::format(
      "Firmware not updated: entry {} ({}), {} acknowledged, no commit, in {}; the device keeps "
      "its firmware",
      result.entryNumber, entryText(result), pageCount(result.pages), jobDuration(seconds));
}

std::string recoveryUpdateClosing(bool written, const UpdateResult& result) {
  if (written) {
    return fmt::format("Firmware entry {} written: {}; {}", result.entryNumber, entryText(result),
                       pageCount(result.pages));
  }
  if (result.changed) {
    return fmt::format("Firmware entry {} not written whole: {}; {} accepted before the failure",
                       result.entryNumber, entryText(result), pageCount(result.pages));
  }
  if (result.entryNumber == 0) {
    return "Firmware not written: no entry chosen; the device's firmware is untouched";
  }
  return fmt::format(
      "Firmware not written: entry {} ({}) chosen, flashing did not begin; the device's firmware "
      "is untouched",
      result.entryNumber, entryText(result));
}

std::string resetClosing(bool reset, bool synchronised, bool portFailed) {
  if (reset) return "Device reset: it left binary mode and is back in text mode";
  if (portFailed) return "Device not reset: the port failed before the exit frame was acknowledged";
  if (synchronised) return "Device not reset: it answered the pings but not the exit frame";
  return "Device not reset: it answered neither the pings nor the exit frame";
}

}  // namespace cli
