#include "workflow/flight_check.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>

#include "base/input_file.h"
#include "base/log.h"
#include "base/output_file.h"
#include "base/utf8.h"
#include "link/binary_communication.h"
#include "link/igc.h"
#include "serial/interrupt.h"
#include "workflow/flight_plot.h"
#include "zorva/text.h"

namespace workflow {

using base::InputBound;
using base::pastBound;
using base::pathText;
using base::PendingFile;
using base::refusedBeforeReading;
using device_link::Igc;

namespace json = base::json;
namespace log = base::log;

namespace {

constexpr std::size_t READ_PIECE = 256 * 1024;
// A flight file is checked up to the size of the largest flight a download takes from a device.
constexpr InputBound IGC_FILE{"an IGC file", Igc::MAX_IGC_SIZE};

std::string durationText(std::int64_t seconds) {
  return fmt::format("{}:{:02}:{:02}", seconds / 3600, seconds / 60 % 60, seconds % 60);
}

std::string distanceText(double metres) {
  return metres >= 1000 ? fmt::format("{:.1f} km", metres / 1000) : fmt::format("{:.0f} m", metres);
}

namespace fs = std::filesystem;

std::string folded(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), zorva::asciiLower);
  return text;
}

// `path` with its links resolved, as far as it exists.
std::string resolved(const fs::path& path) {
  std::error_code error;
  const fs::path absolute = fs::absolute(path, error);
  const fs::path real = fs::weakly_canonical(absolute, error);
  return pathText(error ? absolute.lexically_normal() : real);
}

// One key for the names of one file: its links resolved and its case folded. (Hard links to a
// flight are told apart by the mark: a flight is no picture of the tool.)
std::string fileKey(const fs::path& path) {
  return folded(resolved(path));
}

// Whether a picture may replace what `path` names: nothing yet (a link that leads nowhere
// included), a device or a FIFO (written in place, nothing replaced), or a picture this tool
// drew. False, with the reason in `error`, for any other file.
bool replaceable(const fs::path& path, std::string& error) {
  std::error_code ignored;
  if (!fs::is_regular_file(fs::status(path, ignored))) return true;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = fmt::format("it cannot be read to tell whether this tool drew it: {}",
                        std::strerror(errno));
    return false;
  }
  std::string head(PICTURE_HEAD.size(), '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<std::size_t>(in.gcount()));
  if (head == PICTURE_HEAD) return true;
  error = "it is no picture this tool drew; left as it is (move it away to have the picture drawn)";
  return false;
}

// Draws the picture of the checked flight beside `path`.
void drawPicture(FlightReport& report, const fs::path& path, const PlotFixes& fixes,
                 FlightPictures& pictures) {
  if (report.check.summary.fixes == 0) return;
  const fs::path target = plotPath(path);
  if (pictures.draw(target, path, flightSvg(report.check, fixes.points()))) {
    report.plot = target;
  } else {
    report.plotFailed = true;
  }
}

template <typename Feed>
FlightReport checked(const fs::path& path, std::string name, FlightPictures* pictures,
                     const Feed& feed) {
  FlightReport report;
  report.path = path;
  report.name = std::move(name);
  report.plotAsked = pictures ? Plot::yes : Plot::no;
  PlotFixes fixes;
  zorva::FixSink sink;
  if (pictures) sink = [&](const zorva::Fix& f, std::int64_t t) { fixes.add(f, t); };
  zorva::IgcChecker checker(std::move(sink));
  if (!feed(checker)) {
    report.readable = false;
    return report;
  }
  report.check = checker.finish();
  if (pictures) drawPicture(report, path, fixes, *pictures);
  return report;
}

void textOrNull(json::Writer& out, const char* key, zorva::BytesView text) {
  out.key(key);
  if (text.empty()) {
    out.null();
  } else {
    out.string(text);
  }
}

}  // namespace

void FlightPictures::addFlight(const fs::path& flight) {
  flights_.emplace(fileKey(flight), pathText(flight));
}

