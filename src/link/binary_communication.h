#pragma once

// One session of the binary link with a running device: binary-mode request, ping
// synchronisation, acknowledged exchanges with retries, sequence numbers, baud-rate change, exit.

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "base/clock.h"
#include "base/log.h"
#include "link/answer_matcher.h"
#include "link/link_settings.h"
#include "protocol/binary_answer.h"
#include "protocol/binary_frame.h"
#include "protocol/text_sentence.h"
#include "serial/serial_port.h"

namespace device_link {

class SilenceNotice;

// What a receive brought: a sound frame, or nothing. With nothing, `garbled` tells whether bytes
// of an answer came (a CRC mismatch, a frame cut off by the read timeout, garbage) or none at all.
struct ReceivedFrame : std::optional<protocol::Frame> {
  bool garbled = false;
};

// A device that an exception left in binary mode, where only binary frames at `rate` reach it;
// `rateChanged` when that is not the rate the session began at. After a port failure (an
// unplugged adapter, a dropped network port) the user must learn it; after any other exception
// (out of memory, say) the port still works and the exit frame goes out (resetLeftDevice), with
// the session's sequence number.
struct LeftInBinaryMode {
  std::uint32_t rate = 0;
  bool rateChanged = false;
  std::uint32_t startRate = 0;
  std::uint16_t seq = 0;
  bool silent = false;  // the session's deviceSilent()
};

class BinaryCommunication {
 public:
  static constexpr int MAX_RETRY = 10;  // attempts per frame in the retrying exchange
  static constexpr int NUM_PING = 5;    // acknowledged pings that make a synchronisation
  static constexpr std::uint16_t START_SEQ = 0x1234;
  // A receive that has consumed this many bytes without a frame gives up: a device that streams
  // garbage must not keep the tool waiting forever.
  static constexpr std::size_t MAX_RECEIVE_BYTES = 4 * 65536;
  // The exit frame after the device fell silent (a request that got no byte in its last attempt,
  // or a stop while the device owed an answer): a few short attempts, so that a device that is
  // gone costs seconds instead of MAX_RETRY read timeouts. A device that is there answers the
  // exit frame in milliseconds.
  static constexpr int QUICK_EXIT_ATTEMPTS = 3;
  static constexpr double QUICK_EXIT_TIMEOUT = 1.0;  // seconds per attempt
  // A receive that has taken bytes for this long (and a whole read timeout) without a frame
  // among them says so, once per request (seconds): a real answer takes far less, even at 4800
  // bit/s.
  static constexpr double STREAMING_NOTICE_AFTER = 5.0;
  // The pause after switching to a new rate, for the device's UART to follow (seconds).
  static constexpr double RATE_CHANGE_PAUSE = 0.1;
  // A device whose answers carry no number of a recent request (it numbers them on its own) and
  // that answered a request sent again may still answer one of its earlier attempts: before the
  // next request, what comes is dropped until the line has been quiet this long (seconds), for
  // at most the read timeout more. A device that answers every request at its first attempt, or
  // echoes the numbers, never waits for it.
  static constexpr double QUIET_AFTER_RESEND = 1.0;

  // Whether an acknowledgement carries what its request asked for; one that does not is a
  // damaged answer, and the request is sent again as after a CRC mismatch.
  using AnswerCheck = std::function<bool(const protocol::Frame& answer)>;

  // setBaudRate's rate for --binary_baudrate auto: the fastest of the table that the device and
  // the port take.
  static constexpr std::uint32_t FASTEST_BAUDRATE = 0;

  // The attempts at one request, from the first on, under --timeout: before each, next() says
  // whether time is left (and caps the read timeout at what is), and the receive cuts a stream
  // of bytes off at the bound. Without --timeout next() is always true.
  class RequestWait {
   public:
    explicit RequestWait(BinaryCommunication& link);
    [[nodiscard]] bool next() { return reads_.next(); }
    [[nodiscard]] const WaitBound& bound() const { return reads_.bound(); }

   private:
    BoundedReads reads_;
    UsingReads using_;
  };

