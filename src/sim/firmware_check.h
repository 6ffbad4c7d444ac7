#pragma once

// The running firmware's check of an uploaded firmware container before it accepts the commit.

#include "zorva/bytes.h"

namespace sim {

// True when `container` is one the device would install: the container magic and exactly one
// entry, as the safe-mode update packs it.
[[nodiscard]] bool firmwareContainerIsSound(zorva::BytesView container);

}  // namespace sim
