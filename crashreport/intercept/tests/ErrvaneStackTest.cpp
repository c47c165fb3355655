#include "crashreport/intercept/ErrvaneStack.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "crashreport/intercept/ErrvaneDataWriter.h"

using namespace errvane;

namespace {

constexpr bool kX64 = sizeof(void*) == 8;

// Code bytes in a buffer of our own; V is the address right after the call.
struct TCode {
  std::vector<std::uint8_t> Bytes = std::vector<std::uint8_t>(4096, 0x90);
  std::uintptr_t At(std::size_t i) const { return reinterpret_cast<std::uintptr_t>(Bytes.data()) + i; }
  void Put(std::size_t at, std::initializer_list<int> b) {
    for (int x : b) Bytes[at++] = static_cast<std::uint8_t>(x);
  }
  void Put32(std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) Bytes[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  }
};

TEST(ErrvaneStackTest, CallFormsBeforeReturnAddress) {
  struct Case {
    const char* name;
    std::vector<int> bytes;  // ending right before V
    int back;                // call start = V - back, 0 = no call
  };
  const std::vector<Case> cases = {
      {"call eax", {0xFF, 0xD0}, 2},
      {"call [ebx]", {0xFF, 0x13}, 2},
      {"call [esi]", {0xFF, 0x16}, 2},
      {"load then call [eax+8]", {0x8B, 0x00, 0xFF, 0x50, 0x08}, 3},
      {"load one byte further back", {0x8B, 0x45, 0x08, 0xFF, 0x51, 0x08}, 3},
      {"call [ebp+8] without load", {0x90, 0x90, 0xFF, 0x55, 0x08}, 0},
      {"call [eax+disp32]", {0xFF, 0x90, 0x10, 0x00, 0x00, 0x00}, 6},
      {"call [esp]", {0xFF, 0x14, 0x24}, 3},
      {"call [esp+8]", {0xFF, 0x54, 0x24, 0x08}, 4},
      {"call [esp+disp32]", {0xFF, 0x94, 0x24, 0x00, 0x01, 0x00, 0x00}, 7},
      {"plain data", {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07}, 0},
  };
  for (const Case& c : cases) {
    TCode code;
    std::size_t v = 200;
    for (std::size_t i = 0; i < c.bytes.size(); ++i) code.Bytes[v - c.bytes.size() + i] = static_cast<std::uint8_t>(c.bytes[i]);
    std::uintptr_t callee = 1;
    std::uintptr_t got = MatchCallBefore(code.At(v), true, callee);
    EXPECT_EQ(got, c.back ? code.At(v - c.back) : 0) << c.name;
    EXPECT_EQ(callee, 0u) << c.name;
  }
}

// Every ModRM byte after FF in each length a call through a register can take: exactly
// the register forms of the call group match, each register of the range, none outside it.
TEST(ErrvaneStackTest, IndirectCallFormsOverEveryRegister) {
  const std::size_t v = 300;
  for (int m = 0; m < 256; ++m) {
    const int reg = (m >> 3) & 7, mod = m >> 6, rm = m & 7;
    const bool call = reg == 2;
    struct Form {
      std::vector<int> bytes;  // FF, ModRM and what follows, ending right before V
      std::vector<int> before; // what precedes them
      bool match;
    };
    const Form forms[] = {
        // Without displacement: call reg (mod 3) or call [reg] (mod 0, not SIB, not disp32).
        {{0xFF, m}, {0x90, 0x90, 0x90, 0x90}, call && (mod == 3 || (mod == 0 && rm != 4 && rm != 5))},
        // 8-bit displacement: only after a load, never the SIB form.
        {{0xFF, m, 0x08}, {0x8B, 0x00, 0x90}, call && mod == 1 && rm != 4},
        {{0xFF, m, 0x08}, {0x90, 0x90, 0x90}, false},
        {{0xFF, m, 0x08}, {0x8B, 0x45, 0x08}, call && mod == 1 && rm != 4},
        // 32-bit displacement, never the SIB form; [disp32] is form 9 (its pointer at 0x10 is
        // not readable in 32-bit code, and lies inside the buffer RIP-relative).
        {{0xFF, m, 0x10, 0, 0, 0}, {0x90}, call && ((mod == 2 && rm != 4) || (kX64 && mod == 0 && rm == 5))},
    };
    for (const Form& f : forms) {
      if (m == 0xE8 && f.bytes.size() == 6) continue;  // E8 at V-5 is a direct call of its own
      TCode code;
      std::size_t at = v - f.bytes.size();
      for (std::size_t i = 0; i < f.bytes.size(); ++i) code.Bytes[at + i] = static_cast<std::uint8_t>(f.bytes[i]);
      for (std::size_t i = 0; i < f.before.size(); ++i)
        code.Bytes[at - f.before.size() + i] = static_cast<std::uint8_t>(f.before[i]);
      std::uintptr_t callee = 1;
      EXPECT_EQ(MatchCallBefore(code.At(v), true, callee), f.match ? code.At(at) : 0)
          << "FF " << std::hex << m << " with " << std::dec << f.bytes.size() << " bytes";
      if (kX64 && f.match) {
        // A REX prefix in front belongs to the call.
        code.Bytes[at - 1] = 0x41;
        EXPECT_EQ(MatchCallBefore(code.At(v), true, callee), code.At(at - 1)) << std::hex << m;
      }
    }
  }
  // The stack-pointer forms with a SIB byte of 24 (no index, base esp) for each length.
  for (int sibBase = 0; sibBase < 8; ++sibBase) {
    const std::uint8_t sib = static_cast<std::uint8_t>(0x20 | sibBase);
    const bool esp = sibBase == 4;
    struct Form {
      std::vector<int> bytes;
      bool match;
    };
    const Form forms[] = {
        {{0xFF, 0x14, sib}, esp},
        {{0xFF, 0x54, sib, 0x08}, esp},
        {{0xFF, 0x94, sib, 0x00, 0x01, 0x00, 0x00}, esp},
    };
    for (const Form& f : forms) {
      TCode code;
      std::size_t at = v - f.bytes.size();
      for (std::size_t i = 0; i < f.bytes.size(); ++i) code.Bytes[at + i] = static_cast<std::uint8_t>(f.bytes[i]);
      std::uintptr_t callee = 1;
      EXPECT_EQ(MatchCallBefore(code.At(v), true, callee), f.match ? code.At(at) : 0)
          << "SIB " << std::hex << int(sib) << " with " << std::dec << f.bytes.size() << " bytes";
    }
  }
}

TEST(ErrvaneStackTest, DirectCallListsItsTarget) {
  TCode code;
  // E8 to offset 1000 (a nop, not a call): the target's start, then the call.
  code.Put(100, {0xE8});
  code.Put32(101, 1000 - 105);
  std::uintptr_t callee = 0;
  EXPECT_EQ(MatchCallBefore(code.At(105), true, callee), code.At(100));
  EXPECT_EQ(callee, code.At(1000));
  EXPECT_EQ(MatchCallBefore(code.At(105), false, callee), code.At(100));
  EXPECT_EQ(callee, 0u);
  // A target that is itself a call is not listed.
  code.Put(1000, {0xE8, 0, 0, 0, 0});
  EXPECT_EQ(MatchCallBefore(code.At(105), true, callee), code.At(100));
  EXPECT_EQ(callee, 0u);
}

TEST(ErrvaneStackTest, PointerCallNeedsReadablePointer) {
  TCode code;
  std::size_t v = 300;
  code.Put(v - 6, {0xFF, 0x15});
  std::uintptr_t pointer = code.At(2000);
  std::uint32_t disp = kX64 ? static_cast<std::uint32_t>(pointer - code.At(v)) : static_cast<std::uint32_t>(pointer);
  code.Put32(v - 4, disp);
  std::uintptr_t callee = 0;
  EXPECT_EQ(MatchCallBefore(code.At(v), true, callee), code.At(v - 6));
  if (kX64) {
    // A REX prefix in front widens the call: "41 FF D0" is call r8.
    code.Put(500 - 3, {0x41, 0xFF, 0xD0});
    EXPECT_EQ(MatchCallBefore(code.At(500), true, callee), code.At(500 - 3));
  }
}

TEST(ErrvaneStackTest, CallStackFlags) {
  EXPECT_EQ(GetCallStackFlags(0), 16u);
  EXPECT_EQ(GetCallStackFlags(1), 20u);
  EXPECT_EQ(GetCallStackFlags(2), 24u);
  EXPECT_EQ(GetCallStackFlags(3), 28u);
}

std::unique_ptr<TErrvaneStackEntry> Entry(std::uintptr_t code, const char* proc, std::uint32_t lineInProc,
                                          std::uint32_t thread = 1) {
  auto e = std::make_unique<TErrvaneStackEntry>();
  e->Kind = kEntryLine;
  e->CodeAddress = code;
  e->UnitText = "u.cpp";
  e->ProcText = proc;
  e->Line = 10 + static_cast<int>(lineInProc);
  e->LineInProc = lineInProc;
  e->ThreadId = thread;
  return e;
}

std::vector<int> Kinds(const TErrvaneStackList& list) {
  std::vector<int> k;
  for (std::size_t i = 0; i < list.Count(); ++i) k.push_back(list.GetItem(i)->Kind);
  return k;
}

TEST(ErrvaneStackTest, CleaningHidesDuplicatesAndStaleSlots) {
  {
    // The same return address found twice in a row: the earlier entry is hidden.
    TErrvaneStackList list;
    list.Add(Entry(0x1000, "A", 2));
    list.Add(Entry(0x1000, "A", 2));
    list.Add(Entry(0x2000, "B", 3));
    CleanStackEntries(list, 0, false);
    EXPECT_EQ(Kinds(list), (std::vector<int>{0, 4, 4}));
  }
  {
    // A callee's start (line in procedure 0) above a real return address inside the same
    // procedure: the slots between are stale.
    TErrvaneStackList list;
    list.Add(Entry(0x1010, "X", 5));
    list.Add(Entry(0x2000, "Y", 2));
    list.Add(Entry(0x3000, "Z", 1));
    list.Add(Entry(0x1000, "X", 0));
    CleanStackEntries(list, 0, false);
    EXPECT_EQ(Kinds(list), (std::vector<int>{4, 0, 0, 4}));
  }
  {
    // No real match below: running out of entries hides nothing ...
    TErrvaneStackList list;
    list.Add(Entry(0x2000, "Y", 2));
    list.Add(Entry(0x3000, "Z", 1));
    list.Add(Entry(0x1000, "X", 0));
    CleanStackEntries(list, 0, false);
    EXPECT_EQ(Kinds(list), (std::vector<int>{4, 4, 4}));
  }
  {
    // ... and neither does meeting another thread's entry.
    TErrvaneStackList list;
    list.Add(Entry(0x1010, "X", 5, 2));
    list.Add(Entry(0x2000, "Y", 2));
    list.Add(Entry(0x1000, "X", 0));
    CleanStackEntries(list, 0, false);
    EXPECT_EQ(Kinds(list), (std::vector<int>{4, 4, 4}));
  }
}

// A module of our own in memory: 4,096 bytes of header, then code; its debug block
// names one unit with two procedures.
struct TFakeModule {
  std::vector<std::uint8_t> Image = std::vector<std::uint8_t>(4096 + 4096, 0x90);
  TErrvaneModuleInfo* Info = nullptr;
  std::uintptr_t Base() const { return reinterpret_cast<std::uintptr_t>(Image.data()); }
  std::uintptr_t Code(std::size_t off) const { return Base() + 4096 + off; }

