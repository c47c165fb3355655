// The debug data of this very test program against an outside reader: every function that
// addr2line names (from the image's own debug information, listed beside the image by the
// build's data step) must be found in the embedded data block under that name, the
// functions of anonymous namespaces and those returning function pointers among them.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

#include "crashreport/intercept/ErrvaneModules.h"

using namespace errvane;

namespace {

int NamesTestTwice(int v) { return 2 * v; }

// Kept out of line: the data must name them as they stand.
__attribute__((noinline, used)) int (*NamesTestPick(int which))(int) {
  asm volatile("");
  return which ? &NamesTestTwice : nullptr;
}

__attribute__((noinline, used)) int NamesTestHidden(int v) {
  asm volatile("");
  return v + 1;
}

bool IsIdent(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Whether the name addr2line gives holds the entry's scope and name as the function's own
// name: "scope::name" (or "name" alone) right before its parameters or its template
// arguments, not preceded by more of an identifier.
bool NamedAs(const std::string& demangled, const std::string& cls, const std::string& proc) {
  if (proc.empty()) return false;
  // A name with a blank is a return type taken for a name, unless it is an operator's.
  if (proc.find(' ') != std::string::npos && proc.rfind("operator", 0) != 0) return false;
  const std::string qualified = cls.empty() ? proc : cls + "::" + proc;
  if (demangled == qualified) return true;
  for (std::size_t at = demangled.find(qualified); at != std::string::npos; at = demangled.find(qualified, at + 1)) {
    if (at > 0 && (IsIdent(demangled[at - 1]) || demangled[at - 1] == ':')) continue;
    std::size_t end = at + qualified.size();
    if (end < demangled.size() && (demangled[end] == '(' || demangled[end] == ' ' || demangled[end] == '[')) return true;
  }
  return false;
}

TEST(ErrvaneDataNamesTest, EveryFunctionAddr2lineNamesIsFoundUnderItsName) {
  ASSERT_EQ(NamesTestPick(1), &NamesTestTwice);
  ASSERT_EQ(NamesTestHidden(1), 2);
  const std::uintptr_t module = ModuleHandleOfAddress(reinterpret_cast<const void*>(&NamesTestHidden));
  const AnsiString image = GetLongModuleFileName(module);
  std::ifstream in(image + ".names");
  if (!in) GTEST_SKIP() << "no names beside " << image;
  TErrvaneDataBlock block;
  ASSERT_TRUE(ReadAppendedData(image, block)) << "the test image carries no data block";
  std::string line;
  ASSERT_TRUE(std::getline(in, line));
  ASSERT_EQ(line.rfind("ImageBase ", 0), 0u);
  const std::uint64_t base = std::stoull(line.substr(10), nullptr, 16);
  std::size_t named = 0, wrong = 0;
  bool sawPick = false, sawHidden = false;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string address, name, position;
    if (!std::getline(fields, address, '\t') || !std::getline(fields, name, '\t')) continue;
    if (name.empty() || name == "??") continue;  // no debug information there
    std::uint64_t va = std::stoull(address, nullptr, 16);
    if (va < base + 0x1000) continue;
    ++named;
    TErrvaneBlockLocation loc;
    bool found = FindBlockLocation(block.DebugBlock.data(), block.DebugBlock.size(),
                                   static_cast<std::uint32_t>(va - base - 0x1000), {block.Version, true, ""}, nullptr,
                                   loc);
    bool ok = found && loc.HasProc && NamedAs(name, loc.ClassName, loc.ProcName);
    if (name.find("NamesTestPick") != std::string::npos) sawPick = true;
    if (name.find("NamesTestHidden") != std::string::npos) sawHidden = true;
    if (!ok && wrong++ < 25)
      ADD_FAILURE() << address << " " << name << ": found as \"" << loc.ClassName << "\" \"" << loc.ProcName << "\""
                    << (found ? "" : " (not found)");
  }
  EXPECT_GT(named, 1000u);
  EXPECT_EQ(wrong, 0u) << "of " << named;
  EXPECT_TRUE(sawPick);
  EXPECT_TRUE(sawHidden);
}

}  // namespace
