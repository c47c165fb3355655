// Writes the embedded data block a module carries (appended form) and its debug block
// from line tables and procedure starts. Used by the ErrvaneDataGen build tool after
// linking; portable, so the tool builds on the build machine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace errvane {

struct TDebugRow {
  std::uint32_t Offset = 0;  // from the start of the code section
  std::int32_t Line = 0;
};

struct TDebugProc {
  std::uint32_t Offset = 0;
  std::string Name;       // "Class.Proc" or "Proc"
  std::int32_t Line = 0;  // line of its first row; 0 = take it from the rows
};

// One source file's code: its line rows (any order) and the procedures in force in it
// (also one that started before its first row); the last row's code runs up to End.
struct TDebugUnitInput {
  std::string Name;
  std::vector<TDebugRow> Rows;
  std::vector<TDebugProc> Procs;
  std::uint32_t End = 0;
};

// The procedure name the debug block carries for a demangled symbol as the toolchain's
// symbol lister writes it ("void (*ns::(anonymous namespace)::Get(int))(int)"): the
// function's qualified name without return type, parameters, qualifiers and clone
// suffixes, its scope and its own name joined by "." ("ns::(anonymous namespace).Get");
// a name without scope stands alone. Empty when the symbol names no function.
std::string DebugProcName(const std::string& symbol);

// The debug block in the current layout, names enciphered with the key of `password`.
std::vector<std::uint8_t> WriteDebugBlock(const std::vector<TDebugUnitInput>& units, const std::string& password);
// Block, its size and the magic, as appended to the module file: version, build date, the
// two option bytes (the leak switch and whether the main module's block decides instead),
// the module's options stream (TErrvaneModuleOptions::SaveToStream), the debug block.
std::vector<std::uint8_t> WriteAppendedData(double buildDate, const std::string& options,
                                            const std::vector<std::uint8_t>& debugBlock,
                                            std::uint8_t leakSwitch = 0, std::uint8_t useMainModule = 0);
// CBC with an all-0xFF initial vector, the tail XORed with the enciphered last block: the
// inverse of the reader's buffer deciphering. Uses the key in force.
void EncipherBuffer(const void* source, void* dest, std::size_t size);

}  // namespace errvane
