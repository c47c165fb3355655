#include "crashreport/intercept/ErrvaneExceptionLog.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "framework/os/Os.h"
#include "framework/rtl/DateUtils.h"
#include "framework/rtl/SysUtils.h"

#include "crashreport/intercept/ErrvaneEntry.h"
#include "crashreport/intercept/ErrvaneExceptionFlow.h"
#include "crashreport/intercept/ErrvaneHang.h"
#include "crashreport/intercept/ErrvaneHook.h"
#include "crashreport/intercept/ErrvaneHostHooks.h"
#include "crashreport/intercept/ErrvaneInternalErrors.h"
#include "crashreport/report/ErrvaneSockets.h"
#include "crashreport/report/ErrvaneUpload.h"
#include "crashreport/intercept/ErrvaneLastChance.h"
#include "crashreport/intercept/ErrvaneLeakReport.h"
#include "crashreport/intercept/ErrvaneLeaks.h"
#include "crashreport/intercept/ErrvaneObjects.h"
#include "crashreport/intercept/ErrvaneModules.h"
#include "crashreport/intercept/ErrvaneOptions.h"
#include "crashreport/intercept/ErrvaneRaise.h"
#include "crashreport/intercept/ErrvaneStack.h"
#include "crashreport/intercept/ErrvaneThreads.h"
#include "crashreport/intercept/ErrvaneUtils.h"

