#include "crashreport/report/ErrvaneTrackers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

#include "crashreport/intercept/ErrvaneExports.h"
#include "crashreport/intercept/ErrvaneInternalErrors.h"
#include "crashreport/intercept/ErrvaneOptions.h"
#include "crashreport/report/ErrvaneDelivery.h"
#include "crashreport/report/ErrvaneHTTPConnection.h"
#include "crashreport/report/ErrvaneSendProgress.h"
#include "crashreport/report/ErrvaneUpload.h"
#include "crashreport/report/ErrvaneWinInet.h"
#include "framework/os/tests/OwnFolder.h"
#include "framework/rtl/SysUtils.h"
#ifndef _WIN32
#include "ErrvaneNetTestKit.h"
#endif

using namespace errvane;

// Named helpers: the test files of one target may be compiled as one unit.
namespace trackers_test {

// Stands in for a real connection and logs its state changes, which lets a test compare a whole
// run with one list of numbers.
class TTestConnection : public THTTPConnectionBase {
 public:
  using THTTPConnectionBase::THTTPConnectionBase;
  // Kind and value share one number: kind 6 with value 50 is stored as 6050, and the bounds test
  // takes it apart again with s / 1000 and s % 1000. This holds as long as a value stays between 0
  // and 999.
  void NotifyState(int kind, int value) override { States.push_back(kind * 1000 + value); }
  std::vector<int> States;
};

}  // namespace trackers_test
using namespace trackers_test;

TEST(ErrvaneHTTPConnection, BaseAddressesAndProxy) {
  struct Case {
    const char *url, *proxy, *basePath, *host;
    int port;
    bool secure, useProxy;
  } cases[] = {
      {"http://tracker.test", "", "/", "tracker.test", 80, false, false},
      {"HTTPS://u:p@tracker.test/mantis/?x=1", ":8080", "/mantis/", "tracker.test", 443, true, false},
      {"https://tracker.test/bugs/:8443", "proxy.test", "/bugs/", "tracker.test", 8443, true, true},
  };
  for (const Case& c : cases) {
    TTestConnection t(c.url, c.proxy);
    EXPECT_EQ(t.BasePath, c.basePath) << c.url;
    EXPECT_EQ(t.Host, c.host) << c.url;
    EXPECT_EQ(t.Port, c.port) << c.url;
    EXPECT_EQ(t.Secure, c.secure) << c.url;
    EXPECT_EQ(t.UseProxy, c.useProxy) << c.url;
    // The proxy's port means something only where a proxy is in use. The one such case gives
    // "proxy.test" without a port, so 8080 here is the default.
    if (c.useProxy) {
      EXPECT_EQ(t.Proxy.Port, 8080);
    }
  }
  TTestConnection t("https://u:p@tracker.test/", "");
  EXPECT_EQ(t.UserName, "u");
  EXPECT_EQ(t.Password, "p");
  // The request's page is joined to the base path, here "/" and "a.php".
  t.SetRequest("a.php", 2);
  EXPECT_EQ(t.Path, "/a.php");
  EXPECT_THROW(t.Response->Assign(nullptr), fw::Exception);
}

