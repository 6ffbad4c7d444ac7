// Writes the sample firmware container that the README's update examples use: one extended entry
// for the zorva7 platform that the simulated device accepts, in a safe-mode update and in its
// bootloader alike (DeviceName Kyrvalon, three pages of 512 bytes, the first the IV page).

#include <cstdio>
#include <fstream>

#include "zorva/firmware.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_sample_firmware OUTPUT.fw\n");
    return 2;
  }
  zorva::ExtendedEntry e;
  e.deviceDescriptor = "zorva7";
  e.versionDescriptor = "4.3.0";
  e.extendedInfo = "DeviceName=Kyrvalon";
  e.offset = 0x8000;
  e.useIV = 1;
  e.data = zorva::Bytes(3 * 512, 'k');
  const auto container = zorva::FirmwareWriter().generateFirmware({e});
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
