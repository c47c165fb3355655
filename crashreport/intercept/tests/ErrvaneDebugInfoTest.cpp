/*
 * Builds small debug-data images byte by byte in two binary formats, hands them to the readers and
 * checks which unit, procedure, line and file come back for an address. A fixture function for
 * each format appends fields through one shared byte builder and patches offsets in once their
 * targets exist. The tests then construct a source from those bytes, ask whether it is valid and
 * only then look up addresses, passed as image base plus 4096 plus an offset in the code. Further
 * tests damage the same fixtures, either at a chosen field or at seeded random places, so the byte
 * positions they use depend on the fixture layout.
 */
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "crashreport/intercept/ErrvaneBinDebug.h"
#include "crashreport/intercept/ErrvaneTD32.h"
#include "framework/rtl/SysUtils.h"

using namespace errvane;

namespace {

// Little-endian byte builder. The appending methods return the object itself, so one chained
// statement can spell out a whole record in file order.
struct TBytes {
  std::string B;
  TBytes& U8(unsigned v) {
    B += static_cast<char>(v & 0xFF);
    return *this;
  }
  // The high byte needs no mask here because U8 keeps only the low eight bits of what it gets.
  TBytes& U16(std::uint32_t v) { return U8(v).U8(v >> 8); }
  TBytes& U32(std::uint32_t v) { return U16(v & 0xFFFF).U16(v >> 16); }
  TBytes& Raw(const std::string& s) {
    B += s;
    return *this;
  }
  // Variable-length number: seven bits a byte, lowest group first, with the top bit set while more
  // follow. 0x100 becomes 0x80 0x02, and a value below 0x80 takes a single byte.
  TBytes& Var(std::uint32_t v) {
    while (v >= 0x80) {
      U8((v & 0x7F) | 0x80);
      v >>= 7;
    }
    return U8(v);
  }
  // Overwrites four bytes that must already exist; it never grows the data. The fixtures write a
  // zero first and patch it when the offset or checksum is known.
  void Set32(std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) B[at + i] = static_cast<char>(v >> (8 * i));
  }
  std::size_t Size() const { return B.size(); }
};

// Digits give 1 to 10, capitals 11 to 36 and small letters 37 to 62. Every other character shares
// 63, so such characters cannot be told apart afterwards, and 0 stays free as the end mark.
unsigned Code(char ch) {
  if (ch >= '0' && ch <= '9') return 1 + (ch - '0');
  if (ch >= 'A' && ch <= 'Z') return 11 + (ch - 'A');
  if (ch >= 'a' && ch <= 'z') return 37 + (ch - 'a');
  return 63;
}

// Packed 6-bit characters, ended by code 0.
std::string Packed(const std::string& s) {
  std::vector<unsigned> c;
  for (char ch : s) c.push_back(Code(ch));
  // The end code is added before padding, so it is present even when the length already fits.
  // "Run" plus the end makes four codes and needs no padding; "Beta" makes five and is padded to
  // eight, giving six bytes.
  c.push_back(0);
  while (c.size() % 4) c.push_back(0);
  std::string r;
  // Four codes go into three bytes, low bits first. "Run" has codes 28, 57, 50 and 0, which pack
  // to 0x5C 0x2E 0x03.
  for (std::size_t i = 0; i < c.size(); i += 4) {
    r += static_cast<char>(c[i] | (c[i + 1] << 6));
    r += static_cast<char>((c[i + 1] >> 2) | (c[i + 2] << 4));
    r += static_cast<char>((c[i + 2] >> 4) | (c[i + 3] << 2));
  }
  return r;
}

