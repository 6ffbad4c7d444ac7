#include "serial/buffered_port.h"

#include <algorithm>
#include <span>

#include "serial/interrupt.h"
#include "serial/poll_deadline.h"

namespace serial {
BufferedPort::BufferedPort(std::unique_ptr<Transport> transport, const PortSettings& settings)
    : transport_(std::move(transport)),
      buffer_(READ_CHUNK),
      baudrate_(settings.baudrate),
      timeout_(settings.timeout),
      lines_(transport_->initialModemLines()) {}

bool BufferedPort::fill(Deadline deadline) {
  // Emptied first: a read that throws (a stop asked for) must not leave bytes already served
  // to be served again.
  pos_ = 0;
  end_ = 0;
  end_ = transport_->readSome(std::span<char>(buffer_), deadline);
  ++transportReads_;
  return end_ > 0;
}

Bytes BufferedPort::read(std::size_t n) {
  // A stop asked for while the program was not waiting ends it at the next wait.
  throwIfInterrupted();
  Bytes out;
  if (n == 0) return out;
  const Deadline deadline = deadlineAfter(timeout_);
  for (;;) {
    const std::size_t take = std::min(n - out.size(), buffered());
    out.append(buffer_.data() + pos_, take);
    pos_ += take;
    if (out.size() == n || !fill(deadline)) return out;
  }
}

std::size_t BufferedPort::write(BytesView data) {
  throwIfInterrupted();
  transport_->write(data);
  return data.size();
}

void BufferedPort::flush() {
  throwIfInterrupted();
  transport_->drain();
}

void BufferedPort::resetInputBuffer() {
  pos_ = 0;
  end_ = 0;
  transport_->discardInput();
}

void BufferedPort::setBaudrate(std::uint32_t baudrate) {
  transport_->setBaudrate(baudrate);
  baudrate_ = baudrate;
}

void BufferedPort::setRts(bool on) {
  transport_->setRts(on);
  lines_.rts = on;
}

void BufferedPort::setDtr(bool on) {
  transport_->setDtr(on);
  lines_.dtr = on;
}

}  // namespace serial
