// The reporter running for real in this program: its image carries the embedded data block
// (written after linking), the reporter is started for the whole process, and exceptions
// thrown here are caught, traced with unit, procedure and line and handed to the report
// handler. Exceptions that end a program are raised in a child run of this same program.
#include <gtest/gtest.h>

#include "framework/vcl/Win.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "framework/rtl/SysUtils.h"
#include "framework/rtl/Threads.h"
#include "framework/vcl/Application.h"

#include "crashreport/intercept/ErrvaneExceptionFlow.h"
#include "crashreport/intercept/ErrvaneExceptionLog.h"
#include "crashreport/intercept/ErrvaneExports.h"
#include "crashreport/intercept/ErrvaneLeakReport.h"
#include "crashreport/intercept/ErrvaneInternalErrors.h"
#include "crashreport/intercept/ErrvaneObjects.h"
#include "crashreport/intercept/ErrvaneUtils.h"
#include "crashreport/report/ErrvaneSockets.h"
#include "crashreport/intercept/ErrvaneHostHooks.h"
#include "crashreport/intercept/ErrvaneLastChance.h"
#include "crashreport/intercept/ErrvaneOptions.h"
#include "crashreport/intercept/ErrvaneLeakReport.h"
#include "crashreport/intercept/ErrvaneRaise.h"
#include "crashreport/intercept/ErrvaneThreads.h"
#include "crashreport/intercept/ErrvaneHook.h"
#include "framework/os/tests/OwnFolder.h"
#include "framework/os/tests/RunTestChild.h"

namespace fw {
void HandleWindowProcException(std::exception_ptr error);  // the framework's window procedures
}

using namespace errvane;

namespace {

constexpr const char* kUnit = "ErrvaneReporterTest.cpp";
constexpr const char* kChildReportVar = "ERRVANE_TEST_CHILD_REPORT";
int gPreviousFilterCalls = 0;

class EReporterTestError : public fw::Exception {
 public:
  using fw::Exception::Exception;
};

// Keeps every report the flow hands on.
class TRecordingHandler : public TErrvaneReportHandler {
 public:
  std::function<void()> OnNotify;
  void Notify(const TErrvaneReport&, bool, bool& handleReport) override {
    if (OnNotify) OnNotify();
    handleReport = HandleReport;
  }
  bool ShowReport(const TErrvaneReport& report, TErrvaneOutput output, std::uint8_t& dialogState) override {
    std::lock_guard<std::mutex> lock(Lock);
    Reports.push_back(report);
    Outputs.push_back(output);
    // What an internal error of the report would name as the last exception.
    LastExceptClasses.push_back(ClassNameOf(InternalErrorObject()));
    // The thread that shows the report and whether a thread record names it.
    ShowThreads.push_back(CurrentThreadId());
    ShowThreadsRegistered.push_back(ThreadRegistry() && ThreadRegistry()->IndexOfThreadId(CurrentThreadId()) >= 0);
    dialogState = 0;
    return true;
  }
  void StoreReport(const TErrvaneReport&) override { ++Stored; }
  std::size_t Count() {
    std::lock_guard<std::mutex> lock(Lock);
    return Reports.size();
  }
  std::mutex Lock;
  std::vector<TErrvaneReport> Reports;
  std::vector<TErrvaneOutput> Outputs;
  std::vector<std::uint32_t> ShowThreads;
  std::vector<bool> ShowThreadsRegistered;
  std::vector<std::string> LastExceptClasses;
  std::atomic<int> Stored{0};
  bool HandleReport = true;
};

// Writes the report text where the parent run asked for it.
class TFileHandler : public TErrvaneReportHandler {
 public:
  bool ShowReport(const TErrvaneReport& report, TErrvaneOutput, std::uint8_t& dialogState) override {
    dialogState = 0;
    const char* path = std::getenv(kChildReportVar);
    if (!path) return false;
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << report.ClassName << "\n" << report.Message << "\n" << report.CallStackText;
    // The whole report text beside it.
    std::ofstream(std::string(path) + ".text", std::ios::binary | std::ios::app) << report.ReportText;
    return static_cast<bool>(out);
  }
  void StoreReport(const TErrvaneReport&) override {}
};

// Whether the call-stack text has an entry of this unit for the procedure (any class or
// namespace before it) at that line; line 0: any line. Search starts at `from`.
bool HasEntry(const std::string& text, const std::string& proc, int line, std::size_t from = 0) {
  std::istringstream in(text.substr(std::min(from, text.size())));
  std::string row;
  std::string tail = line ? " " + std::to_string(line) + "[" : " ";
  while (std::getline(in, row)) {
    if (row.find(std::string(" ") + kUnit + " ") == std::string::npos) continue;
    for (const char* before : {" ", ".", "::"})
      if (row.find(before + proc + tail) != std::string::npos) return true;
  }
  return false;
}

class ReporterTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    StartReporter();
    TErrvaneModuleOptions& o = CurrentErrvaneOptions();
    // No auto-crash restarts of the test program.
    o.SetAutoCrashAction(0);
  }
  void SetUp() override {
    ASSERT_TRUE(ReporterFlags().Active.load()) << "the test image carries no data block";
    SetReportHandler(&handler_);
    CurrentErrvaneOptions().Filters.Clear();
    logSections_ = CurrentErrvaneOptions().LogSections;
  }
  void TearDown() override {
    SetReportHandler(nullptr);
    CurrentErrvaneOptions().Filters.Clear();
    CurrentErrvaneOptions().SetLogSections(logSections_);
  }
  // For a case that makes several reports and reads neither the lists of modules and
  // processes nor the disassembly at the address: its reports leave those sections out
  // (under Wine they take about a third of each report's time). Back at the case's end.
  void LeaveOutUnreadSections() {
    CurrentErrvaneOptions().SetLogSections(static_cast<std::uint8_t>(logSections_ & ~0x30));
  }
  TRecordingHandler handler_;
  std::uint8_t logSections_ = 0;
};

// ---- A throw caught by the framework's message loop -----------------------------------------

int gLoopThrowLine = 0;

__attribute__((noinline)) void LoopLevel2() {
  gLoopThrowLine = __LINE__; throw EReporterTestError(u"thrown inside a message");
}
__attribute__((noinline)) void LoopLevel1() {
  LoopLevel2();
  asm volatile("");
}

void CALLBACK ThrowingTimer(HWND, UINT, UINT_PTR id, DWORD) {
  KillTimer(nullptr, id);
  try {
    LoopLevel1();
  } catch (...) {
    fw::HandleWindowProcException(std::current_exception());
  }
}

// The reporter's start-up starts WinSock ("ESockets.Init": a socket can be made without
// any start of the caller's own) and installs the internal error routine's services (its
// dump names the operating system and where an address lies); the socket unit's shut-down
// step cleans WinSock up again.
TEST_F(ReporterTest, StartUpStartsWinSockAndInstallsTheInternalErrorServices) {
  HMODULE ws2 = ::LoadLibraryW(L"ws2_32.dll");
  ASSERT_NE(ws2, nullptr);
  using TSocket = std::uintptr_t(WINAPI*)(int, int, int);
  using TClose = int(WINAPI*)(std::uintptr_t);
  using TLastError = int(WINAPI*)();
  auto open = reinterpret_cast<TSocket>(reinterpret_cast<void*>(::GetProcAddress(ws2, "socket")));
  auto close = reinterpret_cast<TClose>(reinterpret_cast<void*>(::GetProcAddress(ws2, "closesocket")));
  auto lastError = reinterpret_cast<TLastError>(reinterpret_cast<void*>(::GetProcAddress(ws2, "WSAGetLastError")));
  ASSERT_TRUE(open && close && lastError);
  auto canMakeASocket = [&] {
    std::uintptr_t s = open(2, 1, 0);
    if (s == ~std::uintptr_t(0)) return lastError();
    close(s);
    return 0;
  };
  EXPECT_EQ(canMakeASocket(), 0);
  SocketsDone();
  EXPECT_EQ(canMakeASocket(), 10093);  // WSANOTINITIALISED: the start-up's start was the only one
  SocketsInit();
  EXPECT_EQ(canMakeASocket(), 0);
  ::FreeLibrary(ws2);

  std::exception_ptr error;
  try {
    throw fw::Exception(u"bad index");
  } catch (...) {
    error = std::current_exception();
  }
  auto address = reinterpret_cast<std::uintptr_t>(&StartReporter);
  std::string dump = InternalErrorDump("702", address, error);
  EXPECT_EQ(dump.find("\r\nOS        : \r\n"), std::string::npos) << dump;
  EXPECT_NE(dump.find("\r\nAddress   : $" + AddressToHex(reinterpret_cast<const void*>(address)) + " - ["),
            std::string::npos)
      << dump;
  EXPECT_NE(dump.find("] crashreport_reporter_tests.exe - "), std::string::npos) << dump;
}

