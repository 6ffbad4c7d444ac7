#pragma once

// The one read buffer and timeout layer over every transport: when bytes are there, one
// readSome() fetches all that are waiting, and later reads are served from the buffer, so a
// frame costs a small constant number of system calls on every kind of port. Bytes waiting and
// discarding count the buffer too: the protocol code sees an unbuffered port. Reads, writes and
// flushes end with Interrupted once a stop was asked for (interrupt.h). With a recorder in its
// settings the layer records every transport call and its outcome (port_recording.h), so that
// every kind of port can be recorded.

#include <cstddef>
#include <memory>
#include <vector>

#include "serial/serial_port.h"
#include "serial/transport.h"

namespace serial {

class BufferedPort : public SerialPort {
 public:
  BufferedPort(std::unique_ptr<Transport> transport, const PortSettings& settings);

  Bytes read(std::size_t n = 1) override;
  std::size_t write(BytesView data) override;
  void flush() override;
  std::size_t inWaiting() override;
  void resetInputBuffer() override;
  void resetOutputBuffer() override;
  void setBaudrate(std::uint32_t baudrate) override;
  std::uint32_t baudrate() const override { return baudrate_; }
  void setTimeout(double seconds) override { timeout_ = seconds; }
  double timeout() const override { return timeout_; }
  void setRts(bool on) override;
  void setDtr(bool on) override;
  // The lines as last set; at first, as the transport found them.
  bool rts() const override { return lines_.rts; }
  bool dtr() const override { return lines_.dtr; }

  // How many times the transport was asked for bytes (for the benchmarks).
  [[nodiscard]] std::size_t transportReads() const { return transportReads_; }

 protected:
  [[nodiscard]] Transport& transport() { return *transport_; }

 private:
  [[nodiscard]] std::size_t buffered() const { return end_ - pos_; }
  // Fetches what is waiting into the empty buffer; false when nothing came by `deadline`.
  bool fill(Deadline deadline);
  // throwIfInterrupted(), recorded.
  void checkStop();
  // A stop that work held against it heard of (StopDeferral) ends no call, yet the recording
  // shows where it came, as for any stop: once, at the first look after it.
  void recordDeferredStop();
  // Runs the transport call `call`; a failure is recorded as one of `op` before it goes on.
  template <typename Call>
  decltype(auto) recorded(const char* op, Call&& call);

  std::unique_ptr<Transport> transport_;
  std::vector<char> buffer_;  // bytes fetched and not yet read: [pos_, end_)
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  std::uint32_t baudrate_;
  double timeout_;
  ModemLines lines_;
  std::size_t transportReads_ = 0;
  PortRecorder* recorder_;
  bool stopRecorded_ = false;
};

}  // namespace serial