bool FlightPictures::draw(const fs::path& target, const fs::path& flight, zorva::BytesView svg) {
  const std::string key = fileKey(target);
  const std::string shows = resolved(flight);
  std::string error;
  if (const auto f = flights_.find(key); f != flights_.end()) {
    error = fmt::format("it is the flight {} of this run; left as it is", f->second);
  } else if (const auto p = pictures_.find(key);
             p != pictures_.end() && p->second.flight != shows) {
    error =
        fmt::format("it is the picture of {}, drawn in this run; left as it is", p->second.name);
  } else if (const auto file = PendingFile::create(target, error, links_);
             file && replaceable(target, error) && file->commit(svg, error)) {
    pictures_.insert_or_assign(key, Shown{shows, pathText(flight)});
    return true;
  }
  log::error("Unable to write the picture {}: {}", pathText(target), error);
  return false;
}

fs::path plotPath(const fs::path& path) {
  fs::path target = path;
  target.replace_extension(".svg");
  // A picture never takes the place of the file it shows, where case is ignored too.
  if (folded(pathText(target)) == folded(pathText(path))) {
    target = path;
    target += ".svg";
  }
  return target;
}

FlightReport checkFlight(const fs::path& path, std::string name, zorva::BytesView content,
                         FlightPictures* pictures) {
  return checked(path, std::move(name), pictures, [&](zorva::IgcChecker& checker) {
    checker.feed(content);
    return true;
  });
}

FlightReport checkFlightFile(const fs::path& path, std::string name, FlightPictures* pictures) {
  return checked(path, name, pictures, [&](zorva::IgcChecker& checker) {
    std::error_code error;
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
      if (total > IGC_FILE.limit) {
        log::error("Unable to read {}: {}", name, pastBound(IGC_FILE, fs::is_regular_file(status)));
        return false;
      }
      checker.feed(zorva::BytesView(piece.get(), static_cast<std::size_t>(in.gcount())));
    }
    if (in.bad()) {
      log::error("Unable to read {}: {}", name, std::strerror(errno));
      return false;
    }
    return true;
  });
}

std::string verdictText(const zorva::IgcCheck& check) {
  switch (check.verdict) {
    case zorva::IgcVerdict::intactSigned:
      // The signature is the recorder maker's cryptography: a file altered with care keeps a
      // well-formed G record, so the verdict says what was looked at and what was not.
      return "intact, security record present (signature not checked: the recorder maker's "
             "validation has the last word)";
    case zorva::IgcVerdict::noSecurityRecord:
      return "intact but without a security record (G): contests will not accept it";
    case zorva::IgcVerdict::damaged:
      break;
  }
  return fmt::format("damaged at line {}: {}", check.line, check.reason);
}

std::string verdictLine(const FlightReport& report) {
  return report.name + ": " + verdictText(report.check);
}

std::string summaryLine(const FlightReport& report) {
  const zorva::IgcCheck& c = report.check;
  const zorva::FlightSummary& s = c.summary;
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
  if (report.plotAsked == Plot::yes && report.check.summary.fixes == 0)
    return report.name + ": no picture, the file has no fix";
  return std::nullopt;
}

void logFlightReport(const FlightReport& report) {
  if (report.intactSigned()) {
    log::info("{}", verdictLine(report));
  } else {
    log::warning("{}", verdictLine(report));
  }
  log::info("{}", summaryLine(report));
  if (const auto picture = pictureLine(report)) log::info("{}", *picture);
}

namespace {

void writeVerdict(json::Writer& out, const FlightReport* report) {
  out.key("verdict");
  if (!report) {
    out.null();
  } else if (!report->readable) {
    out.string("unreadable");
  } else {
    switch (report->check.verdict) {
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
}

}  // namespace

void writeReportFields(json::Writer& out, const FlightReport* report) {
  // Without a report every member is null, so that every object has the same members.
  const FlightReport none;
  const FlightReport& r = report ? *report : none;
  const zorva::IgcCheck& c = r.check;
  const zorva::FlightSummary& s = c.summary;
  writeVerdict(out, report);
  // The tool never checks the signature: readers must not take a verdict for a signature's.
  out.key("signature_checked");
  if (report) {
    out.boolean(false);
  } else {
    out.null();
  }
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
  if (report) {
    out.number(static_cast<std::uint64_t>(s.fixes));
  } else {
    out.null();
  }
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
  number("distance_flown", std::llround(s.distanceFlown));
  number("furthest_from_takeoff", std::llround(s.furthestFromTakeoff));
  textOrNull(out, "plot", r.plot ? pathText(*r.plot) : "");
}

}  // namespace workflow