TEST_F(ReporterTest, MessageLoopHandsTheExceptionOverWithItsRaiseStack) {
  bool frameworkShown = false;
  fw::Application().OnException = [&](fw::TObject*, const std::exception_ptr&) { frameworkShown = true; };
  // The notify event runs in the faulting (main) thread: it ends the loop.
  handler_.OnNotify = [] { fw::Application().Terminate(); };
  ASSERT_NE(SetTimer(nullptr, 0, 1, &ThrowingTimer), 0u);
  fw::Application().Run();
  fw::Application().OnException = nullptr;

  ASSERT_EQ(handler_.Count(), 1u);
  const TErrvaneReport& r = handler_.Reports[0];
  EXPECT_EQ(r.ClassName, "EReporterTestError");
  EXPECT_EQ(r.Message, "thrown inside a message");
  EXPECT_EQ(r.CallerKind, 1);
  EXPECT_EQ(r.ThreadId, GetCurrentThreadId());
  EXPECT_EQ(r.BugId.size(), 4u);
  EXPECT_EQ(HasEntry(r.CallStackText, "LoopLevel2", gLoopThrowLine), true) << r.CallStackText;
  EXPECT_EQ(HasEntry(r.CallStackText, "LoopLevel1", gLoopThrowLine + 3), true) << r.CallStackText;
  EXPECT_EQ(HasEntry(r.CallStackText, "ThrowingTimer", 0), true);
  // The reporter handled it: the framework's own handling did not run.
  EXPECT_FALSE(frameworkShown);
  EXPECT_EQ(handler_.Stored.load(), 1);
  // While the report was made, its exception was the internal errors' last exception.
  EXPECT_EQ(handler_.LastExceptClasses[0], "EReporterTestError");
  EXPECT_EQ(InternalErrorObject(), nullptr);
}

// ---- A throw that ends a framework thread -----------------------------------------------------

int gThreadThrowLine = 0;

class TThrowingThread : public fw::TThread {
 protected:
  void Execute() override { Throw(); }
  __attribute__((noinline)) void Throw() {
    gThreadThrowLine = __LINE__; throw EReporterTestError(u"thrown by a thread");
  }
};

TEST_F(ReporterTest, ThreadClassHandsTheExceptionOver) {
  LeaveOutUnreadSections();
  TThrowingThread t;
  t.Start();
  t.WaitFor();
  ASSERT_TRUE(t.FatalException());
  ASSERT_EQ(handler_.Count(), 1u);
  // The report is shown from the reporter's own processing thread, which no thread record
  // names.
  ASSERT_EQ(handler_.ShowThreads.size(), 1u);
  EXPECT_NE(handler_.ShowThreads[0], t.ThreadID());
  EXPECT_FALSE(handler_.ShowThreadsRegistered[0]);
  const TErrvaneReport& r = handler_.Reports[0];
  EXPECT_EQ(r.CallerKind, 0);
  EXPECT_EQ(r.ThreadId, t.ThreadID());
  // The report's facts are in the environment for texts that refer to them.
  auto env = [](const char* name) {
    std::string value(GetEnvironmentVariableA(name, nullptr, 0), '\0');
    DWORD n = GetEnvironmentVariableA(name, value.data(), static_cast<DWORD>(value.size()));
    value.resize(n < value.size() ? n : 0);
    return value;
  };
  EXPECT_EQ(env("_MainModuleName"), "crashreport_reporter_tests.exe");
  EXPECT_EQ(env("_ExceptModuleName"), "crashreport_reporter_tests.exe");
  EXPECT_EQ(env("_ExceptMsg"), "thrown by a thread");
  EXPECT_EQ(env("_LineBreak"), "\r\n");
  // The report's bug identifier field (2.7) holds the report's identifier.
  std::string bugReport = env("_BugReport");
  std::size_t idLine = bugReport.find("\r\n  2.7 ID");
  ASSERT_NE(idLine, std::string::npos) << bugReport;
  EXPECT_EQ(bugReport.substr(bugReport.find(": ", idLine) + 2, r.BugId.size() + 2), r.BugId + "\r\n");
  EXPECT_EQ(HasEntry(r.CallStackText, "TThrowingThread.Throw", gThreadThrowLine), true)
      << r.CallStackText;
  // The ended thread's record does not stop the next report (from this thread).
  try {
    throw EReporterTestError(u"after the thread");
  } catch (...) {
    FrameworkExceptionHook(1);
  }
  ASSERT_EQ(handler_.Count(), 2u);
  EXPECT_NE(handler_.ShowThreads[1], GetCurrentThreadId());
  EXPECT_FALSE(handler_.ShowThreadsRegistered[1]);
}

// ---- A thread's Synchronize call whose method fails on the main thread -------------------------

int gSyncThrowLine = 0;
__attribute__((noinline)) void FailOnMainThread() {
  gSyncThrowLine = __LINE__; throw EReporterTestError(u"failed on the main thread");
}

class TSynchronizingThread : public fw::TThread {
 protected:
  void Execute() override { Synchronize([] { FailOnMainThread(); }); }
};

TEST_F(ReporterTest, AnExceptionRaisedAgainFromSynchronizeIsTracedWhereItFirstRose) {
  TSynchronizingThread t;
  t.Start();
  t.WaitFor();  // serves the Synchronize call on this (main) thread
  ASSERT_TRUE(t.FatalException());
  ASSERT_EQ(handler_.Count(), 1u);
  const TErrvaneReport& r = handler_.Reports[0];
  EXPECT_EQ(r.Message, "failed on the main thread");
  // The report is the calling thread's; its stack is the one of the first raise.
  EXPECT_EQ(r.ThreadId, t.ThreadID());
  EXPECT_EQ(HasEntry(r.CallStackText, "FailOnMainThread", gSyncThrowLine), true) << r.CallStackText;
  EXPECT_NE(r.CallStackText.find("Thread " + std::to_string(GetCurrentThreadId()) + ":"), std::string::npos)
      << r.CallStackText;
}

// ---- What is not reported --------------------------------------------------------------------

TEST_F(ReporterTest, CaughtThrowsAbortsAndFilteredExceptionsMakeNoReport) {
  // A throw the program catches itself.
  try {
    throw EReporterTestError(u"caught");
  } catch (const EReporterTestError&) {
  }
  // An abort handed over is never reported: the caller's handling runs.
  try {
    throw fw::EAbort(u"");
  } catch (...) {
    EXPECT_TRUE(FrameworkExceptionHook(1));
  }
  // Filters: handler choice 1 lets the program's handling run, 0 swallows it.
  TErrvaneExceptionFilter filter;
  filter.ExceptionClass = "EReporterTestError";
  filter.HandlerChoice = 1;
  CurrentErrvaneOptions().Filters.Add(filter);
  try {
    throw EReporterTestError(u"let through");
  } catch (...) {
    EXPECT_TRUE(FrameworkExceptionHook(1));
  }
  CurrentErrvaneOptions().Filters.Clear();
  filter.HandlerChoice = 0;
  CurrentErrvaneOptions().Filters.Add(filter);
  try {
    throw EReporterTestError(u"swallowed");
  } catch (...) {
    EXPECT_FALSE(FrameworkExceptionHook(1));
  }
  // A safecall message is not reported unless the options ask for it; the caller does
  // nothing more with it either.
  CurrentErrvaneOptions().Filters.Clear();
  std::uint16_t switches = CurrentErrvaneOptions().RuntimeSwitches;
  CurrentErrvaneOptions().SetRuntimeSwitches(static_cast<std::uint16_t>(switches & ~0x40));
  try {
    throw EReporterTestError(u"[SafeCall Exception]: from a safecall method");
  } catch (...) {
    EXPECT_FALSE(FrameworkExceptionHook(1));
  }
  CurrentErrvaneOptions().SetRuntimeSwitches(switches);
  // A notify event that cancels the report: no output, no log entry, the caller's handling.
  CurrentErrvaneOptions().Filters.Clear();
  handler_.HandleReport = false;
  try {
    throw EReporterTestError(u"cancelled");
  } catch (...) {
    EXPECT_TRUE(FrameworkExceptionHook(1));
  }
  EXPECT_EQ(handler_.Count(), 0u);
  EXPECT_EQ(handler_.Stored.load(), 0);
}

TEST_F(ReporterTest, AnExceptionWhileTheThreadReportsIsNotReported) {
  bool inner = true;
  handler_.OnNotify = [&] {
    TErrvaneEntryCall call;
    call.Object = std::make_exception_ptr(EReporterTestError(u"inner"));
    inner = ExceptionEntry(call);
  };
  try {
    throw EReporterTestError(u"outer");
  } catch (...) {
    FrameworkExceptionHook(0);
  }
  EXPECT_FALSE(inner);
  EXPECT_EQ(handler_.Count(), 1u);
}

int gHandledHereLine = 0;
__attribute__((noinline)) void ThrowHandledHere() {
  gHandledHereLine = __LINE__; throw EReporterTestError(u"shown inside its handler");
}

// ---- An exception the program shows itself ------------------------------------------------------

int gDoneWithThrowLine = 0;
// Throws and catches an exception of its own: the thread's last raise is this throw's.
__attribute__((noinline)) void ThrowAndBeDoneWithIt() {
  try {
    gDoneWithThrowLine = __LINE__; throw EReporterTestError(u"caught and done with");
  } catch (const EReporterTestError&) {
  }
}

// Whether a report's address is the call that returns to `returnAddress` (the call
// instruction, 5 bytes before it, or the return address itself).
bool AtCallOf(std::uintptr_t address, std::uintptr_t returnAddress) {
  return address <= returnAddress && returnAddress - address <= 5;
}

int gShowLine = 0;
__attribute__((noinline)) void ShowIt(const std::exception_ptr& error) {
  gShowLine = __LINE__; fw::Application().ShowException(error);
  asm volatile("");
}

