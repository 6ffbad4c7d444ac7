/*
 * Checks the size limit of the paged upload at its exact edge, then runs one upload through a
 * simulated device and compares the progress values and the frames received.
 */
#include "link/page_upload.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/link_fixture.h"
#include "support/log_capture.h"

namespace device_link {

using protocol::COMMIT_PAGE;
using protocol::createFrameFirmwareUpload;
using protocol::FRAME_FIRMWAREUPLOAD;
using zorva::Bytes;

namespace {

using ::testing::ElementsAre;
using testsupport::LinkFixture;
using testsupport::LogCapture;

TEST(PageUpload, RefusesASizeWhosePageNumbersWouldReachTheCommitMarker) {
  LogCapture capture;
  EXPECT_TRUE(checkUploadSize(0));
  EXPECT_TRUE(checkUploadSize(MAX_UPLOAD_SIZE));
  EXPECT_TRUE(capture.lines().empty());
  EXPECT_FALSE(checkUploadSize(MAX_UPLOAD_SIZE + 1));
  // The limit is 4294967295 pages of 512 bytes, which makes 2199023255040; one byte more would
  // need a page numbered like the commit.
  EXPECT_EQ(capture.lines(),
            std::vector<std::string>{"ERROR:root:File too large to upload: 2199023255041 bytes, "
                                     "at most 2199023255040 bytes"});
  // The last page of the largest file is numbered just below the commit marker.
  EXPECT_EQ((MAX_UPLOAD_SIZE - 1) / UPLOAD_CHUNK_SIZE, COMMIT_PAGE - 1u);
}

TEST(PageUpload, TakesAnyPageBuilderAndReportsProgress) {
  LinkFixture f;
  std::vector<double> progress;
  const auto ack = uploadFile(f.link, Bytes(1000, 'f'), createFrameFirmwareUpload,
                              [&](double p) { progress.push_back(p); });
  ASSERT_TRUE(ack);
  // 1000 bytes fill two pages: 512 of 1000 is 51.2 percent, then 100. The commit is a third frame
  // but reports no progress.
  EXPECT_THAT(progress, ElementsAre(51.2, 100.0));
  EXPECT_THAT(f.device.types(),
              ElementsAre(FRAME_FIRMWAREUPLOAD, FRAME_FIRMWAREUPLOAD, FRAME_FIRMWAREUPLOAD));
  // The length is given because the payload holds zero bytes, which would end a plain literal
  // early. Four 0xFF bytes are the commit's page number, the two zeros its page size.
  EXPECT_EQ(f.device.frames().back().payload, Bytes("\xFF\xFF\xFF\xFF\x00\x00", 6));
}

}  // namespace
}  // namespace device_link
