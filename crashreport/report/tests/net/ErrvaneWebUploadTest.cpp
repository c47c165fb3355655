// Uploads under Wine to the loopback servers of run-in-private-network.sh: HTTP, HTTPS with
// the test's own certificate (refused by default, accepted with the named option), FTP,
// and the tracker connection's bounds; then every way of delivery against the script's
// misbehaving servers, which must neither pass for a success nor hold delivery past its
// time-out. The script checks the stored archives afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <random>
#include <sstream>
#include <utility>
#include <vector>

#include "crashreport/intercept/ErrvaneInternalErrors.h"
#include "crashreport/report/ErrvaneHTTPConnection.h"
#include "crashreport/report/ErrvaneTrackers.h"
#include "crashreport/report/ErrvaneUpload.h"
#include "crashreport/report/ErrvaneWinInet.h"
#include "crashreport/report/ErrvaneZip.h"
#include "crashreport/report/tests/net/ErrvaneNetServers.h"
#include "framework/os/tests/OwnFolder.h"
#include "framework/os/tests/RoundBudget.h"
#include "framework/vcl/Win.h"

#include <wininet.h>

using namespace errvane;
namespace fs = std::filesystem;

namespace upload_test {

using errvane_net_test::Servers;

#define ERRVANE_NEEDS_SERVERS() \
  if (!Servers().Present) ALTROVO_MISSING_PREREQUISITE("runs through run-in-private-network.sh, beside its servers")

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The report archive, packed with the archive password.
struct TArchive {
  fw::os::testing::OwnTempFolder Folder{"errvane-upload-"};
  std::string Path;
  std::string Bytes;
  TArchive() {
    std::string report = (Folder / "BugReport.txt").string();
    std::ofstream(report, std::ios::binary) << "Application: Altrovo\r\nException: EAccessViolation\r\n";
    Path = (Folder / "BugReport.zip").string();
    ZipFiles(Path, Servers().ArchivePassword, {report});
    Bytes = ReadAll(Path);
  }
};

fs::path Stored(const char* server, const char* name) { return fs::path(Servers().Folder) / server / name; }

// A file of `size` random bytes beside the archive (an upload large enough to matter).
std::string RandomFile(const fs::path& folder, const char* name, std::size_t size) {
  std::mt19937 rng(11);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(rng());
  fs::path path = folder / name;
  std::ofstream(path, std::ios::binary) << bytes;
  return path.string();
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Waits up to `seconds` for `done` to hold; whether it did.
bool WaitFor(const std::function<bool()>& done, double seconds) {
  auto start = std::chrono::steady_clock::now();
  while (!done()) {
    if (SecondsSince(start) > seconds) return false;
    ::Sleep(50);
  }
  return true;
}

// How much of an upload the pacing servers received: "received N of M" in the file they
// note it in, once they are done with it (they wait out a stall first). False when no note
// came.
bool ReceivedNote(const fs::path& note, long long& got, long long& want) {
  return WaitFor(
      [&] {
        std::istringstream in(ReadAll(note));
        std::string word, of;
        return static_cast<bool>(in >> word >> got >> of >> want);
      },
      20);
}

struct TSettingsGuard {
  TErrvaneWebSettings Saved = WebSettings();
  ~TSettingsGuard() { WebSettings() = Saved; }
};

}  // namespace upload_test
using namespace upload_test;

TEST(ErrvaneWebUpload, HttpAndHttpsUploads) {
  ERRVANE_NEEDS_SERVERS();
  TSettingsGuard guard;
  TArchive zip;
  ASSERT_FALSE(zip.Bytes.empty());
  std::string error;
  int steps = 0;
  TUploadProgress progress = [&](int, std::int64_t, std::int64_t) { ++steps; };
  EXPECT_EQ(HTTPUploadFiles("127.0.0.1", "/upload", "user", error, progress, {"App=Altrovo"}, {"BugReport__PC.zip"},
                            {zip.Path}, false, Servers().Http, "pw"),
            0)
      << error;
  EXPECT_GT(steps, 2);
  EXPECT_EQ(ReadAll(Stored("http", "BugReport__PC.zip")), zip.Bytes);
  std::string log = ReadAll(Stored("http", "request.txt"));
  EXPECT_NE(log.find("POST /upload auth=Basic dXNlcjpwdw== files=1"), std::string::npos) << log;
  EXPECT_NE(log.find("App=Altrovo"), std::string::npos) << log;

  // The test's own certificate is refused unless the named option accepts it.
  WebSettings().IgnoreCertificateErrors = false;
  int refused = HTTPUploadFiles("127.0.0.1", "/upload", "", error, nullptr, {}, {"Refused.zip"}, {zip.Path}, true,
                                Servers().Https, "");
  EXPECT_NE(refused, 0);
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(fs::exists(Stored("https", "Refused.zip")));
  WebSettings().IgnoreCertificateErrors = true;
  EXPECT_EQ(HTTPUploadFiles("127.0.0.1", "/upload", "", error, nullptr, {}, {"Accepted.zip"}, {zip.Path}, true,
                            Servers().Https, ""),
            0)
      << error;
  EXPECT_EQ(ReadAll(Stored("https", "Accepted.zip")), zip.Bytes);
}

TEST(ErrvaneWebUpload, FtpUpload) {
  ERRVANE_NEEDS_SERVERS();
  TArchive zip;
  std::string error;
  EXPECT_EQ(FTPUploadFiles("127.0.0.1", "/", Servers().FtpUser, error, nullptr, {"BugReport.zip"}, {zip.Path},
                           Servers().Ftp, Servers().FtpPassword),
            0)
      << error;
  EXPECT_EQ(ReadAll(Stored("ftp", "BugReport.zip")), zip.Bytes);
  EXPECT_NE(FTPUploadFiles("127.0.0.1", "/", Servers().FtpUser, error, nullptr, {"Other.zip"}, {zip.Path},
                           Servers().Ftp, "wrong"),
            0);
  EXPECT_FALSE(fs::exists(Stored("ftp", "Other.zip")));
}

// Edge cases of the two uploads as delivery runs them: the web address split, the upload,
// and what is reported. A redirect is a failure with the status and its text; an FTP
// address without a path stores the file under its sent name in the log-in folder; a data
// connection that cannot be made fails with a text also where the system has none for the
// code (it then names the code).
TEST(ErrvaneWebUpload, UploadEdgeCasesAndWhatIsReported) {
  ERRVANE_NEEDS_SERVERS();
  TSettingsGuard guard;
  WebSettings().TimeoutMs = 5000;
  TArchive zip;
  constexpr int kSomeError = -2;
  const struct {
    const char* Name;
    bool Ftp;
    const char* Address;  // the web address as the options hold it
    std::uint16_t Port;
    const char* SentName;
    int Result;            // the upload's result (kSomeError: a failure of WinInet's)
    const char* Reported;  // the message reported, "" for none; "%d"/"%s": the result and its text
    const char* StoredIn;  // the server's folder that holds the sent file, or none
  } cases[] = {
      {"an upload answered with a redirect", false, "http://127.0.0.1/moved", Servers().Http, "Moved.zip", 302,
       "HTTP error code: 302 (Found)", nullptr},
      {"an FTP address without a path", true, "ftp://127.0.0.1", Servers().Ftp, "BugReport__PC1.zip", 0, "", "ftp"},
      {"an FTP data connection out of reach", true, "ftp://127.0.0.1/", Servers().HostilePort("ftpbadpasv"),
       "Unreached.zip", kSomeError, "FTP error code: %d (%s)", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    ASSERT_NE(c.Port, 0);
    std::string scheme, user, password, host, path, error;
    std::uint16_t port = 0;
    ASSERT_TRUE(SplitURL(c.Address, scheme, user, password, host, port, path));
    int result = c.Ftp ? FTPUploadFiles(host, path, Servers().FtpUser, error, nullptr, {c.SentName}, {zip.Path}, c.Port,
                                        Servers().FtpPassword)
                       : HTTPUploadFiles(host, path, "", error, nullptr, {}, {c.SentName}, {zip.Path}, false, c.Port, "");
    if (c.Result == kSomeError) {
      EXPECT_GT(result, 0);
    } else {
      EXPECT_EQ(result, c.Result) << error;
    }
    ResetReportedError();
    const TErrvaneErrorCode code = c.Ftp ? TErrvaneErrorCode::eeWebFTPError : TErrvaneErrorCode::eeWebHTTPError;
    EXPECT_EQ(ReportUploadError(static_cast<int>(code), c.Ftp ? "FTP" : "HTTP", result, error), *c.Reported == 0);
    std::string reported = c.Reported;
    if (std::size_t at = reported.find("%d"); at != std::string::npos) reported.replace(at, 2, std::to_string(result));
    if (std::size_t at = reported.find("%s"); at != std::string::npos) reported.replace(at, 2, error);
    std::cout << "[ upload ] " << c.Name << ": \"" << LastErrorMessage() << "\"\n";
    EXPECT_EQ(LastErrorMessage(), reported);
    EXPECT_EQ(LastErrorCode(), reported.empty() ? TErrvaneErrorCode::eeNone : code);
    if (result != 0) {
      EXPECT_FALSE(error.empty()) << result;
    }
    if (c.Result == kSomeError) {
      char system[512] = {};
      if (!::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                            static_cast<DWORD>(result), 0, system, sizeof system, nullptr) &&
          WinInetErrorTableText(result).empty()) {
        EXPECT_NE(error.find(std::to_string(result)), std::string::npos) << error;  // the text names the code
      }
    }
    EXPECT_EQ(fs::exists(Stored(c.StoredIn ? c.StoredIn : "http", c.SentName)), c.StoredIn != nullptr);
    if (c.StoredIn) {
      EXPECT_EQ(ReadAll(Stored(c.StoredIn, c.SentName)), zip.Bytes);
    }
  }
}

// Without WinInet both uploads fail with -1 (an empty FTP list still succeeds without it),
// and the report names the missing library. The test runs a copy of itself under a name
// for which Wine is told that "wininet.dll" is not there (a per-program DLL override in the
// private prefix of the run).
TEST(ErrvaneWebUpload, UploadsWithoutWinInet) {
  const std::wstring kChild = L"errvane_no_wininet.exe";
  wchar_t self[MAX_PATH] = {};
  ASSERT_GT(::GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
  const std::wstring selfPath = self;
  if (selfPath.size() >= kChild.size() && selfPath.compare(selfPath.size() - kChild.size(), kChild.size(), kChild) == 0) {
    ASSERT_FALSE(LoadWinInet()) << "wininet.dll was loaded after all";
    TArchive zip;
    std::string error = "left over";
    EXPECT_EQ(HTTPUploadFiles("127.0.0.1", "/upload", "", error, nullptr, {}, {"BugReport.zip"}, {zip.Path}, false, 80,
                              ""),
              -1);
    EXPECT_EQ(error, "");
    EXPECT_EQ(FTPUploadFiles("127.0.0.1", "", "", error, nullptr, {"BugReport.zip"}, {zip.Path}, 21, ""), -1);
    EXPECT_EQ(FTPUploadFiles("127.0.0.1", "", "", error, nullptr, {}, {}, 21, ""), 0);
    for (const char* protocol : {"HTTP", "HTTPS", "FTP"}) {
      ResetReportedError();
      EXPECT_FALSE(ReportUploadError(static_cast<int>(TErrvaneErrorCode::eeWebHTTPError), protocol, -1, error));
      EXPECT_EQ(LastErrorMessage(), std::string(protocol) + " error code: -1 - Cannot find the \"wininet.dll\" library.");
    }
    return;
  }
  ERRVANE_NEEDS_SERVERS();  // the private prefix of the run takes the override
  // The copy's name is the override's; its folder is the test's own.
  const fw::os::testing::OwnTempFolder folder("errvane-no-wininet-");
  ASSERT_FALSE(folder.Path().empty());
  const fs::path copy = folder.Path() / kChild;
  ASSERT_TRUE(::CopyFileW(self, copy.wstring().c_str(), FALSE));
  const std::wstring key = L"Software\\Wine\\AppDefaults\\" + kChild;
  HKEY overrides = nullptr;
  ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, (key + L"\\DllOverrides").c_str(), 0, nullptr, 0, KEY_SET_VALUE,
                              nullptr, &overrides, nullptr),
            ERROR_SUCCESS);
  // An empty load order: the library is disabled.
  ::RegSetValueExW(overrides, L"wininet", 0, REG_SZ, reinterpret_cast<const BYTE*>(L""), sizeof(wchar_t));
  ::RegCloseKey(overrides);
  std::wstring command = L"\"" + copy.wstring() + L"\" --gtest_filter=ErrvaneWebUpload.UploadsWithoutWinInet";
  STARTUPINFOW start{};
  start.cb = sizeof start;
  PROCESS_INFORMATION child{};
  DWORD code = 1;
  if (::CreateProcessW(copy.wstring().c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &start,
                       &child)) {
    EXPECT_EQ(::WaitForSingleObject(child.hProcess, 120000), WAIT_OBJECT_0);
    ::GetExitCodeProcess(child.hProcess, &code);
    ::CloseHandle(child.hThread);
    ::CloseHandle(child.hProcess);
  } else {
    ADD_FAILURE() << "the copy did not start: " << ::GetLastError();
  }
  ::RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
  EXPECT_EQ(code, 0u) << "the run without WinInet failed (its output is above)";
}