// An exception the program shows after it was done with another one is reported where it is
// shown, its stack traced from there: the thread's last raise, the other one's, is not its
// own (the report named the other throw's place and stack, under this one's message). Made
// by the program without a throw, the new exception often takes the memory the other one
// left (here mostly from the second round on), of another class or of the same: then only
// the free of the other one tells them apart. One shown inside its own handler keeps the
// place of its throw.
TEST_F(ReporterTest, AnExceptionShownAfterAnotherIsReportedWhereItIsShown) {
  LeaveOutUnreadSections();
  const struct {
    const char* Message;
    bool SameClass;
  } cases[] = {{"shown later, of another class", false}, {"shown later, of the same class", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Message);
    const std::size_t before = handler_.Count();
    ThrowAndBeDoneWithIt();
    const std::uintptr_t earlier = ThreadState()->LastRaiseAddress;
    ASSERT_NE(earlier, 0u);
    const std::exception_ptr error = c.SameClass ? std::make_exception_ptr(EReporterTestError(fw::FromUtf8(c.Message)))
                                                 : std::make_exception_ptr(fw::EConvertError(fw::FromUtf8(c.Message)));
    // Nor does the internal errors' dump of it, while it is handled, name the other's place.
    try {
      std::rethrow_exception(error);
    } catch (...) {
      EXPECT_FALSE(AtCallOf(ReporterInternalErrorServices().ExceptionAddress(), earlier));
    }
    ShowIt(error);
    ASSERT_EQ(handler_.Count(), before + 1);
    const TErrvaneReport& r = handler_.Reports.back();
    EXPECT_EQ(r.Message, c.Message);
    EXPECT_FALSE(AtCallOf(r.Address, earlier));
    // Traced from where it is shown (the other throw's stack, copied at that throw, was
    // over before the call that shows it): its first entry is not the other throw, and the
    // call is on it. (A return address of the other throw may still stand further up, in a
    // frame's unused bytes.)
    const std::size_t first = r.CallStackText.find('\n');
    ASSERT_NE(first, std::string::npos) << r.CallStackText;
    EXPECT_FALSE(HasEntry(r.CallStackText.substr(0, r.CallStackText.find('\n', first + 1)), "ThrowAndBeDoneWithIt", 0))
        << r.CallStackText;
    EXPECT_TRUE(HasEntry(r.CallStackText, "ShowIt", gShowLine)) << r.CallStackText;
  }
  // Shown inside its own handler: the place and stack of its throw.
  const std::size_t before = handler_.Count();
  try {
    ThrowHandledHere();
  } catch (...) {
    const std::uintptr_t raised = ThreadState()->LastRaiseAddress;
    EXPECT_TRUE(AtCallOf(ReporterInternalErrorServices().ExceptionAddress(), raised));
    ShowIt(std::current_exception());
    ASSERT_EQ(handler_.Count(), before + 1);
    EXPECT_TRUE(AtCallOf(handler_.Reports.back().Address, raised));
    EXPECT_TRUE(HasEntry(handler_.Reports.back().CallStackText, "ThrowHandledHere", gHandledHereLine))
        << handler_.Reports.back().CallStackText;
  }
}

// A conversion error too large for the heap's per-thread caches of small blocks: the memory
// one thread frees is what another thread's next one gets.
class ELargeConvertError : public fw::EConvertError {
 public:
  using fw::EConvertError::EConvertError;
  char Room[40000] = {};
};

int gFinishedThrowLine = 0;
// Throws and finishes a conversion error; the identity its object had (the memory is free
// again afterwards).
__attribute__((noinline)) std::uintptr_t ThrowConvertErrorAndFinish() {
  std::uintptr_t identity = 0;
  try {
    gFinishedThrowLine = __LINE__; throw ELargeConvertError(u"main's, finished");
  } catch (const fw::EConvertError&) {
    identity = ExceptionIdentity(std::current_exception());
  }
  return identity;
}

// Throws exceptions of the same class until one stands where `identity` stood (the allocator
// hands out the memory just freed); that one, or null when none did.
std::exception_ptr ThrowAtTheSameAddress(std::uintptr_t identity) {
  std::vector<std::exception_ptr> others;  // kept, so that each throw takes other memory
  for (int i = 0; i < 256; ++i) {
    try {
      throw ELargeConvertError(u"the worker's");
    } catch (...) {
      std::exception_ptr error = std::current_exception();
      if (ExceptionIdentity(error) == identity) return error;
      others.push_back(error);
    }
  }
  return nullptr;
}

// Another thread's exception that stands where this thread's finished throw stood, handed
// over as an exception pointer or through a future, is no raise of this thread: it is
// reported where it is shown (it was reported at the finished throw's place, under its own
// message, because the finished throw's address was taken for a raise still alive).
TEST_F(ReporterTest, AnotherThreadsExceptionAtAFinishedThrowsAddressIsReportedWhereItIsShown) {
  LeaveOutUnreadSections();
  for (const bool future : {true, false}) {
    SCOPED_TRACE(future ? "through a future" : "as an exception pointer");
    const std::size_t before = handler_.Count();
    // The worker is there before the throw is finished: nothing of its start takes the
    // memory the finished throw leaves.
    std::promise<std::uintptr_t> finishedAt;
    std::shared_future<std::uintptr_t> identityOf = finishedAt.get_future().share();
    std::exception_ptr shown;
    auto result = std::async(std::launch::async, [identityOf, future, &shown] {
      std::exception_ptr error = ThrowAtTheSameAddress(identityOf.get());
      if (future && error) std::rethrow_exception(error);
      shown = error;
    });
    const std::uintptr_t identity = ThrowConvertErrorAndFinish();
    const std::uintptr_t finished = ThreadState()->LastRaiseAddress;
    finishedAt.set_value(identity);
    try {
      result.get();
    } catch (...) {
      shown = std::current_exception();
    }
    ASSERT_NE(finished, 0u);
    ASSERT_TRUE(shown) << "no throw of the worker took the memory of the finished one";
    ASSERT_EQ(ExceptionIdentity(shown), identity);
    ShowIt(shown);
    ASSERT_EQ(handler_.Count(), before + 1);
    const TErrvaneReport& r = handler_.Reports.back();
    EXPECT_EQ(r.Message, "the worker's");
    EXPECT_FALSE(AtCallOf(r.Address, finished));
    // Traced from where it is shown (the finished throw's return address may still stand
    // further up, in a frame's unused bytes).
    const std::size_t at = r.CallStackText.find("ShowIt " + std::to_string(gShowLine) + "[");
    ASSERT_NE(at, std::string::npos) << r.CallStackText;
    EXPECT_FALSE(HasEntry(r.CallStackText.substr(0, at), "ThrowConvertErrorAndFinish", 0)) << r.CallStackText;
  }
}

int gKeptThrowLine = 0;
// Throws an exception and keeps it to show later: the thread's last raise is its throw.
__attribute__((noinline)) std::exception_ptr ThrowAndKeepIt() {
  try {
    gKeptThrowLine = __LINE__; throw EReporterTestError(u"kept to be shown later");
  } catch (...) {
    return std::current_exception();
  }
}

// An exception that is not the thread's last raise, shown first (by the framework or through
// the export), is reported where it is shown; the thread's own exception, shown after it,
// is still reported at its throw, with the stack of its throw (the first show forgot the
// thread's raise, and the second report named the show's place).
TEST_F(ReporterTest, ShowingAnotherExceptionFirstKeepsTheThreadsOwnRaise) {
  LeaveOutUnreadSections();
  for (const bool throughExport : {false, true}) {
    SCOPED_TRACE(throughExport ? "the other one through ExceptionManager" : "the other one through ShowException");
    const std::size_t before = handler_.Count();
    const std::exception_ptr kept = ThrowAndKeepIt();
    const std::uintptr_t raised = ThreadState()->LastRaiseAddress;
    ASSERT_NE(raised, 0u);
    const std::exception_ptr other = std::make_exception_ptr(fw::EConvertError(u"shown first"));
    if (throughExport)
      ExceptionManager(&other, 0, ckFramework, ThisModule());
    else
      ShowIt(other);
    ASSERT_EQ(handler_.Count(), before + 1);
    EXPECT_EQ(handler_.Reports.back().Message, "shown first");
    EXPECT_FALSE(AtCallOf(handler_.Reports.back().Address, raised));
    ShowIt(kept);
    ASSERT_EQ(handler_.Count(), before + 2);
    const TErrvaneReport& r = handler_.Reports.back();
    EXPECT_EQ(r.Message, "kept to be shown later");
    EXPECT_TRUE(AtCallOf(r.Address, raised)) << std::hex << r.Address << " " << raised;
    EXPECT_TRUE(HasEntry(r.CallStackText, "ThrowAndKeepIt", gKeptThrowLine)) << r.CallStackText;
  }
}

// The value of a header field ("2.5") of a report text; empty when it has none.
std::string HeaderField(const std::string& text, const std::string& number) {
  std::istringstream in(text);
  std::string line;
  const std::string start = "  " + number + " ";
  while (std::getline(in, line)) {
    if (line.compare(0, start.size(), start) != 0) continue;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::size_t colon = line.find(": ");
    return colon == std::string::npos ? std::string() : line.substr(colon + 2);
  }
  return {};
}

// An exception of the standard library is reported with its type and its message, as is a
// thrown value of no exception class (its type, and the text of a message that cannot be
// read), also when another exception was shown before it (they were reported with the
// message "." or, after another one, as "Unknown exception type" with "Unknown error
// message.").
TEST_F(ReporterTest, StandardExceptionsAndThrownValuesAreReportedWithTheirTypeAndMessage) {
  LeaveOutUnreadSections();
  const struct {
    const char* Name;
    std::exception_ptr Error;
    const char* Type;
    const char* Message;  // as the report's header shows it
  } cases[] = {
      {"runtime_error", std::make_exception_ptr(std::runtime_error("the run failed")), "runtime_error",
       "the run failed."},
      {"logic_error", std::make_exception_ptr(std::logic_error("no logic")), "logic_error", "no logic."},
      {"out_of_range", std::make_exception_ptr(std::out_of_range("index 7 of 3")), "out_of_range", "index 7 of 3."},
      {"a thrown number", std::make_exception_ptr(42), "int", "Unknown error message."},
  };
  for (const bool afterAnother : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.Name) + (afterAnother ? ", after another one was shown" : ""));
      if (afterAnother) {
        try {
          throw EReporterTestError(u"shown before");
        } catch (...) {
          ShowIt(std::current_exception());
        }
      }
      const std::size_t before = handler_.Count();
      ShowIt(c.Error);
      ASSERT_EQ(handler_.Count(), before + 1);
      const TErrvaneReport& r = handler_.Reports.back();
      EXPECT_EQ(r.ClassName, c.Type);
      EXPECT_EQ(HeaderField(r.ReportText, "2.5"), c.Type) << r.ReportText.substr(0, 1500);
      EXPECT_EQ(HeaderField(r.ReportText, "2.6"), c.Message) << r.ReportText.substr(0, 1500);
    }
  }
}

