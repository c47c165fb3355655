// The mail client ways under Wine, in the private prefix copy of run-in-private-network.sh:
// Wine's own mapi32 reports success with no mail client at all, so a fake mail client is
// registered (its key and library path) and records what it is handed; the mailto way runs
// a recorder program registered as the mailto handler.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "crashreport/intercept/ErrvaneEntry.h"
#include "crashreport/intercept/ErrvaneExceptionFlow.h"
#include "crashreport/intercept/ErrvaneExceptionLog.h"
#include "crashreport/intercept/ErrvaneInternalErrors.h"
#include "crashreport/intercept/ErrvaneOptions.h"
#include "crashreport/intercept/ErrvaneUtils.h"
#include "crashreport/report/ErrvaneDelivery.h"
#include "crashreport/report/ErrvaneMail.h"
#include "framework/os/tests/OwnFolder.h"
#include "framework/os/tests/Prerequisite.h"
#include "framework/vcl/Win.h"

using namespace errvane;
namespace fs = std::filesystem;

namespace mail_test {

bool InPrivatePrefix() { return std::getenv("ERRVANE_NET_PORTS") != nullptr; }

#define ERRVANE_NEEDS_PRIVATE_PREFIX() \
  if (!InPrivatePrefix()) ALTROVO_MISSING_PREREQUISITE("registers a mail client: runs only in the private prefix copy")

std::wstring WindowsPath(const std::string& unixPath) {
  std::wstring w = L"Z:";
  for (char c : unixPath) w += c == '/' ? L'\\' : static_cast<wchar_t>(c);
  return w;
}

void SetString(HKEY root, const wchar_t* key, const wchar_t* name, const std::wstring& value) {
  HKEY k = nullptr;
  ASSERT_EQ(::RegCreateKeyExW(root, key, 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr), ERROR_SUCCESS);
  ::RegSetValueExW(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  ::RegCloseKey(k);
}

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// For the library in this process (its run-time's copy) and for the programs it starts.
void SetRecordVariable(const wchar_t* name, const fs::path& file) {
  _wputenv_s(name, file.wstring().c_str());
  ::SetEnvironmentVariableW(name, file.wstring().c_str());
}

// Set for both (an empty value removes the variable).
void SetVariable(const wchar_t* name, const std::wstring& value) {
  _wputenv_s(name, value.c_str());
  ::SetEnvironmentVariableW(name, value.empty() ? nullptr : value.c_str());
}

struct TRecord {
  fw::os::testing::OwnTempFolder Folder{"errvane-mail-"};
};

}  // namespace mail_test
using namespace mail_test;

TEST(ErrvaneMailClient, MAPIReachesTheRegisteredClient) {
  ERRVANE_NEEDS_PRIVATE_PREFIX();
  TRecord r;
  SetString(HKEY_CURRENT_USER, L"Software\\Clients\\Mail", nullptr, L"Errvane Test Mail");
  SetString(HKEY_CURRENT_USER, L"Software\\Clients\\Mail\\Errvane Test Mail", L"DLLPath",
            WindowsPath(ERRVANE_FAKE_MAPI_DLL));
  fs::path record = r.Folder / "mapi.txt";
  fs::path zip = r.Folder / "BugReport.zip";
  std::ofstream(zip, std::ios::binary) << "PK\x03\x04 archive";
  SetRecordVariable(L"ERRVANE_MAPI_RECORD", record);
  TErrvaneMailClient client;
  client.SentFileName = [](const std::string&) { return std::string("BugReport__PC.zip"); };
  ASSERT_TRUE(SendMAPIMail("dev@example.org; qa@example.org", "Crash in Altrovo", "Line one\r\nLine two",
                           {zip.string(), (r.Folder / "missing.zip").string()}, client));
  std::string text = ReadAll(record);
  EXPECT_NE(text.find("subject=Crash in Altrovo\n"), std::string::npos) << text;
  EXPECT_NE(text.find("body=Line one\r\nLine two\n"), std::string::npos) << text;
  EXPECT_NE(text.find("to=dev@example.org <SMTP:dev@example.org> class=1\n"), std::string::npos) << text;
  EXPECT_NE(text.find("to=qa@example.org <SMTP:qa@example.org> class=1\n"), std::string::npos) << text;
  EXPECT_NE(text.find("file=BugReport__PC.zip size=12 head=PK\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("missing"), std::string::npos) << text;
}

// The client's library path may hold environment variables; a user who cancels the
// client's send dialog has handled the mail (it counts as sent); a refusal by the client is
// a failure with its text; without any client library the system's own is taken.
TEST(ErrvaneMailClient, MAPIClientPathsAndAnswers) {
  ERRVANE_NEEDS_PRIVATE_PREFIX();
  const fs::path dll = ERRVANE_FAKE_MAPI_DLL;
  const struct {
    const char* Name;
    std::wstring DllPath;
    const wchar_t* Answer;  // the fake client's switch, or none
    bool Sent;
    const char* Error;  // the reported text, or none
  } cases[] = {
      {"a variable in the path", L"%ERRVANE_MAIL_FOLDER%\\" + dll.filename().wstring(), nullptr, true, ""},
      {"the user cancels", WindowsPath(ERRVANE_FAKE_MAPI_DLL), L"ERRVANE_MAPI_ABORT", true, ""},
      {"the client refuses", WindowsPath(ERRVANE_FAKE_MAPI_DLL), L"ERRVANE_MAPI_FAIL", false,
       "Cannot send the MAPI message."},
  };
  SetString(HKEY_CURRENT_USER, L"Software\\Clients\\Mail", nullptr, L"Errvane Test Mail");
  SetVariable(L"ERRVANE_MAIL_FOLDER", WindowsPath(dll.parent_path().string()));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TRecord r;
    fs::path record = r.Folder / "mapi.txt";
    SetRecordVariable(L"ERRVANE_MAPI_RECORD", record);
    SetString(HKEY_CURRENT_USER, L"Software\\Clients\\Mail\\Errvane Test Mail", L"DLLPath", c.DllPath);
    if (c.Answer) SetVariable(c.Answer, L"1");
    ResetReportedError();
    bool sent = SendMAPIMail("dev@example.org", "Crash", "Body", {});
    if (c.Answer) SetVariable(c.Answer, L"");
    EXPECT_EQ(sent, c.Sent);
    EXPECT_EQ(LastErrorMessage(), c.Error);
    // The registered client was the one asked (Wine's own library records nothing).
    if (!c.Answer) {
      EXPECT_NE(ReadAll(record).find("subject=Crash\n"), std::string::npos);
    }
  }
}

// Delivery in mail mode 1 hands the client the archive under its sent name, and asks for
// the client's own send dialog when the options ask for a window.
TEST(ErrvaneMailClient, DeliveryHandsTheClientTheSentNameAndItsDialog) {
  ERRVANE_NEEDS_PRIVATE_PREFIX();
  SetString(HKEY_CURRENT_USER, L"Software\\Clients\\Mail", nullptr, L"Errvane Test Mail");
  SetString(HKEY_CURRENT_USER, L"Software\\Clients\\Mail\\Errvane Test Mail", L"DLLPath",
            WindowsPath(ERRVANE_FAKE_MAPI_DLL));
  const struct {
    std::uint16_t SendOptions;
    const char* Flags;  // MAPI_LOGON_UI, with MAPI_DIALOG
    const char* Name;
  } cases[] = {
      {0x0000, "flags=1\n", "file=BugReport.zip size="},
      {0x0301, "flags=9\n", "file=BugReport__PC1__20251209120000.zip size="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TRecord r;
    fs::path record = r.Folder / "mapi.txt";
    SetRecordVariable(L"ERRVANE_MAPI_RECORD", record);
    TErrvaneModuleOptions options{"test.exe"};
    options.SetSendOptions(c.SendOptions);
    options.SetMailMode(1);
    options.SetMailRecipients("dev@example.org");
    TErrvaneDeliveryReport report;
    report.Options = &options;
    report.ReportText = report.SendText = "report";
    report.LogCopyFileName = (r.Folder / "test_log.txt").string();
    report.ArchiveFileName = (r.Folder / "BugReport.zip").string();
    report.KeptArchiveFolder = r.Folder.Path().string();
    report.ComputerName = "PC1";
    report.ExceptionTime = 46000.5;  // 2025-12-09 12:00:00
    SetDeliveryWays({});
    EXPECT_TRUE(DeliverReport(report)) << LastErrorMessage();
    std::string text = ReadAll(record);
    EXPECT_NE(text.find(c.Flags), std::string::npos) << text;
    EXPECT_NE(text.find(c.Name), std::string::npos) << text;
  }
}

// The internal error routine's answer Yes: the reporter's services mail the ".log" dump
// through MAPI to the library's support address, the subject and body naming the version,
// with the client's dialog and the sent file name that the options in force ask for (those
// of an exception being processed, with its date-time).
TEST(ErrvaneMailClient, TheInternalErrorDumpIsMailedToTheSupportAddress) {
  ERRVANE_NEEDS_PRIVATE_PREFIX();
  SetString(HKEY_CURRENT_USER, L"Software\\Clients\\Mail", nullptr, L"Errvane Test Mail");
  SetString(HKEY_CURRENT_USER, L"Software\\Clients\\Mail\\Errvane Test Mail", L"DLLPath",
            WindowsPath(ERRVANE_FAKE_MAPI_DLL));
  const std::string computer = GetComputerNameText();
  const struct {
    std::uint16_t SendOptions;  // of the options in force
    int Processing;             // the SendOptions of an exception being processed, -1 for none
    const char* Flags;  // MAPI_LOGON_UI, with MAPI_DIALOG
    std::string Name;
  } cases[] = {
      {0x0000, -1, "flags=1\n", "file=Program.log size=20 head=Ve\n"},
      {0x0201, -1, "flags=9\n", "file=Program__" + computer + ".log size=20 head=Ve\n"},
      // The exception's own options, and the flow's date-time of the exception (never set
      // here: the day zero of the clock).
      {0x0000, 0x0301, "flags=9\n", "file=Program__" + computer + "__18991230000000.log size=20 head=Ve\n"},
  };
  const std::uint16_t before = WorkingOptions().SendOptions;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TRecord r;
    fs::path record = r.Folder / "mapi.txt";
    fs::path dump = r.Folder / "Program.log";
    std::ofstream(dump, std::ios::binary) << "Version   : 6.1.04\r\n";
    SetRecordVariable(L"ERRVANE_MAPI_RECORD", record);
    WorkingOptions().SetSendOptions(c.SendOptions);
    TErrvaneModuleOptions exceptionOptions{"test.exe"};
    TErrvaneExceptionRecord processed;
    if (c.Processing >= 0) {
      exceptionOptions.SetSendOptions(static_cast<std::uint16_t>(c.Processing));
      processed.Options = &exceptionOptions;
      CurrentExceptionPtr = &processed;
    }
    TInternalErrorServices services = ReporterInternalErrorServices();
    ASSERT_NE(services.SendBugFile, nullptr);
    bool sent = services.SendBugFile(dump.string());
    CurrentExceptionPtr = nullptr;
    WorkingOptions().SetSendOptions(before);
    ASSERT_TRUE(sent);
    std::string text = ReadAll(record);
    EXPECT_NE(text.find(c.Flags), std::string::npos) << text;
    EXPECT_NE(text.find("subject=Errvane 6.1.04 critical bug.\n"), std::string::npos) << text;
    EXPECT_NE(text.find("body=Errvane 6.1.04 critical bug.\n"), std::string::npos) << text;
    EXPECT_NE(text.find(std::string("to=") + kErrvaneSupportAddress + " <SMTP:" + kErrvaneSupportAddress + "> class=1\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(c.Name), std::string::npos) << text;
  }
}

TEST(ErrvaneMailClient, MailtoRunsTheRegisteredHandler) {
  ERRVANE_NEEDS_PRIVATE_PREFIX();
  TRecord r;
  // The machine's class (Wine reads the mailto class there, not from the user's overlay).
  SetString(HKEY_LOCAL_MACHINE, L"Software\\Classes\\mailto\\shell\\open\\command", nullptr,
            L"\"" + WindowsPath(ERRVANE_MAILTO_RECORDER) + L"\" \"%1\"");
  fs::path record = r.Folder / "mailto.txt";
  SetRecordVariable(L"ERRVANE_MAILTO_RECORD", record);
  std::string report(40000, 'r');  // far over the command line's limit
  ASSERT_TRUE(SendMailViaShell("dev@example.org", "Crash report", "See below:", report));
  std::string line = ReadAll(record);
  EXPECT_NE(line.find("\"mailto:dev@example.org?Subject=Crash%20report&Body=See%20below%3A%0D%0A%0D%0A%0D%0Arrr"),
            std::string::npos)
      << line.substr(0, 200);
  EXPECT_LT(line.size(), kMaxMailtoCommand);
  EXPECT_GT(line.size(), 30000u);
}

#undef ERRVANE_NEEDS_PRIVATE_PREFIX
