/*
 * Turns the byte stream from a serial server into data bytes and events, decides the replies to
 * option requests, and builds the bytes the client sends. Received bytes go through Decoder::feed,
 * which keeps its place between calls. The command and option of a negotiation event are meant for
 * Negotiator::answer, whose result goes back to the server, while comPortAnswer interprets
 * sub-option events. Negotiator::start comes before any answer, because it records which requests
 * are outstanding and so which replies are mere acknowledgements.
 */
#include "serial/net/telnet_codec.h"

namespace serial::telnet {
namespace {

// Answers per option; a real server needs one or two, a broken one gets no more than this.
constexpr unsigned MAX_ANSWERS = 4;

bool wantLocal(std::uint8_t option) {
  return option == BINARY || option == SUPPRESS_GO_AHEAD || option == COM_PORT_OPTION;
}

// COM_PORT_OPTION is absent here, so a server offering it with WILL gets DONT, while its DO is
// accepted through wantLocal.
bool wantRemote(std::uint8_t option) {
  return option == BINARY || option == SUPPRESS_GO_AHEAD;
}

bool isNegotiation(std::uint8_t b) {
  return b == WILL || b == WONT || b == DO || b == DONT;
}

}  // namespace

void Decoder::keepSubOptionByte(char c) {
  if (sub_.size() < MAX_SUBOPTION) {
    sub_.push_back(c);
  } else {
    // Stays set until the next sub-option starts, so the event reports the overflow instead of
    // passing on the first 256 bytes as if they were whole.
    oversized_ = true;
  }
}

void Decoder::afterSubOptionIac(char c, std::vector<Event>& events) {
  const auto b = static_cast<std::uint8_t>(c);
  if (b == IAC) {
    keepSubOptionByte(c);
    state_ = State::subOption;
  } else if (b == SE) {
    if (oversized_) {
      events.push_back({Event::Kind::oversized, SB, option_, {}});
    } else {
      events.push_back({Event::Kind::subOption, SB, option_, sub_});
    }
    sub_.clear();
    state_ = State::data;
  } else {
    // A sub-option cut off by another command: drop it and take the command as such.
    sub_.clear();
    // For example, IAC SB 44 1 IAC WILL 0 gives a single event, the negotiation WILL 0; the
    // unfinished sub-option leaves none.
    if (isNegotiation(b)) {
      command_ = b;
      state_ = State::option;
    } else {
      state_ = b == SB ? State::subOptionStart : State::data;
    }
  }
}

// Each input byte yields at most one data byte. The state outlives the call: a read ending in IAC
// followed by one starting with IAC gives one 0xFF data byte.
std::size_t Decoder::feed(std::span<const char> in, char* data, std::vector<Event>& events) {
  std::size_t n = 0;
  for (const char c : in) {
    const auto b = static_cast<std::uint8_t>(c);
    switch (state_) {
      case State::data:
        if (b == IAC) {
          state_ = State::command;
        } else {
          data[n++] = c;
        }
        break;
      case State::command:
        if (b == IAC) {
          data[n++] = c;
          state_ = State::data;
        } else if (isNegotiation(b)) {
          command_ = b;
          state_ = State::option;
        } else if (b == SB) {
          state_ = State::subOptionStart;
        } else {
          state_ = State::data;  // NOP, GA, a stray SE and the like carry nothing for us
        }
        break;
      case State::option:
        // The option byte is taken as it is, even 255, which is not treated as an IAC here.
        events.push_back({Event::Kind::negotiation, command_, b, {}});
        state_ = State::data;
        break;
      case State::subOptionStart:
        option_ = b;
        sub_.clear();
        oversized_ = false;
        state_ = State::subOption;
        break;
      case State::subOption:
        if (b == IAC) {
          state_ = State::subOptionIac;
        } else {
          keepSubOptionByte(c);
        }
        break;
      case State::subOptionIac:
        afterSubOptionIac(c, events);
        break;
    }
  }
  return n;
}

Bytes Negotiator::start() {
  Bytes out;
  for (const std::uint8_t option : {BINARY, SUPPRESS_GO_AHEAD, COM_PORT_OPTION}) {
    // These requests bypass reply(), so they use up none of the option's answers.
    out += negotiation(WILL, option);
    options_[option].localAsked = true;
    if (wantRemote(option)) {
      out += negotiation(DO, option);
      options_[option].remoteAsked = true;
    }
  }
  return out;
}

void Negotiator::reply(std::uint8_t command, std::uint8_t option, Bytes& out) {
  Option& o = options_[option];
  // The count covers both directions of an option and is never reset. Past the limit answer()
  // still updates the state, only silently.
  if (o.answers >= MAX_ANSWERS) return;
  ++o.answers;
  out += negotiation(command, option);
}

Bytes Negotiator::answer(std::uint8_t command, std::uint8_t option) {
  Option& o = options_[option];
  Bytes out;
  switch (command) {
    case DO:
      if (!wantLocal(option)) {
        reply(WONT, option, out);
      } else if (!o.local) {
        o.local = true;
        o.refused = false;
        // After start(), a DO is the reply to our WILL and gets no answer; an unprompted DO is
        // acknowledged with WILL.
        if (!o.localAsked) reply(WILL, option, out);
      }
      o.localAsked = false;
      break;
    case DONT:
      if (o.local) {
        o.local = false;
        reply(WONT, option, out);
      } else if (o.localAsked) {
        // Only a DONT that meets an outstanding WILL counts as a refusal; one that withdraws an
        // option already in use does not.
        o.refused = true;
      }
      o.localAsked = false;
      break;
    case WILL:
      if (!wantRemote(option)) {
        reply(DONT, option, out);
      } else if (!o.remote) {
        o.remote = true;
        if (!o.remoteAsked) reply(DO, option, out);
      }
      o.remoteAsked = false;
      break;
    case WONT:
      if (o.remote) {
        o.remote = false;
        reply(DONT, option, out);
      }
      o.remoteAsked = false;
      break;
    default:
      break;
  }
  return out;
}

std::optional<ComPortAnswer> comPortAnswer(const Event& event) {
  if (event.kind != Event::Kind::subOption || event.option != COM_PORT_OPTION ||
      event.value.empty()) {
    return std::nullopt;
  }
  const auto code = static_cast<std::uint8_t>(event.value[0]);
  // Codes 100 to 112 pass: 101 becomes command 1, SET_BAUDRATE.
  if (code < SERVER_OFFSET || code >= SERVER_OFFSET + COM_PORT_COMMANDS) return std::nullopt;
  return ComPortAnswer{static_cast<std::uint8_t>(code - SERVER_OFFSET), event.value.substr(1)};
}

void appendData(BytesView data, Bytes& out) {
  out.reserve(out.size() + data.size());
  for (const char c : data) {
    out.push_back(c);
    if (static_cast<std::uint8_t>(c) == IAC) out.push_back(c);
  }
}

Bytes negotiation(std::uint8_t command, std::uint8_t option) {
  return Bytes{static_cast<char>(IAC), static_cast<char>(command), static_cast<char>(option)};
}

Bytes comPortCommand(std::uint8_t command, BytesView value) {
  Bytes out{static_cast<char>(IAC), static_cast<char>(SB), static_cast<char>(COM_PORT_OPTION),
            static_cast<char>(command)};
  appendData(value, out);
  out.push_back(static_cast<char>(IAC));
  out.push_back(static_cast<char>(SE));
  return out;
}

Bytes comPortCommand(std::uint8_t command, std::uint8_t value) {
  // Going through the other overload keeps a value of 255 doubled on the wire.
  return comPortCommand(command, Bytes(1, static_cast<char>(value)));
}

Bytes baudrateValue(std::uint32_t baudrate) {
  Bytes out;
  // Highest byte first: 115200 is 0x0001C200 and gives 00 01 C2 00.
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<char>((baudrate >> shift) & 0xFF));
  return out;
}

std::optional<std::uint32_t> baudrateOf(BytesView value) {
  if (value.size() != 4) return std::nullopt;
  std::uint32_t rate = 0;
  // The cast matters where char is signed: 0xC2 would otherwise sign-extend and overwrite the
  // higher bytes already gathered.
  for (const char c : value)
    rate = (rate << 8) | static_cast<std::uint8_t>(c);
  return rate;
}

}  // namespace serial::telnet
