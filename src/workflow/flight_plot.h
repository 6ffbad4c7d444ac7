#pragma once

// The picture of a flight: one self-contained SVG document with the barogram (pressure and GPS
// altitude over UTC time, takeoff and landing marked) above a small track view (north up, with a
// scale bar), titled with the pilot, glider and date of the file's headers and, when the flight
// is not intact with its security record, its verdict. Pure text: any browser shows it, nothing
// else is needed.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "zorva/igc_file.h"

namespace workflow {

// The most fixes a picture draws. A plot of 720 pixels shows no more; a longer flight is drawn
// through every k-th fix (its first and last kept), which keeps an hour at one fix a second far
// below 100 KiB.
inline constexpr std::size_t MAX_PLOT_POINTS = 1000;

// The first lines of every picture the tool draws: the mark by which it knows its own, the only
// files a new picture may replace.
inline constexpr std::string_view PICTURE_HEAD =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!-- Flight picture drawn by zorva-serial: drawing the flight again replaces it -->\n";

struct PlotPoint {
  std::int64_t time = 0;  // seconds from midnight of the flight date
  zorva::Fix fix;
};

// The fixes of a flight as they are read, thinned on the way: never more than 2 *
// MAX_PLOT_POINTS are kept, however long the file.
class PlotFixes {
 public:
  void add(const zorva::Fix& fix, std::int64_t time);
  // At most MAX_PLOT_POINTS fixes in order: all of them when there are no more, else every k-th
  // with the first and the last.
  [[nodiscard]] std::vector<PlotPoint> points() const;

 private:
  std::vector<PlotPoint> kept_;
  PlotPoint last_;
  std::size_t seen_ = 0;
  std::size_t stride_ = 1;
};

// The SVG document of the flight of `check` drawn through `points` (which must not be empty):
// three polylines (pressure altitude, GPS altitude, track), each with one vertex per point.
[[nodiscard]] std::string flightSvg(const zorva::IgcCheck& check,
                                    const std::vector<PlotPoint>& points);

}  // namespace workflow
