// The registry scans against the real registry, and a whole analysis of a test key and a
// test folder: keys of the test's own under HKEY_CURRENT_USER\Software, named with the
// process id, and folders in the temporary folder, all removed afterwards. The 64-bit
// build reads the 64-bit view; HKEY_CURRENT_USER\Software is the same in both views.
#ifdef _WIN32
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "app/Unit_FileCompare.h"
#include "app/Unit_RegistryCompare.h"
#include "app/tests/AppTestSupport.h"
#include "framework/vcl/Win.h"

namespace altrovo {
namespace {

using testing::AppTest;
using testing::LogCapture;
using testing::TempDir;
using testing::WriteFile;

// Views the UTF-16 text as wchar_t, which is also 16 bits wide on Windows. The pointer is only
// good while the string lives, so a temporary such as W(Key(key)) may stand inside a call but must
// not be kept for later.
const wchar_t* W(const UnicodeString& s) { return reinterpret_cast<const wchar_t*>(s.c_str()); }

// Each test writes below its own key, runs scan passes over just that key and then reads the
// global tree RegistryRoots. Pass 0 fills side 0 of the values, pass 1 fills side 1. Set, SetText,
// SetDword and SetBytes write the real registry, while Scan and Node work on the scanned tree.
class RegistryScanTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    base = fw::Format(u"Software\\AltrovoTest_app_%u", {static_cast<unsigned>(GetCurrentProcessId())});
    // Clears what an earlier run with the same process id may have left behind. The key is
    // normally absent, so the result is not checked.
    RegDeleteTreeW(HKEY_CURRENT_USER, W(base));
    // The tree is global and would otherwise still hold the records of the test before.
    ResetRegistryTree();
  }
  void TearDown() override {
    // The real key goes first, while base still names it; the shared teardown follows.
    RegDeleteTreeW(HKEY_CURRENT_USER, W(base));
    AppTest::TearDown();
  }
  // Creates the key with any missing parents, or opens it if it is there, and writes one value.
  // The size is in bytes. A failed ASSERT leaves only this helper, not the calling test, which
  // carries on with the failure recorded.
  void Set(const UnicodeString& key, const UnicodeString& name, DWORD type, const void* data, DWORD size) {
    HKEY k;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, W(Key(key)), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr), 0);
    ASSERT_EQ(RegSetValueExW(k, W(name), 0, type, static_cast<const BYTE*>(data), size), 0);
    RegCloseKey(k);
  }
  // The size counts two bytes for each UTF-16 unit and two more for the terminating null: "Abc"
  // gives 3 * 2 + 2 = 8 bytes, the DataSize the first test expects.
  void SetText(const UnicodeString& key, const UnicodeString& name, DWORD type, const UnicodeString& text) {
    Set(key, name, type, text.c_str(), static_cast<DWORD>(text.size() * 2 + 2));
  }
  void SetDword(const UnicodeString& key, const UnicodeString& name, DWORD value) {
    Set(key, name, REG_DWORD, &value, 4);
  }
  // Writes raw bytes under a type of the caller's choice, so that the data need not fit the type.
  // An empty list gives a value with no data at all.
  void SetBytes(const UnicodeString& key, const UnicodeString& name, DWORD type, std::vector<BYTE> bytes) {
    Set(key, name, type, bytes.data(), static_cast<DWORD>(bytes.size()));
  }
  // The value must exist: deleting an absent one fails the assertion.
  void Delete(const UnicodeString& key, const UnicodeString& name) {
    HKEY k;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, W(Key(key)), 0, KEY_ALL_ACCESS, &k), 0);
    ASSERT_EQ(RegDeleteValueW(k, W(name)), 0);
    RegCloseKey(k);
  }
  // An empty sub-path means the test key itself, without a trailing backslash.
  UnicodeString Key(const UnicodeString& sub) const { return sub.empty() ? base : base + u"\\" + sub; }
  // The test key's own scan: the key becomes a child of the HKEY_CURRENT_USER root record.
  void Scan(int pass) { ScanRegistryKey(RegistryRoots[1], u"HKEY_CURRENT_USER", base, pass); }
  // Finds the record of a key in the scanned tree, or null as soon as one step is missing.
  // FindChildKey is given the path from the root rather than the last name alone, so the path
  // grows with each level: for "Sub\Deeper" it looks up base\Sub, then base\Sub\Deeper.
  TIWRegKey* Node(const UnicodeString& sub = u"") {
    TIWRegKey* node = FindChildKey(RegistryRoots[1], base);
    if (node && !sub.empty()) {
      UnicodeString path = base;
      size_t start = 0;
      while (node && start <= sub.size()) {
        // At the last part find returns npos, which min cuts to the length. Start then becomes one
        // more than the length and ends the loop.
        size_t end = std::min(sub.find(u'\\', start), sub.size());
        path += u"\\" + sub.substr(start, end - start);
        node = FindChildKey(*node, path);
        start = end + 1;
      }
    }
    return node;
  }

  UnicodeString base;
};

