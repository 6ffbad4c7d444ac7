/*
 * Checks the reading of IGC files, from single B records up to whole flights. A small text flight
 * is built from a list of fixes, damaged in one place where a case needs it, and given to the
 * checker, whose verdict, line and reason are compared with fixed expectations. The same builder
 * feeds the summary tests, whose tracks are simple enough to work out by hand. Positions are
 * thousandths of a minute of arc and times are seconds of the day: 46 * 60000 is 46 degrees, 36000
 * is 10:00:00.
 */
#include "zorva/igc_file.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace zorva {
namespace {

// One minute of latitude on a sphere of radius 6371000 m, about 1853.25 m; one latitude unit of a
// Fix is a thousandth of that, about 1.85 m.
constexpr double METRES_PER_MINUTE = 6371000.0 * std::numbers::pi / (180.0 * 60.0);

// A B record with the fix-accuracy extension the fixture's I record announces.
Bytes fixLine(const Fix& fix) {
  Bytes line = encodeFix(fix);
  // The line ends in CR LF, so inserting two bytes before its end puts the digits in columns 36 to
  // 38, right after the 35 bytes of the plain record.
  line.insert(line.size() - 2, "012");
  return line;
}

Fix at(int seconds, int latitude = 46 * 60000, int altitude = 600) {
  return Fix{seconds, latitude, 7 * 60000, true, altitude, altitude + 20};
}

// A small signed flight: headers, an I record, `fixes` and a two-line security record.
Bytes flight(const std::vector<Fix>& fixes, bool signature = true) {
  Bytes file = "AZRV1234 ZORVA ZR7\r\n";
  file += "HFDTEDATE:011226,01\r\n";
  file += "HFPLTPILOTINCHARGE:Jane Doe\r\n";
  file += "HFGTYGLIDERTYPE:ZR7 Demo\r\n";
  file += "I013638FXA\r\n";
  for (const Fix& f : fixes)
    file += fixLine(f);
  file += "LZRV A COMMENT\r\n";
  if (signature) file += "G0123456789ABCDEF\r\nGFEDCBA9876543210\r\n";
  return file;
}

std::vector<Fix> fewFixes() {
  return {at(36000), at(36004, 46 * 60000 + 100), at(36008, 46 * 60000 + 200)};
}

Bytes replaced(Bytes text, BytesView from, BytesView to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, Bytes::npos) << from;
  return text.replace(at, from.size(), to);
}

TEST(IgcFix, EncodesAndDecodesEveryHemisphereAndNegativeAltitudes) {
  // Extremes of the fields: 23:59:59, a thousandth of a minute short of the south pole and of 180
  // degrees west, and altitudes of -9999 and 99999, the limits of five characters. 45296 is 12 *
  // 3600 + 34 * 60 + 56, or 12:34:56.
  const std::vector<Fix> fixes = {
      {0, 0, 0, true, 0, 0},
      {86399, -(89 * 60000 + 59999), -(179 * 60000 + 59999), false, -12, -9999},
      {45296, 46 * 60000 + 52123, 7 * 60000 + 12345, true, 99999, 1234},
      {3600, MAX_LATITUDE, MAX_LONGITUDE, true, 5, 6},
  };
  for (const Fix& fix : fixes) {
    const Bytes line = encodeFix(fix);
    SCOPED_TRACE(line);
    ASSERT_EQ(line.size(), B_RECORD_LENGTH + 2);
    std::string reason;
    const auto back = decodeFix(BytesView(line).substr(0, B_RECORD_LENGTH), reason);
    ASSERT_TRUE(back) << reason;
    EXPECT_EQ(*back, fix);
  }
  // A round trip alone would miss a field written and read wrongly in the same way, so one line is
  // compared as text. The negative latitude becomes the letter S, while -12 keeps its sign inside
  // five characters, as -0012.
  EXPECT_EQ(encodeFix({45296, -(46 * 60000 + 52123), 7 * 60000 + 12345, true, -12, 1234}),
            "B1234564652123S00712345EA-001201234\r\n");
}

TEST(IgcFix, RefusesFieldsOutOfRange) {
  // Offsets in the record: time at 1, latitude at 7, longitude at 15, validity at 24, pressure
  // altitude at 25, GPS altitude at 30. Writing 9000001 at 7 gives 90 degrees and 0.001 minute,
  // past the pole although degrees and minutes are each in range.
  const Bytes good = "B1234564652123N00712345EA0060000635";
  const struct {
    std::size_t at;
    BytesView bytes;
    const char* reason;
  } cases[] = {
      {1, "24", "bad time"},
      {3, "60", "bad time"},
      {5, "6x", "bad time"},
      {7, "91", "bad latitude"},
      {9, "60000", "bad latitude"},
      {7, "9000001", "bad latitude"},
      {14, "X", "bad latitude"},
      {15, "181", "bad longitude"},
      {23, "N", "bad longitude"},
      {24, "X", "bad fix validity"},
      {25, "-A000", "bad pressure altitude"},
      {30, "00 35", "bad GPS altitude"},
  };
  for (const auto& c : cases) {
    Bytes record = good;
    record.replace(c.at, c.bytes.size(), c.bytes);
    SCOPED_TRACE(record);
    std::string reason;
    EXPECT_FALSE(decodeFix(record, reason));
    EXPECT_EQ(reason, c.reason);
  }
}

