// A real crash of a program that carries the reporter, delivered by every way to the
// loopback servers of run-in-private-network.sh: SMTP through a server (with a log-in and
// an 8-bit body), SMTP straight to the mail exchanger that the test's DNS server names,
// HTTP, HTTPS (the test's own certificate, accepted through the named option), FTP (in
// the background thread, which the ending process waits for), the three bug trackers, and
// the mail client through MAPI and through its mailto command (the recorder fakes of the
// private prefix copy). Each way is one child run of this program that crashes with no
// dialog; all run side by side. The servers store what they received; this test checks
// the messages, requests and records, and leaves an expect.txt beside each stored archive
// for the script, which opens the archives with unzip (password and members).
#include <gtest/gtest.h>

#include "framework/vcl/Win.h"

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "crashreport/intercept/ErrvaneExceptionLog.h"
#include "crashreport/intercept/ErrvaneExports.h"
#include "crashreport/intercept/ErrvaneOptions.h"
#include "crashreport/report/ErrvaneDNS.h"
#include "crashreport/report/ErrvaneWinInet.h"
#include "crashreport/report/tests/net/ErrvaneNetServers.h"

using namespace errvane;

namespace crash_delivery_test {

constexpr const char* kWayVar = "ERRVANE_CRASH_WAY";

using errvane_net_test::Servers;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string Stored(const std::string& way, const std::string& name) { return Servers().Folder + "\\" + way + "\\" + name; }

std::string ProgramBaseName() {
  char exe[MAX_PATH];
  GetModuleFileNameA(nullptr, exe, MAX_PATH);
  std::string name = exe;
  name = name.substr(name.find_last_of('\\') + 1);
  return name.substr(0, name.find_last_of('.'));
}

// One way: its name (also the folder its server stores in), what the crashing child sets,
// what the parent checks, and the archive members the script looks for ("member NAME",
// "contains NAME TEXT" lines; none when no archive travels that way).
struct TWay {
  const char* Name;
  std::function<void(TErrvaneModuleOptions&)> Set;
  std::function<void()> Check;
  bool Archive = true;
  bool XML = false;
};

void SetWeb(TErrvaneModuleOptions& o, int mode, const std::string& address, int port) {
  o.SetWebMode(static_cast<std::uint8_t>(mode));
  o.SetWebAddress(address);
  o.SetWebServerPort(port);
}

void SetTracker(TErrvaneModuleOptions& o, int mode, const char* name) {
  SetWeb(o, mode, std::string("http://127.0.0.1/crash/") + name + "/" + name + "/", Servers().Http);
  o.SetTrackerLogin("reporter");
  o.SetTrackerLoginPassword("tracker-secret");
  o.SetTrackerProjectName("Altrovo");
  o.SetTrackerCategoryName("Crash");
}

void ExpectHas(const std::string& text, const std::string& part) {
  EXPECT_NE(text.find(part), std::string::npos) << "\"" << part << "\" not in:\n" << text.substr(0, 3000);
}

// The request line the server logged for a path.
std::string RequestLine(const std::string& way, const std::string& head) {
  std::string log = ReadAll(Stored(way, "request.txt"));
  std::size_t at = log.find(head);
  if (at == std::string::npos) return "(no \"" + head + "\" in)\n" + log;
  return log.substr(at, log.find('\n', at) - at);
}

void ExpectStoredArchive(const std::string& way) {
  std::string zip = ReadAll(Stored(way, "BugReport.zip"));
  EXPECT_EQ(zip.substr(0, 2), "PK") << way;
}

const std::vector<TWay>& Ways() {
  static const std::vector<TWay> ways = {
      {"smtp",
       [](TErrvaneModuleOptions& o) {
         o.SetMailMode(2);
         o.SetMailServer("127.0.0.1");
         o.SetMailServerPort(25);
         o.SetMailServerUser(Servers().FtpUser);
         o.SetMailServerPassword(Servers().FtpPassword);
         o.SetMailRecipients("smtp@altrovo.test");
         // 8-bit text in the system's code page: it must travel encoded.
         o.SetMailBody("Gr\xfc\xdf" "e: the report is attached.");
       },
       [] {
         std::string s = ReadAll(Stored("smtp", "summary.txt"));
         ExpectHas(s, "envelope-from=crash@altrovo.test\n");
         ExpectHas(s, "auth=" + Servers().FtpUser + "\n");
         ExpectHas(s, "subject=Altrovo crash report\n");
         ExpectHas(s, "content-type=multipart/mixed");
         ExpectHas(s, "body-encoding=quoted-printable\n");
         ExpectHas(s, "body-charset=windows-1252\n");
         ExpectHas(s, "body=Gr\xc3\xbc\xc3\x9f" "e: the report is attached.");
         ExpectStoredArchive("smtp");
       }},
      {"mx",
       [](TErrvaneModuleOptions& o) {
         o.SetMailMode(3);
         o.SetMailServer("192.0.2.1");  // never used: the exchanger comes from DNS
         o.SetMailRecipients("mx@altrovo.test");
         o.SetMailBody("The report follows.");
         o.SetAppendReports(true);  // the report in the body, no archive
       },
       [] {
         std::string s = ReadAll(Stored("mx", "summary.txt"));
         ExpectHas(s, "envelope-to=mx@altrovo.test\n");
         ExpectHas(s, "auth=\n");
         ExpectHas(s, "body=The report follows.");
         ExpectHas(s, "Errvane 6.1.04");
         ExpectHas(s, "EAccessViolation");
         ExpectHas(ReadAll(Stored("dns", "dns.txt")), "MX altrovo.test\n");
       },
       false},
      {"web",
       [](TErrvaneModuleOptions& o) {
         SetWeb(o, 1, "http://127.0.0.1/crash/web/upload", Servers().Http);
         o.SetWebLogin("user");
         o.SetWebLoginPassword("pw");
         o.SetSendOptions(static_cast<std::uint16_t>(o.SendOptions | 0x08));  // the XML form of the log too
       },
       [] {
         std::string line = RequestLine("web", "POST /upload");
         ExpectHas(line, "auth=Basic dXNlcjpwdw== files=1");
         ExpectStoredArchive("web");
       },
       true, true},
      {"secure",
       [](TErrvaneModuleOptions& o) {
         SetWeb(o, 2, "https://127.0.0.1/crash/secure/upload", Servers().Https);
         WebSettings().IgnoreCertificateErrors = true;  // the test's own certificate
       },
       [] {
         ExpectHas(RequestLine("secure", "POST /upload"), "files=1");
         ExpectStoredArchive("secure");
       }},
      {"ftp",
       [](TErrvaneModuleOptions& o) {
         SetWeb(o, 3, "ftp://127.0.0.1/", Servers().Ftp);
         o.SetWebLogin(Servers().FtpUser);
         o.SetWebLoginPassword(Servers().FtpPassword);
         o.SetSendOptions(static_cast<std::uint16_t>(o.SendOptions | 0x80));  // sent by the background thread
       },
       [] { ExpectStoredArchive("ftp"); }},
      {"mantis", [](TErrvaneModuleOptions& o) { SetTracker(o, 6, "mantis"); },
       [] {
         std::string line = RequestLine("mantis", "POST /mantis/bug_report.php");
         ExpectHas(line, "files=1");
         ExpectHas(line, "summary=[v");
         ExpectHas(line, " - 1]: EAccessViolation (");
         ExpectHas(line, "bug_report_token=tok9");
         ExpectHas(RequestLine("mantis", "POST /mantis/login.php"), "username=reporter");
         ExpectStoredArchive("mantis");
       }},
      {"bugzilla", [](TErrvaneModuleOptions& o) { SetTracker(o, 4, "bugzilla"); },
       [] {
         ExpectHas(RequestLine("bugzilla", "POST /bugzilla/post_bug.cgi"), "component=Crash");
         std::string line = RequestLine("bugzilla", "POST /bugzilla/attachment.cgi");
         ExpectHas(line, "files=1");
         ExpectHas(line, "bugid=77");
         ExpectStoredArchive("bugzilla");
       }},
      {"fogbugz", [](TErrvaneModuleOptions& o) { SetTracker(o, 5, "fogbugz"); },
       [] {
         std::string line = RequestLine("fogbugz", "POST /fogbugz/default.asp?pre=preSubmitBug&sActionToken=T0K");
         ExpectHas(line, "files=1");
         ExpectHas(line, "nFileCount=1");
         ExpectHas(line, "ixProject=4");
         ExpectStoredArchive("fogbugz");
       }},
      {"mapi",
       [](TErrvaneModuleOptions& o) {
         o.SetMailMode(1);
         o.SetMailRecipients("mapi@altrovo.test");
         o.SetMailBody("See the archive.");
       },
       [] {
         std::string r = ReadAll(Stored("mapi", "mapi.txt"));
         ExpectHas(r, "subject=Altrovo crash report\n");
         ExpectHas(r, "body=See the archive.\n");
         ExpectHas(r, "to=mapi@altrovo.test <SMTP:mapi@altrovo.test> class=1\n");
         ExpectHas(r, "file=BugReport.zip size=");
         ExpectStoredArchive("mapi");
       }},
      {"mailto",
       [](TErrvaneModuleOptions& o) {
         o.SetMailMode(1);  // the mail client fails: its mailto command takes over
         o.SetMailRecipients("mailto@altrovo.test");
         o.SetMailBody("Report:");
       },
       [] {
         std::string line = ReadAll(Stored("mailto", "mailto.txt"));
         ExpectHas(line, "mailto:mailto@altrovo.test?Subject=Altrovo%20crash%20report&Body=Report%3A%0D%0A");
         ExpectHas(line, "EAccessViolation");
       },
       false},
  };
  return ways;
}

const TWay* FindWay(const std::string& name) {
  for (const TWay& w : Ways())
    if (name == w.Name) return &w;
  return nullptr;
}

constexpr int kCrashLine = __LINE__ + 2;
__attribute__((noinline)) void WriteThroughNullForDelivery(int* p) {
  *static_cast<volatile int*>(p) = 1;
}

}  // namespace crash_delivery_test
using namespace crash_delivery_test;

