// The floor that the snapshot benchmarks measure a scan against: the bare enumeration of
// the same roots, storing nothing.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cwchar>
#include <string>
#include <vector>

#include "framework/vcl/Win.h"

namespace bench {

// Every value of key and of its sub-keys, each key opened once: one information query for
// the buffer sizes, one RegEnumValueW per value with its name, type and data, one
// RegEnumKeyExW per sub-key. Answers the number of values read.
inline std::size_t EnumerateValues(HKEY key) {
  DWORD subKeys = 0, maxSubKeyLen = 0, values = 0, maxNameLen = 0, maxDataLen = 0;
  if (RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subKeys, &maxSubKeyLen, nullptr, &values, &maxNameLen,
                       &maxDataLen, nullptr, nullptr) != ERROR_SUCCESS)
    return 0;
  std::size_t count = 0;
  std::vector<wchar_t> name(std::max(maxNameLen, maxSubKeyLen) + 1);
  std::vector<BYTE> data(maxDataLen + 1);
  for (DWORD i = 0; i < values; ++i) {
    DWORD nameLen = static_cast<DWORD>(name.size()), type = 0, size = static_cast<DWORD>(data.size());
    if (RegEnumValueW(key, i, name.data(), &nameLen, nullptr, &type, data.data(), &size) == ERROR_SUCCESS) ++count;
  }
  for (DWORD i = 0; i < subKeys; ++i) {
    DWORD nameLen = static_cast<DWORD>(name.size());
    if (RegEnumKeyExW(key, i, name.data(), &nameLen, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) continue;
    HKEY sub;
    if (RegOpenKeyExW(key, name.data(), 0, KEY_READ, &sub) != ERROR_SUCCESS) continue;
    count += EnumerateValues(sub);
    RegCloseKey(sub);
  }
  return count;
}

// Every file below folder, through FindFirstFileW/FindNextFileW. Answers the number of files.
inline std::size_t EnumerateFiles(const std::wstring& folder) {
  WIN32_FIND_DATAW fd;
  HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &fd);
  if (find == INVALID_HANDLE_VALUE) return 0;
  std::size_t count = 0;
  std::vector<std::wstring> folders;
  do {
    if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
      ++count;
    else if (std::wcscmp(fd.cFileName, L".") != 0 && std::wcscmp(fd.cFileName, L"..") != 0)
      folders.push_back(folder + L"\\" + fd.cFileName);
  } while (FindNextFileW(find, &fd));
  FindClose(find);
  for (const std::wstring& f : folders) count += EnumerateFiles(f);
  return count;
}

}  // namespace bench
