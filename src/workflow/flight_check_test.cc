/*
 * Exercises the flight check and its SVG picture together, from IGC bytes built in memory to log
 * lines and picture text. The flights are made record by record with zorva::encodeFix, then go
 * either through checkFlight, which draws into a temporary directory, or through checkIgc with
 * PlotFixes as its sink and flightSvg, which touch no disk. Expected values follow from the fix
 * numbers in the builders and from the strokes and markup the drawing code writes, so a change
 * there must be matched here.
 */
#include "workflow/flight_check.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "base/utf8.h"
#include "support/log_capture.h"
#include "support/test_dir.h"
#include "workflow/flight_plot.h"

namespace workflow {

using base::pathText;

namespace log = base::log;

namespace {

using testsupport::TestDir;

// The search resumes one character after a match, so overlapping matches would count too; an empty
// `part` would match at each position.
std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++n;
  return n;
}

TEST(PlotFixes, DrawsEveryFixUpToTheLimitThenEveryKthWithFirstAndLast) {
  for (const std::size_t fixes : {1u, 40u, 1000u, 1001u, 1999u, 2000u, 3600u, 86400u}) {
    SCOPED_TRACE(fixes);
    PlotFixes plot;
    // The running time is the index of the fix, so the times of the points returned tell exactly
    // which fixes were kept; the time of day wraps to stay below 86400.
    for (std::size_t i = 0; i < fixes; ++i)
      plot.add(zorva::Fix{static_cast<std::int32_t>(i % 86400)}, static_cast<std::int64_t>(i));
    const std::vector<PlotPoint> points = plot.points();
    ASSERT_FALSE(points.empty());
    EXPECT_LE(points.size(), MAX_PLOT_POINTS);
    if (fixes <= MAX_PLOT_POINTS) {
      EXPECT_EQ(points.size(), fixes);
    }
    // A flight drawn with too few points would lose its shape.
    EXPECT_GE(points.size(), std::min<std::size_t>(fixes, MAX_PLOT_POINTS / 2));
    EXPECT_EQ(points.front().time, 0);
    EXPECT_EQ(points.back().time, static_cast<std::int64_t>(fixes - 1));
    // In order, evenly spaced but for the last step.
    for (std::size_t i = 1; i + 1 < points.size(); ++i)
      EXPECT_EQ(points[i].time - points[i - 1].time, points[1].time - points[0].time);
    if (points.size() >= 2) {
      // The last fix is appended when the even steps miss it, so the final step may be shorter; a
      // step of zero would mean it was added twice.
      const std::int64_t lastStep = points.back().time - points[points.size() - 2].time;
      EXPECT_GT(lastStep, 0);
      EXPECT_LE(lastStep, points[1].time - points[0].time);
    }
  }
}

// A signed flight of 21 fixes, 10 s apart, 0.1 minute of latitude (185 m) north each.
zorva::Bytes smallFlight() {
  zorva::Bytes igc =
      "AZRV1234\r\nHFDTEDATE:011226,01\r\nHFPLTPILOTINCHARGE:Jane <Doe> & Co\r\n"
      "HFGTYGLIDERTYPE:ZR7 Demo\r\nHFGIDGLIDERID:D-1234\r\n";
  // From 32400 s (09:00:00) to 32600 s (09:03:20), pressure altitude 600 to 800 m and GPS altitude
  // 620 to 820 m; 20 steps of about 185 m make the 3.7 km expected in the summary line.
  for (int i = 0; i <= 20; ++i)
    igc += zorva::encodeFix(
        {32400 + i * 10, 46 * 60000 + i * 100, 7 * 60000, true, 600 + i * 10, 620 + i * 10});
  // Any G record will do for the signed verdict, as its content is not checked.
  return igc + "GABCDEF\r\n";
}

TEST(FlightCheck, ReportsWithoutChangingAndDrawsBesideTheFile) {
  testsupport::LogCapture log(log::Level::info);
  TestDir dir("flight-check");
  const zorva::Bytes flight = smallFlight();
  const auto path = dir / "flight.IGC";

  FlightPictures pictures;
  const FlightReport report = checkFlight(path, "flight.IGC", flight, &pictures);
  EXPECT_TRUE(report.intactSigned());
  ASSERT_TRUE(report.plot);
  EXPECT_EQ(*report.plot, dir / "flight.svg");
  const std::string svg = TestDir::read(dir / "flight.svg");
  EXPECT_TRUE(svg.starts_with(PICTURE_HEAD));
  // One line each for pressure altitude, GPS altitude and the track.
  EXPECT_EQ(occurrences(svg, "<polyline"), 3u);
  EXPECT_NE(
      svg.find(
          "<title>Jane &lt;Doe&gt; &amp; Co \xc2\xb7 ZR7 Demo D-1234 \xc2\xb7 2026-12-01</title>"),
      std::string::npos);
  logFlightReport(report);
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{
                "INFO:root:flight.IGC: intact, security record present (signature not checked: the "
                "recorder maker's validation has the last word)",
                "INFO:root:flight.IGC: 2026-12-01, takeoff 09:00:00 UTC, landing 09:03:20 UTC, "
                "0:03:20, highest 820 m GPS / 800 m pressure, flown 3.7 km, furthest 3.7 km from "
                "takeoff (21 fixes)",
                "INFO:root:flight.IGC: picture in " + pathText(dir / "flight.svg"),
            }));

  // No fix, no picture; a damaged flight is a warning.
  log.clear();
  // With no fix, drawPicture returns before it reaches FlightPictures::draw, so no error is logged
  // and pictureLine gives the reason instead.
  const FlightReport empty = checkFlight(dir / "empty.IGC", "empty.IGC", "", &pictures);
  EXPECT_FALSE(empty.plot);
  logFlightReport(empty);
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{
                "WARNING:root:empty.IGC: damaged at line 1: not an IGC file: it is empty",
                "INFO:root:empty.IGC: no fix",
                "INFO:root:empty.IGC: no picture, the file has no fix",
            }));
  EXPECT_EQ(dir.names(), (std::set<std::string>{"flight.svg"}));

  // A picture that cannot be written is said, and the report knows it.
  std::filesystem::create_directory(dir / "taken.svg");
  log.clear();
  // A directory is not a regular file, so replaceable lets it pass; the failure has to come from
  // PendingFile and still end in a single error line.
  const FlightReport blocked = checkFlight(dir / "taken.IGC", "taken.IGC", flight, &pictures);
  EXPECT_FALSE(blocked.plot);
  EXPECT_TRUE(blocked.plotFailed);
  ASSERT_EQ(log.withPrefix("ERROR:").size(), 1u);
  EXPECT_TRUE(log.withPrefix("ERROR:")[0].starts_with("ERROR:root:Unable to write the picture "));
}

