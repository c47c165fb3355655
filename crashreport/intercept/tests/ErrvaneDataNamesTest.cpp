// The debug data of this very test program against an outside reader: the functions that
// addr2line names (from the image's own debug information, listed beside the image by the
// build's data step; a random sample of them, as many as the time allows and a thousand at
// least) must be found in the embedded data block under that name, the functions of
// anonymous namespaces and those returning function pointers among them.
// addr2line gives a function's own name as its debug information has it; the block must
// give the same name as the procedure's.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "crashreport/intercept/ErrvaneModules.h"
#include "framework/os/tests/Prerequisite.h"
#include "framework/os/tests/RoundBudget.h"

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

// A function's own name without its template arguments and parameters, the way both sides
// spell it: addr2line gives the debug information's name ("Get", "Apply<int>", "operator<",
// now and then a whole declaration), the block keeps the name the symbol table gives.
std::string OwnName(std::string name) {
  for (std::size_t at; (at = name.find("[abi:")) != std::string::npos;) name.erase(at, name.find(']', at) + 1 - at);
  for (bool again = true; again;) {
    again = false;
    for (const char* q : {" const", " volatile", " &&", " &"}) {
      std::size_t n = std::strlen(q);
      if (name.size() > n && name.compare(name.size() - n, n, q) == 0) {
        name.resize(name.size() - n);
        again = true;
      }
    }
  }
  if (!name.empty() && name.back() == ')' && name.compare(name.size() - std::min<std::size_t>(name.size(), 10), 10,
                                                             "operator()") != 0) {
    int depth = 0;
    for (std::size_t i = name.size(); i-- > 0;) {
      if (name[i] == ')') ++depth;
      if (name[i] == '(' && --depth == 0) {
        name.resize(i);
        break;
      }
    }
  }
  if (name.rfind("operator", 0) == 0) {
    // Operators: the word and the first character of the operator's own name.
    std::size_t i = 8;
    while (i < name.size() && name[i] == ' ') ++i;
    return "operator" + name.substr(i, 1);
  }
  int depth = 0;
  std::size_t cut = std::string::npos;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c == '<' || c == '(') {
      if (depth++ == 0 && c == '<' && cut == std::string::npos) cut = i;
    } else if (c == '>' || c == ')') {
      --depth;
    } else if (depth == 0 && c == ':' && i + 1 < name.size() && name[i + 1] == ':') {
      name.erase(0, i + 2);  // a qualified name: its last part
      return OwnName(name);
    }
  }
  return cut == std::string::npos ? name : name.substr(0, cut);
}

