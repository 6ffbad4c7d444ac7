#pragma once

// The common start of every workflow that talks to a running device.

#include <memory>

#include "serial/serial_port.h"
#include "tool/binary_communication.h"

namespace tool {

// A binary link on `serial`, switched to binary mode and synchronised from START_SEQ; nothing
// (after the error line "Binary communication failed to synchronize") when it did not sync.
[[nodiscard]] std::unique_ptr<BinaryCommunication> binary_communication_initiation(
    serial::SerialPort& serial, Clock& clock = realClock());

}  // namespace tool
