#pragma once

// The igc_check command's work: flight files of any origin checked one after the other, offline,
// each read in pieces, so that neither the size of a file nor the number of files makes memory
// grow.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "workflow/flight_check.h"

namespace workflow {

struct CheckTally {
  std::size_t intactSigned = 0;
  std::size_t noSecurityRecord = 0;
  std::size_t damaged = 0;
  std::size_t unreadable = 0;
  bool plotFailed = false;  // a picture could not be written

  [[nodiscard]] std::size_t files() const {
    return intactSigned + noSecurityRecord + damaged + unreadable;
  }
};

// Checks each of `files` (names in UTF-8), in order, handing each report to `each` as it comes.
// With Plot::yes each picture is drawn by the rules of FlightPictures, none onto a file of the
// list (which costs a few bytes of memory per file). A stop asked for ends it with
// serial::Interrupted before the next file or piece of a file.
CheckTally checkIgcFiles(const std::vector<std::string>& files, Plot plot,
                         const std::function<void(const FlightReport&)>& each);

// "3 files: 1 intact with security record, 1 without security record, 1 damaged, 0 unreadable".
[[nodiscard]] std::string tallyLine(const CheckTally& tally);

}  // namespace workflow
