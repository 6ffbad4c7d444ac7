#pragma once

// "rfc2217://HOST:PORT": a serial server's Telnet port with the COM-PORT-OPTION (RFC 2217). The
// tool sets the line itself through it: 8N1 without flow control at the requested rate, rate
// changes, RTS and DTR, purging the server's buffers. The Telnet decoding and encoding are in
// telnet_codec.h; this file adds the connection and the waiting for the server's answers.
//
// Every command that changes the line waits for the server's answer, the only sign that the
// change is in force: a rate change for at most 3 seconds (no answer ends the command with a
// SerialError, and no second change is ever sent before the first was answered), a modem line
// for at most 1 second (some servers never answer on some ports: after the first silence the
// transport stops waiting and says so in a debug line).

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "serial/net/tcp_socket.h"
#include "serial/net/telnet_codec.h"
#include "serial/transport.h"

namespace serial {

inline constexpr std::string_view RFC2217_SCHEME = "rfc2217://";

// How long the transport waits for the server; tests shorten them.
struct Rfc2217Timeouts {
  std::chrono::milliseconds connect{5000};
  std::chrono::milliseconds answer{3000};  // the negotiation, the line settings, a rate change
  std::chrono::milliseconds modemLine{1000};
  std::chrono::milliseconds purge{1000};
  std::chrono::milliseconds suspend{10000};  // the longest the server may hold our output
};

class Rfc2217Transport : public Transport {
 public:
  // `address` is the name without its scheme. Connects, negotiates and sets 8N1 without flow
  // control at settings.baudrate. Throws SerialError "could not open port rfc2217://...: ..."
  // when the server cannot be reached, does not offer the COM-PORT-OPTION or does not take the
  // settings.
  Rfc2217Transport(const std::string& address, const PortSettings& settings,
                   const Rfc2217Timeouts& timeouts = {});
  // Drains first, so that the last bytes reach the device before the connection ends.
  ~Rfc2217Transport() override;

  std::size_t readSome(std::span<char> buffer, Deadline deadline) override;
  // One send() per call, 0xFF doubled. Waits (at most 10 s) while the server asked us to hold.
  void write(BytesView data) override;
  // Waits until the server has taken what was written and its line has had the time to send it
  // at the rate in use (TcpSocket::drain).
  void drain() override { socket_.drain(line_.idle()); }
  std::size_t available() override;
  // PURGE-DATA for the server's receive buffer; what arrived before its answer is dropped.
  void discardInput() override;
  // PURGE-DATA for the server's transmit buffer.
  void discardOutput() override;
  // SET-BAUDRATE, then its answer; throws SerialError when none comes or it names another rate.
  void setBaudrate(std::uint32_t baudrate) override;
  void setRts(bool on) override;
  void setDtr(bool on) override;

 private:
  // Sets 8N1, no flow control and `baudrate` once the server accepted the COM-PORT-OPTION.
  void openLine(std::uint32_t baudrate);
  // Reads once from the server, waiting until `deadline`; handles its commands and keeps its
  // data for later reads. False when nothing came.
  bool pump(Deadline deadline);
  // Decodes `n` bytes of raw_ into `data` and handles the events; returns the data count.
  std::size_t decode(std::size_t n, char* data);
  void handle(const telnet::Event& event);
  // Sends a COM-PORT-OPTION command and waits at most `wait` for its answer.
  std::optional<Bytes> request(std::uint8_t command, BytesView value,
                               std::chrono::milliseconds wait);
  void setControl(std::uint8_t value, std::string_view what);
  [[nodiscard]] SerialError error(std::string_view doing, std::string_view why) const;

  std::string name_;
  Rfc2217Timeouts timeouts_;
  TcpSocket socket_;
  telnet::Decoder decoder_;
  telnet::Negotiator negotiator_;
  std::vector<char> raw_;
  std::vector<telnet::Event> events_;
  Bytes pending_;  // data that arrived while we waited for an answer, read first
  Bytes out_;      // the frame being encoded, kept to reuse its memory
  std::array<std::optional<Bytes>, telnet::COM_PORT_COMMANDS> answers_;
  bool suspended_ = false;      // the server asked us to stop sending
  bool modemAnswers_ = true;    // false once the server left a modem-line change unanswered
  std::uint32_t baudrate_ = 0;  // the line's rate as the server confirmed it
  LineTime line_;
};

}  // namespace serial
