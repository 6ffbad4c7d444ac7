/*
 * Checks BufferedPort over a scripted transport: what reads fetch, what timeouts, discards and
 * stops leave behind, and that settings get through. Port builds the pair, and the tests steer the
 * transport and inspect its counters directly. A requested stop is not tied to one port, so the
 * test that raises it must clear it.
 */
#include "serial/buffered_port.h"

#include <deque>

#include <gtest/gtest.h>

#include "serial/interrupt.h"

namespace serial {
namespace {

// A transport that hands out scripted chunks, one per readSome, and records what it was asked.
class ChunkTransport : public Transport {
 public:
  explicit ChunkTransport(std::deque<Bytes> chunks) : chunks_(std::move(chunks)) {}

  // An empty script returns 0 at once, whatever the deadline, and the port takes that for a
  // timeout.
  std::size_t readSome(std::span<char> buffer, Deadline) override {
    ++reads;
    if (chunks_.empty() && stopWhenEmpty) throw Interrupted();  // a stop cut the wait short
    if (chunks_.empty()) return 0;
    Bytes chunk = std::move(chunks_.front());
    chunks_.pop_front();
    EXPECT_LE(chunk.size(), buffer.size());
    std::copy(chunk.begin(), chunk.end(), buffer.begin());
    return chunk.size();
  }
  void write(BytesView data) override { written += data; }
  void drain() override {}
  // Counts the front chunk only, since that is all the next readSome() would hand out.
  std::size_t available() override { return chunks_.empty() ? 0 : chunks_.front().size(); }
  void discardInput() override {
    ++discards;
    chunks_.clear();
  }
  void discardOutput() override {}
  void setBaudrate(std::uint32_t baudrate) override { rate = baudrate; }
  void setRts(bool on) override { rts = on; }
  void setDtr(bool on) override { dtr = on; }
  ModemLines initialModemLines() const override { return {true, true}; }

  std::size_t reads = 0;
  std::size_t discards = 0;
  bool stopWhenEmpty = false;
  Bytes written;
  std::uint32_t rate = 0;
  bool rts = false;
  bool dtr = false;

 private:
  std::deque<Bytes> chunks_;
};

struct Port {
  explicit Port(std::deque<Bytes> chunks) {
    auto t = std::make_unique<ChunkTransport>(std::move(chunks));
    // Taken before the move, which empties t. The port owns the transport, so this pointer is good
    // only while the port lives.
    transport = t.get();
    port = std::make_unique<BufferedPort>(std::move(t), PortSettings{57600, 0.01});
  }
  ChunkTransport* transport;
  std::unique_ptr<BufferedPort> port;
};

TEST(BufferedPortTest, SingleByteReadsAreServedFromOneFetch) {
  // The explicit length keeps the final NUL, which would otherwise end the string early.
  Port p({Bytes("s\x10\0", 3)});
  EXPECT_EQ(p.port->read(1), "s");
  EXPECT_EQ(p.port->inWaiting(), 2u) << "the buffer counts as waiting";
  EXPECT_EQ(p.port->read(1), "\x10");
  EXPECT_EQ(p.port->read(1), Bytes(1, '\0'));
  EXPECT_EQ(p.transport->reads, 1u);
}

TEST(BufferedPortTest, ReadGathersAcrossFetchesAndStopsAtTheTimeout) {
  Port p({"ab", "cd", "e"});
  EXPECT_EQ(p.port->read(4), "abcd");
  EXPECT_EQ(p.port->read(3), "e") << "what came before the timeout, no more";
  EXPECT_EQ(p.port->read(1), "");
}

TEST(BufferedPortTest, DiscardingInputDropsTheBufferToo) {
  Port p({"abc", "def"});
  // Leaves "bc" in the buffer and "def" in the transport; the reset has to drop both.
  EXPECT_EQ(p.port->read(1), "a");
  p.port->resetInputBuffer();
  EXPECT_EQ(p.port->inWaiting(), 0u);
  EXPECT_EQ(p.port->read(1), "");
  EXPECT_EQ(p.transport->discards, 1u);
}

TEST(BufferedPortTest, LineSettingsReachTheTransportAndAreRemembered) {
  Port p({});
  // True because of initialModemLines(), not the transport's own rts field, which starts false.
  EXPECT_TRUE(p.port->rts());
  EXPECT_TRUE(p.port->dtr());
  p.port->setRts(false);
  p.port->setBaudrate(115200);
  EXPECT_FALSE(p.port->rts());
  EXPECT_FALSE(p.transport->rts);
  EXPECT_EQ(p.port->baudrate(), 115200u);
  EXPECT_EQ(p.transport->rate, 115200u);
  EXPECT_EQ(p.port->write("xyz"), 3u);
  EXPECT_EQ(p.transport->written, "xyz");
}

TEST(BufferedPortTest, AStopEndsEveryWaitAndNothingReadIsServedTwice) {
  Port p({Bytes("ab")});
  EXPECT_EQ(p.port->read(2), "ab");
  p.transport->stopWhenEmpty = true;
  // The buffer is already empty when fill() throws, so the next read finds no old bytes.
  EXPECT_THROW((void)p.port->read(1), Interrupted);
  p.transport->stopWhenEmpty = false;
  EXPECT_EQ(p.port->read(1), "");  // not the "b" of the buffer again

  // From here each call throws before it reaches the transport, so this first "x" is not written.
  requestInterruption();
  EXPECT_THROW((void)p.port->read(1), Interrupted);
  EXPECT_THROW(p.port->write("x"), Interrupted);
  EXPECT_THROW(p.port->flush(), Interrupted);
  {
    const InterruptionHold hold;  // the clean-up's own exchange goes on
    EXPECT_EQ(p.port->write("x"), 1u);
    EXPECT_EQ(p.port->read(1), "");
  }
  // The request outlasts the hold: it was only suspended, not cleared.
  EXPECT_THROW((void)p.port->read(1), Interrupted);
  clearInterruption();
  // A single "x", the one written under the hold.
  EXPECT_EQ(p.transport->written, "x");
}

}  // namespace
}  // namespace serial
