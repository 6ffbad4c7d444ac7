#include "sim/sim_port.h"

#include <algorithm>
#include <charconv>
#include <iterator>

#include "serial/memory_line.h"
#include "sim/play_port.h"
#include "sim/sim_host.h"
#include "tool/protocol/text_sentence.h"

namespace sim {
namespace {

using serial::SerialError;

constexpr std::string_view PLAY_OPTION = "play=";
constexpr std::size_t MAX_NOISE = 4096;
// A range of frames is kept frame by frame: a wider one would take the memory of the machine.
constexpr std::size_t MAX_FRAME_RANGE = 4096;

std::size_t parseNumber(std::string_view option, std::string_view text) {
  std::size_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
    throw SerialError("bad value for simulator option " + std::string(option));
  }
  return value;
}

// "N" or "N-M", frame numbers from 1.
std::pair<std::size_t, std::size_t> parseFrames(std::string_view option, std::string_view text) {
  const std::size_t dash = text.find('-');
  const std::size_t first = parseNumber(option, text.substr(0, dash));
  const std::size_t last =
      dash == std::string_view::npos ? first : parseNumber(option, text.substr(dash + 1));
  if (first == 0 || last < first || last - first >= MAX_FRAME_RANGE) {
    throw SerialError("bad value for simulator option " + std::string(option));
  }
  return {first, last};
}

void apply(DeviceConfig& config, std::string_view option) {
  const std::size_t equals = option.find('=');
  const std::string_view name = option.substr(0, equals);
  const bool hasValue = equals != std::string_view::npos;
  const std::string_view value = hasValue ? option.substr(equals + 1) : std::string_view();
  const auto bad = [&] {
    return SerialError("bad value for simulator option " + std::string(option));
  };
  Faults& faults = config.faults;

  if (name == "silent") {
    if (!hasValue) {
      faults.silence();
    } else {
      faults.silentFromFrame = parseFrames(option, value).first;
    }
  } else if (name == "nack" && hasValue) {
    if (value == "all") {
      faults.nackAll = true;
    } else {
      const auto [first, last] = parseFrames(option, value);
      faults.refuse(first, last - first + 1);
    }
  } else if (name == "corrupt" && hasValue) {
    const auto [first, last] = parseFrames(option, value);
    // Counted, not compared: a range that ends at the largest number would never end.
    for (std::size_t i = 0; i <= last - first; ++i)
      faults.corruptFrames.insert(first + i);
  } else if (name == "unplug" && hasValue) {
    faults.unplugAtFrame = parseFrames(option, value).first;
  } else if (name == "noise" && hasValue) {
    faults.noiseBytes = parseNumber(option, value);
    if (faults.noiseBytes > MAX_NOISE) throw bad();
  } else if (name == "flights" && hasValue) {
    const std::size_t flights = parseNumber(option, value);
    if (flights > MAX_FLIGHTS) throw bad();
    config.content.flights = defaultContent(flights).flights;
  } else if (name == "block" && hasValue) {
    config.igcBlockSize = parseNumber(option, value);
    if (config.igcBlockSize == 0 || config.igcBlockSize > MAX_IGC_BLOCK) throw bad();
  } else if (name == "speed" && hasValue) {
    const std::size_t rate = parseNumber(option, value);
    if (std::find(std::begin(tool::TEXT_BAUD_RATES), std::end(tool::TEXT_BAUD_RATES), rate) ==
        std::end(tool::TEXT_BAUD_RATES)) {
      throw bad();
    }
    config.baudrate = static_cast<std::uint32_t>(rate);
  } else if (name == "bootloader" && !hasValue) {
    config.startMode = Mode::bootloader;
  } else if (name == "id" && value.size() == 1) {
    config.bootloader.setDeviceId(value[0]);
  } else if (name == "page_size" && value.size() == 1) {
    config.bootloader.setPageSizeLetter(value[0]);
  } else if (name == "old_bootloader" && !hasValue) {
    config.bootloader.extendedInfo.reset();
  } else if (name == "sync_noise" && hasValue) {
    config.bootloader.syncNoise = parseNumber(option, value);
    if (config.bootloader.syncNoise > MAX_NOISE) throw bad();
  } else if ((name == "refuse_page" || name == "mute_page") && hasValue) {
    const std::size_t colon = value.find(':');
    const std::size_t page = parseNumber(option, value.substr(0, colon));
    const std::size_t times =
        colon == std::string_view::npos ? 1 : parseNumber(option, value.substr(colon + 1));
    if (page > tool::MAX_PAGE_ADDRESS) throw bad();
    auto& faults =
        name == "refuse_page" ? config.bootloader.refusals : config.bootloader.mutedPages;
    faults[static_cast<std::uint16_t>(page)] = times;
  } else if (name == "gps" && !hasValue) {
    config.unrelatedSentences.push_back(tool::deviceLine(DEMO_GPS_SENTENCE));
  } else {
    throw SerialError("unknown simulator option " + std::string(option));
  }
}

std::unique_ptr<serial::DeviceLine> openLine(std::shared_ptr<SimDevice> device,
                                             const serial::PortSettings& settings, Host host) {
  if (host == Host::memory) {
    return std::make_unique<serial::MemoryLine>(std::move(device), settings,
                                                std::string(serial::SIM_SCHEME));
  }
  return openSimulatedLine(std::move(device), settings);
}

}  // namespace

SimPort::SimPort(std::shared_ptr<SimDevice> device, const serial::PortSettings& settings, Host host)
    : SimPort(device, openLine(device, settings, host), settings) {}

SimPort::SimPort(std::shared_ptr<SimDevice> device, std::unique_ptr<serial::DeviceLine> line,
                 const serial::PortSettings& settings)
    : BufferedPort(std::move(line), settings),
      device_(std::move(device)),
      line_(static_cast<const serial::DeviceLine&>(transport())) {}

DeviceConfig parseSimulatorOptions(std::string_view options) {
  DeviceConfig config;
  if (options.empty()) return config;
  for (std::size_t start = 0;;) {
    const std::size_t comma = options.find(',', start);
    const std::string_view option = options.substr(start, comma - start);
    if (option.empty()) throw SerialError("empty simulator option");
    apply(config, option);
    if (comma == std::string_view::npos) return config;
    start = comma + 1;
  }
}

void registerSimulator() {
  serial::registerScheme(
      std::string(serial::SIM_SCHEME),
      [](const std::string& options,
         const serial::PortSettings& settings) -> std::unique_ptr<serial::SerialPort> {
        // The rest of the name is the file, commas and all.
        if (options.starts_with(PLAY_OPTION)) {
          return openPlayPort(options.substr(PLAY_OPTION.size()), settings);
        }
        return std::make_unique<SimPort>(
            std::make_shared<SimDevice>(parseSimulatorOptions(options)), settings);
      });
}

}  // namespace sim
