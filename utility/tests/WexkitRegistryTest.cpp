// The registry read layer against the real registry: keys of the test's own under
// HKEY_CURRENT_USER\Software, named with the process id and removed afterwards.
#ifdef _WIN32
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "framework/rtl/StringLists.h"
#include "framework/rtl/SysUtils.h"
#include "framework/vcl/Win.h"
#include "utility/WexkitRegistry.h"

using namespace wexkit;
using fw::UnicodeString;

namespace {

// wchar_t and char16_t are both 16 bits wide on Windows, so the cast changes only the type. The
// pointer lasts as long as s does; for a temporary that is the end of the full expression.
const wchar_t* W(const UnicodeString& s) { return reinterpret_cast<const wchar_t*>(s.c_str()); }

// Takes a list and not a literal, so that zeros count as units of the text: {'a', 'b', 0} has
// three units and is stored as 6 bytes.
UnicodeString Bytes16(std::initializer_list<char16_t> units) { return UnicodeString(units); }

// The key tree is built once before the first test and deleted after the last. KeyAndValueNames
// compares the whole list of sub-keys and the number of values, so a test must not leave keys or
// values of its own in the tree.
class RegistryTest : public ::testing::Test {
 protected:
  // The process id keeps two test processes that run at once from deleting each other's keys.
  static UnicodeString Base() {
    return fw::Format(u"Software\\AltrovoTest_utility_%u", {static_cast<unsigned>(GetCurrentProcessId())});
  }
  static UnicodeString Values() { return Base() + u"\\Values"; }
  // One value of every type code, all holding the same 6 bytes: the UTF-16 text 42 with
  // its terminator.
  static UnicodeString Types() { return Base() + u"\\Types"; }
  // Codes 0 to 11 are the types Windows defines; 12, 15, 16 and 255 lie beyond them, and the typed
  // reads are expected to refuse those.
  static std::vector<DWORD> TypeCodes() { return {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 15, 16, 255}; }
  static UnicodeString TypeName(DWORD type) { return fw::Format(u"t%u", {static_cast<unsigned>(type)}); }
  static UnicodeString LongName() { return UnicodeString(1000, u'v'); }
  // 255 characters is the longest key name the registry takes, so enumerating the sub-keys needs
  // room for all of them and a terminator.
  static UnicodeString LongKey() { return UnicodeString(255, u'k'); }

