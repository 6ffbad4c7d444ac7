#include "workflow/igc_readout.h"

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "base/log.h"
#include "base/native_file.h"
#include "base/output_file.h"
#include "base/progress.h"
#include "base/utf8.h"
#include "link/common.h"
#include "workflow/flight_check.h"
#include "zorva/sha256.h"
#include "zorva/text.h"

namespace workflow {

using base::Clock;
using base::Ending;
using base::isValidUtf8;
using base::Outcome;
using base::pathText;
using base::PendingFile;
using base::printableText;
using base::utf8Path;
using device_link::BinaryCommunication;
using device_link::Igc;
using device_link::initiateTextCommunication;
using device_link::startBinarySession;
using protocol::IgcInfo;
using zorva::Bytes;
using zorva::bytesLiteral;
using zorva::BytesView;

namespace log = base::log;
namespace native = base::native;
namespace progress = base::progress;

namespace {

// The output of one record in `directory`, created before its data is asked for, so that a name
// or a directory that cannot take the file costs no download.
std::unique_ptr<PendingFile> createRecordFile(unsigned number,
                                              const std::filesystem::path& directory,
                                              BytesView name) {
  const std::filesystem::path target = directory / utf8Path(name);
  std::string error;
  // The name comes from the device: a link of that name may lead only within the directory.
  auto file = PendingFile::create(target, error, PendingFile::Links::stayInDirectory);
  if (!file) {
    log::error("Flight record {} could not be written to {}: {}", number, pathText(target), error);
  }
  return file;
}

// True when something of that name is in `directory`, a dangling link or a directory included:
// the download would replace it, which --new-only is there to avoid.
bool taken(const std::filesystem::path& directory, BytesView name) {
  std::error_code ignored;
  return std::filesystem::symlink_status(directory / utf8Path(name), ignored).type() !=
         std::filesystem::file_type::not_found;
}

// `name` as the file systems that ignore case (Windows, macOS) see it: one file for "A.IGC" and
// "a.igc".
Bytes foldedCase(BytesView name) {
  Bytes folded(name);
  std::transform(folded.begin(), folded.end(), folded.begin(), zorva::asciiLower);
  return folded;
}

// "NAME-recordN.EXT" for "NAME.EXT" of record N.
Bytes withRecordNumber(BytesView name, unsigned number) {
  const std::size_t dot = name.rfind('.');
  const std::size_t stem = dot == BytesView::npos || dot == 0 ? name.size() : dot;
  return Bytes(name.substr(0, stem)) + "-record" + std::to_string(number) +
         Bytes(name.substr(stem));
}

// Records from 0 on, until one that the device does not have.
IgcLoopEnd eachRecord(BinaryCommunication& link, const IgcRecordAction& action) {
  Igc igc(link);
  for (unsigned number = 0; number <= LAST_IGC_RECORD; ++number) {
    switch (igc.selectRecord(static_cast<std::uint8_t>(number))) {
      case Igc::Selection::selected:
        break;
      case Igc::Selection::refused:
        return IgcLoopEnd::listEnded;
      case Igc::Selection::silent:
        return IgcLoopEnd::selectUnanswered;
      case Igc::Selection::garbled:
        return IgcLoopEnd::failed;
    }
    const auto text = igc.retrieveIgcInfo();
    if (!text) return IgcLoopEnd::failed;
    auto info = IgcInfo::parse(*text);
    if (!info) {
      log::error("Flight record {} has malformed info {}", number, bytesLiteral(*text));
      return IgcLoopEnd::failed;
    }
    auto name = igcFileName(info->suggestedFileName);
    if (!name) {
      log::error("Flight record {} has an unusable file name {}", number,
                 bytesLiteral(info->suggestedFileName));
      return IgcLoopEnd::failed;
    }
    if (!action(igc, IgcRecord{number, std::move(*info), std::move(*name)})) {
      return IgcLoopEnd::failed;
    }
  }
  // Every record the select frame can address has been visited.
  log::warning("Stopped after flight record {}, the last one that can be selected",
               LAST_IGC_RECORD);
  return IgcLoopEnd::listEnded;
}

}  // namespace

std::optional<Bytes> igcFileName(BytesView suggestedFileName) {
  if (suggestedFileName.find('\0') != BytesView::npos) return std::nullopt;
  if (!isValidUtf8(suggestedFileName)) return std::nullopt;
  const std::size_t slash = suggestedFileName.find_last_of("/\\");
  const BytesView name =
      slash == BytesView::npos ? suggestedFileName : suggestedFileName.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  // On Windows, e.g. "C:x.IGC" would leave the directory and "a.IGC:x" write into another file.
  if (!native::fileNameAllowed(name)) return std::nullopt;
  return Bytes(name);
}

IgcLoopEnd visitIgcRecords(std::optional<BinaryCommunication>& session, serial::SerialPort& serial,
                           std::uint32_t binaryBaudrate, const IgcRecordAction& action,
                           bool& exitAcknowledged, Clock& clock) {
  if (!initiateTextCommunication(serial, clock)) return IgcLoopEnd::notReached;
  BinaryCommunication* link = startBinarySession(session, serial, clock);
  if (!link) return IgcLoopEnd::notReached;
  link->setBaudRate(binaryBaudrate);
  unsigned next = 0;  // the record whose select ended the loop
  const auto counted = [&](Igc& igc, const IgcRecord& record) {
    next = record.number + 1;
    return action(igc, record);
  };
  IgcLoopEnd end = eachRecord(*link, counted);
  const bool reset = link->resetDevice().has_value();
  exitAcknowledged = reset;
  if (end == IgcLoopEnd::selectUnanswered) {
    // A device that ends its list by silence still answers the exit frame; one that answers
    // neither has stopped, and whether more records follow is unknown.
    if (reset) {
      log::warning(
          "The device did not answer the select of flight record {}: taken for the end of its "
          "flights",
          next);
      end = IgcLoopEnd::listEnded;
    } else {
      log::error(
          "The device stopped answering: neither the select of flight record {} nor the exit "
          "frame was answered, so its flights from record {} on are unknown",
          next, next);
      end = IgcLoopEnd::deviceStopped;
    }
  }
  return end;
}

std::string flightCount(std::size_t n) {
  return fmt::format("{} flight{}", n, n == 1 ? "" : "s");
}

namespace {

// The file names this run has given a record (written or skipped) or the picture of one, case
// folded: a device that gives two records one name (or names that differ only in their folders
// or case) must not have the second flight replace the first, nor a flight replace the picture
// of another.
class ClaimedNames {
 public:
  // The record under a name no earlier record or picture has: its own, else "NAME-recordN.EXT";
  // nothing (said why) when that one is taken too.
  std::optional<IgcRecord> claim(const IgcRecord& given) {
    IgcRecord record = given;
    if (const auto earlier = claimed_.find(foldedCase(given.fileName)); earlier != claimed_.end()) {
      record.fileName = withRecordNumber(given.fileName, given.number);
      if (claimed_.contains(foldedCase(record.fileName))) {
        log::error("Flight record {} has the file name {} of {}, and {} is taken too", given.number,
                   bytesLiteral(given.fileName), owner(earlier->second),
                   bytesLiteral(record.fileName));
        return std::nullopt;
      }
      log::warning("Flight record {} has the file name {} of {}: it goes to {}", given.number,
                   bytesLiteral(given.fileName), owner(earlier->second),
                   bytesLiteral(record.fileName));
    }
    claimed_.emplace(foldedCase(record.fileName), Claim{record.number, false});
    return record;
  }

