/*
 * Answers the module registry's questions to Windows: which module holds an address, how large its
 * image is, which modules are loaded, and what its file and resources say. A module handle travels
 * as a plain integer equal to the module's base address, and 0 or an empty result stands for
 * failure. Most functions keep no state; the exception is the unload count, which a loader
 * callback raises and ModuleUnloadCount reads, so that a registry record is checked again only
 * after the count has moved.
 */
#include "framework/vcl/Win.h"

#include <psapi.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <vector>

#include "crashreport/intercept/ErrvaneModules.h"
#include "framework/os/Os.h"

namespace errvane {

std::uintptr_t ModuleHandleOfAddress(const void* address) {
  HMODULE module = nullptr;
  // The look-up takes no reference on the module, so nothing has to be released, but the result
  // does not keep the module loaded either.
  if (!address || !GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                      static_cast<LPCWSTR>(address), &module))
    return 0;
  return reinterpret_cast<std::uintptr_t>(module);
}

AnsiString GetLongModuleFileName(std::uintptr_t handle) {
  if (!handle) return {};
  wchar_t buf[MAX_PATH + 1] = {};
  DWORD n = GetModuleFileNameW(reinterpret_cast<HMODULE>(handle), buf, MAX_PATH);
  if (n == 0) return {};
  std::wstring name(buf, n);
  // "\\?\C:\..." keeps the drive letter and path.
  std::size_t q = name.find(L'?');
  // In "\\?\C:\app.dll" the '?' is at index 2 and the colon at 5; erasing the first 4 characters
  // leaves "C:\app.dll". A prefixed path without a colon stays whole.
  if (q != std::wstring::npos) {
    std::size_t colon = name.find(L':', q);
    if (colon != std::wstring::npos && colon > 0) name.erase(0, colon - 1);
  }
  wchar_t full[32768];
  DWORD m = GetLongPathNameW(name.c_str(), full, 32768);
  // On success the call returns the length without the terminator; for a short buffer it returns
  // the size needed, hence the upper bound. On failure the name stays as it was.
  if (m > 0 && m < 32768) name.assign(full, m);
  return fw::os::WideToAnsi(std::u16string(name.begin(), name.end()));
}

namespace {

std::atomic<std::uint64_t> gUnloads{0};

// The loader's notice of a module loaded (1) or unloaded (2); it runs under the loader's
// lock, so it only counts.
void NTAPI NoteModuleNotice(ULONG reason, const void*, void*) {
  if (reason == 2) gUnloads.fetch_add(1, std::memory_order_relaxed);
}

// The loader's notices, asked for on the first count and given up when this module goes
// (a library that carries the reporter may be unloaded: the loader must not call into it
// afterwards).
class TUnloadWatch {
 public:
  TUnloadWatch() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (!ntdll) return;
    auto reg = reinterpret_cast<Register>(reinterpret_cast<void*>(GetProcAddress(ntdll, "LdrRegisterDllNotification")));
    unregister_ =
        reinterpret_cast<Unregister>(reinterpret_cast<void*>(GetProcAddress(ntdll, "LdrUnregisterDllNotification")));
    // Registration goes ahead only when the matching unregister function was found too, since the
    // destructor needs it. A nonzero status means failure: the cookie is cleared, which makes
    // Watching() false and leaves nothing to unregister.
    if (reg && unregister_ && reg(0, &NoteModuleNotice, nullptr, &cookie_) != 0) cookie_ = nullptr;
  }
  ~TUnloadWatch() {
    if (cookie_) unregister_(cookie_);
  }
  // A copy would hold the same cookie and unregister it a second time.
  TUnloadWatch(const TUnloadWatch&) = delete;
  TUnloadWatch& operator=(const TUnloadWatch&) = delete;
  bool Watching() const { return cookie_ != nullptr; }

 private:
  using Register = LONG(NTAPI*)(ULONG, void(NTAPI*)(ULONG, const void*, void*), void*, void**);
  using Unregister = LONG(NTAPI*)(void*);
  Unregister unregister_ = nullptr;
  void* cookie_ = nullptr;
};

bool WatchingUnloads() {
  // Built on the first call, so counting starts there; destroyed when this module goes, which ends
  // the notices.
  static const TUnloadWatch watch;
  return watch.Watching();
}

}  // namespace

std::uint64_t ModuleUnloadCount() {
  // Without the loader's notices every look-up checks its record.
  static std::atomic<std::uint64_t> unknown{0};
  // Each call gives a new value, first 0x8000000000000001, then ...02, so a count stored in a
  // record never matches the next one. The top bit keeps these values apart from real counts.
  if (!WatchingUnloads()) return ++unknown | (std::uint64_t{1} << 63);
  return gUnloads.load(std::memory_order_relaxed);
}

std::size_t GetModuleImageSize(std::uintptr_t handle) {
  MODULEINFO mi{};
  if (!handle || !GetModuleInformation(GetCurrentProcess(), reinterpret_cast<HMODULE>(handle), &mi, sizeof mi))
    return 0;
  return mi.SizeOfImage;
}

}  // namespace errvane