  // Stores the bytes exactly as given: through the native call, because the Win32 one
  // may add a terminator to text stored without one.
  static void Set(const UnicodeString& name, DWORD type, const void* data, DWORD size) {
    SetIn(Values(), name, type, data, size);
  }
  // Creates the key under HKEY_CURRENT_USER if needed and writes one value to it. A failed ASSERT
  // leaves only this helper, so SetUpTestSuite would go on with its next value.
  static void SetIn(const UnicodeString& key, const UnicodeString& name, DWORD type, const void* data, DWORD size) {
    // The counted string that the native call expects: both lengths are in bytes, and the name
    // needs no terminator.
    struct CountedName {
      USHORT Length;
      USHORT MaximumLength;
      PWSTR Buffer;
    };
    using SetValueKey = LONG(WINAPI*)(HANDLE, CountedName*, ULONG, ULONG, const void*, ULONG);
    // ntdll.dll is loaded in every Windows process, so its handle is there without loading it. The
    // address is looked up on the first call and kept.
    static const auto setValueKey = reinterpret_cast<SetValueKey>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtSetValueKey")));
    ASSERT_NE(setValueKey, nullptr);
    HKEY k;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, W(key), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr), 0);
    // The structure wants a writable buffer, so the name is copied, and the copy has to live until
    // the call returns. The longest name used takes 1000 * 2 = 2000 bytes, which fits a USHORT.
    UnicodeString copy = name;
    CountedName counted{static_cast<USHORT>(copy.size() * 2), static_cast<USHORT>(copy.size() * 2),
                        reinterpret_cast<PWSTR>(copy.data())};
    ASSERT_EQ(setValueKey(k, &counted, 0, type, data, size), 0) << fw::ToUtf8(name);
    RegCloseKey(k);
  }
  // The size is passed in bytes and no terminator is added: u"ab" is stored as 4 bytes.
  static void SetText(const UnicodeString& name, DWORD type, const UnicodeString& units) {
    Set(name, type, units.data(), static_cast<DWORD>(units.size() * 2));
  }
  // Missing parent keys are created on the way and an existing key is simply opened, so the keys
  // can be made in any order.
  static void CreateKey(const UnicodeString& path) {
    HKEY k;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, W(path), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr), 0);
    RegCloseKey(k);
  }

  static void SetUpTestSuite() {
    // Removes what an earlier run with the same process id may have left; the error for a key that
    // does not exist is ignored on purpose.
    RegDeleteTreeW(HKEY_CURRENT_USER, W(Base()));
    CreateKey(Base() + u"\\Empty");
    CreateKey(Base() + u"\\" + LongKey());
    CreateKey(Values());
    SetText(u"sz", REG_SZ, Bytes16({'a', 'b', 0}));
    SetText(u"szNoTerminator", REG_SZ, u"ab");
    // Two whole units and half of a third: the bytes are 'a', 0, 'b', 0, 'c'.
    Set(u"szOdd", REG_SZ, "a\0b\0c", 5);
    Set(u"szOne", REG_SZ, "a", 1);
    Set(u"szEmpty", REG_SZ, nullptr, 0);
    SetText(u"expand", REG_EXPAND_SZ, Bytes16({'%', 'P', 'A', 'T', 'H', '%', 0}));
    // Two zeros after the a put an empty string in the middle of the list. The value still holds
    // all 6 units, 12 bytes.
    SetText(u"multi", REG_MULTI_SZ, Bytes16({'a', 0, 0, 'b', 0, 0}));
    SetText(u"multi2", REG_MULTI_SZ, Bytes16({'o', 'n', 'e', 0, 't', 'w', 'o', 0, 0}));
    const DWORD dword = 0x12345678;
    Set(u"dword", REG_DWORD, &dword, 4);
    // The same number as dword in the opposite byte order; dword itself lies in memory as 78 56 34
    // 12.
    const unsigned char bigEndian[4] = {0x12, 0x34, 0x56, 0x78};
    Set(u"dwordBigEndian", REG_DWORD_BIG_ENDIAN, bigEndian, 4);
    // Little-endian 0x1122334455667788, whose low half is 0x55667788.
    const unsigned char qword[8] = {0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11};
    Set(u"qword", REG_QWORD, qword, 8);
    Set(u"bin2", REG_BINARY, "\x01\x02", 2);
    Set(u"bin9", REG_BINARY, "123456789", 9);
    SetText(u"binText", REG_BINARY, Bytes16({'h', 'i', 0}));
    SetText(u"binNoTerminator", REG_BINARY, u"hi");
    Set(u"none", REG_NONE, "xyz", 3);
    // The registry stores a type code it does not define and reports it back, while RegReadDWORD
    // and RegReadBinary refuse the value.
    Set(u"type32", 32, "abcd", 4);
    SetText(u"numMinusOne", REG_SZ, Bytes16({'-', '1', 0}));
    // 4294967297 is 2^32 + 1, one step past what wraps to 0 in 32 bits.
    SetText(u"numBig", REG_EXPAND_SZ, Bytes16({'4', '2', '9', '4', '9', '6', '7', '2', '9', '7', 0}));
    SetText(u"numBad", REG_SZ, Bytes16({'1', 'x', 0}));
    SetText(u"", REG_SZ, Bytes16({'d', 'e', 'f', 0}));
    SetText(LongName(), REG_SZ, Bytes16({'l', 'o', 'n', 'g', 0}));
    for (DWORD type : TypeCodes()) SetIn(Types(), TypeName(type), type, u"42", 6);
  }
  static void TearDownTestSuite() { RegDeleteTreeW(HKEY_CURRENT_USER, W(Base())); }
};

std::vector<UnicodeString> Lines(const fw::TStrings& list) {
  std::vector<UnicodeString> lines;
  for (int i = 0; i < list.Count(); ++i) lines.push_back(list[i]);
  return lines;
}

// Runs f and gives the message of the registry error it raises. If nothing is raised the marker
// text comes back and fails the comparison with the expected message; exceptions of other types
// pass through to the test.
template <typename F>
UnicodeString RegistryError(F f) {
  try {
    f();
  } catch (const EWexkitRegistryError& e) {
    return e.Message();
  }
  return u"<no error>";
}

}  // namespace

TEST_F(RegistryTest, RootTable) {
  const TWexkitRootKey* roots = RootKeys();
  EXPECT_EQ(roots[0].Key, HKEY_CLASSES_ROOT);
  EXPECT_EQ(UnicodeString(roots[1].Name), u"HKEY_CURRENT_USER");
  // The same root stands in rows 6 and 13. The rows checked between them show both forms of name:
  // a long one in row 1, a short one in row 10.
  EXPECT_EQ(roots[6].Key, HKEY_DYN_DATA);
  EXPECT_EQ(UnicodeString(roots[10].Name), u"HKUS");
  EXPECT_EQ(roots[13].Key, HKEY_DYN_DATA);
}