namespace errvane {

std::atomic<bool> InstallHooks{false};
std::atomic<bool> UnitsInitializing{true};
std::atomic<bool> TerminateRequested{false};
std::atomic<bool> PendingStartupException{false};
std::atomic<bool> LeakReportRunning{false};
std::atomic<bool> ProcessInFaultingThread{false};
std::atomic<bool> DialogShowing{false};
std::atomic<int> ReportCount{0};
std::atomic<std::uintptr_t> LastProcessedAddress{0};
std::atomic<std::uintptr_t> MainStackTop{0};
std::atomic<std::uint32_t> MainThreadId{0};
void* MainThreadHandle = nullptr;
AnsiString StartFolder;
double StartTime = 0;

namespace {

// Locks and lists live for the whole process: hooks may still run while the exit handler
// tears the reporter down, and must never meet a destroyed mutex.
struct TLogState {
  std::mutex ExcludedLock;
  std::vector<std::uint32_t> Excluded;
  std::vector<double> CrashTimes;
  std::mutex SnapshotLock;
  TRaiseSnapshot Snapshot;
  std::unique_ptr<TErrvaneModuleOptionsEx> Working;
  void* Emergency = nullptr;
  int Nesting = 0;
  int DataBlockOverride = -1;
  std::intptr_t MainInstanceOverride = -1;
  // Whether the reporter was enabled when it shut down: the leak report made afterwards
  // runs only then.
  bool EnabledAtShutDown = false;
};

TLogState& State() {
  static TLogState* s = new TLogState;  // never destroyed, see above
  return *s;
}

// The reporter's own source files: call-stack entries in them are shown with the module
// only.
const char* const kLibraryUnits[] = {
    "ErrvaneBase64.cpp", "ErrvaneBinDebug.cpp", "ErrvaneDataWriter.cpp", "ErrvaneDebugInfo.cpp",
    "ErrvaneDisAsm.cpp", "ErrvaneEncrypt.cpp", "ErrvaneEntry.cpp", "ErrvaneExceptionFlow.cpp",
    "ErrvaneExceptionFlow_win.cpp", "ErrvaneExceptionLog.cpp", "ErrvaneExceptionLog_win.cpp",
    "ErrvaneExports.cpp", "ErrvaneExports_win.cpp", "ErrvaneFiles.cpp", "ErrvaneHang.cpp",
    "ErrvaneHang_win.cpp", "ErrvaneHash.cpp", "ErrvaneHook.cpp", "ErrvaneHook_win.cpp",
    "ErrvaneHostHooks.cpp", "ErrvaneHostHooks_win.cpp", "ErrvaneInternalErrors.cpp",
    "ErrvaneInternalErrors_win.cpp", "ErrvaneLastChance.cpp", "ErrvaneLastChance_win.cpp",
    "ErrvaneLeakReport.cpp", "ErrvaneLeaks.cpp", "ErrvaneLeaks_win.cpp", "ErrvaneModules.cpp",
    "ErrvaneModules_win.cpp", "ErrvaneObjects.cpp", "ErrvaneOptions.cpp", "ErrvaneRaise.cpp",
    "ErrvaneRaiseAnalysis.cpp", "ErrvaneRaise_win.cpp", "ErrvaneStack.cpp", "ErrvaneTD32.cpp", "ErrvaneThreads.cpp",
    "ErrvaneThreads_win.cpp", "ErrvaneUtils.cpp", "ErrvaneUtils_win.cpp", "ErrvaneZip.cpp",
};

bool ModuleHasDataBlock() {
  int forced = State().DataBlockOverride;
  if (forced >= 0) return forced != 0;
  return HasDataBlock(ThisModule());
}

}  // namespace

bool IsThreadExcluded(std::uint32_t threadId) {
  std::lock_guard<std::mutex> lock(State().ExcludedLock);
  const auto& v = State().Excluded;
  return std::find(v.begin(), v.end(), threadId) != v.end();
}

void ExcludeThread(std::uint32_t threadId) {
  std::lock_guard<std::mutex> lock(State().ExcludedLock);
  auto& v = State().Excluded;
  if (std::find(v.begin(), v.end(), threadId) == v.end()) v.push_back(threadId);
}

void IncludeThread(std::uint32_t threadId) {
  std::lock_guard<std::mutex> lock(State().ExcludedLock);
  auto& v = State().Excluded;
  v.erase(std::remove(v.begin(), v.end(), threadId), v.end());
}

std::vector<double>& CrashTimes() { return State().CrashTimes; }

TErrvaneModuleOptionsEx& WorkingOptions() {
  TLogState& s = State();
  if (!s.Working) s.Working = std::make_unique<TErrvaneModuleOptionsEx>("");
  return *s.Working;
}

TErrvaneModuleOptions& CurrentErrvaneOptions() {
  AnsiString name = GetLongModuleFileName(ThisModule());
  std::size_t slash = name.find_last_of("\\/");
  if (slash != AnsiString::npos) name.erase(0, slash + 1);
  const std::string message = "\r\nCannot use 'CurrentErrvaneOptions' function in module \"" + name +
                              "\" without activate Errvane.\r\nTo activate Errvane use the new IDE \"Project/Errvane "
                              "Options...\" menu.";
  TErrvaneModuleInfo* info = ReporterFlags().Active ? FindModuleInfo(ThisModule()) : nullptr;
  if (!info || !info->Options) throw fw::EAssertionFailed(fw::FromUtf8(message + " (ErrvaneExceptionLog)"));
  return *info->Options;
}

std::uint16_t RunningRuntimeSwitches() {
  if (!ReporterFlags().Active) return 0;
  TErrvaneModuleInfo* info = FindModuleInfo(ThisModule());
  return info && info->Options ? info->Options->RuntimeSwitches : 0;
}

// ---- Per-thread record ---------------------------------------------------------------------

TErrvaneThreadState* ThreadState() { return logos::ThreadStateSlot(true); }

void ClearRaiseState(TErrvaneThreadState& state) {
  state.LastRaiseAddress = 0;
  state.LastRaiseType = nullptr;
  state.LastRaiseObject = 0;
  state.LastRaiseClaim = 0;
  state.LastLanguageException = false;
  state.SavedStackPointer = 0;
  state.SavedContext.ContextFlags = 0;
  state.SavedExceptionRecord = TErrvaneSavedRecord{};
  state.RaiseCallFrame = 0;
}

std::mutex& StackSnapshotLock() { return State().SnapshotLock; }
TRaiseSnapshot& RaiseStackSnapshot() { return State().Snapshot; }

// ---- Emergency reservation -----------------------------------------------------------------

void ReserveEmergencyMemory() {
  TLogState& s = State();
  if (!s.Emergency) s.Emergency = logos::ReserveAddressSpace(kEmergencyReserve);
}

void ReleaseEmergencyMemory() {
  TLogState& s = State();
  if (s.Emergency) logos::ReleaseAddressSpace(s.Emergency);
  s.Emergency = nullptr;
}

bool EmergencyMemoryReserved() { return State().Emergency != nullptr; }

void SetDataBlockOverride(int hasBlock) { State().DataBlockOverride = hasBlock; }

// ---- The run-time's unit table ---------------------------------------------------------------

TUnitTable CheckUnitTable(const void* const* entries, std::size_t count) {
  TUnitTable table{entries, count};
  const void* probe = nullptr;
  bool readable = entries && count >= 1 && count <= kMaxUnitTableCount &&
                  SafeRead(entries, &probe, sizeof probe) && SafeRead(entries + (count - 1), &probe, sizeof probe);
  if (!readable) {
    static const char kUnknown[] = "Unknown RTL version";
    DebugOutput(kUnknown);
    throw fw::EAssertionFailed(fw::FromUtf8(std::string(kUnknown) + " (ErrvaneExceptionLog)"));
  }
  return table;
}

bool ModuleUnitsInitializing() {
  bool attaching = false, detaching = false;
  logos::ModuleEntryState(attaching, detaching);
  return UnitsInitializing.load() || attaching;
}

bool ModuleUnitsFinalizing() {
  bool attaching = false, detaching = false;
  logos::ModuleEntryState(attaching, detaching);
  if (detaching) ReporterFlags().UnitsFinalizing = true;
  return ReporterFlags().UnitsFinalizing.load();
}

TUnitTable LocateUnitTable() {
  const void* const* entries = nullptr;
  std::size_t count = 0;
  logos::UnitTable(entries, count);
  return CheckUnitTable(entries, count);
}

// ---- Leak report ---------------------------------------------------------------------------

AnsiString SavedOptionsFileName() {
  char name[40];
  std::snprintf(name, sizeof name, "%08X%08X.bin", static_cast<unsigned>(fw::os::GetCurrentProcessId()),
                static_cast<unsigned>(ThisModule()));
  return fw::os::WideToAnsi(fw::os::GetTempFolder()) + name;
}

namespace {

bool LeakServiceEnabled() { return State().EnabledAtShutDown || ReporterFlags().Enabled; }

int LeakServiceLocate(std::uintptr_t address, bool explicitEntry) {
  TErrvaneStackEntry entry;
  GetAddressLocation(address, 0, entry, 1, explicitEntry);
  return entry.Kind;
}

std::string LeakServiceText(int index) {
  try {
    return CurrentErrvaneOptions().Text(index);
  } catch (...) {
    return {};
  }
}

// The leaks become one exception of the ordinary flow, carrying their allocation stacks as
// its call stack; a damaged block found while the program runs is traced where it was
// released.
void LeakServiceReport(const EMemoryLeak& error, std::uintptr_t address,
                       const std::vector<TErrvaneLeakEntry>& entries) {
  std::exception_ptr object;
  if (const auto* o = dynamic_cast<const EMemoryOverrun*>(&error)) object = std::make_exception_ptr(*o);
  else if (const auto* m = dynamic_cast<const EMultiFree*>(&error)) object = std::make_exception_ptr(*m);
  else object = std::make_exception_ptr(error);
  std::unique_ptr<TErrvaneStackList> stack;
  if (!entries.empty()) {
    stack = std::make_unique<TErrvaneStackList>();
    std::size_t first = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const TErrvaneLeakEntry& e = entries[i];
      // A leak's entries follow each other; its first one is its allocation caller.
      bool opens = i == 0 || e.LeakTypeName != entries[first].LeakTypeName ||
                   e.LeakTotalSize != entries[first].LeakTotalSize || e.LeakCount != entries[first].LeakCount;
      if (opens) first = i;
      auto entry = std::make_unique<TErrvaneStackEntry>();
      GetAddressLocation(e.Address, 0, *entry, 1, opens);
      entry->Kind = static_cast<std::uint8_t>(e.Kind);
      entry->IsLeakEntry = 1;
      entry->LeakTypeName = e.LeakTypeName;
      entry->LeakTotalSize = e.LeakTotalSize;
      entry->LeakCount = e.LeakCount;
      stack->Add(std::move(entry));
    }
    LeakReportRunning = true;
    // No assembler and processor sections in a leak report.
    try {
      TErrvaneModuleOptions& o = CurrentErrvaneOptions();
      o.SetLogSections(static_cast<std::uint8_t>(o.LogSections & ~0x20u));
    } catch (...) {
    }
  }
  TErrvaneEntryCall call;
  call.Object = object;
  call.Address = address;
  call.Module = ThisModule();
  call.CallStack = stack.get();
  CallExceptionEntry(call);
  LeakReportRunning = false;
}

// The state the flow needs for the leak report, brought back after the reporter's shut-down:
// the running module's registry record with the options saved at shut-down, the thread
// registry, the working options, the stack snapshot and the central entry.
void LeakServiceBegin() {
  if (ReporterFlags().Active) return;  // the report runs while the reporter still works
  ReporterFlags().Active = true;
  ReporterFlags().Enabled = true;
  ReporterFlags().MainModule = ThisModule();
  if (TErrvaneModuleInfo* info = FindModuleInfo(ThisModule())) {
    AnsiString saved = SavedOptionsFileName();
    if (info->Options && fw::os::FileExists(fw::os::AnsiToWide(saved))) {
      try {
        info->Options->LoadFromFile(saved, kErrvaneDataVersion);
      } catch (...) {
      }
    }
  }
  CreateOwnSharedMapping();
  WorkingOptions();
  MainThreadHandle = logos::DuplicateCurrentThread();
  CreateThreadRegistry();
  {
    std::lock_guard<std::mutex> lock(StackSnapshotLock());
    TRaiseSnapshot& snap = RaiseStackSnapshot();
    if (!snap.Data) snap.Data = new std::uint8_t[kRaiseSnapshotSize]();
    snap.Size = 0;
  }
  LibraryUnitNames.assign(std::begin(kLibraryUnits), std::end(kLibraryUnits));
  std::sort(LibraryUnitNames.begin(), LibraryUnitNames.end());
  ResetFlowState();
  SetExceptionEntryHandler(&EntryFromCall);
  ReserveEmergencyMemory();
}

void LeakServiceEnd() {
  if (!ReporterFlags().Active || !ReporterFlags().UnitsFinalizing) return;
  DoneReporter();
  ReleaseEmergencyMemory();
}

void InstallLeakReporting() {
  TLeakReportServices services;
  services.ReporterEnabled = &LeakServiceEnabled;
  services.LocateKind = &LeakServiceLocate;
  services.ReportException = &LeakServiceReport;
  services.Text = &LeakServiceText;
  services.BeginReport = &LeakServiceBegin;
  services.EndReport = &LeakServiceEnd;
  SetLeakReportServices(services);
  RegisterLeakCallbacks(SavedOptionsFileName());
}

}  // namespace

