#include "crashreport/intercept/ErrvaneHang.h"

#include <atomic>
#include <memory>
#include <mutex>

#include "crashreport/intercept/ErrvaneEntry.h"
#include "crashreport/intercept/ErrvaneExceptionLog.h"
#include "crashreport/intercept/ErrvaneExports.h"
#include "crashreport/intercept/ErrvaneInternalErrors.h"
#include "crashreport/intercept/ErrvaneModules.h"
#include "crashreport/intercept/ErrvaneOptions.h"
#include "crashreport/intercept/ErrvaneStack.h"
#include "crashreport/intercept/ErrvaneThreads.h"
#include "framework/os/Os.h"
#include "framework/rtl/Threads.h"

namespace errvane {

namespace {

constexpr unsigned kProbeMs = 50;

struct TWatched {
  void* Handle = nullptr;
  std::uint32_t ThreadId = 0;
  std::uintptr_t StackTop = 0;
};
std::mutex gWatchedLock;
TWatched gWatched;

TWatched Watched() {
  std::lock_guard<std::mutex> lock(gWatchedLock);
  if (!gWatched.ThreadId) {
    // The registry's first record is the thread that created it: the main thread.
    if (TErrvaneThreadsList* list = ThreadRegistry()) {
      list->BeginRead();
      if (TErrvaneThreadRecord* r = list->Count() ? list->GetItem(0) : nullptr)
        gWatched = TWatched{r->Handle, r->ThreadId, r->StackTop};
      list->EndRead();
    }
  }
  return gWatched;
}

class TFreezeThread;
std::mutex gDetectorLock;
std::unique_ptr<TFreezeThread> gDetector;
std::atomic<std::uint32_t> gDetectorThreadId{0};
// The detector's thread id as the thread hooks saw it made (guarded by gDetectorLock).
std::uint32_t gDetectorOsThreadId = 0;

class TFreezeThread : public fw::TThread, private TFreezeWatchPlatform {
 public:
  explicit TFreezeThread(bool parkAtEnd) : parkAtEnd_(parkAtEnd) {}
  ~TFreezeThread() override {
    Terminate();
    if (!Finished() && !Suspended()) WaitFor();
  }

  // For a stopper that ends the thread at once (call after Terminate): waits until the
  // thread stands where it holds no lock of the process and claims it there, so that it
  // never leaves that place again. A thread ended elsewhere could take a lock of the
  // run-time library or of the loader with it, and every thread made later would wait
  // for that lock for ever. False when the thread has ended by itself.
  bool ClaimWhereItHoldsNoLock(bool moduleUnloading) {
    for (;;) {
      int state = park_.load();
      if (state == kParkedAtEnd || state == kClaimed) return true;
      if (state == kPausing && park_.compare_exchange_strong(state, kClaimed)) return true;
      if (Finished()) return false;
      // Under the loader's lock a thread that has not begun its watch cannot begin it (its
      // start waits for that lock), and it holds nothing of ours.
      if (moduleUnloading && !entered_.load()) return true;
      SleepHoldingNoLock(1);
    }
  }

 protected:
  void Execute() override {
    entered_.store(true);
    gDetectorThreadId.store(CurrentThreadId());
    RunFreezeWatch(*this);
    // A library's detector is ended by its stopper: it waits for that here, where it holds
    // no lock, instead of running the thread's exit (which needs the loader's lock).
    if (parkAtEnd_) {
      park_.store(kParkedAtEnd);
      for (;;) SleepHoldingNoLock(1000);
    }
  }

 private:
  bool Terminated() override { return fw::TThread::Terminated(); }
  void* FindMainWindow() override { return FindProcessMainWindow(fw::os::GetCurrentProcessId()); }
  bool Answers(void* window) override { return WindowAnswersProbe(window); }
  void Pause(unsigned milliseconds) override {
    if (Terminated()) return;
    int state = kRunning;
    if (!park_.compare_exchange_strong(state, kPausing)) StayClaimed();
    SleepHoldingNoLock(milliseconds);
    state = kPausing;
    // A stopper that claimed the thread meanwhile ends it here.
    if (!park_.compare_exchange_strong(state, kRunning)) StayClaimed();
  }
  [[noreturn]] static void StayClaimed() {
    for (;;) SleepHoldingNoLock(1000);
  }
  int TimeoutSecs() override {
    TErrvaneModuleOptions* o = RunningModuleOptions();
    return o ? o->HangTimeoutSecs : 60;
  }
  void ReportHang() override {
    TErrvaneModuleOptions* o = RunningModuleOptions();
    std::string message = o ? o->GetExpandedText(156) : std::string("The application seems to be frozen.");
    TWatched w = Watched();
    if (!w.Handle || !w.ThreadId || w.ThreadId == CurrentThreadId()) return;
    // The reporter's lock first: a thread that holds it is never stopped (whoever waits
    // for it then would wait for ever). Waiting here is a hang report waiting for another
    // exception to be processed.
    while (!ReporterLock().TryEnter()) {
      if (Terminated()) return;
      fw::TThread::Sleep(kProbeMs);
    }
    try {
      ReportWatchedThreadHang(w.Handle, w.ThreadId, w.StackTop, message.c_str());
    } catch (...) {
    }
    ReporterLock().Leave();
  }

