/*
 * Checks a flight and turns the result into log lines or JSON fields. Content in memory and
 * content read from a file share one path: checked() sets up the checker, a feed function pushes
 * the bytes into it, and the finished check, with a picture beside the file if asked for, goes
 * into a FlightReport. The line and JSON functions only read that report. A file that cannot be
 * read is logged at once and gives a report marked unreadable, without a check.
 */
#include "tool/workflow/flight_check.h"

#include <fmt/format.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>

#include "serial/interrupt.h"
#include "tool/base/input_file.h"
#include "tool/base/log.h"
#include "tool/base/output_file.h"
#include "tool/base/utf8.h"
#include "tool/link/binary_communication.h"
#include "tool/workflow/flight_plot.h"

namespace tool {
namespace {

// The file goes through one buffer of this size, so memory for reading does not grow with the
// file.
constexpr std::size_t READ_PIECE = 256 * 1024;
// A flight file is checked up to the size of the largest flight a download takes from a device.
constexpr InputBound IGC_FILE{"an IGC file", Igc::MAX_IGC_SIZE};

std::string durationText(std::int64_t seconds) {
  // Hours are neither padded nor wrapped at a day: 3725 seconds gives "1:02:05".
  return fmt::format("{}:{:02}:{:02}", seconds / 3600, seconds / 60 % 60, seconds % 60);
}

std::string distanceText(double metres) {
  return metres >= 1000 ? fmt::format("{:.1f} km", metres / 1000) : fmt::format("{:.0f} m", metres);
}

// Draws the picture of the checked flight beside `path`.
void drawPicture(FlightReport& report, const std::filesystem::path& path, const PlotFixes& fixes) {
  // Nothing to draw. This is not a failure, so plotFailed stays as it is and pictureLine gives the
  // reason.
  if (report.check.summary.fixes == 0) return;
  const std::filesystem::path target = plotPath(path);
  std::string error;
  const auto file = PendingFile::create(target, error);
  // Creating and committing both put their reason into `error`, so one message below serves either
  // failure. The verdict of the flight stands even when its picture could not be written.
  if (file && file->commit(flightSvg(report.check, fixes.points()), error)) {
    report.plot = target;
    return;
  }
  log::error("Unable to write the picture {}: {}", pathText(target), error);
  report.plotFailed = true;
}

// `feed` gets the checker and returns false when the input could not be read, having logged why
// itself. The check is then never finished and the report keeps its default one.
template <typename Feed>
FlightReport checked(const std::filesystem::path& path, std::string name, Plot plot,
                     const Feed& feed) {
  FlightReport report;
  report.path = path;
  report.name = std::move(name);
  report.plotAsked = plot;
  PlotFixes fixes;
  zorva::FixSink sink;
  // The sink holds a reference to `fixes`, which outlives the checker because it is declared
  // first. Without a picture the sink stays empty and no fixes are collected.
  if (plot == Plot::yes) sink = [&](const zorva::Fix& f, std::int64_t t) { fixes.add(f, t); };
  zorva::IgcChecker checker(std::move(sink));
  if (!feed(checker)) {
    report.readable = false;
    return report;
  }
  // Has to come before the drawing, which takes the number of fixes and the check from the report.
  report.check = checker.finish();
  if (plot == Plot::yes) drawPicture(report, path, fixes);
  return report;
}

// An empty text stands for "not known" and becomes null, so callers pass "" for a value they do
// not have.
void textOrNull(json::Writer& out, const char* key, zorva::BytesView text) {
  out.key(key);
  if (text.empty()) {
    out.null();
  } else {
    out.string(text);
  }
}

}  // namespace

std::filesystem::path plotPath(const std::filesystem::path& path) {
  std::filesystem::path target = path;
  // "a.igc" gives "a.svg", and a name without an extension gains one. For "a.svg" the result would
  // be the input itself, so it becomes "a.svg.svg".
  target.replace_extension(".svg");
  // A picture never takes the place of the file it shows.
  if (target == path) target += ".svg";
  return target;
}

FlightReport check_flight(const std::filesystem::path& path, std::string name,
                          zorva::BytesView content, Plot plot) {
  return checked(path, std::move(name), plot, [&](zorva::IgcChecker& checker) {
    checker.feed(content);
    return true;
  });
}

FlightReport check_flight_file(const std::filesystem::path& path, std::string name, Plot plot) {
  // `name` is copied here, not moved as in check_flight, because the feed function still needs it
  // for its error messages.
  return checked(path, name, plot, [&](zorva::IgcChecker& checker) {
    namespace fs = std::filesystem;
    std::error_code error;
    // With an error code this does not throw. A failure is not reported here; such a path goes on
    // to the checks below.
    const fs::file_status status = fs::status(path, error);
    if (fs::is_directory(status)) {
      log::error("Unable to read {}: it is a directory", name);
      return false;
    }
    if (const auto refused = refusedBeforeReading(path, IGC_FILE)) {
      log::error("Unable to read {}: {}", name, *refused);
      return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      serial::throwIfInterrupted();  // a stop while a pipe waited for its writer
      log::error("Unable to read {}: {}", name, std::strerror(errno));
      return false;
    }
    const auto piece = std::make_unique<char[]>(READ_PIECE);
    std::uint64_t total = 0;
    // Once the file is damaged its verdict is known: the rest is not read.
    while (!checker.damaged() && (in.read(piece.get(), READ_PIECE) || in.gcount() > 0)) {
      serial::throwIfInterrupted();  // a pipe may go on for long
      total += static_cast<std::uint64_t>(in.gcount());
      // Counted as the bytes arrive, since a pipe has no size to ask for beforehand. The test
      // comes before the feeding, so the checker never gets a piece that passes the limit; a total
      // of exactly the limit is accepted.
      if (total > IGC_FILE.limit) {
        log::error("Unable to read {}: {}", name, pastBound(IGC_FILE, fs::is_regular_file(status)));
        return false;
      }
      checker.feed(zorva::BytesView(piece.get(), static_cast<std::size_t>(in.gcount())));
    }
    // The end of the file sets the end and fail bits but not this one, so only a real read error
    // gets here.
    if (in.bad()) {
      log::error("Unable to read {}: {}", name, std::strerror(errno));
      return false;
    }
    return true;
  });
}

std::string verdictLine(const FlightReport& report) {
  switch (report.check.verdict) {
    case zorva::IgcVerdict::intactSigned:
      return report.name + ": intact and signed";
    case zorva::IgcVerdict::noSecurityRecord:
      return report.name +
             ": intact but without a security record (G): contests will not accept it";
    case zorva::IgcVerdict::damaged:
      // Leaves the switch for the return below, the only wording that uses the line number and the
      // reason.
      break;
  }
  return fmt::format("{}: damaged at line {}: {}", report.name, report.check.line,
                     report.check.reason);
}

std::string summaryLine(const FlightReport& report) {
  const zorva::IgcCheck& c = report.check;
  const zorva::FlightSummary& s = c.summary;
  // Without a fix there is no takeoff, landing or distance to show.
  if (s.fixes == 0) return report.name + ": no fix";
  return fmt::format(
      "{}: {}, takeoff {} UTC, landing {} UTC, {}, highest {} m GPS / {} m pressure, flown {}, "
      "furthest {} from takeoff ({} fix{})",
      report.name, c.headers.date ? zorva::dateText(*c.headers.date) : "no date",
      zorva::timeOfDayText(s.takeoffTime), zorva::timeOfDayText(s.landingTime),
      durationText(s.duration()), s.highestGpsAltitude, s.highestPressureAltitude,
      distanceText(s.distanceFlown), distanceText(s.furthestFromTakeoff), s.fixes,
      s.fixes == 1 ? "" : "es");
}

std::optional<std::string> pictureLine(const FlightReport& report) {
  if (report.plot) return fmt::format("{}: picture in {}", report.name, pathText(*report.plot));
  // A picture that failed to be written gives no line here, because drawPicture has already logged
  // the error.
  if (report.plotAsked == Plot::yes && report.check.summary.fixes == 0)
    return report.name + ": no picture, the file has no fix";
  return std::nullopt;
}

// For readable reports: none of these lines looks at `readable`, so an unreadable file would get a
// verdict it never earned.
void logFlightReport(const FlightReport& report) {
  if (report.intactSigned()) {
    log::info("{}", verdictLine(report));
  } else {
    // A flight that is intact but lacks its security record is a warning too, not only a damaged
    // one.
    log::warning("{}", verdictLine(report));
  }
  log::info("{}", summaryLine(report));
  if (const auto picture = pictureLine(report)) log::info("{}", *picture);
}

void writeReportFields(json::Writer& out, const FlightReport* report) {
  // Without a report every member is null, so that every object has the same members.
  const FlightReport none;
  const FlightReport& r = report ? *report : none;
  const zorva::IgcCheck& c = r.check;
  const zorva::FlightSummary& s = c.summary;
  out.key("verdict");
  if (!report) {
    out.null();
  } else if (!r.readable) {
    out.string("unreadable");
  } else {
    switch (c.verdict) {
      case zorva::IgcVerdict::intactSigned:
        out.string("intact_signed");
        break;
      case zorva::IgcVerdict::noSecurityRecord:
        out.string("no_security_record");
        break;
      case zorva::IgcVerdict::damaged:
        out.string("damaged");
        break;
    }
  }
  // The line and the reason belong to this verdict alone; for all others both members are null.
  const bool damaged = report && r.readable && c.verdict == zorva::IgcVerdict::damaged;
  out.key("line");
  if (damaged) {
    out.number(static_cast<std::uint64_t>(c.line));
  } else {
    out.null();
  }
  textOrNull(out, "reason", damaged ? zorva::BytesView(c.reason) : "");
  textOrNull(out, "date", c.headers.date ? zorva::dateText(*c.headers.date) : "");
  textOrNull(out, "pilot", c.headers.pilot);
  textOrNull(out, "glider_type", c.headers.gliderType);
  textOrNull(out, "glider_id", c.headers.gliderId);
  out.key("fixes");
  // Null means only that there is no report. An unreadable file still gets the count of its
  // default check.
  if (report) {
    out.number(static_cast<std::uint64_t>(s.fixes));
  } else {
    out.null();
  }
  // Without a fix the times, altitudes and distances are null, so that a zero is not taken for a
  // measured value.
  const bool fixes = s.fixes > 0;
  textOrNull(out, "takeoff", fixes ? zorva::timeOfDayText(s.takeoffTime) : "");
  textOrNull(out, "landing", fixes ? zorva::timeOfDayText(s.landingTime) : "");
  const auto number = [&](const char* key, std::int64_t value) {
    out.key(key);
    if (fixes) {
      out.number(value);
    } else {
      out.null();
    }
  };
  number("duration", s.duration());
  number("highest_gps_altitude", s.highestGpsAltitude);
  number("highest_pressure_altitude", s.highestPressureAltitude);
  // Distances go out in whole metres, rounded to the nearest: 1234.5 becomes 1235.
  number("distance_flown", std::llround(s.distanceFlown));
  number("furthest_from_takeoff", std::llround(s.furthestFromTakeoff));
  // Null covers a picture not asked for, one without fixes to draw and one that could not be
  // written.
  textOrNull(out, "plot", r.plot ? pathText(*r.plot) : "");
}

}  // namespace tool
