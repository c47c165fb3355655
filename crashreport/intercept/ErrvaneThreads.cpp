/*
 * Keeps one record per known thread in a list behind a shared mutex and reaches the process-wide
 * list through an atomic pointer. Functions here fill in a record before adding it; removal takes
 * it out under the write lock and frees it after the unlock. A list copied from another has no
 * mutex and shares the starter stacks. CreateThreadRegistry has to come first: before it, and
 * after FreeThreadRegistry, the framework callbacks find no list and do nothing. The capture
 * functions at the end use the calling thread's state instead of the list.
 */
#include "crashreport/intercept/ErrvaneThreads.h"

#include <algorithm>
#include <atomic>

#include "crashreport/intercept/ErrvaneExceptionLog.h"
#include "crashreport/intercept/ErrvaneObjects.h"
#include "framework/rtl/Threads.h"

namespace errvane {

TErrvaneThreadsList::TErrvaneThreadsList() : lock_(std::make_unique<std::shared_mutex>()) {}

// Leaves lock_ null, which is what SimpleCopy() tests. The records are copied member by member, so
// StarterStack still points at the source's buffer and is good only while the source keeps it.
TErrvaneThreadsList::TErrvaneThreadsList(TErrvaneThreadsList& source) {
  source.BeginRead();
  items_.reserve(source.items_.size());
  for (const TErrvaneThreadRecord* r : source.items_) items_.push_back(new TErrvaneThreadRecord(*r));
  source.EndRead();
}

TErrvaneThreadsList::~TErrvaneThreadsList() { Clear(); }

// These four do nothing on a snapshot. std::shared_mutex is not recursive, so code between a Begin
// and its End must not call a method of the same list that locks, such as Count() or Add().
void TErrvaneThreadsList::BeginRead() {
  if (lock_) lock_->lock_shared();
}
void TErrvaneThreadsList::EndRead() {
  if (lock_) lock_->unlock_shared();
}
void TErrvaneThreadsList::BeginWrite() {
  if (lock_) lock_->lock();
}
void TErrvaneThreadsList::EndWrite() {
  if (lock_) lock_->unlock();
}

std::size_t TErrvaneThreadsList::Count() {
  BeginRead();
  std::size_t n = items_.size();
  EndRead();
  return n;
}

TErrvaneThreadRecord* TErrvaneThreadsList::GetItem(std::size_t index) {
  BeginRead();
  TErrvaneThreadRecord* r = index < items_.size() ? items_[index] : nullptr;
  EndRead();
  return r;
}

void TErrvaneThreadsList::FreeRecord(TErrvaneThreadRecord* r) {
  if (!r) return;
  // A snapshot's copies and records handed over by another module share stacks they
  // do not own.
  if (!SimpleCopy() && !r->IsCopy) delete[] r->StarterStack;
  delete r;
}

void TErrvaneThreadsList::Delete(std::size_t index) {
  BeginWrite();
  TErrvaneThreadRecord* r = nullptr;
  if (index < items_.size()) {
    r = items_[index];
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(index));
  }
  EndWrite();
  // The record has left the list by now, so it is freed without the lock; an index out of range
  // leaves null, which FreeRecord ignores.
  FreeRecord(r);
}

void TErrvaneThreadsList::Clear() {
  while (Count() > 0) Delete(0);
}

void TErrvaneThreadsList::RemoveCurrentThread() {
  std::uint32_t id = CurrentThreadId();
  BeginWrite();
  TErrvaneThreadRecord* r = nullptr;
  // Searched from the end because the system can reuse a thread id: with ids 7, 9, 7 the record at
  // index 2 goes and the older one at index 0 stays.
  for (std::size_t i = items_.size(); i-- > 0;)
    if (items_[i]->ThreadId == id) {
      r = items_[i];
      items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(i));
      break;
    }
  EndWrite();
  FreeRecord(r);
}

template <typename P>
std::ptrdiff_t TErrvaneThreadsList::IndexOf(P pred) {
  BeginRead();
  std::ptrdiff_t found = -1;
  for (std::size_t i = items_.size(); i-- > 0;)
    if (pred(*items_[i])) {
      found = static_cast<std::ptrdiff_t>(i);
      break;
    }
  EndRead();
  return found;
}

std::ptrdiff_t TErrvaneThreadsList::IndexOfHandle(void* handle) {
  return IndexOf([&](const TErrvaneThreadRecord& r) { return r.Handle == handle; });
}
std::ptrdiff_t TErrvaneThreadsList::IndexOfObject(void* object) {
  return IndexOf([&](const TErrvaneThreadRecord& r) { return r.ThreadObject == object; });
}
std::ptrdiff_t TErrvaneThreadsList::IndexOfThreadId(std::uint32_t id) {
  return IndexOf([&](const TErrvaneThreadRecord& r) { return r.ThreadId == id; });
}

// With addIt other threads can see the record while it is still blank, so the callers here pass
// false, fill it and then call Add.
TErrvaneThreadRecord* TErrvaneThreadsList::NewRecord(bool addIt) {
  auto* r = new TErrvaneThreadRecord;
  if (addIt) Add(r);
  return r;
}

void TErrvaneThreadsList::Add(TErrvaneThreadRecord* record) {
  BeginWrite();
  items_.push_back(record);
  EndWrite();
}