TEST(ErrvaneHTTPConnection, FormHelpers) {
  TTestConnection c("http://tracker.test/", "");
  // A null `added` marks a title whose counter cannot be raised: the helper returns false and adds
  // no field. That happens at 9999, also when it is written as $270F. A title without a readable
  // counter is no failure: it returns true and is added unchanged. A raised counter is written in
  // decimal whatever its form was, so 0x10 is 16 and comes back as 17.
  struct Case {
    const char *value, *added;
    bool result;
  } titles[] = {
      {"[v1.0 - 1]: EFoo (12AB)", "[v1.0 - 2]: EFoo (12AB)", true},
      {"[v1.0 - 9998]: EFoo (12AB)", "[v1.0 - 9999]: EFoo (12AB)", true},
      {"[v1.0 - 9999]: EFoo (12AB)", nullptr, false},
      {"[v1.0 - x]: EFoo", "[v1.0 - x]: EFoo", true},
      {"plain title", "plain title", true},
      {"ends - 41", "ends - 42", true},
      // The counter is read as the run-time reads integers; anything it refuses (stray
      // characters, a bare prefix, a value past 32 bits) leaves the title as it was.
      {"[v1 - $1F]: E", "[v1 - 32]: E", true},
      {"[v1 - 0x10]: E", "[v1 - 17]: E", true},
      {"[v1 - X0a]: E", "[v1 - 11]: E", true},
      {"[v1 -  7]: E", "[v1 - 8]: E", true},
      {"[v1 - +7]: E", "[v1 - 8]: E", true},
      {"[v1 - -3]: E", "[v1 - -2]: E", true},
      {"[v1 - $270F]: E", nullptr, false},
      {"[v1 - 7 ]: E", "[v1 - 7 ]: E", true},
      {"[v1 - 1e3]: E", "[v1 - 1e3]: E", true},
      {"[v1 - 0x]: E", "[v1 - 0x]: E", true},
      {"[v1 - $]: E", "[v1 - $]: E", true},
      {"[v1 - ]: E", "[v1 - ]: E", true},
      {"[v1 - 2147483648]: E", "[v1 - 2147483648]: E", true},
      {"[v1 - 99999999999999999999999]: E", "[v1 - 99999999999999999999999]: E", true},
      {"[v1 - $100000000]: E", "[v1 - $100000000]: E", true},
  };
  for (const Case& t : titles) {
    c.Response->Body = std::string("<input name=\"summary\" value=\"") + t.value + "\">";
    // The helpers append to Fields, so without clearing it the value of the title before would
    // still be there, and the check for an empty list would fail.
    c.Fields.clear();
    EXPECT_EQ(c.AddIncrementedTitle("summary"), t.result) << t.value;
    if (t.added)
      EXPECT_EQ(c.FieldValue("summary"), t.added);
    else
      EXPECT_TRUE(c.Fields.empty());
  }
  c.Response->Body =
      "<select name=\"a\"><option value=\"1\">One</option><option value=\"2\" selected>Two</option></select>"
      "<select name=\"b\"><option value=\"\">none</option></select><input name=\"c\" value=\"cv\">"
      "<textarea name=\"t\">text</textarea>";
  c.Response->Page = "Page.PHP";
  c.Fields.clear();
  // Six calls leave four fields. "a" gives its selected option 2, and later 1, the value of the
  // option whose text is One. "b" has just an empty value, so the IfSet form adds nothing. "c" is
  // no select at all, and its input's value is taken instead. The missing select is passed over
  // without an error.
  c.AddSelectField("a");
  c.AddSelectFieldIfSet("b");
  c.AddSelectField("c");
  c.AddSelectFieldByText("a", "One");
  c.AddSelectFieldByText("missing", "One");
  c.AddTextAreaField("t");
  EXPECT_EQ(c.Fields, (std::vector<std::string>{"a=2", "c=cv", "a=1", "t=text"}));
  // A custom field replaces the fields of the same name: both "a=2" and "a=1" go, and "a=custom"
  // joins at the end. The FogBugzTrialID and Errvane_ entries do not become form fields of their
  // own.
  c.AddCustomFields({"a=custom", "new=v", "FogBugzTrialID=", "Errvane_OSType=", "Errvane_OSBuild=", "Errvane_ReproduceText="});
  EXPECT_EQ(c.Fields, (std::vector<std::string>{"c=cv", "t=text", "a=custom", "new=v"}));
  // Page name and texts are compared without regard to case. The first call passes although
  // "three" is not on the page, and the last one fails although "One" is, so the two text
  // arguments are not interchangeable.
  EXPECT_TRUE(c.PageMatches("page.php", "TWO", "three"));
  EXPECT_FALSE(c.PageMatches("other.php", "", ""));
  EXPECT_FALSE(c.PageMatches("", "", "ONE"));
  // With no steps to add, the message stays as it is, without the separator line.
  EXPECT_EQ(THTTPConnectionBase::JoinReproduceText("m", ""), "m");
  EXPECT_EQ(THTTPConnectionBase::JoinReproduceText("m", "s"), "m\r\n\r\n---\r\n\r\ns");
  c.Fields = {"f=v"};
  // A file that cannot be read still gets its part in a tracker's form, with an empty file name
  // and no content, so the field itself is not lost.
  c.Files = {"file=/nonexistent/x.zip"};
  EXPECT_EQ(c.BuildMultipartBody("B"),
            "--B\r\nContent-Disposition: form-data; name=\"f\";\r\n\r\nv\r\n"
            "--B\r\nContent-Disposition: form-data; name=\"file\"; filename=\"\";\r\n"
            "Content-Type: application/octet-stream\r\n\r\n\r\n--B--\r\n");
}

// Both form bodies read each file straight into its place: every byte of it, zero bytes
// and line ends included, between its part's head and the next boundary; a missing file
// leaves no part in an upload (its number is not reused) and an empty one in a tracker's.
TEST(ErrvaneHTTPConnection, FormBodiesHoldEachFileWhole) {
  namespace fs = std::filesystem;
  const fw::os::testing::OwnTempFolder own("errvane-bodies-");
  // Going on with an empty path would turn the names below into relative ones and write the files
  // into the current folder.
  ASSERT_FALSE(own.Path().empty());
  const fs::path& folder = own.Path();
  // The length 11 is given because the text holds a zero byte, at which a plain literal would end.
  // The bytes also contain a line end followed by "--B", the look of a boundary, which must be
  // copied like other content. The second file has 70000 bytes, more than one block of 64 KiB.
  const std::string first("PK\x03\x04\0\r\n--B\xff", 11), second(70000, 'z');
  // Binary mode keeps the line end in the content as it is; text mode would change it on Windows
  // and the comparison would fail.
  std::ofstream((folder / "a.zip").string(), std::ios::binary) << first;
  std::ofstream((folder / "c.zip").string(), std::ios::binary) << second;
  const std::string a = (folder / "a.zip").string(), missing = (folder / "b.zip").string(),
                    c = (folder / "c.zip").string();
  const std::string head = "Content-Type: application/octet-stream\r\n\r\n";
  // A repeated field name takes the value of its first entry: "App=other" becomes a second App
  // part that holds Altrovo. The file names sent come from the list of names and not from the
  // paths, hence "C.zip" for the file c.zip on disk.
  EXPECT_EQ(BuildUploadBody("B", {"App=Altrovo", "n=1", "App=other"}, {"A.zip", "B.zip", "C.zip"}, {a, missing, c}),
            "--B\r\nContent-Disposition: form-data; name=\"App\";\r\n\r\nAltrovo\r\n"
            "--B\r\nContent-Disposition: form-data; name=\"n\";\r\n\r\n1\r\n"
            "--B\r\nContent-Disposition: form-data; name=\"App\";\r\n\r\nAltrovo\r\n"
            "--B\r\nContent-Disposition: form-data; name=\"errvane_upload_file_0\"; filename=\"A.zip\";\r\n" +
                head + first +
                "\r\n"
                "--B\r\nContent-Disposition: form-data; name=\"errvane_upload_file_2\"; filename=\"C.zip\";\r\n" +
                head + second + "\r\n--B--\r\n");
  TTestConnection connection("http://tracker.test/", "");
  connection.Fields = {"f=v"};
  // Each entry is a form field's name and a path. The file name sent is the path's last part, so
  // the folder on the reporter's machine does not appear in the form.
  connection.Files = {"one=" + a, "two=" + missing, "three=" + c};
  EXPECT_EQ(connection.BuildMultipartBody("B"),
            "--B\r\nContent-Disposition: form-data; name=\"f\";\r\n\r\nv\r\n"
            "--B\r\nContent-Disposition: form-data; name=\"one\"; filename=\"a.zip\";\r\n" +
                head + first +
                "\r\n"
                "--B\r\nContent-Disposition: form-data; name=\"two\"; filename=\"\";\r\n" +
                head +
                "\r\n"
                "--B\r\nContent-Disposition: form-data; name=\"three\"; filename=\"c.zip\";\r\n" +
                head + second + "\r\n--B--\r\n");
}

