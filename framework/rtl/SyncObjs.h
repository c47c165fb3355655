// Synchronisation objects: re-entrant critical section, events, and a multi-reader /
// exclusive-writer lock.
#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "framework/rtl/Objects.h"

namespace fw {

// What a wait ended with. Our objects end waits only with wrSignaled or wrTimeout; the
// other values are there for the callers that test for them.
enum class TWaitResult { wrSignaled, wrTimeout, wrAbandoned, wrError, wrIOCompletion };
// Wait without a time-out.
inline constexpr Cardinal kInfinite = 0xFFFFFFFFu;

class TSynchroObject : public TObject {
 public:
  virtual void Acquire() {}
  virtual void Release() {}
  virtual TWaitResult WaitFor(Cardinal timeoutMs) { return TWaitResult::wrError; }
};

// Re-entrant: the owning thread may enter again and must leave as often.
class TCriticalSection : public TSynchroObject {
 public:
  void Acquire() override { mutex_.lock(); }
  void Release() override { mutex_.unlock(); }
  void Enter() { mutex_.lock(); }
  void Leave() { mutex_.unlock(); }
  bool TryEnter() { return mutex_.try_lock(); }

 private:
  std::recursive_mutex mutex_;
};

// A manual-reset event stays signalled until ResetEvent; an auto-reset event lets one
// waiter through and resets itself.
class TEvent : public TSynchroObject {
 public:
  explicit TEvent(bool manualReset = true, bool initialState = false)
      : manualReset_(manualReset), signaled_(initialState) {}
  void SetEvent();
  void ResetEvent();
  // Time-out in milliseconds; kInfinite waits for good.
  TWaitResult WaitFor(Cardinal timeoutMs = kInfinite) override;
  void Acquire() override { WaitFor(kInfinite); }
  void Release() override { SetEvent(); }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  const bool manualReset_;
  bool signaled_;
};

// Manual reset, initially not signalled.
class TSimpleEvent : public TEvent {
 public:
  TSimpleEvent() : TEvent(true, false) {}
};

// Many readers or one writer. Both locks are re-entrant; a writer may also read, and a
// reader may ask to write (it waits until the other readers have left; two readers doing
// that at once wait for each other for good). Waiting writers keep new readers out.
class TMultiReadExclusiveWriteSynchronizer : public TObject {
 public:
  void BeginRead();
  void EndRead();
  // False when another thread wrote between this call and getting the lock.
  bool BeginWrite();
  void EndWrite();

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::map<std::thread::id, int> readers_;
  std::thread::id writer_;
  int writeDepth_ = 0;
  int waitingWriters_ = 0;
  unsigned long long writeSequence_ = 0;
};

}  // namespace fw