  // Borrows `serial` (and `clock`) for the session's lifetime. Takes --timeout from the link
  // settings in force (link_settings.h).
  BinaryCommunication(serial::SerialPort& serial, std::uint16_t seq,
                      base::Clock& clock = base::realClock());
  // Sends nothing when the session simply ends: resetDevice() is the call that takes the device
  // out of binary mode, and its result is the caller's to count. Unwound by the exception of a
  // stop asked for from outside (serial/interrupt.h) with the device in binary mode, sends the
  // exit frame, as the user expects of a stop. The owner of a session that catches any other
  // exception reads where the device stays from leftInBinaryMode() before it goes.
  virtual ~BinaryCommunication();
  // Where the device stays now, when the binary-mode request went out and no exit frame was
  // acknowledged since; nothing otherwise.
  [[nodiscard]] std::optional<LeftInBinaryMode> leftInBinaryMode() const;
  // Sends the exit frame to the device that `left` (from leftInBinaryMode()) describes, on
  // the port of its session, still at its rate: as after a stop, the usual attempts while the
  // device was answering, the short ones when it had fallen silent; a stop is held off
  // meanwhile. For an exception that was no port error. SerialError reaches the caller.
  static std::optional<protocol::Frame> resetLeftDevice(serial::SerialPort& serial,
                                                        const LeftInBinaryMode& left);
  BinaryCommunication(const BinaryCommunication&) = delete;
  BinaryCommunication& operator=(const BinaryCommunication&) = delete;

  void enterIntoBinaryMode();
  // True when NUM_PING pings in a row were acknowledged; false at the first that was not. With
  // setFindRate, the first ping goes out at each rate of the table, the port's first, each after
  // the binary-mode request, until one is acknowledged: the port stays at that rate (an INFO
  // line names it); with none, the pings go on at the port's rate.
  bool sync();
  // Sends `frame` (built with seq()) up to MAX_RETRY times until it is acknowledged (and the
  // acknowledgement passes `usable`, when given); then advances seq() and returns the
  // acknowledgement. Logs "Maximum number of retries reached for sendFrame" and returns nothing
  // when no attempt was. Under --timeout, gives up once that long has passed since the first
  // attempt went out (timedOut).
  std::optional<protocol::Frame> sendFrameAndReceiveAndRetry(zorva::BytesView frame,
                                                             const AnswerCheck& usable = {});
  // One attempt: sends the frame once and returns the frame that answers it. Never changes seq().
  // A late answer to an earlier request is dropped and the wait goes on, within the attempt's
  // read timeout (see AnswerMatcher); the first attempt of a new request may first wait for the
  // line to go quiet (QUIET_AFTER_RESEND). `attempt` (from 1) numbers the attempt in the wire
  // trace.
  ReceivedFrame sendFrameAndReceive(zorva::BytesView frame, int attempt = 1);
  // A frame whose CRC matched, or nothing (CRC mismatch, read timeout, endless garbage). Feeds
  // the port's bytes to protocol's FrameDecoder: each wait is for one byte within the port's
  // read timeout, what has come already is taken at once, and MAX_RECEIVE_BYTES bounds the
  // bytes taken.
  virtual ReceivedFrame receiveFrame();
  // Sends the exit frame, upon which the device leaves binary mode and resets. After the device
  // fell silent (deviceSilent()), with QUICK_EXIT_ATTEMPTS short attempts only; otherwise with
  // the usual attempts until one gets no byte at all or a damaged answer, then the short ones. When
  // no attempt is acknowledged, says so with what the user can do about it.
  std::optional<protocol::Frame> resetDevice();
  // Switches device and port to `baudrate` (a rate of the table); nothing when it was refused.
  // FASTEST_BAUDRATE asks for the fastest rate of the table above the port's that the port
  // takes, then each slower one in turn while the device refuses them (FRAME_NACK); an INFO line
  // says which rate the link took, or that it stays at the rate in use. A request that goes
  // unanswered ends the search there, as a refusal ends setBaudRate.
  std::optional<protocol::Frame> setBaudRate(std::uint32_t baudrate);
  [[nodiscard]] static std::optional<std::uint8_t> baudMapping(std::uint32_t baudrate);

