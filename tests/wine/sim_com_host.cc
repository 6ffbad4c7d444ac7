// The far end of a COM port for the Windows build's run under wine: hosts the simulated device on
// a pseudo-terminal, which the run links into the wine prefix as a COM port.
//
//   sim_com_host [SIM_OPTIONS]   prints the slave's path, then "baudrate N" each time the rate of
//                                the tool's side of the line changes; runs until killed
//   sim_com_host --firmware FILE writes a firmware container that the simulated device takes in
//                                both update modes

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>

#include "serial/host/pty.h"
#include "sim/sim_device.h"
#include "sim/sim_port.h"
#include "zorva/firmware.h"

namespace {

// Passes everything to the device and reports each rate the line is set to.
class RateWatch : public serial::PeerDevice {
 public:
  explicit RateWatch(std::shared_ptr<sim::SimDevice> device) : device_(std::move(device)) {}

  zorva::Bytes receive(zorva::BytesView bytes, std::uint32_t lineBaudrate) override {
    if (lineBaudrate != rate_) {
      rate_ = lineBaudrate;
      std::printf("baudrate %u\n", static_cast<unsigned>(rate_));
      std::fflush(stdout);
    }
    return device_->receive(bytes, lineBaudrate);
  }
  void modemLines(bool rts, bool dtr) override { device_->modemLines(rts, dtr); }
  bool disconnected() const override { return device_->disconnected(); }

 private:
  std::shared_ptr<sim::SimDevice> device_;
  std::uint32_t rate_ = 0;
};

int writeFirmware(const char* path) {
  zorva::ExtendedEntry e;
  e.deviceDescriptor = "zorva7";
  e.versionDescriptor = "4.3.0";
  e.extendedInfo = "DeviceName=Kyrvalon;PartNumber=ZR7-100,ZR7-200";
  e.offset = 4096;
  for (int i = 0; i < 1536; ++i)
    e.data += static_cast<char>(i * 7);
  const auto file = zorva::FirmwareWriter().generateFirmware({e});
  std::ofstream out(path, std::ios::binary);
  out << *file;
  return out ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string first = argc > 1 ? argv[1] : "";
  if (first == "--firmware" && argc == 3) return writeFirmware(argv[2]);
  try {
    auto device = std::make_shared<sim::SimDevice>(sim::parseSimulatorOptions(first));
    serial::PtyDeviceHost host(std::make_shared<RateWatch>(device));
    std::printf("%s\n", host.slavePath().c_str());
    std::fflush(stdout);
    for (;;)
      ::pause();
  } catch (const std::exception& e) {
    std::cerr << "sim_com_host: " << e.what() << '\n';
    return 1;
  }
}
