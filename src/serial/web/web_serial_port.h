#pragma once

// "web://": the port the page connected (zorva.connect(port) with a Web Serial SerialPort), in
// the browser build. Its primitives are the page's (web/zorva/line.js), reached through the
// module's imports (src/web/zorva-imports.js); each one that waits is a slice of waitUntil, so
// that zorva.stop() ends it as Ctrl+C ends a wait on a terminal.

#include <memory>
#include <string>
#include <string_view>

#include "serial/serial_port.h"

namespace serial {

inline constexpr std::string_view WEB_SCHEME = "web://";

// Opens the page's port at settings.baudrate, 8N1; `address` (after "web://") must be empty.
// Throws SerialError when no port is connected or it cannot be opened.
[[nodiscard]] std::unique_ptr<SerialPort> openWebPort(const std::string& address,
                                                      const PortSettings& settings);

}  // namespace serial
