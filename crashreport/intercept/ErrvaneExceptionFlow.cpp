#include "crashreport/intercept/ErrvaneExceptionFlow.h"

#include <cxxabi.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "framework/rtl/DateUtils.h"
#include "framework/rtl/SysUtils.h"
#include "framework/rtl/Threads.h"

#include "crashreport/intercept/ErrvaneExceptionLog.h"
#include "crashreport/intercept/ErrvaneExports.h"
#include "crashreport/intercept/ErrvaneHang.h"
#include "crashreport/intercept/ErrvaneHostHooks.h"
#include "crashreport/intercept/ErrvaneInternalErrors.h"
#include "crashreport/intercept/ErrvaneObjects.h"
#include "crashreport/intercept/ErrvaneLastChance.h"
#include "crashreport/intercept/ErrvaneLeakReport.h"
#include "crashreport/intercept/ErrvaneModules.h"
#include "crashreport/intercept/ErrvaneOptions.h"
#include "crashreport/intercept/ErrvaneRaise.h"
#include "crashreport/intercept/ErrvaneStack.h"
#include "crashreport/intercept/ErrvaneThreads.h"
#include "crashreport/intercept/ErrvaneUtils.h"
#include "crashreport/report/ErrvaneHash.h"
#include "crashreport/report/ErrvaneDelivery.h"
#include "crashreport/report/ErrvaneDialogs.h"
#include "crashreport/report/ErrvaneProcesses.h"
#include "crashreport/report/ErrvaneReportLog.h"
#include "crashreport/report/ErrvaneReportText.h"
#include "crashreport/report/ErrvaneScreenshot.h"
#include "crashreport/report/ErrvaneSystemFacts.h"
#include "crashreport/report/ErrvaneWebPages.h"

namespace errvane {

std::atomic<TErrvaneExceptionRecord*> CurrentExceptionPtr{nullptr};

// ---- The exception object ------------------------------------------------------------

namespace {

AnsiString Unqualified(const char* mangled) {
  int status = 0;
  char* plain = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  AnsiString name = status == 0 && plain ? AnsiString(plain) : AnsiString(mangled);
  std::free(plain);
  // Names are compared without their namespace, as classes of other modules are.
  std::size_t depth = 0, cut = AnsiString::npos;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c == '<') ++depth;
    else if (c == '>' && depth) --depth;
    else if (depth == 0 && c == ':' && i + 1 < name.size() && name[i + 1] == ':') cut = i + 1;
  }
  if (cut != AnsiString::npos) name.erase(0, cut + 1);
  return name;
}