// ---- Start-up ------------------------------------------------------------------------------

namespace {

void InitInternalErrorRoute() {
  SetInternalErrorHandler([](const AnsiString& text) { InternalError(text); });
}

void InstallReporterHooks() {
  InstallRaiseHooks();
  InstallFrameworkHooks();
  InstallRaiseImportHooks();
  InstallThreadImportHooks();
}

std::uintptr_t MainInstance() {
  std::intptr_t forced = State().MainInstanceOverride;
  if (forced >= 0) return static_cast<std::uintptr_t>(forced);
  return logos::ProcessMainInstance();
}

// Whether a library hands its work to the reporter of the process's main module: it does
// when that module carries a data block of this reporter's layout or a later one (its
// reporter then exports the entry points this one calls).
bool MainModuleCarriesReporter(std::uintptr_t mainInstance) {
  if (!mainInstance || mainInstance == ThisModule()) return false;
  return HasCurrentDataBlock(mainInstance);
}

// A host that gives no main instance: the first registered module that is no library and
// carries a data block stands for it.
std::uintptr_t AdoptMainInstance() {
  EnumerateModules();
  TErrvaneModulesList& list = ModuleRegistry();
  list.Lock();
  std::uintptr_t adopted = 0;
  for (std::size_t i = 0, n = list.Count(); i < n && !adopted; ++i) {
    TErrvaneModuleInfo* info = list.GetItem(i);
    if (info && !IsLibraryModule(info->Handle) && HasDataBlock(info->Handle)) adopted = info->Handle;
  }
  list.Unlock();
  return adopted;
}

}  // namespace

