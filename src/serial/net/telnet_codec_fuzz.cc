// Fuzz target for the Telnet and RFC 2217 decoding of what a server sends, run by scripts/fuzz;
// serial_test also runs it on seeded random input. Besides the sanitizers' checks it
// aborts when the decoder gives more data than it got, keeps an over-long sub-option, when the
// negotiation answers without bound, or when encoded data or commands do not decode to
// themselves.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "serial/net/telnet_codec.h"
#include "support/fuzz_check.h"

namespace serial::telnet {
namespace {

// As a server would send it: in reads of sizes the input's first bytes choose, so that commands
// are cut at every place.
void decodeInChunks(BytesView input) {
  if (input.size() < 2) return;
  const std::size_t step = 1 + static_cast<std::uint8_t>(input[0]) % 16;
  input.remove_prefix(1);
  Decoder decoder;
  Negotiator negotiator;
  std::size_t answered = negotiator.start().size();
  std::vector<Event> events;
  std::vector<char> data(step);
  for (std::size_t pos = 0; pos < input.size(); pos += step) {
    const BytesView chunk = input.substr(pos, step);
    events.clear();
    const std::size_t n = decoder.feed(chunk, data.data(), events);
    FUZZ_CHECK(n <= chunk.size());
    for (const Event& e : events) {
      FUZZ_CHECK(e.value.size() <= MAX_SUBOPTION);
      if (e.kind == Event::Kind::negotiation) {
        answered += negotiator.answer(e.command, e.option).size();
      }
      if (const auto answer = comPortAnswer(e)) {
        FUZZ_CHECK(answer->command < COM_PORT_COMMANDS);
        FUZZ_CHECK(answer->value.size() + 1 == e.value.size());
      }
    }
  }
  // Our own requests, then at most a few answers per option, whatever the server repeats.
  FUZZ_CHECK(answered <= 15 + 256 * 4 * 3);
}

void roundTrip(BytesView input) {
  Bytes wire;
  appendData(input, wire);
  const std::size_t cut = input.empty() ? 0 : static_cast<std::uint8_t>(input[0]);
  const std::uint8_t command = static_cast<std::uint8_t>(cut % COM_PORT_COMMANDS);
  const BytesView value = input.substr(0, std::min<std::size_t>(input.size(), MAX_SUBOPTION - 1));
  wire += comPortCommand(command, value);
  Decoder decoder;
  std::vector<Event> events;
  std::vector<char> data(wire.size());
  const std::size_t n = decoder.feed(wire, data.data(), events);
  FUZZ_CHECK(BytesView(data.data(), n) == input);
  FUZZ_CHECK(events.size() == 1);
  FUZZ_CHECK(events[0].kind == Event::Kind::subOption);
  FUZZ_CHECK(events[0].option == COM_PORT_OPTION);
  FUZZ_CHECK(events[0].value == static_cast<char>(command) + Bytes(value));
}

}  // namespace
}  // namespace serial::telnet

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const serial::telnet::BytesView input(reinterpret_cast<const char*>(data), size);
  serial::telnet::decodeInChunks(input);
  serial::telnet::roundTrip(input);
  return 0;
}
