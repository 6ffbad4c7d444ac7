#pragma once

// What the simulated device holds: recorded flights, its flash memory and its configuration
// properties. Plain values that a test can build or change before the device starts.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/binary_answer.h"
#include "zorva/bytes.h"

namespace sim {

using zorva::Bytes;
using zorva::BytesView;

// One recorded flight as the device keeps it: the fields of its info text (protocol::infoText
// encodes them), e.g. suggestedFileName "2026-12-01-ZRV-1234-01.IGC", and the flight itself.
struct Flight : protocol::IgcInfo {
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

  // Pages the flash info announces: the image in whole pages, a short last page counted (and
  // answered whole, erased past the image's end).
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

// The most fixes a demo flight may have (a day at one a second), and the most of all flights
// together (256 flights of an hour; about 37 MiB of IGC files).
inline constexpr std::size_t MAX_DEMO_FIXES = 86400;
inline constexpr std::size_t MAX_DEMO_FIXES_IN_ALL = 256 * 3600;

// The demo device's flights: how many, how long, and which come spoiled. Records count as the
// select frame addresses them, 0 the most recent flight.
struct DemoFlights {
  std::size_t count = DEFAULT_FLIGHTS;
  // Fixes per flight, one a second; 0 for the short demo flight (40 fixes, 4 s apart).
  std::size_t fixes = 0;
  std::set<std::size_t> unsignedRecords;  // written without a security record
  std::set<std::size_t> damagedRecords;   // a B record in the middle with a bad latitude
  std::set<std::size_t> cutRecords;       // the file ends in the middle of a B record

  [[nodiscard]] std::size_t fixesPerFlight() const;
  friend bool operator==(const DemoFlights&, const DemoFlights&) = default;
  // The first record named by a fault that the device does not have, if any.
  [[nodiscard]] std::optional<std::size_t> faultBeyondCount() const;
};

// The flights `demo` asks for, record 0 first. REQUIRES: count <= MAX_FLIGHTS,
// fixes <= MAX_DEMO_FIXES.
[[nodiscard]] std::vector<Flight> demoFlights(const DemoFlights& demo);

// A demo device: `flights` flights with well-formed, signed IGC files (A record, H records, an I
// record, a few dozen B fixes, the security record), a flash image of 4 patterned pages of 512
// bytes, and the properties DeviceName (Kyrvalon), PartNumber (ZR7-100), SerialNumber, HwVersion,
// FwVersion and ADSBFwVer. REQUIRES: flights <= MAX_FLIGHTS.
[[nodiscard]] DeviceContent defaultContent(std::size_t flights = DEFAULT_FLIGHTS);

// The content of unit `unit` (from 1) of several demo devices served side by side: unit 1 holds
// `content` as it is, each other one the serial number 1234 + unit - 1 in place of 1234, in its
// SerialNumber property and in its flights' file names and A records (each signed flight signed
// again), so that no two units' files are alike.
[[nodiscard]] DeviceContent unitContent(DeviceContent content, std::size_t unit);

// The IGC flight number `ordinal` of the demo device (0 the oldest), as defaultContent makes it,
// or with `fixes` fixes one a second (see DemoFlights). A loop from a takeoff place north-east of
// 46°52'N 7°12'E and back, climbing and gliding; flight 2 (the third) crosses midnight UTC.
// REQUIRES: ordinal < MAX_FLIGHTS (nine flights a day from 2026-12-01 on).
[[nodiscard]] Flight demoFlight(std::size_t ordinal, std::size_t fixes = 0);

// The security record the simulated device signs `content` with: two G lines of hexadecimal
// digits (a checksum chain, not a maker's signature).
[[nodiscard]] Bytes demoSecurityRecord(BytesView content);

}  // namespace sim
