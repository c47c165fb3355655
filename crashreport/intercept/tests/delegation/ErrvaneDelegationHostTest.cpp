// A program that carries the reporter (its image has the embedded data block) loads a
// library that carries it too: the library's reporter hands its exceptions, raises and
// thread notices to this program's reporter, which makes the reports. A second copy of the
// library, started as if the host gave no main instance, finds this program by itself.
#include <gtest/gtest.h>

#include "framework/vcl/Win.h"

#include <mutex>
#include <string>
#include <vector>

#include "crashreport/intercept/ErrvaneExceptionFlow.h"
#include "crashreport/intercept/ErrvaneExceptionLog.h"
#include "crashreport/intercept/ErrvaneModules.h"
#include "crashreport/intercept/ErrvaneOptions.h"
#include "crashreport/intercept/ErrvaneRaise.h"
#include "crashreport/intercept/ErrvaneThreads.h"
#include "framework/os/tests/OwnFolder.h"

using namespace errvane;

namespace {

class TRecordingHandler : public TErrvaneReportHandler {
 public:
  bool ShowReport(const TErrvaneReport& report, TErrvaneOutput, std::uint8_t& dialogState) override {
    std::lock_guard<std::mutex> lock(Lock);
    Reports.push_back(report);
    dialogState = 0;
    return true;
  }
  void StoreReport(const TErrvaneReport&) override {}
  std::size_t Count() {
    std::lock_guard<std::mutex> lock(Lock);
    return Reports.size();
  }
  std::mutex Lock;
  std::vector<TErrvaneReport> Reports;
};

// One loaded copy of the test library and its exports.
struct TLibrary {
  HMODULE Module = nullptr;
  template <typename F>
  F Get(const char* name) const {
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(Module, name)));
  }
  int Start(std::intptr_t mainInstance) const { return Get<int (*)(std::intptr_t)>("ErrvaneTestStart")(mainInstance); }
  int Delegates() const { return Get<int (*)()>("ErrvaneTestDelegates")(); }
  std::uintptr_t MainModule() const { return Get<std::uintptr_t (*)()>("ErrvaneTestMainModule")(); }
  int OwnReports() const { return Get<int (*)()>("ErrvaneTestOwnReports")(); }
  int Notifies() const { return Get<int (*)()>("ErrvaneTestNotifies")(); }
  void FailHandled() const { Get<void (*)()>("ErrvaneTestFailHandled")(); }
  std::uintptr_t RaiseAndCatch() const { return Get<std::uintptr_t (*)()>("ErrvaneTestRaiseAndCatch")(); }
  HANDLE MakeThread(bool suspended, DWORD* id) const {
    return Get<HANDLE (*)(int, DWORD*)>("ErrvaneTestMakeThread")(suspended ? 1 : 0, id);
  }
  DWORD ResumeThread(HANDLE h) const { return Get<DWORD (*)(HANDLE)>("ErrvaneTestResumeThread")(h); }
  void ReleaseThreads() const { Get<void (*)()>("ErrvaneTestReleaseThreads")(); }
  int KnowsThread(DWORD id) const { return Get<int (*)(DWORD)>("ErrvaneTestKnowsThread")(id); }
  int HangDetection(std::uint16_t switches, bool on) const {
    return Get<int (*)(std::uint16_t, int)>("ErrvaneTestHangDetection")(switches, on ? 1 : 0);
  }
  DWORD HangDetectorThread() const { return Get<DWORD (*)()>("ErrvaneTestHangDetectorThread")(); }
};

// A copy of the library under another file name: one more module with its own reporter.
std::string CopyOfLibrary() {
  // In a folder of the program's own: another run's copy (loaded, so it cannot be replaced)
  // is never in the way.
  static const fw::os::testing::OwnTempFolder folder("errvane-delegation-");
  if (folder.Path().empty()) return {};
  std::string copy = (folder / "ErrvaneDelegationCopy.dll").string();
  return CopyFileA(ERRVANE_DELEGATION_LIBRARY, copy.c_str(), FALSE) ? copy : std::string();
}

class DelegationTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    StartReporter();
    ASSERT_TRUE(ReporterFlags().Active.load()) << "the test image carries no data block";
    CurrentErrvaneOptions().SetAutoCrashAction(0);
    library_.Module = LoadLibraryA(ERRVANE_DELEGATION_LIBRARY);
    ASSERT_NE(library_.Module, nullptr) << ERRVANE_DELEGATION_LIBRARY;
    ASSERT_EQ(library_.Start(-1), 1) << "the library's reporter did not start";
  }
  void SetUp() override {
    ASSERT_NE(library_.Module, nullptr);
    SetReportHandler(&handler_);
  }
  void TearDown() override { SetReportHandler(nullptr); }
  static TLibrary library_;
  TRecordingHandler handler_;
};
TLibrary DelegationTest::library_;

TEST_F(DelegationTest, TheLibraryDelegatesToTheProgram) {
  EXPECT_EQ(library_.Delegates(), 1);
  EXPECT_EQ(library_.MainModule(), reinterpret_cast<std::uintptr_t>(GetModuleHandleW(nullptr)));
  // The program itself has nobody to delegate to.
  EXPECT_FALSE(ReporterFlags().DelegateToMain.load());
}

TEST_F(DelegationTest, AnExceptionOfTheLibraryIsReportedByTheProgram) {
  int notifies = library_.Notifies();
  library_.FailHandled();
  ASSERT_EQ(handler_.Count(), 1u);
  EXPECT_EQ(handler_.Reports[0].Message, "The library failed.");
  EXPECT_NE(handler_.Reports[0].ClassName.find("ELibraryTestError"), std::string::npos) << handler_.Reports[0].ClassName;
  EXPECT_EQ(library_.OwnReports(), 0);
  // The program's reporter fires the library's own event handlers through its exports.
  EXPECT_EQ(library_.Notifies(), notifies + 1);
}

TEST_F(DelegationTest, TheProgramRecordsTheLibrarysRaises) {
  TErrvaneThreadState* s = ThreadState();
  ASSERT_NE(s, nullptr);
  s->LastRaiseAddress = 0;
  s->LastLanguageException = false;
  std::uintptr_t address = library_.RaiseAndCatch();
  ASSERT_NE(address, 0u);
  // Raised in the library's code, recorded in this program's record of the thread.
  EXPECT_EQ(ModuleHandleOfAddress(reinterpret_cast<const void*>(address)),
            reinterpret_cast<std::uintptr_t>(library_.Module));
  EXPECT_EQ(s->LastRaiseAddress, address);
  EXPECT_TRUE(s->LastLanguageException);
  {
    std::lock_guard<std::mutex> lock(StackSnapshotLock());
    EXPECT_EQ(RaiseStackSnapshot().ThreadId, GetCurrentThreadId());
    EXPECT_GT(RaiseStackSnapshot().Size, 0u);
  }
  // A raise the library catches itself is no report of the program's.
  EXPECT_EQ(handler_.Count(), 0u);
  EXPECT_EQ(library_.OwnReports(), 0);
}

// The program hands the library's event an operating-system exception whose object is of
// the program's classes: while the library's handlers run, the library's record of the
// thread names an object of the library's own, made from the exception record; it goes
// with the event.
TEST_F(DelegationTest, ALibrarysEventSeesAnObjectOfItsOwnForASystemException) {
  TErrvaneSavedRecord os;
  os.Code = 0xC0000005;
  os.Address = 0x1234;
  os.NumberParameters = 2;
  os.Parameters[0] = 1;
  os.Parameters[1] = 0x10;
  TErrvaneExceptionRecord record;
  record.Object = MakeExternalException(os);
  record.ExceptionRecord = &os;
  record.Address = os.Address;
  using TNotify = void (*)(const TErrvaneExceptionRecord*, bool*);
  auto notify = library_.Get<TNotify>("Errvane_ExceptionNotifyEvent");
  ASSERT_NE(notify, nullptr);
  int notifies = library_.Notifies();
  bool handle = true;
  notify(&record, &handle);
  ASSERT_EQ(library_.Notifies(), notifies + 1);
  char className[64] = {};
  std::uintptr_t raiseAddress = 0, now = 1;
  int own = library_.Get<int (*)(char*, std::uintptr_t*, std::uintptr_t*)>("ErrvaneTestNotifiedObject")(
      className, &raiseAddress, &now);
  EXPECT_STREQ(className, "EAccessViolation");
  EXPECT_EQ(own, 1);
  EXPECT_EQ(raiseAddress, 0x1234u);
  EXPECT_EQ(now, 0u);
}