TEST(ErrvaneDataNamesTest, EveryFunctionAddr2lineNamesIsFoundUnderItsName) {
  ASSERT_EQ(NamesTestPick(1), &NamesTestTwice);
  ASSERT_EQ(NamesTestHidden(1), 2);
  const std::uintptr_t module = ModuleHandleOfAddress(reinterpret_cast<const void*>(&NamesTestHidden));
  const AnsiString image = GetLongModuleFileName(module);
  std::ifstream in(image + ".names");
  if (!in) ALTROVO_MISSING_PREREQUISITE("no names beside " << image << " (the build's data step writes them)");
  TErrvaneDataBlock block;
  ASSERT_TRUE(ReadAppendedData(image, block)) << "the test image carries no data block";
  std::string line;
  ASSERT_TRUE(std::getline(in, line));
  ASSERT_EQ(line.rfind("ImageBase ", 0), 0u);
  const std::uint64_t base = std::stoull(line.substr(10), nullptr, 16);
  struct TRecord {
    std::uint64_t Address = 0;
    std::vector<std::string> Functions;  // addr2line's, inlined ones first
    std::vector<std::string> Symbols;    // the symbol table's names there
  };
  std::vector<TRecord> records;
  while (std::getline(in, line)) {
    if (line.size() < 2 || line[1] != ' ') continue;
    std::string value = line.substr(2);
    if (line[0] == 'A') {
      records.emplace_back();
      records.back().Address = std::stoull(value, nullptr, 16);
    } else if (!records.empty() && line[0] == 'F' && value != "??") {
      records.back().Functions.push_back(value);
    } else if (!records.empty() && line[0] == 'S') {
      records.back().Symbols.push_back(value);
    }
  }
  // The functions with debug information; the two of this file first, then the others in
  // a random order (seeded), looked up for as long as the time allows and at least the
  // floor: a sample of a thousand functions or more, of every kind, whatever the load.
  std::vector<const TRecord*> named;
  for (const TRecord& r : records)
    if (!r.Functions.empty() && r.Address >= base + 0x1000) named.push_back(&r);
  EXPECT_GT(named.size(), 1000u);
  std::shuffle(named.begin(), named.end(), std::mt19937(20261215));
  std::stable_partition(named.begin(), named.end(), [](const TRecord* r) {
    return r->Functions.back().find("NamesTestPick") != std::string::npos ||
           r->Functions.back().find("NamesTestHidden") != std::string::npos;
  });
  std::size_t wrong = 0;
  bool sawPick = false, sawHidden = false;
  fw::os::testing::TRoundBudget sample(std::chrono::seconds(3), std::min<int>(1000, static_cast<int>(named.size())),
                                       static_cast<int>(named.size()));
  while (sample.Next()) {
    const TRecord& r = *named[static_cast<std::size_t>(sample.Round())];
    TErrvaneBlockLocation loc;
    bool found = FindBlockLocation(block.DebugBlock.data(), block.DebugBlock.size(),
                                   static_cast<std::uint32_t>(r.Address - base - 0x1000), {block.Version, true, ""},
                                   nullptr, loc);
    const std::string ours = found && loc.HasProc ? OwnName(loc.ProcName) : std::string();
    // addr2line names the function there, or a function inlined at its first instruction
    // and then the function itself.
    bool ok = false;
    for (const std::string& f : r.Functions) ok = ok || (!ours.empty() && ours == OwnName(f));
    // A name with a dot and no scope ("_GLOBAL__sub_I_Unit.cpp") is kept as class and
    // procedure, and shown joined again.
    for (const std::string& f : r.Functions) ok = ok || (found && loc.ClassName + "." + loc.ProcName == f);
    // Where the debug information names the function otherwise than every symbol there
    // (an alias, an inheriting constructor, a lambda's destructor), the symbol's name counts.
    // Where several symbols stand at the address (aliases of one function), any of them.
    bool agree = false;
    for (const std::string& sym : r.Symbols) agree = agree || OwnName(sym) == OwnName(r.Functions.back());
    std::size_t names = 0;
    for (const std::string& sym : r.Symbols) names += sym.empty() || sym[0] == '.' ? 0 : 1;
    if (!agree || names > 1)
      for (const std::string& sym : r.Symbols) ok = ok || (!ours.empty() && ours == OwnName(sym));
    // Where addr2line gives a whole declaration, the name stands right before its
    // parameters (a blank in it would be a return type taken for a name).
    const std::string ownFull = found && loc.HasProc ? loc.ProcName : std::string();
    const bool plain = !ownFull.empty() && (ownFull.rfind("operator", 0) == 0 ||
                                            ownFull.substr(0, ownFull.find('<')).find(' ') == std::string::npos);
    for (const std::string& f : r.Functions) {
      if (!plain || f.find('(') == std::string::npos) continue;
      for (std::size_t at = f.find(ownFull + "("); at != std::string::npos && !ok; at = f.find(ownFull + "(", at + 1))
        ok = at == 0 || f[at - 1] == ':' || f[at - 1] == '&' || f[at - 1] == '*' || f[at - 1] == ' ';
    }
    // A name part holds at most 127 bytes: longer names (those the lister leaves mangled)
    // are kept as their beginning.
    for (const std::string& f : r.Functions) {
      if (ownFull.size() != 127) continue;
      std::size_t at = f.find(ownFull);
      ok = ok || OwnName(f).compare(0, 127, ownFull) == 0 || (at != std::string::npos && (at == 0 || f[at - 1] == ':'));
    }
    if (r.Functions.back().find("NamesTestPick") != std::string::npos) sawPick = true;
    if (r.Functions.back().find("NamesTestHidden") != std::string::npos) sawHidden = true;
    if (!ok && wrong++ < 25)
      ADD_FAILURE() << std::hex << r.Address << " " << r.Functions.back() << ": found as \"" << loc.ClassName
                    << "\" \"" << loc.ProcName << "\"" << (found ? "" : " (not found)");
  }
  EXPECT_EQ(wrong, 0u) << "of " << sample.Rounds() << " looked up";
  EXPECT_TRUE(sawPick);
  EXPECT_TRUE(sawHidden);
}

}  // namespace