  TFakeModule() {
    TDebugUnitInput unit;
    unit.Name = "Chain.cpp";
    // Outer: offsets 0..0x100, lines 20..; Inner: 0x100..0x200, lines 40...
    unit.Rows = {{0x00, 20}, {0x10, 21}, {0x40, 22}, {0x100, 40}, {0x120, 41}, {0x140, 42}};
    unit.Procs = {{0x00, "Outer", 0}, {0x100, "TChain.Inner", 0}};
    unit.End = 0x200;
    auto info = std::make_unique<TErrvaneModuleInfo>();
    info->Handle = Base();
    info->ImageSize = Image.size();
    info->HasDebugBlock = true;
    info->DebugBlock = WriteDebugBlock({unit}, "");
    Info = info.get();
    ModuleRegistry().Add(std::move(info));
  }
  ~TFakeModule() {
    TErrvaneModulesList& list = ModuleRegistry();
    for (std::size_t i = 0; i < list.Count(); ++i)
      if (list.GetItem(i) == Info) list.Delete(i);
  }
};

TEST(ErrvaneStackTest, TraceFindsReturnAddressesWithTheirLines) {
  TFakeModule m;
  // Outer calls Inner at 0x40 (E8 rel32, 5 bytes); Inner calls through eax at 0x140.
  std::size_t callAt = 4096 + 0x40;
  m.Image[callAt] = 0xE8;
  std::int32_t rel = static_cast<std::int32_t>(0x100 - (0x40 + 5));
  std::memcpy(&m.Image[callAt + 1], &rel, 4);
  m.Image[4096 + 0x100] = 0x55;  // not a call: the callee's start is listed
  m.Image[4096 + 0x140] = 0xFF;
  m.Image[4096 + 0x141] = 0xD0;

  std::vector<std::uintptr_t> stack(64, 0);
  stack[3] = m.Code(0x142);  // return into Inner
  stack[9] = m.Code(0x45);   // return into Outer
  std::uintptr_t start = reinterpret_cast<std::uintptr_t>(stack.data());
  auto list = BuildCallStack(m.Code(0x120), start, start + (stack.size() - 1) * sizeof(std::uintptr_t), 7, 1, true,
                             -1, -1, 31);
  std::vector<std::pair<std::string, int>> shown;
  for (std::size_t i = 0; i < list->Count(); ++i) {
    const TErrvaneStackEntry* e = list->GetItem(i);
    if (e->Kind == kEntryLine) shown.emplace_back(e->ClassText + "." + e->ProcText, e->Line);
    EXPECT_EQ(e->ThreadId, 7u);
    EXPECT_EQ(e->UnitText, "Chain.cpp");
  }
  EXPECT_EQ(shown, (std::vector<std::pair<std::string, int>>{
                       {"TChain.Inner", 41}, {"TChain.Inner", 42}, {"TChain.Inner", 40}, {".Outer", 22}}));
}

TEST(ErrvaneStackTest, ScanStopsAfter100KB) {
  TFakeModule m;
  m.Image[4096 + 0x140] = 0xFF;
  m.Image[4096 + 0x141] = 0xD0;
  std::vector<std::uintptr_t> stack((1 << 20) / sizeof(std::uintptr_t), 0);
  std::size_t inside = (kMaxStackScan - 64) / sizeof(std::uintptr_t);
  std::size_t outside = (kMaxStackScan + 64) / sizeof(std::uintptr_t);
  stack[inside] = m.Code(0x142);
  stack[outside] = m.Code(0x142);
  stack[outside + 100] = m.Code(0x142);
  std::uintptr_t start = reinterpret_cast<std::uintptr_t>(stack.data());
  auto list = BuildCallStack(0, start, start + (stack.size() - 1) * sizeof(std::uintptr_t), 1, 1, true, -1, -1, 31);
  EXPECT_EQ(list->Count(), 1u);
}

#ifdef _WIN32
// A known call chain of this very program, traced from its own stack: the image carries
// the embedded data block written after linking.
int gLine1 = 0, gLine2 = 0, gLine3 = 0;
std::unique_ptr<TErrvaneStackList> gTrace;

__attribute__((noinline)) int ChainLevel3(int x) {
  volatile std::uintptr_t sp = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  gLine3 = __LINE__; gTrace = BuildCallStack(0, sp, sp + 16 * 1024, 1, 1, true, -1, -1, 31);
  return x + 1;
}
__attribute__((noinline)) int ChainLevel2(int x) {
  gLine2 = __LINE__; int r = ChainLevel3(x * 2);
  return r + 1;
}
__attribute__((noinline)) int ChainLevel1(int x) {
  gLine1 = __LINE__; int r = ChainLevel2(x + 3);
  return r + 1;
}

TEST(ErrvaneStackTest, LiveTraceShowsUnitProcedureAndLine) {
  ASSERT_EQ(ChainLevel1(1), 11);
  ASSERT_TRUE(gTrace);
  std::vector<std::pair<std::string, int>> shown;
  for (std::size_t i = 0; i < gTrace->Count(); ++i) {
    const TErrvaneStackEntry* e = gTrace->GetItem(i);
    if (e->Kind == kEntryLine && e->UnitText == "ErrvaneStackTest.cpp" && e->ProcText.rfind("ChainLevel", 0) == 0)
      shown.emplace_back(e->ProcText, e->Line);
  }
  // Return addresses in call order from the innermost; callee starts may sit between.
  std::vector<std::pair<std::string, int>> calls;
  for (auto& s : shown)
    if ((s.first == "ChainLevel3" && s.second == gLine3) || (s.first == "ChainLevel2" && s.second == gLine2) ||
        (s.first == "ChainLevel1" && s.second == gLine1))
      calls.push_back(s);
  ASSERT_GE(calls.size(), 2u) << "entries: " << shown.size();
  EXPECT_EQ(calls[0], (std::pair<std::string, int>{"ChainLevel2", gLine2}));
  EXPECT_EQ(calls[1], (std::pair<std::string, int>{"ChainLevel1", gLine1}));
  gTrace.reset();
}
#endif

}  // namespace