// The upload proxy is process-wide; the unit's shut-down forgets it and its credentials.
TEST(ErrvaneUpload, ShutDownForgetsTheProxy) {
  // All four values are set first; on a fresh process the checks below could pass without
  // UploadDone having cleared anything.
  SetUploadProxy("proxy.invalid", 3128);
  SetUploadProxyCredentials("user", "secret");
  UploadDone();
  EXPECT_EQ(upload_detail::ProxyServer, "");
  EXPECT_EQ(upload_detail::ProxyPort, 0);
  EXPECT_EQ(upload_detail::ProxyUser, "");
  EXPECT_EQ(upload_detail::ProxyPassword, "");
}

TEST(ErrvaneHTTPConnection, FormHelpersSurviveMutatedPages) {
  // Seeded mutations of a tracker form: the helpers read whatever a server sends.
  const std::string page = std::string("<form action=\"post_bug.cgi\"><input name=\"summary\" value=\"[v1 - 7]: E (1)\">") +
                           "<select name=\"status\"><option value=\"80\" selected>x</option><option value=\"9\">y</option>"
                           "</select><textarea name=\"t\">a&amp;b</textarea><a href=\"show_bug.cgi?id=5\">5</a></form>";
  TTestConnection c("http://tracker.test/", "");
  std::uint32_t seed = 38;
  // A simple generator in unsigned 32-bit arithmetic, which wraps around on overflow. With the
  // fixed seed the 1000 rounds are the same in each run, so a failing page can be produced again.
  auto next = [&] { return seed = seed * 1103515245u + 12345u; };
  for (int round = 0; round < 1000; ++round) {
    std::string p = page;
    // One to six edits per page. The loop also ends once erasing has emptied the page, because the
    // remainder by p.size() would then divide by zero.
    for (int k = 1 + static_cast<int>(next() % 6); k > 0 && !p.empty(); --k) {
      std::size_t at = next() % p.size();
      switch (next() % 3) {
        case 0: p[at] = static_cast<char>(next()); break;
        // The count may reach past the end of the page: erase cuts it there, and `at` itself is
        // always inside the page.
        case 1: p.erase(at, 1 + next() % 8); break;
        default: p.insert(at, 1, "<>\"='&;"[next() % 7]);
      }
    }
    c.Response->Body = p;
    c.Fields.clear();
    c.AddIncrementedTitle("summary");
    c.AddSelectField("status");
    c.AddSelectFieldIfSet("status");
    c.AddSelectFieldByText("status", "y");
    c.AddTextAreaField("t");
    c.AddInputField("summary");
    // The results of this call and the next are not checked; on a damaged page it is enough that
    // they return.
    ExtractAfterOccurrence(p, "show_bug.cgi?id=", 1);
    c.PageMatches("", "show_bug", "form");
    // Six of the calls above add fields, and each may add one at most, however many broken copies
    // of a tag the page holds.
    EXPECT_LE(c.Fields.size(), 6u);
  }
}

#ifndef _WIN32

namespace trackers_test {

// One request as the fake tracker read it. Target keeps its query, and Headers holds the header
// lines, each ended by a single "\n".
struct TRequest {
  std::string Method, Target, Headers, Body;
};

// The answer of a server that accepts the request and then stays silent.
const std::string kSilent = "<silent>";

// A tracker's pages on 127.0.0.1: each connection carries one request, answered by `route`.
class TFakeTracker {
 public:
  // `count` is handed to the server as the number of connections. As each connection carries one
  // request, most tests pass the exact number of requests they expect.
  TFakeTracker(std::function<std::string(const TRequest&)> route, int count)
      : route_(std::move(route)),
        server_([this](errvane_test::TConn& conn) { Serve(conn); }, count) {}
  std::uint16_t Port() const { return server_.Port(); }
  // The port goes after the folder, the form in which the connection reads it.
  std::string URL(const std::string& folder = "/t/") const {
    return "http://127.0.0.1" + folder + ":" + std::to_string(Port());
  }
  // Returns a copy made under the lock, so a test can look through it while the server may still
  // be adding requests.
  std::vector<TRequest> Requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }

 private:
  // Reads one request and answers it. The target lies between the first and the last space of the
  // request line: in "GET /t/a.php HTTP/1.0" these are at 3 and 12, which leaves the eight
  // characters of /t/a.php. A line with fewer than two spaces is dropped, neither recorded nor
  // answered.
  void Serve(errvane_test::TConn& conn) {
    TRequest r;
    std::string line = conn.ReadLine();
    std::size_t a = line.find(' '), b = line.rfind(' ');
    if (a == std::string::npos || b == a) return;
    r.Method = line.substr(0, a);
    r.Target = line.substr(a + 1, b - a - 1);
    // Stays 0 when the request has no Content-Length line, as a GET may not, and then no body is
    // waited for.
    std::size_t length = 0;
    for (std::string h = conn.ReadLine(); !h.empty(); h = conn.ReadLine()) {
      r.Headers += h + "\n";
      if (h.rfind("Content-Length:", 0) == 0) length = std::stoul(h.substr(15));
    }
    r.Body = conn.ReadBytes(length);
    {
      // The request is recorded before the reply goes out, so a client that has its reply can
      // count on finding the request in the list. The lock covers just the list and not the route,
      // which may take its time.
      std::lock_guard<std::mutex> lock(mutex_);
      requests_.push_back(r);
    }
    std::string reply = route_(r);
    if (reply == kSilent)
      conn.ReadLine(20000);  // says nothing; returns when the client gives up and closes
    else
      conn.Send(reply);
  }
  std::function<std::string(const TRequest&)> route_;
  std::mutex mutex_;
  std::vector<TRequest> requests_;
  // Declared last on purpose: it is built after the route, the mutex and the list that its handler
  // uses, and destroyed before them.
  errvane_test::TTcpServer server_;
};

std::string Page(const std::string& body) {
  return "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}
std::string Redirect(const std::string& to) { return "HTTP/1.0 302 Found\r\nLocation: " + to + "\r\nContent-Length: 0\r\n\r\n"; }
std::string PathOf(const TRequest& r) { return r.Target.substr(0, r.Target.find('?')); }

// A multipart part's value ("name=\"n\";\r\n\r\n" up to the next CR LF).
std::string Part(const std::string& body, const std::string& name) {
  // The key ends with the blank line after the part's name, so a file part, where a file name
  // comes in between, is not matched. An absent part gives "<missing>", which differs from a part
  // with an empty value. The value is read up to its first line end, so a text of several lines
  // would come back as its first line.
  std::string key = "name=\"" + name + "\";\r\n\r\n";
  std::size_t at = body.find(key);
  if (at == std::string::npos) return "<missing>";
  at += key.size();
  return body.substr(at, body.find("\r\n", at) - at);
}

// A complete submission with an archive in a temporary folder of its own, removed at the end. The
// submission points to the fixture's own response, so a copy of the fixture would still write to
// the first one. `zip` is built from `folder` and must stay declared after it.
struct TSubmitFixture {
  std::string folder = errvane_test::MakeTempFolder();
  std::string zip = folder + "/BugReport.zip";
  THTTPResponse response;
  TTrackerSubmission s;
  TSubmitFixture(const std::string& url) {
    errvane_test::WriteWholeFile(zip, std::string("PK\x03\x04zipbytes", 12));
    s.Version = "1.2";
    s.Kind = "EAccessViolation";
    s.BugId = "1A2B";
    s.Message = "Access violation";
    s.Project = "Demo";
    s.Category = "Crash";
    s.Login = "reporter";
    s.Password = "secret";
    s.BaseURL = url;
    s.Response = &response;
    s.AttachedFile = zip;
    s.CustomFields = {"Customer=ACME", "FogBugzTrialID=", "Errvane_OSType=Windows 10", "Errvane_OSBuild=19045",
                      "Errvane_ReproduceText=Click twice"};
  }
  ~TSubmitFixture() { errvane_test::RemoveFolder(folder); }
};

// Category and handler have no selected option, so the code has to choose there by text; severity
// and priority have one to take over.
const char* kMantisReportForm =
    "<form><input name=\"m_id\" value=\"0\"><input name=\"project_id\" value=\"3\">"
    "<select name=\"handler_id\"><option value=\"0\"></option><option value=\"5\">dev</option></select>"
    "<select name=\"category\"><option value=\"9\">Crash</option></select>"
    "<select name=\"severity\"><option value=\"50\" selected>minor</option></select>"
    "<select name=\"priority\"><option value=\"30\" selected>normal</option></select>"
    "<input name=\"bug_report_token\" value=\"tok123\"><input name=\"file\" type=\"file\"></form>";

// Plays the tracker's pages. A filing takes eight requests: log-in and the page it redirects to,
// project choice and again a redirect, search and its redirect, then the report form and its
// posting. With a link in `searchResult` the last two become the update page and its posting. A
// wrong project gets the page "bad" instead of a redirect. Redirects are given both as full paths
// and as a bare page name.
std::string MantisRoute(const TRequest& r, const std::string& searchResult, const std::string& updatePage) {
  std::string p = PathOf(r);
  if (p == "/t/login.php") return Redirect("/t/my_view_page.php");
  if (p == "/t/my_view_page.php")
    return Page("<a href=\"bug_report_page.php\">Report</a><select name=\"project_id\"><option value=\"3\">Demo</option></select>");
  if (p == "/t/set_project.php") return r.Body == "project_id=3" ? Redirect("my_view_page.php") : Page("bad");
  if (p == "/t/view_all_set.php") return Redirect("/t/view_all_bug_page.php");
  if (p == "/t/view_all_bug_page.php") return Page("<input name=\"reset_query_button\">" + searchResult);
  if (p == "/t/bug_report_advanced_page.php") return Page(kMantisReportForm);
  if (p == "/t/bug_report.php") return Page("<a href=\"view.php?id=7\">7</a>");
  if (p == "/t/bug_update_page.php") return Page(updatePage);
  if (p == "/t/bug_update.php") return Page("<a href=\"view.php?id=42\">42</a>");
  return "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n";
}

// The send window as delivery sees it: the texts and bar positions it was given.
class TRecordingWindow : public TErrvaneSendWindow {
 public:
  // Returns itself as the window's handle; the other methods ignore it, as there is just one
  // window to record.
  void* Open(bool) override { return this; }
  void SetStatusText(void*, const std::string& text) override { Texts.push_back(text); }
  void SetBarPosition(void*, int percent) override { Positions.push_back(percent); }
  void Close(void*) override { ++Closed; }
  void Destroy(void*) override {}
  std::vector<std::string> Texts;
  std::vector<int> Positions;
  int Closed = 0;
};

}  // namespace trackers_test

