/*
 * Drives a remote serial line over one TCP connection that carries both data and Telnet commands.
 * Incoming bytes pass through decode(), which separates the data from the commands and gives the
 * latter to handle(); that updates the negotiation, the answer slots and the suspend flag. Nothing
 * reads in the background, so this state changes only while some method reads the socket. Methods
 * waiting for an answer therefore loop on pump(), which stores data that comes meanwhile in
 * pending_, and readSome() hands that out before newer bytes.
 */
#include "serial/net/rfc2217_transport.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "serial/debug_line.h"
#include "serial/os_error.h"
#include "serial/poll_deadline.h"

namespace serial {
namespace {

using namespace std::chrono_literals;
using namespace telnet;

// Data kept while waiting for an answer; far more than a device sends in any of those waits.
constexpr std::size_t MAX_PENDING = 1 << 20;
constexpr std::size_t RAW_CHUNK = 64 * 1024;

// A server reporting the rate its divider really gives is within 2% of the one asked for.
bool rateMatches(std::uint32_t actual, std::uint32_t wanted) {
  // The smaller value is subtracted from the larger because unsigned subtraction would otherwise
  // wrap around.
  const std::uint32_t diff = actual > wanted ? actual - wanted : wanted - actual;
  // For 115200 the allowance is 2304, so 112896 to 117504 pass. Below 50 the division gives 0 and
  // only an exact match passes.
  return diff <= wanted / 50;
}

Deadline after(std::chrono::milliseconds wait) {
  return PollClock::now() + wait;
}

// "3 s", "0.2 s".
std::string seconds(std::chrono::milliseconds wait) {
  return fmt::format("{:g} s", std::chrono::duration<double>(wait).count());
}

}  // namespace

Rfc2217Transport::Rfc2217Transport(const std::string& address, const PortSettings& settings,
                                   const Rfc2217Timeouts& timeouts)
    : name_(fmt::format("{}{}", RFC2217_SCHEME, address)),
      timeouts_(timeouts),
      socket_(parseHostPort(address, name_), name_, timeouts.connect),
      raw_(RAW_CHUNK) {
  socket_.sendAll(negotiator_.start());
  const Deadline deadline = after(timeouts_.answer);
  // The clock is checked apart from pump(), which looks at the socket once even after the
  // deadline: a server that keeps sending other things could otherwise prolong this loop. An
  // exception here means the destructor body never runs, so nothing is drained.
  while (!negotiator_.comPortAccepted() && !negotiator_.comPortRefused()) {
    if (PollClock::now() >= deadline || !pump(deadline)) {
      throw error("open", fmt::format("no answer to the Telnet negotiation within {}",
                                      seconds(timeouts_.answer)));
    }
  }
  if (negotiator_.comPortRefused()) {
    throw error("open",
                "the server does not offer RFC 2217 (COM-PORT-OPTION); for a raw TCP port use "
                "socket://" +
                    address);
  }
  // Must follow the negotiation, since these commands belong to the option the server has just
  // accepted.
  openLine(settings.baudrate);
  baudrate_ = settings.baudrate;
}

// Draining happens in the destructor body, while socket_ and line_, which drain() uses, still
// exist.
Rfc2217Transport::~Rfc2217Transport() {
  drainBeforeClosing(*this);
}

SerialError Rfc2217Transport::error(std::string_view doing, std::string_view why) const {
  return portError(fmt::format("could not {} port {}", doing, name_), why);
}

// Sends the five settings together and waits under one shared deadline, so a silent server costs
// one timeout instead of five.
void Rfc2217Transport::openLine(std::uint32_t baudrate) {
  struct Setting {
    std::uint8_t command;
    Bytes value;
    const char* what;
  };
  const Setting settings[] = {
      {SET_BAUDRATE, baudrateValue(baudrate), "baud rate"},
      {SET_DATASIZE, Bytes(1, 8), "data size"},
      {SET_PARITY, Bytes(1, static_cast<char>(PARITY_NONE)), "parity"},
      {SET_STOPSIZE, Bytes(1, static_cast<char>(STOPSIZE_1)), "stop bits"},
      {SET_CONTROL, Bytes(1, static_cast<char>(CONTROL_NO_FLOW)), "flow control"},
  };
  // One frame for all of them; the server answers each in turn.
  Bytes frame;
  // Each slot is emptied before the frame goes out, so a filled slot afterwards means that an
  // answer has come in since.
  for (const Setting& s : settings) {
    answers_[s.command].reset();
    frame += comPortCommand(s.command, s.value);
  }
  socket_.sendAll(frame);
  const Deadline deadline = after(timeouts_.answer);
  const auto allAnswered = [&] {
    return std::all_of(std::begin(settings), std::end(settings),
                       [&](const Setting& s) { return answers_[s.command].has_value(); });
  };
  while (!allAnswered() && PollClock::now() < deadline && pump(deadline)) {
  }
  // The wait may have ended with slots still empty. Only the baud rate must be confirmed; silence
  // on another setting gives a debug line, while an answer that differs from the value sent ends
  // the opening.
  for (const Setting& s : settings) {
    const std::optional<Bytes>& answer = answers_[s.command];
    if (s.command == SET_BAUDRATE) {
      if (!answer) {
        throw error("open", fmt::format("the server did not confirm the baud rate {} within {}",
                                        baudrate, seconds(timeouts_.answer)));
      }
      const std::optional<std::uint32_t> rate = baudrateOf(*answer);
      // An answer that cannot be read as a rate is refused too, and appears as 0 in the message.
      if (!rate || !rateMatches(*rate, baudrate)) {
        throw error("open", fmt::format("the server set the baud rate {} instead of {}",
                                        rate.value_or(0), baudrate));
      }
    } else if (!answer) {
      debugLine(fmt::format("{}: the server did not confirm the {} within {}", name_, s.what,
                            seconds(timeouts_.answer)));
    } else if (*answer != s.value) {
      throw error("open", fmt::format("the server did not take the {} for 8N1 without flow "
                                      "control (it answered {})",
                                      s.what, zorva::bytesLiteral(*answer)));
    }
  }
  if (!negotiator_.binary()) {
    debugLine(fmt::format("{}: the server did not agree to binary transmission both ways", name_));
  }
}

// `data` may be raw_ itself, as in pump(), or the caller's buffer, as in readSome(). A result of 0
// means that the bytes held no data, not that nothing came.
std::size_t Rfc2217Transport::decode(std::size_t n, char* data) {
  events_.clear();
  const std::size_t got = decoder_.feed(std::span<const char>(raw_.data(), n), data, events_);
  // handle() may send but must not read: pump() would return to decode() and clear events_ during
  // this loop.
  for (const Event& e : events_)
    handle(e);
  return got;
}

void Rfc2217Transport::handle(const Event& event) {
  switch (event.kind) {
    case Event::Kind::negotiation:
      if (const Bytes reply = negotiator_.answer(event.command, event.option); !reply.empty()) {
        socket_.sendAll(reply);
      }
      return;
    case Event::Kind::oversized:
      debugLine(fmt::format("{}: dropped a sub-option of more than {} bytes from the server", name_,
                            MAX_SUBOPTION));
      return;
    case Event::Kind::subOption:
      break;
  }
  const std::optional<ComPortAnswer> answer = comPortAnswer(event);
  if (!answer) return;  // another option's, or a request from the server we do not serve
  switch (answer->command) {
    // write() checks this flag before sending, and its waiting loop relies on pump() getting here
    // to clear it.
    case FLOWCONTROL_SUSPEND:
      suspended_ = true;
      break;
    case FLOWCONTROL_RESUME:
      suspended_ = false;
      break;
    case NOTIFY_LINESTATE:
    case NOTIFY_MODEMSTATE:
      break;  // the tool looks at no input line
    default:
      // A newer answer to the same command replaces the older one; the waiting loops check the
      // slot after each pump().
      answers_[answer->command] = answer->value;
      break;
  }
}

// True means that bytes came, even if they were all commands, so callers must recheck their own
// condition.
bool Rfc2217Transport::pump(Deadline deadline) {
  const std::size_t n = socket_.readSome(std::span<char>(raw_), deadline);
  if (n == 0) return false;
  // Data is never longer than what it came in: decoding in place is safe.
  const std::size_t got = decode(n, raw_.data());
  if (pending_.size() + got > MAX_PENDING) {
    throw error("read from", "the server sent more than 1 MiB while an answer was awaited");
  }
  pending_.append(raw_.data(), got);
  return true;
}

std::size_t Rfc2217Transport::readSome(std::span<char> buffer, Deadline deadline) {
  // Kept data goes first, without touching the socket, to preserve the order. With 10 bytes kept
  // and room for 4, this returns 4 and leaves 6.
  if (!pending_.empty()) {
    const std::size_t n = std::min(buffer.size(), pending_.size());
    std::memcpy(buffer.data(), pending_.data(), n);
    pending_.erase(0, n);
    return n;
  }
  // raw_ only grows, so a larger buffer here also lets later pump() calls read more at once.
  if (raw_.size() < buffer.size()) raw_.resize(buffer.size());
  for (;;) {
    // Reading at most buffer.size() raw bytes guarantees the data fits the buffer.
    const std::size_t n = socket_.readSome(std::span<char>(raw_.data(), buffer.size()), deadline);
    if (n == 0) return 0;
    // Returning 0 here would look like a timeout to the caller.
    if (const std::size_t got = decode(n, buffer.data()); got > 0) return got;
    // Only Telnet commands came: wait on for data until the deadline.
    if (PollClock::now() >= deadline) return 0;
  }
}

void Rfc2217Transport::write(BytesView data) {
  // One deadline covers the whole hold, so data arriving meanwhile does not extend it. pump()'s
  // result can be ignored because the loop checks both the flag and the clock.
  if (suspended_) {
    const Deadline deadline = after(timeouts_.suspend);
    while (suspended_) {
      if (PollClock::now() >= deadline) {
        throw error("write to", fmt::format("the server held back our output for {}",
                                            seconds(timeouts_.suspend)));
      }
      (void)pump(deadline);
    }
  }
  out_.clear();
  appendData(data, out_);
  socket_.sendAll(out_);
  // Counts the data, not the encoded frame, as a doubled 0xFF is one byte on the serial line. At
  // 115200 baud, 1152 bytes take 100 ms.
  line_.handedOver(data.size(), baudrate_);
}

// The deadline is already due, so this looks once without waiting. It counts decoded data, as raw
// socket bytes may include commands.
std::size_t Rfc2217Transport::available() {
  (void)pump(PollClock::now());
  return pending_.size();
}

std::optional<Bytes> Rfc2217Transport::request(std::uint8_t command, BytesView value,
                                               std::chrono::milliseconds wait) {
  // Without this, the answer to an earlier command of the same kind would end the wait at once.
  answers_[command].reset();
  socket_.sendAll(comPortCommand(command, value));
  const Deadline deadline = after(wait);
  while (!answers_[command] && PollClock::now() < deadline && pump(deadline)) {
  }
  // Empty when the time ran out; each caller decides whether that is an error.
  return answers_[command];
}

void Rfc2217Transport::discardInput() {
  // Emptying this first leaves the full MAX_PENDING allowance for what arrives during the wait.
  pending_.clear();
  const auto answer =
      request(PURGE_DATA, Bytes(1, static_cast<char>(PURGE_RECEIVE)), timeouts_.purge);
  if (!answer) {
    debugLine(fmt::format("{}: the server did not confirm purging its input within {}", name_,
                          seconds(timeouts_.purge)));
  }
  // What came before the answer was in the server's buffer or on its way: discarded.
  pending_.clear();
}

void Rfc2217Transport::discardOutput() {
  // Sent without waiting for an answer, and even while suspended_ is set, since only write()
  // observes the hold.
  socket_.sendAll(comPortCommand(PURGE_DATA, PURGE_TRANSMIT));
}

void Rfc2217Transport::setBaudrate(std::uint32_t baudrate) {
  const auto answer = request(SET_BAUDRATE, baudrateValue(baudrate), timeouts_.answer);
  if (!answer) {
    throw error("configure", fmt::format("the server did not confirm the baud rate {} within {}",
                                         baudrate, seconds(timeouts_.answer)));
  }
  const std::optional<std::uint32_t> rate = baudrateOf(*answer);
  // For 921600, an answer of 923076 passes: the difference is 1476 and the allowance 18432.
  if (!rate || !rateMatches(*rate, baudrate)) {
    throw error("configure", fmt::format("the server set the baud rate {} instead of {}",
                                         rate.value_or(0), baudrate));
  }
  // Reached only after confirmation, so a failed change keeps the old rate for reckoning line
  // time. The requested rate is stored, not the one reported.
  baudrate_ = baudrate;
}

void Rfc2217Transport::setControl(std::uint8_t value, std::string_view what) {
  // After one unanswered change, later ones are sent without waiting, for the rest of this
  // transport's life.
  if (!modemAnswers_) {
    socket_.sendAll(comPortCommand(SET_CONTROL, value));
    return;
  }
  const auto answer = request(SET_CONTROL, Bytes(1, static_cast<char>(value)), timeouts_.modemLine);
  if (!answer) {
    modemAnswers_ = false;
    debugLine(fmt::format(
        "{}: no answer from the server to {} within {}; going on without waiting for modem-line "
        "answers",
        name_, what, seconds(timeouts_.modemLine)));
  } else if (*answer != Bytes(1, static_cast<char>(value))) {
    debugLine(
        fmt::format("{}: the server answered {} to {}", name_, zorva::bytesLiteral(*answer), what));
  }
}

// The text passed along serves only the debug lines; the control value alone decides what is sent.
void Rfc2217Transport::setRts(bool on) {
  setControl(on ? CONTROL_RTS_ON : CONTROL_RTS_OFF, on ? "raising RTS" : "lowering RTS");
}

void Rfc2217Transport::setDtr(bool on) {
  setControl(on ? CONTROL_DTR_ON : CONTROL_DTR_OFF, on ? "raising DTR" : "lowering DTR");
}

}  // namespace serial
