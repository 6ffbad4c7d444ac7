#pragma once

// Fuzz target helper: what must hold for every input, checked in every build (not an assert, so
// that release builds of the targets check it too). A failed check aborts, which libFuzzer reports
// as a finding and the corpus replay as a failed test.

#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(cond)                                                                 \
  do {                                                                                   \
    if (!(cond)) {                                                                       \
      std::fprintf(stderr, "invariant failed: %s (%s:%d)\n", #cond, __FILE__, __LINE__); \
      std::abort();                                                                      \
    }                                                                                    \
  } while (0)