TEST_F(DelegationTest, TheProgramKeepsTheRecordsOfTheLibrarysThreads) {
  TErrvaneThreadsList* list = ThreadRegistry();
  ASSERT_NE(list, nullptr);
  struct TCase {
    bool Suspended;
  } cases[] = {{true}, {false}};
  std::vector<HANDLE> threads;
  std::vector<DWORD> ids;
  for (const TCase& c : cases) {
    DWORD id = 0;
    HANDLE h = library_.MakeThread(c.Suspended, &id);
    ASSERT_NE(h, nullptr);
    threads.push_back(h);
    ids.push_back(id);
    // Registered here before its first instruction.
    std::ptrdiff_t i = list->IndexOfThreadId(id);
    ASSERT_GE(i, 0) << "suspended " << c.Suspended;
    list->BeginRead();
    TErrvaneThreadRecord r = *list->GetItem(static_cast<std::size_t>(i));
    list->EndRead();
    EXPECT_TRUE(r.IsCopy);
    EXPECT_EQ(r.Handle, h);
    // A thread made running was resumed through the hook: its starter is recorded.
    EXPECT_EQ(r.StarterThreadId, c.Suspended ? 0u : GetCurrentThreadId());
    if (c.Suspended) {
      EXPECT_EQ(library_.ResumeThread(h), 1u);
      list->BeginRead();
      std::ptrdiff_t j = list->IndexOfThreadId(id);
      TErrvaneThreadRecord resumed = j >= 0 ? *list->GetItem(static_cast<std::size_t>(j)) : TErrvaneThreadRecord();
      list->EndRead();
      EXPECT_EQ(resumed.StarterThreadId, GetCurrentThreadId());
      EXPECT_GT(resumed.StarterStackSize, 0u);
      EXPECT_TRUE(resumed.IsCopy);
    }
  }
  library_.ReleaseThreads();
  for (std::size_t k = 0; k < threads.size(); ++k) {
    ASSERT_EQ(WaitForSingleObject(threads[k], INFINITE), WAIT_OBJECT_0);
    // The thread's end through the library's ExitThread removed both records.
    EXPECT_LT(list->IndexOfThreadId(ids[k]), 0);
    EXPECT_EQ(library_.KnowsThread(ids[k]), 0);
    CloseHandle(threads[k]);
  }
}

TEST_F(DelegationTest, TheLibraryLeavesHangDetectionToTheProgramWhenTheSwitchSaysSo) {
  struct TCase {
    std::uint16_t Switches;
    int Running;
  } cases[] = {{0x08, 0}, {0x00, 1}};
  for (const TCase& c : cases) {
    EXPECT_EQ(library_.HangDetection(c.Switches, true), c.Running) << "switches " << c.Switches;
    EXPECT_EQ(library_.HangDetection(c.Switches, false), 0);
  }
}

TEST_F(DelegationTest, ALibraryInAHostThatGivesNoMainInstanceAdoptsTheProgram) {
  std::string copy = CopyOfLibrary();
  ASSERT_FALSE(copy.empty());
  TLibrary second;
  second.Module = LoadLibraryA(copy.c_str());
  ASSERT_NE(second.Module, nullptr);
  ASSERT_EQ(second.Start(0), 1);
  EXPECT_EQ(second.Delegates(), 1);
  EXPECT_EQ(second.MainModule(), reinterpret_cast<std::uintptr_t>(GetModuleHandleW(nullptr)));
  second.FailHandled();
  EXPECT_EQ(handler_.Count(), 1u);
  EXPECT_EQ(second.OwnReports(), 0);
  // Not unloaded: its hooks stay in its own imports only, but its threads and exit handler
  // belong to the process's end.
}

}  // namespace

namespace {

TEST_F(DelegationTest, TheLibrarysOwnThreadsAreRegisteredNowhere) {
  ASSERT_EQ(library_.HangDetection(0x00, true), 1);
  // The detector tells its id once it runs.
  DWORD id = 0;
  while ((id = library_.HangDetectorThread()) == 0) Sleep(1);
  TErrvaneThreadsList* list = ThreadRegistry();
  ASSERT_NE(list, nullptr);
  EXPECT_LT(list->IndexOfThreadId(id), 0);
  EXPECT_EQ(library_.KnowsThread(id), 0);
  EXPECT_EQ(library_.HangDetection(0x00, false), 0);
}

}  // namespace
