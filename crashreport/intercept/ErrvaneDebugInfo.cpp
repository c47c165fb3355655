#include "crashreport/intercept/ErrvaneDebugInfo.h"

#include <cstring>

#include "crashreport/intercept/ErrvaneBinDebug.h"
#include "crashreport/intercept/ErrvaneTD32.h"
#include "crashreport/intercept/ErrvaneUtils.h"
#include "framework/os/Os.h"

namespace errvane {

bool TErrvaneDebugInfoSource::GetLocationInfo(std::uintptr_t address, TErrvaneLocationInfo& info) {
  std::uint32_t a = VAFromAddr(address);
  info.InfoUnit = ModuleNameFromAddr(a);
  if (info.InfoUnit.empty()) return false;
  info.InfoAddress = address;
  std::uint32_t procOffset = 0, lineOffset = 0;
  info.InfoProc = ProcNameFromAddr(a, procOffset);
  info.InfoLine = LineNumberFromAddr(a, lineOffset);
  info.InfoSourceFile = SourceNameFromAddr(a);
  info.InfoSource = this;
  std::uint32_t unused = 0;
  info.InfoLineInProc = info.InfoLine - LineNumberFromAddr(a - procOffset, unused);
  return true;
}

AnsiString ChangeFileExtension(const AnsiString& fileName, const char* extension) {
  std::size_t slash = fileName.find_last_of("\\/");
  std::size_t dot = fileName.rfind('.');
  if (dot == AnsiString::npos || (slash != AnsiString::npos && dot < slash)) return fileName + extension;
  return fileName.substr(0, dot) + extension;
}

bool ReadWholeFile(const AnsiString& fileName, std::string& data, std::size_t limit) {
  using namespace fw::os;
  data.clear();
  if (fileName.empty()) return false;
  FileHandle h = FileCreate(AnsiToWide(fileName), kGenericRead, kShareRead | kShareWrite, Disposition::OpenExisting);
  if (h == kInvalidFile) return false;
  std::int64_t size = FileGetSize(h);
  bool ok = size >= 0 && static_cast<std::uint64_t>(size) <= limit;
  if (ok) {
    data.resize(static_cast<std::size_t>(size));
    ok = FileReadAt(h, 0, data.data(), size) == size;
  }
  FileClose(h);
  if (!ok) data.clear();
  return ok;
}

namespace {

std::uint32_t Load32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

const void* At(std::uintptr_t module, std::uint64_t offset) {
  return reinterpret_cast<const void*>(module + static_cast<std::uintptr_t>(offset));
}

}  // namespace

bool ReadModuleSection(std::uintptr_t module, const char* name, std::string& data) {
  data.clear();
  std::uint8_t dos[64];
  if (!module || !SafeRead(At(module, 0), dos, sizeof dos) || dos[0] != 'M' || dos[1] != 'Z') return false;
  std::uint32_t lfanew = Load32(dos + 0x3C);
  if (lfanew == 0 || lfanew > 0x10000000u) return false;
  std::uint8_t nt[248];
  if (!SafeRead(At(module, lfanew), nt, sizeof nt) || std::memcmp(nt, "PE\0\0", 4) != 0) return false;
  unsigned sections = nt[6] | nt[7] << 8;
  unsigned optionalSize = nt[20] | nt[21] << 8;
  std::uint64_t table = static_cast<std::uint64_t>(lfanew) + 24 + optionalSize;
  for (unsigned i = 0; i < sections; ++i) {
    std::uint8_t sec[40];
    if (!SafeRead(At(module, table + 40ull * i), sec, sizeof sec)) return false;
    if (std::memcmp(sec, name, 8) != 0) continue;
    std::uint32_t virtualSize = Load32(sec + 8), rva = Load32(sec + 12), raw = Load32(sec + 16);
    std::uint32_t size = raw < virtualSize ? raw : virtualSize;
    if (size > (256u << 20)) return false;
    data.resize(size);
    if (!SafeRead(At(module, rva), data.data(), size)) {
      data.clear();
      return false;
    }
    return true;
  }
  return false;
}

bool CreateDebugInfoSource(std::uintptr_t module, const AnsiString& fileName,
                           std::unique_ptr<TErrvaneDebugInfoSource>& source) {
  if (source) return false;
  std::unique_ptr<TErrvaneDebugInfoSource> candidates[] = {
      std::make_unique<TErrvaneDebugInfoTD32>(module, fileName),
      std::make_unique<TErrvaneDebugInfoWexkit>(module, fileName),
  };
  for (auto& c : candidates)
    if (c->IsValid()) {
      source = std::move(c);
      return true;
    }
  return false;
}

}  // namespace errvane
