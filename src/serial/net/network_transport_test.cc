// socket:// and rfc2217:// against scripted servers on the loopback interface: the open
// failures, a hostile or silent server, the server going away. The end-to-end runs against
// ser2net and an independent RFC 2217 server are in tests/network_test.cc.

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "serial/buffered_port.h"
#include "serial/debug_line.h"
#include "serial/net/rfc2217_transport.h"
#include "serial/net/socket_transport.h"
#include "serial/net/telnet_codec.h"
#include "serial/port_table.h"

namespace serial {
namespace {

using namespace std::chrono_literals;
using namespace telnet;

// Takes ints so that Telnet codes above 127 need no cast at the call, and keeps zero bytes, which
// a string literal converted to Bytes would end at.
Bytes bytes(std::initializer_list<int> values) {
  Bytes out;
  for (const int v : values)
    out.push_back(static_cast<char>(v));
  return out;
}

// The far end of one connection, seen by a scripted server: what the client sent, decoded.
class Peer {
 public:
  explicit Peer(int fd) : fd_(fd) {}
  // MSG_NOSIGNAL turns a client that has hung up into a failed expectation instead of a SIGPIPE
  // that ends the test program. The ASSERT leaves only this method; the script that called it runs
  // on.
  void send(BytesView b) {
    ASSERT_EQ(::send(fd_, b.data(), b.size(), MSG_NOSIGNAL), ssize_t(b.size()));
  }
  // Reads until `done` holds or 5 s pass without it; false then.
  bool readUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    // The condition is looked at before each read, so one that already holds returns without
    // waiting. Waiting in steps of 50 ms lets the deadline be noticed while the client is silent;
    // a hang-up or a socket error ends the wait with false.
    while (!done()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      char buf[4096];
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return false;
      raw += Bytes(buf, static_cast<std::size_t>(n));
      // As long as the input is enough, since decoding Telnet only takes bytes away. raw keeps the
      // stream as it came, while data and events gather what the decoder made of it.
      std::vector<char> out(static_cast<std::size_t>(n));
      data.append(out.data(),
                  decoder_.feed({buf, static_cast<std::size_t>(n)}, out.data(), events));
    }
    return true;
  }
  // The client's COM-PORT-OPTION commands so far.
  std::vector<Event> commands() const {
    std::vector<Event> out;
    for (const Event& e : events)
      if (e.kind == Event::Kind::subOption && e.option == COM_PORT_OPTION) out.push_back(e);
    return out;
  }
  // Accepts the client's options and answers its five line settings with `answer`.
  void acceptOpen(const std::function<Bytes(const Event&)>& answer = echoAnswer) {
    // The server's options go out before anything is read, then the wait is for five commands. The
    // answers start from the first command received, so this has to be the script's first exchange
    // with the client.
    send(bytes({IAC, DO, BINARY, IAC, WILL, BINARY, IAC, DO, SUPPRESS_GO_AHEAD, IAC, WILL,
                SUPPRESS_GO_AHEAD, IAC, DO, COM_PORT_OPTION}));
    ASSERT_TRUE(readUntil([&] { return commands().size() >= 5; }));
    for (const Event& e : commands())
      send(answer(e));
  }
  // Serves nothing more until the client hangs up (or 5 s pass).
  void waitForClose() {
    (void)readUntil([] { return false; });
  }
  // An answer carries the command's code plus SERVER_OFFSET and the same value: a request to set
  // the rate with code 1 comes back as 101 with the rate unchanged, which confirms it.
  static Bytes echoAnswer(const Event& e) {
    return comPortCommand(static_cast<std::uint8_t>(e.value[0] + SERVER_OFFSET), e.value.substr(1));
  }

  Bytes raw;
  Bytes data;
  std::vector<Event> events;

