#include "crashreport/report/ErrvaneHTTPConnection.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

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

// The exchange's request: its topmost handle, which a cancel closes.
struct TRequest {
  explicit TRequest(wininetos::TInetWork& work) : Work(work) {}
  wininetos::TInetWork& Work;
  HINTERNET Handle = nullptr;
  ~TRequest() {
    if (Handle && !Work.RootClosed()) Call<decltype(&::InternetCloseHandle)>(E().InternetCloseHandle)(Handle);
  }
};

// One exchange, on a thread of its own; `j` is the job of Exchange below.
template <typename TJob>
void Perform(TJob& j, wininetos::TInetWork& w) {
  THTTPExchange& x = j.X;
  auto fail = [&] {
    x.ErrorCode = static_cast<int>(::GetLastError());
    if (!x.ErrorCode) x.ErrorCode = ERROR_INTERNET_CONNECTION_ABORTED;
  };
  DWORD flags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_KEEP_CONNECTION |
                INTERNET_FLAG_NO_AUTO_REDIRECT | INTERNET_FLAG_IGNORE_REDIRECT_TO_HTTP |
                INTERNET_FLAG_IGNORE_REDIRECT_TO_HTTPS | INTERNET_FLAG_NO_UI;
  bool ignoreCertificates = x.Secure && j.IgnoreCertificateErrors;
  if (x.Secure) flags |= INTERNET_FLAG_SECURE;
  // Certificates are checked unless the settings name a self-hosted server's own.
  if (ignoreCertificates) flags |= INTERNET_FLAG_IGNORE_CERT_DATE_INVALID | INTERNET_FLAG_IGNORE_CERT_CN_INVALID;
  TRequest request(w);
  request.Handle = Call<decltype(&::HttpOpenRequestA)>(E().HttpOpenRequestA)(
      static_cast<HINTERNET>(j.Connection), x.Verb.c_str(), x.Target.c_str(), nullptr, nullptr, nullptr, flags, 0);
  if (!request.Handle) return fail();
  w.Root(request.Handle);
  wininetos::SetHandleTimeouts(request.Handle, j.TimeoutMs);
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
  if (j.UseProxy) {
    auto set = Call<decltype(&::InternetSetOptionA)>(E().InternetSetOptionA);
    if (!set(request.Handle, INTERNET_OPTION_PROXY_USERNAME, const_cast<char*>(j.ProxyUser.c_str()),
             static_cast<DWORD>(j.ProxyUser.size() + 1)) ||
        !set(request.Handle, INTERNET_OPTION_PROXY_PASSWORD, const_cast<char*>(j.ProxyPassword.c_str()),
             static_cast<DWORD>(j.ProxyPassword.size() + 1)))
      return fail();
  }
  INTERNET_BUFFERSA buffers{};
  buffers.dwStructSize = sizeof buffers;
  buffers.dwBufferTotal = static_cast<DWORD>(x.Body.size());
  if (!w.Call(x.ErrorCode, [&] {
        return Call<decltype(&::HttpSendRequestExA)>(E().HttpSendRequestExA)(request.Handle, &buffers, nullptr, 0,
                                                                             0) != FALSE;
      }))
    return;
  auto write = Call<decltype(&::InternetWriteFile)>(E().InternetWriteFile);
  auto end = Call<decltype(&::HttpEndRequestA)>(E().HttpEndRequestA);
  for (std::size_t done = 0; done < x.Body.size();) {
    DWORD piece = static_cast<DWORD>(std::min(w.WritePiece, x.Body.size() - done)), written = 0;
    if (!w.Call(x.ErrorCode, [&] { return write(request.Handle, x.Body.data() + done, piece, &written) && written; })) {
      // The request ends also after a failed write, but never once the work was cancelled.
      int ignored = 0;
      if (x.ErrorCode != ERROR_INTERNET_TIMEOUT)
        w.Call(ignored, [&] { return end(request.Handle, nullptr, 0, 0) != FALSE; });
      return;
    }
    done += written;
    w.Progress();
    j.Report(true, done, x.Body.size());
  }
  if (!w.Call(x.ErrorCode, [&] { return end(request.Handle, nullptr, 0, 0) != FALSE; })) return;
  j.Report(true, x.Body.size(), x.Body.size());  // the request is complete
  // Its whole reply comes within one time-out of the request's end.
  auto deadline = wininetos::TInetWork::TClock::now() + std::chrono::milliseconds(j.TimeoutMs);
  // A server that closed without a word, or answered bytes that are no HTTP reply, gave no
  // reply to read a status from.
  if (!wininetos::HasRealReply(request.Handle)) {
    x.ErrorCode = ERROR_HTTP_INVALID_SERVER_RESPONSE;
    return;
  }
  long long number = 0;
  if (ReadWholeNumber(Query(request.Handle, HTTP_QUERY_STATUS_CODE), number)) x.StatusCode = static_cast<int>(number);
  x.ReasonPhrase = Query(request.Handle, HTTP_QUERY_STATUS_TEXT);
  x.RawHeaders = Query(request.Handle, HTTP_QUERY_RAW_HEADERS_CRLF);
  x.Location = Query(request.Handle, HTTP_QUERY_LOCATION);
  x.Refresh = Query(request.Handle, HTTP_QUERY_REFRESH);
  if (ReadWholeNumber(Query(request.Handle, HTTP_QUERY_CONTENT_LENGTH), number) && number > 0)
    x.ContentLength = static_cast<std::uint64_t>(number);
  // The reply is read up to the size bound and only as far as it has come: a read asks
  // for no more than the bytes at hand, so a trickling server cannot hold it past the
  // deadline (the waiting caller has given up by then anyway).
  auto available = Call<decltype(&::InternetQueryDataAvailable)>(E().InternetQueryDataAvailable);
  auto read = Call<decltype(&::InternetReadFile)>(E().InternetReadFile);
  char buffer[4096];
  while (x.Reply.size() < j.MaxReplyBytes && wininetos::TInetWork::TClock::now() < deadline) {
    DWORD ready = 0;
    int ignored = 0;
    if (!w.Call(ignored, [&] { return available(request.Handle, &ready, 0, 0) != FALSE; }) || ready == 0) break;
    DWORD want = static_cast<DWORD>(
        std::min<std::size_t>({sizeof buffer, static_cast<std::size_t>(ready), j.MaxReplyBytes - x.Reply.size()}));
    DWORD got = 0;
    if (!w.Call(ignored, [&] { return read(request.Handle, buffer, want, &got) != FALSE; }) || got == 0) break;
    x.Reply.append(buffer, got);
    j.Report(false, x.Reply.size(), x.ContentLength);
  }
}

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
  // The time-outs go on every handle: not every WinInet passes a session's on to the
  // connections and requests under it.
  wininetos::SetHandleTimeouts(session, WebSettings().TimeoutMs);
  c.ConnectionHandle = Call<decltype(&::InternetConnectA)>(E().InternetConnectA)(
      session, c.Host.c_str(), c.Port, c.UserName.c_str(), c.Password.c_str(), INTERNET_SERVICE_HTTP,
      INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_KEEP_CONNECTION, 0);
  wininetos::SetHandleTimeouts(c.ConnectionHandle, WebSettings().TimeoutMs);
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
  if (!c.ConnectionHandle) {
    x.ErrorCode = ERROR_INTERNET_INCORRECT_HANDLE_STATE;
    return false;
  }
  // The exchange runs on a thread of its own with copies of all it needs (and without the
  // caller's progress functions, whose steps it queues); the caller waits at most the
  // reporter's time-out for it.
  struct TJob {
    THTTPExchange X;
    void* Connection = nullptr;
    bool UseProxy = false;
    std::string ProxyUser, ProxyPassword;
    int TimeoutMs = 0;
    bool IgnoreCertificateErrors = false;
    std::size_t MaxReplyBytes = 0;
    std::mutex Lock;
    std::vector<std::pair<bool, std::pair<std::size_t, std::uint64_t>>> Steps;  // written?, (done, total)
    void Report(bool written, std::size_t done, std::uint64_t total) {
      std::lock_guard<std::mutex> hold(Lock);
      Steps.push_back({written, {done, total}});
    }
  };
  auto job = std::make_shared<TJob>();
  job->X.Verb = x.Verb;
  job->X.Target = x.Target;
  job->X.ContentType = x.ContentType;
  job->X.Authorization = x.Authorization;
  job->X.Body = std::move(x.Body);  // the worker's alone: the caller is done with it
  job->X.Secure = x.Secure;
  job->Connection = c.ConnectionHandle;
  job->UseProxy = c.UseProxy;
  job->ProxyUser = c.Proxy.UserName;
  job->ProxyPassword = c.Proxy.Password;
  job->TimeoutMs = WebSettings().TimeoutMs;
  job->IgnoreCertificateErrors = WebSettings().IgnoreCertificateErrors;
  job->MaxReplyBytes = WebSettings().MaxReplyBytes;
  auto poll = [&] {
    std::vector<std::pair<bool, std::pair<std::size_t, std::uint64_t>>> steps;
    {
      std::lock_guard<std::mutex> hold(job->Lock);
      steps.swap(job->Steps);
    }
    for (const auto& step : steps) {
      if (step.first && x.OnWritten) x.OnWritten(step.second.first, static_cast<std::size_t>(step.second.second));
      if (!step.first && x.OnReceived) x.OnReceived(step.second.first, step.second.second);
    }
  };
  bool done = wininetos::RunWithDeadline([job](wininetos::TInetWork& w) { Perform(*job, w); }, job->TimeoutMs, poll,
                                         x.Started);
  if (!done) {
    x.ErrorCode = ERROR_INTERNET_TIMEOUT;
    return false;
  }
  x.StatusCode = job->X.StatusCode;
  x.ReasonPhrase = job->X.ReasonPhrase;
  x.RawHeaders = job->X.RawHeaders;
  x.Location = job->X.Location;
  x.Refresh = job->X.Refresh;
  x.Reply = job->X.Reply;
  x.ContentLength = job->X.ContentLength;
  x.ErrorCode = job->X.ErrorCode;
  return x.ErrorCode == 0;
}

std::string ErrorText(int code) { return wininetos::ErrorTextOf(code); }

}  // namespace httpos

}  // namespace errvane
