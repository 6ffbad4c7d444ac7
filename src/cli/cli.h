#pragma once

// The command group: global options, opening the port, one command per invocation.

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "link/binary_communication.h"
#include "serial/serial_port.h"

namespace CLI {
class App;
}

namespace cli {

// The version of the CMake project(), handed in by the build.
inline constexpr const char* VERSION = ZORVA_SERIAL_VERSION;

// The invocation's exit status, one per class of outcome so that scripts can react.
enum class ExitCode : int {
  success = 0,        // the command did its job (also --help and --version)
  failure = 1,        // the workflow failed: the device refused, did not answer, nothing fits
  usage = 2,          // the command line was wrong, or an input or output file is unusable
  port = 3,           // the port could not be opened, or a serial-port error ended the command
  interrupted = 130,  // stopped by SIGINT, SIGTERM or SIGHUP (128 + SIGINT, as shells expect)
};

// The per-invocation context: owns the open port for the whole invocation.
struct Config {
  std::unique_ptr<serial::SerialPort> s;
  std::string command;    // the command's name, as the command table spells it
  std::string portGiven;  // the port as the user gave it (--port, ZORVA_PORT), else the default
  // Logs the job's closing line (what was done, also when it failed). Set by endJob; called
  // once the command has ended, after a port error's own lines too, never after a stop.
  std::function<void()> closing;
  // When the command's body began (realClock()), for the closing line's time.
  double started = 0;
  // Where the exception that ended the job left the device (endJob), for the handlers that say
  // where it stays or send it the exit frame.
  std::optional<device_link::LeftInBinaryMode> leftInBinaryMode;
};

// What a command will ask of the port beyond --speed: checked against the port before anything is
// sent, so that the device is never moved where the port cannot follow it.
struct PortNeeds {
  std::optional<std::uint32_t> binaryBaudrate;  // the binary link moves to this rate
  bool modemLines = false;                      // RTS and DTR are set (--rts_dtr_reset)
};

// What a command does once the command line has been parsed.
struct CommandActions {
  // Runs before the port is opened (read input files, check output paths); a code ends the
  // invocation with it. May be empty.
  std::function<std::optional<ExitCode>()> prepare;
  // The command body; the port in Config is open when it starts, unless opensPort is false.
  std::function<ExitCode(Config&)> run;
  bool opensPort = true;
  // What the command asks of the port, known once the command line has been parsed. May be empty.
  std::function<PortNeeds()> portNeeds;
  // The command's --timeout, the bound on each wait of its links (addTimeout). May be empty.
  std::function<std::optional<int>()> timeout;
};

// One row of the command table: declares the command's argument and options on `sub` and gives
// what it does.
struct CommandEntry {
  const char* name;
  const char* help;
  CommandActions (*setup)(CLI::App& sub);
};

// Parses `argv`, opens the port and runs the command. Returns the exit status. Whatever a command
// throws ends here, never in an abort (see unexpectedEnd).
[[nodiscard]] int runCli(int argc, const char* const* argv);

// For an exception that nothing below caught (std::bad_alloc, a fault of the tool): removes the
// temporary files, logs the one ERROR line that says what ended the command and what to do, and
// returns the exit status failure: the command did not do its job, and neither the command line
// nor the port is to blame. Never throws.
[[nodiscard]] int unexpectedEnd(std::exception_ptr error) noexcept;

}  // namespace cli