// ---- Handled exceptions, reported at the end of their handler -----------------------------------

// Sets RuntimeSwitches for one test and puts them back.
struct TSwitches {
  explicit TSwitches(std::uint16_t set, std::uint16_t clear = 0) : saved(CurrentErrvaneOptions().RuntimeSwitches) {
    CurrentErrvaneOptions().SetRuntimeSwitches(static_cast<std::uint16_t>((saved | set) & ~clear));
  }
  ~TSwitches() { CurrentErrvaneOptions().SetRuntimeSwitches(saved); }
  std::uint16_t saved;
};

int gHandledThrowLine = 0;
__attribute__((noinline)) void ThrowHandled() {
  gHandledThrowLine = __LINE__; throw EReporterTestError(u"handled by the program");
}

TEST_F(ReporterTest, HandledExceptionsAreReportedAtTheEndOfTheirHandlerWhenAskedFor) {
  LeaveOutUnreadSections();
  {
    TSwitches off(0, 0x100);
    try {
      ThrowHandled();
    } catch (const EReporterTestError&) {
    }
    EXPECT_EQ(handler_.Count(), 0u);
  }
  TSwitches on(0x100);
  try {
    ThrowHandled();
  } catch (const EReporterTestError&) {
  }
  ASSERT_EQ(handler_.Count(), 1u);
  {
    const TErrvaneReport& r = handler_.Reports[0];
    EXPECT_TRUE(r.Handled);
    EXPECT_EQ(r.Message, "handled by the program");
    EXPECT_EQ(r.ThreadId, GetCurrentThreadId());
    // Traced from the stack as it was at the throw.
    EXPECT_EQ(HasEntry(r.CallStackText, "ThrowHandled", gHandledThrowLine), true) << r.CallStackText;
  }
  // A handler left by a rethrow does not end the exception: only the outer one reports it.
  try {
    try {
      ThrowHandled();
    } catch (...) {
      throw;
    }
  } catch (...) {
  }
  EXPECT_EQ(handler_.Count(), 2u);
  // One reported as unhandled by the framework's handling is not reported again when its
  // handler ends.
  try {
    ThrowHandled();
  } catch (...) {
    FrameworkExceptionHook(1);
  }
  ASSERT_EQ(handler_.Count(), 3u);
  EXPECT_FALSE(handler_.Reports[2].Handled);
  // An abort is never reported.
  try {
    throw fw::EAbort(u"");
  } catch (...) {
  }
  EXPECT_EQ(handler_.Count(), 3u);
}

// A report takes the faulting module's texts for the damaged-block exceptions, so that a
// block found damaged later is reported in that module's words.
__attribute__((noinline)) void ThrowWithOwnTexts() { throw EReporterTestError(u"reported with the module's texts"); }

TEST_F(ReporterTest, AReportTakesTheModulesMessagesForDamagedBlocks) {
  TErrvaneModuleOptions& o = CurrentErrvaneOptions();
  const std::string saved[2] = {o.Text(154), o.Text(155)};
  o.SetText(154, "Released twice here");
  o.SetText(155, "Written past its end here");
  {
    TSwitches on(0x100);
    try {
      ThrowWithOwnTexts();
    } catch (const EReporterTestError&) {
    }
  }
  o.SetText(154, saved[0]);
  o.SetText(155, saved[1]);
  ASSERT_EQ(handler_.Count(), 1u);
  EXPECT_EQ(LeakExceptionMessage(false), "Released twice here");
  EXPECT_EQ(LeakExceptionMessage(true), "Written past its end here");
  SetLeakExceptionMessages(saved[0], saved[1]);
}

// ---- Safecall routines ----------------------------------------------------------------------

int gSafeThrowLine = 0;
__attribute__((noinline)) void ThrowInSafeCall() {
  gSafeThrowLine = __LINE__; throw EReporterTestError(u"inside a safecall routine");
}

TEST_F(ReporterTest, ASafeCallRoutinesExceptionIsReportedWithItsKindAndMarked) {
  LeaveOutUnreadSections();
  std::exception_ptr kept;
  auto routine = [&] {
    try {
      ThrowInSafeCall();
    } catch (...) {
      kept = std::current_exception();
      throw;
    }
  };
  {
    TSwitches off(0, 0x40);
    EXPECT_EQ(SafeCall(routine), kSafeCallFailure);
    EXPECT_EQ(handler_.Count(), 0u);
    EXPECT_EQ(DescribeException(kept).Message, "inside a safecall routine");
  }
  TSwitches on(0x40);
  EXPECT_EQ(SafeCall(routine), kSafeCallFailure);
  ASSERT_EQ(handler_.Count(), 1u);
  const TErrvaneReport r = handler_.Reports[0];
  EXPECT_EQ(r.RaiseKind, rkSafeCall);
  EXPECT_EQ(r.Message, "inside a safecall routine");
  EXPECT_EQ(HasEntry(r.CallStackText, "ThrowInSafeCall", gSafeThrowLine), true) << r.CallStackText;
  // The object now says it was reported in a safecall routine (once: a second report
  // does not prefix it again).
  EXPECT_EQ(DescribeException(kept).Message, "[SafeCall Exception]: inside a safecall routine");
  EXPECT_EQ(SafeCall([&] { std::rethrow_exception(kept); }), kSafeCallFailure);
  EXPECT_EQ(DescribeException(kept).Message, "[SafeCall Exception]: inside a safecall routine");
  // A throw that nothing but the safecall routine catches is reported at the raise, once,
  // and the object carries the prefix when the routine catches it.
  std::size_t before = handler_.Count();
  EXPECT_EQ(SafeCall([&] {
              try {
                ThrowInSafeCall();
              } catch (const std::runtime_error&) {
                // (not this clause: the thrown class is no run-time error)
              }
            }),
            kSafeCallFailure);
  ASSERT_EQ(handler_.Count(), before + 1);
  const TErrvaneReport atRaise = handler_.Reports[before];
  EXPECT_EQ(atRaise.RaiseKind, rkSafeCall);
  EXPECT_EQ(atRaise.Message, "inside a safecall routine");
  EXPECT_EQ(HasEntry(atRaise.CallStackText, "ThrowInSafeCall", gSafeThrowLine), true) << atRaise.CallStackText;
}

// ---- The stacks of other threads -------------------------------------------------------------

struct TWaiter {
  HANDLE Ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE Release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ~TWaiter() {
    CloseHandle(Ready);
    CloseHandle(Release);
  }
};

__attribute__((noinline)) unsigned long WaiterLevel(TWaiter* w) {
  SetEvent(w->Ready);
  WaitForSingleObject(w->Release, INFINITE);
  asm volatile("");
  return 0;
}
unsigned long __stdcall WaiterThread(void* p) { return WaiterLevel(static_cast<TWaiter*>(p)); }

TEST_F(ReporterTest, OtherThreadsAreTracedFromCopiesOfTheirStacks) {
  TWaiter w;
  unsigned long id = 0;
  HANDLE h = CreateThreadHook(nullptr, 0, &WaiterThread, &w, 0, &id);
  ASSERT_TRUE(h);
  ASSERT_EQ(WaitForSingleObject(w.Ready, 10000), WAIT_OBJECT_0);
  try {
    throw EReporterTestError(u"with another thread");
  } catch (...) {
    FrameworkExceptionHook(1);
  }
  SetEvent(w.Release);
  WaitForSingleObject(h, 10000);
  // The thread was resumed again: it ran to its end.
  DWORD code = STILL_ACTIVE;
  GetExitCodeThread(h, &code);
  CloseHandle(h);
  EXPECT_EQ(code, 0u);
  ASSERT_EQ(handler_.Count(), 1u);
  const std::string& text = handler_.Reports[0].CallStackText;
  std::size_t at = text.find("Thread " + std::to_string(id) + ":");
  ASSERT_NE(at, std::string::npos) << text;
  EXPECT_EQ(HasEntry(text, "WaiterLevel", 0, at), true) << text;
  // Followed by the stack of the thread that started it, copied when it was started.
  std::size_t starter = text.find("Thread " + std::to_string(GetCurrentThreadId()) + ":", at);
  ASSERT_NE(starter, std::string::npos) << text;
  EXPECT_EQ(HasEntry(text, "ReporterTest_OtherThreadsAreTracedFromCopiesOfTheirStacks_Test.TestBody", 0, starter), true)
      << text;
}

