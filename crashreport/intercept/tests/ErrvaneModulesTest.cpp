#include "crashreport/intercept/ErrvaneModules.h"
#include "crashreport/intercept/ErrvaneExports.h"
#include "crashreport/intercept/ErrvaneOptions.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "crashreport/intercept/ErrvaneDataWriter.h"
#include "crashreport/intercept/ErrvaneStack.h"
#include "crashreport/report/ErrvaneEncrypt.h"
#include "framework/os/tests/OwnFolder.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

using namespace errvane;

namespace {

struct TBytes {
  std::vector<std::uint8_t> B;
  TBytes& U8(int v) {
    B.push_back(static_cast<std::uint8_t>(v));
    return *this;
  }
  TBytes& U16(std::uint32_t v) { return U8(v & 0xFF).U8((v >> 8) & 0xFF); }
  TBytes& U32(std::uint32_t v) { return U16(v & 0xFFFF).U16(v >> 16); }
  TBytes& Raw(const std::string& s) {
    B.insert(B.end(), s.begin(), s.end());
    return *this;
  }
};

// A version-400 name: length byte, bytes XORed with the old key.
std::string OldName(const std::string& s) {
  std::string r(1, static_cast<char>(s.size()));
  for (char ch : s) r += static_cast<char>(static_cast<std::uint8_t>(ch) ^ kErrvaneOldNameKey);
  return r;
}

void ExpectSameLocation(const TErrvaneBlockLocation& got, const TErrvaneBlockLocation& want, std::uint32_t offset) {
  EXPECT_EQ(got.UnitName, want.UnitName) << std::hex << offset;
  EXPECT_EQ(got.Line, want.Line) << std::hex << offset;
  EXPECT_EQ(got.ClassName, want.ClassName) << std::hex << offset;
  EXPECT_EQ(got.ProcName, want.ProcName) << std::hex << offset;
  EXPECT_EQ(got.LineInProc, want.LineInProc) << std::hex << offset;
}

// A look-up on its own, and the same through a kept index of the block's units (read by the
// first look-up, walked by the next ones): every answer is the same.
TErrvaneBlockLocation Find(const std::vector<std::uint8_t>& block, std::uint32_t offset, const TErrvaneNameKey& key,
                           bool* found = nullptr) {
  TErrvaneBlockLocation loc;
  bool ok = FindBlockLocation(block.data(), block.size(), offset, key, nullptr, loc);
  TErrvaneBlockUnits units;
  for (int round = 0; round < 2; ++round) {
    TErrvaneBlockLocation kept;
    EXPECT_EQ(FindBlockLocation(block.data(), block.size(), offset, key, nullptr, kept, &units), ok) << std::hex << offset;
    if (ok) ExpectSameLocation(kept, loc, offset);
  }
  if (found) *found = ok;
  return loc;
}

TEST(ErrvaneModulesTest, LineRecordFormsOfAHandMadeBlock) {
  // Version 400: names XOR-scrambled, no escapes. One unit "Main" at 0x100..0x1FF, first
  // line 10. Records: 1-byte (L1,C4); new procedure "TA.Run" 1-byte (L2,C3); 2-byte
  // (L5,C100); 4-byte (L300,C1000) with a new procedure ".Stop" (class kept).
  TBytes b;
  b.U32(1).Raw(OldName("Main")).U32(10).U32(0x100).U32(0x1000);
  std::size_t nextAt = b.B.size();
  b.U32(0);
  std::size_t linesAt = b.B.size();
  b.U8((0 << 6) | (3 << 1));
  b.U8((1 << 5) | (2 << 2) | 1).Raw(OldName("TA.Run"));
  b.U8(3).U16((4 << 11) | (99 << 4));
  b.U8(0x0B | 4).U32(((999u << 16) | 299u) << 4).Raw(OldName(".Stop"));
  std::uint32_t next = static_cast<std::uint32_t>(b.B.size() - linesAt);
  for (int i = 0; i < 4; ++i) b.B[nextAt + i] = static_cast<std::uint8_t>(next >> (8 * i));

  TErrvaneNameKey key{400, true, ""};
  struct Case {
    std::uint32_t offset;
    int line;
    const char* cls;
    const char* proc;
    std::uint32_t lineInProc;
  };
  // Offsets: 0x100-0x103 line 10; 0x104-0x106 line 11; procedure TA.Run from 0x107 line 13;
  // 0x107-0x16A line 13; 0x16B-0x552 line 18; ".Stop" from 0x553 line 318 to the end.
  const Case cases[] = {
      {0x100, 10, "", "", 0},          {0x103, 10, "", "", 0},       {0x104, 11, "", "", 0},
      {0x107, 13, "TA", "Run", 1},     {0x16A, 13, "TA", "Run", 1},  {0x16B, 18, "TA", "Run", 6},
      {0x553, 318, "TA", "Stop", 1},   {0x10FF, 318, "TA", "Stop", 1},
  };
  for (const Case& c : cases) {
    bool found = false;
    TErrvaneBlockLocation loc = Find(b.B, c.offset, key, &found);
    ASSERT_TRUE(found) << std::hex << c.offset;
    EXPECT_EQ(loc.UnitName, "Main") << std::hex << c.offset;
    EXPECT_EQ(loc.Line, c.line) << std::hex << c.offset;
    EXPECT_EQ(loc.ClassName, c.cls) << std::hex << c.offset;
    EXPECT_EQ(loc.ProcName, c.proc) << std::hex << c.offset;
    EXPECT_EQ(loc.LineInProc, c.lineInProc) << std::hex << c.offset;
  }
  bool found = true;
  Find(b.B, 0xFF, key, &found);
  EXPECT_FALSE(found);
  Find(b.B, 0x1100, key, &found);
  EXPECT_FALSE(found);
}

TEST(ErrvaneModulesTest, ContinuedNameAndPlainUnitOfItsOwnLookup) {
  // Version 6104, password "k": a unit name stored with length 0x85 continues with ".".
  SetCipherKey("k");
  auto name = [](const std::string& s, bool more) {
    std::vector<std::uint8_t> v(s.begin(), s.end());
    EncipherBuffer(v.data(), v.data(), v.size());
    std::string r(1, static_cast<char>(s.size() | (more ? 0x80 : 0)));
    r.append(v.begin(), v.end());
    return r;
  };
  TBytes b;
  b.U32(2);
  // Outer unit 0x000..0x3FF containing an inner unit 0x100..0x1FF (an included file).
  b.Raw(name("Outer", true)).Raw(name("pas", false)).U32(1).U32(0).U32(0x400);
  std::size_t n1 = b.B.size();
  b.U32(0);
  std::size_t l1 = b.B.size();
  b.U32(0);  // placeholder removed below
  b.B.resize(l1);
  b.U8(0x0B).U32(((0x1FFu) << 16 | 0u) << 4);  // line 1 for 0x200 bytes, then line 2
  std::uint32_t d1 = static_cast<std::uint32_t>(b.B.size() - l1);
  for (int i = 0; i < 4; ++i) b.B[n1 + i] = static_cast<std::uint8_t>(d1 >> (8 * i));
  b.Raw(name("Inner", false)).U32(50).U32(0x100).U32(0x100);
  b.U32(0);
  SetCipherKey("other");  // the reader must key the cipher itself

  TErrvaneNameKey key{6104, true, "k"};
  bool found = false;
  TErrvaneBlockLocation loc = Find(b.B, 0x150, key, &found);
  ASSERT_TRUE(found);
  EXPECT_EQ(loc.UnitName, "Inner.cpp");
  EXPECT_EQ(loc.Line, 50);
  // Inside the outer range only: the outer unit itself answers.
  loc = Find(b.B, 0x250, key, &found);
  ASSERT_TRUE(found);
  EXPECT_EQ(loc.UnitName, "Outer.pas");
  EXPECT_EQ(loc.Line, 2);
  // Without a valid password names stay unreadable: "?" and Base64, "p" second.
  loc = Find(b.B, 0x250, TErrvaneNameKey{6104, false, ""}, &found);
  ASSERT_TRUE(found);
  EXPECT_EQ(loc.UnitName.substr(0, 2), "?p");
}

TEST(ErrvaneModulesTest, WriterRoundTripKeepsEachModulesKey) {
  TDebugUnitInput u;
  u.Name = "Alpha.cpp";
  u.Rows = {{0, 5}, {8, 6}, {40, 3}, {48, 9}, {5000, 70000}, {90000, 70001}};
  u.Procs = {{0, "TAlpha.First", 0}, {40, "Second", 0}};
  u.End = 100000;
  std::vector<std::uint8_t> a = WriteDebugBlock({u}, "pa");
  u.Name = "Beta.cpp";
  std::vector<std::uint8_t> b = WriteDebugBlock({u}, "pb");
  struct Case {
    std::uint32_t offset;
    int line;
    const char* cls;
    const char* proc;
  };
  const Case cases[] = {{0, 5, "TAlpha", "First"}, {9, 6, "TAlpha", "First"},    {40, 3, "", "Second"},
                        {47, 3, "", "Second"},     {48, 9, "", "Second"},         {4999, 9, "", "Second"},
                        {5000, 70000, "", "Second"}, {99999, 70001, "", "Second"}};
  for (int round = 0; round < 2; ++round)
    for (const Case& c : cases) {
      bool found = false;
      TErrvaneBlockLocation la = Find(a, c.offset, {6104, true, "pa"}, &found);
      ASSERT_TRUE(found) << c.offset;
      TErrvaneBlockLocation lb = Find(b, c.offset, {6104, true, "pb"}, &found);
      ASSERT_TRUE(found) << c.offset;
      EXPECT_EQ(la.UnitName, "Alpha.cpp");
      EXPECT_EQ(lb.UnitName, "Beta.cpp");
      EXPECT_EQ(la.Line, c.line) << c.offset;
      EXPECT_EQ(la.ClassName, c.cls) << c.offset;
      EXPECT_EQ(la.ProcName, c.proc) << c.offset;
      EXPECT_EQ(lb.ProcName, c.proc) << c.offset;
    }
  // One kept index asked about the other block reads that block's units: it never answers
  // with the first one's.
  TErrvaneBlockUnits units;
  for (const Case& c : cases) {
    TErrvaneBlockLocation la, lb;
    ASSERT_TRUE(FindBlockLocation(a.data(), a.size(), c.offset, {6104, true, "pa"}, nullptr, la, &units));
    ASSERT_TRUE(FindBlockLocation(b.data(), b.size(), c.offset, {6104, true, "pb"}, nullptr, lb, &units));
    EXPECT_EQ(la.UnitName, "Alpha.cpp");
    EXPECT_EQ(lb.UnitName, "Beta.cpp");
    EXPECT_EQ(lb.Line, c.line) << c.offset;
  }
}

// Demangled symbols as the symbol lister writes them, and the procedure names the debug
// block keeps for them: scope "." own name, nothing of return types, parameters, clone
// suffixes or qualifiers.
TEST(ErrvaneModulesTest, ProcedureNamesOfDemangledSymbols) {
  const std::pair<const char*, const char*> cases[] = {
      {"main", "main"},
      {"Plain(int)", "Plain"},
      {"errvane::TDisAsm::Disassemble(void const*, int&) const", "errvane::TDisAsm.Disassemble"},
      {"errvane::(anonymous namespace)::Decode(unsigned char const*, unsigned long long, errvane::TInstructionInfo&, bool)",
       "errvane::(anonymous namespace).Decode"},
      {"(anonymous namespace)::Helper()", "(anonymous namespace).Helper"},
      {"void (*errvane::GetHandler(int))(int)", "errvane.GetHandler"},
      {"int (*(anonymous namespace)::Pick(char))(double, void (*)(int))", "(anonymous namespace).Pick"},
      {"void (* const& ns::Table::At(int) const)(int)", "ns::Table.At"},
      {"int (&ns::Row())[4]", "ns.Row"},
      {"void ns::Apply<int, std::less<int> >(int*, int*)", "ns.Apply<int, std::less<int> >"},
      {"std::vector<int, std::allocator<int> >::push_back(int&&)", "std::vector<int, std::allocator<int> >.push_back"},
      {"ns::Foo::operator()(int) const", "ns::Foo.operator()"},
      {"ns::operator<<(std::ostream&, ns::Foo const&)", "ns.operator<<"},
      {"bool ns::operator< <int>(ns::Box<int> const&, ns::Box<int> const&)", "ns.operator< <int>"},
      {"ns::Foo::operator bool() const", "ns::Foo.operator bool"},
      {"operator new(unsigned long long)", "operator new"},
      {"operator delete[](void*)", "operator delete[]"},
      {"ns::Foo::~Foo()", "ns::Foo.~Foo"},
      {"ns::Run()::{lambda(int)#1}::operator()(int) const", "ns::Run()::{lambda(int)#1}.operator()"},
      {"ns::Slow(int) [clone .cold]", "ns.Slow"},
      {"ns::Hot(int) [clone .constprop.0] [clone .isra.0]", "ns.Hot"},
      {"std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >::_M_create(unsigned long long&, unsigned long long)",
       "std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >._M_create"},
      {"ns::Name[abi:cxx11]() const", "ns.Name"},
      {"helper.part.0", "helper"},
      {"helper.cold", "helper"},
      {"testing::Printer<errvane::._anon_119>::Print(int)", "testing::Printer<errvane::__anon_119>.Print"},
      {"_GLOBAL__sub_I_Unit.cpp", "_GLOBAL__sub_I_Unit.cpp"},
      {"ns::Run()::{lambda(int)#1}::operator bool (*)(int)() const", "ns::Run()::{lambda(int)#1}.operator bool (*)(int)"},
      {"ns::Foo::operator void (ns::Foo::*)()() const", "ns::Foo.operator void (ns::Foo::*)()"},
      {"decltype (::new ((void*)(0)) ns::T* (*std::construct_at<ns::T* (*)(int), ns::T* (*&)(int)>(ns::T* (**)(int), "
       "ns::T* (*&)(int)))(int)((declval<ns::T* (*&)(int)>)()))",
       "std.construct_at<ns::T* (*)(int), ns::T* (*&)(int)>"},
      {"decltype (x)", ""},
      {"", ""},
  };
  for (const auto& [symbol, expected] : cases) EXPECT_EQ(DebugProcName(symbol), expected) << symbol;
  // A long scope keeps the procedure's own name whole: the two go as parts of their own.
  TDebugUnitInput u;
  u.Name = "Long.cpp";
  u.Rows = {{0, 1}, {16, 2}};
  std::string scope(150, 'S');
  u.Procs = {{0, scope + ".Proc", 0}};
  u.End = 32;
  std::vector<std::uint8_t> block = WriteDebugBlock({u}, "");
  bool found = false;
  TErrvaneBlockLocation loc = Find(block, 20, {6104, true, ""}, &found);
  ASSERT_TRUE(found);
  EXPECT_EQ(loc.ClassName, scope.substr(0, 127));
  EXPECT_EQ(loc.ProcName, "Proc");
}

TEST(ErrvaneModulesTest, AppendedBlockChecks) {
  std::vector<std::uint8_t> debug = {1, 2, 3};
  std::vector<std::uint8_t> tail(100, 0xAA);
  TErrvaneModuleOptions compiled("");
  compiled.SetHangTimeoutSecs(33);
  compiled.SetText(3, "Oops");
  const std::string options = compiled.SaveToStream();
  std::vector<std::uint8_t> block = WriteAppendedData(46000.5, options, debug, 0x1B, 1);
  tail.insert(tail.end(), block.begin(), block.end());
  TErrvaneDataBlock got;
  ASSERT_TRUE(ParseAppendedData(tail.data(), tail.size(), got));
  EXPECT_EQ(got.Version, 6104);
  EXPECT_EQ(got.BuildDate, 46000.5);
  // The leak switch and the main-module byte follow the build date, as in the resource form.
  EXPECT_EQ(got.OptionBytes[0], 0x1B);
  EXPECT_EQ(got.OptionBytes[1], 1);
  EXPECT_EQ(got.DebugBlock, debug);
  // The options end where their stream ends; they come back whole.
  EXPECT_EQ(got.Options, options);
  TErrvaneModuleOptions loaded("");
  loaded.LoadFromStream(got.Options, got.Version);
  EXPECT_EQ(loaded.HangTimeoutSecs, 33);
  EXPECT_EQ(loaded.Text(3), "Oops");
  // Size beyond the data, a newer layout, a debug size beyond the block.
  auto bad = tail;
  bad[bad.size() - 8] = 0xFF;
  bad[bad.size() - 7] = 0xFF;
  EXPECT_FALSE(ParseAppendedData(bad.data(), bad.size(), got));
  bad = tail;
  std::size_t start = tail.size() - 8 - (block.size() - 8);
  bad[start] = 6105 & 0xFF;
  bad[start + 1] = 6105 >> 8;
  EXPECT_FALSE(ParseAppendedData(bad.data(), bad.size(), got));
  bad = tail;
  bad[start + 12 + options.size()] = 0x40;  // the debug block's size
  EXPECT_FALSE(ParseAppendedData(bad.data(), bad.size(), got));
  bad = tail;
  bad[start + 12 + 14] = 0x7F;  // the top byte of the length of the options' first text
  EXPECT_FALSE(ParseAppendedData(bad.data(), bad.size(), got));
  EXPECT_EQ(NormalizeDataVersion(602), 6002);
  EXPECT_EQ(NormalizeDataVersion(6104), 6104);
  EXPECT_TRUE(IsCompatibleDataVersion(6104));
  EXPECT_FALSE(IsCompatibleDataVersion(6002));
}

TEST(ErrvaneModulesTest, DamagedBlocksAreRefusedSafely) {
  TDebugUnitInput u;
  u.Name = "Fuzz.cpp";
  for (std::uint32_t i = 0; i < 200; ++i) u.Rows.push_back({i * 7, static_cast<std::int32_t>(i * 3 % 50 + 1)});
  u.Procs = {{0, "A.B", 0}, {700, "C", 0}};
  u.End = 1400;
  std::vector<std::uint8_t> good = WriteDebugBlock({u, u}, "");
  std::mt19937 rng(1234);
  for (int round = 0; round < 2000; ++round) {
    std::vector<std::uint8_t> bad = good;
    int flips = 1 + static_cast<int>(rng() % 8);
    for (int f = 0; f < flips; ++f) bad[rng() % bad.size()] = static_cast<std::uint8_t>(rng());
    if (rng() % 4 == 0) bad.resize(rng() % bad.size());
    // A damaged block answers through a kept index of its units as it does on its own.
    TErrvaneBlockUnits units;
    for (int lookUp = 0; lookUp < 3; ++lookUp) {
      const auto offset = static_cast<std::uint32_t>(rng() % 1500);
      TErrvaneBlockLocation loc, kept;
      const bool found = FindBlockLocation(bad.data(), bad.size(), offset, {6104, true, ""}, nullptr, loc);
      ASSERT_EQ(FindBlockLocation(bad.data(), bad.size(), offset, {6104, true, ""}, nullptr, kept, &units), found);
      if (found) ExpectSameLocation(kept, loc, offset);
    }
    std::vector<std::uint8_t> tail = bad;
    TErrvaneDataBlock block;
    ParseAppendedData(tail.data(), tail.size(), block);
  }
}

// A module whose ".tds" file beside it is damaged is listed without a debug source: the
// reader's assertion does not escape the registry (nor leave its lock held).
TEST(ErrvaneModulesTest, DamagedDebugDataBesideAModuleLeavesItWithoutASource) {
  const fw::os::testing::OwnTempFolder folder("errvane-damaged-");
  ASSERT_FALSE(folder.Path().empty());
  const std::string name = (folder / "Damaged").string();
  std::string tds("FB09", 4);
  auto u16 = [&](unsigned v) { tds += static_cast<char>(v & 0xFF), tds += static_cast<char>(v >> 8); };
  auto u32 = [&](std::uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); };
  u32(8);
  u16(16), u16(13), u32(0), u32(0), u32(0);  // a directory whose entries are not 12 bytes
  tds += "FB09";
  u32(static_cast<std::uint32_t>(tds.size() + 4));
  {
    std::FILE* f = std::fopen((name + ".tds").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(tds.data(), 1, tds.size(), f);
    std::fclose(f);
  }
  const std::uintptr_t handle = ThisModule();
  bool registered = false;
  EXPECT_NO_THROW(registered = RegisterModule(handle, name + ".dll", true));
  EXPECT_TRUE(registered);
  TErrvaneModulesList& list = ModuleRegistry();
  list.Lock();
  for (std::size_t i = list.Count(); i-- > 0;)
    if (list.GetItem(i)->FileName == name + ".dll") {
      EXPECT_EQ(list.GetItem(i)->DebugSource, nullptr);
      list.Delete(i);
    }
  list.Unlock();
}

// Loads a system library this process did not have and unloads it again: the process has
// unloaded a module since.
void UnloadAModule() {
  const std::uint64_t before = ModuleUnloadCount();
#ifdef _WIN32
  for (const wchar_t* name : {L"cabinet.dll", L"msimg32.dll", L"hhctrl.ocx", L"mapi32.dll"}) {
    if (GetModuleHandleW(name)) continue;
    HMODULE module = LoadLibraryW(name);
    if (!module) continue;
    FreeLibrary(module);
    break;
  }
#else
  for (const char* name : {"libanl.so.1", "libutil.so.1", "libnss_dns.so.2", "libBrokenLocale.so.1"}) {
    if (void* loaded = dlopen(name, RTLD_NOW | RTLD_NOLOAD)) {
      dlclose(loaded);
      continue;
    }
    void* module = dlopen(name, RTLD_NOW);
    if (!module) continue;
    dlclose(module);
    break;
  }
#endif
  ASSERT_GT(ModuleUnloadCount(), before) << "no library could be loaded and unloaded";
}

// A module unloaded while another comes to its address leaves a record of the old file: the
// look-ups by handle and by address and the listing a report makes all describe the module
// there now.
TEST(ErrvaneModulesTest, ARecordOfAModuleNoLongerThereGivesWayToTheOneThereNow) {
  const std::uintptr_t handle = ThisModule();
  const AnsiString loaded = GetLongModuleFileName(handle);
  ASSERT_FALSE(loaded.empty());
  const AnsiString gone = "Z:\\gone\\Unloaded.dll";
  TErrvaneModulesList& list = ModuleRegistry();
  auto recordsOf = [&](const AnsiString& name) {
    std::size_t n = 0;
    list.Lock();
    for (std::size_t i = 0; i < list.Count(); ++i) n += list.GetItem(i)->FileName == name;
    list.Unlock();
    return n;
  };
  auto leaveOnlyTheOldRecord = [&] {
    list.Lock();
    for (std::size_t i = list.Count(); i-- > 0;)
      if (list.GetItem(i)->Handle == handle) list.Delete(i);
    list.Unlock();
    ASSERT_TRUE(RegisterModule(handle, gone, false));
    UnloadAModule();
  };
  leaveOnlyTheOldRecord();
  const TErrvaneModuleInfo* found = FindModuleInfo(handle);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->FileName, loaded);
  EXPECT_EQ(recordsOf(gone), 0u);

#ifdef _WIN32
  // Only here do records know their image's size, which the look-up by address goes by.
  leaveOnlyTheOldRecord();
  found = FindModuleInfoAt(reinterpret_cast<const void*>(&ThisModule));
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->FileName, loaded);
  EXPECT_EQ(recordsOf(gone), 0u);
