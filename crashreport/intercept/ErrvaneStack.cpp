#include "crashreport/intercept/ErrvaneStack.h"

#include <cctype>
#include <cstring>

#include "framework/os/Os.h"

#include "crashreport/intercept/ErrvaneUtils.h"

namespace errvane {

namespace {

constexpr bool kX64 = sizeof(void*) == 8;

bool ReadableAt(std::uintptr_t address, std::size_t size) {
  return IsMemoryReadable(reinterpret_cast<const void*>(address), size);
}

bool ReadAt(std::uintptr_t address, void* buffer, std::size_t size) {
  return SafeRead(reinterpret_cast<const void*>(address), buffer, size);
}

std::int32_t LoadI32(const std::uint8_t* p) {
  std::uint32_t v = static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                    static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
  return static_cast<std::int32_t>(v);
}

bool InSet(std::uint8_t b, std::uint8_t lo, std::uint8_t hi, std::uint8_t skip) {
  return b >= lo && b <= hi && b != skip;
}

std::uintptr_t ModuleHandleOf(const TErrvaneStackEntry& e) { return e.Module ? e.Module->Handle : 0; }

struct TTracer {
  TErrvaneStackList& List;
  const TTraceParams& P;
  int Accepted = 0;
  int Appended = 0;

  void Add(std::uintptr_t address, bool isFirst) {
    if (List.Count() >= kMaxStackEntries) return;
    auto entry = std::make_unique<TErrvaneStackEntry>();
    if (P.Lookup) {
      GetAddressLocation(address, P.ThreadId, *entry, P.StackTag, isFirst);
    } else {
      entry->Kind = kEntryModule;
      entry->ThreadId = P.ThreadId;
      entry->StackTag = P.StackTag;
      entry->IsExplicit = isFirst ? 1 : 0;
      entry->CodeAddress = address;
      entry->OwnModule = std::make_unique<TErrvaneModuleInfo>();
      entry->OwnModule->Handle = ModuleHandleOfAddress(reinterpret_cast<const void*>(address));
      entry->OwnModule->FileName = GetLongModuleFileName(entry->OwnModule->Handle);
      entry->Module = entry->OwnModule.get();
    }
    if (!isFirst && entry->Kind < 32 && !(P.KindFilter & (1u << entry->Kind))) return;
    bool take = P.SkipCount == -1 || (Accepted >= P.SkipCount && (P.MaxEntries < 0 || Appended < P.MaxEntries));
    ++Accepted;
    if (take) {
      List.Add(std::move(entry));
      ++Appended;
    }
  }
};

}  // namespace

std::uint32_t GetCallStackFlags(std::uint32_t stackOptions) {
  std::uint32_t flags = 1u << kEntryLine;
  if (stackOptions & 1) flags |= 1u << kEntryProc;
  if (stackOptions & 2) flags |= 1u << kEntryUnit;
  return flags;
}

std::uintptr_t MatchCallBefore(std::uintptr_t value, bool addCallees, std::uintptr_t& callee) {
  callee = 0;
  if (value < 8) return 0;
  std::uint8_t buf[8] = {};
  // b(k) is the byte k places before value; seven of them must be readable, the eighth
  // (a REX prefix in front of a 7-byte form) is read only when it is.
  if (!ReadAt(value - 7, buf + 1, 7)) return 0;
  bool haveEighth = kX64 && ReadAt(value - 8, buf, 1);
  auto b = [&](int k) { return buf[8 - k]; };
  // A REX prefix right before the opcode widens the instruction by one byte.
  auto start = [&](int k) -> std::uintptr_t {
    if (kX64 && (k + 1 <= 7 || haveEighth) && (b(k + 1) & 0xF0) == 0x40)
      return value - static_cast<std::uintptr_t>(k) - 1;
    return value - static_cast<std::uintptr_t>(k);
  };

  // 1. E8 rel32: direct call.
  if (b(5) == 0xE8) {
    std::uintptr_t target = value + static_cast<std::uintptr_t>(static_cast<std::intptr_t>(LoadI32(&buf[4])));
    if (!ReadableAt(target, 1)) return 0;
    if (addCallees) {
      target = reinterpret_cast<std::uintptr_t>(ResolveJumpThunk(reinterpret_cast<const void*>(target)));
      std::uint8_t first[5];
      if (ReadAt(target, first, 5) && first[0] != 0xE8) callee = target;
    }
    return value - 5;
  }
  // 2. FF D0-D7: call register.
  if (b(2) == 0xFF && b(1) >= 0xD0 && b(1) <= 0xD7) return start(2);
  // 3. FF 10-13, 16-17: call [reg].
  if (b(2) == 0xFF && (InSet(b(1), 0x10, 0x13, 0xFF) || b(1) == 0x16 || b(1) == 0x17)) return start(2);
  // 4. FF 50-57 (not 54) disp8: only after a load of that register.
  if (b(3) == 0xFF && InSet(b(2), 0x50, 0x57, 0x54)) {
    if (b(5) == 0x8B || b(6) == 0x8B) return start(3);
    return 0;
  }
  // 5. FF 90-97 (not 94) disp32.
  if (b(6) == 0xFF && InSet(b(5), 0x90, 0x97, 0x94)) return start(6);
  // 6. FF 14 24: call [esp].
  if (b(3) == 0xFF && b(2) == 0x14 && b(1) == 0x24) return start(3);
  // 7. FF 54 24 disp8.
  if (b(4) == 0xFF && b(3) == 0x54 && b(2) == 0x24) return start(4);
  // 8. FF 94 24 disp32.
  if (b(7) == 0xFF && b(6) == 0x94 && b(5) == 0x24) return value - 7;
  // 9. FF 15: call through a pointer at a fixed address (RIP-relative on x86-64).
  if (b(6) == 0xFF && b(5) == 0x15) {
    std::int32_t disp = LoadI32(&buf[4]);
    std::uintptr_t pointer = kX64 ? value + static_cast<std::uintptr_t>(static_cast<std::intptr_t>(disp))
                                  : static_cast<std::uintptr_t>(static_cast<std::uint32_t>(disp));
    if (ReadableAt(pointer, sizeof(void*))) return start(6);
  }
  return 0;
}

namespace {

// The code regions a scan has met, so that a stack value that cannot be a return address
// (a number, a pointer to data or to the stack) is passed over after one look at the memory
// map, without reading the memory around it; reading another module's memory costs far
// more than asking the map on some platforms.
class TCodeRegionCache {
 public:
  bool IsCode(std::uintptr_t value) {
    if (value < 0x10000) return false;
    for (const TRegion& r : regions_)
      if (value >= r.Base && value < r.End) return r.Code || InRegisteredModule(value);
    TRegion r;
    r.Code = QueryCodeRegion(reinterpret_cast<const void*>(value), r.Base, r.End);
    if (r.End > r.Base + 1) {
      regions_[next_] = r;
      next_ = (next_ + 1) % kSize;
    }
    return r.Code || InRegisteredModule(value);
  }

