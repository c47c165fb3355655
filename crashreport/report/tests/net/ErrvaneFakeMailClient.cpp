// A mail client for the tests: its Simple MAPI entry points record what they are handed
// (subject, body, recipients, attachments with their bytes) into the file that
// ERRVANE_MAPI_RECORD names, copy the attachments into the folder that ERRVANE_MAPI_COPY
// names (when set), and report success; with ERRVANE_MAPI_FAIL set the sending fails (the
// way of a machine without a working mail client), with ERRVANE_MAPI_ABORT set the user
// cancelled the client's send dialog.
#include "framework/vcl/Win.h"

#include <mapi.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string FileBytes(const char* path) {
  std::string bytes;
  if (FILE* f = path ? std::fopen(path, "rb") : nullptr) {
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) bytes.append(buffer, n);
    std::fclose(f);
  }
  return bytes;
}

}  // namespace

extern "C" {

__declspec(dllexport) ULONG WINAPI MAPILogon(ULONG_PTR, LPSTR, LPSTR, FLAGS, ULONG, LPLHANDLE session) {
  *session = 1;
  return SUCCESS_SUCCESS;
}

__declspec(dllexport) ULONG WINAPI MAPILogoff(LHANDLE, ULONG_PTR, FLAGS, ULONG) { return SUCCESS_SUCCESS; }

__declspec(dllexport) ULONG WINAPI MAPISendMail(LHANDLE, ULONG_PTR, lpMapiMessage message, FLAGS flags, ULONG) {
  if (std::getenv("ERRVANE_MAPI_FAIL")) return MAPI_E_FAILURE;
  if (std::getenv("ERRVANE_MAPI_ABORT")) return MAPI_USER_ABORT;
  const char* target = std::getenv("ERRVANE_MAPI_RECORD");
  const char* copyFolder = std::getenv("ERRVANE_MAPI_COPY");
  FILE* out = target ? std::fopen(target, "wb") : nullptr;
  if (!out) return MAPI_E_FAILURE;
  std::fprintf(out, "flags=%lu\nsubject=%s\nbody=%s\n", static_cast<unsigned long>(flags),
               message->lpszSubject ? message->lpszSubject : "", message->lpszNoteText ? message->lpszNoteText : "");
  for (ULONG i = 0; i < message->nRecipCount; ++i)
    std::fprintf(out, "to=%s <%s> class=%lu\n", message->lpRecips[i].lpszName, message->lpRecips[i].lpszAddress,
                 static_cast<unsigned long>(message->lpRecips[i].ulRecipClass));
  for (ULONG i = 0; i < message->nFileCount; ++i) {
    std::string bytes = FileBytes(message->lpFiles[i].lpszPathName);
    std::fprintf(out, "file=%s size=%zu head=%.2s\n", message->lpFiles[i].lpszFileName, bytes.size(), bytes.c_str());
    if (copyFolder && message->lpFiles[i].lpszFileName) {
      std::string copy = std::string(copyFolder) + "\\" + message->lpFiles[i].lpszFileName;
      if (FILE* c = std::fopen(copy.c_str(), "wb")) {
        std::fwrite(bytes.data(), 1, bytes.size(), c);
        std::fclose(c);
      }
    }
  }
  std::fclose(out);
  return SUCCESS_SUCCESS;
}

}  // extern "C"
