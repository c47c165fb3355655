#include "crashreport/intercept/ErrvaneHook.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

#include "crashreport/intercept/ErrvaneUtils.h"

namespace errvane {

namespace {

// Class nibbles of the instruction-length decoder, one hexadecimal digit per opcode:
// 0-6 that many bytes after the opcode, 7-13 (C - 7) bytes of which an immediate of
// operand size (2 fewer after 66), E a ModRM byte follows, F invalid.
constexpr const char* kOneByteRows[16] = {
    "EEEE1B00EEEE1B0F", "EEEE1B00EEEE1B00", "EEEE1BF0EEEE1BF0", "EEEE1BF0EEEE1BF0",
    "0000000000000000", "0000000000000000", "00EEFFFFBE1E0000", "1111111111111111",
    "EEEEEEEEEEEEEEEE", "0000000000D00000", "444400001B000000", "11111111BBBBBBBB",
    "EE20EEEE30200100", "EEEE1100EEEEEEEE", "11111111BBD10000", "F0FF00EE000000EE",
};
constexpr const char* kTwoByteRows[16] = {
    "EEEEF00000FFFE0F", "EEEEEEEEEFFFFFFF", "EEEEFFFFEEEEEEEE", "000000FFFFFFFFFF",
    "EEEEEEEEEEEEEEEE", "EEEEEEEEEEEEEEEE", "EEEEEEEEEEEEFFEE", "EEEEEEE0FFFFFFEE",
    "BBBBBBBBBBBBBBBB", "EEEEEEEEEEEEEEEE", "000EEEEE000EEEEE", "EEEEEEEEFFEEEEEE",
    "EEEEEEEE00000000", "FEEEEEFEEEEEEEEE", "EEEEEEFEEEEEEEEE", "FEEEEEEEEEEEEEEF",
};

int Nibble(const char* const rows[16], std::uint8_t op) {
  char c = rows[op >> 4][op & 15];
  return c <= '9' ? c - '0' : c - 'A' + 10;
}

bool IsLegacyPrefix(std::uint8_t b) {
  switch (b) {
    case 0x26: case 0x2E: case 0x36: case 0x3E: case 0x64: case 0x65:
    case 0x66: case 0x67: case 0xF0: case 0xF2: case 0xF3:
      return true;
    default:
      return false;
  }
}

bool IsShortJump(std::uint8_t op) { return (op >= 0x70 && op <= 0x7F) || (op >= 0xE0 && op <= 0xE3) || op == 0xEB; }

// The ModRM part: bytes after the ModRM byte (displacement and SIB) for 32-bit addressing,
// or 16-bit addressing with `addr16`. `rip` is set for mod 0, r/m 5 in 64-bit code.
unsigned ModRmExtra(std::uint8_t modrm, std::uint8_t sib, bool addr16, bool& needsSib) {
  unsigned mod = modrm >> 6, rm = modrm & 7;
  needsSib = false;
  if (addr16) {
    switch (mod) {
      case 0: return rm == 6 ? 2 : 0;
      case 1: return 1;
      case 2: return 2;
      default: return 0;
    }
  }
  switch (mod) {
    case 0:
      if (rm == 4) { needsSib = true; return (sib & 7) == 5 ? 5 : 1; }
      return rm == 5 ? 4 : 0;
    case 1: if (rm == 4) needsSib = true; return 1 + (rm == 4 ? 1 : 0);
    case 2: if (rm == 4) needsSib = true; return 4 + (rm == 4 ? 1 : 0);
    default: return 0;
  }
}

unsigned ModRmImmediate(bool twoByte, std::uint8_t op, std::uint8_t reg, bool opsize16) {
  if (!twoByte) {
    switch (op) {
      case 0x6B: case 0x80: case 0x82: case 0x83: case 0xC0: case 0xC1: case 0xC6: return 1;
      case 0xF6: return reg == 0 ? 1 : 0;
      case 0x69: case 0x81: case 0xC7: return opsize16 ? 2 : 4;
      case 0xF7: return reg == 0 ? (opsize16 ? 2 : 4) : 0;
      default: return 0;
    }
  }
  switch (op) {
    case 0x70: case 0x71: case 0x72: case 0x73: case 0xA4: case 0xAC: case 0xBA:
    case 0xC2: case 0xC4: case 0xC5: case 0xC6: case 0x3A:
      return 1;
    default:
      return 0;
  }
}

struct TDecodeState {
  const std::uint8_t* code;
  std::size_t avail;
  bool Has(std::size_t n) const { return n <= avail && n <= kMaxInstructionLength; }
};

bool Decode(const std::uint8_t* code, std::size_t available, TInstructionInfo& info, bool x64) {
  info = TInstructionInfo{};
  TDecodeState s{code, std::min(available, kMaxInstructionLength)};
  std::size_t p = 0;
  bool op16 = false, addr16 = false, rexW = false, had67 = false;
  for (;;) {
    if (!s.Has(p + 1)) return false;
    std::uint8_t b = code[p];
    if (IsLegacyPrefix(b)) {
      if (b == 0x66) op16 = true;
      if (b == 0x67) addr16 = had67 = true;
      rexW = false;
      ++p;
      continue;
    }
    if (x64 && b >= 0x40 && b <= 0x4F) {
      rexW = (b & 8) != 0;
      ++p;
      // A REX prefix counts only right before the opcode; another prefix after it drops it.
      if (!s.Has(p + 1)) return false;
      if (IsLegacyPrefix(code[p]) || (code[p] >= 0x40 && code[p] <= 0x4F)) continue;
    }
    break;
  }
  if (x64) {
    // 67 selects 32-bit addressing in 64-bit code; REX.W wins over 66 for immediates.
    addr16 = false;
    if (rexW) op16 = false;
  }
  const std::size_t prefixes = p;
  std::uint8_t op = code[p];
  bool twoByte = false;
  unsigned w = 1;
  if (op == 0x0F) {
    if (!s.Has(p + 2)) return false;
    op = code[p + 1];
    twoByte = true;
    w = 2;
  }
  info.OpcodeOffset = static_cast<unsigned>(p + w - 1);
  info.TwoByte = twoByte;
  info.Opcode = op;

  int cls = twoByte ? Nibble(kTwoByteRows, op) : Nibble(kOneByteRows, op);
  // VEX (C4, C5), EVEX (62) and XOP (8F) encodings share their first byte with les, lds,
  // bound and pop; in 32-bit code the byte after them tells them apart (a register form
  // there, or a reg field other than 0 after 8F, cannot be the older instruction). Their
  // length depends on fields this decoder does not read: they are refused, so that no
  // detour is ever placed over them.
  if (!twoByte && (op == 0xC4 || op == 0xC5 || op == 0x62 || op == 0x8F)) {
    if (!s.Has(p + 2)) return false;
    std::uint8_t next = code[p + 1];
    if (op == 0x8F ? ((next >> 3) & 7) != 0 : (x64 || (next >> 6) == 3)) return false;
  }
  // Hint no-ops (0F 19-1F, among them the multi-byte nop compilers pad code with) take a
  // ModRM operand like any other instruction.
  if (twoByte && op >= 0x19 && op <= 0x1F) cls = 14;
  if (x64) {
    if (!twoByte) {
      switch (op) {
        case 0x06: case 0x07: case 0x0E: case 0x16: case 0x17: case 0x1E: case 0x1F: case 0x27:
        case 0x2F: case 0x37: case 0x3F: case 0x60: case 0x61: case 0x62: case 0x82: case 0x9A:
        case 0xC4: case 0xC5: case 0xCE: case 0xD4: case 0xD5: case 0xD6: case 0xEA:
          return false;
        case 0x63: cls = 14; break;  // movsxd
        default: break;
      }
    } else {
      // Prefetch, popcnt, the three-byte maps and the SSE2/SSE3 forms that x86-64 code
      // always may use (punpck[lh]qdq, haddpd/hsubpd, addsubpd, movq to memory, cvtdq2pd,
      // lddqu): each a ModRM operand and nothing more.
      switch (op) {
        case 0x0D: case 0xB8: case 0x38: case 0x3A: case 0x6C: case 0x6D: case 0x7C: case 0x7D:
        case 0xD0: case 0xD6: case 0xE6: case 0xF0:
          cls = 14;
          break;
        default:
          break;
      }
    }
  }
  if (cls == 15) return false;
  std::size_t length;
  if (cls == 14) {
    std::size_t m = p + w;  // ModRM position
    if (twoByte && x64 && (op == 0x38 || op == 0x3A)) ++m;  // third opcode byte
    if (!s.Has(m + 1)) return false;
    std::uint8_t modrm = code[m];
    std::uint8_t sib = 0;
    bool needsSib = false;
    // MOV to and from control and debug registers (0F 20-23) always name a register with
    // the r/m field, whatever the mod bits hold: no SIB, no displacement.
    const bool registerOnly = twoByte && op >= 0x20 && op <= 0x23;
    ModRmExtra(modrm, 0, addr16, needsSib);
    if (needsSib && !registerOnly) {
      if (!s.Has(m + 2)) return false;
      sib = code[m + 1];
    }
    unsigned extra = registerOnly ? 0 : ModRmExtra(modrm, sib, addr16, needsSib);
    if (x64 && !registerOnly && (modrm >> 6) == 0 && (modrm & 7) == 5)
      info.RipDispOffset = static_cast<unsigned>(m + 1);
    unsigned imm = ModRmImmediate(twoByte, op, (modrm >> 3) & 7, op16);
    length = (m - p) + 1 + extra + imm;
  } else if (cls <= 6) {
    length = w + static_cast<unsigned>(cls);
    // The moffs forms (A0-A3) carry an offset of the address size.
    if (!twoByte && op >= 0xA0 && op <= 0xA3) length = w + (x64 ? (had67 ? 4 : 8) : (addr16 ? 2 : 4));
  } else {
    length = w + static_cast<unsigned>(cls - 7) - (op16 ? 2 : 0);
    if (x64 && rexW && !twoByte && op >= 0xB8 && op <= 0xBF) length = w + 8;
  }
  length += prefixes;
  if (!s.Has(length)) return false;
  info.Length = static_cast<unsigned>(length);
  if (!twoByte && IsShortJump(op)) {
    info.RelOffset = info.Length - 1;
    info.RelSize = 1;
  } else if ((!twoByte && (op == 0xE8 || op == 0xE9)) || (twoByte && op >= 0x80 && op <= 0x8F)) {
    info.RelSize = op16 && !(x64 && rexW) ? 2 : 4;
    info.RelOffset = info.Length - info.RelSize;
  }
  return true;
}

#if defined(__x86_64__)
constexpr bool kNative64 = true;
#else
constexpr bool kNative64 = false;
#endif

std::int32_t ReadInt32(const std::uint8_t* p) {
  std::uint32_t v = p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
  return static_cast<std::int32_t>(v);
}

void WriteInt32(std::uint8_t* p, std::int32_t value) {
  auto v = static_cast<std::uint32_t>(value);
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v >> 16);
  p[3] = static_cast<std::uint8_t>(v >> 24);
}

bool FitsRel32(std::int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }

// The displaced instructions: at least 5 bytes of whole instructions. Code that has ended
// (a return or an unconditional jump) may only be followed by padding inside the block,
// or the jump would overwrite the next procedure.
bool MeasureDisplaced(const std::uint8_t* code, std::size_t available, bool x64, unsigned& n, unsigned& stubs) {
  n = 0;
  stubs = 0;
  bool ended = false;
  while (n < 5) {
    TInstructionInfo info;
    if (ended && n < available && (code[n] == 0xCC || code[n] == 0x90)) {
      ++n;
      continue;
    }
    if (ended) return false;
    if (!Decode(code + n, available - n, info, x64)) return false;
    std::uint8_t op = info.Opcode;
    if (!info.TwoByte && (op == 0xC2 || op == 0xC3 || op == 0xCA || op == 0xCB || op == 0xE9 || op == 0xEB ||
                          op == 0xEA))
      ended = true;
    n += info.Length;
  }
  // Short jumps leaving the block need a stub each.
  for (unsigned s = 0; s < n;) {
    TInstructionInfo info;
    if (!Decode(code + s, available - s, info, x64)) {
      ++s;  // padding after the end of the code
      continue;
    }
    if (info.RelSize == 1) {
      std::int64_t target = static_cast<std::int64_t>(s + info.Length) + static_cast<std::int8_t>(code[s + info.RelOffset]);
      if (target < 0 || target > static_cast<std::int64_t>(n)) ++stubs;
    }
    s += info.Length;
  }
  return true;
}

}  // namespace

