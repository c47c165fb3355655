// The interception engine's process-wide state and its start-up and shut-down. Nothing here
// is created by the application: StartReporter (called first thing in main) runs the hook
// unit's start-up and then this unit's, and registers the exit handler that runs their
// shut-downs in the opposite order. Every hook and entry point tests the reporter flags
// (ReporterFlags().Active) first.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "framework/rtl/Types.h"

#include "crashreport/intercept/ErrvaneEntry.h"
#include "crashreport/intercept/ErrvaneExports.h"

namespace errvane {

using fw::AnsiString;

class TErrvaneModuleOptions;

// ---- Process-wide state ----------------------------------------------------------------
// (Besides the flags and the lock shared through the entry link: ReporterFlags(),
// ReporterLock().)

extern std::atomic<bool> InstallHooks;
extern std::atomic<bool> UnitsInitializing;
extern std::atomic<bool> TerminateRequested;
extern std::atomic<bool> PendingStartupException;
extern std::atomic<bool> LeakReportRunning;
extern std::atomic<bool> ProcessInFaultingThread;
extern std::atomic<bool> DialogShowing;
extern std::atomic<int> ReportCount;
extern std::atomic<std::uintptr_t> LastProcessedAddress;
extern std::atomic<std::uintptr_t> MainStackTop;
extern std::atomic<std::uint32_t> MainThreadId;
extern void* MainThreadHandle;
extern AnsiString StartFolder;
extern double StartTime;

// Holds ReporterLock for a scope.
struct TReporterLockGuard {
  TReporterLockGuard() { ReporterLock().Enter(); }
  ~TReporterLockGuard() { ReporterLock().Leave(); }
  TReporterLockGuard(const TReporterLockGuard&) = delete;
  TReporterLockGuard& operator=(const TReporterLockGuard&) = delete;
};

// Threads the reporter ignores.
bool IsThreadExcluded(std::uint32_t threadId);
void ExcludeThread(std::uint32_t threadId);
void IncludeThread(std::uint32_t threadId);

// Times of recent reports (oldest first) for the auto-crash rule; touched only under
// ReporterLock.
std::vector<double>& CrashTimes();

// The options in force while one exception is processed (a copy of the faulting module's,
// owned by that module: a change made while the report is made, by the dialogs say, is
// published to the other modules when it is the running module's).
TErrvaneModuleOptionsEx& WorkingOptions();
// The options of the running module (its registry entry's). Raises fw::EAssertionFailed
// when the reporter was not started or the module has no entry.
TErrvaneModuleOptions& CurrentErrvaneOptions();
// RuntimeSwitches of the running module's options; 0 when the reporter is not started. Cheap
// enough for the hooks that run at every throw and every end of a catch block.
std::uint16_t RunningRuntimeSwitches();

// ---- Per-thread record ------------------------------------------------------------------

inline constexpr std::uint32_t kContextFull = 0x10003;

// The part of a processor context the flow uses; ContextFlags is kContextFull when set.
struct TErrvaneSavedContext {
  std::uint32_t ContextFlags = 0;
  std::uintptr_t Ip = 0;
  std::uintptr_t Sp = 0;
  std::uintptr_t Fp = 0;
  // The general registers a report shows, in its order: AX, DI, BX, SI, CX, SP, DX, IP
  // (the 64-bit build's R registers); set with HasRegisters.
  bool HasRegisters = false;
  std::uintptr_t Registers[8] = {};
};

inline constexpr int kMaxExceptionParameters = 15;

// An operating-system exception record (the chained record is never kept).
struct TErrvaneSavedRecord {
  std::uint32_t Code = 0;
  std::uint32_t Flags = 0;
  std::uintptr_t Address = 0;
  std::uint32_t NumberParameters = 0;
  std::uintptr_t Parameters[kMaxExceptionParameters] = {};
};

// The reporter's record of one thread, kept in one of the platform's thread-local slots
// (never the compiler's emulated TLS: its objects with destructors crash at thread exit).
// It is plain data: made on first use and freed by the platform when the thread ends.
struct TErrvaneThreadState {
  char LastReportedClass[64] = {};  // at most 63 characters, zero-terminated
  std::uintptr_t LastReportedAddress = 0;
  std::uintptr_t SavedStackPointer = 0;
  std::uintptr_t SavedFrame = 0;
  // The raiser's ECX at a call of the system's raise routine (32-bit code; the 64-bit
  // build's RCX carries the call's first argument there, so it stays 0).
  std::uintptr_t SavedEcx = 0;
  // The caller's stack position while a call of the system's raise routine is under way
  // (0 otherwise): the exception the system then dispatches is the one recorded at the call.
  std::uintptr_t RaiseCallFrame = 0;
  TErrvaneSavedContext SavedContext;
  TErrvaneSavedRecord SavedExceptionRecord;
  bool InEntry = false;
  bool InRaiseHook = false;
  // Set while the end of a handler is looked at (the look may catch exceptions itself).
  bool InHandlerHook = false;
  // The object of the last exception reported as unhandled (its identity, see
  // ExceptionIdentity): the end of its handler does not report it again.
  std::uintptr_t LastReportedObject = 0;
  // Depth of the reporter's own work in this thread: the catch blocks it runs there (to look
  // at an exception) are not the program's handlers.
  int ReporterDepth = 0;
  // The last raise of this thread: where, of what type (a std::type_info or null) and
  // whether it was a language raise.
  std::uintptr_t LastRaiseAddress = 0;
  const void* LastRaiseType = nullptr;
  std::uintptr_t LastRaiseObject = 0;  // the thrown object (its identity), 0 for others
  // The raise's own mark in the table of raised objects (NoteRaisedObject), 0 for none: an
  // exception that another thread raises later at the same address gets a mark of its own.
  std::uint64_t LastRaiseClaim = 0;
  // Set while a throw is reported at its raise: the thrown object is alive and may be read.
  bool ReportingRaise = false;
  bool LastLanguageException = false;
  // A capture of the next thread this thread makes (1; 2 for one of the reporter's own
  // threads) and the id the thread hooks saw.
  std::uint8_t ThreadCapture = 0;
  std::uint32_t CapturedThreadId = 0;
};

// The calling thread's record, made when missing; null only when it cannot be made.
TErrvaneThreadState* ThreadState();
// Marks the reporter's own work in the calling thread for a scope.
struct TReporterScope {
  TReporterScope() : State(ThreadState()) {
    if (State) ++State->ReporterDepth;
  }
  ~TReporterScope() {
    if (State) --State->ReporterDepth;
  }
  TReporterScope(const TReporterScope&) = delete;
  TReporterScope& operator=(const TReporterScope&) = delete;
  TErrvaneThreadState* State;
};
// Clears what the raise hooks saved (after an exception has been processed).
void ClearRaiseState(TErrvaneThreadState& state);

// ---- Stack snapshot of the last raise ---------------------------------------------------

inline constexpr std::size_t kRaiseSnapshotSize = 102400;

struct TRaiseSnapshot {
  std::uint32_t ThreadId = 0;
  std::uintptr_t Address = 0;
  std::uintptr_t Start = 0;  // stack address of the first byte copied
  std::size_t Size = 0;
  std::uintptr_t Object = 0;  // identity of the thrown object (ExceptionIdentity), 0 for others
  std::uint8_t* Data = nullptr;  // kRaiseSnapshotSize bytes while the reporter runs
};
std::mutex& StackSnapshotLock();
TRaiseSnapshot& RaiseStackSnapshot();

// ---- Start-up and shut-down -------------------------------------------------------------

// Runs the hook unit's start-up and this unit's, and registers the exit handler that shuts
// both down (this unit first). Repeated calls do nothing.
void StartReporter();
// This unit's steps; a nesting counter lets only the first start-up and the matching last
// shut-down run.
void ExceptionLogInit();
void ExceptionLogDone();
void InitReporter();
void DoneReporter();

// 5 MB of address space kept in reserve, released while an exception is processed so that a
// report can be made when the address space is exhausted.
inline constexpr std::size_t kEmergencyReserve = 5242880;
void ReserveEmergencyMemory();
void ReleaseEmergencyMemory();
bool EmergencyMemoryReserved();

// The module's table of unit start-up routines as the run-time it was built with keeps it
// (the compiler's table of static constructors of the module).
struct TUnitTable {
  const void* const* Entries = nullptr;
  std::size_t Count = 0;
};
inline constexpr std::size_t kMaxUnitTableCount = 4094;
// A table of the form this reporter knows: 1 to 4,094 entries, all of them readable. Any
// other form means the run-time is not one the reporter was made for: "Unknown RTL version"
// goes to the debugger output and fails an assertion with that text.
TUnitTable CheckUnitTable(const void* const* entries, std::size_t count);
// The running module's table, checked (start-up reads it before anything else it does for
// the module).
TUnitTable LocateUnitTable();

// Whether the module's units are being started or finished right now. Start-up and shut-down
// set the two flags for their own time; besides that the run-time's own record of a
// library's entry-point call tells: while the library attaches (its static constructors and
// entry point run) its units start, and once it detaches (its exit handlers run, under the
// loader's lock) they finish. The latter is kept (set in the flags) as the first sign of the
// module's end.
bool ModuleUnitsInitializing();
bool ModuleUnitsFinalizing();

// Test seam: whether the running module carries an embedded data block. Set before start-up
// to force an answer (tests of the inactive reporter); -1 asks the module file.
void SetDataBlockOverride(int hasBlock);
// Test seam: the main-instance handle start-up reads (0: a host that gives none); -1 asks
// the process.
void SetMainInstanceOverride(std::intptr_t handle);

// ---- Platform layer ---------------------------------------------------------------------
namespace logos {
// Copies the report's registers from a processor context record of the platform.
void SaveContextRegisters(TErrvaneSavedContext& saved, const void* contextRecord);
void* ReserveAddressSpace(std::size_t size);
void ReleaseAddressSpace(void* base);
TErrvaneThreadState* ThreadStateSlot(bool create);
// Frees every thread's record and the slot (a library that is unloaded); later calls of
// ThreadStateSlot give null.
void ReleaseThreadStateSlot();
void* DuplicateCurrentThread();
void CloseThreadHandle(void* handle);
AnsiString CurrentFolder();
bool IsLibrary(std::uintptr_t module);
// The process's main instance: the executable's handle.
std::uintptr_t ProcessMainInstance();
// Where the running module's table of start-up routines lies and how many it holds, as read
// from the run-time's own layout (count 0 when the layout is not found).
void UnitTable(const void* const*& entries, std::size_t& count);
// The run-time's record of the library's entry-point call under way: attaching, detaching
// (both false in a program and outside such a call).
void ModuleEntryState(bool& attaching, bool& detaching);
}  // namespace logos

}  // namespace errvane
