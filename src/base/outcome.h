#pragma once

// How a job ended, the one value every workflow returns: done, partly done or failed, why it did
// not end done, and what it did on the way (`Done`, the job's own: the pages the device accepted,
// the files written, the entry chosen, the device as it named itself). What was done is there
// however the job ended, so that a failure still says how far it came.

#include <exception>
#include <string>
#include <utility>

namespace base {

enum class Ending {
  done,    // the whole job
  partly,  // some of it, kept (files written, properties read) before the failure
  failed,  // none of what was asked (what `done` holds was not kept, or changed nothing)
};

template <class Done>
struct Outcome {
  Ending ending = Ending::failed;
  // Why the job did not end done, in a few words; the log lines said it where it happened.
  std::string reason;
  Done done{};
  // The exception that ended the job (a port that failed, memory that ran out), kept here so that
  // what was done is still said; the front end handles it as if nothing had caught it.
  std::exception_ptr thrown;

  [[nodiscard]] bool ok() const { return ending == Ending::done; }

  // Ends the job here: done, or `how` for `why`.
  Outcome& succeed() {
    ending = Ending::done;
    reason.clear();
    return *this;
  }
  Outcome& fail(std::string why, Ending how = Ending::failed) {
    ending = how;
    reason = std::move(why);
    return *this;
  }
};

}  // namespace base
