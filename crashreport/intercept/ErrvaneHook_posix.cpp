// Code pages and module images on POSIX systems (the native test build and the 32-bit
// preset): protections from /proc/self/maps, trampolines from mmap near the code.
#include <dlfcn.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "crashreport/intercept/ErrvaneHook.h"

namespace errvane {

namespace {

std::uintptr_t PageSize() { return static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE)); }

// Inside a loaded module the program headers say what a page is (the kernel's map of the
// process can be an emulator's, which drops the execute bit): PF_ flags of the loadable
// segment, read-only inside the relocation read-only range. -1 outside every module.
struct TSegmentSearch {
  std::uintptr_t Address;
  int Protection;
};

int SegmentCallback(dl_phdr_info* info, std::size_t, void* data) {
  auto* s = static_cast<TSegmentSearch*>(data);
  int found = -1;
  bool relro = false;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const auto& ph = info->dlpi_phdr[i];
    std::uintptr_t lo = info->dlpi_addr + ph.p_vaddr, hi = lo + ph.p_memsz;
    if (s->Address < lo || s->Address >= hi) continue;
    if (ph.p_type == PT_LOAD)
      found = ((ph.p_flags & PF_R) ? PROT_READ : 0) | ((ph.p_flags & PF_W) ? PROT_WRITE : 0) |
              ((ph.p_flags & PF_X) ? PROT_EXEC : 0);
    if (ph.p_type == PT_GNU_RELRO) relro = true;
  }
  if (found < 0) return 0;
  s->Protection = relro ? PROT_READ : found;
  return 1;
}

int ModuleProtectionOf(std::uintptr_t address) {
  TSegmentSearch s{address, -1};
  dl_iterate_phdr(SegmentCallback, &s);
  return s.Protection;
}

// The protection of the mapping holding `address` as PROT_ bits; -1 when unknown.
int ProtectionOf(std::uintptr_t address) {
  int module = ModuleProtectionOf(address);
  if (module >= 0) return module;
  std::FILE* f = std::fopen("/proc/self/maps", "r");
  if (!f) return -1;
  char line[512];
  int result = -1;
  while (std::fgets(line, sizeof line, f)) {
    unsigned long long lo = 0, hi = 0;
    char perms[8] = {};
    if (std::sscanf(line, "%llx-%llx %7s", &lo, &hi, perms) != 3) continue;
    if (address >= lo && address < hi) {
      result = (perms[0] == 'r' ? PROT_READ : 0) | (perms[1] == 'w' ? PROT_WRITE : 0) |
               (perms[2] == 'x' ? PROT_EXEC : 0);
      break;
    }
  }
  std::fclose(f);
  return result;
}

}  // namespace

namespace hookos {

void* AllocateCode(const void* nearAddress, std::size_t size) {
  const std::uintptr_t page = PageSize();
  std::size_t bytes = (size + page - 1) / page * page;
#if defined(__x86_64__)
  // Try addresses below and above the code, a megabyte apart, within rel32 reach.
  const auto base = reinterpret_cast<std::uintptr_t>(nearAddress) & ~(page - 1);
  for (std::uintptr_t step = 1u << 20; step < (1ull << 31) - (1u << 24); step += 1u << 20) {
    for (int sign = -1; sign <= 1; sign += 2) {
      std::uintptr_t hint = sign < 0 ? base - step : base + step;
      if (sign < 0 && step > base) continue;
      void* p = mmap(reinterpret_cast<void*>(hint), bytes, PROT_READ | PROT_WRITE | PROT_EXEC,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (p == MAP_FAILED) continue;
      auto got = reinterpret_cast<std::intptr_t>(p);
      std::intptr_t distance = got - static_cast<std::intptr_t>(base);
      if (distance > -(1ll << 31) + (1ll << 24) && distance < (1ll << 31) - (1ll << 24)) return p;
      munmap(p, bytes);
    }
  }
  return nullptr;
#else
  (void)nearAddress;
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
#endif
}

void FreeCode(void* p, std::size_t size) {
  if (!p) return;
  const std::uintptr_t page = PageSize();
  munmap(p, (size + page - 1) / page * page);
}

bool MakeWritable(void* address, std::size_t size, unsigned long& oldProtection) {
  const std::uintptr_t page = PageSize();
  auto start = reinterpret_cast<std::uintptr_t>(address) & ~(page - 1);
  auto end = (reinterpret_cast<std::uintptr_t>(address) + size + page - 1) & ~(page - 1);
  int old = ProtectionOf(reinterpret_cast<std::uintptr_t>(address));
  if (old < 0) return false;
  oldProtection = static_cast<unsigned long>(old);
  return mprotect(reinterpret_cast<void*>(start), end - start, PROT_READ | PROT_WRITE | PROT_EXEC) == 0;
}

void RestoreProtection(void* address, std::size_t size, unsigned long oldProtection) {
  const std::uintptr_t page = PageSize();
  auto start = reinterpret_cast<std::uintptr_t>(address) & ~(page - 1);
  auto end = (reinterpret_cast<std::uintptr_t>(address) + size + page - 1) & ~(page - 1);
  mprotect(reinterpret_cast<void*>(start), end - start, static_cast<int>(oldProtection));
}

void FlushCode(const void* address, std::size_t size) {
  auto* p = static_cast<char*>(const_cast<void*>(address));
  __builtin___clear_cache(p, p + size);
}

}  // namespace hookos

bool IsInsideModuleImage(const void* address) {
  Dl_info info;
  return address && dladdr(address, &info) != 0 && info.dli_fbase != nullptr;
}

void* HookImport(void*, const std::string&, void* oldProc, bool, bool ignoreMissing, const std::string& displayName,
                 void*) {
  if (!oldProc) throw EProcNull(fw::FromUtf8("Cannot hook a null procedure (\"" + displayName + "\")."));
  // Import tables are a Windows module feature; other systems have nothing to patch.
  if (ignoreMissing) return nullptr;
  throw EHookingError(fw::FromUtf8("Cannot hook the procedure \"" + displayName + "\"."));
}

bool HookImportInModules(const std::vector<std::string>&, const std::string&, bool, void*& previousProc, void*,
                         const std::string&) {
  previousProc = nullptr;
  return false;
}

std::string GetModulePath(void* handle) {
  Dl_info info;
  if (handle && dladdr(handle, &info) && info.dli_fname) return info.dli_fname;
  return {};
}

void RestoreImportHooks() {}

}  // namespace errvane