TEST_F(RegistryTest, KeyPathsWithRootPrefixes) {
  struct Case {
    UnicodeString path;
    bool exists;
  };
  // One leading backslash is optional, then a root name in its short or long form counts as a
  // prefix if a backslash follows it. The comparison is case-sensitive, and "HKCU" alone lacks the
  // backslash, so both are looked up as sub-keys.
  const Case cases[] = {
      {Base(), true},
      {u"\\" + Base(), true},
      {u"HKCU\\" + Base(), true},
      {u"\\HKCU\\" + Base(), true},
      {u"HKEY_CURRENT_USER\\" + Base(), true},
      {u"\\HKEY_CURRENT_USER\\" + Base(), true},
      // Not a root prefix: a sub-key of that name.
      {u"hkcu\\" + Base(), false},
      {u"HKCU", false},
      {Base() + u"\\Missing", false},
      {Base() + u"\\" + LongKey(), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RegKeyExists(HKEY_CURRENT_USER, c.path), c.exists) << fw::ToUtf8(c.path);
    // Reads resolve the path exactly as the existence test does.
    if (c.exists && c.path.find(LongKey()) == UnicodeString::npos) {
      // The long key is left out by the condition above because nothing was created below it, so
      // it has no Values key to read.
      EXPECT_TRUE(RegValueExists(HKEY_CURRENT_USER, c.path + u"\\Values", u"sz")) << fw::ToUtf8(c.path);
      EXPECT_EQ(RegReadString(HKEY_CURRENT_USER, c.path + u"\\Values", u"sz"), u"ab") << fw::ToUtf8(c.path);
    }
  }
  // Empty paths, also after the root prefix, name the root itself.
  for (const char16_t* path : {u"", u"\\", u"HKCU\\", u"\\HKEY_CURRENT_USER\\"}) {
    EXPECT_TRUE(RegKeyExists(HKEY_CURRENT_USER, path)) << fw::ToUtf8(path);
    fw::TStringList list;
    EXPECT_TRUE(RegGetKeyNames(HKEY_CURRENT_USER, path, list));
    // Software among the sub-keys shows that the root itself was opened and not some key below it.
    EXPECT_GE(list.IndexOf(u"Software"), 0) << fw::ToUtf8(path);
  }
  // A root name that is not the root handle passed.
  const UnicodeString other = u"HKLM\\" + Base();
  // The message quotes the path as the caller passed it, including a leading backslash. Even the
  // existence test raises here and does not answer false.
  const UnicodeString expected = u"\"" + other + u"\" does not match RootKey";
  EXPECT_EQ(RegistryError([&] { RegKeyExists(HKEY_CURRENT_USER, other); }), expected);
  EXPECT_EQ(RegistryError([&] { RegReadString(HKEY_CURRENT_USER, other, u"sz"); }), expected);
  EXPECT_EQ(RegistryError([&] { RegReadDWORD(HKEY_CURRENT_USER, u"\\HKEY_LOCAL_MACHINE\\x", u"v"); }),
            u"\"\\HKEY_LOCAL_MACHINE\\x\" does not match RootKey");
  EXPECT_TRUE(RegKeyExists(HKEY_LOCAL_MACHINE, u"HKLM\\Software"));
}

TEST_F(RegistryTest, ValueInformation) {
  struct Case {
    UnicodeString name;
    fw::Cardinal type;
    fw::Cardinal size;
  };
  // Sizes are the stored bytes, neither rounded to whole units nor completed with a terminator:
  // szOdd keeps its 5, and the default value "def" with its zero takes 4 * 2 = 8.
  const Case cases[] = {
      {u"sz", REG_SZ, 6},          {u"szOdd", REG_SZ, 5},          {u"szNoTerminator", REG_SZ, 4},          {u"szEmpty", REG_SZ, 0},
      {u"multi", REG_MULTI_SZ, 12}, {u"dword", REG_DWORD, 4},       {u"dwordBigEndian", REG_DWORD_BIG_ENDIAN, 4},
      {u"qword", REG_QWORD, 8},     {u"none", REG_NONE, 3},         {u"type32", 32, 4},
      {u"", REG_SZ, 8},             {LongName(), REG_SZ, 10},
  };
  for (const auto& c : cases) {
    // 99 is neither a type nor a size in the table, so an output that was never written shows up.
    fw::Cardinal type = 99, size = 99;
    EXPECT_TRUE(RegValueExists(HKEY_CURRENT_USER, Values(), c.name));
    EXPECT_TRUE(RegGetDataType(HKEY_CURRENT_USER, Values(), c.name, type));
    EXPECT_TRUE(RegGetDataSize(HKEY_CURRENT_USER, Values(), c.name, size));
    EXPECT_EQ(type, c.type) << fw::ToUtf8(c.name);
    EXPECT_EQ(size, c.size) << fw::ToUtf8(c.name);
  }
  // On failure the outputs must be set to 0 and not keep the 99, whether the value or the whole
  // key is missing.
  fw::Cardinal type = 99, size = 99;
  EXPECT_FALSE(RegValueExists(HKEY_CURRENT_USER, Values(), u"missing"));
  EXPECT_FALSE(RegGetDataType(HKEY_CURRENT_USER, Values(), u"missing", type));
  EXPECT_EQ(type, 0u);
  EXPECT_FALSE(RegGetDataSize(HKEY_CURRENT_USER, Base() + u"\\Missing", u"sz", size));
  EXPECT_EQ(size, 0u);
  // The empty key has no default value.
  EXPECT_FALSE(RegValueExists(HKEY_CURRENT_USER, Base() + u"\\Empty", u""));
}

