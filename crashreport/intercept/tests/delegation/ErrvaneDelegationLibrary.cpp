// A library that carries the reporter, for the tests that load it into a program that
// carries the reporter too (the library then hands its work to the program's reporter) and
// into one that does not (the library keeps its own). Its reporter starts when the host
// calls ErrvaneTestStart; every other export drives or reads one behaviour.
#include "framework/vcl/Win.h"

#include <atomic>
#include <cstdlib>
#include <cstdint>
#include <memory>
#include <string>

#include "crashreport/intercept/ErrvaneExceptionFlow.h"
#include "crashreport/intercept/ErrvaneExceptionLog.h"
#include "crashreport/intercept/ErrvaneExports.h"
#include "crashreport/intercept/ErrvaneHang.h"
#include "crashreport/intercept/ErrvaneHostHooks.h"
#include "crashreport/intercept/ErrvaneModules.h"
#include "crashreport/intercept/ErrvaneObjects.h"
#include "crashreport/intercept/ErrvaneUtils.h"
#include "crashreport/intercept/ErrvaneOptions.h"
#include "crashreport/intercept/ErrvaneThreads.h"
#include "framework/rtl/SysUtils.h"

#define TEST_EXPORT extern "C" __declspec(dllexport)

namespace {

class ELibraryTestError : public fw::Exception {
 public:
  using fw::Exception::Exception;
};

// Counts the reports this library's own reporter makes.
class TCountingHandler : public errvane::TErrvaneReportHandler {
 public:
  bool ShowReport(const errvane::TErrvaneReport&, errvane::TErrvaneOutput, std::uint8_t& dialogState) override {
    ++Reports;
    dialogState = 0;
    return true;
  }
  void StoreReport(const errvane::TErrvaneReport&) override {}
  std::atomic<int> Reports{0};
};

TCountingHandler gHandler;
std::atomic<int> gNotifies{0};
std::string gNotifiedObjectClass;
bool gNotifiedObjectIsOwn = false;
std::uintptr_t gNotifiedRaiseAddress = 0;
std::shared_ptr<errvane::TErrvaneEventHandlers> gEvents;

__attribute__((noinline)) void FailInLibrary(const char16_t* message) { throw ELibraryTestError(message); }

HANDLE gThreadRelease = nullptr;

DWORD WINAPI LibraryThread(LPVOID) {
  WaitForSingleObject(gThreadRelease, INFINITE);
  // Through this library's import, as its own threads end.
  ExitThread(0);
}

}  // namespace

// Starts the library's reporter. mainInstance -1 leaves the main instance to the process;
// any other value stands for what the host's run-time gives (0: none). 1 when it runs.
TEST_EXPORT int ErrvaneTestStart(std::intptr_t mainInstance) {
  if (mainInstance != -1) errvane::SetMainInstanceOverride(mainInstance);
  errvane::StartReporter();
  if (!errvane::ReporterFlags().Active) return 0;
  errvane::TErrvaneModuleOptions& o = errvane::CurrentErrvaneOptions();
  o.SetAutoCrashAction(0);
  o.SetKeepLogFile(false);
  o.SetMailMode(0);
  o.SetWebMode(0);
  errvane::SetReportHandler(&gHandler);
  gEvents = std::make_shared<errvane::TErrvaneEventHandlers>();
  gEvents->OnExceptionNotify = [](errvane::TErrvaneExceptionRecord&, bool&) {
    ++gNotifies;
    // What this library's record of the thread names as its last raised object meanwhile.
    errvane::TErrvaneThreadState* s = errvane::ThreadState();
    const void* object = s ? reinterpret_cast<const void*>(s->LastRaiseObject) : nullptr;
    const void* classPointer = nullptr;
    gNotifiedObjectClass = object ? errvane::ClassNameOf(object) : std::string();
    gNotifiedObjectIsOwn = object && errvane::SafeRead(object, &classPointer, sizeof classPointer) &&
                           errvane::ModuleHandleOfAddress(classPointer) == errvane::ThisModule();
    gNotifiedRaiseAddress = s ? s->LastRaiseAddress : 0;
  };
  errvane::RegisterEventHandlers(gEvents);
  gThreadRelease = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  return 1;
}

