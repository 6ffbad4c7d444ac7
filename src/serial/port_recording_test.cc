/*
 * Checks the recorder and the parser of port recordings against each other. One test drives a
 * BufferedPort over a scripted transport with a PortRecorder attached, finishes the recording,
 * parses the file's text and compares the events with the calls made. The other builds recordings
 * of one event as text and checks which spellings of a number parseRecording takes and which it
 * refuses.
 */
#include "serial/port_recording.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <optional>
#include <string>

#include "serial/buffered_port.h"
#include "serial/interrupt.h"

namespace serial {
namespace {

using Kind = PortEvent::Kind;

// A transport that hands out scripted chunks, then reports the line gone.
class ScriptTransport : public Transport {
 public:
  explicit ScriptTransport(std::deque<Bytes> chunks) : chunks_(std::move(chunks)) {}
  // Ignores the deadline, so an empty chunk stands for a timed-out read without any waiting. Each
  // chunk has to fit the buffer, because the copy does not split it.
  std::size_t readSome(std::span<char> buffer, Deadline) override {
    if (chunks_.empty()) throw SerialError("could not read: the line is gone", PortFault::closed);
    const Bytes chunk = chunks_.front();
    chunks_.pop_front();
    std::copy(chunk.begin(), chunk.end(), buffer.begin());
    return chunk.size();
  }
  void write(BytesView) override {}
  void drain() override {}
  std::size_t available() override { return 7; }
  void discardInput() override {}
  void discardOutput() override {}
  void setBaudrate(std::uint32_t) override {}
  void setRts(bool) override {}
  void setDtr(bool) override {}
  ModemLines initialModemLines() const override { return {true, false}; }

 private:
  std::deque<Bytes> chunks_;
};

std::string readAll(std::FILE* file) {
  // The stream was last written to, and C requires repositioning it before it is read.
  std::rewind(file);
  std::string out;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
    out.append(buffer, n);
  return out;
}

// What the buffered layer records reads back as the same events, the bytes exactly.
TEST(PortRecording, EveryCallOfTheToolReadsBackAsItsEvent) {
  // All 256 byte values, so that quotes, backslashes, control bytes and bytes above 0x7F go
  // through the escaping.
  Bytes every;
  for (int i = 0; i < 256; ++i)
    every.push_back(static_cast<char>(i));
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  {
    // Declared before the port, so that it is destroyed after the port, which holds a pointer to
    // it.
    auto recorder = std::make_unique<PortRecorder>(file, "1.4.5", "zorva-serial \x01 x", "sim://");
    BufferedPort port(std::make_unique<ScriptTransport>(std::deque<Bytes>{every, "'\"", ""}),
                      {57600, 0.01, recorder.get()});
    EXPECT_EQ(port.read(256), every);
    EXPECT_EQ(port.inWaiting(), 7u);
    port.write("$PZRVP*1C\r\n");
    EXPECT_EQ(port.read(3), "'\"");  // the empty chunk after it is a timeout
    port.setBaudrate(921600);
    port.setRts(false);
    port.setDtr(true);
    port.resetInputBuffer();
    port.resetOutputBuffer();
    // The three scripted chunks are used up by now, so the transport throws and the recording gets
    // an error event.
    EXPECT_THROW((void)port.read(1), SerialError);
    // The pending interruption makes write throw without a sent event: the list below ends with
    // stop alone. It has to be cleared so that it does not reach later tests.
    requestInterruption();
    EXPECT_THROW(port.write("x"), Interrupted);
    clearInterruption();
    EXPECT_TRUE(recorder->finish());
  }
  const std::string text = readAll(file);
  std::fclose(file);
  std::string error;
  const auto recording = parseRecording(text, error);
  ASSERT_TRUE(recording) << error << "\n" << text;
  EXPECT_EQ(recording->version, "1.4.5");
  // The command stays as written in the file, with \x01 as four characters, whereas the bytes of
  // events are unescaped.
  EXPECT_EQ(recording->command, "zorva-serial \\x01 x");
  EXPECT_EQ(recording->port, "sim://");
  const std::vector<Kind> kinds = {
      Kind::open,          Kind::received, Kind::waiting, Kind::sent, Kind::received,
      Kind::timeout,       Kind::rate,     Kind::rts,     Kind::dtr,  Kind::discardInput,
      Kind::discardOutput, Kind::error,    Kind::stop};
  ASSERT_EQ(recording->events.size(), kinds.size()) << text;
  for (std::size_t i = 0; i < kinds.size(); ++i)
    EXPECT_EQ(recording->events[i].kind, kinds[i]) << i << "\n" << text;
  const auto& e = recording->events;
  EXPECT_EQ(e[0].value, 57600u);
  EXPECT_TRUE(e[0].lines.rts);
  EXPECT_FALSE(e[0].lines.dtr);
  EXPECT_EQ(e[1].bytes, every);
  EXPECT_EQ(e[2].value, 7u);
  EXPECT_EQ(e[3].bytes, "$PZRVP*1C\r\n");
  EXPECT_EQ(e[4].bytes, "'\"");
  EXPECT_EQ(e[6].value, 921600u);
  EXPECT_EQ(e[7].value, 0u);
  EXPECT_EQ(e[8].value, 1u);
  EXPECT_EQ(e[11].op, "read");
  EXPECT_EQ(e[11].bytes, "could not read: the line is gone");
  EXPECT_EQ(e[11].fault, PortFault::closed);  // a playback tells the user what a closed port does
  // Equal times are allowed, since two calls can fall within the same thousandth of a millisecond.
  for (std::size_t i = 1; i < e.size(); ++i)
    EXPECT_GE(e[i].ms, e[i - 1].ms);
}

// An event's time and a timeout's wait, written by the recorder with three decimals or by hand:
// a decimal number as std::from_chars reads one, anything else refused with its line.
TEST(PortRecording, TimesAndWaitsReadAsDecimalNumbers) {
  struct Case {
    const char* text;
    std::optional<double> value;  // nothing: the line is refused
  };
  // std::from_chars by itself takes -1, inf and nan, and in 1,5 or 0x10 it stops after the first
  // digit, so these cases need checks of the sign, of finiteness and of the whole field being
  // used. 1e400 is beyond the range of a double.
  const Case cases[] = {
      {"12.345", 12.345},
      {"0", 0.0},
      {"7", 7.0},
      {"0.001", 0.001},
      {"1e3", 1000.0},
      {"2.5E-1", 0.25},
      {"00012.5", 12.5},
      {".5", 0.5},
      {"5.", 5.0},
      {"123456789.125", 123456789.125},
      {"", std::nullopt},
      {"-1", std::nullopt},
      {"+1", std::nullopt},
      {"1,5", std::nullopt},
      {"1e", std::nullopt},
      {"inf", std::nullopt},
      {"nan", std::nullopt},
      {"0x10", std::nullopt},
      {"1.2.3", std::nullopt},
      {".", std::nullopt},
      {"1e400", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string text = std::string(RECORDING_MAGIC) +
                             " 1\nversion 1.4.5\ncommand x\nport p\n" + c.text + " timeout " +
                             c.text + "\nend\n";
    std::string error;
    const auto recording = parseRecording(text, error);
    if (!c.value) {
      EXPECT_FALSE(recording);
      EXPECT_NE(error.find("line 5: "), std::string::npos) << error;
      continue;
    }
    ASSERT_TRUE(recording) << error;
    ASSERT_EQ(recording->events.size(), 1u);
    EXPECT_EQ(recording->events[0].ms, *c.value);
    EXPECT_EQ(recording->events[0].waited, *c.value);
  }
}

}  // namespace
}  // namespace serial