#endif

  leaveOnlyTheOldRecord();
  EnumerateModules();
  EXPECT_EQ(recordsOf(gone), 0u);
  EXPECT_EQ(recordsOf(loaded), 1u);
}

#ifdef _WIN32
// Every handler's end looks its module's record up: while no module was unloaded, a look-up
// asks neither the loader nor the file system (the module's long name) whether the record
// is still its module's. A thousand look-ups take less time than fifty readings of the
// module's name; the fastest of a few rounds of each is compared.
TEST(ErrvaneModulesTest, ALookUpDoesNotReadTheModulesNameAgain) {
  const std::uintptr_t handle = ThisModule();
  ASSERT_NE(FindModuleInfo(handle), nullptr);
  auto fastest = [](int count, auto&& work) {
    auto best = std::chrono::steady_clock::duration::max();
    for (int round = 0; round < 5; ++round) {
      auto start = std::chrono::steady_clock::now();
      for (int i = 0; i < count; ++i) work();
      best = std::min(best, std::chrono::steady_clock::now() - start);
    }
    return best;
  };
  auto lookUps = fastest(1000, [&] {
    FindModuleInfo(handle);
    FindModuleInfoAt(reinterpret_cast<const void*>(&ThisModule));
  });
  auto names = fastest(50, [&] { EXPECT_FALSE(GetLongModuleFileName(handle).empty()); });
  EXPECT_LT(lookUps, names) << "1000 look-ups took " << std::chrono::duration<double, std::milli>(lookUps).count()
                            << " ms, 50 readings of the name "
                            << std::chrono::duration<double, std::milli>(names).count() << " ms";
}
#endif

