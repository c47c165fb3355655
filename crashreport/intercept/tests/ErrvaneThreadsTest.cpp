/*
 * Exercises the registry of thread records and the ways threads get into it: direct calls on a
 * list, the thread-creation hooks, and the framework's own thread notifications. Tests that go
 * through the hooks or the framework use one process-wide registry, so each creates it first and
 * frees it at its end. The hook tests also hold the reporter's Active flag on for that time. Where
 * hooks were installed in the module's imports, HookDone runs before the registry is freed.
 */
#include "crashreport/intercept/ErrvaneThreads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "crashreport/intercept/ErrvaneBlockPool.h"
#include "crashreport/intercept/ErrvaneEntry.h"
#include "crashreport/intercept/ErrvaneHook.h"
#include "framework/rtl/Threads.h"

#ifdef _WIN32
#include <windows.h>
#endif

using namespace errvane;

namespace {

TEST(ErrvaneThreadsTest, RecordsLookupsAndSnapshots) {
  TErrvaneThreadsList list;
  TErrvaneThreadRecord* a = list.NewRecord(true);
  EXPECT_EQ(a->Priority, kPriorityUnknown);
  a->ThreadId = 10;
  a->Handle = reinterpret_cast<void*>(0x100);
  // The list takes over this array, since the record is not marked as a copy; that is why the test
  // has no delete of its own.
  a->StarterStack = new std::uint8_t[16];
  a->StarterStackSize = 16;
  TErrvaneThreadRecord* b = list.NewRecord(true);
  b->ThreadId = 11;
  b->ThreadObject = reinterpret_cast<void*>(0x200);
  TErrvaneThreadRecord* c = list.NewRecord(true);
  c->ThreadId = 10;  // a later record with the same id is found first
  c->IsCopy = true;
  static std::uint8_t foreign[8];
  c->StarterStack = foreign;  // another module's: never freed here
  // Ids 10, 11 and 10 sit at indices 0, 1 and 2, so the search must answer 2 and not 0. Windows
  // reuses thread ids, and an old record may still be listed when a new thread gets the same one.
  EXPECT_EQ(list.IndexOfThreadId(10), 2);
  EXPECT_EQ(list.IndexOfHandle(reinterpret_cast<void*>(0x100)), 0);
  EXPECT_EQ(list.IndexOfObject(reinterpret_cast<void*>(0x200)), 1);
  // Not found is -1, so callers check the sign before they cast the index to size_t for GetItem.
  EXPECT_EQ(list.IndexOfThreadId(99), -1);
  {
    // A snapshot copies the records and frees none of their stacks.
    TErrvaneThreadsList snapshot(list);
    EXPECT_TRUE(snapshot.SimpleCopy());
    ASSERT_EQ(snapshot.Count(), 3u);
    EXPECT_EQ(snapshot.GetItem(0)->StarterStack, a->StarterStack);
    // Neither this Delete nor the snapshot's destructor at the end of the block may free the array
    // it shares with the original list.
    snapshot.Delete(0);
  }
  a->StarterStack[15] = 1;  // still ours (the sanitizers see a freed block)
  list.Clear();              // frees a's stack, not c's
  EXPECT_EQ(list.Count(), 0u);
}

TEST(ErrvaneThreadsTest, ProcessingFlagIsPerThread) {
  SetThreadProcessing(true);
  // Starts as true, so the false expected below can only come from the new thread's own reading of
  // the flag.
  bool other = true;
  std::thread t([&] { other = IsThreadProcessing(); });
  t.join();
  EXPECT_TRUE(IsThreadProcessing());
  EXPECT_FALSE(other);
  SetThreadProcessing(false);
  EXPECT_FALSE(IsThreadProcessing());
}

#ifdef _WIN32
// Holds a test thread still between two manual-reset events: the thread sets Ran, then waits for
// Release, so the test can inspect the registry while the thread is alive. The thread works on a
// plain pointer to the gate, which must therefore outlive it.
struct TGate {
  HANDLE Ran = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE Release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::uintptr_t StackTopSeen = 0;
  ~TGate() {
    CloseHandle(Ran);
    CloseHandle(Release);
  }
};

// Looks up the thread's own record by id; the callback gets null when there is none, which leaves
// StackTopSeen at 0. The value is stored before Ran is set, so a test that has waited for Ran can
// read it without a lock. The exit code 7 lets the tests see that the routine's result reaches the
// thread handle.
unsigned long __stdcall Body(void* p) {
  auto* g = static_cast<TGate*>(p);
  if (TErrvaneThreadsList* list = ThreadRegistry())
    list->UpdateThread(GetCurrentThreadId(), [&](TErrvaneThreadRecord* r) { g->StackTopSeen = r ? r->StackTop : 0; });
  SetEvent(g->Ran);
  WaitForSingleObject(g->Release, INFINITE);
  return 7;
}

TEST(ErrvaneThreadsTest, CreateThreadHookKeepsTheCallersFlags) {
  ReporterFlags().Active.store(true);
  CreateThreadRegistry();
  TErrvaneThreadsList* list = ThreadRegistry();
  ASSERT_NE(list, nullptr);
  struct Case {
    const char* name;
    unsigned long flags;
    bool runs;
  };
  const Case cases[] = {
      {"no flags", 0, true},
      {"stack reservation", STACK_SIZE_PARAM_IS_A_RESERVATION, true},
      {"suspended", CREATE_SUSPENDED, false},
  };
  for (const Case& c : cases) {
    TGate gate;
    unsigned long id = 0;
    HANDLE h = CreateThreadHook(nullptr, 256 * 1024, Body, &gate, c.flags, &id);
    ASSERT_NE(h, nullptr) << c.name;
    // The record must be there as soon as the hook returns, even for a thread that has not run
    // yet.
    std::ptrdiff_t index = list->IndexOfThreadId(id);
    ASSERT_GE(index, 0) << c.name;
    if (!c.runs) {
      // Still suspended: a wait that cannot succeed tells without a clock.
      DWORD count = SuspendThread(h);
      EXPECT_EQ(count, 1u) << c.name;
      // SuspendThread raised the count from 1 to 2. This plain call takes it back to 1, so it is
      // ResumeThreadHook that brings it to 0, sets the thread running and records who started it.
      ResumeThread(h);
      ResumeThreadHook(h);
      // The thread cannot have ended yet, because Release is still unset, so the lookup by id must
      // succeed here.
      EXPECT_EQ(list->GetItem(static_cast<std::size_t>(list->IndexOfThreadId(id)))->StarterThreadId,
                GetCurrentThreadId());
      EXPECT_NE(list->GetItem(static_cast<std::size_t>(list->IndexOfThreadId(id)))->StarterStack, nullptr);
    }
    ASSERT_EQ(WaitForSingleObject(gate.Ran, INFINITE), WAIT_OBJECT_0) << c.name;
    // The stack top has to be in the record before the caller's routine begins, since Body reads
    // it first.
    EXPECT_NE(gate.StackTopSeen, 0u) << c.name;
    SetEvent(gate.Release);
    WaitForSingleObject(h, INFINITE);
    DWORD code = 0;
    GetExitCodeThread(h, &code);
    EXPECT_EQ(code, 7u) << c.name;
    // Ended threads leave the registry.
    list->PurgeEndedThreads();
    EXPECT_EQ(list->IndexOfThreadId(id), -1) << c.name;
    CloseHandle(h);
  }
  // The test never adds its own thread, yet it must be listed and must survive the purges above.
  EXPECT_EQ(list->IndexOfThreadId(GetCurrentThreadId()) >= 0, true);
  FreeThreadRegistry();
  ReporterFlags().Active.store(false);
}

// Forwards to Body under the function type BeginThreadHook takes: unsigned and unsigned long are
// distinct types in C++, even where they have the same size.
unsigned __stdcall RuntimeBody(void* p) { return Body(p); }

TEST(ErrvaneThreadsTest, RuntimeThreadsRunThroughTheRegistrysWrapper) {
  ReporterFlags().Active.store(true);
  CreateThreadRegistry();
  TErrvaneThreadsList* list = ThreadRegistry();
  for (unsigned flags : {0u, static_cast<unsigned>(CREATE_SUSPENDED)}) {
    TGate gate;
    unsigned id = 0;
    auto h = reinterpret_cast<HANDLE>(BeginThreadHook(nullptr, 0, RuntimeBody, &gate, flags, &id));
    ASSERT_NE(h, nullptr);
    std::ptrdiff_t index = list->IndexOfThreadId(id);
    ASSERT_GE(index, 0);
    TErrvaneThreadRecord* r = list->GetItem(static_cast<std::size_t>(index));
    // The record names the caller's routine and parameter, not those of the wrapper the thread
    // starts in.
    EXPECT_EQ(r->StartRoutine, reinterpret_cast<void*>(&RuntimeBody));
    EXPECT_EQ(r->Parameter, &gate);
    if (flags) {
      EXPECT_EQ(SuspendThread(h), 1u);  // still suspended, as asked
      ResumeThread(h);
      ResumeThreadHook(h);
    }
    ASSERT_EQ(WaitForSingleObject(gate.Ran, INFINITE), WAIT_OBJECT_0);
    EXPECT_NE(gate.StackTopSeen, 0u);
    SetEvent(gate.Release);
    WaitForSingleObject(h, INFINITE);
    DWORD code = 0;
    GetExitCodeThread(h, &code);
    EXPECT_EQ(code, 7u);
    CloseHandle(h);
  }
  // Installed in this module's imports, the threads of the C++ library are registered too.
  ASSERT_TRUE(InstallThreadHooks(GetModuleHandleW(nullptr)));
  std::atomic<bool> registered{false};
  std::thread t([&] {
    std::ptrdiff_t i = list->IndexOfThreadId(GetCurrentThreadId());
    registered = i >= 0 && list->GetItem(static_cast<std::size_t>(i))->StackTop != 0;
  });
  t.join();
  EXPECT_TRUE(registered.load());
  HookDone();
  FreeThreadRegistry();
  ReporterFlags().Active.store(false);
}

// The reporter suspends the program's threads while it makes a report, and allocates
// meanwhile: the block pool's helper, suspended while it holds the pool's lock, would stop
// the report. So the helper is started apart from the program's threads, where the reporter
// never sees it.
TEST(ErrvaneThreadsTest, TheBlockPoolsHelperIsNoThreadOfTheReporters) {
  ReporterFlags().Active.store(true);
  CreateThreadRegistry();
  ASSERT_TRUE(InstallThreadHooks(GetModuleHandleW(nullptr)));
  TErrvaneThreadsList* list = ThreadRegistry();
  const std::size_t before = list->Count();
  TErrvaneBlockPool pool;
  ASSERT_TRUE(pool.Open(4 << 20, true));
  // Shows that the helper exists; without it, an unchanged count would prove nothing.
  EXPECT_TRUE(pool.Warming());
  EXPECT_EQ(list->Count(), before);
  pool.Close();
  HookDone();
  FreeThreadRegistry();
  ReporterFlags().Active.store(false);
}
#endif

class TWorker : public fw::TThread {
 public:
  // Waits here because Registered is destroyed before the base class's destructor runs, and
  // Execute still writes to it.
  ~TWorker() override { WaitFor(); }
  std::atomic<bool> Registered{false};

 protected:
  void Execute() override {
    TErrvaneThreadsList* list = ThreadRegistry();
    std::ptrdiff_t i = list->IndexOfObject(this);
    Registered = i >= 0 && list->GetItem(static_cast<std::size_t>(i))->ThreadId == CurrentThreadId();
  }
};
// Named like one of the reporter's own thread classes.
class TFreezeThread : public TWorker {};

TEST(ErrvaneThreadsTest, FrameworkThreadsRegisterThemselves) {
  CreateThreadRegistry();
  ConnectFrameworkThreads();
  TErrvaneThreadsList* list = ThreadRegistry();
  std::size_t before = list->Count();
  {
    TWorker worker;
    worker.Start();
    worker.WaitFor();
    EXPECT_TRUE(worker.Registered.load());
    TFreezeThread own;
    own.Start();
    own.WaitFor();
    // TFreezeThread adds nothing to TWorker but its class, so the missing record is due to that
    // alone.
    EXPECT_FALSE(own.Registered.load());
  }
  EXPECT_EQ(list->Count(), before);  // gone when their work was over
  // Disconnects the framework first; otherwise a later framework thread would still notify a
  // registry that is gone.
  fw::SetThreadNotifications({});
  FreeThreadRegistry();
}

}  // namespace
