// A crash of Altrovo.exe itself leaves its bug report in the report log file beside the
// settings file, with the main thread's stack traced through the program's own units.
//
// The program has no way to crash on purpose, and gets none for this test: the test runs a
// copy of the real program in a folder of its own, waits for its main window, and starts a
// thread in it at address 0, as a call through a null function pointer would. Everything
// from there on is the program's own start-up and fault path; the report lists the
// faulting thread and the main thread, which sits in its message loop. (Moving the main
// thread itself onto address 0 with SetThreadContext does not work reliably under Wine
// while the thread waits inside GetMessage.) The report's XML and the stack row of the
// message loop are written into the build folder, where native steps check them with
// xmllint and addr2line.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "framework/vcl/Win.h"

#include "app/tests/GuiDriver.h"
#include "crashreport/report/ErrvaneLogManager.h"

namespace {

std::string CrashTestFolderOfExe() {
  char path[MAX_PATH];
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string p(path);
  return p.substr(0, p.find_last_of('\\') + 1);
}

struct CrashTestFound {
  DWORD pid;
  HWND wnd;
};

BOOL CALLBACK CrashTestFindMainWindow(HWND wnd, LPARAM lp) {
  auto* f = reinterpret_cast<CrashTestFound*>(lp);
  DWORD pid = 0;
  DWORD tid = GetWindowThreadProcessId(wnd, &pid);
  wchar_t title[64] = {};
  GetWindowTextW(wnd, title, 64);
  if (pid == f->pid && tid != 0 && IsWindowVisible(wnd) && std::wstring(title) == L"Altrovo") {
    f->wnd = wnd;
    return FALSE;
  }
  return TRUE;
}

}  // namespace

TEST(CrashReport, ACrashOfTheProgramLeavesItsReportBesideTheSettingsFile) {
  const std::string here = CrashTestFolderOfExe();
  // The program runs from a folder of this run's own, which its runner names (two runs in one
  // build folder never share one); run by hand, from one beside the test.
  const char* own = std::getenv("ALTROVO_CRASH_RUN");
  const std::string folder = own && *own ? std::string(own) : here + "crash-run";
  const std::string folderName = folder.substr(folder.find_last_of("\\/") + 1);
  const std::string exe = folder + "\\Altrovo.exe";
  const std::string log = folder + "\\Altrovo.qvr";
  CreateDirectoryA(folder.c_str(), nullptr);
  DeleteFileA(log.c_str());
  ASSERT_TRUE(CopyFileA((here + "Altrovo.exe").c_str(), exe.c_str(), FALSE)) << GetLastError();
  // The settings file beside the program: the report goes beside the settings.
  std::ofstream(folder + "\\Altrovo.ini") << "[Registry]\r\n[Files]\r\n";

  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  std::string cmd = "\"" + exe + "\"";
  ASSERT_TRUE(CreateProcessA(exe.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(), &si, &pi));
  CrashTestFound f{pi.dwProcessId, nullptr};
  for (int i = 0; i < 300 && !f.wnd; ++i) {
    EnumWindows(CrashTestFindMainWindow, reinterpret_cast<LPARAM>(&f));
    if (!f.wnd) Sleep(100);
  }
  ASSERT_NE(f.wnd, nullptr) << "no visible window titled Altrovo";
  // The report names the form in front: on a busy machine the window shows a moment before
  // the system puts it in front.
  for (int i = 0; i < 100 && GetForegroundWindow() != f.wnd; ++i) Sleep(100);
  // A thread of the program's own runs into address 0, as through a null function pointer.
  HANDLE thread = CreateRemoteThread(pi.hProcess, nullptr, 0, nullptr, nullptr, 0, nullptr);
  ASSERT_NE(thread, nullptr) << GetLastError();
  CloseHandle(thread);
  // The reporter shows its dialog: Enter on it, as a person would, until the program ends.
  bool ended = false;
  for (int i = 0; i < 600 && !ended; ++i) {
    altrovo::gui::PressDialogDefaults(pi.dwProcessId);
    ended = WaitForSingleObject(pi.hProcess, 200) == WAIT_OBJECT_0;
  }
  if (!ended) TerminateProcess(pi.hProcess, 1);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  EXPECT_EQ(code, 0xC0000005u);

  errvane::TLogFile file(log, true);
  ASSERT_EQ(file.GetReportCount(), 1) << log;
  const std::string& r = file.Reports[0];
  EXPECT_EQ(file.GetReportField("2.5", 0), "EAccessViolation") << r;
  // The thread ran into address 0: an execution there, not a read, with pointer-wide addresses.
  const std::string zero(sizeof(void*) * 2, '0');
  EXPECT_EQ(file.GetReportField("2.6", 0),
            "Access violation at address " + zero + ". Execution of address " + zero + ".")
      << r;
  EXPECT_EQ(file.GetReportField("2.8", 0), "1");
  EXPECT_NE(r.find("\r\nModules Information:\r\n"), std::string::npos) << r;
  EXPECT_NE(r.find("\r\nProcesses Information:\r\n"), std::string::npos) << r;
  EXPECT_NE(r.find("\r\nRAX: "), std::string::npos) << r;
  EXPECT_NE(r.find("TFormMain_Altrovo"), std::string::npos) << r;
  // The faulting thread's group comes first, headed as a live stack: its first address
  // (0) lies in no module and is not listed, so the group is a running thread's.
  std::size_t stack = r.find("\r\nCall Stack Information:\r\n");
  ASSERT_NE(stack, std::string::npos) << r;
  std::size_t header = r.find(" Thread: ID=", stack);
  ASSERT_NE(header, std::string::npos) << r;
  std::size_t headerStart = r.rfind("\r\n|", header) + 3;
  EXPECT_EQ(r.substr(headerStart, header - headerStart), "Running") << r;
  // The main thread's stack runs through the program's message loop and its entry.
  auto rowWhere = [&r](auto&& matches) {
    for (std::size_t at = 0; (at = r.find("\r\n|", at)) != std::string::npos; at += 2) {
      std::string row = r.substr(at + 2, r.find("\r\n", at + 2) - at - 2);
      if (matches(row)) return row;
    }
    return std::string();
  };
  auto stackRow = [&](const std::string& procedure) {
    return rowWhere([&](const std::string& row) {
      return row.find("|Altrovo.cpp ") != std::string::npos && row.find("|" + procedure + " ") != std::string::npos;
    });
  };
  // The entry runs the application's message loop.
  std::string loop = stackRow("wWinMain");
  ASSERT_FALSE(loop.empty()) << r;
  EXPECT_FALSE(rowWhere([](const std::string& row) {
                 return row.find("|Application.cpp") != std::string::npos;
               }).empty())
      << r;
  // The program's row of the module list: its load address and the folder it ran from.
  std::string module = rowWhere([&folderName](const std::string& row) {
    return row.size() > 18 && row[17] == '|' && row.compare(18, 12, "Altrovo.exe ") == 0 &&
           row.find(folderName) != std::string::npos;
  });
  ASSERT_FALSE(module.empty()) << r;

  // For the native checks, beside the program that crashed: the stack row of the message
  // loop, the program's row of the module list (its load address), the XML.
  std::ofstream(folder + "\\CrashReportStackRow.txt", std::ios::binary) << loop << "\n" << module << "\n";
  file.SaveXML(folder + "\\CrashReport.xml");
  std::ofstream(folder + "\\CrashReport.qvr", std::ios::binary) << file.GetText();
}
