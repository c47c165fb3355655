#include "crashreport/intercept/ErrvaneLeaks.h"

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <thread>

#include "crashreport/intercept/ErrvaneBlockPool.h"
#include "crashreport/intercept/ErrvaneExports.h"
#include "crashreport/intercept/ErrvaneInternalErrors.h"
#include "crashreport/intercept/ErrvaneModules.h"
#include "crashreport/intercept/ErrvaneObjects.h"
#include "crashreport/intercept/ErrvaneStack.h"
#include "crashreport/intercept/ErrvaneUtils.h"
#include "framework/os/Os.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define ERRVANE_NO_ASAN __attribute__((no_sanitize_address))
#else
#define ERRVANE_NO_ASAN
#endif

namespace errvane {

void LeakMessageBox(const char* text);  // platform unit
std::uintptr_t CurrentStackTop();       // platform unit
std::uintptr_t LeakMainModule();        // platform unit: the process's executable, 0 unknown

namespace {

// The head before every tracked block; its size is a multiple of 16 so the user data keeps
// the alignment operator new promises. The signature is the head's last field, right
// before the user data.
struct TBlockCore {
  struct TBlockHead* Previous;
  struct TBlockHead* Next;
  std::uint8_t State;  // 0 live, 1 released, 2 removed from the report
  std::uint8_t Kind;   // 0 data, 1 object
  // The number of blocks in the group after counting. Kept apart from the signature: a
  // block reported as a leak may still be released afterwards and must still be known.
  std::uint32_t GroupCount;
  std::size_t UserSize;
  std::size_t GroupSize;  // the group's total size (the block's own size stays for its foot)
  std::uintptr_t RawStack[kLeakStackDepth];
  std::uintptr_t Chain[kLeakStackDepth];
};
// Spare bytes so that the head (304 bytes in 32-bit code) ends on a 16-byte boundary with
// the signature as its last four bytes.
constexpr std::size_t kSpareBytes = (16 - (sizeof(TBlockCore) + 4) % 16) % 16 + 16 * ((sizeof(TBlockCore) + 4) % 16 == 0);
struct TBlockHead : TBlockCore {
  std::uint8_t Spare[kSpareBytes];
  std::uint32_t Signature;
};
constexpr std::size_t kHeadSize = sizeof(TBlockHead);
static_assert(kHeadSize % 16 == 0 && sizeof(TBlockCore) + kSpareBytes + 4 == kHeadSize);
constexpr std::size_t kFootSize = 8;
constexpr std::size_t kExtra = kHeadSize + kFootSize;

enum : std::uint8_t { bsLive = 0, bsReleased = 1, bsRemoved = 2 };

// Constant-initialised: the operators may run before any constructor of ours.
TBlockHead* gFirst = nullptr;
TBlockHead* gLast = nullptr;
std::atomic<std::uint8_t> gLock{0};
std::atomic<bool> gActive{false};
std::atomic<bool> gTrackingOn{false};
std::uint8_t gSwitch = 0;
TLeakCallbacks gCallbacks;
// The instance allocator (the global allocation operator), noted at start-up.
std::uintptr_t gInstanceAllocator = 0;

// The list's spin lock. It is re-entrant for the thread that holds it: the leak report
// runs the callbacks under the lock, and what they release may be a tracked block.
std::atomic<std::uint32_t> gLockOwner{0};
std::uint32_t gLockDepth = 0;

void Lock() {
  const std::uint32_t me = fw::os::GetCurrentThreadId();
  if (gLockOwner.load(std::memory_order_acquire) == me) {
    ++gLockDepth;
    return;
  }
  for (;;) {
    std::uint8_t expected = 0;
    if (gLock.compare_exchange_strong(expected, 1, std::memory_order_acquire)) break;
    std::this_thread::yield();
    expected = 0;
    if (gLock.compare_exchange_strong(expected, 1, std::memory_order_acquire)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  gLockOwner.store(me, std::memory_order_release);
  gLockDepth = 1;
}

void Unlock() {
  if (--gLockDepth > 0) return;
  gLockOwner.store(0, std::memory_order_release);
  gLock.store(0, std::memory_order_release);
}

TBlockHead* HeadOf(void* user) { return reinterpret_cast<TBlockHead*>(static_cast<char*>(user) - kHeadSize); }
void* UserOf(TBlockHead* h) { return reinterpret_cast<char*>(h) + kHeadSize; }

// The word right before a pointer: the signature of a tracked block, heap bookkeeping of
// an untracked one.
ERRVANE_NO_ASAN std::uint32_t SignatureBefore(void* p) {
  const char* at = static_cast<const char*>(p) - sizeof(std::uint32_t);
#if defined(__SANITIZE_ADDRESS__)
  if (__asan_region_is_poisoned(const_cast<char*>(at), sizeof(std::uint32_t))) return 0;
#endif
  std::uint32_t v;
  std::memcpy(&v, at, sizeof v);
  return v;
}

std::uint32_t FootOf(TBlockHead* h) {
  std::uint32_t v;
  std::memcpy(&v, static_cast<char*>(UserOf(h)) + h->UserSize, sizeof v);
  return v;
}

ERRVANE_NO_ASAN void RecordHead(TBlockHead* h, std::size_t userSize, std::uint8_t kind, const void* stack) {
  h->State = bsLive;
  h->Kind = kind;
  h->UserSize = userSize;
  h->GroupCount = 1;
  std::memset(h->Spare, 0, sizeof h->Spare);
  const std::uintptr_t top = CurrentStackTop();
  // Raw copy of the caller's stack, fewer words when the stack ends sooner.
  auto s = reinterpret_cast<std::uintptr_t>(stack);
  for (int i = 0; i < kLeakStackDepth; ++i) {
    std::uintptr_t at = s + i * sizeof(std::uintptr_t);
    h->RawStack[i] = (s && (top == 0 || at + sizeof(std::uintptr_t) <= top))
                         ? *reinterpret_cast<const volatile std::uintptr_t*>(at)
                         : 0;
  }
  // Return addresses along the frame-pointer chain, from the caller's saved frame pointer
  // (the allocation operator's frame, whose caller made the request), while it climbs and
  // stays in the stack.
  int n = 0;
  auto fp = s ? s : reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  while (fp && top && n < kLeakStackDepth && fp + 2 * sizeof(std::uintptr_t) <= top) {
    auto* frame = reinterpret_cast<const volatile std::uintptr_t*>(fp);
    std::uintptr_t next = frame[0];
    h->Chain[n++] = frame[1];
    if (next <= fp || next >= top) break;
    fp = next;
  }
  while (n < kLeakStackDepth) h->Chain[n++] = 0;
  h->Signature = kLeakSignature;
  std::uint32_t foot = kLeakSignature;
  std::memcpy(static_cast<char*>(UserOf(h)) + userSize, &foot, sizeof foot);
  std::memset(static_cast<char*>(UserOf(h)) + userSize + 4, 0, 4);
  Lock();
  h->Next = nullptr;
  h->Previous = gLast;
  if (gLast) gLast->Next = h;
  else gFirst = h;
  gLast = h;
  Unlock();
}

void Unlink(TBlockHead* h) {
  Lock();
  if (h->Previous) h->Previous->Next = h->Next;
  else if (gFirst == h) gFirst = h->Next;
  if (h->Next) h->Next->Previous = h->Previous;
  else if (gLast == h) gLast = h->Previous;
  h->Previous = h->Next = nullptr;
  Unlock();
}

// Reports a damaged or twice-released block; true when the block must not go to the heap.
bool Dispatch(TLeakCheck check, void* user) {
  if (check != TLeakCheck::Overrun && check != TLeakCheck::SecondRelease) return false;
  auto cb = check == TLeakCheck::Overrun ? gCallbacks.Overrun : gCallbacks.SecondRelease;
  if (cb) {
    try {
      cb(user);
    } catch (...) {
    }
  }
  return true;
}

// With damage reports on, released blocks wait in a small ring before they go back to the
// heap, so that releasing one of them again finds its head (state released) instead of
// memory the heap has handed out anew. Guarded by the list lock.
constexpr int kQuarantine = 256;
TBlockHead* gQuarantine[kQuarantine] = {};
int gQuarantineNext = 0;

void ReleaseBlock(TBlockHead* h) {
  if (!(gSwitch & lsReportDamage)) {
    std::free(h);
    return;
  }
  Lock();
  TBlockHead* old = gQuarantine[gQuarantineNext];
  gQuarantine[gQuarantineNext] = h;
  gQuarantineNext = (gQuarantineNext + 1) % kQuarantine;
  Unlock();
  if (old) {
    old->Signature = 0;
    std::free(old);
  }
}

// Untracked blocks: small ones from the block pool on Windows once the program has asked
// for it (its heap makes every fresh page a fault on the allocating thread; see the pool),
// the rest from the C heap. Under the address sanitizer the C heap serves all, so that the
// sanitizer sees every block.
#if defined(_WIN32) && !defined(__SANITIZE_ADDRESS__)
constinit TErrvaneBlockPool gPool;
std::atomic<bool> gPoolInUse{false};

void* UntrackedAlloc(std::size_t size) {
  if (gPoolInUse.load(std::memory_order_acquire))
    if (void* p = gPool.Alloc(size)) return p;
  return std::malloc(size ? size : 1);
}
bool OpenPool() {
  // Opened by the first caller; later ones get the same answer.
  static const bool opened = gPool.Open(TErrvaneBlockPool::kMaxRegion, true);
  if (opened) gPoolInUse.store(true, std::memory_order_release);
  return opened;
}
bool PoolOwns(const void* p) { return gPool.Owns(p); }
void PoolFree(void* p) { gPool.Free(p); }
std::size_t PoolBlockSize(const void* p) { return gPool.BlockSize(p); }
#else
void* UntrackedAlloc(std::size_t size) { return std::malloc(size ? size : 1); }
bool OpenPool() { return false; }
bool PoolOwns(const void*) { return false; }
void PoolFree(void*) {}
std::size_t PoolBlockSize(const void*) { return 0; }
#endif

// A pool block resized: moved into a block of the new size.
void* ResizePoolBlock(void* p, std::size_t size) {
  const std::size_t old = PoolBlockSize(p);
  if (size != 0 && size <= old) return p;
  void* fresh = UntrackedAlloc(size);
  if (!fresh) return nullptr;
  std::memcpy(fresh, p, old < size ? old : size);
  PoolFree(p);
  return fresh;
}

}  // namespace

bool IsPoolBlock(const void* p) { return PoolOwns(p); }
bool UseBlockPool() { return OpenPool(); }

TLeakCheck CheckAndUnlink(void*& p) {
  // Until tracking has been switched on no block has a head: nothing to look at.
  if (!p || !gTrackingOn.load(std::memory_order_relaxed)) return TLeakCheck::NotTracked;
  if (PoolOwns(p)) return TLeakCheck::NotTracked;
  if (SignatureBefore(p) != kLeakSignature) return TLeakCheck::NotTracked;
  TBlockHead* h = HeadOf(p);
  TLeakCheck result = TLeakCheck::Released;
  if (h->State == bsReleased) {
    result = TLeakCheck::SecondRelease;
  } else {
    h->State = bsReleased;
    bool footOk = FootOf(h) == kLeakSignature;
    Unlink(h);
    if (!footOk) result = TLeakCheck::Overrun;
  }
  p = h;
  return result;
}

void* LeakGetMem(std::size_t size, const void* callerStack) {
  if (!gActive.load(std::memory_order_relaxed)) return UntrackedAlloc(size);
  if (size > SIZE_MAX - kExtra) return nullptr;
  auto* h = static_cast<TBlockHead*>(std::malloc(size + kExtra));
  if (!h) return nullptr;
  RecordHead(h, size, 0, callerStack);
  return UserOf(h);
}

void LeakFreeMem(void* p) {
  if (!p) return;
  // A pool block is never tracked (tracked blocks come from the C heap): known by its
  // address, without looking before it.
  if (PoolOwns(p)) {
    PoolFree(p);
    return;
  }
  void* user = p;
  TLeakCheck check = CheckAndUnlink(p);
  if (check == TLeakCheck::NotTracked) {
    std::free(p);
    return;
  }
  if (check == TLeakCheck::SecondRelease) {
    // Never hand the same block to the heap twice, whether or not it is reported.
    if (gSwitch & lsReportDamage) Dispatch(check, user);
    return;
  }
  if (check == TLeakCheck::Overrun && (gSwitch & lsReportDamage) && Dispatch(check, user)) return;
  ReleaseBlock(static_cast<TBlockHead*>(p));
}

void* LeakReallocMem(void* p, std::size_t size, const void* callerStack) {
  if (!p) return LeakGetMem(size, callerStack);
  if (PoolOwns(p)) return ResizePoolBlock(p, size);
  void* user = p;
  TLeakCheck check = CheckAndUnlink(p);
  if (check == TLeakCheck::NotTracked) {
    // An untracked block keeps no head; it is resized as it is.
    return std::realloc(p, size);
  }
  TBlockHead* old = static_cast<TBlockHead*>(p);
  if (check == TLeakCheck::SecondRelease) {
    if (gSwitch & lsReportDamage) Dispatch(check, user);
    return nullptr;
  }
  if (check == TLeakCheck::Overrun && (gSwitch & lsReportDamage)) Dispatch(check, user);
  // Always move into a fresh block: the old head stays intact until the data is copied.
  std::size_t keep = old->UserSize < size ? old->UserSize : size;
  void* fresh = LeakGetMem(size, callerStack);
  if (!fresh) {
    // Back into the list: the caller still owns the old block.
    old->State = bsLive;
    Lock();
    old->Next = nullptr;
    old->Previous = gLast;
    if (gLast) gLast->Next = old;
    else gFirst = old;
    gLast = old;
    Unlock();
    return nullptr;
  }
  std::memcpy(fresh, user, keep);
  ReleaseBlock(old);
  return fresh;
}

std::uint8_t ReadLeakOptions(const void* block, std::size_t size, bool* useMainModule) {
  if (useMainModule) *useMainModule = false;
  if (!block || size < 16) return 0;
  const auto* b = static_cast<const std::uint8_t*>(block);
  std::uint32_t sig = b[0] | b[1] << 8 | b[2] << 16 | static_cast<std::uint32_t>(b[3]) << 24;
  if (sig != 0x100FAB10u && sig != 0x000FAB10u) return 0;
  unsigned version = b[4] | b[5] << 8;
  if (version >= 600 && version <= 602) version *= 10;
  if (version < 6000) return 0;
  if (useMainModule) *useMainModule = b[15] != 0;
  return b[14];
}

std::uint8_t ReadModuleLeakSwitch(std::uintptr_t module, bool* useMainModule) {
  if (useMainModule) *useMainModule = false;
  if (!module) return 0;
  bool useMain = false;
  std::string resource;
  if (ReadDataResource(module, resource)) {
    std::uint8_t s = ReadLeakOptionsOfModule(reinterpret_cast<void*>(module), &useMain);
    if (useMainModule) *useMainModule = useMain;
    return s;
  }
  TErrvaneDataBlock block;
  if (!ReadAppendedData(GetLongModuleFileName(module), block) || block.Version < 6000) return 0;
  if (useMainModule) *useMainModule = block.OptionBytes[1] != 0;
  return block.OptionBytes[0];
}

std::string SharedRuntimeLeakMessage(const std::string& moduleFileName) {
  return "The \"Memory Leaks Catches\" is disabled in the \"" + moduleFileName +
         "\" module, because compiled with RunTime-Packages.";
}

std::uintptr_t RuntimeLibraryModule() {
  // A routine of the library, through the jump stub a program has for an imported one.
  void (*terminate)() noexcept = &std::terminate;
  return ModuleHandleOfAddress(ResolveJumpThunk(reinterpret_cast<const void*>(terminate)));
}

void LeakTrackerInit() {
  try {
    if (IsInsideIDE()) return;
    const std::uintptr_t own = ThisModule();
    bool useMain = false;
    std::uint8_t leakSwitch = ReadModuleLeakSwitch(own, &useMain);
    const std::uintptr_t main = LeakMainModule();
    if (useMain && main && main != own) leakSwitch = ReadModuleLeakSwitch(main);
    if (!(leakSwitch & lsEnabled)) return;
    // With the run-time library in a shared library, its own blocks would pass the tracker
    // by: tracking stays off.
    if (RuntimeLibraryModule() != own) {
      if (IsDebuggerAttached()) {
        std::string name = GetLongModuleFileName(own);
        std::size_t slash = name.find_last_of("\\/");
        if (slash != std::string::npos) name.erase(0, slash + 1);
        LeakMessageBox(SharedRuntimeLeakMessage(name).c_str());
      }
      return;
    }
    LeakTrackerStart(leakSwitch);
  } catch (...) {
    LeakMessageBox("Error in ELeaks Initialization.");
  }
}

void SetLeakCallbacks(const TLeakCallbacks& callbacks) { gCallbacks = callbacks; }

void LeakTrackerStart(std::uint8_t leakSwitch) {
  if (!(leakSwitch & lsEnabled) || gActive.load()) return;
  gSwitch = leakSwitch;
  // Through the jump stub, when the program reaches it through one.
  gInstanceAllocator = reinterpret_cast<std::uintptr_t>(
      ResolveJumpThunk(reinterpret_cast<const void*>(static_cast<void* (*)(std::size_t)>(&::operator new))));
  gTrackingOn.store(true);
  gActive.store(true, std::memory_order_release);
}

bool IsLeakTrackingActive() { return gTrackingOn.load(); }

std::size_t LiveLeakBlocks() {
  Lock();
  std::size_t n = 0;
  for (TBlockHead* h = gFirst; h; h = h->Next) ++n;
  Unlock();
  return n;
}

namespace {

// The readability cache of the running leak report (null outside it).
TErrvaneLeakPageCache* gPages = nullptr;

bool ReportReadable(const void* address, std::size_t size) {
  return gPages ? gPages->Readable(address, size) : IsMemoryReadable(address, size);
}

// Reads code the cache calls readable.
bool ReadCode(std::uintptr_t at, void* buffer, std::size_t size) {
  if (!ReportReadable(reinterpret_cast<const void*>(at), size)) return false;
  return SafeRead(reinterpret_cast<const void*>(at), buffer, size);
}

// The address of the call instruction a return address follows, or 0 when no call form
// ends right before it.
std::uintptr_t CallBefore(std::uintptr_t ret) {
  if (ret < 16) return 0;
  std::uint8_t code[8];
  if (!ReadCode(ret - 8, code, sizeof code)) return 0;
  const std::uint8_t* end = code + 8;
  if (end[-5] == 0xE8) {
    std::int32_t rel;
    std::memcpy(&rel, end - 4, 4);
    std::uintptr_t target = ret + static_cast<std::intptr_t>(rel);
    if (ReportReadable(reinterpret_cast<const void*>(target), 1)) return ret - 5;
  }
  // call through a register or memory: FF /2 with the ModRM forms of each length.
  if (end[-2] == 0xFF && ((end[-1] >> 3) & 7) == 2 && (end[-1] >> 6) != 1 && (end[-1] >> 6) != 2 &&
      (end[-1] & 7) != 4 && !((end[-1] >> 6) == 0 && (end[-1] & 7) == 5))
    return ret - 2;
  if (end[-3] == 0xFF && ((end[-2] >> 3) & 7) == 2 && (end[-2] >> 6) == 1 && (end[-2] & 7) != 4) return ret - 3;
  if (end[-3] == 0xFF && end[-2] == 0x14) return ret - 3;  // [reg+reg*s]
  if (end[-4] == 0xFF && ((end[-3] >> 3) & 7) == 2 && (end[-3] >> 6) == 1 && (end[-3] & 7) == 4) return ret - 4;
  if (end[-6] == 0xFF && ((end[-5] >> 3) & 7) == 2 &&
      (((end[-5] >> 6) == 2 && (end[-5] & 7) != 4) || ((end[-5] >> 6) == 0 && (end[-5] & 7) == 5)))
    return ret - 6;
  if (end[-7] == 0xFF && ((end[-6] >> 3) & 7) == 2 && (end[-6] >> 6) == 2 && (end[-6] & 7) == 4) return ret - 7;
  return 0;
}

void Squeeze(std::uintptr_t* a) {
  int w = 0;
  for (int r = 0; r < kLeakStackDepth; ++r)
    if (a[r]) a[w++] = a[r];
  while (w < kLeakStackDepth) a[w++] = 0;
}

// Where a jump stub leads: an indirect jump through a pointer (FF 25), after an optional
// branch-target marker (F3 0F 1E FA/FB) and branch prefix (F2); the address itself
// otherwise.
std::uintptr_t ThroughStub(std::uintptr_t at) {
  std::uint8_t code[16];
  if (!ReadCode(at, code, sizeof code)) return at;
  std::size_t i = 0;
  if (code[0] == 0xF3 && code[1] == 0x0F && code[2] == 0x1E && (code[3] == 0xFA || code[3] == 0xFB)) i = 4;
  if (code[i] == 0xF2) ++i;
  if (code[i] != 0xFF || code[i + 1] != 0x25) return at;
  std::int32_t disp;
  std::memcpy(&disp, code + i + 2, 4);
#if defined(__x86_64__)
  std::uintptr_t slot = at + i + 6 + static_cast<std::uintptr_t>(static_cast<std::intptr_t>(disp));
#else
  std::uintptr_t slot = static_cast<std::uint32_t>(disp);
#endif
  std::uintptr_t target;
  if (!ReadCode(slot, &target, sizeof target)) return at;
  return target;
}

// Whether the call instruction at `at` is a direct call of `callee`.
bool IsDirectCallOf(std::uintptr_t at, std::uintptr_t callee) {
  std::uint8_t code[5];
  if (!at || !callee || !ReadCode(at, code, sizeof code) || code[0] != 0xE8) return false;
  std::int32_t rel;
  std::memcpy(&rel, code + 1, 4);
  std::uintptr_t target = at + 5 + static_cast<std::uintptr_t>(static_cast<std::intptr_t>(rel));
  return target == callee || ThroughStub(target) == callee;
}

void PurgeCallStack(TBlockHead* h) {
  for (int i = 0; i < kLeakStackDepth; ++i) {
    h->RawStack[i] = CallBefore(h->RawStack[i]);
    h->Chain[i] = CallBefore(h->Chain[i]);
  }
  Squeeze(h->RawStack);
  Squeeze(h->Chain);
  // Without the allocation caller in the raw copy, the chain stands in; without one there
  // either, the chain is cleared.
  if (!FindAllocationCaller(h->RawStack, h->Kind == 1)) {
    std::memcpy(h->RawStack, h->Chain, sizeof h->RawStack);
    if (!FindAllocationCaller(h->RawStack, h->Kind == 1)) std::memset(h->Chain, 0, sizeof h->Chain);
  }
}

const char* gStep = "";

// Objects among the blocks: a block whose first word is the class pointer of a live class.
void ClassifyBlocks() {
  for (TBlockHead* h = gFirst; h; h = h->Next) {
    std::uintptr_t cls = 0;
    if (h->UserSize >= sizeof(void*)) std::memcpy(&cls, UserOf(h), sizeof cls);
    // Most blocks are data: a first word that points nowhere readable is settled by the
    // page cache without the full check.
    h->Kind = cls && ReportReadable(reinterpret_cast<const void*>(cls - 2 * sizeof(void*)), 2 * sizeof(void*)) &&
                      IsValidObject(UserOf(h))
                  ? 1
                  : 0;
  }
}

std::string OwnClassName(TBlockHead* h) { return h->Kind == 1 ? ClassNameOf(UserOf(h)) : std::string(); }

// The first block, from the head of the list, not removed, of the wanted kind: an object
// of exactly that class, or data of that size.
TBlockHead* FindBlock(const char* className, std::size_t dataSize) {
  for (TBlockHead* h = gFirst; h; h = h->Next) {
    if (h->State == bsRemoved) continue;
    if (className ? (h->Kind == 1 && OwnClassName(h) == className) : (h->Kind == 0 && h->UserSize == dataSize))
      return h;
  }
  return nullptr;
}

bool RemoveBlock(TBlockHead* h) {
  if (!h) return false;
  h->State = bsRemoved;
  return true;
}

// Blocks the framework and the libraries it serves keep for the life of the process, and
// that are not the program's leaks.
void PurgeInvalidLeaks() {
  if (!RemoveBlock(FindBlock("TIdCriticalSection", 0))) RemoveBlock(FindBlock("TCriticalSection", 0));
  RemoveBlock(FindBlock("TIdThreadSafeInteger", 0));
  while (RemoveBlock(FindBlock("TIntConst", 0))) {
  }
  bool form = false;
  for (TBlockHead* h = gFirst; h && !form; h = h->Next)
    form = h->State != bsRemoved && h->Kind == 1 && ObjectIsNamed(UserOf(h), "TForm");
  if (form)
    for (std::size_t size : {60, 32, 32, 64}) RemoveBlock(FindBlock(nullptr, size));
  if (IsLibraryModule(ModuleHandleOfAddress(reinterpret_cast<const void*>(&PurgeInvalidLeaks))))
    RemoveBlock(FindBlock("TThemeServices", 0));
}

// Entries a and b at positions i and i + 1 of a stack, for some i from 1 to 33.
bool HoldsPair(const std::uintptr_t* stack, std::uintptr_t a, std::uintptr_t b) {
  if (!a || !b) return false;
  for (int i = 1; i + 1 < kLeakStackDepth; ++i)
    if (stack[i] == a && stack[i + 1] == b) return true;
  return false;
}

// Folds into an object the blocks allocated while it was being constructed: their stacks
// run through the object's own allocation. Sons of sons come first.
void FoldSons(TBlockHead* owner, int depth) {
  if (depth > 64) return;
  const bool useChain = owner->RawStack[0] == owner->Chain[0];
  for (TBlockHead* h = owner->Next; h; h = h->Next) {
    if (h->State == bsRemoved) continue;
    bool son = useChain ? HoldsPair(h->Chain, owner->Chain[0], owner->Chain[1])
                        : HoldsPair(h->RawStack, owner->RawStack[0], owner->RawStack[1]);
    if (!son) continue;
    FoldSons(h, depth + 1);
    owner->GroupSize += h->GroupSize;
    h->State = bsRemoved;
  }
}

}  // namespace

std::uintptr_t LeakInstanceAllocator() { return gInstanceAllocator; }

bool FindAllocationCaller(std::uintptr_t stack[kLeakStackDepth], bool isObject) {
  int found = -1;
  if (!isObject) {
    found = stack[0] ? 0 : -1;
  } else {
    for (int i = 0; i < kLeakStackDepth && found < 0; ++i)
      if (IsDirectCallOf(stack[i], gInstanceAllocator)) found = i;
  }
  if (found < 0) return false;
  if (found > 0) {
    std::memmove(stack, stack + found, (kLeakStackDepth - found) * sizeof stack[0]);
    std::memset(stack + (kLeakStackDepth - found), 0, found * sizeof stack[0]);
  }
  return true;
}

bool TErrvaneLeakPageCache::Open() {
  Close();
  low_ = static_cast<std::uint8_t*>(std::calloc(kLowPages, 1));
#if UINTPTR_MAX > 0xFFFFFFFFu
  high_ = static_cast<THighPage*>(std::calloc(kHighEntries, sizeof(THighPage)));
#endif
  queries_ = 0;
  return low_ != nullptr;
}

void TErrvaneLeakPageCache::Close() {
  std::free(low_);
  std::free(high_);
  low_ = nullptr;
  high_ = nullptr;
}

bool TErrvaneLeakPageCache::Readable(const void* address, std::size_t size) {
  auto a = reinterpret_cast<std::uintptr_t>(address);
  if (size == 0) return true;
  if (a + (size - 1) < a) return false;
  const std::uintptr_t page = a >> 12;
  std::uint8_t* state = nullptr;
  THighPage* high = nullptr;
  if (page == (a + size - 1) >> 12) {
    if (page < kLowPages) {
      state = low_ ? &low_[page] : nullptr;
    } else if (high_) {
      high = &high_[(page ^ (page >> 16)) % kHighEntries];
      if (high->Page != page) {
        high->Page = page;
        high->State = 0;
      }
      state = &high->State;
    }
  }
  if (!state) {
    ++queries_;
    return IsMemoryReadable(address, size);
  }
  if (*state == 0) {
    ++queries_;
    *state = IsMemoryReadable(reinterpret_cast<const void*>(page << 12), 4096) ? 1 : 2;
  }
  return *state == 1;
}

void RunLeakReport() {
  // The tracker is passive here (or the blocks are the tracker's own): what the report
  // allocates gets no head.
  TErrvaneLeakPageCache pages;
  const char* step = "Initialize the Memory Pages Cache";
  struct TReportScope {
    TErrvaneLeakPageCache*& Slot;
    bool Locked = false;
    ~TReportScope() {
      if (Locked) Unlock();
      Slot = nullptr;
    }
  } scope{gPages};
  try {
    pages.Open();
    gPages = &pages;
    step = "Lock AllocatedList_Lock";
    Lock();
    scope.Locked = true;
  } catch (...) {
    std::string text = std::string("Error in ELeaks \"") + step + "\" section.";
    LeakMessageBox(text.c_str());
    return;
  }
  if (!gFirst) return;
  // Blocks freed behind the tracker's back by another memory manager cannot be shown.
  if (!ReportReadable(gFirst, kHeadSize)) {
    if (IsDebuggerAttached())
      LeakMessageBox("The application has memory leaks that cannot be shown: another memory manager has already "
                     "released them.");
    return;
  }
  try {
    ClassifyBlocks();
    if (gSwitch & lsPurgeFalseLeaks) {
      gStep = "PurgeInvalidLeaks";
      PurgeInvalidLeaks();
    }
    gStep = "RemoveExtraLeaks";
    int counted = 0;
    for (TBlockHead* h = gFirst; h; h = h->Next) {
      if (h->State == bsRemoved) continue;
      if (++counted > 1025) h->State = bsRemoved;
    }
    gStep = "PurgeCallStacks";
    for (TBlockHead* h = gFirst; h; h = h->Next)
      if (h->State != bsRemoved) PurgeCallStack(h);
    gStep = "CountAllLeaks";
    for (TBlockHead* h = gFirst; h; h = h->Next) {
      if (h->State == bsRemoved) continue;
      h->GroupCount = 1;
      h->GroupSize = h->UserSize;
      for (TBlockHead* o = h->Next; o; o = o->Next) {
        if (o->State == bsRemoved || o->RawStack[0] != h->RawStack[0] || o->UserSize != h->UserSize) continue;
        o->State = bsRemoved;
        h->GroupSize += o->UserSize;
        ++h->GroupCount;
      }
    }
    if (gSwitch & lsFoldObjectBlocks) {
      gStep = "RemoveLeaksSons";
      for (TBlockHead* h = gFirst; h; h = h->Next)
        if (h->State != bsRemoved && h->Kind == 1) FoldSons(h, 0);
    }
    gStep = "HandleAnyLeak";
    bool started = false;
    for (TBlockHead* h = gFirst; h; h = h->Next) {
      if (h->State == bsRemoved || h->RawStack[0] == 0) continue;
      try {
        if (!started && gCallbacks.ReportStart) gCallbacks.ReportStart();
        started = true;
        if (gCallbacks.Item)
          gCallbacks.Item(h->Kind == 1 ? OwnClassName(h) : std::string("Data"), h->GroupSize,
                          static_cast<int>(h->GroupCount), h->RawStack);
      } catch (...) {
      }
    }
    if (started && gCallbacks.ReportEnd) {
      try {
        gCallbacks.ReportEnd();
      } catch (...) {
      }
    }
    if (gSwitch & lsFreeAfterReport) {
      gStep = "FreeAllLeaks";
      // Released for good: the heads are cleared first, so a late release of one of these
      // pointers is not taken for a tracked block.
      for (TBlockHead* h = gFirst; h;) {
        TBlockHead* next = h->Next;
        h->Signature = 0;
        std::free(h);
        h = next;
      }
      gFirst = gLast = nullptr;
    }
    gStep = "Unlock AllocatedList_Lock";
    scope.Locked = false;
    Unlock();
    gStep = "Free The Memory Pages Cache";
    gPages = nullptr;
    pages.Close();
  } catch (...) {
    std::string text = std::string("Error in ELeaks \"") + gStep + "\" section.";
    LeakMessageBox(text.c_str());
  }
}

void LeakTrackerDone() {
  if (!gTrackingOn.load()) return;
  try {
    gActive.store(false, std::memory_order_release);
    RunLeakReport();
  } catch (...) {
    LeakMessageBox("Error in ELeaks Finalization.");
  }
  if (gCallbacks.Finish) {
    try {
      gCallbacks.Finish();
    } catch (...) {
    }
  }
  // The operators stay: late releases of tracked blocks must still lose their heads.
}

}  // namespace errvane

// ---- The global allocation operators -------------------------------------------------------
// Passing through to the C heap while tracking is off; aligned forms are never tracked.

namespace {
[[noreturn]] void OutOfMemory() { throw std::bad_alloc(); }
}  // namespace

void* operator new(std::size_t size) {
  void* p = errvane::LeakGetMem(size, __builtin_frame_address(0));
  if (!p) OutOfMemory();
  return p;
}
void* operator new[](std::size_t size) {
  void* p = errvane::LeakGetMem(size, __builtin_frame_address(0));
  if (!p) OutOfMemory();
  return p;
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return errvane::LeakGetMem(size, __builtin_frame_address(0));
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return errvane::LeakGetMem(size, __builtin_frame_address(0));
}
void operator delete(void* p) noexcept { errvane::LeakFreeMem(p); }
void operator delete[](void* p) noexcept { errvane::LeakFreeMem(p); }
void operator delete(void* p, std::size_t) noexcept { errvane::LeakFreeMem(p); }
void operator delete[](void* p, std::size_t) noexcept { errvane::LeakFreeMem(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { errvane::LeakFreeMem(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { errvane::LeakFreeMem(p); }
