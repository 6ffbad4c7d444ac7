#pragma once

// The flash image download: text link, binary link, baud-rate change, geometry, pages, reset.

#include <cstdint>
#include <functional>
#include <optional>

#include "base/clock.h"
#include "serial/serial_port.h"
#include "zorva/bytes.h"

namespace workflow {

// Told the image's size once the device has given its geometry, before any page is asked for:
// false (after its own ERROR line) ends the download there, so that an image with no room to go
// costs no transfer.
using ImageSizeCheck = std::function<bool(std::uint64_t bytes)>;

// How far a flash download came, for the line that ends it.
struct FlashDownloadProgress {
  // The geometry the device gave, once it gave a usable one.
  std::optional<std::uint32_t> pages;
  std::uint32_t pageSize = 0;
  std::uint64_t received = 0;  // bytes of the pages that came, kept or dropped
};

// The raw flash image of the device on `serial`, downloaded with the binary link at
// `binaryBaudrate`; nothing on every failure (each logged where it happened). Once the binary
// link is up the device is reset whatever the download gave. `howFar`, when given, says how
// far it came.
[[nodiscard]] std::optional<zorva::Bytes> retrieveFlash(serial::SerialPort& serial,
                                                        std::uint32_t binaryBaudrate,
                                                        base::Clock& clock = base::realClock(),
                                                        const ImageSizeCheck& fits = {},
                                                        FlashDownloadProgress* howFar = nullptr);

}  // namespace workflow
