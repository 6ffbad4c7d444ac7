#include "cli/cli.h"

#include <fmt/format.h>
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/log.h"
#include "base/output_file.h"
#include "base/progress_bar.h"
#include "base/terminal.h"
#include "base/utf8.h"
#include "cli/cli_commands.h"
#include "cli/cli_suggest.h"
#include "cli/cli_support.h"
#include "cli/port_choice.h"
#include "cli/port_hints.h"
#include "cli/port_use.h"
#include "link/binary_communication.h"
#include "link/failure_advice.h"
#include "link/link_settings.h"
#include "serial/debug_line.h"
#include "serial/interrupt.h"
#include "serial/port_table.h"

namespace cli {

using base::printableText;
using base::realClock;
using base::removeTemporaryFiles;
using base::stderrColumns;
using base::stderrIsTerminal;
using base::writeStderr;
using device_link::BinaryCommunication;
using device_link::LinkSettingsScope;
using device_link::portFailureLine;

namespace log = base::log;
namespace progress = base::progress;

namespace {

const CommandEntry COMMANDS[] = {
    {"upload_obstacle_database", "Uploads an obstacle database.", setupUploadObstacleDatabase},
    {"flash_download", "Retrieve flash image from a device.", setupFlashDownload},
    {"igc_download", "IGC files retrieval.", setupIgcDownload},
    {"igc_list", "Lists the flights on the device without downloading them.", setupIgcList},
    {"igc_check",
     "Checks IGC files without a device: whether each is intact and carries its security record, "
     "and what each flight holds.",
     setupIgcCheck},
    {"update_fw_recovery",
     "Updates the firmware in recovery mode. One command is run, device must be restarted to "
     "enter bootloader mode.",
     setupUpdateFwRecovery},
    {"update_fw_safe", "Updates the firmware in safe mode.", setupUpdateFwSafe},
    {"reset_device", "Resets the device.", setupResetDevice},
    {"replay_file_with_timing", "Replay a file with timing information on the serial port",
     setupReplayFileWithTiming},
    {"fw_info", "Shows the entries of a firmware container without a device.", setupFwInfo},
    {"device_info", "Shows properties of the running device, NAME=value per line.",
     setupDeviceInfo},
    {"list_ports", "Lists the serial ports of this computer, one per line.", setupListPorts},
};

struct GlobalOptions {
  std::uint32_t speed = serial::DEFAULT_BAUDRATE;  // the parser gives AUTO_RATE for auto
  bool findSpeed = false;                          // --speed auto
  std::optional<std::string> port;                 // ZORVA_PORT, then COM1, when not given
  bool verbose = false;
  std::string progress = "auto";
};

// The progress display of the invocation: the bar when standard error is a terminal (auto, the
// default, or bar), the log lines otherwise or when asked for (log). Log lines are then printed
// above the bar; the run's log file keeps the progress lines whatever the terminal shows.
class ProgressChoice {
 public:
  explicit ProgressChoice(std::string_view mode) {
    if (mode == "log" || !stderrIsTerminal()) return;
    bar_.emplace(writeStderr, stderrColumns, realClock());
    progress::setDisplay(&*bar_);
    log::setSink([this](const std::string& line) { bar_->printAbove(line); });
  }
  ~ProgressChoice() {
    if (!bar_) return;
    log::setSink({});
    progress::setDisplay(nullptr);
  }
  ProgressChoice(const ProgressChoice&) = delete;
  ProgressChoice& operator=(const ProgressChoice&) = delete;

