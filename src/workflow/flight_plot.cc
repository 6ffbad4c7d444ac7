#include "workflow/flight_plot.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <numbers>
#include <string_view>

#include "base/utf8.h"
#include "workflow/flight_check.h"

namespace workflow {

using base::toValidUtf8;
using zorva::Bytes;
using zorva::BytesView;

namespace {

constexpr double WIDTH = 800;
constexpr double HEIGHT = 640;
constexpr double LEFT = 70;  // the plots' left edge, room for the altitude labels
constexpr double RIGHT = 780;
constexpr double BARO_TOP = 50;
constexpr double BARO_BOTTOM = 330;
constexpr double TRACK_TOP = 370;
constexpr double TRACK_BOTTOM = 620;
constexpr double METRES_PER_MILLI_MINUTE = 6371000.0 * std::numbers::pi / (180.0 * 60000.0);
// What a character of the sans-serif heading takes on average, bold included, in font sizes:
// on the wide side, so that an estimate of the heading's length is never short.
constexpr double HEADING_CHARACTER_WIDTH = 0.6;

// Text for XML: valid UTF-8, with the characters that mean markup escaped.
std::string xmlText(BytesView text) {
  std::size_t invalid = 0;
  const Bytes valid = toValidUtf8(text, invalid);
  std::string out;
  for (char c : valid) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// The characters of UTF-8 `text` (its bytes that start one).
double characters(std::string_view text) {
  return static_cast<double>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

// The first step of `steps` that divides `span` into at most `most` parts, else the last.
template <std::size_t N>
double stepFor(double span, const double (&steps)[N], double most) {
  for (double step : steps) {
    if (span / step <= most) return step;
  }
  return steps[N - 1];
}

// A linear map from [from0, from1] onto [to0, to1].
struct Scale {
  double from0, from1, to0, to1;
  [[nodiscard]] double operator()(double v) const {
    return to0 + (v - from0) * (to1 - to0) / (from1 - from0);
  }
};

void polyline(std::string& svg, const std::vector<PlotPoint>& points, const char* style,
              const auto& x, const auto& y) {
  svg += "<polyline fill=\"none\" ";
  svg += style;
  svg += " points=\"";
  auto out = std::back_inserter(svg);
  for (std::size_t i = 0; i < points.size(); ++i) {
    fmt::format_to(out, "{}{:.1f},{:.1f}", i == 0 ? "" : " ", x(points[i]), y(points[i]));
  }
  svg += "\"/>\n";
}

// The barogram's altitudes: from a0 to a1 in lines `step` apart, around every altitude of the
// fixes (pressure altitude of all, GPS altitude of the located ones).
struct AltitudeAxis {
  double a0, a1, step;
};

AltitudeAxis altitudeAxis(const std::vector<PlotPoint>& points,
                          const std::vector<PlotPoint>& located) {
  std::int32_t low = points.front().fix.pressureAltitude, high = low;
  for (const PlotPoint& p : points) {
    low = std::min(low, p.fix.pressureAltitude);
    high = std::max(high, p.fix.pressureAltitude);
  }
  for (const PlotPoint& p : located) {
    low = std::min(low, p.fix.gpsAltitude);
    high = std::max(high, p.fix.gpsAltitude);
  }
  const double step =
      stepFor(high - low, {10.0, 20.0, 50.0, 100.0, 200.0, 500.0, 1000.0, 2000.0, 5000.0}, 6);
  const double a0 = std::floor(low / step) * step;
  const double a1 = std::max(a0 + step, std::ceil(high / step) * step);
  return {a0, a1, step};
}

// The lines of the time of day across the barogram, labelled below it, over [t0, t1].
void timeLines(std::string& svg, const Scale& x, double t0, double t1) {
  auto out = std::back_inserter(svg);
  double timeStep =
      stepFor(t1 - t0, {60.0, 300.0, 600.0, 900.0, 1800.0, 3600.0, 7200.0, 10800.0, 21600.0}, 8);
  // A record over many days (no flight lasts that long) still gets a handful of ticks.
  if ((t1 - t0) / timeStep > 8) timeStep = std::ceil((t1 - t0) / 8 / 86400) * 86400;
  for (double t = std::ceil(t0 / timeStep) * timeStep; t <= t1; t += timeStep) {
    fmt::format_to(out,
                   "<line x1=\"{:.1f}\" y1=\"{}\" x2=\"{:.1f}\" y2=\"{}\" stroke=\"#ddd\"/>"
                   "<text x=\"{:.1f}\" y=\"{}\" text-anchor=\"middle\">{}</text>\n",
                   x(t), BARO_TOP, x(t), BARO_BOTTOM, x(t), BARO_BOTTOM + 14,
                   zorva::timeOfDayText(static_cast<std::int64_t>(t)).substr(0, 5));
  }
}

// The takeoff and the landing as dashed lines across the barogram, each with its time.
void takeoffAndLanding(std::string& svg, const zorva::FlightSummary& s, const Scale& x,
                       const std::vector<PlotPoint>& points) {
  // The labels lean into the plot, so that neither leaves the picture.
  const struct {
    std::int64_t time;
    const char* label;
    const char* anchor;
  } marks[] = {{s.takeoffTime, "takeoff", "start"}, {s.landingTime, "landing", "end"}};
  for (const auto& [time, label, anchor] : marks) {
    const double at = x(static_cast<double>(
        std::clamp<std::int64_t>(time, points.front().time, points.back().time)));
    fmt::format_to(std::back_inserter(svg),
                   "<line x1=\"{0:.1f}\" y1=\"{1}\" x2=\"{0:.1f}\" y2=\"{2}\" stroke=\"#2e7d32\" "
                   "stroke-dasharray=\"4 3\"/><text x=\"{0:.1f}\" y=\"{3}\" font-size=\"11\" "
                   "fill=\"#2e7d32\" text-anchor=\"{6}\">{4} {5}</text>\n",
                   at, BARO_TOP, BARO_BOTTOM, BARO_TOP - 4, label,
                   zorva::timeOfDayText(time).substr(0, 5), anchor);
  }
}

void barogram(std::string& svg, const zorva::IgcCheck& check, const std::vector<PlotPoint>& points,
              const std::vector<PlotPoint>& located) {
  auto out = std::back_inserter(svg);
  const double t0 = static_cast<double>(points.front().time);
  const double t1 = std::max(t0 + 1, static_cast<double>(points.back().time));
  const AltitudeAxis altitude = altitudeAxis(points, located);
  const Scale x{t0, t1, LEFT, RIGHT};
  const Scale y{altitude.a0, altitude.a1, BARO_BOTTOM, BARO_TOP};

  fmt::format_to(out,
                 "<rect x=\"{}\" y=\"{}\" width=\"{}\" height=\"{}\" fill=\"#f8f8f8\" "
                 "stroke=\"#999\"/>\n",
                 LEFT, BARO_TOP, RIGHT - LEFT, BARO_BOTTOM - BARO_TOP);
  svg += "<g font-size=\"11\" fill=\"#444\">\n";
  for (double a = altitude.a0; a <= altitude.a1 + 0.5; a += altitude.step) {
    fmt::format_to(out,
                   "<line x1=\"{}\" y1=\"{:.1f}\" x2=\"{}\" y2=\"{:.1f}\" stroke=\"#ddd\"/>"
                   "<text x=\"{}\" y=\"{:.1f}\" text-anchor=\"end\">{} m</text>\n",
                   LEFT, y(a), RIGHT, y(a), LEFT - 6, y(a) + 4, static_cast<long>(a));
  }
  timeLines(svg, x, t0, t1);
  svg += "</g>\n";
  polyline(
      svg, points, "stroke=\"#1f5fbf\" stroke-width=\"1.5\"",
      [&](const PlotPoint& p) { return x(static_cast<double>(p.time)); },
      [&](const PlotPoint& p) { return y(p.fix.pressureAltitude); });
  polyline(
      svg, located, "stroke=\"#c0392b\" stroke-width=\"1\"",
      [&](const PlotPoint& p) { return x(static_cast<double>(p.time)); },
      [&](const PlotPoint& p) { return y(p.fix.gpsAltitude); });
  takeoffAndLanding(svg, check.summary, x, points);
  fmt::format_to(out,
                 "<g font-size=\"11\"><text x=\"{}\" y=\"{}\" fill=\"#1f5fbf\">pressure "
                 "altitude</text><text x=\"{}\" y=\"{}\" fill=\"#c0392b\">GPS altitude</text>"
                 "<text x=\"{}\" y=\"{}\" fill=\"#444\" text-anchor=\"end\">UTC</text></g>\n",
                 LEFT + 8, BARO_TOP + 16, LEFT + 130, BARO_TOP + 16, RIGHT, BARO_BOTTOM + 28);
}

// The nicest length of 1, 2 or 5 times a power of ten up to `most` metres.
double scaleBarLength(double most) {
  double length = 1;
  for (double power = 1; power <= most; power *= 10) {
    for (double factor : {1.0, 2.0, 5.0}) {
      if (factor * power <= most) length = factor * power;
    }
  }
  return length;
}

void trackView(std::string& svg, const zorva::IgcCheck& check,
               const std::vector<PlotPoint>& points) {
  auto out = std::back_inserter(svg);
  std::int32_t south = points.front().fix.latitude, north = south;
  std::int32_t west = points.front().fix.longitude, east = west;
  for (const PlotPoint& p : points) {
    south = std::min(south, p.fix.latitude);
    north = std::max(north, p.fix.latitude);
    west = std::min(west, p.fix.longitude);
    east = std::max(east, p.fix.longitude);
  }
  // North up, metres the same both ways around the middle of the track.
  const double midLat = (south + north) / 2.0, midLon = (west + east) / 2.0;
  const double lonMetres =
      METRES_PER_MILLI_MINUTE * std::cos(midLat / 60000.0 * std::numbers::pi / 180.0);
  const double spanX = std::max(1.0, (east - west) * lonMetres);
  const double spanY = std::max(1.0, (north - south) * METRES_PER_MILLI_MINUTE);
  const double boxWidth = RIGHT - LEFT, boxHeight = TRACK_BOTTOM - TRACK_TOP;
  const double pixelsPerMetre = std::min((boxWidth - 20) / spanX, (boxHeight - 20) / spanY);
  const double cx = (LEFT + RIGHT) / 2, cy = (TRACK_TOP + TRACK_BOTTOM) / 2;
  const auto px = [&](const zorva::Fix& f) {
    return cx + (f.longitude - midLon) * lonMetres * pixelsPerMetre;
  };
  const auto py = [&](const zorva::Fix& f) {
    return cy - (f.latitude - midLat) * METRES_PER_MILLI_MINUTE * pixelsPerMetre;
  };
  fmt::format_to(out,
                 "<rect x=\"{}\" y=\"{}\" width=\"{}\" height=\"{}\" fill=\"#f8f8f8\" "
                 "stroke=\"#999\"/>\n",
                 LEFT, TRACK_TOP, boxWidth, boxHeight);
  polyline(
      svg, points, "stroke=\"#6a1b9a\" stroke-width=\"1.2\"",
      [&](const PlotPoint& p) { return px(p.fix); }, [&](const PlotPoint& p) { return py(p.fix); });
  const zorva::FlightSummary& s = check.summary;
  fmt::format_to(
      out,
      "<circle cx=\"{:.1f}\" cy=\"{:.1f}\" r=\"4\" fill=\"#2e7d32\"><title>takeoff</title>"
      "</circle>\n<circle cx=\"{:.1f}\" cy=\"{:.1f}\" r=\"4\" fill=\"none\" "
      "stroke=\"#2e7d32\" stroke-width=\"2\"><title>landing</title></circle>\n",
      px(s.takeoff), py(s.takeoff), px(s.landing), py(s.landing));
  // The scale bar at the bottom left, north at the top right.
  const double bar = scaleBarLength(boxWidth / 4 / pixelsPerMetre);
  const double barPixels = bar * pixelsPerMetre;
  const std::string barLabel =
      bar >= 1000 ? fmt::format("{} km", bar / 1000) : fmt::format("{} m", bar);
  fmt::format_to(out,
                 "<g font-size=\"11\" fill=\"#444\" stroke=\"#444\"><line x1=\"{0}\" y1=\"{1}\" "
                 "x2=\"{2:.1f}\" y2=\"{1}\" stroke-width=\"2\"/><text x=\"{0}\" y=\"{3}\" "
                 "stroke=\"none\">{4}</text>\n<line x1=\"{5}\" y1=\"{6}\" x2=\"{5}\" y2=\"{7}\" "
                 "stroke-width=\"1.5\"/><path d=\"M{5} {7} l-4 8 h8 z\"/><text x=\"{5}\" "
                 "y=\"{8}\" text-anchor=\"middle\" stroke=\"none\">N</text></g>\n",
                 LEFT + 10, TRACK_BOTTOM - 10, LEFT + 10 + barPixels, TRACK_BOTTOM - 14, barLabel,
                 RIGHT - 16, TRACK_TOP + 44, TRACK_TOP + 20, TRACK_TOP + 16);
}

}  // namespace

void PlotFixes::add(const zorva::Fix& fix, std::int64_t time) {
  last_ = {time, fix};
  if (seen_++ % stride_ != 0) return;
  kept_.push_back(last_);
  if (kept_.size() < 2 * MAX_PLOT_POINTS) return;
  // Every other one goes, and from now on every other fix is kept.
  for (std::size_t i = 1; i < MAX_PLOT_POINTS; ++i)
    kept_[i] = kept_[2 * i];
  kept_.resize(MAX_PLOT_POINTS);
  stride_ *= 2;
}

std::vector<PlotPoint> PlotFixes::points() const {
  if (seen_ <= MAX_PLOT_POINTS) return kept_;
  std::vector<PlotPoint> points;
  const std::size_t step = (kept_.size() + MAX_PLOT_POINTS - 2) / (MAX_PLOT_POINTS - 1);
  for (std::size_t i = 0; i < kept_.size(); i += step)
    points.push_back(kept_[i]);
  if ((seen_ - 1) % stride_ != 0 || (kept_.size() - 1) % step != 0) points.push_back(last_);
  return points;
}

std::string flightSvg(const zorva::IgcCheck& check, const std::vector<PlotPoint>& points) {
  const zorva::IgcHeaders& h = check.headers;
  std::string title = h.pilot.empty() ? "Unknown pilot" : xmlText(h.pilot);
  if (!h.gliderType.empty() || !h.gliderId.empty()) {
    title += " \xc2\xb7 " + xmlText(h.gliderType);
    if (!h.gliderId.empty()) title += (h.gliderType.empty() ? "" : " ") + xmlText(h.gliderId);
  }
  if (h.date) title += " \xc2\xb7 " + zorva::dateText(*h.date);
  // A picture travels without the lines that came with it: a flight that is not intact (damaged,
  // cut short, unsigned) says so in its title, with the line of the damage, so that a cut
  // flight's last fix is not read as its landing.
  std::string heading = title;
  if (check.verdict != zorva::IgcVerdict::intactSigned) {
    const std::string verdict = xmlText(verdictText(check));
    title += " \xc2\xb7 " + verdict;
    heading += " \xc2\xb7 <tspan fill=\"#c0392b\" font-weight=\"bold\">" + verdict + "</tspan>";
  }
  // A heading too long for the picture gets a smaller font rather than losing its end, where the
  // verdict stands, past the picture's edge.
  const double headingSize =
      std::clamp((WIDTH - LEFT - 10) / (characters(title) * HEADING_CHARACTER_WIDTH), 8.0, 16.0);

  std::string svg(PICTURE_HEAD);
  svg += fmt::format(
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"{0}\" height=\"{1}\" viewBox=\"0 0 {0} "
      "{1}\" font-family=\"sans-serif\">\n<title>{2}</title>\n"
      "<rect width=\"{0}\" height=\"{1}\" fill=\"white\"/>\n"
      "<text x=\"{3}\" y=\"24\" font-size=\"{5:.3g}\" fill=\"#222\">{4}</text>\n",
      WIDTH, HEIGHT, title, LEFT, heading, headingSize);
  // A fix without a 3D fix (validity V) has no position or GPS altitude worth drawing: the track
  // and the GPS altitude are drawn from the valid fixes, when there are any.
  std::vector<PlotPoint> located;
  std::copy_if(points.begin(), points.end(), std::back_inserter(located),
               [](const PlotPoint& p) { return p.fix.valid; });
  if (located.empty()) located = points;
  barogram(svg, check, points, located);
  trackView(svg, check, located);
  svg += "</svg>\n";
  return svg;
}

}  // namespace workflow
