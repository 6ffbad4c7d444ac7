/*
 * Turns raw bytes of an IGC file into a verdict, its headers and a flight summary, and converts
 * single B records both ways. Bytes pass from feed through line and record, which picks a handler
 * by record type; the handlers share state, so the date and the extension layout must be read
 * before the fixes that depend on them. Fixes then update running totals in addFix and
 * addValidFix, with no list of them kept. The first damage stops all further reading, and finish,
 * called after the last feed, settles the verdict and the distances.
 */
#include "zorva/igc_file.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace zorva {
namespace {

constexpr double EARTH_RADIUS = 6371000.0;  // metres, the mean radius
constexpr std::int32_t HALF_DAY = SECONDS_PER_DAY / 2;
constexpr const char* NOT_IGC =
    "not an IGC file: the first line is not an A record (manufacturer and recorder id)";

// The value of `count` digits at text[pos], or -1 when one is not a digit.
int digits(BytesView text, std::size_t pos, std::size_t count) {
  // There is no length check here, so the caller must know that text holds pos + count bytes.
  // Callers ask for at most five digits, which fits an int, and a sign or a space gives -1 like
  // any other non-digit.
  int value = 0;
  for (std::size_t i = pos; i < pos + count; ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return value;
}

// An altitude of five characters: digits, or "-" and four digits.
std::optional<std::int32_t> altitude(BytesView text, std::size_t pos) {
  // "-0012" gives -12 and "01234" gives 1234. A minus is accepted in the first column alone, so
  // "0-012" is refused.
  if (text[pos] == '-') {
    const int v = digits(text, pos + 1, 4);
    if (v < 0) return std::nullopt;
    return -v;
  }
  const int v = digits(text, pos, 5);
  if (v < 0) return std::nullopt;
  return v;
}

// A coordinate of `degreeDigits` degree digits, five digits of thousandths of a minute and the
// hemisphere letter; thousandths of a minute, negative in the `negative` hemisphere.
std::optional<std::int32_t> coordinate(BytesView text, std::size_t pos, std::size_t degreeDigits,
                                       std::int32_t most, char positive, char negative) {
  // For "4730500N" the degrees are 47 and the minutes 30500, giving 47 * 60000 + 30500 = 2850500;
  // with "S" it is -2850500.
  const int degrees = digits(text, pos, degreeDigits);
  const int minutes = digits(text, pos + degreeDigits, 5);
  const char hemisphere = text[pos + degreeDigits + 5];
  // 60000 thousandths would be a whole further degree, so minutes stop at 59999.
  if (degrees < 0 || minutes < 0 || minutes >= 60000) return std::nullopt;
  const std::int32_t value = degrees * 60000 + minutes;
  // The limit is tested on the combined value: 90 degrees exactly passes as 5400000, while 90
  // degrees and one thousandth of a minute does not.
  if (value > most) return std::nullopt;
  if (hemisphere == positive) return value;
  if (hemisphere == negative) return -value;
  return std::nullopt;
}

bool isDigitOrUpper(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z');
}

std::string controlByteReason(char c, std::size_t column) {
  return fmt::format("control byte 0x{:02x} at column {}", static_cast<unsigned char>(c), column);
}

// The text of a header after its three-letter code and an optional "NAME:" label.
Bytes headerValue(BytesView text) {
  // Needs at least five bytes, which headerRecord makes sure of before it calls this.
  BytesView value = text.substr(5);
  // The label ends at the first colon, so later colons stay in the value: "HFPLTPILOT:A:B" gives
  // "A:B".
  if (const std::size_t colon = value.find(':'); colon != BytesView::npos)
    value = value.substr(colon + 1);
  while (!value.empty() && value.front() == ' ')
    value.remove_prefix(1);
  while (!value.empty() && value.back() == ' ')
    value.remove_suffix(1);
  // Cut after trimming, so that leading spaces do not use up the room for the text.
  return Bytes(value.substr(0, MAX_HEADER_TEXT));
}

}  // namespace

Bytes encodeFix(const Fix& fix) {
  // Degrees and minutes are split from the magnitude and the hemisphere letter carries the sign;
  // dividing a negative value would put minus signs into the digit columns.
  const auto lat = std::abs(fix.latitude);
  const auto lon = std::abs(fix.longitude);
  // The width counts the minus sign, so an altitude of -12 becomes "-0012". The fields add up to
  // B_RECORD_LENGTH; a value too wide for its field would shift every column after it, and
  // decodeFix reads by fixed columns.
  return fmt::format("B{:02}{:02}{:02}{:02}{:05}{}{:03}{:05}{}{}{:05}{:05}\r\n", fix.seconds / 3600,
                     fix.seconds / 60 % 60, fix.seconds % 60, lat / 60000, lat % 60000,
                     fix.latitude < 0 ? 'S' : 'N', lon / 60000, lon % 60000,
                     fix.longitude < 0 ? 'W' : 'E', fix.valid ? 'A' : 'V', fix.pressureAltitude,
                     fix.gpsAltitude);
}

std::optional<Fix> decodeFix(BytesView record, std::string& reason) {
  // This length test is what allows the fixed column reads below, the last of which ends at index
  // 34.
  if (record.size() < B_RECORD_LENGTH || record[0] != 'B') {
    reason = "not a whole B record";
    return std::nullopt;
  }
  Fix fix;
  const int h = digits(record, 1, 2), m = digits(record, 3, 2), s = digits(record, 5, 2);
  if (h < 0 || m < 0 || s < 0 || h > 23 || m > 59 || s > 59) {
    reason = "bad time";
    return std::nullopt;
  }
  fix.seconds = h * 3600 + m * 60 + s;
  const auto lat = coordinate(record, 7, 2, MAX_LATITUDE, 'N', 'S');
  if (!lat) {
    reason = "bad latitude";
    return std::nullopt;
  }
  const auto lon = coordinate(record, 15, 3, MAX_LONGITUDE, 'E', 'W');
  if (!lon) {
    reason = "bad longitude";
    return std::nullopt;
  }
  fix.latitude = *lat;
  fix.longitude = *lon;
  if (record[24] != 'A' && record[24] != 'V') {
    reason = "bad fix validity";
    return std::nullopt;
  }
  fix.valid = record[24] == 'A';
  const auto pressure = altitude(record, 25);
  if (!pressure) {
    reason = "bad pressure altitude";
    return std::nullopt;
  }
  const auto gps = altitude(record, 30);
  if (!gps) {
    reason = "bad GPS altitude";
    return std::nullopt;
  }
  fix.pressureAltitude = *pressure;
  fix.gpsAltitude = *gps;
  return fix;
}

void IgcChecker::damage(std::string reason) {
  // The first reason wins. A non-empty reason_ is itself the damaged flag, so callers must pass a
  // text, and must have counted the current line in lines_ beforehand.
  if (damaged()) return;
  reason_ = std::move(reason);
  damagedLine_ = lines_;
}

void IgcChecker::feed(BytesView bytes) {
  while (!bytes.empty() && !damaged()) {
    const void* found = std::memchr(bytes.data(), '\n', bytes.size());
    const std::size_t end =
        found ? static_cast<std::size_t>(static_cast<const char*>(found) - bytes.data())
              : bytes.size();
    const BytesView piece = bytes.substr(0, end);
    // A line with its CR may take MAX_IGC_LINE + 1 bytes; one that grows past that is damage at
    // once, so that a file without line ends is never read to its end.
    if (!pending_.empty() || !found) {
      // This bounds the memory held in pending_. A line that arrives complete in one piece skips
      // this test and is measured in line() instead.
      if (pending_.size() + piece.size() > MAX_IGC_LINE + 1) {
        // This line never reaches line(), which does the counting, so it is counted here for the
        // damage report to name the right one.
        ++lines_;
        // The line's first byte is in pending_ if an earlier piece began it, otherwise in this
        // piece. It decides whether a long first line is reported as not IGC at all.
        const BytesView start = pending_.empty() ? piece : BytesView(pending_);
        if (lines_ == 1 && !start.starts_with('A')) {
          damage(NOT_IGC);
        } else {
          damage(fmt::format("the line is longer than {} bytes", MAX_IGC_LINE));
        }
        return;
      }
      pending_.append(piece);
      if (!found) return;
      // line() gets a view into pending_, so the buffer may be cleared only after it returns.
      line(pending_);
      pending_.clear();
    } else {
      // A line that lies whole within this piece is checked in place, without a copy.
      line(piece);
    }
    // Reached only when an LF was found, so end + 1 skips it and stays within bytes.
    bytes.remove_prefix(end + 1);
  }
}

void IgcChecker::line(BytesView text) {
  ++lines_;
  // Whatever else is wrong with it, a file that does not start with an A record is no IGC file.
  if (lines_ == 1 && !text.starts_with('A')) {
    damage(NOT_IGC);
    return;
  }
  if (text.empty() || text.back() != '\r') {
    damage("the line ends with LF alone, not CR LF");
    return;
  }
  text.remove_suffix(1);
  // Measured without the CR, which is why feed allows one byte more while it is still collecting
  // the line.
  if (text.size() > MAX_IGC_LINE) {
    damage(fmt::format("the line is longer than {} bytes", MAX_IGC_LINE));
    return;
  }
  if (text.empty()) {
    damage("an empty line");
    return;
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Tabs and stray CRs are refused too. Bytes from 0x80 up pass here, since header texts may
    // hold them; fixRecord refuses them in B records.
    if (c < 0x20 || c == 0x7F) {
      damage(controlByteReason(text[i], i + 1));
      return;
    }
  }
  record(text);
}

void IgcChecker::record(BytesView text) {
  const char type = text[0];
  if (lines_ == 1) {
    // The manufacturer's three characters and a recorder id of at least three.
    if (type != 'A' || text.size() < 7 ||
        !std::all_of(text.begin() + 1, text.begin() + 7, isDigitOrUpper)) {
      damage(NOT_IGC);
      return;
    }
    headers_.recorder = Bytes(text.substr(1, MAX_HEADER_TEXT));
    return;
  }
  // The security record may span several G lines, so another G is fine, but any other type after
  // it means the file goes on past its signature.
  if (securitySeen_ && type != 'G') {
    damage("a record after the security record (G)");
    return;
  }
  switch (type) {
    case 'B':
      fixRecord(text);
      return;
    case 'H':
      headerRecord(text);
      return;
    case 'I':
      extensionRecord(text);
      return;
    case 'G':
      securitySeen_ = true;
      return;
    case 'C':
    case 'D':
    case 'E':
    case 'F':
    case 'J':
    case 'K':
    case 'L':
      return;
    case 'A':
      damage("a second A record");
      return;
    // Control bytes were refused in line(), so '?' stands in for bytes from 0x80 up and keeps the
    // reason plain ASCII.
    default:
      damage(fmt::format("unknown record type '{}'",
                         text[0] >= 0x20 && text[0] < 0x7F ? text[0] : '?'));
      return;
  }
}

void IgcChecker::headerRecord(BytesView text) {
  // A short H record is ignored, not damage. The second character is not looked at, so the
  // three-letter code alone selects the field.
  if (text.size() < 5) return;
  const BytesView code = text.substr(2, 3);
  if (code == "DTE") {
    // "HFDTEDDMMYY" or, newer, "HFDTEDATE:DDMMYY,NN".
    BytesView value = text.substr(5);
    if (value.starts_with("DATE:")) value.remove_prefix(5);
    const int d = value.size() >= 6 ? digits(value, 0, 2) : -1;
    const int m = value.size() >= 6 ? digits(value, 2, 2) : -1;
    const int y = value.size() >= 6 ? digits(value, 4, 2) : -1;
    constexpr int DAYS[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month is checked before DAYS is indexed with it. With the years limited to 1980 to 2079,
    // divisibility by 4 is the whole leap year rule, as 2000 was a leap year.
    if (d < 1 || m < 1 || m > 12 || y < 0 || d > DAYS[m - 1] || (m == 2 && d == 29 && y % 4 != 0)) {
      damage("bad flight date in HFDTE");
      return;
    }
    headers_.date = IgcDate{y < 80 ? 2000 + y : 1900 + y, m, d};
  } else if (code == "PLT") {
    headers_.pilot = headerValue(text);
  } else if (code == "GTY") {
    headers_.gliderType = headerValue(text);
  } else if (code == "GID") {
    headers_.gliderId = headerValue(text);
  } else if (code == "FTY") {
    headers_.recorderType = headerValue(text);
  } else if (code == "RFW") {
    headers_.firmwareVersion = headerValue(text);
  }
}

void IgcChecker::extensionRecord(BytesView text) {
  if (extensionsSeen_) {
    damage("a second I record");
    return;
  }
  // The extensions set the length of every B record, so they cannot change once a fix has been
  // accepted.
  if (summary_.fixes > 0) {
    damage("the I record comes after the first fix");
    return;
  }
  extensionsSeen_ = true;
  // "I" NN, then NN times: start and finish column (from 1) and a three-letter code. The
  // extensions follow the fixed part of the B record, one after the other.
  const int count = text.size() >= 3 ? digits(text, 1, 2) : -1;
  // Two extensions need exactly 3 + 7 * 2 = 17 bytes.
  if (count < 0 || text.size() != 3 + 7 * static_cast<std::size_t>(count)) {
    damage("malformed I record");
    return;
  }
  std::size_t next = B_RECORD_LENGTH + 1;
  for (int i = 0; i < count; ++i) {
    const std::size_t at = 3 + 7 * static_cast<std::size_t>(i);
    const int start = digits(text, at, 2);
    const int finish = digits(text, at + 2, 2);
    // Columns must join without gap or overlap: with 36-38 and 39-41, next goes 36, 39, 42 and
    // fixLength_ becomes 41. A -1 from digits fails these comparisons as well, so it needs no test
    // of its own.
    if (start != static_cast<int>(next) || finish < start ||
        !std::all_of(text.begin() + static_cast<std::ptrdiff_t>(at + 4),
                     text.begin() + static_cast<std::ptrdiff_t>(at + 7), isDigitOrUpper)) {
      damage("malformed I record");
      return;
    }
    next = static_cast<std::size_t>(finish) + 1;
  }
  fixLength_ = next - 1;
}

void IgcChecker::fixRecord(BytesView text) {
  if (text.size() < fixLength_) {
    damage(
        fmt::format("B record cut short: {} bytes where {} are expected", text.size(), fixLength_));
    return;
  }
  if (text.size() > fixLength_) {
    damage(
        fmt::format("B record too long: {} bytes where {} are expected", text.size(), fixLength_));
    return;
  }
  std::string why;
  const auto fix = decodeFix(text, why);
  if (!fix) {
    damage(why);
    return;
  }
  // decodeFix has covered the fixed part, so the scan starts at the first extension byte.
  for (std::size_t i = B_RECORD_LENGTH; i < text.size(); ++i) {
    if (static_cast<unsigned char>(text[i]) >= 0x80) {
      damage("a byte outside ASCII in the B record's extensions");
      return;
    }
  }
  if (!headers_.date) {
    damage("a fix before the flight date (HFDTE)");
    return;
  }
  if (summary_.fixes > 0 && fix->seconds < last_.seconds) {
    // Across midnight the time of day starts again; any other step back is damage.
    if (last_.seconds - fix->seconds <= HALF_DAY) {
      damage(fmt::format("the fix time goes back from {} to {}", timeOfDayText(last_.seconds),
                         timeOfDayText(fix->seconds)));
      return;
    }
    ++day_;
  }
  addFix(*fix, std::int64_t{day_} * SECONDS_PER_DAY + fix->seconds);
}

void IgcChecker::addFix(const Fix& fix, std::int64_t time) {
  FlightSummary& s = summary_;
  // The maxima start from the first fix and not from 0, or a flight wholly below sea level would
  // report 0 as its highest point.
  if (s.fixes == 0) {
    s.takeoff = s.landing = fix;
    s.takeoffTime = s.landingTime = time;
    s.highestGpsAltitude = fix.gpsAltitude;
    s.highestPressureAltitude = fix.pressureAltitude;
  }
  s.highestPressureAltitude = std::max(s.highestPressureAltitude, fix.pressureAltitude);
  // GPS altitudes of V fixes count only until the first valid fix, where addValidFix overwrites
  // the maximum. This must run before that call, which raises validFixes_.
  if (validFixes_ == 0) s.highestGpsAltitude = std::max(s.highestGpsAltitude, fix.gpsAltitude);
  ++s.fixes;
  last_ = fix;
  lastTime_ = time;
  // A recorder without a 3D fix (validity V) writes a stale or zero position and GPS altitude:
  // the track and the GPS altitude come from the valid fixes alone, when there are any.
  if (fix.valid) addValidFix(fix, time);
  // Fixes are handed on as they are read, so the sink may already have had many of them when
  // damage turns up later.
  if (sink_) sink_(fix, time);
}

void IgcChecker::addValidFix(const Fix& fix, std::int64_t time) {
  constexpr double RADIANS = std::numbers::pi / (180.0 * 60000.0);
  const double lat = fix.latitude * RADIANS;
  const double lon = fix.longitude * RADIANS;
  // The position as a point on the unit sphere. Distances between such points need no special case
  // at the 180 degree meridian.
  const Point point{std::cos(lat) * std::cos(lon), std::cos(lat) * std::sin(lon), std::sin(lat)};
  const auto dot = [](const Point& a, const Point& b) { return a.x * b.x + a.y * b.y + a.z * b.z; };
  FlightSummary& s = summary_;
  if (validFixes_ == 0) {
    first_ = point;
    firstValid_ = fix;
    firstValidTime_ = time;
    s.highestGpsAltitude = fix.gpsAltitude;
  } else {
    // The chord between two fixes, turned into the arc; for close fixes the two are the same.
    const double dx = point.x - lastPoint_.x, dy = point.y - lastPoint_.y,
                 dz = point.z - lastPoint_.z;
    const double chord = std::sqrt(dx * dx + dy * dy + dz * dz);
    // On the unit sphere an arc is 2 * asin(chord / 2). Below a chord of 1e-3, about 6.4 km, the
    // two differ by less than a millimetre. The min keeps rounding from pushing asin out of its
    // domain.
    const double step =
        (chord < 1e-3 ? chord : 2 * std::asin(std::min(1.0, chord / 2))) * EARTH_RADIUS;
    track_ += step;
    const std::int64_t elapsed = time - lastValidTime_;
    // Two fixes with the same time still add to the track, but give no speed, which avoids a
    // division by zero. A step of 60 m in 10 s is 6 m/s and counts as flying.
    if (elapsed > 0 && step / static_cast<double>(elapsed) >= TAKEOFF_SPEED) {
      if (!s.fromSpeed) {
        s.fromSpeed = true;
        // Takeoff is the fix where the first fast step began, not where it ended, so that step is
        // taken back off track_ and counts as flown distance.
        s.takeoff = lastValid_;
        s.takeoffTime = lastValidTime_;
        takeoffPoint_ = lastPoint_;
        trackAtTakeoff_ = track_ - step;
        closestToTakeoff_ = 1;
      }
      // Moved forward at every fast step, so it ends at the last one; slow steps between fast ones
      // stay part of the flight.
      s.landing = fix;
      s.landingTime = time;
      trackAtLanding_ = track_;
    }
    s.highestGpsAltitude = std::max(s.highestGpsAltitude, fix.gpsAltitude);
  }
  // The dot product of unit vectors falls as the distance grows, so the smallest one marks the
  // furthest fix, and the costly conversion to metres waits for finish.
  closestToFirst_ = std::min(closestToFirst_, dot(point, first_));
  if (s.fromSpeed) closestToTakeoff_ = std::min(closestToTakeoff_, dot(point, takeoffPoint_));
  ++validFixes_;
  // Stored last, because the step above needs the previous valid fix.
  lastValid_ = fix;
  lastValidTime_ = time;
  lastPoint_ = point;
}

IgcCheck IgcChecker::finish() {
  if (!damaged()) {
    // Bytes left here belong to a last line that had no LF.
    if (!pending_.empty()) {
      ++lines_;
      damage(securitySeen_ ? "bytes after the security record"
                           : "the file ends inside the line: cut short");
    } else if (lines_ == 0) {
      lines_ = 1;
      damage("not an IGC file: it is empty");
    } else if (!headers_.date) {
      damage("no flight date (HFDTE)");
    }
  }
  IgcCheck check;
  check.headers = headers_;
  FlightSummary& s = summary_;
  if (s.fixes > 0) {
    // Without any valid fix, takeoff stays as addFix set it, and since track_ is 0 and
    // closestToFirst_ is 1, both distances come out as 0.
    if (!s.fromSpeed) {
      // No fix at speed (or one fix): the flight is the whole record, from its first valid fix
      // to its last one when it has any.
      if (validFixes_ > 0) {
        s.takeoff = firstValid_;
        s.takeoffTime = firstValidTime_;
      }
      s.landing = validFixes_ > 0 ? lastValid_ : last_;
      s.landingTime = validFixes_ > 0 ? lastValidTime_ : lastTime_;
      trackAtTakeoff_ = 0;
      trackAtLanding_ = track_;
      closestToTakeoff_ = closestToFirst_;
    }
    s.distanceFlown = trackAtLanding_ - trackAtTakeoff_;
    // For unit vectors the squared chord is 2 - 2 * dot: a dot of 0.5 gives a chord of 1 and an
    // arc of 60 degrees, about 6670 km. The max guards against a dot rounded to just above 1.
    const double chord = std::sqrt(std::max(0.0, 2 - 2 * closestToTakeoff_));
    s.furthestFromTakeoff = 2 * std::asin(std::min(1.0, chord / 2)) * EARTH_RADIUS;
  }
  // Headers and summary are returned for a damaged file too, covering what was read before the
  // damage.
  check.summary = s;
  if (damaged()) {
    check.verdict = IgcVerdict::damaged;
    check.line = damagedLine_;
    check.reason = reason_;
  } else {
    check.verdict = securitySeen_ ? IgcVerdict::intactSigned : IgcVerdict::noSecurityRecord;
  }
  return check;
}

IgcCheck checkIgc(BytesView file, FixSink sink) {
  IgcChecker checker(std::move(sink));
  checker.feed(file);
  return checker.finish();
}

std::string dateText(const IgcDate& date) {
  return fmt::format("{:04}-{:02}-{:02}", date.year, date.month, date.day);
}

std::string timeOfDayText(std::int64_t seconds) {
  // 86403, three seconds into the second day, shows as "00:00:03".
  const std::int64_t t = seconds % SECONDS_PER_DAY;
  return fmt::format("{:02}:{:02}:{:02}", t / 3600, t / 60 % 60, t % 60);
}

}  // namespace zorva
