// The reporter's web plumbing: WinInet loaded at run time with its error texts, the
// reporter's own URL splitting and encoding, and the small HTML scrapers with which the
// bug-tracker adapters read values out of the trackers' forms.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace errvane {

// Settings of every web exchange of the reporter.
struct TErrvaneWebSettings {
  // Certificate errors of HTTPS servers are refused unless this is set (a self-hosted
  // server with a certificate of its own).
  bool IgnoreCertificateErrors = false;
  // The most redirects one request follows.
  int MaxRedirects = 10;
  // The longest wait without progress in one exchange with a server (an upload, or one
  // request of the tracker connection): from its start (reading its files included) or the
  // last piece of the request that went out, until the next piece went out or, once the
  // whole request is out, its whole reply came. A steady transfer may take longer; when
  // this passes, the exchange fails as timed out and goes no further. A reply's body is
  // read at most MaxReplyBytes far.
  int TimeoutMs = 30000;
  std::size_t MaxReplyBytes = 1u << 20;
};
TErrvaneWebSettings& WebSettings();

// ---- WinInet (Windows; elsewhere LoadWinInet is false) -------------------------------------

bool LoadWinInet();
void UnloadWinInet();
// The table text of a WinInet error code; empty when the code has none.
std::string WinInetErrorTableText(int code);
// For a refusal by the server (ERROR_INTERNET_EXTENDED_ERROR, ERROR_INTERNET_LOGIN_FAILURE)
// the server's own last reply as this thread received it (when there is one), else the
// table text, else empty. The reply is the thread's last of
// any session, so it is taken only where the error code says that it belongs to the call.
std::string GetWinInetErrorText(int code);

// ---- URLs --------------------------------------------------------------------------------

// [scheme "://"] [user ":" password "@"] host ["/" path] [":" port], the port only at the
// very end. False only on a port that is not a number (or is over 65535).
bool SplitURL(const std::string& url, std::string& scheme, std::string& user, std::string& password,
              std::string& host, std::uint16_t& port, std::string& path);
void SplitPath(const std::string& path, std::string& folder, std::string& page, std::string& query);
void AddPortAndCredentials(std::string& url, const std::string& user, const std::string& password, std::uint16_t port);
void BuildServerURL(const std::string& address, const std::string& user, const std::string& password,
                    const std::string& portText, std::string& url);
// "0"-"9", "A"-"Z", "a"-"z" stay; every other byte becomes "%XX".
std::string URLEncode(const std::string& text);
// A whole number as the platform's run-time reads it (blanks, sign, decimal or "$"/"0x"
// hexadecimal); false when the text is not one or it does not fit 32 bits.
bool ReadWholeNumber(const std::string& text, long long& value);

// ---- HTML scrapers -------------------------------------------------------------------------

std::string DecodeHTMLEntities(const std::string& text);
// Case-insensitive search for `start` from `position`; `value` is the text after it up to
// the first of `stops` (outside quoted attribute values), trimmed, without blanks around
// "=", entities decoded; `position` ends where the walk stopped. False when `start` is not
// found (value empty, position unchanged).
bool ExtractTagText(const std::string& text, const std::string& start, const std::vector<std::string>& stops,
                    std::string& value, std::size_t& position);
bool FindInputValue(const std::string& page, const std::string& name, std::string& value);
bool FindTextAreaValue(const std::string& page, const std::string& name, std::string& value);
bool FindSelectValue(const std::string& page, const std::string& name, std::string& value);
bool FindSelectOptionByText(const std::string& page, const std::string& name, const std::string& text,
                            std::string& value);
std::string ExtractAfterOccurrence(const std::string& page, const std::string& marker, int n);
// Every character below 32 becomes a blank.
std::string BlankControlChars(const std::string& text);

// Case-insensitive helpers of the scrapers and the adapters.
std::string LowerText(const std::string& text);
bool ContainsText(const std::string& text, const std::string& part);
bool SameText(const std::string& a, const std::string& b);

}  // namespace errvane

