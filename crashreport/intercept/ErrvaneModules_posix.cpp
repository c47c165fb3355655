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
