// Code pages, module images and import tables on Windows.
#include <cstring>
#include <mutex>

#include "crashreport/intercept/ErrvaneHook.h"
#include "crashreport/intercept/ErrvaneUtils.h"
#include "framework/vcl/Win.h"

namespace errvane {

namespace hookos {

// On x64 the result is null when no free granule in reach can be allocated; on 32-bit a rel32 jump
// reaches the whole address space, so any address will do.
void* AllocateCode(const void* nearAddress, std::size_t size) {
#if defined(_WIN64)
  // The trampoline must lie within rel32 reach of the code: walk the free regions
  // around it, allocation granule by granule.
  SYSTEM_INFO si;
  GetSystemInfo(&si);
  const std::uintptr_t gran = si.dwAllocationGranularity;
  const auto base = reinterpret_cast<std::uintptr_t>(nearAddress);
  // 1 MB short of the 2 GB a signed rel32 can span. The slack matters because the loops test `at`
  // before moving it, so a candidate can lie one granule past lo or hi, and the block itself adds
  // its size.
  const std::uintptr_t reach = 0x7FF00000u;
  std::uintptr_t lo = base > reach ? base - reach : gran;
  std::uintptr_t hi = base + reach;
  auto minApp = reinterpret_cast<std::uintptr_t>(si.lpMinimumApplicationAddress);
  if (lo < minApp) lo = minApp;
  // Nearest first: scan downwards from the code, then upwards.
  for (int pass = 0; pass < 2; ++pass) {
    std::uintptr_t at = (base / gran) * gran;
    while (pass == 0 ? at > lo : at < hi) {
      at = pass == 0 ? at - gran : at + gran;
      MEMORY_BASIC_INFORMATION mbi;
      if (VirtualQuery(reinterpret_cast<void*>(at), &mbi, sizeof mbi) != sizeof mbi) break;
      if (mbi.State != MEM_FREE) {
        // Skip the whole region.
        std::uintptr_t rb = reinterpret_cast<std::uintptr_t>(mbi.AllocationBase);
        // The loop head subtracts one more granule, so the next probe lies just below this
        // allocation. In the upward pass the trailing `- gran` cancels the loop's step: with
        // 0x10000 granules, a region ending at 0x13000 gives 0x10000 here and 0x20000 as the next
        // probe.
        if (pass == 0) at = (rb / gran) * gran;
        else at = ((reinterpret_cast<std::uintptr_t>(mbi.BaseAddress) + mbi.RegionSize + gran - 1) / gran) * gran - gran;
        continue;
      }
      void* p = VirtualAlloc(reinterpret_cast<void*>(at), size, MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READWRITE);
      if (p) return p;
    }
  }
  return nullptr;
#else
  (void)nearAddress;
  return VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READWRITE);
#endif
}

void FreeCode(void* p, std::size_t) {
  // MEM_RELEASE demands size 0 and the exact address VirtualAlloc returned, which is why the size
  // parameter is ignored.
  if (p) VirtualFree(p, 0, MEM_RELEASE);
}

bool MakeWritable(void* address, std::size_t size, unsigned long& oldProtection) {
  DWORD old = 0;
  // Execute permission stays on during the write because other code on the same page may be
  // running at that moment.
  if (!VirtualProtect(address, size, PAGE_EXECUTE_READWRITE, &old)) return false;
  oldProtection = old;
  return true;
}

void RestoreProtection(void* address, std::size_t size, unsigned long oldProtection) {
  // VirtualProtect fails without a valid pointer for the old protection, even when nobody needs
  // the value.
  DWORD ignored = 0;
  VirtualProtect(address, size, static_cast<DWORD>(oldProtection), &ignored);
}

void FlushCode(const void* address, std::size_t size) { FlushInstructionCache(GetCurrentProcess(), address, size); }

}  // namespace hookos

bool IsInsideModuleImage(const void* address) {
  MEMORY_BASIC_INFORMATION mbi;
  if (!address || VirtualQuery(address, &mbi, sizeof mbi) != sizeof mbi) return false;
  // MEM_IMAGE marks pages mapped from an executable image, so heap, stack and VirtualAlloc memory
  // give false.
  return mbi.Type == MEM_IMAGE;
}

std::string GetModulePath(void* handle) {
  char buf[MAX_PATH + 1] = {};
  // A null handle yields the path of the process's executable; on failure n is 0 and the result is
  // empty.
  DWORD n = GetModuleFileNameA(static_cast<HMODULE>(handle), buf, MAX_PATH);
  return std::string(buf, n);
}