 private:
  struct TRegion {
    std::uintptr_t Base = 0, End = 0;
    bool Code = false;
  };
  // The images the module registry knows count as code wherever they lie (a module the
  // registry was told about may not be mapped the platform's way).
  static bool InRegisteredModule(std::uintptr_t value) {
    TErrvaneModulesList& list = ModuleRegistry();
    list.Lock();
    bool inside = false;
    for (std::size_t i = 0; i < list.Count() && !inside; ++i) {
      const TErrvaneModuleInfo* m = list.GetItem(i);
      inside = m && m->ImageSize && value >= m->Handle && value - m->Handle < m->ImageSize;
    }
    list.Unlock();
    return inside;
  }
  static constexpr std::size_t kSize = 32;
  TRegion regions_[kSize];
  std::size_t next_ = 0;
};

}  // namespace

void TraceStack(TErrvaneStackList& list, const TTraceParams& params) {
  std::size_t c0 = list.Count();
  TTracer tracer{list, params};
  if (params.FirstAddress) tracer.Add(params.FirstAddress, true);

  std::uintptr_t start = params.StackStart;
  std::uintptr_t end = params.StackEnd;
  if (start < end && end - start > kMaxStackScan) end = start + kMaxStackScan;
  if (start <= end && start != 0) {
    std::size_t slots = (end - start) / kStackSlotSize + 1;
    // The readable budget: a 400-byte stretch is checked (and copied) at once, so that
    // slots are not tested one by one.
    std::ptrdiff_t budget = 0;
    std::uint8_t chunk[400];
    TCodeRegionCache code;
    std::size_t chunkPos = 0;
    for (std::size_t s = 0; s < slots; ++s) {
      std::uintptr_t p = start + s * kStackSlotSize;
      if (budget <= 0) {
        chunkPos = 0;
        budget = SafeRead(reinterpret_cast<const void*>(p), chunk, sizeof chunk) ? static_cast<std::ptrdiff_t>(sizeof chunk)
                 : SafeRead(reinterpret_cast<const void*>(p), chunk, kStackSlotSize)
                     ? static_cast<std::ptrdiff_t>(kStackSlotSize)
                     : 0;
        if (budget == 0) continue;
      }
      std::uintptr_t value = 0;
      std::memcpy(&value, chunk + chunkPos, sizeof value);
      chunkPos += kStackSlotSize;
      std::uintptr_t callee = 0;
      // A return address lies in code (the call right before it too).
      std::uintptr_t call = code.IsCode(value) ? MatchCallBefore(value, params.AddCallees, callee) : 0;
      if (call) {
        if (callee) tracer.Add(callee, false);
        tracer.Add(call, false);
      }
      budget -= static_cast<std::ptrdiff_t>(kStackSlotSize);
    }
  }
  CleanStackEntries(list, c0, params.Lookup);
}

std::unique_ptr<TErrvaneStackList> BuildCallStack(std::uintptr_t firstAddress, std::uintptr_t stackStart,
                                                  std::uintptr_t stackEnd, std::uint32_t threadId,
                                                  std::uint8_t stackTag, bool addCallees, int skipCount,
                                                  int maxEntries, std::uint32_t kindFilter) {
  auto list = std::make_unique<TErrvaneStackList>();
  TTraceParams p;
  p.FirstAddress = firstAddress;
  p.StackStart = stackStart;
  p.StackEnd = stackEnd;
  p.ThreadId = threadId;
  p.StackTag = stackTag;
  p.Lookup = true;
  p.AddCallees = addCallees;
  p.SkipCount = skipCount;
  p.MaxEntries = maxEntries;
  p.KindFilter = kindFilter;
  TraceStack(*list, p);
  return list;
}

void CleanStackEntries(TErrvaneStackList& list, std::size_t first, bool lookup) {
  auto shown = [](const TErrvaneStackEntry* e) { return e->Kind >= kEntryProc && e->Kind <= kEntryLine; };

  if (lookup && IsInsideIDE()) {
    for (std::size_t i = list.Count(); i-- > first;) {
      const TErrvaneStackEntry* e = list.GetItem(i);
      if (!shown(e) || e->ProcText.find("HandleException") != AnsiString::npos) list.Delete(i);
    }
  }

  std::size_t count = list.Count();
  if (count < first + 2) return;

  // The same return address met again soon in one module: the earlier slot is a leftover.
  for (std::size_t i = count - 1; i-- > first;) {
    TErrvaneStackEntry* e = list.GetItem(i);
    if (!shown(e)) continue;
    auto next = [&](std::size_t from) -> std::size_t {
      for (std::size_t n = from + 1; n < count; ++n) {
        const TErrvaneStackEntry* x = list.GetItem(n);
        if (shown(x) && ModuleHandleOf(*x) == ModuleHandleOf(*e)) return n;
      }
      return count;
    };
    std::size_t j = next(i);
    if (j == count) continue;
    std::size_t k = next(j);
    if (list.GetItem(j)->CodeAddress == e->CodeAddress ||
        (k < count && list.GetItem(k)->CodeAddress == e->CodeAddress))
      e->Kind = kEntryHidden;
  }

  // A called procedure's start (from a direct call) followed, further down, by a real
  // return address inside the same procedure: what lies between are stale slots. Only a
  // real match of the same thread and stack hides anything: running out of entries, or
  // meeting another thread's entry, hides nothing.
  for (std::size_t c = count - 1; c > first; --c) {
    const TErrvaneStackEntry* ec = list.GetItem(c);
    if (ec->Kind != kEntryLine || ec->LineInProc != 0) continue;
    auto sameStack = [&](const TErrvaneStackEntry* x) {
      return x->ThreadId == ec->ThreadId && x->StackTag == ec->StackTag;
    };
    auto sameProc = [&](const TErrvaneStackEntry* x) {
      return x->UnitText == ec->UnitText && x->ClassText == ec->ClassText && x->ProcText == ec->ProcText;
    };
    std::size_t i = c;
    bool match = false;
    while (i-- > first) {
      const TErrvaneStackEntry* x = list.GetItem(i);
      if (!sameStack(x)) break;
      if (sameProc(x) && x->LineInProc != 0) {
        match = true;
        break;
      }
    }
    if (match && c - i > 1)
      for (std::size_t h = i + 1; h < c; ++h) list.GetItem(h)->Kind = kEntryHidden;
  }
}

bool IsInsideIDE() {
  // The development environment's own executable, compared without its folder.
  static const bool inside = [] {
    fw::AnsiString name = fw::os::WideToAnsi(fw::os::GetModuleFileName());
    std::size_t slash = name.find_last_of("\\/");
    if (slash != fw::AnsiString::npos) name.erase(0, slash + 1);
    for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return name == "altrovostudio.exe";
  }();
  return inside;
}

}  // namespace errvane