TEST_F(RegistryTest, ReadString) {
  struct Case {
    UnicodeString name;
    UnicodeString text;
  };
  // The read counts whole units and drops the last one, whatever it is. szOne has 1 / 2 = 0 units
  // and gives an empty text; binNoTerminator has two and keeps only the h.
  const Case cases[] = {
      {u"sz", u"ab"},
      {u"szNoTerminator", u"a"},  // without a terminator the last character is lost
      {u"szOdd", u"a"},           // 5 bytes: two whole units, the last one dropped
      {u"szOne", u""},
      {u"szEmpty", u""},
      {u"expand", u"%PATH%"},  // not expanded
      {u"binText", u"hi"},
      {u"binNoTerminator", u"h"},
      {u"", u"def"},
      {LongName(), u"long"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RegReadString(HKEY_CURRENT_USER, Values(), c.name), c.text) << fw::ToUtf8(c.name);
  }
  // Messages give the root by its long name, also when the caller wrote the short one, as the last
  // check of this test does.
  const UnicodeString where = u"HKEY_CURRENT_USER\\" + Values();
  for (const char16_t* name : {u"dword", u"multi", u"none", u"qword"}) {
    EXPECT_EQ(RegistryError([&] { RegReadString(HKEY_CURRENT_USER, Values(), name); }),
              u"\"" + where + u"\\" + name + u"\" is of wrong kind or size");
  }
  // A missing value and a missing key are told apart: the first message names key and value, the
  // second only the key.
  EXPECT_EQ(RegistryError([&] { RegReadString(HKEY_CURRENT_USER, Values(), u"missing"); }),
            u"Unable to open key \"" + where + u"\" and access value \"missing\"");
  EXPECT_EQ(RegistryError([&] { RegReadString(HKEY_CURRENT_USER, u"HKCU\\" + Base() + u"\\Missing", u"x"); }),
            u"Unable to open key \"HKEY_CURRENT_USER\\" + Base() + u"\\Missing\" for read");
}

TEST_F(RegistryTest, ReadDWORD) {
  struct Case {
    UnicodeString name;
    fw::Cardinal value;
  };
  // A qword gives its low four bytes, and the two bytes 01 02 are filled up with zeros to 0x0201.
  // Text is parsed and cut to 32 bits, so -1 becomes 0xFFFFFFFF and 4294967297 becomes 1.
  const Case cases[] = {
      {u"dword", 0x12345678}, {u"qword", 0x55667788}, {u"bin2", 0x0201},
      {u"numMinusOne", 0xFFFFFFFF}, {u"numBig", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RegReadDWORD(HKEY_CURRENT_USER, Values(), c.name), c.value) << fw::ToUtf8(c.name);
  }
  const UnicodeString where = u"HKEY_CURRENT_USER\\" + Values();
  // bin9 fails on its nine bytes, since shorter binary data is accepted. The other values fail on
  // their type; a big-endian number is refused and not swapped.
  for (const char16_t* name : {u"bin9", u"dwordBigEndian", u"none", u"multi", u"type32"}) {
    EXPECT_EQ(RegistryError([&] { RegReadDWORD(HKEY_CURRENT_USER, Values(), name); }),
              u"\"" + where + u"\\" + name + u"\" is of wrong kind or size");
  }
  // The type is accepted here and only the text is no number, so the failure comes as the
  // framework's conversion error; callers need to expect that one too.
  EXPECT_THROW(RegReadDWORD(HKEY_CURRENT_USER, Values(), u"numBad"), fw::EConvertError);
  EXPECT_EQ(RegistryError([&] { RegReadDWORD(HKEY_CURRENT_USER, Values(), u"missing"); }),
            u"Unable to open key \"" + where + u"\" and access value \"missing\"");
}

