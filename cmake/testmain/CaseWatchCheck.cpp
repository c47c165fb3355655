// A program for the check of the case watch (CaseWatchCheck.cmake): its first case ends at
// once, the next ones each take most of the limit, and the last one hangs. Run with the
// limit of the check, the watch must let the long cases pass (their time together is
// well over the limit: a watch whose clock does not start anew with each case ends the
// program in one of them) and end the program while the last case runs, naming that case.
// Should the watch fail, the "hang" gives up after a minute and the program ends without
// the watch's words, which fails the check as well.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

// The limit that the check sets (ALTROVO_TEST_CASE_LIMIT), in seconds.
std::chrono::milliseconds Limit() {
  const char* text = std::getenv("ALTROVO_TEST_CASE_LIMIT");
  return std::chrono::seconds(text ? std::atoi(text) : 0);
}

TEST(CaseWatchCheck, EndsAtOnce) { SUCCEED(); }

// Three fifths of the limit each: three of them take nearly twice the limit together,
// and each leaves two fifths of it for the program to be late under load.
void TakeMostOfTheLimit() {
  ASSERT_GT(Limit().count(), 0) << "run through CaseWatchCheck.cmake";
  std::this_thread::sleep_for(Limit() * 3 / 5);
}

TEST(CaseWatchCheck, TakesMostOfTheLimit1) { TakeMostOfTheLimit(); }
TEST(CaseWatchCheck, TakesMostOfTheLimit2) { TakeMostOfTheLimit(); }
TEST(CaseWatchCheck, TakesMostOfTheLimit3) { TakeMostOfTheLimit(); }

TEST(CaseWatchCheck, Hangs) {
  for (int i = 0; i < 600; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

}  // namespace
