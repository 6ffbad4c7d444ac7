/*
 * Turns the life of a port into a text log and reads such a log back into events. On the writing
 * side each call appends one timed line to a pending buffer, which goes to the file when it grows
 * large, at a timeout, an error or a stop, and at the end. On the reading side the text is split
 * into lines; the heading is checked first, then each event line is split into time, name and
 * fields. Both sides share one grammar, so a change to what is written needs the matching change
 * in the parser. The closing "end" line marks a complete recording, and nothing but blank lines
 * and comments may follow it.
 */
#include "serial/port_recording.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <optional>

namespace serial {
namespace {

using Kind = PortEvent::Kind;

// Handed to the file once this much is pending, so that a long transfer does not pile up.
constexpr std::size_t FLUSH_AT = 64 * 1024;

// The parser refuses an error event whose operation is not listed here, while the recorder writes
// the operation it is given unchecked. A new operation therefore has to be added here, or
// recordings that contain it will not load.
constexpr std::string_view ERROR_OPS[] = {"open",    "read", "write", "drain", "waiting",
                                          "discard", "rate", "rts",   "dtr"};

struct Name {
  std::string_view text;
  Kind kind;
};
// A decimal number as std::from_chars reads one in its general format ("12.345", "0.5e3", "-0"):
// the one parser of the times and waits, in place of from_chars, which the browser build's
// standard library lacks for floating point. Exact for what the recorder writes (three decimals):
// the digits as an integer, divided by a power of ten that a double holds exactly.
std::optional<double> parseDecimal(std::string_view w) {
  // Traced on "0.5e3": the digits give 5 with exponent -1, the suffix raises the exponent to 2,
  // and the result is 5 * 100 = 500.
  std::size_t i = 0;
  const bool negative = i < w.size() && w[i] == '-';
  if (negative) ++i;
  std::uint64_t digits = 0;
  int exponent = 0;
  int significant = 0;
  bool any = false;
  bool point = false;
  for (; i < w.size(); ++i) {
    const char c = w[i];
    if (c == '.' && !point) {
      point = true;
      continue;
    }
    if (c < '0' || c > '9') break;
    any = true;
    // Nineteen decimal digits always fit in 64 bits, so the multiplication cannot overflow.
    if (significant < 19) {
      digits = digits * 10 + static_cast<std::uint64_t>(c - '0');
      // Leading zeros do not use up the nineteen places, yet those after the point still lower the
      // exponent: "0.005" ends as digits 5, exponent -3.
      if (digits != 0) ++significant;
      if (point) --exponent;
    } else if (!point) {
      ++exponent;  // digits beyond a double's precision
    }
  }
  if (!any) return std::nullopt;
  if (i < w.size() && (w[i] == 'e' || w[i] == 'E')) {
    std::size_t j = i + 1;
    const bool down = j < w.size() && w[j] == '-';
    if (j < w.size() && (w[j] == '-' || w[j] == '+')) ++j;
    int power = 0;
    const std::size_t first = j;
    // The cap keeps `power` from overflowing an int on a long exponent, and is still far beyond
    // the range of a double.
    for (; j < w.size() && w[j] >= '0' && w[j] <= '9'; ++j)
      power = std::min(power * 10 + (w[j] - '0'), 100000);
    // An "e" without digits after it, as in "1e", is refused.
    if (j == first) return std::nullopt;
    exponent += down ? -power : power;
    i = j;
  }
  // The whole word must be used up, so "12ms" is not read as 12.
  if (i != w.size()) return std::nullopt;
  constexpr double EXACT_POWERS[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                     1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                     1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  const auto mantissa = static_cast<double>(digits);
  double value = 0;
  // Below 2^53 the integer is exact in a double, and so are the powers up to 1e22. One division or
  // multiplication then rounds only once: "12.345" becomes 12345 / 1000, the double nearest to
  // 12.345.
  if (digits < (std::uint64_t{1} << 53) && exponent >= -22 && exponent <= 22) {
    value = exponent < 0 ? mantissa / EXACT_POWERS[-exponent] : mantissa * EXACT_POWERS[exponent];
  } else {
    // Here the result may be off in its last digits, and a huge exponent gives infinity; the
    // callers check for that with isfinite.
    value = mantissa * std::pow(10.0, exponent);
  }
  return negative ? -value : value;
}

// "discard" has no row because its second word decides between two kinds; parseEvent handles it
// before the look-up. A new event needs a row here and a case in the switch of parseEvent.
constexpr Name NAMES[] = {
    {"open", Kind::open},       {"sent", Kind::sent},       {"received", Kind::received},
    {"timeout", Kind::timeout}, {"waiting", Kind::waiting}, {"rate", Kind::rate},
    {"rts", Kind::rts},         {"dtr", Kind::dtr},         {"error", Kind::error},
    {"stop", Kind::stop},
};

// Control bytes of a heading line as \xNN, so that it stays one line.
std::string oneLine(std::string_view text) {
  std::string out;
  for (const char c : text) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and would count
    // as control bytes; as it is, UTF-8 text passes unchanged.
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) {
      out += fmt::format("\\x{:02x}", u);
    } else {
      out += c;
    }
  }
  return out;
}

// Reads the line's fields one after the other; every read says whether the field was there.
class Fields {
 public:
  explicit Fields(std::string_view text) : text_(text) {}