namespace errvane::wininetos {
// The entry points of "wininet.dll" (null until LoadWinInet succeeded); Windows
// code casts each to the type of the function of that name.
struct TWinInetEntries {
  void* InternetOpenA = nullptr;
  void* InternetConnectA = nullptr;
  void* HttpOpenRequestA = nullptr;
  void* HttpAddRequestHeadersA = nullptr;
  void* HttpSendRequestA = nullptr;
  void* HttpSendRequestExA = nullptr;
  void* InternetWriteFile = nullptr;
  void* HttpEndRequestA = nullptr;
  void* HttpQueryInfoA = nullptr;
  void* InternetCloseHandle = nullptr;
  void* InternetQueryOptionA = nullptr;
  void* InternetSetOptionA = nullptr;
  void* FtpOpenFileA = nullptr;
  void* InternetGetLastResponseInfoA = nullptr;
  void* InternetOpenUrlA = nullptr;
  void* InternetReadFile = nullptr;
  void* InternetGetConnectedState = nullptr;
  void* InternetQueryDataAvailable = nullptr;
  void* FtpGetCurrentDirectoryA = nullptr;
};
const TWinInetEntries& WinInetEntries();

// Windows only. GetWinInetErrorText, else the system's text of the code, else a text that
// names the code ("System error 10051"): never empty.
std::string ErrorTextOf(int code);
// Sets the connect, send and receive time-outs of a connection or request
// handle (those of a session handle are not passed on to its requests everywhere).
void SetHandleTimeouts(void* handle, int ms);
// True when a sent request's reply began with a real status line followed by header lines.
bool HasRealReply(void* request);
// What a worker of RunWithDeadline shares with the thread that waits for it. The time-out
// is the longest wait without progress: each Progress (bytes of the request went out)
// starts it anew. When it passes, the waiting thread cancels the work: no call of the
// worker's begins after that, and when one is in progress the worker's topmost handle
// (Root) is closed, and with it every handle under it, so that a blocked call fails.
class TInetWork {
 public:
  using TClock = std::chrono::steady_clock;
  explicit TInetWork(TClock::time_point start) : lastProgress_(start.time_since_epoch().count()) {}
  TInetWork(const TInetWork&) = delete;
  TInetWork& operator=(const TInetWork&) = delete;

  void Progress() { lastProgress_ = TClock::now().time_since_epoch().count(); }
  TClock::time_point LastProgress() const { return TClock::time_point(TClock::duration(lastProgress_.load())); }
  // The handle that a cancel closes while a call is in progress (0: none yet).
  void Root(void* handle);
  // Before a call that may wait on the server: false once cancelled (the call is not made).
  bool Begin();
  // After it: false when the work was cancelled meanwhile. When the root was closed then,
  // RootClosed is set: no handle of the work's may be used or closed any more.
  bool End();
  bool Cancelled() const;
  bool RootClosed() const;
  // One call that may wait on the server, between Begin and End: false when the call
  // failed (`errorCode` its error) or the work was cancelled before or during it
  // (`errorCode` a time-out, which the waiting thread has reported already).
  bool Call(int& errorCode, const std::function<bool()>& call);
  // The pieces in which a body or a file goes out: each completed one is progress.
  static constexpr std::size_t WritePiece = 64 * 1024;
  // The waiting thread's side.
  void Cancel();

 private:
  std::atomic<TClock::rep> lastProgress_;
  mutable std::mutex lock_;
  void* root_ = nullptr;
  bool busy_ = false, cancelled_ = false, rootClosed_ = false;
};

// Runs `work` on a thread of its own, which holds its own reference of the library, and
// waits for it as long as it makes progress, calling `poll` on the calling thread every
// few milliseconds meanwhile (and once at the end). When `timeoutMs` passed since `start`
// or the work's last progress, the work is cancelled (TInetWork) and the result is false
// (as it is when the work ended only after that time, on a failing call's own time-out):
// the work then ends alone as soon as its current call returns, so it must own everything
// it touches, and it must not go on with its request.
bool RunWithDeadline(std::function<void(TInetWork&)> work, int timeoutMs, const std::function<void()>& poll,
                     TInetWork::TClock::time_point start = TInetWork::TClock::now());
// The workers of RunWithDeadline that have not ended yet.
int LiveWorkers();
}  // namespace errvane::wininetos
