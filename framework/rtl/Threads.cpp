/*
 * Runs code on the main thread for other threads and manages the life of a TThread from Start to
 * Join. Synchronize and Queue post calls to one shared queue, which CheckSynchronize empties on
 * the main thread; a Synchronize caller sleeps until its call is marked done. The queue's mutex
 * and condition variable also announce that a thread has finished, so WaitFor on the main thread
 * can serve calls and watch for the end in one wait. Start launches Run, which goes through
 * Execute, DoTerminate and the finished mark in that order.
 */
#include "framework/rtl/Threads.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>

#include "framework/os/Os.h"

namespace fw {

namespace {

// Taken while the program starts, on the thread that runs main.
const std::thread::id gMainThread = std::this_thread::get_id();

// Shared by the queue and the posting thread. The main thread writes error before it sets done
// under the queue's mutex, so a waiter that has seen done can read error without the lock.
struct SyncCall {
  TThread* thread;
  TThreadMethod method;
  bool synchronous;
  bool done = false;
  std::exception_ptr error;
};

// The main-thread queue. Its condition variable also carries the end of threads, so that
// a main thread waiting for a thread wakes for either.
struct SyncQueue {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<std::shared_ptr<SyncCall>> calls;
  std::function<void()> wake;
};

SyncQueue& MainQueue() {
  static SyncQueue* q = new SyncQueue;  // never destroyed: threads may outlive main
  return *q;
}

// The wake function is copied under the lock but called after it is released, so it may itself use
// the queue without dead-locking.
void Post(const std::shared_ptr<SyncCall>& call) {
  SyncQueue& q = MainQueue();
  std::function<void()> wake;
  {
    std::lock_guard<std::mutex> lock(q.mutex);
    q.calls.push_back(call);
    wake = q.wake;
  }
  // Waiters with different conditions share this variable, so notify_one could wake the wrong one
  // and lose the signal.
  q.cv.notify_all();
  if (wake) wake();
}

}  // namespace

bool IsMainThread() { return std::this_thread::get_id() == gMainThread; }

void SetWakeMainThread(std::function<void()> wake) {
  SyncQueue& q = MainQueue();
  std::lock_guard<std::mutex> lock(q.mutex);
  q.wake = std::move(wake);
}

bool CheckSynchronize(Cardinal timeoutMs) {
  if (!IsMainThread()) throw EThread(u"CheckSynchronize called from a thread that is not the main thread");
  SyncQueue& q = MainQueue();
  std::deque<std::shared_ptr<SyncCall>> calls;
  {
    std::unique_lock<std::mutex> lock(q.mutex);
    if (q.calls.empty() && timeoutMs > 0) {
      q.cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return !q.calls.empty(); });
    }
    // Taking the whole batch lets the methods run without the lock, so they can post again; calls
    // posted meanwhile wait for the next round.
    calls.swap(q.calls);
  }
  if (calls.empty()) return false;
  while (!calls.empty()) {
    std::shared_ptr<SyncCall> call = calls.front();
    calls.pop_front();
    if (call->synchronous) {
      try {
        call->method();
      } catch (...) {
        call->error = std::current_exception();
      }
      {
        std::lock_guard<std::mutex> lock(q.mutex);
        call->done = true;
      }
      q.cv.notify_all();
    } else {
      try {
        call->method();
      } catch (...) {
        // Put back what has not run, in order, then let the error out.
        std::lock_guard<std::mutex> lock(q.mutex);
        // If A, B and C were taken and B throws, C returns to the front, ahead of a D posted
        // meanwhile. B itself is dropped.
        q.calls.insert(q.calls.begin(), calls.begin(), calls.end());
        throw;
      }
    }
  }
  return true;
}

namespace {
std::atomic<void (*)(TThread*)> gThreadStarted{nullptr};
std::atomic<void (*)(TThread*)> gThreadEnded{nullptr};
}  // namespace

void SetThreadNotifications(const TThreadNotifications& notifications) {
  gThreadStarted.store(notifications.Started);
  gThreadEnded.store(notifications.Ended);
}

TThread::TThread() = default;

TThread::~TThread() {
  RemoveQueuedEvents(this);
  // A std::thread that is still joinable when destroyed ends the program, and a thread cannot join
  // itself, so it is detached here.
  if (thread_.joinable() && thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();  // FreeOnTerminate: the thread deletes its own object
    return;
  }
  if (started_ && !finished_) {
    Terminate();
    WaitFor();
  }
  Join();
}

