#include "tool/link/binary_communication.h"

#include <algorithm>
#include <iterator>

#include "serial/interrupt.h"
#include "tool/base/log.h"
#include "tool/base/progress.h"

namespace tool {
namespace {

// A get-IGC-data answer: sequence number, u8 progress in percent, data.
constexpr std::size_t IGC_PROGRESS_POS = ANSWER_SEQ_SIZE;
constexpr std::size_t IGC_DATA_OFFSET = ANSWER_SEQ_SIZE + 1;

// An answer's data: its payload after the sequence number (nothing when it is shorter).
BytesView answerData(const Frame& ack) {
  return BytesView(ack.payload).substr(std::min(ANSWER_SEQ_SIZE, ack.payload.size()));
}

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// A decimal number with optional whitespace around it. Values above `ceiling` come out as
// `ceiling` + 1, so that a huge number is refused as too large rather than overflowing.
std::optional<std::uint64_t> parseDecimal(BytesView text, std::uint64_t ceiling) {
  while (!text.empty() && isSpace(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back()))
    text.remove_suffix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = std::min(value * 10 + static_cast<std::uint64_t>(c - '0'), ceiling + 1);
  }
  return value;
}

// The most memory a flash download sets aside before the pages have come.
constexpr std::uint64_t RESERVE_LIMIT = std::uint64_t{64} << 20;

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
  inBinaryMode_ = true;
  serial_.flush();
}

bool BinaryCommunication::sync() {
  for (int acknowledged = 0; acknowledged < NUM_PING; ++acknowledged) {
    if (!sendFrameAndReceiveAndRetry(createFramePing(seq_))) return false;
  }
  return true;
}

std::optional<Frame> BinaryCommunication::sendFrameAndReceiveAndRetry(BytesView frame) {
  for (int attempt = 0; attempt < MAX_RETRY; ++attempt) {
    auto answer = _sendFrameAndReceive(frame);
    if (answer && answer->type == FRAME_ACK) {
      seq_ = static_cast<std::uint16_t>(seq_ + 1);
      return answer;
    }
  }
  log::error("Maximum number of retries reached for sendFrame");
  return std::nullopt;
}

std::optional<Frame> BinaryCommunication::_sendFrameAndReceive(BytesView frame) {
  serial_.write(wireForm(frame));
  return _receiveFrame();
}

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
  if (how) *how = result;
  if (result != Gather::complete) return std::nullopt;
  return buf;
}

std::optional<Frame> BinaryCommunication::_receiveFrame() {
  received_ = 0;
  garbled_ = false;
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
      if (!payload) continue;
      frame.payload = std::move(*payload);
    }
    if (!crcMatches(frame)) {
      garbled_ = true;
      log::debug("Received frame with a wrong CRC: {}", bytesLiteral(frame.payload));
      return std::nullopt;
    }
    return frame;
  }
  // Silence, or an answer cut off by the read timeout.
  garbled_ = received_ > 0;
  return std::nullopt;
}

std::optional<Frame> BinaryCommunication::resetDevice() {
  log::info("Resetting device");
  auto ack = sendFrameAndReceiveAndRetry(createFrameExit(seq_));
  if (ack) inBinaryMode_ = false;
  return ack;
}

std::optional<std::uint8_t> BinaryCommunication::_baudMapping(std::uint32_t baudrate) {
  for (std::size_t i = 0; i < std::size(BINARY_BAUD_RATES); ++i) {
    if (BINARY_BAUD_RATES[i] == baudrate) return static_cast<std::uint8_t>(i);
  }
  return std::nullopt;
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
  serial_.setBaudrate(baudrate);
  log::info("Changed baudrate to {}", baudrate);
  clock_.sleep(0.1);
  return ack;
}

std::optional<Frame> BinaryCommunicationStub::_receiveFrame() {
  garbled_ = false;
  Frame frame = parseHeader(createFrameAck(seq_));
  return frame;
}

bool Fileupload::checkUploadSize(std::uint64_t size) {
  if (size <= MAX_UPLOAD_SIZE) return true;
  log::error("File too large to upload: {} bytes, at most {} bytes", size, MAX_UPLOAD_SIZE);
  return false;
}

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

std::optional<IgcInfo> IgcInfo::parse(BytesView text) {
  std::array<Bytes, 7> fields;
  std::size_t field = 0;
  for (std::size_t start = 0;; ++field) {
    if (field == fields.size()) return std::nullopt;
    const std::size_t bar = text.find(INFO_SEPARATOR, start);
    fields[field] = text.substr(start, bar == BytesView::npos ? BytesView::npos : bar - start);
    if (bar == BytesView::npos) break;
    start = bar + 1;
  }
  if (field + 1 != fields.size()) return std::nullopt;
  return IgcInfo{std::move(fields[0]), std::move(fields[1]), std::move(fields[2]),
                 std::move(fields[3]), std::move(fields[4]), std::move(fields[5]),
                 std::move(fields[6])};
}

