/*
 * Builds and sends a report's web requests, follows redirects and keeps the last answer for
 * composing the next form. The constructor splits the address, Connect opens the session,
 * SetRequest starts a request, the Add methods fill its fields, and SendRequest transmits it as
 * GET, URL-encoded POST or multipart. Response holds the latest outcome, and the methods that copy
 * form values or test a page read it, so they depend on an earlier SendRequest. NotifyState turns
 * each stage into status text and a progress position.
 */
#include "crashreport/report/ErrvaneHTTPConnection.h"
#include "crashreport/intercept/ErrvaneDebugInfo.h"

#include <cmath>

#include "crashreport/report/ErrvaneBase64.h"
#include "crashreport/report/ErrvaneSendProgress.h"
#include "crashreport/report/ErrvaneUpload.h"
#include "crashreport/report/ErrvaneWinInet.h"
#include "framework/os/Os.h"
#include "framework/rtl/SysUtils.h"

namespace errvane {

namespace httpconn_detail {

// WinInet's "redirect failed" code: the answer of a server that keeps redirecting.
constexpr int kRedirectFailed = 12156;

// Only the first '=' separates: "a=b=c" has the name "a" and the value "b=c". A line without '='
// is all name, and ValueOf gives an empty string for it.
std::string NameOf(const std::string& line) {
  std::size_t eq = line.find('=');
  return eq == std::string::npos ? line : line.substr(0, eq);
}

std::string ValueOf(const std::string& line) {
  std::size_t eq = line.find('=');
  return eq == std::string::npos ? std::string() : line.substr(eq + 1);
}

std::string BareFileName(const std::string& path) {
  std::size_t p = path.find_last_of("\\/");
  return p == std::string::npos ? path : path.substr(p + 1);
}


[[noreturn]] void Raise(const char* format, const std::string& host) {
  std::string text = format;
  std::size_t at = text.find("%s");
  if (at != std::string::npos) text.replace(at, 2, host);
  throw fw::Exception(fw::os::AnsiToWide(text));
}

// Halves round upwards: 12.5 becomes 13.
int Round(double v) { return static_cast<int>(std::floor(v + 0.5)); }

}  // namespace httpconn_detail

void THTTPResponse::Assign(const THTTPResponse* source) {
  if (!source) throw fw::EAssertionFailed(u"Cannot assign a THTTPResponse class to a NIL value.");
  StatusCode = source->StatusCode;
  ReasonPhrase = source->ReasonPhrase;
  RawHeaders = source->RawHeaders;
  Body = source->Body;
  Page = source->Page;
  ErrorCode = source->ErrorCode;
  ErrorText = source->ErrorText;
}

void THTTPResponse::Clear() { *this = THTTPResponse(); }

THTTPConnectionBase::THTTPConnectionBase(const std::string& url, const std::string& proxyURL)
    : Response(std::make_unique<THTTPResponse>()) {
  // When loading fails, the address is never parsed: Connect then returns after its first
  // notification, and SendRequest returns false without touching either response.
  loaded_ = httpos::Load();
  if (loaded_) {
    Path.clear();
    std::string scheme, path;
    SplitURL(url, scheme, UserName, Password, Host, Port, path);
    // The query goes first so that the closing slash lands on the path itself: "a/b?x=1" becomes
    // "a/b/" and then "/a/b/". An empty path becomes "/", which also makes the path[0] test below
    // valid.
    std::size_t q = path.find('?');
    if (q != std::string::npos) path.erase(q);
    if (path.empty() || path.back() != '/') path += '/';
    // A request target is absolute: the address's path comes without its leading slash.
    if (path[0] != '/') path.insert(0, "/");
    BasePath = path;
    Secure = SameText(scheme, "https");
    if (Port == 0) Port = Secure ? 443 : 80;
    // An address that starts with ':' has no host and counts as no proxy. SplitURL overwrites
    // scheme here, so Secure must already have been taken from it.
    if (!proxyURL.empty() && proxyURL[0] != ':') {
      std::string proxyPath;
      SplitURL(proxyURL, scheme, Proxy.UserName, Proxy.Password, Proxy.Server, Proxy.Port, proxyPath);
      if (Proxy.Port == 0) Proxy.Port = 8080;
      UseProxy = true;
    } else {
      UseProxy = false;
    }
  }
}

THTTPConnectionBase::~THTTPConnectionBase() {
  if (loaded_) {
    // The handles have to be closed while the library is still loaded.
    httpos::Close(*this);
    httpos::Unload();
  }
}

void THTTPConnectionBase::Connect() {
  NotifyState(0, 0);
  if (!loaded_) return;
  // An open session is reused, so calling Connect again does not open a second one.
  if (!SessionHandle && !httpos::Open(*this))
    httpconn_detail::Raise("Cannot create an HTTP connection with the host: %s", Host);
  NotifyState(1, 0);
}

void THTTPConnectionBase::Disconnect() {
  NotifyState(8, 0);
  if (loaded_ && !httpos::Close(*this)) httpconn_detail::Raise("Cannot close the HTTP connection with the host: %s", Host);
  NotifyState(9, 0);
}

// Drops the fields and files of the previous request, so call it before adding any. Method 0 is
// GET, 1 a URL-encoded POST, and other values a multipart POST, the only kind that sends Files.
void THTTPConnectionBase::SetRequest(const std::string& page, int method) {
  Path = BasePath + page;
  Method = method;
  Fields.clear();
  Files.clear();
}

void THTTPConnectionBase::AddField(const std::string& name, const std::string& value) { Fields.push_back(name + "=" + value); }

// The last four lines are not used as fields: of six lines, only the first two are. A custom line
// replaces all fields of the same name and moves to the end; among repeated custom names the last
// one wins.
void THTTPConnectionBase::AddCustomFields(const std::vector<std::string>& lines) {
  using namespace httpconn_detail;
  if (lines.size() <= 4) return;
  for (std::size_t i = 0; i + 4 < lines.size(); ++i) {
    std::string name = NameOf(lines[i]);
    std::erase_if(Fields, [&](const std::string& f) { return NameOf(f) == name; });
    AddField(name, ValueOf(lines[i]));
  }
}

// Returns the first match. An empty result can mean a missing field or an empty value; HasField
// tells them apart.
std::string THTTPConnectionBase::FieldValue(const std::string& name) const {
  for (const std::string& f : Fields)
    if (httpconn_detail::NameOf(f) == name) return httpconn_detail::ValueOf(f);
  return {};
}

bool THTTPConnectionBase::HasField(const std::string& name) const {
  for (const std::string& f : Fields)
    if (httpconn_detail::NameOf(f) == name) return true;
  return false;
}

// Carries a value over from the last received page. If the page lacks the input, no field is
// added, not even an empty one.
void THTTPConnectionBase::AddInputField(const std::string& name) {
  std::string value;
  if (FindInputValue(Response->Body, name, value)) AddField(name, value);
}

void THTTPConnectionBase::AddTextAreaField(const std::string& name) {
  std::string value;
  if (FindTextAreaValue(Response->Body, name, value)) AddField(name, value);
}

void THTTPConnectionBase::AddSelectField(const std::string& name) {
  std::string value;
  if (FindSelectValue(Response->Body, name, value))
    AddField(name, value);
  else
    AddInputField(name);
}

// Differs from AddSelectField only for a select whose value is empty: that field is left out. A
// page without the select still falls back to the input of that name.
void THTTPConnectionBase::AddSelectFieldIfSet(const std::string& name) {
  std::string value;
  if (FindSelectValue(Response->Body, name, value)) {
    if (!value.empty()) AddField(name, value);
  } else {
    AddInputField(name);
  }
}

void THTTPConnectionBase::AddSelectFieldByText(const std::string& name, const std::string& text) {
  std::string value;
  if (FindSelectOptionByText(Response->Body, name, text, value)) AddField(name, value);
}

// Raises the counter in a title laid out as AddVersionedTitle writes it: "[v1.2 - 7]: kind (id)"
// becomes "[v1.2 - 8]: kind (id)". At 9999 or above it returns false and adds no field. A title
// without " - " or without a readable number is added unchanged.
bool THTTPConnectionBase::AddIncrementedTitle(const std::string& name) {
  std::string value;
  FindInputValue(Response->Body, name, value);
  std::size_t dash = value.find(" - ");
  if (dash != std::string::npos) {
    std::size_t start = dash + 3;
    std::size_t end = value.find(']', start);
    if (end == std::string::npos) end = value.size();
    // The counter is read as every other whole number in a page: blanks, a sign and the
    // hexadecimal forms are accepted, so a title someone edited by hand keeps counting.
    long long n = 0;
    if (ReadWholeNumber(value.substr(start, end - start), n)) {
      if (n >= 9999) return false;
      value.replace(start, end - start, std::to_string(n + 1));
    }
  }
  AddField(name, value);
  return true;
}

// Starts the counter at 1. AddIncrementedTitle finds it between " - " and ']', so the two layouts
// must change together.
void THTTPConnectionBase::AddVersionedTitle(const std::string& name, const std::string& version, const std::string& kind,
                                            const std::string& id) {
  AddField(name, "[v" + version + " - 1]: " + kind + " (" + id + ")");
}

// Equals the end of a versioned title, leaving out the version and counter, which vary between
// reports.
void THTTPConnectionBase::AddSearchText(const std::string& name, const std::string& kind, const std::string& id) {
  AddField(name, kind + " (" + id + ")");
}

std::string THTTPConnectionBase::JoinReproduceText(const std::string& text, const std::string& steps) {
  return steps.empty() ? text : text + "\r\n\r\n---\r\n\r\n" + steps;
}

// Empty criteria are skipped, so three empty strings match whatever page came last.
bool THTTPConnectionBase::PageMatches(const std::string& page, const std::string& mustContain,
                                      const std::string& mustNotContain) const {
  return (page.empty() || SameText(page, Response->Page)) &&
         (mustContain.empty() || ContainsText(Response->Body, mustContain)) &&
         (mustNotContain.empty() || !ContainsText(Response->Body, mustNotContain));
}

std::string THTTPConnectionBase::BuildMultipartBody(const std::string& boundary) const {
  using namespace httpconn_detail;
  std::string body;
  for (const std::string& f : Fields)
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + NameOf(f) + "\";\r\n\r\n" + ValueOf(f) +
            "\r\n";
  // Each file is read straight into its place in the body: an archive of many megabytes is
  // not copied again on its way.
  const std::string closing = "--" + boundary + "--\r\n";
  for (const std::string& f : Files) {
    std::string path = ValueOf(f);
    // Remembers where this part starts, so a failed read can be cut away together with its header.
    std::size_t mark = body.size();
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + NameOf(f) + "\"; filename=\"" +
            BareFileName(path) + "\";\r\nContent-Type: application/octet-stream\r\n\r\n";
    // The extra count equals what follows the last file: its line break and the closing boundary.
    if (fw::os::FileExists(fw::os::AnsiToWide(path)) && AppendWholeFile(path, body, 2 + closing.size())) {
      body += "\r\n";
    } else {
      // An unreadable file still yields a part with its field name, but with an empty file name
      // and no content.
      body.resize(mark);
      body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + NameOf(f) +
              "\"; filename=\"\";\r\nContent-Type: application/octet-stream\r\n\r\n\r\n";
    }
  }
  body += closing;
  return body;
}

// Re-aims the connection after a redirect or a refresh: the next request is a GET of the
// target without fields or files.
void THTTPConnectionBase::Aim(const std::string& target) {
  std::string t = target;
  // An absolute address keeps only its path: the connection stays with its host.
  std::size_t scheme = t.find("://");
  if (scheme != std::string::npos) {
    std::size_t slash = t.find('/', scheme + 3);
    t = slash == std::string::npos ? "/" : t.substr(slash);
  } else if (t.empty() || t[0] != '/') {
    // A relative address is taken from the folder of the current request.
    std::string folder, page, query;
    SplitPath(Path, folder, page, query);
    t = folder + t;
  }
  Path = t;
  Method = 0;
  Fields.clear();
  Files.clear();
}

// Returns true once an answer arrives, whatever its status code; false means the exchange failed,
// the redirect limit was passed or the library is not loaded. The outcome goes to both the
// caller's response and the connection's own, except in the not-loaded case.
bool THTTPConnectionBase::SendRequest(THTTPResponse& response, bool notifyProgress) {
  using namespace httpconn_detail;
  if (!loaded_) return false;
  response.Clear();
  auto fail = [&](int code) {
    response.ErrorCode = code;
    response.ErrorText = httpos::ErrorText(code);
    Response->Assign(&response);
    return false;
  };
  // A server that keeps redirecting must not hold the delivering thread: a bounded count.
  for (int round = 0;; ++round) {
    // Round 0 is the original request, so a limit of 5 allows six exchanges before this fails.
    if (round > WebSettings().MaxRedirects) return fail(kRedirectFailed);
    std::string folder, page, query;
    SplitPath(Path, folder, page, query);
    response.Page = page;
    THTTPExchange x;
    x.Secure = Secure;
    if (!UserName.empty() || !Password.empty())
      x.Authorization = "Authorization: Basic " + Base64EncodeString(UserName + ":" + Password);
    std::string target = folder + page + query;
    if (Method == 0) {
      // A query already in the path is kept, and the fields then continue it with '&' instead of
      // opening a new one with '?'.
      bool first = query.empty();
      for (const std::string& f : Fields) {
        target += first ? "?" : "&";
        first = false;
        target += URLEncode(NameOf(f)) + "=" + URLEncode(ValueOf(f));
      }
      x.Verb = "GET";
    } else if (Method == 1) {
      x.Verb = "POST";
      x.ContentType = "Content-Type: application/x-www-form-urlencoded";
      for (std::size_t i = 0; i < Fields.size(); ++i) {
        if (i) x.Body += "&";
        x.Body += NameOf(Fields[i]) + "=" + URLEncode(ValueOf(Fields[i]));
      }
    } else {
      x.Verb = "POST";
      std::string boundary = NewMultipartBoundary();
      x.ContentType = "Content-Type: multipart/form-data; boundary=" + boundary;
      x.Body = BuildMultipartBody(boundary);
    }
    x.Target = target;
    if (notifyProgress) {
      x.OnWritten = [this](std::size_t done, std::size_t total) {
        // Sending fills at most the lower half of the scale: 300 of 1000 bytes gives 30, and from
        // 500 on it stays at 50. A zero total must not reach the division.
        int percent = total ? Round(done * 100.0 / static_cast<double>(total)) : 100;
        NotifyState(6, percent > 50 ? 50 : percent);
      };
      x.OnReceived = [this](std::size_t got, std::uint64_t length) {
        // Receiving fills the upper half: 250 of 1000 bytes gives 50 + 13 = 63. A length of 0 is
        // replaced by 1 to avoid dividing by zero, and the cap below absorbs the oversized result.
        int percent = 50 + Round(got * 50.0 / static_cast<double>(length ? length : 1));
        NotifyState(6, percent > 100 ? 100 : percent);
      };
    }
    if (!httpos::Exchange(*this, x)) return fail(x.ErrorCode);
    response.StatusCode = x.StatusCode;
    response.ReasonPhrase = x.ReasonPhrase;
    response.RawHeaders = x.RawHeaders;
    response.Body = x.Reply;
    if (x.StatusCode == 200 && !x.Refresh.empty()) {
      std::string refresh = x.Refresh;
      // The search runs on a lower-case copy, but the cut is made in the original, so the target
      // keeps its case: "5; URL=/Next" gives "/Next".
      std::size_t at = LowerText(refresh).find("url=");
      if (at != std::string::npos) refresh = refresh.substr(at + 4);
      std::size_t b = refresh.find_first_not_of(" \t"), e = refresh.find_last_not_of(" \t");
      refresh = b == std::string::npos ? std::string() : refresh.substr(b, e - b + 1);
      Aim(refresh);
      // Marks the refresh as a redirect, so the test below starts another round.
      response.StatusCode = 302;
    } else if (x.StatusCode == 301 || x.StatusCode == 302 || x.StatusCode == 303) {
      Aim(x.Location);
    }
    // Aim has already set the new path and cleared the fields, so the next round is a plain GET.
    // Statuses 301 and 303 also re-aim the connection but return to the caller.
    if (response.StatusCode == 302) continue;
    if (notifyProgress) NotifyState(7, 0);
    // Done before the copy into Response, so later form lookups search the blanked text too.
    response.Body = BlankControlChars(response.Body);
    Response->Assign(&response);
    return true;
  }
}

void THTTPConnection::NotifyState(int kind, int value) {
  // Indexed by kind, so its order and length must match the range check below.
  static const int kTexts[] = {114, 115, 113, 118, 119, 120, 116, 117, 121, 122};
  if (kind < 0 || kind > 9) return;
  SetSendStatusText(SendText(kTexts[kind]));
  switch (kind) {
    case 0:
      SendWindowState().Position = 0;
      SetSendProgress(5);
      break;
    case 6:
      // Maps 0 to 100 onto 35 to 100: a value of 40 gives 35 + 26 = 61, and the 50 that ends
      // sending gives 68.
      SetSendProgress(35 + httpconn_detail::Round(value * 65 / 100.0));
      break;
    case 7:
    case 8:
    case 9:
      SetSendProgress(100);
      break;
    default:
      AdvanceSendProgress(5);
  }
}

}  // namespace errvane