 private:
  std::optional<progress::ProgressBar> bar_;
};

// Declares the options every command takes (--speed, --port, --verbose, --progress) into `global`.
void addGlobalOptions(CLI::App& app, GlobalOptions& global) {
  app.footer(fmt::format(
      "Global options may stand before or after the command; options spelt with _ may be spelt "
      "with - and the other way round; commands too (igc-download).\n"
      "Environment: {} is the port when --port is not given.\n"
      "Exit status: 0 done, 1 the device refused or did not answer, 2 usage error or unusable "
      "file, 3 port failure, 130 stopped.",
      PORT_ENVIRONMENT_VARIABLE));
  app.add_option("--speed", global.speed,
                 fmt::format("Baud rate, bits per second, defaults to {}. The rate at which the "
                             "device is first spoken to: one of 4800, 9600, 19200, 28800, "
                             "38400, 57600, 115200, 230400, 460800, 921600; or auto: {} first "
                             "and, when the device does not answer there, one ping at each "
                             "other rate it may be at.",
                             serial::DEFAULT_BAUDRATE, serial::DEFAULT_BAUDRATE))
      ->transform(rateOfTheTable())
      ->type_name("BAUD|auto");
  app.add_option("--port", global.port,
                 fmt::format("COM port. Typically COMX on Window, /dev/ttyUSB0 on Unix. Default "
                             "COM1. One of: a device path (/dev/ttyUSB0, /dev/serial/by-id/...); "
                             "COMn on Windows; sim:// (the simulated device, with options such as "
                             "sim://flights=5); rfc2217://HOST:PORT or socket://HOST:PORT (a "
                             "serial server); auto (the one USB serial adapter found). Without "
                             "--port: ${}, then COM1.",
                             PORT_ENVIRONMENT_VARIABLE));
  app.add_flag("--verbose", global.verbose,
               "Show DEBUG lines, the bytes on the wire among them; off by default.");
  app.add_option("--progress", global.progress,
                 "How transfers show their progress: auto (the default: one line redrawn in "
                 "place with rate and time left when standard error is a terminal, the INFO "
                 "lines otherwise), log (always the INFO lines) or bar (as auto). The log file "
                 "keeps the lines.")
      ->check(CLI::IsMember({"auto", "log", "bar"}));
}

int interrupted() {
  log::error("Interrupted");
  return static_cast<int>(ExitCode::interrupted);
}

// Whether everything the command printed reached standard output: a write that failed there
// (`> /dev/full`, a full disk) makes a command that did its job fail, with the reason. A reader
// gone (EPIPE) is a stop, as the signal makes it.
ExitCode checkStandardOutput(ExitCode code) {
  const auto failure = takeStandardOutputFailure();
  if (!failure) return code;
  if (*failure == std::strerror(EPIPE)) {
    serial::requestInterruption();
    return code;
  }
  log::error("Unable to write standard output: {}", *failure);
  return code == ExitCode::success ? ExitCode::failure : code;
}

// The parsed command line: the global options and the one command given, with what it does.
struct Invocation {
  GlobalOptions global;
  SupportOptions support;
  std::string command;
  CommandActions actions;
  // ZORVA_PORT as this run found it, read once.
  std::optional<std::string> portVariable;
};

// A port named "sim://help" shows the options of its kind on standard output in place of a run,
// with any command or none. Returns the exit status then.
std::optional<int> showPortHelp(const Invocation& invocation) {
  const auto help =
      serial::schemeHelp(invocation.global.port.value_or(invocation.portVariable.value_or("")));
  if (!help) return std::nullopt;
  std::fwrite(help->data(), 1, help->size(), stdout);
  std::fflush(stdout);
  return static_cast<int>(ExitCode::success);
}

// Parses `argv` into `invocation`, which the parser's options point into. Returns the exit status
// when the run ends here: --help, --version, or a command line the parser refused.
std::optional<int> parseCommandLine(int argc, const char* const* argv, Invocation& invocation) {
  CLI::App app{fmt::format("ZORVA Serial Utility {}.", VERSION), "zorva-serial"};
  app.set_version_flag("--version", VERSION);
  app.require_subcommand(1, 1);
  // Global options are taken after the command too: the command hands on what it does not know.
  app.fallthrough();
  addGlobalOptions(app, invocation.global);
  addSupportOptions(app, invocation.support);
  std::vector<std::pair<CLI::App*, CommandActions>> commands;
  for (const auto& entry : COMMANDS) {
    CLI::App* sub = app.add_subcommand(entry.name, entry.help);
    std::string hyphenated = entry.name;
    std::replace(hyphenated.begin(), hyphenated.end(), '_', '-');
    if (hyphenated != entry.name) sub->alias(hyphenated);
    sub->footer("");  // the group's notes once, in its own help
    commands.emplace_back(sub, entry.setup(*sub));
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // "--port sim://help" alone is a whole command line: the port's help before the parser's.
    if (e.get_exit_code() != 0) {
      if (const auto code = showPortHelp(invocation)) return code;
    }
    if (const auto repeated = repeatedOptionSentence(app)) {
      fmt::print(stderr, "{}\n", *repeated);
      return static_cast<int>(ExitCode::usage);
    }
    if (app.exit(e) == 0) return static_cast<int>(ExitCode::success);
    const std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
    if (const auto suggestion = suggestionFor(app, args)) log::info("{}", *suggestion);
    return static_cast<int>(ExitCode::usage);
  }
  for (auto& [sub, actions] : commands) {
    if (!sub->parsed()) continue;
    invocation.command = sub->get_name();
    invocation.actions = std::move(actions);
  }
  // --speed auto opens the port at the default rate, which the links' search starts from.
  GlobalOptions& global = invocation.global;
  global.findSpeed = global.speed == AUTO_RATE;
  if (global.findSpeed) global.speed = serial::DEFAULT_BAUDRATE;
  return showPortHelp(invocation);
}

// The port the command is to open (--port, ZORVA_PORT, auto), refused before it opens when its
// kind cannot follow the command. Returns the exit status when there is none to open.
std::optional<int> choosePortFor(const Invocation& invocation, const PortNeeds& needs,
                                 ChosenPort& port) {
  port = choosePort(invocation.global.port, invocation.portVariable, serial::listPorts);
  if (port.failure) return static_cast<int>(*port.failure);
  if (auto code = refuseUnreachable(port.name, invocation.global.speed, needs))
    return static_cast<int>(*code);
  return std::nullopt;
}

// Opens `port` into `config`. A port that cannot be opened leaves its error line and the hints
// that may help; the exit status is returned then.
std::optional<int> openChosenPort(const Invocation& invocation, const ChosenPort& port,
                                  SupportTrail& trail, Config& config) {
  const std::string& portName = port.name;
  const std::uint32_t speed = invocation.global.speed;
  log::debug("Opening port {} at {} bit/s", portName, speed);
  try {
    config.s = serial::openPort(portName, {speed, serial::DEFAULT_READ_TIMEOUT, trail.recorder()});
    return std::nullopt;
  } catch (const serial::PortInputError& e) {
    log::error("{}", e.what());
    return static_cast<int>(ExitCode::usage);
  } catch (const serial::SerialError& e) {
    log::error("Unable to open serial: {}", e.what());
    trail.portFailed(e.what());
    if (port.fromEnvironment) {
      log::info("{} is the port {} names: change or unset {}, or give --port", portName,
                PORT_ENVIRONMENT_VARIABLE, PORT_ENVIRONMENT_VARIABLE);
    }
    const PortFacts facts = gatherPortFacts(portName, e.code());
    for (const std::string& hint : openFailureHints(portName, e.code(), facts))
      log::info("{}", hint);
    if (const auto hint = speedHint(speed, e.what())) log::info("{}", *hint);
    return static_cast<int>(ExitCode::port);
  }
}

// After an exception other than a port error that ended the command with its port open: the
// device that its binary session left in binary mode (`left`, from the job's outcome) gets the
// exit frame.
void resetLeftDevice(serial::SerialPort* port,
                     const std::optional<device_link::LeftInBinaryMode>& left) noexcept {
  if (!left || !port) return;
  try {
    (void)BinaryCommunication::resetLeftDevice(*port, *left);
  } catch (const serial::SerialError& e) {
    if (serial::interruptionRequested()) return;
    log::error("Exception {}", e.what());
    log::info("{}", portFailureLine(e, port->name(), left));
  } catch (...) {
    // Nothing more can be done for the device; the run's line is already said.
  }
}

// Runs the parsed command: its port chosen, its input read, its port opened, then its body.
int runCommandBody(const Invocation& invocation, SupportTrail& trail) {
  const CommandActions& actions = invocation.actions;
  const PortNeeds needs = actions.portNeeds ? actions.portNeeds() : PortNeeds{};
  ChosenPort port;
  if (actions.opensPort) {
    if (auto code = choosePortFor(invocation, needs, port)) return *code;
  }
  if (actions.prepare) {
    if (auto code = actions.prepare())
      return serial::interruptionRequested() ? interrupted() : static_cast<int>(*code);
  }
  // A stop while the input was read: no port is opened for nothing.
  if (serial::interruptionRequested()) return interrupted();
  Config config;
  config.command = invocation.command;
  config.portGiven = invocation.global.port.value_or(invocation.portVariable.value_or(port.name));
  if (actions.opensPort) {
    if (auto code = openChosenPort(invocation, port, trail, config)) return *code;
  }
  try {
    if (config.s) {
      if (auto code = checkPortFollows(*config.s, port.name, invocation.global.speed, needs))
        return static_cast<int>(*code);
    }
    const LinkSettingsScope links(
        {actions.timeout ? actions.timeout() : std::nullopt, invocation.global.findSpeed});
    config.started = realClock().now();
    const ExitCode code = checkStandardOutput(actions.run(config));
    // A stop that came when nothing waited any more (a reader gone from standard output while
    // the last lines were written) still ends the command as stopped.
    if (serial::interruptionRequested()) return interrupted();
    if (config.closing) config.closing();
    return static_cast<int>(code);
  } catch (const serial::Interrupted&) {
    // The temporary files went first (the stop handlers), then the stack was unwound: the
    // device out of binary mode. The port is restored as it closes.
    return interrupted();
  } catch (const serial::SerialError& e) {
    log::error("Exception {}", e.what());
    log::info("{}", portFailureLine(e, port.name, config.leftInBinaryMode));
    if (config.closing) config.closing();
    return static_cast<int>(ExitCode::port);
  } catch (...) {
    const int code = unexpectedEnd(std::current_exception());
    resetLeftDevice(config.s.get(), config.leftInBinaryMode);
    return code;
  }
}

int runCommand(const Invocation& invocation, SupportTrail& trail) {
  try {
    return runCommandBody(invocation, trail);
  } catch (...) {
    return unexpectedEnd(std::current_exception());
  }
}

std::optional<std::string> environmentVariable(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

int runInvocation(int argc, const char* const* argv) {
  log::setThreshold(log::Level::info);
  // The port layer's own debug lines (a network server that does not answer) go to the log.
  serial::setDebugSink([](std::string_view line) { log::debug("{}", line); });
  Invocation invocation;
  invocation.portVariable = environmentVariable(PORT_ENVIRONMENT_VARIABLE);
  if (const auto code = parseCommandLine(argc, argv, invocation)) return *code;
  if (invocation.global.verbose) log::setThreshold(log::Level::debug);
  invocation.support.fullTrace = invocation.global.verbose;
  const ProgressChoice progressChoice(invocation.global.progress);
  // The port as asked for; "auto" and ZORVA_PORT are resolved only once a command opens one.
  SupportTrail trail(invocation.support, invocation.command,
                     invocation.global.port.value_or(invocation.portVariable.value_or("")), argc,
                     argv);
  if (!trail.recordingReady()) return trail.finish(static_cast<int>(ExitCode::usage));
  return trail.finish(runCommand(invocation, trail));
}

}  // namespace

int unexpectedEnd(std::exception_ptr error) noexcept {
  removeTemporaryFiles();
  try {
    try {
      std::rethrow_exception(error);
    } catch (const std::bad_alloc&) {
      log::error(
          "Out of memory: the command ended there; run it again with more memory free, and "
          "report it with the log file if it comes again");
    } catch (const std::exception& e) {
      log::error(
          "Unexpected error: {}; the command ended there; please report it with the log file",
          printableText(e.what()));
    } catch (...) {
      log::error(
          "Unexpected error of an unknown kind; the command ended there; please report it with "
          "the log file");
    }
  } catch (...) {
    // The log itself failed (no memory left to format the line): the line as it is.
    static constexpr char LINE[] = "ERROR:root:Unexpected error; the command ended there\n";
    std::fwrite(LINE, 1, sizeof LINE - 1, stderr);
  }
  return static_cast<int>(ExitCode::failure);
}

int runCli(int argc, const char* const* argv) {
  try {
    return runInvocation(argc, argv);
  } catch (...) {
    return unexpectedEnd(std::current_exception());
  }
}

}  // namespace cli
