// Fuzz target for the IGC checker. Besides the sanitizers' checks it aborts when the pieces a file
// comes in change its verdict, when a verdict and its line disagree, when a fix read does not
// survive encoding again, when fix times step back, or when a summary figure is out of bounds.

#include <cmath>
#include <cstdint>

#include "support/fuzz_check.h"
#include "zorva/igc_file.h"

namespace zorva {
namespace {

void checkFile(BytesView raw) {
  std::int64_t lastTime = -1;
  const IgcCheck whole = checkIgc(raw, [&](const Fix& fix, std::int64_t time) {
    FUZZ_CHECK(time >= lastTime);
    lastTime = time;
    std::string reason;
    const Bytes line = encodeFix(fix);
    const auto back = decodeFix(BytesView(line).substr(0, B_RECORD_LENGTH), reason);
    FUZZ_CHECK(back && *back == fix);
  });
  FUZZ_CHECK((whole.verdict == IgcVerdict::damaged) == !whole.reason.empty());
  FUZZ_CHECK((whole.verdict == IgcVerdict::damaged) == (whole.line > 0));

  // The same file in two pieces, cut where its first byte says.
  const std::size_t cut = raw.empty() ? 0 : static_cast<unsigned char>(raw[0]) % (raw.size() + 1);
  IgcChecker pieces;
  pieces.feed(raw.substr(0, cut));
  pieces.feed(raw.substr(cut));
  const IgcCheck split = pieces.finish();
  FUZZ_CHECK(split.verdict == whole.verdict && split.line == whole.line &&
             split.reason == whole.reason && split.summary.fixes == whole.summary.fixes);

  const FlightSummary& s = whole.summary;
  if (s.fixes == 0) return;
  FUZZ_CHECK(s.duration() >= 0);
  FUZZ_CHECK(std::isfinite(s.distanceFlown) && s.distanceFlown >= 0);
  // No two points of the earth are further apart than half its circumference.
  FUZZ_CHECK(std::isfinite(s.furthestFromTakeoff) && s.furthestFromTakeoff >= 0 &&
             s.furthestFromTakeoff <= 20015100);
  FUZZ_CHECK(s.highestGpsAltitude >= MIN_ALTITUDE && s.highestGpsAltitude <= MAX_ALTITUDE);
}

}  // namespace
}  // namespace zorva

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zorva::checkFile(zorva::BytesView(reinterpret_cast<const char*>(data), size));
  return 0;
}