// Collects the handles under the read lock, tests them with no lock held, then removes under the
// write lock. Records are matched again by handle, not by index, because the list may have changed
// in between.
void TErrvaneThreadsList::PurgeEndedThreads() {
  std::vector<void*> handles;
  BeginRead();
  // A record without a handle (the main thread on a platform without one) stays.
  for (const TErrvaneThreadRecord* r : items_)
    if (r->Handle) handles.push_back(r->Handle);
  EndRead();
  // Drops the handles still running: of A, B and C with only B ended, B is left.
  handles.erase(std::remove_if(handles.begin(), handles.end(), [](void* h) { return IsThreadRunning(h); }),
                handles.end());
  if (handles.empty()) return;
  std::vector<TErrvaneThreadRecord*> ended;
  BeginWrite();
  for (std::size_t i = items_.size(); i-- > 0;)
    if (std::find(handles.begin(), handles.end(), items_[i]->Handle) != handles.end()) {
      ended.push_back(items_[i]);
      items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(i));
    }
  EndWrite();
  for (TErrvaneThreadRecord* r : ended) FreeRecord(r);
}

namespace {
std::atomic<TErrvaneThreadsList*> gRegistry{nullptr};
}

TErrvaneThreadsList* ThreadRegistry() { return gRegistry.load(); }

void CreateThreadRegistry() {
  if (gRegistry.load()) return;
  auto* list = new TErrvaneThreadsList;
  TErrvaneThreadRecord* main = list->NewRecord(false);
  main->ThreadId = CurrentThreadId();
  main->StackTop = CurrentStackTop();
  main->Handle = CurrentThreadHandle();
  list->Add(main);
  // Published only once the main thread's record is in, so no other thread sees an empty registry.
  gRegistry.store(list);
  // The framework's threads report themselves from now on.
  ConnectFrameworkThreads();
}

void FreeThreadRegistry() {
  fw::SetThreadNotifications({});
  // The pointer becomes null before the list is destroyed, so later callers of ThreadRegistry()
  // get null.
  delete gRegistry.exchange(nullptr);
}

namespace {

// The reporter's own threads are never in the registry.
bool IsReporterThread(void* object) {
  for (const char* name : {"TExceptionThread", "TFreezeThread", "TSendDialogThread", "TSendThread"})
    if (ObjectIsNamed(object, name)) return true;
  return false;
}

}  // namespace

void RegisterFrameworkThread(void* threadObject) {
  TErrvaneThreadsList* list = ThreadRegistry();
  if (!list || !threadObject || IsReporterThread(threadObject)) return;
  // UpdateThread calls the function even when no record matches, with null; the flag carries that
  // result out.
  bool found = false;
  list->UpdateThread(CurrentThreadId(), [&](TErrvaneThreadRecord* r) {
    if (!r) return;
    found = true;
    r->ThreadObject = threadObject;
    r->StackTop = CurrentStackTop();
  });
  if (found) return;
  // Made where no hook saw it: a record without a handle, removed when the thread ends.
  TErrvaneThreadRecord* r = list->NewRecord(false);
  r->ThreadId = CurrentThreadId();
  r->ThreadObject = threadObject;
  r->StackTop = CurrentStackTop();
  list->Add(r);
}

void UnregisterFrameworkThread(void* threadObject) {
  TErrvaneThreadsList* list = ThreadRegistry();
  if (!list || !threadObject) return;
  std::ptrdiff_t i = list->IndexOfThreadId(CurrentThreadId());
  if (i < 0) return;
  TErrvaneThreadRecord* r = list->GetItem(static_cast<std::size_t>(i));
  // Records with a handle leave with their thread (the registry's purge); ours go now.
  if (r && r->ThreadObject == threadObject && !r->Handle) list->RemoveCurrentThread();
}

void ConnectFrameworkThreads() {
  fw::TThreadNotifications n;
  n.Started = [](fw::TThread* t) { RegisterFrameworkThread(t); };
  n.Ended = [](fw::TThread* t) { UnregisterFrameworkThread(t); };
  fw::SetThreadNotifications(n);
}

void BeginNewThreadCapture(bool ownThread) {
  if (TErrvaneThreadState* s = ThreadState()) {
    // 0 means no capture, 1 an ordinary one, 2 a thread of the reporter's own. Clearing the id
    // keeps an earlier capture's result from being returned.
    s->ThreadCapture = ownThread ? 2 : 1;
    s->CapturedThreadId = 0;
  }
}

std::uint32_t EndNewThreadCapture() {
  TErrvaneThreadState* s = ThreadState();
  if (!s) return 0;
  s->ThreadCapture = 0;
  std::uint32_t id = s->CapturedThreadId;
  s->CapturedThreadId = 0;
  return id;
}

bool MakingOwnThread() {
  TErrvaneThreadState* s = ThreadState();
  return s && s->ThreadCapture == 2;
}

// Either capture mode takes the id; if several threads are made during one capture, the last one's
// id is kept.
void NoteNewThread(std::uint32_t threadId) {
  TErrvaneThreadState* s = ThreadState();
  if (s && s->ThreadCapture) s->CapturedThreadId = threadId;
}

}  // namespace errvane