TEST(ErrvaneTrackers, MantisFilesNewIssueWithArchive) {
  ERRVANE_NEEDS_PRIVATE_NETWORK();
  TFakeTracker tracker([](const TRequest& r) { return MantisRoute(r, "", ""); }, 8);
  TSubmitFixture f(tracker.URL());
  // The number chooses the tracker: 6 is used with the Mantis pages, 4 with Bugzilla's and 5 with
  // FogBugz's.
  EXPECT_EQ(SubmitTrackerReport(HTTPConnectionBaseClass(), 6, f.s), trDone);
  auto requests = tracker.Requests();
  ASSERT_EQ(requests.size(), 8u);
  // The encoding escapes even characters such as "_" and ".", so login_select_proj_page.php is
  // sent with %5F and %2E.
  EXPECT_EQ(requests[0].Body, "return=login%5Fselect%5Fproj%5Fpage%2Ephp&username=reporter&password=secret");
  EXPECT_EQ(requests[1].Method, "GET");  // the 302 after the POST
  EXPECT_NE(requests[4].Body.find("search=EAccessViolation%20%281A2B%29"), std::string::npos);
  const std::string& body = requests[7].Body;
  EXPECT_NE(requests[7].Headers.find("multipart/form-data; boundary=---------------------------"), std::string::npos);
  EXPECT_EQ(Part(body, "summary"), "[v1.2 - 1]: EAccessViolation (1A2B)");
  EXPECT_EQ(Part(body, "bug_report_token"), "tok123");
  EXPECT_EQ(Part(body, "category"), "9");
  EXPECT_EQ(Part(body, "severity"), "50");
  EXPECT_EQ(Part(body, "handler_id"), "0");  // no assignee: the option without text
  // The Errvane_ entries of the custom fields feed the tracker's own fields: the system goes to
  // "os" and the steps to "steps_to_reproduce", while Customer is sent under its own name.
  EXPECT_EQ(Part(body, "os"), "Windows 10");
  EXPECT_EQ(Part(body, "steps_to_reproduce"), "Click twice");
  EXPECT_EQ(Part(body, "Customer"), "ACME");
  EXPECT_EQ(Part(body, "FogBugzTrialID"), "<missing>");
  EXPECT_NE(body.find("name=\"file\"; filename=\"BugReport.zip\";\r\nContent-Type: application/octet-stream\r\n\r\n" +
                      std::string("PK\x03\x04zipbytes", 12) + "\r\n"),
            std::string::npos);
}

// A delivery whose every attachment was dropped still files the issue, with an empty file
// part where the archive would be.
TEST(ErrvaneTrackers, DeliveryWithoutAttachmentsPostsAnEmptyFilePart) {
  ERRVANE_NEEDS_PRIVATE_NETWORK();
  TFakeTracker tracker([](const TRequest& r) { return MantisRoute(r, "", ""); }, 8);
  std::string folder = errvane_test::MakeTempFolder();
  TErrvaneModuleOptions options{"test.exe"};
  options.SetSendOptions(0);
  options.SetWebMode(6);
  options.SetWebAddress("http://127.0.0.1/t/");
  options.SetWebServerPort(tracker.Port());
  options.SetTrackerLogin("reporter");
  options.SetTrackerProjectName("Demo");
  TErrvaneDeliveryReport report;
  report.Options = &options;
  report.ReportText = report.SendText = "report";
  report.LogCopyFileName = folder + "/test_log.txt";
  report.ArchiveFileName = folder + "/BugReport.zip";
  report.KeptArchiveFolder = folder;
  report.VersionText = "1.2";
  report.ExceptionClass = "EAccessViolation";
  report.BugId = "1A2B";
  auto handlers = std::make_shared<TErrvaneEventHandlers>();
  // Empties the list of attachments, so the archive is gone before the issue is filed.
  handlers->OnAttachedFilesRequest = [](TErrvaneExceptionRecord&, TErrvaneStrings& list) { list.clear(); };
  RegisterEventHandlers(handlers);
  SetDeliveryWays({});
  bool delivered = DeliverReport(report);
  // Handlers, delivery ways and folder are cleaned up before the first check, because a failed
  // ASSERT leaves the test at once and would skip whatever came after it.
  UnregisterEventHandlers(handlers);
  errvane_test::RemoveFolder(folder);
  EXPECT_TRUE(delivered) << LastErrorMessage();
  auto requests = tracker.Requests();
  // The posting is looked up by its path. The ASSERT below keeps the end iterator from being
  // dereferenced if none was made.
  auto filed = std::find_if(requests.begin(), requests.end(), [](const TRequest& r) { return PathOf(r) == "/t/bug_report.php"; });
  ASSERT_NE(filed, requests.end());
  EXPECT_EQ(Part(filed->Body, "summary"), "[v1.2 - 1]: EAccessViolation (1A2B)");
  EXPECT_NE(filed->Body.find("name=\"file\"; filename=\"\";\r\nContent-Type: application/octet-stream\r\n\r\n\r\n"),
            std::string::npos)
      << filed->Body;
}

