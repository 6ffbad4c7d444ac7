/*
 * Selects a flight record on the device, then reads its info text and downloads its data over one
 * borrowed binary link. The select runs its own attempts, because silence, a damaged answer and a
 * refusal mean different things to the caller; the two reads leave retrying to the link and see
 * just an answer or none. The info and data requests are built without a record number, so they
 * depend on the select that went before.
 */
#include "link/igc.h"

#include "base/log.h"
#include "base/progress.h"
#include "link/failure_advice.h"
#include "link/silence_notice.h"
#include "protocol/binary_answer.h"

namespace device_link {

using protocol::answerData;
using protocol::createFrameGetIgcData;
using protocol::createFrameGetIgcInfo;
using protocol::createFrameSelectIgcRecord;
using protocol::FRAME_ACK;
using protocol::parseIgcDataBlock;
using zorva::Bytes;

namespace log = base::log;
namespace progress = base::progress;

Igc::Selection Igc::selectRecord(std::uint8_t recordNumber) {
  const unsigned number = recordNumber;
  log::info("Selecting flight record {}", number);
  // Sent once per attempt, without advancing the sequence number: the info request that
  // follows carries the same one. A refusal, or any other frame, means the record does not
  // exist; silence or a damaged answer is no answer, and the select is sent again.
  const Bytes frame = createFrameSelectIgcRecord(binaryComm_.seq(), recordNumber);
  BinaryCommunication::RequestWait wait(binaryComm_);
  RequestNotice notice(binaryComm_.port(), frame, BinaryCommunication::MAX_RETRY, wait.bound());
  bool silent = false;
  int garbled = 0;
  for (int attempt = 0; attempt < BinaryCommunication::MAX_RETRY; ++attempt) {
    if (!wait.next()) {
      // Not an error of itself: a device may end its flights by silence (the caller decides).
      binaryComm_.timedOut(notice.timedOutLine(attempt), log::Level::info);
      break;
    }
    auto answer = binaryComm_.sendFrameAndReceive(frame, attempt + 1);
    if (answer && answer->type == FRAME_ACK) return Selection::selected;
    if (answer) {
      log::info("Flight record {} doesn't exist, can't select", number);
      return Selection::refused;
    }
    // The last attempt decides: one garbled answer followed by nine silences ends as silent,
    // though garbled still counts the damaged one.
    silent = !answer.garbled;
    if (silent) {
      // Once the bound is over no further attempt follows, so there is nothing to announce.
      if (!wait.bound().over()) notice.silentAttempt(attempt + 1);
    } else {
      ++garbled;
      notice.answered();
      log::debug("Garbled answer to the selection of flight record {}", number);
    }
  }
  if (silent) return Selection::silent;
  log::error("Flight record {} could not be selected: {} garbled answers", number, garbled);
  const serial::SerialPort& port = binaryComm_.port();
  log::info("{}", requestAdvice(frame,
                                AttemptTally{.unusable = garbled,
                                             .silent = BinaryCommunication::MAX_RETRY - garbled},
                                port.name(), port.baudrate(), binaryComm_.rateMoved()));
  return Selection::garbled;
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
    // No answer and an answer too short to parse both end up as nothing here and share one error
    // line.
    const auto block = ack ? parseIgcDataBlock(answerData(*ack)) : std::nullopt;
    if (!block) {
      log::error("Error retrieving igc readout");
      return std::nullopt;
    }
    progress::step(data.size() + block->data.size(), block->percent,
                   fmt::format("Progress {}%", block->percent));
    // Tested before the append, so data never grows past the limit; a total of exactly
    // MAX_IGC_SIZE still passes.
    if (data.size() + block->data.size() > MAX_IGC_SIZE) {
      log::error("IGC data exceeds {} bytes", MAX_IGC_SIZE);
      return std::nullopt;
    }
    data += block->data;
    // Comes after the append, as the closing block may carry data too, and before the empty count,
    // so an end marker alone is a normal end.
    if (block->last) return data;
    // Empty blocks never bring the size limit nearer, so they need a limit of their own; one block
    // with data starts the count again.
    emptyBlocks = block->data.empty() ? emptyBlocks + 1 : 0;
    if (emptyBlocks == MAX_EMPTY_BLOCKS) {
      log::error("IGC data stalled: {} answers in a row without data", MAX_EMPTY_BLOCKS);
      return std::nullopt;
    }
  }
}

}  // namespace device_link
