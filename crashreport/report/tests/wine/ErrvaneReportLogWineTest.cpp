// A real crash of a program that carries the reporter: its report lands in the report log
// file with the whole text and a traced stack, and the same crash a second time is counted
// in the stored report instead of being stored again. The crash is made in a child run of
// this same program.
#include <gtest/gtest.h>

#include "framework/vcl/Win.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "crashreport/intercept/ErrvaneExceptionLog.h"
#include "crashreport/intercept/ErrvaneOptions.h"
#include "crashreport/report/ErrvaneLogManager.h"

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
  o.AutoCrashAction = 0;
  o.DialogKind = 0;
  o.LogSections = 0x31;  // duplicates counted, modules, processes, assembler and processor
  o.SetOutputFolder(folder);
  WriteThroughNullForLog(nullptr);
}

DWORD RunCrashChild(const std::string& folder) {
  SetEnvironmentVariableA(kFolderVar, folder.c_str());
  char exe[MAX_PATH];
  GetModuleFileNameA(nullptr, exe, MAX_PATH);
  std::string cmd = "\"" + std::string(exe) +
                    "\" --gtest_also_run_disabled_tests --gtest_catch_exceptions=0 --gtest_filter=ReportLogChild.DISABLED_Crash";
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  DWORD code = 0;
  if (!CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(), &si, &pi)) return 0;
  WaitForSingleObject(pi.hProcess, INFINITE);
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  SetEnvironmentVariableA(kFolderVar, nullptr);
  return code;
}

TEST(ReportLogTest, ACrashLeavesItsReportAndARepeatIsCounted) {
  char base[MAX_PATH];
  GetTempPathA(MAX_PATH, base);
  std::string folder = std::string(base) + "errvane-reportlog-" + std::to_string(GetCurrentProcessId());
  CreateDirectoryA(folder.c_str(), nullptr);
  char exe[MAX_PATH];
  GetModuleFileNameA(nullptr, exe, MAX_PATH);
  std::string name = exe;
  name = name.substr(name.find_last_of('\\') + 1);
  std::string log = folder + "\\" + name.substr(0, name.find_last_of('.')) + ".qvr";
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
    EXPECT_NE(r.find(" Thread: ID="), std::string::npos);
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

}  // namespace
