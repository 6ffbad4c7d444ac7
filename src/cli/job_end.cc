/*
 * Turns the end of a job into an exit status, a closing line and the head of the JSON document.
 * resultHead() leaves its object open for the job's own fields, and printResult() closes and
 * prints it.
 */
#include "cli/job_end.h"

#include "base/clock.h"
#include "cli/cli_support.h"
#include "serial/serial_port.h"

namespace cli {

using base::realClock;

namespace json = base::json;
namespace log = base::log;

ExitCode exitStatus(base::Ending ending) {
  return ending == base::Ending::done ? ExitCode::success : ExitCode::failure;
}

void closeWith(Config& config, std::function<std::optional<std::string>(double seconds)> line) {
  // Copied so that the stored function holds no reference to `config`; the time is taken when the
  // line is logged, not now.
  const double started = config.started;
  config.closing = [started, line = std::move(line)] {
    if (const auto text = line(realClock().now() - started)) log::info("{}", *text);
  };
}

json::Writer resultHead(const Config& config, const workflow::JobDocument& document) {
  json::Writer out;
  out.beginObject();
  out.key("format").number(json::DOCUMENT_FORMAT);
  out.key("command").string(config.command);
  out.key("port").string(config.portGiven);
  out.key("device");
  if (document.device) {
    out.beginObject();
    for (const auto& [name, value] : *document.device)
      out.key(name).string(value);
    out.endObject();
  } else {
    // The key is written even without a known device, so readers can rely on it.
    out.null();
  }
  out.key("changed").boolean(document.changed);
  out.key("complete").boolean(document.complete);
  return out;
}

void printResult(json::Writer& document) {
  document.endObject();
  printOut(document.document());
}

bool portFailed(const std::exception_ptr& thrown) {
  // Rethrowing is how the type behind an exception_ptr is found; `thrown` must not be null, which
  // endJob() checks first.
  try {
    std::rethrow_exception(thrown);
  } catch (const serial::SerialError&) {
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace cli
