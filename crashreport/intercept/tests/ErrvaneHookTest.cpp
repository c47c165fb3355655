#include "crashreport/intercept/ErrvaneHook.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#ifdef _WIN32
#include "framework/vcl/Win.h"
#endif

using namespace errvane;
using Bytes = std::vector<std::uint8_t>;

// Small procedures of known shape to detour for real: one whose first instruction reads
// memory (RIP-relative on x86-64), one whose first bytes hold a short jump out of the
// displaced block.
extern "C" {
int errvane_hook_value __asm__("errvane_hook_value") = 41;
int ErrvaneHookT1() __asm__("errvane_hook_t1");
int ErrvaneHookT2() __asm__("errvane_hook_t2");
}
__asm__(
    ".text\n"
    ".intel_syntax noprefix\n"
    ".globl errvane_hook_t1\n"
    "errvane_hook_t1:\n"
#if defined(__x86_64__)
    "  mov eax, dword ptr [rip + errvane_hook_value]\n"
#else
    "  mov eax, 41\n"
#endif
    "  add eax, 1\n"
    "  ret\n"
    ".globl errvane_hook_t2\n"
    "errvane_hook_t2:\n"
    "  xor eax, eax\n"
    "  jmp 1f\n"
    "  int3\n  int3\n  int3\n"
    "1:\n"
    "  add eax, 7\n"
    "  ret\n"
    ".att_syntax prefix\n");

