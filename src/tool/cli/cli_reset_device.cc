#include "tool/cli/cli_commands.h"
#include "tool/link/binary_communication.h"

namespace tool {

CommandActions setupResetDevice(CLI::App&) {
  CommandActions actions;
  actions.run = [](Config& config) {
    // Unlike the workflows, no text link first, and the exit frame goes out even when the
    // synchronisation failed: the device may be in binary mode already.
    BinaryCommunication link(*config.s, BinaryCommunication::START_SEQ);
    link.enterIntoBinaryMode();
    link.sync();
    return exitFor(link.resetDevice().has_value());
  };
  return actions;
}

}  // namespace tool
