#include "serial/host/fake_serial_port.h"

#include "serial/interrupt.h"

namespace serial {

void FakeSerialPort::feed(BytesView bytes) {
  if (bytes.empty()) return;
  // Data next to data is joined into one event, while data fed after a timeout or error stays
  // behind it.
  if (!input_.empty() && input_.back().kind == Event::Kind::data) {
    input_.back().data.append(bytes);
  } else {
    input_.push_back({Event::Kind::data, Bytes(bytes)});
  }
}

void FakeSerialPort::feedTimeout() {
  input_.push_back({Event::Kind::timeout, {}});
}

void FakeSerialPort::feedError(std::string text) {
  input_.push_back({Event::Kind::error, std::move(text)});
}

std::size_t FakeSerialPort::pendingInput() const {
  std::size_t n = 0;
  for (const auto& e : input_) {
    if (e.kind != Event::Kind::data) break;
    n += e.data.size();
  }
  return n;
}

void FakeSerialPort::clearWritten() {
  written_.clear();
  writes_.clear();
  writeRates_.clear();
}

bool FakeSerialPort::ensureInput() {
  if (input_.empty() && onStarved_) onStarved_();
  return !input_.empty();
}

Bytes FakeSerialPort::read(std::size_t n) {
  throwIfInterrupted();  // as every port's wait does
  ++readCalls_;
  Bytes out;
  while (out.size() < n) {
    if (!ensureInput()) {
      ++timeouts_;
      return out;
    }
    Event& e = input_.front();
    if (e.kind == Event::Kind::timeout) {
      input_.pop_front();
      ++timeouts_;
      return out;
    }
    if (e.kind == Event::Kind::error) {
      Bytes text = e.data;
      input_.pop_front();
      throw SerialError(text);
    }
    const std::size_t take = std::min(n - out.size(), e.data.size());
    out.append(e.data, 0, take);
    e.data.erase(0, take);
    if (e.data.empty()) input_.pop_front();
  }
  return out;
}

std::size_t FakeSerialPort::write(BytesView data) {
  throwIfInterrupted();
  if (onWrite_) onWrite_(data);
  written_.append(data);
  writes_.emplace_back(data);
  writeRates_.push_back(baudrate_);
  if (shortWrite_) {
    const std::size_t n = *shortWrite_;
    shortWrite_.reset();
    return n;
  }
  return data.size();
}

std::size_t FakeSerialPort::inWaiting() {
  // A port reports what has arrived; let a starved script produce its next answer first.
  if (input_.empty() && onStarved_) onStarved_();
  return pendingInput();
}

void FakeSerialPort::resetInputBuffer() {
  ++inputResets_;
  // Stops at the first timeout or error, so a scripted failure survives the reset and meets a
  // later read.
  while (!input_.empty() && input_.front().kind == Event::Kind::data)
    input_.pop_front();
}

void FakeSerialPort::setBaudrate(std::uint32_t baudrate) {
  baudrate_ = baudrate;
  rateChanges_.push_back(baudrate);
}

void FakeSerialPort::setRts(bool on) {
  rts_ = on;
  lineChanges_.push_back(on ? "RTS=1" : "RTS=0");
}

void FakeSerialPort::setDtr(bool on) {
  dtr_ = on;
  lineChanges_.push_back(on ? "DTR=1" : "DTR=0");
}

}  // namespace serial
