#pragma once

// The flash image download: text link, binary link, baud-rate change, geometry, pages, reset.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/clock.h"
#include "base/outcome.h"
#include "base/output_file.h"
#include "serial/serial_port.h"
#include "workflow/job.h"
#include "zorva/bytes.h"

namespace workflow {

// Told the image's size once the device has given its geometry, before any page is asked for:
// false (after its own ERROR line) ends the download there, so that an image with no room to go
// costs no transfer.
using ImageSizeCheck = std::function<bool(std::uint64_t bytes)>;

// How far a flash download came, and what it wrote.
struct FlashDownload : SessionEnd {
  // The geometry the device gave, once it gave a usable one.
  std::optional<std::uint32_t> pages;
  std::uint32_t pageSize = 0;
  std::uint64_t received = 0;  // bytes of the pages that came, kept or dropped
  zorva::Bytes image;          // the whole image, once every page came (retrieveFlash)
  // The file, as the command line named it (downloadFlashImage).
  std::string file;
  // Once it is written: where it went, its size and the hex SHA-256 of its bytes.
  std::string target;
  std::uint64_t size = 0;
  std::string sha256;
};

// The raw flash image of the device on `serial`, downloaded with the binary link at
// `binaryBaudrate`, in `done.image`; failed on every failure (each logged where it happened),
// with how far it came. Once the binary link is up the device is reset whatever the download gave.
[[nodiscard]] base::Outcome<FlashDownload> retrieveFlash(serial::SerialPort& serial,
                                                         std::uint32_t binaryBaudrate,
                                                         base::Clock& clock = base::realClock(),
                                                         const ImageSizeCheck& fits = {});

// retrieveFlash into `output`, the file named `file` in the lines: a disk without room for the
// image is said before the first page ("Unable to write FILE: REASON"), and the file takes the
// image once it is whole. Done once it is written; the image itself is not kept.
[[nodiscard]] base::Outcome<FlashDownload> downloadFlashImage(
    serial::SerialPort& serial, std::uint32_t binaryBaudrate, base::PendingFile& output,
    const std::string& file, base::Clock& clock = base::realClock());

}  // namespace workflow
