/*
 * Turns an error message into an HTML page and hands it to the web host the process runs under.
 * The message is escaped, gets an OK button, is set into the configured layout and goes out behind
 * a response header by the route that fits the host: ISAPI, CGI or WinCGI. The host is described
 * by a snapshot taken at call time, which includes the pointer stored earlier through
 * SetServerECB. The ID comment of the latest page is shared state, kept under a lock.
 */
#include "crashreport/report/ErrvaneWebPages.h"

#include <atomic>
#include <cctype>
#include <cstdio>
#include <mutex>
#include <random>

#include "crashreport/intercept/ErrvaneHostHooks.h"
#include "crashreport/intercept/ErrvaneInternalErrors.h"
#include "crashreport/intercept/ErrvaneOptions.h"
#include "crashreport/intercept/ErrvaneUtils.h"

namespace errvane {

namespace webdetail {

std::mutex gLock;
std::string gIdComment;
void* gECB = nullptr;
std::atomic<bool> gWriting{false};

// Works byte by byte, so the length stays the same and a position found in the lowered copy is
// valid in the original.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Control characters count as blank, and so does an empty text. The unsigned cast keeps bytes from
// 0x80 up from comparing as negative and passing for blanks.
bool BlankText(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) > ' ') return false;
  return true;
}

std::uint32_t RandomId() {
  static std::mt19937 generator{std::random_device{}()};
  return static_cast<std::uint32_t>(generator());
}

// Clears the flag on every way out of the scope, exceptions included. Only the ISAPI branch raises
// it.
struct TWritingFlag {
  TWritingFlag() { gWriting = true; }
  ~TWritingFlag() { gWriting = false; }
};

}  // namespace webdetail

using namespace webdetail;

std::string HtmlEscape(std::string_view text) {
  std::string s(text);
  // The ampersand goes first: later it would hit the entities made below, turning "&lt;" into
  // "&amp;lt;".
  s = ReplaceString(s, "&", "&amp;");
  s = ReplaceString(s, "\"", "&quot;");
  s = ReplaceString(s, "'", "&#039;");
  s = ReplaceString(s, "<", "&lt;");
  s = ReplaceString(s, ">", "&gt;");
  s = ReplaceString(s, "  ", "&nbsp;&nbsp;");
  // Comes after the angle brackets are escaped, so the inserted <br> stays markup.
  s = ReplaceString(s, "\r\n", "<br>\r\n");
  return s;
}

std::string BuildWebPage(const TErrvaneModuleOptions& options, std::string_view body) {
  std::string layout = BlankText(options.WebPageLayout) ? DefaultWebPageLayout() : options.WebPageLayout;
  static const std::string tag = "<%HTML_TAG%>";
  std::size_t at = Lower(layout).find(Lower(tag));
  // The first tag, in whatever case the layout has it, gets the exact spelling that the
  // replacement at the end searches for.
  if (at != std::string::npos) layout.replace(at, tag.size(), tag);
  std::string lower = Lower(layout);
  std::size_t open = lower.find("<title>");
  // A <title> without a later </title> counts as missing, and a title is then put in front of the
  // whole layout.
  if (open == std::string::npos || lower.find("</title>", open) == std::string::npos)
    layout = "<title>" + options.GetExpandedText(3) + "</title>" + layout;
  char comment[64];
  // The ID is padded to eight digits: 0xBEEF gives "0000BEEF".
  std::snprintf(comment, sizeof comment, "<!-- Errvane ID: %08X -->", static_cast<unsigned>(RandomId()));
  {
    std::lock_guard<std::mutex> lock(gLock);
    gIdComment = comment;
  }
  return ReplaceString(layout, tag, body) + comment;
}

std::string WebPageIdComment() {
  std::lock_guard<std::mutex> lock(gLock);
  return gIdComment;
}

std::string MakeWebErrorPage(const TErrvaneModuleOptions& options, std::string_view message, bool withButton) {
  std::string body = HtmlEscape(message);
  // Added after the escaping, since the button is markup itself.
  if (withButton) body += kWebPageOkButton;
  return BuildWebPage(options, body);
}

