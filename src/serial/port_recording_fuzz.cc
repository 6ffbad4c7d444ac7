// Fuzz target for the reader of recordings (--port sim://play=FILE reads what a user sends), run
// by scripts/fuzz; the suite replays its seeds. Besides the sanitizers' checks it aborts when a
// recording it accepts holds an event outside what the format allows.

#include <cstdint>
#include <string>

#include "serial/port_recording.h"
#include "support/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string error;
  const auto recording = serial::parseRecording(text, error);
  FUZZ_CHECK(recording.has_value() == error.empty());
  if (!recording) return 0;
  using Kind = serial::PortEvent::Kind;
  for (const serial::PortEvent& e : recording->events) {
    FUZZ_CHECK(e.ms >= 0);
    if (e.kind == Kind::sent || e.kind == Kind::received) FUZZ_CHECK(!e.bytes.empty());
    if (e.kind == Kind::rate || e.kind == Kind::open) FUZZ_CHECK(e.value > 0);
    if (e.kind == Kind::rts || e.kind == Kind::dtr) FUZZ_CHECK(e.value <= 1);
    if (e.kind == Kind::error) FUZZ_CHECK(!e.op.empty());
  }
  return 0;
}
