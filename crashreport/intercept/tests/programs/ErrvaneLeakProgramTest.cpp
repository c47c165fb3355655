// A program built with the reporter whose embedded data block switches leak tracking on:
// a child run of it starts the reporter as a program does, leaks three objects and ends;
// the leak report made at its end reaches the report handler, which writes it where the
// parent run asked.
#include <gtest/gtest.h>

#include "framework/vcl/Win.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "crashreport/intercept/ErrvaneExceptionFlow.h"
#include "crashreport/intercept/ErrvaneExceptionLog.h"
#include "crashreport/intercept/ErrvaneLeaks.h"
#include "framework/os/tests/OwnFolder.h"
#include "framework/os/tests/RunTestChild.h"

using namespace errvane;

namespace {

constexpr const char* kReportVar = "ERRVANE_TEST_LEAK_REPORT";

class TLeakedThing {
 public:
  virtual ~TLeakedThing() = default;
  int Payload[5] = {1, 2, 3, 4, 5};
};

// Writes every report to the file the parent named.
class TLeakFileHandler : public TErrvaneReportHandler {
 public:
  bool ShowReport(const TErrvaneReport& report, TErrvaneOutput, std::uint8_t& dialogState) override {
    dialogState = 0;
    const char* path = std::getenv(kReportVar);
    if (!path) return false;
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << report.ClassName << "\n" << report.Message << "\n" << report.CallStackText << "\n";
    // The whole report text beside it.
    std::ofstream(std::string(path) + ".text", std::ios::binary | std::ios::app) << report.ReportText;
    return static_cast<bool>(out);
  }
  void StoreReport(const TErrvaneReport&) override {}
};

TLeakFileHandler gLeakHandler;  // outlives the report made at the program's end
int gLeakLine = 0;

__attribute__((noinline)) void LeakThree() {
  for (int i = 0; i < 3; ++i) {
    gLeakLine = __LINE__; new TLeakedThing;
  }
}

TEST(LeakChild, DISABLED_LeaksThreeObjects) {
  StartReporter();
  ASSERT_TRUE(IsLeakTrackingActive());
  SetReportHandler(&gLeakHandler);
  // Blocks released before the end are no leaks.
  delete new TLeakedThing;
  LeakThree();
  std::ofstream(std::string(std::getenv(kReportVar)) + ".line") << gLeakLine;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(ErrvaneLeakProgramTest, AProgramThatLeaksThreeObjectsGetsAReportAtItsEnd) {
  const fw::os::testing::OwnTempFolder folder("errvane-leaks-");
  ASSERT_FALSE(folder.Path().empty());
  const std::string report = (folder / "report.txt").string();
  char self[MAX_PATH];
  ASSERT_NE(GetModuleFileNameA(nullptr, self, sizeof self), 0u);
  std::string command = std::string("\"") + self +
                        "\" --gtest_filter=LeakChild.DISABLED_LeaksThreeObjects --gtest_also_run_disabled_tests";
  ASSERT_TRUE(SetEnvironmentVariableA(kReportVar, report.c_str()));
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  SetEnvironmentVariableA(kReportVar, nullptr);
  const bool ended = fw::testing::WaitForChild(pi.hProcess);
  EXPECT_TRUE(ended) << "the child did not end within " << fw::testing::kChildWaitMs / 1000 << " s";
  DWORD code = 1;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  EXPECT_EQ(code, 0u);
  const std::string text = ReadAll(report);
  const std::string line = ReadAll(report + ".line");
  const std::string reportText = ReadAll(report + ".text");
  ASSERT_FALSE(line.empty()) << "the child did not run";
  ASSERT_EQ(text.rfind("EMemoryLeak\nMemory Leak: Total size=", 0), 0u) << text;
  // Each leak heads its group in the report with its type, total size and count; the three
  // objects are one leak of three blocks of their size. (The run-time library may leak
  // blocks of its own beside them.)
  const std::string ours = "; Total size=" + std::to_string(3 * sizeof(TLeakedThing)) + "; Count=3 ";
  long long sizes = 0, counts = 0;
  bool found = false;
  const std::string head = "|+Memory Leak: Type=";
  for (std::size_t at = reportText.find(head); at != std::string::npos; at = reportText.find(head, at + 1)) {
    std::string line = reportText.substr(at, reportText.find("\r\n", at) - at);
    long long size = 0, count = 0;
    std::size_t s = line.find("; Total size="), c = line.find("; Count=");
    ASSERT_TRUE(s != std::string::npos && c != std::string::npos && s < c) << line;
    size = std::stoll(line.substr(s + 13));
    count = std::stoll(line.substr(c + 8));
    sizes += size;
    counts += count;
    found = found || line.find(ours) != std::string::npos;
  }
  EXPECT_TRUE(found) << reportText;
  // The message sums them all, each sum under its caption.
  EXPECT_EQ(text.rfind("EMemoryLeak\nMemory Leak: Total size=" + std::to_string(sizes) +
                           " - Count=" + std::to_string(counts) + "\n", 0),
            0u)
      << text << reportText;
  // The three objects are one leak of three, traced to the line that allocated them.
  const std::string site = " ErrvaneLeakProgramTest.cpp ";
  EXPECT_NE(text.find(site), std::string::npos) << text;
  EXPECT_NE(text.find("LeakThree " + line + "["), std::string::npos) << text;
  EXPECT_NE(text.find("DISABLED_LeaksThreeObjects"), std::string::npos) << text;
}

}  // namespace
