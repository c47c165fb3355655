// A watch over the cases of a test program. A case that runs longer than a limit is named
// on the standard error, and the program ends at once with a failing exit code: without
// it a hung case is found only by the test runner's time-out, which kills the program
// without a word about the case (and under Wine with whatever output the program had not
// yet passed on). The limit holds for each case (and for each suite's and the program's
// set-up and tear-down) alone, so a long program of quick cases never trips it.
#pragma once

namespace altrovo::testing {

// The limit when ALTROVO_TEST_CASE_LIMIT does not set one: well below the test runner's
// time-out for a whole program.
inline constexpr int kDefaultCaseLimitSeconds = 240;
// The exit code of a program ended by the watch.
inline constexpr int kHungExitCode = 124;

// The limit in seconds: ALTROVO_TEST_CASE_LIMIT when it holds a number (0 turns the watch
// off), else the default.
int CaseLimitSeconds();

// Adds the watch to GoogleTest's listeners (nothing when the limit is 0). It watches from
// the start of the program's tests to their end: under Windows with a thread of its own,
// elsewhere with the process's alarm, so that a death test's fork finds one thread.
void InstallCaseWatch();

}  // namespace altrovo::testing
