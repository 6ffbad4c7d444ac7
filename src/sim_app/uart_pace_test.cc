#include "sim_app/uart_pace.h"

#include <gtest/gtest.h>

namespace sim_app {
namespace {

using std::chrono::microseconds;
using Clock = UartPace::Clock;

// At 10000 bit/s a byte takes exactly 1 ms.
constexpr std::uint32_t RATE = 10000;
const Clock::time_point T0 = Clock::time_point() + std::chrono::hours(1);

TEST(UartPace, ReleasesEachByteOnceItsTenBitsAreOut) {
  UartPace pace;
  pace.queue("abcd", RATE, T0);
  EXPECT_EQ(pace.nextDue(), T0 + microseconds(1000));
  EXPECT_EQ(pace.lastDue(), T0 + microseconds(4000));
  struct Step {
    int atMicroseconds;
    const char* due;
  } steps[] = {{999, ""}, {1000, "a"}, {2999, "b"}, {3000, "c"}, {9000, "d"}, {10000, ""}};
  for (const Step& step : steps) {
    EXPECT_EQ(pace.due(T0 + microseconds(step.atMicroseconds)), step.due)
        << "at " << step.atMicroseconds << " us";
  }
  EXPECT_EQ(pace.nextDue(), std::nullopt);
}

TEST(UartPace, AnAnswerWaitsForTheOneBeforeAndKeepsItsOwnRate) {
  UartPace pace;
  pace.queue("ab", RATE, T0);
  // Queued while "ab" is on the line, at twice the rate: it follows b at 0.5 ms a byte.
  pace.queue("cd", 2 * RATE, T0 + microseconds(500));
  EXPECT_EQ(pace.lastDue(), T0 + microseconds(3000));
  EXPECT_EQ(pace.due(T0 + microseconds(2499)), "ab");
  EXPECT_EQ(pace.nextDue(), T0 + microseconds(2500));
  EXPECT_EQ(pace.due(T0 + microseconds(3000)), "cd");
}

TEST(UartPace, AnIdleLineStartsAtOnceAndForgetsWhatWasCleared) {
  UartPace pace;
  pace.queue("ab", RATE, T0);
  EXPECT_EQ(pace.due(T0 + microseconds(5000)), "ab");
  // The line was idle since 2 ms: a new answer starts when it is queued, not back then.
  pace.queue("c", RATE, T0 + microseconds(5000));
  EXPECT_EQ(pace.due(T0 + microseconds(5999)), "");
  EXPECT_EQ(pace.due(T0 + microseconds(6000)), "c");

  pace.queue("long answer", RATE, T0 + microseconds(7000));
  pace.clear();
  EXPECT_EQ(pace.nextDue(), std::nullopt);
  pace.queue("d", RATE, T0 + microseconds(7000));
  EXPECT_EQ(pace.due(T0 + microseconds(8000)), "d");
}

}  // namespace
}  // namespace sim_app
