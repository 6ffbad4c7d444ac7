// Fuzz target for capture files and the UTF-8 scanner under them. Every replayable line must be
// valid UTF-8 without a line end, and the lines written back in the plain form must read back the
// same. The scanner must agree with itself: repaired text is valid, valid text stays as it is.

#include <cstdint>
#include <string>

#include "base/utf8.h"
#include "support/fuzz_check.h"
#include "support/fuzz_quiet_log.h"
#include "workflow/serial_replay.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace workflow;
  testsupport::quietLog();
  const zorva::BytesView content(reinterpret_cast<const char*>(data), size);

  std::size_t invalid = 0;
  const zorva::Bytes repaired = base::toValidUtf8(content, invalid);
  FUZZ_CHECK(base::isValidUtf8(repaired));
  FUZZ_CHECK((invalid == 0) == base::isValidUtf8(content));
  if (invalid == 0) FUZZ_CHECK(repaired == content);
  std::size_t again = 0;
  FUZZ_CHECK(base::toValidUtf8(repaired, again) == repaired && again == 0);
  FUZZ_CHECK(base::utf8Width(repaired) <= repaired.size());
  for (std::size_t pos = 0; pos < content.size();) {
    std::size_t subpart = 0;
    const std::size_t n = base::utf8SequenceLength(content, pos, &subpart);
    FUZZ_CHECK(n <= 4 && pos + n <= content.size());
    FUZZ_CHECK(n > 0 || (subpart >= 1 && subpart <= 3));
    pos += n > 0 ? n : subpart;
  }

  const Capture capture = parseCapture(content);
  zorva::Bytes plain;
  for (const CaptureLine& line : capture.lines) {
    FUZZ_CHECK(!line.payload.empty());
    FUZZ_CHECK(base::isValidUtf8(line.payload));
    FUZZ_CHECK(line.payload.find_first_of("\r\n") == zorva::Bytes::npos);
    plain += std::to_string(line.timestamp) + " " + line.payload + "\n";
  }
  const Capture reread = parseCapture(plain);
  FUZZ_CHECK(reread.lines == capture.lines);
  FUZZ_CHECK(reread.invalidSequences == 0);
  return 0;
}
