// Uploads under Wine to the loopback servers of run-in-private-network.sh: HTTP, HTTPS with
// the test's own certificate (refused by default, accepted with the named option), FTP,
// and the tracker connection's bounds. The script checks the stored archives afterwards.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "crashreport/report/ErrvaneHTTPConnection.h"
#include "crashreport/report/ErrvaneTrackers.h"
#include "crashreport/report/ErrvaneUpload.h"
#include "crashreport/report/ErrvaneWinInet.h"
#include "crashreport/report/ErrvaneZip.h"
#include "crashreport/report/tests/net/ErrvaneNetServers.h"

using namespace errvane;
namespace fs = std::filesystem;

namespace upload_test {

using errvane_net_test::Servers;

#define ERRVANE_NEEDS_SERVERS() \
  if (!Servers().Present) GTEST_SKIP() << "runs through run-in-private-network.sh, beside its servers"

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The report archive, packed with the archive password.
struct TArchive {
  fs::path Folder = fs::temp_directory_path() / ("errvane-upload-" + std::to_string(std::rand()));
  std::string Path;
  std::string Bytes;
  TArchive() {
    fs::create_directories(Folder);
    std::string report = (Folder / "BugReport.txt").string();
    std::ofstream(report, std::ios::binary) << "Application: Altrovo\r\nException: EAccessViolation\r\n";
    Path = (Folder / "BugReport.zip").string();
    ZipFiles(Path, Servers().ArchivePassword, {report});
    Bytes = ReadAll(Path);
  }
  ~TArchive() {
    std::error_code ec;
    fs::remove_all(Folder, ec);
  }
};

fs::path Stored(const char* server, const char* name) { return fs::path(Servers().Folder) / server / name; }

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

#undef ERRVANE_NEEDS_SERVERS
