/*
 * Asks Windows for a module's path and for the fixed block of a file's version resource. The two
 * functions are independent and share no state; failures come back as an empty path or as false,
 * not as exceptions of their own.
 */
#include "utility/WexkitFileUtils.h"

#include <string>

#include "framework/vcl/Win.h"

namespace wexkit {

fw::UnicodeString ModulePath(HINSTANCE__* module) {
  // MAX_PATH + 1 characters serve nearly every path; a longer one gets a larger buffer.
  std::wstring buffer(MAX_PATH + 1, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(module, buffer.data(), static_cast<DWORD>(buffer.size()));
    // A result shorter than the buffer is complete, and a failed call's 0 also ends here, giving
    // an empty path. A full buffer means a cut path, so it doubles from 261 to 522 and so on,
    // until it holds at least 32768.
    if (n < buffer.size() || buffer.size() >= 32768) {
      buffer.resize(n);
      break;
    }
    buffer.resize(buffer.size() * 2);
  }
  return fw::UnicodeString(buffer.begin(), buffer.end());
}

bool FixedFileVersion(const fw::UnicodeString& fileName, tagVS_FIXEDFILEINFO& info) {
  const auto* name = reinterpret_cast<const wchar_t*>(fileName.c_str());
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeW(name, &handle);
  if (size == 0) return false;
  std::string data(size, '\0');
  if (!GetFileVersionInfoW(name, 0, size, data.data())) return false;
  VS_FIXEDFILEINFO* root = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&root), &length)) return false;
  if (length != sizeof(VS_FIXEDFILEINFO) || !root) return false;
  // root points into data, which is freed on return, so the block is copied out.
  info = *root;
  return true;
}

}  // namespace wexkit
