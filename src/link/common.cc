#include "link/common.h"

#include "base/log.h"

namespace device_link {

using base::Clock;

namespace log = base::log;

std::unique_ptr<TextCommunication> initiateTextCommunication(serial::SerialPort& serial,
                                                             Clock& clock) {
  auto link = std::make_unique<TextCommunication>(serial, clock);
  if (!link->sync()) {
    log::error("Text communication failed to synchronize");
    return nullptr;
  }
  log::info("Text communication synchronized");
  return link;
}

BinaryCommunication* startBinarySession(std::optional<BinaryCommunication>& session,
                                        serial::SerialPort& serial, Clock& clock) {
  BinaryCommunication* link = &session.emplace(serial, BinaryCommunication::START_SEQ, clock);
  link->enterIntoBinaryMode();
  if (!link->sync()) {
    log::error("Binary communication failed to synchronize");
    // The device may be in binary mode all the same (it refused the pings, or answered them
    // damaged): the exit frame brings it back to text mode, where the next run finds it. After
    // pings that got no byte at all, it gets its few short attempts.
    (void)link->resetDevice();
    return nullptr;
  }
  log::info("Binary communication synchronized");
  return link;
}

}  // namespace device_link
