// The timing harness of the benchmarks that run under Wine: a monotonic clock in seconds
// and a phase timer that prints its time.
#pragma once

#include <chrono>
#include <cstdio>

namespace bench {

inline double Seconds() {
  using Clock = std::chrono::steady_clock;
  return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

// Runs work once and prints "<phase> <ms> ms" with the phase name padded to width.
template <class Work>
double Measure(const char* phase, Work work, int width = 40) {
  const double start = Seconds();
  work();
  const double elapsed = Seconds() - start;
  std::printf("%-*s %10.1f ms\n", width, phase, elapsed * 1000);
  std::fflush(stdout);
  return elapsed;
}

}  // namespace bench