void SetMainInstanceOverride(std::intptr_t handle) { State().MainInstanceOverride = handle; }

void InitReporter() {
  // From here on a failing step is reported through the internal error routine.
  InitInternalErrorRoute();
  // A library whose host carries a compatible reporter delegates to it.
  std::uintptr_t mainInstance = MainInstance();
  ReporterFlags().DelegateToMain = MainModuleCarriesReporter(mainInstance);
  // The hooks are this module's own unless it delegates and the run-time library (and with
  // it the hooked entry points) lives in another module, except for a run-time package in a
  // process whose executable carries a current reporter.
  {
    std::uintptr_t runtimeModule = ModuleHandleOfAddress(reinterpret_cast<const void*>(&fw::Now));
    bool packageUnderReporter = GetModuleKind(ThisModule()) == 2 &&
                                HasCurrentDataBlock(logos::ProcessMainInstance());
    InstallHooks = !(ReporterFlags().DelegateToMain && runtimeModule != ThisModule() && !packageUnderReporter);
  }
  ReporterFlags().Active = true;
  PendingStartupException = false;
  LeakReportRunning = false;
  DialogShowing = false;
  ProcessInFaultingThread = false;
  StartFolder = logos::CurrentFolder();
  UnitsInitializing = true;
  ReporterFlags().UnitsFinalizing = false;
  if (TErrvaneThreadState* t = ThreadState()) {
    ClearRaiseState(*t);
  }
  {
    std::lock_guard<std::mutex> lock(StackSnapshotLock());
    TRaiseSnapshot& snap = RaiseStackSnapshot();
    if (!snap.Data) snap.Data = new std::uint8_t[kRaiseSnapshotSize]();
    snap.Size = 0;
    snap.ThreadId = 0;
    snap.Address = 0;
    snap.Start = 0;
  }
  // The reporter knows the run-time it was built with by the form of the module's unit
  // table; with any other it does not start (the guard reports the failed assertion).
  if (!IsInsideIDE()) LocateUnitTable();
  // A module without an embedded data block leaves the reporter inactive.
  if (!IsInsideIDE() && !ModuleHasDataBlock()) {
    ReporterFlags().Active = false;
    return;
  }
  ReporterFlags().MainModule = mainInstance ? mainInstance : ThisModule();
  FindModuleInfo(ThisModule());
  CreateOwnSharedMapping();
  WorkingOptions();
  MainStackTop = CurrentStackTop();
  TerminateRequested = false;
  StartTime = fw::Now();
  ReportCount = 0;
  // The main thread: a real handle and its registry record.
  MainThreadId = CurrentThreadId();
  MainThreadHandle = logos::DuplicateCurrentThread();
  CreateThreadRegistry();
  ResetReportedError();
  {
    std::lock_guard<std::mutex> lock(State().ExcludedLock);
    State().Excluded.clear();
  }
  CrashTimes().clear();
  LibraryUnitNames.assign(std::begin(kLibraryUnits), std::end(kLibraryUnits));
  std::sort(LibraryUnitNames.begin(), LibraryUnitNames.end());
  ResetFlowState();
  ReporterFlags().Enabled = true;
  LastProcessedAddress = 0;
  SetExceptionEntryHandler(&EntryFromCall);
  TRaiseLink link;
  link.LastLanguageFlag = [] () -> std::uint8_t {
    TErrvaneThreadState* t = ThreadState();
    return !t || t->LastLanguageException || !t->LastRaiseAddress ? 1 : 0;
  };
  // Raises of libraries that delegate to this module.
  link.GeneralRaise = &RecordForwardedRaise;
  link.ExceptObject = [](const void* record, const void* context, bool) {
    if (!record || !context) return;
    RecordSystemRaise(*static_cast<const TErrvaneSavedRecord*>(record), *static_cast<const TErrvaneSavedContext*>(context));
  };
  SetRaiseLink(link);
  if (!IsInsideIDE() && InstallHooks) InstallReporterHooks();
  if (!IsInsideIDE()) StartHangDetection();
  if (IsInsideIDE()) EnumerateModules();
  // A library in a host that gave no main instance looks for one itself.
  if (logos::IsLibrary(ThisModule())) {
    if (!mainInstance) {
      mainInstance = AdoptMainInstance();
      if (mainInstance) ReporterFlags().MainModule = mainInstance;
    }
    ReporterFlags().DelegateToMain = MainModuleCarriesReporter(mainInstance);
  }
  // The leak report is made through this module's reporter.
  if (!IsInsideIDE() && IsLeakTrackingActive()) InstallLeakReporting();
  // The program's units are all initialised by now: its main runs.
  UnitsInitializing = false;
}

