#pragma once

// Ctrl+C (SIGINT; on Windows also Ctrl+Break), a kill (SIGTERM) and a closed terminal (SIGHUP;
// on Windows the console window closed) stop the running command at its next wait: it cleans
// up, logs "Interrupted" and the program exits 130. A second such signal ends the program at
// once, with the same status.

namespace tool {

// Installs the handlers for the program's lifetime. Only the program calls it, not the tests
// that run the command line in their own process.
void installStopSignals();

}  // namespace tool