TEST_F(RegistryTest, ReadBinary) {
  unsigned char buffer[16];
  // The fill byte lets the check of buffer[5] show that nothing is written past the five bytes
  // read.
  std::memset(buffer, 0xEE, sizeof buffer);
  EXPECT_EQ(RegReadBinary(HKEY_CURRENT_USER, Values(), u"dwordBigEndian", buffer, 4), 4u);
  EXPECT_EQ(std::memcmp(buffer, "\x12\x34\x56\x78", 4), 0);
  EXPECT_EQ(RegReadBinary(HKEY_CURRENT_USER, Values(), u"szOdd", buffer, sizeof buffer), 5u);
  EXPECT_EQ(std::memcmp(buffer, "a\0b\0c", 5), 0);
  EXPECT_EQ(buffer[5], 0xEE);
  // A null buffer is accepted when there are no bytes to copy and none are allowed.
  EXPECT_EQ(RegReadBinary(HKEY_CURRENT_USER, Values(), u"szEmpty", nullptr, 0), 0u);
  const UnicodeString where = u"HKEY_CURRENT_USER\\" + Values();
  EXPECT_EQ(RegistryError([&] { RegReadBinary(HKEY_CURRENT_USER, Values(), u"none", buffer, sizeof buffer); }),
            u"\"" + where + u"\\none\" is of wrong kind or size");
  EXPECT_EQ(RegistryError([&] { RegReadBinary(HKEY_CURRENT_USER, Values(), u"type32", buffer, sizeof buffer); }),
            u"\"" + where + u"\\type32\" is of wrong kind or size");
  // Larger than the buffer.
  EXPECT_EQ(RegistryError([&] { RegReadBinary(HKEY_CURRENT_USER, Values(), u"bin9", buffer, 8); }),
            u"\"" + where + u"\\bin9\" is of wrong kind or size");
}

// Which typed read takes which type code; every other one raises the "wrong kind or size"
// message.
TEST_F(RegistryTest, EveryValueType) {
  const auto in = [](DWORD type, std::initializer_list<DWORD> set) {
    return std::find(set.begin(), set.end(), type) != set.end();
  };
  const UnicodeString where = u"HKEY_CURRENT_USER\\" + Types();
  for (DWORD type : TypeCodes()) {
    const UnicodeString name = TypeName(type);
    const UnicodeString kindError = u"\"" + where + u"\\" + name + u"\" is of wrong kind or size";
    SCOPED_TRACE(type);
    fw::Cardinal got = 99;
    EXPECT_TRUE(RegGetDataType(HKEY_CURRENT_USER, Types(), name, got));
    EXPECT_EQ(got, type);

    // Both text types and REG_BINARY can be read as text; REG_MULTI_SZ cannot, and is taken only
    // by the list read below.
    if (in(type, {1, 2, 3})) {
      EXPECT_EQ(RegReadString(HKEY_CURRENT_USER, Types(), name), u"42");
    } else {
      EXPECT_EQ(RegistryError([&] { RegReadString(HKEY_CURRENT_USER, Types(), name); }), kindError);
    }

    fw::TStringList list;
    if (in(type, {1, 2, 3, 7})) {
      RegReadMultiSz(HKEY_CURRENT_USER, Types(), name, list);
      // The data has one terminator and no second one to close the list, yet it still reads as a
      // list of one string.
      EXPECT_EQ(Lines(list), std::vector<UnicodeString>{u"42"});
    } else {
      EXPECT_EQ(RegistryError([&] { RegReadMultiSz(HKEY_CURRENT_USER, Types(), name, list); }), kindError);
    }

    // The same six bytes give two numbers: as text they are parsed to 42, while the other accepted
    // types take the first four bytes, 34 00 32 00. A REG_DWORD of 6 bytes is therefore not
    // refused for its size.
    if (in(type, {1, 2})) {
      EXPECT_EQ(RegReadDWORD(HKEY_CURRENT_USER, Types(), name), 42u);
    } else if (in(type, {3, 4, 11})) {
      EXPECT_EQ(RegReadDWORD(HKEY_CURRENT_USER, Types(), name), 0x00320034u);  // the bytes, little-endian
    } else {
      EXPECT_EQ(RegistryError([&] { RegReadDWORD(HKEY_CURRENT_USER, Types(), name); }), kindError);
    }

    unsigned char buffer[8] = {};
    // The binary read takes every defined type except REG_NONE, whatever the data means.
    if (type >= 1 && type <= 11) {
      EXPECT_EQ(RegReadBinary(HKEY_CURRENT_USER, Types(), name, buffer, sizeof buffer), 6u);
      // The literal is split because "\0" followed directly by 2 would be read as one octal
      // escape, "\02".
      EXPECT_EQ(std::memcmp(buffer, "4\0" "2\0\0\0", 6), 0);
    } else {
      EXPECT_EQ(RegistryError([&] { RegReadBinary(HKEY_CURRENT_USER, Types(), name, buffer, sizeof buffer); }),
                kindError);
    }
  }
}

