#pragma once

// The line that ends every job that talks to a device: one INFO line after the device's own
// lines, saying what was done, also when the job failed ("3 flights: 1 new, 2 skipped, 0 failed;
// 6.1 KiB in 4.2 s"). Scripts and people read the same line.

#include <cstdint>
#include <functional>
#include <string>

#include "cli/cli.h"

namespace workflow {
struct IgcDownloadResult;
struct FlashDownloadProgress;
struct UpdateResult;
}  // namespace workflow

namespace cli {

// Seconds as the closing lines give them: "4.2 s", "1 min 21 s", "1 h 2 min".
[[nodiscard]] std::string jobDuration(double seconds);

// Sets config.closing to log at INFO what `line` gives once the job has ended, with the seconds
// it took from now.
void closeJobWith(Config& config, std::function<std::string(double seconds)> line);

// "3 flights: 1 new, 2 skipped, 0 failed; 6.1 KiB in 4.2 s" ("2 replaced" after "new" when a
// flight replaced a file): every flight written, skipped or broken off at, and the bytes written.
[[nodiscard]] std::string igcDownloadClosing(const workflow::IgcDownloadResult& result,
                                             double seconds);

// "Obstacle database uploaded: 3 pages, 1.5 KiB in 0.4 s", or what the device acknowledged of
// `size` bytes before the upload failed.
[[nodiscard]] std::string obstacleUploadClosing(bool uploaded, std::uint64_t size,
                                                std::uint64_t acknowledged, double seconds);

// "Flash image written to FILE: 4 pages of 512 bytes, 2.0 KiB in 0.3 s", or how much came before
// the download failed.
[[nodiscard]] std::string flashDownloadClosing(bool written, const std::string& file,
                                               const workflow::FlashDownloadProgress& howFar,
                                               double seconds);

// The safe update: the entry committed (platform, version, the DeviceName the device gave) with
// its pages, bytes and time, or what was done before it failed.
[[nodiscard]] std::string safeUpdateClosing(bool committed, const workflow::UpdateResult& result,
                                            double seconds);

// The recovery update: the entry written with its pages, or what was done before it failed.
[[nodiscard]] std::string recoveryUpdateClosing(bool written, const workflow::UpdateResult& result);

// reset_device: the device back in text mode, or which of the pings and the exit frame it did
// not answer, or that the port failed first.
[[nodiscard]] std::string resetClosing(bool reset, bool synchronised, bool portFailed);

}  // namespace cli