// Threads of the C++ library start through the C run-time's thread start, whose import the
// reporter redirects at start-up: such a thread has its record while it runs.
TEST_F(ReporterTest, ALibraryThreadIsRegisteredWhileItRuns) {
  TWaiter w;
  std::atomic<DWORD> id{0};
  std::thread t([&] {
    id = GetCurrentThreadId();
    SetEvent(w.Ready);
    WaitForSingleObject(w.Release, INFINITE);
  });
  ASSERT_EQ(WaitForSingleObject(w.Ready, 10000), WAIT_OBJECT_0);
  std::ptrdiff_t at = ThreadRegistry()->IndexOfThreadId(id);
  std::uintptr_t stackTop = at >= 0 ? ThreadRegistry()->GetItem(static_cast<std::size_t>(at))->StackTop : 0;
  SetEvent(w.Release);
  t.join();
  EXPECT_GE(at, 0);
  // Its first code was the registry's wrapper: the record knows where its stack ends.
  EXPECT_NE(stackTop, 0u);
}

// ---- Endings in a child run --------------------------------------------------------------------

struct TChildResult {
  DWORD ExitCode = 0;
  std::string Report;      // class, message and call stack of each report
  std::string ReportText;  // the whole report texts
};

class TTempFolder {
 public:
  TTempFolder() {
    path_ = fw::os::testing::MakeOwnFolder(std::filesystem::temp_directory_path(), "errvane-reporter-").wstring();
    EXPECT_FALSE(path_.empty()) << "no folder of the child's own could be made";
  }
  ~TTempFolder() {
    DeleteFileW(File().c_str());
    DeleteFileW((File() + L".text").c_str());
    RemoveDirectoryW(path_.c_str());
  }
  std::wstring File() const { return path_ + L"\\report.txt"; }
  const std::wstring& Path() const { return path_; }

 private:
  std::wstring path_;
};

TChildResult RunChild(const char* testName, const std::function<void()>& afterExit = nullptr) {
  TTempFolder folder;
  std::string file;
  for (wchar_t c : folder.File()) file += static_cast<char>(c);
  SetEnvironmentVariableA(kChildReportVar, file.c_str());
  wchar_t exe[MAX_PATH];
  GetModuleFileNameW(nullptr, exe, MAX_PATH);
  std::wstring cmd = L"\"" + std::wstring(exe) + L"\" --gtest_also_run_disabled_tests --gtest_catch_exceptions=0 "
                     L"--gtest_filter=ReporterChild.DISABLED_";
  for (const char* p = testName; *p; ++p) cmd += static_cast<wchar_t>(*p);
  PROCESS_INFORMATION pi{};
  TChildResult result;
  std::wstring dir = folder.Path();
  if (!fw::testing::StartBoundProcess(nullptr, cmd, dir.c_str(), pi)) {
    ADD_FAILURE() << "the child " << testName << " could not be started";
    return result;
  }
  // A child that hangs is named here, its files kept for the failure, instead of the
  // whole program being ended as hung.
  const bool ended = fw::testing::WaitForChild(pi.hProcess);
  GetExitCodeProcess(pi.hProcess, &result.ExitCode);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  if (afterExit) afterExit();
  SetEnvironmentVariableA(kChildReportVar, nullptr);
  auto read = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  };
  result.Report = read(file);
  result.ReportText = read(file + ".text");
  if (!ended)
    ADD_FAILURE() << "the child " << testName << " did not end within " << fw::testing::kChildWaitMs / 1000
                  << " s and was ended; its report so far:\n"
                  << result.Report.substr(0, 2000);
  return result;
}

constexpr int kUncaughtLine = __LINE__ + 2;
__attribute__((noinline)) void ThrowNobodyCatches() {
  throw EReporterTestError(u"nobody catches this");
}

constexpr int kViolationLine = __LINE__ + 2;
__attribute__((noinline)) void WriteThroughNull(int* p) {
  *static_cast<volatile int*>(p) = 1;
}

// A call through a null function pointer: the processor faults fetching the instruction at
// address 0.
__attribute__((noinline)) void CallThroughNull(void (*function)()) {
  void (*volatile target)() = function;  // not folded away
  target();
  asm volatile("");
}

// Deep enough to use up any stack; each frame stays (no tail call).
volatile bool gKeepRecursing = true;
__attribute__((noinline)) int RecurseForever(volatile char* previous) {
  volatile char frame[256];
  frame[0] = static_cast<char>(previous ? previous[0] + 1 : 0);
  if (!gKeepRecursing) return 0;
  return RecurseForever(frame) + frame[1];
}

// Run only as children of the tests below.
TEST(ReporterChild, DISABLED_UncaughtThrow) {
  StartReporter();
  CurrentErrvaneOptions().SetAutoCrashAction(0);
  static TFileHandler handler;
  SetReportHandler(&handler);
  ThrowNobodyCatches();
}

TEST(ReporterChild, DISABLED_AccessViolation) {
  StartReporter();
  CurrentErrvaneOptions().SetAutoCrashAction(0);
  static TFileHandler handler;
  SetReportHandler(&handler);
  WriteThroughNull(nullptr);
}

TEST(ReporterChild, DISABLED_ExecuteNull) {
  StartReporter();
  CurrentErrvaneOptions().SetAutoCrashAction(0);
  static TFileHandler handler;
  SetReportHandler(&handler);
  CallThroughNull(nullptr);
}

TEST(ReporterChild, DISABLED_StackOverflow) {
  StartReporter();
  CurrentErrvaneOptions().SetAutoCrashAction(0);
  static TFileHandler handler;
  SetReportHandler(&handler);
  RecurseForever(nullptr);
}

TEST(ReporterChild, DISABLED_ThreadStackOverflow) {
  StartReporter();
  CurrentErrvaneOptions().SetAutoCrashAction(0);
  static TFileHandler handler;
  SetReportHandler(&handler);
  std::thread([] { RecurseForever(nullptr); }).join();
}

// The overflowing thread owns the focused control, an edit of the 8-bit kind, whose text the
// report asks for while that thread waits for the report: it cannot answer a message then.
TEST(ReporterChild, DISABLED_StackOverflowWithAFocusedEdit) {
  StartReporter();
  CurrentErrvaneOptions().SetAutoCrashAction(0);
  static TFileHandler handler;
  SetReportHandler(&handler);
  HWND frame = CreateWindowExA(0, "STATIC", "overflow", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 300, 200, nullptr,
                               nullptr, GetModuleHandleA(nullptr), nullptr);
  ASSERT_NE(frame, nullptr);
  HWND edit = CreateWindowExA(0, "EDIT", "typed text", WS_CHILD | WS_VISIBLE, 10, 10, 200, 24, frame, nullptr,
                              GetModuleHandleA(nullptr), nullptr);
  ASSERT_NE(edit, nullptr);
  SetForegroundWindow(frame);
  SetFocus(edit);
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
  // Told to the test: a report made while another program's window is in front asks that
  // window, not this one.
  GUITHREADINFO info{};
  info.cbSize = sizeof info;
  const bool focused = GetGUIThreadInfo(0, &info) && info.hwndFocus == edit;
  std::ofstream(std::string(std::getenv(kChildReportVar)) + ".focus") << (focused ? "focused" : "not focused");
  RecurseForever(nullptr);
}

TEST(ReporterChild, DISABLED_AutoCrash) {
  StartReporter();
  TErrvaneModuleOptions& o = CurrentErrvaneOptions();
  o.SetAutoCrashAction(1);
  o.SetAutoCrashCount(2);
  o.SetAutoCrashPeriodMinutes(1);
  static TFileHandler handler;
  SetReportHandler(&handler);
  for (int i = 0; i < 3; ++i) {
    try {
      throw EReporterTestError(fw::FromUtf8("report " + std::to_string(i)));
    } catch (...) {
      FrameworkExceptionHook(1);
    }
  }
}

TEST_F(ReporterTest, TooManyReportsInAShortTimeEndTheProgram) {
  TChildResult r = RunChild("AutoCrash");
  EXPECT_EQ(r.ExitCode, 1u);
  // The second report within a minute ends it, after that report.
  EXPECT_NE(r.Report.find("report 1\n"), std::string::npos) << r.Report;
  EXPECT_EQ(r.Report.find("report 2\n"), std::string::npos) << r.Report;
}

constexpr const char* kRestartedVar = "ERRVANE_TEST_RESTARTED";
constexpr const char* kRestartEventVar = "ERRVANE_TEST_RESTART_EVENT";

TEST(ReporterChild, DISABLED_Restart) {
  char value[MAX_PATH] = {};
  if (GetEnvironmentVariableA(kRestartedVar, value, sizeof value) > 0) {
    // The restarted run tells where it runs and how it was started, then leaves the folder.
    char dir[MAX_PATH] = {};
    GetCurrentDirectoryA(MAX_PATH, dir);
    std::ofstream out(std::getenv(kChildReportVar), std::ios::binary | std::ios::app);
    out << "restarted in " << dir << "\n";
    if (std::strstr(GetCommandLineA(), "DISABLED_Restart")) out << "same command line\n";
    out.close();
    char temp[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, temp);
    SetCurrentDirectoryA(temp);
    GetEnvironmentVariableA(kRestartEventVar, value, sizeof value);
    HANDLE done = OpenEventA(EVENT_MODIFY_STATE, FALSE, value);
    SetEvent(done);
    CloseHandle(done);
    return;
  }
  SetEnvironmentVariableA(kRestartedVar, "1");
  StartReporter();
  TErrvaneModuleOptions& o = CurrentErrvaneOptions();
  o.SetAutoCrashAction(0);
  TErrvaneExceptionFilter filter;
  filter.ExceptionClass = "EReporterTestError";
  filter.DialogChoice = 1;
  filter.HandlerChoice = 2;
  filter.ActionChoice = 2;  // restart after the report
  o.Filters.Add(filter);
  static TFileHandler handler;
  SetReportHandler(&handler);
  // The restart starts in the folder that was current at start-up, not in this one.
  char temp[MAX_PATH] = {};
  GetTempPathA(MAX_PATH, temp);
  SetCurrentDirectoryA(temp);
  try {
    throw EReporterTestError(u"restart me");
  } catch (...) {
    FrameworkExceptionHook(1);
  }
}

