// The hang detector's watch loop, probe by probe, and the detector's life.
#include "crashreport/intercept/ErrvaneHang.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "crashreport/intercept/ErrvaneExports.h"
#include "crashreport/intercept/ErrvaneOptions.h"

using namespace errvane;

namespace {

// Answers as a script says: probe i is answered when answer(i) is true. The loop ends
// after `probes` probes.
class TScriptedPlatform : public TFreezeWatchPlatform {
 public:
  std::function<bool(long)> Answer = [](long) { return true; };
  std::function<bool(long)> HasWindow = [](long) { return true; };
  long Probes = 0;
  long Limit = 0;
  long Looks = 0;
  int Timeout = 60;
  std::vector<long> Reports;  // the probe count at each report

  bool Terminated() override { return Probes >= Limit || Looks >= 4 * Limit; }
  void* FindMainWindow() override { return HasWindow(Looks++) ? this : nullptr; }
  bool Answers(void*) override { return Answer(Probes++); }
  void Pause(unsigned) override {}
  int TimeoutSecs() override { return Timeout; }
  void ReportHang() override { Reports.push_back(Probes); }
};

TEST(ErrvaneHangTest, OneReportPerTimeOutOfSilence) {
  struct TCase {
    const char* Name;
    long SilentProbes;  // unanswered probes in a row, then answers again
    std::size_t Reports;
  };
  // 60 seconds are 1,200 unanswered probes of 50 ms.
  const TCase cases[] = {{"59 s", 1180, 0}, {"just under", 1199, 0}, {"60 s", 1200, 1}, {"121 s", 2420, 2}};
  for (const TCase& c : cases) {
    TScriptedPlatform p;
    p.Limit = c.SilentProbes + 100;
    p.Answer = [&](long i) { return i >= c.SilentProbes; };
    RunFreezeWatch(p);
    EXPECT_EQ(p.Reports.size(), c.Reports) << c.Name;
    if (!p.Reports.empty()) {
      EXPECT_EQ(p.Reports[0], 1200) << c.Name;
    }
  }
}

TEST(ErrvaneHangTest, AnAnswerStartsTheCountAgain) {
  TScriptedPlatform p;
  p.Timeout = 1;  // 20 probes
  p.Limit = 100;
  // Silent for 19 probes, one answer, silent again for good.
  p.Answer = [](long i) { return i == 19; };
  RunFreezeWatch(p);
  ASSERT_FALSE(p.Reports.empty());
  EXPECT_EQ(p.Reports[0], 40);  // 20 more after the answer
  // Watching goes on: a report every 20 silent probes (at 40, 60 and 80; the script ends at 100).
  EXPECT_EQ(p.Reports.size(), 3u);
}

TEST(ErrvaneHangTest, NoWindowIsNeverAHang) {
  TScriptedPlatform p;
  p.Limit = 50;
  p.HasWindow = [](long) { return false; };
  p.Answer = [](long) { return false; };
  RunFreezeWatch(p);
  EXPECT_TRUE(p.Reports.empty());
  EXPECT_EQ(p.Probes, 0);  // it only looked for a window
  EXPECT_GE(p.Looks, 200);
}

TEST(ErrvaneHangTest, TheDetectorFollowsTheRunningModulesOptions) {
  TErrvaneModuleOptions* running = RunningModuleOptions();
  if (!running || !ThisModule()) GTEST_SKIP() << "no module registry here";
  running->SetEnabled(true);
  running->SetHangDetection(false);
  EXPECT_FALSE(HangDetectionRunning());
  running->SetHangDetection(true);
  EXPECT_TRUE(HangDetectionRunning());
  // Options of another object start and stop nothing.
  TErrvaneModuleOptionsEx other("");
  other.SetHangDetection(false);
  EXPECT_TRUE(HangDetectionRunning());
  running->SetEnabled(false);
  EXPECT_FALSE(HangDetectionRunning());
  running->SetEnabled(true);
  EXPECT_TRUE(HangDetectionRunning());
  running->SetHangDetection(false);
  EXPECT_FALSE(HangDetectionRunning());
}

}  // namespace
