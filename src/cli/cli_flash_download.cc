#include <CLI/CLI.hpp>

#include <memory>

#include "base/log.h"
#include "base/output_file.h"
#include "base/utf8.h"
#include "cli/cli_commands.h"
#include "cli/job_end.h"
#include "workflow/flash_retrieval.h"

namespace cli {

using base::PendingFile;
using base::realClock;
using base::utf8Path;
using workflow::downloadFlashImage;

namespace log = base::log;

namespace {

struct Options {
  std::string file;
  std::uint32_t binaryBaudrate = serial::DEFAULT_BAUDRATE;
  std::unique_ptr<PendingFile> output;
  bool json = false;
};

}  // namespace

CommandActions setupFlashDownload(CLI::App& sub) {
  auto options = std::make_shared<Options>();
  sub.add_option("file", options->file,
                 "The file that receives the flash image; written only once complete.")
      ->required();
  addBinaryBaudrate(sub, options->binaryBaudrate);
  addJsonFlag(sub, options->json, "the file written with its size and SHA-256");
  CommandActions actions;
  addTimeout(sub, actions);
  // The output is created (as a temporary file beside it) before the port is opened, so that an
  // unusable path costs no transfer; it takes the target's name only once the image is complete.
  actions.prepare = [options]() -> std::optional<ExitCode> {
    std::string error;
    options->output = PendingFile::create(utf8Path(options->file), error);
    if (!options->output) {
      log::error("Unable to create {}: {}", options->file, error);
      return ExitCode::usage;
    }
    return std::nullopt;
  };
  actions.portNeeds = [options] { return PortNeeds{options->binaryBaudrate, false}; };
  actions.run = [options](Config& config) {
    return endJob(config,
                  downloadFlashImage(*config.s, options->binaryBaudrate, *options->output,
                                     options->file, realClock()),
                  options->json);
  };
  return actions;
}

}  // namespace cli
