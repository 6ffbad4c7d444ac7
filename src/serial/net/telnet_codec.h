#pragma once

// Telnet (RFC 854, 855, 856, 858) with the COM-PORT-OPTION (RFC 2217), as a client of a serial
// server sees it: a decoder that splits what the server sends into data bytes and events, the
// option negotiation, and the encoders of what the client sends. No sockets and no clock here,
// so that the whole of it can be fed hostile input in tests and under the fuzzer.
//
// Wire layout: data bytes, with 0xFF doubled; IAC cmd (2 bytes); IAC WILL|WONT|DO|DONT option
// (3 bytes); IAC SB option payload... IAC SE, with 0xFF in the payload doubled.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "zorva/bytes.h"

namespace serial::telnet {

using zorva::Bytes;
using zorva::BytesView;

inline constexpr std::uint8_t IAC = 255;   // interpret as command
inline constexpr std::uint8_t DONT = 254;  // negotiation: please do not use the option
inline constexpr std::uint8_t DO = 253;    // negotiation: please use the option
inline constexpr std::uint8_t WONT = 252;  // negotiation: I will not use the option
inline constexpr std::uint8_t WILL = 251;  // negotiation: I will use the option
inline constexpr std::uint8_t SB = 250;    // sub-option begins
inline constexpr std::uint8_t SE = 240;    // sub-option ends

inline constexpr std::uint8_t BINARY = 0;             // 8-bit data without CR translation
inline constexpr std::uint8_t ECHO = 1;               // the server echoing what we send
inline constexpr std::uint8_t SUPPRESS_GO_AHEAD = 3;  // full duplex, no GA
inline constexpr std::uint8_t COM_PORT_OPTION = 44;   // RFC 2217

// COM-PORT-OPTION commands as the client sends them; the server answers with the same command
// plus SERVER_OFFSET and the value now in force.
enum ComPortCommand : std::uint8_t {
  SIGNATURE = 0,
  SET_BAUDRATE = 1,  // u32 big-endian, bit/s
  SET_DATASIZE = 2,  // u8: 5 to 8
  SET_PARITY = 3,    // u8: PARITY_*
  SET_STOPSIZE = 4,  // u8: STOPSIZE_*
  SET_CONTROL = 5,   // u8: CONTROL_*
  NOTIFY_LINESTATE = 6,
  NOTIFY_MODEMSTATE = 7,
  FLOWCONTROL_SUSPEND = 8,  // the server asks us to stop sending data
  FLOWCONTROL_RESUME = 9,
  SET_LINESTATE_MASK = 10,
  SET_MODEMSTATE_MASK = 11,
  PURGE_DATA = 12,  // u8: PURGE_*
};
inline constexpr std::size_t COM_PORT_COMMANDS = 13;
inline constexpr std::uint8_t SERVER_OFFSET = 100;

inline constexpr std::uint8_t PARITY_NONE = 1;
inline constexpr std::uint8_t STOPSIZE_1 = 1;
inline constexpr std::uint8_t CONTROL_NO_FLOW = 1;  // outbound and both directions
inline constexpr std::uint8_t CONTROL_DTR_ON = 8;
inline constexpr std::uint8_t CONTROL_DTR_OFF = 9;
inline constexpr std::uint8_t CONTROL_RTS_ON = 11;
inline constexpr std::uint8_t CONTROL_RTS_OFF = 12;
inline constexpr std::uint8_t PURGE_RECEIVE = 1;   // what the server received from the device
inline constexpr std::uint8_t PURGE_TRANSMIT = 2;  // what the server still has to send to it

// The longest sub-option payload kept; the longest real one is a signature text. Longer ones
// are dropped whole (and reported), so a hostile server cannot make us hold more.
inline constexpr std::size_t MAX_SUBOPTION = 256;

struct Event {
  enum class Kind {
    negotiation,  // command: WILL, WONT, DO or DONT
    subOption,    // value: the payload after the option byte, IAC undoubled
    oversized,    // a sub-option longer than MAX_SUBOPTION, dropped
  };
  Kind kind = Kind::negotiation;
  std::uint8_t command = 0;
  std::uint8_t option = 0;
  Bytes value;
};

class Decoder {
 public:
  // Splits `in` into data bytes, written to `data`, and events, appended to `events`. Returns
  // the number of data bytes. A command cut at the end of `in` is finished by the next call.
  // REQUIRES: `data` has room for in.size() bytes (data never grows).
  std::size_t feed(std::span<const char> in, char* data, std::vector<Event>& events);

