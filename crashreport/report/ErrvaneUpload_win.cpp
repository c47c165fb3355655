#include "crashreport/report/ErrvaneUpload.h"

#include <algorithm>

#include "crashreport/report/ErrvaneBase64.h"
#include "crashreport/intercept/ErrvaneDebugInfo.h"
#include "crashreport/report/ErrvaneWinInet.h"
#include "framework/os/Os.h"
#include "framework/vcl/Win.h"

#include <wininet.h>

namespace errvane {

namespace upload_detail {
extern std::string ProxyServer, ProxyUser, ProxyPassword;
extern std::uint16_t ProxyPort;

template <typename F>
F Inet(void* entry) {
  return reinterpret_cast<F>(entry);
}

// Opens the session (through the upload proxy when one is set) with the reporter's
// time-outs.
HINTERNET OpenSession() {
  const auto& e = wininetos::WinInetEntries();
  auto open = Inet<decltype(&::InternetOpenA)>(e.InternetOpenA);
  HINTERNET session;
  if (!ProxyServer.empty()) {
    std::string proxy = ProxyServer + ":" + std::to_string(ProxyPort);
    session = open("Errvane", INTERNET_OPEN_TYPE_PROXY, proxy.c_str(), "<local>", 0);
  } else {
    session = open("Errvane", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
  }
  if (session) {
    DWORD ms = static_cast<DWORD>(WebSettings().TimeoutMs);
    auto set = Inet<decltype(&::InternetSetOptionA)>(e.InternetSetOptionA);
    for (DWORD option : {DWORD(INTERNET_OPTION_CONNECT_TIMEOUT), DWORD(INTERNET_OPTION_SEND_TIMEOUT),
                         DWORD(INTERNET_OPTION_RECEIVE_TIMEOUT)})
      set(session, option, &ms, sizeof ms);
  }
  return session;
}

struct THandles {
  HINTERNET Session = nullptr, Connection = nullptr, Request = nullptr;
  ~THandles() {
    auto close = Inet<decltype(&::InternetCloseHandle)>(wininetos::WinInetEntries().InternetCloseHandle);
    if (Request) close(Request);
    if (Connection) close(Connection);
    if (Session) close(Session);
  }
};

std::string BareName(const std::string& path) {
  std::size_t p = path.find_last_of("\\/");
  return p == std::string::npos ? path : path.substr(p + 1);
}

}  // namespace upload_detail

int HTTPUploadFiles(const std::string& host, const std::string& path, const std::string& user, std::string& errorText,
                    const TUploadProgress& progress, const std::vector<std::string>& fields,
                    const std::vector<std::string>& names, const std::vector<std::string>& files, bool secure,
                    std::uint16_t port, const std::string& password) {
  using namespace upload_detail;
  errorText.clear();
  if (!LoadWinInet()) return -1;
  struct TUnload {
    ~TUnload() { UnloadWinInet(); }
  } unload;
  const auto& e = wininetos::WinInetEntries();
  std::string boundary = NewMultipartBoundary();
  std::string header = "Content-Type: multipart/form-data; boundary=" + boundary;
  std::string body = BuildUploadBody(boundary, fields, names, files);
  auto total = static_cast<std::int64_t>(body.size());
  if (progress) progress(0, total, 0);
  int result = 0;
  {
    THandles h;
    auto fail = [&] { result = static_cast<int>(::GetLastError()); };
    h.Session = OpenSession();
    if (!h.Session) fail();
    if (!result) {
      h.Connection = Inet<decltype(&::InternetConnectA)>(e.InternetConnectA)(h.Session, host.c_str(), port, nullptr, nullptr,
                                                                             INTERNET_SERVICE_HTTP, 0, 0);
      if (!h.Connection) fail();
    }
    if (!result && progress) progress(1, total, 0);
    if (!result) {
      DWORD flags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_KEEP_CONNECTION |
                    INTERNET_FLAG_NO_AUTO_REDIRECT | INTERNET_FLAG_NO_COOKIES | INTERNET_FLAG_IGNORE_REDIRECT_TO_HTTP |
                    INTERNET_FLAG_IGNORE_REDIRECT_TO_HTTPS | INTERNET_FLAG_NO_UI;
      // Certificates are checked unless the settings keep ignoring their errors.
      if (secure) flags |= INTERNET_FLAG_SECURE;
      if (secure && WebSettings().IgnoreCertificateErrors)
        flags |= INTERNET_FLAG_IGNORE_CERT_CN_INVALID | INTERNET_FLAG_IGNORE_CERT_DATE_INVALID;
      h.Request = Inet<decltype(&::HttpOpenRequestA)>(e.HttpOpenRequestA)(h.Connection, "POST", path.c_str(), nullptr,
                                                                           nullptr, nullptr, flags, 0);
      if (!h.Request) fail();
    }
    if (!result && secure && WebSettings().IgnoreCertificateErrors) {
      DWORD security = 0, size = sizeof security;
      Inet<decltype(&::InternetQueryOptionA)>(e.InternetQueryOptionA)(h.Request, INTERNET_OPTION_SECURITY_FLAGS, &security,
                                                                       &size);
      security |= SECURITY_FLAG_IGNORE_UNKNOWN_CA;
      Inet<decltype(&::InternetSetOptionA)>(e.InternetSetOptionA)(h.Request, INTERNET_OPTION_SECURITY_FLAGS, &security,
                                                                   sizeof security);
    }
    auto add = Inet<decltype(&::HttpAddRequestHeadersA)>(e.HttpAddRequestHeadersA);
    if (!result && !add(h.Request, header.c_str(), static_cast<DWORD>(header.size()), HTTP_ADDREQ_FLAG_ADD)) fail();
    if (!result && (!user.empty() || !password.empty())) {
      std::string auth = "Authorization: Basic " + Base64EncodeString(user + ":" + password);
      if (!add(h.Request, auth.c_str(), static_cast<DWORD>(auth.size()), HTTP_ADDREQ_FLAG_ADD)) fail();
    }
    if (!result && (!ProxyUser.empty() || !ProxyPassword.empty())) {
      auto set = Inet<decltype(&::InternetSetOptionA)>(e.InternetSetOptionA);
      if (!set(h.Request, INTERNET_OPTION_PROXY_USERNAME, const_cast<char*>(ProxyUser.c_str()),
               static_cast<DWORD>(ProxyUser.size() + 1)) ||
          !set(h.Request, INTERNET_OPTION_PROXY_PASSWORD, const_cast<char*>(ProxyPassword.c_str()),
               static_cast<DWORD>(ProxyPassword.size() + 1)))
        fail();
    }
    if (!result) {
      INTERNET_BUFFERSA buffers{};
      buffers.dwStructSize = sizeof buffers;
      buffers.dwBufferTotal = static_cast<DWORD>(body.size());
      if (!Inet<decltype(&::HttpSendRequestExA)>(e.HttpSendRequestExA)(h.Request, &buffers, nullptr, 0, 0)) fail();
    }
    if (!result) {
      auto write = Inet<decltype(&::InternetWriteFile)>(e.InternetWriteFile);
      std::size_t done = 0;
      bool broken = false;
      while (done < body.size()) {
        DWORD piece = static_cast<DWORD>(std::min<std::size_t>(1024, body.size() - done)), written = 0;
        if (!write(h.Request, body.data() + done, piece, &written) || written == 0) {
          broken = true;  // the failed write is the upload's error
          result = static_cast<int>(::GetLastError());
          if (!result) result = ERROR_INTERNET_CONNECTION_ABORTED;
          break;
        }
        done += written;
        if (progress) progress(2, total, static_cast<std::int64_t>(done));
      }
      bool ended = Inet<decltype(&::HttpEndRequestA)>(e.HttpEndRequestA)(h.Request, nullptr, 0, 0);
      if (!broken && !ended) result = static_cast<int>(::GetLastError());
    }
    if (!result) {
      char text[64] = {};
      DWORD size = sizeof text - 1;
      auto query = Inet<decltype(&::HttpQueryInfoA)>(e.HttpQueryInfoA);
      long long code = 0;
      if (query(h.Request, HTTP_QUERY_STATUS_CODE, text, &size, nullptr) &&
          ReadWholeNumber(std::string(text, size), code)) {
        result = code == 200 ? 0 : static_cast<int>(code);
      } else {
        result = 0x7FFFFFFF;
      }
      if (result) {
        char reason[512] = {};
        DWORD n = sizeof reason - 1;
        if (query(h.Request, HTTP_QUERY_STATUS_TEXT, reason, &n, nullptr)) errorText.assign(reason, n);
      }
    }
  }
  if (result && errorText.empty()) errorText = GetWinInetErrorText(result);
  return result;
}

int FTPUploadFiles(const std::string& host, const std::string& path, const std::string& user, std::string& errorText,
                   const TUploadProgress& progress, const std::vector<std::string>& names,
                   const std::vector<std::string>& files, std::uint16_t port, const std::string& password) {
  using namespace upload_detail;
  errorText.clear();
  if (files.empty()) return 0;
  if (!LoadWinInet()) return -1;
  struct TUnload {
    ~TUnload() { UnloadWinInet(); }
  } unload;
  const auto& e = wininetos::WinInetEntries();
  std::int64_t total = 0;
  for (const std::string& f : files) {
    std::string bytes;
    if (ReadWholeFile(f, bytes)) total += static_cast<std::int64_t>(bytes.size());
  }
  if (progress) progress(0, total, 0);
  int result = 0;
  {
    THandles h;
    auto fail = [&] { result = static_cast<int>(::GetLastError()); };
    h.Session = OpenSession();
    if (!h.Session) fail();
    if (!result) {
      h.Connection = Inet<decltype(&::InternetConnectA)>(e.InternetConnectA)(
          h.Session, host.c_str(), port, user.c_str(), password.c_str(), INTERNET_SERVICE_FTP, INTERNET_FLAG_PASSIVE, 0);
      if (!h.Connection) fail();
    }
    if (!result && progress) progress(1, total, 0);
    auto close = Inet<decltype(&::InternetCloseHandle)>(e.InternetCloseHandle);
    for (std::size_t i = 0; !result && i < files.size(); ++i) {
      std::string bytes;
      if (!ReadWholeFile(files[i], bytes)) continue;
      std::string remote = path;
      if (!remote.empty() && remote.back() != '/') remote += '/';
      remote += BareName(i < names.size() ? names[i] : files[i]);
      HINTERNET file = Inet<decltype(&::FtpOpenFileA)>(e.FtpOpenFileA)(h.Connection, remote.c_str(), GENERIC_WRITE,
                                                                        FTP_TRANSFER_TYPE_BINARY, 0);
      if (!file) {
        fail();
        break;
      }
      auto write = Inet<decltype(&::InternetWriteFile)>(e.InternetWriteFile);
      std::size_t done = 0;
      while (done < bytes.size()) {
        DWORD piece = static_cast<DWORD>(std::min<std::size_t>(1024, bytes.size() - done)), written = 0;
        if (!write(file, bytes.data() + done, piece, &written) || written == 0) {
          result = static_cast<int>(::GetLastError());  // a file that breaks off is not stored
          if (!result) result = ERROR_INTERNET_CONNECTION_ABORTED;
          break;
        }
        done += written;
        if (progress) progress(2, total, static_cast<std::int64_t>(done));
      }
      if (!close(file) && !result) result = static_cast<int>(::GetLastError());
    }
  }
  if (result && errorText.empty()) errorText = GetWinInetErrorText(result);
  return result;
}

}  // namespace errvane