void TThread::Start() {
  bool expected = false;
  if (!started_.compare_exchange_strong(expected, true)) {
    throw EThread(u"Cannot call Start on a running or finished thread");
  }
  // The thread waits at the gate until thread_ is set: a short FreeOnTerminate thread
  // could otherwise delete the object before this assignment.
  std::lock_guard<std::mutex> gate(startGate_);
  thread_ = std::thread([this] { Run(); });
}

void TThread::Run() {
  { std::lock_guard<std::mutex> gate(startGate_); }
  threadId_ = os::GetCurrentThreadId();
  if (auto started = gThreadStarted.load()) started(this);
  try {
    // A thread terminated before it began skips Execute but still passes through DoTerminate and
    // is marked finished.
    if (!terminated_) Execute();
  } catch (...) {
    // The reporter sees it first; the exception stays the thread's fatal one either way.
    if (TExceptionReporterHook hook = ExceptionReporterHook()) hook(0);
    fatalException_ = std::current_exception();
  }
  try {
    DoTerminate();
  } catch (...) {
    // An exception from Execute takes precedence; one from OnTerminate is kept only when Execute
    // ended normally.
    if (!fatalException_) fatalException_ = std::current_exception();
  }
  if (auto ended = gThreadEnded.load()) ended(this);
  // Read before finishing: once finished, the owner may delete this object.
  const bool freeIt = FreeOnTerminate;
  SyncQueue& q = MainQueue();
  {
    // The lock is needed although finished_ is atomic: without it a waiter could test the flag,
    // miss the notification and then sleep for good.
    std::lock_guard<std::mutex> lock(q.mutex);
    finished_ = true;
  }
  q.cv.notify_all();
  if (freeIt) delete this;
}

void TThread::DoTerminate() {
  // Blocks this thread until the main thread has served the call, so finished_ is not yet set
  // while OnTerminate runs.
  if (OnTerminate) Synchronize([this] { OnTerminate(this); });
}

void TThread::Join() {
  // Of two callers, the second waits here and then finds the thread no longer joinable; joining
  // twice would be an error.
  std::lock_guard<std::mutex> lock(joinLock_);
  if (thread_.joinable()) thread_.join();
}

int TThread::WaitFor() {
  if (FreeOnTerminate) throw EThread(u"Cannot call WaitFor on a FreeOnTerminate thread");
  if (thread_.joinable() && thread_.get_id() == std::this_thread::get_id()) {
    throw EThread(u"A thread cannot wait for itself");
  }
  if (!started_) return returnValue_;
  SyncQueue& q = MainQueue();
  if (IsMainThread()) {
    for (;;) {
      CheckSynchronize(0);
      std::unique_lock<std::mutex> lock(q.mutex);
      // Wakes for the end or for a new call. A call sends the loop back to CheckSynchronize, which
      // takes the same mutex, so the lock must be released at the end of each pass.
      q.cv.wait(lock, [&] { return finished_ || !q.calls.empty(); });
      if (finished_) break;
    }
  } else {
    std::unique_lock<std::mutex> lock(q.mutex);
    q.cv.wait(lock, [&] { return finished_.load(); });
  }
  // finished_ is set shortly before Run returns, so the join still has to wait for the last steps.
  Join();
  return returnValue_;
}

void TThread::Synchronize(TThread* thread, const TThreadMethod& method) {
  if (IsMainThread()) {
    method();
    return;
  }
  auto call = std::make_shared<SyncCall>(SyncCall{thread, method, true, false, nullptr});
  Post(call);
  SyncQueue& q = MainQueue();
  {
    std::unique_lock<std::mutex> lock(q.mutex);
    q.cv.wait(lock, [&] { return call->done; });
  }
  if (call->error) ReraiseSynchronizeException(call->error);
}

__attribute__((noinline)) void ReraiseSynchronizeException(const std::exception_ptr& error) {
  std::rethrow_exception(error);
}

void TThread::Queue(TThread* thread, const TThreadMethod& method) {
  if (IsMainThread()) {
    method();
    return;
  }
  Post(std::make_shared<SyncCall>(SyncCall{thread, method, false, false, nullptr}));
}

void TThread::RemoveQueuedEvents(TThread* thread) {
  SyncQueue& q = MainQueue();
  std::lock_guard<std::mutex> lock(q.mutex);
  for (auto it = q.calls.begin(); it != q.calls.end();) {
    // Synchronous calls stay queued because their callers sleep until done is set; erasing one
    // would leave its caller waiting forever. The thread pointer is only compared, not followed.
    if ((*it)->thread == thread && !(*it)->synchronous) it = q.calls.erase(it);
    else ++it;
  }
}

void TThread::Sleep(Cardinal milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

}  // namespace fw

