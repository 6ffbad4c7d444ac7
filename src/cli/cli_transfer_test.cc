// The three transfer commands through the command line, on a scripted device behind "sim://".

#include <gtest/gtest.h>

#include "cli/cli.h"
#include "serial/port_table.h"
#include "support/log_capture.h"
#include "support/run_tool.h"
#include "support/scripted_device.h"
#include "support/test_dir.h"

namespace cli {

using protocol::Frame;
using protocol::FRAME_FLASHDOWNLOAD;
using protocol::FRAME_GETFLASHINFO;
using protocol::FRAME_GETIGCDATA;
using protocol::FRAME_GETRECORDINFO;
using protocol::FRAME_OBSTFILEUPLOAD;
using protocol::FRAME_SELECTRECORD;
using zorva::Bytes;

namespace log = base::log;

namespace {

using testsupport::LogCapture;

using serial::FakeSerialPort;
using testsupport::ScriptedDevice;
using testsupport::TestDir;
using Names = std::set<std::string>;

class CliTransfer : public ::testing::Test {
 protected:
  // Every "sim://" port opens on a new scripted device while the test runs.
  serial::ScopedScheme scheme_{
      std::string(serial::SIM_SCHEME), [this](const std::string&, const serial::PortSettings&) {
        ++opened_;
        auto port = std::make_unique<FakeSerialPort>();
        device_ = std::make_unique<ScriptedDevice>(*port);
        device_->setResponder([this](const Frame& f) { return respond(f); });
        return port;
      }};

  int run(std::vector<std::string> args) {
    args.insert(args.begin(), {"--port", "sim://"});
    return testsupport::runTool(std::move(args));
  }

  Bytes respond(const Frame& f) {
    switch (f.type) {
      case FRAME_GETFLASHINFO:
        return ScriptedDevice::ack(f, flashInfo_);
      case FRAME_FLASHDOWNLOAD:
        // The first payload byte is the page number and picks the letter: page 0 is "aaaa", page 2
        // is "cccc".
        return ScriptedDevice::ack(f, Bytes(4, static_cast<char>('a' + f.payload[0])));
      case FRAME_SELECTRECORD:
        // Only record 0 can be selected, so the device seems to hold a single flight.
        return f.payload == Bytes(1, '\0') ? ScriptedDevice::ack(f) : ScriptedDevice::nack(f);
      case FRAME_GETRECORDINFO:
        return ScriptedDevice::ack(f, igcInfo_);
      case FRAME_GETIGCDATA:
        // The literal is split after \x64 because a hex escape takes every hex digit that follows,
        // and B and 1 are both hex digits.
        return ScriptedDevice::ack(f,
                                   "\x64"
                                   "B1\x1a");
      case FRAME_OBSTFILEUPLOAD:
        // The first six bytes of the payload come before the data and are left out, so that
        // uploaded_ can be compared with the file.
        uploaded_ += f.payload.substr(6);
        return ScriptedDevice::ack(f);
      default:
        return ScriptedDevice::ack(f);
    }
  }

  LogCapture capture_{log::Level::info};
  TestDir dir_{"cli"};
  std::unique_ptr<ScriptedDevice> device_;
  int opened_ = 0;
  // Three pages of four bytes, which gives the twelve bytes the flash test expects.
  Bytes flashInfo_ = "4|3";
  Bytes igcInfo_ = "f.igc|d|t|1|p|c|k";
  Bytes uploaded_;
};

TEST_F(CliTransfer, FlashDownloadWritesTheImageOnlyWhenComplete) {
  const auto target = (dir_ / "flash.bin").string();
  EXPECT_EQ(run({"flash_download", target}), 0);
  EXPECT_EQ(TestDir::read(target), "aaaabbbbcccc");

  // A page count that is not a number fails the download. The earlier image must survive under the
  // same name, and a new name must leave no file behind.
  flashInfo_ = "4|x";
  EXPECT_EQ(run({"flash_download", target}), 1);
  EXPECT_TRUE(capture_.has("ERROR:root:Error downloading flash image"));
  EXPECT_EQ(TestDir::read(target), "aaaabbbbcccc");
  EXPECT_EQ(run({"flash_download", (dir_ / "other.bin").string()}), 1);
  EXPECT_EQ(dir_.names(), Names{"flash.bin"});
}

TEST_F(CliTransfer, FlashDownloadReportsAnUnusableFileBeforeOpeningThePort) {
  const auto target = (dir_ / "missing/flash.bin").string();
  EXPECT_EQ(run({"flash_download", target}), 2);
  EXPECT_EQ(opened_, 0);
  EXPECT_EQ(capture_.lines(), std::vector<std::string>{"ERROR:root:Unable to create " + target +
                                                       ": No such file or directory"});
  // A port that cannot be opened leaves nothing behind either.
  const auto inDir = (dir_ / "flash.bin").string();
  const char* argv[] = {"zorva-serial", "--port", "/nonexistent/tty", "flash_download",
                        inDir.c_str()};
  EXPECT_EQ(runCli(5, argv), 3);
  EXPECT_TRUE(dir_.names().empty());
}

TEST_F(CliTransfer, IgcDownloadExitCodes) {
  EXPECT_EQ(run({"igc_download", dir_.path().string()}), 0);
  EXPECT_EQ(TestDir::read(dir_ / "f.igc"), "B1");
  EXPECT_EQ(run({"igc_download", (dir_ / "missing").string()}), 2);
  // A file name from the device that would lead out of the target folder must fail the command.
  igcInfo_ = "../..|d|t|1|p|c|k";
  EXPECT_EQ(run({"igc_download", dir_.path().string()}), 1);
  // Three runs but two openings: the missing folder was refused before the port was touched.
  EXPECT_EQ(opened_, 2);
}

TEST_F(CliTransfer, UploadSendsTheWholeFile) {
  Bytes content;
  // 13 and 256 share no factor, so the content goes through all 256 byte values, zero included,
  // before it repeats.
  for (int i = 0; i < 1500; ++i)
    content.push_back(static_cast<char>(i * 13));
  TestDir::write(dir_ / "obstacles.db", content);
  EXPECT_EQ(run({"upload_obstacle_database", (dir_ / "obstacles.db").string(), "--binary_baudrate",
                 "921600"}),
            0);
  EXPECT_EQ(uploaded_, content);
  EXPECT_TRUE(capture_.has("INFO:root:Changed baudrate to 921600"));
  // A file that is not there ends with status 2 and without a second opening.
  EXPECT_EQ(run({"upload_obstacle_database", (dir_ / "none.db").string()}), 2);
  EXPECT_EQ(opened_, 1);
}

}  // namespace
}  // namespace cli
