/*
 * Turns the outcome of a finished job into a closing line for people, a JobDocument, and the job's
 * own JSON fields. Each of closingLine, jobDocument and writeJobFields is a set of overloads on
 * the outcome's result type, so the kind of job picks the text and the fields. An empty optional
 * means that there is nothing to say or no document to give. The functions only read the outcome,
 * so whatever a job did before it failed must already be recorded there.
 */
#include "workflow/job_report.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "base/progress_bar.h"
#include "base/utf8.h"
#include "link/page_upload.h"

namespace workflow {

using base::Outcome;
using device_link::UPLOAD_CHUNK_SIZE;
using zorva::Bytes;
using zorva::bytesLiteral;
using zorva::BytesView;

namespace json = base::json;
namespace progress = base::progress;

namespace {

using progress::byteCount;

// Only exactly 1 is singular, so none reads "0 pages".
std::string pageCount(std::uint64_t n) {
  return fmt::format("{} page{}", n, n == 1 ? "" : "s");
}

// Rounds up, so a last page that is only partly filled counts: UPLOAD_CHUNK_SIZE + 1 bytes make 2
// pages, and 0 bytes make 0.
std::uint64_t uploadPages(std::uint64_t size) {
  return (size + UPLOAD_CHUNK_SIZE - 1) / UPLOAD_CHUNK_SIZE;
}

// "platform=b'zorva7', version=b'4.3.0', DeviceName=b'Kyrvalon'": the entry as the update chose
// it, and the device's name when the device gave one.
std::string entryText(const UpdateResult& result) {
  std::string text = fmt::format("platform={}, version={}", bytesLiteral(result.platform),
                                 bytesLiteral(result.version));
  // The lookup gives a null pointer when the device did not name itself, and the text then ends
  // after the version.
  if (const Bytes* name = result.device.find("DeviceName"))
    text += fmt::format(", DeviceName={}", bytesLiteral(*name));
  return text;
}

// Three endings: committed, failed before an entry was chosen, and failed with an entry chosen.
// Both failures say that the device keeps its firmware, because without the commit the new one
// does not take effect.
std::string safeUpdateClosing(bool committed, const UpdateResult& result, double seconds) {
  if (committed) {
    return fmt::format(
        "Firmware entry {} committed: {}; {}, {} in {}; the device installs it as it restarts",
        result.entryNumber, entryText(result), pageCount(result.pages),
        byteCount(static_cast<double>(result.bytes)), jobDuration(seconds));
  }
  // Entry number 0 stands for no choice made. It is tested before the last text, which would
  // otherwise print an entry with nothing in it.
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

// Unlike the safe update, a failure here can leave the device altered, so the text depends on
// `changed` and promises untouched firmware only when that is false.
std::string recoveryUpdateClosing(bool written, const UpdateResult& result) {
  if (written) {
    return fmt::format("Firmware entry {} written: {}; {}", result.entryNumber, entryText(result),
                       pageCount(result.pages));
  }
  // Has to come before the two texts below, since both say that the firmware is untouched.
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

// The names are part of the JSON output, and `fresh` is written as "new" there. Renaming an
// enumerator must not change them.
const char* statusName(FlightOutcome outcome) {
  switch (outcome) {
    case FlightOutcome::fresh:
      return "new";
    case FlightOutcome::skipped:
      return "skipped";
    case FlightOutcome::replaced:
      return "replaced";
  }
  // Reached only by a value outside the enumeration. With no default in the switch, a compiler can
  // warn when a new enumerator is not handled.
  return "new";
}

// The recorder as the first flight written names it: the A record's maker (three characters)
// and serial (the digits and capital letters after it: "AZRV1234 ZORVA ZR7" is ZRV, 1234), the
// H records' recorder type and firmware. Nothing when no flight written has an A record.
std::optional<DeviceIdentity> recorderOf(const IgcDownload& download) {
  for (const DownloadedFlight& f : download.flights) {
    // A skipped flight was not read in this run, and without a report there are no headers to take
    // the recorder from.
    if (f.outcome == FlightOutcome::skipped || !f.report) continue;
    const zorva::IgcHeaders& headers = f.report->check.headers;
    const BytesView recorder = headers.recorder;
    // The maker takes three characters, and the search below starts at index 3, so anything
    // shorter is passed over and the next flight is tried.
    if (recorder.size() < 3) continue;
    // The search gives npos when the serial runs to the end of the text, and min turns that into
    // the size. In "ZRV1234 ZORVA" the space at index 7 ends it, so the serial is the 4 characters
    // from index 3, "1234". A recorder of just "ZRV" gives an empty serial.
    const std::size_t serialEnd = std::min(
        recorder.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ", 3), recorder.size());
    DeviceIdentity device{{"manufacturer", Bytes(recorder.substr(0, 3))},
                          {"serial", Bytes(recorder.substr(3, serialEnd - 3))}};
    // Type and firmware are left out when the headers lack them, while manufacturer and serial are
    // there in every identity given.
    if (!headers.recorderType.empty()) device.emplace_back("recorder_type", headers.recorderType);
    if (!headers.firmwareVersion.empty())
      device.emplace_back("firmware_version", headers.firmwareVersion);
    return device;
  }
  return std::nullopt;
}

}  // namespace

std::string jobDuration(double seconds) {
  // The limit is 59.95 and not 60 because one decimal would round anything from there up to "60.0
  // s". So 59.94 gives "59.9 s" and 59.96 gives "1 min 0 s". A negative duration is shown as 0.0
  // s.
  if (seconds < 59.95) return fmt::format("{:.1f} s", std::max(0.0, seconds));
  // Rounds to whole seconds before splitting, so that the seconds never read 60: 119.7 becomes 120
  // and then "2 min 0 s", and 3599.6 becomes "1 h 0 min".
  const auto s = static_cast<std::uint64_t>(std::llround(seconds));
  if (s < 3600) return fmt::format("{} min {} s", s / 60, s % 60);
  // From an hour on the seconds are dropped, not rounded: 3725 s leaves 125 s after the hour,
  // which gives "1 h 2 min".
  return fmt::format("{} h {} min", s / 3600, s % 3600 / 60);
}

std::optional<std::string> closingLine(const Outcome<IgcDownload>& outcome, double seconds) {
  const IgcDownload& result = outcome.done;
  std::size_t fresh = 0;
  std::size_t replaced = 0;
  std::size_t skipped = 0;
  std::uint64_t bytes = 0;
  for (const DownloadedFlight& flight : result.flights) {
    // A skipped flight has size 0, so the sum is the data written in this run.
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
  // Tests whether a record is given, not its number, so a failure at record 0 counts. The failed
  // record is not in `flights` and is added to the total: two new flights and a failure at the
  // third read "3 flights: 2 new, 0 skipped, 1 failed".
  const std::size_t failed = result.failedRecord ? 1 : 0;
  return fmt::format("{}: {} new, {}{} skipped, {} failed; {} in {}",
                     flightCount(result.flights.size() + failed), fresh,
                     replaced > 0 ? fmt::format("{} replaced, ", replaced) : "", skipped, failed,
                     byteCount(static_cast<double>(bytes)), jobDuration(seconds));
}

std::optional<std::string> closingLine(const Outcome<ObstacleUpload>& outcome, double seconds) {
  const std::uint64_t size = outcome.done.size;
  const std::uint64_t pages = uploadPages(size);
  if (outcome.ok()) {
    return fmt::format("Obstacle database uploaded: {}, {} in {}", pageCount(pages),
                       byteCount(static_cast<double>(size)), jobDuration(seconds));
  }
  const std::uint64_t acknowledged = outcome.done.acknowledged;
  // The last page may be shorter than a chunk, so full chunks could add up to more than the
  // database. With a size of UPLOAD_CHUNK_SIZE + 1 and both pages acknowledged, the cap gives the
  // true size and not two chunks.
  const std::uint64_t bytes = std::min(acknowledged * UPLOAD_CHUNK_SIZE, size);
  return fmt::format(
      "Obstacle database not uploaded: {} of {} acknowledged ({}) in {}, no commit; the device "
      "keeps the database it had",
      acknowledged, pageCount(pages), byteCount(static_cast<double>(bytes)), jobDuration(seconds));
}

std::optional<std::string> closingLine(const Outcome<FlashDownload>& outcome, double seconds) {
  const FlashDownload& howFar = outcome.done;
  const std::string& file = howFar.file;
  // `pages` is empty until the size of the flash is known. The empty text then goes unused on
  // failure, as the branch for missing pages returns without it.
  const std::string geometry =
      howFar.pages ? fmt::format("{} of {} bytes", pageCount(*howFar.pages), howFar.pageSize) : "";
  if (outcome.ok()) {
    return fmt::format("Flash image written to {}: {}, {} in {}", file, geometry,
                       byteCount(static_cast<double>(howFar.received)), jobDuration(seconds));
  }
  if (!howFar.pages) {
    return fmt::format("Flash image not written: nothing received in {}; {} left as it was",
                       jobDuration(seconds), file);
  }
  // The cast comes before the multiplication, so the product is formed in floating point and
  // cannot overflow an integer type.
  const double size = static_cast<double>(*howFar.pages) * howFar.pageSize;
  return fmt::format("Flash image not written: {} of {} ({}) received in {}; {} left as it was",
                     byteCount(static_cast<double>(howFar.received)), byteCount(size), geometry,
                     jobDuration(seconds), file);
}

// A dry run gets no closing line, whether it succeeded or not.
std::optional<std::string> closingLine(const Outcome<UpdateResult>& outcome, double seconds) {
  const UpdateResult& result = outcome.done;
  switch (result.kind) {
    case UpdateKind::safe:
      return safeUpdateClosing(outcome.ok(), result, seconds);
    case UpdateKind::dryRun:
      return std::nullopt;
    case UpdateKind::recovery:
      // A recovery that found no bootloader and ended without an exception has no closing line.
      // After an exception the line is still given, to say what became of the firmware.
      if (!result.bootloaderFound && !outcome.thrown) return std::nullopt;
      return recoveryUpdateClosing(outcome.ok(), result);
  }
  return std::nullopt;
}

std::optional<std::string> closingLine(const Outcome<DeviceReset>& outcome, double) {
  if (outcome.ok()) return "Device reset: it left binary mode and is back in text mode";
  // A thrown exception is looked at before `synchronised`: once the port has failed, silence at
  // the exit frame says nothing about the device.
  if (outcome.thrown)
    return "Device not reset: the port failed before the exit frame was acknowledged";
  if (outcome.done.synchronised)
    return "Device not reset: it answered the pings but not the exit frame";
  return "Device not reset: it answered neither the pings nor the exit frame";
}

std::optional<std::string> closingLine(const Outcome<Replayed>&, double) {
  return std::nullopt;
}

// An empty info gives no identity at all, so that a document does not carry one without entries.
std::optional<DeviceIdentity> identityOf(const zorva::DeviceInfo& info) {
  if (info.empty()) return std::nullopt;
  return DeviceIdentity(info.begin(), info.end());
}

// A failed download still gives a document when at least one flight was written, marked as not ok.
// One that failed with nothing but skipped flights gives none, while a successful one that skipped
// everything gives a document with `changed` false.
std::optional<JobDocument> jobDocument(const Outcome<IgcDownload>& outcome) {
  bool changed = false;
  for (const DownloadedFlight& f : outcome.done.flights)
    changed = changed || f.outcome != FlightOutcome::skipped;
  if (!outcome.ok() && !changed) return std::nullopt;
  return JobDocument{recorderOf(outcome.done), changed, outcome.ok()};
}

std::optional<JobDocument> jobDocument(const Outcome<ObstacleUpload>& outcome) {
  // Without the commit the device keeps the database it had: a failure changed nothing.
  if (!outcome.ok()) return std::nullopt;
  return JobDocument{std::nullopt, true, true};
}

std::optional<JobDocument> jobDocument(const Outcome<FlashDownload>& outcome) {
  if (!outcome.ok()) return std::nullopt;
  return JobDocument{std::nullopt, true, true};
}

std::optional<JobDocument> jobDocument(const Outcome<UpdateResult>& outcome) {
  const UpdateResult& result = outcome.done;
  if (result.kind == UpdateKind::recovery) {
    // A recovery that altered the device is reported even when it failed, with ok false, because
    // the firmware is no longer what it was.
    if (!result.changed) return std::nullopt;
    return JobDocument{identityOf(result.device), true, outcome.ok()};
  }
  // Until the commit is acknowledged the old firmware keeps running: a failure changed nothing.
  if (!outcome.ok()) return std::nullopt;
  // `changed` is taken from the result and not set to true, because a successful dry run comes
  // through here as well as a committed update.
  return JobDocument{identityOf(result.device), result.changed, true};
}

std::optional<JobDocument> jobDocument(const Outcome<DeviceReset>& outcome) {
  // The device restarted once it acknowledged the exit frame; without that nothing is known.
  if (!outcome.ok()) return std::nullopt;
  return JobDocument{std::nullopt, true, true};
}

// A replay gives a document whatever its outcome, with no identity and nothing changed.
std::optional<JobDocument> jobDocument(const Outcome<Replayed>&) {
  return JobDocument{std::nullopt, false, true};
}

// Each flight has the same keys in every case: a skipped one gets null for size and digest, so
// that a reader can tell "not fetched" from an empty file.
void writeJobFields(json::Writer& out, const Outcome<IgcDownload>& outcome) {
  out.key("flights").beginArray();
  for (const DownloadedFlight& f : outcome.done.flights) {
    const bool written = f.outcome != FlightOutcome::skipped;
    out.beginObject();
    out.key("record").number(std::uint64_t{f.record});
    out.key("file").string(base::pathText(f.file));
    out.key("size");
    written ? out.number(f.size) : out.null();
    out.key("sha256");
    written ? out.string(f.sha256) : out.null();
    out.key("status").string(statusName(f.outcome));
    // What the check of a written flight said; null for a skipped one.
    writeReportFields(out, written && f.report ? &*f.report : nullptr);
    out.endObject();
  }
  out.endArray();
}

// Counts with the same rounding as the closing line, so both name the same number of pages.
void writeJobFields(json::Writer& out, const Outcome<ObstacleUpload>& outcome) {
  out.key("pages").number(uploadPages(outcome.done.size));
}

void writeJobFields(json::Writer& out, const Outcome<FlashDownload>& outcome) {
  // Writes `target`, while the closing line prints `file`; the two are separate fields of the
  // result.
  out.key("file").string(outcome.done.target);
  out.key("size").number(outcome.done.size);
  out.key("sha256").string(outcome.done.sha256);
}

void writeJobFields(json::Writer& out, const Outcome<UpdateResult>& outcome) {
  const UpdateResult& result = outcome.done;
  out.key("pages").number(result.pages);
  // The entry is an object of its own, so its number is not mistaken for the page count beside it.
  // All three of its fields are written even when no entry was chosen, with number 0.
  out.key("entry").beginObject();
  out.key("number").number(std::uint64_t{result.entryNumber});
  out.key("platform").string(result.platform);
  out.key("version").string(result.version);
  out.endObject();
}

// A reset has no fields of its own to add, but the overload lets it be written through the same
// call as the other jobs.
void writeJobFields(json::Writer&, const Outcome<DeviceReset>&) {}

void writeJobFields(json::Writer& out, const Outcome<Replayed>& outcome) {
  out.key("lines").number(outcome.done.lines);
}

}  // namespace workflow