bool DecodeInstruction32(const std::uint8_t* code, std::size_t available, TInstructionInfo& info) {
  return Decode(code, available, info, false);
}

bool DecodeInstruction64(const std::uint8_t* code, std::size_t available, TInstructionInfo& info) {
  return Decode(code, available, info, true);
}

bool DecodeInstructionAt(const void* address, TInstructionInfo& info) {
  std::uint8_t buf[kMaxInstructionLength];
  std::size_t n = SafeReadPartial(address, buf, sizeof buf);
  if (n == 0) return false;
  return Decode(buf, n, info, kNative64);
}

bool DecodeInstructionLength(const void* address, unsigned& length) {
  TInstructionInfo info;
  if (!DecodeInstructionAt(address, info)) return false;
  length = info.Length;
  return true;
}

std::size_t CodeSizeToReturn(const void* address, std::size_t limit) {
  if (limit == 0) return 0;
  const auto* pos = static_cast<const std::uint8_t*>(address);
  std::size_t offset = 0;
  // The code is read a stretch at a time (each read of memory through the safe reader has
  // its cost), never further than the limit and what is readable.
  std::uint8_t window[4096];
  std::size_t windowStart = 0, windowSize = 0;
  while (offset < limit) {
    if (offset < windowStart || offset + kMaxInstructionLength > windowStart + windowSize) {
      std::size_t want = std::min(sizeof window, limit - offset + kMaxInstructionLength);
      windowStart = offset;
      windowSize = SafeReadPartial(pos + offset, window, want);
    }
    const std::uint8_t* buf = window + (offset - windowStart);
    std::size_t got = windowStart + windowSize > offset ? windowStart + windowSize - offset : 0;
    if (got == 0) return 1;
    got = std::min(got, kMaxInstructionLength);
    TInstructionInfo info;
    std::size_t len = 1;
    std::uint8_t op;
    bool twoByte = false;
    if (Decode(buf, got, info, kNative64)) {
      len = info.Length;
      op = info.Opcode;
      twoByte = info.TwoByte;
    } else {
      op = buf[0];
    }
    offset += len;
    // Only the returns end a walk: C4-C9 and CC-CF are other instructions (les, lds, mov,
    // enter, leave, int3, int, into, iret).
    if (!twoByte && (op == 0xC2 || op == 0xC3 || op == 0xCA || op == 0xCB)) return offset <= limit ? offset : 1;
  }
  return 1;
}