  // Takes the text up to the next space and steps over that one space. Two spaces in a row thus
  // give an empty word, which counts as a missing field.
  bool word(std::string_view& out) {
    if (pos_ >= text_.size()) return false;
    const std::size_t end = std::min(text_.find(' ', pos_), text_.size());
    out = text_.substr(pos_, end - pos_);
    pos_ = end == text_.size() ? end : end + 1;
    return !out.empty();
  }
  // `out` may hold a value above `max` when this returns false, so callers must go by the result.
  bool number(std::uint64_t& out, std::uint64_t max) {
    std::string_view w;
    if (!word(w)) return false;
    return parse(w, out, max);
  }
  bool decimal(double& out) {
    std::string_view w;
    if (!word(w)) return false;
    const auto parsed = parseDecimal(w);
    if (!parsed) return false;
    out = *parsed;
    return std::isfinite(out) && out >= 0;
  }
  bool flag(std::uint64_t& out) { return number(out, 1); }
  bool keyed(std::string_view key, std::uint64_t& out, std::uint64_t max) {
    std::string_view w;
    // The length is tested before the character after the key is looked at. "rate=115200" yields
    // 115200, whereas "rate=" passes here and fails in parse() on the empty number.
    if (!word(w) || !w.starts_with(key) || w.size() <= key.size() || w[key.size()] != '=') {
      return false;
    }
    return parse(w.substr(key.size() + 1), out, max);
  }
  // After the literal only the end of the line or a space may come; text stuck to its end is
  // refused.
  bool literal(Bytes& out) {
    auto parsed = zorva::parseBytesLiteral(text_, pos_);
    if (!parsed) return false;
    out = std::move(*parsed);
    if (pos_ < text_.size()) {
      if (text_[pos_] != ' ') return false;
      ++pos_;
    }
    return true;
  }
  [[nodiscard]] bool done() const { return pos_ >= text_.size(); }

