#pragma once

// IGC flight files as ZORVA recorders write them: the B record (one fix) encoded and decoded in
// one place, and the check of a whole file with the summary of its flight. Pure byte logic: the
// tool checks what it downloaded or was given, the simulated device writes its flights with the
// same encoder.
//
// A file is lines ended by CR LF, each starting with its record type: A (manufacturer and
// recorder id) first, H (headers; HFDTE the flight date), I (extensions appended to every B
// record), B (fixes), C D E F J K L (tasks, events, satellites, comments), and G (the security
// record, a signature by the recorder's maker) last, over one or more lines.
//
// B record:  B HHMMSS DDMMmmm{N|S} DDDMMmmm{E|W} {A|V} PPPPP GGGGG [extensions]
//            time UTC, latitude and longitude in degrees and thousandths of minutes, fix
//            validity (A 3D, V 2D or none), pressure and GPS altitude in metres ("-0012" below
//            zero), then the bytes the I record announces.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "zorva/bytes.h"

namespace zorva {

inline constexpr std::size_t B_RECORD_LENGTH = 35;  // a B record without extensions or CR LF
inline constexpr std::size_t MAX_IGC_LINE = 1024;   // longer lines are damage, not a flight
inline constexpr std::size_t MAX_HEADER_TEXT = 64;  // of a header's text, the rest is not kept
inline constexpr std::int32_t SECONDS_PER_DAY = 86400;
inline constexpr std::int32_t MAX_LATITUDE = 90 * 60000;    // thousandths of a minute
inline constexpr std::int32_t MAX_LONGITUDE = 180 * 60000;  // thousandths of a minute
inline constexpr std::int32_t MIN_ALTITUDE = -9999;         // metres, as five characters hold
inline constexpr std::int32_t MAX_ALTITUDE = 99999;
// A fix moving faster than this over the ground (m/s, 18 km/h) is flying: walking, standing and
// GPS jitter stay below it.
inline constexpr double TAKEOFF_SPEED = 5.0;

struct Fix {
  std::int32_t seconds = 0;           // time of day UTC, 0 to 86399
  std::int32_t latitude = 0;          // thousandths of a minute, north positive
  std::int32_t longitude = 0;         // thousandths of a minute, east positive
  bool valid = true;                  // A (3D fix) or V
  std::int32_t pressureAltitude = 0;  // metres
  std::int32_t gpsAltitude = 0;       // metres

  friend bool operator==(const Fix&, const Fix&) = default;
};

// The B record of `fix` without extensions, CR LF included. REQUIRES: every field in range.
[[nodiscard]] Bytes encodeFix(const Fix& fix);
// The fix of a B record's first B_RECORD_LENGTH bytes (`record` without CR LF; extensions are not
// looked at). Nothing, with the reason in `reason` ("bad latitude", ...), when a field is not
// well formed or out of range.
[[nodiscard]] std::optional<Fix> decodeFix(BytesView record, std::string& reason);

enum class IgcVerdict {
  intactSigned,      // well formed, the security record present and last (not its signature:
                     // that is the maker's cryptography, which nothing here checks)
  noSecurityRecord,  // well formed but unsigned: contests will not accept it
  damaged,           // not well formed at `line`, for `reason`
};

struct IgcDate {
  int year = 0;  // four digits
  int month = 0;
  int day = 0;
};

// What the file's B records say of its flight. Times are seconds from midnight UTC of the flight
// date: past SECONDS_PER_DAY after a flight crossed midnight. Positions, speeds and the GPS
// altitude come from the valid fixes (validity A) when the file has any, the pressure altitude
// from every fix.
struct FlightSummary {
  std::size_t fixes = 0;         // B records read; the rest only means something when above 0
  std::int64_t takeoffTime = 0;  // the first fix at TAKEOFF_SPEED, else the first (valid) fix
  std::int64_t landingTime = 0;  // the last fix at TAKEOFF_SPEED, else the last (valid) fix
  bool fromSpeed = false;        // whether takeoff and landing were found by speed
  Fix takeoff;
  Fix landing;
  std::int32_t highestGpsAltitude = 0;
  std::int32_t highestPressureAltitude = 0;
  double distanceFlown = 0;        // metres along the track from takeoff to landing, great-circle
  double furthestFromTakeoff = 0;  // metres, great-circle, over the fixes from takeoff on