TEST_F(ReporterTest, ARestartRunsTheSameCommandLineInTheStartFolder) {
  std::string eventName = "errvane-restart-" + std::to_string(GetCurrentProcessId());
  HANDLE done = CreateEventA(nullptr, TRUE, FALSE, eventName.c_str());
  ASSERT_TRUE(done);
  SetEnvironmentVariableA(kRestartEventVar, eventName.c_str());
  DWORD waited = WAIT_FAILED;
  std::string startFolder;
  TChildResult r = RunChild("Restart", [&] {
    waited = WaitForSingleObject(done, 60000);
    // The child's folder, where its report file lies.
    char report[MAX_PATH] = {};
    GetEnvironmentVariableA(kChildReportVar, report, MAX_PATH);
    startFolder = report;
    startFolder.erase(std::min(startFolder.size(), startFolder.find_last_of('\\')));
  });
  SetEnvironmentVariableA(kRestartEventVar, nullptr);
  CloseHandle(done);
  EXPECT_EQ(r.ExitCode, 1u);
  ASSERT_EQ(waited, WAIT_OBJECT_0);
  EXPECT_EQ(r.Report.rfind("EReporterTestError\nrestart me\n", 0), 0u) << r.Report;
  EXPECT_NE(r.Report.find("restarted in " + startFolder + "\n"), std::string::npos) << r.Report;
  EXPECT_NE(r.Report.find("same command line\n"), std::string::npos) << r.Report;
}

TEST_F(ReporterTest, AThrowNobodyCatchesIsReportedAndEndsTheProgram) {
  TChildResult r = RunChild("UncaughtThrow");
  EXPECT_EQ(r.ExitCode, 1u);
  ASSERT_FALSE(r.Report.empty());
  EXPECT_EQ(r.Report.rfind("EReporterTestError\nnobody catches this\n", 0), 0u) << r.Report;
  EXPECT_EQ(HasEntry(r.Report, "ThrowNobodyCatches", kUncaughtLine), true) << r.Report;
  EXPECT_EQ(HasEntry(r.Report, "ReporterChild_DISABLED_UncaughtThrow_Test.TestBody", 0), true)
      << r.Report;
}

TEST_F(ReporterTest, AnAccessViolationIsReportedAndEndsTheProgramWithItsCode) {
  TChildResult r = RunChild("AccessViolation");
  EXPECT_EQ(r.ExitCode, 0xC0000005u);
  ASSERT_FALSE(r.Report.empty());
  EXPECT_EQ(r.Report.rfind("EAccessViolation\nAccess violation at address ", 0), 0u) << r.Report;
  const std::string zero(sizeof(void*) * 2, '0');
  EXPECT_NE(r.Report.find(". Write of address " + zero + ".\n"), std::string::npos) << r.Report;
  EXPECT_NE(r.ReportText.find(". Write of address " + zero + ".\r\n"), std::string::npos) << r.ReportText;
  EXPECT_EQ(HasEntry(r.Report, "WriteThroughNull", kViolationLine), true) << r.Report;
}

// A jump to address 0 is an execution. The exception's message (what the dialogs show) and
// the report's message field say so alike, with both addresses as wide as a pointer.
TEST_F(ReporterTest, AJumpToAddressZeroIsReportedAsAnExecutionEverywhere) {
  TChildResult r = RunChild("ExecuteNull");
  EXPECT_EQ(r.ExitCode, 0xC0000005u);
  const std::string zero(sizeof(void*) * 2, '0');
  const std::string message = "Access violation at address " + zero + ". Execution of address " + zero + ".";
  EXPECT_EQ(r.Report.rfind("EAccessViolation\n" + message + "\n", 0), 0u) << r.Report;
  EXPECT_NE(r.ReportText.find("  2.6 Message"), std::string::npos) << r.ReportText;
  EXPECT_NE(r.ReportText.find(": " + message + "\r\n"), std::string::npos) << r.ReportText;
}

// With the flow's own handler a console program's report goes to standard output and into
// the report log file; the action events frame the output (0 before, 1 after) and then the
// saving (2 before, 3 after), in this order and in the faulting thread.
TEST_F(ReporterTest, TheActionEventsFrameTheOutputAndThenTheSave) {
  TTempFolder folder;
  std::string path;
  for (wchar_t c : folder.Path()) path += static_cast<char>(c);
  TErrvaneModuleOptions& o = CurrentErrvaneOptions();
  const std::string oldFolder = o.OutputFolder;
  const std::uint8_t oldDialog = o.DialogKind;
  const bool oldKeep = o.KeepLogFile;
  o.SetOutputFolder(path);
  o.SetDialogKind(1);
  o.SetKeepLogFile(true);
  auto handlers = std::make_shared<TErrvaneEventHandlers>();
  std::vector<std::pair<int, DWORD>> actions;
  handlers->OnExceptionActionNotify = [&](TErrvaneExceptionRecord&, int action, bool&) {
    actions.emplace_back(action, GetCurrentThreadId());
  };
  RegisterEventHandlers(handlers);
  SetReportHandler(nullptr);
  try {
    throw EReporterTestError(u"kept in the log");
  } catch (...) {
    FrameworkExceptionHook(1);
  }
  SetReportHandler(&handler_);
  UnregisterEventHandlers(handlers);
  o.SetOutputFolder(oldFolder);
  o.SetDialogKind(oldDialog);
  o.SetKeepLogFile(oldKeep);

  const std::vector<std::pair<int, DWORD>> expected = {
      {0, GetCurrentThreadId()}, {1, GetCurrentThreadId()}, {2, GetCurrentThreadId()}, {3, GetCurrentThreadId()}};
  EXPECT_EQ(actions, expected);
  // The report stands in the log file of the folder.
  WIN32_FIND_DATAA found{};
  HANDLE find = FindFirstFileA((path + "\\*.qvr").c_str(), &found);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  FindClose(find);
  const std::string log = path + "\\" + found.cFileName;
  std::ifstream in(log, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  in.close();
  DeleteFileA(log.c_str());
  EXPECT_NE(text.str().find("kept in the log"), std::string::npos);
}

// The overflowing thread has no stack left for a report: another thread makes it from the
// stack copied at the fault.
TEST_F(ReporterTest, AStackOverflowIsReportedAndEndsTheProgramWithItsCode) {
  TChildResult r = RunChild("StackOverflow");
  EXPECT_EQ(r.ExitCode, 0xC00000FDu);
  ASSERT_FALSE(r.Report.empty());
  EXPECT_EQ(r.Report.rfind("EStackOverflow\nStack overflow.\n", 0), 0u) << r.Report.substr(0, 2000);
  EXPECT_EQ(HasEntry(r.Report, "RecurseForever", 0), true) << r.Report.substr(0, 2000);
  // The same in a thread of the program's own.
  TChildResult t = RunChild("ThreadStackOverflow");
  EXPECT_EQ(t.ExitCode, 0xC00000FDu);
  EXPECT_EQ(t.Report.rfind("EStackOverflow\nStack overflow.\n", 0), 0u) << t.Report.substr(0, 2000);
  EXPECT_EQ(HasEntry(t.Report, "RecurseForever", 0), true) << t.Report.substr(0, 2000);
}

// The report of an overflow in a thread that owns the focused control still ends: the
// control's text is asked for with a bounded wait, as its thread cannot answer.
TEST_F(ReporterTest, AStackOverflowInTheThreadOfTheFocusedControlIsReported) {
  std::string focus;
  TChildResult r = RunChild("StackOverflowWithAFocusedEdit", [&] {
    char report[MAX_PATH] = {};
    GetEnvironmentVariableA(kChildReportVar, report, MAX_PATH);
    const std::string file = std::string(report) + ".focus";
    {
      std::ifstream in(file);
      std::getline(in, focus);
    }
    DeleteFileA(file.c_str());
  });
  EXPECT_EQ(r.ExitCode, 0xC00000FDu) << focus;
  EXPECT_EQ(r.Report.rfind("EStackOverflow\nStack overflow.\n", 0), 0u) << focus << "\n" << r.Report.substr(0, 2000);
  EXPECT_EQ(HasEntry(r.Report, "RecurseForever", 0), true) << r.Report.substr(0, 2000);
}

// ---- A failed wait for the processing thread ------------------------------------------------

std::atomic<bool> gWorkerBlocked{false};
std::atomic<std::uint32_t> gWorkerThread{0};

void FailTheWaitOnceTheWorkerBlocks() {
  if (gWorkerBlocked.load()) throw std::runtime_error("the wait fails");
}

// Shows the report by waiting for a release that comes only after the test's checks (at
// most a minute, so that a processing thread left running still ends).
class TBlockingHandler : public TErrvaneReportHandler {
 public:
  TBlockingHandler() : Release(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  ~TBlockingHandler() override { CloseHandle(Release); }
  bool ShowReport(const TErrvaneReport&, TErrvaneOutput, std::uint8_t& dialogState) override {
    gWorkerThread = GetCurrentThreadId();
    gWorkerBlocked = true;
    WaitForSingleObject(Release, 60000);
    dialogState = 0;
    return true;
  }
  void StoreReport(const TErrvaneReport&) override {}
  HANDLE Release;
};

TEST_F(ReporterTest, AFailedWaitEndsTheProcessingThreadWithExitCode1) {
  TBlockingHandler blocking;
  SetReportHandler(&blocking);
  gWorkerBlocked = false;
  gWorkerThread = 0;
  SetProcessingWaitObserver(&FailTheWaitOnceTheWorkerBlocks);
  try {
    throw EReporterTestError(u"the wait for this report fails");
  } catch (...) {
    FrameworkExceptionHook(1);
  }
  SetProcessingWaitObserver(nullptr);
  ASSERT_NE(gWorkerThread.load(), 0u);
  HANDLE worker = OpenThread(THREAD_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, gWorkerThread.load());
  ASSERT_NE(worker, nullptr);
  // Ended already: its exit code is 1, not the end of a report.
  DWORD code = 0;
  EXPECT_EQ(WaitForSingleObject(worker, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(GetExitCodeThread(worker, &code));
  EXPECT_EQ(code, 1u);
  SetEvent(blocking.Release);
  WaitForSingleObject(worker, INFINITE);
  CloseHandle(worker);
  gWorkerBlocked = false;
  SetReportHandler(&handler_);
  // The reporter goes on: the next report is made as usual.
  try {
    throw EReporterTestError(u"after the failed wait");
  } catch (...) {
    FrameworkExceptionHook(1);
  }
  ASSERT_EQ(handler_.Count(), 1u);
  EXPECT_EQ(handler_.Reports[0].Message, "after the failed wait");
}

// ---- Host kinds ------------------------------------------------------------------------------

TEST_F(ReporterTest, ACGIProgramsStandardOutputBecomesTheLastPage) {
  EXPECT_TRUE(RunsAsConsole());
  EXPECT_FALSE(IsISAPIModule());
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD done = 0;
  SetLastPageText("");
  SetEnvironmentVariableA("REQUEST_METHOD", "GET");
  EXPECT_TRUE(IsCGIApplication());
  const char page[] = "<html>page</html>\n";
  WriteFile(out, page, sizeof page - 1, &done, nullptr);
  EXPECT_EQ(LastPageText(), page);
  SetEnvironmentVariableA("REQUEST_METHOD", nullptr);
  EXPECT_FALSE(IsCGIApplication());
  const char plain[] = "console text\n";
  WriteFile(out, plain, sizeof plain - 1, &done, nullptr);
  EXPECT_EQ(LastPageText(), page);
}

// ---- The last-chance filter ----------------------------------------------------------------

LONG WINAPI CountingFilter(EXCEPTION_POINTERS*) {
  ++gPreviousFilterCalls;
  return EXCEPTION_CONTINUE_EXECUTION;
}

TEST_F(ReporterTest, LastChanceFilterHandsOverWhatItLeavesOnlyToAFilterThatExists) {
  EXCEPTION_RECORD record{};
  record.ExceptionCode = 0xC0000005;
  CONTEXT context{};
  EXCEPTION_POINTERS pointers{&record, &context};
  auto ours = [] {
    LPTOP_LEVEL_EXCEPTION_FILTER f = SetUnhandledExceptionFilter(nullptr);
    SetUnhandledExceptionFilter(f);
    return f;
  };
  LPTOP_LEVEL_EXCEPTION_FILTER before = SetUnhandledExceptionFilter(nullptr);
  SetUnhandledExceptionFilter(before);
  ReporterFlags().Enabled = false;
  // Installed with no filter before it: what it leaves goes on to the system.
  UninstallLastChanceFilter();
  SetUnhandledExceptionFilter(nullptr);
  InstallLastChanceFilter();
  EXPECT_EQ(ours()(&pointers), EXCEPTION_CONTINUE_SEARCH);
  // Installed over a filter: that one decides.
  UninstallLastChanceFilter();
  SetUnhandledExceptionFilter(&CountingFilter);
  InstallLastChanceFilter();
  gPreviousFilterCalls = 0;
  EXPECT_EQ(ours()(&pointers), EXCEPTION_CONTINUE_EXECUTION);
  EXPECT_EQ(gPreviousFilterCalls, 1);
  // A C++ throw on its way back to terminate is left to it even while the reporter works.
  ReporterFlags().Enabled = true;
  record.ExceptionCode = 0x20474343;
  EXPECT_EQ(ours()(&pointers), EXCEPTION_CONTINUE_EXECUTION);
  EXPECT_EQ(gPreviousFilterCalls, 2);
  UninstallLastChanceFilter();
  SetUnhandledExceptionFilter(before);
  InstallLastChanceFilter();
  EXPECT_EQ(handler_.Count(), 0u);
}

// ---- Calls of the system's raise and unwind routines --------------------------------------------

// The slot of this program's import address table that holds kernel32's `name`; null when it
// does not import it.
void** ImportSlot(const char* name) {
  auto* base = reinterpret_cast<std::uint8_t*>(GetModuleHandleW(nullptr));
  auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
  auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  for (auto* d = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress); d->Name; ++d) {
    if (lstrcmpiA(reinterpret_cast<const char*>(base + d->Name), "kernel32.dll") != 0) continue;
    auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + (d->OriginalFirstThunk ? d->OriginalFirstThunk
                                                                                   : d->FirstThunk));
    auto* slots = reinterpret_cast<void**>(base + d->FirstThunk);
    for (std::size_t i = 0; names[i].u1.AddressOfData; ++i) {
      if (IMAGE_SNAP_BY_ORDINAL(names[i].u1.Ordinal)) continue;
      auto* byName = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names[i].u1.AddressOfData);
      if (std::strcmp(reinterpret_cast<const char*>(byName->Name), name) == 0) return &slots[i];
    }
  }
  return nullptr;
}

void* Kernel32Routine(const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), name));
}

