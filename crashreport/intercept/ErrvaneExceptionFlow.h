// The exception flow: every exception the reporter handles, whoever caught it, ends in the
// central entry ExceptionEntry. It serialises the processing under ReporterLock, guards
// against re-entry per thread and runs ExceptionProcedure in a processing thread of highest
// priority while the faulting thread waits (or in the faulting thread itself where that
// must be). ExceptionProcedure takes the faulting module's options, applies the exception
// filters, traces the call stacks, computes the bug identifier, builds the report and hands
// it to the report handler (the dialogs, the report log file and delivery stand behind
// that handler).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "framework/rtl/Types.h"

#include "crashreport/intercept/ErrvaneEntry.h"

namespace errvane {

using fw::AnsiString;

class TErrvaneModuleOptions;
struct TErrvaneModuleInfo;
class TErrvaneStackList;
struct TErrvaneThreadState;

// ---- The exception object ------------------------------------------------------------

// What the flow knows of an exception: its class and the classes it derives from (names
// without namespace, the class itself first), its message and whether a throw raised it.
// Operating-system exceptions carry their code.
struct TErrvaneExceptionInfo {
  bool Valid = false;
  std::vector<AnsiString> ClassChain;
  AnsiString Message;
  bool Language = false;
  std::uint32_t Code = 0;
  const AnsiString& ClassName() const;
};

// The texts a report gives an exception whose type or message cannot be told (a thrown value
// of no class, an exception whose message is empty).
inline constexpr const char* kUnknownExceptionType = "Unknown exception type";
inline constexpr const char* kUnknownErrorMessage = "Unknown error message.";

// The class chain of a thrown type (through the run-time's type information).
std::vector<AnsiString> ClassChainOf(const std::type_info* type);
// Describes a thrown object: `object` is the thrown object itself.
TErrvaneExceptionInfo DescribeThrown(const std::type_info* type, void* object);
// Describes an exception held by an exception pointer (null: not valid).
TErrvaneExceptionInfo DescribeException(const std::exception_ptr& error);
// The identity of an exception object (the same for every pointer to it; 0 for none).
std::uintptr_t ExceptionIdentity(const std::exception_ptr& error);
// Puts "[SafeCall Exception]: " before the message of an exception of the framework's
// exception class unless the message holds it already.
void PrefixSafeCallMessage(const std::exception_ptr& error);
// The same for an object being thrown (not yet held by an exception pointer).
void PrefixThrownSafeCallMessage(const std::type_info* type, void* object);
// True when one of the classes of the chain has that name (upper-cased, trimmed).
bool IsClassOrDescendant(const TErrvaneExceptionInfo& info, std::string_view className);

// ---- Records -------------------------------------------------------------------------

struct TExceptNotifyParams {
  bool Handled = false;
  const void* Context = nullptr;          // TErrvaneSavedContext
  const void* ExceptionRecord = nullptr;  // TErrvaneSavedRecord
  TErrvaneStackList* CallStack = nullptr;
  std::uintptr_t TopOfStack = 0;
  std::uintptr_t StackPoint = 0;
  std::uint32_t ThreadID = 0;
  AnsiString ActiveControlClass;
  AnsiString ActiveControlText;
};

// The exception of the report being made (CurrentException() of the entry link) is
// addressed by CurrentExceptionPtr while a report is made; null otherwise.
extern std::atomic<TErrvaneExceptionRecord*> CurrentExceptionPtr;

// ---- The report handler ----------------------------------------------------------------

// One report as the flow hands it on.
struct TErrvaneReport {
  AnsiString ClassName;
  AnsiString Message;
  std::uintptr_t Address = 0;
  AnsiString ModuleName;
  std::uint32_t ThreadId = 0;
  AnsiString BugId;
  bool Handled = false;
  std::uint8_t CallerKind = 0;
  std::uint8_t RaiseKind = 0;
  AnsiString CallStackText;  // one line per shown entry
  AnsiString ReportText;     // the whole report, CR LF line breaks
  // The report already stands in the report log file (it was counted there).
  bool IsDuplicate = false;
};

enum class TErrvaneOutput : std::uint8_t { Console, Web, GUI };

// Where reports go. The dialogs, the report log file and delivery plug in here; the default
// handler writes console reports to standard output, keeps the last report and its text in
// memory, sends GUI reports to the debugger output and appends reports to the report log
// file.
class TErrvaneReportHandler {
 public:
  virtual ~TErrvaneReportHandler() = default;
  // The notify events (run in the faulting thread); clearing handleReport cancels the report.
  virtual void Notify(const TErrvaneReport& report, bool handled, bool& handleReport) {}
  // Shows the report in the output's way. dialogState is the dialog kind in force (1 message
  // box, 2 short dialog, 3 detailed); a dialog may switch it to another kind, and the flow
  // shows it again while it is not 0. False when the output failed.
  virtual bool ShowReport(const TErrvaneReport& report, TErrvaneOutput output, std::uint8_t& dialogState) = 0;
  // Appends the report to the report log file.
  virtual void StoreReport(const TErrvaneReport& report) = 0;
};

// The handler in force; never null (the default one when none was set).
TErrvaneReportHandler& ReportHandler();
// Sets the handler (not owned; null brings the default back).
void SetReportHandler(TErrvaneReportHandler* handler);
// Called on every round of the faulting thread's wait for the processing thread; a failure it
// raises is a failure of that wait (tests use it). Null: none.
void SetProcessingWaitObserver(void (*observer)());
// What the default handler kept: the number of reports and the last one.
int DefaultHandlerReportCount();
TErrvaneReport DefaultHandlerLastReport();

// ---- The flow --------------------------------------------------------------------------

// The central entry (the arguments of the caller); True when the caller should go on with
// its own handling of the exception.
bool ExceptionEntry(const TErrvaneEntryCall& call);
// The same, as installed into the entry link at start-up.
bool EntryFromCall(const TErrvaneEntryCall& call);

// Runs the routine in the thread of the exception being reported (see the flow's waiting
// loop); failures of the routine are swallowed.
void RunInFaultingThread(const std::function<void()>& routine);
// True while a routine runs through RunInFaultingThread.
bool RunningInFaultingThread();

bool WillSendReport();
// The registry entry whose options a report uses. The module holding the address when it
// carries debug data (stage 101); else the module the caller names (102); else, or when
// that one carries no debug data either, the other module (103): the main module when the
// caller names this module, this module otherwise. The other module's entry also when the
// options chosen so far ask for it (runtime switch bit 3) and it carries debug data.
// `given` and `other` are asked only when needed (either may answer null); `stage` receives
// the last stage reached.
TErrvaneModuleInfo* ChooseOptionsEntry(TErrvaneModuleInfo* atAddress, const std::function<TErrvaneModuleInfo*()>& given,
                                       const std::function<TErrvaneModuleInfo*()>& other, int& stage);
// Index of the first active filter of the options that matches, -1 when none.
int MatchFilter(const TErrvaneModuleOptions& options, const TErrvaneExceptionInfo& object, bool handled);
// The bug identifier: 4 upper-case hexadecimal digits of the CRC-16 of the application,
// module and class texts and of the unit, class, procedure and line-in-procedure of every
// line entry of the first entry's thread.
AnsiString ComputeBugId(const AnsiString& applicationText, const AnsiString& moduleText,
                        const AnsiString& classText, const TErrvaneStackList& stack);
// What the focused control's text shows in a report (see flowos::FocusedControlText).
AnsiString ShownControlText(const AnsiString& className, const AnsiString& text, bool multiLine, bool password);
// The shown text of a call stack (entries of kinds in `kinds`, bit k = kind k).
AnsiString CallStackText(const TErrvaneStackList& stack, std::uint32_t kinds);
// The message with every character below 32 but CR and LF replaced by a blank.
AnsiString CleanMessage(std::string_view message);

// Drops every registry entry whose module file changed on disk since it was registered (it
// is registered again on its next use).
void RefreshModuleRegistry();

void SetShownMessage(const AnsiString& text);
AnsiString GetShownExceptionMessage();
// The message of the last report made.
AnsiString LastMessage();
void SetEnvironmentFacts();
void FreeCurrentCallStack();
// Resets the flow's state (start-up and shut-down).
void ResetFlowState();
// The stage ExceptionProcedure reached last.
int StageCode();
// The local date-time at which the exception being processed was taken up (valid while
// CurrentExceptionPtr is set).
double ProcessedExceptionTime();

// ---- Platform layer ----------------------------------------------------------------------
namespace flowos {
// One other thread whose stack is copied while it is briefly suspended; the buffer is made
// before any thread is suspended (a suspended thread may hold the heap's lock).
struct TThreadCapture {
  std::uint32_t ThreadId = 0;
  void* Handle = nullptr;
  std::uintptr_t StackTop = 0;
  std::uintptr_t Ip = 0;
  std::uintptr_t Sp = 0;
  std::vector<std::uint8_t> Buffer;  // sized by the caller
  std::size_t Copied = 0;
  bool Ok = false;
};
// Suspends every thread of the list, copies each one's context and stack into its buffer,
// resumes them all.
void CaptureThreads(std::vector<TThreadCapture>& threads);
bool SuspendThreadHandle(void* handle);
void ResumeThreadHandle(void* handle);
void RaiseCurrentThreadPriority();
// Handles up to 11 waiting messages (input messages dropped with a beep); false at WM_QUIT
// or on failure.
bool PumpWaitingMessages();
void SleepMs(unsigned ms);
// Ends the thread at once with the exit code.
void TerminateThreadById(std::uint32_t threadId, std::uint32_t exitCode);
void SetEnvironment(const char* name, const AnsiString& value);
bool WriteStandardOutput(const AnsiString& text);
void DebugText(const AnsiString& text);
AnsiString ModuleFileName(std::uintptr_t module);
// Brings the process's main window back when it is minimised and makes it the foreground
// window.
void RestoreMainWindow();
// The window class of the focused control (up to 256 characters) and its text: empty for a
// Unicode window; for an edit or memo class (or a multi-line window) the text, every
// character replaced by "*" in a password edit.
AnsiString FocusedControlClass();
AnsiString FocusedControlText();
}  // namespace flowos

}  // namespace errvane
