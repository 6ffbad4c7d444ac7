#pragma once

// "sim://play=FILE": a simulated device that answers from a recording (--record). Each time the
// tool writes, the bytes are compared with what the recorded tool sent next; what the recorded
// device sent then comes back in the same chunks, a read that timed out in the recording times
// out again at once (the tool only waited), and a failure of the recorded port (an unplugged
// adapter) or a stop (Ctrl+C) happens at the same point. So a recorded run plays again on a desk
// with the same log lines, files and exit status. Where the tool's bytes or line changes differ
// from the recording, the device logs once where they first differ and answers no more, as a
// silent device; since nothing can come, a read then ends with nothing after a few milliseconds
// instead of its whole time.

#include <memory>
#include <string>

#include "serial/port_recording.h"
#include "serial/serial_port.h"
#include "serial/transport.h"

namespace sim {

class PlayTransport : public serial::Transport {
 public:
  // Throws serial::PortInputError when the recording holds no port that opened, and
  // serial::SerialError with the recorded text when the recorded port did not open.
  PlayTransport(serial::Recording recording, const serial::PortSettings& settings);
  ~PlayTransport() override;

  std::size_t readSome(std::span<char> buffer, serial::Deadline deadline) override;
  void write(serial::BytesView data) override;
  void drain() override;
  std::size_t available() override;
  void discardInput() override;
  void discardOutput() override;
  void setBaudrate(std::uint32_t baudrate) override;
  void setRts(bool on) override;
  void setDtr(bool on) override;
  serial::ModemLines initialModemLines() const override { return lines_; }

  // True once the tool differed from the recording.
  [[nodiscard]] bool differed() const { return differed_; }

 private:
  using Kind = serial::PortEvent::Kind;

  // Moves past what the tool need not do again before its next action: timeouts it did not wait
  // for and questions it did not ask; what the device sent meanwhile is on the line. Then throws
  // what the recorded port did at this point when it is a stop or a failure of `op`.
  void advance(std::string_view op);
  [[nodiscard]] const serial::PortEvent* next() const;
  // A line change: the next event must be this one.
  void expect(Kind kind, std::uint64_t value, std::string_view what);
  void differ(std::string_view where, std::string_view expected, std::string_view got);
  std::size_t waitUntil(serial::Deadline deadline);

  serial::Recording recording_;
  std::size_t next_ = 0;          // the next event to play
  std::size_t sentOffset_ = 0;    // bytes of the next sent event already matched
  std::uint64_t toolOffset_ = 0;  // bytes the tool sent so far
  serial::Bytes input_;           // what the device sent that the tool has not read
  serial::ModemLines lines_;
  bool differed_ = false;
};

// The recording in `file`, read within serial::MAX_RECORDING_SIZE (a device such as /dev/zero and
// a larger file refused before a byte is read, a pipe as soon as it goes past the bound) and
// parsed. Throws serial::PortInputError "Unable to play the recording FILE: why" otherwise.
[[nodiscard]] serial::Recording readRecordingFile(const std::string& file);

// Opens "sim://play=FILE" (`file` is FILE). Throws serial::PortInputError when the file cannot be
// read or is not a complete recording of this format.
[[nodiscard]] std::unique_ptr<serial::SerialPort> openPlayPort(
    const std::string& file, const serial::PortSettings& settings);

}  // namespace sim
