// Named page-file-backed mappings on Windows.
#include <string>

#include "crashreport/intercept/ErrvaneExports.h"
#include "framework/vcl/Win.h"

namespace errvane {

// Wraps one system mapping object per handle: create or open it by name, view it whole, then
// release view and handle separately.
void* MappingCreate(const std::string& name, std::size_t totalSize, bool& existed) {
  std::uint64_t size = totalSize;
  HANDLE h = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, static_cast<DWORD>(size >> 32),
                                static_cast<DWORD>(size), name.c_str());
  // The last error must be read before any other call; a name already in use still yields a valid
  // handle, to the existing mapping at its old size.
  existed = h && GetLastError() == ERROR_ALREADY_EXISTS;
  return h;
}

std::uint8_t* MappingView(void* handle, std::size_t& viewSize) {
  viewSize = 0;
  void* view = MapViewOfFile(static_cast<HANDLE>(handle), FILE_MAP_ALL_ACCESS, 0, 0, 0);
  if (!view) return nullptr;
  MEMORY_BASIC_INFORMATION mbi;
  // The region is counted in whole pages, so with 4096-byte pages a mapping of 5000 bytes reports
  // 8192.
  if (VirtualQuery(view, &mbi, sizeof mbi) == sizeof mbi) viewSize = mbi.RegionSize;
  return static_cast<std::uint8_t*>(view);
}

void MappingUnview(std::uint8_t* view) {
  if (view) UnmapViewOfFile(view);
}

// A view still mapped keeps the memory alive after its handle is closed.
void MappingClose(void* handle) {
  if (handle) CloseHandle(static_cast<HANDLE>(handle));
}

}  // namespace errvane
