/*
 * Takes the host's bytes in order and hands them to the text, binary or bootloader handler that
 * the current mode names, gathering the answers in one buffer that receive returns. A byte can
 * change the mode or the baud rate, and the bytes behind it in the same chunk are then read under
 * the new state. Mode changes go through enterMode, which forgets half-received input; reset
 * builds on it to restore the power-up state. receive, modemLines and the accessors lock the
 * mutex, so private functions must not call them: std::mutex is not recursive.
 */
#include "sim/sim_device.h"

#include <iterator>
#include <stdexcept>
#include <utility>

#include "protocol/text_sentence.h"

namespace sim {
namespace {

// A line longer than this is garbage (binary bytes in text mode): the device drops it.
constexpr std::size_t MAX_LINE = 1024;

std::optional<Bytes> lastCommitted(const std::vector<CommittedUpload>& uploads,
                                   std::uint8_t frameType) {
  // Walks from the newest commit back, so after two uploads of one type the later content wins; no
  // match gives nullopt, which differs from a committed empty upload.
  for (auto it = uploads.rbegin(); it != uploads.rend(); ++it) {
    if (it->frameType == frameType) return it->content;
  }
  return std::nullopt;
}

}  // namespace

void Faults::refuse(std::size_t first, std::size_t times) {
  for (std::size_t i = 0; i < times; ++i)
    nackFrames.insert(first + i);
}

void Faults::silence() {
  // Each mode has its own switch. Frames are counted from 1, so a start of 1 covers every binary
  // frame, whereas 0 would mean never.
  silentText = true;
  silentFromFrame = 1;
}

// The other members are initialized from config_, not from the parameter, which has been moved
// from; this needs config_ declared ahead of them in the class.
SimDevice::SimDevice(DeviceConfig config)
    : config_(std::move(config)),
      mode_(config_.startMode),
      baudrate_(config_.baudrate),
      bootloader_(config_.bootloader) {
  if (config_.igcBlockSize == 0 || config_.igcBlockSize > MAX_IGC_BLOCK) {
    throw std::invalid_argument("IGC block size out of range");
  }
}

Bytes SimDevice::receive(BytesView bytes, std::uint32_t lineBaudrate) {
  std::lock_guard lock(mutex_);
  if (config_.traffic == Traffic::kept) raw_.append(bytes);
  // A late answer comes out once the tool, done waiting, sends again (the host also calls with
  // nothing, to learn whether the device has vanished).
  Bytes out = bytes.empty() ? Bytes() : std::exchange(lateAnswer_, {});
  if (mode_ == Mode::bootloader) {
    bootloader_.tick(out);
    bootloader_.due(out);
  }
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    // Checked per byte: a rate change takes effect in the middle of what arrived at once.
    if (lineBaudrate != baudrate_ || heldInReset_) {
      ++dropped_;
      continue;
    }
    if (mode_ == Mode::binary) {
      // The plain run of a payload at once: such bytes change nothing but the frame they fill.
      i += decoder_.pushPlain(bytes.substr(i));
      // pushPlain returned how many bytes it took, so i now stands on the first byte that needs
      // full handling, or past the end. The byte is read again below because c dates from before
      // the jump.
      if (i == bytes.size()) break;
      binaryByte(bytes[i], out);
      continue;
    }
    switch (mode_) {
      case Mode::text:
        textByte(c, out);
        break;
      case Mode::binary:
        binaryByte(c, out);
        break;
      case Mode::bootloader:
        bootloaderByte(c, out);
        break;
    }
  }
  return out;
}

void SimDevice::bootloaderByte(char c, Bytes& out) {
  // The count is compared around the call, since the result of receive reports a finished image
  // but not an erase.
  const std::size_t erases = bootloader_.flash().erases;
  const bool finished = bootloader_.receive(c, out);
  Keeper* keeper = config_.keeper.get();
  if (keeper && bootloader_.flash().erases != erases) keeper->flashErased();
  if (!finished) return;
  if (keeper) keeper->flashed(bootloader_.flash());
  reset();  // the new firmware starts
}

void SimDevice::modemLines(bool rts, bool dtr) {
  std::lock_guard lock(mutex_);
  modemLines_.emplace_back(rts, dtr);
  if (rts) {
    heldInReset_ = true;
  } else if (heldInReset_) {
    heldInReset_ = false;
    ++restarts_;
    reset();
    // Must follow reset, which leaves the device in text mode; reset has also brought back the
    // configured baud rate for the bootloader.
    enterMode(Mode::bootloader);
    bootloader_.restart();
  }
}

