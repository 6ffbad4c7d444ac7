/*
 * Reads the list of flights from the device and prints it as aligned columns, CSV or JSON. The
 * setup binds the flags to one shared Options that the actions read once the command line is
 * parsed. The exit status comes from endOwnJob(), which gets the same list that was printed.
 */
#include <cstdio>
#include <memory>

#include <CLI/CLI.hpp>

#include "base/log.h"
#include "cli/cli_commands.h"
#include "cli/cli_support.h"
#include "cli/job_end.h"
#include "workflow/igc_list.h"

namespace cli {

using workflow::flightListJson;
using workflow::formatFlightList;
using workflow::ListFormat;
using workflow::listIgcRecords;

namespace log = base::log;

namespace {

struct Options {
  bool csv = false;
  // Wins over csv when both flags are given.
  bool json = false;
  std::uint32_t binaryBaudrate = serial::DEFAULT_BAUDRATE;
};

}  // namespace

CommandActions setupIgcList(CLI::App& sub) {
  auto options = std::make_shared<Options>();
  sub.add_flag("--csv", options->csv, "Print CSV with a header line instead of aligned columns.");
  addJsonFlag(sub, options->json, "the flights and whether the list is complete");
  addBinaryBaudrate(sub, options->binaryBaudrate);
  CommandActions actions;
  addTimeout(sub, actions);
  actions.portNeeds = [options] { return PortNeeds{options->binaryBaudrate, false}; };
  actions.run = [options](Config& config) {
    const auto list = listIgcRecords(*config.s, options->binaryBaudrate);
    // A thrown failure ends the job before any text is built or printed.
    if (list.thrown) return endOwnJob(config, list);
    // An empty list after a failure proves nothing about the device, so the line needs ok() too.
    if (list.ok() && list.done.flights.empty()) log::info("No flights on the device");
    // What was read before a failure is still shown.
    const std::string text =
        options->json ? flightListJson(list)
                      : formatFlightList(list.done.flights,
                                         options->csv ? ListFormat::csv : ListFormat::plain);
    printOut(text);
    return endOwnJob(config, list);
  };
  return actions;
}

}  // namespace cli
