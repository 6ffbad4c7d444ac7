// The running firmware's binary mode: every frame the tool sends, and the device's answers.

#include <algorithm>
#include <utility>

#include "sim/firmware_check.h"
#include "sim/sim_device.h"

namespace sim {
namespace {

using protocol::Frame;

Bytes ack(const Frame& frame, BytesView data = {}) {
  return protocol::createAnswerAck(frame.seq, data);
}

Bytes nack(const Frame& frame) {
  return protocol::createAnswerNack(frame.seq);
}

}  // namespace

// Feeds one byte to the decoder; a frame is handled when the byte that completes it arrives.
// Damaged frames are neither counted nor kept in frames_.
void SimDevice::binaryByte(char c, Bytes& out) {
  switch (decoder_.push(c)) {
    case protocol::FrameDecoder::Result::none:
      return;
    case protocol::FrameDecoder::Result::crcMismatch:
      ++crcErrors_;  // the device does not answer a damaged frame
      return;
    case protocol::FrameDecoder::Result::frame:
      break;
  }
  // A copy: serving the frame may reset the decoder that holds it.
  const Frame frame = decoder_.frame();
  if (config_.traffic == Traffic::kept) frames_.push_back(frame);
  // Counted from 1, repeats included, so 0 can mean that a fault is off.
  const std::size_t number = ++frameCount_;
  const Faults& faults = config_.faults;
  if (faults.silentFromFrame != 0 && number >= faults.silentFromFrame) return;
  if (faults.muteSelectsFrom && frame.type == protocol::FRAME_SELECTRECORD) {
    const auto record = protocol::parseByteBody(frame.payload);
    if (record && *record >= *faults.muteSelectsFrom) return;
  }
  if (faults.unplugAtFrame != 0 && number >= faults.unplugAtFrame) {
    unplugged_ = true;
    return;
  }

  Bytes answer;
  if (faults.nackAll || faults.nackFrames.contains(number)) {
    answer = nack(frame);
  } else if (lastServed_ && *lastServed_ == frame) {
    // A repeat of the last served frame gets the stored answer and is not served again. Otherwise
    // a retry for a lost block of flight data would move igcCursor_ on and skip that block.
    answer = lastAnswer_;
  } else {
    answer = serve(frame);
    // Tested after serving, because an exit frame resets the device: an answer is kept only while
    // the device is still in binary mode.
    if (mode_ == Mode::binary) {
      lastServed_ = frame;
      lastAnswer_ = answer;
    }
  }
  // Applied after the answer was stored, so a repeat starts from the plain answer.
  reshapeAnswer(frame, answer);
  // Comes after reshapeAnswer, which may build the answer anew and so undo the damage.
  if (faults.corruptFrames.contains(number)) answer[protocol::CRC_FIELD_POS] ^= 0x5A;
  // Serving came first, so the effects of a served frame stay although the tool hears nothing.
  if (faults.lostAnswers.contains(number)) return;
  if (faults.lateAnswers.contains(number)) {
    lateAnswer_ = noise() + protocol::wireForm(answer);
    return;
  }
  out += noise();
  out += protocol::wireForm(answer);
}

// Resizing comes first, so that an answer rebuilt with ownSeq_ carries the resized data. The
// offset stays that of the requested page: page 2 of 512 bytes, resized to 100, gives 100 bytes
// from offset 1024.
void SimDevice::reshapeAnswer(const Frame& frame, Bytes& answer) {
  const Faults& faults = config_.faults;
  if (faults.flashAnswerLength && frame.type == protocol::FRAME_FLASHDOWNLOAD &&
      flashAnswersResized_ < faults.flashAnswerLength->times &&
      protocol::parseHeader(answer).type == protocol::FRAME_ACK) {
    if (const auto data = flashBytes(frame, faults.flashAnswerLength->length)) {
      answer = ack(frame, *data);
      ++flashAnswersResized_;
    }
  }
  if (faults.ownSeq) {
    Frame made = protocol::parseHeader(answer);
    made.payload = answer.substr(protocol::HEADER_SIZE);
    answer = made.type == protocol::FRAME_ACK
                 ? protocol::createAnswerAck(ownSeq_, protocol::answerData(made))
                 : protocol::createAnswerNack(ownSeq_);
    ++ownSeq_;
  }
}

Bytes SimDevice::serve(const Frame& frame) {
  const BytesView body = frame.payload;
  switch (frame.type) {
    case protocol::FRAME_PING:
      return ack(frame);
    case protocol::FRAME_SETBAUDRATE: {
      const auto index = protocol::parseByteBody(body);
      const auto rate = index ? protocol::binaryBaudRate(*index) : std::nullopt;
      if (!rate || *rate > config_.fastestBaudrate) return nack(frame);
      // The acknowledgement goes out at the old rate; what follows must come at the new one.
      baudrate_ = *rate;
      return ack(frame);
    }
    case protocol::FRAME_EXIT:
      ++resets_;
      // The acknowledgement needs nothing but the frame, which binaryByte copied, so it can be
      // built after the reset.
      reset();
      return ack(frame);
    case protocol::FRAME_OBSTFILEUPLOAD:
      return servePage(frame, obstacleUpload_);
    case protocol::FRAME_FIRMWAREUPLOAD:
      return servePage(frame, firmwareUpload_);
    case protocol::FRAME_SELECTRECORD: {
      // Cleared before the checks, so after a refused select no record is selected, and requests
      // for info or data are refused too.
      selected_.reset();
      const auto record = protocol::parseByteBody(body);
      if (!record || *record >= config_.content.flights.size() ||
          config_.faults.refusedRecords.contains(*record)) {
        return nack(frame);
      }
      selected_ = *record;
      igcCursor_ = 0;
      return ack(frame);
    }
    case protocol::FRAME_GETRECORDINFO: {
      if (!selected_) return nack(frame);
      const auto override = config_.faults.infoOverrides.find(*selected_);
      if (override != config_.faults.infoOverrides.end()) return ack(frame, override->second);
      return ack(frame, protocol::infoText(config_.content.flights[*selected_]));
    }
    case protocol::FRAME_GETIGCDATA:
      return serveIgcData(frame);
    case protocol::FRAME_GETFLASHINFO: {
      if (config_.faults.flashInfoOverride) return ack(frame, *config_.faults.flashInfoOverride);
      return ack(frame, protocol::infoText(protocol::FlashInfo{
                            config_.content.flashPageSize,
                            static_cast<std::uint32_t>(config_.content.flashPageCount())}));
    }
    case protocol::FRAME_FLASHDOWNLOAD:
      return serveFlashDownload(frame);
    default:
      return nack(frame);  // a frame the running firmware does not serve
  }
}

Bytes SimDevice::servePage(const Frame& frame, Upload& upload) {
  const auto page = protocol::parsePageBody(frame.payload);
  if (!page) return nack(frame);

  if (page->pageNumber == protocol::COMMIT_PAGE) {
    // A refused commit keeps the pages, so that a retry is refused the same way.
    if (frame.type == protocol::FRAME_FIRMWAREUPLOAD) {
      const std::optional<Bytes> file = upload.file();
      if (!file || !firmwareContainerIsSound(*file)) return nack(frame);
    }
    std::optional<Bytes> file = upload.takeFile();
    if (!file) return nack(frame);
    committed_.push_back({frame.type, std::move(*file)});
    if (config_.keeper) config_.keeper->committed(committed_.back());
    return ack(frame);
  }
  // A page may hold less than its announced size, but not more.
  if (page->pageSize == 0 || page->content.size() > page->pageSize) return nack(frame);
  // Page 0 starts a new file: pages of an earlier, abandoned upload must not end up in it.
  upload.store(page->pageNumber, page->pageSize, page->content);
  return ack(frame);
}

// The cursor stays within the file, so the subtraction cannot wrap. A file of 2500 bytes in blocks
// of 1000 goes out at 40, 80 and 100 percent, the third block marked as the last; a further
// request gets an empty block with the same mark, as an empty file does at once.
Bytes SimDevice::serveIgcData(const Frame& frame) {
  if (!selected_) return nack(frame);
  const Bytes& igc = config_.content.flights[*selected_].igc;
  const std::size_t length = std::min(config_.igcBlockSize, igc.size() - igcCursor_);
  const std::size_t start = igcCursor_;
  igcCursor_ += length;
  const std::size_t percent = igc.empty() ? 100 : igcCursor_ * 100 / igc.size();
  return ack(frame, protocol::encodeIgcDataBlock({static_cast<std::uint8_t>(percent),
                                                  BytesView(igc).substr(start, length),
                                                  igcCursor_ == igc.size()}));
}

Bytes SimDevice::serveFlashDownload(const Frame& frame) {
  // The start of the page must lie inside the image: with 2048 bytes and pages of 512, pages 0 to
  // 3 are answered and page 4 is refused. The 64-bit product keeps a large page number from
  // wrapping into range.
  const auto page = protocol::parsePageBody(frame.payload);
  if (!page || page->pageSize == 0 || page->pageSize > protocol::MAX_ANSWER_DATA ||
      std::uint64_t{page->pageNumber} * page->pageSize >= config_.content.flashImage.size()) {
    return nack(frame);
  }
  return ack(frame, *flashBytes(frame, page->pageSize));
}

// The offset comes from the page size in the frame, the amount from `length`, which a fault may
// set differently. With an image of 600 bytes, page 1 of 512 gives the last 88 bytes and 424 bytes
// of 0xFF.
std::optional<Bytes> SimDevice::flashBytes(const Frame& frame, std::size_t length) const {
  const auto page = protocol::parsePageBody(frame.payload);
  if (!page) return std::nullopt;
  // Flash comes in whole pages: past the image, a page reads as erased.
  const Bytes& image = config_.content.flashImage;
  const std::uint64_t offset = std::uint64_t{page->pageNumber} * page->pageSize;
  Bytes data(offset < image.size() ? BytesView(image).substr(offset, length) : BytesView());
  data.resize(length, '\xFF');
  return data;
}

Bytes SimDevice::noise() {
  Bytes out;
  // Runs until enough bytes are kept, since start bytes are dropped: one of them would look like
  // the beginning of a frame. noiseState_ carries over from answer to answer and must not be 0,
  // from which xorshift yields nothing but 0.
  while (out.size() < config_.faults.noiseBytes) {
    // xorshift32: varied bytes, the same on every run.
    noiseState_ ^= noiseState_ << 13;
    noiseState_ ^= noiseState_ >> 17;
    noiseState_ ^= noiseState_ << 5;
    const char c = static_cast<char>(noiseState_ & 0xFF);
    if (c != protocol::START_FRAME) out.push_back(c);
  }
  return out;
}

}  // namespace sim