TEST(IgcCheck, GivesEachFileItsVerdict) {
  const Bytes signedFlight = flight(fewFixes());
  const Bytes unsignedFlight = flight(fewFixes(), false);
  Bytes lf = signedFlight;
  for (std::size_t at; (at = lf.find("\r\n")) != Bytes::npos;)
    lf.erase(at, 1);
  // The step from 23:59:59 to 00:00:00 must pass as the next day, while the step from 10:00:04 to
  // 09:59:59 in the table below must count as damage.
  const Bytes midnight = flight({at(86398), at(86399, 46 * 60000 + 100), at(0, 46 * 60000 + 200)});
  const Bytes oneFix = flight({at(36000)});

  const struct {
    const char* name;
    Bytes file;
    IgcVerdict verdict;
    std::size_t line;
    const char* reason;  // a part of it
  } cases[] = {
      {"intact and signed", signedFlight, IgcVerdict::intactSigned, 0, ""},
      {"without security record", unsignedFlight, IgcVerdict::noSecurityRecord, 0, ""},
      {"across midnight", midnight, IgcVerdict::intactSigned, 0, ""},
      {"one fix", oneFix, IgcVerdict::intactSigned, 0, ""},
      {"B record cut short", replaced(signedFlight, "00620012\r\nB", "0062\r\nB"),
       IgcVerdict::damaged, 6, "B record cut short: 34 bytes where 38 are expected"},
      {"B record without its extension", replaced(signedFlight, "012\r\nB", "\r\nB"),
       IgcVerdict::damaged, 6, "B record cut short: 35 bytes"},
      {"bad latitude", replaced(signedFlight, "4600100N", "4661000N"), IgcVerdict::damaged, 7,
       "bad latitude"},
      {"LF line endings", lf, IgcVerdict::damaged, 1, "LF alone, not CR LF"},
      {"a record after the security record", signedFlight + "LXYZ\r\n", IgcVerdict::damaged, 12,
       "a record after the security record"},
      {"bytes after the security record", signedFlight + "XYZ", IgcVerdict::damaged, 12,
       "bytes after the security record"},
      {"times going back", replaced(signedFlight, "B100008", "B095959"), IgcVerdict::damaged, 8,
       "the fix time goes back from 10:00:04 to 09:59:59"},
      {"cut file", signedFlight.substr(0, 150), IgcVerdict::damaged, 7, "cut short"},
      {"empty file", "", IgcVerdict::damaged, 1, "empty"},
      {"not IGC at all", "\x89PNG\r\n\x1a\n", IgcVerdict::damaged, 1, "not an IGC file"},
      {"no line end at all", Bytes(5000, '\0'), IgcVerdict::damaged, 1, "not an IGC file"},
      {"an A record without end", "A" + Bytes(5000, 'x'), IgcVerdict::damaged, 1,
       "longer than 1024 bytes"},
      {"NUL in a header", replaced(signedFlight, "Jane Doe", Bytes("Jane\0Doe", 8)),
       IgcVerdict::damaged, 3, "control byte 0x00 at column 24"},
      {"unknown record type", replaced(signedFlight, "LZRV", "XZRV"), IgcVerdict::damaged, 9,
       "unknown record type 'X'"},
      {"fix before the date", replaced(signedFlight, "HFDTEDATE:011226,01\r\n", ""),
       IgcVerdict::damaged, 5, "a fix before the flight date"},
      {"bad date", replaced(signedFlight, "011226", "310226"), IgcVerdict::damaged, 2,
       "bad flight date"},
      {"I record after a fix", replaced(signedFlight, "LZRV A COMMENT", "I013638FXA"),
       IgcVerdict::damaged, 9, "a second I record"},
      {"over-long line", replaced(signedFlight, "Jane Doe", Bytes(2000, 'x')), IgcVerdict::damaged,
       3, "longer than 1024 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Whole and byte by byte: the pieces a file comes in change nothing.
    IgcChecker pieces;
    // Single bytes split the file at every possible place, also between CR and LF, so the checker
    // has to carry its state from one feed to the next.
    for (char b : c.file)
      pieces.feed(BytesView(&b, 1));
    for (const IgcCheck& check : {checkIgc(c.file), pieces.finish()}) {
      EXPECT_EQ(check.verdict, c.verdict);
      EXPECT_EQ(check.line, c.line);
      EXPECT_NE(check.reason.find(c.reason), std::string::npos) << check.reason;
    }
  }
}

TEST(IgcCheck, ReadsHeadersAsTheyAreAndMidnightAsTheNextDay) {
  // The bytes 0xE9 and 0xF4 are Latin-1 letters and do not form valid UTF-8 here; the name has to
  // come out byte for byte.
  const Bytes latin1 = replaced(flight(fewFixes()), "Jane Doe", "J\xe9r\xf4me");
  const IgcCheck check = checkIgc(replaced(
      latin1, "HFGTY", "HFFTYFRTYPE: ZORVA,ZR7-100 \r\nHFRFWFIRMWAREVERSION:4.2.0\r\nHFGTY"));
  EXPECT_EQ(check.verdict, IgcVerdict::intactSigned);
  EXPECT_EQ(check.headers.pilot, "J\xe9r\xf4me");
  EXPECT_EQ(check.headers.gliderType, "ZR7 Demo");
  EXPECT_EQ(check.headers.recorder, "ZRV1234 ZORVA ZR7");
  EXPECT_EQ(check.headers.recorderType, "ZORVA,ZR7-100");
  EXPECT_EQ(check.headers.firmwareVersion, "4.2.0");
  ASSERT_TRUE(check.headers.date);
  EXPECT_EQ(dateText(*check.headers.date), "2026-12-01");

  std::vector<std::int64_t> times;
  const IgcCheck midnight =
      checkIgc(flight({at(86398), at(86399, 46 * 60000 + 100), at(1, 46 * 60000 + 300)}),
               [&](const Fix&, std::int64_t time) { times.push_back(time); });
  // One second past midnight is reported as 86400 + 1, so the times keep growing and the duration
  // is 86401 - 86398 = 3.
  EXPECT_EQ(times, (std::vector<std::int64_t>{86398, 86399, 86401}));
  EXPECT_EQ(midnight.summary.duration(), 3);
  EXPECT_EQ(timeOfDayText(midnight.summary.landingTime), "00:00:01");
}

// A straight track due north, 0.1 minute of latitude each 10 s (18.5 m/s), climbing 50 m each
// step, after the glider stood still for 20 s at `LAT0`.
constexpr int LAT0 = 46 * 60000;
std::vector<Fix> climbNorth() {
  // Thirteen fixes in all: three at rest until 10:00:20, then ten moving ones, the last at
  // 10:02:00 with a pressure altitude of 1000 m.
  std::vector<Fix> fixes;
  for (int i = 0; i < 3; ++i)
    fixes.push_back(at(36000 + i * 10, LAT0, 500));
  for (int i = 1; i <= 10; ++i)
    fixes.push_back(at(36020 + i * 10, LAT0 + i * 100, 500 + i * 50));
  return fixes;
}

// The climb, with the glider standing still after it too: takeoff and landing where it moves.
TEST(IgcCheck, SumsUpAFlightOfKnownFigures) {
  std::vector<Fix> fixes = climbNorth();
  for (int i = 1; i <= 3; ++i)
    fixes.push_back(at(36120 + i * 10, LAT0 + 1000, 400));
  const IgcCheck check = checkIgc(flight(fixes));
  ASSERT_EQ(check.verdict, IgcVerdict::intactSigned) << check.reason;
  const FlightSummary& s = check.summary;
  EXPECT_EQ(s.fixes, 16u);
  EXPECT_TRUE(s.fromSpeed);
  // Takeoff is the last fix at rest, where the first leg at speed begins, and landing is the fix
  // where the last such leg ends: 36020 and 36120 seconds.
  EXPECT_EQ(timeOfDayText(s.takeoffTime), "10:00:20");
  EXPECT_EQ(timeOfDayText(s.landingTime), "10:02:00");
  EXPECT_EQ(s.duration(), 100);
  EXPECT_EQ(s.takeoff.latitude, LAT0);
  EXPECT_EQ(s.landing.latitude, LAT0 + 1000);
  // 500 + 10 * 50 = 1000, with GPS 20 m higher. Ten steps of 100 units make one minute of
  // latitude, hence both distances below.
  EXPECT_EQ(s.highestPressureAltitude, 1000);
  EXPECT_EQ(s.highestGpsAltitude, 1020);
  EXPECT_NEAR(s.distanceFlown, METRES_PER_MINUTE, 0.01);
  EXPECT_NEAR(s.furthestFromTakeoff, METRES_PER_MINUTE, 0.01);

  // Never at speed, or one fix: the whole record is the flight.
  const IgcCheck still = checkIgc(flight({at(36000), at(36010), at(36020, LAT0 + 1)}));
  EXPECT_FALSE(still.summary.fromSpeed);
  EXPECT_EQ(still.summary.duration(), 20);
  EXPECT_NEAR(still.summary.distanceFlown, METRES_PER_MINUTE / 1000, 0.001);
  const IgcCheck one = checkIgc(flight({at(36000)}));
  EXPECT_EQ(one.summary.fixes, 1u);
  EXPECT_EQ(one.summary.duration(), 0);
  EXPECT_EQ(one.summary.distanceFlown, 0);
}

// A recorder writes fixes without a 3D fix (validity V) before its GPS has one and in a dropout,
// with a zero or stale position: they count as fixes and for the pressure altitude, never for the
// track, the speed or the GPS altitude.
TEST(IgcCheck, FixesWithoutAGpsFixStayOutOfTheTrack) {
  const auto noFix = [](int seconds, int pressure) {
    // A position of 0, 0 and a GPS altitude of 9000 would show at once in the distances and the
    // highest altitude if such a fix entered the track.
    return Fix{seconds, 0, 0, false, pressure, 9000};
  };
  const std::vector<Fix> fixes = climbNorth();
  const FlightSummary plain = checkIgc(flight(fixes)).summary;
  std::vector<Fix> gaps{noFix(35980, 450), noFix(35990, 460)};
  // These eight fixes end at 36070 and the next is at 36080, so the dropout at 36075 lies inside
  // the climb and the track must join its two neighbours directly.
  gaps.insert(gaps.end(), fixes.begin(), fixes.begin() + 8);
  gaps.push_back(noFix(36075, 1500));
  gaps.insert(gaps.end(), fixes.begin() + 8, fixes.end());
  const IgcCheck check = checkIgc(flight(gaps));
  ASSERT_EQ(check.verdict, IgcVerdict::intactSigned) << check.reason;
  const FlightSummary& s = check.summary;
  EXPECT_EQ(s.fixes, plain.fixes + 3);
  EXPECT_EQ(s.takeoffTime, plain.takeoffTime);
  EXPECT_EQ(s.landingTime, plain.landingTime);
  EXPECT_EQ(s.takeoff.latitude, plain.takeoff.latitude);
  EXPECT_NEAR(s.distanceFlown, plain.distanceFlown, 0.01);
  EXPECT_NEAR(s.furthestFromTakeoff, plain.furthestFromTakeoff, 0.01);
  EXPECT_EQ(s.highestGpsAltitude, plain.highestGpsAltitude);
  EXPECT_EQ(s.highestPressureAltitude, 1500);

  // Never at speed: the flight runs from the first valid fix to the last one.
  const FlightSummary still = checkIgc(flight({noFix(35990, 500), at(36000), at(36010)})).summary;
  EXPECT_EQ(still.takeoffTime, 36000);
  EXPECT_EQ(still.duration(), 10);
  EXPECT_EQ(still.distanceFlown, 0);
  // No valid fix at all: the whole record, without a track.
  const FlightSummary none = checkIgc(flight({noFix(36000, 500), noFix(36010, 510)})).summary;
  EXPECT_EQ(none.fixes, 2u);
  EXPECT_EQ(none.duration(), 10);
  EXPECT_EQ(none.distanceFlown, 0);
  EXPECT_EQ(none.furthestFromTakeoff, 0);
  // With no valid fix to take it from, the highest GPS altitude falls back on the fixes without
  // validity.
  EXPECT_EQ(none.highestGpsAltitude, 9000);
}

// An out-and-return: the track is twice as long as the furthest point is far.
TEST(IgcCheck, TrackLengthAndFurthestPointDiffer) {
  std::vector<Fix> fixes;
  for (int i = 0; i <= 20; ++i) {
    const int out = i <= 10 ? i : 20 - i;
    fixes.push_back({36000 + i * 10, 46 * 60000, 7 * 60000 + out * 200, true, 800, 820});
  }
  const FlightSummary s = checkIgc(flight(fixes)).summary;
  // Ten steps of 0.2 minute are 2 minutes of longitude, shortened by the cosine of the latitude: 2
  // * 1853.25 * 0.6947, about 2575 m.
  const double leg = 10 * 200 / 1000.0 * METRES_PER_MINUTE * std::cos(46 * std::numbers::pi / 180);
  EXPECT_NEAR(s.furthestFromTakeoff, leg, 1.0);
  EXPECT_NEAR(s.distanceFlown, 2 * leg, 2.0);
}

}  // namespace
}  // namespace zorva