 private:
  enum class State { data, command, option, subOptionStart, subOption, subOptionIac };

  // A byte of a sub-option's parameters: kept up to MAX_SUBOPTION, past that the sub-option is
  // oversized.
  void keepSubOptionByte(char c);
  // The byte after an IAC within a sub-option: an IAC of its parameters, its end (SE), or a
  // command that cuts it off.
  void afterSubOptionIac(char c, std::vector<Event>& events);

  State state_ = State::data;
  std::uint8_t command_ = 0;
  std::uint8_t option_ = 0;
  Bytes sub_;
  bool oversized_ = false;
};

// The option negotiation of a serial client: we use BINARY and SUPPRESS-GO-AHEAD both ways and
// COM-PORT-OPTION on our side, and refuse everything else. Answers follow RFC 854's rule of never
// acknowledging a state we are already in, and each option gets a bounded number of answers, so
// that a server repeating requests forever cannot make us talk forever.
class Negotiator {
 public:
  // What the client asks for when the connection opens.
  [[nodiscard]] Bytes start();
  // The answer to a negotiation from the server; empty when none is due.
  [[nodiscard]] Bytes answer(std::uint8_t command, std::uint8_t option);

  // The server agreed to COM-PORT-OPTION (it said DO) / refused it (DONT).
  [[nodiscard]] bool comPortAccepted() const { return options_[COM_PORT_OPTION].local; }
  [[nodiscard]] bool comPortRefused() const { return options_[COM_PORT_OPTION].refused; }
  // BINARY in force both ways.
  [[nodiscard]] bool binary() const { return options_[BINARY].local && options_[BINARY].remote; }

 private:
  struct Option {
    bool local = false;        // we use it
    bool remote = false;       // the server uses it
    bool localAsked = false;   // we sent WILL and await DO or DONT
    bool remoteAsked = false;  // we sent DO and await WILL or WONT
    bool refused = false;      // the server answered our WILL with DONT
    unsigned answers = 0;
  };
  // Appends `command option` to `out` unless the option used up its answers.
  void reply(std::uint8_t command, std::uint8_t option, Bytes& out);

  std::array<Option, 256> options_{};
};

// An answer of the server to one of our COM-PORT-OPTION commands.
struct ComPortAnswer {
  std::uint8_t command = 0;  // ComPortCommand it answers
  Bytes value;
};

// The answer a sub-option event carries, if it is one (a COM-PORT-OPTION sub-option from the
// server to a command that exists).
[[nodiscard]] std::optional<ComPortAnswer> comPortAnswer(const Event& event);

// Appends `data` with every 0xFF doubled.
void appendData(BytesView data, Bytes& out);
[[nodiscard]] Bytes negotiation(std::uint8_t command, std::uint8_t option);
// IAC SB COM-PORT-OPTION command value IAC SE, 0xFF in the value doubled.
[[nodiscard]] Bytes comPortCommand(std::uint8_t command, BytesView value);
[[nodiscard]] Bytes comPortCommand(std::uint8_t command, std::uint8_t value);
// The 4-byte big-endian value of SET-BAUDRATE, and back (nothing for a value of another size).
[[nodiscard]] Bytes baudrateValue(std::uint32_t baudrate);
[[nodiscard]] std::optional<std::uint32_t> baudrateOf(BytesView value);

}  // namespace serial::telnet