TEST_F(RegistryScanTest, TheFirstPassReadsEveryKindOfValue) {
  LogCapture log;
  SetText(u"", u"", REG_SZ, u"default");
  SetText(u"", u"sz", REG_SZ, u"Abc");
  // Two bytes hold just the terminating null, so this is an empty text and not a value without
  // data.
  Set(u"", u"sz-empty", REG_SZ, u"", 2);
  SetText(u"", u"expand", REG_EXPAND_SZ, u"%x%");
  SetBytes(u"", u"binary", REG_BINARY, {1, 2, 3});
  SetDword(u"", u"dword", 0x12345678);
  // The literal holds a, null, b, c, null, and the compiler adds the null that closes the list: 6
  // units, 12 bytes.
  Set(u"", u"multi", REG_MULTI_SZ, u"a\0bc\0", 12);
  SetBytes(u"", u"qword", REG_QWORD, {1, 2, 3, 4, 5, 6, 7, 8});
  SetBytes(u"", u"none", REG_NONE, {9, 8});
  SetBytes(u"", u"none-empty", REG_NONE, {});
  SetBytes(u"", u"big-endian", REG_DWORD_BIG_ENDIAN, {0, 0, 0, 5});
  // REG_QWORD is 11, so 12 lies just past the types Windows defines.
  SetBytes(u"", u"type-12", 12, {7});
  SetDword(u"Sub\\Deeper", u"d", 1);

  Scan(0);
  const TIWRegKey* key = Node();
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(key->Name, fw::Format(u"AltrovoTest_app_%u", {static_cast<unsigned>(GetCurrentProcessId())}));
  // After the first pass alone everything counts as deleted. A key or value that the second pass
  // does not meet keeps this status, which is how deletions are found.
  EXPECT_EQ(key->ChangeStatus, csDeleted);
  EXPECT_EQ(key->Parent, &RegistryRoots[1]);
  ASSERT_EQ(key->Values.size(), 12u);
  // A value that is missing fails the test and reads as an empty one.
  const TIWRegSingleValue missing;
  // An ASSERT cannot be used in a lambda that returns a value, hence ADD_FAILURE and a reference
  // to the empty record, which outlives the calls.
  auto value = [&](const char16_t* name) -> const TIWRegSingleValue& {
    const auto it = std::find_if(key->Values.begin(), key->Values.end(),
                                 [&](const TIWRegSingleValue& v) { return v.ValueName == name; });
    if (it != key->Values.end()) return *it;
    ADD_FAILURE() << "no value " << fw::ToUtf8(name);
    return missing;
  };
  EXPECT_EQ(value(u"").ValStr[0], u"default");
  EXPECT_EQ(value(u"sz").ValStr[0], u"Abc");
  EXPECT_EQ(value(u"sz").DataSize[0], 8u);
  EXPECT_EQ(value(u"sz-empty").ValStr[0], u"");
  // The text is kept as its raw UTF-16 bytes with the null, and %x% is not expanded.
  EXPECT_EQ(value(u"expand").ValBytes[0], (std::vector<Byte>{'%', 0, 'x', 0, '%', 0, 0, 0}));
  EXPECT_EQ(value(u"binary").ValBytes[0], (std::vector<Byte>{1, 2, 3}));
  EXPECT_EQ(value(u"dword").ValDWORD[0], 0x12345678u);
  ASSERT_NE(value(u"multi").ValMulti[0], nullptr);
  // The strings are "a" and "bc"; the empty string that ends the list is not counted.
  EXPECT_EQ(value(u"multi").ValMulti[0]->Count(), 2);
  EXPECT_EQ(value(u"multi").ValMulti[0]->Get(1), u"bc");
  EXPECT_EQ(value(u"qword").ValBytes[0].size(), 8u);
  EXPECT_EQ(value(u"none").ValBytes[0], (std::vector<Byte>{9, 8}));
  EXPECT_TRUE(value(u"none-empty").ValBytes[0].empty());
  // A type the scan does not interpret gets a text with the type's number, here 5 for
  // REG_DWORD_BIG_ENDIAN, and still keeps its raw bytes for the comparison and the export.
  EXPECT_EQ(value(u"big-endian").ValStr[0], u"unknown datatype: 5");
  EXPECT_EQ(value(u"big-endian").ValBytes[0], (std::vector<Byte>{0, 0, 0, 5}));
  EXPECT_EQ(value(u"type-12").ValStr[0], u"unknown datatype: 12");
  EXPECT_EQ(value(u"type-12").DataType[0], 12u);
  for (const TIWRegSingleValue& v : key->Values) {
    EXPECT_EQ(v.ValueChangeStatus, csDeleted);
    // Side 1 is still unfilled. Zero is also the number of REG_NONE, so the type alone does not
    // tell an absent side from a value of that type.
    EXPECT_EQ(v.DataType[1], 0u);
  }
  const TIWRegKey* deeper = Node(u"Sub\\Deeper");
  ASSERT_NE(deeper, nullptr);
  EXPECT_EQ(deeper->Name, u"Deeper");
  EXPECT_EQ(deeper->Values.size(), 1u);
  // Uninterpreted types are not logged by the scan; the message about them comes from the
  // comparison, as the whole analysis below shows.
  EXPECT_TRUE(log.Lines.empty());
}

