// Rounds of a test against a time budget instead of a fixed count. A test that repeats a
// piece of work (random statements, kills, a sample of records) runs as many rounds as fit
// in its time and at least its floor: the floor alone still shows the fault the test is
// there for, and stays well inside the case watch's limit however slow a loaded machine
// makes each round, while a quiet machine spends the rest of the time on more rounds.
//
//   for (fw::os::testing::TRoundBudget rounds(std::chrono::seconds(3), 2); rounds.Next();)
//     CheckOneRound(rounds.Round());
#pragma once

#include <chrono>
#include <climits>

namespace fw::os::testing {

class TRoundBudget {
 public:
  // The time counts from here; most caps the rounds of a very fast machine.
  TRoundBudget(std::chrono::steady_clock::duration time, int floor, int most = INT_MAX)
      : end_(std::chrono::steady_clock::now() + time), floor_(floor), most_(most) {}

  // Whether one more round is to run: always below the floor, then while time is left and
  // the cap is not reached. Counts the round.
  bool Next() {
    if (next_ >= most_ || (next_ >= floor_ && std::chrono::steady_clock::now() >= end_)) return false;
    ++next_;
    return true;
  }
  // The running round, from 0 (after Next); the rounds run once Next said no.
  int Round() const { return next_ - 1; }
  int Rounds() const { return next_; }

 private:
  std::chrono::steady_clock::time_point end_;
  int floor_;
  int most_;
  int next_ = 0;
};

}  // namespace fw::os::testing
