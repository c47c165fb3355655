#include "crashreport/report/ErrvaneUpload.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>

#include "crashreport/report/ErrvaneBase64.h"
#include "crashreport/report/ErrvaneSockets.h"
#include "crashreport/intercept/ErrvaneDebugInfo.h"
#include "crashreport/report/ErrvaneWinInet.h"
#include "framework/os/Os.h"
#include "framework/vcl/Win.h"

#include <wininet.h>

namespace errvane {

namespace upload_detail {

template <typename F>
F Inet(void* entry) {
  return reinterpret_cast<F>(entry);
}

// Opens the session (through the upload proxy when one is set) with the reporter's
// time-outs; the connection and request handles get them too.
HINTERNET OpenSession(const std::string& proxyServer, std::uint16_t proxyPort, int timeoutMs) {
  const auto& e = wininetos::WinInetEntries();
  auto open = Inet<decltype(&::InternetOpenA)>(e.InternetOpenA);
  HINTERNET session;
  if (!proxyServer.empty()) {
    std::string proxy = proxyServer + ":" + std::to_string(proxyPort);
    session = open("Errvane", INTERNET_OPEN_TYPE_PROXY, proxy.c_str(), "<local>", 0);
  } else {
    session = open("Errvane", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
  }
  if (session) wininetos::SetHandleTimeouts(session, timeoutMs);
  return session;
}

// The worker's handles, closed when it ends, unless a cancel closed them all already
// (closing the session closes every handle under it).
struct THandles {
  explicit THandles(wininetos::TInetWork& work) : Work(work) {}
  wininetos::TInetWork& Work;
  HINTERNET Session = nullptr, Connection = nullptr, Request = nullptr, File = nullptr;
  ~THandles() {
    if (Work.RootClosed()) return;
    auto close = Inet<decltype(&::InternetCloseHandle)>(wininetos::WinInetEntries().InternetCloseHandle);
    for (HINTERNET handle : {File, Request, Connection, Session})
      if (handle) close(handle);
  }
};

std::string BareName(const std::string& path) {
  std::size_t p = path.find_last_of("\\/");
  return p == std::string::npos ? path : path.substr(p + 1);
}

// What the uploading thread works on: copies of everything it needs, the progress it
// reports and its outcome. The caller's thread reads the outcome only after the uploading
// thread ended; when the time ran out it leaves the job to that thread alone.
struct TJob {
  std::string Host, Path, User, Password, ProxyServer, ProxyUser, ProxyPassword;
  std::uint16_t Port = 0, ProxyPort = 0;
  int TimeoutMs = 0;
  bool IgnoreCertificateErrors = false;
  int Result = 0;
  std::string ErrorText;

  // Progress steps (kind, sent) not yet passed on: every one reaches the caller, in order.
  std::mutex Lock;
  std::vector<std::pair<int, std::int64_t>> Steps;
  void Report(int kind, std::int64_t sent) {
    std::lock_guard<std::mutex> hold(Lock);
    Steps.emplace_back(kind, sent);
  }
  std::vector<std::pair<int, std::int64_t>> TakeSteps() {
    std::lock_guard<std::mutex> hold(Lock);
    return std::exchange(Steps, {});
  }
};

std::shared_ptr<TJob> NewJob(const std::string& host, const std::string& path, const std::string& user,
                             const std::string& password, std::uint16_t port) {
  auto job = std::make_shared<TJob>();
  job->Host = host;
  job->Path = path;
  job->User = user;
  job->Password = password;
  job->Port = port;
  job->ProxyServer = ProxyServer;
  job->ProxyPort = ProxyPort;
  job->ProxyUser = ProxyUser;
  job->ProxyPassword = ProxyPassword;
  job->TimeoutMs = WebSettings().TimeoutMs;
  job->IgnoreCertificateErrors = WebSettings().IgnoreCertificateErrors;
  return job;
}

// Runs `work` on the job while it makes progress, passing its progress on from the
// caller's thread; the upload's result code (ERROR_INTERNET_TIMEOUT when the time-out
// passed without progress since `start` or the last piece sent).
int RunJob(const std::shared_ptr<TJob>& job, std::function<void(TJob&, wininetos::TInetWork&)> work,
           const TUploadProgress& progress, std::int64_t total, std::string& errorText,
           wininetos::TInetWork::TClock::time_point start) {
  auto poll = [&] {
    for (const auto& step : job->TakeSteps())
      if (progress) progress(step.first, total, step.second);
  };
  bool done = wininetos::RunWithDeadline([job, work](wininetos::TInetWork& w) { work(*job, w); }, job->TimeoutMs,
                                         poll, start);
  if (!done) {
    errorText = WinInetErrorTableText(ERROR_INTERNET_TIMEOUT);
    return ERROR_INTERNET_TIMEOUT;
  }
  errorText = job->ErrorText;
  return job->Result;
}

// The server's last reply on this thread (its first line, without the line end).
std::string LastReply() {
  auto info = Inet<decltype(&::InternetGetLastResponseInfoA)>(wininetos::WinInetEntries().InternetGetLastResponseInfoA);
  std::vector<char> text(4096);
  DWORD error = 0, size = static_cast<DWORD>(text.size());
  if (!info || !info(&error, text.data(), &size)) return {};
  std::string reply(text.data(), std::min<std::size_t>(size, text.size()));
  std::size_t start = reply.find_first_not_of("\r\n \t");
  if (start == std::string::npos) return {};
  std::size_t end = reply.find_first_of("\r\n", start);
  return reply.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The longest wait of the greeting probe for the answer to its QUIT (and never more than
// two thirds of the time left: WinInet's own connection needs the rest).
constexpr int kProbeQuitAnswerMs = 5000;
// The longest wait of the greeting probe, after that answer, for the server to close the
// session (and never past the deadline).
constexpr int kProbeCloseMs = 1000;
// The most the greeting probe reads of a server after its QUIT: a server that goes on talking
// that long is not ending the session (preliminary replies without end, say), and all the
// probe reads is kept in the socket's logs until it is over.
constexpr std::size_t kProbeMostBytes = 64 * 1024;

// Counts the whole final replies (codes 2xx to 5xx) of what a server says, fed to it piece by
// piece: a reply of one line "ddd text", or of several from "ddd-" to the line "ddd " of the
// same code. Preliminary replies (1xx) and lines that belong to no reply are passed over.
class TFinalReplies {
 public:
  void Feed(std::string_view piece) {
    for (char c : piece) {
      if (c != '\n') {
        // A line longer than any reply's is no reply: only its start is kept.
        if (line_.size() < kLongestLine) line_ += c;
        continue;
      }
      ++lines_;
      Line(line_);
      line_.clear();
    }
  }
  int Count() const { return count_; }
  // Inside a reply of several lines (its last line has not come yet).
  bool Open() const { return !open_.empty(); }
  // Whole lines seen (a line not ended yet is none).
  int Lines() const { return lines_; }

 private:
  static constexpr std::size_t kLongestLine = 1024;
  void Line(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() < 3 || !std::isdigit(static_cast<unsigned char>(line[0])) ||
        !std::isdigit(static_cast<unsigned char>(line[1])) || !std::isdigit(static_cast<unsigned char>(line[2])))
      return;
    const bool continued = line.size() > 3 && line[3] == '-';
    if (!open_.empty()) {
      if (continued || line.substr(0, 3) != open_) return;
      open_.clear();
    } else if (continued) {
      open_ = line.substr(0, 3);
      return;
    }
    if (line[0] >= '2' && line[0] <= '5') ++count_;
  }
  std::string line_, open_;
  int count_ = 0, lines_ = 0;
};

// Whether an FTP server that takes the connection greets before `deadline` (a tick of
// sockos::TickMs): 1 it does, 0 it does not, -1 the connection itself failed (WinInet then
// says why). A server that never greets would hold a connecting WinInet past any time-out
// (some WinInets wait on a greeting for a fixed time of their own, whatever the handle's
// time-outs say). A greeting is whole lines: a line that never ends (a server that sends
// "220 rea" and stops) is no greeting, and a reply of several lines is one once its last
// line came.
// After a greeting the probe says QUIT and waits for the server's answer (any final reply:
// a server that does not know QUIT says so with 500), then for the server to close the
// session: a server that allows one connection per address frees the probe's only when it
// ends the session, which may be a moment after its answer, and would refuse WinInet's
// connection with 421 until then. Then the probe closes its connection itself, whether the
// server closed it or not. The answer is waited for at most two thirds of the time left
// (and at most kProbeQuitAnswerMs), the close at most kProbeCloseMs: nothing the server
// says moves the deadline, and the probe never waits past it. `cancelled` ends every wait
// at once (the delivery was given up).
int FtpServerGreets(const std::string& host, std::uint16_t port, std::uint64_t deadline,
                    const std::function<bool()>& cancelled) {
  auto left = [deadline] {
    const std::uint64_t now = sockos::TickMs();
    return now < deadline ? static_cast<int>(std::min<std::uint64_t>(deadline - now, 1u << 30)) : 0;
  };
  if (left() <= 0) return 0;
  try {
    TErrvaneClientSocket probe(host, std::max(left(), 1), true, port ? port : 21);
    probe.QuietErrors = true;
    probe.Cancelled = cancelled;
    // What the server says: the greeting (of one line or more), then the answer to QUIT.
    // Each read's text is fed once, as it grows.
    TFinalReplies replies;
    std::size_t fed = 0;
    auto feed = [&replies, &fed](const std::string& read) {
      replies.Feed(std::string_view(read).substr(std::min(fed, read.size())));
      fed = read.size();
    };
    auto greetingWhole = [&replies] { return replies.Lines() > 0 && !replies.Open(); };
    probe.ReplyComplete = [&](const std::string& read) {
      feed(read);
      return greetingWhole();
    };
    probe.Connect();
    bool greeted = false;
    std::size_t taken = 0;
    while (!greeted && !probe.PeerClosed && probe.Connected && left() > 0 && taken < kProbeMostBytes) {
      probe.Timeout = left();
      fed = 0;
      const std::string read = probe.ReadWithTimeout();
      if (read.empty()) break;
      taken += read.size();
      feed(read);
      greeted = greetingWhole();
    }
    if (greeted) {
      const int answerMs = std::min(kProbeQuitAnswerMs, left() / 3 * 2);
      const std::uint64_t answerBy = sockos::TickMs() + static_cast<std::uint64_t>(std::max(answerMs, 0));
      // A read ends with the answer: the greeting's final reply and one more.
      const int greetings = replies.Count();
      probe.ReplyComplete = [&](const std::string& read) {
        feed(read);
        return replies.Count() > greetings;
      };
      bool answered = false;
      probe.Timeout = std::max(std::min(answerMs, left()), 1);
      if (answerMs > 0 && probe.SendText("QUIT\r\n") == 6) {
        while (!answered && !probe.PeerClosed && sockos::TickMs() < answerBy && taken < kProbeMostBytes) {
          probe.Timeout = static_cast<int>(answerBy - sockos::TickMs());
          fed = 0;
          const std::string read = probe.ReadWithTimeout();
          if (read.empty()) break;
          taken += read.size();
          feed(read);
          answered = replies.Count() > greetings;
        }
      }
      if (answered) {
        const std::uint64_t closeBy = sockos::TickMs() + static_cast<std::uint64_t>(std::min(kProbeCloseMs, left()));
        probe.ReplyComplete = nullptr;
        // Whatever else the server says before it closes is passed over.
        while (!probe.PeerClosed && probe.Connected && sockos::TickMs() < closeBy && taken < kProbeMostBytes) {
          probe.Timeout = static_cast<int>(closeBy - sockos::TickMs());
          const std::string read = probe.ReadWithTimeout();
          if (read.empty()) break;
          taken += read.size();
        }
      }
    }
    if (probe.Connected) probe.Disconnect();
    return greeted ? 1 : 0;
  } catch (const std::exception&) {
    return -1;
  }
}

}  // namespace upload_detail

int HTTPUploadFiles(const std::string& host, const std::string& path, const std::string& user, std::string& errorText,
                    const TUploadProgress& progress, const std::vector<std::string>& fields,
                    const std::vector<std::string>& names, const std::vector<std::string>& files, bool secure,
                    std::uint16_t port, const std::string& password) {
  using namespace upload_detail;
  // Reading the files is part of the wait: the time-out counts from here.
  auto start = wininetos::TInetWork::TClock::now();
  errorText.clear();
  if (!LoadWinInet()) return -1;
  struct TUnload {
    ~TUnload() { UnloadWinInet(); }
  } unload;
  std::string boundary = NewMultipartBoundary();
  auto job = NewJob(host, path, user, password, port);
  auto body = std::make_shared<const std::string>(BuildUploadBody(boundary, fields, names, files));
  std::string header = "Content-Type: multipart/form-data; boundary=" + boundary;
  auto total = static_cast<std::int64_t>(body->size());
  if (progress) progress(0, total, 0);
  int result = RunJob(
      job,
      [body, header, secure](TJob& j, wininetos::TInetWork& w) {
        const auto& e = wininetos::WinInetEntries();
        int& result = j.Result;
        THandles h(w);
        auto fail = [&] {
          result = static_cast<int>(::GetLastError());
          if (!result) result = ERROR_INTERNET_CONNECTION_ABORTED;
        };
        h.Session = OpenSession(j.ProxyServer, j.ProxyPort, j.TimeoutMs);
        if (!h.Session) fail();
        w.Root(h.Session);
        if (!result) {
          h.Connection = Inet<decltype(&::InternetConnectA)>(e.InternetConnectA)(
              h.Session, j.Host.c_str(), j.Port, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0);
          if (!h.Connection) fail();
          wininetos::SetHandleTimeouts(h.Connection, j.TimeoutMs);
        }
        if (!result) j.Report(1, 0);
        if (!result) {
          DWORD flags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_KEEP_CONNECTION |
                        INTERNET_FLAG_NO_AUTO_REDIRECT | INTERNET_FLAG_NO_COOKIES |
                        INTERNET_FLAG_IGNORE_REDIRECT_TO_HTTP | INTERNET_FLAG_IGNORE_REDIRECT_TO_HTTPS |
                        INTERNET_FLAG_NO_UI;
          // Certificates are checked unless the settings keep ignoring their errors.
          if (secure) flags |= INTERNET_FLAG_SECURE;
          if (secure && j.IgnoreCertificateErrors)
            flags |= INTERNET_FLAG_IGNORE_CERT_CN_INVALID | INTERNET_FLAG_IGNORE_CERT_DATE_INVALID;
          h.Request = Inet<decltype(&::HttpOpenRequestA)>(e.HttpOpenRequestA)(h.Connection, "POST", j.Path.c_str(),
                                                                               nullptr, nullptr, nullptr, flags, 0);
          if (!h.Request) fail();
          wininetos::SetHandleTimeouts(h.Request, j.TimeoutMs);
        }
        if (!result && secure && j.IgnoreCertificateErrors) {
          DWORD security = 0, size = sizeof security;
          Inet<decltype(&::InternetQueryOptionA)>(e.InternetQueryOptionA)(h.Request, INTERNET_OPTION_SECURITY_FLAGS,
                                                                           &security, &size);
          security |= SECURITY_FLAG_IGNORE_UNKNOWN_CA;
          Inet<decltype(&::InternetSetOptionA)>(e.InternetSetOptionA)(h.Request, INTERNET_OPTION_SECURITY_FLAGS,
                                                                       &security, sizeof security);
        }
        auto add = Inet<decltype(&::HttpAddRequestHeadersA)>(e.HttpAddRequestHeadersA);
        if (!result && !add(h.Request, header.c_str(), static_cast<DWORD>(header.size()), HTTP_ADDREQ_FLAG_ADD))
          fail();
        if (!result && (!j.User.empty() || !j.Password.empty())) {
          std::string auth = "Authorization: Basic " + Base64EncodeString(j.User + ":" + j.Password);
          if (!add(h.Request, auth.c_str(), static_cast<DWORD>(auth.size()), HTTP_ADDREQ_FLAG_ADD)) fail();
        }
        if (!result && (!j.ProxyUser.empty() || !j.ProxyPassword.empty())) {
          auto set = Inet<decltype(&::InternetSetOptionA)>(e.InternetSetOptionA);
          if (!set(h.Request, INTERNET_OPTION_PROXY_USERNAME, const_cast<char*>(j.ProxyUser.c_str()),
                   static_cast<DWORD>(j.ProxyUser.size() + 1)) ||
              !set(h.Request, INTERNET_OPTION_PROXY_PASSWORD, const_cast<char*>(j.ProxyPassword.c_str()),
                   static_cast<DWORD>(j.ProxyPassword.size() + 1)))
            fail();
        }
        if (!result) {
          INTERNET_BUFFERSA buffers{};
          buffers.dwStructSize = sizeof buffers;
          buffers.dwBufferTotal = static_cast<DWORD>(body->size());
          w.Call(result, [&] {
            return Inet<decltype(&::HttpSendRequestExA)>(e.HttpSendRequestExA)(h.Request, &buffers, nullptr, 0, 0) !=
                   FALSE;
          });
        }
        if (!result) {
          auto write = Inet<decltype(&::InternetWriteFile)>(e.InternetWriteFile);
          std::size_t done = 0;
          bool broken = false;
          while (done < body->size()) {
            DWORD piece = static_cast<DWORD>(std::min(w.WritePiece, body->size() - done)), written = 0;
            if (!w.Call(result, [&] { return write(h.Request, body->data() + done, piece, &written) && written; })) {
              broken = true;  // the failed write is the upload's error
              break;
            }
            done += written;
            w.Progress();
            j.Report(2, static_cast<std::int64_t>(done));
          }
          // The request ends also after a failed write, but never once the work was cancelled.
          int ending = 0;
          bool ended = w.Call(ending, [&] { return Inet<decltype(&::HttpEndRequestA)>(e.HttpEndRequestA)(
                                                           h.Request, nullptr, 0, 0) != FALSE; });
          if (!broken && !ended) result = ending;
        }
        if (!result) {
          char text[64] = {};
          DWORD size = sizeof text - 1;
          auto query = Inet<decltype(&::HttpQueryInfoA)>(e.HttpQueryInfoA);
          long long code = 0;
          if (!wininetos::HasRealReply(h.Request)) {
            result = ERROR_HTTP_INVALID_SERVER_RESPONSE;  // no reply, or bytes that are none
          } else if (query(h.Request, HTTP_QUERY_STATUS_CODE, text, &size, nullptr) &&
                     ReadWholeNumber(std::string(text, size), code)) {
            result = code == 200 ? 0 : code == 0 ? ERROR_HTTP_INVALID_SERVER_RESPONSE : static_cast<int>(code);
          } else {
            result = 0x7FFFFFFF;
          }
          if (result && result != ERROR_HTTP_INVALID_SERVER_RESPONSE) {
            char reason[512] = {};
            DWORD n = sizeof reason - 1;
            if (query(h.Request, HTTP_QUERY_STATUS_TEXT, reason, &n, nullptr)) j.ErrorText.assign(reason, n);
          }
        }
        // The server's reply text is this thread's own: no earlier session's shows here.
        if (result && j.ErrorText.empty()) j.ErrorText = wininetos::ErrorTextOf(result);
      },
      progress, total, errorText, start);
  return result;
}

int FTPUploadFiles(const std::string& host, const std::string& path, const std::string& user, std::string& errorText,
                   const TUploadProgress& progress, const std::vector<std::string>& names,
                   const std::vector<std::string>& files, std::uint16_t port, const std::string& password) {
  using namespace upload_detail;
  auto start = wininetos::TInetWork::TClock::now();
  errorText.clear();
  if (files.empty()) return 0;
  if (!LoadWinInet()) return -1;
  struct TUnload {
    ~TUnload() { UnloadWinInet(); }
  } unload;
  // The files as they are now, each with its remote name.
  auto stored = std::make_shared<std::vector<std::pair<std::string, std::string>>>();
  std::int64_t total = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    std::string bytes;
    if (!ReadWholeFile(files[i], bytes)) continue;
    std::string remote = path;
    if (!remote.empty() && remote.back() != '/') remote += '/';
    remote += BareName(i < names.size() ? names[i] : files[i]);
    total += static_cast<std::int64_t>(bytes.size());
    stored->emplace_back(std::move(remote), std::move(bytes));
  }
  if (progress) progress(0, total, 0);
  auto job = NewJob(host, path, user, password, port);
  int result = RunJob(
      job,
      [stored, start](TJob& j, wininetos::TInetWork& w) {
        const auto& e = wininetos::WinInetEntries();
        int& result = j.Result;
        THandles h(w);
        if (j.ProxyServer.empty()) {
          // What the server says is no progress: the probe, WinInet's connection and its
          // log-in share the time-out that counts from the start (only pieces of the file
          // that go out start it anew).
          auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(wininetos::TInetWork::TClock::now() - start);
          const long long left = static_cast<long long>(j.TimeoutMs) - static_cast<long long>(spent.count());
          const std::uint64_t deadline = sockos::TickMs() + static_cast<std::uint64_t>(std::max(left, 0ll));
          int greets = FtpServerGreets(j.Host, j.Port, deadline, [&w] { return w.Cancelled(); });
          if (greets == 0) {
            result = ERROR_INTERNET_TIMEOUT;
            j.ErrorText = WinInetErrorTableText(result);
            return;
          }
        }
        h.Session = OpenSession(j.ProxyServer, j.ProxyPort, j.TimeoutMs);
        if (!h.Session) {
          result = static_cast<int>(::GetLastError());
          if (!result) result = ERROR_INTERNET_CONNECTION_ABORTED;
        }
        w.Root(h.Session);
        if (!result && w.Call(result, [&] {
              h.Connection = Inet<decltype(&::InternetConnectA)>(e.InternetConnectA)(
                  h.Session, j.Host.c_str(), j.Port, j.User.c_str(), j.Password.c_str(), INTERNET_SERVICE_FTP,
                  INTERNET_FLAG_PASSIVE, 0);
              return h.Connection != nullptr;
            })) {
          wininetos::SetHandleTimeouts(h.Connection, j.TimeoutMs);
        }
        if (!result) j.Report(1, 0);
        auto close = Inet<decltype(&::InternetCloseHandle)>(e.InternetCloseHandle);
        auto write = Inet<decltype(&::InternetWriteFile)>(e.InternetWriteFile);
        for (std::size_t i = 0; !result && i < stored->size(); ++i) {
          const std::string& remote = (*stored)[i].first;
          const std::string& bytes = (*stored)[i].second;
          if (!w.Call(result, [&] {
                h.File = Inet<decltype(&::FtpOpenFileA)>(e.FtpOpenFileA)(h.Connection, remote.c_str(), GENERIC_WRITE,
                                                                          FTP_TRANSFER_TYPE_BINARY, 0);
                return h.File != nullptr;
              }))
            break;
          std::size_t done = 0;
          while (done < bytes.size()) {
            DWORD piece = static_cast<DWORD>(std::min(w.WritePiece, bytes.size() - done)), written = 0;
            // A file that breaks off is not stored.
            if (!w.Call(result, [&] { return write(h.File, bytes.data() + done, piece, &written) && written; }))
              break;
            done += written;
            w.Progress();
            j.Report(2, static_cast<std::int64_t>(done));
          }
          if (result) break;
          // Closing the file reads the server's final reply on the transfer: the file is
          // stored only when that reply is a success (2xx). A server that dropped the
          // transfer with the connection has given none: the reply is still the "150" that
          // opened the transfer.
          int closing = 0;
          w.Call(closing, [&] { return close(std::exchange(h.File, nullptr)) != FALSE; });
          if (closing == ERROR_INTERNET_TIMEOUT) {
            result = closing;
            break;
          }
          std::string reply = LastReply();
          if (!reply.empty() && reply[0] == '2') continue;
          if (!reply.empty() && (reply[0] == '4' || reply[0] == '5')) {
            result = ERROR_INTERNET_EXTENDED_ERROR;  // the server's own refusal, with its reply
            j.ErrorText = reply;
          } else {
            result = ERROR_FTP_DROPPED;
          }
        }
        if (result && j.ErrorText.empty()) j.ErrorText = wininetos::ErrorTextOf(result);
      },
      progress, total, errorText, start);
  return result;
}

}  // namespace errvane