std::optional<Frame> Igc::selectRecord(std::uint8_t recordNumber) {
  const unsigned number = recordNumber;
  log::info("Selecting flight record {}", number);
  selectGarbled_ = false;
  // Sent once per attempt, without advancing the sequence number: the info request that
  // follows carries the same one. Only an answer that came garbled is worth asking again; a
  // refusal or silence means the record does not exist.
  const Bytes frame = createFrameSelectIgcRecord(binaryComm_.seq(), recordNumber);
  for (int attempt = 0; attempt < BinaryCommunication::MAX_RETRY; ++attempt) {
    auto answer = binaryComm_._sendFrameAndReceive(frame);
    if (answer && answer->type == FRAME_ACK) return answer;
    if (answer || !binaryComm_.lastReceiveGarbled()) {
      log::info("Flight record {} doesn't exist, can't select", number);
      return std::nullopt;
    }
    log::debug("Garbled answer to the selection of flight record {}", number);
  }
  selectGarbled_ = true;
  log::error("Flight record {} could not be selected: {} garbled answers", number,
             BinaryCommunication::MAX_RETRY);
  return std::nullopt;
}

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
    auto ack = binaryComm_.sendFrameAndReceiveAndRetry(createFrameGetIgcData(binaryComm_.seq()));
    if (!ack || ack->payload.size() < IGC_DATA_OFFSET) {
      log::error("Error retrieving igc readout");
      return std::nullopt;
    }
    const unsigned percent = zorva::byteAt(ack->payload, IGC_PROGRESS_POS);
    BytesView block = BytesView(ack->payload).substr(IGC_DATA_OFFSET);
    // The end marker counts only as a data byte: in an answer without data, the last byte is
    // the progress byte, whatever its value.
    const bool last = !block.empty() && block.back() == IGC_DATA_END;
    if (last) block.remove_suffix(1);
    progress::step(data.size() + block.size(), percent, fmt::format("Progress {}%", percent));
    if (data.size() + block.size() > MAX_IGC_SIZE) {
      log::error("IGC data exceeds {} bytes", MAX_IGC_SIZE);
      return std::nullopt;
    }
    data += block;
    if (last) return data;
    emptyBlocks = block.empty() ? emptyBlocks + 1 : 0;
    if (emptyBlocks == MAX_EMPTY_BLOCKS) {
      log::error("IGC data stalled: {} answers in a row without data", MAX_EMPTY_BLOCKS);
      return std::nullopt;
    }
  }
}

std::optional<FlashInfo> FlashInfo::parse(BytesView text) {
  const auto refuse = [text](std::string_view why) {
    log::error("Unusable flash info {}: {}", bytesLiteral(text), why);
    return std::nullopt;
  };
  BytesView body = text;
  while (!body.empty() && body.front() == '\0')
    body.remove_prefix(1);
  while (!body.empty() && body.back() == '\0')
    body.remove_suffix(1);
  const std::size_t bar = body.find(INFO_SEPARATOR);
  if (bar == BytesView::npos || body.find(INFO_SEPARATOR, bar + 1) != BytesView::npos) {
    return refuse("not two fields");
  }
  const auto pageSize = parseDecimal(body.substr(0, bar), MAX_FLASH_SIZE);
  const auto pages = parseDecimal(body.substr(bar + 1), MAX_FLASH_SIZE);
  if (!pageSize || !pages) return refuse("not a decimal number");
  if (*pageSize > 0xFFFF) return refuse("page size over 65535");
  // A page size of 0 is sent as it is: the download keeps each answer whatever its length.
  // Both at most MAX_FLASH_SIZE + 1 here, so the product cannot overflow.
  if (*pages > MAX_FLASH_SIZE || *pageSize * *pages > MAX_FLASH_SIZE) return refuse("over 1 GiB");
  return FlashInfo{static_cast<std::uint16_t>(*pageSize), static_cast<std::uint32_t>(*pages)};
}

std::optional<Bytes> Flash::getFlashInfo() {
  auto ack = binaryComm_.sendFrameAndReceiveAndRetry(createFrameGetFlashInfo(binaryComm_.seq()));
  if (!ack) return std::nullopt;
  return Bytes(answerData(*ack));
}

std::optional<Bytes> Flash::download(std::uint32_t totalPageNumber, std::uint16_t pageSize) {
  Bytes image;
  // Room for the usual image up front; a larger claim grows as pages actually arrive.
  image.reserve(static_cast<std::size_t>(
      std::min<std::uint64_t>(std::uint64_t{totalPageNumber} * pageSize, RESERVE_LIMIT)));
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
    if (image.size() + data.size() > FlashInfo::MAX_FLASH_SIZE) {
      log::error("Flash image exceeds {} bytes", FlashInfo::MAX_FLASH_SIZE);
      return std::nullopt;
    }
    image += data;
  }
  return image;
}

}  // namespace tool