TEST(ErrvaneTrackers, MantisRaisesCounterOrFindsIssueClosed) {
  ERRVANE_NEEDS_PRIVATE_NETWORK();
  struct Case {
    const char* status;
    int result;
    std::size_t requests;
  } cases[] = {{"50", trDone, 8}, {"80", trClosed, 7}, {"90", trClosed, 7}};
  // Status 50 is an open issue: its counter goes from 1 to 2 and the update is posted as the
  // eighth request. At 80 and 90 the issue counts as closed, and the run stops after reading the
  // update page, at seven.
  for (const Case& c : cases) {
    std::string update = std::string("<input name=\"summary\" value=\"[v1.2 - 1]: EAccessViolation (1A2B)\">") +
                         "<select name=\"severity\"><option value=\"50\" selected>minor</option></select>"
                         "<select name=\"status\"><option value=\"" + c.status + "\" selected>s</option></select>"
                         "<textarea name=\"description\">old text</textarea><input name=\"bug_update_token\" value=\"u1\">";
    TFakeTracker tracker(
        [&](const TRequest& r) { return MantisRoute(r, "<a href=\"bug_update_page.php?bug_id=42\">42</a>", update); },
        static_cast<int>(c.requests));
    TSubmitFixture f(tracker.URL());
    EXPECT_EQ(SubmitTrackerReport(HTTPConnectionBaseClass(), 6, f.s), c.result) << c.status;
    auto requests = tracker.Requests();
    ASSERT_EQ(requests.size(), c.requests) << c.status;
    EXPECT_EQ(requests[6].Target, "/t/bug_update_page.php?bug%5Fid=42");
    if (c.result == trDone) {
      const std::string& body = requests[7].Body;
      // The update is posted as an ordinary encoded form: this is "[v1.2 - 2]". The old
      // description and the page's token must go back with it.
      EXPECT_NE(body.find("summary=%5Bv1%2E2%20%2D%202%5D"), std::string::npos) << body;
      EXPECT_NE(body.find("description=old%20text"), std::string::npos);
      EXPECT_NE(body.find("bug_update_token=u1"), std::string::npos);
    }
  }
}

