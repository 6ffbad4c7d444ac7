/*
 * Accepts a firmware container when its inspection report is readable and shows one entry, which
 * was kept.
 */
#include "sim/firmware_check.h"

#include "zorva/firmware.h"

namespace sim {

bool firmwareContainerIsSound(zorva::BytesView container) {
  const zorva::ContainerReport report = zorva::inspectContainer(container);
  // The size test must precede front(), which needs a non-empty list.
  return report.readable() && report.entryCount == 1 && report.entries.size() == 1 &&
         report.entries.front().outcome == zorva::EntryOutcome::kept;
}

}  // namespace sim
