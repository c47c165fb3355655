// TThread: a thread of the program's own, and the main-thread queue through which other
// threads have code run on the main thread (Synchronize, Queue, CheckSynchronize).
#pragma once

#include <atomic>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

#include "framework/rtl/Objects.h"

namespace fw {

using TThreadMethod = std::function<void()>;

// True on the thread that started the program.
bool IsMainThread();

// Runs, on the main thread, the calls that other threads have queued; when none is
// queued, waits up to timeoutMs for one. Returns whether any ran. A Synchronize call's
// exception goes back to its thread; a Queue call's exception leaves CheckSynchronize
// (the calls queued after it stay queued). Called on another thread: EThread
// "CheckSynchronize called from a thread that is not the main thread".
bool CheckSynchronize(Cardinal timeoutMs = 0);
// Where a Synchronize call raises its method's exception again, in the calling thread. A
// diagnostics library recognises the re-raise by this routine's address (the exception was
// raised first on the main thread, where its stack tells what failed).
[[noreturn]] void ReraiseSynchronizeException(const std::exception_ptr& error);
// Called (on the queuing thread) whenever a call is queued, so that the main thread's
// message loop can wake up and call CheckSynchronize.
void SetWakeMainThread(std::function<void()> wake);

class TThread;
// What a diagnostics library learns of the program's threads: each call runs on the thread
// itself, when it starts running and when its work (Execute, OnTerminate) is over. Either
// may be null. Set once, before threads are started.
struct TThreadNotifications {
  void (*Started)(TThread* thread) = nullptr;
  void (*Ended)(TThread* thread) = nullptr;
};
void SetThreadNotifications(const TThreadNotifications& notifications);

// A C++ object is complete only after its most derived constructor, so a thread is always
// created suspended (the platform's "create suspended") and runs after Start().
//
// A derived class whose object may be destroyed while Execute still runs must call
// Terminate() and WaitFor() in its own destructor: ~TThread does it too, but by then the
// derived part is gone.
class TThread : public TObject {
 public:
  TThread();
  ~TThread() override;

  // Runs Execute on a new thread; once only (EThread otherwise).
  void Start();
  // Asks Execute to end; Execute polls Terminated().
  void Terminate() { terminated_ = true; }
  bool Terminated() const { return terminated_; }
  // Waits until the thread has ended and returns ReturnValue. On the main thread the calls
  // the thread queues meanwhile are run, so a Synchronize cannot dead-lock. Not for a
  // FreeOnTerminate thread, nor from the thread itself (EThread).
  int WaitFor();

  // Deletes the object when Execute and OnTerminate are done.
  bool FreeOnTerminate = false;
  // Called through Synchronize (on the main thread) after Execute ends.
  TNotifyEvent OnTerminate;

  bool Suspended() const { return !started_; }
  bool Finished() const { return finished_; }
  int ReturnValue() const { return returnValue_; }
  // The exception that ended Execute, if any.
  std::exception_ptr FatalException() const { return fatalException_; }
  // The OS thread id once the thread runs (0 before).
  Cardinal ThreadID() const { return threadId_; }

  // Runs method on the main thread and waits for it (directly when called there);
  // its exception is raised again in the calling thread.
  void Synchronize(const TThreadMethod& method) { Synchronize(this, method); }
  static void Synchronize(TThread* thread, const TThreadMethod& method);
  // Queues method for the main thread and returns at once (runs directly when called
  // there).
  void Queue(const TThreadMethod& method) { Queue(this, method); }
  static void Queue(TThread* thread, const TThreadMethod& method);
  // Drops the calls queued for thread that have not run yet.
  static void RemoveQueuedEvents(TThread* thread);

  static void Sleep(Cardinal milliseconds);

 protected:
  virtual void Execute() = 0;
  virtual void DoTerminate();
  void SetReturnValue(int value) { returnValue_ = value; }

 private:
  void Run();
  void Join();

  std::thread thread_;
  std::mutex joinLock_;
  std::mutex startGate_;
  std::atomic<bool> terminated_{false};
  std::atomic<bool> started_{false};
  std::atomic<bool> finished_{false};
  std::atomic<int> returnValue_{0};
  std::atomic<Cardinal> threadId_{0};
  std::exception_ptr fatalException_;
};

}  // namespace fw
