#pragma once

// The flight list: what each IGC record of the device is, from its info alone, without its data.

#include <cstdint>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/outcome.h"
#include "serial/serial_port.h"
#include "workflow/igc_readout.h"

namespace workflow {

struct FlightList : SessionEnd {
  std::vector<IgcRecord> flights;  // in record order, up to the end or to a failure
};

// Selects each record of the device on `serial` in turn and reads its info, as retrieveIgcData
// does, with the binary link at `binaryBaudrate`, but asks for no data; the device is reset at
// the end. A record that fails (no info, malformed info, unusable file name) ends the list: done
// as retrieveIgcData would be, else partly done with the flights read before (or failed without).
[[nodiscard]] base::Outcome<FlightList> listIgcRecords(serial::SerialPort& serial,
                                                       std::uint32_t binaryBaudrate,
                                                       base::Clock& clock = base::realClock());

enum class ListFormat {
  plain,  // one line per flight, the fields in aligned columns
  csv,    // a header line, then one line per flight; fields quoted where they need it
};

// The seven fields of each flight, one line per flight: the file name the download writes, the
// start date, start time, duration, pilot name, competition id and competition class. Text from
// the device goes through printableText, so no control character reaches the output.
[[nodiscard]] std::string formatFlightList(const std::vector<IgcRecord>& flights,
                                           ListFormat format);

// The list as one JSON document: {"flights": [{"record": N, "file_name": ..., "start_date": ...,
// "start_time": ..., "duration": ..., "pilot_name": ..., "competition_id": ...,
// "competition_class": ...}, ...], "complete": true|false}, the strings as json::quoted writes
// them; complete when the outcome is done.
[[nodiscard]] std::string flightListJson(const base::Outcome<FlightList>& list);

}  // namespace workflow
