#include "link/failure_advice.h"

#include <gtest/gtest.h>

#include "protocol/binary_frame.h"

namespace device_link {

using protocol::createFrameFlashDownload;
using protocol::createFrameGetIgcInfo;
using protocol::parseHeader;

namespace {

// What end-to-end runs cannot bring about on the simulated line: a port that stops taking bytes,
// one that fails otherwise, on a device path and a network port, with and without a device left
// in binary mode.
TEST(PortFailureLine, SaysWhatBecameOfThePortAndWhatToDo) {
  const LeftInBinaryMode moved{115200, true};
  const struct {
    serial::PortFault fault;
    const char* port;
    std::optional<LeftInBinaryMode> left;
    const char* line;
  } cases[] = {
      {serial::PortFault::stalled, "/dev/ttyUSB0", std::nullopt,
       "The port takes no more bytes: the adapter or its driver hangs. Unplug the adapter and "
       "plug it in again, and run the command again"},
      {serial::PortFault::stalled, "socket://10.0.0.5:4001", moved,
       "The port takes no more bytes: the serial server stopped reading them. Check the server, "
       "and restart it if need be; the device was in binary mode at 115200 bit/s and may still "
       "be: once the port is back, run reset_device with --speed 115200, or power the device off "
       "and on, before another command"},
      {serial::PortFault::other, "COM3", std::nullopt,
       "The port failed as the system says above. Unplug the adapter and plug it in again (the "
       "system's log may tell more of its driver), and run the command again"},
      {serial::PortFault::other, "rfc2217://host:2217", std::nullopt,
       "The port failed as the system says above. Check the serial server and the network, and "
       "run the command again"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.port);
    EXPECT_EQ(portFailureLine(serial::SerialError("could not read", c.fault), c.port, c.left),
              c.line);
  }
}

// A device that answers a request with a frame of another kind than an acknowledgement or a
// refusal is out of step with the tool.
TEST(UnacknowledgedLine, AnAnswerOfAnotherKindIsNamed) {
  AttemptTally tally;
  for (int i = 0; i < 10; ++i) {
    ReceivedFrame answer;
    answer.emplace(parseHeader(createFrameGetIgcInfo(1)));
    tally.add(answer);
  }
  EXPECT_EQ(
      unacknowledgedLine(createFrameFlashDownload(1, 7, 512), tally, "/dev/ttyUSB0", 57600, false),
      "No acknowledgement of flash page 7 after 10 attempts: the device answered all 10 with "
      "GETRECORDINFO frames. The device is out of step with the tool: run reset_device, or "
      "power the device off and on, and run the command again");
}

}  // namespace
}  // namespace device_link