  // A request got no answer within --timeout: logs `line` at `level`, and the exit frame that
  // follows gets only its short attempts.
  void timedOut(const std::string& line, base::log::Level level = base::log::Level::error);
  // In place of the link settings': the bound of each request (--timeout), and whether sync()
  // searches for the device's rate (reset_device with --speed auto, which has no text link).
  void setWaitBound(std::optional<int> seconds) { timeout_ = seconds; }
  void setFindRate(bool find) { findRate_ = find; }

  // The sequence number that the next frame will carry.
  [[nodiscard]] std::uint16_t seq() const { return seq_; }
  // True when the last attempt got no byte at all from the device, or a stop cut short a wait in
  // which none had come yet.
  [[nodiscard]] bool deviceSilent() const { return silent_; }
  [[nodiscard]] serial::SerialPort& port() { return serial_; }
  // Whether an acknowledged rate change (--binary_baudrate) moved the link to another rate.
  [[nodiscard]] bool rateMoved() const { return rateMoved_; }

 protected:
  serial::SerialPort& serial_;
  std::uint16_t seq_;
  base::Clock& clock_;
  std::size_t received_ = 0;   // bytes consumed by the current receive
  zorva::Bytes unread_;        // read from the port and not yet fed to a decoder
  int attempt_ = 1;            // of the frame last sent, for the wire trace
  bool inBinaryMode_ = false;  // the binary-mode request went out and no exit was acknowledged

 private:
  // Notes a frame about to be sent. The first attempt of a new request settles what the one
  // before may still owe: with a device whose answers carry no number of ours, by waiting for
  // the line to go quiet (dropUntilQuiet).
  void noteSent(zorva::BytesView frame);
  // Drops what comes until the line has been quiet for QUIET_AFTER_RESEND, for at most that plus
  // the read timeout, and at most MAX_RECEIVE_BYTES bytes.
  void dropUntilQuiet();
  // The exit frame with QUICK_EXIT_ATTEMPTS attempts of QUICK_EXIT_TIMEOUT each.
  std::optional<protocol::Frame> quickReset();
  // setBaudRate(FASTEST_BAUDRATE).
  std::optional<protocol::Frame> setFastestBaudRate();
  // sync()'s first ping at each rate; true when one was acknowledged, else `tried` the rates
  // pinged besides the port's.
  bool findRate(std::vector<std::uint32_t>& tried);

  zorva::BytesView current_;          // the frame of the attempt under way
  bool streamingSaid_ = false;        // the current request's attempts got bytes without a frame
  std::uint32_t startRate_;           // the port's rate when the session began
  bool rateMoved_ = false;            // see rateMoved()
  int uncaught_;                      // exceptions under way when the session began
  SilenceNotice* silence_ = nullptr;  // while sync() runs
  AnswerMatcher matcher_;             // the recent requests and what they may still owe
  bool silent_ = false;               // see deviceSilent()
  bool waiting_ = false;              // an attempt's wait is under way (a stop may cut it short)
  int attempts_ = MAX_RETRY;          // of the retrying exchange
  bool untilSilent_ = false;       // the retrying exchange gives up at an attempt without a frame
  bool unsettled_ = false;         // it did
  bool untilRefused_ = false;      // the retrying exchange gives up at a FRAME_NACK
  bool refused_ = false;           // it did, in the last exchange
  std::optional<int> timeout_;     // --timeout
  bool findRate_ = false;          // sync() searches for the device's rate
  bool timedOut_ = false;          // a request gave up at --timeout, none answered since
  BoundedReads* reads_ = nullptr;  // of the request under way
  // The wait of the next request began earlier: the rate search before the first ping.
  std::optional<WaitBound> begun_;
};

// The link without a device: frames are still written, but every one is acknowledged at once by
// an acknowledgement made here, and nothing is read from the port.
class BinaryCommunicationStub : public BinaryCommunication {
 public:
  using BinaryCommunication::BinaryCommunication;
  ReceivedFrame receiveFrame() override;
};

}  // namespace device_link