// The second pass keeps no second copy of a value found equal: its data goes at once (type
// and size stay), the comparison passes it by, and only the changed values reach the list,
// each with both sides. Equal by the comparison's rules includes a text changed in the
// case of ASCII letters only; a multi-string changed so is changed.
TEST_F(RegistryScanTest, TheSecondPassLetsGoOfTheSecondCopyOfEqualValues) {
  SetText(u"", u"sz", REG_SZ, u"Abc");
  SetText(u"", u"case", REG_SZ, u"Abc");
  SetText(u"", u"expand", REG_EXPAND_SZ, u"%x%");
  SetBytes(u"", u"binary", REG_BINARY, {1, 2, 3});
  SetDword(u"", u"dword", 7);
  Set(u"", u"multi", REG_MULTI_SZ, u"a\0bc\0", 12);
  Set(u"", u"multi-case", REG_MULTI_SZ, u"a\0bc\0", 12);
  SetBytes(u"", u"big-endian", REG_DWORD_BIG_ENDIAN, {0, 0, 0, 5});
  SetDword(u"", u"changed", 1);
  Scan(0);
  SetText(u"", u"case", REG_SZ, u"aBC");
  Set(u"", u"multi-case", REG_MULTI_SZ, u"A\0bc\0", 12);
  SetDword(u"", u"changed", 2);
  Scan(1);
  ASSERT_NE(Node(), nullptr);
  // The big-endian value is unchanged, yet its second copy stays, because the comparison has no
  // rule for that type and so does not find it equal. It does not reach the change list either,
  // which holds two values below.
  const struct {
    const char16_t* name;
    bool dropped;
  } cases[] = {{u"sz", true},          {u"case", true},         {u"expand", true},
               {u"binary", true},      {u"dword", true},        {u"multi", true},
               {u"multi-case", false}, {u"big-endian", false},  {u"changed", false}};
  for (const auto& c : cases) {
    const int i = FindValue(*Node(), c.name);
    ASSERT_GE(i, 0) << fw::ToUtf8(c.name);
    const TIWRegSingleValue& v = Node()->Values[static_cast<std::size_t>(i)];
    EXPECT_EQ(v.SecondSideDropped, c.dropped) << fw::ToUtf8(c.name);
    EXPECT_EQ(v.DataType[1], v.DataType[0]) << fw::ToUtf8(c.name);
    // The remaining checks apply to dropped values only; the others must keep their second side
    // for the list and the script.
    if (!c.dropped) continue;
    EXPECT_EQ(v.DataSize[1], v.DataSize[0]) << fw::ToUtf8(c.name);
    EXPECT_TRUE(v.ValStr[1].empty() && v.ValBytes[1].empty() && !v.ValMulti[1]) << fw::ToUtf8(c.name);
  }
  CompareRegistry(2);
  BuildRegChanges();
  const auto it = std::find_if(RegChanges.begin(), RegChanges.end(),
                               [&](const TIWRegChangeRecord& r) { return r.KeyName == base; });
  ASSERT_NE(it, RegChanges.end());
  ASSERT_EQ(it->Values.size(), 2u);
  // In the registry's order of the names.
  const bool multiFirst = it->Values[0].ValueName == u"multi-case";
  // Picks the two records by name, so the checks below hold whichever order the registry
  // enumerates them in.
  const TIWRegSingleValue& multi = it->Values[multiFirst ? 0 : 1];
  const TIWRegSingleValue& changed = it->Values[multiFirst ? 1 : 0];
  EXPECT_EQ(multi.ValueName, u"multi-case");
  // Little-endian UTF-16 bytes: 61,00 is "a", 00,00 its null, 62,00,63,00 is "bc", then its null
  // and the one that closes the list. Side 1 differs in the first byte only, 41 for "A".
  EXPECT_EQ(multi.ValMultiHexStr[0], u"61,00,00,00,62,00,63,00,00,00,00,00");
  EXPECT_EQ(multi.ValMultiHexStr[1], u"41,00,00,00,62,00,63,00,00,00,00,00");
  EXPECT_EQ(multi.ValueChangeStatus, csModified);
  EXPECT_EQ(changed.ValueName, u"changed");
  EXPECT_EQ(changed.ValStr[0], u"00000001");
  EXPECT_EQ(changed.ValStr[1], u"00000002");
  EXPECT_EQ(changed.ValueChangeStatus, csModified);
}