// The points of the polyline drawn with `stroke` in `svg`.
std::string polylinePoints(const std::string& svg, const std::string& stroke) {
  const std::size_t line = svg.find("<polyline fill=\"none\" stroke=\"" + stroke + "\"");
  if (line == std::string::npos) return {};
  // The 8 skips `points="` itself, leaving the coordinates up to the closing quote.
  const std::size_t from = svg.find("points=\"", line) + 8;
  return svg.substr(from, svg.find('"', from) - from);
}

// Fixes without a 3D fix (validity V, a zero position) before the GPS has one: the track and the
// GPS altitude leave them out, the pressure altitude keeps them.
TEST(FlightCheck, PictureLeavesFixesWithoutAGpsFixOutOfTheTrack) {
  const zorva::Bytes flight = smallFlight();
  // Skips the line break, so that the early records go in right before the first B record and the
  // times stay ascending: 32380, 32390, then 32400.
  const std::size_t firstFix = flight.find("\r\nB") + 2;
  zorva::Bytes early = flight;
  early.insert(firstFix, zorva::encodeFix({32380, 0, 0, false, 590, 0}) +
                             zorva::encodeFix({32390, 0, 0, false, 595, 0}));
  const auto svgOf = [](const zorva::Bytes& igc) {
    PlotFixes fixes;
    const zorva::IgcCheck check =
        zorva::checkIgc(igc, [&](const zorva::Fix& f, std::int64_t t) { fixes.add(f, t); });
    return flightSvg(check, fixes.points());
  };
  const std::string plain = svgOf(flight), withEarly = svgOf(early);
  const std::string track = polylinePoints(plain, "#6a1b9a");
  ASSERT_FALSE(track.empty());
  // The track is scaled to the points it is given, so a single zero position let in would shift
  // all the coordinates.
  EXPECT_EQ(polylinePoints(withEarly, "#6a1b9a"), track);
  // Each point has one comma between x and y: 21 valid fixes here, and 21 + 2 for the pressure
  // altitude below.
  EXPECT_EQ(occurrences(polylinePoints(withEarly, "#c0392b"), ","), 21u);
  EXPECT_EQ(occurrences(polylinePoints(withEarly, "#1f5fbf"), ","), 23u);
}

// A record that crosses midnight again and again spans months: the picture stays small.
TEST(FlightCheck, PictureOfARecordOverManyDaysStaysSmall) {
  zorva::Bytes igc = "AZRV1234\r\nHFDTE011226\r\n";
  // 23:00 followed by 01:00 crosses midnight on each round; first to last fix is 499 days and 2
  // hours.
  for (int day = 0; day < 500; ++day) {
    igc += zorva::encodeFix({82800, 46 * 60000, 7 * 60000, true, 600, 620});
    igc += zorva::encodeFix({3600, 46 * 60000 + 1, 7 * 60000, true, 600, 620});
  }
  const zorva::IgcCheck check = zorva::checkIgc(igc);
  ASSERT_EQ(check.verdict, zorva::IgcVerdict::noSecurityRecord) << check.reason;
  EXPECT_GT(check.summary.duration(), 499 * 86400);
  PlotFixes fixes;
  (void)zorva::checkIgc(igc, [&](const zorva::Fix& f, std::int64_t t) { fixes.add(f, t); });
  // Ticks six hours apart would come to about 2000; timeLines widens the step to 63 days here,
  // which leaves at most 8.
  EXPECT_LT(flightSvg(check, fixes.points()).size(), 100u * 1024);
}

TEST(FlightCheck, PictureNeverReplacesTheFileItShows) {
  EXPECT_EQ(plotPath("a/b.IGC"), std::filesystem::path("a/b.svg"));
  EXPECT_EQ(plotPath("a/b"), std::filesystem::path("a/b.svg"));
  // Replacing the extension would give the flight's own path, so ".svg" is appended instead.
  EXPECT_EQ(plotPath("a/b.svg"), std::filesystem::path("a/b.svg.svg"));
}

}  // namespace
}  // namespace workflow