namespace {

// One patched import entry. To undo it, NewProc becomes the value to look for and OldProc the
// value to write.
struct TSaveDLLProc {
  void* Module;
  std::string ExportModule;
  void* OldProc;
  void* NewProc;
};

std::mutex gRestoreLock;
// Guarded by gRestoreLock; null until the first saved patch and again once RestoreImportHooks has
// taken the list.
std::vector<TSaveDLLProc>* gRestore = nullptr;

template <typename T>
bool ReadAt(std::uintptr_t address, T& value) {
  return SafeRead(reinterpret_cast<const void*>(address), &value, sizeof value);
}

// Only a-z is folded, so "kernel32.dll" equals "KERNEL32.dll" while all other bytes must match
// exactly.
bool SameTextAscii(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

// A zero-terminated name of at most 260 characters, read safely.
bool ReadName(std::uintptr_t address, std::string& name) {
  name.clear();
  for (int i = 0; i < 260; ++i) {
    char c;
    if (!ReadAt(address + i, c)) return false;
    if (!c) return true;
    name += c;
  }
  // No terminator within 260 bytes: the name holds a cut-off text that callers must not use.
  return false;
}

// The import directory's RVA after checking the headers; 0 when the module fails the checks.
std::uint32_t ImportDirectory(std::uintptr_t base) {
  std::uint8_t dos[64];
  if (!SafeRead(reinterpret_cast<const void*>(base), dos, sizeof dos) || dos[0] != 'M' || dos[1] != 'Z') return 0;
  std::uint32_t lfanew = dos[60] | dos[61] << 8 | dos[62] << 16 | static_cast<std::uint32_t>(dos[63]) << 24;
  if (lfanew == 0 || lfanew > 0x10000000u) return 0;
  std::uint8_t nt[264];
  // PE32 headers are 248 bytes, PE32+ 264; at least the former must be readable.
  std::size_t got = SafeReadPartial(reinterpret_cast<const void*>(base + lfanew), nt, sizeof nt);
  if (got < 248 || nt[0] != 'P' || nt[1] != 'E' || nt[2] || nt[3]) return 0;
  std::uint16_t magic = static_cast<std::uint16_t>(nt[24] | nt[25] << 8);
  // The 24 bytes are the 4-byte signature plus the 20-byte file header. The import RVA is thus
  // read at 24 + 96 + 8 = 128 for PE32 and at 144 for PE32+.
  std::size_t dd;  // offset of the data directories in the NT headers
  if (magic == 0x10B) dd = 24 + 96;
  else if (magic == 0x20B && got >= 264) dd = 24 + 112;
  else return 0;
  std::size_t at = dd + 8;  // directory 1: imports
  return nt[at] | nt[at + 1] << 8 | nt[at + 2] << 16 | static_cast<std::uint32_t>(nt[at + 3]) << 24;
}

}  // namespace

// Walks the module's import descriptors for exportModule and overwrites each address entry equal
// to oldProc. Returns oldProc if at least one entry was written. ignoreMissing turns a failed
// search into null, but a null oldProc raises regardless.
void* HookImport(void* module, const std::string& exportModule, void* oldProc, bool noSave, bool ignoreMissing,
                 const std::string& displayName, void* newProc) {
  if (!oldProc) throw EProcNull(fw::FromUtf8("Cannot hook a null procedure (\"" + displayName + "\")."));
  auto fail = [&]() -> void* {
    if (ignoreMissing) return nullptr;
    throw EHookingError(fw::FromUtf8("Cannot hook the procedure \"" + displayName + "\"."));
  };
  const auto base = reinterpret_cast<std::uintptr_t>(module);
  std::uint32_t imports = base ? ImportDirectory(base) : 0;
  if (imports == 0) return fail();
  void* result = nullptr;
  for (std::uintptr_t desc = base + imports;; desc += 20) {
    std::uint32_t fields[5];
    if (!SafeRead(reinterpret_cast<const void*>(desc), fields, sizeof fields)) break;
    if (fields[3] == 0) break;  // name RVA
    std::string name;
    // The search goes on after a match, since a module may have several descriptors for one DLL.
    if (!ReadName(base + fields[3], name) || !SameTextAscii(name, exportModule)) continue;
    // fields[4] is the RVA of the address table the loader filled in, so entries are compared by
    // resolved address, not by name; a null entry ends the table.
    for (std::uintptr_t entry = base + fields[4];; entry += sizeof(void*)) {
      void* value = nullptr;
      if (!ReadAt(entry, value) || !value) break;
      if (value != oldProc) continue;
      if (!WriteCode(reinterpret_cast<void*>(entry), &newProc, sizeof newProc)) continue;
      if (!noSave) {
        std::lock_guard<std::mutex> lock(gRestoreLock);
        if (!gRestore) gRestore = new std::vector<TSaveDLLProc>;
        // Duplicate entries give one record each. Undoing the first rewrites them all, and the
        // later ones then find nothing.
        gRestore->push_back({module, exportModule, oldProc, newProc});
      }
      result = oldProc;
    }
  }
  if (!result) return fail();
  return result;
}

bool HookImportInModules(const std::vector<std::string>& moduleNames, const std::string& exportModule,
                         bool ignoreMissing, void*& previousProc, void* newProc, const std::string& procName) {
  // Finds only modules already loaded and takes no reference on them.
  HMODULE exporter = GetModuleHandleA(exportModule.c_str());
  void* oldProc = exporter ? reinterpret_cast<void*>(GetProcAddress(exporter, procName.c_str())) : nullptr;
  previousProc = oldProc;
  bool any = false;
  for (const std::string& m : moduleNames) {
    // An empty name stands for the process's executable; modules that are not loaded are skipped.
    HMODULE h = GetModuleHandleA(m.empty() ? nullptr : m.c_str());
    if (!h) continue;
    if (HookImport(h, exportModule, oldProc, false, ignoreMissing, exportModule + "." + procName, newProc)) any = true;
  }
  return any;
}

void RestoreImportHooks() {
  std::vector<TSaveDLLProc>* list;
  {
    // The list is detached under the lock and processed outside it, so the lock is not held while
    // code is being patched.
    std::lock_guard<std::mutex> lock(gRestoreLock);
    list = gRestore;
    gRestore = nullptr;
  }
  if (!list) return;
  for (const TSaveDLLProc& r : *list) {
    try {
      // Old and new are swapped; noSave keeps the undo from being recorded as a new hook, and
      // ignoreMissing accepts entries that no longer hold NewProc.
      HookImport(r.Module, r.ExportModule, r.NewProc, true, true, "", r.OldProc);
    } catch (...) {
    }
  }
  delete list;
}

}  // namespace errvane