TEST(CrashDeliveryChild, DISABLED_Crash) {
  const char* name = std::getenv(kWayVar);
  ASSERT_NE(name, nullptr);
  const TWay* way = FindWay(name);
  ASSERT_NE(way, nullptr) << name;
  StartReporter();
  TErrvaneModuleOptions& o = CurrentErrvaneOptions();
  o.SetAutoCrashAction(0);
  o.SetDialogKind(0);  // no dialog: the report goes out as it is
  o.SetLogSections(0);
  o.SetSendOptions(0);
  // The report log file apart from the temporary folder, where delivery writes its copy.
  char temp[MAX_PATH];
  GetTempPathA(MAX_PATH, temp);
  std::string out = std::string(temp) + "out";
  CreateDirectoryA(out.c_str(), nullptr);
  o.SetOutputFolder(out);
  o.SetArchivePassword(Servers().ArchivePassword);
  o.SetSenderAddress("crash@altrovo.test");
  o.SetMailSubject("Altrovo crash report");
  SetFallbackDNSServer("127.0.0.1");
  way->Set(o);
  // The report is made with the options as the module publishes them.
  PublishSharedOptions(o);
  WriteThroughNullForDelivery(nullptr);
}

namespace crash_delivery_test {

std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

void SetString(HKEY root, const wchar_t* key, const wchar_t* name, const std::wstring& value) {
  HKEY k = nullptr;
  ASSERT_EQ(::RegCreateKeyExW(root, key, 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr), ERROR_SUCCESS);
  ::RegSetValueExW(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  ::RegCloseKey(k);
}

std::wstring WindowsPath(const std::string& unixPath) {
  std::wstring w = L"Z:";
  for (char c : unixPath) w += c == '/' ? L'\\' : static_cast<wchar_t>(c);
  return w;
}

// Starts the crashing child of one way with its own temporary folder (the report's files
// there do not meet those of the other ways) and the fakes' record paths.
HANDLE StartChild(const TWay& way) {
  std::string store = Servers().Folder + "\\" + way.Name;
  std::string temp = store + "-temp";
  CreateDirectoryA(store.c_str(), nullptr);
  CreateDirectoryA(temp.c_str(), nullptr);
  std::vector<std::pair<std::string, std::string>> vars = {{kWayVar, way.Name}, {"TEMP", temp}, {"TMP", temp}};
  if (std::string(way.Name) == "mapi") {
    vars.push_back({"ERRVANE_MAPI_RECORD", store + "\\mapi.txt"});
    vars.push_back({"ERRVANE_MAPI_COPY", store});
  }
  if (std::string(way.Name) == "mailto") {
    vars.push_back({"ERRVANE_MAPI_FAIL", "1"});
    vars.push_back({"ERRVANE_MAILTO_RECORD", store + "\\mailto.txt"});
  }
  for (auto& v : vars) SetEnvironmentVariableA(v.first.c_str(), v.second.c_str());
  char exe[MAX_PATH];
  GetModuleFileNameA(nullptr, exe, MAX_PATH);
  std::string cmd = "\"" + std::string(exe) +
                    "\" --gtest_also_run_disabled_tests --gtest_catch_exceptions=0 "
                    "--gtest_filter=CrashDeliveryChild.DISABLED_Crash";
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  BOOL started = CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi);
  for (auto& v : vars) SetEnvironmentVariableA(v.first.c_str(), nullptr);
  if (!started) return nullptr;
  CloseHandle(pi.hThread);
  return pi.hProcess;
}

// What the script looks for in the archive a way's server stored.
void WriteExpectations(const TWay& way) {
  if (!way.Archive) return;
  std::string log = ProgramBaseName() + ".qvr";
  std::ofstream out(Stored(way.Name, "expect.txt"), std::ios::binary);
  out << "member " << log << "\n";
  out << "contains " << log << " Errvane 6.1.04\n";
  out << "contains " << log << " EAccessViolation\n";
  out << "contains " << log << " WriteThroughNullForDelivery\n";
  // The traced stack's row of the fault: this unit, the procedure and the line that wrote.
  out << "row " << log << " |ErrvaneCrashDeliveryTest.cpp WriteThroughNullForDelivery |" << kCrashLine << "[\n";
  if (way.XML) {
    std::string xml = ProgramBaseName() + ".xml";
    out << "member " << xml << "\n";
    out << "contains " << xml << " EAccessViolation\n";
  }
}

}  // namespace crash_delivery_test

