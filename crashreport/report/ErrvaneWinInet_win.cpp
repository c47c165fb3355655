#include "crashreport/report/ErrvaneWinInet.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "framework/vcl/Win.h"

#include <wininet.h>

namespace errvane {

namespace wininet_detail {
std::mutex gInetLock;
HMODULE gInetLibrary = nullptr;
int gInetUsers = 0;
wininetos::TWinInetEntries gInet;
}  // namespace wininet_detail

const wininetos::TWinInetEntries& wininetos::WinInetEntries() { return wininet_detail::gInet; }

bool LoadWinInet() {
  using namespace wininet_detail;
  std::lock_guard<std::mutex> lock(gInetLock);
  if (gInetLibrary) {
    ++gInetUsers;
    return true;
  }
  HMODULE lib = ::LoadLibraryW(L"wininet.dll");
  if (!lib) return false;
  wininetos::TWinInetEntries e;
  struct {
    void** slot;
    const char* name;
  } const table[] = {
      {&e.InternetOpenA, "InternetOpenA"},
      {&e.InternetConnectA, "InternetConnectA"},
      {&e.HttpOpenRequestA, "HttpOpenRequestA"},
      {&e.HttpAddRequestHeadersA, "HttpAddRequestHeadersA"},
      {&e.HttpSendRequestA, "HttpSendRequestA"},
      {&e.HttpSendRequestExA, "HttpSendRequestExA"},
      {&e.InternetWriteFile, "InternetWriteFile"},
      {&e.HttpEndRequestA, "HttpEndRequestA"},
      {&e.HttpQueryInfoA, "HttpQueryInfoA"},
      {&e.InternetCloseHandle, "InternetCloseHandle"},
      {&e.InternetQueryOptionA, "InternetQueryOptionA"},
      {&e.InternetSetOptionA, "InternetSetOptionA"},
      {&e.FtpOpenFileA, "FtpOpenFileA"},
      {&e.InternetGetLastResponseInfoA, "InternetGetLastResponseInfoA"},
      {&e.InternetOpenUrlA, "InternetOpenUrlA"},
      {&e.InternetReadFile, "InternetReadFile"},
      {&e.InternetGetConnectedState, "InternetGetConnectedState"},
  };
  for (const auto& t : table) {
    *t.slot = reinterpret_cast<void*>(::GetProcAddress(lib, t.name));
    if (!*t.slot) {
      ::FreeLibrary(lib);
      return false;
    }
  }
  gInet = e;
  gInetLibrary = lib;
  gInetUsers = 1;
  return true;
}

void UnloadWinInet() {
  using namespace wininet_detail;
  std::lock_guard<std::mutex> lock(gInetLock);
  if (!gInetLibrary || --gInetUsers > 0) return;
  ::FreeLibrary(gInetLibrary);
  gInetLibrary = nullptr;
  gInet = wininetos::TWinInetEntries{};
}

std::string GetWinInetErrorText(int code) {
  auto info = reinterpret_cast<decltype(&::InternetGetLastResponseInfoA)>(wininet_detail::gInet.InternetGetLastResponseInfoA);
  if (info) {
    std::vector<char> buffer(3000);
    DWORD error = 0, size = static_cast<DWORD>(buffer.size());
    BOOL ok = info(&error, buffer.data(), &size);
    if (!ok && ::GetLastError() == ERROR_INSUFFICIENT_BUFFER && size < (1u << 20)) {
      buffer.resize(size + 100);
      size = static_cast<DWORD>(buffer.size());
      ok = info(&error, buffer.data(), &size);
    }
    if (ok && size > 0 && buffer[0]) return std::string(buffer.data(), std::min<std::size_t>(size, buffer.size()));
  }
  return WinInetErrorTableText(code);
}

}  // namespace errvane
