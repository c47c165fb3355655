// The 32-bit x86 disassembler of the report's assembler section: one instruction at a
// time into one line of text, driven by a table of text templates (one per opcode; groups
// chosen by the ModRM reg field; the x87 escapes). Five optional hooks let the caller put
// symbols in place of jump and call targets, addresses, memory operands and immediates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace errvane {

struct TErrvaneMemoryOperand {
  std::int32_t ScaleFactor = 0;  // 0 without a scaled register, else 1, 2, 4 or 8
  std::uint8_t ScaledRegister = 0;
  std::int32_t HasBase = 0;
  std::uint8_t BaseRegister = 0;
  std::int32_t Displacement = 0;
};

class TDisAsm {
 public:
  using TTargetHook = std::function<void(std::uintptr_t userData, std::uint32_t operandAddress,
                                         std::uint32_t target, std::string& text)>;
  using TAddressHook = std::function<void(std::uintptr_t userData, std::uint32_t valueAddress,
                                          std::uint32_t value, std::string& text)>;
  using TMemoryHook = std::function<void(std::uintptr_t userData, const TErrvaneMemoryOperand& operand, int size,
                                         std::string& text)>;
  using TImmediateHook = std::function<void(std::uintptr_t userData, std::uint32_t valueAddress, int size,
                                            std::string& text, bool isSigned)>;

  TTargetHook OnJumpTarget;
  TTargetHook OnCallTarget;
  TAddressHook OnAddress;
  TMemoryHook OnMemoryOperand;
  TImmediateHook OnImmediate;
  std::uintptr_t UserData = 0;

  // The instruction at `address` in this process, read through the safe-read routine:
  // never more than 15 bytes and never past readable memory (an instruction cut short by
  // either is shown as its first byte in a DB line, size 1).
  std::string Disassemble(const void* address, int& size) const;
  // The same over bytes already read, as if they lay at `virtualAddress`.
  std::string DisassembleBytes(const std::uint8_t* code, std::size_t available, std::uint32_t virtualAddress,
                               int& size) const;
};

}  // namespace errvane
