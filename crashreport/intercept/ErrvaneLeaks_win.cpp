// The leak tracker's platform parts on Windows.
#include <cstdint>

#include "crashreport/intercept/ErrvaneLeaks.h"
#include "framework/vcl/Win.h"

namespace errvane {

void LeakMessageBox(const char* text) {
  // With MB_SERVICE_NOTIFICATION the box must have no owner window, so the first argument has to
  // stay null.
  MessageBoxA(nullptr, text, "Error", MB_ICONEXCLAMATION | MB_TASKMODAL | MB_TOPMOST | MB_SERVICE_NOTIFICATION);
}

std::uintptr_t LeakMainModule() { return reinterpret_cast<std::uintptr_t>(GetModuleHandleW(nullptr)); }

std::uint8_t ReadLeakOptionsOfModule(void* module, bool* useMainModule) {
  // Set before the first return, so a module without the resource leaves the flag false and gives
  // 0, as does a resource that cannot be locked.
  if (useMainModule) *useMainModule = false;
  HMODULE h = static_cast<HMODULE>(module);
  HRSRC res = FindResourceA(h, "ErrvaneDATA", reinterpret_cast<LPCSTR>(RT_RCDATA));
  if (!res) return 0;
  HGLOBAL g = LoadResource(h, res);
  DWORD size = SizeofResource(h, res);
  const void* data = g ? LockResource(g) : nullptr;
  return data ? ReadLeakOptions(data, size, useMainModule) : 0;
}

}  // namespace errvane