std::size_t TrampolineSize(const std::uint8_t* code, std::size_t available, bool x64) {
  unsigned n, k;
  if (!MeasureDisplaced(code, available, x64, n, k)) return 0;
  return n + 5 + 5u * k;
}

bool BuildTrampoline(const std::uint8_t* code, std::size_t available, std::uint64_t proc, std::uint64_t tramp,
                     bool x64, std::vector<std::uint8_t>& out, unsigned& displaced) {
  unsigned n, k;
  if (!MeasureDisplaced(code, available, x64, n, k)) return false;
  out.assign(code, code + n);
  out.resize(n + 5 + 5u * k);
  const std::int64_t delta = static_cast<std::int64_t>(proc) - static_cast<std::int64_t>(tramp);
  unsigned nextStub = n + 5;
  for (unsigned s = 0; s < n;) {
    TInstructionInfo info;
    if (!Decode(code + s, n - s, info, x64)) {
      ++s;  // padding after a return or jump
      continue;
    }
    const std::int64_t end = s + info.Length;
    if (info.RelSize == 1) {
      std::int64_t rel = static_cast<std::int8_t>(code[s + info.RelOffset]);
      std::int64_t target = end + rel;
      if (target < 0 || target > n) {
        // Short jump out of the block: through a stub that jumps to the former target.
        std::int64_t formerTarget = static_cast<std::int64_t>(proc) + target;
        std::int64_t stubAddress = static_cast<std::int64_t>(tramp) + nextStub;
        std::int64_t stubRel = formerTarget - (stubAddress + 5);
        std::int64_t newRel8 = nextStub - end;
        if (!FitsRel32(stubRel) || newRel8 > 127) return false;
        out[nextStub] = 0xE9;
        WriteInt32(&out[nextStub + 1], static_cast<std::int32_t>(stubRel));
        out[s + info.RelOffset] = static_cast<std::uint8_t>(static_cast<std::int8_t>(newRel8));
        nextStub += 5;
      }
    } else if (info.RelSize == 2) {
      return false;  // 16-bit branch targets cannot be moved
    } else if (info.RelSize == 4 || info.RipDispOffset) {
      unsigned at = info.RelSize == 4 ? info.RelOffset : info.RipDispOffset;
      std::int64_t rel = ReadInt32(code + s + at);
      std::int64_t target = end + rel;
      if (target < 0 || target > n) {
        std::int64_t moved = rel + delta;
        if (!FitsRel32(moved)) return false;
        WriteInt32(&out[s + at], static_cast<std::int32_t>(moved));
      }
    }
    s += info.Length;
  }
  // Back into the hooked procedure after the displaced bytes.
  std::int64_t back = static_cast<std::int64_t>(proc) + n - (static_cast<std::int64_t>(tramp) + n + 5);
  if (!FitsRel32(back)) return false;
  out[n] = 0xE9;
  WriteInt32(&out[n + 1], static_cast<std::int32_t>(back));
  displaced = n;
  return true;
}

