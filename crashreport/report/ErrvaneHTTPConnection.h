// The HTTP connection with which the bug-tracker adapters drive a tracker's web pages like
// a browser: one session and connection to the host of a base URL, the form fields and
// files of the next request, and the last response. Redirects are followed at most
// WebSettings().MaxRedirects times, a reply is read at most WebSettings().MaxReplyBytes
// far, and a request that gets no real reply (no status line) fails. On Windows the
// exchange runs on WinInet, and no request waits longer than WebSettings().TimeoutMs
// without progress, whatever the server does; the portable build speaks plain HTTP over
// the reporter's sockets (no HTTPS there).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace errvane {

class THTTPResponse {
 public:
  virtual ~THTTPResponse() = default;
  // Copies every field; no source fails with "Cannot assign a THTTPResponse class to a NIL value.".
  virtual void Assign(const THTTPResponse* source);
  virtual void Clear();

  int StatusCode = 0;
  std::string ReasonPhrase, RawHeaders, Body;
  std::string Page;  // the document name of the last request, without folder or query
  int ErrorCode = 0;
  std::string ErrorText;
};

struct TProxyRecord {
  std::string Server;
  std::uint16_t Port = 0;
  std::string UserName, Password;
};

// One request as the platform layer performs it.
struct THTTPExchange {
  // in
  std::string Verb, Target, ContentType, Authorization, Body;
  bool Secure = false;
  // out
  int StatusCode = 0;
  std::string ReasonPhrase, RawHeaders, Location, Refresh, Reply;
  std::uint64_t ContentLength = 0;  // 0: not given
  int ErrorCode = 0;                // the failing call's error, 0 when the exchange completed
  // Progress of the request body (written, total) and of the reply (received, length).
  std::function<void(std::size_t, std::size_t)> OnWritten;
  std::function<void(std::size_t, std::uint64_t)> OnReceived;
  // When the exchange began (its body was built after): the time-out counts from here.
  std::chrono::steady_clock::time_point Started = std::chrono::steady_clock::now();
};

// Made in two steps: the constructor splits the addresses, `Connect` opens the session
// (a constructor cannot reach the subclass's NotifyState); the owner calls `Disconnect`
// before freeing it, and the destructor closes whatever is still open without a word.
class THTTPConnectionBase {
 public:
  THTTPConnectionBase(const std::string& url, const std::string& proxyURL);
  virtual ~THTTPConnectionBase();
  THTTPConnectionBase(const THTTPConnectionBase&) = delete;
  THTTPConnectionBase& operator=(const THTTPConnectionBase&) = delete;

  virtual void Connect();
  virtual void Disconnect();
  // Kind 0-9 (connecting ... disconnected); Value the percent of kind 6.
  virtual void NotifyState(int kind, int value) = 0;

  bool SendRequest(THTTPResponse& response, bool notifyProgress);
  void SetRequest(const std::string& page, int method);
  void AddField(const std::string& name, const std::string& value);
  // Every line but the last four (the tracker extras) replaces same-named fields.
  void AddCustomFields(const std::vector<std::string>& lines);
  void AddInputField(const std::string& name);
  void AddTextAreaField(const std::string& name);
  void AddSelectField(const std::string& name);
  void AddSelectFieldIfSet(const std::string& name);
  void AddSelectFieldByText(const std::string& name, const std::string& text);
  bool AddIncrementedTitle(const std::string& name);
  void AddVersionedTitle(const std::string& name, const std::string& version, const std::string& kind,
                         const std::string& id);
  void AddSearchText(const std::string& name, const std::string& kind, const std::string& id);
  static std::string JoinReproduceText(const std::string& text, const std::string& steps);
  bool PageMatches(const std::string& page, const std::string& mustContain, const std::string& mustNotContain) const;
  // The request body of method 2 for the current fields and files.
  std::string BuildMultipartBody(const std::string& boundary) const;
  // The value of a gathered field (the first of that name); empty when none.
  std::string FieldValue(const std::string& name) const;
  bool HasField(const std::string& name) const;

  void* SessionHandle = nullptr;
  void* ConnectionHandle = nullptr;
  std::string BasePath;
  std::unique_ptr<THTTPResponse> Response;
  std::string Host;
  std::uint16_t Port = 0;
  std::string Path;
  bool Secure = false;
  std::string UserName, Password;
  int Method = 0;
  std::vector<std::string> Files;   // name=path
  std::vector<std::string> Fields;  // name=value
  bool UseProxy = false;
  TProxyRecord Proxy;

 private:
  bool loaded_ = false;
  void Aim(const std::string& target);
};

// The connection that delivery hands to the adapters: each state shows in the send window.
class THTTPConnection : public THTTPConnectionBase {
 public:
  using THTTPConnectionBase::THTTPConnectionBase;
  void NotifyState(int kind, int value) override;
};

// The platform's side of the connection.
namespace httpos {
bool Load();     // takes one reference of the web library; false when it is not there
void Unload();   // gives it back
// Opens the session and the connection; false when either is not obtained.
bool Open(THTTPConnectionBase& c);
// Closes both; false when one would not close.
bool Close(THTTPConnectionBase& c);
// Performs one exchange (taking the request body away); false when a call failed
// (ErrorCode set).
bool Exchange(THTTPConnectionBase& c, THTTPExchange& x);
std::string ErrorText(int code);
}  // namespace httpos

}  // namespace errvane
