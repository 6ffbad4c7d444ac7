#pragma once

// The device's end of a line that zorva-sim serves: a new pseudo-terminal, whose slave the tool
// opens as it would a USB adapter, or a TCP port on 127.0.0.1 that takes one tool at a time and
// carries the bytes raw, as a serial server does ("socket://").

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "serial/serial_port.h"

namespace sim_app {

class ServedLine {
 public:
  using Clock = std::chrono::steady_clock;

  virtual ~ServedLine() = default;
  // How the tool names the line in --port: the slave's path, or socket://127.0.0.1:PORT.
  [[nodiscard]] virtual std::string name() const = 0;
  // Waits at most until `deadline` for bytes from the tool and returns what came (maybe
  // nothing). Throws serial::SerialError when the line fails.
  [[nodiscard]] virtual serial::Bytes read(Clock::time_point deadline) = 0;
  // Hands the tool what the line takes now and returns the count. With no tool on the line the
  // bytes are lost, as on a serial line nobody listens to, and count as taken.
  [[nodiscard]] virtual std::size_t writeSome(serial::BytesView data) = 0;
  // The rate the tool set its end to, where the line carries one (a pseudo-terminal does).
  [[nodiscard]] virtual std::optional<std::uint32_t> toolBaudrate() const = 0;
  // True once after a new tool took the line: what the device meant for the last one is lost.
  [[nodiscard]] virtual bool newTool() = 0;
};

// Throws serial::SerialError when no pseudo-terminal can be had.
[[nodiscard]] std::unique_ptr<ServedLine> newPseudoTerminal();
// Listens on 127.0.0.1:`port` (0: a free port, which name() then gives). Throws
// serial::SerialError when it cannot.
[[nodiscard]] std::unique_ptr<ServedLine> listenOnTcp(std::uint16_t port);

}  // namespace sim_app