TEST_F(RegistryTest, KeyAndValueNames) {
  fw::TStringList list;
  // This line must be gone afterwards, which shows that the list is emptied before the names are
  // added.
  list.Add(u"stale");
  ASSERT_TRUE(RegGetKeyNames(HKEY_CURRENT_USER, u"HKCU\\" + Base(), list));
  std::vector<UnicodeString> keys = Lines(list);
  // Sorted, so that the test does not depend on the order of enumeration. The long key comes last
  // because a small k sorts after the capitals.
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<UnicodeString>{u"Empty", u"Types", u"Values", LongKey()}));
  // An update count of 0 shows that the read has ended each update it began on the list; the same
  // is checked below after an error.
  EXPECT_EQ(list.UpdateCount(), 0);

  ASSERT_TRUE(RegGetKeyNames(HKEY_CURRENT_USER, Base() + u"\\Empty", list));
  EXPECT_EQ(list.Count(), 0);
  ASSERT_TRUE(RegGetValueNames(HKEY_CURRENT_USER, Base() + u"\\Empty", list));
  EXPECT_EQ(list.Count(), 0);

  ASSERT_TRUE(RegGetValueNames(HKEY_CURRENT_USER, Values(), list));
  const std::vector<UnicodeString> values = Lines(list);
  // The number of values SetUpTestSuite writes to this key; a value added there changes it.
  EXPECT_EQ(values.size(), 22u);
  for (const UnicodeString& name : {UnicodeString(u""), UnicodeString(u"dword"), LongName()})
    EXPECT_NE(std::find(values.begin(), values.end(), name), values.end()) << fw::ToUtf8(name);

  list.Add(u"stale");
  EXPECT_EQ(RegistryError([&] { RegGetValueNames(HKEY_CURRENT_USER, Base() + u"\\Missing", list); }),
            u"Unable to open key \"HKEY_CURRENT_USER\\" + Base() + u"\\Missing\" for read");
  EXPECT_EQ(list.Count(), 0);  // emptied before the key was opened
  EXPECT_EQ(list.UpdateCount(), 0);
  EXPECT_THROW(RegGetKeyNames(HKEY_CURRENT_USER, Base() + u"\\Missing", list), EWexkitRegistryError);
}

TEST_F(RegistryTest, ReadMultiSz) {
  struct Case {
    UnicodeString name;
    std::vector<UnicodeString> lines;
  };
  // Text with a single terminator reads as a list of one, and a value without data as an empty
  // list, with no error.
  const Case cases[] = {
      {u"multi", {u"a"}},  // the empty string ends the list
      {u"multi2", {u"one", u"two"}},
      {u"sz", {u"ab"}},
      {u"szEmpty", {}},
  };
  for (const auto& c : cases) {
    fw::TStringList list;
    list.Add(u"stale");
    RegReadMultiSz(HKEY_CURRENT_USER, Values(), c.name, list);
    EXPECT_EQ(Lines(list), c.lines) << fw::ToUtf8(c.name);
  }
  fw::TStringList list;
  // Here the list survives the error, unlike in RegGetValueNames, which empties it before the key
  // is opened.
  list.Add(u"kept");
  EXPECT_EQ(RegistryError([&] { RegReadMultiSz(HKEY_CURRENT_USER, Values(), u"dword", list); }),
            u"\"HKEY_CURRENT_USER\\" + Values() + u"\\dword\" is of wrong kind or size");
  EXPECT_EQ(Lines(list), (std::vector<UnicodeString>{u"kept"}));
}

TEST_F(RegistryTest, RootThatIsNotPredefinedIsShownInHex) {
  // An opened key can serve as root, but it is not in the table of roots and has no name, so
  // messages show the handle's number instead.
  HKEY k;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, W(Base()), 0, KEY_READ, &k), 0);
  EXPECT_TRUE(RegValueExists(k, u"Values", u"sz"));
  char hex[32];
  // At least eight hexadecimal digits after a dollar sign: a handle of 0x1A4 is shown as
  // $000001A4.
  std::snprintf(hex, sizeof hex, "$%.8llX", static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(k)));
  EXPECT_EQ(RegistryError([&] { RegReadString(k, u"Missing", u"x"); }),
            u"Unable to open key \"" + fw::FromUtf8(hex) + u"\\Missing\" for read");
  RegCloseKey(k);
}