namespace upload_test {
class TQuiet : public THTTPConnectionBase {
 public:
  using THTTPConnectionBase::THTTPConnectionBase;
  void NotifyState(int, int) override {}
};
}  // namespace upload_test
using namespace upload_test;

TEST(ErrvaneWebUpload, TrackerConnectionOnWinInet) {
  ERRVANE_NEEDS_SERVERS();
  TSettingsGuard guard;
  TArchive zip;
  TQuiet c("http://127.0.0.1/:" + std::to_string(Servers().Http), "");
  c.Connect();
  THTTPResponse r;
  // A multipart form with the archive, as the trackers receive it.
  c.SetRequest("tracker/bug_report.php", 2);
  c.AddField("summary", "[v1.0 - 1]: EAccessViolation (1A2B)");
  c.Files.push_back("file=" + zip.Path);
  ASSERT_TRUE(c.SendRequest(r, true)) << r.ErrorText;
  EXPECT_EQ(r.StatusCode, 200);
  EXPECT_EQ(r.Page, "bug_report.php");
  EXPECT_EQ(ReadAll(Stored("http", "BugReport.zip")), zip.Bytes);
  // A server that redirects for ever: ten redirects, then a failure.
  c.SetRequest("loop", 0);
  EXPECT_FALSE(c.SendRequest(r, false));
  EXPECT_EQ(r.ErrorCode, 12156);
  // A reply over the bound is cut there.
  c.SetRequest("big", 0);
  ASSERT_TRUE(c.SendRequest(r, false)) << r.ErrorText;
  EXPECT_EQ(r.Body.size(), WebSettings().MaxReplyBytes);
  c.Disconnect();
}

