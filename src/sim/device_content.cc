#include "sim/device_content.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "zorva/text.h"

namespace sim {
namespace {

constexpr std::size_t FIXES_PER_FLIGHT = 40;
constexpr int FIX_INTERVAL_SECONDS = 4;
constexpr std::size_t FLIGHTS_PER_DAY = 9;  // the IGC file name numbers a day's flights 1 to 9
constexpr std::size_t FLASH_PAGES = 4;
constexpr std::array<const char*, 4> PILOTS = {"Jane Doe", "Ari Kallio", "Mara Quist", "Tomas Ek"};

// Time of day as HHMMSS, or with `separator` between the fields.
std::string timeOfDay(int seconds, std::string_view separator = "") {
  return fmt::format("{:02}{}{:02}{}{:02}", seconds / 3600, separator, seconds / 60 % 60, separator,
                     seconds % 60);
}

// A B record: time, latitude and longitude in thousandths of a minute, fix validity, pressure and
// GPS altitude.
std::string fix(int seconds, int latMilliMinutes, int lonMilliMinutes, int altitude) {
  return fmt::format("B{}{:02}{:05}N{:03}{:05}EA{:05}{:05}\r\n", timeOfDay(seconds),
                     latMilliMinutes / 60000, latMilliMinutes % 60000, lonMilliMinutes / 60000,
                     lonMilliMinutes % 60000, altitude, altitude + 35);
}

constexpr int DEMO_SERIAL = 1234;

// `text` with the first `from` replaced by `to`.
void replaceFirst(std::string& text, std::string_view from, std::string_view to) {
  if (const std::size_t at = text.find(from); at != std::string::npos) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

std::size_t DeviceContent::flashPageCount() const {
  if (flashPageSize == 0) return 0;
  return (flashImage.size() + flashPageSize - 1) / flashPageSize;
}

Property* DeviceContent::findProperty(std::string_view name) {
  for (auto& p : properties) {
    if (zorva::equalsIgnoreAsciiCase(p.name, name)) return &p;
  }
  return nullptr;
}

const Property* DeviceContent::findProperty(std::string_view name) const {
  return const_cast<DeviceContent*>(this)->findProperty(name);
}

Flight demoFlight(std::size_t ordinal) {
  const int day = static_cast<int>(1 + ordinal / FLIGHTS_PER_DAY);
  const int number = static_cast<int>(1 + ordinal % FLIGHTS_PER_DAY);
  const int start = (8 + number) * 3600 + static_cast<int>(ordinal % 7) * 60;
  const int duration = static_cast<int>(FIXES_PER_FLIGHT - 1) * FIX_INTERVAL_SECONDS;
  const char* pilot = PILOTS[ordinal % PILOTS.size()];

  Flight f;
  f.suggestedFileName = fmt::format("2026-12-{:02}-ZRV-{}-{:02}.IGC", day, DEMO_SERIAL, number);
  f.startDate = fmt::format("2026-12-{:02}", day);
  f.startTime = timeOfDay(start, ":");
  f.duration = fmt::format("00:{:02}:{:02}", duration / 60, duration % 60);
  f.pilotName = pilot;
  f.competitionId = "ZR";
  f.competitionClass = "Club";

  f.igc = fmt::format("AZRV{} ZORVA ZR7\r\n", DEMO_SERIAL);
  f.igc += fmt::format("HFDTEDATE:{:02}1226,{:02}\r\n", day, number);
  f.igc += fmt::format("HFPLTPILOTINCHARGE:{}\r\n", pilot);
  f.igc += "HFCM2CREW2:NIL\r\n";
  f.igc += "HFGTYGLIDERTYPE:ZR7 Demo\r\n";
  f.igc += "HFGIDGLIDERID:D-1234\r\n";
  f.igc += "HFDTM100GPSDATUM:WGS-1984\r\n";
  f.igc += "HFRFWFIRMWAREVERSION:4.2.0\r\n";
  f.igc += "HFFTYFRTYPE:ZORVA,ZR7-100\r\n";
  f.igc += "HFCIDCOMPETITIONID:ZR\r\n";
  f.igc += "HFCCLCOMPETITIONCLASS:Club\r\n";
  // A climb and a glide north-east of 46°52'N 7°12'E.
  const int lat0 = 46 * 60000 + 52123 + static_cast<int>(ordinal % 50) * 400;
  const int lon0 = 7 * 60000 + 12345 + static_cast<int>(ordinal % 50) * 300;
  for (std::size_t i = 0; i < FIXES_PER_FLIGHT; ++i) {
    const int step = static_cast<int>(i);
    const int climb = std::min(step, static_cast<int>(FIXES_PER_FLIGHT) - 1 - step);
    f.igc += fix(start + step * FIX_INTERVAL_SECONDS, lat0 + step * 37, lon0 + step * 52,
                 600 + climb * 12);
  }
  f.igc += "LZRVFLIGHT RECORDED BY THE SIMULATED DEVICE\r\n";
  return f;
}

Bytes demoFlashImage(std::size_t pages, std::uint16_t pageSize) {
  Bytes image(pages * pageSize, '\0');
  for (std::size_t i = 0; i < image.size(); ++i) {
    const std::size_t page = i / pageSize;
    image[i] = static_cast<char>((i + 37 * page) & 0xFF);
  }
  return image;
}

DeviceContent defaultContent(std::size_t flights) {
  DeviceContent content;
  for (std::size_t i = 0; i < flights; ++i)
    content.flights.push_back(demoFlight(flights - 1 - i));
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
  if (unit <= 1) return content;
  const int serial = DEMO_SERIAL + static_cast<int>(unit) - 1;
  for (Flight& flight : content.flights) {
    replaceFirst(flight.suggestedFileName, fmt::format("ZRV-{}-", DEMO_SERIAL),
                 fmt::format("ZRV-{}-", serial));
    replaceFirst(flight.igc, fmt::format("AZRV{} ", DEMO_SERIAL), fmt::format("AZRV{} ", serial));
  }
  if (Property* number = content.findProperty("SerialNumber")) {
    number->value = fmt::format("ZR7-{:06}", serial);
  }
  return content;
}

}  // namespace sim
