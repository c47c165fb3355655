// A program for the check of the case watch (CaseWatchCheck.cmake): its first case ends at
// once, its second one hangs. Run with a limit of a second, the watch must end it while
// the second case runs, naming that case. Should the watch fail, the "hang" gives up after
// a minute and the program ends without the watch's words, which fails the check as well.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

TEST(CaseWatchCheck, EndsAtOnce) { SUCCEED(); }

TEST(CaseWatchCheck, Hangs) {
  for (int i = 0; i < 600; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

}  // namespace
