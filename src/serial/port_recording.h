#pragma once

// A recording of a port: every byte the tool sent and received, with the time of each chunk,
// and every change of the line, in a text file that reads and cuts by hand. A recorded run plays
// back on "sim://play=FILE" (src/sim/play_port.h). Format, one item a line:
//
//   zorva-serial recording 1          the format and its version; always the first line
//   version 1.4.5                     the tool that recorded
//   command zorva-serial --port ...   its command line (control bytes as \xNN)
//   port /dev/ttyUSB0                 the port as named on the command line
//   <ms> <event> [<fields>]           one event: milliseconds since the recording began (three
//                                     decimals), its name and fields, e.g. "12.345 sent b'...'"
//   end                               the run ended; a recording without it is incomplete
//
// Events:
//   open rate=N rts=0|1 dtr=0|1       the port opened at N bit/s with these modem lines
//   sent b'...'                       the tool wrote these bytes
//   received b'...'                   these bytes arrived, as one chunk
//   timeout MS                        a read waited MS milliseconds and nothing came
//   waiting N                         the tool asked how many bytes had arrived: N
//   rate N                            the tool set the line to N bit/s
//   rts 0|1, dtr 0|1                  the tool set a modem line
//   discard input, discard output     the tool discarded what was waiting in one direction
//   error OP b'...' [fault=F]         the port failed with this text; OP is open, read, write,
//                                     drain, waiting, discard, rate, rts or dtr; F is closed or
//                                     stalled when the port knew that (PortFault)
//   stop                              the run was stopped (Ctrl+C) at this point
// Blank lines and lines that start with '#' are comments. Bytes are written as the log writes
// them, b'...' with \\ \' \t \n \r and \xNN escapes.

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "serial/poll_deadline.h"
#include "serial/serial_port.h"
#include "serial/transport.h"

namespace serial {

inline constexpr std::string_view RECORDING_MAGIC = "zorva-serial recording";
inline constexpr int RECORDING_FORMAT = 1;

struct PortEvent {
  enum class Kind {
    open,
    sent,
    received,
    timeout,
    waiting,
    rate,
    rts,
    dtr,
    discardInput,
    discardOutput,
    error,
    stop,
  };
  double ms = 0;  // since the recording began
  Kind kind = Kind::sent;
  Bytes bytes;                         // sent, received; the text of an error
  std::uint64_t value = 0;             // rate (open, rate), count (waiting), 0 or 1 (rts, dtr)
  double waited = 0;                   // timeout: how long the read waited, ms
  ModemLines lines;                    // open
  std::string op;                      // error: the operation that failed
  PortFault fault = PortFault::other;  // error: what the port made of it
};

struct Recording {
  std::string version;  // of the tool that recorded
  std::string command;
  std::string port;
  std::vector<PortEvent> events;
};

// The largest recording "sim://play=FILE" reads: a run that moves a whole 16 MiB flash image is
// recorded in well under 100 MiB (each byte at most four characters). Parsed, a recording takes a
// few times its size.
inline constexpr std::uint64_t MAX_RECORDING_SIZE = std::uint64_t{256} << 20;

// Reads a recording. Nothing, with "line N: why" in `error`, when the text is not a complete
// recording of this format (another format version, a malformed or unknown line, no end line).
[[nodiscard]] std::optional<Recording> parseRecording(std::string_view text, std::string& error);

// Writes the recording of one run to a file the caller opened (and closes after finish()).
// Events are buffered and handed to the file at each read timeout, when the tool waits anyway.
class PortRecorder {
 public:
  // Writes the heading lines.
  PortRecorder(std::FILE* file, std::string_view version, std::string_view command,
               std::string_view port);
  PortRecorder(const PortRecorder&) = delete;
  PortRecorder& operator=(const PortRecorder&) = delete;

  void opened(std::uint32_t rate, ModemLines lines);
  void sent(BytesView bytes);
  void received(BytesView bytes);
  void timedOut(double waitedSeconds);
  void waiting(std::size_t count);
  void rate(std::uint32_t baudrate);
  void rts(bool on);
  void dtr(bool on);
  void discarded(bool input);
  void failed(std::string_view op, std::string_view text, PortFault fault = PortFault::other);
  void stopped();
  // Writes the end line and hands everything to the file. Events after it are dropped. False
  // when the file could not take everything.
  bool finish();
  // Whether a write to the file failed so far (the heading is written at once, so a file that
  // takes nothing, such as /dev/full, shows here before the port opens), and the system's reason.
  [[nodiscard]] bool failed() const { return failed_; }
  [[nodiscard]] const std::string& error() const { return error_; }

 private:
  // Starts an event line: the time and the name.
  void begin(std::string_view name);
  void flush();

  std::FILE* file_;
  PollClock::time_point start_;
  std::string pending_;  // lines not yet handed to the file
  bool finished_ = false;
  bool failed_ = false;
  std::string error_;
};

}  // namespace serial