// ---- Writing code ------------------------------------------------------------------------

bool WriteCode(void* address, const void* source, std::size_t size) {
  unsigned long old = 0;
  if (!hookos::MakeWritable(address, size, old)) return false;
  std::memcpy(address, source, size);
  hookos::RestoreProtection(address, size, old);
  hookos::FlushCode(address, size);
  return true;
}

bool WriteJump(void* from, const void* to) {
  std::int64_t rel = reinterpret_cast<std::intptr_t>(to) - (reinterpret_cast<std::intptr_t>(from) + 5);
  if (!FitsRel32(rel)) return false;
  std::uint8_t jump[5] = {0xE9};
  WriteInt32(jump + 1, static_cast<std::int32_t>(rel));
  return WriteCode(from, jump, sizeof jump);
}

// ---- Slot hooks ----------------------------------------------------------------------------

namespace {

struct TSlotHook {
  void** Table;
  void* Previous;
  int Index;
};

struct TDetour {
  void* Target;
  std::uint8_t* Trampoline;
  std::size_t TrampolineSize;
  unsigned Displaced;
  std::vector<std::uint8_t> Saved;
};

struct THookLists {
  std::recursive_mutex SlotLock;
  std::vector<TSlotHook> Slots;
  std::vector<TDetour> Detours;
};

THookLists* gLists = nullptr;

void** SlotAddress(void** table, int index) { return table + index; }

}  // namespace