TEST_F(RegistryScanTest, CancelStopsAtTheNextKey) {
  SetDword(u"", u"a", 1);
  SetDword(u"", u"b", 1);
  SetDword(u"Sub", u"c", 1);
  // Cancel is raised from within the running scan, when it processes messages. The scan still
  // finishes the values of the key it is in but does not go down to "Sub".
  ProcessMessagesHook = [] { IWSettings.Cancel = true; };
  Scan(0);
  ASSERT_NE(Node(), nullptr);
  EXPECT_EQ(Node()->Values.size(), 2u);  // the key's values are finished
  EXPECT_EQ(Node()->Values[1].ValDWORD[0], 1u);
  EXPECT_TRUE(Node()->Children.empty());
}

TEST_F(RegistryScanTest, AnalysisAfterACancelledOneReportsAdditions) {
  SetDword(u"", u"kept", 1);
  Scan(0);
  SetDword(u"", u"later", 2);
  SetDword(u"Sub", u"s", 3);
  // Cancelled once the test key's values are read: "later" is marked added, "Sub" is not
  // reached.
  ProcessMessagesHook = [] { IWSettings.Cancel = true; };
  Scan(1);
  ASSERT_EQ(Node()->Values.size(), 2u);
  EXPECT_EQ(Node()->Values[1].ValueChangeStatus, csAdded);
  // Both must be undone before the next scan: with the hook left in place, Cancel would be set
  // again as soon as messages are processed.
  ProcessMessagesHook = nullptr;
  IWSettings.Cancel = false;
  // The root scan takes back what the cancelled pass marked (an empty root set scans
  // nothing else), so the pass run again sees "later" as new.
  EXPECT_TRUE(ScanRegistry(0, 1));
  Scan(1);
  CompareRegistry(2);
  BuildRegChanges();
  // The test key is listed for its new value and "Sub" as a new key. The parent comes before the
  // child, so "Sub" is at index 1.
  ASSERT_EQ(RegChanges.size(), 2u);
  EXPECT_EQ(RegChanges[1].KeyName, base + u"\\Sub");
  EXPECT_EQ(RegChanges[1].KeyChangeStatus, csAdded);
  const auto it = std::find_if(RegChanges.begin(), RegChanges.end(),
                               [&](const TIWRegChangeRecord& r) { return r.KeyName == base; });
  ASSERT_NE(it, RegChanges.end());
  EXPECT_EQ(it->RootKey, u"HKEY_CURRENT_USER");
  // The key's status speaks of the key itself: it existed in both passes, although a value in it
  // was added. The unchanged value "kept" is left out of the record.
  EXPECT_EQ(it->KeyChangeStatus, csUnchanged);
  ASSERT_EQ(it->Values.size(), 1u);
  EXPECT_EQ(it->Values[0].ValueName, u"later");
  EXPECT_EQ(it->Values[0].ValueChangeStatus, csAdded);
  EXPECT_EQ(it->Values[0].ValStr[1], u"00000002");
}

