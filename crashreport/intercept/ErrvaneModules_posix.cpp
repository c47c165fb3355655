#include <dlfcn.h>

#include "crashreport/intercept/ErrvaneModules.h"

namespace errvane {

std::uintptr_t ModuleHandleOfAddress(const void* address) {
  Dl_info info{};
  if (!address || !dladdr(address, &info)) return 0;
  return reinterpret_cast<std::uintptr_t>(info.dli_fbase);
}

AnsiString GetLongModuleFileName(std::uintptr_t handle) {
  // dladdr on the base itself names the object mapped there.
  Dl_info info{};
  if (!handle || !dladdr(reinterpret_cast<const void*>(handle), &info) || !info.dli_fname) return {};
  return info.dli_fname;
}

std::size_t GetModuleImageSize(std::uintptr_t) { return 0; }

}  // namespace errvane

#include <link.h>

#include <atomic>
#include <cstddef>

namespace errvane {

std::uint64_t ModuleUnloadCount() {
  // The loader counts its unloads in what it hands every object's visit; an older one
  // that does not makes every look-up check its record.
  static std::atomic<std::uint64_t> unknown{0};
  std::uint64_t subs = 0;
  bool counted = false;
  struct TVisit {
    std::uint64_t* Subs;
    bool* Counted;
  } visit{&subs, &counted};
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t size, void* data) {
        auto* v = static_cast<TVisit*>(data);
        if (size >= offsetof(dl_phdr_info, dlpi_subs) + sizeof info->dlpi_subs) {
          *v->Subs = info->dlpi_subs;
          *v->Counted = true;
        }
        return 1;
      },
      &visit);
  return counted ? subs : ++unknown | (std::uint64_t{1} << 63);
}

}  // namespace errvane

#include <link.h>

namespace errvane {

std::vector<std::uintptr_t> ListProcessModules() {
  std::vector<std::uintptr_t> handles;
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* data) {
        static_cast<std::vector<std::uintptr_t>*>(data)->push_back(static_cast<std::uintptr_t>(info->dlpi_addr));
        return 0;
      },
      &handles);
  return handles;
}

bool HasPackageResources(const AnsiString&) { return false; }
std::uintptr_t ResolveForwardedExport(std::uintptr_t, const AnsiString&) { return 0; }

}  // namespace errvane

namespace errvane {
bool ReadDataResource(std::uintptr_t, std::string& data) {
  data.clear();
  return false;
}
}  // namespace errvane

namespace errvane {

std::uintptr_t ModuleHandleOfName(const AnsiString&) { return 0; }

}  // namespace errvane

namespace errvane {

// Files here carry no version resource.
bool ReadVersionFacts(const AnsiString&, AnsiString& description, AnsiString& version) {
  description.clear();
  version.clear();
  return false;
}

}  // namespace errvane