// Binary debug data: units "Alpha" at 0x100 and "Beta" at 0x300; source files; three
// procedures; lines. Names: encoding 1 (XOR), 2 ("@" + packed) and packed.
std::string BinDebugFixture(bool checksum) {
  TBytes names;
  std::vector<std::uint32_t> at;
  auto add = [&](const std::string& encoded) {
    // Name references are offsets counted from 1, which leaves 0 to mean that there is no name.
    // The six names land at 1, 12, 18, 22, 28 and 31.
    at.push_back(static_cast<std::uint32_t>(names.Size() + 1));
    names.Raw(encoded);
  };
  // The leading byte 1 selects the encoding. Only the characters are XORed; the closing zero is
  // appended as it is.
  std::string xored("\x01", 1);
  for (char ch : std::string("Alpha.pas")) xored += static_cast<char>(static_cast<std::uint8_t>(ch) ^ kBinDebugNameKey);
  xored += '\0';
  add(xored);                        // 1: Alpha.pas
  add(Packed("Beta"));               // 2: Beta
  // '@' has no code of its own in the packed alphabet, so the prefix byte 2 stands for it.
  add("\x02" + Packed("abc"));       // 3: @abc
  add(Packed("TThing"));             // 4
  add(Packed("Run"));                // 5
  add(Packed("Alpha"));              // 6

  TBytes d;
  // The header is 34 bytes: signature, version at 4, seven 32-bit fields from 5 on, and the
  // checksum flag at 33. The fields start at zero and are patched at 5, 9, 13, 17, 21 and, with a
  // checksum, 29.
  d.Raw("WKDB").U8(1);
  for (int i = 0; i < 7; ++i) d.U32(0);
  d.U8(0);
  // Stores the current end of the data in the given header field, then appends the list there, so
  // a list must be written in the same call that records its start.
  auto list = [&](std::size_t field, const std::vector<std::vector<std::uint32_t>>& items) {
    d.Set32(field, static_cast<std::uint32_t>(d.Size()));
    for (const auto& item : items)
      for (std::uint32_t v : item) d.Var(v);
    d.Var(kBinDebugListEnd);
  };
  // Deltas.
  list(5, {{0x100, at[5]}, {0x200, at[1] - at[5]}});
  list(9, {{0x100, at[0]}, {0x200, at[1] - at[0]}});
  // Each item holds an address and two name references, all as differences from the item before.
  // Addresses run 0x100, 0x140, 0x300 and the first name 22, 18, 12. Falling values rely on
  // unsigned wraparound: 0u - at[4] brings the second name back to 0, so "@abc" and "Beta" have no
  // second part, while the first item joins into "TThing.Run".
  list(13, {{0x100, at[3], at[4]}, {0x40, at[2] - at[3], 0u - at[4]}, {0x1C0, at[1] - at[2], 0}});
  list(17, {{0x100, 10}, {0x10, 2}, {0x30, 5}, {0x1C0, 100}});
  d.Set32(21, static_cast<std::uint32_t>(d.Size()));
  d.Raw(names.B);
  while (d.Size() % 4) d.U8(0);
  // The flag is set before the sum is taken, while the checksum field itself still holds zero. Any
  // later change to the data would need a new sum.
  if (checksum) {
    d.B[33] = 1;
    d.Set32(29, BinDebugChecksum(reinterpret_cast<const std::uint8_t*>(d.B.data()), d.Size()));
  }
  return d.B;
}

TEST(ErrvaneDebugInfoTest, BinaryDebugDataLookups) {
  // Both variants must answer alike; the checksum affects acceptance, not the look-ups.
  for (bool checksum : {false, true}) {
    TErrvaneDebugInfoWexkit source(0x400000, BinDebugFixture(checksum), TFromData{});
    ASSERT_TRUE(source.IsValid());
    struct Case {
      std::uint32_t a;
      const char* unit;
      const char* proc;
      int line;
      const char* file;
    };
    const Case cases[] = {
        {0x0FF, "", "", 0, ""},
        {0x100, "Alpha", "TThing.Run", 10, "Alpha.pas"},
        {0x13F, "Alpha", "TThing.Run", 12, "Alpha.pas"},
        {0x140, "Alpha", "@abc", 17, "Alpha.pas"},
        {0x2FF, "Alpha", "@abc", 17, "Alpha.pas"},
        {0x300, "Beta", "Beta", 117, "Beta"},
    };
    for (const Case& c : cases) {
      TErrvaneLocationInfo info;
      bool ok = source.GetLocationInfo(0x400000 + 4096 + c.a, info);
      EXPECT_EQ(ok, *c.unit != 0) << std::hex << c.a;
      EXPECT_EQ(info.InfoUnit, c.unit) << std::hex << c.a;
      EXPECT_EQ(info.InfoProc, c.proc) << std::hex << c.a;
      EXPECT_EQ(info.InfoLine, c.line) << std::hex << c.a;
      EXPECT_EQ(info.InfoSourceFile, c.file) << std::hex << c.a;
    }
  }
}

