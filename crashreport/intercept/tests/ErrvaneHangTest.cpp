// The hang detector's watch loop, probe by probe, and the detector's life.
#include "crashreport/intercept/ErrvaneHang.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "crashreport/intercept/ErrvaneExports.h"
#include "crashreport/intercept/ErrvaneOptions.h"

#ifdef _WIN32
#include <atomic>

#include "crashreport/intercept/ErrvaneEntry.h"
#include "crashreport/intercept/ErrvaneObjects.h"
#include "framework/vcl/Win.h"
#endif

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

#ifdef _WIN32
// A thread with a window that stops answering while it holds the reporter's lock, and then
// while it waits for the report. The entry takes the lock as the real one does: had the
// detector stopped the thread while it held the lock, the report would never come.
struct THangScene {
  HANDLE Ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE Release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE Reported = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HWND Window = nullptr;
  std::atomic<int> Reports{0};
  std::atomic<std::uint32_t> FaultingThread{0};
  std::atomic<bool> LockedByDetector{false};
  std::atomic<bool> HadContext{false};
  std::string Message;
  ~THangScene() {
    CloseHandle(Ready);
    CloseHandle(Release);
    CloseHandle(Reported);
  }
};
THangScene* gScene = nullptr;

DWORD WINAPI HangingThread(LPVOID) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = DefWindowProcW;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"ErrvaneHangTestWindow";
  RegisterClassW(&wc);
  gScene->Window = CreateWindowExW(0, wc.lpszClassName, L"hang", WS_OVERLAPPEDWINDOW, 10, 10, 200, 100, nullptr,
                                   nullptr, wc.hInstance, nullptr);
  // Shown without taking the foreground: windowed tests of other programs run on the same
  // display meanwhile, and a report names the window in front.
  if (gScene->Window) ShowWindow(gScene->Window, SW_SHOWNOACTIVATE);
  ReporterLock().Enter();
  SetEvent(gScene->Ready);
  if (gScene->Window) {
    WaitForSingleObject(gScene->Release, INFINITE);  // no messages handled: a hang
    ReporterLock().Leave();
    WaitForSingleObject(gScene->Reported, INFINITE);
    DestroyWindow(gScene->Window);
  } else {
    ReporterLock().Leave();
  }
  return 0;
}

TEST(ErrvaneHangTest, AHangingWindowIsReportedFromItsThreadsContext) {
  TErrvaneModuleOptions* running = RunningModuleOptions();
  ASSERT_NE(running, nullptr);
  THangScene scene;
  gScene = &scene;
  DWORD id = 0;
  HANDLE thread = CreateThread(nullptr, 0, HangingThread, nullptr, 0, &id);
  ASSERT_NE(thread, nullptr);
  WaitForSingleObject(scene.Ready, INFINITE);
  if (!scene.Window) {
    SetEvent(scene.Release);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    GTEST_SKIP() << "no windows here";
  }
  SetWatchedThread(thread, id, 0);
  SetExceptionEntryHandler([](const TErrvaneEntryCall& call) {
    ReporterLock().Enter();
    gScene->LockedByDetector = ReporterLock().OwnerThreadId() == GetCurrentThreadId();
    gScene->FaultingThread = call.FaultingThreadId;
    gScene->HadContext = call.Context != nullptr && call.Address != 0 && call.StackPoint != 0;
    gScene->Message = ClassNameOf(ExceptionObjectOf(call.Object));
    ++gScene->Reports;
    SetEvent(gScene->Reported);
    ReporterLock().Leave();
    return true;
  });
  const int timeout = running->HangTimeoutSecs;
  running->SetHangTimeoutSecs(1);
  running->SetEnabled(true);
  running->SetHangDetection(true);
  SetEvent(scene.Release);
  DWORD waited = WaitForSingleObject(scene.Reported, 120000);
  running->SetHangDetection(false);
  running->SetHangTimeoutSecs(timeout);
  SetExceptionEntryHandler(nullptr);
  SetEvent(scene.Reported);
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  SetWatchedThread(nullptr, 0, 0);
  gScene = nullptr;
  ASSERT_EQ(waited, WAIT_OBJECT_0);
  EXPECT_GE(scene.Reports.load(), 1);
  EXPECT_EQ(scene.FaultingThread.load(), id);
  EXPECT_TRUE(scene.HadContext.load());
  EXPECT_TRUE(scene.LockedByDetector.load());
  EXPECT_EQ(scene.Message, "EFrozenApplication");
}
#endif

}  // namespace