namespace {

struct DecodeCase {
  Bytes code;
  bool ok;
  unsigned length;
};

TEST(ErrvaneHookTest, DecodesLengths32) {
  const DecodeCase cases[] = {
      {{0x66, 0xB8, 0x34, 0x12}, true, 4},
      {{0xB8, 0x78, 0x56, 0x34, 0x12}, true, 5},
      {{0x8B, 0x44, 0x24, 0x08}, true, 4},
      {{0x0F, 0x84, 1, 0, 0, 0}, true, 6},
      {{0x0F, 0x0B}, false, 0},
      {{0x81, 0xC4, 1, 2, 3, 4}, true, 6},
      {{0x66, 0x81, 0xC4, 1, 2}, true, 5},
      {{0x67, 0x8B, 0x46, 0x02}, true, 4},
      {{0x8B, 0x04, 0x25, 1, 2, 3, 4}, true, 7},   // SIB with base 5, mod 0
      {{0xF6, 0xC1, 0x01}, true, 3},              // test cl, imm8
      {{0xF7, 0xD8}, true, 2},                    // neg eax: no immediate
      {{0xC8, 0x10, 0x00, 0x00}, true, 4},        // enter
      {{0xEA, 1, 2, 3, 4, 5, 6}, true, 7},        // far jump
      {{0xD6}, true, 1},                          // salc
      {{0xCC}, true, 1},                          // int3
      {{0xCD, 0x03}, true, 2},                    // int 3
      {{0xCE}, true, 1},                          // into
      // MOV with control and debug registers: the r/m field names a register whatever
      // the mod bits say.
      {{0x0F, 0x20, 0x05}, true, 3},
      {{0x0F, 0x22, 0xC0}, true, 3},
      {{0x0F, 0x21, 0x04}, true, 3},
      {{0x0F, 0x23, 0x85}, true, 3},
      // A far pointer's offset has the operand size; 67 leaves it alone.
      {{0x9A, 1, 2, 3, 4, 5, 6}, true, 7},
      {{0x66, 0x9A, 1, 2, 3, 4}, true, 6},
      {{0x67, 0x9A, 1, 2, 3, 4, 5, 6}, true, 8},
      {{0x66, 0xEA, 1, 2, 3, 4}, true, 6},
      // The moffs forms' offset has the address size.
      {{0xA3, 0x92, 0xFE, 0, 0}, true, 5},
      {{0x67, 0xA3, 0x92, 0xFE}, true, 4},
      {{0x67, 0xA0, 0x92, 0xFE}, true, 4},
      {{0x66, 0x67, 0xA1, 0x92, 0xFE}, true, 5},
      // VEX, EVEX and XOP cannot be measured here: refused. The older instructions that
      // share their first byte stay.
      {{0xC4, 0xE2, 0x79, 0x18, 0x00}, false, 0},
      {{0xC5, 0xF8, 0x77}, false, 0},
      {{0x62, 0xF1, 0x7C, 0x48, 0x10, 0x00}, false, 0},
      {{0x8F, 0xE8, 0x78, 0xC0, 0xC1, 0x01}, false, 0},
      {{0x66, 0xC5, 0xF9, 0x6F, 0xC1}, false, 0},
      {{0xC4, 0x06}, true, 2},                    // les eax, [esi]
      {{0xC5, 0x45, 0x08}, true, 3},              // lds eax, [ebp+8]
      {{0x62, 0x06}, true, 2},                    // bound eax, [esi]
      {{0x8F, 0x45, 0x08}, true, 3},              // pop [ebp+8]
      {{0x0F, 0x1F, 0x44, 0x00, 0x00}, true, 5},  // the multi-byte nop
      {{0x66, 0x0F, 0x1F, 0x84, 0x00, 0, 0, 0, 0}, true, 9},
  };
  for (const auto& c : cases) {
    TInstructionInfo info;
    bool ok = DecodeInstruction32(c.code.data(), c.code.size(), info);
    EXPECT_EQ(ok, c.ok) << testing::PrintToString(c.code);
    if (ok) { EXPECT_EQ(info.Length, c.length) << testing::PrintToString(c.code); }
  }
}

TEST(ErrvaneHookTest, DecodesLengths64) {
  const DecodeCase cases[] = {
      {{0x48, 0x8B, 0x05, 1, 0, 0, 0}, true, 7},
      {{0x48, 0xB8, 1, 2, 3, 4, 5, 6, 7, 8}, true, 10},
      {{0x48, 0x83, 0xEC, 0x28}, true, 4},
      {{0x41, 0x57}, true, 2},
      {{0x0F, 0x1F, 0x44, 0x00, 0x00}, true, 5},
      {{0x66, 0x0F, 0x1F, 0x84, 0x00, 0, 0, 0, 0}, true, 9},
      {{0x48, 0x81, 0xEC, 1, 2, 3, 4}, true, 7},
      {{0x48, 0x63, 0xC1}, true, 3},              // movsxd
      {{0xA1, 1, 2, 3, 4, 5, 6, 7, 8}, true, 9},  // 64-bit offset
      {{0x66, 0x0F, 0x3A, 0x0F, 0xC1, 0x08}, true, 6},
      {{0x06}, false, 0},
      {{0xC4, 0xE2, 0x79, 0x18, 0x00}, false, 0},  // VEX is not relocated
      {{0xC5, 0x08, 0x77}, false, 0},
      {{0x62, 0x01, 0x7C, 0x48, 0x10, 0x00}, false, 0},
      {{0x8F, 0xE8, 0x78, 0xC0, 0xC1, 0x01}, false, 0},
      {{0x8F, 0x00}, true, 2},                     // pop [rax]
      {{0xCC}, true, 1},
      {{0xCD, 0x2E}, true, 2},
      {{0x0F, 0x20, 0x05}, true, 3},               // no RIP-relative operand either
      {{0x44, 0x0F, 0x20, 0xC0}, true, 4},
      {{0x67, 0xA1, 1, 2, 3, 4}, true, 6},
  };
  for (const auto& c : cases) {
    TInstructionInfo info;
    bool ok = DecodeInstruction64(c.code.data(), c.code.size(), info);
    EXPECT_EQ(ok, c.ok) << testing::PrintToString(c.code);
    if (ok) { EXPECT_EQ(info.Length, c.length) << testing::PrintToString(c.code); }
  }
  TInstructionInfo info;
  Bytes rip = {0x8B, 0x05, 1, 0, 0, 0};
  ASSERT_TRUE(DecodeInstruction64(rip.data(), rip.size(), info));
  EXPECT_EQ(info.RipDispOffset, 2u);
  Bytes control = {0x0F, 0x20, 0x05};
  ASSERT_TRUE(DecodeInstruction64(control.data(), control.size(), info));
  EXPECT_EQ(info.RipDispOffset, 0u);
}

TEST(ErrvaneHookTest, DecodingNeverReadsPastWhatIsThere) {
  // Fifteen bytes at most: sixteen prefixes make no instruction.
  Bytes prefixes(16, 0x66);
  prefixes.push_back(0x90);
  TInstructionInfo info;
  EXPECT_FALSE(DecodeInstruction32(prefixes.data(), prefixes.size(), info));
  EXPECT_FALSE(DecodeInstruction64(prefixes.data(), prefixes.size(), info));
  // Truncated instructions are refused instead of read beyond the buffer.
  Bytes mov = {0xB8, 0x78, 0x56, 0x34, 0x12};
  for (std::size_t n = 0; n < mov.size(); ++n) EXPECT_FALSE(DecodeInstruction32(mov.data(), n, info)) << n;
  unsigned length = 0;
  EXPECT_FALSE(DecodeInstructionLength(nullptr, length));
}

TEST(ErrvaneHookTest, OnlyReturnsEndACodeWalk) {
  // enter, leave, int3, lds-like bytes are not returns; the walk goes on to the ret.
  std::uint8_t code[] = {0xC8, 0x10, 0x00, 0x00, 0xC9, 0xCC, 0x90, 0xC3, 0xCC};
  EXPECT_EQ(CodeSizeToReturn(code, sizeof code), 8u);
  EXPECT_EQ(CodeSizeToReturn(code, 0), 0u);
  EXPECT_EQ(CodeSizeToReturn(code, 5), 1u);  // no return within the limit
  // A breakpoint is one byte: the return right after it is found.
  std::uint8_t breakpoint[] = {0xCC, 0xC3, 0x90, 0x90, 0x90, 0x90};
  EXPECT_EQ(CodeSizeToReturn(breakpoint, sizeof breakpoint), 2u);
  std::uint8_t interrupt[] = {0xCD, 0xC3, 0xC3, 0x90};
  EXPECT_EQ(CodeSizeToReturn(interrupt, sizeof interrupt), 3u);
  std::uint8_t farReturn[] = {0x90, 0xCA, 0x08, 0x00};
  EXPECT_EQ(CodeSizeToReturn(farReturn, sizeof farReturn), 4u);
  EXPECT_EQ(CodeSizeToReturn(reinterpret_cast<const void*>(std::uintptr_t{64}), 100), 1u);
}

TEST(ErrvaneHookTest, BuildsTrampolines) {
  const std::uint64_t proc = 0x401000, tramp = 0x500000;
  std::vector<std::uint8_t> out;
  unsigned n = 0;
  // push ebp; mov ebp, esp; sub esp, 16: six bytes displaced, jump back after them.
  Bytes frame = {0x55, 0x8B, 0xEC, 0x83, 0xEC, 0x10, 0x90, 0x90};
  ASSERT_TRUE(BuildTrampoline(frame.data(), frame.size(), proc, tramp, false, out, n));
  EXPECT_EQ(n, 6u);
  ASSERT_EQ(out.size(), 11u);
  EXPECT_TRUE(std::equal(frame.begin(), frame.begin() + 6, out.begin()));
  EXPECT_EQ(out[6], 0xE9);
  std::int32_t back;
  std::memcpy(&back, &out[7], 4);
  EXPECT_EQ(tramp + 11 + back, proc + 6);

  // test eax, eax; je +16; push eax: the short jump leaves the block through a stub.
  Bytes jcc = {0x85, 0xC0, 0x74, 0x10, 0x50, 0x90, 0x90};
  ASSERT_TRUE(BuildTrampoline(jcc.data(), jcc.size(), proc, tramp, false, out, n));
  EXPECT_EQ(n, 5u);
  ASSERT_EQ(out.size(), 15u);
  EXPECT_EQ(4 + static_cast<std::int8_t>(out[3]), 10);  // to the stub after the jump back
  EXPECT_EQ(out[10], 0xE9);
  std::int32_t stub;
  std::memcpy(&stub, &out[11], 4);
  EXPECT_EQ(tramp + 15 + stub, proc + 4 + 0x10);

  // call rel32 keeps its former target.
  Bytes call = {0xE8, 0x00, 0x01, 0x00, 0x00, 0xC3};
  ASSERT_TRUE(BuildTrampoline(call.data(), call.size(), proc, tramp, false, out, n));
  std::int32_t rel;
  std::memcpy(&rel, &out[1], 4);
  EXPECT_EQ(tramp + 5 + rel, proc + 5 + 0x100);

  // x86-64: a RIP-relative operand keeps pointing at the same data.
  Bytes rip = {0x48, 0x8B, 0x05, 0x10, 0x00, 0x00, 0x00, 0xC3};
  ASSERT_TRUE(BuildTrampoline(rip.data(), rip.size(), proc, tramp, true, out, n));
  EXPECT_EQ(n, 7u);
  std::memcpy(&rel, &out[3], 4);
  EXPECT_EQ(tramp + 7 + rel, proc + 7 + 0x10);
  // ... and refuses when the data would be out of reach.
  EXPECT_FALSE(BuildTrampoline(rip.data(), rip.size(), 0x7FF000000000ull, 0x100000, true, out, n));

  // Code that ends before five bytes and is followed by another procedure is not hooked.
  Bytes tiny = {0x31, 0xC0, 0xC3, 0x55, 0x8B, 0xEC};
  EXPECT_FALSE(BuildTrampoline(tiny.data(), tiny.size(), proc, tramp, false, out, n));
  Bytes padded = {0x31, 0xC0, 0xC3, 0xCC, 0xCC, 0xCC};
  EXPECT_TRUE(BuildTrampoline(padded.data(), padded.size(), proc, tramp, false, out, n));
}

using Fn = int (*)();
Fn gTrampoline = nullptr;
int Hooked() { return gTrampoline() + 100; }

class ErrvaneHookLive : public testing::Test {
 protected:
  void SetUp() override { HookInit(); }
  void TearDown() override { HookDone(); }
  static int Call(Fn f) {
    Fn volatile v = f;
    return v();
  }
};

TEST_F(ErrvaneHookLive, DetoursRealCode) {
  ASSERT_EQ(Call(ErrvaneHookT1), 42);
  gTrampoline = reinterpret_cast<Fn>(HookProcedure(reinterpret_cast<void*>(&ErrvaneHookT1),
                                                   reinterpret_cast<void*>(&Hooked), "t1"));
  EXPECT_EQ(Call(ErrvaneHookT1), 142);
  EXPECT_EQ(Call(gTrampoline), 42);
  // A second hook of the same procedure gives the same trampoline.
  EXPECT_EQ(HookProcedure(reinterpret_cast<void*>(&ErrvaneHookT1), reinterpret_cast<void*>(&Hooked), "t1"),
            reinterpret_cast<void*>(gTrampoline));
  EXPECT_TRUE(UnhookProcedure(reinterpret_cast<void*>(&ErrvaneHookT1)));
  EXPECT_FALSE(UnhookProcedure(reinterpret_cast<void*>(&ErrvaneHookT1)));
  EXPECT_EQ(Call(ErrvaneHookT1), 42);

  ASSERT_EQ(Call(ErrvaneHookT2), 7);
  gTrampoline = reinterpret_cast<Fn>(HookProcedure(reinterpret_cast<void*>(&ErrvaneHookT2),
                                                   reinterpret_cast<void*>(&Hooked), "t2"));
  EXPECT_EQ(Call(ErrvaneHookT2), 107);
  // Shut-down takes every detour off.
  HookDone();
  EXPECT_EQ(Call(ErrvaneHookT2), 7);
  HookInit();

  try {
    HookProcedure(nullptr, reinterpret_cast<void*>(&Hooked), "Nothing");
    FAIL();
  } catch (const EProcNull& e) {
    EXPECT_STREQ(e.what(), "Cannot hook a null procedure (\"Nothing\").");
  }
}

void* gTable[3];
int First() { return 1; }
int Second() { return 2; }

TEST_F(ErrvaneHookLive, SlotHooks) {
  gTable[1] = reinterpret_cast<void*>(&First);
  void* hook = reinterpret_cast<void*>(&Second);
  EXPECT_EQ(HookSlot(gTable, 1, hook), reinterpret_cast<void*>(&First));
  EXPECT_EQ(gTable[1], hook);
  // Hooking again chains to the saved pointer and records nothing new.
  EXPECT_EQ(HookSlot(gTable, 1, hook), reinterpret_cast<void*>(&First));
  EXPECT_TRUE(UnhookSlot(gTable, 1));
  EXPECT_EQ(gTable[1], reinterpret_cast<void*>(&First));
  EXPECT_FALSE(UnhookSlot(gTable, 1));
  // A slot that holds the hook already, not put there by us, has nothing to chain to.
  gTable[2] = hook;
  EXPECT_EQ(HookSlot(gTable, 2, hook), nullptr);
  // A table outside any module image is left alone.
  std::vector<void*> heapTable(2, reinterpret_cast<void*>(&First));
  EXPECT_EQ(HookSlot(heapTable.data(), 0, hook), nullptr);
  EXPECT_EQ(heapTable[0], reinterpret_cast<void*>(&First));
}

#ifdef _WIN32
DWORD WINAPI FakeTickCount() { return 12345; }

TEST_F(ErrvaneHookLive, ImportHooks) {
  void* previous = nullptr;
  ASSERT_TRUE(HookImportInModules({""}, "kernel32.dll", false, previous, reinterpret_cast<void*>(&FakeTickCount),
                                  "GetTickCount"));
  EXPECT_EQ(previous, reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetTickCount")));
  EXPECT_EQ(GetTickCount(), 12345u);
  void* other = reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetNumaHighestNodeNumber"));
  ASSERT_NE(other, nullptr);
  try {
    HookImport(GetModuleHandleA(nullptr), "kernel32.dll", other, true, false, "kernel32.dll.GetNumaHighestNodeNumber",
               reinterpret_cast<void*>(&FakeTickCount));
    FAIL();
  } catch (const EHookingError& e) {
    EXPECT_STREQ(e.what(), "Cannot hook the procedure \"kernel32.dll.GetNumaHighestNodeNumber\".");
  }
  EXPECT_EQ(HookImport(GetModuleHandleA(nullptr), "kernel32.dll", other, true, true, "x",
                       reinterpret_cast<void*>(&FakeTickCount)),
            nullptr);
  HookDone();  // restores the import
  EXPECT_NE(GetTickCount(), 12345u);
  HookInit();
}
#endif

}  // namespace