void DoneReporter() {
  if (ReporterFlags().Active) {
    ReporterFlags().UnitsFinalizing = true;
    // Waits until an exception another thread is processing is finished.
    { TReporterLockGuard wait; }
    // The flags go first: a hook or entry that runs while the rest is taken down finds the
    // reporter inactive instead of half-freed lists.
    // The leak report, made after this shut-down, uses the options in force now.
    if (IsLeakTrackingActive()) {
      State().EnabledAtShutDown = ReporterFlags().Enabled;
      try {
        CurrentErrvaneOptions().SaveToFile(SavedOptionsFileName());
      } catch (...) {
      }
    }
    ReporterFlags().Active = false;
    ReporterFlags().Enabled = false;
    SetExceptionEntryHandler(nullptr);
    // -3.
    FreeCurrentCallStack();
    StopHangDetection(/*moduleUnloading=*/true);
    if (MainThreadHandle) logos::CloseThreadHandle(MainThreadHandle);
    MainThreadHandle = nullptr;
    // Put back what start-up replaced.
    if (!IsInsideIDE() && InstallHooks) {
      UninstallFrameworkHooks();
      UninstallRaiseHooks();
    }
    {
      std::lock_guard<std::mutex> lock(State().ExcludedLock);
      // Released, not only emptied: a leak report made after this shut-down must not
      // find the reporter's own lists.
      std::vector<std::uint32_t>().swap(State().Excluded);
    }
    decltype(LibraryUnitNames)().swap(LibraryUnitNames);
    std::vector<double>().swap(CrashTimes());
    FreeThreadRegistry();
    ModuleRegistry().Clear();
    State().Working.reset();
    DeleteOwnSharedMapping();
    ResetFlowState();
  }
  // In both cases the snapshot block goes.
  std::lock_guard<std::mutex> lock(StackSnapshotLock());
  TRaiseSnapshot& snap = RaiseStackSnapshot();
  delete[] snap.Data;
  snap = TRaiseSnapshot{};
}