// Keys directly below a root whose names look like roots' ("HKCU", "HKLM") are keys like
// any other: both passes read them, and a change below them is found. The test's own key
// stands in for HKEY_CURRENT_USER meanwhile, so that such keys can sit below the root.
TEST_F(RegistryScanTest, KeysNamedLikeRootsDirectlyBelowARootAreScanned) {
  SetDword(u"HKCU\\Sub", u"a", 1);
  SetDword(u"HKLM\\Sub", u"b", 2);
  SetDword(u"HKEY_LOCAL_MACHINE\\Sub", u"c", 3);
  SetDword(u"Plain", u"d", 4);
  HKEY standIn;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, W(base), 0, KEY_ALL_ACCESS, &standIn), 0);
  // A destructor does this because a failed ASSERT returns from the middle of the test. It also
  // runs before TearDown, which needs the real HKEY_CURRENT_USER to find and delete the test key.
  struct Restore {
    HKEY key;
    ~Restore() {
      RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
      RegCloseKey(key);
    }
  } restore{standIn};
  ASSERT_EQ(RegOverridePredefKey(HKEY_CURRENT_USER, standIn), 0);
  // Writes below the stand-in itself while it is HKEY_CURRENT_USER.
  auto setDword = [&](const wchar_t* key, const wchar_t* name, DWORD value) {
    // Set would miss the target here: with the override in force, its path beginning with base
    // would be created a second time below the test key.
    HKEY k;
    ASSERT_EQ(RegCreateKeyExW(standIn, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr), 0);
    ASSERT_EQ(RegSetValueExW(k, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4), 0);
    RegCloseKey(k);
  };

  LogCapture log;
  // The first argument is a set of bits, one for each root: 1u << 1 selects RegistryRoots[1],
  // HKEY_CURRENT_USER.
  ASSERT_TRUE(ScanRegistry(1u << 1, 0));
  setDword(L"HKCU\\Sub", L"added", 5);
  setDword(L"HKLM\\Sub", L"b", 6);
  setDword(L"HKEY_LOCAL_MACHINE\\Sub", L"c", 7);
  setDword(L"Plain", L"d", 8);
  ASSERT_TRUE(ScanRegistry(1u << 1, 1));
  CompareRegistry(2);
  BuildRegChanges();

  std::vector<std::string> changes;
  for (const TIWRegChangeRecord& r : RegChanges) {
    // One line for each key, as "root\key status: name=status", with 0 for unchanged, 1 added, 2
    // deleted and 3 modified.
    std::string line = fw::ToUtf8(r.RootKey + u"\\" + r.KeyName) + " " + std::to_string(r.KeyChangeStatus) + ":";
    for (const TIWRegSingleValue& v : r.Values)
      line += " " + fw::ToUtf8(v.ValueName) + "=" + std::to_string(v.ValueChangeStatus);
    changes.push_back(line);
  }
  // Sorted, so that the order of enumeration does not matter. The unchanged value "a" and the keys
  // in between, such as "HKCU" itself, are not in the list.
  std::sort(changes.begin(), changes.end());
  EXPECT_EQ(changes, (std::vector<std::string>{"HKEY_CURRENT_USER\\HKCU\\Sub 0: added=1",
                                               "HKEY_CURRENT_USER\\HKEY_LOCAL_MACHINE\\Sub 0: c=3",
                                               "HKEY_CURRENT_USER\\HKLM\\Sub 0: b=3",
                                               "HKEY_CURRENT_USER\\Plain 0: d=3"}));
  // Nothing logged but the comparison's time.
  ASSERT_EQ(log.Lines.size(), 2u);
  EXPECT_EQ(log.Lines[0], u"");
  EXPECT_TRUE(std::regex_match(fw::ToUtf8(log.Lines[1]), std::regex("Registry compared in [0-9]+ Milliseconds")));
}

