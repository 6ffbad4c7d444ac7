#pragma once

// What a pilot learns of each flight file: whether a contest will take it (the verdict), what it
// holds (the summary), and on request its picture beside it. Used after each flight
// igc_download writes and by igc_check on files of any origin; the bytes of the flight are
// never changed.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/output_file.h"
#include "zorva/bytes.h"
#include "zorva/igc_file.h"

namespace workflow {

// Whether the picture of a flight is drawn beside its file.
enum class Plot { no, yes };

struct FlightReport {
  std::filesystem::path path;  // the file checked
  std::string name;            // the file as the lines show it
  bool readable = true;        // false: the file could not be read (its error line was logged)
  zorva::IgcCheck check;       // when readable
  Plot plotAsked = Plot::no;
  std::optional<std::filesystem::path> plot;  // the picture written
  bool plotFailed = false;  // a picture was asked for but could not be written (error logged)

  [[nodiscard]] bool intactSigned() const {
    return readable && check.verdict == zorva::IgcVerdict::intactSigned;
  }
};

// The pictures of one run, drawn as the tool's output files are written (complete or not at
// all, through the symbolic links that `links` allows) and never onto a file that is not the
// tool's own: a picture replaces only a picture the tool drew (PICTURE_HEAD, flight_plot.h), and
// never takes the file of a flight of the run or the picture of another flight drawn in the same
// run. Files are told apart by their paths with links resolved and ASCII case folded, as the
// file systems that ignore case see them.
class FlightPictures {
 public:
  explicit FlightPictures(base::PendingFile::Links links = base::PendingFile::Links::follow)
      : links_(links) {}

  // A flight file the run checks or writes: no picture of the run takes its place.
  void addFlight(const std::filesystem::path& flight);
  // Writes `svg` to `target` as the picture of `flight`. False after the error line "Unable to
  // write the picture TARGET: REASON", `target` then left as it was.
  bool draw(const std::filesystem::path& target, const std::filesystem::path& flight,
            zorva::BytesView svg);

 private:
  base::PendingFile::Links links_;
  struct Shown {
    std::string flight;  // the resolved path of the flight a picture shows
    std::string name;    // that flight as the lines name it
  };
  std::map<std::string, std::string> flights_;  // by key: the flight as the lines name it
  std::map<std::string, Shown> pictures_;       // by key: the flight each picture drawn shows
};

// Checks `content`, the flight file at `path` (written, or about to be), named `name` in the
// lines; with `pictures` its picture goes beside it (see plotPath) when it has a fix.
[[nodiscard]] FlightReport checkFlight(const std::filesystem::path& path, std::string name,
                                       zorva::BytesView content, FlightPictures* pictures);
// The same for the file at `path`, read in pieces (memory does not grow with its size), named in
// the lines as the command line gave it. A file that cannot be read (missing, a directory, a
// device) is not readable, after one line "Unable to read NAME: ...".
[[nodiscard]] FlightReport checkFlightFile(const std::filesystem::path& path, std::string name,
                                           FlightPictures* pictures);

// Where the picture of the flight at `path` goes: beside it, its extension replaced by ".svg"
// (".svg" added when that would name the flight itself, in any ASCII case).
[[nodiscard]] std::filesystem::path plotPath(const std::filesystem::path& path);

// The verdict in words: "intact, security record present (signature not checked: the recorder
// maker's validation has the last word)", "intact but without a security record (G): contests
// will not accept it", or "damaged at line N: REASON". The G record's signature is never checked
// here: only that the record is there, last.
[[nodiscard]] std::string verdictText(const zorva::IgcCheck& check);
// "NAME: " and the verdict.
[[nodiscard]] std::string verdictLine(const FlightReport& report);
// "NAME: 2026-12-01, takeoff 09:00:00 UTC, landing 10:00:00 UTC, 1:00:00, highest 1835 m GPS /
// 1800 m pressure, flown 72.4 km, furthest 23.1 km from takeoff (3600 fixes)", or "NAME: no fix".
[[nodiscard]] std::string summaryLine(const FlightReport& report);
// "NAME: picture in PATH", or "NAME: no picture, the file has no fix" when one was asked for.
[[nodiscard]] std::optional<std::string> pictureLine(const FlightReport& report);
// Logs the lines: the verdict at INFO when intact with its security record, else WARNING; the
// summary and the picture at INFO.
void logFlightReport(const FlightReport& report);

// The report's members in the object `out` is writing: "verdict" ("intact_signed": intact with
// its security record, "no_security_record", "damaged" or "unreadable"), "signature_checked"
// (always false: the signature is the maker's to check), "line" and "reason" (null unless damaged),
// "date", "pilot", "glider_type", "glider_id", "fixes", "takeoff", "landing" (UTC, "HH:MM:SS"),
// "duration" (s), "highest_gps_altitude", "highest_pressure_altitude" (m), "distance_flown",
// "furthest_from_takeoff" (m, rounded), null where the file does not tell; "plot" (the picture's
// path, or null). Without a report (a flight skipped, not checked) every member is null.
void writeReportFields(base::json::Writer& out, const FlightReport* report);

}  // namespace workflow
