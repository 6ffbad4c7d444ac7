#include <CLI/CLI.hpp>

#include <map>
#include <memory>

#include "base/log.h"
#include "base/output_file.h"
#include "base/utf8.h"
#include "cli/cli_closing.h"
#include "cli/cli_commands.h"
#include "cli/cli_result.h"
#include "serial/interrupt.h"
#include "workflow/flight_check.h"
#include "workflow/igc_readout.h"

namespace cli {

using base::pathText;
using base::PendingFile;
using base::printableText;
using base::realClock;
using base::utf8Path;
using workflow::checkFlight;
using workflow::DownloadedFlight;
using workflow::FlightOutcome;
using workflow::FlightPictures;
using workflow::FlightReport;
using workflow::IgcDownloadResult;
using workflow::IgcRecord;
using workflow::logFlightReport;
using workflow::OnlyNew;
using workflow::Plot;
using workflow::retrieveIgcData;
using workflow::writeReportFields;
using zorva::Bytes;
using zorva::BytesView;

namespace json = base::json;
namespace log = base::log;

namespace {

struct Options {
  std::string directory;
  std::uint32_t binaryBaudrate = serial::DEFAULT_BAUDRATE;
  bool newOnly = false;
  bool json = false;
  bool plot = false;
};

const char* statusName(FlightOutcome outcome) {
  switch (outcome) {
    case FlightOutcome::fresh:
      return "new";
    case FlightOutcome::skipped:
      return "skipped";
    case FlightOutcome::replaced:
      return "replaced";
  }
  return "new";
}

// The recorder as the first flight written names it: the A record's maker (three characters)
// and serial (the digits and capital letters after it: "AZRV1234 ZORVA ZR7" is ZRV, 1234), the
// H records' recorder type and firmware. Nothing when no flight written has an A record.
std::optional<DeviceIdentity> recorderOf(const IgcDownloadResult& result,
                                         const std::map<unsigned, FlightReport>& reports) {
  for (const DownloadedFlight& f : result.flights) {
    const auto report = reports.find(f.record);
    if (f.outcome == FlightOutcome::skipped || report == reports.end()) continue;
    const zorva::IgcHeaders& headers = report->second.check.headers;
    const BytesView recorder = headers.recorder;
    if (recorder.size() < 3) continue;
    const std::size_t serialEnd = std::min(
        recorder.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ", 3), recorder.size());
    DeviceIdentity device{{"manufacturer", Bytes(recorder.substr(0, 3))},
                          {"serial", Bytes(recorder.substr(3, serialEnd - 3))}};
    if (!headers.recorderType.empty()) device.emplace_back("recorder_type", headers.recorderType);
    if (!headers.firmwareVersion.empty())
      device.emplace_back("firmware_version", headers.firmwareVersion);
    return device;
  }
  return std::nullopt;
}

// The --json result: every flight written or skipped. Printed on success, and after a failure
// when files were written, so that a program knows what is there.
void printDownload(const Config& config, const IgcDownloadResult& result,
                   const std::map<unsigned, FlightReport>& reports, bool complete) {
  bool changed = false;
  for (const DownloadedFlight& f : result.flights)
    changed = changed || f.outcome != FlightOutcome::skipped;
  if (!complete && !changed) return;
  json::Writer out = resultHead(config, recorderOf(result, reports), changed, complete);
  out.key("flights").beginArray();
  for (const DownloadedFlight& f : result.flights) {
    const bool written = f.outcome != FlightOutcome::skipped;
    out.beginObject();
    out.key("record").number(std::uint64_t{f.record});
    out.key("file").string(pathText(f.file));
    out.key("size");
    written ? out.number(f.size) : out.null();
    out.key("sha256");
    written ? out.string(f.sha256) : out.null();
    out.key("status").string(statusName(f.outcome));
    // What the check of a written flight said; null for a skipped one.
    const auto report = reports.find(f.record);
    writeReportFields(out, written && report != reports.end() ? &report->second : nullptr);
    out.endObject();
  }
  out.endArray();
  printResult(out);
}

}  // namespace

CommandActions setupIgcDownload(CLI::App& sub) {
  auto options = std::make_shared<Options>();
  sub.add_option("directory", options->directory,
                 "The existing directory that receives one IGC file per flight.")
      ->required()
      ->check(existingDirectory());
  addBinaryBaudrate(sub, options->binaryBaudrate);
  sub.add_flag("--new-only,--new_only", options->newOnly,
               "Skip flights whose file is already in the directory, without downloading them.");
  addJsonFlag(sub, options->json, "every flight with its file, size, SHA-256 and status");
  sub.add_flag("--plot", options->plot,
               "Write beside each flight its picture (FILE.svg): barogram and track.");
  CommandActions actions;
  addTimeout(sub, actions);
  // A directory that cannot take a file (read-only, not ours) would fail only after the first
  // flight came: tried with a file created and removed before the port opens.
  actions.prepare = [options]() -> std::optional<ExitCode> {
    std::string error;
    if (PendingFile::canCreateIn(utf8Path(options->directory), error)) return std::nullopt;
    log::error("Unable to write into {}: {}", options->directory, error);
    return ExitCode::usage;
  };
  actions.portNeeds = [options] { return PortNeeds{options->binaryBaudrate, false}; };
  actions.run = [options](Config& config) {
    const auto done = std::make_shared<IgcDownloadResult>();
    IgcDownloadResult& result = *done;
    closeJobWith(config, [done](double seconds) { return igcDownloadClosing(*done, seconds); });
    // Every flight is checked as it lands; what the check says never changes the download.
    std::map<unsigned, FlightReport> reports;
    // A picture's name, like a flight's, comes from the device: its links may lead only within
    // the directory.
    FlightPictures pictures(PendingFile::Links::stayInDirectory);
    const auto check = [&](const IgcRecord& record, const std::filesystem::path& file,
                           BytesView data) {
      pictures.addFlight(file);
      FlightReport report = checkFlight(file, printableText(record.fileName), data,
                                        options->plot ? &pictures : nullptr);
      logFlightReport(report);
      reports.insert_or_assign(record.number, std::move(report));
    };
    bool complete = false;
    try {
      complete = retrieveIgcData(*config.s, utf8Path(options->directory), options->binaryBaudrate,
                                 realClock(), options->newOnly ? OnlyNew::yes : OnlyNew::no,
                                 &result, check, options->plot ? Plot::yes : Plot::no);
    } catch (const serial::Interrupted&) {
      throw;  // a stop: standard output may be the reader that went away
    } catch (const serial::SerialError&) {
      // A port error after some flights: those files stay, and the result says so.
      if (options->json) printDownload(config, result, reports, false);
      throw;
    }
    if (options->json) printDownload(config, result, reports, complete);
    return exitFor(complete);
  };
  return actions;
}

}  // namespace cli
