/*
 * Sends the report mail on Windows, either through a Simple MAPI library loaded at run time or by
 * starting the command registered for "mailto". The MAPI route finds the library, logs on,
 * describes recipients and files, sends and logs off, with guard objects undoing the folder change
 * and the library load on every return. The shell route builds a command line, starts it and stays
 * until that process ends. Both expand variables in subject and body, and both report failures as
 * internal errors.
 */
#include "crashreport/report/ErrvaneMail.h"

#include <vector>

#include "crashreport/intercept/ErrvaneInternalErrors.h"
#include "crashreport/intercept/ErrvaneUtils.h"
#include "framework/os/Os.h"
#include "framework/vcl/Win.h"

#include <mapi.h>

namespace errvane {

namespace mail_detail {

// The mail client's library: the default client's "DLLPath" under the current user, else
// under the machine; variables expanded.
std::string MailClientLibrary() {
  for (std::uintptr_t root : {std::uintptr_t(0x80000001u), std::uintptr_t(0x80000002u)}) {
    std::string client = ReadRegistryString(root, "SOFTWARE\\Clients\\Mail", "");
    // A root without a default client, or whose client has no "DLLPath", passes the search on to
    // the next root.
    if (client.empty()) continue;
    std::string path = ReadRegistryString(root, "SOFTWARE\\Clients\\Mail\\" + client, "DLLPath");
    if (!path.empty()) return ExpandVariables(path);
  }
  // An empty path sends SendMAPIMail straight to mapi32.dll.
  return {};
}

std::string BareName(const std::string& path) {
  std::size_t p = path.find_last_of("\\/");
  return p == std::string::npos ? path : path.substr(p + 1);
}

// Runs of control characters become one blank.
std::string FoldSubject(const std::string& text) {
  std::string out;
  bool run = false;
  for (char c : text) {
    // The cast keeps bytes of 128 or more from counting as negative and so as control characters.
    // "a", CR, LF, "b" becomes "a b", while ordinary blanks are kept, however many follow each
    // other.
    bool control = static_cast<unsigned char>(c) < 32;
    if (!control) out += c;
    else if (!run) out += ' ';
    run = control;
  }
  return out;
}

// Remembers the current folder and sets it again on destruction. SendMAPIMail declares it first,
// so it is destroyed last, after the mail library has been freed.
struct TRestoreFolder {
  char folder[MAX_PATH * 2] = {};
  TRestoreFolder() { ::GetCurrentDirectoryA(sizeof folder, folder); }
  ~TRestoreFolder() { ::SetCurrentDirectoryA(folder); }
};

}  // namespace mail_detail

bool SendMAPIMail(const std::string& recipients, const std::string& subjectText, const std::string& bodyText,
                  const std::vector<std::string>& attachments, const TErrvaneMailClient& client) {
  mail_detail::TRestoreFolder restore;  // mail clients change the current folder
  std::string subject = mail_detail::FoldSubject(ExpandVariables(subjectText));
  std::string body = ExpandVariables(bodyText);
  std::vector<AnsiString> to;
  SplitString(recipients, ",;", false, false, to);
  HMODULE lib = nullptr;
  std::string path = mail_detail::MailClientLibrary();
  if (!path.empty()) lib = ::LoadLibraryW(fw::WideCStr(fw::os::AnsiToWide(path)));
  // Also reached when the registered client's library is named but cannot be loaded.
  if (!lib) lib = ::LoadLibraryW(L"mapi32.dll");
  if (!lib) {
    ReportMAPIError("Cannot open the MAPI dll.");
    return false;
  }
  // Unloads the library on every return below. The three function pointers are valid only while
  // this guard lives.
  struct TFree {
    HMODULE h;
    ~TFree() { ::FreeLibrary(h); }
  } freeLib{lib};
  auto logon = reinterpret_cast<LPMAPILOGON>(reinterpret_cast<void*>(::GetProcAddress(lib, "MAPILogon")));
  auto logoff = reinterpret_cast<LPMAPILOGOFF>(reinterpret_cast<void*>(::GetProcAddress(lib, "MAPILogoff")));
  auto send = reinterpret_cast<LPMAPISENDMAIL>(reinterpret_cast<void*>(::GetProcAddress(lib, "MAPISendMail")));
  if (!logon || !logoff || !send) {
    ReportMAPIError("Cannot found the MAPI functions.");
    return false;
  }
  HWND parent = nullptr;
  void* main = FindProcessMainWindow(::GetCurrentProcessId());
  // A main window that belongs to another thread is not used as the parent; the handle then stays
  // null.
  if (main && ::GetWindowThreadProcessId(static_cast<HWND>(main), nullptr) == ::GetCurrentThreadId())
    parent = static_cast<HWND>(main);
  LHANDLE session = 0;
  // No profile or password is given, so the flag lets the client ask the user for them. After a
  // successful logon there is no early return before the logoff, so the session is closed whatever
  // the send returns.
  if (logon(reinterpret_cast<ULONG_PTR>(parent), nullptr, nullptr, MAPI_LOGON_UI, 0, &session) != SUCCESS_SUCCESS) {
    ReportMAPIError("Cannot LogOn into the MAPI service.");
    return false;
  }
  // Names and addresses each take at most 256 characters; more than 32 files are not sent.
  std::vector<std::string> names, addresses, paths, fileNames;
  for (const std::string& r : to) {
    names.push_back(r.substr(0, 256));
    // The prefix counts towards the 256 characters, which leaves 251 for the address itself.
    addresses.push_back(("SMTP:" + r).substr(0, 256));
  }
  for (const std::string& a : attachments) {
    // Skipped files take none of the 32 places. Paths and file names are added together, so one
    // index fits both.
    if (a.empty() || !fw::os::FileExists(fw::os::AnsiToWide(a)) || paths.size() >= 32) continue;
    paths.push_back(a);
    fileNames.push_back(client.SentFileName ? client.SentFileName(a) : mail_detail::BareName(a));
  }
  // The descriptors hold bare pointers into the strings above. Those vectors must not grow from
  // here on, because a reallocation would leave the pointers dangling.
  std::vector<MapiRecipDesc> recips(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    recips[i] = MapiRecipDesc{};
    recips[i].ulRecipClass = MAPI_TO;
    recips[i].lpszName = names[i].data();
    recips[i].lpszAddress = addresses[i].data();
  }
  std::vector<MapiFileDesc> files(paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    files[i] = MapiFileDesc{};
    // This position tells Simple MAPI that the attachment has no particular place in the body
    // text.
    files[i].nPosition = 0xFFFFFFFFu;
    files[i].lpszPathName = paths[i].data();
    files[i].lpszFileName = fileNames[i].data();
  }
  MapiMessage message{};
  message.lpszSubject = subject.data();
  message.lpszNoteText = body.data();
  message.nRecipCount = static_cast<ULONG>(recips.size());
  message.lpRecips = recips.empty() ? nullptr : recips.data();
  message.nFileCount = static_cast<ULONG>(files.size());
  message.lpFiles = files.empty() ? nullptr : files.data();
  ULONG flags = MAPI_LOGON_UI | (client.ShowClientDialog ? MAPI_DIALOG : 0);
  ULONG rc = send(session, reinterpret_cast<ULONG_PTR>(parent), &message, flags, 0);
  logoff(session, reinterpret_cast<ULONG_PTR>(parent), 0, 0);
  // A user who cancels the mail has made a decision, so that counts as success and reports no
  // error.
  if (rc != SUCCESS_SUCCESS && rc != MAPI_USER_ABORT) {
    ReportMAPIError("Cannot send the MAPI message.");
    return false;
  }
  return true;
}

bool SendMailViaShell(const std::string& recipients, const std::string& subject, const std::string& body,
                      const std::string& reportText) {
  std::string templ = ExpandVariables(ReadRegistryString(0x80000000u, "mailto\\shell\\open\\command", ""));
  std::string command = BuildMailtoCommand(templ, recipients, ExpandVariables(subject), ExpandVariables(body), reportText);
  STARTUPINFOA si{};
  si.cb = sizeof si;
  // Without this flag the wShowWindow value would be ignored.
  si.dwFlags = STARTF_USESHOWWINDOW;
  si.wShowWindow = SW_SHOWMAXIMIZED;
  PROCESS_INFORMATION pi{};
  // CreateProcess takes a writable, zero-terminated buffer, hence the copy.
  std::vector<char> line(command.begin(), command.end());
  line.push_back('\0');
  if (!::CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_DEFAULT_ERROR_MODE | NORMAL_PRIORITY_CLASS,
                        nullptr, nullptr, &si, &pi)) {
    ReportError(TErrvaneErrorCode::eeEmailShellError, fw::os::WideToAnsi(fw::os::SysErrorMessage(::GetLastError())));
    return false;
  }
  ::WaitForInputIdle(pi.hProcess, 10000);
  ::WaitForSingleObject(pi.hProcess, 2000);
  // Up to 12 seconds may have passed by now. The window is put on top of the others with its
  // position and size unchanged.
  if (void* w = FindProcessMainWindow(pi.dwProcessId))
    ::SetWindowPos(static_cast<HWND>(w), HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  DWORD code = 0;
  // This wait has no time limit, so the calling thread is held until the mail program ends. The
  // exit code only has to be readable; its value does not affect the result.
  bool ok = ::WaitForSingleObject(pi.hProcess, INFINITE) == WAIT_OBJECT_0 && ::GetExitCodeProcess(pi.hProcess, &code);
  ::CloseHandle(pi.hThread);
  ::CloseHandle(pi.hProcess);
  return ok;
}

}  // namespace errvane