AnsiString UpperTrim(std::string_view text) {
  AnsiString s = TrimText(text);
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

const AnsiString& TErrvaneExceptionInfo::ClassName() const {
  static const AnsiString empty;
  return ClassChain.empty() ? empty : ClassChain.front();
}

std::vector<AnsiString> ClassChainOf(const std::type_info* type) {
  std::vector<AnsiString> chain;
  // Single inheritance along the first base, as far as the type information tells.
  for (int guard = 0; type && guard < 64; ++guard) {
    chain.push_back(Unqualified(type->name()));
    if (auto* si = dynamic_cast<const abi::__si_class_type_info*>(type)) {
      type = si->__base_type;
    } else if (auto* vmi = dynamic_cast<const abi::__vmi_class_type_info*>(type)) {
      type = vmi->__base_count > 0 ? vmi->__base_info[0].__base_type : nullptr;
    } else {
      type = nullptr;
    }
  }
  return chain;
}

TErrvaneExceptionInfo DescribeThrown(const std::type_info* type, void* object) {
  TErrvaneExceptionInfo info;
  if (!type) return info;
  info.Valid = true;
  info.Language = true;
  info.ClassChain = ClassChainOf(type);
  void* adjusted = object;
  if (object && typeid(std::exception).__do_catch(type, &adjusted, 1) && adjusted) {
    try {
      info.Message = static_cast<const std::exception*>(adjusted)->what();
    } catch (...) {
    }
  }
  return info;
}

TErrvaneExceptionInfo DescribeException(const std::exception_ptr& error) {
  TErrvaneExceptionInfo info;
  if (!error) return info;
  info.Valid = true;
  info.Language = true;
  info.ClassChain = ClassChainOf(error.__cxa_exception_type());
  try {
    std::rethrow_exception(error);
  } catch (const EErrvaneExternal& e) {
    info.Language = false;
    info.Code = e.Code;
    info.Message = e.what();
  } catch (const std::exception& e) {
    info.Message = e.what();
  } catch (...) {
  }
  return info;
}

std::uintptr_t ExceptionIdentity(const std::exception_ptr& error) {
  // The run-time's exception pointer is the address of the thrown object itself.
  static_assert(sizeof(std::exception_ptr) == sizeof(std::uintptr_t));
  std::uintptr_t id = 0;
  std::memcpy(&id, static_cast<const void*>(&error), sizeof id);
  return id;
}

void PrefixSafeCallMessage(const std::exception_ptr& error) {
  if (!error) return;
  try {
    std::rethrow_exception(error);
  } catch (fw::Exception& e) {
    static const fw::UnicodeString prefix = u"[SafeCall Exception]: ";
    if (e.Message().find(prefix) == fw::UnicodeString::npos) e.SetMessage(prefix + e.Message());
  } catch (...) {
  }
}

void PrefixThrownSafeCallMessage(const std::type_info* type, void* object) {
  void* adjusted = object;
  if (!type || !object || !typeid(fw::Exception).__do_catch(type, &adjusted, 1) || !adjusted) return;
  auto* e = static_cast<fw::Exception*>(adjusted);
  static const fw::UnicodeString prefix = u"[SafeCall Exception]: ";
  if (e->Message().find(prefix) == fw::UnicodeString::npos) e->SetMessage(prefix + e->Message());
}

bool IsClassOrDescendant(const TErrvaneExceptionInfo& info, std::string_view className) {
  AnsiString wanted = UpperTrim(className);
  for (const AnsiString& c : info.ClassChain)
    if (UpperTrim(c) == wanted) return true;
  return false;
}

// ---- Report handler --------------------------------------------------------------------

namespace {

// The dialogs of a GUI report (defined with the flow's state below).
bool ShowReportDialogs(const TErrvaneReport& report, std::uint8_t& dialogState);

class TDefaultReportHandler : public TErrvaneReportHandler {
 public:
  bool ShowReport(const TErrvaneReport& report, TErrvaneOutput output, std::uint8_t& dialogState) override {
    Keep(report);
    if (output == TErrvaneOutput::GUI) return ShowReportDialogs(report, dialogState);
    dialogState = 0;
    if (output == TErrvaneOutput::Console) return flowos::WriteStandardOutput(report.ReportText);
    if (output == TErrvaneOutput::Web && ShowWebErrorPage(WorkingOptions(), report.ReportText, "")) return true;
    flowos::DebugText(report.ReportText);
    return true;
  }
  void StoreReport(const TErrvaneReport& report) override {
    Keep(report);
    SaveReportToLog(WorkingOptions(), report.ReportText, report.IsDuplicate, nullptr);
  }

  void Keep(const TErrvaneReport& report) {
    std::lock_guard<std::mutex> lock(lock_);
    if (last_.ReportText != report.ReportText || last_.BugId != report.BugId || count_ == 0) ++count_;
    last_ = report;
  }
  int Count() {
    std::lock_guard<std::mutex> lock(lock_);
    return count_;
  }
  TErrvaneReport Last() {
    std::lock_guard<std::mutex> lock(lock_);
    return last_;
  }

 private:
  std::mutex lock_;
  int count_ = 0;
  TErrvaneReport last_;
};

TDefaultReportHandler& DefaultHandler() {
  static auto* h = new TDefaultReportHandler;
  return *h;
}
std::atomic<TErrvaneReportHandler*> gHandler{nullptr};

}  // namespace

TErrvaneReportHandler& ReportHandler() {
  TErrvaneReportHandler* h = gHandler.load();
  return h ? *h : DefaultHandler();
}
void SetReportHandler(TErrvaneReportHandler* handler) { gHandler.store(handler); }

namespace {
std::atomic<void (*)()> gWaitObserver{nullptr};
}  // namespace

void SetProcessingWaitObserver(void (*observer)()) { gWaitObserver.store(observer); }
int DefaultHandlerReportCount() { return DefaultHandler().Count(); }
TErrvaneReport DefaultHandlerLastReport() { return DefaultHandler().Last(); }

// ---- Flow state ----------------------------------------------------------------------------

namespace {

struct TFlowState {
  int StageCode = 0;
  double FaultTime = 0;
  std::uint8_t DialogState = 0;
  bool FilterApplied = false;
  bool HandleReport = true;
  bool ExecuteAction = true;
  AnsiString ReportText;
  AnsiString BugId;
  AnsiString LastMessage;
  AnsiString CustomMessage;
  AnsiString ExceptMessage;
  bool SendChecked = false;
  bool AttachScreenshotChecked = false;
  bool IsDuplicate = false;
  bool DialogReshown = false;
  std::uint32_t LastFaultingThreadId = 0;
  // The call stack of the report being made (owned unless given by the caller).
  std::unique_ptr<TErrvaneStackList> OwnedStack;
  TErrvaneStackList* Stack = nullptr;
};

TFlowState& Flow() {
  static auto* f = new TFlowState;
  return *f;
}

// The dialogs see the report and the flow's check-box states, and hand back what the user
// chose. The first showing of a report records the work area the dialogs are placed in.
bool ShowReportDialogs(const TErrvaneReport& report, std::uint8_t& dialogState) {
  TFlowState& f = Flow();
  TErrvaneDialogReport& d = DialogReport();
  d.Options = &WorkingOptions();
  d.Message = GetShownExceptionMessage();
  d.ReportText = report.ReportText;
  d.IsDuplicate = report.IsDuplicate;
  d.ReportCount = ReportCount;
  d.GUIApplication = IsGUIApplication();
  TErrvaneDialogState& s = DialogReportState();
  bool first = !f.DialogReshown;
  if (first) {
    RecordReportWorkArea();
    s.DialogCancelled = false;
    s.CopyToClipboardChecked = false;
  }
  s.DialogState = dialogState;
  s.SendChecked = f.SendChecked;
  s.AttachScreenshotChecked = f.AttachScreenshotChecked;
  s.DialogReshown = f.DialogReshown;
  ShowExceptionDialog(first);
  dialogState = s.DialogState;
  f.SendChecked = s.SendChecked;
  f.AttachScreenshotChecked = s.AttachScreenshotChecked;
  // A dialog that could not be shown was reported by the dialogs themselves.
  return true;
}

// Routine posted to the faulting thread: 0 none, 1 a routine runs directly, else the
// address of the routine.
std::atomic<std::uintptr_t> gFaultingRequest{0};
// The hand-off between the processing thread and the waiting faulting thread: signalled
// when a routine is posted, when it has run and when the processing ends, so that neither
// side sleeps through a step (each report posts several routines to the faulting thread).
std::mutex gHandOffLock;
std::condition_variable gHandOff;
void SignalHandOff() {
  std::lock_guard<std::mutex> lock(gHandOffLock);
  gHandOff.notify_all();
}

constexpr const char* kSafeCallPrefix = "[SafeCall Exception]: ";

}  // namespace

int StageCode() { return Flow().StageCode; }
double ProcessedExceptionTime() { return Flow().FaultTime; }
AnsiString LastMessage() { return Flow().LastMessage; }
void SetShownMessage(const AnsiString& text) { Flow().CustomMessage = text; }
AnsiString GetShownExceptionMessage() {
  const TFlowState& f = Flow();
  return f.CustomMessage.empty() ? f.LastMessage : f.CustomMessage;
}

void FreeCurrentCallStack() {
  TFlowState& f = Flow();
  f.Stack = nullptr;
  f.OwnedStack.reset();
  CurrentException().CallStack = nullptr;
}

void ResetFlowState() {
  FreeCurrentCallStack();
  TFlowState& f = Flow();
  f.StageCode = 0;
  f.LastMessage.clear();
  f.CustomMessage.clear();
  f.ReportText.clear();
  f.BugId.clear();
  f.IsDuplicate = false;
  gFaultingRequest = 0;
  CurrentExceptionPtr = nullptr;
  CurrentException() = TErrvaneExceptionRecord{};
}

AnsiString ShownControlText(const AnsiString& className, const AnsiString& text, bool multiLine, bool password) {
  AnsiString cls = UpperTrim(className);
  bool edit = cls.find("EDIT") != AnsiString::npos;
  bool memo = cls.find("MEMO") != AnsiString::npos;
  if (!edit && !memo && !multiLine) return {};
  AnsiString shown = text.substr(0, 256);
  if (edit && password) shown.assign(shown.size(), '*');
  return shown;
}

AnsiString CleanMessage(std::string_view message) {
  AnsiString s(message);
  for (char& c : s)
    if (static_cast<unsigned char>(c) < 32 && c != '\r' && c != '\n') c = ' ';
  return s;
}

bool RunningInFaultingThread() { return gFaultingRequest.load() != 0; }

void RunInFaultingThread(const std::function<void()>& routine) {
  if (LeakReportRunning) return;
  TErrvaneExceptionRecord* current = CurrentExceptionPtr.load();
  if (current && current->ThreadId != CurrentThreadId()) {
    // The faulting thread runs it from its waiting loop and clears the request.
    gFaultingRequest = reinterpret_cast<std::uintptr_t>(&routine);
    SignalHandOff();
    std::unique_lock<std::mutex> lock(gHandOffLock);
    gHandOff.wait(lock, [] { return gFaultingRequest.load() == 0; });
  } else {
    gFaultingRequest = 1;
    try {
      routine();
    } catch (...) {
    }
    gFaultingRequest = 0;
  }
  // Handlers may have changed the options of their module: they reach the options in force.
  try {
    if (WorkingOptions().OwnerModuleHandle) LoadSharedOptions(WorkingOptions());
  } catch (...) {
  }
}

namespace {
// Runs a posted routine; called by the waiting faulting thread.
void RunPostedRoutine() {
  std::uintptr_t request = gFaultingRequest.load();
  if (request <= 1) return;
  try {
    (*reinterpret_cast<const std::function<void()>*>(request))();
  } catch (...) {
  }
  gFaultingRequest = 0;
  SignalHandOff();
}
}  // namespace

bool WillSendReport() {
  const TErrvaneModuleOptions& o = WorkingOptions();
  const TFlowState& f = Flow();
  return (o.MailMode != 0 || o.WebMode != 0) && !f.IsDuplicate && (f.SendChecked || f.DialogState == 0);
}

TErrvaneModuleInfo* ChooseOptionsEntry(TErrvaneModuleInfo* atAddress, const std::function<TErrvaneModuleInfo*()>& given,
                                       const std::function<TErrvaneModuleInfo*()>& other, int& stage) {
  stage = 101;
  TErrvaneModuleInfo* entry = atAddress;
  TErrvaneModuleInfo* otherEntry = nullptr;
  bool otherAsked = false;
  auto theOther = [&] {
    if (!otherAsked) otherEntry = other ? other() : nullptr;
    otherAsked = true;
    return otherEntry;
  };
  if (!entry || !entry->HasDebugBlock) {
    stage = 102;
    entry = given ? given() : nullptr;
    if (!entry || !entry->HasDebugBlock) {
      stage = 103;
      if (TErrvaneModuleInfo* o = theOther()) entry = o;
    }
  }
  if (entry && entry->Options && (entry->Options->RuntimeSwitches & 0x08) && entry != theOther() && otherEntry &&
      otherEntry->HasDebugBlock)
    entry = otherEntry;
  return entry;
}

int MatchFilter(const TErrvaneModuleOptions& options, const TErrvaneExceptionInfo& object, bool handled) {
  for (int i = 0; i < options.Filters.Count(); ++i) {
    const TErrvaneExceptionFilter& filter = options.Filters.Items(i);
    if (filter.FilterEnabled == 0) continue;
    if (object.ClassName() == "TActiveXException") {
      // A foreign exception known by name: its ancestors' names, compared exactly.
      if (std::find(object.ClassChain.begin() + 1, object.ClassChain.end(), filter.ExceptionClass) !=
          object.ClassChain.end())
        return i;
      continue;
    }
    if (filter.ExceptionKind == 1 && !handled) continue;
    if (filter.ExceptionKind == 2 && handled) continue;
    if (filter.ExceptionKind > 2) continue;
    if (IsClassOrDescendant(object, filter.ExceptionClass)) return i;
  }
  return -1;
}

AnsiString ComputeBugId(const AnsiString& applicationText, const AnsiString& moduleText, const AnsiString& classText,
                        const TErrvaneStackList& stack) {
  AnsiString text = applicationText + moduleText + classText;
  if (stack.Count() > 0) {
    std::uint32_t thread = stack.GetItem(0)->ThreadId;
    for (std::size_t i = 0; i < stack.Count(); ++i) {
      const TErrvaneStackEntry* e = stack.GetItem(i);
      if (e->Kind != kEntryLine || e->ThreadId != thread) continue;
      text += e->UnitText + e->ClassText + e->ProcText + std::to_string(e->LineInProc);
    }
  }
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04X", static_cast<unsigned>(StringCRC16(text)));
  return buf;
}

AnsiString CallStackText(const TErrvaneStackList& stack, std::uint32_t kinds) {
  AnsiString text;
  std::uint32_t thread = 0;
  bool first = true;
  for (std::size_t i = 0; i < stack.Count(); ++i) {
    const TErrvaneStackEntry* e = stack.GetItem(i);
    if (e->Kind >= 32 || !(kinds & (1u << e->Kind))) continue;
    if (first || e->ThreadId != thread) {
      text += "Thread " + std::to_string(e->ThreadId) + ":\r\n";
      thread = e->ThreadId;
      first = false;
    }
    AnsiString module;
    if (e->Module) {
      module = e->Module->FileName;
      std::size_t slash = module.find_last_of("\\/");
      if (slash != AnsiString::npos) module.erase(0, slash + 1);
    }
    AnsiString proc = e->ClassText.empty() ? e->ProcText : e->ClassText + "." + e->ProcText;
    text += AddressToHex(reinterpret_cast<const void*>(e->CodeAddress)) + " " + module + " " + e->UnitText + " " +
            proc;
    if (e->Kind == kEntryLine)
      text += " " + std::to_string(e->Line) + "[" + std::to_string(e->LineInProc) + "]";
    text += "\r\n";
  }
  return text;
}

void RefreshModuleRegistry() {
  TErrvaneModulesList& list = ModuleRegistry();
  list.Lock();
  for (std::size_t i = list.Count(); i-- > 0;) {
    const TErrvaneModuleInfo* m = list.GetItem(i);
    // Dates within a millisecond are the same (a date read again need not be bit-equal on
    // every processor).
    if (m->FileDate != 0 && std::fabs(m->FileDate - GetFileModifiedDate(m->FileName)) > 1.0 / 86400000) list.Delete(i);
  }
  list.Unlock();
}

void SetEnvironmentFacts() {
  auto baseName = [](AnsiString name) {
    std::size_t slash = name.find_last_of("\\/");
    if (slash != AnsiString::npos) name.erase(0, slash + 1);
    return name;
  };
  struct TFacts {
    AnsiString Name, Description, Version;
  };
  auto factsOf = [&](std::uintptr_t module) {
    TFacts facts;
    if (!module) return facts;
    TErrvaneModulesList& list = ModuleRegistry();
    list.Lock();
    if (const TErrvaneModuleInfo* m = FindModuleInfo(module)) {
      facts.Name = baseName(m->FileName);
      facts.Description = m->Description;
      facts.Version = m->Version;
    } else {
      facts.Name = baseName(flowos::ModuleFileName(module));
    }
    list.Unlock();
    return facts;
  };
  const TErrvaneExceptionRecord& e = CurrentException();
  TFacts main = factsOf(ReporterFlags().MainModule.load());
  if (main.Name.empty()) main.Name = baseName(GetExeFileName());
  TFacts except = factsOf(ModuleHandleOfAddress(reinterpret_cast<const void*>(e.Address)));
  flowos::SetEnvironment("_MainModuleName", main.Name);
  flowos::SetEnvironment("_MainModuleDesc", main.Description);
  flowos::SetEnvironment("_MainModuleVer", main.Version);
  flowos::SetEnvironment("_ExceptModuleName", except.Name);
  flowos::SetEnvironment("_ExceptModuleDesc", except.Description);
  flowos::SetEnvironment("_ExceptModuleVer", except.Version);
  flowos::SetEnvironment("_ExceptMsg", Flow().ExceptMessage);
  flowos::SetEnvironment("_BugReport", e.ReportText);
  flowos::SetEnvironment("_LineBreak", "\r\n");
}

// ---- ExceptionProcedure -------------------------------------------------------------------

namespace {

struct TProcedureArgs {
  TErrvaneExceptionInfo Object;
  std::exception_ptr Error;
  std::uintptr_t Address = 0;
  bool Language = false;
  std::uint8_t RaiseKind = 0;
  std::uintptr_t Module = 0;
  std::uint8_t CallerKind = 0;
  TExceptNotifyParams Params;
  TErrvaneThreadState* Faulting = nullptr;
};

TErrvaneOutput OutputOf(std::uint8_t callerKind) {
  if (callerKind == 0 && IsWebApplication()) return TErrvaneOutput::Web;
  if (callerKind <= 1) return RunsAsConsole() ? TErrvaneOutput::Console : TErrvaneOutput::GUI;
  if (callerKind == 2) return TErrvaneOutput::Web;
  return TErrvaneOutput::GUI;
}

// The faulting thread's stack from the raise: the snapshot taken at the raise when it
// belongs to this thread and covers the stack pointer (the stack may have been unwound
// since), else the live stack.
void TraceFaultingStack(TErrvaneStackList& list, const TProcedureArgs& a, std::uintptr_t first, std::uint32_t kinds,
                        bool firstRaise = false) {
  std::vector<std::uint8_t> copy;
  std::uintptr_t copyStart = 0;
  std::uint32_t thread = a.Params.ThreadID;
  {
    std::lock_guard<std::mutex> lock(StackSnapshotLock());
    const TRaiseSnapshot& snap = RaiseStackSnapshot();
    if (firstRaise) {
      // The whole stack of the first raise, in the thread that raised it.
      copy.assign(snap.Data, snap.Data + snap.Size);
      copyStart = snap.Start;
      thread = snap.ThreadId;
    } else if (snap.Data && snap.Size && snap.ThreadId == a.Params.ThreadID && a.Params.StackPoint >= snap.Start &&
               a.Params.StackPoint < snap.Start + snap.Size) {
      std::size_t skip = a.Params.StackPoint - snap.Start;
      copy.assign(snap.Data + skip, snap.Data + snap.Size);
      copyStart = a.Params.StackPoint;
    }
  }
  TTraceParams p;
  p.FirstAddress = first;
  p.ThreadId = thread;
  // The faulting thread's own stack, whether read live or from the snapshot taken at the
  // raise (the same bytes, kept before unwinding overwrote them): a live stack, so that
  // its header names the exception thread. Tag 0 is for stacks copied from another
  // thread, such as the starter's.
  p.StackTag = 1;
  p.KindFilter = kinds;
  if (!copy.empty()) {
    (void)copyStart;
    p.StackStart = reinterpret_cast<std::uintptr_t>(copy.data());
    p.StackEnd = p.StackStart + ((copy.size() / kStackSlotSize) - 1) * kStackSlotSize;
  } else if (a.Params.StackPoint && a.Params.TopOfStack > a.Params.StackPoint) {
    p.StackStart = a.Params.StackPoint;
    p.StackEnd = a.Params.TopOfStack - kStackSlotSize;
  }
  TraceStack(list, p);
}

// The stack copy of the thread that started this one (taken when it was started), under
// the starter's id.
void TraceStarterStack(TErrvaneStackList& list, const TErrvaneThreadRecord& r, std::uint8_t tag, std::uint32_t kinds) {
  if (!r.StarterStack || r.StarterStackSize < kStackSlotSize) return;
  TTraceParams p;
  p.ThreadId = r.StarterThreadId;
  p.StackTag = tag;
  p.KindFilter = kinds;
  p.StackStart = reinterpret_cast<std::uintptr_t>(r.StarterStack);
  p.StackEnd = p.StackStart + (r.StarterStackSize / kStackSlotSize - 1) * kStackSlotSize;
  TraceStack(list, p);
}

// The stacks of other threads: each is suspended only while its context and stack are
// copied into a buffer made beforehand, then traced from the copy.
void TraceOtherThreads(TErrvaneStackList& list, TErrvaneThreadsList& registry, const TProcedureArgs& a,
                       std::uint32_t kinds) {
  const TErrvaneModuleOptions& o = WorkingOptions();
  std::vector<flowos::TThreadCapture> captures;
  std::uint32_t self = CurrentThreadId();
  for (std::size_t i = 0; i < registry.Count(); ++i) {
    const TErrvaneThreadRecord* r = registry.GetItem(i);
    if (!r || r->ThreadId == a.Params.ThreadID || r->ThreadId == self || !r->Handle) continue;
    if (IsClassOrDescendant(a.Object, "EMemoryLeak")) continue;
    bool framework = r->ThreadObject != nullptr || r->ThreadId == MainThreadId;
    if (!framework && !(o.StackOptions & 0x08)) continue;
    if (framework && !(o.StackOptions & 0x04)) continue;
    flowos::TThreadCapture c;
    c.ThreadId = r->ThreadId;
    c.Handle = r->Handle;
    c.StackTop = r->StackTop;
    c.Buffer.resize(kMaxStackScan);
    captures.push_back(std::move(c));
  }
  if (captures.empty()) return;
  flowos::CaptureThreads(captures);
  for (const flowos::TThreadCapture& c : captures) {
    if (!c.Ok || c.Ip == 0 || c.Sp == 0 || c.Copied < kStackSlotSize) continue;
    TTraceParams p;
    p.FirstAddress = c.Ip;
    p.ThreadId = c.ThreadId;
    p.StackTag = 1;
    p.KindFilter = kinds;
    p.StackStart = reinterpret_cast<std::uintptr_t>(c.Buffer.data());
    p.StackEnd = p.StackStart + (c.Copied / kStackSlotSize - 1) * kStackSlotSize;
    TraceStack(list, p);
    std::ptrdiff_t at = registry.IndexOfThreadId(c.ThreadId);
    if (at >= 0) TraceStarterStack(list, *registry.GetItem(static_cast<std::size_t>(at)), 1, kinds);
  }
}

// The facts of the exception as the report text reads them.
TReportExceptionFacts ReportFactsOf(const TProcedureArgs& a, const TErrvaneReport& r, double faultTime) {
  TReportExceptionFacts x;
  x.StartTime = StartTime;
  x.ExceptionTime = faultTime;
  x.Address = r.Address;
  x.ObjectValid = a.Object.Valid;
  x.ClassName = r.ClassName;
  x.Message = r.Message;
  if (const auto* record = static_cast<const TErrvaneSavedRecord*>(a.Params.ExceptionRecord)) {
    if (!a.Language && record->Code == 0xC0000005u && record->NumberParameters >= 2) {
      x.AccessViolation = true;
      x.AccessKind = record->Parameters[0];
      x.Target = record->Parameters[1];
    }
  }
  x.BugId = r.BugId;
  x.ControlClass = a.Params.ActiveControlClass;
  x.ControlText = a.Params.ActiveControlText;
  x.GuiHost = OutputOf(a.CallerKind) == TErrvaneOutput::GUI;
  if (const auto* context = static_cast<const TErrvaneSavedContext*>(a.Params.Context)) {
    if (context->HasRegisters) {
      x.HasRegisters = true;
      std::copy(std::begin(context->Registers), std::end(context->Registers), std::begin(x.Registers));
    }
  }
  x.StackPointer = a.Params.StackPoint;
  x.Stack = Flow().Stack;
  x.ReporterModule = ThisModule();
  return x;
}

bool ExceptionProcedure(TProcedureArgs& a) {
  TFlowState& f = Flow();
  bool result = false;
  std::unique_ptr<TErrvaneThreadsList> registryCopy;
  std::vector<void*> suspended;
  bool background = false;
  try {
    f.FaultTime = fw::Now();
    f.StageCode = 1;
    // An internal error from here on names this exception's class in its dump.
    SetInternalErrorObject(ExceptionObjectOf(a.Error));
    SetThreadProcessing(true);
    if (TErrvaneThreadsList* reg = ThreadRegistry()) registryCopy = std::make_unique<TErrvaneThreadsList>(*reg);
    if (a.Address) LastProcessedAddress = a.Address;
    if (a.Language && a.Address) a.Address -= 5;

    RefreshModuleRegistry();
    // The options of the faulting module.
    f.StageCode = 101;
    TErrvaneModulesList& modules = ModuleRegistry();
    modules.Lock();
    const std::uintptr_t givenModule = a.Module ? a.Module : ThisModule();
    const std::uintptr_t otherModule = givenModule == ThisModule() ? ReporterFlags().MainModule.load() : ThisModule();
    int stage = 101;
    TErrvaneModuleInfo* entry = ChooseOptionsEntry(
        FindModuleInfoAt(reinterpret_cast<const void*>(a.Address)), [&] { return FindModuleInfo(givenModule); },
        [&]() -> TErrvaneModuleInfo* {
          return otherModule && otherModule != givenModule ? FindModuleInfo(otherModule) : nullptr;
        },
        stage);
    f.StageCode = stage;
    TErrvaneModuleOptions& o = WorkingOptions();
    if (entry && entry->Options) {
      o.Assign(entry->Options.get());
      o.SetEnabled(entry->Options->Enabled);
      o.SetOwnerModuleName(entry->FileName);
      o.SetOwnerModuleHandle(entry->Handle);
    }
    AnsiString moduleName = entry ? entry->FileName : AnsiString();
    modules.Unlock();
    o.SetReproduceSteps("");
    // A damaged block found from now on is reported in the words of this module.
    SetLeakExceptionMessages(o.Text(154), o.Text(155));
    // In the development environment the dialogs speak of the IDE, in its plain look.
    f.StageCode = 104;
    if (IsInsideIDE()) {
      o.SetDialogFlags(static_cast<std::uint16_t>(o.DialogFlags & ~0x40u));
      o.SetText(26, "The IDE has raised an exception.\r\n ");
      o.SetText(27, "Restart the IDE");
    }

    f.StageCode = 2;
    f.CustomMessage.clear();
    CurrentException().Object = a.Error;
    CurrentException().Address = a.Address;
    CurrentException().ThreadId = a.Params.ThreadID;
    CurrentException().ReportText.clear();
    CurrentException().ModuleRegistry = &ModuleRegistry();
    f.ExceptMessage = a.Object.Message;
    SetEnvironmentFacts();
    std::uint8_t handlerChoice = 2, afterAction = 0;
    f.DialogState = o.DialogKind;
    f.FilterApplied = false;

    // The exception filters.
    if (a.RaiseKind != rkThreadWrapper && o.HandlingActive) {
      int i = MatchFilter(o, a.Object, a.Params.Handled);
      f.StageCode = 201;
      if (i != -1) {
        const TErrvaneExceptionFilter& filter = o.Filters.Items(i);
        afterAction = filter.ActionChoice;
        handlerChoice = filter.HandlerChoice;
        static const std::uint8_t kDialog[] = {0, 0, 1, 2, 3};
        f.DialogState = filter.DialogChoice == 1 ? o.DialogKind : filter.DialogChoice < 5 ? kDialog[filter.DialogChoice] : 0;
        f.FilterApplied = true;
        AnsiString text = ExpandVariables(filter.MessageText);
        if (!text.empty()) f.CustomMessage = text;
      }
    }

    bool sending = WillSendReport();
    background = sending && (o.SendOptions & 0x80) && !ProcessInFaultingThread;
    f.StageCode = 3;

    if (handlerChoice == 1) {
      result = true;
    } else if (handlerChoice == 2) {
      // The missing parameters.
      if (!a.Params.TopOfStack) a.Params.TopOfStack = CurrentStackTop();
      f.LastFaultingThreadId = a.Params.ThreadID;
      f.StageCode = 4;

      // The call stack.
      FreeCurrentCallStack();
      std::uint32_t kinds = GetCallStackFlags(o.StackOptions);
      // An exception of a method run on the main thread and raised again in the calling
      // thread: the stack of its first raise (kept in the snapshot) shows what failed.
      bool firstRaise = false;
      if (a.Language && IsSynchronizeReraise(a.Address + 5)) {
        std::lock_guard<std::mutex> lock(StackSnapshotLock());
        const TRaiseSnapshot& snap = RaiseStackSnapshot();
        if (snap.Data && snap.Size >= kStackSlotSize && snap.Object && snap.Object == ExceptionIdentity(a.Error)) {
          firstRaise = true;
          a.Address = snap.Address;
          CurrentException().Address = snap.Address;
        }
      }
      if (a.Params.CallStack) {
        f.Stack = a.Params.CallStack;
      } else {
        f.OwnedStack = std::make_unique<TErrvaneStackList>();
        TraceFaultingStack(*f.OwnedStack, a, a.Address, 31, firstRaise);
        f.Stack = f.OwnedStack.get();
      }
      // The bug identifier.
      f.BugId = ComputeBugId(GetExeFileName(), moduleName, a.Object.ClassName(), *f.Stack);
      // The thread that started the faulting one, then the other threads.
      if (registryCopy && f.OwnedStack) {
        std::ptrdiff_t at = registryCopy->IndexOfThreadId(a.Params.ThreadID);
        if (at >= 0) TraceStarterStack(*f.OwnedStack, *registryCopy->GetItem(static_cast<std::size_t>(at)), 0, 31);
        TraceOtherThreads(*f.OwnedStack, *registryCopy, a, 31);
      }

      // Threads kept suspended while the report is made, as the options select.
      f.StageCode = 5;
      if (a.RaiseKind != rkThreadWrapper && registryCopy) {
        std::uint32_t self = CurrentThreadId();
        for (std::size_t i = 0; i < registryCopy->Count(); ++i) {
          const TErrvaneThreadRecord* r = registryCopy->GetItem(i);
          if (!r || !r->Handle || r->ThreadId == self || r->ThreadId == a.Params.ThreadID) continue;
          bool framework = r->ThreadObject != nullptr || r->ThreadId == MainThreadId;
          bool pick = (!framework && (o.RuntimeSwitches & 0x04)) ||
                      (framework && (o.RuntimeSwitches & 0x01) &&
                       !(r->ThreadId == MainThreadId && (o.RuntimeSwitches & 0x02)));
          if (pick && flowos::SuspendThreadHandle(r->Handle)) suspended.push_back(r->Handle);
        }
      }

      // -11.4 The report.
      f.StageCode = 6;
      f.HandleReport = true;
      if (o.LogSections & 0x10) {
        EnumerateModules();
        CollectProcesses();
      }
      f.StageCode = 7;
      CurrentException().CallStack = f.Stack;
      CurrentException().Options = &o;
      CurrentException().Context = a.Params.Context;
      CurrentException().ExceptionRecord = a.Params.ExceptionRecord;
      TErrvaneReport report;
      report.ClassName = a.Object.ClassName();
      report.Message = a.Object.Message;
      report.Address = a.Address;
      report.ModuleName = moduleName;
      report.ThreadId = a.Params.ThreadID;
      report.BugId = f.BugId;
      report.Handled = a.Params.Handled;
      report.CallerKind = a.CallerKind;
      report.RaiseKind = a.RaiseKind;
      report.CallStackText = CallStackText(*f.Stack, kinds);
      f.StageCode = 702;
      TErrvaneReportParts parts = BuildReportText(CollectReportInput(o, ReportFactsOf(a, report, f.FaultTime)));
      report.ReportText = parts.ReportText;
      f.ReportText = report.ReportText;
      CurrentException().ReportText = report.ReportText;
      f.StageCode = 704;
      CurrentExceptionPtr = &CurrentException();
      f.IsDuplicate = CheckDuplicateReport(o, f.BugId, true);
      report.IsDuplicate = f.IsDuplicate;
      f.StageCode = 705;
      ResetReportedError();
      f.StageCode = 706;
      SetEnvironmentFacts();
      // A CGI program's last page, as its output hook kept it.
      if (IsCGIApplication()) {
        AnsiString page = LoadTextFile(GetLastHTMLPageFileName(o));
        if (!page.empty()) SetLastPageText(page);
      }

      // A minimised main window comes back for the dialog.
      bool gui = a.CallerKind == 1 || (a.CallerKind == 0 && IsGUIApplication());
      if (gui && (o.DialogKind != 0 || (sending && (o.SendOptions & 0x11))))
        RunInFaultingThread([] { flowos::RestoreMainWindow(); });

      // The notify events, in the faulting thread.
      TErrvaneReportHandler& handler = ReportHandler();
      RunInFaultingThread([&] {
        if (a.Params.Handled)
          FireHandledExceptionNotify(f.HandleReport);
        else
          FireExceptionNotify(f.HandleReport);
        handler.Notify(report, a.Params.Handled, f.HandleReport);
      });
      f.StageCode = 8;
      if (!f.HandleReport) {
        result = true;
      } else {
        bool guiOutput = OutputOf(a.CallerKind) == TErrvaneOutput::GUI;
        bool screenshotSaved = false;
        bool screenshotWanted = false;
        // Taken whatever the output: a report delivered without a dialog carries it too.
        CaptureScreenshot();
        if (guiOutput) RegisterSendProgressWindow();
        if (o.AutoCrashAction != 0) {
          CrashTimes().push_back(fw::Now());
          while (static_cast<std::int32_t>(CrashTimes().size()) > std::max<std::int32_t>(o.AutoCrashCount, 0))
            CrashTimes().erase(CrashTimes().begin());
        }
        CustomDataList().clear();
        RunInFaultingThread([] { FireCustomDataRequest(); });
        if (!CustomDataList().empty() && (o.ShownReportItems[5] & 0x80)) {
          // Group 8 after the header: one numbered line per name=value pair.
          std::vector<std::pair<AnsiString, AnsiString>> values;
          for (const std::string& line : CustomDataList()) {
            std::size_t eq = line.find('=');
            values.emplace_back(line.substr(0, eq), eq == std::string::npos ? std::string() : line.substr(eq + 1));
          }
          InsertReportValuesSection(parts, 7, o.Text(91), values);
          report.ReportText = parts.ReportText;
          f.ReportText = report.ReportText;
          CurrentException().ReportText = report.ReportText;
        }
        f.StageCode = 9;
        ++ReportCount;
        f.StageCode = 10;
        f.LastMessage = CleanMessage(a.Object.Message);
        f.StageCode = 11;
        if (!f.FilterApplied) f.DialogState = o.DialogKind;
        DialogReportState().KindInForce = f.DialogState;
        // The output.
        if (f.DialogState != 0) {
          f.StageCode = 12;
          f.ExecuteAction = true;
          f.SendChecked = o.MailMode != 0 || o.WebMode != 0;
          f.AttachScreenshotChecked = (o.SendOptions & 0x10) != 0;
          DialogReportState().CopyToClipboardChecked = false;
          RunInFaultingThread([&] { FireExceptionAction(0, f.ExecuteAction); });
        }
        if (f.DialogState != 0 && f.ExecuteAction) {
          f.StageCode = 13;
          TErrvaneOutput output = OutputOf(a.CallerKind);
          if (output == TErrvaneOutput::GUI) {
            bool detailed = f.DialogState == 3;
            f.DialogReshown = false;
            for (int shown = 0; f.DialogState != 0 && shown < 16; ++shown) {
              if (f.DialogState == 3) detailed = true;
              if (!handler.ShowReport(report, output, f.DialogState)) {
                f.ExecuteAction = false;
                ReportError(TErrvaneErrorCode::eeShowError, "GUI");
                break;
              }
              f.DialogReshown = true;
            }
            // The address the user typed is the report's field 3.3.
            AnsiString typed = GetTypedEmailAddress();
            if (LooksLikeEmailAddress(typed)) {
              parts.Header = InsertUserEmail(parts.Header, typed);
              parts.ReportText = InsertUserEmail(parts.ReportText, typed);
            }
            if (detailed) ShowReproduceDialog();
            if (o.LogSections & 0x02) InsertReportTextSection(parts, 7, o.Text(123), o.ReproduceSteps);
            report.ReportText = parts.ReportText;
            f.ReportText = report.ReportText;
            CurrentException().ReportText = report.ReportText;
            // The picture is written after the log (below): only delivery needs it.
            screenshotWanted = f.AttachScreenshotChecked;
          } else {
            std::uint8_t state = f.DialogState;
            if (!handler.ShowReport(report, output, state)) {
              f.ExecuteAction = false;
              if (output == TErrvaneOutput::Console) ReportError(TErrvaneErrorCode::eeShowError, "Console");
            }
          }
          f.StageCode = 14;
          RunInFaultingThread([&] { FireExceptionAction(1, f.ExecuteAction); });
        }
        if (f.DialogState == 0) {
          // No dialog: the check boxes take what the options ask for, and a web host still
          // answers its request with a page of the message.
          f.SendChecked = o.MailMode != 0 || o.WebMode != 0;
          f.AttachScreenshotChecked = (o.SendOptions & 0x10) != 0;
          screenshotWanted = f.AttachScreenshotChecked;
          if (IsWebApplication()) ShowWebErrorPage(o, GetShownExceptionMessage(), "");
        }
        // The report log file.
        f.StageCode = 15;
        if (o.LogSections & 0x04) DeleteLogOnVersionChange(o, GetExeVersion());
        // A handler that ran in the faulting thread may have changed the log or the options.
        f.IsDuplicate = CheckDuplicateReport(o, f.BugId, false);
        report.IsDuplicate = f.IsDuplicate;
        // Decided before the report is stored: once stored, it would count as a duplicate.
        bool sendingNow = WillSendReport();
        if (o.KeepLogFile) handler.StoreReport(report);
        if (DialogReportState().CopyToClipboardChecked) CopyTextToClipboard(report.ReportText);
        // The screenshot file of a report to be delivered. Reducing and compressing a whole
        // screen is the slowest step after the dialog: it comes after the log, so that the
        // person who closed the dialog has the report stored at once, and a failure while
        // the picture is built cannot cost the stored report.
        if (screenshotWanted && sendingNow) screenshotSaved = SaveScreenshotPNG(GetScreenshotFileName());
        ReleaseScreenshot();
        f.StageCode = 16;
        background = sendingNow && (o.SendOptions & 0x80) && !ProcessInFaultingThread;
        if (sendingNow) {
          TErrvaneDeliveryReport delivery =
              MakeDeliveryReport(o, report.ReportText, f.BugId, report.ClassName, report.Message, f.FaultTime,
                                 ProcessInFaultingThread, screenshotSaved);
          // The delivery thread runs the after-report steps itself once it has sent.
          delivery.AfterReport = [] {
            PostReportActions();
            FreeCurrentCallStack();
            TerminateIfRequested();
          };
          background = SendErrorReport(delivery);
        }
        if (!background) PostReportActions();
      }
      for (void* h : suspended) flowos::ResumeThreadHandle(h);
      suspended.clear();
      f.StageCode = 17;
      if (!background) FreeCurrentCallStack();
      if (!TerminateRequested) {
        if (afterAction == 1) RequestTermination(1);
        if (afterAction == 2) RequestTermination(2);
      }
      if (o.RuntimeSwitches & 0x80) result = true;
    }
    f.StageCode = 18;
    if (a.RaiseKind != rkThreadWrapper && !background) TerminateIfRequested();
  } catch (...) {
    InternalError(std::to_string(f.StageCode));
  }
  for (void* h : suspended) flowos::ResumeThreadHandle(h);
  registryCopy.reset();
  // The object may go once the faulting thread resumes; a background delivery names the
  // class from its own copy.
  SetInternalErrorObject(nullptr);
  SetThreadProcessing(false);
  return result;
}

// The processing thread: a fresh stack of highest priority, so that a damaged or
// overflowing stack of the faulting thread does not stop the report.
class TExceptionThread : public fw::TThread {
 public:
  explicit TExceptionThread(TProcedureArgs& args) : args_(args) {}
  std::atomic<bool> Executing{true};
  bool Result = false;

 protected:
  void Execute() override {
    flowos::RaiseCurrentThreadPriority();
    try {
      Result = ExceptionProcedure(args_);
    } catch (...) {
    }
    Executing = false;
    SignalHandOff();
  }

 private:
  TProcedureArgs& args_;
};

}  // namespace

// ---- ExceptionEntry --------------------------------------------------------------------------

bool ExceptionEntry(const TErrvaneEntryCall& call) {
  if (!ReporterFlags().Active) return true;
  TReporterScope scope;
  TErrvaneThreadState* state = ThreadState();
  TErrvaneExceptionInfo object;
  if (call.Object) {
    object = DescribeException(call.Object);
  } else if (state && state->SavedExceptionRecord.Code && !state->LastLanguageException) {
    object = DescribeExternal(state->SavedExceptionRecord);
  } else if (state && state->LastRaiseType && state->ReportingRaise) {
    // Reported at the raise: the object being thrown is alive.
    object = DescribeThrown(static_cast<const std::type_info*>(state->LastRaiseType),
                            reinterpret_cast<void*>(state->LastRaiseObject));
  } else if (state && state->LastRaiseType) {
    object.Valid = true;
    object.Language = true;
    object.ClassChain = ClassChainOf(static_cast<const std::type_info*>(state->LastRaiseType));
  }
  if (IsClassOrDescendant(object, "EAbort")) return true;
  if (!state) return true;
  // The report, its dialogs and its log name a message: one that cannot be read (a thrown
  // value of no exception class, an empty message) is told as such, never left blank.
  if (object.Valid && object.Message.empty()) object.Message = kUnknownErrorMessage;

  const TErrvaneModuleOptions& working = WorkingOptions();
  bool pumpAllowed = !IsClassOrDescendant(object, "EStackOverflow") &&
                     !((working.RuntimeSwitches & 0x01) && !(working.RuntimeSwitches & 0x02));

  TReporterLockGuard lock;
  ReleaseEmergencyMemory();
  struct TReserveAgain {
    ~TReserveAgain() { ReserveEmergencyMemory(); }
  } reserveAgain;

  // A raise while this thread processes another is not reported.
  if (state->InEntry) return false;
  state->InEntry = true;
  struct TLeaveEntry {
    TErrvaneThreadState* s;
    ~TLeaveEntry() { s->InEntry = false; }
  } leaveEntry{state};

  bool result = true;
  TErrvaneModuleOptions* running = nullptr;
  try {
    running = &CurrentErrvaneOptions();
  } catch (...) {
  }
  if (object.Message.rfind(kSafeCallPrefix, 0) == 0 && running && !(running->RuntimeSwitches & 0x40)) return false;
  if (running && !running->Enabled) return true;

  // The parameters.
  TProcedureArgs a;
  a.Object = object;
  a.Error = call.Object;
  if (!a.Error && object.Valid && !object.Language) a.Error = MakeExternalException(state->SavedExceptionRecord);
  a.Address = call.Address ? call.Address : state->LastRaiseAddress;
  a.Language = call.Object ? object.Language : call.LanguageException || state->LastLanguageException;
  if (!object.Language) a.Language = false;
  a.RaiseKind = call.RaiseKind;
  a.Module = call.Module;
  a.CallerKind = call.CallerKind;
  a.Faulting = state;
  a.Params.Handled = call.Handled;
  a.Params.Context = call.Context ? call.Context
                                  : (state->SavedContext.ContextFlags ? &state->SavedContext : nullptr);
  a.Params.ExceptionRecord = call.ExceptionRecord ? call.ExceptionRecord
                             : state->SavedExceptionRecord.Code ? &state->SavedExceptionRecord
                                                                : nullptr;
  a.Params.CallStack = call.CallStack;
  a.Params.TopOfStack = call.TopOfStack ? call.TopOfStack : CurrentStackTop();
  a.Params.StackPoint = call.StackPoint ? call.StackPoint
                        : state->SavedContext.ContextFlags ? state->SavedContext.Sp
                                                           : state->SavedStackPointer;
  a.Params.ActiveControlClass = flowos::FocusedControlClass();
  a.Params.ActiveControlText = flowos::FocusedControlText();
  a.Params.ThreadID = call.FaultingThreadId ? call.FaultingThreadId
                      : CurrentThreadId() == HangDetectorThreadId() ? MainThreadId.load()
                                                                     : CurrentThreadId();

  if (!call.Handled) {
    std::strncpy(state->LastReportedClass, object.ClassName().c_str(), sizeof state->LastReportedClass - 1);
    state->LastReportedClass[sizeof state->LastReportedClass - 1] = '\0';
    state->LastReportedAddress = a.Address;
    state->LastReportedObject = call.Object ? ExceptionIdentity(call.Object)
                                : state->ReportingRaise ? state->LastRaiseObject
                                                        : 0;
  }

  // Where to process.
  ProcessInFaultingThread = IsClassOrDescendant(object, "EMemoryLeak") ||
                            (logos::IsLibrary(ThisModule()) && (ModuleUnitsInitializing() || ModuleUnitsFinalizing()));
  if (ProcessInFaultingThread) {
    result = ExceptionProcedure(a);
  } else {
    // The processing thread works while this thread waits, runs the routines posted to
    // it and keeps its windows alive while a dialog is open.
    std::unique_ptr<TExceptionThread> worker;
    try {
      worker = std::make_unique<TExceptionThread>(a);
      {
        // One of the reporter's own threads: never in the thread registry.
        TOwnThreadScope own;
        worker->Start();
      }
      bool isMain = CurrentThreadId() == MainThreadId;
      while (worker->Executing) {
        if (auto observe = gWaitObserver.load()) observe();
        if (isMain && pumpAllowed && DialogShowing) pumpAllowed = flowos::PumpWaitingMessages();
        RunPostedRoutine();
        // Woken at once by a posted routine or the end; every 10 ms for the messages.
        std::unique_lock<std::mutex> lock(gHandOffLock);
        gHandOff.wait_for(lock, std::chrono::milliseconds(10),
                          [&] { return gFaultingRequest.load() > 1 || !worker->Executing; });
      }
      RunPostedRoutine();
      worker->WaitFor();
      result = worker->Result;
    } catch (...) {
      // The wait failed: the processing thread is ended where it is (exit code 1). Its
      // object is left alone: a thread ended from outside cannot be joined or freed safely.
      if (worker && worker->ThreadID() && !worker->Finished()) {
        flowos::TerminateThreadById(worker->ThreadID(), 1);
        static_cast<void>(worker.release());
      }
    }
  }
  const auto* thrownType = static_cast<const std::type_info*>(state->LastRaiseType);
  auto* thrownObject = reinterpret_cast<void*>(state->LastRaiseObject);
  ClearRaiseState(*state);
  CurrentExceptionPtr = nullptr;
  // The caller of a safecall routine raises it again with this message: the prefix tells
  // the reporter there that it has been reported.
  if (a.RaiseKind == rkSafeCall) {
    if (call.Object)
      PrefixSafeCallMessage(call.Object);
    else if (state->ReportingRaise)
      PrefixThrownSafeCallMessage(thrownType, thrownObject);
  }
  return result;
}

bool EntryFromCall(const TErrvaneEntryCall& call) { return ExceptionEntry(call); }

}  // namespace errvane