 private:
  static bool parse(std::string_view w, std::uint64_t& out, std::uint64_t max) {
    // Reading into an unsigned type refuses a sign, and a number too large for 64 bits is reported
    // in `ec`.
    const auto [end, ec] = std::from_chars(w.data(), w.data() + w.size(), out);
    return !w.empty() && ec == std::errc() && end == w.data() + w.size() && out <= max;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

// The fields of an error event (after its name): the operation, what it said, and the fault of
// the port if it had one.
bool parseErrorEvent(Fields& f, PortEvent& e) {
  std::string_view op;
  bool ok = f.word(op) &&
            std::find(std::begin(ERROR_OPS), std::end(ERROR_OPS), op) != std::end(ERROR_OPS);
  e.op = std::string(op);
  ok = ok && f.literal(e.bytes);
  std::string_view fault;
  // The fault field is optional: a line that ends after the literal leaves `e.fault` as it was.
  if (ok && !f.done()) {
    ok = f.word(fault) && (fault == "fault=closed" || fault == "fault=stalled");
    e.fault = fault == "fault=closed" ? PortFault::closed : PortFault::stalled;
  }
  return ok;
}

// The event on `line` (after its time), or false when it is not one.
bool parseEvent(std::string_view line, PortEvent& e) {
  Fields f(line);
  std::string_view name;
  if (!f.word(name)) return false;
  if (name == "discard") {
    std::string_view which;
    if (!f.word(which) || (which != "input" && which != "output")) return false;
    e.kind = which == "input" ? Kind::discardInput : Kind::discardOutput;
    return f.done();
  }
  const Name* known = nullptr;
  for (const Name& candidate : NAMES)
    if (candidate.text == name) known = &candidate;
  if (!known) return false;
  e.kind = known->kind;
  bool ok = true;
  switch (e.kind) {
    case Kind::open: {
      std::uint64_t rts = 0, dtr = 0;
      ok = f.keyed("rate", e.value, UINT32_MAX) && e.value > 0 && f.keyed("rts", rts, 1) &&
           f.keyed("dtr", dtr, 1);
      e.lines = {rts == 1, dtr == 1};
      break;
    }
    case Kind::sent:
    case Kind::received:
      ok = f.literal(e.bytes) && !e.bytes.empty();
      break;
    case Kind::timeout:
      // The wait stays in milliseconds, as in the file: a wait of 0.25 seconds is written as
      // 250.000 and read as 250.
      ok = f.decimal(e.waited);
      break;
    case Kind::waiting:
      ok = f.number(e.value, UINT32_MAX);
      break;
    case Kind::rate:
      ok = f.number(e.value, UINT32_MAX) && e.value > 0;
      break;
    case Kind::rts:
    case Kind::dtr:
      ok = f.flag(e.value);
      break;
    case Kind::error:
      ok = parseErrorEvent(f, e);
      break;
    case Kind::discardInput:
    case Kind::discardOutput:
    case Kind::stop:
      break;
  }
  // Fields left over after the expected ones make the event malformed, as in "stop 1".
  return ok && f.done();
}

std::string notARecording() {
  return fmt::format("not a recording: a recording begins with the line \"{} {}\"", RECORDING_MAGIC,
                     RECORDING_FORMAT);
}

// What is wrong with the first line of a recording, which names its format; nothing when it is
// a recording of the format this tool plays.
std::optional<std::string> headingFault(std::string_view line) {
  if (!line.starts_with(RECORDING_MAGIC) || line.size() < RECORDING_MAGIC.size() + 2 ||
      line[RECORDING_MAGIC.size()] != ' ') {
    return notARecording();
  }
  const std::string_view format = line.substr(RECORDING_MAGIC.size() + 1);
  // The format is compared as text, so a number written with a leading zero does not match.
  if (format != std::to_string(RECORDING_FORMAT)) {
    return fmt::format("a recording of format {}, this tool plays format {}",
                       oneLine(format.substr(0, 16)), RECORDING_FORMAT);
  }
  return std::nullopt;
}

// What is wrong with the event `line`, its time `head` and the rest; nothing when `e` holds it.
std::optional<std::string> eventFault(std::string_view line, std::string_view head,
                                      std::string_view rest, PortEvent& e) {
  const auto parsed = parseDecimal(head);
  if (parsed) e.ms = *parsed;
  // The test for a negative time lets "-0" through, since negative zero is not less than zero.
  if (!parsed || !std::isfinite(e.ms) || e.ms < 0) {
    return fmt::format("not an event (\"<milliseconds> <event> ...\"): {}",
                       zorva::bytesLiteral(line.substr(0, 40)));
  }
  if (!parseEvent(rest, e)) {
    return fmt::format("a malformed event: {}", zorva::bytesLiteral(line.substr(0, 80)));
  }
  return std::nullopt;
}

}  // namespace

std::optional<Recording> parseRecording(std::string_view text, std::string& error) {
  Recording out;
  bool magic = false;
  bool ended = false;
  std::size_t number = 0;
  // Captures `number` by reference, so the message names the line reached when it is called.
  const auto fail = [&](std::string_view why) {
    error = fmt::format("line {}: {}", number, why);
    return std::nullopt;
  };
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t newline = text.find('\n', start);
    // Even the end line needs its newline; a file cut just before that last byte is refused.
    if (newline == std::string_view::npos) {
      ++number;
      return fail("the file ends in the middle of a line (cut short?)");
    }
    std::string_view line = text.substr(start, newline - start);
    // Moved on before the checks below, because each `continue` relies on `start` being at the
    // next line already.
    start = newline + 1;
    ++number;
    if (line.ends_with('\r')) line.remove_suffix(1);  // edited on Windows
    if (line.empty() || line.front() == '#') continue;
    if (ended) return fail("a line after the end line");
    if (!magic) {
      if (const std::optional<std::string> why = headingFault(line)) return fail(*why);
      magic = true;
      continue;
    }
    if (line == "end") {
      ended = true;
      continue;
    }
    const std::size_t space = line.find(' ');
    const std::string_view head = line.substr(0, space);
    const std::string_view rest =
        space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
    // These lines carry no time, so they must be told apart before the first word is parsed as
    // one. They may stand anywhere between heading and end, and a repeated one replaces the
    // earlier value.
    if (head == "version" || head == "command" || head == "port") {
      (head == "version" ? out.version : head == "command" ? out.command : out.port) = rest;
      continue;
    }
    PortEvent e;
    if (const std::optional<std::string> why = eventFault(line, head, rest, e)) return fail(*why);
    out.events.push_back(std::move(e));
  }
  if (!magic) {
    number = 1;
    return fail(notARecording());
  }
  if (!ended) {
    ++number;
    return fail("no end line: the recording is incomplete (a run that was killed leaves none)");
  }
  return out;
}

PortRecorder::PortRecorder(std::FILE* file, std::string_view version, std::string_view command,
                           std::string_view port)
    : file_(file), start_(PollClock::now()) {
  // The three texts go through oneLine, since a newline in the command, say, would start a line
  // that the parser takes for an event.
  pending_ = fmt::format(
      "{} {}\n# Every line: milliseconds since the start, then what happened (see the README).\n"
      "version {}\ncommand {}\nport {}\n",
      RECORDING_MAGIC, RECORDING_FORMAT, oneLine(version), oneLine(command), oneLine(port));
  flush();
}

// Leaves the line open, for example "12.345 rts"; the caller adds the fields and the newline.
void PortRecorder::begin(std::string_view name) {
  const double ms = std::chrono::duration<double, std::milli>(PollClock::now() - start_).count();
  fmt::format_to(std::back_inserter(pending_), "{:.3f} {}", ms, name);
}

void PortRecorder::flush() {
  if (!pending_.empty() && !failed_) {
    // After a failed write no more is written, and `error_` keeps the reason of that first
    // failure. The buffer is emptied regardless, so a full disk does not make it grow for the rest
    // of the run.
    failed_ = std::fwrite(pending_.data(), 1, pending_.size(), file_) != pending_.size() ||
              std::fflush(file_) != 0;
    if (failed_) error_ = std::strerror(errno);
  }
  pending_.clear();
}

void PortRecorder::opened(std::uint32_t rate, ModemLines lines) {
  // Once the end line is written events are dropped, here and in the methods below, because the
  // parser refuses a line after it.
  if (finished_) return;
  begin("open");
  fmt::format_to(std::back_inserter(pending_), " rate={} rts={:d} dtr={:d}\n", rate, lines.rts,
                 lines.dtr);
}

// `bytes` must not be empty, here and in received(): the parser refuses a transfer without bytes.
void PortRecorder::sent(BytesView bytes) {
  if (finished_) return;
  begin("sent ");
  zorva::appendBytesLiteral(pending_, bytes);
  pending_ += '\n';
  if (pending_.size() >= FLUSH_AT) flush();
}

void PortRecorder::received(BytesView bytes) {
  if (finished_) return;
  begin("received ");
  zorva::appendBytesLiteral(pending_, bytes);
  pending_ += '\n';
  if (pending_.size() >= FLUSH_AT) flush();
}

void PortRecorder::timedOut(double waitedSeconds) {
  if (finished_) return;
  begin("timeout");
  fmt::format_to(std::back_inserter(pending_), " {:.3f}\n", waitedSeconds * 1000.0);
  // The tool waited anyway: the file is complete up to here while it waits again.
  flush();
}

// Like the other short events, this one stays in the buffer until a later call flushes it.
void PortRecorder::waiting(std::size_t count) {
  if (finished_) return;
  begin("waiting");
  fmt::format_to(std::back_inserter(pending_), " {}\n", count);
}

void PortRecorder::rate(std::uint32_t baudrate) {
  if (finished_) return;
  begin("rate");
  fmt::format_to(std::back_inserter(pending_), " {}\n", baudrate);
}

void PortRecorder::rts(bool on) {
  if (finished_) return;
  begin("rts");
  pending_ += on ? " 1\n" : " 0\n";
}

void PortRecorder::dtr(bool on) {
  if (finished_) return;
  begin("dtr");
  pending_ += on ? " 1\n" : " 0\n";
}

void PortRecorder::discarded(bool input) {
  if (finished_) return;
  begin(input ? "discard input\n" : "discard output\n");
}

void PortRecorder::failed(std::string_view op, std::string_view text, PortFault fault) {
  if (finished_) return;
  begin("error ");
  pending_ += op;
  pending_ += ' ';
  zorva::appendBytesLiteral(pending_, text);
  // Another fault value adds no field, which the parser accepts as an error without a port fault.
  if (fault == PortFault::closed) pending_ += " fault=closed";
  if (fault == PortFault::stalled) pending_ += " fault=stalled";
  pending_ += '\n';
  flush();
}

// Records the stop as an event but does not close the recording; finish() still has to add the end
// line.
void PortRecorder::stopped() {
  if (finished_) return;
  begin("stop\n");
  flush();
}

// May be called again: the end line is written once and the result stays the same. False means
// that some write failed, possibly long before this call. The file itself is not closed here.
bool PortRecorder::finish() {
  if (!finished_) {
    pending_ += "end\n";
    flush();
    finished_ = true;
  }
  return !failed_;
}

}  // namespace serial
