#include "base/progress_bar.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "base/utf8.h"

namespace base::progress {
namespace {

// A terminal that keeps every write with the fake clock's time.
struct Terminal {
  struct Write {
    double time;
    std::string text;
  };
  FakeClock clock{0.0};
  std::size_t columns = 80;
  std::vector<Write> writes;
  ProgressBar bar{[this](std::string_view text) {
                    writes.push_back({clock.now(), std::string(text)});
                  },
                  [this] { return columns; }, clock};

  // Writes that redraw the bar in place: no line end in them.
  [[nodiscard]] std::vector<Write> redraws() const {
    std::vector<Write> out;
    for (const auto& w : writes)
      if (w.text.starts_with('\r') && !w.text.ends_with('\n')) out.push_back(w);
    return out;
  }
};

// The bar's text without the carriage return before it and the erase after it.
std::string shown(const std::string& write) {
  std::string text = write.substr(1);
  const auto erase = text.find("\x1b[K");
  return erase == std::string::npos ? text : text.substr(0, erase);
}

TEST(ProgressBar, RedrawsAFewTimesASecondOnALongTransfer) {
  // An 8 MiB obstacle database in 512-byte pages at 57600 bit/s: about 24 minutes, 16384 steps.
  Terminal t;
  constexpr std::uint64_t SIZE = 8u << 20;
  constexpr std::uint64_t PAGE = 512;
  constexpr double BYTES_PER_SECOND = 5760.0;
  t.bar.begin("Obstacle database", SIZE);
  for (std::uint64_t done = PAGE; done <= SIZE; done += PAGE) {
    t.clock.advance(PAGE / BYTES_PER_SECOND);
    t.bar.step(done, 100.0 * static_cast<double>(done) / SIZE, "unused");
  }
  t.bar.end(true, SIZE);

  const auto redraws = t.redraws();
  std::map<long, int> perSecond;
  for (const auto& r : redraws)
    ++perSecond[static_cast<long>(r.time)];
  for (const auto& [second, count] : perSecond)
    EXPECT_LE(count, 4) << "second " << second;
  const double seconds = SIZE / BYTES_PER_SECOND;
  // Still a live display: about four redraws in every second of the transfer.
  EXPECT_GE(redraws.size(), static_cast<std::size_t>(seconds * 3.5));
  EXPECT_LE(redraws.size(), static_cast<std::size_t>(seconds * 4) + 2);
  EXPECT_EQ(t.writes.back().text,
            "\rObstacle database: done, 8.00 MiB in 24:16 (5.6 KiB/s)\x1b[K\n");
}

TEST(ProgressBar, ShowsPercentBytesRateAndTimeLeft) {
  struct Case {
    std::uint64_t total;
    double percent;  // as the device reports it
    std::size_t columns;
    std::string line;
  } cases[] = {
      {40960, 25.0, 100,
       "Flash image [#######-----------------------]  25%   10.0 KiB    1.0 KiB/s    0:30 left"},
      // Without a total the device's percentage counts, and the time left follows from it.
      {0, 50.0, 100,
       "Flash image [###############---------------]  50%   10.0 KiB    1.0 KiB/s    0:10 left"},
      // Narrower: the bar graphic goes first, then the label is cut, then the figures.
      {40960, 25.0, 60, "Flash image  25%   10.0 KiB    1.0 KiB/s    0:30 left"},
      {40960, 25.0, 48, "Fl...  25%   10.0 KiB    1.0 KiB/s    0:30 left"},
      {40960, 25.0, 40, " 25%   10.0 KiB    1.0 KiB/s    0:30 le"},
  };
  for (const auto& c : cases) {
    Terminal t;
    t.columns = c.columns;
    t.bar.begin("Flash image", c.total);
    t.clock.advance(10.0);
    t.bar.step(10240, c.percent, "unused");
    const std::string line = shown(t.redraws().back().text);
    EXPECT_EQ(line, c.line) << c.columns;
    EXPECT_LT(utf8Width(line), c.columns);
  }
}

TEST(ProgressBar, LogLinesGoAboveTheBarAndABrokenTransferSaysWhere) {
  Terminal t;
  t.bar.printAbove("INFO:root:Selecting flight record 0");
  EXPECT_EQ(t.writes.back().text, "INFO:root:Selecting flight record 0\n");
  t.bar.begin("a.igc", 0);
  t.clock.advance(2.0);
  t.bar.step(2048, 40.0, "unused");
  const std::string bar = shown(t.writes.back().text);
  t.bar.printAbove("ERROR:root:Error retrieving igc readout");
  EXPECT_EQ(t.writes.back().text,
            "\r\x1b[KERROR:root:Error retrieving igc readout\n" + bar + "\x1b[K");
  t.bar.end(false, 0);
  EXPECT_EQ(t.writes.back().text,
            "\ra.igc: broken off at 40%, 2.0 KiB in 0:02 (1.0 KiB/s)\x1b[K\n");
  // With no bar on the line, nothing is cleared or drawn again.
  t.bar.printAbove("INFO:root:Resetting device");
  EXPECT_EQ(t.writes.back().text, "INFO:root:Resetting device\n");
}

// Between transfers the line says what the tool waits for; log lines go above it, a transfer
// takes the line over, and a wait that ends clears it.
TEST(ProgressBar, ShowsTheWaitingBetweenTransfers) {
  Terminal t;
  t.columns = 40;
  t.bar.waiting("Waiting for the device on /dev/ttyUSB0: attempt 2 of 200");
  EXPECT_EQ(t.writes.back().text, "\rWaiting for the device on /dev/ttyUS...\x1b[K");
  t.bar.printAbove("INFO:root:The device does not answer");
  EXPECT_EQ(t.writes.back().text,
            "\r\x1b[KINFO:root:The device does not answer\nWaiting for the device on "
            "/dev/ttyUS...\x1b[K");
  t.bar.waiting("");
  EXPECT_EQ(t.writes.back().text, "\r\x1b[K");
  t.bar.printAbove("INFO:root:Text communication synchronized");
  EXPECT_EQ(t.writes.back().text, "INFO:root:Text communication synchronized\n");

  t.bar.waiting("Waiting for the device on sim://: attempt 3 of 10");
  t.bar.begin("flash.bin", 100);
  EXPECT_NE(shown(t.writes.back().text).find("0%"), std::string::npos);
  const std::size_t writes = t.writes.size();
  t.bar.waiting("Waiting for the device on sim://: attempt 4 of 10");  // the bar keeps its line
  EXPECT_EQ(t.writes.size(), writes);
  t.bar.end(true, 100);
  t.bar.printAbove("INFO:root:Resetting device");
  EXPECT_EQ(t.writes.back().text, "INFO:root:Resetting device\n");
}

TEST(ProgressBar, ByteCountsAndDurations) {
  EXPECT_EQ(byteCount(0), "0 B");
  EXPECT_EQ(byteCount(1023), "1023 B");
  EXPECT_EQ(byteCount(1536), "1.5 KiB");
  EXPECT_EQ(byteCount(5.5 * 1024 * 1024), "5.50 MiB");
  EXPECT_EQ(duration(7.4), "0:07");
  EXPECT_EQ(duration(754), "12:34");
  EXPECT_EQ(duration(3723), "1:02:03");
}

}  // namespace
}  // namespace base::progress
