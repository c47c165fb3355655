#include <dlfcn.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <new>

#include "crashreport/intercept/ErrvaneExceptionLog.h"

namespace errvane::logos {

void* ReserveAddressSpace(std::size_t size) {
  void* p = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}
void ReleaseAddressSpace(void* base) { munmap(base, kEmergencyReserve); }

namespace {
pthread_key_t StateKey() {
  static const pthread_key_t key = [] {
    pthread_key_t k;
    pthread_key_create(&k, [](void* p) { std::free(p); });
    return k;
  }();
  return key;
}
}  // namespace

TErrvaneThreadState* ThreadStateSlot(bool create) {
  auto* s = static_cast<TErrvaneThreadState*>(pthread_getspecific(StateKey()));
  if (s || !create) return s;
  void* p = std::calloc(1, sizeof(TErrvaneThreadState));
  if (!p) return nullptr;
  s = new (p) TErrvaneThreadState;
  if (pthread_setspecific(StateKey(), s) != 0) {
    std::free(p);
    return nullptr;
  }
  return s;
}

// The program and its libraries are one image here: the key stays for the process.
void ReleaseThreadStateSlot() {}

void* DuplicateCurrentThread() { return nullptr; }
void CloseThreadHandle(void*) {}

AnsiString CurrentFolder() {
  char buf[4096];
  return getcwd(buf, sizeof buf) ? AnsiString(buf) : AnsiString();
}

bool IsLibrary(std::uintptr_t) { return false; }
// The program and its libraries are one image here: nothing to delegate to.
std::uintptr_t ProcessMainInstance() { return 0; }

}  // namespace errvane::logos

// The linker's bounds of the module's table of start-up routines.
extern "C" void (*__init_array_start[])();
extern "C" void (*__init_array_end[])();

namespace errvane::logos {

void ModuleEntryState(bool& attaching, bool& detaching) {
  attaching = false;
  detaching = false;
}

void UnitTable(const void* const*& entries, std::size_t& count) {
  entries = reinterpret_cast<const void* const*>(&__init_array_start[0]);
  count = static_cast<std::size_t>(__init_array_end - __init_array_start);
}

void SaveContextRegisters(TErrvaneSavedContext&, const void*) {}

}  // namespace errvane::logos
