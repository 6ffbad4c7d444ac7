/*
 * Checks the option parser on text alone, then a whole simulated device through its port. The
 * parser tests compare the fields of the resulting config or the exact error text, and hold the
 * help against what really parses. exerciseDevice runs one conversation, in text mode, at a wrong
 * rate and in binary mode, over whichever port it is given, and the SimPort tests pass it one
 * opened by name and one in memory. It keeps its own reference to the device, so that the device's
 * records can be read after the port has closed.
 */
#include "sim/sim_port.h"

#include <gtest/gtest.h>

#include "protocol/text_sentence.h"

namespace sim {
namespace {

TEST(SimulatorOptions, Accepted) {
  EXPECT_EQ(parseSimulatorOptions("").content.flights.size(), DEFAULT_FLIGHTS);

  // The bare form also silences text mode and starts at frame 1, the first there is; "silent=4"
  // leaves text mode answering and frames 1 to 3 as well.
  const DeviceConfig silent = parseSimulatorOptions("silent");
  EXPECT_TRUE(silent.faults.silentText);
  EXPECT_EQ(silent.faults.silentFromFrame, 1u);
  EXPECT_FALSE(parseSimulatorOptions("silent=4").faults.silentText);
  EXPECT_EQ(parseSimulatorOptions("silent=4").faults.silentFromFrame, 4u);

  // Repeated options add up: nack=3 and nack=5-7 give four frames, without frame 4.
  const DeviceConfig mixed =
      parseSimulatorOptions("nack=3,nack=5-7,corrupt=2-3,noise=4,flights=0,block=64");
  EXPECT_EQ(mixed.faults.nackFrames, (std::set<std::size_t>{3, 5, 6, 7}));
  EXPECT_FALSE(mixed.faults.nackAll);
  EXPECT_EQ(mixed.faults.corruptFrames, (std::set<std::size_t>{2, 3}));
  EXPECT_EQ(mixed.faults.noiseBytes, 4u);
  EXPECT_TRUE(mixed.content.flights.empty());
  EXPECT_EQ(mixed.igcBlockSize, 64u);

  // The range that ends at the largest frame number is one frame, not a loop without end.
  EXPECT_EQ(parseSimulatorOptions("corrupt=18446744073709551615").faults.corruptFrames,
            (std::set<std::size_t>{18446744073709551615u}));
  EXPECT_TRUE(parseSimulatorOptions("nack=all").faults.nackAll);
  EXPECT_EQ(parseSimulatorOptions("flights=256").content.flights.size(), 256u);
  // The largest image allowed is really built here, 32768 pages of 512 bytes or 16 MiB.
  const DeviceContent flash = parseSimulatorOptions("flash=32768").content;
  EXPECT_EQ(flash.flashPageCount(), MAX_FLASH_PAGES);
  EXPECT_TRUE(parseSimulatorOptions("flash=0").content.flashImage.empty());
  EXPECT_EQ(parseSimulatorOptions("speed=9600").baudrate, 9600u);
  EXPECT_EQ(parseSimulatorOptions("gps").unrelatedSentences,
            std::vector<Bytes>{protocol::deviceLine(DEMO_GPS_SENTENCE)});
}

// corrupt= and lose= share their range reading: each fills its own set, the widest range allowed
// (4096 frames) whole, and one that ends at the largest frame number as one frame.
TEST(SimulatorOptions, FrameRangesFillTheirOwnFault) {
  // The largest 64-bit number, so the test relies on a size_t of 64 bits. A loop that compared
  // frame numbers with the end of the range could not finish here.
  constexpr std::size_t top = 18446744073709551615u;
  struct Case {
    const char* options;
    // A count of 0 means that this set must stay empty; the first frame beside it is then not
    // looked at.
    std::size_t corrupt, corruptFirst;  // how many frames, from which
    std::size_t lost, lostFirst;
  };
  const Case cases[] = {
      {"lose=2-3", 0, 0, 2, 2},
      {"lose=5", 0, 0, 1, 5},
      {"corrupt=1-4096,lose=7-4102", 4096, 1, 4096, 7},
      {"lose=18446744073709551615", 0, 0, 1, top},
      {"corrupt=18446744073709551612-18446744073709551615", 4, top - 3, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    const Faults faults = parseSimulatorOptions(c.options).faults;
    // Asserted and not just expected, because begin() and rbegin() below must not be dereferenced
    // on an empty set.
    ASSERT_EQ(faults.corruptFrames.size(), c.corrupt);
    ASSERT_EQ(faults.lostAnswers.size(), c.lost);
    if (c.corrupt) {
      EXPECT_EQ(*faults.corruptFrames.begin(), c.corruptFirst);
      // A set has no duplicates, so the right size, first and last frame together prove that no
      // frame is missing between them: 4096 frames from 1 must end at 4096.
      EXPECT_EQ(*faults.corruptFrames.rbegin(), c.corruptFirst + c.corrupt - 1);
    }
    if (c.lost) {
      EXPECT_EQ(*faults.lostAnswers.begin(), c.lostFirst);
      EXPECT_EQ(*faults.lostAnswers.rbegin(), c.lostFirst + c.lost - 1);
    }
  }
}

TEST(SimulatorOptions, RefusedWithTheReason) {
  struct Case {
    const char* options;
    const char* error;
  };
  // Several cases sit one step past a limit: corrupt=2-4098 is 4097 frames, and unsigned=3 asks
  // for a fourth record where the three default flights are numbered 0 to 2. The last one is a
  // number too large for size_t.
  const Case cases[] = {
      {"bogus", "unknown simulator option bogus"},
      {"bootloader=1", "unknown simulator option bootloader=1"},
      {"refuse_page=65536", "bad value for simulator option refuse_page=65536"},
      {"silent,nack", "unknown simulator option nack"},
      {"gps=1", "unknown simulator option gps=1"},
      {"nack=3,", "empty simulator option"},
      {",nack=3", "empty simulator option"},
      {"nack=x", "bad value for simulator option nack=x"},
      {"nack=0", "bad value for simulator option nack=0"},
      {"nack=5-3", "bad value for simulator option nack=5-3"},
      {"nack=3-", "bad value for simulator option nack=3-"},
      {"corrupt=-1", "bad value for simulator option corrupt=-1"},
      // Found by sim_options_fuzz: ranges this wide took all memory and never ended.
      {"nack=1-18446744073709551615", "bad value for simulator option nack=1-18446744073709551615"},
      {"corrupt=2-4098", "bad value for simulator option corrupt=2-4098"},
      {"lose=7-4103", "bad value for simulator option lose=7-4103"},
      {"flights=257", "bad value for simulator option flights=257"},
      {"fixes=0", "bad value for simulator option fixes=0"},
      {"fixes=86401", "bad value for simulator option fixes=86401"},
      {"flights=256,fixes=86400", "bad value for simulator option fixes=86400"},
      {"unsigned=3",
       "bad value for simulator option: flight record 3 is not on the device, which holds 3"},
      {"cut=1,flights=1",
       "bad value for simulator option: flight record 1 is not on the device, which holds 1"},
      {"damaged=256", "bad value for simulator option damaged=256"},
      {"flash=32769", "bad value for simulator option flash=32769"},
      {"flash_answer=65526", "bad value for simulator option flash_answer=65526"},
      {"flash_answer=100:0", "bad value for simulator option flash_answer=100:0"},
      {"flash_answer=:3", "bad value for simulator option flash_answer=:3"},
      {"block=0", "bad value for simulator option block=0"},
      {"speed=14400", "bad value for simulator option speed=14400"},
      {"speed=115200", "bad value for simulator option speed=115200"},
      {"noise=99999999999999999999999",
       "bad value for simulator option noise=99999999999999999999999"},
  };
  for (const Case& c : cases) {
    try {
      (void)parseSimulatorOptions(c.options);
      // Reached only when nothing was thrown. The loop goes on, so one run shows every case that
      // fails.
      ADD_FAILURE() << c.options << " was accepted";
    } catch (const serial::SerialError& e) {
      // Compares the whole text, so the message must quote the option as written, its value
      // included.
      EXPECT_STREQ(e.what(), c.error) << c.options;
    }
  }
}

TEST(SimulatorOptions, HelpComesFromTheTableThatParses) {
  const std::string help = simulatorOptionsHelp();
  // One line per form of an option, each naming an option that parses.
  for (const char* option : {"silent",       "silent=2",
                             "nack=all",     "corrupt=3",
                             "unplug=4",     "noise=5",
                             "flights=6",    "block=7",
                             "speed=9600",   "gps",
                             "bootloader",   "id=K",
                             "page_size=U",  "old_bootloader",
                             "sync_noise=8", "refuse_page=1:2",
                             "mute_page=3",  "fixes=60",
                             "unsigned=0",   "damaged=1",
                             "cut=2"}) {
    // Cuts the value off, as the help shows a placeholder there; without "=" find gives npos and
    // the name is the whole option.
    const std::string_view name =
        std::string_view(option).substr(0, std::string_view(option).find('='));
    // Includes the two blanks that start each help line, so that a name inside another word does
    // not count.
    EXPECT_NE(help.find("  " + std::string(name)), std::string::npos) << option;
    EXPECT_NO_THROW((void)parseSimulatorOptions(option)) << option;
  }
  try {
    (void)parseSimulatorOptions(serial::HELP_ADDRESS);
    ADD_FAILURE() << "help opened a port";
  } catch (const serial::SerialError& e) {
    EXPECT_EQ(std::string(e.what()), "simulator options:\n" + help);
  }
}

// Reads until `wanted` bytes came or a read timed out.
Bytes readAtLeast(serial::SerialPort& port, std::size_t wanted) {
  Bytes got;
  while (got.size() < wanted) {
    // Asks for the missing bytes only, so that nothing belonging to a later answer is taken from
    // the port.
    const Bytes more = port.read(wanted - got.size());
    // Ends the loop on a timeout with what has come so far; the caller's comparison then fails,
    // where the test would otherwise hang.
    if (more.empty()) break;
    got += more;
  }
  return got;
}

// The next frame from the port, or nothing when a read timed out first.
std::optional<protocol::Frame> readFrame(serial::SerialPort& port) {
  protocol::FrameDecoder decoder;
  // Reads byte by byte, so that whatever follows the frame stays in the port for the next call,
  // which starts with a fresh decoder.
  for (Bytes c = port.read(1); !c.empty(); c = port.read(1)) {
    if (decoder.push(c[0]) == protocol::FrameDecoder::Result::frame) return decoder.frame();
  }
  return std::nullopt;
}

// Text mode, a wrong rate, binary mode with a rate change and the modem lines through `opened`;
// then what the device recorded, once the port is closed.
void exerciseDevice(std::unique_ptr<serial::SerialPort> opened) {
  auto* port = dynamic_cast<SimPort*>(opened.get());
  // Ends this function at once on failure; the code below would use a null pointer.
  ASSERT_NE(port, nullptr);
  // A second owner beside the port, which keeps the device alive past opened.reset().
  const std::shared_ptr<SimDevice> device = port->device();

  const Bytes ping = Bytes(protocol::PING_SENTENCE) + Bytes(protocol::ZORVA_EOL);
  const Bytes ack = protocol::deviceLine(protocol::PING_ACK_SENTENCE);
  port->write(ping);
  EXPECT_EQ(readAtLeast(*port, ack.size()), ack);

  // At another rate the device hears garbage and says nothing.
  port->setBaudrate(9600);
  // The read below is meant to time out, so the wait is kept short.
  port->setTimeout(0.2);
  port->write(ping);
  EXPECT_EQ(port->read(1), "");
  // Each byte of the second ping has to be counted as dropped, which shows that it reached the
  // device and was not lost on the way.
  EXPECT_EQ(device->droppedBytes(), ping.size());

  // Binary mode, and the baud-rate change that both sides make.
  port->setBaudrate(57600);
  port->write(Bytes(protocol::BINARY_MODE_SENTENCE) + Bytes(protocol::ZORVA_EOL));
  port->write(protocol::wireForm(protocol::createFrameSetBaudRate(7, 6)));
  // Read before the port changes its own rate: the acknowledgement still comes at 57600, and only
  // the next frame goes out at 115200.
  const auto baudAck = readFrame(*port);
  ASSERT_TRUE(baudAck);
  EXPECT_EQ(baudAck->type, protocol::FRAME_ACK);
  port->setBaudrate(115200);
  port->write(protocol::wireForm(protocol::createFrameExit(8)));
  const auto exitAck = readFrame(*port);
  ASSERT_TRUE(exitAck);
  // The device echoes the frame's own number, 8, which also proves that both sides now run at the
  // same rate.
  EXPECT_EQ(exitAck->seq, 8);

  port->setRts(true);
  port->setDtr(false);
  EXPECT_TRUE(port->rts());
  EXPECT_FALSE(port->dtr());
  // Closes the port before the device's records are compared, so they are complete by then.
  opened.reset();

  // The device outlives its port, and what it recorded stays readable.
  EXPECT_EQ(device->mode(), Mode::text);
  EXPECT_EQ(device->resets(), 1u);
  // The ping was written twice but is listed once: the one sent at 9600 never became a line.
  EXPECT_EQ(device->textLines(), (std::vector<Bytes>{"$PZRVP", "$PZRVX"}));
  // Makes sure that the second entry exists before it is indexed below.
  ASSERT_EQ(device->frames().size(), 2u);
  EXPECT_EQ(device->frames()[1].type, protocol::FRAME_EXIT);
  const auto lines = device->modemLineChanges();
  ASSERT_EQ(lines.size(), 2u);
  // The pair is RTS, then DTR, as they stand after the second change.
  EXPECT_EQ(lines.back(), std::make_pair(true, false));
  EXPECT_EQ(device->crcErrors(), 0u);
}

TEST(SimPort, DeviceAnswersThroughAPseudoTerminal) {
  // Registered in each test that opens by name, so that either can run alone or after the other.
  registerSimulator();
  exerciseDevice(serial::openPort("sim://", {57600, 2.0}));
}

TEST(SimPort, DeviceAnswersOnALineInMemory) {
  // Builds the port directly, past the scheme table and the option parser, so a failure in this
  // test alone points at the line in memory.
  exerciseDevice(std::make_unique<SimPort>(std::make_shared<SimDevice>(),
                                           serial::PortSettings{57600, 2.0}, Host::memory));
}

TEST(SimPort, UnknownOptionCannotBeOpened) {
  registerSimulator();
  // The first option is valid on its own; a single unknown one after it must still stop the port
  // from opening.
  EXPECT_THROW((void)serial::openPort("sim://nack=3,bogus", {57600, 1.0}), serial::SerialError);
}

}  // namespace
}  // namespace sim