TEST(ErrvaneModulesTest, ExportNamesSplit) {
  struct Case {
    const char* name;
    const char* unit;
    const char* cls;
    const char* proc;
    int kind;
  };
  const Case cases[] = {
      {"@Unit1@TForm1@Click$qqrp7TObject", "Unit1.cpp", "TForm1", "Click", kEntryUnit},
      {"@Unit1@Helper$qqrv", "Unit1.cpp", "", "Helper", kEntryUnit},
      {"@System@@LStrAsg$qqrv", "System.cpp", "", "_LStrAsg", kEntryUnit},
      {"Lib.TThing.Run@8", "Lib.cpp", "TThing", "Run", kEntryUnit},
      {"CreateWidget", "", "", "CreateWidget", kEntryProc},
      {"?decorated@@YAXXZ", "", "", "", kEntryModule},
  };
  for (const Case& c : cases) {
    TErrvaneStackEntry e;
    e.Kind = kEntryModule;
    SplitExportName(c.name, e);
    EXPECT_EQ(e.UnitText, c.unit) << c.name;
    EXPECT_EQ(e.ClassText, c.cls) << c.name;
    EXPECT_EQ(e.ProcText, c.proc) << c.name;
    EXPECT_EQ(e.Kind, c.kind) << c.name;
  }
}

