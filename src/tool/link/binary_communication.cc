/*
 * Runs acknowledged exchanges over a serial port and builds uploads, flight-record reads and flash
 * downloads on them. Most requests go through sendFrameAndReceiveAndRetry, which sends a frame,
 * collects the answer byte by byte and advances the shared sequence number on an acknowledgement.
 * A frame must therefore be built from the current number right before it is sent. The services
 * hold no link state of their own; they borrow the link, work through their requests in order and
 * stop at the first that fails.
 */
#include "tool/link/binary_communication.h"

#include <algorithm>
#include <iterator>

#include "serial/interrupt.h"
#include "tool/base/log.h"
#include "tool/base/progress.h"

namespace tool {
namespace {

// The most memory a flash download sets aside before the pages have come.
constexpr std::uint64_t RESERVE_LIMIT = std::uint64_t{64} << 20;

// One line of the wire trace for a whole frame (header and payload, before the start byte and
// the escaping), sent or received.
void traceFrame(std::string_view direction, BytesView bytes, int attempt) {
  // The caller passes at least HEADER_SIZE bytes. The payload is put back into the frame because
  // the CRC check needs it along with the header.
  const Frame header = parseHeader(bytes);
  Frame frame = header;
  frame.payload = Bytes(bytes.substr(HEADER_SIZE));
  log::debug("{} {} seq={} length={} crc={} attempt={}/{} {}", direction,
             frameTypeName(header.type), header.seq, header.length,
             crcMatches(frame) ? "good" : "bad", attempt, BinaryCommunication::MAX_RETRY,
             log::traceBytes(bytes));
}

}  // namespace

BinaryCommunication::BinaryCommunication(serial::SerialPort& serial, std::uint16_t seq,
                                         Clock& clock)
    : serial_(serial), seq_(seq), clock_(clock) {}

BinaryCommunication::~BinaryCommunication() {
  // A command stopped by the user leaves the device as it found it, out of binary mode: the
  // exit frame with its usual attempts, the stop held off meanwhile (a second one still ends the
  // program at once).
  if (!inBinaryMode_ || !serial::interruptionRequested()) return;
  const serial::InterruptionHold hold;
  log::info(
      "Stopping: sending the exit frame so that the device leaves binary mode (up to {} attempts); "
      "press Ctrl+C again to quit at once, which may leave the device in binary mode until "
      "reset_device is run or the device is powered off and on",
      MAX_RETRY);
  try {
    resetDevice();
  } catch (const serial::SerialError& e) {
    // A destructor must not throw; the port failing now leaves nothing more to do.
    log::error("Exception {}", e.what());
  }
}

void BinaryCommunication::enterIntoBinaryMode() {
  Bytes sentence(BINARY_MODE_SENTENCE);
  sentence.append(ZORVA_EOL);
  serial_.write(sentence);
  // Set between write and flush: if the flush throws, the request may already be on its way, and
  // the destructor still knows that an exit frame may be due.
  inBinaryMode_ = true;
  serial_.flush();
}

// Each acknowledged ping advances the number, so a link started at 0x1234 pings with 0x1234 to
// 0x1238 and goes on with 0x1239. One ping has all its retries before the synchronisation fails.
bool BinaryCommunication::sync() {
  for (int acknowledged = 0; acknowledged < NUM_PING; ++acknowledged) {
    if (!sendFrameAndReceiveAndRetry(createFramePing(seq_))) return false;
  }
  return true;
}

// Every attempt repeats the same bytes with the same sequence number. Silence, a garbled answer
// and a frame of another type all lead to the next attempt. The cast lets the number wrap from
// 0xFFFF to 0.
std::optional<Frame> BinaryCommunication::sendFrameAndReceiveAndRetry(BytesView frame) {
  for (int attempt = 0; attempt < MAX_RETRY; ++attempt) {
    auto answer = _sendFrameAndReceive(frame, attempt + 1);
    if (answer && answer->type == FRAME_ACK) {
      seq_ = static_cast<std::uint16_t>(seq_ + 1);
      return answer;
    }
  }
  log::error("Maximum number of retries reached for sendFrame");
  return std::nullopt;
}

ReceivedFrame BinaryCommunication::_sendFrameAndReceive(BytesView frame, int attempt) {
  // Kept so that the trace lines of _receiveFrame, which takes no arguments, name the same
  // attempt.
  attempt_ = attempt;
  if (log::enabled(log::Level::debug) && frame.size() >= HEADER_SIZE)
    traceFrame("Sent", frame, attempt);
  serial_.write(wireForm(frame));
  return _receiveFrame();
}

// Collects `length` unescaped bytes into `buf`. A byte that leaves the unescaper pending counts in
// received_ but not in `buf`, so the limit applies to what came over the wire. An empty read is
// the port's timeout.
BinaryCommunication::Gather BinaryCommunication::_receive(Bytes& buf, std::size_t length) {
  Unescaper unescaper;
  while (buf.size() < length) {
    if (received_ >= MAX_RECEIVE_BYTES) return Gather::timeout;
    const Bytes in = serial_.read(1);
    if (in.empty()) return Gather::timeout;
    ++received_;
    switch (unescaper.push(in[0])) {
      case Unescaper::Step::pending:
        break;
      case Unescaper::Step::restart:
        buf.clear();
        return Gather::restart;
      case Unescaper::Step::byte:
        buf.push_back(unescaper.value());
        break;
    }
  }
  return Gather::complete;
}

std::optional<Bytes> BinaryCommunication::_receiveAndUnescape(std::size_t length, Gather* how) {
  Bytes buf;
  const Gather result = _receive(buf, length);
  // Stored before the result is judged, because the caller must tell a timeout, which ends the
  // receive, from a restart, which begins it again.
  if (how) *how = result;
  if (result != Gather::complete) return std::nullopt;
  return buf;
}

ReceivedFrame BinaryCommunication::_receiveFrame() {
  // Reset once per receive and not per header, so that the limit of 262144 bytes also holds for a
  // device that keeps restarting frames.
  received_ = 0;
  for (;;) {
    Gather how{};
    const auto header = _receiveAndUnescape(HEADER_SIZE, &how);
    if (how == Gather::timeout) break;
    if (!header) continue;
    Frame frame = parseHeader(*header);
    const std::size_t length = payloadLength(frame);
    if (length > 0) {
      auto payload = _receiveAndUnescape(length, &how);
      if (how == Gather::timeout) break;
      // A restart inside the payload drops the header already read; the bytes that follow are
      // taken as a new header.
      if (!payload) continue;
      frame.payload = std::move(*payload);
    }
    if (log::enabled(log::Level::debug)) traceFrame("Received", *header + frame.payload, attempt_);
    // A bad CRC ends this receive at once; whether to send again is the caller's decision.
    if (!crcMatches(frame)) return {std::nullopt, true};
    return {std::move(frame), false};
  }
  // Silence, or an answer cut off by the read timeout.
  if (received_ >= MAX_RECEIVE_BYTES) {
    log::debug("Received no frame attempt={}/{}: {} bytes without one, giving up", attempt_,
               MAX_RETRY, received_);
  } else if (received_ > 0) {
    log::debug("Received no frame attempt={}/{}: {} bytes, then the read timeout", attempt_,
               MAX_RETRY, received_);
  } else {
    log::debug("Received nothing attempt={}/{}: the read timeout passed", attempt_, MAX_RETRY);
  }
  // A single byte is enough to count as garbled. Igc::selectRecord relies on this: it asks again
  // after a garbled answer but takes silence as a missing record.
  return {std::nullopt, received_ > 0};
}

std::optional<Frame> BinaryCommunication::resetDevice() {
  log::info("Resetting device");
  auto ack = sendFrameAndReceiveAndRetry(createFrameExit(seq_));
  // Without an acknowledgement the flag stays set, so after a stop request the destructor tries
  // the exit frame once more.
  if (ack) inBinaryMode_ = false;
  return ack;
}

std::optional<std::uint8_t> BinaryCommunication::_baudMapping(std::uint32_t baudrate) {
  return binaryBaudIndex(baudrate);
}

std::optional<Frame> BinaryCommunication::setBaudRate(std::uint32_t baudrate) {
  const auto index = _baudMapping(baudrate);
  if (!index) {
    log::error("Wrong baudrate {}", baudrate);
    return std::nullopt;
  }
  auto ack = sendFrameAndReceiveAndRetry(createFrameSetBaudRate(seq_, *index));
  if (!ack) {
    log::error("Failed to change baudrate");
    return std::nullopt;
  }
  // The port changes only after the acknowledgement, which still arrives at the old rate. When the
  // request fails, the port keeps its rate.
  serial_.setBaudrate(baudrate);
  log::info("Changed baudrate to {}", baudrate);
  clock_.sleep(0.1);
  return ack;
}

// The answer is an acknowledgement for the current number, so the retrying exchange succeeds at
// its first attempt and advances the number as with a device.
ReceivedFrame BinaryCommunicationStub::_receiveFrame() {
  return {parseHeader(createFrameAck(seq_)), false};
}

bool Fileupload::checkUploadSize(std::uint64_t size) {
  // The limit itself is allowed: its last page has the number COMMIT_PAGE - 1, just below the
  // commit mark.
  if (size <= MAX_UPLOAD_SIZE) return true;
  log::error("File too large to upload: {} bytes, at most {} bytes", size, MAX_UPLOAD_SIZE);
  return false;
}

// Content of 1300 bytes goes out as pages 0, 1 and 2 with 512, 512 and 276 bytes, reported as
// 39.38, 78.77 and 100 percent. Empty content skips the loop, and with it the division by the
// size, and sends only the commit.
std::optional<Frame> Fileupload::uploadFile(BytesView content, PageFrameBuilder createFunction,
                                            const ProgressCallback& progressCallback) {
  if (!checkUploadSize(content.size())) return std::nullopt;
  for (std::size_t position = 0; position < content.size(); position += CHUNK_SIZE) {
    const std::size_t end = std::min(position + CHUNK_SIZE, content.size());
    const Bytes frame =
        createFunction(binaryComm_.seq(), static_cast<std::uint32_t>(position / CHUNK_SIZE),
                       CHUNK_SIZE, content.substr(position, end - position));
    if (!binaryComm_.sendFrameAndReceiveAndRetry(frame)) {
      log::error("Error transmitting");
      return std::nullopt;
    }
    const double percent = 100.0 * static_cast<double>(end) / static_cast<double>(content.size());
    if (progressCallback) progressCallback(percent);
    progress::step(end, percent, fmt::format("Transmitting: {:.2f}%", percent));
  }
  auto ack = binaryComm_.sendFrameAndReceiveAndRetry(
      createFunction(binaryComm_.seq(), COMMIT_PAGE, 0, {}));
  if (!ack) log::error("Error committing");
  return ack;
}

bool Obstacle::uploadObstacleDatabase(BytesView rawObstacleDatabase,
                                      const ProgressCallback& progressCallback) {
  Fileupload upload(binaryComm_);
  if (!upload.uploadFile(rawObstacleDatabase, createFrameObstacleUpload, progressCallback)) {
    log::error("Error validating obstacle database");
    return false;
  }
  return true;
}

bool Firmware::uploadFirmware(BytesView rawFirmware, const ProgressCallback& progressCallback) {
  return Fileupload(binaryComm_)
      .uploadFile(rawFirmware, createFrameFirmwareUpload, progressCallback)
      .has_value();
}

ReceivedFrame Igc::selectRecord(std::uint8_t recordNumber) {
  const unsigned number = recordNumber;
  log::info("Selecting flight record {}", number);
  // Sent once per attempt, without advancing the sequence number: the info request that
  // follows carries the same one. Only an answer that came garbled is worth asking again; a
  // refusal or silence means the record does not exist.
  const Bytes frame = createFrameSelectIgcRecord(binaryComm_.seq(), recordNumber);
  for (int attempt = 0; attempt < BinaryCommunication::MAX_RETRY; ++attempt) {
    auto answer = binaryComm_._sendFrameAndReceive(frame, attempt + 1);
    if (answer && answer->type == FRAME_ACK) return answer;
    // An acknowledgement has returned above, so a frame here is a refusal, and no frame without
    // garbled is silence.
    if (answer || !answer.garbled) {
      log::info("Flight record {} doesn't exist, can't select", number);
      return {std::nullopt, false};
    }
    log::debug("Garbled answer to the selection of flight record {}", number);
  }
  log::error("Flight record {} could not be selected: {} garbled answers", number,
             BinaryCommunication::MAX_RETRY);
  return {std::nullopt, true};
}

// The request names no record, so selectRecord has to succeed first.
std::optional<Bytes> Igc::retrieveIgcInfo() {
  auto ack = binaryComm_.sendFrameAndReceiveAndRetry(createFrameGetIgcInfo(binaryComm_.seq()));
  if (!ack) {
    log::error("IGC record doesn't exist");
    return std::nullopt;
  }
  return Bytes(answerData(*ack));
}

std::optional<Bytes> Igc::retrieveIgcData() {
  Bytes data;
  int emptyBlocks = 0;
  for (;;) {
    // The request carries no offset, only a new sequence number after each acknowledged block. A
    // missing acknowledgement and a block that does not parse both discard what was collected.
    auto ack = binaryComm_.sendFrameAndReceiveAndRetry(createFrameGetIgcData(binaryComm_.seq()));
    const auto block = ack ? parseIgcDataBlock(answerData(*ack)) : std::nullopt;
    if (!block) {
      log::error("Error retrieving igc readout");
      return std::nullopt;
    }
    progress::step(data.size() + block->data.size(), block->percent,
                   fmt::format("Progress {}%", block->percent));
    if (data.size() + block->data.size() > MAX_IGC_SIZE) {
      log::error("IGC data exceeds {} bytes", MAX_IGC_SIZE);
      return std::nullopt;
    }
    data += block->data;
    // Tested before the count of empty blocks, so an end marker without data is a normal end.
    if (block->last) return data;
    // One block with data sets the count back to 0; only 100 empty ones in a row give up.
    emptyBlocks = block->data.empty() ? emptyBlocks + 1 : 0;
    if (emptyBlocks == MAX_EMPTY_BLOCKS) {
      log::error("IGC data stalled: {} answers in a row without data", MAX_EMPTY_BLOCKS);
      return std::nullopt;
    }
  }
}

std::optional<Bytes> Flash::getFlashInfo() {
  auto ack = binaryComm_.sendFrameAndReceiveAndRetry(createFrameGetFlashInfo(binaryComm_.seq()));
  if (!ack) return std::nullopt;
  return Bytes(answerData(*ack));
}

// The product is taken in 64 bits, since a claim of 1000000 pages of 8192 bytes would overflow 32,
// and the reservation is capped at 64 MiB. Zero pages give an empty image, not a failure.
std::optional<Bytes> Flash::download(std::uint32_t totalPageNumber, std::uint16_t pageSize) {
  Bytes image;
  // Room for the usual image up front; a larger claim grows as pages actually arrive.
  image.reserve(static_cast<std::size_t>(
      std::min<std::uint64_t>(std::uint64_t{totalPageNumber} * pageSize, RESERVE_LIMIT)));
  // Progress is reported before the page is requested: with 5 pages, page 2 shows 50 percent and
  // page 4 shows 100 while still outstanding.
  for (std::uint32_t page = 0; page < totalPageNumber; ++page) {
    // A single page is the whole image: 100 %, not a division by zero.
    const double percent =
        totalPageNumber == 1 ? 100.0 : 100.0 * page / static_cast<double>(totalPageNumber - 1);
    progress::step(image.size(), percent, fmt::format("Flash download {:f}%", percent));
    auto ack = binaryComm_.sendFrameAndReceiveAndRetry(
        createFrameFlashDownload(binaryComm_.seq(), page, pageSize));
    if (!ack) {
      log::error("Error downloading dump");
      return std::nullopt;
    }
    const BytesView data = answerData(*ack);
    // Checked on the bytes that came, before they are added, so the image never grows past the
    // limit whatever page count was claimed.
    if (image.size() + data.size() > FlashInfo::MAX_FLASH_SIZE) {
      log::error("Flash image exceeds {} bytes", FlashInfo::MAX_FLASH_SIZE);
      return std::nullopt;
    }
    image += data;
  }
  return image;
}

}  // namespace tool
