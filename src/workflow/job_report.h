#pragma once

// What a front end shows of a job's outcome, the same for every front end: the closing line that
// ends every job that talks to a device (one INFO line after the device's own lines, saying what
// was done, also when the job failed: "3 flights: 1 new, 2 skipped, 0 failed; 6.1 KiB in 4.2 s"),
// and the job's own part of its --json document. The front end adds the exit status and the
// document's shared head (format, command, port, device, changed, complete).

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/outcome.h"
#include "workflow/device_reset.h"
#include "workflow/firmware_update.h"
#include "workflow/flash_retrieval.h"
#include "workflow/igc_readout.h"
#include "workflow/obstacle_upload.h"
#include "workflow/serial_replay.h"
#include "zorva/firmware.h"

namespace workflow {

// Seconds as the closing lines give them: "4.2 s", "1 min 21 s", "1 h 2 min".
[[nodiscard]] std::string jobDuration(double seconds);

// The closing line of a job that took `seconds`; nothing for a job that ends without one (a dry
// run, which ends with the line that names its entry; a recovery update whose wait for the
// bootloader timed out, which said what it waited for; a replay).
//
// "3 flights: 1 new, 2 skipped, 0 failed; 6.1 KiB in 4.2 s" ("2 replaced" after "new" when a
// flight replaced a file): every flight written, skipped or broken off at, and the bytes written.
[[nodiscard]] std::optional<std::string> closingLine(const base::Outcome<IgcDownload>& outcome,
                                                     double seconds);
// "Obstacle database uploaded: 3 pages, 1.5 KiB in 0.4 s", or what the device acknowledged
// before the upload failed.
[[nodiscard]] std::optional<std::string> closingLine(const base::Outcome<ObstacleUpload>& outcome,
                                                     double seconds);
// "Flash image written to FILE: 4 pages of 512 bytes, 2.0 KiB in 0.3 s", or how much came before
// the download failed.
[[nodiscard]] std::optional<std::string> closingLine(const base::Outcome<FlashDownload>& outcome,
                                                     double seconds);
// The safe update: the entry committed (platform, version, the DeviceName the device gave) with
// its pages, bytes and time, or what was done before it failed. The recovery update: the entry
// written with its pages, or what was done before it failed.
[[nodiscard]] std::optional<std::string> closingLine(const base::Outcome<UpdateResult>& outcome,
                                                     double seconds);
// reset_device: the device back in text mode, or which of the pings and the exit frame it did
// not answer, or that the port failed first.
[[nodiscard]] std::optional<std::string> closingLine(const base::Outcome<DeviceReset>& outcome,
                                                     double seconds);
[[nodiscard]] std::optional<std::string> closingLine(const base::Outcome<Replayed>& outcome,
                                                     double seconds);

// What identified the device, as name and value, in the order read.
using DeviceIdentity = std::vector<std::pair<std::string, std::string>>;

// The device as `info` names it; nothing when it holds nothing (the device said nothing of
// itself).
[[nodiscard]] std::optional<DeviceIdentity> identityOf(const zorva::DeviceInfo& info);

// The shared fields of a job's --json document that the job gives: "device" (the device as it
// named itself in what it sent for the job: the flights' A and H records, the properties an
// update asked, the bootloader's identity; nothing when it sent nothing of the kind), "changed"
// and "complete".
struct JobDocument {
  std::optional<DeviceIdentity> device;
  bool changed = false;
  bool complete = false;
};

// The document's shared fields, or nothing when the job prints none: a reset, an upload, a flash
// download and a safe update (its dry run too) print one once done, as nothing is known
// otherwise; a flight download once done and after a failure once files were written, so that a
// program knows what is there; a recovery update once flashing began, from when the device was
// changed whatever came after; a replay always.
[[nodiscard]] std::optional<JobDocument> jobDocument(const base::Outcome<IgcDownload>& outcome);
[[nodiscard]] std::optional<JobDocument> jobDocument(const base::Outcome<ObstacleUpload>& outcome);
[[nodiscard]] std::optional<JobDocument> jobDocument(const base::Outcome<FlashDownload>& outcome);
[[nodiscard]] std::optional<JobDocument> jobDocument(const base::Outcome<UpdateResult>& outcome);
[[nodiscard]] std::optional<JobDocument> jobDocument(const base::Outcome<DeviceReset>& outcome);
[[nodiscard]] std::optional<JobDocument> jobDocument(const base::Outcome<Replayed>& outcome);

// The job's own fields, after the shared ones, into the object `out` is writing: "flights" (each
// with "record", "file", "size", "sha256", "status" and the check's fields); "pages"; "file",
// "size", "sha256"; "pages" and "entry" ({"number", "platform", "version"}); none; "lines".
void writeJobFields(base::json::Writer& out, const base::Outcome<IgcDownload>& outcome);
void writeJobFields(base::json::Writer& out, const base::Outcome<ObstacleUpload>& outcome);
void writeJobFields(base::json::Writer& out, const base::Outcome<FlashDownload>& outcome);
void writeJobFields(base::json::Writer& out, const base::Outcome<UpdateResult>& outcome);
void writeJobFields(base::json::Writer& out, const base::Outcome<DeviceReset>& outcome);
void writeJobFields(base::json::Writer& out, const base::Outcome<Replayed>& outcome);

}  // namespace workflow
