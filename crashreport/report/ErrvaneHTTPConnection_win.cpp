#include "crashreport/report/ErrvaneHTTPConnection.h"

#include <algorithm>

#include "crashreport/report/ErrvaneWinInet.h"
#include "framework/vcl/Win.h"

#include <wininet.h>

namespace errvane {

namespace httpos_detail {

template <typename F>
F Call(void* entry) {
  return reinterpret_cast<F>(entry);
}

const wininetos::TWinInetEntries& E() { return wininetos::WinInetEntries(); }

std::string Query(HINTERNET request, DWORD info) {
  std::string text(1024, '\0');
  DWORD size = static_cast<DWORD>(text.size() - 1);
  auto query = Call<decltype(&::HttpQueryInfoA)>(E().HttpQueryInfoA);
  if (!query(request, info, text.data(), &size, nullptr)) {
    if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || size > (1u << 20)) return {};
    text.assign(size + 1, '\0');
    if (!query(request, info, text.data(), &size, nullptr)) return {};
  }
  text.resize(std::min<std::size_t>(size, text.size()));
  return text;
}

struct TRequest {
  HINTERNET Handle = nullptr;
  ~TRequest() {
    if (Handle) Call<decltype(&::InternetCloseHandle)>(E().InternetCloseHandle)(Handle);
  }
};

}  // namespace httpos_detail

