// The report's assembler section: the code around the exception address, up to ten
// instructions before it, the faulting one marked "<-- EXCEPTION" and up to ten after it
// (or to the routine's return), with the debug information's unit, procedure and line as
// comment headers. 32-bit code is disassembled; where this build runs 64-bit code, which
// the disassembler cannot read, each line shows the instruction's bytes as the 64-bit
// decoder delimits them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "framework/rtl/Types.h"

namespace errvane {

using fw::AnsiString;
struct TErrvaneStackEntry;

// Where the listing reads its code and names from.
struct TAssemblerSource {
  // Copies up to `size` bytes from `address`, stopping at the first unreadable byte;
  // returns how many.
  std::function<std::size_t(std::uintptr_t address, std::uint8_t* buffer, std::size_t size)> Read;
  // Fills the entry's Kind, names and line for a code address.
  std::function<void(std::uintptr_t address, TErrvaneStackEntry& entry)> Lookup;
  // The class name of a valid object at the address, empty otherwise (may be unset).
  std::function<AnsiString(std::uintptr_t address)> ObjectClassName;
  // Follows an indirect jump thunk (may be unset).
  std::function<std::uintptr_t(std::uintptr_t address)> ResolveThunk;
  bool Code32 = sizeof(void*) == 4;
};

// The listing lines, each followed by CR LF; empty when 4 bytes at the address cannot be
// read. `caption` is set to the section caption (captionText + ":" CR LF + dashes) when
// the listing is not empty, and left as it is otherwise.
AnsiString BuildAssemblerListing(std::uintptr_t address, const TAssemblerSource& source,
                                 const AnsiString& captionText, AnsiString& caption);
// The same over this process's memory and module registry.
AnsiString BuildAssemblerSection(std::uintptr_t address, const AnsiString& captionText, AnsiString& caption);
// The caption of a section: text + ":" CR LF + max(text length + 1, width) dashes.
AnsiString AssemblerCaptionText(const AnsiString& captionText, std::size_t width);
// Fills the entry for a code address, creating the module's debug information source first
// when the look-up finds no names and the module has none yet.
void LookupCodeLocation(std::uintptr_t address, TErrvaneStackEntry& entry);

}  // namespace errvane
