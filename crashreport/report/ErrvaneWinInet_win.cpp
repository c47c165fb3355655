#include "crashreport/report/ErrvaneWinInet.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "framework/os/Os.h"
#include "framework/vcl/Win.h"

#include <wininet.h>

namespace errvane {

namespace wininet_detail {
std::mutex gInetLock;
HMODULE gInetLibrary = nullptr;
int gInetUsers = 0;
wininetos::TWinInetEntries gInet;
}  // namespace wininet_detail

const wininetos::TWinInetEntries& wininetos::WinInetEntries() { return wininet_detail::gInet; }

bool LoadWinInet() {
  using namespace wininet_detail;
  std::lock_guard<std::mutex> lock(gInetLock);
  if (gInetLibrary) {
    ++gInetUsers;
    return true;
  }
  HMODULE lib = ::LoadLibraryW(L"wininet.dll");
  if (!lib) return false;
  wininetos::TWinInetEntries e;
  struct {
    void** slot;
    const char* name;
  } const table[] = {
      {&e.InternetOpenA, "InternetOpenA"},
      {&e.InternetConnectA, "InternetConnectA"},
      {&e.HttpOpenRequestA, "HttpOpenRequestA"},
      {&e.HttpAddRequestHeadersA, "HttpAddRequestHeadersA"},
      {&e.HttpSendRequestA, "HttpSendRequestA"},
      {&e.HttpSendRequestExA, "HttpSendRequestExA"},
      {&e.InternetWriteFile, "InternetWriteFile"},
      {&e.HttpEndRequestA, "HttpEndRequestA"},
      {&e.HttpQueryInfoA, "HttpQueryInfoA"},
      {&e.InternetCloseHandle, "InternetCloseHandle"},
      {&e.InternetQueryOptionA, "InternetQueryOptionA"},
      {&e.InternetSetOptionA, "InternetSetOptionA"},
      {&e.FtpOpenFileA, "FtpOpenFileA"},
      {&e.InternetGetLastResponseInfoA, "InternetGetLastResponseInfoA"},
      {&e.InternetOpenUrlA, "InternetOpenUrlA"},
      {&e.InternetReadFile, "InternetReadFile"},
      {&e.InternetGetConnectedState, "InternetGetConnectedState"},
      {&e.InternetQueryDataAvailable, "InternetQueryDataAvailable"},
      {&e.FtpGetCurrentDirectoryA, "FtpGetCurrentDirectoryA"},
  };
  for (const auto& t : table) {
    *t.slot = reinterpret_cast<void*>(::GetProcAddress(lib, t.name));
    if (!*t.slot) {
      ::FreeLibrary(lib);
      return false;
    }
  }
  gInet = e;
  gInetLibrary = lib;
  gInetUsers = 1;
  return true;
}

void UnloadWinInet() {
  using namespace wininet_detail;
  std::lock_guard<std::mutex> lock(gInetLock);
  if (!gInetLibrary || --gInetUsers > 0) return;
  ::FreeLibrary(gInetLibrary);
  gInetLibrary = nullptr;
  gInet = wininetos::TWinInetEntries{};
}

std::string GetWinInetErrorText(int code) {
  auto info = reinterpret_cast<decltype(&::InternetGetLastResponseInfoA)>(wininet_detail::gInet.InternetGetLastResponseInfoA);
  // The thread keeps the last reply of any earlier session: after a time-out or a broken
  // connection it would name a reply that has nothing to do with this failure. Only a
  // refusal that the server itself just gave carries its reply.
  if (info && (code == ERROR_INTERNET_EXTENDED_ERROR || code == ERROR_INTERNET_LOGIN_FAILURE)) {
    std::vector<char> buffer(3000);
    DWORD error = 0, size = static_cast<DWORD>(buffer.size());
    BOOL ok = info(&error, buffer.data(), &size);
    if (!ok && ::GetLastError() == ERROR_INSUFFICIENT_BUFFER && size < (1u << 20)) {
      buffer.resize(size + 100);
      size = static_cast<DWORD>(buffer.size());
      ok = info(&error, buffer.data(), &size);
    }
    if (ok && size > 0 && buffer[0]) return std::string(buffer.data(), std::min<std::size_t>(size, buffer.size()));
  }
  return WinInetErrorTableText(code);
}

// True when the request's reply began with a real status line: WinInet reports status 0
// when the server closed without a word, and 200 for bytes that are no HTTP reply at all
// (taken as a headless reply of the oldest HTTP), with no header line in either case. Any
// web server that runs a receiving script sends header lines.
bool wininetos::HasRealReply(void* handle) {
  auto request = static_cast<HINTERNET>(handle);
  char text[4096] = {};
  DWORD size = sizeof text - 1;
  auto query = reinterpret_cast<decltype(&::HttpQueryInfoA)>(wininet_detail::gInet.HttpQueryInfoA);
  if (!query) return false;
  if (!query(request, HTTP_QUERY_RAW_HEADERS_CRLF, text, &size, nullptr)) {
    // A head longer than the buffer has header lines.
    return ::GetLastError() == ERROR_INSUFFICIENT_BUFFER;
  }
  std::string head(text, std::min<std::size_t>(size, sizeof text - 1));
  if (head.compare(0, 5, "HTTP/") != 0) return false;
  std::size_t line = head.find("\r\n");
  return line != std::string::npos && head.find(':', line) != std::string::npos;
}

std::string wininetos::ErrorTextOf(int code) {
  std::string text = GetWinInetErrorText(code);
  if (!text.empty()) return text;
  // The system's text, or one naming the code where the system has none (a socket error
  // passed on from the data connection, say).
  return fw::os::WideToAnsi(fw::os::SysErrorMessage(static_cast<DWORD>(code)));
}

void wininetos::SetHandleTimeouts(void* handle, int ms) {
  auto set = reinterpret_cast<decltype(&::InternetSetOptionA)>(wininet_detail::gInet.InternetSetOptionA);
  if (!set || !handle) return;
  DWORD value = static_cast<DWORD>(std::max(ms, 1));
  for (DWORD option : {DWORD(INTERNET_OPTION_CONNECT_TIMEOUT), DWORD(INTERNET_OPTION_SEND_TIMEOUT),
                       DWORD(INTERNET_OPTION_RECEIVE_TIMEOUT)})
    set(static_cast<HINTERNET>(handle), option, &value, sizeof value);
}

void wininetos::TInetWork::Root(void* handle) {
  std::lock_guard<std::mutex> hold(lock_);
  root_ = handle;
}

bool wininetos::TInetWork::Begin() {
  std::lock_guard<std::mutex> hold(lock_);
  if (cancelled_) return false;
  busy_ = true;
  return true;
}

bool wininetos::TInetWork::End() {
  std::lock_guard<std::mutex> hold(lock_);
  busy_ = false;
  return !cancelled_;
}

bool wininetos::TInetWork::Cancelled() const {
  std::lock_guard<std::mutex> hold(lock_);
  return cancelled_;
}

bool wininetos::TInetWork::RootClosed() const {
  std::lock_guard<std::mutex> hold(lock_);
  return rootClosed_;
}

bool wininetos::TInetWork::Call(int& errorCode, const std::function<bool()>& call) {
  if (!Begin()) {
    errorCode = ERROR_INTERNET_TIMEOUT;
    return false;
  }
  bool ok = call();
  DWORD error = ok ? 0 : ::GetLastError();
  if (!End()) {
    errorCode = ERROR_INTERNET_TIMEOUT;
    return false;
  }
  if (!ok) errorCode = error ? static_cast<int>(error) : ERROR_INTERNET_CONNECTION_ABORTED;
  return ok;
}

void wininetos::TInetWork::Cancel() {
  std::lock_guard<std::mutex> hold(lock_);
  cancelled_ = true;
  // Only a call in progress holds the handles: closing them then cannot be the last
  // release, which for an FTP connection would itself wait on the server. Between calls
  // the worker sees the flag at its next call and closes its handles itself.
  if (busy_ && root_ && !rootClosed_) {
    auto close = reinterpret_cast<decltype(&::InternetCloseHandle)>(wininet_detail::gInet.InternetCloseHandle);
    if (close) close(static_cast<HINTERNET>(root_));
    rootClosed_ = true;
  }
}

namespace wininet_detail {
std::atomic<int> gLiveWorkers{0};

struct TWorkStart {
  std::function<void(wininetos::TInetWork&)> Work;
  std::shared_ptr<wininetos::TInetWork> Control;
};

DWORD WINAPI RunWork(void* parameter) {
  std::unique_ptr<TWorkStart> start(static_cast<TWorkStart*>(parameter));
  start->Work(*start->Control);
  start.reset();  // what the work owns goes before the library reference
  UnloadWinInet();
  --gLiveWorkers;
  return 0;
}
}  // namespace wininet_detail

int wininetos::LiveWorkers() { return wininet_detail::gLiveWorkers.load(); }

namespace {
// The longest a timed-out exchange waits for its cancelled work to end.
constexpr long long kCloseBoundMs = 2000;
}  // namespace

bool wininetos::RunWithDeadline(std::function<void(TInetWork&)> work, int timeoutMs, const std::function<void()>& poll,
                                TInetWork::TClock::time_point start) {
  using namespace wininet_detail;
  if (!LoadWinInet()) return false;
  auto control = std::make_shared<TInetWork>(start);
  // When the work ended, by its own clock: see the end.
  auto endedAt = std::make_shared<std::atomic<TInetWork::TClock::rep>>(0);
  ++gLiveWorkers;
  auto* owned = new TWorkStart{[work = std::move(work), endedAt](TInetWork& w) {
                                 work(w);
                                 *endedAt = TInetWork::TClock::now().time_since_epoch().count();
                               },
                               control};
  const auto timeout = std::chrono::milliseconds(std::max(timeoutMs, 0));
  bool done = false;
  HANDLE thread = ::CreateThread(nullptr, 0, RunWork, owned, 0, nullptr);
  if (!thread) {
    // No thread to be had: the work runs here, held only by its own calls' time-outs.
    RunWork(owned);
    if (poll) poll();
    done = true;
  } else {
    for (;;) {
      auto now = TInetWork::TClock::now();
      auto deadline = control->LastProgress() + timeout;
      auto left =
          deadline > now ? std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1 : 0;
      done = ::WaitForSingleObject(thread, static_cast<DWORD>(std::min<long long>(left, 50))) == WAIT_OBJECT_0;
      if (poll) poll();
      if (done) break;
      if (TInetWork::TClock::now() >= control->LastProgress() + timeout) {
        control->Cancel();
        // A bounded close: the cancelled work ends as soon as its current call returns, which
        // the closed handles (or its own checks of the cancel) make quick; nothing of it runs
        // on after this returns unless a call stays blocked past this bound.
        ::WaitForSingleObject(thread, static_cast<DWORD>(std::min<long long>(timeout.count(), kCloseBoundMs)));
        if (poll) poll();
        break;
      }
    }
    ::CloseHandle(thread);
  }
  // The work's calls have time-outs of the same length (SetHandleTimeouts): a call that
  // waited on a silent server fails on its own at about the deadline, with an error of
  // its own (an empty reply, say). Whether that counts as the time-out it is must not
  // depend on whether this thread got the processor in time to cancel first: work that
  // ended only after its deadline had passed timed out, by the work's own clock.
  if (done) done = TInetWork::TClock::time_point(TInetWork::TClock::duration(endedAt->load())) <
                   control->LastProgress() + timeout;
  return done;
}

}  // namespace errvane