 private:
  // Borrowed: the server's thread closes it once the script has returned.
  int fd_;
  Decoder decoder_;
};

// Listens on the loopback interface and runs `script` on the first connection in a thread.
class ScriptedServer {
 public:
  explicit ScriptedServer(std::function<void(Peer&)> script) {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    // sin_port stays 0, so the kernel picks a free port and getsockname() below tells which.
    // Listening starts before the thread does, so a client may connect as soon as the constructor
    // returns.
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    EXPECT_EQ(::bind(listen_, reinterpret_cast<sockaddr*>(&a), len), 0);
    EXPECT_EQ(::listen(listen_, 1), 0);
    EXPECT_EQ(::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len), 0);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this, script = std::move(script)] {
      pollfd p{listen_, POLLIN, 0};
      // Bounded, so that a test whose client never connects does not hang in join().
      if (::poll(&p, 1, 5000) <= 0) return;
      const int fd = ::accept(listen_, nullptr, nullptr);
      Peer peer(fd);
      // The connection is closed when the script returns, so a script that must keep it open ends
      // with waitForClose().
      script(peer);
      ::close(fd);
    });
  }
  ~ScriptedServer() {
    // The thread polls and accepts on listen_, so it has to end before that is closed.
    join();
    ::close(listen_);
  }
  // Waits until the script has run to its end.
  void join() {
    // A test may have joined already to read what its script stored; the destructor's call then
    // does nothing.
    if (thread_.joinable()) thread_.join();
  }
  [[nodiscard]] std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  int listen_;
  int port_;
  std::thread thread_;
};

// The 200 ms limits are the "within 0.2 s" of the messages expected below; changing one means
// changing the other.
constexpr Rfc2217Timeouts SHORT{
    .connect = 2000ms, .answer = 200ms, .modemLine = 200ms, .purge = 200ms, .suspend = 200ms};

std::unique_ptr<BufferedPort> openRfc2217(const std::string& address,
                                          const PortSettings& settings = {}) {
  return std::make_unique<BufferedPort>(
      std::make_unique<Rfc2217Transport>(address, settings, SHORT), settings);
}

// Also used for calls on an open port. A call that does not throw gives "opened", which matches
// none of the expected messages.
std::string openError(const std::function<void()>& open) {
  try {
    open();
  } catch (const SerialError& e) {
    return e.what();
  }
  return "opened";
}

// Collects the port layer's debug lines while it lives.
struct DebugLines {
  DebugLines() {
    // The sink holds a pointer to this object, so the destructor must take it away before lines is
    // gone.
    setDebugSink([this](std::string_view l) { lines.emplace_back(l); });
  }
  ~DebugLines() { setDebugSink({}); }
  std::vector<std::string> lines;
};

TEST(HostPortTest, ReadsNamesAndIpv6AndRefusesMalformedOnes) {
  EXPECT_EQ(parseHostPort("rack-7.local:4001", "x").host, "rack-7.local");
  EXPECT_EQ(parseHostPort("[::1]:2217", "x").host, "::1");
  EXPECT_EQ(parseHostPort("[::1]:2217", "x").port, "2217");
  // The port's bounds are tried from outside, 0 and 65536, and an IPv6 address without brackets is
  // refused because its last colon could belong to either part.
  for (const char* bad : {"host", "host:", ":80", "host:0", "host:65536", "host:12a", "::1:80",
                          "[::1]80", "[::1:80"}) {
    EXPECT_THROW((void)parseHostPort(bad, "x"), SerialError) << bad;
  }
}

TEST(NetworkOpenTest, RefusedUnknownAndMalformedGiveTheReason) {
  // A port nobody listens on: bound and closed again.
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), len), 0);
  ASSERT_EQ(::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len), 0);
  ::close(s);
  const std::string closed = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
  for (const char* scheme : {"socket://", "rfc2217://"}) {
    const std::string name = scheme + closed;
    EXPECT_EQ(openError([&] { (void)openPort(name, {}); }),
              "could not open port " + name + ": Connection refused");
    // Only the start is compared, as the rest is the resolver's own text. Names under .invalid are
    // reserved never to exist.
    EXPECT_EQ(openError([&] {
                (void)openPort(std::string(scheme) + "nohost.invalid:1", {});
              }).rfind("could not open port " + std::string(scheme) + "nohost.invalid:1: ", 0),
              0u);
    EXPECT_EQ(
        openError([&] { (void)openPort(std::string(scheme) + "nohost", {}); }),
        "could not open port " + std::string(scheme) + "nohost: expected HOST:PORT or [IPv6]:PORT");
  }
}

