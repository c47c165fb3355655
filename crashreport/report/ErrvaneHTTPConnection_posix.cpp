/*
 * Performs one HTTP exchange by hand on a fresh socket: the request head and body are written, the
 * reply is read until its announced length has come or reading ends, and the text is then cut into
 * status, headers and body. Exchange drives this and hands ReplyDone to the socket, while
 * HeaderValue serves both that length test and the final parsing. Addresses and proxy come from
 * the connection object; results and error codes go into the exchange record. A true result means
 * a status line came back, so a 404 counts as success here.
 */
#include "crashreport/report/ErrvaneHTTPConnection.h"

#include <algorithm>
#include <exception>

#include "crashreport/report/ErrvaneSockets.h"
#include "crashreport/report/ErrvaneWinInet.h"

namespace errvane {

namespace httpos_detail {

// WinInet's codes, so that callers read the same numbers everywhere.
constexpr int kCannotConnect = 12029;
// Covers a failed send or read as well as a reply without a complete status line.
constexpr int kConnectionAborted = 12030;
constexpr int kSecureChannel = 12157;

// The key starts with a line break, so a name matches only at the start of a line and never inside
// another header's value. The search runs on the lowered text but the value is cut from the
// original, which keeps its case.
std::string HeaderValue(const std::string& head, const std::string& name) {
  std::string lower = LowerText(head), key = "\r\n" + LowerText(name) + ":";
  std::size_t at = lower.find(key);
  if (at == std::string::npos) return {};
  std::size_t start = at + key.size(), end = head.find("\r\n", start);
  std::string v = head.substr(start, end == std::string::npos ? std::string::npos : end - start);
  std::size_t b = v.find_first_not_of(" \t"), e = v.find_last_not_of(" \t");
  return b == std::string::npos ? std::string() : v.substr(b, e - b + 1);
}

// Where the head ends and the length the head announces (npos: until the peer closes).
bool ReplyDone(const std::string& received) {
  std::size_t end = received.find("\r\n\r\n");
  if (end == std::string::npos) return false;
  // The +2 keeps the last header's line break. With the blank line found at 40 and a length of 5,
  // the reply is done at 49 bytes.
  std::string length = HeaderValue(received.substr(0, end + 2), "Content-Length");
  long long n = 0;
  if (length.empty() || !ReadWholeNumber(length, n) || n < 0) return false;
  return received.size() - (end + 4) >= static_cast<unsigned long long>(n);
}

}  // namespace httpos_detail

// The portable build speaks plain HTTP/1.0 over the reporter's socket client, one
// connection per request; HTTPS needs the system's library and fails here.
namespace httpos {

bool Load() { return StartWinSock(); }
void Unload() {}

bool Open(THTTPConnectionBase& c) {
  // Nothing stays open between requests; a non-null handle marks the connection as open.
  c.SessionHandle = &c;
  c.ConnectionHandle = &c;
  return true;
}

bool Close(THTTPConnectionBase& c) {
  c.SessionHandle = nullptr;
  c.ConnectionHandle = nullptr;
  return true;
}

bool Exchange(THTTPConnectionBase& c, THTTPExchange& x) {
  using namespace httpos_detail;
  if (x.Secure) {
    x.ErrorCode = kSecureChannel;
    return false;
  }
  std::string host = c.UseProxy ? c.Proxy.Server : c.Host;
  std::uint16_t port = c.UseProxy ? c.Proxy.Port : c.Port;
  std::string target = c.UseProxy ? "http://" + c.Host + ":" + std::to_string(c.Port) + x.Target : x.Target;
  std::string head = x.Verb + " " + target + " HTTP/1.0\r\nHost: " + c.Host + "\r\nUser-Agent: Errvane\r\n";
  // ContentType and Authorization hold whole header lines, name included; only the line break is
  // added.
  if (!x.ContentType.empty()) head += x.ContentType + "\r\n";
  if (!x.Authorization.empty()) head += x.Authorization + "\r\n";
  if (x.Verb == "POST") head += "Content-Length: " + std::to_string(x.Body.size()) + "\r\n";
  head += "Connection: close\r\n\r\n";
  TErrvaneClientSocket socket(host, WebSettings().TimeoutMs, true, port);
  socket.QuietErrors = true;
  std::string received;
  try {
    socket.Connect();
  } catch (const std::exception&) {
    x.ErrorCode = kCannotConnect;
    return false;
  }
  try {
    // A short send throws too, so it ends in the same handler as a socket error.
    if (socket.SendText(head) != static_cast<int>(head.size())) throw 0;
    // Sending in pieces gives progress steps: 10000 bytes report 4096, 8192 and 10000.
    for (std::size_t done = 0; done < x.Body.size();) {
      std::size_t piece = std::min<std::size_t>(4096, x.Body.size() - done);
      if (socket.SendText(x.Body.substr(done, piece)) != static_cast<int>(piece)) throw 0;
      done += piece;
      if (x.OnWritten) x.OnWritten(done, x.Body.size());
    }
    if (x.OnWritten) x.OnWritten(x.Body.size(), x.Body.size());  // the request is complete
    // The whole reply within the timeout and the socket's size bound.
    socket.QuietMs = WebSettings().TimeoutMs;
    socket.ReplyComplete = ReplyDone;
    received = socket.ReadWithTimeout();
  } catch (...) {
    x.ErrorCode = kConnectionAborted;
    return false;
  }
  // The reply is already in hand, so a failing disconnect doesn't spoil the exchange.
  try {
    socket.Disconnect();
  } catch (...) {
  }
  std::size_t end = received.find("\r\n\r\n");
  std::size_t lineEnd = received.find("\r\n");
  if (received.compare(0, 5, "HTTP/") != 0 || lineEnd == std::string::npos) {
    x.ErrorCode = kConnectionAborted;
    return false;
  }
  std::string status = received.substr(0, lineEnd);
  // "HTTP/1.1 404 Not Found" has its spaces at 8 and 12, giving code 404 and phrase "Not Found".
  std::size_t sp = status.find(' ');
  long long code = 0;
  if (sp != std::string::npos) ReadWholeNumber(status.substr(sp + 1, 3), code);
  x.StatusCode = static_cast<int>(code);
  std::size_t sp2 = sp == std::string::npos ? std::string::npos : status.find(' ', sp + 1);
  x.ReasonPhrase = sp2 == std::string::npos ? std::string() : status.substr(sp2 + 1);
  std::string headers = end == std::string::npos ? received : received.substr(0, end + 2);
  x.RawHeaders = headers + "\r\n";
  x.Location = HeaderValue(headers, "Location");
  x.Refresh = HeaderValue(headers, "Refresh");
  long long length = 0;
  if (ReadWholeNumber(HeaderValue(headers, "Content-Length"), length) && length > 0)
    x.ContentLength = static_cast<std::uint64_t>(length);
  x.Reply = end == std::string::npos ? std::string() : received.substr(end + 4);
  // Bytes past the announced length are dropped; a shorter reply is kept as it came.
  if (x.ContentLength && x.Reply.size() > x.ContentLength) x.Reply.resize(static_cast<std::size_t>(x.ContentLength));
  if (x.OnReceived) x.OnReceived(x.Reply.size(), x.ContentLength);
  return true;
}

std::string ErrorText(int code) { return WinInetErrorTableText(code); }

}  // namespace httpos

}  // namespace errvane