#ifdef _WIN32
TEST(ErrvaneModulesTest, DataBlocksOfEitherForm) {
  HMODULE library = LoadLibraryA(ERRVANE_RESOURCE_BLOCK_MODULE);
  ASSERT_NE(library, nullptr);
  struct Case {
    const char* name;
    std::uintptr_t handle;
    bool resource, appended;
    std::uint16_t version;
  };
  const Case cases[] = {
      {"resource form", reinterpret_cast<std::uintptr_t>(library), true, false, 6104},
      // This test program's block is appended to its file after linking.
      {"appended form", reinterpret_cast<std::uintptr_t>(GetModuleHandleW(nullptr)), false, true, kErrvaneDataVersion},
      {"no block", reinterpret_cast<std::uintptr_t>(GetModuleHandleW(L"kernel32.dll")), false, false, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HasDataResource(c.handle), c.resource) << c.name;
    EXPECT_EQ(HasAppendedData(c.handle), c.appended) << c.name;
    EXPECT_EQ(HasDataBlock(c.handle), c.resource || c.appended) << c.name;
    EXPECT_EQ(GetDataVersion(c.handle), c.version) << c.name;
    EXPECT_EQ(HasCurrentDataBlock(c.handle), c.version >= kErrvaneDataVersion) << c.name;
  }
  FreeLibrary(library);
}

