#pragma once

// The simulated ZORVA device: a state machine fed with the bytes the tool sends, returning the
// bytes the device answers. It plays the running firmware, in text mode (ping, properties, text
// baud rate, switch to binary mode) and in binary mode (every frame the tool sends), and its
// bootloader (bootloader.h), which a pulse on RTS restarts it into. Hosted on a pseudo-terminal
// or on a line in memory (see sim_port.h), or driven directly by tests.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "protocol/binary_answer.h"
#include "protocol/binary_frame.h"
#include "serial/host/peer_device.h"
#include "sim/bootloader.h"
#include "sim/device_content.h"
#include "sim/upload_pages.h"

namespace sim {

// What the device is running. A reset (the exit frame) brings it back to text mode.
enum class Mode {
  text,        // the running firmware's sentences
  binary,      // the running firmware's frames, after "$PZRVX"
  bootloader,  // after a restart by RTS, or from power-up; the end marker starts the firmware
};

// Faults chosen per test. Binary frames are counted from 1 over every sound frame received (bad
// CRCs are not counted), retries included.
struct Faults {
  std::set<std::size_t> nackFrames;     // answered with FRAME_NACK, not acted upon
  bool nackAll = false;                 // every binary frame is answered with FRAME_NACK
  std::set<std::size_t> corruptFrames;  // acted upon, but the answer's crc gets a flipped byte
  std::set<std::size_t> lostAnswers;    // acted upon, but the answer never reaches the tool
  // Acted upon, but answered late: the answer goes out when the tool next sends (after its read
  // timeout, with the resend), ahead of what the device answers to that.
  std::set<std::size_t> lateAnswers;
  // Answers carry sequence numbers of the device's own, counting from OWN_SEQ_START, instead
  // of the number of the frame they answer.
  bool ownSeq = false;
  // From this binary frame on (0: never) frames are recorded, neither acted upon nor answered.
  std::size_t silentFromFrame = 0;
  // At this binary frame (0: never) the device vanishes from the line, as an unplugged adapter.
  std::size_t unplugAtFrame = 0;
  bool silentText = false;  // no text answer at all (text commands still take effect)
  // Bytes of noise (never a frame start byte) sent before each binary answer.
  std::size_t noiseBytes = 0;
  std::set<std::uint8_t> refusedRecords;  // select of these records is refused
  // Selects of this record and later ones go unanswered (the other frames are answered): a
  // device that ends its flight list by silence.
  std::optional<std::uint8_t> muteSelectsFrom;
  std::map<std::uint8_t, Bytes> infoOverrides;  // info text sent instead of the record's own
  std::optional<Bytes> flashInfoOverride;       // flash info text sent instead of the geometry
  // Flash pages answered with `length` bytes instead of the page size (the page cut short, or
  // the page and the flash after it, erased past its end), for the first `times` answers.
  struct FlashAnswerLength {
    std::size_t length = 0;
    std::size_t times = 0;
  };
  std::optional<FlashAnswerLength> flashAnswerLength;

  // Refuses `times` binary frames in a row, starting at frame `first`.
  void refuse(std::size_t first, std::size_t times);
  // A device that answers nothing at all, in either mode.
  void silence();
};

// What the device keeps of the traffic, besides what it holds (committed uploads, properties).
enum class Traffic {
  kept,       // every byte, text line and frame, for tests: rawReceived(), textLines(), frames()
  forgotten,  // none of it (those three stay empty): a device that serves long or big transfers
              // must not grow with them, an 8 MiB upload would be kept twice over
};

// An upload the device accepted with its commit.
struct CommittedUpload {
  std::uint8_t frameType = 0;  // FRAME_OBSTFILEUPLOAD or FRAME_FIRMWAREUPLOAD
  Bytes content;
  [[nodiscard]] bool obstacleDatabase() const {
    return frameType == protocol::FRAME_OBSTFILEUPLOAD;
  }
};

// Told what the device comes to hold, as it comes to hold it: a host that keeps it outside the
// process (zorva-sim --store writes files). Called on the thread that feeds the device, under the
// device's lock: a keeper must not call the device back.
class Keeper {
 public:
  virtual ~Keeper() = default;
  // An upload committed and taken: the obstacle database, or the firmware container the running
  // firmware checked and accepted, whole.
  virtual void committed(const CommittedUpload& upload) = 0;
  // The bootloader erased the flash to write a new image ("f"): what it held is gone.
  virtual void flashErased() = 0;
  // The bootloader took the end marker: `flash` holds the image as written.
  virtual void flashed(const FlashState& flash) = 0;
};

struct DeviceConfig {
  std::uint32_t baudrate = 57600;  // the text rate at power-up and after every reset
  // The fastest binary rate the device takes; a baud-rate frame for a faster one is refused.
  std::uint32_t fastestBaudrate = 921600;
  Traffic traffic = Traffic::kept;
  Mode startMode = Mode::text;
  std::size_t igcBlockSize = 200;         // flight data bytes per get-IGC-data answer
  std::vector<Bytes> unrelatedSentences;  // whole lines streamed before each text answer
  DeviceContent content = defaultContent();
  DemoFlights demo;  // what content.flights was made from, as the "sim://" options ask
  Faults faults;
  BootloaderConfig bootloader;     // identity, extended information and faults of the bootloader
  std::shared_ptr<Keeper> keeper;  // none: what the device holds stays in it
};

// Where a device that numbers its answers on its own starts: far from the numbers a session uses.
inline constexpr std::uint16_t OWN_SEQ_START = 0x9000;

// The most flight data one IGC data answer can carry.
inline constexpr std::size_t MAX_IGC_BLOCK = protocol::MAX_IGC_BLOCK_DATA;

class SimDevice : public serial::PeerDevice {
 public:
  // REQUIRES: 0 < config.igcBlockSize <= MAX_IGC_BLOCK.
  explicit SimDevice(DeviceConfig config = {});

