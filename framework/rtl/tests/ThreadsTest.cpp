/*
 * Tests threads, calls handed to the main thread, events and locks, using real threads. Worker
 * bodies leave their results in variables or events, which the main thread examines after WaitFor,
 * join or a wait on an event. Synchronized calls need the main thread's help: it runs them while
 * it waits for the worker. The exception hook, the wake callback and the thread notifications are
 * global settings, so a test that installs one removes it again before it ends.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

#include "framework/os/Os.h"
#include "framework/rtl/SyncObjs.h"
#include "framework/rtl/SysUtils.h"
#include "framework/rtl/Threads.h"

using namespace fw;

namespace {

// Runs a function as its Execute.
class FnThread : public TThread {
 public:
  explicit FnThread(std::function<void(FnThread&)> body) : body_(std::move(body)) {}
  // Execute uses body_, which is destroyed right after this destructor's body, so the thread must
  // have ended by then. Terminate comes first, or a body that loops until Terminated would keep
  // WaitFor waiting. A thread that is still suspended is not waited for.
  ~FnThread() override {
    Terminate();
    if (!Suspended() && !FreeOnTerminate) WaitFor();
  }
  using TThread::SetReturnValue;

 protected:
  void Execute() override { body_(*this); }

 private:
  std::function<void(FnThread&)> body_;
};

// Deletes itself when done and says so.
class SelfFreeing : public TThread {
 public:
  // The event must outlive the thread object, whose destructor signals it. Nobody else can ask the
  // object whether it is done, since it may be gone already.
  explicit SelfFreeing(TSimpleEvent& gone) : gone_(gone) { FreeOnTerminate = true; }
  ~SelfFreeing() override { gone_.SetEvent(); }

 protected:
  void Execute() override {}

 private:
  TSimpleEvent& gone_;
};

}  // namespace

TEST(Thread, TerminateAndWaitFor) {
  std::atomic<int> loops{0};
  FnThread t([&](FnThread& self) {
    while (!self.Terminated()) {
      ++loops;
      TThread::Sleep(1);
    }
    self.SetReturnValue(7);
  });
  EXPECT_TRUE(t.Suspended());
  TThread::Sleep(5);
  EXPECT_EQ(loops, 0);  // created suspended: nothing runs before Start
  t.Start();
  while (loops == 0) std::this_thread::yield();
  EXPECT_NE(t.ThreadID(), 0u);
  t.Terminate();
  // The value is set after the loop, so 7 shows that the body saw Terminate and ran to its end.
  EXPECT_EQ(t.WaitFor(), 7);
  EXPECT_TRUE(t.Finished());
  // A finished thread cannot be started again.
  EXPECT_THROW(t.Start(), EThread);
}

TEST(Thread, ExecuteExceptionIsKept) {
  FnThread t([](FnThread&) { throw std::runtime_error("boom"); });
  t.Start();
  // WaitFor returns normally although Execute threw; the exception is stored and rethrown just
  // where the test asks for it.
  t.WaitFor();
  ASSERT_TRUE(t.FatalException());
  EXPECT_THROW(std::rethrow_exception(t.FatalException()), std::runtime_error);
}

// The exception reporter's hook sees the exception that ends Execute, from inside the
// catch (the exception is the current one), with caller kind 0.
std::atomic<int> gHookKind{-1};
// Atomic because the hook runs on the worker thread while the test reads the result on the main
// thread.
std::atomic<bool> gHookSawError{false};
bool RecordingHook(int kind) {
  gHookKind = kind;
  try {
    // A bare throw raises the exception being handled again, which is how the hook learns its
    // type. With none being handled it would end the program.
    throw;
  } catch (const std::runtime_error& e) {
    gHookSawError = std::string(e.what()) == "seen";
  } catch (...) {
  }
  return true;
}

TEST(Thread, ExecuteExceptionGoesToTheReporterHookFirst) {
  SetExceptionReporterHook(&RecordingHook);
  FnThread t([](FnThread&) { throw std::runtime_error("seen"); });
  t.Start();
  t.WaitFor();
  SetExceptionReporterHook(nullptr);
  EXPECT_EQ(gHookKind.load(), 0);
  EXPECT_TRUE(gHookSawError.load());
  // The hook does not use the exception up: the thread still keeps it.
  EXPECT_TRUE(t.FatalException());
}

TEST(Thread, SynchronizeRunsOnTheMainThreadWhileItWaits) {
  ASSERT_TRUE(IsMainThread());
  std::atomic<bool> ranOnMain{false};
  std::atomic<bool> errorCameBack{false};
  int terminateCalls = 0;
  FnThread t([&](FnThread& self) {
    self.Synchronize([&] { ranOnMain = IsMainThread(); });
    try {
      // An exception raised on the main thread travels back and is thrown from Synchronize in the
      // worker, which can catch it there.
      self.Synchronize([] { throw EAbort(u"from main"); });
    } catch (const EAbort&) {
      errorCameBack = true;
    }
  });
  // The handler runs on the main thread, which also reads the counter, so a plain int is enough.
  t.OnTerminate = [&](TObject* sender) {
    EXPECT_EQ(sender, &t);
    EXPECT_TRUE(IsMainThread());
    ++terminateCalls;
  };
  t.Start();
  t.WaitFor();  // must serve the thread's Synchronize calls
  EXPECT_TRUE(ranOnMain);
  EXPECT_TRUE(errorCameBack);
  EXPECT_EQ(terminateCalls, 1);
}

TEST(Thread, QueueAndCheckSynchronize) {
  std::atomic<int> woken{0};
  SetWakeMainThread([&] { ++woken; });
  int order = 0;
  FnThread t([&](FnThread& self) {
    // Each call appends a digit: 0 becomes 1, then 12. The reverse order would give 21, and a lost
    // or repeated call another number.
    self.Queue([&] { order = order * 10 + 1; });
    self.Queue([&] { order = order * 10 + 2; });
  });
  t.Start();
  t.WaitFor();
  // WaitFor may have run them already; what is left runs now, in order.
  CheckSynchronize(0);
  EXPECT_EQ(order, 12);
  EXPECT_EQ(woken, 2);
  SetWakeMainThread(nullptr);
  // Nothing is left to run, which the result reports as false.
  EXPECT_FALSE(CheckSynchronize(0));
  // Calls queued by a thread that has ended wait for CheckSynchronize.
  std::thread plain([] { TThread::Queue(nullptr, [] {}); });
  plain.join();
  EXPECT_TRUE(CheckSynchronize(1000));
  std::atomic<bool> refused{false};
  // Only the main thread may serve the queue; elsewhere the call raises EThread.
  std::thread other([&] {
    try {
      CheckSynchronize(0);
    } catch (const EThread&) {
      refused = true;
    }
  });
  other.join();
  EXPECT_TRUE(refused);
}

TEST(Thread, FreeOnTerminateDeletesItself) {
  TSimpleEvent gone;
  auto* t = new SelfFreeing(gone);
  // Once started, the object may be deleted at any moment, so the test does not touch t again and
  // waits for the event instead.
  t->Start();
  EXPECT_EQ(gone.WaitFor(5000), TWaitResult::wrSignaled);
}

TEST(Event, TimeoutsAndResets) {
  // The first argument selects manual reset, the second the initial state.
  TEvent manual(true, false);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(manual.WaitFor(20), TWaitResult::wrTimeout);
  // Asks for 15 of the 20 milliseconds, leaving room for a timer that fires slightly early.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(15));
  manual.SetEvent();
  EXPECT_EQ(manual.WaitFor(0), TWaitResult::wrSignaled);
  EXPECT_EQ(manual.WaitFor(0), TWaitResult::wrSignaled);  // stays signalled
  manual.ResetEvent();
  EXPECT_EQ(manual.WaitFor(0), TWaitResult::wrTimeout);

  TEvent autoReset(false, true);
  EXPECT_EQ(autoReset.WaitFor(0), TWaitResult::wrSignaled);
  EXPECT_EQ(autoReset.WaitFor(0), TWaitResult::wrTimeout);  // reset by the first wait

  // Set by another thread while this one waits (or about to): the waiter wakes.
  TSimpleEvent fromThread, waiterStarted;
  TWaitResult woken = TWaitResult::wrError;
  std::thread waiter([&] {
    waiterStarted.SetEvent();
    woken = fromThread.WaitFor(kInfinite);
  });
  EXPECT_EQ(waiterStarted.WaitFor(kInfinite), TWaitResult::wrSignaled);
  // The waiter may not have reached its wait yet. That does no harm, as the event stays signalled
  // until a wait sees it.
  fromThread.SetEvent();
  waiter.join();
  EXPECT_EQ(woken, TWaitResult::wrSignaled);
}

TEST(CriticalSection, ReentrantAndExclusive) {
  TCriticalSection cs;
  cs.Enter();
  EXPECT_TRUE(cs.TryEnter());  // the owner may enter again
  bool otherGotIn = true;
  // The attempt has to come from another thread, because the owner would simply enter once more.
  std::thread other([&] { otherGotIn = cs.TryEnter(); });
  other.join();
  EXPECT_FALSE(otherGotIn);
  // One Leave for Enter and one for the successful TryEnter; after the first alone the section is
  // still held.
  cs.Leave();
  cs.Leave();
  std::thread later([&] {
    otherGotIn = cs.TryEnter();
    if (otherGotIn) cs.Leave();
  });
  later.join();
  EXPECT_TRUE(otherGotIn);
}

TEST(MultiReadExclusiveWrite, ReadersShareWritersExclude) {
  TMultiReadExclusiveWriteSynchronizer lock;
  lock.BeginRead();
  lock.BeginRead();  // re-entrant
  std::atomic<bool> otherRead{false};
  std::thread reader([&] {
    lock.BeginRead();
    otherRead = true;
    lock.EndRead();
  });
  // The main thread still holds its two reads here, so this join would hang if readers shut each
  // other out.
  reader.join();
  EXPECT_TRUE(otherRead);
  TSimpleEvent writerCame, otherWrote;
  std::thread writer([&] {
    writerCame.SetEvent();
    lock.BeginWrite();
    otherWrote.SetEvent();
    lock.EndWrite();
  });
  // Once the writer is on its way it must not get in while the readers are inside; the
  // wait only bounds how long a wrong entry has to show.
  EXPECT_EQ(writerCame.WaitFor(kInfinite), TWaitResult::wrSignaled);
  EXPECT_EQ(otherWrote.WaitFor(50), TWaitResult::wrTimeout);
  // Both reads must end before the writer gets in.
  lock.EndRead();
  lock.EndRead();
  EXPECT_EQ(otherWrote.WaitFor(kInfinite), TWaitResult::wrSignaled);
  writer.join();
  // A writer may read and write again; promotion from a lone reader works.
  EXPECT_TRUE(lock.BeginWrite());
  lock.BeginRead();
  EXPECT_TRUE(lock.BeginWrite());
  lock.EndWrite();
  lock.EndRead();
  lock.EndWrite();
  lock.BeginRead();
  // This thread is the only reader, so it can turn its read into a write without waiting for
  // itself. The levels are then left in reverse order.
  EXPECT_TRUE(lock.BeginWrite());
  lock.EndWrite();
  lock.EndRead();
}

namespace {

// Filled on the worker thread and read by the test, hence the atomics.
struct TNoticeLog {
  std::atomic<TThread*> StartedObject{nullptr};
  std::atomic<Cardinal> StartedOn{0};
  std::atomic<bool> EndedAfterExecute{false};
  std::atomic<bool> ExecuteRan{false};
};
// The notification functions capture nothing and reach the test's local log through this pointer.
TNoticeLog* gNoticeLog = nullptr;

}  // namespace

TEST(Thread, NotificationsRunOnTheThreadAroundItsWork) {
  TNoticeLog log;
  gNoticeLog = &log;
  TThreadNotifications n;
  n.Started = [](TThread* t) {
    gNoticeLog->StartedObject = t;
    gNoticeLog->StartedOn = os::GetCurrentThreadId();
  };
  // Copies the flag as it stands at this moment, so it becomes true only if Execute's body ran
  // before the notification.
  n.Ended = [](TThread*) { gNoticeLog->EndedAfterExecute = gNoticeLog->ExecuteRan.load(); };
  SetThreadNotifications(n);
  Cardinal ranOn = 0;
  {
    FnThread t([&](FnThread&) {
      ranOn = os::GetCurrentThreadId();
      gNoticeLog->ExecuteRan = true;
    });
    t.Start();
    t.WaitFor();
    EXPECT_EQ(log.StartedObject.load(), &t);
  }
  // The notifications go first: one that still ran after the pointer was cleared would dereference
  // null.
  SetThreadNotifications({});
  gNoticeLog = nullptr;
  EXPECT_EQ(log.StartedOn.load(), ranOn);
  EXPECT_TRUE(log.EndedAfterExecute.load());
}