TEST(ErrvaneModulesTest, ExportListAndRegistryOfTheProcess) {
  auto kernel = reinterpret_cast<std::uintptr_t>(GetModuleHandleW(L"kernel32.dll"));
  std::vector<TErrvaneFunctionInfo> functions;
  ASSERT_TRUE(BuildExportList(kernel, functions));
  for (std::size_t i = 1; i < functions.size(); ++i) EXPECT_LE(functions[i - 1].Address, functions[i].Address);
  // Every export, forwarded ones too, resolves where the loader resolves it.
  for (const char* name : {"GetCurrentProcessId", "HeapAlloc", "CreateThread"}) {
    auto expected = reinterpret_cast<std::uintptr_t>(reinterpret_cast<void*>(GetProcAddress(
        reinterpret_cast<HMODULE>(kernel), name)));
    bool found = false;
    for (const auto& f : functions)
      if (f.Name == name) {
        found = true;
        EXPECT_EQ(f.Address, expected) << name;
      }
    EXPECT_TRUE(found) << name;
  }
  EXPECT_TRUE(IsLibraryModule(kernel));
  EXPECT_EQ(GetModuleKind(kernel), 3);
  auto exe = reinterpret_cast<std::uintptr_t>(GetModuleHandleW(nullptr));
  EXPECT_EQ(GetModuleKind(exe), 1);
  // This test program carries its data block (written after linking).
  EXPECT_TRUE(HasCurrentDataBlock(exe));

  EnumerateModules();
  TErrvaneModulesList& list = ModuleRegistry();
  bool sorted = true, sawKernel = false;
  for (std::size_t i = 0; i < list.Count(); ++i) {
    if (i && list.GetItem(i - 1)->Handle > list.GetItem(i)->Handle) sorted = false;
    if (list.GetItem(i)->Handle == kernel) sawKernel = true;
  }
  EXPECT_TRUE(sorted);
  EXPECT_TRUE(sawKernel);
  // A module met first in light mode is completed on its next look-up.
  TErrvaneModuleInfo* k = FindModuleInfo(kernel);
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(k->ModuleKind, 3);
  EXPECT_FALSE(k->Functions.empty());
  // File facts from the file itself and its version resource.
  EXPECT_GT(k->FileSize, 0u);
  EXPECT_GT(k->FileDate, 0.0);
  int parts = 0;
  for (char c : k->Version) parts += c == '.';
  EXPECT_EQ(parts, 3) << k->Version;
  AnsiString description, version;
  EXPECT_FALSE(ReadVersionFacts(GetLongModuleFileName(exe) + ".none", description, version));
  EXPECT_TRUE(description.empty());
}
#endif

}  // namespace

