#pragma once

// Ctrl+C (SIGINT; on Windows also Ctrl+Break), a kill (SIGTERM) and a closed terminal (SIGHUP;
// on Windows the console window closed) stop the running command at its next wait: it cleans
// up, logs "Interrupted" and the program exits 130. A second such signal ends the program at
// once, with the same status. Work held against stops (serial::StopDeferral: a firmware image
// being flashed, after which the device has none until the image's end) hears of the first
// Ctrl+C or kill and goes on to its end before the command ends as stopped; a second one ends
// the program at once, with the work's line. A closed terminal and a reader gone (SIGPIPE, EPIPE)
// pass such work over: it goes on, its log into the log file, and the command ends as it would
// have.

namespace cli {

// Installs the handlers for the program's lifetime. Only the program calls it, not the tests
// that run the command line in their own process.
void installStopSignals();

}  // namespace cli