TEST_F(RegistryTest, RegistryViews) {
  // A key written to the 32-bit view of HKEY_LOCAL_MACHINE\Software only.
  const UnicodeString key = Base();
  HKEY k;
  // Writing below HKEY_LOCAL_MACHINE usually needs raised rights; without them the test is skipped
  // and does not fail.
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, W(key), 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_32KEY, nullptr, &k,
                      nullptr) != 0)
    GTEST_SKIP() << "HKEY_LOCAL_MACHINE is not writable here";
  RegCloseKey(k);
  struct Case {
    TWexkitRegWOW64Access mode;
    bool visible;
  };
  // The expectations hold on 64-bit Windows, where Software has a separate 32-bit and 64-bit view
  // and the native one is the 64-bit view. A process with 4-byte pointers sees the key by default,
  // one with 8-byte pointers does not.
  const Case cases[] = {
      {raDefault, sizeof(void*) == 4},  // the process's own view
      {raNative, false},
      {ra32Key, true},
      {ra64Key, false},
  };
  for (const auto& c : cases) {
    RegSetWOW64AccessMode(c.mode);
    EXPECT_EQ(RegKeyExists(HKEY_LOCAL_MACHINE, key), c.visible) << int(c.mode);
  }
  // The mode is not tied to a key or a single call, so it is set back before other tests read the
  // registry.
  RegSetWOW64AccessMode(raDefault);
  // The delete needs the same view flag as the creation, or it would look for the key in the other
  // view.
  RegDeleteKeyExW(HKEY_LOCAL_MACHINE, W(key), KEY_WOW64_32KEY, 0);
}
// A path below a root as it stands: what follows the root's long name is never taken for
// a root prefix of its own.
TEST_F(RegistryTest, PathsBelowARootAreReadAsTheyStand) {
  EXPECT_EQ(RegPathBelowRoot(HKEY_CURRENT_USER, u"HKLM\\Sub"), u"HKEY_CURRENT_USER\\HKLM\\Sub");
  // The trailing backslash stays even for an empty path, because without it the name would be read
  // as a sub-key and not as a root prefix.
  EXPECT_EQ(RegPathBelowRoot(HKEY_USERS, u""), u"HKEY_USERS\\");
  EXPECT_TRUE(RegKeyExists(HKEY_CURRENT_USER, RegPathBelowRoot(HKEY_CURRENT_USER, Base())));
  EXPECT_TRUE(RegKeyExists(HKEY_CURRENT_USER, RegPathBelowRoot(HKEY_CURRENT_USER, u"")));
  // Keys named "HKCU" and "HKEY_LOCAL_MACHINE" directly below HKEY_CURRENT_USER, which no
  // one has: looked for, not raised about, not read as the root's "Software".
  EXPECT_FALSE(RegKeyExists(HKEY_CURRENT_USER, RegPathBelowRoot(HKEY_CURRENT_USER, u"HKCU\\Software")));
  EXPECT_FALSE(RegKeyExists(HKEY_CURRENT_USER, RegPathBelowRoot(HKEY_CURRENT_USER, u"HKEY_LOCAL_MACHINE\\Software")));
  // A handle that is no predefined root has no name to stand before the path.
  HKEY k;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, W(Base()), 0, KEY_READ, &k), 0);
  EXPECT_EQ(RegPathBelowRoot(k, u"Values"), u"Values");
  RegCloseKey(k);
}

