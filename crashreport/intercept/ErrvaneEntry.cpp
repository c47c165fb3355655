/*
 * Keeps one instance each of the state the exception flow shares, handed out by reference so every
 * caller sees the same data. SetExceptionEntryHandler stores a handler, and CallExceptionEntry
 * loads and runs it on the calling thread. Lock depth changes only under the mutex.
 */
#include "crashreport/intercept/ErrvaneEntry.h"

#include <atomic>

#include "crashreport/intercept/ErrvaneObjects.h"
#include "crashreport/intercept/ErrvaneThreads.h"

namespace errvane {

namespace {
std::atomic<TExceptionEntryHandler> gEntry{nullptr};
}

void SetExceptionEntryHandler(TExceptionEntryHandler handler) { gEntry.store(handler); }

TExceptionEntryHandler GetExceptionEntryHandler() { return gEntry.load(); }

TReporterFlags& ReporterFlags() {
  static TReporterFlags flags;
  return flags;
}

void TReporterLock::Enter() {
  mutex_.lock();
  // Two nested calls take depth_ from 0 to 2; only the first stores the id.
  if (depth_++ == 0) owner_.store(CurrentThreadId());
}

bool TReporterLock::TryEnter() {
  if (!mutex_.try_lock()) return false;
  if (depth_++ == 0) owner_.store(CurrentThreadId());
  return true;
}

void TReporterLock::Leave() {
  // Cleared before unlocking: afterwards it could wipe the id the next owner has just stored.
  if (--depth_ == 0) owner_.store(0);
  mutex_.unlock();
}

TReporterLock& ReporterLock() {
  static TReporterLock lock;
  return lock;
}

TErrvaneExceptionRecord& CurrentException() {
  static TErrvaneExceptionRecord record;
  return record;
}

void FreeObjectCopy(TErrvaneExceptionRecord& record) {
  void* copy = record.ObjectCopy;
  // Cleared first, so the record never points at released memory.
  record.ObjectCopy = nullptr;
  FreeObjectInstance(copy);
}

TErrvaneExceptionRecord& SavedException() {
  static TErrvaneExceptionRecord record;
  return record;
}

namespace {
TRaiseLink gRaiseLink;
}

void SetRaiseLink(const TRaiseLink& link) { gRaiseLink = link; }
const TRaiseLink& RaiseLink() { return gRaiseLink; }

bool CallExceptionEntry(const TErrvaneEntryCall& call) noexcept {
  // Loaded once, so a concurrent reset cannot null it between test and call.
  TExceptionEntryHandler entry = gEntry.load();
  if (!entry) return true;
  try {
    return entry(call);
  } catch (...) {
    return true;
  }
}

}  // namespace errvane
