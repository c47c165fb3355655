// The error page a web host answers a failed request with: as an ISAPI extension through
// the server's extension control block, as a CGI or WinCGI program through its output. A
// web framework that hosts the program takes a message and a template file instead.
#pragma once

#include <string>
#include <string_view>

namespace errvane {

class TErrvaneModuleOptions;

inline constexpr const char* kWebPageOkButton =
    "<br><input type=button value=\"Ok\" OnClick=\"history.go(-1)\" style=\"width:75;height:25;z-index:100;"
    "font-style:normal;font-size:10pt;text-decoration:none;\">";
inline constexpr const char* kIntraWebTemplateName = "Errvane_IWShowMessage.html";

std::string HtmlEscape(std::string_view text);
// The layout option (or the default layout) with its placeholder filled; a title with text
// 3 in front when the layout has none; the identification comment at the end.
std::string BuildWebPage(const TErrvaneModuleOptions& options, std::string_view body);
std::string MakeWebErrorPage(const TErrvaneModuleOptions& options, std::string_view message, bool withButton);
// The comment of the last page built ("<!-- Errvane ID: XXXXXXXX -->").
std::string WebPageIdComment();
// The header block: the status line for CGI and WinCGI, content type, length.
std::string WebResponseHeader(bool withStatusLine, std::size_t pageLength);

// What host answers and how (the host kinds of the reporter by default).
struct TWebHost {
  bool IntraWeb = false, ISAPI = false, CGI = false, WinCGI = false;
  void* ServerECB = nullptr;         // the ISAPI extension control block
  std::string WinCGIOutputFile;
};
TWebHost CurrentWebHost();
void SetServerECB(void* ecb);
// True while the reporter writes the web answer itself (its own hooks let it pass).
bool WritingWebAnswer();

// Answers the request with the page of Prefix + Text; true when a page was written or
// handed to the framework.
bool ShowWebErrorPage(const TErrvaneModuleOptions& options, std::string_view text, std::string_view prefix);
bool ShowWebErrorPageTo(const TWebHost& host, const TErrvaneModuleOptions& options, std::string_view text,
                        std::string_view prefix, std::string* page = nullptr);
bool WriteWebResponse(const TWebHost& host, const std::string& page);
// Creates the file's folder (one level) when missing and writes the text; true when every
// byte was written.
bool WriteTextFile(const std::string& text, const std::string& fileName);

namespace webos {
bool WriteStandardOutput(const std::string& data);
bool WriteISAPIAnswer(void* ecb, const std::string& header, const std::string& page);
bool WriteFileShared(const std::string& fileName, const std::string& data);
bool CreateFolder(const std::string& folder);
bool FolderExists(const std::string& folder);
}  // namespace webos

}  // namespace errvane
