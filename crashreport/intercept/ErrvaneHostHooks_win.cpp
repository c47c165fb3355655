#include "framework/vcl/Win.h"

#include <shellapi.h>

#include <cstring>

#include "crashreport/intercept/ErrvaneExceptionLog.h"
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

}  // namespace errvane::hostos