TEST(ErrvaneWebUpload, MantisAdapterOnWinInet) {
  ERRVANE_NEEDS_SERVERS();
  TArchive zip;
  std::string attached = (zip.Folder / "MantisReport.zip").string();
  fs::copy_file(zip.Path, attached);
  THTTPResponse response;
  TTrackerSubmission s;
  s.Version = "1.2";
  s.Kind = "EAccessViolation";
  s.BugId = "1A2B";
  s.Message = "Access violation";
  s.Login = "reporter";
  s.Password = "secret";
  s.BaseURL = "http://127.0.0.1/mantis/:" + std::to_string(Servers().Http);
  s.Response = &response;
  s.AttachedFile = attached;
  s.CustomFields = {"Customer=ACME", "FogBugzTrialID=", "Errvane_OSType=Windows 10", "Errvane_OSBuild=19045",
                    "Errvane_ReproduceText="};
  EXPECT_EQ(SubmitTrackerReport(HTTPConnectionClass(), 6, s), trDone) << response.ErrorText;
  EXPECT_EQ(ReadAll(Stored("http", "MantisReport.zip")), zip.Bytes);
  std::string log = ReadAll(Stored("http", "request.txt"));
  std::size_t at = log.find("POST /mantis/bug_report.php");
  ASSERT_NE(at, std::string::npos) << log;
  std::string line = log.substr(at, log.find('\n', at) - at);
  for (const char* field : {"summary=[v1.2 - 1]: EAccessViolation (1A2B)", "bug_report_token=tok9", "os=Windows 10",
                            "Customer=ACME", "description=Access violation"})
    EXPECT_NE(line.find(field), std::string::npos) << field << "\n" << line;
}