  // Bytes that come at a rate other than the device's are garbage to it and dropped.
  [[nodiscard]] Bytes receive(BytesView bytes, std::uint32_t lineBaudrate) override;
  // RTS active holds the device in reset (what arrives is dropped); its release restarts the
  // device into the bootloader.
  void modemLines(bool rts, bool dtr) override;
  [[nodiscard]] bool disconnected() const override { return unplugged_; }

  // What the device recorded. Each accessor copies under the device's own lock, so tests may read
  // while a host still runs the device and after it stopped.
  [[nodiscard]] Mode mode() const;
  [[nodiscard]] std::uint32_t baudrate() const;
  [[nodiscard]] Bytes rawReceived() const;  // every byte that reached the device, dropped ones too
  [[nodiscard]] std::size_t droppedBytes() const;      // at another rate, or while held in reset
  [[nodiscard]] std::vector<Bytes> textLines() const;  // text-mode lines, without CR LF
  [[nodiscard]] std::vector<protocol::Frame> frames() const;  // sound binary frames, in order
  [[nodiscard]] std::size_t crcErrors() const;                // binary frames with a bad CRC
  [[nodiscard]] std::size_t resets() const;                   // exit frames acted upon
  [[nodiscard]] std::vector<CommittedUpload> committedUploads() const;
  [[nodiscard]] std::optional<Bytes> lastObstacleDatabase() const;
  [[nodiscard]] std::optional<Bytes> lastFirmwareContainer() const;
  [[nodiscard]] std::optional<Bytes> property(std::string_view name) const;
  [[nodiscard]] std::vector<std::pair<bool, bool>> modemLineChanges() const;  // (rts, dtr)
  [[nodiscard]] FlashState bootloaderFlash() const;  // what the bootloader wrote
  [[nodiscard]] std::size_t restarts() const;        // restarts into the bootloader by RTS

 private:
  std::atomic<bool> unplugged_{false};
  using Upload = UploadPages;

  // Text mode (sim_device.cc).
  void textByte(char c, Bytes& out);
  [[nodiscard]] Bytes answerSentence(BytesView line);
  [[nodiscard]] Bytes propertyAnswer(const Property* property) const;

  // Binary mode (sim_binary.cc).
  void binaryByte(char c, Bytes& out);
  // The faults that change an answer's form: a flash page of another length, the device's own
  // sequence number in place of the request's.
  void reshapeAnswer(const protocol::Frame& frame, Bytes& answer);
  // The unescaped answer frame, with the frame's effects on the device applied.
  [[nodiscard]] Bytes serve(const protocol::Frame& frame);
  [[nodiscard]] Bytes servePage(const protocol::Frame& frame, Upload& upload);
  [[nodiscard]] Bytes serveIgcData(const protocol::Frame& frame);
  [[nodiscard]] Bytes serveFlashDownload(const protocol::Frame& frame);
  // `length` bytes of flash from the start of the page that `frame` asks for; nothing when its
  // body is not a page request.
  [[nodiscard]] std::optional<Bytes> flashBytes(const protocol::Frame& frame,
                                                std::size_t length) const;
  [[nodiscard]] Bytes noise();

  // One byte to the bootloader, the keeper told of an erase and of a finished image.
  void bootloaderByte(char c, Bytes& out);
  void enterMode(Mode mode);
  // Back to power-up state: text mode at the configured rate, nothing selected or half uploaded.
  void reset();

  DeviceConfig config_;
  mutable std::mutex mutex_;  // everything below; the host's lock does not cover the accessors

  Mode mode_;
  std::uint32_t baudrate_;
  Bytes line_;  // text line being received
  protocol::FrameDecoder decoder_;
  std::size_t frameCount_ = 0;
  // The last frame acted upon and its answer: a retry of it gets the same answer again instead
  // of being acted upon twice (a lost answer to a get-IGC-data frame must not skip a block).
  std::optional<protocol::Frame> lastServed_;
  Bytes lastAnswer_;
  std::optional<std::uint8_t> selected_;
  std::size_t igcCursor_ = 0;
  Upload obstacleUpload_;
  Upload firmwareUpload_;
  std::uint32_t noiseState_ = 0x2545F491;
  Bytes lateAnswer_;  // wire bytes held back until the next frame comes
  std::uint16_t ownSeq_ = OWN_SEQ_START;
  std::size_t flashAnswersResized_ = 0;  // by faults.flashAnswerLength

  Bytes raw_;
  std::size_t dropped_ = 0;
  std::vector<Bytes> lines_;
  std::vector<protocol::Frame> frames_;
  std::size_t crcErrors_ = 0;
  std::size_t resets_ = 0;
  std::vector<CommittedUpload> committed_;
  std::vector<std::pair<bool, bool>> modemLines_;
  Bootloader bootloader_;
  bool heldInReset_ = false;
  std::size_t restarts_ = 0;
};

}  // namespace sim