void SimDevice::enterMode(Mode mode) {
  mode_ = mode;
  line_.clear();
  decoder_ = protocol::FrameDecoder();
  // Without this, a first frame equal to the last one of the earlier session would be taken for a
  // retry and get the old answer.
  lastServed_.reset();
  lastAnswer_.clear();
}

void SimDevice::reset() {
  enterMode(Mode::text);
  baudrate_ = config_.baudrate;
  selected_.reset();
  igcCursor_ = 0;
  obstacleUpload_.clear();
  firmwareUpload_.clear();
}

void SimDevice::textByte(char c, Bytes& out) {
  line_.push_back(c);
  if (!line_.ends_with(protocol::ZORVA_EOL)) {
    // Only the bytes so far go: what follows, up to the next line end, gathers as a new line.
    if (line_.size() > MAX_LINE) line_.clear();
    return;
  }
  line_.resize(line_.size() - protocol::ZORVA_EOL.size());
  // The text moves to a local first, because answerSentence may enter binary mode, which clears
  // line_ while the view passed to it is still in use.
  const Bytes line = std::exchange(line_, Bytes());
  if (config_.traffic == Traffic::kept) lines_.push_back(line);
  const Bytes answer = answerSentence(line);
  if (answer.empty() || config_.faults.silentText) return;
  for (const Bytes& sentence : config_.unrelatedSentences)
    out += sentence;
  out += answer;
}

Bytes SimDevice::answerSentence(BytesView line) {
  if (line == protocol::PING_SENTENCE) return protocol::deviceLine(protocol::PING_ACK_SENTENCE);
  if (line == protocol::BINARY_MODE_SENTENCE) {
    enterMode(Mode::binary);
    return {};
  }
  if (line.starts_with(protocol::SET_TEXT_BAUD)) {
    if (const auto rate = protocol::parseSetTextBaud(line)) baudrate_ = *rate;
    return {};
  }
  if (const auto request = protocol::parsePropertyRequest(line)) {
    if (request->kind == protocol::PropertyRequest::Kind::read) {
      return propertyAnswer(config_.content.findProperty(request->name));
    }
    if (!request->value) return propertyAnswer(nullptr);
    Property* property = config_.content.findProperty(request->name);
    // The change applies before the answer is built, so the answer carries the new value, under
    // the stored name rather than the spelling sent.
    if (property) property->value = *request->value;
    return propertyAnswer(property);
  }
  return {};  // other sentences are not for this device
}

Bytes SimDevice::propertyAnswer(const Property* property) const {
  if (!property) return protocol::propertyErrorLine();
  return protocol::propertyAnswerLine(property->name, property->value);
}

Mode SimDevice::mode() const {
  std::lock_guard lock(mutex_);
  return mode_;
}

std::uint32_t SimDevice::baudrate() const {
  std::lock_guard lock(mutex_);
  return baudrate_;
}

Bytes SimDevice::rawReceived() const {
  std::lock_guard lock(mutex_);
  return raw_;
}

std::size_t SimDevice::droppedBytes() const {
  std::lock_guard lock(mutex_);
  return dropped_;
}

std::vector<Bytes> SimDevice::textLines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

std::vector<protocol::Frame> SimDevice::frames() const {
  std::lock_guard lock(mutex_);
  return frames_;
}

std::size_t SimDevice::crcErrors() const {
  std::lock_guard lock(mutex_);
  return crcErrors_;
}

std::size_t SimDevice::resets() const {
  std::lock_guard lock(mutex_);
  return resets_;
}

std::vector<CommittedUpload> SimDevice::committedUploads() const {
  std::lock_guard lock(mutex_);
  return committed_;
}

std::optional<Bytes> SimDevice::lastObstacleDatabase() const {
  std::lock_guard lock(mutex_);
  return lastCommitted(committed_, protocol::FRAME_OBSTFILEUPLOAD);
}

std::optional<Bytes> SimDevice::lastFirmwareContainer() const {
  std::lock_guard lock(mutex_);
  return lastCommitted(committed_, protocol::FRAME_FIRMWAREUPLOAD);
}

std::optional<Bytes> SimDevice::property(std::string_view name) const {
  std::lock_guard lock(mutex_);
  const Property* p = config_.content.findProperty(name);
  if (!p) return std::nullopt;
  return p->value;
}

std::vector<std::pair<bool, bool>> SimDevice::modemLineChanges() const {
  std::lock_guard lock(mutex_);
  return modemLines_;
}

FlashState SimDevice::bootloaderFlash() const {
  std::lock_guard lock(mutex_);
  return bootloader_.flash();
}

std::size_t SimDevice::restarts() const {
  std::lock_guard lock(mutex_);
  return restarts_;
}

}  // namespace sim