TEST(ErrvaneTrackers, BugzillaAndFogBugzFileNewIssues) {
  ERRVANE_NEEDS_PRIVATE_NETWORK();
  {
    TFakeTracker tracker(
        [](const TRequest& r) {
          std::string p = PathOf(r);
          // Must come before the general enter_bug.cgi branch: the POST to that page is the
          // log-in, the later GET asks for the form.
          if (p == "/t/enter_bug.cgi" && r.Method == "POST") return Page("<a href=\"relogin.cgi\">x</a>");
          if (p == "/t/buglist.cgi") return Page("<a href=\"query.cgi?x\">edit</a>");
          if (p == "/t/enter_bug.cgi")
            return Page("<form action=\"post_bug.cgi\"><input name=\"product\" value=\"Demo\">"
                        "<select name=\"version\"><option value=\"1.2\">1.2</option></select>"
                        "<script>components[0] = \"Crash\";</script>"
                        "<select name=\"op_sys\"><option value=\"Windows\" selected>W</option></select>");
          if (p == "/t/post_bug.cgi") return Page("<a href=\"show_bug.cgi?id=77\">77</a><input name=\"id\" value=\"77\">");
          if (p == "/t/attachment.cgi") return Page("<a href=\"attachment.cgi?id=1\">done</a>");
          // Written as std::string because the returns of a lambda without a declared type must
          // all agree, and Page returns a std::string.
          return std::string("HTTP/1.0 404 Not Found\r\n\r\n");
        },
        5);
    TSubmitFixture f(tracker.URL());
    f.s.AssignTo.clear();
    EXPECT_EQ(SubmitTrackerReport(HTTPConnectionBaseClass(), 4, f.s), trDone);
    auto requests = tracker.Requests();
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_NE(requests[1].Target.find("content=%20%281A2B%29"), std::string::npos) << requests[1].Target;
    const std::string& post = requests[3].Body;
    // With no assignee the issue goes to the login name. The comment is the message and the steps,
    // joined by the "---" line.
    for (const char* part : {"version=1%2E2", "component=Crash", "op_sys=Windows", "assigned_to=reporter",
                             "short_desc=%5Bv1%2E2%20%2D%201%5D%3A%20EAccessViolation%20%281A2B%29",
                             "comment=Access%20violation%0D%0A%0D%0A%2D%2D%2D%0D%0A%0D%0AClick%20twice"})
      EXPECT_NE(post.find(part), std::string::npos) << part << "\n" << post;
    // The number 77 comes from the page that answered the new issue; the archive is attached in a
    // request of its own and needs it.
    EXPECT_EQ(Part(requests[4].Body, "bugid"), "77");
    EXPECT_NE(requests[4].Body.find("name=\"data\"; filename=\"BugReport.zip\""), std::string::npos);
  }
  {
    TFakeTracker tracker(
        [](const TRequest& r) {
          if (r.Method == "POST" && r.Target == "/t/default.asp") return Page("<a href=\"default.asp?pre=preLogOff\">out</a>");
          if (r.Target.find("pre=preSearch") != std::string::npos) return Page("<a href=\"x?searchFor=1\">again</a>");
          if (r.Target.find("command=new") != std::string::npos)
            return Page("<a href=\"x?sActionToken=T0K\">t</a><input name=\"ixBug\" value=\"0\">"
                        "<select name=\"ixProject\"><option value=\"4\">Demo</option></select>"
                        "<select name=\"ixArea\"><option value=\"8\">Demo: Crash</option></select>"
                        "<select name=\"ixPersonAssignedTo\"><option value=\"2\" selected>Lead</option></select>");
          // Answers only if the token T0K from the form page is in the address; otherwise the
          // posting gets a 404.
          if (r.Target == "/t/default.asp?pre=preSubmitBug&sActionToken=T0K") return Page("<a href=\"x?command=resolve\">r</a>");
          return std::string("HTTP/1.0 404 Not Found\r\n\r\n");
        },
        4);
    TSubmitFixture f(tracker.URL());
    // Without an archive the form says nFileCount 0 and has no file part at all, unlike the Mantis
    // form, which keeps an empty one.
    f.s.AttachedFile.clear();
    EXPECT_EQ(SubmitTrackerReport(HTTPConnectionBaseClass(), 5, f.s), trDone);
    auto requests = tracker.Requests();
    ASSERT_EQ(requests.size(), 4u);
    const std::string& body = requests[3].Body;
    EXPECT_EQ(Part(body, "ixProject"), "4");
    EXPECT_EQ(Part(body, "ixArea"), "8");
    EXPECT_EQ(Part(body, "ixPersonAssignedTo"), "2");
    EXPECT_EQ(Part(body, "nFileCount"), "0");
    EXPECT_EQ(Part(body, "sTitle"), "[v1.2 - 1]: EAccessViolation (1A2B)");
    EXPECT_EQ(body.find("filename="), std::string::npos);
  }
}

TEST(ErrvaneTrackers, FailedStepsGiveTheirCodes) {
  ERRVANE_NEEDS_PRIVATE_NETWORK();
  // Log-in refused by the page, and no server at all.
  TFakeTracker tracker([](const TRequest&) { return Page("wrong password"); }, 1);
  TSubmitFixture f(tracker.URL());
  // Both failures give trLogin; the response tells them apart. A page that refuses the log-in is a
  // working connection with error code 0, while a port where nobody listens gives 12029 and a
  // text.
  EXPECT_EQ(SubmitTrackerReport(HTTPConnectionBaseClass(), 6, f.s), trLogin);
  EXPECT_EQ(f.response.ErrorCode, 0);
  f.s.BaseURL = "http://127.0.0.1/t/:" + std::to_string(errvane_test::FreePort());
  EXPECT_EQ(SubmitTrackerReport(HTTPConnectionBaseClass(), 4, f.s), trLogin);
  EXPECT_EQ(f.response.ErrorCode, 12029);
  EXPECT_FALSE(f.response.ErrorText.empty());
  EXPECT_EQ(SubmitTrackerReport(HTTPConnectionBaseClass(), 9, f.s), trUnknown);
}

TEST(ErrvaneTrackers, DeliveryStepShowsStatesAndOutcome) {
  ERRVANE_NEEDS_PRIVATE_NETWORK();
  TErrvaneModuleOptions options{"test.exe"};
  options.SetWebMode(6);
  options.SetWebAddress("http://127.0.0.1/t/");
  options.SetTrackerLogin("reporter");
  options.SetTrackerProjectName("Demo");
  TErrvaneDeliveryReport report;
  report.Options = &options;
  report.VersionText = "1.2";
  report.ExceptionClass = "EAccessViolation";
  report.BugId = "1A2B";
  TRecordingWindow window;
  std::vector<std::string> boxes;
  TErrvaneDeliveryWays ways;
  ways.MessageBox = [&](const std::string&, const std::string& text, std::uint32_t flags) {
    boxes.push_back(text);
    EXPECT_EQ(flags, 0x00242040u);
  };
  SetDeliveryWays(ways);
  SetSendWindow(&window);
  SetSendProgressOptions(&options);
  {
    // The issue is closed: one box says so, and the step counts as done.
    std::string update = "<input name=\"summary\" value=\"[v1.2 - 3]: EAccessViolation (1A2B)\">"
                         "<select name=\"severity\"></select>"
                         "<select name=\"status\"><option value=\"90\" selected>closed</option></select>";
    TFakeTracker tracker(
        [&](const TRequest& r) { return MantisRoute(r, "<a href=\"bug_update_page.php?bug_id=42\">42</a>", update); }, 7);
    options.SetWebServerPort(tracker.Port());
    OpenSendWindow(true);
    EXPECT_TRUE(SubmitReportToTracker(report, {}));
    EXPECT_EQ(boxes, std::vector<std::string>{options.Text(146)});
    // Checks that each of these texts was shown at some point, not their order.
    for (int text : {114, 115, 113, 118, 119, 120, 121, 122})
      EXPECT_NE(std::find(window.Texts.begin(), window.Texts.end(), options.Text(text)), window.Texts.end()) << text;
    EXPECT_TRUE(std::is_sorted(window.Positions.begin(), window.Positions.end()));
    EXPECT_EQ(window.Positions.back(), 100);
    EXPECT_EQ(window.Closed, 1);
  }
  {
    // A refused log-in: the step fails with the code's text and the (empty) network error.
    ResetReportedError();
    TFakeTracker tracker([](const TRequest&) { return Page("wrong password"); }, 1);
    options.SetWebServerPort(tracker.Port());
    EXPECT_FALSE(SubmitReportToTracker(report, {}));
    EXPECT_EQ(LastErrorCode(), TErrvaneErrorCode::eeWebTrakerError);
    EXPECT_EQ(LastErrorMessage(), options.Text(148) + "\r\n\r\nError Code: 0\r\nError Message: \"\"");
    // The one box is from the closed issue above; the refused log-in is reported through the last
    // error and opens no further box.
    EXPECT_EQ(boxes.size(), 1u);
  }
  // The window, the options and the list behind the message box are locals of this test, so the
  // shared pointers and the callback must be dropped before it ends.
  SendWindowState() = {};
  SetSendWindow(nullptr);
  SetSendProgressOptions(nullptr);
  SetDeliveryWays({});
}