TEST(ErrvaneWebUpload, TrackerConnectionRefusesABadCertificate) {
  ERRVANE_NEEDS_SERVERS();
  TSettingsGuard guard;
  // The test's own certificate, unknown to the system: refused unless the named option
  // accepts it.
  for (bool ignore : {false, true}) {
    SCOPED_TRACE(ignore ? "certificate errors ignored" : "certificates checked");
    WebSettings().IgnoreCertificateErrors = ignore;
    TQuiet c("https://127.0.0.1/:" + std::to_string(Servers().Https), "");
    c.Connect();
    THTTPResponse r;
    c.SetRequest("page", 0);
    EXPECT_EQ(c.SendRequest(r, false), ignore) << r.ErrorText;
    if (ignore) {
      EXPECT_EQ(r.StatusCode, 200);
      EXPECT_EQ(r.Body, "page");
    } else {
      EXPECT_NE(r.ErrorCode, 0);
      EXPECT_FALSE(r.ErrorText.empty());
      EXPECT_EQ(r.Body, "");
    }
    c.Disconnect();
  }
}

TEST(ErrvaneWebUpload, UploadNeedsARealReply) {
  ERRVANE_NEEDS_SERVERS();
  TSettingsGuard guard;
  WebSettings().TimeoutMs = 5000;
  TArchive zip;
  // A server that takes the upload and closes without a word, and one that answers random
  // bytes: neither stored the report.
  for (const char* kind : {"close", "garbage"}) {
    SCOPED_TRACE(kind);
    std::string error;
    int result = HTTPUploadFiles("127.0.0.1", "/upload", "", error, nullptr, {}, {"BugReport.zip"}, {zip.Path}, false,
                                 Servers().HostilePort(kind), "");
    EXPECT_NE(result, 0);
    EXPECT_NE(result, 200);
    EXPECT_FALSE(error.empty());
    TQuiet c("http://127.0.0.1/:" + std::to_string(Servers().HostilePort(kind)), "");
    c.Connect();
    THTTPResponse r;
    c.SetRequest("page", 0);
    EXPECT_FALSE(c.SendRequest(r, false)) << r.StatusCode;
    c.Disconnect();
  }
}

TEST(ErrvaneWebUpload, DroppedFtpUploadIsNotStored) {
  ERRVANE_NEEDS_SERVERS();
  TSettingsGuard guard;
  WebSettings().TimeoutMs = 5000;
  TArchive zip;
  // The server takes 1,000 of 20,000 bytes and closes the data and control connections.
  std::string big = RandomFile(zip.Folder.Path(), "Big.zip", 20000);
  std::string error;
  EXPECT_NE(FTPUploadFiles("127.0.0.1", "/", "reporter", error, nullptr, {"Big.zip"}, {big},
                           Servers().HostilePort("ftpdrop"), "pw"),
            0);
  EXPECT_FALSE(error.empty());
}