  [[nodiscard]] std::int64_t duration() const { return landingTime - takeoffTime; }
};

// Texts of the header records, as the file holds them (not necessarily UTF-8, never a control
// byte), each cut after MAX_HEADER_TEXT bytes.
struct IgcHeaders {
  Bytes recorder;               // the A record after its "A": manufacturer, recorder id and more
  std::optional<IgcDate> date;  // HFDTE
  Bytes pilot;                  // HFPLT
  Bytes gliderType;             // HFGTY
  Bytes gliderId;               // HFGID
  Bytes recorderType;           // HFFTY: the recorder's maker and model ("ZORVA,ZR7-100")
  Bytes firmwareVersion;        // HFRFW: the recorder's firmware
};

struct IgcCheck {
  IgcVerdict verdict = IgcVerdict::damaged;
  std::size_t line = 0;  // damaged: the line, from 1
  std::string reason;    // damaged: why, e.g. "bad latitude"
  IgcHeaders headers;
  FlightSummary summary;  // of the fixes before the damage, if any
};

// Each fix as it is read, with its time in seconds from midnight of the flight date.
using FixSink = std::function<void(const Fix& fix, std::int64_t time)>;

// Checks a file given in pieces of any size, so that a file of any size is checked in little
// memory: nothing is kept but the current line (up to MAX_IGC_LINE) and the summary.
class IgcChecker {
 public:
  explicit IgcChecker(FixSink sink = {}) : sink_(std::move(sink)) {}

  void feed(BytesView bytes);
  // Once damaged the verdict is known: what follows changes nothing and need not be read.
  [[nodiscard]] bool damaged() const { return !reason_.empty(); }
  // The verdict on everything fed. Call once, at the end.
  [[nodiscard]] IgcCheck finish();

 private:
  void line(BytesView text);  // one line, its LF removed
  void record(BytesView text);
  void headerRecord(BytesView text);
  void extensionRecord(BytesView text);
  void fixRecord(BytesView text);
  void addFix(const Fix& fix, std::int64_t time);
  void addValidFix(const Fix& fix, std::int64_t time);
  void damage(std::string reason);

  FixSink sink_;
  Bytes pending_;  // a line not yet ended
  std::size_t lines_ = 0;
  std::string reason_;
  std::size_t damagedLine_ = 0;
  IgcHeaders headers_;
  bool extensionsSeen_ = false;
  std::size_t fixLength_ = B_RECORD_LENGTH;
  bool securitySeen_ = false;

  // The summary so far, kept as unit vectors for cheap great-circle sums.
  struct Point {
    double x = 0, y = 0, z = 0;
  };
  FlightSummary summary_;
  std::int32_t day_ = 0;  // midnights crossed
  Fix last_;              // of every fix
  std::int64_t lastTime_ = 0;
  // Of the valid fixes (validity A): the track's.
  std::size_t validFixes_ = 0;
  Fix firstValid_;
  std::int64_t firstValidTime_ = 0;
  Fix lastValid_;
  std::int64_t lastValidTime_ = 0;
  Point lastPoint_;
  Point first_;
  Point takeoffPoint_;
  double track_ = 0;  // metres from the first fix
  double trackAtTakeoff_ = 0;
  double trackAtLanding_ = 0;
  double closestToFirst_ = 1;    // the smallest dot product with the first fix
  double closestToTakeoff_ = 1;  // with the takeoff, once found
};

// Checks a whole file. `sink` sees every fix.
[[nodiscard]] IgcCheck checkIgc(BytesView file, FixSink sink = {});

// "2026-12-01"; "HH:MM:SS" of a time of day (a time past midnight of the next day shows its
// time of day).
[[nodiscard]] std::string dateText(const IgcDate& date);
[[nodiscard]] std::string timeOfDayText(std::int64_t seconds);

}  // namespace zorva
