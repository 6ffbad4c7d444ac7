/*
 * Feeds the telnet codec byte sequences such as a server would send and compares the data bytes,
 * events and replies with literal expectations. decode() passes a list of reads through one
 * Decoder, so a command split between reads has to survive in the decoder's state. The negotiator
 * tests likewise make all their calls on one object, where each reply depends on the calls before
 * it. The last test hands random streams to the fuzz entry point, which checks its own invariants.
 */
#include "serial/net/telnet_codec.h"

#include <random>
#include <vector>

#include <gtest/gtest.h>

// Defined in telnet_codec_fuzz.cc, which must be linked into this test; the C linkage has to match
// the definition there.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace serial::telnet {
namespace {

// Takes ints because values above 127, such as IAC or 0xE1, would be narrowing errors in a list of
// char.
Bytes bytes(std::initializer_list<int> values) {
  Bytes out;
  for (const int v : values)
    out.push_back(static_cast<char>(v));
  return out;
}

struct Decoded {
  Bytes data;
  std::vector<Event> events;
};

// Feeds each read in turn to one decoder, as the reads of a connection.
Decoded decode(const std::vector<Bytes>& reads) {
  Decoder decoder;
  Decoded out;
  for (const Bytes& read : reads) {
    // Room for the read itself is enough, since a doubled IAC shrinks to one byte and commands
    // yield no data.
    std::vector<char> data(read.size());
    const std::size_t n = decoder.feed(read, data.data(), out.events);
    out.data.append(data.data(), n);
  }
  return out;
}

TEST(TelnetDecoderTest, SplitsDataFromCommandsWhereverTheReadsAreCut) {
  // 101 is SERVER_OFFSET + SET_BAUDRATE, and 00 00 E1 00 is 57600 in big-endian order.
  const Bytes baudAnswer = bytes({IAC, SB, COM_PORT_OPTION, 101, 0, 0, 0xE1, 0, IAC, SE});
  struct Case {
    const char* what;
    std::vector<Bytes> reads;
    Bytes data;
    std::size_t events;
  };
  const Case cases[] = {
      {"plain data", {"ab"}, "ab", 0},
      {"doubled IAC is one data byte", {bytes({'a', IAC, IAC, 'b'})}, bytes({'a', IAC, 'b'}), 0},
      {"IAC at the end of a read",
       {bytes({'a', IAC}), bytes({IAC, 'b'})},
       bytes({'a', IAC, 'b'}),
       0},
      {"NOP and GA carry nothing", {bytes({'a', IAC, 241, IAC, 249, 'b'})}, "ab", 0},
      {"negotiation between data", {bytes({'a', IAC, DO, BINARY, 'b'})}, "ab", 1},
      {"negotiation cut after its command", {bytes({'a', IAC, WILL}), bytes({ECHO, 'b'})}, "ab", 1},
      {"sub-option cut at every byte",
       [&] {
         // Ten reads of one byte, then "z": the event can only come with the tenth, and "z" shows
         // that the decoder is back to plain data.
         std::vector<Bytes> r;
         for (const char c : baudAnswer)
           r.emplace_back(1, c);
         r.emplace_back("z");
         return r;
       }(),
       "z", 1},
      {"sub-option cut off by a negotiation",
       {bytes({IAC, SB, COM_PORT_OPTION, 101, 1, IAC, DO, BINARY, 'x'})},
       "x",
       1},
      {"truncated sub-option holds back what follows until it ends",
       {bytes({IAC, SB, COM_PORT_OPTION, 107, 'a', 'b'})},
       "",
       0},
  };
  for (const Case& c : cases) {
    const Decoded d = decode(c.reads);
    EXPECT_EQ(d.data, c.data) << c.what;
    EXPECT_EQ(d.events.size(), c.events) << c.what;
  }
}

TEST(TelnetDecoderTest, SubOptionValueIsUndoubledAndReadAsAnAnswer) {
  // 0xFF00FF is 00 FF 00 FF on four bytes, so the wire carries two doubled bytes. Left doubled,
  // the value would be six bytes long and baudrateOf() would give nothing.
  const Decoded d = decode({comPortCommand(SERVER_OFFSET + SET_BAUDRATE, baudrateValue(0xFF00FF))});
  ASSERT_EQ(d.events.size(), 1u);
  const auto answer = comPortAnswer(d.events[0]);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->command, SET_BAUDRATE);
  EXPECT_EQ(baudrateOf(answer->value), 0xFF00FFu);
  // Our own commands (codes below 100) echoed back are no answers.
  EXPECT_FALSE(
      comPortAnswer(decode({comPortCommand(SET_BAUDRATE, baudrateValue(9600))}).events[0]));
}