TEST(ErrvaneCrashDelivery, ACrashReportReachesEveryWay) {
  if (!Servers().Present) ALTROVO_MISSING_PREREQUISITE("runs through run-in-private-network.sh, beside its servers");
  // The fake mail client and the mailto recorder, registered in the private prefix copy.
  SetString(HKEY_CURRENT_USER, L"Software\\Clients\\Mail", nullptr, L"Errvane Test Mail");
  SetString(HKEY_CURRENT_USER, L"Software\\Clients\\Mail\\Errvane Test Mail", L"DLLPath",
            WindowsPath(ERRVANE_FAKE_MAPI_DLL));
  SetString(HKEY_LOCAL_MACHINE, L"Software\\Classes\\mailto\\shell\\open\\command", nullptr,
            L"\"" + WindowsPath(ERRVANE_MAILTO_RECORDER) + L"\" \"%1\"");

  std::vector<HANDLE> children;
  for (const TWay& way : Ways()) {
    HANDLE h = StartChild(way);
    ASSERT_NE(h, nullptr) << way.Name;
    children.push_back(h);
  }
  // Bounded: every way has its own network time-outs well inside this.
  DWORD waited = WaitForMultipleObjects(static_cast<DWORD>(children.size()), children.data(), TRUE, 180000);
  EXPECT_NE(waited, WAIT_TIMEOUT);
  for (std::size_t i = 0; i < children.size(); ++i) {
    DWORD code = 0;
    GetExitCodeProcess(children[i], &code);
    EXPECT_EQ(code, 0xC0000005u) << Ways()[i].Name;
    if (code == STILL_ACTIVE) TerminateProcess(children[i], 1);
    CloseHandle(children[i]);
  }
  for (const TWay& way : Ways()) {
    SCOPED_TRACE(way.Name);
    way.Check();
    WriteExpectations(way);
    // Delivery leaves nothing behind in the temporary folder but the report's own log.
    std::string temp = Servers().Folder + "\\" + way.Name + "-temp\\";
    EXPECT_EQ(GetFileAttributesA((temp + "BugReport.zip").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetFileAttributesA((temp + ProgramBaseName() + ".xml").c_str()), INVALID_FILE_ATTRIBUTES);
  }
}
