// The calling thread's processor time (user and kernel), for tests that compare how long two
// sizes of the same work take: wall-clock time on a busy machine counts the time other
// processes ran as well, in bursts that fall on one size and not the other, while the
// thread's own processor time grows only with the work it did. (On Windows the thread
// library's clock asks the system for the thread's times.)
//
//   const double start = fw::os::testing::ThreadCpuSeconds();
//   Work();
//   const double spent = fw::os::testing::ThreadCpuSeconds() - start;
#pragma once

#include <time.h>

namespace fw::os::testing {

inline double ThreadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

}  // namespace fw::os::testing