TEST(TelnetDecoderTest, OverlongSubOptionIsDroppedWholeAndReported) {
  Bytes hostile = bytes({IAC, SB, COM_PORT_OPTION, 100});
  // Far beyond MAX_SUBOPTION. The decoder must go on skipping to the closing IAC SE, or the rest
  // of the payload would show up as data before "data".
  hostile += Bytes(100000, 'S');
  hostile += bytes({IAC, SE});
  hostile += "data";
  const Decoded d = decode({hostile});
  EXPECT_EQ(d.data, "data");
  ASSERT_EQ(d.events.size(), 1u);
  EXPECT_EQ(d.events[0].kind, Event::Kind::oversized);
  EXPECT_TRUE(d.events[0].value.empty());
}

TEST(TelnetNegotiatorTest, AsksForItsOptionsAndAnswersOnlyWhatIsDue) {
  Negotiator n;
  EXPECT_EQ(n.start(), bytes({IAC, WILL, BINARY, IAC, DO, BINARY, IAC, WILL, SUPPRESS_GO_AHEAD, IAC,
                              DO, SUPPRESS_GO_AHEAD, IAC, WILL, COM_PORT_OPTION}));
  struct Step {
    std::uint8_t command;
    std::uint8_t option;
    Bytes reply;
  };
  // The order matters: the first two replies are empty only because start() has already asked, and
  // the third because the first step settled the option.
  const Step steps[] = {
      {DO, BINARY, ""},                        // the answer to our WILL
      {WILL, BINARY, ""},                      // the answer to our DO
      {DO, BINARY, ""},                        // already so: never acknowledged again
      {WILL, ECHO, bytes({IAC, DONT, ECHO})},  // the server echoing us: refused
      {DO, ECHO, bytes({IAC, WONT, ECHO})},    // echoing the server: refused
      {DONT, ECHO, ""},                        // already off
      {WONT, SUPPRESS_GO_AHEAD, ""},           // refuses our DO: nothing to answer
      {WILL, SUPPRESS_GO_AHEAD, bytes({IAC, DO, SUPPRESS_GO_AHEAD})},  // changed its mind
      {DONT, BINARY, bytes({IAC, WONT, BINARY})},                      // switched off: confirmed
      {DO, COM_PORT_OPTION, ""},
  };
  for (const Step& s : steps) {
    EXPECT_EQ(n.answer(s.command, s.option), s.reply) << int(s.command) << " " << int(s.option);
  }
  EXPECT_TRUE(n.comPortAccepted());
  // DONT BINARY switched off our side, and binary() needs both.
  EXPECT_FALSE(n.binary());
}

TEST(TelnetNegotiatorTest, EndlessRequestsGetBoundedAnswersAndRefusalIsSeen) {
  Negotiator n;
  (void)n.start();
  std::size_t answered = 0;
  for (int i = 0; i < 10000; ++i) {
    answered += n.answer(DO, 99).size();
    // DO and DONT in turn change the state on every pass, so silence about settled states would
    // not end the exchange; the count of answers per option does.
    answered += n.answer(i % 2 ? DONT : DO, SUPPRESS_GO_AHEAD).size();
  }
  // Two options, four answers each, three bytes an answer: 24 bytes for 20000 requests.
  EXPECT_LE(answered, 2u * 4 * 3);
  EXPECT_FALSE(n.comPortRefused());
  EXPECT_EQ(n.answer(DONT, COM_PORT_OPTION), "");
  EXPECT_TRUE(n.comPortRefused());
  EXPECT_FALSE(n.comPortAccepted());
}

TEST(TelnetEncoderTest, DoublesIacInDataAndInCommandValues) {
  Bytes wire;
  appendData(bytes({1, IAC, 2}), wire);
  EXPECT_EQ(wire, bytes({1, IAC, IAC, 2}));
  // 255 encodes as 00 00 00 FF. The doubled last byte meets the IAC of the closing IAC SE, hence
  // three in a row.
  EXPECT_EQ(comPortCommand(SET_BAUDRATE, baudrateValue(255)),
            bytes({IAC, SB, COM_PORT_OPTION, SET_BAUDRATE, 0, 0, 0, IAC, IAC, IAC, SE}));
  EXPECT_EQ(baudrateOf(baudrateValue(921600)), 921600u);
  EXPECT_FALSE(baudrateOf("abc"));
}

// The fuzz target's own invariants on seeded random input: streams rich in IAC and commands.
TEST(TelnetFuzzTargetTest, HoldsOnRandomServerStreams) {
  // A fixed seed gives the same streams on every run, so a failure can be repeated.
  std::mt19937 rng(2217);
  // IAC stands twice to be drawn twice as often as the others. Two bytes in three come from this
  // list, the rest are arbitrary.
  const int alphabet[] = {IAC, IAC, SB, SE, WILL, WONT, DO, DONT, COM_PORT_OPTION, 101, 0, 'a'};
  for (int i = 0; i < 3000; ++i) {
    std::vector<std::uint8_t> input(rng() % 600);
    for (auto& b : input)
      b = rng() % 3 ? static_cast<std::uint8_t>(alphabet[rng() % std::size(alphabet)])
                    : static_cast<std::uint8_t>(rng());
    ASSERT_EQ(LLVMFuzzerTestOneInput(input.data(), input.size()), 0);
  }
}

}  // namespace
}  // namespace serial::telnet