// Two snapshots of a test key and a test folder around a set of changes: the change lists,
// the counts and the registry script.
TEST_F(RegistryScanTest, AWholeAnalysisGivesExactlyTheExpectedChanges) {
  // Names sort in creation order: the registry may enumerate either way.
  SetText(u"", u"", REG_SZ, u"def0");
  SetText(u"", u"a_same", REG_SZ, u"Abc");
  SetText(u"", u"b_case", REG_SZ, u"Abc");
  SetDword(u"", u"c_num", 1);
  SetText(u"", u"d_gone", REG_SZ, u"bye");
  Set(u"", u"e_multi", REG_MULTI_SZ, u"a\0b\0", 10);
  SetBytes(u"", u"f_bin", REG_BINARY, {1, 2});
  SetText(u"", u"g_type", REG_SZ, u"x");
  SetBytes(u"", u"h_be", REG_DWORD_BIG_ENDIAN, {0, 0, 0, 1});
  SetDword(u"Kept", u"k", 1);
  SetText(u"Old", u"v", REG_SZ, u"old");
  SetText(u"Old\\Deep", u"w", REG_SZ, u"older");

  TempDir dir;
  const char16_t d = fw::os::PathDelimiter();
  WriteFile(dir / u"keep.txt", "keep");
  WriteFile(dir / u"mod.txt", "mod");
  WriteFile(dir / u"del.txt", "del");
  // The list is a global setting; only the test folder may be in it, or other folders would add
  // changes and alter the counts.
  IWSettings.Folders2Scan->Clear();
  IWSettings.Folders2Scan->Add(dir.Path());

  Scan(0);
  ASSERT_TRUE(ScanFolderList(*IWSettings.Folders2Scan, 0));

  // Differs in the case of ASCII letters only, so it must not be reported, while the same kind of
  // change in e_multi below must be.
  SetText(u"", u"b_case", REG_SZ, u"abc");
  SetDword(u"", u"c_num", 255);
  Delete(u"", u"d_gone");
  Set(u"", u"e_multi", REG_MULTI_SZ, u"a\0B\0", 10);
  SetBytes(u"", u"f_bin", REG_BINARY, {1, 3});
  // Same text under another type: the change of type alone makes the value modified.
  SetText(u"", u"g_type", REG_EXPAND_SZ, u"x");
  // Changed in fact, but of a type the comparison does not handle: it is logged and is not listed.
  // The new l_be below has the same type and is listed, since an added value has no other side to
  // compare with.
  SetBytes(u"", u"h_be", REG_DWORD_BIG_ENDIAN, {0, 0, 0, 2});
  SetText(u"", u"i_fresh", REG_SZ, u"C:\\dir \"q\"");
  // The line break cannot stand inside a quoted text of the script, so the export must write this
  // one as hex.
  SetText(u"", u"j_line", REG_SZ, u"a\r\nb");
  SetText(u"", u"k_\\\"name", REG_SZ, u"v");
  SetBytes(u"", u"l_be", REG_DWORD_BIG_ENDIAN, {0, 0, 0, 7});
  SetBytes(u"", u"m_none", REG_NONE, {0xAB});
  SetText(u"Kept\\New", u"", REG_SZ, u"def");
  SetBytes(u"Kept\\New", u"q", REG_QWORD, {1, 0, 0, 0, 0, 0, 0, 0});
  ASSERT_EQ(RegDeleteTreeW(HKEY_CURRENT_USER, W(Key(u"Old"))), 0);
  // The length changes as well, from 3 to 8 bytes, so the difference does not hang on the file
  // time alone.
  WriteFile(dir / u"mod.txt", "modified");
  ASSERT_TRUE(fw::os::DeleteFile(dir / u"del.txt"));
  WriteFile(dir / u"add.txt", "add");
  ASSERT_TRUE(fw::os::CreateDirectory(dir / u"NewSub"));
  WriteFile(dir / u"NewSub" + d + u"x.txt", "x");

  // Starts after the first snapshot, so the log holds only lines from the second pass onwards.
  LogCapture log;
  Scan(1);
  // The comparison sets the statuses from which BuildRegChanges then picks the changed records, so
  // it has to run first. The file side follows the same order.
  CompareRegistry(2);
  BuildRegChanges();
  ASSERT_TRUE(ScanFolderList(*IWSettings.Folders2Scan, 1));
  CompareFiles();
  BuildFileChanges();
  InitInfoRecord(InfoRecord);
  CountChanges();

  // The registry change list.
  auto describe = [](const TIWRegChangeRecord& r) {
    std::string s = fw::ToUtf8(r.RootKey + u"\\" + r.KeyName) + " " + std::to_string(r.KeyChangeStatus) + ":";
    for (const TIWRegSingleValue& v : r.Values) s += " " + fw::ToUtf8(v.ValueName) + "=" + std::to_string(v.ValueChangeStatus);
    return s;
  };
  const std::string k = "HKEY_CURRENT_USER\\" + fw::ToUtf8(base);
  ASSERT_EQ(RegChanges.size(), 4u);
  // The default value, a_same, b_case and h_be are absent: the first two are unchanged, b_case
  // counts as equal, and h_be cannot be compared.
  EXPECT_EQ(describe(RegChanges[0]), k + " 0: c_num=3 d_gone=2 e_multi=3 f_bin=3 g_type=3 i_fresh=1 j_line=1 k_\\\"name=1 l_be=1 m_none=1");
  EXPECT_EQ(describe(RegChanges[1]), k + "\\Kept\\New 1: =1 q=1");
  // A deleted key brings its values along as deleted, and the key below it has a record of its
  // own.
  EXPECT_EQ(describe(RegChanges[2]), k + "\\Old 2: v=2");
  EXPECT_EQ(describe(RegChanges[3]), k + "\\Old\\Deep 2: w=2");
  const TIWRegSingleValue& gone = RegChanges[0].Values[1];
  EXPECT_EQ(gone.ValStr[0], u"bye");
  EXPECT_EQ(gone.DataType[1], 0u);
  EXPECT_EQ(gone.DataSize[1], 0u);
  // The text of a DWORD is decimal, padded to eight digits. The script below writes the same value
  // in hexadecimal, 000000FF.
  EXPECT_EQ(RegChanges[0].Values[0].ValStr[1], u"00000255");
  EXPECT_EQ(RegChanges[0].Values[3].ValBytesHexStr[0], u"01,02");
  EXPECT_EQ(RegChanges[2].Values[0].ValStr[1], u"");

  // The file change list.
  ASSERT_EQ(FileChanges.size(), 2u);
  EXPECT_EQ(FileChanges[0].FolderName, dir.Path());
  EXPECT_EQ(FileChanges[0].FolderChangeStatus, csUnchanged);
  std::vector<std::string> files;
  for (const TIWFileSingleData& f : FileChanges[0].Files)
    files.push_back(fw::ToUtf8(f.FileName) + "=" + std::to_string(f.FileChangeStatus));
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"add.txt=1", "del.txt=2", "mod.txt=3"}));
  // The new folder has its own record, its name ending in the path delimiter, and is not among the
  // files of its parent.
  EXPECT_EQ(FileChanges[1].FolderName, dir / u"NewSub" + d);
  EXPECT_EQ(FileChanges[1].FolderChangeStatus, csAdded);
  ASSERT_EQ(FileChanges[1].Files.size(), 1u);
  EXPECT_EQ(FileChanges[1].Files[0].FileName, u"x.txt");
  EXPECT_EQ(FileChanges[1].Files[0].FileSize[1], 1);

  // The counts.
  EXPECT_EQ(InfoRecord.RegKeysAdded, 1);
  EXPECT_EQ(InfoRecord.RegKeysDeleted, 2);
  // Five in the test key, i_fresh to m_none, and two in Kept\New. The three deleted ones are
  // d_gone and the values of Old and Old\Deep; the four modified are c_num, e_multi, f_bin and
  // g_type.
  EXPECT_EQ(InfoRecord.RegValuesAdded, 7);
  EXPECT_EQ(InfoRecord.RegValuesDeleted, 3);
  EXPECT_EQ(InfoRecord.RegValuesModified, 4);
  EXPECT_EQ(InfoRecord.FoldersAdded, 1);
  EXPECT_EQ(InfoRecord.FoldersDeleted, 0);
  // add.txt and NewSub\x.txt: files in an added folder count too.
  EXPECT_EQ(InfoRecord.FilesAdded, 2);
  EXPECT_EQ(InfoRecord.FilesDeleted, 1);
  EXPECT_EQ(InfoRecord.FilesModified, 1);

  // The debug log: only the big-endian value and the timings.
  ASSERT_EQ(log.Lines.size(), 11u);
  EXPECT_EQ(std::vector<UnicodeString>(log.Lines.begin(), log.Lines.begin() + 4),
            (std::vector<UnicodeString>{u"", u"Unknown DataType in CompareKey.", u"", u""}));
  const char* timings[] = {"Registry compared in", "Folders scanned in", "Files compared in", "File changes copied in"};
  for (int i = 0; i < 4; ++i) {
    EXPECT_TRUE(std::regex_match(fw::ToUtf8(log.Lines[4 + 2 * i]), std::regex(std::string(timings[i]) + " [0-9]+ Milliseconds")))
        << fw::ToUtf8(log.Lines[4 + 2 * i]);
    if (i < 3) {
      EXPECT_EQ(log.Lines[5 + 2 * i], u"");
    }
  }

  // The registry script, as the export saves it.
  wexkit::TWideStringList script;
  Fill2StringList(false, script, RegChanges, 0);
  // A folder apart from the scanned one, so the saved script does not land among the test files.
  TempDir out;
  script.SaveToFile(out / u"All Registry.reg");
  const UnicodeString kk = u"HKEY_CURRENT_USER\\" + base;
  // The script leads to the second snapshot: changed values carry their new data, a deleted value
  // is "name"=- and a deleted key is [-key] without its values. Backslashes and quotes are escaped
  // in names as well as in texts. The number in hex(n) is the type in hexadecimal, so REG_QWORD,
  // 11, appears as hex(B). No line break follows the last line.
  EXPECT_EQ(testing::ReadFile(out / u"All Registry.reg"),
            testing::Utf16File(u"Windows Registry Editor Version 5.00\r\n\r\n\r\n[" + kk +
                               u"]\r\n"
                               u"\"c_num\"=dword:000000FF\r\n"
                               u"\"d_gone\"=-\r\n"
                               u"\"e_multi\"=hex(7):61,00,00,00,42,00,00,00,00,00\r\n"
                               u"\"f_bin\"=hex(3):01,03\r\n"
                               u"\"g_type\"=hex(2):78,00,00,00\r\n"
                               u"\"i_fresh\"=\"C:\\\\dir \\\"q\\\"\"\r\n"
                               u"\"j_line\"=hex(1):61,00,0D,00,0A,00,62,00,00,00\r\n"
                               u"\"k_\\\\\\\"name\"=\"v\"\r\n"
                               u"\"l_be\"=hex(5):00,00,00,07\r\n"
                               u"\"m_none\"=hex(0):AB\r\n"
                               u"\r\n[" +
                               kk +
                               u"\\Kept\\New]\r\n"
                               u"\"\"=\"def\"\r\n"
                               u"\"q\"=hex(B):01,00,00,00,00,00,00,00\r\n"
                               u"\r\n[-" +
                               kk + u"\\Old]\r\n\r\n[-" + kk + u"\\Old\\Deep]"));
}

}  // namespace
}  // namespace altrovo
#endif
