// Fuzz target for the options of a "sim://" name. Any text either gives a device configuration or
// is refused with the simulator's own SerialError, within bounded time and memory.

#include <cstdint>
#include <string_view>

#include "serial/serial_port.h"
#include "sim/sim_port.h"
#include "support/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view options(reinterpret_cast<const char*>(data), size);
  try {
    const sim::DeviceConfig config = sim::parseSimulatorOptions(options);
    FUZZ_CHECK(config.igcBlockSize > 0 && config.igcBlockSize <= sim::MAX_IGC_BLOCK);
    FUZZ_CHECK(config.content.flights.size() <= sim::MAX_FLIGHTS);
    FUZZ_CHECK(config.faults.silentFromFrame == 0 || options.find("silent") != options.npos);
  } catch (const serial::SerialError& e) {
    const std::string_view why = e.what();
    FUZZ_CHECK(why.find("simulator option") != why.npos);
  }
  return 0;
}
