/*
 * Sleeps for a positive count; zero and negative counts only yield the processor.
 */
#include "serial/pause.h"

#include <chrono>
#include <thread>

namespace serial {

void pauseMs(int ms) {
  if (ms > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  } else {
    std::this_thread::yield();
  }
}

}  // namespace serial