// A key reader gives what the operations by path give, value by value: types, sizes, the
// typed reads and their errors, the bytes.
TEST_F(RegistryTest, KeyReaderReadsWhatReadsByPathRead) {
  // Values brings the odd sizes, missing terminators and the long name, Types brings every type
  // code, so the comparison covers errors as well as results.
  for (const UnicodeString& key : {Values(), Types()}) {
    TWexkitRegKeyReader reader(HKEY_CURRENT_USER, u"HKCU\\" + key);
    ASSERT_TRUE(reader.IsOpen());
    // The root prefix passed to the constructor is not part of the path.
    EXPECT_EQ(reader.Path(), key);
    std::vector<TWexkitRegValue> values;
    values.emplace_back();  // emptied first
    ASSERT_TRUE(reader.GetValues(values));
    fw::TStringList names;
    ASSERT_TRUE(RegGetValueNames(HKEY_CURRENT_USER, key, names));
    ASSERT_EQ(values.size(), static_cast<size_t>(names.Count()));
    for (size_t i = 0; i < values.size(); ++i) {
      const TWexkitRegValue& v = values[i];
      SCOPED_TRACE(fw::ToUtf8(v.Name.substr(0, 20)));
      EXPECT_EQ(v.Name, names[static_cast<int>(i)]);  // in the registry's order
      fw::Cardinal type = 99, size = 99;
      ASSERT_TRUE(RegGetDataType(HKEY_CURRENT_USER, key, v.Name, type));
      ASSERT_TRUE(RegGetDataSize(HKEY_CURRENT_USER, key, v.Name, size));
      EXPECT_EQ(v.Type, type);
      ASSERT_EQ(v.Data.size(), size);
      // Each typed read: the same text, or the same error.
      auto same = [](auto byPath, auto fromReader) {
        // Each outcome becomes one text, "= " with the result or "! " with the message. Two reads
        // agree when they give the same result or raise the same message, and a result can never
        // pass for an error.
        std::string a, b;
        try {
          a = "= " + byPath();
        } catch (const std::exception& e) {
          a = std::string("! ") + e.what();
        }
        try {
          b = "= " + fromReader();
        } catch (const std::exception& e) {
          b = std::string("! ") + e.what();
        }
        EXPECT_EQ(a, b);
      };
      same([&] { return fw::ToUtf8(RegReadString(HKEY_CURRENT_USER, key, v.Name)); },
           [&] { return fw::ToUtf8(reader.ReadString(v)); });
      same([&] { return std::to_string(RegReadDWORD(HKEY_CURRENT_USER, key, v.Name)); },
           [&] { return std::to_string(reader.ReadDWORD(v)); });
      same(
          [&] {
            fw::TStringList list;
            RegReadMultiSz(HKEY_CURRENT_USER, key, v.Name, list);
            return fw::ToUtf8(list.GetText());
          },
          [&] {
            fw::TStringList list;
            // Must not show up in the result: reading by the reader replaces the lines of the list
            // as reading by path does.
            list.Add(u"stale");
            reader.ReadMultiSz(v, list);
            return fw::ToUtf8(list.GetText());
          });
      // RegReadBinary refuses the remaining types, so there are no bytes by path to compare with.
      if (v.Type >= 1 && v.Type <= 11) {
        // One spare byte gives the buffer a real address even for an empty value; the call is told
        // the true size, and the spare byte is cut off before comparing.
        std::vector<unsigned char> bytes(size + 1);
        ASSERT_EQ(RegReadBinary(HKEY_CURRENT_USER, key, v.Name, bytes.data(), size), size);
        bytes.resize(size);
        EXPECT_EQ(std::vector<unsigned char>(v.Data.begin(), v.Data.end()), bytes);
      }
    }
  }
}

TEST_F(RegistryTest, KeyReaderOpensSubKeysByTheirNames) {
  TWexkitRegKeyReader base(HKEY_CURRENT_USER, Base());
  ASSERT_TRUE(base.IsOpen());
  std::vector<UnicodeString> keys{u"stale"};
  ASSERT_TRUE(base.GetKeyNames(keys));
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<UnicodeString>{u"Empty", u"Types", u"Values", LongKey()}));

  // Opened relative to base, yet its path is the full one below the root, as the check shows.
  TWexkitRegKeyReader values(base, u"Values");
  ASSERT_TRUE(values.IsOpen());
  EXPECT_EQ(values.Path(), Values());
  TWexkitRegValue dword;
  ASSERT_TRUE(values.GetValue(u"DWORD", dword));  // the registry's comparison of names
  EXPECT_EQ(dword.Type, static_cast<fw::Cardinal>(REG_DWORD));
  EXPECT_EQ(values.ReadDWORD(dword), 0x12345678u);
  EXPECT_FALSE(values.GetValue(u"missing", dword));
  TWexkitRegValue bin9;
  ASSERT_TRUE(values.GetValue(u"bin9", bin9));
  // The message spells out root and full path although the reader was opened through another
  // reader.
  EXPECT_EQ(RegistryError([&] { values.ReadDWORD(bin9); }),
            u"\"HKEY_CURRENT_USER\\" + Values() + u"\\bin9\" is of wrong kind or size");

  TWexkitRegKeyReader empty(base, u"Empty");
  std::vector<TWexkitRegValue> none;
  EXPECT_TRUE(empty.GetValues(none));
  EXPECT_TRUE(none.empty());
  // keys still holds the four names read above, so an empty result shows that it was cleared.
  EXPECT_TRUE(empty.GetKeyNames(keys));
  EXPECT_TRUE(keys.empty());

  // Keys that cannot be opened: not open, nothing read, nothing raised.
  TWexkitRegKeyReader missing(base, u"Missing");
  EXPECT_FALSE(missing.IsOpen());
  EXPECT_FALSE(missing.GetValues(none));
  EXPECT_FALSE(missing.GetKeyNames(keys));
  // A reader over one that is not open is not open either and raises nothing, so a chain of
  // readers can be checked once at its end.
  TWexkitRegKeyReader below(missing, u"Deeper");
  EXPECT_FALSE(below.IsOpen());
  EXPECT_FALSE(TWexkitRegKeyReader(HKEY_CURRENT_USER, Base() + u"\\Missing").IsOpen());
  // The path is resolved as by every other operation.
  EXPECT_EQ(RegistryError([&] { TWexkitRegKeyReader(HKEY_CURRENT_USER, u"HKLM\\" + Base()); }),
            u"\"HKLM\\" + Base() + u"\" does not match RootKey");
}
#endif
