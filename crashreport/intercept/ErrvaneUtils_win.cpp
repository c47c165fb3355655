// Memory readability on Windows: the protection of every region the range touches.
#include "crashreport/intercept/ErrvaneUtils.h"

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
