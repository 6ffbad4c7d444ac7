// Writes the sample firmware container that the README's update examples use: one extended entry
// for the zorva7 platform that the simulated device accepts, in a safe-mode update and in its
// bootloader alike (DeviceName Kyrvalon, three pages of 512 bytes, the first the IV page).

#include <cstdio>
#include <fstream>

#include "support/firmware_fixture.h"
#include "zorva/firmware.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_sample_firmware OUTPUT.fw\n");
    return 2;
  }
  const auto container =
      zorva::FirmwareWriter().generateFirmware({testsupport::simulatedDeviceEntry()});
  if (!container) {
    std::fprintf(stderr, "make_sample_firmware: the entry does not fit a container\n");
    return 1;
  }
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out.write(container->data(), static_cast<std::streamsize>(container->size()));
  out.close();
  if (!out) {
    std::fprintf(stderr, "make_sample_firmware: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
