// A small ISAPI extension that carries the reporter, for the test that loads it as a web
// server would. It starts the reporter when the server asks for its version. Each request
// names what the extension does in its query string:
//   "page"    writes a page of its own to the client;
//   "fail"    fails while making the page (the reporter answers with its error page);
//   "silent"  fails the same way with no dialog kind set (the page then shows the message).
#include "framework/vcl/Win.h"

#include <httpext.h>

#include <cstring>
#include <string>

#include "crashreport/intercept/ErrvaneExceptionLog.h"
#include "crashreport/intercept/ErrvaneHostHooks.h"
#include "crashreport/intercept/ErrvaneOptions.h"
#include "framework/rtl/SysUtils.h"

namespace {

const char kOwnPage[] = "<html><body>the extension's own page</body></html>";

void WriteOwnPage(EXTENSION_CONTROL_BLOCK* ecb) {
  DWORD size = sizeof kOwnPage - 1;
  ecb->WriteClient(ecb->ConnID, const_cast<char*>(kOwnPage), &size, HSE_IO_SYNC);
}

__attribute__((noinline)) void MakePage(const char* query) {
  if (std::strcmp(query, "page") == 0) return;
  throw fw::Exception(u"Request failed <7> & stopped.");
}

}  // namespace

extern "C" __declspec(dllexport) BOOL WINAPI GetExtensionVersion(HSE_VERSION_INFO* version) {
  version->dwExtensionVersion = MAKELONG(0, 1);
  std::strcpy(version->lpszExtensionDesc, "Errvane test extension");
  errvane::StartReporter();
  if (!errvane::ReporterFlags().Active) return FALSE;
  errvane::TErrvaneModuleOptions& o = errvane::CurrentErrvaneOptions();
  o.SetAutoCrashAction(0);
  o.SetKeepLogFile(false);
  o.SetMailMode(0);
  o.SetWebMode(0);
  return TRUE;
}

extern "C" __declspec(dllexport) DWORD WINAPI HttpExtensionProc(EXTENSION_CONTROL_BLOCK* ecb) {
  const char* query = ecb->lpszQueryString ? ecb->lpszQueryString : "";
  errvane::CurrentErrvaneOptions().SetDialogKind(std::strcmp(query, "silent") == 0 ? 0 : 2);
  try {
    MakePage(query);
    WriteOwnPage(ecb);
  } catch (...) {
    // A web framework hands what its request failed with to the reporter in the same way.
    errvane::ManageCaughtException(0);
    return HSE_STATUS_ERROR;
  }
  return HSE_STATUS_SUCCESS;
}

// What the reporter kept as the extension's last page.
extern "C" __declspec(dllexport) int WINAPI ErrvaneTestLastPage(char* buffer, int size) {
  std::string page = errvane::LastPageText();
  if (size <= 0) return static_cast<int>(page.size());
  int n = static_cast<int>(std::min<std::size_t>(page.size(), static_cast<std::size_t>(size - 1)));
  std::memcpy(buffer, page.data(), static_cast<std::size_t>(n));
  buffer[n] = '\0';
  return n;
}

extern "C" __declspec(dllexport) BOOL WINAPI TerminateExtension(DWORD) { return TRUE; }