TEST(ErrvaneDebugInfoTest, BinaryDebugFormatChecks) {
  std::string good = BinDebugFixture(true);
  auto valid = [](std::string d) { return TErrvaneDebugInfoWexkit(0, std::move(d), TFromData{}).IsValid(); };
  EXPECT_TRUE(valid(good));
  std::string bad = good;
  bad[40] ^= 1;  // checksum no longer matches
  EXPECT_FALSE(valid(bad));
  bad = good;
  bad[4] = 2;  // version
  EXPECT_FALSE(valid(bad));
  // A bare header is accepted: its zeros leave the checksum flag off. 36 bytes pass and 35 do not.
  std::string header("WKDB\x01", 5);
  header.resize(36, '\0');
  EXPECT_TRUE(valid(header));
  header.resize(35);
  EXPECT_FALSE(valid(header));
}

TEST(ErrvaneDebugInfoTest, BinaryDebugFuzz) {
  std::string good = BinDebugFixture(false);
  std::mt19937 rng(77);
  for (int round = 0; round < 3000; ++round) {
    std::string bad = good;
    for (int f = 1 + static_cast<int>(rng() % 6); f > 0; --f) bad[rng() % bad.size()] = static_cast<char>(rng());
    // A mutation may have switched the checksum on, and nearly all such data would be turned away
    // before its lists were read. Clearing the flag keeps the rounds on the parsing code.
    bad[33] = 0;
    TErrvaneDebugInfoWexkit source(0x10000, bad, TFromData{});
    if (!source.IsValid()) continue;
    TErrvaneLocationInfo info;
    source.GetLocationInfo(0x10000 + 4096 + rng() % 0x500, info);
  }
}