// The length must be the page's size in bytes, and the empty line at the end separates the header
// from the page.
std::string WebResponseHeader(bool withStatusLine, std::size_t pageLength) {
  std::string header = withStatusLine ? "Status: 200 Error\r\n" : "";
  header += "Content-Type: text/html\r\n";
  header += "Content-Length: " + std::to_string(pageLength) + "\r\n";
  header += "Content:\r\n\r\n";
  return header;
}

void SetServerECB(void* ecb) { gECB = ecb; }
bool WritingWebAnswer() { return gWriting; }

TWebHost CurrentWebHost() {
  TWebHost host;
  host.IntraWeb = IsIntraWebApplication();
  host.ISAPI = IsISAPIModule();
  host.CGI = IsCGIApplication();
  host.WinCGI = IsWinCGIApplication();
  host.ServerECB = gECB;
  host.WinCGIOutputFile = WinCGIOutputFile();
  return host;
}

// The first host kind that matches decides, in the order ISAPI, CGI, WinCGI; with none of them the
// result is false and nothing is reported.
bool WriteWebResponse(const TWebHost& host, const std::string& page) {
  std::string header = WebResponseHeader(host.CGI || host.WinCGI, page.size());
  if (host.ISAPI) {
    if (!host.ServerECB) {
      ReportError(TErrvaneErrorCode::eeShowError, "ISAPI: ServerECB = nil");
      return false;
    }
    TWritingFlag writing;
    return webos::WriteISAPIAnswer(host.ServerECB, header, page);
  }
  if (host.CGI) {
    if (!webos::WriteStandardOutput(header)) {
      ReportError(TErrvaneErrorCode::eeShowError, "CGI: Cannot write in the ouput file.");
      return false;
    }
    return webos::WriteStandardOutput(page);
  }
  if (host.WinCGI) {
    if (host.WinCGIOutputFile.empty() || !webos::WriteFileShared(host.WinCGIOutputFile, header + page)) {
      ReportError(TErrvaneErrorCode::eeShowError, "WinCGI");
      return false;
    }
    return true;
  }
  return false;
}

bool WriteTextFile(const std::string& text, const std::string& fileName) {
  std::size_t slash = fileName.find_last_of("\\/");
  // A slash at position 0 names the root, so there is no folder to create: "/a.html" skips this,
  // "logs/a.html" makes "logs". Whether the folder could be created shows only in the result of
  // the write.
  if (slash != std::string::npos && slash > 0) {
    std::string folder = fileName.substr(0, slash);
    if (!webos::FolderExists(folder)) webos::CreateFolder(folder);
  }
  return webos::WriteFileShared(fileName, text);
}

bool ShowWebErrorPageTo(const TWebHost& host, const TErrvaneModuleOptions& options, std::string_view text,
                        std::string_view prefix, std::string* pageOut) {
  std::string message = std::string(prefix) + std::string(text);
  if (host.IntraWeb) {
    // The framework's application object and server controller are not part of this
    // program: the page cannot be handed over.
    ReportError(TErrvaneErrorCode::eeShowError,
                "IntraWeb: IntraWebApplication e/o IntraWebServerController are set to nil.");
    return false;
  }
  if (!(host.ISAPI || host.CGI || host.WinCGI)) return false;
  std::string page = MakeWebErrorPage(options, message, true);
  // A layout without the tag takes in no body and so no button; it is then appended at the very
  // end, after the ID comment.
  if (Lower(page).find(Lower(kWebPageOkButton)) == std::string::npos) page += kWebPageOkButton;
  // Handed out before the write, so the caller has the page even when sending it fails.
  if (pageOut) *pageOut = page;
  return WriteWebResponse(host, page);
}

bool ShowWebErrorPage(const TErrvaneModuleOptions& options, std::string_view text, std::string_view prefix) {
  return ShowWebErrorPageTo(CurrentWebHost(), options, text, prefix);
}

}  // namespace errvane
