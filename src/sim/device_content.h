#pragma once

// What the simulated device holds: recorded flights, its flash memory and its configuration
// properties. Plain values that a test can build or change before the device starts.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tool/protocol/binary_answer.h"
#include "zorva/bytes.h"

namespace sim {

using zorva::Bytes;
using zorva::BytesView;

// One recorded flight as the device keeps it: the fields of its info text (tool::infoText
// encodes them), e.g. suggestedFileName "2026-12-01-ZRV-1234-01.IGC", and the flight itself.
struct Flight : tool::IgcInfo {
  Bytes igc;  // the IGC file, byte for byte
};

// A configuration property, readable and settable over the text link.
struct Property {
  std::string name;  // as the device spells it; looked up without regard to ASCII case
  Bytes value;
};

struct DeviceContent {
  std::vector<Flight> flights;  // record 0 first, the most recent flight
  Bytes flashImage;
  std::uint16_t flashPageSize = 512;
  std::vector<Property> properties;

  // Pages the flash info announces: the image in whole pages, a short last page counted.
  [[nodiscard]] std::size_t flashPageCount() const;
  // The property named `name` without regard to ASCII case, or nullptr.
  [[nodiscard]] Property* findProperty(std::string_view name);
  [[nodiscard]] const Property* findProperty(std::string_view name) const;
};

// An unrelated sentence a device with a GPS receiver streams (without "*", checksum and CR LF).
inline constexpr BytesView DEMO_GPS_SENTENCE =
    "$GPRMC,101500.00,A,4652.123,N,00712.345,E,0.0,41.3,011226,,,A";

// The number of flights a default device holds.
inline constexpr std::size_t DEFAULT_FLIGHTS = 3;
// A select frame addresses records 0 to 255.
inline constexpr std::size_t MAX_FLIGHTS = 256;

// Flash pages a device can hold: 16 MiB of 512-byte pages.
inline constexpr std::size_t MAX_FLASH_PAGES = 32768;

// `pages` patterned flash pages of `pageSize` bytes: every byte value occurs in each page of 256
// bytes or more, the frame's start and escape bytes among them, and no two pages are alike.
[[nodiscard]] Bytes demoFlashImage(std::size_t pages, std::uint16_t pageSize);

// A demo device: `flights` flights with well-formed IGC files (A record, H records, a few dozen B
// fixes), a flash image of 4 patterned pages of 512 bytes, and the properties DeviceName
// (Kyrvalon), PartNumber (ZR7-100), SerialNumber, HwVersion, FwVersion and ADSBFwVer.
// REQUIRES: flights <= MAX_FLIGHTS.
[[nodiscard]] DeviceContent defaultContent(std::size_t flights = DEFAULT_FLIGHTS);

// The content of unit `unit` (from 1) of several demo devices served side by side: unit 1 holds
// `content` as it is, each other one the serial number 1234 + unit - 1 in place of 1234, in its
// SerialNumber property and in its flights' file names and A records, so that no two units'
// files are alike.
[[nodiscard]] DeviceContent unitContent(DeviceContent content, std::size_t unit);

// The IGC flight number `ordinal` of the demo device (0 the oldest), as defaultContent makes it.
[[nodiscard]] Flight demoFlight(std::size_t ordinal);

}  // namespace sim
