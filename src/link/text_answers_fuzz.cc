// Fuzz target for the text link's reading of the device's answers: the input (after a first byte
// that picks the property asked for) is what the device sends, lines of any kind. What the link
// accepts must really be there: the ping acknowledgement as a whole, a property value from an
// answer for that property, without its separator or a line end.

#include <cstdint>

#include "link/text_communication.h"
#include "serial/host/fake_serial_port.h"
#include "support/fuzz_check.h"
#include "support/fuzz_quiet_log.h"

namespace device_link {

using base::FakeClock;
using protocol::CHECKSUM_MARK;
using protocol::deviceLine;
using protocol::FIELD_SEPARATOR;
using protocol::PING_ACK_SENTENCE;
using protocol::PROPERTY_ANSWER;
using protocol::ZORVA_EOL;
using zorva::Bytes;
using zorva::BytesView;

namespace {

constexpr BytesView PARAMETERS[] = {"DeviceName", "PartNumber", "id", "HwVersion"};

// The device answers the first sentence with the whole stream: sync's discarding of what was
// waiting before its first ping does not take it.
struct Device {
  explicit Device(BytesView stream) {
    port.onWrite([this, stream](BytesView) {
      if (!answered) port.feed(stream);
      answered = true;
    });
  }
  bool answered = false;
  serial::FakeSerialPort port;
  FakeClock clock;
  TextCommunication link{port, clock};
};

bool contains(BytesView text, BytesView part) {
  return text.find(part) != BytesView::npos;
}

}  // namespace
}  // namespace device_link

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace device_link;
  testsupport::quietLog();
  if (size == 0) return 0;
  const BytesView parameter = PARAMETERS[data[0] % std::size(PARAMETERS)];
  const BytesView stream(reinterpret_cast<const char*>(data) + 1, size - 1);
  const Bytes answerStart = Bytes(PROPERTY_ANSWER) + zorva::asciiUpper(parameter);

  {
    Device d(stream);
    if (d.link.sync()) FUZZ_CHECK(contains(stream, deviceLine(PING_ACK_SENTENCE)));
    FUZZ_CHECK(d.port.writes().size() <= TextCommunication::SYNC_ATTEMPTS);
  }
  {
    Device d(stream);
    // Every line read moves the clock on: a device that talks without end meets the deadline.
    d.clock.setStep(0.01);
    if (const auto value = d.link.readConfiguration(parameter, d.clock.now() + 5)) {
      // The name asked, whole: never a longer one that begins with it.
      FUZZ_CHECK(contains(stream, answerStart + FIELD_SEPARATOR) ||
                 contains(stream, answerStart + CHECKSUM_MARK));
      FUZZ_CHECK(contains(stream, *value));
      FUZZ_CHECK(value->find(FIELD_SEPARATOR) == Bytes::npos);
      FUZZ_CHECK(value->find(ZORVA_EOL) == Bytes::npos);  // a lone CR stays in a line
    }
  }
  {
    Device d(stream);
    d.clock.setStep(0.01);
    if (const auto value = d.link.setConfiguration(parameter, "1", d.clock.now() + 5)) {
      FUZZ_CHECK(*value == "1");
      FUZZ_CHECK(contains(stream, answerStart));
    }
  }
  return 0;
}
