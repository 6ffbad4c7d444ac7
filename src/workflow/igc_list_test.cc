/*
 * Pins the exact text that formatFlightList gives for made-up records, with no device involved.
 * The cases cover column alignment, CSV quoting and the escaping of device text. The escaping
 * cases also call printableText directly, so a failure shows whether the escaping or the layout
 * changed.
 */
#include "workflow/igc_list.h"

#include <gtest/gtest.h>

#include "base/utf8.h"

namespace workflow {

using base::printableText;
using protocol::IgcInfo;
using zorva::Bytes;

namespace {

// The suggested name carries a folder that `fileName` lacks, so a row built from the wrong one of
// the two would fail the tests.
IgcRecord record(Bytes fileName, Bytes pilot, Bytes id = "ZR") {
  return {0, IgcInfo{"dir/" + fileName, "2026-12-01", "09:00:00", "00:02:36", pilot, id, "Club"},
          fileName};
}

TEST(FlightList, PlainAlignsTheColumns) {
  // "Jürg Müller" is 11 columns but 13 bytes, so padding by bytes would misplace the fields after
  // it.
  const std::vector<IgcRecord> flights = {record("a.IGC", "Jürg Müller"),
                                          record("longer-name.IGC", "Ann", "")};
  EXPECT_EQ(formatFlightList(flights, ListFormat::plain),
            "a.IGC            2026-12-01  09:00:00  00:02:36  Jürg Müller  ZR  Club\n"
            "longer-name.IGC  2026-12-01  09:00:00  00:02:36  Ann              Club\n");
  EXPECT_EQ(formatFlightList({}, ListFormat::plain), "");
}

TEST(FlightList, CsvQuotesFieldsThatNeedIt) {
  const std::vector<IgcRecord> flights = {
      record("a.IGC", "Doe, Jane"), record("b.IGC", "Jane \"JD\" Doe"), record("c.IGC", "Ann")};
  EXPECT_EQ(formatFlightList(flights, ListFormat::csv),
            "file_name,start_date,start_time,duration,pilot_name,competition_id,competition_class\n"
            "a.IGC,2026-12-01,09:00:00,00:02:36,\"Doe, Jane\",ZR,Club\n"
            "b.IGC,2026-12-01,09:00:00,00:02:36,\"Jane \"\"JD\"\" Doe\",ZR,Club\n"
            "c.IGC,2026-12-01,09:00:00,00:02:36,Ann,ZR,Club\n");
}

// The U+009B literal is split in two because a hex escape would otherwise take in the "2" after
// it.
TEST(FlightList, ControlCharactersFromTheDeviceAreShownEscaped) {
  struct Case {
    Bytes pilot;
    std::string shown;
  } cases[] = {
      {"Ann", "Ann"},
      {"Jürg", "Jürg"},
      {"\x1b]0;pwned\x07", "b'\\x1b]0;pwned\\x07'"},  // a terminal title escape
      {"Ann\r\nB0000", "b'Ann\\r\\nB0000'"},
      {"\x7f", "b'\\x7f'"},
      {"\xc2\x9b"
       "2J",
       "b'\\xc2\\x9b2J'"},         // U+009B, the one-character CSI
      {"J\xfcrg", "b'J\\xfcrg'"},  // Latin-1, not UTF-8
      {"it's", "it's"},
  };
  for (const auto& c : cases) {
    const std::vector<IgcRecord> flights = {record("a.IGC", c.pilot)};
    EXPECT_EQ(formatFlightList(flights, ListFormat::plain),
              "a.IGC  2026-12-01  09:00:00  00:02:36  " + c.shown + "  ZR  Club\n")
        << c.shown;
    EXPECT_EQ(printableText(c.pilot), c.shown);
  }
  // In CSV the escaped form is one more field, quoted when it holds a quote or a comma.
  const std::vector<IgcRecord> flights = {record("a.IGC", "it's\n,")};
  // The header line is 84 characters and a line feed, so 85 skips it. The apostrophe makes the
  // escaped form use double quotes, which CSV then doubles.
  EXPECT_EQ(formatFlightList(flights, ListFormat::csv).substr(85),
            "a.IGC,2026-12-01,09:00:00,00:02:36,\"b\"\"it's\\n,\"\"\",ZR,Club\n");
}

}  // namespace
}  // namespace workflow