// TD32 data: names, one module with a code segment 0x100..0x200, one source module with
// the range 0x100..0x200 and three lines, and two procedures.
// With `allKinds`, the symbols also hold one record of every other type the reader decodes
// (their offsets cover the procedures' addresses, which must not make them procedures).
std::string TD32Fixture(std::uint32_t trailerDistanceDelta = 0, bool allKinds = false) {
  TBytes d;
  d.Raw("FB09").U32(0);
  // Names subsection.
  std::size_t namesAt = d.Size();
  // Names are referred to by position counted from 1, so 3 is the Button1Click entry. Each is
  // stored with a length byte in front and a zero behind.
  const char* names[] = {"Unit1", "unit1.pas", "@Unit1@TForm1@Button1Click$qqrp14System@TObject", "@Unit1@Helper$qqrv"};
  d.U32(4);
  for (const char* n : names) d.U8(static_cast<unsigned>(std::string(n).size())).Raw(n).U8(0);
  std::size_t namesSize = d.Size() - namesAt;
  // Module subsection.
  std::size_t modAt = d.Size();
  // The third 16-bit field is the segment count and the first 32-bit one the name index. The
  // segment that follows gives start 0x100 and length 0x100, not an end address.
  d.U16(0).U16(0).U16(1).U16(0).U32(1).U32(0).U32(0).U32(0).U32(0);
  d.U16(1).U16(0).U32(0x100).U32(0x100);
  std::size_t modSize = d.Size() - modAt;
  // Source module subsection: one file, one segment.
  std::size_t srcAt = d.Size();
  d.U16(1).U16(1).U32(8);                  // file entry at +8
  // The line block offset counts from the start of the subsection: 8 bytes of header, 10 of file
  // entry and 8 of range make 26.
  d.U16(1).U32(2).U32(8 + 6 + 4 + 8);      // name "unit1.pas", line block after the range
  d.U32(0x100).U32(0x200);                 // range
  d.U16(1).U16(3).U32(0x100).U32(0x120).U32(0x180).U16(10).U16(12).U16(20);
  std::size_t srcSize = d.Size() - srcAt;
  // Aligned symbols: two global procedures (record of 44 bytes + padding).
  std::size_t symAt = d.Size();
  d.U32(1);
  // The record takes 48 bytes, and its length field says 46 because it does not count itself. Size
  // stands at 16, the code offset at 28 and the name index at 40; the loops fill the gaps with
  // zeros.
  auto proc = [&](std::uint32_t off, std::uint32_t size, std::uint32_t name) {
    std::size_t start = d.Size();
    d.U16(46).U16(0x205);
    while (d.Size() < start + 16) d.U8(0);
    d.U32(size);
    while (d.Size() < start + 28) d.U8(0);
    d.U32(off);
    while (d.Size() < start + 40) d.U8(0);
    d.U32(name).U32(0);
  };
  // A record of `size` bytes (length field included) with 32-bit fields at given offsets.
  auto record = [&](unsigned type, std::size_t size, std::initializer_list<std::pair<std::size_t, std::uint32_t>> fields) {
    std::string r(size, '\0');
    r[0] = static_cast<char>((size - 2) & 0xFF);
    r[1] = static_cast<char>((size - 2) >> 8);
    r[2] = static_cast<char>(type & 0xFF);
    r[3] = static_cast<char>(type >> 8);
    for (auto [at, v] : fields)
      for (int i = 0; i < 4; ++i) r[at + i] = static_cast<char>(v >> (8 * i));
    d.Raw(r);
  };
  if (allKinds) {
    record(0x0003, 20, {{4, 7}, {8, 1}, {16, 0xBEEF}});
    record(0x0004, 16, {{4, 8}, {10, 2}});
    record(0x0009, 12, {{4, 0x1234}, {8, 1}});
    record(0x0201, 20, {{4, 0x100}, {12, 9}, {16, 2}});
    record(0x0202, 20, {{4, 0x104}, {12, 10}, {16, 3}});
    record(0x0203, 20, {{4, 0x108}, {12, 11}, {16, 4}});
    record(0x0208, 28, {{12, 0x100}, {16, 0x100}, {24, 1}});
    record(0x0209, 16, {{4, 0x100}, {12, 2}});
    record(0x020B, 20, {{4, 0x10C}, {12, 5}, {16, 6}});
    record(0x0999, 8, {});  // a type the reader skips
  }
  proc(0x100, 0x80, 3);
  proc(0x180, 0x80, 4);
  std::size_t symSize = d.Size() - symAt;
  // Directory.
  d.Set32(4, static_cast<std::uint32_t>(d.Size()));
  // The directory starts with its own header size, the entry size, the entry count and the offset
  // of a next directory, where 0 ends the chain. The damage test patches these at +2, +4 and +8.
  d.U16(16).U16(12).U32(4).U32(0).U32(0);
  auto entry = [&](unsigned type, std::size_t at, std::size_t size) {
    d.U16(type).U16(1).U32(static_cast<std::uint32_t>(at)).U32(static_cast<std::uint32_t>(size));
  };
  entry(0x130, namesAt, namesSize);
  entry(0x120, modAt, modSize);
  entry(0x127, srcAt, srcSize);
  entry(0x125, symAt, symSize);
  // The trailer holds its distance back from the end of the data to the start, so it equals the
  // full length, these last 8 bytes included. A delta of 1 makes it point before the first byte.
  std::uint32_t total = static_cast<std::uint32_t>(d.Size() + 8 + trailerDistanceDelta);
  d.Raw("FB09").U32(total);
  return d.B;
}

