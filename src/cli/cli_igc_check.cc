#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "base/json.h"
#include "base/log.h"
#include "base/utf8.h"
#include "cli/cli_commands.h"
#include "workflow/igc_check.h"

namespace cli {

using base::pathText;
using workflow::checkIgcFiles;
using workflow::CheckTally;
using workflow::FlightReport;
using workflow::pictureLine;
using workflow::Plot;
using workflow::summaryLine;
using workflow::tallyLine;
using workflow::verdictLine;
using workflow::writeReportFields;

namespace json = base::json;

namespace {

// The version of the igc_check document; a change that breaks a reader takes the next one.
constexpr std::uint64_t CHECK_DOCUMENT_FORMAT = 1;

struct Options {
  std::vector<std::string> files;
  bool json = false;
  bool plot = false;
};

void print(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

CommandActions setupIgcCheck(CLI::App& sub) {
  auto options = std::make_shared<Options>();
  // Each file is looked at in turn: one that is missing is reported without stopping the others.
  sub.add_option("files", options->files, "The IGC files to check.")->required();
  addJsonFlag(sub, options->json, "every file's verdict and summary");
  sub.add_flag("--plot", options->plot,
               "Write beside each file with a fix its picture (FILE.svg): barogram and track.");
  CommandActions actions;
  actions.opensPort = false;
  actions.run = [options](Config&) {
    json::Writer out;
    out.beginObject().key("format").number(CHECK_DOCUMENT_FORMAT).key("files").beginArray();
    const CheckTally tally = checkIgcFiles(
        options->files, options->plot ? Plot::yes : Plot::no, [&](const FlightReport& report) {
          if (options->json) {
            // The name as given, its characters as they are (the lines show it escaped).
            out.beginObject().key("file").string(pathText(report.path));
            writeReportFields(out, &report);
            out.endObject();
          } else if (report.readable) {
            std::string lines = verdictLine(report) + "\n" + summaryLine(report) + "\n";
            if (const auto picture = pictureLine(report)) lines += *picture + "\n";
            print(lines);
          }
        });
    const bool allGood = tally.intactSigned == tally.files();
    if (options->json) {
      out.endArray().key("all_intact_signed").boolean(allGood).endObject();
      print(out.document());
    } else if (tally.files() > 1) {
      print(tallyLine(tally) + "\n");
    }
    if (tally.unreadable > 0 || tally.plotFailed) return ExitCode::usage;
    return allGood ? ExitCode::success : ExitCode::failure;
  };
  return actions;
}

}  // namespace cli