#ifndef ERRVANE_NO_ZLIB
#include <zlib.h>

#include "crashreport/intercept/ErrvaneOptions.h"

namespace {

std::vector<std::uint8_t> Deflate(const std::vector<std::uint8_t>& in) {
  uLongf size = compressBound(static_cast<uLong>(in.size()));
  std::vector<std::uint8_t> out(size);
  EXPECT_EQ(compress(out.data(), &size, in.data(), static_cast<uLong>(in.size())), Z_OK);
  out.resize(size);
  return out;
}

// A resource-form block: header, two option bytes, a symbol table of one entry, the
// options stream, the password check value and the debug block, as a build tool writes.
std::vector<std::uint8_t> ResourceBlock(std::uint16_t version, const std::string& password,
                                        const std::vector<std::uint8_t>& debug) {
  std::vector<std::uint8_t> b;
  auto u8 = [&](std::uint32_t v) { b.push_back(static_cast<std::uint8_t>(v)); };
  auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) u8(v >> (8 * i));
  };
  u32(kErrvaneDataMagic);
  u8(version & 0xFF);
  u8(version >> 8);
  for (int i = 0; i < 8; ++i) u8(0);
  u8(1);
  u8(2);
  u32(9);  // one symbol-table entry
  for (int i = 0; i < 9; ++i) u8(i);
  TErrvaneModuleOptions defaults("m.exe");
  std::string saved = defaults.SaveToStream();
  std::vector<std::uint8_t> options = Deflate(std::vector<std::uint8_t>(saved.begin(), saved.end()));
  u32(static_cast<std::uint32_t>(options.size()));
  b.insert(b.end(), options.begin(), options.end());
  std::uint8_t check[4] = {0x10, 0xAB, 0x0F, 0x10};
  SetCipherKey(password);
  EncipherBuffer(check, check, 4);
  b.insert(b.end(), check, check + 4);
  std::vector<std::uint8_t> rest;
  for (int i = 0; i < 4; ++i) rest.push_back(static_cast<std::uint8_t>(debug.size() >> (8 * i)));
  rest.insert(rest.end(), debug.begin(), debug.end());
  std::vector<std::uint8_t> packed = Deflate(rest);
  b.insert(b.end(), packed.begin(), packed.end());
  return b;
}

