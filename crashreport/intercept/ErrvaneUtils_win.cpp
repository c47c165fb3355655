// Memory readability on Windows: the protection of every region the range touches.
#include "crashreport/intercept/ErrvaneUtils.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "framework/vcl/Win.h"

namespace errvane {

namespace {

bool RegionReadable(const MEMORY_BASIC_INFORMATION& mbi) {
  if (mbi.State != MEM_COMMIT) return false;
  if (mbi.Protect & (PAGE_GUARD | PAGE_NOCACHE)) return false;
  const DWORD kinds = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE | PAGE_EXECUTE_READ |
                      PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
  return (mbi.Protect & kinds) != 0;
}

// Bytes readable from `address`, looking at no more than `size`.
std::size_t ReadableSpan(const void* address, std::size_t size) {
  std::size_t done = 0;
  auto at = reinterpret_cast<std::uintptr_t>(address);
  while (done < size) {
    MEMORY_BASIC_INFORMATION mbi;
    if (VirtualQuery(reinterpret_cast<const void*>(at + done), &mbi, sizeof mbi) != sizeof mbi) break;
    if (!RegionReadable(mbi)) break;
    std::uintptr_t end = reinterpret_cast<std::uintptr_t>(mbi.BaseAddress) + mbi.RegionSize;
    if (end <= at + done) break;
    done += end - (at + done);
  }
  return done < size ? done : size;
}

}  // namespace

bool QueryCodeRegion(const void* address, std::uintptr_t& base, std::uintptr_t& end) {
  MEMORY_BASIC_INFORMATION mbi;
  base = end = reinterpret_cast<std::uintptr_t>(address);
  if (VirtualQuery(address, &mbi, sizeof mbi) != sizeof mbi) {
    end = base + 1;
    return false;
  }
  base = reinterpret_cast<std::uintptr_t>(mbi.BaseAddress);
  end = base + mbi.RegionSize;
  const DWORD code = PAGE_EXECUTE | PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
  return RegionReadable(mbi) && (mbi.Protect & code) != 0;
}

bool IsMemoryReadable(const void* address, std::size_t size) {
  if (size == 0) return true;
  if (!address) return false;
  return ReadableSpan(address, size) == size;
}

std::size_t SafeReadPartial(const void* address, void* buffer, std::size_t size) {
  if (!address || size == 0) return 0;
  std::size_t n = ReadableSpan(address, size);
  // The pages were readable a moment ago; ReadProcessMemory still refuses instead of
  // faulting if another thread has just released them.
  SIZE_T got = 0;
  if (n && !ReadProcessMemory(GetCurrentProcess(), address, buffer, n, &got)) {
    // A partial copy reports failure; trust only what it says it copied.
    return static_cast<std::size_t>(got);
  }
  return static_cast<std::size_t>(got);
}

}  // namespace errvane

namespace errvane {

AnsiString GetExeFileName() {
  const char* cmd = GetCommandLineA();
  if (!cmd) return {};
  AnsiString s(cmd);
  std::size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  if (i < s.size() && s[i] == '"') {
    std::size_t end = s.find('"', i + 1);
    return s.substr(i + 1, end == AnsiString::npos ? AnsiString::npos : end - i - 1);
  }
  std::size_t end = s.find_first_of(" \t", i);
  return s.substr(i, end == AnsiString::npos ? AnsiString::npos : end - i);
}

}  // namespace errvane

