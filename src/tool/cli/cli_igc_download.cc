#include <CLI/CLI.hpp>

#include <memory>

#include "tool/base/log.h"
#include "tool/base/output_file.h"
#include "tool/base/utf8.h"
#include "tool/cli/cli_commands.h"
#include "tool/workflow/flight_check.h"
#include "tool/workflow/igc_readout.h"

namespace tool {
namespace {

struct Options {
  std::string directory;
  std::uint32_t binaryBaudrate = DEFAULT_BAUDRATE;
  bool newOnly = false;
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
  sub.add_flag("--plot", options->plot,
               "Write beside each flight its picture (FILE.svg): barogram and track.");
  CommandActions actions;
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
    const auto check = [&](const IgcRecord& record, const std::filesystem::path& file,
                           BytesView data) {
      logFlightReport(check_flight(file, printableText(record.fileName), data,
                                   options->plot ? Plot::yes : Plot::no));
    };
    return exitFor(retrieve_igc_data(*config.s, utf8Path(options->directory),
                                     options->binaryBaudrate, realClock(),
                                     options->newOnly ? OnlyNew::yes : OnlyNew::no, check));
  };
  return actions;
}

}  // namespace tool
