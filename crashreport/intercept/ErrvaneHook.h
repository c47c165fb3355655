// Code hooks: slot hooks (one pointer in a table of code pointers), inline hooks (detours
// with a trampoline that runs the hooked procedure's own code) and import hooks, plus the
// x86 instruction-length decoder the detours and the code walks use.
//
// The 32-bit decoder and relocation follow the 32-bit x86 rules; the x86-64 build uses a
// small variant beside them (REX prefixes, 64-bit immediates and offsets, RIP-relative
// operands that are relocated like rel32 branches, trampolines kept within reach of a
// rel32 jump).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "framework/rtl/SysUtils.h"

namespace errvane {

class EProcNull : public fw::Exception { public: using fw::Exception::Exception; };
class ESharedArea : public fw::Exception { public: using fw::Exception::Exception; };
class EHookingError : public fw::Exception { public: using fw::Exception::Exception; };

// No instruction is longer than this; the decoder never looks further.
constexpr std::size_t kMaxInstructionLength = 15;

// What the decoder learnt about one instruction.
struct TInstructionInfo {
  unsigned Length = 0;       // prefixes included
  unsigned OpcodeOffset = 0; // offset of the opcode byte (the byte after 0F for two-byte opcodes)
  bool TwoByte = false;
  std::uint8_t Opcode = 0;
  // A relative branch operand (rel8 or rel32) at the end of the instruction: its offset and
  // size; 0 when there is none.
  unsigned RelOffset = 0;
  unsigned RelSize = 0;
  // x86-64: offset of a RIP-relative disp32, 0 when there is none.
  unsigned RipDispOffset = 0;
};

// Decoders over bytes already read: `available` bytes at `code` (at most 15 are looked at).
// False for an invalid opcode or when the instruction would need bytes beyond `available`.
bool DecodeInstruction32(const std::uint8_t* code, std::size_t available, TInstructionInfo& info);
bool DecodeInstruction64(const std::uint8_t* code, std::size_t available, TInstructionInfo& info);
// The decoder of the running process' architecture, reading code through SafeRead: never
// more than 15 bytes, never past readable memory.
bool DecodeInstructionLength(const void* address, unsigned& length);
bool DecodeInstructionAt(const void* address, TInstructionInfo& info);

// Bytes from `address` up to and including the first return (C2, C3, CA, CB) within
// `limit` bytes; 1 when none is found there or the code cannot be read; 0 for limit 0.
std::size_t CodeSizeToReturn(const void* address, std::size_t limit);

// Builds the trampoline for a detour over `code` (the procedure's first bytes as read, at
// least 20 of them when available) for a procedure at `proc` and a trampoline at `tramp`:
// the relocated copy of the displaced instructions, a jump back to proc + N and one 5-byte
// jump stub per short jump that leaves the displaced block. `displaced` receives N. False
// when the code cannot be relocated (an undecodable instruction, a branch or RIP-relative
// operand that would not reach, code that ends before 5 bytes).
bool BuildTrampoline(const std::uint8_t* code, std::size_t available, std::uint64_t proc, std::uint64_t tramp,
                     bool x64, std::vector<std::uint8_t>& out, unsigned& displaced);
// The size BuildTrampoline will need (N + 5 + 5K), or 0 when it cannot hook the code.
std::size_t TrampolineSize(const std::uint8_t* code, std::size_t available, bool x64);

// ---- Writing code ------------------------------------------------------------------------

// Makes the bytes writable, copies, restores the protection and flushes the instruction
// cache. False when the protection cannot be changed.
bool WriteCode(void* address, const void* source, std::size_t size);
// E9 and To - From - 5 at From.
bool WriteJump(void* from, const void* to);
// The slot's address lies in a loaded module's image.
bool IsInsideModuleImage(const void* address);

// ---- Slot hooks ----------------------------------------------------------------------------

void PatchSlot(void** table, int index, void* newProc);
// Replaces table[index] by newProc and returns the previous pointer. When the slot already
// holds newProc the saved previous pointer of the earlier hook is returned, or null when no
// hook of ours put it there (there is nothing else to chain to).
void* HookSlot(void** table, int index, void* newProc);
bool UnhookSlot(void** table, int index);

// ---- Detours -------------------------------------------------------------------------------

// Detours proc to hook; returns the trampoline that runs proc's original code. Raises
// EProcNull for a null proc and EHookingError when the detour cannot be installed.
void* HookProcedure(void* proc, void* hook, const std::string& name);
// Removes the detour whose target or trampoline is `address`.
bool UnhookProcedure(void* address);

// ---- Import hooks (Windows modules) ------------------------------------------------------

void* HookImport(void* module, const std::string& exportModule, void* oldProc, bool noSave, bool ignoreMissing,
                 const std::string& displayName, void* newProc);
bool HookImportInModules(const std::vector<std::string>& moduleNames, const std::string& exportModule,
                         bool ignoreMissing, void*& previousProc, void* newProc, const std::string& procName);
std::string GetModulePath(void* handle);

// Unit start-up and shut-down ("EHook.Init", "EHook.Done"): shut-down restores every import,
// slot and detour, last detour first.
void HookInit();
void HookDone();

// ---- Platform layer (one implementation per OS) -------------------------------------------
namespace hookos {
// Executable, writable memory for a trampoline, within rel32 reach of `near` on x86-64.
void* AllocateCode(const void* nearAddress, std::size_t size);
void FreeCode(void* p, std::size_t size);
bool MakeWritable(void* address, std::size_t size, unsigned long& oldProtection);
void RestoreProtection(void* address, std::size_t size, unsigned long oldProtection);
void FlushCode(const void* address, std::size_t size);
}  // namespace hookos

}  // namespace errvane