void PatchSlot(void** table, int index, void* newProc) {
  void** slot = SlotAddress(table, index);
  if (!IsInsideModuleImage(slot)) return;
  WriteCode(slot, &newProc, sizeof newProc);
}

void* HookSlot(void** table, int index, void* newProc) {
  THookLists* lists = gLists;
  if (!lists || !table) return nullptr;
  std::lock_guard<std::recursive_mutex> lock(lists->SlotLock);
  void* current = nullptr;
  if (!SafeRead(SlotAddress(table, index), &current, sizeof current)) return nullptr;
  if (current != newProc) {
    PatchSlot(table, index, newProc);
    void* now = nullptr;
    if (!SafeRead(SlotAddress(table, index), &now, sizeof now) || now != newProc) return nullptr;
    lists->Slots.push_back({table, current, index});
    return current;
  }
  for (const TSlotHook& h : lists->Slots)
    if (h.Table == table && h.Index == index) return h.Previous;
  // The slot holds the hook but not through us: chaining to it would call the hook itself.
  return nullptr;
}

bool UnhookSlot(void** table, int index) {
  THookLists* lists = gLists;
  if (!lists) return false;
  std::lock_guard<std::recursive_mutex> lock(lists->SlotLock);
  for (auto it = lists->Slots.begin(); it != lists->Slots.end(); ++it) {
    if (it->Table == table && it->Index == index) {
      PatchSlot(table, index, it->Previous);
      lists->Slots.erase(it);
      return true;
    }
  }
  return false;
}

