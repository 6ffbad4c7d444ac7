// The browser module's entry: a job is a command-line invocation. web/zorva.js calls
// zorva_web_entry() for the job function, which it runs with the job's arguments as
// WebAssembly.promising, so that the port's waits suspend the module while the page runs; and
// zorva_web_stop() for what Ctrl+C does.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "base/output_file.h"
#include "base/progress.h"
#include "base/terminal.h"
#include "cli/cli.h"
#include "serial/interrupt.h"
#include "serial/port_table.h"
#include "serial/web/web_serial_port.h"
#include "sim/sim_port.h"

// The page's progress bar (src/web/zorva-imports.js): a fraction from 0 to 1, and the step's text.
extern "C" void zorva_web_progress(double fraction, const char* text);

namespace web {
namespace {

namespace progress = base::progress;

// The lines that Ctrl+C's handlers write, written alike for the page's Stop.
constexpr std::string_view ERROR_PREFIX = "ERROR:root:";
constexpr std::string_view INTERRUPTED_LINE = "ERROR:root:Interrupted\n";

// Each step as the INFO line that a standard error which is no terminal gets, and also as the
// page's progress.
class PageProgress : public progress::Display {
 public:
  void begin(std::string_view label, std::uint64_t total) override {
    progress::logLines().begin(label, total);
    label_ = label;
    fraction_ = 0;
    show(label_);
  }
  void step(std::uint64_t done, double percent, std::string_view logLine) override {
    progress::logLines().step(done, percent, logLine);
    fraction_ = std::clamp(percent / 100.0, 0.0, 1.0);
    show(logLine);
  }
  void end(bool complete, std::uint64_t done) override {
    progress::logLines().end(complete, done);
    if (complete) fraction_ = 1;
    show(label_);
  }
  void waiting(std::string_view status) override {
    progress::logLines().waiting(status);
    show(status.empty() ? std::string_view(label_) : status);
  }

 private:
  void show(std::string_view text) const {
    zorva_web_progress(fraction_, std::string(text).c_str());
  }

  std::string label_;
  double fraction_ = 0;
};

// A job, as main() runs the command line: with the simulated device and the page's port
// registered as port kinds.
int runJob(int argc, const char* const* argv) {
  static const bool registered = [] {
    sim::registerSimulator(sim::Traffic::forgotten);
    serial::registerScheme(std::string(serial::WEB_SCHEME), serial::openWebPort);
    return true;
  }();
  (void)registered;
  serial::clearInterruption();  // a stop of the last job is no stop of this one
  static PageProgress page;
  progress::setDisplay(&page);
  const int status = cli::runCli(argc, argv);
  progress::setDisplay(nullptr);
  std::fflush(stdout);
  std::fflush(stderr);
  return status;
}

}  // namespace
}  // namespace web

extern "C" {

// The job function's index in the module's table: zorva.js calls it through the table, the
// export names being shortened at -O2.
__attribute__((used)) std::intptr_t zorva_web_entry() {
  return reinterpret_cast<std::intptr_t>(&web::runJob);
}

// What the stop signals do. The first stop ends the job at its next wait (work held against stops
// hears of it and is finished first): 0. A second one is the cut: the held work's line and
// "Interrupted" are written, and 1 tells the page to end the job now without resuming it.
__attribute__((used)) int zorva_web_stop() {
  base::removeTemporaryFiles();
  if (!serial::interruptionRequested()) {
    serial::requestInterruption();
    return 0;
  }
  if (const char* cut = serial::deferredWork()) {
    base::writeStderr(std::string(web::ERROR_PREFIX) + cut + "\n");
  }
  base::writeStderr(web::INTERRUPTED_LINE);
  return 1;
}
}
