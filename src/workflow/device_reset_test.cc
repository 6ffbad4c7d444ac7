#include "workflow/device_reset.h"

#include <gtest/gtest.h>

#include "link/binary_communication.h"
#include "support/scripted_device.h"

namespace workflow {

using base::FakeClock;
using device_link::BinaryCommunication;
using protocol::Frame;
using protocol::FRAME_EXIT;
using protocol::FRAME_PING;
using zorva::Bytes;

namespace {

using serial::FakeSerialPort;
using testsupport::ScriptedDevice;

TEST(DeviceReset, SyncsThenSendsTheExitFrame) {
  FakeSerialPort port;
  ScriptedDevice device{port};
  FakeClock clock;
  const auto outcome = resetDevice(port, clock);
  EXPECT_TRUE(outcome.ok());
  EXPECT_TRUE(outcome.done.synchronised);
  EXPECT_EQ(device.types(), (std::vector<std::uint8_t>{FRAME_PING, FRAME_PING, FRAME_PING,
                                                       FRAME_PING, FRAME_PING, FRAME_EXIT}));
  EXPECT_EQ(device.frames().front().seq, BinaryCommunication::START_SEQ);
  EXPECT_EQ(device.frames().back().seq, BinaryCommunication::START_SEQ + 5);
}

TEST(DeviceReset, SendsTheExitFrameEvenWhenThePingsWentUnanswered) {
  FakeSerialPort port;
  ScriptedDevice device{port};
  FakeClock clock;
  device.setResponder([](const Frame& frame) {
    return frame.type == FRAME_PING ? Bytes() : ScriptedDevice::ack(frame);
  });
  const auto outcome = resetDevice(port, clock);
  EXPECT_TRUE(outcome.ok());
  EXPECT_FALSE(outcome.done.synchronised);
  EXPECT_EQ(device.framesOfType(FRAME_PING).size(),
            static_cast<std::size_t>(BinaryCommunication::MAX_RETRY));
  ASSERT_EQ(device.framesOfType(FRAME_EXIT).size(), 1u);
  EXPECT_EQ(device.framesOfType(FRAME_EXIT).front().seq, BinaryCommunication::START_SEQ);

  device.setResponder([](const Frame&) { return Bytes(); });
  EXPECT_FALSE(resetDevice(port, clock).ok());
}

}  // namespace
}  // namespace workflow