// ---- Detours -------------------------------------------------------------------------------

namespace {

void* InstallDetour(void* proc, void* hook) {
  THookLists* lists = gLists;
  if (!lists) return nullptr;
  for (const TDetour& d : lists->Detours)
    if (d.Target == proc) return d.Trampoline;
  std::uint8_t code[32];
  std::size_t got = SafeReadPartial(proc, code, sizeof code);
  if (got < 5) return nullptr;
  std::size_t size = TrampolineSize(code, got, kNative64);
  if (size == 0) return nullptr;
  auto* tramp = static_cast<std::uint8_t*>(hookos::AllocateCode(proc, size));
  if (!tramp) return nullptr;
  std::vector<std::uint8_t> bytes;
  unsigned n = 0;
  if (!BuildTrampoline(code, got, reinterpret_cast<std::uintptr_t>(proc), reinterpret_cast<std::uintptr_t>(tramp),
                       kNative64, bytes, n)) {
    hookos::FreeCode(tramp, size);
    return nullptr;
  }
  std::memcpy(tramp, bytes.data(), bytes.size());
  hookos::FlushCode(tramp, bytes.size());
  TDetour d{proc, tramp, size, n, std::vector<std::uint8_t>(code, code + n)};
  if (!WriteJump(proc, hook)) {
    hookos::FreeCode(tramp, size);
    return nullptr;
  }
  lists->Detours.push_back(std::move(d));
  return tramp;
}

}  // namespace

void* HookProcedure(void* proc, void* hook, const std::string& name) {
  proc = const_cast<void*>(ResolveJumpThunk(proc));
  hook = const_cast<void*>(ResolveJumpThunk(hook));
  if (!proc) throw EProcNull(fw::FromUtf8("Cannot hook a null procedure (\"" + name + "\")."));
  void* tramp = InstallDetour(proc, hook);
  if (!tramp) throw EHookingError(fw::FromUtf8("Cannot hook the procedure \"" + name + "\"."));
  return tramp;
}

bool UnhookProcedure(void* address) {
  THookLists* lists = gLists;
  if (!lists || !address) return false;
  bool removed = false;
  for (auto it = lists->Detours.begin(); it != lists->Detours.end();) {
    if (it->Target == address || it->Trampoline == address) {
      WriteCode(it->Target, it->Saved.data(), it->Saved.size());
      hookos::FreeCode(it->Trampoline, it->TrampolineSize);
      it = lists->Detours.erase(it);
      removed = true;
    } else {
      ++it;
    }
  }
  return removed;
}

void RestoreImportHooks();  // the OS unit's import restore list

void HookInit() {
  if (!gLists) gLists = new THookLists;
}

void HookDone() {
  RestoreImportHooks();
  THookLists* lists = gLists;
  if (!lists) return;
  {
    std::lock_guard<std::recursive_mutex> lock(lists->SlotLock);
    for (const TSlotHook& h : lists->Slots) PatchSlot(h.Table, h.Index, h.Previous);
    lists->Slots.clear();
  }
  while (!lists->Detours.empty()) UnhookProcedure(lists->Detours.back().Target);
  gLists = nullptr;
  delete lists;
}

}  // namespace errvane