  // Kept from the later flights even when the picture is not drawn: its name is this flight's.
  void claimPicture(const IgcRecord& record) {
    const Bytes picture(pathText(plotPath(utf8Path(record.fileName))));
    claimed_.emplace(foldedCase(picture), Claim{record.number, true});
  }

 private:
  struct Claim {
    unsigned record;
    bool picture;
  };

  static std::string owner(const Claim& claim) {
    return fmt::format("{}flight record {}", claim.picture ? "the picture of " : "", claim.record);
  }

  std::map<Bytes, Claim> claimed_;
};

// A record written or skipped: in the result, and no longer the one that failed.
void noteFlight(IgcDownload* result, DownloadedFlight flight) {
  result->flights.push_back(std::move(flight));
  result->failedRecord.reset();
}

// How a download that the loop ended with `end` ends: done at the end of the list, else partly
// done when it kept a flight (written or skipped), else failed.
void endDownload(Outcome<IgcDownload>& outcome, IgcLoopEnd end) {
  if (end == IgcLoopEnd::listEnded) {
    outcome.succeed();
    return;
  }
  const Ending how = outcome.done.flights.empty() ? Ending::failed : Ending::partly;
  switch (end) {
    case IgcLoopEnd::notReached:
      outcome.fail("the device was not reached", how);
      return;
    case IgcLoopEnd::deviceStopped:
      outcome.fail("the device stopped answering", how);
      return;
    default:
      outcome.fail("a flight record could not be downloaded", how);
      return;
  }
}

// Downloads the data of `record` into `file` (`there`: a file of its name was there), noted in
// `result`; `written` sees it once it is in place. False once an error line said why not.
bool writeRecord(Igc& igc, const IgcRecord& record, PendingFile& file, bool there,
                 IgcDownload& result, const FlightWritten& written) {
  progress::Transfer transfer(printableText(record.fileName), 0);
  const auto data = igc.retrieveIgcData();
  if (!data) return false;
  transfer.complete(data->size());
  log::info("Writing to {}", bytesLiteral(record.fileName));
  std::string error;
  if (!file.commit(*data, error)) {
    log::error("Flight record {} could not be written to {}: {}", record.number,
               pathText(file.target()), error);
    return false;
  }
  noteFlight(&result,
             {record.number, file.target(), there ? FlightOutcome::replaced : FlightOutcome::fresh,
              data->size(), zorva::sha256Hex(*data), std::nullopt});
  if (written) result.flights.back().report = written(record, file.target(), *data);
  return true;
}

}  // namespace

Outcome<IgcDownload> retrieveIgcData(serial::SerialPort& serial,
                                     const std::filesystem::path& directory,
                                     std::uint32_t binaryBaudrate, Clock& clock, OnlyNew onlyNew,
                                     const FlightWritten& written, Plot plot) {
  std::optional<BinaryCommunication> session;
  IgcDownload* result = nullptr;
  std::size_t downloaded = 0;
  ClaimedNames claimed;
  unsigned next = 0;  // the record after the last one the loop handed over
  const auto download = [&](Igc& igc, const IgcRecord& given) {
    next = given.number + 1;
    // Until its file is written or skipped, a port error included.
    result->failedRecord = given.number;
    const std::optional<IgcRecord> claim = claimed.claim(given);
    if (!claim) return false;
    const IgcRecord& record = *claim;
    const bool there = taken(directory, record.fileName);
    if (onlyNew == OnlyNew::yes && there) {
      log::info("Skipping flight record {}: {} is already there", record.number,
                bytesLiteral(record.fileName));
      noteFlight(result, {record.number,
                          directory / utf8Path(record.fileName),
                          FlightOutcome::skipped,
                          0,
                          {},
                          std::nullopt});
      return true;
    }
    const auto file = createRecordFile(record.number, directory, record.fileName);
    if (!file) return false;
    if (plot == Plot::yes) claimed.claimPicture(record);
    if (!writeRecord(igc, record, *file, there, *result, written)) return false;
    ++downloaded;
    return true;
  };
  const auto steps = [&](Outcome<IgcDownload>& outcome) {
    result = &outcome.done;
    const IgcLoopEnd end = visitIgcRecords(session, serial, binaryBaudrate, download,
                                           outcome.done.exitAcknowledged, clock);
    // A record that failed before it was handed over (its select, info or name) is the next one.
    if (end == IgcLoopEnd::failed && !result->failedRecord) result->failedRecord = next;
    if (end == IgcLoopEnd::deviceStopped) {
      log::error(
          "{} downloaded before the device stopped, each file complete; run igc_download "
          "again once the device answers",
          flightCount(downloaded));
    }
    endDownload(outcome, end);
  };
  Outcome<IgcDownload> outcome = runJob<IgcDownload>(steps, &session);
  // Ended by an exception: the files written stay.
  if (outcome.thrown && !outcome.done.flights.empty()) outcome.ending = Ending::partly;
  return outcome;
}

}  // namespace workflow