namespace errvane {

std::uint64_t FileWriteTimeUtc(const AnsiString& name);
unsigned UserAnsiCodePage();
AnsiString LastResortAppDataFolder();

// The root of the current drive.
AnsiString LastResortAppDataFolder() { return "\\"; }

AnsiString GetSpecialFolder(int id) {
  // Loaded for the call only: the shell's folder library is not part of every system.
  HMODULE lib = LoadLibraryA("shfolder.dll");
  if (!lib) return {};
  using TGetFolderPath = HRESULT(WINAPI*)(HWND, int, HANDLE, DWORD, LPSTR);
  auto fn = reinterpret_cast<TGetFolderPath>(reinterpret_cast<void*>(GetProcAddress(lib, "SHGetFolderPathA")));
  char buf[MAX_PATH + 1] = {};
  AnsiString result;
  if (fn && fn(nullptr, id, nullptr, 0, buf) == S_OK) {
    buf[MAX_PATH] = '\0';
    result = buf;
  }
  FreeLibrary(lib);
  return result;
}

AnsiString GetWindowsFolder() {
  char buf[MAX_PATH + 1] = {};
  UINT n = GetWindowsDirectoryA(buf, MAX_PATH);
  return n > 0 && n <= MAX_PATH ? AnsiString(buf, n) : AnsiString();
}

AnsiString ExpandLongFileName(std::string_view path) {
  AnsiString p(path);
  if (p.find('~') == AnsiString::npos) return p;
  // The drive ("C:") or share ("\\server\share") stays; every component after it is looked
  // up in turn.
  std::size_t start;
  if (p.size() >= 2 && p[1] == ':') {
    start = 2;
  } else if (p.rfind("\\\\", 0) == 0) {
    start = p.find('\\', 2);
    start = start == AnsiString::npos ? p.size() : p.find('\\', start + 1);
    if (start == AnsiString::npos) start = p.size();
  } else {
    start = 0;
  }
  AnsiString result = p.substr(0, start);
  std::size_t i = start;
  while (i < p.size()) {
    if (p[i] == '\\') {
      result += '\\';
      ++i;
      continue;
    }
    std::size_t end = p.find('\\', i);
    if (end == AnsiString::npos) end = p.size();
    AnsiString part = p.substr(i, end - i);
    WIN32_FIND_DATAA fd;
    HANDLE h = part.find_first_of("*?") == AnsiString::npos && part != "." && part != ".."
                   ? FindFirstFileA((result + part).c_str(), &fd)
                   : INVALID_HANDLE_VALUE;
    if (h == INVALID_HANDLE_VALUE) return result + p.substr(i);
    FindClose(h);
    result += fd.cFileName;
    i = end;
  }
  return result;
}

std::uint64_t FileWriteTimeUtc(const AnsiString& name) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExA(name.c_str(), GetFileExInfoStandard, &data)) return 0;
  return (static_cast<std::uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
}

unsigned UserAnsiCodePage() {
  char buf[16] = {};
  if (GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_IDEFAULTANSICODEPAGE, buf, sizeof buf) <= 0) return 0;
  buf[sizeof buf - 1] = '\0';
  return static_cast<unsigned>(std::strtoul(buf, nullptr, 10));
}

AnsiString ReadRegistryString(std::uintptr_t root, std::string_view subKey, std::string_view name) {
  AnsiString key(subKey);
  if (!key.empty() && key[0] == '\\') key.erase(0, 1);
  AnsiString value(name);
  HKEY h = nullptr;
  if (RegOpenKeyExA(reinterpret_cast<HKEY>(root), key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS) return {};
  AnsiString result;
  // The value may change between asking for its size and reading it: a few tries.
  for (int attempt = 0; attempt < 3; ++attempt) {
    DWORD type = 0, size = 0;
    if (RegQueryValueExA(h, value.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS) break;
    if ((type != REG_SZ && type != REG_EXPAND_SZ) || size > kMaxRegistryValue) break;
    std::string data(static_cast<std::size_t>(size) + 1, '\0');
    DWORD got = size;
    LONG rc = RegQueryValueExA(h, value.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &got);
    if (rc == ERROR_MORE_DATA) continue;
    if (rc != ERROR_SUCCESS || got > size) break;
    data.resize(got);
    // Stored text need not end with its terminating zero: only a zero is dropped, never a
    // character, and the text ends at its first zero.
    std::size_t zero = data.find('\0');
    if (zero != std::string::npos) data.resize(zero);
    result = data;
    break;
  }
  RegCloseKey(h);
  return result;
}

}  // namespace errvane

#include "crashreport/intercept/ErrvaneObjects.h"
#include "crashreport/intercept/ErrvaneThreads.h"

namespace errvane {

namespace {

// A word of the calling thread's information block, read through the segment register that
// points at it. (The system header's NtCurrentTeb() reads it through a small constant
// address, which GCC 12's optimizer takes for an access out of an array's bounds.)
template <std::size_t Offset>
std::uintptr_t ThreadBlockWord() {
  std::uintptr_t word;
#if defined(__x86_64__)
  asm("movq %%gs:%c1, %0" : "=r"(word) : "i"(Offset));
#else
  asm("movl %%fs:%c1, %0" : "=r"(word) : "i"(Offset));
#endif
  return word;
}

}  // namespace

std::uintptr_t CurrentStackLimit() { return ThreadBlockWord<offsetof(NT_TIB, StackLimit)>(); }

// The thread information block holds the stack's upper bound.
std::uintptr_t CurrentStackTop() { return ThreadBlockWord<offsetof(NT_TIB, StackBase)>(); }

}  // namespace errvane

namespace errvane {

AnsiString GetComputerNameText() {
  char buf[16] = {};
  DWORD size = sizeof buf;
  if (!GetComputerNameA(buf, &size) || size >= sizeof buf) return {};
  return AnsiString(buf, size);
}

}  // namespace errvane
