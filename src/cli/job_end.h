#pragma once

// Where a command's job ends: the one place that turns the outcome of a workflow into the exit
// status, the closing line and the --json document. The closing line and the job's own fields of
// the document come from workflow/job_report.h, which every front end shares; the exit status
// and the head of the document (README, "Output for programs": {"format": 1, "command", "port"
// (as given), "device", "changed", "complete", ...the job's own fields}) are the command line's.

#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include "base/json.h"
#include "base/log.h"
#include "base/outcome.h"
#include "cli/cli.h"
#include "workflow/job_report.h"

namespace cli {

// The exit status of a job that ended `ending`.
[[nodiscard]] ExitCode exitStatus(base::Ending ending);

// Logs at INFO the line `line` gives with the seconds since the command began, once the command
// has ended (Config::closing).
void closeWith(Config& config, std::function<std::optional<std::string>(double seconds)> line);

// A writer holding the open object and the shared fields; the job adds its own, then
// printResult() ends and prints it.
[[nodiscard]] base::json::Writer resultHead(const Config& config,
                                            const workflow::JobDocument& document);

// Ends the object begun by resultHead() and writes it, one line, to standard output.
void printResult(base::json::Writer& document);

// Whether `thrown` is a port's failure (serial::SerialError), after which what was done is still
// printed; after any other exception (a fault of the tool) only its own line is.
[[nodiscard]] bool portFailed(const std::exception_ptr& thrown);

// Ends the command with `outcome`: sets its closing line, prints its --json document when `json`
// asks for one and the job gives one, and returns the exit status. An outcome that an exception
// ended (a port that failed) throws that exception on, after the document and with where the
// device stays in `config`, so that the command line's handlers say it.
template <class Done>
ExitCode endJob(Config& config, base::Outcome<Done> outcome, bool json) {
  const auto ended = std::make_shared<const base::Outcome<Done>>(std::move(outcome));
  closeWith(config, [ended](double seconds) { return workflow::closingLine(*ended, seconds); });
  if (json && (!ended->thrown || portFailed(ended->thrown))) {
    if (const auto document = workflow::jobDocument(*ended)) {
      base::json::Writer out = resultHead(config, *document);
      workflow::writeJobFields(out, *ended);
      printResult(out);
    }
  }
  if (ended->thrown) {
    if constexpr (std::is_base_of_v<workflow::SessionEnd, Done>)
      config.leftInBinaryMode = ended->done.leftInBinaryMode;
    std::rethrow_exception(ended->thrown);
  }
  return exitStatus(ended->ending);
}

// The exit status of a job whose output the command prints itself (the properties, the flight
// list): an exception that ended it is thrown on as by endJob, before anything is printed.
template <class Done>
ExitCode endOwnJob(Config& config, const base::Outcome<Done>& outcome) {
  if (outcome.thrown) {
    if constexpr (std::is_base_of_v<workflow::SessionEnd, Done>)
      config.leftInBinaryMode = outcome.done.leftInBinaryMode;
    std::rethrow_exception(outcome.thrown);
  }
  return exitStatus(outcome.ending);
}

}  // namespace cli