TEST_EXPORT int ErrvaneTestDelegates() { return errvane::ReporterFlags().DelegateToMain ? 1 : 0; }
TEST_EXPORT std::uintptr_t ErrvaneTestMainModule() { return errvane::ReporterFlags().MainModule; }
TEST_EXPORT int ErrvaneTestOwnReports() { return gHandler.Reports; }
TEST_EXPORT int ErrvaneTestNotifies() { return gNotifies; }
// The last raised object the last notify event saw: its class name (into a buffer of 64),
// whether it is of this library's classes, and its raise address; and the thread's last
// raised object now.
TEST_EXPORT int ErrvaneTestNotifiedObject(char* className, std::uintptr_t* raiseAddress, std::uintptr_t* now) {
  lstrcpynA(className, gNotifiedObjectClass.c_str(), 64);
  *raiseAddress = gNotifiedRaiseAddress;
  errvane::TErrvaneThreadState* s = errvane::ThreadState();
  *now = s ? s->LastRaiseObject : 0;
  return gNotifiedObjectIsOwn ? 1 : 0;
}

// Fails and hands the failure to the reporter as a framework's handler does.
TEST_EXPORT void ErrvaneTestFailHandled() {
  try {
    FailInLibrary(u"The library failed.");
  } catch (...) {
    errvane::ManageCaughtException(errvane::ckFramework);
  }
}

// Raises and catches; the raise address this library's reporter recorded.
TEST_EXPORT std::uintptr_t ErrvaneTestRaiseAndCatch() {
  try {
    FailInLibrary(u"Caught in the library.");
  } catch (const ELibraryTestError&) {
  }
  errvane::TErrvaneThreadState* s = errvane::ThreadState();
  return s ? s->LastRaiseAddress : 0;
}

// At the library's unload its exit handlers run under the loader's lock. One that fails and
// hands the failure to the reporter gets its report made there, in that thread; `done`
// then hears how many reports this library made.
void (*gAtUnload)(int) = nullptr;
TEST_EXPORT void ErrvaneTestFailAtUnload(void (*done)(int)) {
  gAtUnload = done;
  std::atexit([] {
    try {
      FailInLibrary(u"Failed at unload.");
    } catch (...) {
      errvane::ManageCaughtException(errvane::ckFramework);
    }
    gAtUnload(gHandler.Reports);
  });
}

// A thread of the library that ends when released; made suspended on request.
TEST_EXPORT HANDLE ErrvaneTestMakeThread(int suspended, DWORD* threadId) {
  return CreateThread(nullptr, 0, &LibraryThread, nullptr, suspended ? CREATE_SUSPENDED : 0, threadId);
}
TEST_EXPORT DWORD ErrvaneTestResumeThread(HANDLE thread) { return ResumeThread(thread); }
TEST_EXPORT void ErrvaneTestReleaseThreads() { SetEvent(gThreadRelease); }

// Whether the library's own record of a thread exists.
TEST_EXPORT int ErrvaneTestKnowsThread(DWORD threadId) {
  errvane::TErrvaneThreadsList* list = errvane::ThreadRegistry();
  return list && list->IndexOfThreadId(threadId) >= 0 ? 1 : 0;
}

// Sets the library's run-time switches and its hang detection; 1 when its detector runs.
TEST_EXPORT int ErrvaneTestHangDetection(std::uint16_t runtimeSwitches, int on) {
  errvane::TErrvaneModuleOptions& o = errvane::CurrentErrvaneOptions();
  o.SetRuntimeSwitches(runtimeSwitches);
  o.SetEnabled(true);
  o.SetHangDetection(on != 0);
  return errvane::HangDetectionRunning() ? 1 : 0;
}

// The id of the library's hang detector once its thread runs; 0 before.
TEST_EXPORT DWORD ErrvaneTestHangDetectorThread() { return errvane::HangDetectorThreadId(); }