TEST(Rfc2217OpenTest, ServerThatDoesNotPlayAlongIsAClearErrorAfterABoundedWait) {
  // Builds a script that answers every setting properly except the baud rate, which gets `answer`;
  // an empty one sends nothing. The inner lambda copies `answer` because it runs after this call
  // has returned.
  const auto answerWith = [](Bytes answer) {
    return [answer](Peer& p) {
      p.acceptOpen([&](const Event& e) {
        return e.value[0] == SET_BAUDRATE ? answer : Peer::echoAnswer(e);
      });
      p.waitForClose();
    };
  };
  struct Case {
    const char* what;
    std::function<void(Peer&)> script;
    std::string error;
  };
  const Case cases[] = {
      {"silent", [](Peer& p) { p.waitForClose(); },
       "no answer to the Telnet negotiation within 0.2 s"},
      {"refuses the COM-PORT-OPTION",
       [](Peer& p) {
         p.send(bytes({IAC, DONT, COM_PORT_OPTION}));
         p.waitForClose();
       },
       "the server does not offer RFC 2217 (COM-PORT-OPTION); for a raw TCP port use socket://"},
      {"leaves the rate unanswered", answerWith(""),
       "the server did not confirm the baud rate 57600 within 0.2 s"},
      {"sets another rate", answerWith(comPortCommand(101, baudrateValue(9600))),
       "the server set the baud rate 9600 instead of 57600"},
      {"closes the connection", [](Peer& p) { (void)p.readUntil([&] { return !p.raw.empty(); }); },
       "connection closed by the server"},
  };
  for (const Case& c : cases) {
    const ScriptedServer server(c.script);
    const std::string error = openError([&] { (void)openRfc2217(server.address()); });
    EXPECT_NE(error.find(c.error), std::string::npos) << c.what << ": " << error;
  }
}

TEST(Rfc2217OpenTest, HostileStreamAroundTheAnswersNeverReachesTheData) {
  std::size_t clientBytes = 0;
  ScriptedServer server([&](Peer& p) {
    // Endless option requests, an over-long signature, an IAC cut at the end of a send.
    Bytes noise;
    // Each round is three requests of three bytes, 18000 bytes in all, and the last one switches
    // between DO and DONT. One refusal per round would already far exceed the 200 bytes allowed at
    // the end.
    for (int i = 0; i < 2000; ++i)
      noise += bytes({IAC, DO, 99, IAC, WILL, 77, IAC, i % 2 ? DONT : DO, 98});
    p.send(noise);
    p.send(bytes({IAC, SB, COM_PORT_OPTION, 100}) + Bytes(50000, 's') + bytes({IAC, SE}));
    p.acceptOpen();
    // The lone IAC at the end pairs with the one that opens the next send: together they are one
    // data byte of 255, which the client reads between 'a' and 'b'.
    p.send(bytes({IAC, SB, COM_PORT_OPTION, 107, 0x30, IAC, SE, 'a', IAC}));
    p.send(bytes({IAC, 'b', IAC, SB, COM_PORT_OPTION, 108, IAC, SE, IAC, 241, 'c'}));
    p.send(bytes({IAC, SB, COM_PORT_OPTION, 109, IAC, SE}));
    (void)p.readUntil([&] { return p.data == "ok"; });
    // Taken before waitForClose() reads on, and read by the test only after join().
    clientBytes = p.raw.size();
    p.waitForClose();
  });
  DebugLines debug;
  auto port = openRfc2217(server.address());
  EXPECT_EQ(port->read(3), bytes({'a', IAC, 'b'}));
  EXPECT_EQ(port->read(1), "c");
  port->write("ok");  // after the server's suspend and resume
  port->setTimeout(0.05);
  EXPECT_EQ(port->read(1), "");
  // Closing the port first lets waitForClose() return at once; joining before that would last
  // until its 5 s are over.
  port.reset();
  server.join();
  // Our own options and settings, and a handful of refusals: the requests got bounded answers.
  EXPECT_LT(clientBytes, 200u);
  EXPECT_EQ(debug.lines.size(), 1u);  // the dropped signature
}

TEST(Rfc2217LineTest, RateChangeWaitsForItsAnswerAndKeepsDataThatCameMeanwhile) {
  const ScriptedServer server([](Peer& p) {
    p.acceptOpen();
    // The opening took five commands, so the sixth is the first rate change.
    ASSERT_TRUE(p.readUntil([&] { return p.commands().size() == 6; }));
    // The data comes ahead of the confirmation, so the client meets it while setBaudrate() is
    // still waiting and has to keep it for the later read.
    p.send("data" + comPortCommand(SERVER_OFFSET + SET_BAUDRATE, baudrateValue(115200)));
    ASSERT_TRUE(p.readUntil([&] { return p.commands().size() == 7; }));
    // No answer to the second change: the client must give up rather than wait for ever.
    p.waitForClose();
  });
  auto port = openRfc2217(server.address());
  port->setBaudrate(115200);
  EXPECT_EQ(port->baudrate(), 115200u);
  EXPECT_EQ(port->read(4), "data");
  EXPECT_NE(
      openError([&] { port->setBaudrate(230400); }).find("did not confirm the baud rate 230400"),
      std::string::npos);
}