  static constexpr int kRunning = 0, kPausing = 1, kParkedAtEnd = 2, kClaimed = 3;
  const bool parkAtEnd_;
  std::atomic<int> park_{kRunning};
  std::atomic<bool> entered_{false};
};

}  // namespace

void RunFreezeWatch(TFreezeWatchPlatform& p) {
  while (!p.Terminated()) {
    long unanswered = 0;
    while (!p.Terminated() && unanswered < static_cast<long>(p.TimeoutSecs()) * 1000) {
      void* window = p.FindMainWindow();
      while (!window && !p.Terminated()) {
        p.Pause(kProbeMs);
        window = p.FindMainWindow();
      }
      if (!window) break;
      if (p.Answers(window)) {
        for (int i = 0; i < 6 && !p.Terminated(); ++i) p.Pause(kProbeMs);
        unanswered = 0;
      } else {
        unanswered += kProbeMs;
      }
    }
    if (p.Terminated()) break;
    p.ReportHang();
  }
}

void SetWatchedThread(void* handle, std::uint32_t threadId, std::uintptr_t stackTop) {
  std::lock_guard<std::mutex> lock(gWatchedLock);
  gWatched = TWatched{handle, threadId, stackTop};
}

void StartHangDetection() {
  TErrvaneModuleOptions* o = RunningModuleOptions();
  if (ReporterFlags().DelegateToMain.load() && o && (o->RuntimeSwitches & 0x08)) return;
  SetLightMode(true);
  struct LightOff {
    ~LightOff() { SetLightMode(false); }
  } lightOff;
  std::lock_guard<std::mutex> lock(gDetectorLock);
  if (IsInsideIDE() || gDetector || !o || !o->HangDetection) return;
  gDetector = std::make_unique<TFreezeThread>(logos::IsLibrary(ThisModule()));
  BeginNewThreadCapture(true);
  struct TCaptureEnd {
    ~TCaptureEnd() { gDetectorOsThreadId = EndNewThreadCapture(); }
  } captureEnd;
  gDetector->Start();
}

void StopHangDetection(bool moduleUnloading) {
  std::unique_ptr<TFreezeThread> detector;
  std::uint32_t madeId = 0;
  {
    std::lock_guard<std::mutex> lock(gDetectorLock);
    if (IsInsideIDE() || !gDetector) return;
    detector = std::move(gDetector);
    madeId = gDetectorOsThreadId;
    gDetectorOsThreadId = 0;
  }
  detector->Terminate();
  // A library is finalised while the loader holds its lock, and a thread cannot end while
  // that lock is held: waiting for the detector there would wait for ever. It is ended at
  // once instead, and its object (whose destructor would wait) is given up.
  // The thread may not have run yet (its object then does not know its id): the id the
  // thread hooks saw at its making serves then.
  if (logos::IsLibrary(ThisModule()) && detector->ClaimWhereItHoldsNoLock(moduleUnloading)) {
    std::uint32_t threadId = detector->ThreadID() ? detector->ThreadID() : madeId;
    // A thread that cannot be ended stays where it was claimed, holding nothing.
    (void)EndThreadAtOnce(threadId);
    (void)detector.release();
    gDetectorThreadId.store(0);
    return;
  }
  detector->WaitFor();
  detector.reset();
  gDetectorThreadId.store(0);
}

bool HangDetectionRunning() {
  std::lock_guard<std::mutex> lock(gDetectorLock);
  return gDetector != nullptr;
}

std::uint32_t HangDetectorThreadId() { return gDetectorThreadId.load(); }

}  // namespace errvane
