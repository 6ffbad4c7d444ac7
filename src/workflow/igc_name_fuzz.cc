// Fuzz target for a flight's info text and the file name taken from it. An info text is accepted
// only as exactly seven fields that join back to it; a file name only as the final component of
// the suggested name, valid UTF-8, without NUL or path separator, and never "." or "..".

#include <cstdint>

#include "base/utf8.h"
#include "protocol/binary_answer.h"
#include "support/fuzz_check.h"
#include "support/fuzz_quiet_log.h"
#include "workflow/igc_readout.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace workflow;
  testsupport::quietLog();
  const zorva::BytesView text(reinterpret_cast<const char*>(data), size);

  if (const auto info = protocol::IgcInfo::parse(text)) {
    for (const zorva::Bytes* field :
         {&info->suggestedFileName, &info->startDate, &info->startTime, &info->duration,
          &info->pilotName, &info->competitionId, &info->competitionClass})
      FUZZ_CHECK(field->find(protocol::ANSWER_FIELD_SEPARATOR) == zorva::Bytes::npos);
    FUZZ_CHECK(protocol::infoText(*info) == text);  // the simulated device's encoder gives it back
  }

  // The whole input as a suggested name, too: the name check must hold for any bytes.
  if (const auto name = igcFileName(text)) {
    FUZZ_CHECK(!name->empty() && *name != "." && *name != "..");
    FUZZ_CHECK(name->find_first_of(zorva::Bytes("/\\\0", 3)) == zorva::Bytes::npos);
    FUZZ_CHECK(base::isValidUtf8(*name));
    FUZZ_CHECK(text.ends_with(*name));
  }
  return 0;
}
