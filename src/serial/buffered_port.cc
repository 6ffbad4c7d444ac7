#include "serial/buffered_port.h"

#include <algorithm>
#include <span>

#include "serial/interrupt.h"
#include "serial/poll_deadline.h"
#include "serial/port_recording.h"

namespace serial {

template <typename Call>
decltype(auto) BufferedPort::recorded(const char* op, Call&& call) {
  if (!recorder_) return call();
  try {
    return call();
  } catch (const Interrupted&) {
    recorder_->stopped();
    stopRecorded_ = true;
    throw;
  } catch (const SerialError& e) {
    recorder_->failed(op, e.what(), e.fault());
    throw;
  }
}

// lines_ is read through transport_, so transport_ must stay declared before it: members are
// initialised in declaration order.
BufferedPort::BufferedPort(std::unique_ptr<Transport> transport, const PortSettings& settings)
    : transport_(std::move(transport)),
      buffer_(READ_CHUNK),
      baudrate_(settings.baudrate),
      timeout_(settings.timeout),
      lines_(transport_->initialModemLines()),
      recorder_(settings.recorder) {
  if (recorder_) recorder_->opened(baudrate_, lines_);
}

void BufferedPort::checkStop() {
  recorded("read", [] { throwIfInterrupted(); });
  recordDeferredStop();
}

void BufferedPort::recordDeferredStop() {
  if (recorder_ && !stopRecorded_ && interruptionRequested()) {
    recorder_->stopped();
    stopRecorded_ = true;
  }
}

bool BufferedPort::fill(Deadline deadline) {
  // Emptied first: a read that throws (a stop asked for) must not leave bytes already served
  // to be served again.
  pos_ = 0;
  end_ = 0;
  const auto started = PollClock::now();
  end_ = recorded("read", [&] { return transport_->readSome(std::span<char>(buffer_), deadline); });
  ++transportReads_;
  recordDeferredStop();  // heard in the wait: before what came after it
  if (recorder_) {
    if (end_ > 0) {
      recorder_->received(BytesView(buffer_.data(), end_));
    } else {
      recorder_->timedOut(std::chrono::duration<double>(PollClock::now() - started).count());
    }
  }
  return end_ > 0;
}

Bytes BufferedPort::read(std::size_t n) {
  // A stop asked for while the program was not waiting ends it at the next wait.
  checkStop();
  Bytes out;
  if (n == 0) return out;
  if (buffered() >= n) {
    // All of it has come already: no wait, so no deadline to take (the link reads its frames a
    // byte at a time).
    out.assign(buffer_.data() + pos_, n);
    pos_ += n;
    return out;
  }
  const Deadline deadline = deadlineAfter(timeout_);
  for (;;) {
    const std::size_t take = std::min(n - out.size(), buffered());
    out.append(buffer_.data() + pos_, take);
    pos_ += take;
    if (out.size() == n || !fill(deadline)) return out;
  }
}

std::size_t BufferedPort::write(BytesView data) {
  checkStop();
  recorded("write", [&] { transport_->write(data); });
  if (recorder_) recorder_->sent(data);
  return data.size();
}

void BufferedPort::flush() {
  checkStop();
  recorded("drain", [&] { transport_->drain(); });
}

std::size_t BufferedPort::inWaiting() {
  const std::size_t waiting = recorded("waiting", [&] { return transport_->available(); });
  if (recorder_) recorder_->waiting(waiting);
  return buffered() + waiting;
}

void BufferedPort::resetInputBuffer() {
  pos_ = 0;
  end_ = 0;
  recorded("discard", [&] { transport_->discardInput(); });
  if (recorder_) recorder_->discarded(true);
}

void BufferedPort::resetOutputBuffer() {
  recorded("discard", [&] { transport_->discardOutput(); });
  if (recorder_) recorder_->discarded(false);
}

void BufferedPort::setBaudrate(std::uint32_t baudrate) {
  recorded("rate", [&] { transport_->setBaudrate(baudrate); });
  if (recorder_) recorder_->rate(baudrate);
  // Set last, so a transport that throws leaves the old rate reported.
  baudrate_ = baudrate;
}

void BufferedPort::setRts(bool on) {
  recorded("rts", [&] { transport_->setRts(on); });
  if (recorder_) recorder_->rts(on);
  lines_.rts = on;
}

void BufferedPort::setDtr(bool on) {
  recorded("dtr", [&] { transport_->setDtr(on); });
  if (recorder_) recorder_->dtr(on);
  lines_.dtr = on;
}

}  // namespace serial
