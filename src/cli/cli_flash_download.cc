#include <CLI/CLI.hpp>

#include <memory>

#include "base/log.h"
#include "base/output_file.h"
#include "base/utf8.h"
#include "cli/cli_closing.h"
#include "cli/cli_commands.h"
#include "cli/cli_result.h"
#include "workflow/flash_retrieval.h"
#include "zorva/sha256.h"

namespace cli {

using base::pathText;
using base::PendingFile;
using base::realClock;
using base::utf8Path;
using workflow::FlashDownloadProgress;
using workflow::retrieveFlash;

namespace json = base::json;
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
    const auto howFar = std::make_shared<FlashDownloadProgress>();
    const auto written = std::make_shared<bool>(false);
    closeJobWith(config, [options, howFar, written](double seconds) {
      return flashDownloadClosing(*written, options->file, *howFar, seconds);
    });
    // A disk without room for the image is said before the first page, not after the last.
    const auto fits = [&options](std::uint64_t size) {
      std::string error;
      if (options->output->hasRoomFor(size, error)) return true;
      log::error("Unable to write {}: {}", options->file, error);
      return false;
    };
    const auto image =
        retrieveFlash(*config.s, options->binaryBaudrate, realClock(), fits, howFar.get());
    if (!image) {
      log::error("Error downloading flash image");
      return ExitCode::failure;
    }
    std::string error;
    if (!options->output->commit(*image, error)) {
      log::error("Unable to write {}: {}", options->file, error);
      return ExitCode::failure;
    }
    *written = true;
    if (options->json) {
      json::Writer out = resultHead(config, std::nullopt, true, true);
      out.key("file").string(pathText(options->output->target()));
      out.key("size").number(std::uint64_t{image->size()});
      out.key("sha256").string(zorva::sha256Hex(*image));
      printResult(out);
    }
    return ExitCode::success;
  };
  return actions;
}

}  // namespace cli
