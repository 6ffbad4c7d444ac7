#pragma once

// A pseudo-terminal with a peer on its master side: the tool opens the slave by its path with
// LinuxSerialPort, as it would a USB adapter, and the peer (the simulated device, or a test) reads
// and writes the master.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "serial/host/peer_device.h"
#include "serial/os/linux_serial_port.h"
#include "serial/serial_port.h"

namespace serial {

// The master side of a pseudo-terminal pair. The slave is put in raw mode at creation.
class PtyMaster {
 public:
  // Throws SerialError when no pseudo-terminal can be had.
  PtyMaster();
  ~PtyMaster();
  PtyMaster(const PtyMaster&) = delete;
  PtyMaster& operator=(const PtyMaster&) = delete;

  // The slave's path, e.g. /dev/pts/3.
  [[nodiscard]] const std::string& slavePath() const { return slavePath_; }
  // Waits at most `timeout` seconds for bytes from the slave; returns what came (maybe empty).
  // Returns empty also while no slave is open.
  [[nodiscard]] Bytes read(double timeout);
  // Writes all bytes to the slave's input.
  void write(BytesView data);
  // The baud rate the slave is set to (a pseudo-terminal keeps it without using it).
  [[nodiscard]] std::uint32_t slaveBaudrate() const;
  // Closes the master, as when a USB adapter is unplugged.
  void close();

  // The steps of a host's own loop (PtyDeviceHost, zorva-sim's servers).
  // Waits at most `timeout` seconds until bytes from the slave are there; true when they are.
  // Bytes to read on `wakeFd` (when one is given) end the wait early, with false.
  bool waitForInput(double timeout, int wakeFd = -1);
  // Reads what is there now, without waiting.
  [[nodiscard]] Bytes readNow();
  // True when no slave is open now (the last tool closed its port), whatever it left unread.
  [[nodiscard]] bool slaveClosed() const;
  // Writes what the pseudo-terminal takes now, without waiting; returns the count.
  [[nodiscard]] std::size_t writeSome(BytesView data);

 private:
  void requireOpen() const;

  int fd_ = -1;
  std::string slavePath_;
  Bytes chunk_;  // what readNow() reads into
};

// Runs a PeerDevice on a pseudo-terminal in a thread of its own until destroyed: bytes the tool
// sends go to receive() with the slave's baud rate, answers go back in order. An answer the tool
// does not read waits in the host; the device keeps receiving meanwhile.
class PtyDeviceHost {
 public:
  // Throws SerialError when no pseudo-terminal can be had.
  explicit PtyDeviceHost(std::shared_ptr<PeerDevice> device);
  ~PtyDeviceHost();
  PtyDeviceHost(const PtyDeviceHost&) = delete;
  PtyDeviceHost& operator=(const PtyDeviceHost&) = delete;

  [[nodiscard]] const std::string& slavePath() const { return master_.slavePath(); }
  // Passes a change of the tool's RTS/DTR lines to the device, in step with its byte stream:
  // bytes the tool wrote before the change reach the device first. Throws SerialError when the
  // pseudo-terminal fails.
  void modemLines(bool rts, bool dtr);
  // From now on the device hears the tool at `baudrate`, in step with its byte stream as
  // modemLines(); until the first call, at the rate the slave is set to, read from it each time.
  void lineRate(std::uint32_t baudrate);
  // Why the host stopped serving the device (an exception from the device or the
  // pseudo-terminal), or empty while it runs.
  [[nodiscard]] std::string error() const;

 private:
  void run();
  // Passes what the tool sent (maybe nothing) to the device and queues its answer.
  // REQUIRES: mutex_ held.
  void serveInput();
  // Passes everything the tool sent before now to the device. REQUIRES: mutex_ held.
  void serveAllInput();
  // The rate the tool's bytes come at. REQUIRES: mutex_ held.
  [[nodiscard]] std::uint32_t rate() const { return rate_ ? *rate_ : master_.slaveBaudrate(); }

  PtyMaster master_;
  std::shared_ptr<PeerDevice> device_;
  mutable std::mutex mutex_;  // serialises the device between the host thread and modemLines()
  Bytes pending_;             // answers not yet taken by the pseudo-terminal; under mutex_
  std::string error_;         // under mutex_
  std::optional<std::uint32_t> rate_;  // as lineRate() set it; under mutex_
  std::atomic<bool> stop_{false};
  int wake_[2] = {-1, -1};  // a pipe: a byte on it ends the host thread's wait at once
  std::thread thread_;
};

// The tool's end of a pseudo-terminal with a PeerDevice on its master: the Linux transport on the
// slave, so that the bytes go through the same serial code as on hardware. A pseudo-terminal has
// no modem lines: their changes go to the host, in step with the bytes.
class PtyDeviceLine : public DeviceLine {
 public:
  // Throws SerialError when no pseudo-terminal can be had or its slave cannot be opened with
  // `settings`. Messages name the line `name` ("sim://"), not the pseudo-terminal.
  PtyDeviceLine(std::shared_ptr<PeerDevice> device, const PortSettings& settings,
                const std::string& name)
      : host_(std::move(device)),
        slave_(host_.slavePath(), settings, name),
        lines_(slave_.initialModemLines()) {
    // The tool's rate, told at once: no need to read it from the pseudo-terminal on each read.
    host_.lineRate(settings.baudrate);
  }

  std::size_t readSome(std::span<char> buffer, Deadline deadline) override {
    return slave_.readSome(buffer, deadline);
  }
  void write(BytesView data) override { slave_.write(data); }
  void drain() override { slave_.drain(); }
  std::size_t available() override { return slave_.available(); }
  void discardInput() override { slave_.discardInput(); }
  void discardOutput() override { slave_.discardOutput(); }
  void setBaudrate(std::uint32_t baudrate) override {
    slave_.setBaudrate(baudrate);
    host_.lineRate(baudrate);
  }
  void setRts(bool on) override;
  void setDtr(bool on) override;
  ModemLines initialModemLines() const override { return slave_.initialModemLines(); }
  std::string hostError() const override { return host_.error(); }

 private:
  PtyDeviceHost host_;
  LinuxTransport slave_;  // after host_: closed before the device stops
  ModemLines lines_;      // as the tool last set them
};

}  // namespace serial
