// Fuzz target for the flash geometry the device reports ("pageSize|totalNumberPages"). What is
// accepted must keep the download within its limits (a page within one answer, at most 1 GiB),
// and must be read the same when the device's own encoder writes it back.

#include <cstdint>

#include "protocol/binary_answer.h"
#include "support/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace protocol;
  const zorva::BytesView text(reinterpret_cast<const char*>(data), size);
  const auto info = FlashInfo::parse(text).info;
  if (!info) return 0;
  FUZZ_CHECK(info->pageSize <= MAX_ANSWER_DATA);
  FUZZ_CHECK(info->totalNumberPages <= FlashInfo::MAX_FLASH_SIZE);
  FUZZ_CHECK(std::uint64_t{info->pageSize} * info->totalNumberPages <= FlashInfo::MAX_FLASH_SIZE);
  FUZZ_CHECK(text.find(ANSWER_FIELD_SEPARATOR) != zorva::BytesView::npos);
  const auto again = FlashInfo::parse(infoText(*info)).info;
  FUZZ_CHECK(again && again->pageSize == info->pageSize &&
             again->totalNumberPages == info->totalNumberPages);
  return 0;
}
