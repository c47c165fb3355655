/*
 * Implements waitable events and a re-entrant readers-writer lock, each built from one mutex and
 * one condition variable. State changes under the mutex and waiters test it in a predicate, so a
 * spurious wake-up does no harm. In the lock, readers_ maps each reading thread to its nesting
 * depth, and a thread's outermost release wakes all waiters to test their conditions again.
 */
#include "framework/rtl/SyncObjs.h"

#include <chrono>

namespace fw {

void TEvent::SetEvent() {
  // Notify under the lock: a woken waiter may destroy the event right after its wait.
  std::lock_guard<std::mutex> lock(mutex_);
  signaled_ = true;
  if (manualReset_) cv_.notify_all();
  else cv_.notify_one();
}

void TEvent::ResetEvent() {
  std::lock_guard<std::mutex> lock(mutex_);
  signaled_ = false;
}

TWaitResult TEvent::WaitFor(Cardinal timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (timeoutMs == kInfinite) {
    cv_.wait(lock, [this] { return signaled_; });
  } else if (!cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return signaled_; })) {
    return TWaitResult::wrTimeout;
  }
  // Cleared under the same lock that saw it set, so one SetEvent cannot let two waiters through.
  if (!manualReset_) signaled_ = false;
  return TWaitResult::wrSignaled;
}

void TMultiReadExclusiveWriteSynchronizer::BeginRead() {
  const auto self = std::this_thread::get_id();
  std::unique_lock<std::mutex> lock(mutex_);
  auto it = readers_.find(self);
  // A thread already inside must not queue behind waiting writers: they wait for it to leave, and
  // both would hang.
  if (writer_ == self || it != readers_.end()) {
    ++readers_[self];
    return;
  }
  cv_.wait(lock, [&] { return writer_ == std::thread::id() && waitingWriters_ == 0; });
  ++readers_[self];
}

void TMultiReadExclusiveWriteSynchronizer::EndRead() {
  const auto self = std::this_thread::get_id();
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = readers_.find(self);
  if (it == readers_.end()) return;
  if (--it->second == 0) {
    readers_.erase(it);
    cv_.notify_all();
  }
}

bool TMultiReadExclusiveWriteSynchronizer::BeginWrite() {
  const auto self = std::this_thread::get_id();
  std::unique_lock<std::mutex> lock(mutex_);
  if (writer_ == self) {
    ++writeDepth_;
    return true;
  }
  // Compared again after the wait: a write lock granted to another thread meanwhile has raised the
  // number, and the result is false.
  const unsigned long long before = writeSequence_;
  ++waitingWriters_;
  cv_.wait(lock, [&] {
    // The caller's own read entry is tolerated, or a reader asking to write would wait for itself.
    return writer_ == std::thread::id() &&
           (readers_.empty() || (readers_.size() == 1 && readers_.begin()->first == self));
  });
  --waitingWriters_;
  writer_ = self;
  writeDepth_ = 1;
  return writeSequence_++ == before;
}

void TMultiReadExclusiveWriteSynchronizer::EndWrite() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (writer_ != std::this_thread::get_id()) return;
  if (--writeDepth_ == 0) {
    writer_ = std::thread::id();
    cv_.notify_all();
  }
}

}  // namespace fw