TEST(Rfc2217LineTest, UnansweredModemLinesCostOneBoundedWaitAndOneDebugLine) {
  std::vector<Event> commands;
  ScriptedServer server([&](Peer& p) {
    p.acceptOpen();
    // Five settings from the opening and four line changes, none of which is answered.
    ASSERT_TRUE(p.readUntil([&] { return p.commands().size() == 5 + 4; }));
    commands = p.commands();
  });
  // Declared outside the port's block, so that lines written while the port closes are caught too.
  DebugLines debug;
  {
    auto port = openRfc2217(server.address());
    port->setDtr(false);
    port->setRts(true);
    port->setRts(false);
    port->setDtr(true);
    // The port reports the state last set, although the server confirmed none.
    EXPECT_TRUE(port->dtr());
  }
  server.join();
  // An ASSERT, because the next check indexes the list.
  ASSERT_EQ(debug.lines.size(), 1u);
  EXPECT_NE(debug.lines[0].find("no answer from the server to lowering DTR within 0.2 s"),
            std::string::npos);
  ASSERT_EQ(commands.size(), 9u);
  EXPECT_EQ(commands[5].value, bytes({SET_CONTROL, CONTROL_DTR_OFF}));
  EXPECT_EQ(commands[6].value, bytes({SET_CONTROL, CONTROL_RTS_ON}));
  EXPECT_EQ(commands[7].value, bytes({SET_CONTROL, CONTROL_RTS_OFF}));
  EXPECT_EQ(commands[8].value, bytes({SET_CONTROL, CONTROL_DTR_ON}));
}

TEST(NetworkPortTest, ServerClosingMidReadIsASerialError) {
  for (const std::string scheme : {"socket://", "rfc2217://"}) {
    const bool telnet = scheme == "rfc2217://";
    ScriptedServer server([&](Peer& p) {
      if (telnet) p.acceptOpen();
      // The script ends here and the connection closes, so the second read meets the end of the
      // stream, not a timeout.
      p.send(bytes({'x'}));
    });
    std::unique_ptr<SerialPort> port =
        telnet ? openRfc2217(server.address()) : openPort(scheme + server.address(), {});
    EXPECT_EQ(port->read(1), "x");
    try {
      (void)port->read(1);
      // An empty result, as a timeout gives, would be wrong here too.
      ADD_FAILURE() << "read returned";
    } catch (const SerialError& e) {
      EXPECT_EQ(std::string(e.what()), "could not read from port " + scheme + server.address() +
                                           ": connection closed by the server");
      EXPECT_EQ(e.fault(), PortFault::closed);
    }
  }
}

TEST(SocketPortTest, PassesBytesUnchangedAndRefusesWhatOnlyTheServerCanDo) {
  Bytes received;
  ScriptedServer server([&](Peer& p) {
    // On a Telnet line this would start with an option request; here all four bytes must arrive as
    // data.
    p.send(bytes({IAC, DO, 1, 0}));
    // Counts raw bytes, since the peer's decoder would fold the doubled IAC into one. A client
    // that escaped it would send five bytes, and the comparison at the end would fail.
    ASSERT_TRUE(p.readUntil([&] { return p.raw.size() >= 3; }));
    received = p.raw;
  });
  const std::string name = "socket://" + server.address();
  auto port = openPort(name, {57600, 2.0});
  EXPECT_EQ(port->read(4), bytes({IAC, DO, 1, 0}));
  port->setBaudrate(57600);  // the rate in use: nothing to do
  EXPECT_EQ(openError([&] { port->setBaudrate(115200); }),
            name +
                " cannot change the baud rate to 115200: a raw TCP port runs at the rate its "
                "server was set up with (57600 bit/s as given); use rfc2217://" +
                server.address() + " to let the tool set the rate");
  EXPECT_NE(openError([&] {
              port->setRts(true);
            }).find("cannot set RTS: a raw TCP port has no modem lines"),
            std::string::npos);
  port->write(bytes({IAC, IAC, 'z'}));
  port.reset();
  server.join();
  EXPECT_EQ(received, bytes({IAC, IAC, 'z'}));
}

}  // namespace
}  // namespace serial