namespace errvane {

std::vector<std::uintptr_t> ListProcessModules() {
  std::vector<std::uintptr_t> result;
  HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, GetCurrentProcessId());
  if (!process) return result;
  DWORD needed = 0;
  // The first call passes no buffer and only learns the bytes needed.
  if (EnumProcessModules(process, nullptr, 0, &needed) && needed > 0) {
    // Modules may be loaded between the two calls, so 16 spare slots are added.
    std::vector<HMODULE> modules(needed / sizeof(HMODULE) + 16);
    if (EnumProcessModules(process, modules.data(), static_cast<DWORD>(modules.size() * sizeof(HMODULE)), &needed)) {
      // The second call reports the bytes needed even beyond the buffer. With 8-byte handles, 40
      // modules give 56 slots; if 60 are loaded by then, only 56 are read.
      std::size_t n = std::min<std::size_t>(needed / sizeof(HMODULE), modules.size());
      for (std::size_t i = 0; i < n; ++i) result.push_back(reinterpret_cast<std::uintptr_t>(modules[i]));
    }
  }
  CloseHandle(process);
  return result;
}

bool HasPackageResources(const AnsiString& fileName) {
  if (fileName.empty()) return false;
  std::u16string wide = fw::os::AnsiToWide(fileName);
  // Mapped as data, the file's resources can be searched without running its entry point.
  HMODULE data = LoadLibraryExW(reinterpret_cast<LPCWSTR>(wide.c_str()), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (!data) return false;
  bool has = FindResourceW(data, L"PACKAGEINFO", MAKEINTRESOURCEW(10)) &&
             FindResourceW(data, L"PACKAGEOPTIONS", MAKEINTRESOURCEW(10));
  FreeLibrary(data);
  return has;
}

std::uintptr_t ResolveForwardedExport(std::uintptr_t handle, const AnsiString& name) {
  if (!handle || name.empty()) return 0;
  // GetProcAddress follows the forwarding itself, so the address may lie in another module than
  // the handle's.
  return reinterpret_cast<std::uintptr_t>(
      reinterpret_cast<void*>(GetProcAddress(reinterpret_cast<HMODULE>(handle), name.c_str())));
}

}  // namespace errvane

#include "crashreport/intercept/ErrvaneUtils.h"

namespace errvane {

bool ReadDataResource(std::uintptr_t handle, std::string& data) {
  data.clear();
  HMODULE module = reinterpret_cast<HMODULE>(handle);
  // A null module would make Windows search the executable's resources, so handle 0 is turned away
  // first.
  HRSRC info = module ? FindResourceW(module, L"ErrvaneDATA", MAKEINTRESOURCEW(10)) : nullptr;
  if (!info) return false;
  DWORD size = SizeofResource(module, info);
  HGLOBAL loaded = LoadResource(module, info);
  const void* p = loaded ? LockResource(loaded) : nullptr;
  if (!p || size < 4 || size > (256u << 20)) return false;
  data.resize(size);
  // A failed read may leave part of the block copied; clearing it keeps false paired with empty
  // data.
  if (!SafeRead(p, data.data(), size)) {
    data.clear();
    return false;
  }
  return true;
}

}  // namespace errvane

namespace errvane {

std::uintptr_t ModuleHandleOfName(const AnsiString& name) {
  if (name.empty()) return 0;
  return reinterpret_cast<std::uintptr_t>(GetModuleHandleA(name.c_str()));
}

}  // namespace errvane

namespace errvane {

bool ReadVersionFacts(const AnsiString& fileName, AnsiString& description, AnsiString& version) {
  description.clear();
  version.clear();
  DWORD ignored = 0;
  DWORD size = fileName.empty() ? 0 : GetFileVersionInfoSizeA(fileName.c_str(), &ignored);
  if (size == 0 || size > (16u << 20)) return false;
  std::vector<char> data(size);
  if (!GetFileVersionInfoA(fileName.c_str(), 0, size, data.data())) return false;
  void* value = nullptr;
  UINT length = 0;
  // The query returns pointers into the data buffer, which must therefore outlive each use of
  // value.
  if (VerQueryValueA(data.data(), "\\", &value, &length) && value && length >= sizeof(VS_FIXEDFILEINFO)) {
    const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
    if (fixed->dwSignature == 0xFEEF04BDu && (fixed->dwFileVersionMS || fixed->dwFileVersionLS)) {
      char text[64];
      std::snprintf(text, sizeof text, "%u.%u.%u.%u", HIWORD(fixed->dwFileVersionMS), LOWORD(fixed->dwFileVersionMS),
                    HIWORD(fixed->dwFileVersionLS), LOWORD(fixed->dwFileVersionLS));
      version = text;
    }
  }
  // The description in the first language the resource lists.
  if (VerQueryValueA(data.data(), "\\VarFileInfo\\Translation", &value, &length) && value && length >= 4) {
    const auto* pair = static_cast<const WORD*>(value);
    char key[64];
    // Language 0x0409 with code page 0x04B0 gives the key part "040904b0".
    std::snprintf(key, sizeof key, "\\StringFileInfo\\%04x%04x\\FileDescription", pair[0], pair[1]);
    if (VerQueryValueA(data.data(), key, &value, &length) && value && length > 0) {
      const char* text = static_cast<const char*>(value);
      const char* end = data.data() + data.size();
      std::size_t n = 0;
      // Within the resource, up to its terminating zero.
      if (text >= data.data())
        while (n < length && text + n < end && text[n]) ++n;
      description.assign(text, n);
    }
  }
  // True means the resource was read; either text may still be empty.
  return true;
}

}  // namespace errvane