void ExceptionLogInit() {
  TLogState& s = State();
  if (s.Nesting++ != 0) return;
  try {
    RunGuarded(&InitReporter, "ExceptionLog.Init");
  } catch (const fw::EAbort&) {
    // Reported through the internal error routine; start-up ends here.
  }
  ReserveEmergencyMemory();
  InstallLastChanceFilter();
}

void ExceptionLogDone() {
  TLogState& s = State();
  if (s.Nesting == 0 || --s.Nesting != 0) return;
  try {
    RunGuarded(&DoneReporter, "ExceptionLog.Done");
  } catch (const fw::EAbort&) {
  }
  ReleaseEmergencyMemory();
  UninstallLastChanceFilter();
}

namespace {
std::atomic<bool> gStarted{false};

void ShutDownAtExit() {
  ExceptionLogDone();
  SocketsDone();
  UploadDone();
  try {
    RunGuarded(&HookDone, "EHook.Done");
  } catch (...) {
  }
  // Last of all: the leak report sees what the reporter's own shut-down released.
  LeakTrackerDone();
  // A library's code goes away after this: nothing of it may be called at a later thread
  // end.
  if (logos::IsLibrary(ThisModule())) logos::ReleaseThreadStateSlot();
}
}  // namespace

void StartReporter() {
  if (gStarted.exchange(true)) return;
  // The internal error routine gets its services before any guarded step can fail.
  InstallInternalErrorServices();
  // The hook unit comes first: the reporter's start-up installs hooks through it.
  try {
    RunGuarded(&HookInit, "EHook.Init");
  } catch (...) {
  }
  InstanceSizesInit();
  // The leak tracker comes next, before the reporter's own state is made: what that state
  // keeps for the life of the process is allocated through the tracker and released at
  // shut-down, before the leak report.
  LeakTrackerInit();
  SocketsInit();
  ExceptionLogInit();
  // Exit handlers run in the opposite order of registration: registered last, this one
  // runs before the handlers of everything the program set up before it.
  std::atexit(&ShutDownAtExit);
}

}  // namespace errvane
