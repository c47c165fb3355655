#include "crashreport/intercept/ErrvaneLastChance.h"

#include "crashreport/intercept/ErrvaneExceptionFlow.h"
#include "crashreport/intercept/ErrvaneExceptionLog.h"
#include "crashreport/intercept/ErrvaneOptions.h"
#include "crashreport/intercept/ErrvaneRaise.h"
#include "crashreport/intercept/ErrvaneStack.h"
#include "crashreport/intercept/ErrvaneThreads.h"
#include "crashreport/report/ErrvaneDelivery.h"
#include "crashreport/report/ErrvaneProcesses.h"
#include "crashreport/report/ErrvaneScreenshot.h"

namespace errvane {

namespace {
// The code of a C++ throw travelling through the system's dispatcher: when no frame takes
// it, the run-time's own filter lets it go back to the throw, which then calls terminate.
constexpr std::uint32_t kGccThrowMask = 0x20FFFFFF;
constexpr std::uint32_t kGccThrowCode = 0x20474343;
}  // namespace

void InstallLastChanceFilter() { lastos::SetFilter(); }
void UninstallLastChanceFilter() { lastos::RestoreFilter(); }

bool ReportFromFilter(const std::exception_ptr& object, const TErrvaneSavedRecord& record,
                      const TErrvaneSavedContext& context, std::uint32_t faultingThread, std::uintptr_t stackTop) {
  if (!ReporterFlags().Active) return false;
  TErrvaneThreadState* state = ThreadState();
  if (!faultingThread && state && state->SavedStackPointer == 0) {
    state->SavedStackPointer = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    state->SavedContext.ContextFlags = 0;
    state->SavedExceptionRecord = TErrvaneSavedRecord{};
  }
  TErrvaneEntryCall call;
  call.Object = object;
  call.Address = record.Address;
  call.LanguageException = false;
  call.Context = &context;
  call.ExceptionRecord = &record;
  call.StackPoint = context.Sp;
  call.Module = ThisModule();
  call.CallerKind = ckPlain;
  call.RaiseKind = rkOrdinary;
  call.FaultingThreadId = faultingThread;
  call.TopOfStack = stackTop;
  ExceptionEntry(call);
  return true;
}

bool LastChanceReport(const TErrvaneSavedRecord& record, const TErrvaneSavedContext& context,
                      std::uint32_t faultingThread, std::uintptr_t stackTop) {
  if ((record.Code & kGccThrowMask) == kGccThrowCode && !(record.Flags & 1)) return false;
  if (!ReporterFlags().Enabled || !ReporterFlags().Active) return false;
  // Raised by a call of the system's raise routine: reported where that call was made, with
  // the stack as the call left it (the system's routine is no place of the program's).
  TErrvaneSavedRecord raised = record;
  TErrvaneSavedContext raisedContext = context;
  if (TErrvaneThreadState* s = faultingThread ? nullptr : ThreadState();
      s && IsRecordedRaiseCall(*s, record, context.Sp)) {
    raised.Address = s->SavedExceptionRecord.Address;
    raisedContext = s->SavedContext;
  }
  // Reported already (by the raise capture or a handler) when the message is the last one.
  AnsiString message = CleanMessage(ExternalMessage(raised));
  if (message != LastMessage())
    ReportFromFilter(MakeExternalException(raised), raised, raisedContext, faultingThread, stackTop);
  // The process ends next: a report still being sent in the background goes out first.
  WaitForBackgroundDelivery();
  return true;
}

void RequestTermination(std::uint8_t action) {
  if (!ReporterFlags().Active) return;
  TerminateRequested = true;
  if (CurrentExceptionPtr.load()) {
    WorkingOptions().SetTerminateAction(action);
  } else {
    try {
      CurrentErrvaneOptions().SetTerminateAction(action);
    } catch (...) {
      WorkingOptions().SetTerminateAction(action);
    }
  }
}

bool AutoCrashDue(const std::vector<double>& times, std::int32_t count, std::int32_t periodMinutes) {
  if (count <= 0 || times.size() != static_cast<std::size_t>(count)) return false;
  return times.back() - times.front() <= periodMinutes / 1440.0;
}

void PostReportActions() {
  // The report's screenshot file has been sent (or was not wanted).
  try {
    ForceDeleteFile(GetScreenshotFileName());
  } catch (...) {
  }
  if (IsInsideIDE()) return;
  const TErrvaneModuleOptions& o = WorkingOptions();
  if (o.AutoCrashAction != 0 && AutoCrashDue(CrashTimes(), o.AutoCrashCount, o.AutoCrashPeriodMinutes))
    RequestTermination(o.AutoCrashAction);
}

void TerminateIfRequested() {
  if (TerminateRequested) TerminateProcessOrRestart(WorkingOptions().TerminateAction == 2);
}

void TerminateProcessOrRestart(bool restart) {
  // A restart that cannot start the new process still ends this one.
  if (restart) lastos::StartAgain(StartFolder.c_str());
  lastos::TerminateNow(1);
}

}  // namespace errvane
