// A real crash of a program that carries the reporter: its report lands in the report log
// file with the whole text and a traced stack, and the same crash a second time is counted
// in the stored report instead of being stored again. Two crashing programs that save into
// one log at the same moment both keep their reports whole. The crashes are made in child
// runs of this same program.
#include <gtest/gtest.h>

#include "framework/vcl/Win.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "crashreport/intercept/ErrvaneEntry.h"
#include "crashreport/intercept/ErrvaneExceptionLog.h"
#include "crashreport/intercept/ErrvaneExports.h"
#include "crashreport/intercept/ErrvaneOptions.h"
#include "crashreport/report/ErrvaneLogManager.h"
#include "crashreport/report/ErrvaneReportLog.h"
#include "framework/os/tests/OwnFolder.h"
#include "framework/os/tests/RoundBudget.h"
#include "framework/os/tests/RunTestChild.h"

using namespace errvane;

namespace {

constexpr const char* kFolderVar = "ERRVANE_REPORTLOG_FOLDER";

constexpr int kCrashLine = __LINE__ + 2;
__attribute__((noinline)) void WriteThroughNullForLog(int* p) {
  *static_cast<volatile int*>(p) = 1;
}

TEST(ReportLogChild, DISABLED_Crash) {
  const char* folder = std::getenv(kFolderVar);
  ASSERT_NE(folder, nullptr);
  StartReporter();
  TErrvaneModuleOptions& o = CurrentErrvaneOptions();
  o.SetAutoCrashAction(0);
  o.SetDialogKind(0);
  o.SetLogSections(0x31);  // duplicates counted, modules, processes, assembler and processor
  o.SetOutputFolder(folder);
  WriteThroughNullForLog(nullptr);
}

// The child of the two-writers test: "<tag>|<release event name>". Its report text goes to
// <tag>.txt and the save's outcome to <tag>.outcome in the folder.
constexpr const char* kSyncVar = "ERRVANE_REPORTLOG_SYNC";

std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Waits at the save (the event before it) until the parent releases both children at once.
TEST(ReportLogChild, DISABLED_CrashReleasedAtTheSave) {
  const char* folder = std::getenv(kFolderVar);
  const char* sync = std::getenv(kSyncVar);
  ASSERT_NE(folder, nullptr);
  ASSERT_NE(sync, nullptr);
  const std::string syncText = sync;
  const std::string tag = syncText.substr(0, syncText.find('|'));
  const std::string base = std::string(folder) + "\\" + tag;
  HANDLE ready = OpenEventA(EVENT_MODIFY_STATE, FALSE, ("errvane-rl-ready-" + tag).c_str());
  HANDLE release = OpenEventA(SYNCHRONIZE, FALSE, syncText.substr(syncText.find('|') + 1).c_str());
  ASSERT_NE(ready, nullptr);
  ASSERT_NE(release, nullptr);
  auto handlers = std::make_shared<TErrvaneEventHandlers>();
  handlers->OnExceptionActionNotify = [&](TErrvaneExceptionRecord& record, int action, bool& flag) {
    if (action == kLogActionBeforeSaving) {
      WriteFileBytes(base + ".txt", record.ReportText);
      SetEvent(ready);
      WaitForSingleObject(release, 120000);
    } else if (action == kLogActionAfterSaving) {
      WriteFileBytes(base + ".outcome", flag ? "saved" : "not saved");
    }
  };
  RegisterEventHandlers(handlers);
  StartReporter();
  TErrvaneModuleOptions& o = CurrentErrvaneOptions();
  o.SetAutoCrashAction(0);
  o.SetDialogKind(0);
  o.SetLogSections(0x30);  // no duplicate check: both reports are stored
  o.SetReportsToKeep(5);
  o.SetOutputFolder(folder);
  WriteThroughNullForLog(nullptr);
}

// A child of the version-change test: "<role>|<tag>|<event prefix>|<rounds>", role "delete"
// or "save". Each round it signals <prefix>-ready-<tag>-<round> and waits for
// <prefix>-go-<round>; then a deleter drops the log when its newest report is of another
// version than "2.0", and a saver stores a report of version "2.0" named <tag>-<round> and
// writes the save's outcome to <tag>-<round>.outcome in the folder.
void SetLogOptions(TErrvaneModuleOptions& o, const std::string& folder) {
  o.SetOutputFolder(folder);
  o.SetKeepLogFile(true);
  o.SetLogSections(0);
  o.SetSendOptions(0);
}

std::string VersionedReport(const std::string& version, const std::string& name) {
  return "Errvane 6.1.04\r\n\r\n1. Application\r\n--------------\r\n  1.3 Version : " + version +
         "\r\n\r\nStack:\r\n------\r\n|" + name + "|\r\n";
}

TEST(ReportLogChild, DISABLED_SaveOrDeleteReleased) {
  const char* folder = std::getenv(kFolderVar);
  const char* sync = std::getenv(kSyncVar);
  ASSERT_NE(folder, nullptr);
  ASSERT_NE(sync, nullptr);
  std::vector<std::string> parts;
  std::stringstream in(sync);
  for (std::string part; std::getline(in, part, '|');) parts.push_back(part);
  ASSERT_EQ(parts.size(), 4u) << sync;
  const std::string& role = parts[0];
  const std::string& tag = parts[1];
  const std::string& prefix = parts[2];
  const int rounds = std::atoi(parts[3].c_str());
  TErrvaneModuleOptions o("ReportLogChild.exe");
  SetLogOptions(o, folder);
  for (int round = 0; round < rounds; ++round) {
    const std::string name = tag + "-" + std::to_string(round);
    HANDLE ready = OpenEventA(EVENT_MODIFY_STATE, FALSE, (prefix + "-ready-" + name).c_str());
    HANDLE go = OpenEventA(SYNCHRONIZE, FALSE, (prefix + "-go-" + std::to_string(round)).c_str());
    ASSERT_NE(ready, nullptr);
    ASSERT_NE(go, nullptr);
    SetEvent(ready);
    ASSERT_EQ(WaitForSingleObject(go, 120000), WAIT_OBJECT_0);
    if (role == "delete") {
      DeleteLogOnVersionChange(o, "2.0");
    } else {
      const bool saved = SaveReportToLog(o, VersionedReport("2.0", name), false, nullptr);
      WriteFileBytes(std::string(folder) + "\\" + name + ".outcome", saved ? "saved" : "not saved");
    }
    CloseHandle(ready);
    CloseHandle(go);
  }
}

// The child never outlives this test program (it runs in the job of its children).
HANDLE StartCrashChild(const std::string& folder, const char* test) {
  SetEnvironmentVariableA(kFolderVar, folder.c_str());
  wchar_t exe[MAX_PATH];
  GetModuleFileNameW(nullptr, exe, MAX_PATH);
  const std::string options = " --gtest_also_run_disabled_tests --gtest_catch_exceptions=0 --gtest_filter=ReportLogChild.";
  std::wstring cmd = L"\"" + std::wstring(exe) + L"\"" + std::wstring(options.begin(), options.end()) +
                     std::wstring(test, test + std::strlen(test));
  const std::wstring where(folder.begin(), folder.end());
  PROCESS_INFORMATION pi{};
  const bool started = fw::testing::StartBoundProcess(nullptr, cmd, where.c_str(), pi);
  SetEnvironmentVariableA(kFolderVar, nullptr);
  if (!started) return nullptr;
  CloseHandle(pi.hThread);
  return pi.hProcess;
}

DWORD RunCrashChild(const std::string& folder) {
  HANDLE process = StartCrashChild(folder, "DISABLED_Crash");
  if (!process) return 0;
  DWORD code = 0;
  EXPECT_TRUE(fw::testing::WaitForChild(process)) << "the crashing child did not end within "
                                                   << fw::testing::kChildWaitMs / 1000 << " s";
  GetExitCodeProcess(process, &code);
  CloseHandle(process);
  return code;
}

std::string NewTestFolder(const char* name) {
  const std::string folder = fw::os::testing::MakeOwnFolder(std::filesystem::temp_directory_path(), name).string();
  EXPECT_FALSE(folder.empty()) << "no folder of the test's own could be made";
  return folder;
}

std::string LogFileIn(const std::string& folder) {
  char exe[MAX_PATH];
  GetModuleFileNameA(nullptr, exe, MAX_PATH);
  std::string name = exe;
  name = name.substr(name.find_last_of('\\') + 1);
  return folder + "\\" + name.substr(0, name.find_last_of('.')) + ".qvr";
}

TEST(ReportLogTest, ACrashLeavesItsReportAndARepeatIsCounted) {
  std::string folder = NewTestFolder("errvane-reportlog-");
  std::string log = LogFileIn(folder);
  char exe[MAX_PATH];
  GetModuleFileNameA(nullptr, exe, MAX_PATH);
  std::string name = exe;
  name = name.substr(name.find_last_of('\\') + 1);
  DeleteFileA(log.c_str());

  EXPECT_EQ(RunCrashChild(folder), 0xC0000005u);
  {
    TLogFile file(log, true);
    ASSERT_EQ(file.GetReportCount(), 1) << log;
    const std::string& r = file.Reports[0];
    EXPECT_EQ(r.rfind("Errvane 6.1.04\r\n\r\nApplication:\r\n", 0), 0u) << r;
    EXPECT_EQ(file.GetReportField("2.5", 0), "EAccessViolation") << r;
    EXPECT_NE(file.GetReportField("2.6", 0).find("Write of address 0000000000000000"), std::string::npos) << r;
    EXPECT_EQ(file.GetReportField("2.8", 0), "1");
    EXPECT_EQ(file.GetReportField("2.7", 0).size(), 4u);
    EXPECT_FALSE(file.GetReportField("6.1", 0).empty());
    // The traced stack names this unit, the procedure and the line of the fault.
    std::string row = "|ErrvaneReportLogWineTest.cpp|";
    std::size_t at = r.find(row);
    ASSERT_NE(at, std::string::npos) << r;
    std::size_t end = r.find("\r\n", at);
    std::string line = r.substr(at, end - at);
    EXPECT_NE(line.find("WriteThroughNullForLog"), std::string::npos) << line;
    EXPECT_NE(line.find("|" + std::to_string(kCrashLine) + "["), std::string::npos) << line;
    // The fault's own thread heads its group as the exception thread.
    std::size_t header = r.rfind(" Thread: ID=", at);
    ASSERT_NE(header, std::string::npos) << r;
    std::size_t headerStart = r.rfind("\r\n|", header) + 3;
    EXPECT_EQ(r.substr(headerStart, header - headerStart), "*Exception") << r;
    EXPECT_NE(r.find("\r\nModules Information:\r\n"), std::string::npos);
    EXPECT_NE(r.find("|" + name + "|"), std::string::npos);
    EXPECT_NE(r.find("\r\nProcesses Information:\r\n"), std::string::npos);
    EXPECT_NE(r.find("; <-- EXCEPTION"), std::string::npos) << r;
    EXPECT_NE(r.find("\r\nRAX: "), std::string::npos);
    EXPECT_EQ(r.find("RAX: ????"), std::string::npos) << r;
    EXPECT_FALSE(file.GetCPUText(0).empty());
    std::string xml = file.GetXML();
    EXPECT_NE(xml.find("Procedure=\"WriteThroughNullForLog\""), std::string::npos);
    file.SaveXML(folder + "\\log.xml");
  }
  EXPECT_EQ(RunCrashChild(folder), 0xC0000005u);
  TLogFile again(log, true);
  ASSERT_EQ(again.GetReportCount(), 1);
  EXPECT_EQ(again.GetReportField("2.8", 0), "2");
  EXPECT_EQ(again.GetReportField("2.9", 0), "New");
  DeleteFileA((folder + "\\log.xml").c_str());
  DeleteFileA(log.c_str());
  RemoveDirectoryA(folder.c_str());
}

// Two programs with real faults, released together at the save, round after round: each
// round's two reports stand in the log whole, once each, with no stray bytes, and both
// saves say so. Each round starts with a log of its own, made here at once: reports of
// earlier programs, so that both saves append, or, the five reports kept reached, both or
// one of them rewrite it; or none, so that the saves make the log. As many rounds as fit in
// a few seconds, and at least the three whose saves meet in a log that is there, however
// slow the machine.
TEST(ReportLogTest, TwoCrashesSavingTogetherKeepBothReportsWhole) {
  fw::os::testing::TRoundBudget rounds(std::chrono::seconds(4), 3);
  constexpr int kEarlierReports[] = {2, 5, 4, 0};
  std::string folder = NewTestFolder("errvane-reportlog-two-");
  std::string log = LogFileIn(folder);
  const std::string release = "errvane-rl-release-" + std::to_string(GetCurrentProcessId());
  while (rounds.Next()) {
    const int round = rounds.Round();
    SCOPED_TRACE("round " + std::to_string(round));
    const int earlier = kEarlierReports[round % 4];
    DeleteFileA(log.c_str());
    if (earlier > 0) {
      TLogFile made(log, false);
      for (int n = 0; n < earlier; ++n) made.AddReport(VersionedReport("1.0", "earlier-" + std::to_string(n)), 5);
      made.Save();
    }
    HANDLE go = CreateEventA(nullptr, TRUE, FALSE, release.c_str());
    ASSERT_NE(go, nullptr);
    HANDLE ready[2] = {};
    HANDLE children[2] = {};
    std::string tags[2];
    for (int k = 0; k < 2; ++k) {
      tags[k] = std::to_string(GetCurrentProcessId()) + "-" + std::to_string(round) + "-" + std::to_string(k);
      DeleteFileA((folder + "\\" + tags[k] + ".outcome").c_str());
      ready[k] = CreateEventA(nullptr, TRUE, FALSE, ("errvane-rl-ready-" + tags[k]).c_str());
      ASSERT_NE(ready[k], nullptr);
      SetEnvironmentVariableA(kSyncVar, (tags[k] + "|" + release).c_str());
      children[k] = StartCrashChild(folder, "DISABLED_CrashReleasedAtTheSave");
      SetEnvironmentVariableA(kSyncVar, nullptr);
      ASSERT_NE(children[k], nullptr);
    }
    // Both wait at the save; then both go on at once. A child that ends before it gets
    // there (its fault handled some other way) is told at once, not waited for.
    bool bothReady = true;
    for (int k = 0; k < 2; ++k) {
      const HANDLE either[2] = {ready[k], children[k]};
      const DWORD got = WaitForMultipleObjects(2, either, FALSE, fw::testing::kChildWaitMs);
      if (got == WAIT_OBJECT_0) continue;
      DWORD code = 0;
      GetExitCodeProcess(children[k], &code);
      ADD_FAILURE() << tags[k] << (got == WAIT_TIMEOUT ? " did not reach the save" : " ended before the save")
                    << ", exit code 0x" << std::hex << code;
      bothReady = false;
    }
    SetEvent(go);
    EXPECT_EQ(fw::testing::WaitForChildren(children, 2, true), WAIT_OBJECT_0);
    if (!bothReady) {
      for (int k = 0; k < 2; ++k) {
        CloseHandle(children[k]);
        CloseHandle(ready[k]);
      }
      CloseHandle(go);
      break;
    }
    for (int k = 0; k < 2; ++k) {
      DWORD code = 0;
      GetExitCodeProcess(children[k], &code);
      EXPECT_EQ(code, 0xC0000005u);
      CloseHandle(children[k]);
      CloseHandle(ready[k]);
    }
    CloseHandle(go);
    const std::string bytes = ReadFileBytes(log);
    EXPECT_EQ(bytes.find('\0'), std::string::npos);
    std::string stored[2];
    for (int k = 0; k < 2; ++k) {
      stored[k] = ReadFileBytes(folder + "\\" + tags[k] + ".txt") + "\r\n\r\n\r\n";
      EXPECT_EQ(ReadFileBytes(folder + "\\" + tags[k] + ".outcome"), "saved") << tags[k];
    }
    for (int k = 0; k < 2; ++k) {
      ASSERT_GT(stored[k].size(), 100u);
      // Each text as often as the two children made it (twice only if they are the same).
      std::size_t expected = static_cast<std::size_t>(std::count(stored, stored + 2, stored[k]));
      std::size_t found = 0;
      for (std::size_t at = bytes.find(stored[k]); at != std::string::npos; at = bytes.find(stored[k], at + 1)) ++found;
      EXPECT_EQ(found, expected) << tags[k];
      DeleteFileA((folder + "\\" + tags[k] + ".txt").c_str());
      DeleteFileA((folder + "\\" + tags[k] + ".outcome").c_str());
    }
    TLogFile file(log, true);
    EXPECT_EQ(file.GetReportCount(), std::min(earlier + 2, 5));
    if (::testing::Test::HasFailure()) break;
  }
  DeleteFileA(log.c_str());
  RemoveDirectoryA(folder.c_str());
}

// Three programs released together, round after round: one deletes the log at a version
// change (each round starts with a log whose newest report is of an older version), two
// save reports of the running version. Every report whose save says "saved" stands in the
// log afterwards: a save that had the file open while the version change took it away wrote
// into a file that then vanished. The programs are started once per batch of rounds; as many
// batches as fit in the time, and at least one, however slow the machine.
TEST(ReportLogTest, ASaveBesideAVersionChangeIsKept) {
  constexpr int kRoundsPerBatch = 25;
  const ULONGLONG end = GetTickCount64() + 3000;
  const std::string folder = NewTestFolder("errvane-reportlog-version-");
  TErrvaneModuleOptions o("ReportLogChild.exe");
  SetLogOptions(o, folder);
  const std::string log = GetReportLogFileName(o);
  const char* const roles[] = {"delete", "save", "save"};
  auto startRound = [&] {
    DeleteFileA(log.c_str());
    return SaveReportToLog(o, VersionedReport("1.0", "old"), false, nullptr);
  };
  // Every save of the round that says so is in the log.
  auto checkRound = [&](const std::string (&tags)[3], int round) {
    const std::string bytes = ReadFileBytes(log);
    for (int k = 1; k < 3; ++k) {
      const std::string name = tags[k] + "-" + std::to_string(round);
      const std::string outcome = folder + "\\" + name + ".outcome";
      EXPECT_EQ(ReadFileBytes(outcome), "saved") << name;
      EXPECT_NE(bytes.find("|" + name + "|"), std::string::npos) << name << " saved, but not in the log";
      DeleteFileA(outcome.c_str());
    }
  };
  int rounds = 0;
  for (int batch = 0; batch < 1 || (GetTickCount64() < end && !::testing::Test::HasFailure()); ++batch) {
    SCOPED_TRACE("batch " + std::to_string(batch));
    const std::string prefix = "errvane-rl-version-" + std::to_string(GetCurrentProcessId()) + "-" +
                               std::to_string(batch);
    std::string tags[3];
    std::vector<HANDLE> events;
    HANDLE go[kRoundsPerBatch] = {};
    HANDLE ready[3][kRoundsPerBatch] = {};
    for (int round = 0; round < kRoundsPerBatch; ++round) {
      go[round] = CreateEventA(nullptr, TRUE, FALSE, (prefix + "-go-" + std::to_string(round)).c_str());
      events.push_back(go[round]);
      for (int k = 0; k < 3; ++k) {
        tags[k] = "v" + std::to_string(batch) + "-" + std::to_string(k);
        ready[k][round] = CreateEventA(nullptr, TRUE, FALSE,
                                       (prefix + "-ready-" + tags[k] + "-" + std::to_string(round)).c_str());
        events.push_back(ready[k][round]);
      }
    }
    ASSERT_TRUE(std::find(events.begin(), events.end(), nullptr) == events.end());
    ASSERT_TRUE(startRound());
    HANDLE children[3] = {};
    for (int k = 0; k < 3; ++k) {
      SetEnvironmentVariableA(
          kSyncVar, (std::string(roles[k]) + "|" + tags[k] + "|" + prefix + "|" + std::to_string(kRoundsPerBatch)).c_str());
      children[k] = StartCrashChild(folder, "DISABLED_SaveOrDeleteReleased");
      SetEnvironmentVariableA(kSyncVar, nullptr);
      ASSERT_NE(children[k], nullptr);
    }
    // A round is released when all three wait for it, which they do once the round before
    // is over: its outcome is read, and the log made anew, in between.
    bool running = true;
    for (int round = 0; round < kRoundsPerBatch && running; ++round) {
      for (int k = 0; k < 3 && running; ++k) {
        const HANDLE either[2] = {ready[k][round], children[k]};
        running = WaitForMultipleObjects(2, either, FALSE, fw::testing::kChildWaitMs) == WAIT_OBJECT_0;
        EXPECT_TRUE(running) << tags[k] << " ended before round " << round;
      }
      if (!running) break;
      if (round > 0) {
        checkRound(tags, round - 1);
        EXPECT_TRUE(startRound());
      }
      SetEvent(go[round]);
    }
    if (!running) {
      for (HANDLE child : children) TerminateProcess(child, 1);
    }
    EXPECT_EQ(fw::testing::WaitForChildren(children, 3, true), WAIT_OBJECT_0);
    if (running) checkRound(tags, kRoundsPerBatch - 1);
    for (int k = 0; k < 3; ++k) {
      DWORD code = 1;
      GetExitCodeProcess(children[k], &code);
      EXPECT_EQ(code, 0u) << tags[k];
      CloseHandle(children[k]);
    }
    for (HANDLE e : events) CloseHandle(e);
    rounds += kRoundsPerBatch;
  }
  RecordProperty("rounds", rounds);
  DeleteFileA(log.c_str());
  RemoveDirectoryA(folder.c_str());
}

}  // namespace
