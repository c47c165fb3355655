// The clock of the plain benchmark programs.
#pragma once

#include <chrono>
#include <cstdlib>
#include <ctime>

namespace bench {

// Wall-clock time in seconds; with CRV_BENCH_CPU_TIME set, the process's CPU time
// (steadier on a loaded machine, blind to waits for the disk).
inline double Now() {
  static const bool cpu = std::getenv("CRV_BENCH_CPU_TIME") != nullptr;
  if (cpu) {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace bench
