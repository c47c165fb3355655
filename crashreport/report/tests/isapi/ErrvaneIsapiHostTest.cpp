// Loads the test ISAPI extension (which carries the reporter) the way a web server does and
// sends it requests through an extension control block of its own, whose server functions
// record what the extension answers. The host itself carries no reporter.
#include <gtest/gtest.h>

#include "framework/vcl/Win.h"

#include <httpext.h>

#include <string>

namespace {

// What the server received for one request.
struct TAnswer {
  std::string Status, Header, Body;
  int HeaderCalls = 0;
};
TAnswer* gAnswer = nullptr;

BOOL WINAPI ServerWriteClient(HCONN, LPVOID buffer, LPDWORD bytes, DWORD) {
  if (gAnswer && buffer && bytes) gAnswer->Body.append(static_cast<const char*>(buffer), *bytes);
  return TRUE;
}

BOOL WINAPI ServerSupport(HCONN, DWORD request, LPVOID buffer, LPDWORD size, LPDWORD dataType) {
  if (!gAnswer || request != HSE_REQ_SEND_RESPONSE_HEADER) return FALSE;
  ++gAnswer->HeaderCalls;
  if (buffer) gAnswer->Status = static_cast<const char*>(buffer);
  if (dataType) gAnswer->Header.assign(reinterpret_cast<const char*>(dataType), size ? *size : 0);
  return TRUE;
}

class IsapiHost : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    library_ = LoadLibraryA(ERRVANE_ISAPI_EXTENSION);
    ASSERT_NE(library_, nullptr) << ERRVANE_ISAPI_EXTENSION;
    auto version = reinterpret_cast<BOOL(WINAPI*)(HSE_VERSION_INFO*)>(
        reinterpret_cast<void*>(GetProcAddress(library_, "GetExtensionVersion")));
    ASSERT_NE(version, nullptr);
    HSE_VERSION_INFO info{};
    ASSERT_TRUE(version(&info)) << "the extension's reporter did not start";
  }
  // One request with the query; what the server received.
  TAnswer Request(const char* query, DWORD* status = nullptr, DWORD* httpStatus = nullptr) {
    auto proc = reinterpret_cast<DWORD(WINAPI*)(EXTENSION_CONTROL_BLOCK*)>(
        reinterpret_cast<void*>(GetProcAddress(library_, "HttpExtensionProc")));
    TAnswer answer;
    EXPECT_NE(proc, nullptr);
    if (!proc) return answer;
    EXTENSION_CONTROL_BLOCK ecb{};
    ecb.cbSize = sizeof ecb;
    ecb.ConnID = reinterpret_cast<HCONN>(static_cast<std::uintptr_t>(0x1234));
    ecb.lpszMethod = const_cast<char*>("GET");
    ecb.lpszQueryString = const_cast<char*>(query);
    ecb.WriteClient = &ServerWriteClient;
    ecb.ServerSupportFunction = &ServerSupport;
    gAnswer = &answer;
    DWORD result = proc(&ecb);
    gAnswer = nullptr;
    if (status) *status = result;
    if (httpStatus) *httpStatus = ecb.dwHttpStatusCode;
    return answer;
  }
  std::string LastPage() {
    auto last = reinterpret_cast<int(WINAPI*)(char*, int)>(
        reinterpret_cast<void*>(GetProcAddress(library_, "ErrvaneTestLastPage")));
    if (!last) return "?";
    std::string page(static_cast<std::size_t>(last(nullptr, 0)) + 1, '\0');
    page.resize(static_cast<std::size_t>(last(page.data(), static_cast<int>(page.size()))));
    return page;
  }
  static HMODULE library_;
};
HMODULE IsapiHost::library_ = nullptr;

const char kOwnPage[] = "<html><body>the extension's own page</body></html>";
const char kEscapedMessage[] = "Request failed &lt;7&gt; &amp; stopped.";

// The extension's own pages reach the client unchanged and are kept as its last page.
TEST_F(IsapiHost, TheExtensionsOwnPageIsKeptAsTheLastPage) {
  DWORD status = 0;
  TAnswer a = Request("page", &status);
  EXPECT_EQ(status, DWORD(HSE_STATUS_SUCCESS));
  EXPECT_EQ(a.Body, kOwnPage);
  EXPECT_EQ(a.HeaderCalls, 0);
  EXPECT_EQ(LastPage(), kOwnPage);
}

// A failed request is answered with the reporter's error page through the request's own
// control block: a header with the status "200 Error", then the page with the report and the
// OK button. The error page does not become the extension's last page.
TEST_F(IsapiHost, AFailedRequestGetsTheErrorPage) {
  Request("page");
  DWORD httpStatus = 0;
  TAnswer a = Request("fail", nullptr, &httpStatus);
  EXPECT_EQ(httpStatus, 200u);
  EXPECT_EQ(a.HeaderCalls, 1);
  EXPECT_EQ(a.Status, "200 Error");
  EXPECT_EQ(a.Header.rfind("Content-Type: text/html\r\nContent-Length: " + std::to_string(a.Body.size()) + "\r\n", 0),
            0u)
      << a.Header;
  EXPECT_NE(a.Body.find(kEscapedMessage), std::string::npos) << a.Body.substr(0, 2000);
  EXPECT_NE(a.Body.find("history.go(-1)"), std::string::npos);
  EXPECT_NE(a.Body.find("<!-- Errvane ID: "), std::string::npos);
  // The whole report: its call stack names the failing routine.
  EXPECT_NE(a.Body.find("MakePage"), std::string::npos) << a.Body.substr(0, 4000);
  EXPECT_EQ(LastPage(), kOwnPage);
}

// With no dialog kind set the request still gets a page: the message alone.
TEST_F(IsapiHost, WithoutADialogTheRequestGetsThePageOfTheMessage) {
  TAnswer a = Request("silent");
  EXPECT_EQ(a.HeaderCalls, 1);
  EXPECT_EQ(a.Status, "200 Error");
  EXPECT_NE(a.Body.find(kEscapedMessage), std::string::npos) << a.Body.substr(0, 2000);
  EXPECT_EQ(a.Body.find("MakePage"), std::string::npos) << a.Body.substr(0, 4000);
}

}  // namespace
