#pragma once

// A scripted port for unit tests: bytes queued as input, everything written recorded, and
// timeouts or errors injected at chosen points of the input. Its reads and writes look at a stop
// asked for (interrupt.h) as every port's do.

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "serial/serial_port.h"

namespace serial {

class FakeSerialPort : public SerialPort {
 public:
  FakeSerialPort() = default;

  // Queues bytes that reads will return.
  void feed(BytesView bytes);
  // The next read that reaches this point of the input returns empty, as an expired timeout.
  void feedTimeout();
  // The next read that reaches this point of the input throws SerialError(text).
  void feedError(std::string text);
  // Called with every write before it is recorded; may feed the answer.
  void onWrite(std::function<void(BytesView)> hook) { onWrite_ = std::move(hook); }
  // Called when a read finds no input left, with the bytes requested; may feed more. Without a
  // hook (or when the hook feeds nothing) such a read times out.
  void onStarved(std::function<void()> hook) { onStarved_ = std::move(hook); }
  // Makes write() report fewer bytes than given, once.
  void shortWriteOnce(std::size_t written) { shortWrite_ = written; }

  // Everything written, joined, and each write apart.
  [[nodiscard]] const Bytes& written() const { return written_; }
  [[nodiscard]] const std::vector<Bytes>& writes() const { return writes_; }
  [[nodiscard]] std::size_t readCalls() const { return readCalls_; }
  [[nodiscard]] std::size_t timeouts() const { return timeouts_; }
  // The baud rate at the moment of each write.
  [[nodiscard]] const std::vector<std::uint32_t>& writeRates() const { return writeRates_; }
  [[nodiscard]] const std::vector<std::uint32_t>& rateChanges() const { return rateChanges_; }
  [[nodiscard]] std::size_t pendingInput() const;
  void clearWritten();

  Bytes read(std::size_t n = 1) override;
  std::size_t write(BytesView data) override;
  void flush() override { ++flushes_; }
  std::size_t inWaiting() override;
  void resetInputBuffer() override;
  void resetOutputBuffer() override { ++outputResets_; }
  void setBaudrate(std::uint32_t baudrate) override;
  std::uint32_t baudrate() const override { return baudrate_; }
  void setTimeout(double seconds) override { timeout_ = seconds; }
  double timeout() const override { return timeout_; }
  void setRts(bool on) override;
  void setDtr(bool on) override;
  bool rts() const override { return rts_; }
  bool dtr() const override { return dtr_; }

  [[nodiscard]] std::size_t flushes() const { return flushes_; }
  [[nodiscard]] std::size_t inputResets() const { return inputResets_; }
  [[nodiscard]] std::size_t outputResets() const { return outputResets_; }
  // Every RTS/DTR change in order, as "RTS=1", "DTR=0".
  [[nodiscard]] const std::vector<std::string>& lineChanges() const { return lineChanges_; }

 private:
  struct Event {
    enum class Kind { data, timeout, error } kind;
    Bytes data;  // the bytes, or the error text
  };
  bool ensureInput();

  std::deque<Event> input_;
  std::function<void(BytesView)> onWrite_;
  std::function<void()> onStarved_;
  std::optional<std::size_t> shortWrite_;
  Bytes written_;
  std::vector<Bytes> writes_;
  std::vector<std::uint32_t> writeRates_;
  std::vector<std::uint32_t> rateChanges_;
  std::vector<std::string> lineChanges_;
  std::size_t readCalls_ = 0;
  std::size_t timeouts_ = 0;
  std::size_t flushes_ = 0;
  std::size_t inputResets_ = 0;
  std::size_t outputResets_ = 0;
  std::uint32_t baudrate_ = 57600;
  double timeout_ = 15.0;
  bool rts_ = false;
  bool dtr_ = false;
};

}  // namespace serial
