#include <CLI/CLI.hpp>

#include <memory>

#include "base/log.h"
#include "base/output_file.h"
#include "base/utf8.h"
#include "cli/cli_commands.h"
#include "cli/job_end.h"
#include "workflow/flight_check.h"
#include "workflow/igc_readout.h"

namespace cli {

using base::PendingFile;
using base::printableText;
using base::realClock;
using base::utf8Path;
using workflow::checkFlight;
using workflow::FlightPictures;
using workflow::FlightReport;
using workflow::IgcRecord;
using workflow::logFlightReport;
using workflow::OnlyNew;
using workflow::Plot;
using workflow::retrieveIgcData;
using zorva::BytesView;

namespace log = base::log;

namespace {

struct Options {
  std::string directory;
  std::uint32_t binaryBaudrate = serial::DEFAULT_BAUDRATE;
  bool newOnly = false;
  bool json = false;
  bool plot = false;
};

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
    // Every flight is checked as it lands; what the check says never changes the download.
    // A picture's name, like a flight's, comes from the device: its links may lead only within
    // the directory.
    FlightPictures pictures(PendingFile::Links::stayInDirectory);
    const auto check = [&](const IgcRecord& record, const std::filesystem::path& file,
                           BytesView data) -> std::optional<FlightReport> {
      pictures.addFlight(file);
      FlightReport report = checkFlight(file, printableText(record.fileName), data,
                                        options->plot ? &pictures : nullptr);
      logFlightReport(report);
      return report;
    };
    return endJob(config,
                  retrieveIgcData(*config.s, utf8Path(options->directory), options->binaryBaudrate,
                                  realClock(), options->newOnly ? OnlyNew::yes : OnlyNew::no, check,
                                  options->plot ? Plot::yes : Plot::no),
                  options->json);
  };
  return actions;
}

}  // namespace cli
