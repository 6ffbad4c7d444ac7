#pragma once

// Running a job to its outcome (base/outcome.h): what every workflow that talks to a device
// shares, so that an exception still leaves what was done, and where the device stays.

#include <exception>
#include <optional>
#include <string>
#include <type_traits>

#include "base/outcome.h"
#include "link/binary_communication.h"
#include "serial/interrupt.h"

namespace workflow {

// What a job that opens a binary session says of it besides its own results.
struct SessionEnd {
  // Where an exception that ended the job left the device: the front end sends it the exit frame
  // (after a fault of the tool) or says where it stays (after a port failure). Nothing when the
  // device was out of binary mode.
  std::optional<device_link::LeftInBinaryMode> leftInBinaryMode;
  // The exit frame at the job's end was acknowledged: the device is back in text mode.
  bool exitAcknowledged = false;
};

// The reason an outcome gives for the exception `thrown`: its text.
[[nodiscard]] inline std::string reasonOf(const std::exception_ptr& thrown) {
  try {
    std::rethrow_exception(thrown);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "an exception of an unknown kind";
  }
}

// Runs `steps` on a fresh outcome, which they fill as they go and end (succeed, fail). A stop
// asked for (serial::Interrupted) goes on unwinding, the session's exit frame with it. Any other
// exception ends the job where it came: the outcome fails with it kept (Outcome::thrown) and, when
// `session` was opened, with where it left the device.
template <class Done, class Steps>
[[nodiscard]] base::Outcome<Done> runJob(
    Steps&& steps, const std::optional<device_link::BinaryCommunication>* session = nullptr) {
  base::Outcome<Done> outcome;
  try {
    steps(outcome);
  } catch (const serial::Interrupted&) {
    throw;
  } catch (...) {
    outcome.thrown = std::current_exception();
    outcome.fail(reasonOf(outcome.thrown));
    if constexpr (std::is_base_of_v<SessionEnd, Done>) {
      if (session && *session) outcome.done.leftInBinaryMode = (*session)->leftInBinaryMode();
    }
  }
  return outcome;
}

}  // namespace workflow