TEST(ErrvaneDebugInfoTest, TD32Lookups) {
  TErrvaneDebugInfoTD32 source(0x400000, TD32Fixture(), TFromData{});
  ASSERT_TRUE(source.IsValid());
  struct Case {
    std::uint32_t a;
    const char* unit;
    const char* proc;
    int line;
    const char* file;
  };
  // The segment and the procedures treat their ends differently. At 0x200 the unit is still found,
  // but Helper, 0x180 plus 0x80, has already ended. At 0x1F0 the file is known although no line
  // is.
  const Case cases[] = {
      {0x0FF, "", "", 0, ""},
      {0x100, "Unit1", "TForm1.Button1Click", 10, "unit1.pas"},
      {0x130, "Unit1", "TForm1.Button1Click", 12, "unit1.pas"},
      {0x180, "Unit1", "Helper", 20, "unit1.pas"},
      {0x1F0, "Unit1", "Helper", 0, "unit1.pas"},  // after the last line
      {0x200, "Unit1", "", 0, ""},                 // segment end included, range end not
      {0x201, "", "", 0, ""},
  };
  for (const Case& c : cases) {
    TErrvaneLocationInfo info;
    bool ok = source.GetLocationInfo(0x400000 + 4096 + c.a, info);
    EXPECT_EQ(ok, *c.unit != 0) << std::hex << c.a;
    EXPECT_EQ(info.InfoUnit, c.unit) << std::hex << c.a;
    EXPECT_EQ(info.InfoProc, c.proc) << std::hex << c.a;
    EXPECT_EQ(info.InfoLine, c.line) << std::hex << c.a;
    EXPECT_EQ(info.InfoSourceFile, c.file) << std::hex << c.a;
  }
}

TEST(ErrvaneDebugInfoTest, TD32SignatureAndNames) {
  std::string good = TD32Fixture();
  auto p = [](const std::string& s) { return reinterpret_cast<const std::uint8_t*>(s.data()); };
  EXPECT_TRUE(CheckTD32Signature(p(good), good.size()));
  std::string far = TD32Fixture(1);  // trailing distance beyond the data
  EXPECT_FALSE(CheckTD32Signature(p(far), far.size()));
  EXPECT_FALSE(TErrvaneDebugInfoTD32(0, far, TFromData{}).IsValid());
  EXPECT_FALSE(CheckTD32Signature(p(good), 8));
  // The unit prefix and everything from '$' on are dropped, and the remaining '@' separators
  // become dots. A doubled '@' leaves one as part of the name, and a name without the prefix is
  // returned unchanged.
  EXPECT_EQ(UnmangleName("Unit1", "@Unit1@TForm1@Button1Click$qqrp14System@TObject"), "TForm1.Button1Click");
  EXPECT_EQ(UnmangleName("System", "@System@@LStrAsg"), "@LStrAsg");
  EXPECT_EQ(UnmangleName("Unit1", "plain"), "plain");
}

