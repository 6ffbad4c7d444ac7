/*
 * Makes up the content of a simulated device: flights as IGC files, a flash image and properties.
 * It uses no clock and no random numbers, so the same arguments give the same bytes. demoFlight()
 * builds and signs one flight from its ordinal; demoFlights() lists flights newest first and then
 * spoils the chosen records; defaultContent() adds the image and properties. unitContent() turns a
 * finished content into that of another unit by changing its serial number and signing again.
 */
#include "sim/device_content.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "zorva/crc.h"
#include "zorva/igc_file.h"
#include "zorva/text.h"

namespace sim {
namespace {

// With the interval below, a short flight lasts 39 * 4 = 156 seconds.
constexpr std::size_t SHORT_FIXES = 40;
constexpr int SHORT_INTERVAL = 4;           // seconds between the short flight's fixes
constexpr std::size_t FLIGHTS_PER_DAY = 9;  // the IGC file name numbers a day's flights 1 to 9
constexpr std::size_t MIDNIGHT_FLIGHT = 2;  // the ordinal of the flight that crosses midnight
constexpr std::size_t FLASH_PAGES = 4;
constexpr double CRUISE_SPEED = 20.0;  // m/s over the ground
// One minute of latitude is a nautical mile, 1852 m, so a thousandth of it is 1.852 m.
constexpr double METRES_PER_MILLI_MINUTE = 1.852;
constexpr std::array<const char*, 4> PILOTS = {"Jane Doe", "Ari Kallio", "Mara Quist", "Tomas Ek"};
// The I record: the fix accuracy in metres after every B record's fixed part.
constexpr BytesView EXTENSIONS = "I013638FXA\r\n";
constexpr BytesView FIX_ACCURACY = "012";

// Time of day as HHMMSS, or with `separator` between the fields.
std::string timeOfDay(int seconds, std::string_view separator = "") {
  // A flight may run past midnight: 86405 seconds gives 000005.
  seconds %= zorva::SECONDS_PER_DAY;
  return fmt::format("{:02}{}{:02}{}{:02}", seconds / 3600, separator, seconds / 60 % 60, separator,
                     seconds % 60);
}

constexpr int DEMO_SERIAL = 1234;

// `text` with the first `from` replaced by `to`.
void replaceFirst(std::string& text, std::string_view from, std::string_view to) {
  if (const std::size_t at = text.find(from); at != std::string::npos) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

// Two lines of "G" and 40 hex digits. Each word is the CRC of the previous word's four digits,
// seeded with that word, so a change in `content` carries through the whole record.
Bytes demoSecurityRecord(BytesView content) {
  Bytes record;
  std::uint16_t crc = zorva::xmodem(content);
  for (int line = 0; line < 2; ++line) {
    record += 'G';
    for (int i = 0; i < 10; ++i) {
      // One pass over the flight, then each word from the one before.
      crc = zorva::xmodem(fmt::format("{:04X}", crc), crc);
      record += fmt::format("{:04X}", crc);
    }
    record += "\r\n";
  }
  return record;
}

// Zero fixes stands for the short flight, so the result is at least 1 and callers may subtract 1
// from it.
std::size_t DemoFlights::fixesPerFlight() const {
  return fixes == 0 ? SHORT_FIXES : fixes;
}

// Records count from 0, so with a count of 3 a fault on record 3 is reported. Looking at the last
// element of each set is enough, since it is the largest.
std::optional<std::size_t> DemoFlights::faultBeyondCount() const {
  for (const auto* records : {&unsignedRecords, &damagedRecords, &cutRecords}) {
    if (!records->empty() && *records->rbegin() >= count) return *records->rbegin();
  }
  return std::nullopt;
}

std::size_t DeviceContent::flashPageCount() const {
  if (flashPageSize == 0) return 0;
  // Rounds up, so a partly filled last page counts: 1025 bytes in pages of 512 make 3.
  return (flashImage.size() + flashPageSize - 1) / flashPageSize;
}

// The result points into `properties`, so it must not be kept across a change to that list. Null
// when no name matches.
Property* DeviceContent::findProperty(std::string_view name) {
  for (auto& p : properties) {
    if (zorva::equalsIgnoreAsciiCase(p.name, name)) return &p;
  }
  return nullptr;
}

const Property* DeviceContent::findProperty(std::string_view name) const {
  // The cast shares one search; the other overload changes nothing, and const is restored on
  // return.
  return const_cast<DeviceContent*>(this)->findProperty(name);
}

namespace {

// The A record, the H records of flight `number` of December `day` and the I record.
Bytes demoHeader(int day, int number, const char* pilot) {
  Bytes igc = fmt::format("AZRV{} ZORVA ZR7\r\n", DEMO_SERIAL);
  igc += fmt::format("HFDTEDATE:{:02}1226,{:02}\r\n", day, number);
  igc += fmt::format("HFPLTPILOTINCHARGE:{}\r\n", pilot);
  igc += "HFCM2CREW2:NIL\r\n";
  igc += "HFGTYGLIDERTYPE:ZR7 Demo\r\n";
  igc += "HFGIDGLIDERID:D-1234\r\n";
  igc += "HFDTM100GPSDATUM:WGS-1984\r\n";
  igc += "HFRFWFIRMWAREVERSION:4.2.0\r\n";
  igc += "HFFTYFRTYPE:ZORVA,ZR7-100\r\n";
  igc += "HFCIDCOMPETITIONID:ZR\r\n";
  igc += "HFCCLCOMPETITIONCLASS:Club\r\n";
  igc += EXTENSIONS;
  return igc;
}

}  // namespace

Flight demoFlight(std::size_t ordinal, std::size_t fixes) {
  DemoFlights demo;
  demo.fixes = fixes;
  const std::size_t count = demo.fixesPerFlight();
  const int interval = fixes == 0 ? SHORT_INTERVAL : 1;
  // Nine flights fill a day: ordinal 8 is flight 9 of day 1, ordinal 9 is flight 1 of day 2.
  const int day = static_cast<int>(1 + ordinal / FLIGHTS_PER_DAY);
  const int number = static_cast<int>(1 + ordinal % FLIGHTS_PER_DAY);
  const int duration = static_cast<int>(count - 1) * interval;
  // The midnight flight is centred on the change of day: at 156 seconds it starts at 86321,
  // 23:58:41, and ends at 00:01:17. Ordinal 0 starts at 09:00.
  const int start = ordinal == MIDNIGHT_FLIGHT
                        ? zorva::SECONDS_PER_DAY - duration / 2 - 1
                        : (8 + number) * 3600 + static_cast<int>(ordinal % 7) * 60;
  const char* pilot = PILOTS[ordinal % PILOTS.size()];

  Flight f;
  f.suggestedFileName = fmt::format("2026-12-{:02}-ZRV-{}-{:02}.IGC", day, DEMO_SERIAL, number);
  f.startDate = fmt::format("2026-12-{:02}", day);
  f.startTime = timeOfDay(start, ":");
  f.duration = fmt::format("{:02}:{:02}:{:02}", duration / 3600, duration / 60 % 60, duration % 60);
  f.pilotName = pilot;
  f.competitionId = "ZR";
  f.competitionClass = "Club";

  f.igc = demoHeader(day, number, pilot);
  // The 200 spare bytes cover the L record and the two signature lines, 131 bytes together.
  f.igc.reserve(f.igc.size() + count * (zorva::B_RECORD_LENGTH + FIX_ACCURACY.size() + 2) + 200);
  // A loop at cruise speed from the takeoff place and back, climbing to 1800 m and gliding down,
  // with a thermal every two minutes.
  const int lat0 = 46 * 60000 + 52123 + static_cast<int>(ordinal % 50) * 400;
  // Positions are in thousandths of a minute, here 7 degrees 12.345 minutes. The shift per ordinal
  // keeps the takeoff places of up to 50 flights apart.
  const int lon0 = 7 * 60000 + 12345 + static_cast<int>(ordinal % 50) * 300;
  // The circle's circumference is the distance flown: 156 seconds at 20 m/s is 3120 m, a radius of
  // about 497 m or 268 thousandths of a minute.
  const double radius = CRUISE_SPEED * duration / (2 * std::numbers::pi) / METRES_PER_MILLI_MINUTE;
  // A minute of longitude is shorter than one of latitude by the cosine of the latitude. Near 46.9
  // degrees the factor is about 1.46; without it the circle would be a narrow ellipse.
  const double lonScale = 1 / std::cos(lat0 / 60000.0 * std::numbers::pi / 180);
  for (std::size_t i = 0; i < count; ++i) {
    // Runs from 0 to 1, so the last fix is back at the first one's place. A single fix would
    // otherwise divide zero by zero.
    const double part = count > 1 ? static_cast<double>(i) / static_cast<double>(count - 1) : 0;
    const double angle = 2 * std::numbers::pi * part;
    const int seconds = start + static_cast<int>(i) * interval;
    const double thermal = std::sin(2 * std::numbers::pi * (seconds - start) / 120.0);
    const int altitude = static_cast<int>(
        std::lround(600 + 1200 * std::sin(std::numbers::pi * part) + 40 * thermal));
    zorva::Fix fix;
    fix.seconds = seconds % zorva::SECONDS_PER_DAY;
    fix.latitude = lat0 + static_cast<int>(std::lround(radius * std::sin(angle)));
    fix.longitude = lon0 + static_cast<int>(std::lround(radius * (1 - std::cos(angle)) * lonScale));
    fix.pressureAltitude = altitude;
    fix.gpsAltitude = altitude + 35;
    Bytes line = zorva::encodeFix(fix);
    // The accuracy goes before the line's closing CR LF, directly after the fixed part.
    line.insert(line.size() - 2, FIX_ACCURACY);
    f.igc += line;
  }
  f.igc += "LZRVFLIGHT RECORDED BY THE SIMULATED DEVICE\r\n";
  // Signing comes last, because the signature covers every record above it.
  f.igc += demoSecurityRecord(f.igc);
  return f;
}

std::vector<Flight> demoFlights(const DemoFlights& demo) {
  std::vector<Flight> flights;
  for (std::size_t record = 0; record < demo.count; ++record) {
    // Record 0 is the newest flight: with a count of 3 it has ordinal 2, and record 2 has ordinal
    // 0.
    Flight flight = demoFlight(demo.count - 1 - record, demo.fixes);
    Bytes& igc = flight.igc;
    // The B record in the middle of the flight: where a damage or a cut shows.
    const std::size_t first = igc.find("\r\nB") + 2;
    const std::size_t length = zorva::B_RECORD_LENGTH + FIX_ACCURACY.size() + 2;
    // The B records are consecutive and of equal length, so the distance from first to last gives
    // their number. With 40 fixes, `middle` is the start of the 21st.
    const std::size_t fixes = (igc.rfind("\r\nB") + 2 - first) / length + 1;
    const std::size_t middle = first + fixes / 2 * length;
    // This order lets faults combine on one record: the signature is found before a cut can remove
    // it, and neither of the first two steps moves `middle`.
    if (demo.unsignedRecords.contains(record)) igc.resize(igc.find("\r\nG") + 2);
    // Offset 9 skips "B", six digits of time and two of degrees. A latitude of 99.999 minutes is
    // out of range, while the line keeps its length.
    if (demo.damagedRecords.contains(record)) igc.replace(middle + 9, 5, "99999");  // minutes
    if (demo.cutRecords.contains(record)) igc.resize(middle + length / 2);
    flights.push_back(std::move(flight));
  }
  return flights;
}

Bytes demoFlashImage(std::size_t pages, std::uint16_t pageSize) {
  Bytes image(pages * pageSize, '\0');
  char* byte = image.data();
  for (std::size_t page = 0, i = 0; page < pages; ++page) {
    // `i` runs on across pages. With 512-byte pages it would give every page the same bytes; the
    // 37 per page tells them apart, and page 1 starts with 37.
    for (std::size_t end = i + pageSize; i < end; ++i)
      *byte++ = static_cast<char>((i + 37 * page) & 0xFF);
  }
  return image;
}

DeviceContent defaultContent(std::size_t flights) {
  DeviceContent content;
  DemoFlights demo;
  demo.count = flights;
  content.flights = demoFlights(demo);
  content.flashImage = demoFlashImage(FLASH_PAGES, content.flashPageSize);
  content.properties = {
      {"DeviceName", "Kyrvalon"},
      {"PartNumber", "ZR7-100"},
      {"SerialNumber", fmt::format("ZR7-{:06}", DEMO_SERIAL)},
      {"HwVersion", "B"},
      {"FwVersion", "4.2.0"},
      {"ADSBFwVer", "2.1.0"},
  };
  return content;
}

DeviceContent unitContent(DeviceContent content, std::size_t unit) {
  // Units count from 1, and the first keeps the demo serial; unit 2 becomes 1235.
  if (unit <= 1) return content;
  const int serial = DEMO_SERIAL + static_cast<int>(unit) - 1;
  for (Flight& flight : content.flights) {
    // The text around the number is part of the search, because "1234" also occurs in the glider's
    // id, which stays.
    replaceFirst(flight.suggestedFileName, fmt::format("ZRV-{}-", DEMO_SERIAL),
                 fmt::format("ZRV-{}-", serial));
    replaceFirst(flight.igc, fmt::format("AZRV{} ", DEMO_SERIAL), fmt::format("AZRV{} ", serial));
    // Another recorder signs its own file.
    if (const std::size_t g = flight.igc.find("\r\nG"); g != Bytes::npos) {
      // The A record has changed by now, so the old signature no longer fits. A flight without a
      // signature stays unsigned.
      flight.igc.resize(g + 2);
      flight.igc += demoSecurityRecord(flight.igc);
    }
  }
  if (Property* number = content.findProperty("SerialNumber")) {
    number->value = fmt::format("ZR7-{:06}", serial);
  }
  return content;
}

}  // namespace sim
