// The thread registry: one record per thread created through the hooked CreateThread (and
// the main thread), with who started it and a copy of the starter's stack, so that a
// report can show every thread. Per-thread state of the reporter lives in one of the
// platform's TLS slots (never the compiler's emulated TLS, which allocates).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <vector>

namespace errvane {

inline constexpr std::int32_t kPriorityUnknown = static_cast<std::int32_t>(0x80000000u);

struct TErrvaneThreadRecord {
  std::uint32_t ThreadId = 0;
  void* Handle = nullptr;
  std::uint32_t StarterThreadId = 0;
  std::int32_t Priority = kPriorityUnknown;
  void* ThreadObject = nullptr;
  std::uintptr_t StackTop = 0;
  void* PreviousExecute = nullptr;
  void* StartRoutine = nullptr;
  void* PlainStart = nullptr;
  void* Parameter = nullptr;
  std::size_t StarterStackSize = 0;
  std::uint8_t* StarterStack = nullptr;  // owned unless IsCopy (or held by a snapshot)
  bool IsCopy = false;
};

class TErrvaneThreadsList {
 public:
  // An empty list with its own many-readers/one-writer lock.
  TErrvaneThreadsList();
  // A snapshot: copies of the source's records, taken under its read lock; no lock of its
  // own, and it never frees a starter stack.
  explicit TErrvaneThreadsList(TErrvaneThreadsList& source);
  ~TErrvaneThreadsList();
  TErrvaneThreadsList(const TErrvaneThreadsList&) = delete;
  TErrvaneThreadsList& operator=(const TErrvaneThreadsList&) = delete;

  bool SimpleCopy() const { return !lock_; }
  std::size_t Count();
  TErrvaneThreadRecord* GetItem(std::size_t index);
  void Clear();
  void Delete(std::size_t index);
  void RemoveCurrentThread();
  // Index of the last record with that value; -1 when none.
  std::ptrdiff_t IndexOfHandle(void* handle);
  std::ptrdiff_t IndexOfObject(void* object);
  std::ptrdiff_t IndexOfThreadId(std::uint32_t id);
  // A zeroed record with an unknown priority, added when addIt (else owned by the caller
  // until Add).
  TErrvaneThreadRecord* NewRecord(bool addIt);
  void Add(TErrvaneThreadRecord* record);
  // Removes the records of threads that have ended.
  void PurgeEndedThreads();

  void BeginRead();
  void EndRead();
  void BeginWrite();
  void EndWrite();

  // Under the write lock: the record of a thread id (null when none) handed to `f`.
  template <typename F>
  void UpdateThread(std::uint32_t id, F f) {
    BeginWrite();
    TErrvaneThreadRecord* r = nullptr;
    for (std::size_t i = items_.size(); i-- > 0;)
      if (items_[i]->ThreadId == id) {
        r = items_[i];
        break;
      }
    f(r);
    EndWrite();
  }
  // The same by thread handle.
  template <typename F>
  void UpdateHandle(void* handle, F f) {
    BeginWrite();
    TErrvaneThreadRecord* r = nullptr;
    for (std::size_t i = items_.size(); i-- > 0;)
      if (items_[i]->Handle == handle) {
        r = items_[i];
        break;
      }
    f(r);
    EndWrite();
  }

 private:
  void FreeRecord(TErrvaneThreadRecord* r);
  template <typename P>
  std::ptrdiff_t IndexOf(P pred);

  std::unique_ptr<std::shared_mutex> lock_;
  std::vector<TErrvaneThreadRecord*> items_;
};

// The process-wide registry; null until start-up creates it.
TErrvaneThreadsList* ThreadRegistry();
void CreateThreadRegistry();  // also registers the calling (main) thread
void FreeThreadRegistry();

// The id of a thread the calling thread makes through the hooked entry points while a
// capture is on: a thread object whose thread has not run yet does not know its id. With
// ownThread the thread is one of the reporter's own (its processing thread, its hang
// detector, its sender): the hooks then start it as it is and never register it. End gives
// 0 when no thread was made (or the hooks are not installed).
void BeginNewThreadCapture(bool ownThread = false);
std::uint32_t EndNewThreadCapture();
// For the hooks: whether the calling thread is making one of the reporter's own threads,
// and the id of every thread they make.
bool MakingOwnThread();
void NoteNewThread(std::uint32_t threadId);
// Holds a capture of one of the reporter's own threads for a scope.
struct TOwnThreadScope {
  TOwnThreadScope() { BeginNewThreadCapture(true); }
  ~TOwnThreadScope() { EndNewThreadCapture(); }
  TOwnThreadScope(const TOwnThreadScope&) = delete;
  TOwnThreadScope& operator=(const TOwnThreadScope&) = delete;
};

std::uint32_t CurrentThreadId();
// The top of the calling thread's stack (its highest address); defined in the platform
// code.
std::uintptr_t CurrentStackTop();
bool IsThreadRunning(void* handle);
// A real handle of the calling thread (kept for the life of the process); null where the
// platform has none.
void* CurrentThreadHandle();

// The calling thread is processing an exception: its resumes do not touch the registry.
bool IsThreadProcessing();
void SetThreadProcessing(bool processing);

// Threads of the program's thread class: called on the thread itself when it starts
// running and when its work is over. The thread's record (made when it was created, or now)
// gets the object and its stack top; the reporter's own thread classes are left out.
void RegisterFrameworkThread(void* threadObject);
void UnregisterFrameworkThread(void* threadObject);
// Lets the framework's thread class report its threads to the registry.
void ConnectFrameworkThreads();

#ifdef _WIN32
// The hooks that take the place of kernel32's CreateThread, ResumeThread and ExitThread.
// Thread creation keeps every flag the caller gave; the thread starts suspended only so
// that its record exists before it runs, and is resumed unless the caller asked for a
// suspended thread.
using TThreadStartRoutine = unsigned long(__stdcall*)(void*);
void* __stdcall CreateThreadHook(void* security, std::size_t stackSize, TThreadStartRoutine start, void* parameter,
                                 unsigned long flags, unsigned long* threadId);
unsigned long __stdcall ResumeThreadHook(void* handle);
[[noreturn]] void __stdcall ExitThreadHook(unsigned long code);
// The run-time library's thread start (_beginthreadex, which the threads of the C++ library
// use): the same registration, the thread function run through a wrapper of the registry.
using TRuntimeThreadStart = unsigned(__stdcall*)(void*);
std::uintptr_t __cdecl BeginThreadHook(void* security, unsigned stackSize, TRuntimeThreadStart start, void* parameter,
                                       unsigned flags, unsigned* threadId);
// Redirects the thread imports of a module (CreateThread, ResumeThread and ExitThread of
// kernel32, _beginthreadex of the C run-time library) to the hooks; the ones the module does
// not import stay as they are. False when none was redirected.
bool InstallThreadHooks(void* module);
// Starts a thread through kernel32's own entry, past the hooks: the registry never lists it,
// so a report neither traces nor suspends it. For the reporter's own helpers.
void* CreateUnlistedThread(std::size_t stackSize, TThreadStartRoutine start, void* parameter, unsigned long flags);
#endif

}  // namespace errvane
