#pragma once

// The paged upload over a synchronised binary link: a file sent in UPLOAD_CHUNK_SIZE pages of
// one upload frame type, each acknowledged before the next, then the commit frame that closes
// the transfer. The obstacle database and the firmware container go this way.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "link/binary_communication.h"
#include "protocol/binary_frame.h"

namespace device_link {

inline constexpr std::size_t UPLOAD_CHUNK_SIZE = 512;
// Page numbers must stay below COMMIT_PAGE, which marks the commit.
inline constexpr std::uint64_t MAX_UPLOAD_SIZE =
    std::uint64_t{protocol::COMMIT_PAGE} * UPLOAD_CHUNK_SIZE;

// Called with the percentage done after each acknowledged page; may be empty.
using ProgressCallback = std::function<void(double percent)>;

// True when `size` bytes fit the page numbering; otherwise logs why and returns false.
[[nodiscard]] bool checkUploadSize(std::uint64_t size);

// Sends `content` in pages built by `createFunction`, then the commit. Returns the commit's
// acknowledgement; nothing after "Error transmitting" (a page was not acknowledged, no commit
// sent), "Error committing", or a refused size (nothing sent).
std::optional<protocol::Frame> uploadFile(BinaryCommunication& link, zorva::BytesView content,
                                          protocol::PageFrameBuilder createFunction,
                                          const ProgressCallback& progressCallback = {});

// True when every page and the commit were acknowledged; false after "Error validating
// obstacle database".
bool sendObstacleDatabase(BinaryCommunication& link, zorva::BytesView rawObstacleDatabase,
                          const ProgressCallback& progressCallback = {});

// Sends a firmware container to the running device in firmware-upload pages. The device checks
// the container when the commit arrives and installs it on its own; until then the running
// firmware stays in place. True when every page and the commit were acknowledged. Adds no log
// line to those of uploadFile.
bool sendFirmware(BinaryCommunication& link, zorva::BytesView rawFirmware,
                  const ProgressCallback& progressCallback = {});

}  // namespace device_link
