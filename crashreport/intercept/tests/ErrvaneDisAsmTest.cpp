/*
 * Checks the disassembler one instruction at a time: first exact text and length for a table of
 * encodings, then the callbacks that replace operands, then input that is cut short, overlong or
 * null. DisassembleBytes takes raw bytes and the address they are taken to lie at, returns the
 * text and writes the number of bytes used to its last argument. The expected strings include the
 * blanks that pad the mnemonic, so a change of column width breaks them.
 */
#include "crashreport/intercept/ErrvaneDisAsm.h"

#include <gtest/gtest.h>

#include <vector>

using namespace errvane;

namespace {

// The size is what one call consumes and may be less than the code given: F0 90 expects "lock" and
// 1, leaving the 90 for a further call.
struct Case {
  std::vector<std::uint8_t> code;
  const char* text;
  int size;
};

TEST(ErrvaneDisAsmTest, Templates) {
  const Case cases[] = {
      {{0x90}, "nop", 1},
      {{0xC3}, "ret", 1},
      {{0x8B, 0x45, 0xF8}, "mov     eax, [ebp-$08]", 3},
      {{0x66, 0x8B, 0xC8}, "mov     cx, ax", 3},
      {{0xC6, 0x00, 0x05}, "mov     byte ptr [eax], $05", 3},
      {{0x8B, 0x04, 0x24}, "mov     eax, [esp]", 3},
      {{0xD6}, "DB      $D6  //", 1},
      {{0xF0, 0x90}, "lock", 1},
      {{0xE8, 0, 0, 0, 0}, "call    +$00000000", 5},
      {{0x05, 1, 0, 0, 0}, "add     eax, +$00000001", 5},
      {{0x0F, 0xB6, 0x45, 0x08}, "movzx   eax, byte ptr [ebp+$08]", 4},
      {{0x0F, 0xC8}, "bswap   eax", 2},
      {{0x98}, "cwde ", 1},
      {{0x66, 0x98}, "cbw ", 2},
      {{0x99}, "cdq", 1},
      {{0x83, 0xEC, 0x10}, "sub     esp, +$10", 3},
      {{0xFF, 0x15, 0x00, 0x10, 0x40, 0x00}, "call    dword ptr [$401000]", 6},
      {{0x8D, 0x44, 0x8B, 0x04}, "lea     eax, [ebx+ecx*4+$04]", 4},
      {{0x64, 0xA1, 0, 0, 0, 0}, "mov     eax, dword ptr fs:[$0000]", 6},
      {{0xD9, 0xE8}, "fld1", 2},
      {{0xDD, 0x45, 0xF0}, "fld     qword ptr [ebp-$10]", 3},
      {{0xDE, 0xC1}, "faddp   st(1), st", 2},
      {{0xF7, 0xC1, 1, 0, 0, 0}, "test    ecx, $00000001", 6},
      {{0xF7, 0xD8}, "neg     eax", 2},
      {{0xC4, 0x00}, "DB      $C4, $00  //les     eax, [eax]", 2},
      {{0x0F, 0xBA, 0xE0, 0x03}, "bt      eax, $03", 4},
      {{0x74, 0xFE}, "je      -$02", 2},
      // Control and debug registers: r/m is a register whatever the mod bits hold.
      {{0x0F, 0x20, 0x05}, "mov     ebp, C0", 3},
      {{0x0F, 0x22, 0xD8}, "mov     C3, eax", 3},
      {{0x0F, 0x23, 0x3C}, "mov     D7, esp", 3},
      // Far pointers: the offset has the operand size, 67 leaves it alone.
      {{0x9A, 0x78, 0x56, 0x34, 0x12, 0x08, 0x00}, "call    $0008:$12345678", 7},
      {{0x66, 0x9A, 0x34, 0x12, 0x08, 0x00}, "call    $0008:$1234", 6},
      {{0x67, 0xEA, 0x78, 0x56, 0x34, 0x12, 0x08, 0x00}, "jmp     $0008:$12345678", 8},
      // moffs: the offset has the address size.
      {{0x67, 0xA3, 0x92, 0xFE}, "mov     dword ptr [$FE92], eax", 4},
      {{0xA3, 0x92, 0xFE, 0x00, 0x00}, "mov     dword ptr [$FE92], eax", 5},
      // VEX, EVEX and XOP are not measured: their first byte is shown as data.
      {{0xC5, 0xF8, 0x77}, "DB      $C5", 1},
      {{0xC4, 0xE2, 0x79, 0x18, 0x00}, "DB      $C4", 1},
      {{0x62, 0xF1, 0x7C, 0x48, 0x10, 0x00}, "DB      $62", 1},
      {{0x8F, 0xE8, 0x78, 0xC0, 0xC1, 0x01}, "DB      $8F", 1},
      {{0x8F, 0x45, 0x08}, "pop     dword ptr [ebp+$08]", 3},
      {{0xCC}, "int3", 1},
      {{0xCD, 0x03}, "int     $03", 2},
  };
  // One object serves all rows, so state left over from a row shows in the next: a 66 prefix kept
  // after 66 98 would spoil the "cdq" expected for 99.
  TDisAsm d;
  for (const Case& c : cases) {
    int size = 0;
    // Without a target callback the address stays out of the text: 74 FE at 0x1000 gives the
    // signed distance "-$02", not the target.
    EXPECT_EQ(d.DisassembleBytes(c.code.data(), c.code.size(), 0x1000, size), c.text) << testing::PrintToString(c.code);
    EXPECT_EQ(size, c.size) << c.text;
  }
}

TEST(ErrvaneDisAsmTest, HooksReplaceOperandsAndAreNotReprocessed) {
  TDisAsm d;
  d.UserData = 7;
  std::uint32_t seenTarget = 0;
  d.OnCallTarget = [&](std::uintptr_t user, std::uint32_t, std::uint32_t target, std::string& text) {
    EXPECT_EQ(user, 7u);
    seenTarget = target;
    text = "Unit.Proc%s1";  // template characters in hook text stay as they are
  };
  d.OnAddress = [](std::uintptr_t, std::uint32_t, std::uint32_t value, std::string& text) {
    if (value == 0x401000) text = "gTable";
  };
  TErrvaneMemoryOperand seen;
  // Only copies the operand and leaves the text alone, so the name set by OnAddress must still
  // appear inside the brackets.
  d.OnMemoryOperand = [&](std::uintptr_t, const TErrvaneMemoryOperand& op, int, std::string&) { seen = op; };
  int size;
  std::uint8_t call[] = {0xE8, 0x10, 0x00, 0x00, 0x00};
  EXPECT_EQ(d.DisassembleBytes(call, sizeof call, 0x2000, size), "call    Unit.Proc%s1");
  // Targets count from the end of the instruction: 0x2000 + 5 bytes + 0x10 = 0x2015.
  EXPECT_EQ(seenTarget, 0x2015u);
  // ModRM 84 asks for a SIB byte and a 32-bit displacement. SIB 8B is binary 10 001 011: scale 4,
  // index 1 (ecx), base 3 (ebx).
  std::uint8_t load[] = {0x8B, 0x84, 0x8B, 0x00, 0x10, 0x40, 0x00};
  EXPECT_EQ(d.DisassembleBytes(load, sizeof load, 0, size), "mov     eax, [ebx+ecx*4+gTable]");
  EXPECT_EQ(seen.ScaleFactor, 4);
  EXPECT_EQ(seen.ScaledRegister, 1);
  EXPECT_EQ(seen.HasBase, 1);
  EXPECT_EQ(seen.BaseRegister, 3);
  EXPECT_EQ(seen.Displacement, 0x401000);
}

TEST(ErrvaneDisAsmTest, NeverReadsPastFifteenBytesOrTheBuffer) {
  TDisAsm d;
  int size = 0;
  // B8 needs four immediate bytes and has two, so the result falls back to a single data byte.
  std::uint8_t truncated[] = {0xB8, 0x01, 0x02};
  EXPECT_EQ(d.DisassembleBytes(truncated, sizeof truncated, 0, size), "DB      $B8");
  EXPECT_EQ(size, 1);
  std::vector<std::uint8_t> prefixes(20, 0x66);
  EXPECT_EQ(d.DisassembleBytes(prefixes.data(), prefixes.size(), 0, size), "DB      $66");
  EXPECT_EQ(size, 1);
  // Null input yields size 0, so a loop that advances by the size must stop on zero.
  EXPECT_EQ(d.Disassemble(nullptr, size), "");
  EXPECT_EQ(size, 0);
}

}  // namespace
