#include "tool/cli/cli.h"

#include <fmt/format.h>
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "serial/debug_sink.h"
#include "serial/interrupt.h"
#include "serial/port_table.h"
#include "tool/base/log.h"
#include "tool/base/progress_bar.h"
#include "tool/base/terminal.h"
#include "tool/cli/cli_commands.h"
#include "tool/cli/cli_suggest.h"
#include "tool/cli/cli_support.h"
#include "tool/cli/port_choice.h"
#include "tool/cli/port_hints.h"
#include "tool/cli/port_use.h"

namespace tool {
namespace {

const CommandEntry COMMANDS[] = {
    {"upload_obstacle_database", "Uploads an obstacle database.", setupUploadObstacleDatabase},
    {"flash_download", "Retrieve flash image from a device.", setupFlashDownload},
    {"igc_download", "IGC files retrieval.", setupIgcDownload},
    {"igc_list", "Lists the flights on the device without downloading them.", setupIgcList},
    {"igc_check",
     "Checks IGC files without a device: intact and signed or not, and what each flight holds.",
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
  std::uint32_t speed = DEFAULT_BAUDRATE;
  std::optional<std::string> port;  // ZORVA_PORT, then COM1, when not given
  bool verbose = false;
  std::string progress = "log";
};

// The progress display of the invocation: the bar when asked for and standard error is a
// terminal, the log lines otherwise. Log lines are then printed above the bar.
class ProgressChoice {
 public:
  // When the bar is not wanted, bar_ stays empty and the destructor leaves sink and display alone.
  // Otherwise the bar is built first, since both then point into this object.
  explicit ProgressChoice(std::string_view mode) {
    if (mode != "bar" || !stderrIsTerminal()) return;
    bar_.emplace(writeStderr, stderrColumns, realClock());
    progress::setDisplay(&*bar_);
    log::setSink([this](const std::string& line) { bar_->printAbove(line); });
  }
  // Both hooks are taken back before bar_ is destroyed; a log line afterwards would reach a dead
  // bar.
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

}  // namespace

int runCli(int argc, const char* const* argv) {
  log::setThreshold(log::Level::info);
  // The port layer's own debug lines (a network server that does not answer) go to the log.
  serial::setDebugSink([](std::string_view line) { log::debug("{}", line); });

  CLI::App app{fmt::format("ZORVA Serial Utility {}.", VERSION), "zorva-serial"};
  app.set_version_flag("--version", VERSION);
  app.require_subcommand(1, 1);
  // Global options are taken after the command too: the command hands on what it does not know.
  app.fallthrough();
  app.footer(fmt::format(
      "Global options may stand before or after the command; options spelt with _ may be spelt "
      "with - and the other way round; commands too (igc-download).\n"
      "Environment: {} is the port when --port is not given.\n"
      "Exit status: 0 done, 1 the device refused or did not answer, 2 usage error or unusable "
      "file, 3 port failure, 130 stopped.",
      PORT_ENVIRONMENT_VARIABLE));
  GlobalOptions global;
  app.add_option("--speed", global.speed,
                 fmt::format("Baud rate, bits per second, defaults to {}. The rate at which the "
                             "device is first spoken to; above 0.",
                             DEFAULT_BAUDRATE))
      ->check(wholeNumber("bit/s", 1));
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
                 "How transfers show their progress: log (INFO lines, the default) or bar (one "
                 "line redrawn in place with rate and time left; log lines when standard error "
                 "is not a terminal).")
      ->check(CLI::IsMember({"log", "bar"}));
  SupportOptions support;
  addSupportOptions(app, support);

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
    const int rc = app.exit(e);
    if (rc == 0) return static_cast<int>(ExitCode::success);
    const std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
    if (const auto suggestion = suggestionFor(app, args)) log::info("{}", *suggestion);
    return static_cast<int>(ExitCode::usage);
  }
  if (global.verbose) log::setThreshold(log::Level::debug);
  support.fullTrace = global.verbose;
  const ProgressChoice progressChoice(global.progress);
  std::string command;
  for (const auto& [sub, actions] : commands)
    if (sub->parsed()) command = sub->get_name();
  // The port as asked for; "auto" and ZORVA_PORT are resolved only once a command opens one.
  const char* portVariable = std::getenv(PORT_ENVIRONMENT_VARIABLE);
  SupportTrail trail(support, command, global.port.value_or(portVariable ? portVariable : ""), argc,
                     argv);
  if (!trail.recordingReady()) return trail.finish(static_cast<int>(ExitCode::usage));

  for (auto& [sub, actions] : commands) {
    if (!sub->parsed()) continue;
    const PortNeeds needs = actions.portNeeds ? actions.portNeeds() : PortNeeds{};
    std::string portName;
    if (actions.opensPort) {
      const char* environment = std::getenv(PORT_ENVIRONMENT_VARIABLE);
      const ChosenPort port = choosePort(
          global.port, environment ? std::optional<std::string>(environment) : std::nullopt,
          serial::listPorts);
      if (port.failure) return trail.finish(static_cast<int>(*port.failure));
      portName = port.name;
      if (auto code = refuseUnreachable(portName, global.speed, needs))
        return trail.finish(static_cast<int>(*code));
    }
    if (actions.prepare) {
      if (auto code = actions.prepare()) return trail.finish(static_cast<int>(*code));
    }
    // A stop while the input was read: no port is opened for nothing.
    if (serial::interruptionRequested()) return trail.finish(interrupted());
    Config config;
    config.command = sub->get_name();
    config.portGiven = global.port ? *global.port : portVariable ? portVariable : portName;
    if (actions.opensPort) {
      log::debug("Opening port {} at {} bit/s", portName, global.speed);
      try {
        config.s = serial::openPort(portName, {global.speed, PORT_READ_TIMEOUT, trail.recorder()});
      } catch (const serial::PortInputError& e) {
        log::error("{}", e.what());
        return trail.finish(static_cast<int>(ExitCode::usage));
      } catch (const serial::SerialError& e) {
        log::error("Unable to open serial: {}", e.what());
        trail.portFailed(e.what());
        const PortFacts facts = gatherPortFacts(portName, e.code());
        for (const std::string& hint : openFailureHints(portName, e.code(), facts)) {
          log::info("{}", hint);
        }
        if (const auto hint = speedHint(global.speed, e.what())) log::info("{}", *hint);
        return trail.finish(static_cast<int>(ExitCode::port));
      }
    }
    try {
      if (config.s) {
        if (auto code = checkPortFollows(*config.s, portName, global.speed, needs))
          return trail.finish(static_cast<int>(*code));
      }
      const ExitCode code = checkStandardOutput(actions.run(config));
      // A stop that came when nothing waited any more (a reader gone from standard output while
      // the last lines were written) still ends the command as stopped.
      if (serial::interruptionRequested()) return trail.finish(interrupted());
      return trail.finish(static_cast<int>(code));
    } catch (const serial::Interrupted&) {
      // The temporary files went first (the stop handlers), then the stack was unwound: the
      // device out of binary mode. The port is restored as it closes.
      return trail.finish(interrupted());
    } catch (const serial::SerialError& e) {
      log::error("Exception {}", e.what());
      return trail.finish(static_cast<int>(ExitCode::port));
    }
  }
  return static_cast<int>(ExitCode::usage);
}

}  // namespace tool
