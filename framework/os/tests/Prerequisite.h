// A test that cannot run for want of something the machine should provide (a network
// namespace, a Python package, its loopback servers, a corpus made by the build) is
// skipped on a developer's machine but fails in continuous integration (CI=true in the
// environment): there a skip would let a whole area pass without one of its tests running.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace fw::os::testing {

inline bool InContinuousIntegration() {
  const char* ci = std::getenv("CI");
  return ci && std::strcmp(ci, "true") == 0;
}

}  // namespace fw::os::testing

// Ends the running test for a missing prerequisite; `why` is streamed into the message
// ("no corpus at " << path).
#define ALTROVO_MISSING_PREREQUISITE(why)                                              \
  do {                                                                                 \
    if (::fw::os::testing::InContinuousIntegration())                                  \
      GTEST_FAIL() << "a prerequisite is missing, and CI runs every test: " << why;    \
    else                                                                               \
      GTEST_SKIP() << why;                                                             \
  } while (0)