// Continues the exceptions of one code (after the reporter's own handler has seen them) and
// counts them.
DWORD gContinuedCode = 0;
int gContinued = 0;
LONG CALLBACK ContinueTheCode(EXCEPTION_POINTERS* p) {
  if (p->ExceptionRecord->ExceptionCode != gContinuedCode) return EXCEPTION_CONTINUE_SEARCH;
  ++gContinued;
  return EXCEPTION_CONTINUE_EXECUTION;
}

constexpr int kDirectRaiseLine = __LINE__ + 3;
__attribute__((noinline)) void RaiseDirectly(DWORD code, DWORD flags, DWORD count, const ULONG_PTR* arguments) {
  asm volatile("");
  RaiseException(code, flags, count, arguments);
  asm volatile("");
}

bool InRaiseDirectly(std::uintptr_t address) {
  auto begin = reinterpret_cast<std::uintptr_t>(&RaiseDirectly);
  return address > begin && address < begin + CodeSizeToReturn(reinterpret_cast<const void*>(&RaiseDirectly), 4096);
}

// A direct call of the system's raise routine is recorded where it was made: the exception
// record at the call, the caller's stack position and the stack copied from there. That
// holds for codes the processor-exception handler looks at (an error) as well as for those
// it leaves (a warning). The system's thread-naming notice is never recorded, and the
// other run-time's debugger notice of a system exception, with no debugger to hear it, is
// not raised at all.
TEST_F(ReporterTest, ADirectRaiseIsRecordedWhereItWasMade) {
  void* handler = AddVectoredExceptionHandler(0, &ContinueTheCode);
  ASSERT_NE(handler, nullptr);
  std::uint32_t context[20] = {0x1003F};  // an x86 processor context's flags come first
  const ULONG_PTR two[2] = {0x1234, 0x5678};
  const ULONG_PTR naming[4] = {0x1000, 0, 0xFFFFFFFF, 0};
  const ULONG_PTR notice[2] = {reinterpret_cast<ULONG_PTR>(context), 0};
  struct TCase {
    DWORD Code;
    DWORD Count;
    const ULONG_PTR* Arguments;
    bool Recorded;
    int Raised;  // -1: whatever the system does with it
  } cases[] = {
      {0xE0004321, 2, two, true, 1},
      {0x20004321, 2, two, true, 1},
      {kThreadNamingCode, 4, naming, false, -1},
      {kDebuggerNoticeCode, 2, notice, false, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Code);
    TErrvaneThreadState* s = ThreadState();
    ASSERT_NE(s, nullptr);
    ClearRaiseState(*s);
    {
      std::lock_guard<std::mutex> lock(StackSnapshotLock());
      RaiseStackSnapshot().Size = 0;
      RaiseStackSnapshot().Address = 0;
    }
    gContinuedCode = c.Code;
    gContinued = 0;
    RaiseDirectly(c.Code, 0, c.Count, c.Arguments);
    if (c.Raised >= 0) {
      EXPECT_EQ(gContinued, c.Raised);
    }
    if (!c.Recorded) {
      EXPECT_EQ(s->LastRaiseAddress, 0u);
      EXPECT_EQ(s->SavedExceptionRecord.Code, 0u);
      continue;
    }
    EXPECT_TRUE(InRaiseDirectly(s->LastRaiseAddress)) << std::hex << s->LastRaiseAddress;
    EXPECT_EQ(s->SavedExceptionRecord.Code, c.Code);
    EXPECT_EQ(s->SavedExceptionRecord.Address, s->LastRaiseAddress);
    ASSERT_EQ(s->SavedExceptionRecord.NumberParameters, 2u);
    EXPECT_EQ(s->SavedExceptionRecord.Parameters[1], 0x5678u);
    EXPECT_FALSE(s->LastLanguageException);
    // The caller's stack, from just above the call's return address.
    EXPECT_GT(s->SavedStackPointer, reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)) - 4096);
    EXPECT_LT(s->SavedStackPointer, reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)));
    EXPECT_EQ(s->SavedContext.Sp, s->SavedStackPointer);
    // Continued: the call is over, and a later exception of the same code is not taken for it.
    EXPECT_EQ(s->RaiseCallFrame, 0u);
    std::lock_guard<std::mutex> lock(StackSnapshotLock());
    EXPECT_EQ(RaiseStackSnapshot().ThreadId, GetCurrentThreadId());
    EXPECT_EQ(RaiseStackSnapshot().Address, s->LastRaiseAddress);
    EXPECT_EQ(RaiseStackSnapshot().Start, s->SavedStackPointer);
    EXPECT_GT(RaiseStackSnapshot().Size, 0u);
  }
  RemoveVectoredExceptionHandler(handler);
  ClearRaiseState(*ThreadState());
}

