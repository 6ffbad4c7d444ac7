/*
 * Checks flight files one by one and sums up how they came out. Each file goes through
 * checkFlightFile, and its report is counted in the tally before the caller gets it. With pictures
 * on, the whole list is registered before the first check, since a picture drawn early could
 * otherwise land on a file still to come.
 */
#include "workflow/igc_check.h"

#include <fmt/format.h>

#include "base/utf8.h"
#include "serial/interrupt.h"

namespace workflow {

using base::printableText;
using base::utf8Path;

CheckTally checkIgcFiles(const std::vector<std::string>& files, Plot plot,
                         const std::function<void(const FlightReport&)>& each) {
  CheckTally tally;
  // No picture takes the place of a file given to check, wherever it stands in the list.
  FlightPictures pictures;
  if (plot == Plot::yes) {
    for (const std::string& file : files)
      pictures.addFlight(utf8Path(file));
  }
  for (const std::string& file : files) {
    // Nothing here waits on a port, where a stop is noticed otherwise.
    serial::throwIfInterrupted();
    const FlightReport report = checkFlightFile(utf8Path(file), printableText(file),
                                                plot == Plot::yes ? &pictures : nullptr);
    // The verdict is looked at only for a file that could be read.
    if (!report.readable) {
      ++tally.unreadable;
    } else {
      switch (report.check.verdict) {
        case zorva::IgcVerdict::intactSigned:
          ++tally.intactSigned;
          break;
        case zorva::IgcVerdict::noSecurityRecord:
          ++tally.noSecurityRecord;
          break;
        case zorva::IgcVerdict::damaged:
          ++tally.damaged;
          break;
      }
    }
    // One failed picture marks the whole run: later successes do not clear it.
    tally.plotFailed = tally.plotFailed || report.plotFailed;
    // The report ends with this pass, so `each` must copy what it wants to keep.
    each(report);
  }
  return tally;
}

std::string tallyLine(const CheckTally& tally) {
  return fmt::format(
      "{} file{}: {} intact with security record, {} without security record, {} damaged, {} "
      "unreadable",
      tally.files(), tally.files() == 1 ? "" : "s", tally.intactSigned, tally.noSecurityRecord,
      tally.damaged, tally.unreadable);
}

}  // namespace workflow
