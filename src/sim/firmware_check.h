#pragma once

// The running firmware's check of an uploaded firmware container before it accepts the commit.

#include "zorva/bytes.h"

namespace sim {

// True when `container` is one the device would install: readable, with exactly one entry, and
// that entry kept by the container reader (inside the file, known type, body CRC matching), as
// the safe-mode update packs it.
[[nodiscard]] bool firmwareContainerIsSound(zorva::BytesView container);

}  // namespace sim
