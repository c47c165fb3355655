#include "framework/vcl/Win.h"

#include <shellapi.h>

#include <atomic>
#include <cstring>

#include "crashreport/intercept/ErrvaneExceptionLog.h"
#include "crashreport/intercept/ErrvaneHook.h"
#include "crashreport/intercept/ErrvaneHostHooks.h"
#include "crashreport/intercept/ErrvaneUtils.h"

namespace errvane::hostos {

namespace {
const IMAGE_NT_HEADERS* Headers(std::uintptr_t module) {
  auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(module);
  if (!dos || dos->e_magic != IMAGE_DOS_SIGNATURE) return nullptr;
  auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(module + static_cast<std::uintptr_t>(dos->e_lfanew));
  return nt->Signature == IMAGE_NT_SIGNATURE ? nt : nullptr;
}
}  // namespace

bool IsConsoleSubsystem() {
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
  if (!real) {
    real = reinterpret_cast<TWriteFile>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "WriteFile")));
    gRealWriteFile = real;
  }
  if (ReporterFlags().Active && buffer && file && file == GetStdHandle(STD_OUTPUT_HANDLE)) {
    DWORD error = GetLastError();
    try {
      if (IsCGIApplication()) SetLastPageText(AnsiString(static_cast<const char*>(buffer), size));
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
  SetLastError(0);
  return GetEnvironmentVariableA(name, probe, sizeof probe) > 0 || GetLastError() != ERROR_ENVVAR_NOT_FOUND;
}

void InstallWriteFileHook() {
  void* previous = nullptr;
  HookImportInModules({""}, "kernel32.dll", true, previous, reinterpret_cast<void*>(&WriteFileHook), "WriteFile");
}

}  // namespace errvane::hostos
