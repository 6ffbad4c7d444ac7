// Fuzz target for the flash geometry the device reports ("pageSize|totalNumberPages"). What is
// accepted must keep the download within its limits (page size within 16 bits, at most 1 GiB),
// and must be read the same when written back in its plain form.

#include <cstdint>
#include <string>

#include "support/fuzz_check.h"
#include "support/fuzz_quiet_log.h"
#include "tool/link/binary_communication.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tool;
  testing::quietLog();
  const BytesView text(reinterpret_cast<const char*>(data), size);
  const auto info = FlashInfo::parse(text);
  if (!info) return 0;
  FUZZ_CHECK(info->totalNumberPages <= FlashInfo::MAX_FLASH_SIZE);
  FUZZ_CHECK(std::uint64_t{info->pageSize} * info->totalNumberPages <= FlashInfo::MAX_FLASH_SIZE);
  FUZZ_CHECK(text.find(INFO_SEPARATOR) != BytesView::npos);
  const Bytes plain =
      std::to_string(info->pageSize) + INFO_SEPARATOR + std::to_string(info->totalNumberPages);
  const auto again = FlashInfo::parse(plain);
  FUZZ_CHECK(again && again->pageSize == info->pageSize &&
             again->totalNumberPages == info->totalNumberPages);
  return 0;
}
