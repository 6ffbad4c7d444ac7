#pragma once

// The flight download: every IGC record of the device into one directory, one file per record,
// under the name that the device suggests. Also the record loop that the flight list shares.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/outcome.h"
#include "link/binary_communication.h"
#include "link/igc.h"
#include "serial/serial_port.h"
#include "workflow/flight_check.h"
#include "workflow/job.h"
#include "zorva/bytes.h"

namespace workflow {

// The highest record number the one-byte select field can carry.
inline constexpr unsigned LAST_IGC_RECORD = 255;

// Whether a download fetches records whose file is already in the directory.
enum class OnlyNew { no, yes };

// What happened to one flight of a download.
enum class FlightOutcome {
  fresh,     // written; no file of that name was there
  skipped,   // OnlyNew::yes and the name is taken: nothing asked, nothing written
  replaced,  // written over a file of that name
};

// One flight of a download, for the result that programs read.
struct DownloadedFlight {
  unsigned record = 0;
  std::filesystem::path file;  // `directory` / the file name
  FlightOutcome outcome = FlightOutcome::fresh;
  std::uint64_t size = 0;              // of the data written; 0 when skipped
  std::string sha256;                  // hex digest of the data written; empty when skipped
  std::optional<FlightReport> report;  // what the check of a written flight said, when it ran
};

// Every flight the download wrote or skipped, in record order, up to where it ended.
struct IgcDownload : SessionEnd {
  std::vector<DownloadedFlight> flights;
  // The record the download broke off at: the device selected it (or answered its select
  // garbled), and it was neither written nor skipped. Nothing when the download ended at the
  // end of the list, before the first select, or with the device silent.
  std::optional<unsigned> failedRecord;
};

struct IgcRecord;
// Called once the file of a flight is complete, with its path and its bytes; what it gives is the
// flight's DownloadedFlight::report.
using FlightWritten = std::function<std::optional<FlightReport>(
    const IgcRecord& record, const std::filesystem::path& file, zorva::BytesView data)>;

// Downloads every flight record of the device on `serial` into `directory` (which must exist),
// with the binary link at `binaryBaudrate`. Done when the loop ended at a record the device does
// not have (or after LAST_IGC_RECORD); partly done (files were written or skipped) or failed when
// a record could not be selected, read, named or written, which ends the download with the files
// written so far kept. Each file appears whole or not at all. With OnlyNew::yes a record whose
// file name is taken in `directory` is skipped (one INFO line) without asking for its data. Once
// the binary link is up the device is reset in every case. Each flight written or skipped is in
// the outcome, the record broken off at too; `written` sees each file once it is in place. A
// record whose file name an earlier record of the run took (regardless of ASCII case) goes to
// "NAME-recordN.EXT" instead, with a WARNING. With Plot::yes (`written` draws each flight's
// picture) the name of a downloaded flight's picture (plotPath) counts as taken by it, so that no
// later flight replaces that picture.
[[nodiscard]] base::Outcome<IgcDownload> retrieveIgcData(
    serial::SerialPort& serial, const std::filesystem::path& directory,
    std::uint32_t binaryBaudrate, base::Clock& clock = base::realClock(),
    OnlyNew onlyNew = OnlyNew::no, const FlightWritten& written = {}, Plot plot = Plot::no);

// The file name to use for a device's suggested name: its final path component (after the last
// "/" or "\"). Nothing when the name is not valid UTF-8, holds a NUL byte, or its final
// component is empty, "." or "..", or is a name this system cannot hold as a plain file (see
// native::fileNameAllowed; on Windows e.g. "C:x.IGC", "NUL.IGC").
[[nodiscard]] std::optional<zorva::Bytes> igcFileName(zorva::BytesView suggestedFileName);

// One flight record whose info has been read and whose file name is usable.
struct IgcRecord {
  unsigned number = 0;
  protocol::IgcInfo info;
  zorva::Bytes fileName;  // igcFileName of info.suggestedFileName
};

// What the record loop does with each record, its info read; false ends the loop as failed.
using IgcRecordAction = std::function<bool(device_link::Igc& igc, const IgcRecord& record)>;

// How the record loop ended: at a record that the device does not have (or after
// LAST_IGC_RECORD); failed at a record (its select, info, name or action; error lines said why);
// notReached (the text or binary start-up failed: no record was asked for); or with the device
// silent at a select and at the exit frame that followed (an error line). selectUnanswered is
// the loop's own: the device still answered the exit frame, and the list ended there (a
// warning).
enum class IgcLoopEnd { listEnded, failed, notReached, deviceStopped, selectUnanswered };

// "1 flight", "3 flights".
[[nodiscard]] std::string flightCount(std::size_t n);

// The dialogue of the flight download and the flight list: text and binary start-up, the
// baud-rate change, records from 0 on, each selected and its info read and checked, and the
// device reset at the end. listEnded when the loop ended at a record the device does not have
// (a refused select, or an unanswered one while the exit frame was still answered); notReached
// when a start-up failed; failed when a record could not be selected or its info was missing,
// malformed (error line) or named an unusable file (error line), or `action` returned false;
// deviceStopped. The binary link is opened in `session`, which the caller keeps so that it can
// tell where an exception left the device; `exitAcknowledged` says whether the exit frame was.
IgcLoopEnd visitIgcRecords(std::optional<device_link::BinaryCommunication>& session,
                           serial::SerialPort& serial, std::uint32_t binaryBaudrate,
                           const IgcRecordAction& action, bool& exitAcknowledged,
                           base::Clock& clock = base::realClock());

}  // namespace workflow
