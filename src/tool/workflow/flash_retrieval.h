#pragma once

// The flash image download: text link, binary link, baud-rate change, geometry, pages, reset.

#include <cstdint>
#include <optional>

#include "serial/serial_port.h"
#include "tool/base/clock.h"
#include "zorva/bytes.h"

namespace tool {

// The raw flash image of the device on `serial`, downloaded with the binary link at
// `binary_baudrate`; nothing on every failure (each logged where it happened). Once the binary
// link is up the device is reset whatever the download gave.
[[nodiscard]] std::optional<zorva::Bytes> retrieve_flash(serial::SerialPort& serial,
                                                         std::uint32_t binary_baudrate,
                                                         Clock& clock = realClock());

}  // namespace tool