TEST(ErrvaneModulesTest, ResourceBlocksAskForTheirPassword) {
  std::vector<std::uint8_t> block = ResourceBlock(6104, "secret", {5, 6, 7});
  std::string resource(block.begin(), block.end());
  auto handlers = std::make_shared<TErrvaneEventHandlers>();
  std::string answer = "secret";
  int asked = 0;
  handlers->OnPasswordRequest = [&](TErrvaneExceptionRecord&, std::string& password) {
    ++asked;
    password = answer;
  };
  RegisterEventHandlers(handlers);
  TErrvaneModuleInfo info;
  info.Handle = ThisModule();
  ASSERT_TRUE(LoadResourceData(info, resource));
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(info.PasswordValid);
  EXPECT_EQ(info.Password, "secret");
  EXPECT_EQ(info.DebugBlock, (std::vector<std::uint8_t>{5, 6, 7}));
  answer = "guess";
  TErrvaneModuleInfo wrong;
  wrong.Handle = ThisModule();
  ASSERT_TRUE(LoadResourceData(wrong, resource));
  EXPECT_FALSE(wrong.PasswordValid);
  // In light mode nobody is asked and no debug data is read.
  SetLightMode(true);
  TErrvaneModuleInfo light;
  light.Handle = ThisModule();
  ASSERT_TRUE(LoadResourceData(light, resource));
  SetLightMode(false);
  EXPECT_EQ(asked, 2);
  EXPECT_TRUE(light.DebugBlock.empty());
  UnregisterEventHandlers(handlers);
}