namespace httpos {

bool Load() { return LoadWinInet(); }
void Unload() { UnloadWinInet(); }

bool Open(THTTPConnectionBase& c) {
  using namespace httpos_detail;
  auto open = Call<decltype(&::InternetOpenA)>(E().InternetOpenA);
  HINTERNET session;
  if (c.UseProxy) {
    std::string proxy = c.Proxy.Server + ":" + std::to_string(c.Proxy.Port);
    session = open("Errvane", INTERNET_OPEN_TYPE_PROXY, proxy.c_str(), "<local>", 0);
  } else {
    session = open("Errvane", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
  }
  c.SessionHandle = session;
  if (!session) return false;
  // A silent server cannot hold the delivering thread longer than the reporter's timeout.
  DWORD ms = static_cast<DWORD>(WebSettings().TimeoutMs);
  auto set = Call<decltype(&::InternetSetOptionA)>(E().InternetSetOptionA);
  for (DWORD option : {DWORD(INTERNET_OPTION_CONNECT_TIMEOUT), DWORD(INTERNET_OPTION_SEND_TIMEOUT),
                       DWORD(INTERNET_OPTION_RECEIVE_TIMEOUT)})
    set(session, option, &ms, sizeof ms);
  c.ConnectionHandle = Call<decltype(&::InternetConnectA)>(E().InternetConnectA)(
      session, c.Host.c_str(), c.Port, c.UserName.c_str(), c.Password.c_str(), INTERNET_SERVICE_HTTP,
      INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_KEEP_CONNECTION, 0);
  return c.ConnectionHandle != nullptr;
}

bool Close(THTTPConnectionBase& c) {
  using namespace httpos_detail;
  if (!E().InternetCloseHandle) return true;
  auto close = Call<decltype(&::InternetCloseHandle)>(E().InternetCloseHandle);
  bool ok = true;
  if (c.ConnectionHandle) ok = close(static_cast<HINTERNET>(c.ConnectionHandle)) && ok;
  if (c.SessionHandle) ok = close(static_cast<HINTERNET>(c.SessionHandle)) && ok;
  c.ConnectionHandle = nullptr;
  c.SessionHandle = nullptr;
  return ok;
}

bool Exchange(THTTPConnectionBase& c, THTTPExchange& x) {
  using namespace httpos_detail;
  auto fail = [&] {
    x.ErrorCode = static_cast<int>(::GetLastError());
    if (!x.ErrorCode) x.ErrorCode = ERROR_INTERNET_CONNECTION_ABORTED;
    return false;
  };
  if (!c.ConnectionHandle) {
    ::SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
    return fail();
  }
  DWORD flags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_KEEP_CONNECTION |
                INTERNET_FLAG_NO_AUTO_REDIRECT | INTERNET_FLAG_IGNORE_REDIRECT_TO_HTTP |
                INTERNET_FLAG_IGNORE_REDIRECT_TO_HTTPS | INTERNET_FLAG_NO_UI;
  bool ignoreCertificates = x.Secure && WebSettings().IgnoreCertificateErrors;
  if (x.Secure) flags |= INTERNET_FLAG_SECURE;
  // Certificates are checked unless the settings name a self-hosted server's own.
  if (ignoreCertificates) flags |= INTERNET_FLAG_IGNORE_CERT_DATE_INVALID | INTERNET_FLAG_IGNORE_CERT_CN_INVALID;
  TRequest request;
  request.Handle = Call<decltype(&::HttpOpenRequestA)>(E().HttpOpenRequestA)(
      static_cast<HINTERNET>(c.ConnectionHandle), x.Verb.c_str(), x.Target.c_str(), nullptr, nullptr, nullptr, flags, 0);
  if (!request.Handle) return fail();
  if (ignoreCertificates) {
    DWORD security = 0, size = sizeof security;
    Call<decltype(&::InternetQueryOptionA)>(E().InternetQueryOptionA)(request.Handle, INTERNET_OPTION_SECURITY_FLAGS,
                                                                      &security, &size);
    security |= SECURITY_FLAG_IGNORE_UNKNOWN_CA;
    Call<decltype(&::InternetSetOptionA)>(E().InternetSetOptionA)(request.Handle, INTERNET_OPTION_SECURITY_FLAGS,
                                                                  &security, sizeof security);
  }
  auto add = Call<decltype(&::HttpAddRequestHeadersA)>(E().HttpAddRequestHeadersA);
  for (const std::string* header : {&x.ContentType, &x.Authorization})
    if (!header->empty() &&
        !add(request.Handle, header->c_str(), static_cast<DWORD>(header->size()), HTTP_ADDREQ_FLAG_ADD))
      return fail();
  if (c.UseProxy) {
    auto set = Call<decltype(&::InternetSetOptionA)>(E().InternetSetOptionA);
    if (!set(request.Handle, INTERNET_OPTION_PROXY_USERNAME, const_cast<char*>(c.Proxy.UserName.c_str()),
             static_cast<DWORD>(c.Proxy.UserName.size() + 1)) ||
        !set(request.Handle, INTERNET_OPTION_PROXY_PASSWORD, const_cast<char*>(c.Proxy.Password.c_str()),
             static_cast<DWORD>(c.Proxy.Password.size() + 1)))
      return fail();
  }
  INTERNET_BUFFERSA buffers{};
  buffers.dwStructSize = sizeof buffers;
  buffers.dwBufferTotal = static_cast<DWORD>(x.Body.size());
  if (!Call<decltype(&::HttpSendRequestExA)>(E().HttpSendRequestExA)(request.Handle, &buffers, nullptr, 0, 0))
    return fail();
  auto write = Call<decltype(&::InternetWriteFile)>(E().InternetWriteFile);
  auto end = Call<decltype(&::HttpEndRequestA)>(E().HttpEndRequestA);
  for (std::size_t done = 0; done < x.Body.size();) {
    DWORD piece = static_cast<DWORD>(std::min<std::size_t>(4096, x.Body.size() - done)), written = 0;
    if (!write(request.Handle, x.Body.data() + done, piece, &written) || written == 0) {
      fail();
      end(request.Handle, nullptr, 0, 0);
      return false;
    }
    done += written;
    if (x.OnWritten) x.OnWritten(done, x.Body.size());
  }
  end(request.Handle, nullptr, 0, 0);
  if (x.OnWritten) x.OnWritten(x.Body.size(), x.Body.size());  // the request is complete
  long long number = 0;
  if (ReadWholeNumber(Query(request.Handle, HTTP_QUERY_STATUS_CODE), number)) x.StatusCode = static_cast<int>(number);
  x.ReasonPhrase = Query(request.Handle, HTTP_QUERY_STATUS_TEXT);
  x.RawHeaders = Query(request.Handle, HTTP_QUERY_RAW_HEADERS_CRLF);
  x.Location = Query(request.Handle, HTTP_QUERY_LOCATION);
  x.Refresh = Query(request.Handle, HTTP_QUERY_REFRESH);
  if (ReadWholeNumber(Query(request.Handle, HTTP_QUERY_CONTENT_LENGTH), number) && number > 0)
    x.ContentLength = static_cast<std::uint64_t>(number);
  // The reply is read within the timeout and up to the size bound, whatever the server does.
  auto read = Call<decltype(&::InternetReadFile)>(E().InternetReadFile);
  ULONGLONG deadline = ::GetTickCount64() + static_cast<ULONGLONG>(WebSettings().TimeoutMs);
  char buffer[4096];
  while (x.Reply.size() < WebSettings().MaxReplyBytes && ::GetTickCount64() < deadline) {
    DWORD want = static_cast<DWORD>(std::min<std::size_t>(sizeof buffer, WebSettings().MaxReplyBytes - x.Reply.size()));
    DWORD got = 0;
    if (!read(request.Handle, buffer, want, &got) || got == 0) break;
    x.Reply.append(buffer, got);
    if (x.OnReceived) x.OnReceived(x.Reply.size(), x.ContentLength);
  }
  return true;
}

std::string ErrorText(int code) {
  std::string text = GetWinInetErrorText(code);
  if (!text.empty()) return text;
  char buffer[512] = {};
  DWORD n = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             static_cast<DWORD>(code), 0, buffer, sizeof buffer, nullptr);
  while (n && (buffer[n - 1] == '\r' || buffer[n - 1] == '\n')) --n;
  return std::string(buffer, n);
}

}  // namespace httpos

}  // namespace errvane