TEST(ErrvaneHTTPConnection, RedirectsAndRepliesAreBounded) {
  ERRVANE_NEEDS_PRIVATE_NETWORK();
  TErrvaneWebSettings saved = WebSettings();
  {
    // A server that keeps redirecting: one request and ten redirects, then a failure.
    TFakeTracker tracker([](const TRequest&) { return Redirect("/t/again.php"); }, 20);
    TTestConnection c(tracker.URL(), "");
    c.Connect();
    c.SetRequest("start.php", 1);
    c.AddField("a", "1");
    THTTPResponse r;
    EXPECT_FALSE(c.SendRequest(r, false));
    EXPECT_EQ(r.ErrorCode, 12156);
    EXPECT_EQ(tracker.Requests().size(), 11u);
    EXPECT_EQ(tracker.Requests().back().Method, "GET");
    c.Disconnect();
    // A failed request goes through state 8 and does not reach state 7, with which the good run
    // below ends.
    EXPECT_EQ(c.States, (std::vector<int>{0, 1000, 8000, 9000}));
  }
  {
    // A reply far over the bound is cut there; control characters arrive as blanks; a
    // refresh re-aims the next request; a GET whose page holds a query appends with "&".
    std::string big(3u << 20, 'x');
    TFakeTracker tracker(
        [&](const TRequest& r) {
          if (PathOf(r) == "/t/big.php")
            return "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(big.size()) + "\r\n\r\n" + big;
          if (PathOf(r) == "/t/refresh.php")
            return std::string("HTTP/1.0 200 OK\r\nRefresh: 0; URL= /t/done.php \r\nContent-Length: 0\r\n\r\n");
          return Page("line1\r\n\tline2");
        },
        3);
    TTestConnection c(tracker.URL(), "");
    c.Connect();
    THTTPResponse r;
    c.SetRequest("big.php", 0);
    EXPECT_TRUE(c.SendRequest(r, true));
    EXPECT_LE(r.Body.size(), WebSettings().MaxReplyBytes);
    EXPECT_GT(r.Body.size(), 0u);
    c.SetRequest("refresh.php?x=1", 0);
    c.AddField("b c", "d&e");
    EXPECT_TRUE(c.SendRequest(r, false));
    EXPECT_EQ(r.Page, "done.php");
    // CR, LF and tab each become one blank, which makes three between the words.
    EXPECT_EQ(r.Body, "line1   line2");
    auto requests = tracker.Requests();
    ASSERT_EQ(requests.size(), 3u);
    // The address already has "?x=1", so the field follows after "&"; the blank and the "&" inside
    // the field are escaped to keep it in one piece.
    EXPECT_EQ(requests[1].Target, "/t/refresh.php?x=1&b%20c=d%26e");
    EXPECT_EQ(requests[2].Target, "/t/done.php");
    // The bar only moves forward and ends at 100 (state 6 values, then 7).
    int last = -1;
    // The list covers both requests on this connection, so the bar must not fall back when the
    // second one starts either.
    for (int s : c.States)
      if (s / 1000 == 6) {
        EXPECT_GE(s % 1000, last);
        last = s % 1000;
      }
    EXPECT_GE(last, 50);
    EXPECT_EQ(c.States.back(), 7000);
  }
  {
    // A server that accepts and stays silent holds the request no longer than the timeout.
    WebSettings().TimeoutMs = 300;
    TFakeTracker tracker([](const TRequest&) { return kSilent; }, 1);
    TTestConnection c(tracker.URL(), "");
    c.Connect();
    c.SetRequest("silent.php", 0);
    THTTPResponse r;
    EXPECT_FALSE(c.SendRequest(r, false));
    EXPECT_NE(r.ErrorCode, 0);
  }
  // The settings are shared, and the short timeout would otherwise stay in force for the tests
  // that run later.
  WebSettings() = saved;
}

#endif
