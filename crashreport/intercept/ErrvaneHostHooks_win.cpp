/*
 * Tells the kind of host from PE headers, exports, command line and environment, and captures the
 * page a web program writes. Two paths lead to the last page text: an import hook on WriteFile for
 * CGI output, and a detour of HttpExtensionProc that swaps the WriteClient pointer in a request's
 * control block. Both write hooks take their copy first and then pass the call on to the real
 * routine, whose address sits in an atomic that threads can share.
 */
#include "framework/vcl/Win.h"

#include <httpext.h>
#include <shellapi.h>

#include <atomic>
#include <cstring>

#include "crashreport/intercept/ErrvaneExceptionLog.h"
#include "crashreport/intercept/ErrvaneHook.h"
#include "crashreport/intercept/ErrvaneHostHooks.h"
#include "crashreport/intercept/ErrvaneUtils.h"
#include "crashreport/report/ErrvaneReportLog.h"
#include "crashreport/report/ErrvaneWebPages.h"

namespace errvane::hostos {

namespace {
// Null when the module is null or a signature does not match, so callers test the result before
// reading a field.
const IMAGE_NT_HEADERS* Headers(std::uintptr_t module) {
  auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(module);
  if (!dos || dos->e_magic != IMAGE_DOS_SIGNATURE) return nullptr;
  auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(module + static_cast<std::uintptr_t>(dos->e_lfanew));
  return nt->Signature == IMAGE_NT_SIGNATURE ? nt : nullptr;
}
}  // namespace

bool IsConsoleSubsystem() {
  // The subsystem is that of the process's executable, even when this code sits in a DLL.
  const IMAGE_NT_HEADERS* nt = Headers(reinterpret_cast<std::uintptr_t>(GetModuleHandleW(nullptr)));
  return nt && nt->OptionalHeader.Subsystem == IMAGE_SUBSYSTEM_WINDOWS_CUI;
}

bool ExportsHttpExtensionProc() {
  std::uintptr_t module = ThisModule();
  const IMAGE_NT_HEADERS* nt = Headers(module);
  if (!nt || !(nt->FileHeader.Characteristics & IMAGE_FILE_DLL)) return false;
  return GetProcAddress(reinterpret_cast<HMODULE>(module), "HttpExtensionProc") != nullptr;
}

AnsiString CommandLineParameter(int index) {
  int count = 0;
  LPWSTR* args = CommandLineToArgvW(GetCommandLineW(), &count);
  AnsiString result;
  if (args && index >= 0 && index < count) {
    int n = WideCharToMultiByte(CP_ACP, 0, args[index], -1, nullptr, 0, nullptr, nullptr);
    // The count includes the terminating NUL: "abc" gives 4 and the string is sized to 3. An empty
    // argument gives 1 and a failed conversion 0, and both leave the result empty.
    if (n > 1) {
      result.resize(static_cast<std::size_t>(n - 1));
      WideCharToMultiByte(CP_ACP, 0, args[index], -1, result.data(), n, nullptr, nullptr);
    }
  }
  if (args) LocalFree(args);
  return result;
}

namespace {
using TWriteFile = BOOL(WINAPI*)(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED);
std::atomic<TWriteFile> gRealWriteFile{nullptr};

BOOL WINAPI WriteFileHook(HANDLE file, LPCVOID buffer, DWORD size, LPDWORD done, LPOVERLAPPED overlapped) {
  TWriteFile real = gRealWriteFile.load();
  // Looked up on the first call; threads that race here store the same address.
  if (!real) {
    real = reinterpret_cast<TWriteFile>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "WriteFile")));
    gRealWriteFile = real;
  }
  if (ReporterFlags().Active && buffer && file && file == GetStdHandle(STD_OUTPUT_HANDLE)) {
    DWORD error = GetLastError();
    try {
      if (IsCGIApplication()) {
        AnsiString page(static_cast<const char*>(buffer), size);
        SetLastPageText(page);
        // The file outlives a crash of the request; the flow reads the page back from it.
        if (const TErrvaneModuleOptions* o = RunningModuleOptions()) SaveLastHTMLPage(*o, page);
      }
    } catch (...) {
      // Capturing the page never affects the output.
    }
    SetLastError(error);
  }
  return real(file, buffer, size, done, overlapped);
}
}  // namespace

bool HasEnvironmentVariable(const char* name) {
  char probe[2];
  // An empty value also returns 0, so the last error is cleared first and then tells an empty
  // variable from a missing one. A value too long for the probe returns the size it needs, which
  // counts as present too.
  SetLastError(0);
  return GetEnvironmentVariableA(name, probe, sizeof probe) > 0 || GetLastError() != ERROR_ENVVAR_NOT_FOUND;
}

namespace {
using THttpExtensionProc = DWORD(WINAPI*)(EXTENSION_CONTROL_BLOCK*);
using TWriteClient = BOOL(WINAPI*)(HCONN, LPVOID, LPDWORD, DWORD);
std::atomic<THttpExtensionProc> gReplacedExtensionProc{nullptr};
std::atomic<TWriteClient> gPreviousWriteClient{nullptr};

// What the extension writes to the client is its last page, unless it is the reporter's own
// error page.
BOOL WINAPI WriteClientHook(HCONN connection, LPVOID buffer, LPDWORD bytes, DWORD reserved) {
  if (!WritingWebAnswer() && buffer && bytes) {
    DWORD error = GetLastError();
    try {
      // The size is read before the call is passed on, because WriteClient overwrites it with the
      // count sent.
      SetLastPageText(AnsiString(static_cast<const char*>(buffer), *bytes));
    } catch (...) {
      // Capturing the page never affects the response.
    }
    SetLastError(error);
  }
  TWriteClient previous = gPreviousWriteClient.load();
  return previous ? previous(connection, buffer, bytes, reserved) : FALSE;
}

// Every request passes here first: the reporter answers a failed request through this
// request's control block, and sees what the extension writes.
DWORD WINAPI HttpExtensionProcHook(EXTENSION_CONTROL_BLOCK* ecb) {
  if (ecb) {
    SetServerECB(ecb);
    // A control block that already carries the hook is left alone: storing the hook as its own
    // predecessor would make it call itself without end.
    if (ecb->WriteClient && ecb->WriteClient != &WriteClientHook) {
      gPreviousWriteClient = ecb->WriteClient;
      ecb->WriteClient = &WriteClientHook;
    }
  }
  return gReplacedExtensionProc.load()(ecb);
}
}  // namespace

void InstallISAPIHook() {
  // Once a replaced procedure is stored, a further call returns here and does not detour it again.
  if (gReplacedExtensionProc.load() || !ExportsHttpExtensionProc()) return;
  void* proc = reinterpret_cast<void*>(GetProcAddress(reinterpret_cast<HMODULE>(ThisModule()), "HttpExtensionProc"));
  gReplacedExtensionProc = reinterpret_cast<THttpExtensionProc>(
      HookProcedure(proc, reinterpret_cast<void*>(&HttpExtensionProcHook), "HttpExtensionProc"));
}

void InstallWriteFileHook() {
  // The address handed back here is not kept, since WriteFileHook looks up the real routine
  // itself.
  void* previous = nullptr;
  HookImportInModules({""}, "kernel32.dll", true, previous, reinterpret_cast<void*>(&WriteFileHook), "WriteFile");
}

}  // namespace errvane::hostos
