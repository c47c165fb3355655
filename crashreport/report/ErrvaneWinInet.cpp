/*
 * Splits and builds URLs, looks up error texts in a table and reads form values out of HTML by
 * plain text search. The form lookups walk a page with ExtractTagText: each call cuts out one
 * element and moves a position forward, then Attribute searches that element for its name and
 * value. Letter case is folded for ASCII letters only. Apart from the shared settings object,
 * nothing is kept between calls.
 */
#include "crashreport/report/ErrvaneWinInet.h"

#include <algorithm>
#include <cstdlib>

#include "crashreport/intercept/ErrvaneUtils.h"
#include "framework/os/Os.h"

namespace errvane {

namespace wininet_detail {

struct TErrorEntry {
  int Code;
  const char* Text;
};
const TErrorEntry kWinInetErrors[] = {
#include "crashreport/report/ErrvaneWinInetErrors.inc"
};

bool IsUrlSafe(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsHostChar(char c) { return IsUrlSafe(c) || c == '-' || c == '.'; }
bool IsLinkEnd(char c) { return c == ' ' || c == '"' || c == '&' || c == '\'' || c == '<' || c == '>' || c == '\\'; }

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

std::size_t FindNoCase(const std::string& text, const std::string& part, std::size_t from) {
  // An empty part matches at `from` itself, as long as that lies within the text.
  if (part.empty()) return from <= text.size() ? from : std::string::npos;
  for (std::size_t i = from; i + part.size() <= text.size(); ++i) {
    std::size_t k = 0;
    while (k < part.size() && Lower(text[i + k]) == Lower(part[k])) ++k;
    if (k == part.size()) return i;
  }
  return std::string::npos;
}

bool StartsNoCase(const std::string& text, std::size_t at, const std::string& part) {
  if (at + part.size() > text.size()) return false;
  for (std::size_t k = 0; k < part.size(); ++k)
    if (Lower(text[at + k]) != Lower(part[k])) return false;
  return true;
}

// Text put in is not searched again within the same call. `from` must not be empty, since the
// search would then never advance.
std::string ReplaceAll(const std::string& text, const std::string& from, const std::string& to) {
  std::string out;
  std::size_t p = 0;
  for (;;) {
    std::size_t q = text.find(from, p);
    if (q == std::string::npos) break;
    out.append(text, p, q - p);
    out += to;
    p = q + from.size();
  }
  out.append(text, p, std::string::npos);
  return out;
}

// One quote character (double or single) less at each end.
std::string Unquote(std::string v) {
  // Each end is checked by itself, so a quote without a partner goes too. The second test for
  // empty is needed because a lone quote is used up by the first.
  if (!v.empty() && (v.front() == '"' || v.front() == '\'')) v.erase(0, 1);
  if (!v.empty() && (v.back() == '"' || v.back() == '\'')) v.pop_back();
  return v;
}

// A single "/" is no stop, so an unquoted value such as a/b stays whole.
const std::vector<std::string> kAttributeStops = {" ", ">", "/>"};

// The value of attribute `name` ("name=") in an element's text, searching from `position`.
bool Attribute(const std::string& element, const std::string& name, std::string& value, std::size_t& position) {
  std::string v;
  if (!ExtractTagText(element, name, kAttributeStops, v, position)) return false;
  value = Unquote(v);
  return true;
}

}  // namespace wininet_detail


TErrvaneWebSettings& WebSettings() {
  // Built on first use; callers share this one object by reference, so a change made by one is
  // seen by the others.
  static TErrvaneWebSettings settings;
  return settings;
}

std::string WinInetErrorTableText(int code) {
  for (const wininet_detail::TErrorEntry& e : wininet_detail::kWinInetErrors)
    if (e.Code == code) return e.Text;
  return {};
}

// ---- URLs ------------------------------------------------------------------------------------

bool ReadWholeNumber(const std::string& text, long long& value) {
  // Blanks are skipped only in front; one at the end fails as a non-digit. " -$1F" goes through
  // the sign and the base 16 prefix to 31 and yields -31.
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  int base = 10;
  if (i < text.size() && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
    base = 16;
    ++i;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  // A sign or prefix with no digit behind it is not a number.
  if (i >= text.size()) return false;
  long long v = 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    int d = (c >= '0' && c <= '9') ? c - '0'
            : (base == 16 && c >= 'a' && c <= 'f') ? c - 'a' + 10
            : (base == 16 && c >= 'A' && c <= 'F') ? c - 'A' + 10
                                                    : -1;
    if (d < 0) return false;
    v = v * base + d;
    // Leaving as soon as the value exceeds 32 bits keeps `v` from overflowing, however many digits
    // follow.
    if (v > 0xFFFFFFFFLL) return false;
  }
  value = negative ? -v : v;
  // Hexadecimal may use all 32 bits, decimal only the signed range: "$FFFFFFFF" gives 4294967295,
  // but "4294967295" fails. `value` has been written even when this check fails.
  return value >= -2147483648LL && value <= (base == 16 ? 0xFFFFFFFFLL : 2147483647LL);
}

bool SplitURL(const std::string& urlText, std::string& scheme, std::string& user, std::string& password,
              std::string& host, std::uint16_t& port, std::string& path) {
  scheme.clear();
  user.clear();
  password.clear();
  host.clear();
  path.clear();
  port = 0;
  std::string url = TrimText(urlText);
  // The closing slash gives the port search a fixed end and lets a bare host be found by its
  // slash; it is taken off again at the end.
  if (url.empty() || url.back() != '/') url += '/';
  // A port only at the very end, before the final "/".
  std::size_t end = url.size() - 1, p = end;
  while (p > 0 && url[p - 1] >= '0' && url[p - 1] <= '9') --p;
  // Digits count as a port only right behind a colon, so "host/123" keeps 123 in its path.
  if (p < end && p > 0 && url[p - 1] == ':') {
    long long v = 0;
    if (!ReadWholeNumber(url.substr(p, end - p), v) || v < 0 || v > 65535) return false;
    port = static_cast<std::uint16_t>(v);
    url.erase(p - 1, end - p + 1);
  }
  std::size_t s = url.find("://");
  if (s != std::string::npos && std::all_of(url.begin(), url.begin() + static_cast<std::ptrdiff_t>(s), wininet_detail::IsHostChar)) {
    scheme = url.substr(0, s);
    url.erase(0, s + 3);
  }
  // The port and the scheme must be gone by now, or their colons would be taken for the end of the
  // user name.
  std::size_t c = url.find(':');
  if (c != std::string::npos) {
    user = url.substr(0, c);
    url.erase(0, c + 1);
  }
  std::size_t a = url.find('@');
  if (a != std::string::npos) {
    password = url.substr(0, a);
    url.erase(0, a + 1);
  }
  std::size_t h = url.find('/');
  // When another character comes before the slash, the host stays empty and the whole rest becomes
  // the path; the result is still true.
  if (h != std::string::npos && std::all_of(url.begin(), url.begin() + static_cast<std::ptrdiff_t>(h), wininet_detail::IsHostChar)) {
    host = url.substr(0, h);
    url.erase(0, h + 1);
  }
  if (!url.empty()) url.pop_back();
  path = url;
  return true;
}

void SplitPath(const std::string& path, std::string& folder, std::string& page, std::string& query) {
  page = path;
  query.clear();
  folder.clear();
  // The query goes first, so that a slash inside it does not count as a folder.
  // "/app/edit.php?id=5" gives folder "/app/", page "edit.php" and query "?id=5".
  std::size_t q = path.find('?');
  if (q != std::string::npos) {
    query = path.substr(q);
    page = path.substr(0, q);
  }
  std::size_t slash = page.rfind('/');
  if (slash != std::string::npos) {
    folder = page.substr(0, slash + 1);
    page = page.substr(slash + 1);
    std::size_t s = folder.find("://");
    if (s != std::string::npos) {
      std::size_t first = folder.find('/', s + 3);
      folder = first == std::string::npos ? std::string() : folder.substr(first);
    }
  }
}

void AddPortAndCredentials(std::string& url, const std::string& user, const std::string& password, std::uint16_t port) {
  if (port != 0) url += ":" + std::to_string(port);
  if (!user.empty() || !password.empty()) {
    std::string credentials = user + ":" + password + "@";
    std::size_t s = url.find("://");
    url.insert(s == std::string::npos ? 0 : s + 3, credentials);
  }
}

void BuildServerURL(const std::string& address, const std::string& user, const std::string& password,
                    const std::string& portText, std::string& url) {
  long long port = 0;
  // A blank, unreadable or out-of-range port counts as 0, so the URL gets none. The reset is
  // needed because a failed read may have changed `port`.
  if (!TrimText(portText).empty() && (!ReadWholeNumber(portText, port) || port < 0 || port > 65535)) port = 0;
  url = address;
  AddPortAndCredentials(url, user, password, static_cast<std::uint16_t>(port));
}

std::string URLEncode(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : text) {
    // Unsigned, because a byte above 127 could be negative as a char and index outside kHex. "/"
    // is 2F and becomes "%2F".
    auto c = static_cast<unsigned char>(ch);
    if (wininet_detail::IsUrlSafe(ch))
      out += ch;
    else
      out += std::string{'%', kHex[c >> 4], kHex[c & 15]};
  }
  return out;
}

// ---- Scrapers --------------------------------------------------------------------------------

std::string LowerText(const std::string& text) {
  std::string s = text;
  for (char& c : s) c = wininet_detail::Lower(c);
  return s;
}

bool ContainsText(const std::string& text, const std::string& part) { return wininet_detail::FindNoCase(text, part, 0) != std::string::npos; }

// The size test turns the prefix comparison into equality.
bool SameText(const std::string& a, const std::string& b) { return a.size() == b.size() && wininet_detail::StartsNoCase(a, 0, b); }

std::string BlankControlChars(const std::string& text) {
  std::string s = text;
  // Without the cast, bytes above 127 would be blanked too where char is signed.
  for (char& c : s)
    if (static_cast<unsigned char>(c) < 32) c = ' ';
  return s;
}

std::string DecodeHTMLEntities(const std::string& text) {
  std::string s = wininet_detail::ReplaceAll(text, "&amp;", "&");
  s = wininet_detail::ReplaceAll(s, "&quot;", "\"");
  s = wininet_detail::ReplaceAll(s, "&lt;", "<");
  s = wininet_detail::ReplaceAll(s, "&gt;", ">");
  s = wininet_detail::ReplaceAll(s, "&nbsp;", " ");
  s = wininet_detail::ReplaceAll(s, "&apos;", "'");
  std::size_t p = 0;
  while ((p = s.find("&#", p)) != std::string::npos) {
    std::size_t semi = s.find(';', p + 2);
    long long code = 0;
    // ReadWholeNumber also takes "x" as a prefix, so "&#65;" and "&#x41;" both give "A". Codes
    // below 256 become that byte as they are, higher ones go through the ANSI conversion.
    if (semi != std::string::npos && ReadWholeNumber(s.substr(p + 2, semi - p - 2), code) && code >= 0 &&
        code <= 0xFFFF) {
      std::string ch = code < 256 ? std::string(1, static_cast<char>(code))
                                  : fw::os::WideToAnsi(std::u16string(1, static_cast<char16_t>(code)));
      s.replace(p, semi - p + 1, ch);
      // Going on behind the inserted text keeps it from being decoded again: "&#38;#65;" ends as
      // "&#65;".
      p += ch.size();
    } else {
      // Without this step the same unreadable "&#" would be found forever.
      p += 2;
    }
  }
  return s;
}

bool ExtractTagText(const std::string& text, const std::string& start, const std::vector<std::string>& stops,
                    std::string& value, std::size_t& position) {
  value.clear();
  std::size_t at = wininet_detail::FindNoCase(text, start, position);
  if (at == std::string::npos) return false;
  std::size_t begin = at + start.size(), i = begin;
  // The walk starts as if inside a tag, since `start` is usually an opening such as "<input " or
  // an attribute name. Quotes count only inside tags, so an apostrophe in the text between them
  // cannot hide a stop.
  bool inTag = true, dq = false, sq = false;
  for (; i < text.size(); ++i) {
    // In `<input value="a>b">` the first ">" is quoted and passed over, and the second one stops
    // the walk.
    if ((!dq && !sq) || !inTag) {
      bool stop = false;
      for (const std::string& s : stops)
        if (wininet_detail::StartsNoCase(text, i, s)) stop = true;
      if (stop) break;
    }
    char c = text[i];
    if (inTag) {
      if (c == '"' && !sq)
        dq = !dq;
      else if (c == '\'' && !dq)
        sq = !sq;
      else if (c == '>' && !dq && !sq)
        inTag = false;
    } else if (c == '<') {
      inTag = true;
    }
  }
  // This is the place of the stop itself, not behind it. When no stop is found it is the text's
  // end, and the result is still true.
  position = i;
  std::string v = TrimText(text.substr(begin, i - begin));
  std::string out;
  for (std::size_t k = 0; k < v.size(); ++k) {
    // The lookups search for "name=" and "value=", so `name = "x"` has to become `name="x"` first.
    if (v[k] == ' ' && ((k + 1 < v.size() && v[k + 1] == '=') || (!out.empty() && out.back() == '='))) continue;
    out += v[k];
  }
  // Decoding comes last, so an encoded quote or bracket cannot disturb the walk above.
  value = DecodeHTMLEntities(out);
  return true;
}

bool FindInputValue(const std::string& page, const std::string& name, std::string& value) {
  std::size_t pos = 0;
  std::string element;
  while (ExtractTagText(page, "<input ", {">", "/>"}, element, pos)) {
    // A blank between "/" and ">" hides the "/>" stop and leaves the slash at the element's end.
    if (!element.empty() && element.back() == '/') element.pop_back();
    std::size_t p = 0;
    std::string n, v;
    // `p` carries on from the name, so the value is looked for only behind it. A match with an
    // empty or absent value is passed over, and `value` is untouched when nothing is found.
    if (wininet_detail::Attribute(element, "name=", n, p) && SameText(n, name) && wininet_detail::Attribute(element, "value=", v, p) && !v.empty()) {
      value = v;
      return true;
    }
    if (pos >= page.size()) break;
  }
  return false;
}

bool FindTextAreaValue(const std::string& page, const std::string& name, std::string& value) {
  std::size_t pos = 0;
  std::string element;
  while (ExtractTagText(page, "<textarea ", {"</textarea>", "/>"}, element, pos)) {
    std::size_t p = 0;
    std::string n;
    if (wininet_detail::Attribute(element, "name=", n, p) && SameText(n, name)) {
      // The element holds the attributes and the content together: `name="c" rows=3>Hello` gives
      // "Hello". One closed by "/>" has no content and ends the search as not found.
      std::size_t gt = element.find('>');
      if (gt == std::string::npos) return false;
      value = TrimText(element.substr(gt + 1));
      return true;
    }
    if (pos >= page.size()) break;
  }
  return false;
}

namespace wininet_detail {
// The text of the first select element named `name`.
bool FindSelect(const std::string& page, const std::string& name, std::string& select) {
  std::size_t pos = 0;
  while (ExtractTagText(page, "<select ", {"</select>"}, select, pos)) {
    std::size_t p = 0;
    std::string n;
    // Each candidate overwrites `select`, so it is meaningful only when the result is true.
    if (Attribute(select, "name=", n, p) && SameText(n, name)) return true;
    if (pos >= page.size()) break;
  }
  return false;
}
}  // namespace wininet_detail

bool FindSelectValue(const std::string& page, const std::string& name, std::string& value) {
  std::string select;
  // The result tells only whether the select element exists; with no option selected it is true
  // and `value` is empty.
  if (!wininet_detail::FindSelect(page, name, select)) return false;
  value.clear();
  std::size_t pos = 0;
  std::string option;
  while (ExtractTagText(select, "<option ", {"</option>"}, option, pos)) {
    // The word counts anywhere in the option, which covers both a bare `selected` and
    // `selected="selected"`.
    if (ContainsText(option, "selected")) {
      std::size_t p = 0;
      wininet_detail::Attribute(option, "value=", value, p);
      break;
    }
    if (pos >= select.size()) break;
  }
  return true;
}

bool FindSelectOptionByText(const std::string& page, const std::string& name, const std::string& text,
                            std::string& value) {
  std::string select;
  if (!wininet_detail::FindSelect(page, name, select)) return false;
  // An empty `value` with a true result means that the list exists but gave no value for this
  // text.
  value.clear();
  std::size_t pos = 0;
  std::string option;
  while (ExtractTagText(select, "<option ", {"</option>"}, option, pos)) {
    std::size_t p = 0;
    std::string v;
    if (wininet_detail::Attribute(option, "value=", v, p)) {
      // Searching from behind the value attribute skips a ">" inside its quotes:
      // `value="a>b">High` shows "High".
      std::size_t gt = option.find('>', p);
      std::string shown = gt == std::string::npos ? std::string() : option.substr(gt + 1);
      std::string clean;
      for (std::size_t k = 0; k < shown.size(); ++k) {
        // An entity that was not decoded is dropped up to the next blank: "&raquo; Core" leaves "
        // Core", which is trimmed to "Core" for the comparison.
        if (shown[k] == '&') {
          while (k < shown.size() && shown[k] != ' ') ++k;
          if (k >= shown.size()) break;
        }
        clean += shown[k];
      }
      if (SameText(TrimText(clean), text)) {
        value = v;
        break;
      }
    }
    if (pos >= select.size()) break;
  }
  return true;
}

std::string ExtractAfterOccurrence(const std::string& pageText, const std::string& markerText, int n) {
  // The result is cut from the lower-case copy, so it comes back in lower case.
  std::string page = LowerText(pageText), marker = LowerText(markerText);
  if (marker.empty() || n < 1) return {};
  std::size_t p = 0, at = std::string::npos;
  for (int k = 0; k < n; ++k) {
    at = page.find(marker, p);
    if (at == std::string::npos) return {};
    // Occurrences are counted from 1 and do not overlap. For `bug?ID=12">`, marker "id=" and n = 1
    // the result is "12", ended by the quote.
    p = at + marker.size();
  }
  std::size_t e = p;
  while (e < page.size() && !wininet_detail::IsLinkEnd(page[e])) ++e;
  return page.substr(p, e - p);
}

}  // namespace errvane
