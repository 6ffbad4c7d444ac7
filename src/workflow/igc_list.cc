/*
 * Reads the info of the device's flight records and renders it as aligned text, CSV or JSON.
 * listIgcRecords collects the records through visitIgcRecords, and its outcome says whether the
 * end of the list was reached. For text and CSV, rowOf first turns each record into a row of
 * printable fields, which csv or plain lays out. JSON skips the rows and takes the strings as the
 * device gave them, leaving the escaping to the writer.
 */
#include "workflow/igc_list.h"

#include <algorithm>
#include <array>

#include "base/json.h"
#include "base/log.h"
#include "base/utf8.h"

namespace workflow {

using base::Clock;
using base::Ending;
using base::Outcome;
using base::printableText;
using base::utf8Width;
using device_link::BinaryCommunication;
using device_link::Igc;
using protocol::IgcInfo;

namespace json = base::json;
namespace log = base::log;

namespace {

// A new column changes this count, CSV_HEADER and rowOf together: an array with too few
// initialisers still compiles and leaves its last column empty.
constexpr std::size_t FIELDS = 7;
using Row = std::array<std::string, FIELDS>;

constexpr std::array<std::string_view, FIELDS> CSV_HEADER = {
    "file_name",  "start_date",     "start_time",       "duration",
    "pilot_name", "competition_id", "competition_class"};

// The order must match CSV_HEADER, as csv pairs header and fields by position alone.
Row rowOf(const IgcRecord& record) {
  const IgcInfo& i = record.info;
  return {printableText(record.fileName),   printableText(i.startDate),
          printableText(i.startTime),       printableText(i.duration),
          printableText(i.pilotName),       printableText(i.competitionId),
          printableText(i.competitionClass)};
}

// Quotes inside a quoted field are doubled: Jane "JD" Doe becomes "Jane ""JD"" Doe". A field
// without comma, quote or line break stays bare, an empty one too.
std::string csvField(std::string_view field) {
  if (field.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(field);
  std::string quoted = "\"";
  for (char c : field) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + '"';
}

std::string csv(const std::vector<Row>& rows) {
  std::string out;
  const auto line = [&out](const auto& fields) {
    for (std::size_t f = 0; f < FIELDS; ++f) {
      if (f > 0) out += ',';
      out += csvField(fields[f]);
    }
    out += '\n';
  };
  // Written even when there are no flights, whereas plain then gives an empty string.
  line(CSV_HEADER);
  for (const auto& row : rows)
    line(row);
  return out;
}

std::string plain(const std::vector<Row>& rows) {
  // Widths are display columns, not bytes, so "ü" (two bytes in UTF-8) does not shift the columns
  // after it.
  std::array<std::size_t, FIELDS> widths{};
  for (const auto& row : rows) {
    for (std::size_t f = 0; f < FIELDS; ++f)
      widths[f] = std::max(widths[f], utf8Width(row[f]));
  }
  std::string out;
  for (const auto& row : rows) {
    std::string line;
    for (std::size_t f = 0; f < FIELDS; ++f) {
      if (f > 0) line += "  ";
      line += row[f];
      if (f + 1 < FIELDS) line.append(widths[f] - utf8Width(row[f]), ' ');
    }
    // An empty last field leaves no blanks at the end of the line.
    line.erase(line.find_last_not_of(' ') + 1);
    out += line + '\n';
  }
  return out;
}

}  // namespace

Outcome<FlightList> listIgcRecords(serial::SerialPort& serial, std::uint32_t binaryBaudrate,
                                   Clock& clock) {
  // Declared outside `steps` because runJob is given its address as well; visitIgcRecords fills
  // it.
  std::optional<BinaryCommunication> session;
  const auto steps = [&](Outcome<FlightList>& outcome) {
    FlightList& list = outcome.done;
    const IgcLoopEnd end = visitIgcRecords(
        session, serial, binaryBaudrate,
        [&list](Igc&, const IgcRecord& record) {
          list.flights.push_back(record);
          // Returning false would end the loop as failed.
          return true;
        },
        list.exitAcknowledged, clock);
    if (end == IgcLoopEnd::listEnded) {
      outcome.succeed();
      return;
    }
    if (end == IgcLoopEnd::deviceStopped) {
      log::error("{} listed before the device stopped; run igc_list again once the device answers",
                 flightCount(list.flights.size()));
    }
    // Three flights read before a bad record make the list partly done; a failure at the first
    // record leaves none and counts as failed.
    outcome.fail("the list could not be read to its end",
                 list.flights.empty() ? Ending::failed : Ending::partly);
  };
  return runJob<FlightList>(steps, &session);
}

std::string flightListJson(const Outcome<FlightList>& outcome) {
  const FlightList& list = outcome.done;
  json::Writer out;
  out.beginObject().key("format").number(json::DOCUMENT_FORMAT);
  out.key("flights").beginArray();
  for (const IgcRecord& record : list.flights) {
    const IgcInfo& i = record.info;
    out.beginObject();
    out.key("record").number(std::uint64_t{record.number});
    out.key("file_name").string(record.fileName);
    out.key("start_date").string(i.startDate);
    out.key("start_time").string(i.startTime);
    out.key("duration").string(i.duration);
    out.key("pilot_name").string(i.pilotName);
    out.key("competition_id").string(i.competitionId);
    out.key("competition_class").string(i.competitionClass);
    out.endObject();
  }
  // False for a list that broke off, so a reader can tell it from a full one with the same
  // flights.
  out.endArray().key("complete").boolean(outcome.ok()).endObject();
  return out.document();
}

std::string formatFlightList(const std::vector<IgcRecord>& flights, ListFormat format) {
  std::vector<Row> rows;
  rows.reserve(flights.size());
  for (const auto& record : flights)
    rows.push_back(rowOf(record));
  return format == ListFormat::csv ? csv(rows) : plain(rows);
}

}  // namespace workflow