TEST(ErrvaneModulesTest, ResourceFormBlock) {
  std::vector<std::uint8_t> debug = {5, 6, 7, 8, 9};
  std::vector<std::uint8_t> block = ResourceBlock(6104, "secret", debug);
  TErrvaneResourceData data;
  ASSERT_TRUE(ParseResourceData(block.data(), block.size(), "secret", false, data));
  EXPECT_EQ(data.Version, 6104);
  EXPECT_EQ(data.OptionBytes[0], 1);
  EXPECT_TRUE(data.PasswordValid);
  EXPECT_EQ(data.DebugBlock, debug);
  TErrvaneModuleOptions loaded("m.exe");
  EXPECT_NO_THROW(loaded.LoadFromStream(data.Options, data.Version));
  // A wrong password leaves the names unreadable but the block loaded.
  TErrvaneResourceData wrong;
  ASSERT_TRUE(ParseResourceData(block.data(), block.size(), "other", false, wrong));
  EXPECT_FALSE(wrong.PasswordValid);
  // Light mode stops after the options.
  TErrvaneResourceData light;
  ASSERT_TRUE(ParseResourceData(block.data(), block.size(), "secret", true, light));
  EXPECT_FALSE(light.HasDebugBlock);
  // The symbol table: id 0 at code offset 0x04030201 (bytes 1-4 of the entry).
  std::uint32_t offset = 0;
  ASSERT_TRUE(FindDataSymbolIn(block.data(), block.size(), 0, offset));
  EXPECT_EQ(offset, 0x04030201u);
  EXPECT_FALSE(FindDataSymbolIn(block.data(), block.size(), 16, offset));
  // A newer layout is not loaded; damage never overruns.
  std::vector<std::uint8_t> newer = ResourceBlock(6105, "", debug);
  EXPECT_FALSE(ParseResourceData(newer.data(), newer.size(), "", false, data));
  std::mt19937 rng(5);
  for (int round = 0; round < 500; ++round) {
    std::vector<std::uint8_t> bad = block;
    for (int f = 1 + static_cast<int>(rng() % 4); f > 0; --f) bad[rng() % bad.size()] = static_cast<std::uint8_t>(rng());
    if (rng() % 3 == 0) bad.resize(rng() % bad.size());
    TErrvaneResourceData any;
    ParseResourceData(bad.data(), bad.size(), "secret", false, any);
    FindDataSymbolIn(bad.data(), bad.size(), 3, offset);
  }
}

}  // namespace
#endif  // ERRVANE_NO_ZLIB
