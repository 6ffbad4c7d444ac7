#pragma once

// Test helper: a binary link already in binary mode with a scripted device behind it.

#include "link/binary_communication.h"
#include "serial/host/fake_serial_port.h"
#include "support/scripted_device.h"

namespace testsupport {

struct LinkFixture {
  serial::FakeSerialPort port;
  ScriptedDevice device{port};
  device_link::BinaryCommunication link{port, device_link::BinaryCommunication::START_SEQ};
  LinkFixture() { link.enterIntoBinaryMode(); }
};

}  // namespace testsupport