// The other run-time's language raise (code 0x0EEDFADE, flags 1, seven arguments) carries the
// raiser's registers: the recorded processor context is made of them, with the caller's ECX
// and stack position; its object is none of this program's and is not reported.
TEST_F(ReporterTest, AForeignLanguageRaiseGetsItsContextFromItsArguments) {
  const std::uintptr_t a[7] = {0x401234, 0x7000, 0xB0, 0x51, 0xD1, 0xBB00, 0x5500};
  TErrvaneThreadState* s = ThreadState();
  ASSERT_NE(s, nullptr);
  RecordGeneralRaise(kLanguageRaiseCode, 1, 7, a, 0x402000, 0x6000, 0xC0);
  EXPECT_EQ(s->LastRaiseAddress, 0x401234u);
  EXPECT_TRUE(s->LastLanguageException);
  EXPECT_EQ(s->SavedEcx, 0xC0u);
  EXPECT_EQ(s->SavedFrame, 0x6000u);
  EXPECT_EQ(s->SavedContext.ContextFlags, kContextFull);
  EXPECT_EQ(s->SavedContext.Ip, 0x401234u - 5);
  EXPECT_EQ(s->SavedContext.Sp, 0x6000u);
  EXPECT_EQ(s->SavedContext.Fp, 0xBB00u);
  ASSERT_TRUE(s->SavedContext.HasRegisters);
  // AX, DI, BX, SI, CX, SP, DX, IP.
  const std::uintptr_t registers[8] = {0x7000, 0xD1, 0xB0, 0x51, 0xC0, 0x6000, 0x401234, 0x401234 - 5};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(s->SavedContext.Registers[i], registers[i]) << i;
  ASSERT_EQ(s->SavedExceptionRecord.NumberParameters, 7u);
  EXPECT_EQ(s->SavedExceptionRecord.Flags, 1u);
  EXPECT_EQ(s->SavedExceptionRecord.Parameters[6], 0x5500u);
  EXPECT_EQ(handler_.Count(), 0u);
  ClearRaiseState(*s);
}

// Another compiler's handlers start an unwind through the system's routine: for a system
// exception being unwound the stack is copied there, while it is whole; the real routine
// runs after that in every case.
struct TUnwindCall {
  int Calls = 0;
  PVOID Frame = nullptr;
  PEXCEPTION_RECORD Record = nullptr;
} gUnwind;
void WINAPI RecordingUnwind(PVOID frame, PVOID, PEXCEPTION_RECORD record, PVOID) {
  ++gUnwind.Calls;
  gUnwind.Frame = frame;
  gUnwind.Record = record;
}

TEST_F(ReporterTest, AnUnwindOfASystemExceptionCopiesTheStack) {
  void** slot = ImportSlot("RtlUnwind");
  ASSERT_NE(slot, nullptr);
  // Redirected by the start-up; only then is the call below safe.
  ASSERT_NE(*slot, Kernel32Routine("RtlUnwind"));
  raiseos::SetUnwindRoutine(reinterpret_cast<void*>(&RecordingUnwind));
  struct TCase {
    DWORD Code;
    DWORD Flags;
    bool Copied;
  } cases[] = {
      {0xC0000005, 2, true}, {0xC000013A, 2, true}, {0xC0000004, 2, false},
      {0xC000013B, 2, false}, {0xC0000005, 0, false}, {0xE0004321, 2, false},
  };
  int frame = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Code);
    {
      std::lock_guard<std::mutex> lock(StackSnapshotLock());
      RaiseStackSnapshot().Size = 0;
      RaiseStackSnapshot().Address = 0;
    }
    EXCEPTION_RECORD record{};
    record.ExceptionCode = c.Code;
    record.ExceptionFlags = c.Flags;
    record.ExceptionAddress = reinterpret_cast<void*>(0x5000);
    gUnwind = TUnwindCall{};
    RtlUnwind(&frame, nullptr, &record, nullptr);
    EXPECT_EQ(gUnwind.Calls, 1);
    EXPECT_EQ(gUnwind.Frame, &frame);
    EXPECT_EQ(gUnwind.Record, &record);
    std::lock_guard<std::mutex> lock(StackSnapshotLock());
    EXPECT_EQ(RaiseStackSnapshot().Size > 0, c.Copied);
    EXPECT_EQ(RaiseStackSnapshot().Address, c.Copied ? 0x5000u : 0u);
  }
  raiseos::SetUnwindRoutine(nullptr);
}

// Run only as children of the tests below.
TEST(ReporterChild, DISABLED_DirectRaise) {
  StartReporter();
  CurrentErrvaneOptions().SetAutoCrashAction(0);
  static TFileHandler handler;
  SetReportHandler(&handler);
  RaiseDirectly(0xE0004321, EXCEPTION_NONCONTINUABLE, 0, nullptr);
}

// Exit codes of the child below: 0 when the imports were redirected and put back.
TEST(ReporterChild, DISABLED_RaiseImports) {
  StartReporter();
  void** raise = ImportSlot("RaiseException");
  void** unwind = ImportSlot("RtlUnwind");
  if (!raise || !unwind) ExitProcess(2);
  if (*raise == Kernel32Routine("RaiseException") || *unwind == Kernel32Routine("RtlUnwind")) ExitProcess(3);
  // The hook unit's shut-down puts every redirected import back.
  ExceptionLogDone();
  HookDone();
  if (*raise != Kernel32Routine("RaiseException") || *unwind != Kernel32Routine("RtlUnwind")) ExitProcess(4);
  ExitProcess(0);
}

// Nothing takes a directly raised system exception: it is reported where the call was made
// (not inside the system's routine), and the program ends with its code.
TEST_F(ReporterTest, AnUnhandledDirectRaiseIsReportedWhereItWasMade) {
  TChildResult r = RunChild("DirectRaise");
  EXPECT_EQ(r.ExitCode, 0xE0004321u);
  ASSERT_FALSE(r.Report.empty());
  EXPECT_EQ(r.Report.rfind("EExternalException\nExternal exception E0004321.\n", 0), 0u) << r.Report;
  // The first entry of the call stack, after the thread's line, is the raise.
  std::size_t thread = r.Report.find("\nThread ");
  ASSERT_NE(thread, std::string::npos) << r.Report;
  std::size_t begin = r.Report.find('\n', thread + 1) + 1;
  std::string first = r.Report.substr(begin, r.Report.find('\n', begin) - begin);
  EXPECT_EQ(HasEntry(first, "RaiseDirectly", kDirectRaiseLine), true) << r.Report;
}

TEST_F(ReporterTest, TheRaiseImportsAreRedirectedAndPutBackAtShutDown) {
  EXPECT_EQ(RunChild("RaiseImports").ExitCode, 0u);
}

// ---- The run-time's unit table -----------------------------------------------------------------

// The reporter knows the run-time it was built with by the form of the module's table of
// start-up routines; this program's is known. A table of no entries, of 4,095 or more, or
// one that cannot be read is not, and fails with "Unknown RTL version".
TEST_F(ReporterTest, AUnitTableOfAnUnknownFormFailsWithUnknownRTLVersion) {
  TUnitTable own = LocateUnitTable();
  EXPECT_GE(own.Count, 1u);
  EXPECT_LE(own.Count, kMaxUnitTableCount);
  std::vector<const void*> entries(kMaxUnitTableCount + 1, &own);
  struct TCase {
    const void* const* Entries;
    std::size_t Count;
    bool Known;
  } cases[] = {
      {entries.data(), 0, false}, {entries.data(), 1, true}, {entries.data(), 4094, true},
      {entries.data(), 4095, false}, {nullptr, 1, false}, {reinterpret_cast<const void* const*>(16), 1, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Count);
    try {
      TUnitTable t = CheckUnitTable(c.Entries, c.Count);
      EXPECT_TRUE(c.Known);
      EXPECT_EQ(t.Count, c.Count);
    } catch (const fw::EAssertionFailed& e) {
      EXPECT_FALSE(c.Known);
      EXPECT_STREQ(e.what(), "Unknown RTL version (ErrvaneExceptionLog)");
    }
  }
}

// ---- Shut-down -----------------------------------------------------------------------------------

TEST_F(ReporterTest, ShutDownLeavesEveryHookInactiveAndStartUpComesBack) {
  ExceptionLogDone();
  EXPECT_FALSE(ReporterFlags().Active.load());
  EXPECT_FALSE(ReporterFlags().Enabled.load());
  EXPECT_FALSE(EmergencyMemoryReserved());
  try {
    throw EReporterTestError(u"after shut-down");
  } catch (...) {
    EXPECT_TRUE(FrameworkExceptionHook(1));
  }
  EXPECT_EQ(handler_.Count(), 0u);
  ExceptionLogInit();
  EXPECT_TRUE(ReporterFlags().Active.load());
  EXPECT_TRUE(EmergencyMemoryReserved());
  CurrentErrvaneOptions().SetAutoCrashAction(0);
  try {
    throw EReporterTestError(u"after start-up");
  } catch (...) {
    EXPECT_FALSE(FrameworkExceptionHook(1));
  }
  EXPECT_EQ(handler_.Count(), 1u);
}

}  // namespace
