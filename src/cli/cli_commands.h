#pragma once

// The setup function of each command; cli.cc lists them in its command table.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/input_file.h"
#include "cli/cli.h"
#include "link/binary_communication.h"
#include "serial/port_list/port_list.h"
#include "zorva/bytes.h"
#include "zorva/firmware.h"

namespace CLI {
class Option;
class Validator;
}  // namespace CLI

namespace cli {

CommandActions setupUpdateFwRecovery(CLI::App& sub);
CommandActions setupUpdateFwSafe(CLI::App& sub);
CommandActions setupFwInfo(CLI::App& sub);
CommandActions setupResetDevice(CLI::App& sub);
CommandActions setupUploadObstacleDatabase(CLI::App& sub);
CommandActions setupIgcDownload(CLI::App& sub);
CommandActions setupIgcList(CLI::App& sub);
CommandActions setupIgcCheck(CLI::App& sub);
CommandActions setupFlashDownload(CLI::App& sub);
CommandActions setupReplayFileWithTiming(CLI::App& sub);
CommandActions setupDeviceInfo(CLI::App& sub);
CommandActions setupListPorts(CLI::App& sub);

// The --json document of list_ports: an array of {"device", "by_id", "driver", "usb",
// "vendor_id", "product_id", "manufacturer", "product", "serial_number"}, null where unknown.
[[nodiscard]] std::string portsJson(const std::vector<serial::PortInfo>& ports);

// What --speed and --binary_baudrate hold for auto, a value no rate has.
inline constexpr std::uint32_t AUTO_RATE = device_link::BinaryCommunication::FASTEST_BAUDRATE;
// Takes a rate of the device's table (binary_frame.h), or auto (AUTO_RATE); any other value is
// refused with the rates that exist, the nearest first ("115201 bit/s is not a rate of the
// device; use one of 115200, 230400, ...").
[[nodiscard]] CLI::Validator rateOfTheTable();
// The option --binary_baudrate (also spelt --binary-baudrate) with its help text: a rate of the
// table, or auto (AUTO_RATE, setBaudRate's FASTEST_BAUDRATE).
CLI::Option* addBinaryBaudrate(CLI::App& sub, std::uint32_t& rate);
// The option --timeout of a command that talks to a running device (every one but the recovery
// update, whose --timeout is the wait for the bootloader): the bound on each wait for the
// device, which `actions` hands to the links of the run.
void addTimeout(CLI::App& sub, CommandActions& actions);
// Takes a whole number of `unit` ("bit/s") from `minimum` on; says so when the value is not one.
[[nodiscard]] CLI::Validator wholeNumber(const std::string& unit, unsigned minimum);
// Gives the positional argument `name` of `sub` its help text.
void describeArgument(CLI::App& sub, const std::string& name, const std::string& text);
// The flag --json; `shape` says what the document holds, e.g. "the flights".
CLI::Option* addJsonFlag(CLI::App& sub, bool& json, const char* shape);

// The whole file at `path` for a command's prepare(), or nothing after the error line
// "Unable to read <path>: <reason>" (or with no line when a stop came, a pipe waiting for its
// writer say). A regular file larger than `bound` is refused before a byte is read, and so is a
// device (/dev/zero, a terminal); a pipe is read up to `bound` and refused when it goes on
// (base/input_file.h).
[[nodiscard]] std::optional<zorva::Bytes> readInputFile(const std::string& path,
                                                        const base::InputBound& bound);

// What the commands that take a .fw container read of it.
inline constexpr base::InputBound FIRMWARE_CONTAINER{"a firmware container",
                                                     zorva::MAX_CONTAINER_SIZE};

// A command's input file, read whole before the port is opened; `bound` says what it is and the
// most that is read of it.
struct InputFile {
  explicit InputFile(base::InputBound kind) : bound(kind) {}
  base::InputBound bound;
  std::string path;
  zorva::Bytes content;
};

// CLI11's ExistingFile and ExistingDirectory, with the same messages, for names in UTF-8 on every
// platform: CLI11's own would read them in the ANSI code page on Windows.
[[nodiscard]] CLI::Validator existingFile();
[[nodiscard]] CLI::Validator existingDirectory();

// Declares the positional argument `file` (an existing file) on `sub` and returns the prepare()
// step that reads it into `input`: exit status usage when it cannot be read.
[[nodiscard]] std::function<std::optional<ExitCode>()> addInputFile(
    CLI::App& sub, std::shared_ptr<InputFile> input);

// The same for a .fw container that a command writes to a device: a file that is no container
// at all is refused there too, before the port opens, with the line fw_info gives
// ("Cannot read firmware container <path>: <reason>") and exit status usage; so is a container
// of which no entry can be used (all fail their CRC, say), with the line fw_info heads each of
// them with ("Entry 1 at address 12: left out, CRC mismatch"). A container with a usable entry
// goes on, whichever devices that entry fits.
[[nodiscard]] std::function<std::optional<ExitCode>()> addFirmwareFile(
    CLI::App& sub, std::shared_ptr<InputFile> input);
// The line for a container that cannot be read.
void logUnreadableContainer(const std::string& path, const std::string& reason);

}  // namespace cli