TEST(ErrvaneWebUpload, TimedOutFtpUploadShowsNoEarlierReply) {
  ERRVANE_NEEDS_SERVERS();
  TSettingsGuard guard;
  WebSettings().TimeoutMs = 2000;
  TArchive zip;
  std::string error;
  // An earlier session's refusal ("530 ...", then its "221 ..." to the closing QUIT) is the
  // thread's last server reply ...
  EXPECT_NE(FTPUploadFiles("127.0.0.1", "/", Servers().FtpUser, error, nullptr, {"Other.zip"}, {zip.Path},
                           Servers().Ftp, "wrong"),
            0);
  // ... and must not be shown as the reason of a later upload that timed out, or that
  // found nobody listening (port 1).
  EXPECT_NE(FTPUploadFiles("127.0.0.1", "/", Servers().FtpUser, error, nullptr, {"Other.zip"}, {zip.Path},
                           Servers().HostilePort("ftpsilent"), Servers().FtpPassword),
            0);
  EXPECT_EQ(error, WinInetErrorTableText(12002));
  // Nor does the text of a time-out name a reply that this thread received in an earlier
  // session of its own.
  ASSERT_TRUE(LoadWinInet());
  const auto& e = wininetos::WinInetEntries();
  HINTERNET session = reinterpret_cast<decltype(&::InternetOpenA)>(e.InternetOpenA)(
      "Errvane", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
  ASSERT_NE(session, nullptr);
  HINTERNET refusedLogIn = reinterpret_cast<decltype(&::InternetConnectA)>(e.InternetConnectA)(
      session, "127.0.0.1", Servers().Ftp, Servers().FtpUser.c_str(), "wrong", INTERNET_SERVICE_FTP,
      INTERNET_FLAG_PASSIVE, 0);
  EXPECT_EQ(refusedLogIn, nullptr);
  EXPECT_EQ(GetWinInetErrorText(ERROR_INTERNET_LOGIN_FAILURE).substr(0, 3), "530");
  EXPECT_EQ(GetWinInetErrorText(ERROR_INTERNET_TIMEOUT), WinInetErrorTableText(ERROR_INTERNET_TIMEOUT));
  reinterpret_cast<decltype(&::InternetCloseHandle)>(e.InternetCloseHandle)(session);
  UnloadWinInet();
  int refused = FTPUploadFiles("127.0.0.1", "/", Servers().FtpUser, error, nullptr, {"Other.zip"}, {zip.Path}, 1,
                               Servers().FtpPassword);
  EXPECT_NE(refused, 0);
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(error, WinInetErrorTableText(refused));
}

// The reporter asks an FTP server for its greeting on a connection of its own before
// WinInet connects. The probe and WinInet's connection share the time-out (what the server
// says moves no deadline): a server that greets each connection after 3.2 s gets the file
// with a 10 s time-out, which the 6.4 s of the two greetings leave room in. And the probe waits for the
// server's answer to its QUIT before WinInet connects: a server that allows one
// connection at a time and takes 2 s to end a session would refuse WinInet's with 421. And
// for the server to close the probe's session after that answer: one that frees its slot
// only at that close, a moment after its answer, refused WinInet's connection too.
TEST(ErrvaneWebUpload, TheGreetingProbeNeitherSpendsTheTimeOutNorHoldsTheServer) {
  ERRVANE_NEEDS_SERVERS();
  TSettingsGuard guard;
  WebSettings().TimeoutMs = 10000;
  TArchive zip;
  for (const char* server : {"ftplate", "ftponeconn", "ftponeconnlate"}) {
    SCOPED_TRACE(server);
    ASSERT_NE(Servers().HostilePort(server), 0);
    std::string error;
    EXPECT_EQ(FTPUploadFiles("127.0.0.1", "/", "reporter", error, nullptr, {"BugReport.zip"}, {zip.Path},
                             Servers().HostilePort(server), "pw"),
              0)
        << error;
  }
}

// The greeting probe ends its session itself: a server that answers the probe's QUIT but
// keeps the connection open costs the upload a short wait for the close (the probe waited
// for the close until the time-out, and WinInet's watchdog, counting from the same moment,
// often failed the upload), and one that never answers it costs a bounded wait that
// WinInet's own time does not pay for (the probe waited the whole time-out, and the upload
// always failed). A refusal of the QUIT is its answer too: "500" costs no more than "221"
// (the probe waited for a "221" as long as for a server that never answers). The servers
// note how long the probe kept its connection after the QUIT: that is what the probe chose
// to wait, whatever the upload after it costs on a busy machine.
TEST(ErrvaneWebUpload, TheGreetingProbeEndsItsOwnSession) {
  ERRVANE_NEEDS_SERVERS();
  TSettingsGuard guard;
  WebSettings().TimeoutMs = 15000;
  TArchive zip;
  const struct {
    const char* Server;
    long long MaxHeldMs;  // the close's 1 s or the answer's 5 s; the faults waited 5 s or 15 s
  } cases[] = {{"ftpquitopen", 3500}, {"ftpquit500", 3500}, {"ftpquitdeaf", 10000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Server);
    ASSERT_NE(Servers().HostilePort(c.Server), 0);
    const fs::path note = fs::path(Servers().Folder) / c.Server / "probe.txt";
    std::error_code ignored;
    fs::remove(note, ignored);
    std::string error;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(FTPUploadFiles("127.0.0.1", "/", "reporter", error, nullptr, {"BugReport.zip"}, {zip.Path},
                             Servers().HostilePort(c.Server), "pw"),
              0)
        << error;
    EXPECT_LT(SecondsSince(start), WebSettings().TimeoutMs / 1000.0);
    long long heldMs = 0, unused = 0;
    ASSERT_TRUE(upload_test::ReceivedNote(note, heldMs, unused));
    EXPECT_LT(heldMs, c.MaxHeldMs);
  }
}

// A greeting whose line never ends is no greeting, and what the server says never moves the
// delivery's deadline: against a server that sends "220 rea" and stops, the upload fails as
// timed out within its time-out and a bounded close (the partial line passed for a
// greeting and for progress, and the upload took the time-out, the probe's wait for the
// answer to its QUIT and the time-out again), and nothing of it runs on after it returned:
// its worker has ended and the server has seen the probe's connection go.
TEST(ErrvaneWebUpload, AGreetingThatNeverEndsItsLineIsNoGreeting) {
  ERRVANE_NEEDS_SERVERS();
  TSettingsGuard guard;
  constexpr int kTimeoutMs = 4000;
  WebSettings().TimeoutMs = kTimeoutMs;
  TArchive zip;
  ASSERT_NE(Servers().HostilePort("ftppartial"), 0);
  const fs::path note = fs::path(Servers().Folder) / "ftppartial" / "probe.txt";
  std::error_code ignored;
  fs::remove(note, ignored);
  const int before = wininetos::LiveWorkers();
  std::string error;
  const auto start = std::chrono::steady_clock::now();
  const int result = FTPUploadFiles("127.0.0.1", "/", "reporter", error, nullptr, {"BugReport.zip"}, {zip.Path},
                                    Servers().HostilePort("ftppartial"), "pw");
  const double seconds = SecondsSince(start);
  const int after = wininetos::LiveWorkers();
  EXPECT_EQ(result, ERROR_INTERNET_TIMEOUT);
  EXPECT_EQ(error, WinInetErrorTableText(ERROR_INTERNET_TIMEOUT));
  // The time-out and the close's bound of 2 s, with room for a busy machine; the fault took
  // more than twice the time-out.
  EXPECT_LT(seconds, kTimeoutMs / 1000.0 + 4.0);
  EXPECT_EQ(after, before);
  // The server noted how long the probe's connection lasted after its greeting: the whole
  // connection lay within the delivery.
  long long heldMs = 0, unused = 0;
  ASSERT_TRUE(upload_test::ReceivedNote(note, heldMs, unused));
  EXPECT_LE(heldMs, static_cast<long long>(seconds * 1000) + 200);
}

TEST(ErrvaneWebUpload, FtpFileIsStoredOnlyOnASuccessReply) {
  ERRVANE_NEEDS_SERVERS();
  TSettingsGuard guard;
  // The greeting, the log-in and the opening of the file share one time-out (what the server
  // says is no progress): room for a busy machine, where each of them takes seconds.
  WebSettings().TimeoutMs = 20000;
  TArchive zip;
  // The server takes the whole file and gives its final reply on the transfer: only a
  // success stores the file; a refusal is the upload's error, with the server's reply.
  const struct {
    const char* Code;
    bool Stored;
  } cases[] = {{"226", true}, {"250", true}, {"451", false}, {"452", false}, {"552", false}, {"550", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Code);
    std::string error;
    int result = FTPUploadFiles("127.0.0.1", "/", "reporter", error, nullptr, {std::string("reply") + c.Code + ".zip"},
                                {zip.Path}, Servers().HostilePort("ftpplay"), "pw");
    if (c.Stored) {
      EXPECT_EQ(result, 0) << error;
    } else {
      EXPECT_EQ(result, ERROR_INTERNET_EXTENDED_ERROR);
      EXPECT_EQ(error.substr(0, 4), std::string(c.Code) + " ") << error;
    }
  }
}

namespace upload_test {

// One upload of `file` by way of `way` to the pacing server of that way; 0 on success,
// else the failing call's error code.
int PacedDelivery(const std::string& way, const std::string& name, const std::string& file) {
  std::string error;
  if (way == "upload")
    return HTTPUploadFiles("127.0.0.1", "/" + name, "", error, nullptr, {}, {"BugReport.zip"}, {file}, false,
                           Servers().HostilePort("slow"), "");
  if (way == "ftp")
    return FTPUploadFiles("127.0.0.1", "/", "reporter", error, nullptr, {name}, {file}, Servers().HostilePort("ftpplay"),
                          "pw");
  TQuiet connection("http://127.0.0.1/:" + std::to_string(Servers().HostilePort("slow")), "");
  connection.Connect();
  THTTPResponse r;
  connection.SetRequest(name, 2);
  connection.Files.push_back("file=" + file);
  bool sent = connection.SendRequest(r, true);
  connection.Disconnect();
  return sent ? 0 : r.ErrorCode;
}

}  // namespace upload_test

// A server that answers the probe's QUIT with preliminary replies without end is read only
// so far: what the probe takes of it stays small (all it read was kept until the answer's
// whole time was over, megabytes a second on a fast network), and the upload goes on.
TEST(ErrvaneWebUpload, TheGreetingProbeTakesABoundedAmountOfEndlessReplies) {
  ERRVANE_NEEDS_SERVERS();
  TSettingsGuard guard;
  WebSettings().TimeoutMs = 15000;
  TArchive zip;
  ASSERT_NE(Servers().HostilePort("ftpquitflood"), 0);
  std::string error;
  EXPECT_EQ(FTPUploadFiles("127.0.0.1", "/", "reporter", error, nullptr, {"BugReport.zip"}, {zip.Path},
                           Servers().HostilePort("ftpquitflood"), "pw"),
            0)
      << error;
  long long sent = 0, unused = 0;
  ASSERT_TRUE(upload_test::ReceivedNote(fs::path(Servers().Folder) / "ftpquitflood" / "probe.txt", sent, unused));
  // The probe's own bound and what the sockets' buffers hold on the way.
  EXPECT_LT(sent, 8ll << 20);
}

// The time-out is the longest wait without progress: a transfer that goes on steadily is
// delivered however long it takes, and one that stalls for longer than the time-out fails
// as timed out and is stopped for real: the server never gets the whole of it afterwards
// (the next try would store a second copy). A steady upload takes seconds longer than its
// time-out, a stalled one the server's stall: each run takes a steady and a stalled upload
// of two ways of this run's seed, and the others while its time allows, so that runs
// together try every way at both paces.
TEST(ErrvaneWebUpload, TimeOutIsTheLongestWaitWithoutProgress) {
  ERRVANE_NEEDS_SERVERS();
  TSettingsGuard guard;
  TArchive zip;
  // Taken steadily at 1 MB a second, 6.5 megabytes last longer than the steady upload's
  // time-out; eight are more than the sockets hold while the server stalls (for 3.5
  // seconds, longer than the stalled upload's time-out). The time-out counts from the
  // start, so the steady upload's leaves room for the log-in, which on a busy machine
  // takes seconds.
  const std::size_t kSteadySize = 6500000, kStallSize = 8000000;
  const std::string steadyFile = RandomFile(zip.Folder.Path(), "Steady.zip", kSteadySize);
  const std::string stallFile = RandomFile(zip.Folder.Path(), "Stall.zip", kStallSize);
  std::vector<std::string> ways = {"upload", "tracker", "ftp"};
  const auto seed = static_cast<std::uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::shuffle(ways.begin(), ways.end(), std::mt19937(seed));
  const std::vector<std::pair<std::string, bool>> tries = {{ways[0], true},  {ways[1], false}, {ways[2], true},
                                                           {ways[2], false}, {ways[1], true},  {ways[0], false}};
  for (fw::os::testing::TRoundBudget rounds(std::chrono::seconds(10), 2, static_cast<int>(tries.size()));
       rounds.Next();) {
    const auto& [way, steady] = tries[static_cast<std::size_t>(rounds.Round())];
    const std::size_t size = steady ? kSteadySize : kStallSize;
    WebSettings().TimeoutMs = steady ? 6000 : 2000;
    std::string name = std::string(steady ? "steady" : "stall") + "-" + way + "-" + std::to_string(size);
    if (way == "ftp") name += ".zip";
    SCOPED_TRACE(name);
    int result = PacedDelivery(way, name, steady ? steadyFile : stallFile);
    long long got = -1, want = -1;
    ASSERT_TRUE(ReceivedNote(fs::path(Servers().Folder) / (way == "ftp" ? "ftpplay" : "slow") / (name + ".txt"), got,
                             want));
    EXPECT_GE(want, static_cast<long long>(size));
    if (steady) {
      EXPECT_EQ(result, 0);
      EXPECT_EQ(got, want);
    } else {
      EXPECT_EQ(result, ERROR_INTERNET_TIMEOUT);
      EXPECT_LT(got, want) << "the server got the whole upload after its time-out";
    }
  }
}

// A delivery's worker ends with it: one blocked on an FTP server that never greets, or on
// a server that never takes the connection, ends within a few seconds of its delivery's
// time-out, and workers do not pile up over failed tries.
TEST(ErrvaneWebUpload, NoWorkerOutlivesItsTimeOut) {
  ERRVANE_NEEDS_SERVERS();
  TSettingsGuard guard;
  WebSettings().TimeoutMs = 1000;
  TArchive zip;
  // Workers of earlier tests that still wait on a server of their own.
  int before = wininetos::LiveWorkers();
  for (const char* server : {"ftpsilent", "ftpsilent", "ftpsilent", "deaf"}) {
    SCOPED_TRACE(server);
    std::string error;
    EXPECT_EQ(FTPUploadFiles("127.0.0.1", "/", "reporter", error, nullptr, {"BugReport.zip"}, {zip.Path},
                             Servers().HostilePort(server), "pw"),
              ERROR_INTERNET_TIMEOUT);
  }
  std::string error;
  EXPECT_EQ(HTTPUploadFiles("127.0.0.1", "/upload", "", error, nullptr, {}, {"BugReport.zip"}, {zip.Path}, false,
                            Servers().HostilePort("silent"), ""),
            ERROR_INTERNET_TIMEOUT);
  // The bound only catches a worker that stays: one that waits for the server's end waits
  // minutes.
  WaitFor([&] { return wininetos::LiveWorkers() <= before; }, 60);
  EXPECT_LE(wininetos::LiveWorkers(), before);
}

namespace upload_test {

// One way of delivery against one misbehaving server.
struct THostileCase {
  const char* Way;     // "upload", "tracker" (a form posted) or "ftp"
  const char* Server;  // the hostile server's name
  bool MayStore;       // the server's answer is a success (a whole head with status 200)
};

std::ostream& operator<<(std::ostream& out, const THostileCase& c) { return out << c.Way << "/" << c.Server; }

class ErrvaneHostileServer : public ::testing::TestWithParam<THostileCase> {};

// Runs one delivery against the case's server; 0 when it reported success, else its
// error code.
int Deliver(const THostileCase& c, const TArchive& zip, const std::string& big) {
  std::uint16_t port = Servers().HostilePort(c.Server);
  std::string error;
  std::string way = c.Way;
  // The server that never accepts takes a stalled upload only when it is larger than what
  // the sockets buffer.
  std::string file = std::string(c.Server) == "deaf" ? big : zip.Path;
  if (way == "upload")
    return HTTPUploadFiles("127.0.0.1", "/upload", "", error, nullptr, {"App=Altrovo"}, {"BugReport.zip"}, {file},
                           false, port, "");
  if (way == "ftp")
    return FTPUploadFiles("127.0.0.1", "/", "reporter", error, nullptr, {"BugReport.zip"}, {file}, port, "pw");
  TQuiet connection("http://127.0.0.1/:" + std::to_string(port), "");
  connection.Connect();
  THTTPResponse r;
  connection.SetRequest("bug_report.php", 2);
  connection.AddField("summary", "EAccessViolation");
  connection.Files.push_back("file=" + file);
  bool sent = connection.SendRequest(r, true);
  connection.Disconnect();
  return sent ? 0 : r.ErrorCode;
}

}  // namespace upload_test

// None of these servers lets a delivery make progress for long (the deaf one takes what
// the sockets buffer, at once), so each delivery ends within its time-out, counted from
// its start with the reading of its files: the delivering thread holds the reporter's lock
// all that time. The bound is generous (a busy machine stretches the rest of a delivery);
// a delivery that waited for such a server instead took minutes, until the server gave up.
TEST_P(ErrvaneHostileServer, DeliveryEndsWithinItsTimeout) {
  ERRVANE_NEEDS_SERVERS();
  const THostileCase& c = GetParam();
  ASSERT_NE(Servers().HostilePort(c.Server), 0) << c.Server;
  TSettingsGuard guard;
  constexpr int kTimeoutMs = 3000;
  WebSettings().TimeoutMs = kTimeoutMs;
  TArchive zip;
  std::string big = std::string(c.Server) == "deaf" ? RandomFile(zip.Folder.Path(), "Big.zip", 24u << 20) : std::string();
  auto start = std::chrono::steady_clock::now();
  int result = Deliver(c, zip, big);
  bool sent = result == 0;
  double seconds = SecondsSince(start);
  std::cout << "[ delivery ] " << c << " took " << seconds << " s (" << (sent ? "sent" : "failed") << ")\n";
  EXPECT_LT(seconds, kTimeoutMs / 1000.0 + 60.0);
  if (!c.MayStore) {
    EXPECT_FALSE(sent);
  }
  // The deaf server takes the connection and holds it: it is not refused.
  if (std::string(c.Server) == "deaf") {
    EXPECT_EQ(result, ERROR_INTERNET_TIMEOUT);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Servers, ErrvaneHostileServer,
    ::testing::Values(THostileCase{"upload", "silent", false}, THostileCase{"upload", "deaf", false},
                      THostileCase{"upload", "close", false}, THostileCase{"upload", "garbage", false},
                      THostileCase{"upload", "trickle", true}, THostileCase{"upload", "tricklehead", false},
                      THostileCase{"upload", "midclose", false}, THostileCase{"tracker", "silent", false},
                      THostileCase{"tracker", "deaf", false}, THostileCase{"tracker", "close", false},
                      THostileCase{"tracker", "garbage", false}, THostileCase{"tracker", "trickle", false},
                      THostileCase{"tracker", "tricklehead", false}, THostileCase{"tracker", "midclose", false},
                      THostileCase{"ftp", "ftpsilent", false}, THostileCase{"ftp", "ftpdrop", false},
                      THostileCase{"ftp", "deaf", false}),
    [](const ::testing::TestParamInfo<THostileCase>& info) {
      return std::string(info.param.Way) + "_" + info.param.Server;
    });

#undef ERRVANE_NEEDS_SERVERS
