/*
 * Feeds numbered frames, warnings and progress lines to a TraceBound over a real LogFile, then
 * compares the whole file, line by line, with an expected list. Trace holds the file and the
 * bound, frame() sends one wire line, and lines() ends the run and reads the result; whole() and
 * cut() build the two forms a frame may take.
 */
#include "base/trace_bound.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "base/log_file.h"
#include "support/test_dir.h"

namespace base {

using zorva::Bytes;
using zorva::bytesLiteral;

namespace {

using testsupport::TestDir;

// 600 bytes that say which frame they belong to, a control byte among them.
Bytes payload(int n) {
  Bytes out;
  // Each round adds 6 bytes, the control byte and five digits, so 100 rounds give exactly 600.
  while (out.size() < 600)
    out += fmt::format("\x02{:05}", n);
  return out;
}

struct Trace {
  TestDir dir{"trace-bound"};
  std::unique_ptr<LogFile> file;
  // Declared after `file`, which it borrows, so that it is destroyed first.
  std::unique_ptr<TraceBound> bound;

  Trace() {
    std::string error;
    file = LogFile::create(dir / "run.log", error);
    bound = std::make_unique<TraceBound>(*file);
  }
  void frame(int n, bool trouble = false) {
    const std::string header = fmt::format("Sent PAGE n={}", n);
    const Bytes bytes = payload(n);
    // The message differs from the header by " cut", so a line rendered from the message would
    // fail the comparison.
    bound->line(log::Level::debug, header + " cut",
                log::LineNote{log::LineNote::Kind::wire, trouble, header, bytes, true});
  }
  // The lines written, without their time.
  std::vector<std::string> lines() {
    // Held lines reach the file only here. Call it once per Trace: a second finish() would repeat
    // the total.
    bound->finish();
    std::vector<std::string> out;
    std::istringstream in(TestDir::read(dir / "run.log"));
    // Cuts through the first space, the one that ends the stamp.
    for (std::string line; std::getline(in, line);)
      out.push_back(line.substr(line.find(' ') + 1));
    return out;
  }
};

std::string whole(int n) {
  return fmt::format("DEBUG:root:Sent PAGE n={} {}", n, bytesLiteral(payload(n)));
}
std::string cut(int n) {
  return fmt::format("DEBUG:root:Sent PAGE n={} {}", n, TraceBound::shortBytes(payload(n)));
}

TEST(TraceBound, ALongCleanRunKeepsItsStartAndItsEndShortened) {
  Trace t;
  for (int n = 0; n < 1000; ++n)
    t.frame(n);
  const auto lines = t.lines();
  std::vector<std::string> expected;
  for (int n = 0; n < 200; ++n)
    expected.push_back(cut(n));
  // 1000 frames less the 200 of the head and the 32 still in the ring.
  expected.push_back("DEBUG:root:(768 wire-trace lines left out here)");
  for (int n = 968; n < 1000; ++n)
    expected.push_back(cut(n));
  expected.push_back(
      "DEBUG:root:Wire trace: 768 lines left out in all; --verbose or --log-file keep every line");
  EXPECT_EQ(lines, expected);
  // 16 bytes are two groups of 6 and 4 bytes of a third, so the cut falls inside a group at either
  // end.
  EXPECT_EQ(TraceBound::shortBytes(payload(7)),
            "b'\\x0200007\\x0200007\\x02000'...b'0007\\x0200007\\x0200007' (600 bytes)");
  EXPECT_EQ(TraceBound::shortBytes("short"), "b'short'");
}

// Trouble, on the wire or as a warning or an error, brings back every byte of the frames before
// it and of those after it.
TEST(TraceBound, TroubleKeepsTheExchangesAroundItWhole) {
  for (const bool asWarning : {false, true}) {
    SCOPED_TRACE(asWarning ? "warning" : "wire");
    Trace t;
    for (int n = 0; n < 1000; ++n) {
      if (n == 500 && asWarning) {
        // The warning takes the place of frame 500, so both cases expect the same counts.
        t.bound->line(log::Level::warning, "Something went wrong", {});
        continue;
      }
      t.frame(n, n == 500);
    }
    const auto lines = t.lines();
    std::vector<std::string> expected;
    for (int n = 0; n < 200; ++n)
      expected.push_back(cut(n));
    // 500 frames came before the trouble: 200 in the head, 32 in the ring, 268 dropped.
    expected.push_back("DEBUG:root:(268 wire-trace lines left out here)");
    for (int n = 468; n < 500; ++n)
      expected.push_back(whole(n));
    expected.push_back(asWarning ? "WARNING:root:Something went wrong" : whole(500));
    for (int n = 501; n < 533; ++n)
      expected.push_back(whole(n));
    // Frames 533 to 999 are 467, of which the ring keeps 32 and 435 are dropped.
    expected.push_back("DEBUG:root:(435 wire-trace lines left out here)");
    for (int n = 968; n < 1000; ++n)
      expected.push_back(cut(n));
    expected.push_back(
        "DEBUG:root:Wire trace: 703 lines left out in all; --verbose or --log-file keep every "
        "line");
    EXPECT_EQ(lines, expected);
  }
}

TEST(TraceBound, ProgressLinesAreKeptOneASecondAndPlainLinesInOrder) {
  Trace t;
  log::LineNote progress;
  progress.kind = log::LineNote::Kind::progress;
  // The first line is written at once. The others, as long as the loop takes under a second,
  // replace each other in the slot until frame 0 pushes out the last.
  for (int n = 0; n <= 100; ++n)
    t.bound->line(log::Level::info, fmt::format("Transmitting: {}.00%", n), progress);
  for (int n = 0; n < 300; ++n)
    t.frame(n);
  t.bound->line(log::Level::info, "Resetting device", {});
  t.frame(300);
  // A plain line comes after the frames held back before it: the file keeps the order.
  std::vector<std::string> expected = {"INFO:root:Transmitting: 0.00%",
                                       "INFO:root:Transmitting: 100.00%"};
  for (int n = 0; n < 200; ++n)
    expected.push_back(cut(n));
  // Of the 100 frames after the head, 68 fall out of the ring and 28 more go when the plain line
  // keeps only 4.
  expected.push_back("DEBUG:root:(96 wire-trace lines left out here)");
  for (int n = 296; n < 300; ++n)
    expected.push_back(cut(n));
  expected.push_back("INFO:root:Resetting device");
  // An info line grants no whole allowance, so this frame waits in the ring and finish() writes it
  // shortened.
  expected.push_back(cut(300));
  expected.push_back(
      "DEBUG:root:Wire trace: 96 lines left out in all; --verbose or --log-file keep every line");
  EXPECT_EQ(t.lines(), expected);
}

}  // namespace
}  // namespace base