// Every record type of the table becomes an object of its own class with its fields; only
// the procedures answer the look-ups.
TEST(ErrvaneDebugInfoTest, TD32DecodesEveryRecordType) {
  std::string data = TD32Fixture(0, true);
  TErrvaneTD32InfoScanner scanner(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
  ASSERT_TRUE(scanner.ValidData());
  // Nine decoded kinds plus the two procedures; the record of type 0x0999 is stepped over and
  // takes no index.
  ASSERT_EQ(scanner.SymbolCount(), 11u);
  auto as = [&](std::size_t i) { return &scanner.Symbol(i); };
  auto* constant = dynamic_cast<const TErrvaneConstantSymbolInfo*>(as(0));
  ASSERT_TRUE(constant);
  EXPECT_EQ(constant->TypeIndex, 7u);
  EXPECT_EQ(scanner.Name(constant->NameIndex), "Unit1");
  EXPECT_EQ(constant->Value, 0xBEEFu);
  auto* udt = dynamic_cast<const TErrvaneUdtSymbolInfo*>(as(1));
  ASSERT_TRUE(udt);
  EXPECT_EQ(udt->TypeIndex, 8u);
  EXPECT_EQ(udt->NameIndex, 2u);
  auto* obj = dynamic_cast<const TErrvaneObjNameSymbolInfo*>(as(2));
  ASSERT_TRUE(obj);
  EXPECT_EQ(obj->Signature, 0x1234u);
  EXPECT_EQ(obj->NameIndex, 1u);
  auto* local = dynamic_cast<const TErrvaneLocalDataSymbolInfo*>(as(3));
  auto* global = dynamic_cast<const TErrvaneGDataSymbolInfo*>(as(4));
  auto* pub = dynamic_cast<const TErrvanePublicSymbolInfo*>(as(5));
  ASSERT_TRUE(local && global && pub);
  EXPECT_EQ(local->Offset, 0x100u);
  EXPECT_EQ(local->TypeIndex, 9u);
  EXPECT_EQ(global->Offset, 0x104u);
  EXPECT_EQ(pub->NameIndex, 4u);
  EXPECT_EQ(pub->SymbolType, 0x0203);
  auto* with = dynamic_cast<const TErrvaneWithSymbolInfo*>(as(6));
  ASSERT_TRUE(with);
  EXPECT_EQ(with->Size, 0x100u);
  EXPECT_EQ(with->Offset, 0x100u);
  EXPECT_EQ(with->NameIndex, 1u);
  auto* label = dynamic_cast<const TErrvaneLabelSymbolInfo*>(as(7));
  ASSERT_TRUE(label);
  EXPECT_EQ(label->Offset, 0x100u);
  EXPECT_EQ(label->NameIndex, 2u);
  auto* vft = dynamic_cast<const TErrvaneVftPathSymbolInfo*>(as(8));
  ASSERT_TRUE(vft);
  EXPECT_EQ(vft->RootIndex, 5u);
  EXPECT_EQ(vft->PathIndex, 6u);
  EXPECT_TRUE(dynamic_cast<const TErrvaneGlobalProcSymbolInfo*>(as(9)));
  EXPECT_TRUE(dynamic_cast<const TErrvaneProcSymbolInfo*>(as(10)));
  // This record covers 0x100 to 0x200 just as the procedures do, so its class is what keeps it out
  // of the address look-ups.
  EXPECT_FALSE(dynamic_cast<const TErrvaneProcSymbolInfo*>(as(6)));
  EXPECT_THROW(scanner.Symbol(11), fw::EAssertionFailed);
  EXPECT_EQ(scanner.Segment(0, 0), std::make_pair(0x100u, 0x100u));
  EXPECT_THROW(scanner.Segment(0, 1), fw::EAssertionFailed);
  EXPECT_THROW(scanner.Segment(1, 0), fw::EAssertionFailed);
  // The call also reports the distance from the procedure's start: 0x104 less 0x100 is 4.
  std::uint32_t offset = 0;
  EXPECT_EQ(scanner.ProcNameFromAddr(0x104, offset), "TForm1.Button1Click");
  EXPECT_EQ(offset, 4u);
}

// Data that carries the signatures but whose structure is damaged raises the assertion
// naming the unit and the check; data without the signatures is merely not TD32 data.
TEST(ErrvaneDebugInfoTest, TD32DamageRaisesTheAssertion) {
  const std::string good = TD32Fixture();
  auto l32 = [](const std::string& s, std::size_t at) {
    std::uint32_t v = 0;
    // The cast to unsigned char comes first because a negative char would be sign-extended and set
    // the higher bits of the result.
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + i])) << (8 * i);
    return v;
  };
  auto set32 = [](std::string& s, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
  };
  const std::size_t dir = l32(good, 4);
  auto entry = [&](int i) { return dir + 16 + 12 * static_cast<std::size_t>(i); };  // names, module, source, symbols
  struct Case {
    const char* what;
    std::function<void(std::string&)> damage;
    const char* check;
  };
  // Each entry damages the structure at one place and leaves both signatures intact, so the reader
  // gets as far as the check named last. The short procedure shrinks the subsection to 34 bytes, 4
  // in front and a 30-byte record, which ends before the code offset at 28 is complete. The last
  // case links the directory to itself, which would never end if followed.
  const Case cases[] = {
      {"entry size", [&](std::string& s) { s[dir + 2] = 13; }, "entry size is not 12"},
      {"directory beyond", [&](std::string& s) { set32(s, 4, 0x7FFFFFF0); }, "directory outside"},
      {"entry count", [&](std::string& s) { set32(s, dir + 4, 0x01000000); }, "entries outside"},
      {"subsection beyond", [&](std::string& s) { set32(s, entry(1) + 4, 0x7FFFFFF0); }, "subsection outside"},
      {"name count", [&](std::string& s) { set32(s, l32(s, entry(0) + 4), 0x00FFFFFF); }, "AnalyseNames"},
      {"module segments", [&](std::string& s) { s[l32(s, entry(1) + 4) + 4] = 100; }, "AnalyseModules"},
      {"source files", [&](std::string& s) { s[l32(s, entry(2) + 4)] = static_cast<char>(200); }, "AnalyseSourceModules"},
      {"short procedure", [&](std::string& s) { set32(s, entry(3) + 8, 4 + 30); s[l32(s, entry(3) + 4) + 4] = 28; },
       "AnalyseAlignSymbols"},
      {"chain points back", [&](std::string& s) { set32(s, dir + 8, static_cast<std::uint32_t>(dir)); }, "points back"},
  };
  for (const Case& c : cases) {
    std::string bad = good;
    c.damage(bad);
    try {
      TErrvaneDebugInfoTD32 source(0x400000, bad, TFromData{});
      // Reached only when the constructor returns normally, since the damage must be noticed while
      // loading and not at the first look-up.
      ADD_FAILURE() << c.what << ": no assertion";
    } catch (const fw::EAssertionFailed& e) {
      std::string text = e.what();
      EXPECT_NE(text.find("EDebug"), std::string::npos) << c.what << ": " << text;
      EXPECT_NE(text.find(c.check), std::string::npos) << c.what << ": " << text;
    }
  }
  // The length is judged before the pointer: 8 bytes are too few to be this format, so null gives
  // a plain false there, while a sufficient length with null raises the assertion.
  EXPECT_THROW(CheckTD32Signature(nullptr, 64), fw::EAssertionFailed);
  EXPECT_FALSE(CheckTD32Signature(nullptr, 8));
  std::string unsigned_ = good;
  unsigned_[0] = 'X';
  EXPECT_FALSE(TErrvaneDebugInfoTD32(0x400000, unsigned_, TFromData{}).IsValid());
}

// Seeded mutations: the reader gives valid data, invalid data or its assertion, never
// reads outside the data (the sanitizers watch) and never loops.
TEST(ErrvaneDebugInfoTest, TD32Fuzz) {
  const std::string good = TD32Fixture(0, true);
  std::mt19937 rng(4242);
  int asserted = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string bad = good;
    // The first and last 8 bytes are spared. They hold the signatures, the directory offset and
    // the trailing distance, and damage there would often end a round before any subsection was
    // parsed.
    for (int f = 1 + static_cast<int>(rng() % 6); f > 0; --f)
      bad[8 + rng() % (bad.size() - 16)] = static_cast<char>(rng());
    try {
      TErrvaneDebugInfoTD32 source(0x10000, bad, TFromData{});
      if (!source.IsValid()) continue;
      TErrvaneLocationInfo info;
      source.GetLocationInfo(0x10000 + 4096 + rng() % 0x300, info);
    } catch (const fw::EAssertionFailed&) {
      ++asserted;
    }
  }
  // Shows that some of the mutations did reach the structural checks; without it the test would
  // also pass if every round were rejected early.
  EXPECT_GT(asserted, 0);
}

}  // namespace
