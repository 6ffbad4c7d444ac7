#pragma once

// The flight download: every IGC record of the device into one directory, one file per record,
// under the name that the device suggests.

#include <cstdint>
#include <filesystem>
#include <optional>

#include "serial/serial_port.h"
#include "tool/base/clock.h"
#include "zorva/bytes.h"

namespace tool {

// The highest record number the one-byte select field can carry.
inline constexpr unsigned LAST_IGC_RECORD = 255;

// Downloads every flight record of the device on `serial` into `directory` (which must exist),
// with the binary link at `binary_baudrate`. True when the loop ended at a record the device
// does not have (or after LAST_IGC_RECORD); false when a record could not be selected, read,
// named or written, which ends the download with the files written so far kept. Each file
// appears whole or not at all. Once the binary link is up the device is reset in every case.
bool retrieve_igc_data(serial::SerialPort& serial, const std::filesystem::path& directory,
                       std::uint32_t binary_baudrate, Clock& clock = realClock());

// The file name to use for a device's suggested name: its final path component (after the last
// "/" or "\"). Nothing when the name is not valid UTF-8, holds a NUL byte, or its final
// component is empty, "." or "..".
[[nodiscard]] std::optional<zorva::Bytes> igcFileName(zorva::BytesView suggestedFileName);

}  // namespace tool
