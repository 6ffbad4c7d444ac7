#pragma once

// The common start of every workflow that talks to a running device.

#include <memory>
#include <optional>

#include "link/binary_communication.h"
#include "link/text_communication.h"
#include "serial/serial_port.h"

namespace device_link {

// A text link on `serial` whose device answered the ping; nothing (after the error line "Text
// communication failed to synchronize") when it never did.
[[nodiscard]] std::unique_ptr<TextCommunication> initiateTextCommunication(
    serial::SerialPort& serial, base::Clock& clock = base::realClock());

// A binary link on `serial` in `session` (which the caller keeps, so that it can tell where an
// exception left the device), switched to binary mode and synchronised from START_SEQ; nothing
// (after the error line "Binary communication failed to synchronize") when it did not sync, with
// the exit frame sent so that a device in binary mode is left in text mode.
[[nodiscard]] BinaryCommunication* startBinarySession(std::optional<BinaryCommunication>& session,
                                                      serial::SerialPort& serial,
                                                      base::Clock& clock = base::realClock());

}  // namespace device_link
