// The registry comparison, the change-list extraction and the registry script, on trees
// built in memory.
#include <gtest/gtest.h>

#include <regex>

#include "app/Unit_RegistryCompare.h"
#include "app/tests/AppTestSupport.h"

namespace altrovo {
namespace {

using testing::AppTest;
using testing::LogCapture;

// Returns a list the caller owns. MultiOf({}) gives a list without lines, which is not the same as
// the null pointer that stands for a side with no list.
std::unique_ptr<fw::TStringList> MultiOf(std::initializer_list<const char16_t*> lines) {
  auto list = std::make_unique<fw::TStringList>();
  for (const char16_t* line : lines) list->Add(line);
  return list;
}

// Gives both sides the type and a size, whatever the status. A test that needs one side absent has
// to clear it afterwards.
TIWRegSingleValue Sz(const UnicodeString& name, Byte status, const UnicodeString& text0, const UnicodeString& text1) {
  TIWRegSingleValue v(name, status);
  v.DataType = {rtSz, rtSz};
  v.ValStr = {text0, text1};
  // Sizes are in bytes and count the terminating NUL: "Abc" is 3 * 2 + 2 = 8, and empty text is 2.
  v.DataSize = {static_cast<Cardinal>(text0.size() * 2 + 2), static_cast<Cardinal>(text1.size() * 2 + 2)};
  return v;
}

TIWRegSingleValue Bin(const UnicodeString& name, Byte status, Cardinal type, std::vector<Byte> bytes0,
                      std::vector<Byte> bytes1) {
  TIWRegSingleValue v(name, status);
  v.DataType = {type, type};
  // The sizes must be taken before the next line moves the vectors away; after the move they could
  // read as 0.
  v.DataSize = {static_cast<Cardinal>(bytes0.size()), static_cast<Cardinal>(bytes1.size())};
  v.ValBytes = {std::move(bytes0), std::move(bytes1)};
  return v;
}

// The numbers go only into ValDWORD. ValStr stays unset, so a test that finds text there knows the
// code under test wrote it.
TIWRegSingleValue Dword(const UnicodeString& name, Byte status, Cardinal v0, Cardinal v1) {
  TIWRegSingleValue v(name, status);
  v.DataType = {rtDword, rtDword};
  v.DataSize = {4, 4};
  v.ValDWORD = {v0, v1};
  return v;
}

// ---- Comparison ----------------------------------------------------------------------------------

struct CompareCase {
  // Printed when the case fails, as all the cases run in one loop.
  const char* what;
  // A function rather than a finished value: each case builds a fresh one, which the loop can move
  // into its key.
  std::function<TIWRegSingleValue()> make;
  Byte expected;
};

class CompareKeyTest : public AppTest {};

// Each row should differ from an unchanged value in one respect only, so that a failure points to
// the one check that decides it. Text is compared without regard to ASCII case, while multi-string
// lines are compared exactly.
TEST_F(CompareKeyTest, MarksModifiedAtTheFirstDifference) {
  const std::vector<CompareCase> cases = {
      {"text differing in ASCII case", [] { return Sz(u"a", 0, u"Abc", u"abc"); }, csUnchanged},
      {"text differing beyond ASCII case", [] { return Sz(u"a", 0, u"\u00C4", u"\u00E4"); }, csModified},
      {"equal text, different sizes",
       [] {
         auto v = Sz(u"a", 0, u"x", u"x");
         // Sz gave "x" 4 bytes on both sides. With 6 on the second side the sizes alone make the
         // value modified, though the text is equal.
         v.DataSize[1] = 6;
         return v;
       },
       csModified},
      {"text of size 0 and 1 reads nothing",
       [] {
         auto v = Sz(u"a", 0, u"", u"");
         // One byte is less than a single UTF-16 unit, so there is no character to compare and the
         // value stays unchanged.
         v.DataSize = {1, 1};
         return v;
       },
       csUnchanged},
      {"type changed from REG_SZ to REG_EXPAND_SZ",
       [] {
         auto v = Sz(u"a", 0, u"x", u"x");
         // Text and sizes remain equal, so only the type can decide.
         v.DataType[1] = rtExpandSz;
         return v;
       },
       csModified},
      {"equal numbers", [] { return Dword(u"d", 0, 7, 7); }, csUnchanged},
      {"different numbers", [] { return Dword(u"d", 0, 7, 8); }, csModified},
      {"multi-string lines differing in case",
       [] {
         TIWRegSingleValue v(u"m", 0);
         v.DataType = {rtMultiSz, rtMultiSz};
         // "a", its NUL and the closing NUL are 3 units, 6 bytes. The sizes match, so the result
         // has to come from the lines themselves.
         v.DataSize = {6, 6};
         v.ValMulti = {MultiOf({u"a"}), MultiOf({u"A"})};
         return v;
       },
       csModified},
      {"equal multi-strings",
       [] {
         TIWRegSingleValue v(u"m", 0);
         v.DataType = {rtMultiSz, rtMultiSz};
         // Two lines of one letter, each with a NUL, and the closing NUL: 5 units, 10 bytes.
         v.DataSize = {10, 10};
         v.ValMulti = {MultiOf({u"a", u"b"}), MultiOf({u"a", u"b"})};
         return v;
       },
       csUnchanged},
      {"a multi-string whose second read failed",
       [] {
         TIWRegSingleValue v(u"m", 0);
         v.DataType = {rtMultiSz, rtMultiSz};
         v.DataSize = {6, 6};
         // Only the first side gets a list. Type and size match on both sides, so the comparison
         // has to notice the missing list and must not read through it.
         v.ValMulti[0] = MultiOf({u"a"});
         return v;
       },
       csModified},
      {"equal bytes", [] { return Bin(u"b", 0, rtBinary, {1, 2, 3}, {1, 2, 3}); }, csUnchanged},
      {"a different byte", [] { return Bin(u"b", 0, rtQword, {1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 4, 5, 6, 7, 9}); },
       csModified},
      {"bytes whose second read failed",
       [] {
         auto v = Bin(u"b", 0, rtBinary, {1, 2, 3}, {});
         // The size says 3 but there are no bytes. Equal sizes therefore do not prove that both
         // buffers can be read to that length.
         v.DataSize[1] = 3;
         return v;
       },
       csModified},
      {"bytes whose first read failed",
       [] {
         auto v = Bin(u"b", 0, rtNone, {}, {1, 2, 3});
         // The same with the sides swapped, so that neither buffer is taken as the one whose
         // length counts.
         v.DataSize[0] = 3;
         return v;
       },
       csModified},
      {"an added value is left alone", [] { return Dword(u"d", csAdded, 0, 8); }, csAdded},
      {"a deleted value is left alone", [] { return Dword(u"d", csDeleted, 8, 0); }, csDeleted},
  };
  for (const CompareCase& c : cases) {
    // A new key for each case keeps the value at index 0. CompareKey returns its result in the
    // value's own status.
    TIWRegKey key;
    key.Values.push_back(c.make());
    CompareKey(key);
    EXPECT_EQ(key.Values[0].ValueChangeStatus, c.expected) << c.what;
  }
}

// The bytes differ, yet the value stays unchanged: a type without a comparison of its own is
// reported in the log and its status is not touched. REG_NONE and REG_QWORD, by contrast, are
// compared as bytes above.
TEST_F(CompareKeyTest, UnknownTypesAreLoggedAndKept) {
  LogCapture log;
  TIWRegKey key;
  key.Values.push_back(Bin(u"big endian", 0, rtDwordBigEndian, {0, 0, 0, 1}, {0, 0, 0, 2}));
  CompareKey(key);
  EXPECT_EQ(key.Values[0].ValueChangeStatus, csUnchanged);
  EXPECT_EQ(log.Lines, (std::vector<UnicodeString>{u"", u"Unknown DataType in CompareKey.", u""}));
}

TEST_F(CompareKeyTest, CompareRegistryWalksAllRootsAndLogsItsDuration) {
  LogCapture log;
  // The roots are global and CompareRegistry works on them directly, so the tree has to be emptied
  // before it is filled.
  ResetRegistryTree();
  // AddChildKey returns the new key and takes its full path below the root, here "A\B" and not
  // just "B". The value two levels down shows that the walk descends; the one on root 0 shows that
  // a root's own values count too.
  TIWRegKey* deep = AddChildKey(*AddChildKey(RegistryRoots[6], u"A", csUnchanged), u"A\\B", csUnchanged);
  deep->Values.push_back(Dword(u"d", 0, 1, 2));
  RegistryRoots[0].Values.push_back(Dword(u"d", 0, 1, 2));
  EXPECT_TRUE(CompareRegistry(0));
  EXPECT_EQ(deep->Values[0].ValueChangeStatus, csModified);
  EXPECT_EQ(RegistryRoots[0].Values[0].ValueChangeStatus, csModified);
  ASSERT_EQ(log.Lines.size(), 2u);
  EXPECT_EQ(log.Lines[0], u"");
  // The duration varies from run to run, so the line is matched by pattern, and as a whole.
  EXPECT_TRUE(std::regex_match(fw::ToUtf8(log.Lines[1]), std::regex("Registry compared in [0-9]+ Milliseconds")));
}

// ---- Extraction ----------------------------------------------------------------------------------

class BuildRegChangesTest : public AppTest {};

// The tree holds one key for each reason to be listed or left out. A key gets a record if it was
// added or deleted itself, or if at least one of its values changed; the record carries the
// changed values only.
TEST_F(BuildRegChangesTest, ListsChangedKeysAndValuesInTreeOrderAsCopies) {
  ResetRegistryTree();
  TIWRegKey& hkcu = RegistryRoots[1];
  hkcu.Values.push_back(Sz(u"", csAdded, u"", u"root default"));
  TIWRegKey* gone = AddChildKey(hkcu, u"Gone", csDeleted);
  gone->Values.push_back(Sz(u"g", csDeleted, u"old", u""));
  // Sz filled in the type of both sides. Clearing side 1 leaves it as for a value that is gone,
  // with type 0, which is checked below.
  gone->Values.back().ClearSide(1);
  TIWRegKey* same = AddChildKey(hkcu, u"Same", csUnchanged);
  same->Values.push_back(Sz(u"keep", csUnchanged, u"x", u"x"));
  // This value is why the unchanged key "Same" is listed at all; "keep" beside it must not appear.
  same->Values.push_back(Dword(u"num", csModified, 1, 255));
  TIWRegKey* sub = AddChildKey(*same, u"Same\\New", csAdded);
  TIWRegSingleValue multi(u"multi", csAdded);
  multi.DataType = {0, rtMultiSz};
  multi.DataSize = {0, 10};
  multi.ValMulti[1] = MultiOf({u"a", u"b"});
  sub->Values.push_back(std::move(multi));
  sub->Values.push_back(Bin(u"bin", csAdded, rtBinary, {}, {0x01, 0x0A, 0xFF}));
  TIWRegSingleValue emptyMulti(u"none", csAdded);
  emptyMulti.DataType = {0, rtMultiSz};
  // Two bytes are the closing NUL alone: a multi-string that exists but has no lines.
  emptyMulti.DataSize = {0, 2};
  emptyMulti.ValMulti[1] = MultiOf({});
  sub->Values.push_back(std::move(emptyMulti));
  // Neither the key nor a value of it changed, so it gets no record.
  AddChildKey(*same, u"Same\\Quiet", csUnchanged);
  // An added key is listed even without values. It lies under a later root, so it also checks the
  // order of the roots.
  AddChildKey(RegistryRoots[2], u"Machine", csAdded);

  EXPECT_TRUE(BuildRegChanges());

  // The root, Gone, Same, Same\New and Machine: a parent comes before its children, and one root
  // is finished before the next.
  ASSERT_EQ(RegChanges.size(), 5u);
  const TIWRegChangeRecord& root = RegChanges[0];
  EXPECT_EQ(root.RootKey, u"HKEY_CURRENT_USER");
  EXPECT_EQ(root.KeyName, u"");
  EXPECT_EQ(root.KeyChangeStatus, csUnchanged);
  ASSERT_EQ(root.Values.size(), 1u);
  EXPECT_EQ(root.Values[0].ValStr[1], u"root default");

  EXPECT_EQ(RegChanges[1].KeyName, u"Gone");
  EXPECT_EQ(RegChanges[1].KeyChangeStatus, csDeleted);
  ASSERT_EQ(RegChanges[1].Values.size(), 1u);
  EXPECT_EQ(RegChanges[1].Values[0].ValStr[0], u"old");
  EXPECT_EQ(RegChanges[1].Values[0].DataType[1], 0u);

  const TIWRegChangeRecord& same2 = RegChanges[2];
  EXPECT_EQ(same2.KeyName, u"Same");
  EXPECT_EQ(same2.KeyChangeStatus, csUnchanged);
  ASSERT_EQ(same2.Values.size(), 1u);
  EXPECT_EQ(same2.Values[0].ValueName, u"num");
  EXPECT_EQ(same2.Values[0].ValStr[0], u"00000001");
  // The display text is decimal, padded to eight digits: 255 gives 00000255. The script writes the
  // same number in hexadecimal, from ValDWORD.
  EXPECT_EQ(same2.Values[0].ValStr[1], u"00000255");
  EXPECT_EQ(same2.Values[0].ValDWORD[1], 255u);

  const TIWRegChangeRecord& added = RegChanges[3];
  EXPECT_EQ(added.KeyName, u"Same\\New");
  EXPECT_EQ(added.KeyChangeStatus, csAdded);
  ASSERT_EQ(added.Values.size(), 3u);
  ASSERT_NE(added.Values[0].ValMulti[1], nullptr);
  EXPECT_EQ(added.Values[0].ValMulti[1]->Count(), 2);
  EXPECT_EQ(added.Values[0].ValMulti[0], nullptr);
  // UTF-16 with the low byte first: 61,00 is "a", 00,00 ends the line, 62,00 and 00,00 do the same
  // for "b", and the last 00,00 ends the list. That makes 10 bytes, as in DataSize.
  EXPECT_EQ(added.Values[0].ValMultiHexStr[1], u"61,00,00,00,62,00,00,00,00,00");
  EXPECT_EQ(added.Values[1].ValBytesHexStr[1], u"01,0A,FF");
  EXPECT_EQ(added.Values[1].ValBytesHexStr[0], u"");
  EXPECT_EQ(added.Values[2].ValMulti[1], nullptr);  // no lines: no list
  EXPECT_EQ(added.Values[2].ValMultiHexStr[1], u"");

  EXPECT_EQ(RegChanges[4].RootKey, u"HKEY_LOCAL_MACHINE");
  EXPECT_EQ(RegChanges[4].KeyName, u"Machine");

  // The tree is gone; the root records stay, named.
  for (int i = 0; i < RootKeyCount; ++i) {
    EXPECT_TRUE(RegistryRoots[i].Children.empty());
    EXPECT_TRUE(RegistryRoots[i].Values.empty());
    EXPECT_EQ(RegistryRoots[i].Name, RootKeyNames[i]);
  }
  // A second extraction starts from an empty list.
  BuildRegChanges();
  // The first run emptied the tree, so records still present here would be left over from that
  // run.
  EXPECT_TRUE(RegChanges.empty());
}

TEST_F(BuildRegChangesTest, FindRootKeyFromPKeyNeedsARootAtTheTop) {
  LogCapture log;
  ResetRegistryTree();
  // The answer comes from climbing the parents, so AddChildKey has to link each key to the one
  // above it. Two levels make sure that the climb does not stop at the first parent.
  TIWRegKey* key = AddChildKey(*AddChildKey(RegistryRoots[3], u"A", csDeleted), u"A\\B", csDeleted);
  EXPECT_EQ(FindRootKeyFromPKey(*key), u"HKEY_USERS");
  TIWRegKey detached;
  detached.Path = u"A";
  EXPECT_EQ(FindRootKeyFromPKey(detached), u"");
  EXPECT_EQ(log.Lines, std::vector<UnicodeString>{u"Error in FindRootKeyFromPKey."});
}

// After the first pass everything counts as deleted until the second pass finds it again. A reset
// therefore drops what the second pass added and turns what it found back to deleted, with the
// second side cleared.
TEST_F(BuildRegChangesTest, ASecondPassAfterACancelledOneStartsFromTheFirstPass) {
  ResetRegistryTree();
  TIWRegKey& root = RegistryRoots[1];
  // As a cancelled second pass left it: found again, added by it, not reached.
  TIWRegKey* found = AddChildKey(root, u"Found", csUnchanged);
  found->Values.push_back(Dword(u"seen", csUnchanged, 1, 1));
  found->Values.push_back(Dword(u"new", csAdded, 0, 5));
  AddChildKey(*found, u"Found\\New", csAdded);
  AddChildKey(root, u"Later", csDeleted);
  // Enough children for lookups to go through an index, which the reset must not leave pointing at
  // keys it has removed.
  for (int i = 0; i < 20; ++i) AddChildKey(root, u"Added" + fw::IntToStr(i), csAdded);
  ASSERT_NE(FindChildKey(root, u"Added3"), nullptr);  // indexed

  ResetSecondPass();

  ASSERT_EQ(root.Children.size(), 2u);
  EXPECT_EQ(FindChildKey(root, u"Added3"), nullptr);
  // Of 22 children, Found and Later remain. The lookup ignores case and must return the very key
  // that the root still owns.
  ASSERT_EQ(FindChildKey(root, u"later"), root.Children[1].get());
  EXPECT_EQ(found->ChangeStatus, csDeleted);
  EXPECT_TRUE(found->Children.empty());
  ASSERT_EQ(found->Values.size(), 1u);
  EXPECT_EQ(found->Values[0].ValueChangeStatus, csDeleted);
  EXPECT_EQ(found->Values[0].ValDWORD[0], 1u);
  // The first pass's number stays on side 0, while side 1 is back to nothing read: number 0 and
  // type 0.
  EXPECT_EQ(found->Values[0].ValDWORD[1], 0u);
  EXPECT_EQ(found->Values[0].DataType[1], 0u);
  EXPECT_EQ(FindValue(*found, u"new"), -1);
}

// ---- Registry script -----------------------------------------------------------------------------

std::vector<UnicodeString> Script(const TIWRegChanges& changes, Byte filter) {
  wexkit::TWideStringList list;
  Fill2StringList(false, list, changes, filter);
  std::vector<UnicodeString> lines;
  for (int i = 0; i < list.Count(); ++i) lines.push_back(list[i]);
  return lines;
}

// Together the records cover a value directly on a root, a deleted key, an unchanged key with one
// value of each change, and an added key, so each filter has something to keep and something to
// leave out.
TIWRegChanges ScriptSample() {
  TIWRegChanges changes(4);
  changes[0].RootKey = u"HKEY_CURRENT_USER";
  changes[0].KeyChangeStatus = csUnchanged;
  changes[0].Values.push_back(Sz(u"", csAdded, u"", u"top"));
  changes[1].RootKey = u"HKEY_CURRENT_USER";
  changes[1].KeyName = u"Software\\Gone";
  changes[1].KeyChangeStatus = csDeleted;
  changes[1].Values.push_back(Sz(u"old", csDeleted, u"x", u""));
  changes[2].RootKey = u"HKEY_CURRENT_USER";
  changes[2].KeyName = u"Software\\Kept";
  changes[2].KeyChangeStatus = csUnchanged;
  changes[2].Values.push_back(Sz(u"removed", csDeleted, u"x", u""));
  changes[2].Values.push_back(Dword(u"count", csModified, 1, 255));
  changes[2].Values.push_back(Sz(u"fresh", csAdded, u"", u"new"));
  changes[3].RootKey = u"HKEY_LOCAL_MACHINE";
  changes[3].KeyName = u"Software\\New";
  changes[3].KeyChangeStatus = csAdded;
  TIWRegSingleValue qword = Bin(u"q", csAdded, rtQword, {}, {1, 0, 0, 0, 0, 0, 0, 0});
  // The script copies this text and does not format ValBytes itself. BuildRegChanges normally
  // fills it in, so a record made by hand has to supply it.
  qword.ValBytesHexStr[1] = u"01,00,00,00,00,00,00,00";
  changes[3].Values.push_back(std::move(qword));
  return changes;
}

TEST(Fill2StringListTest, EveryFilterWritesItsKeysAndValues) {
  const TIWRegChanges changes = ScriptSample();
  const UnicodeString head = u"Windows Registry Editor Version 5.00";
  // Filter 0 writes everything. A deleted key is a single line with a minus after the bracket,
  // without its values; a deleted value under a kept key becomes name=-. A blank line precedes
  // each key.
  EXPECT_EQ(Script(changes, 0),
            (std::vector<UnicodeString>{head, u"", u"", u"[HKEY_CURRENT_USER\\]", u"\"\"=\"top\"", u"",
                                        u"[-HKEY_CURRENT_USER\\Software\\Gone]", u"",
                                        u"[HKEY_CURRENT_USER\\Software\\Kept]", u"\"removed\"=-",
                                        u"\"count\"=dword:000000FF", u"\"fresh\"=\"new\"", u"",
                                        u"[HKEY_LOCAL_MACHINE\\Software\\New]", u"\"q\"=hex(B):01,00,00,00,00,00,00,00"}));
  // Filter 1 keeps additions. Kept is itself unchanged but still gets its heading, because the
  // added value needs a key to stand under.
  EXPECT_EQ(Script(changes, 1),
            (std::vector<UnicodeString>{head, u"", u"", u"[HKEY_CURRENT_USER\\]", u"\"\"=\"top\"", u"",
                                        u"[HKEY_CURRENT_USER\\Software\\Kept]", u"\"fresh\"=\"new\"", u"",
                                        u"[HKEY_LOCAL_MACHINE\\Software\\New]", u"\"q\"=hex(B):01,00,00,00,00,00,00,00"}));
  // Filter 2 keeps deletions; keys left without a line to write, such as the root and New, lose
  // their heading as well.
  EXPECT_EQ(Script(changes, 2),
            (std::vector<UnicodeString>{head, u"", u"", u"[-HKEY_CURRENT_USER\\Software\\Gone]", u"",
                                        u"[HKEY_CURRENT_USER\\Software\\Kept]", u"\"removed\"=-"}));
  // Filter 3 keeps modified values, here only "count", written with its new number 255 as
  // 000000FF.
  EXPECT_EQ(Script(changes, 3), (std::vector<UnicodeString>{head, u"", u"", u"[HKEY_CURRENT_USER\\Software\\Kept]",
                                                            u"\"count\"=dword:000000FF"}));
  // Without changes, the header and one blank line remain.
  EXPECT_EQ(Script({}, 0), (std::vector<UnicodeString>{head, u""}));
}

TEST(Fill2StringListTest, ValueLinesByType) {
  struct Case {
    const char* what;
    TIWRegSingleValue value;
    const char16_t* line;
    bool unknown = false;  // a type the script has no form for: logged
  };
  // Sets only what the script reads for these types: the type and the hex text of side 1. The type
  // number appears in hexadecimal within the parentheses, so 12 gives hex(C).
  auto typed = [](Cardinal type, const char16_t* hex) {
    TIWRegSingleValue v(u"v", csAdded);
    v.DataType[1] = type;
    v.ValBytesHexStr[1] = hex;
    return v;
  };
  auto multi = [](const char16_t* hex) {
    // Modified here, where the other cases are added: both are written from side 1, the new state.
    TIWRegSingleValue v(u"v", csModified);
    v.DataType[1] = rtMultiSz;
    v.ValMultiHexStr[1] = hex;
    return v;
  };
  std::vector<Case> cases;
  cases.push_back({"escaped text", Sz(u"v", csAdded, u"", u"C:\\dir \"x\""), u"\"v\"=\"C:\\\\dir \\\"x\\\"\""});
  // The explicit length of 5 keeps the NUL and "cd" in the string; without it the text would end
  // at "ab" and the case would test nothing.
  cases.push_back({"text up to its NUL", Sz(u"v", csAdded, u"", UnicodeString(u"ab\0cd", 5)), u"\"v\"=\"ab\""});
  cases.push_back({"escaped name", Sz(u"a\\\"b", csAdded, u"", u"x"), u"\"a\\\\\\\"b\"=\"x\""});
  // A quoted value has to fit on one line, so text with CR or LF is written as its UTF-16 bytes
  // under type 1, including the closing 00,00. A lone CR or LF is enough to cause this.
  cases.push_back({"text with a line break", Sz(u"v", csAdded, u"", u"a\r\nb"),
                   u"\"v\"=hex(1):61,00,0D,00,0A,00,62,00,00,00"});
  cases.push_back({"text with a lone line feed", Sz(u"v", csAdded, u"", u"a\nb"),
                   u"\"v\"=hex(1):61,00,0A,00,62,00,00,00"});
  cases.push_back({"text with a lone carriage return", Sz(u"v", csAdded, u"", u"a\rb"),
                   u"\"v\"=hex(1):61,00,0D,00,62,00,00,00"});
  cases.push_back({"expandable text", typed(rtExpandSz, u"25,00,00,00"), u"\"v\"=hex(2):25,00,00,00"});
  cases.push_back({"no type", typed(rtNone, u"01"), u"\"v\"=hex(0):01"});
  cases.push_back({"binary", typed(rtBinary, u"01,02"), u"\"v\"=hex(3):01,02"});
  cases.push_back({"resource list", typed(rtResourceList, u""), u"\"v\"=hex(8):"});
  cases.push_back({"requirements list", typed(rtResourceRequirementsList, u"FF"), u"\"v\"=hex(A):FF"});
  // A type without a form of its own is still written as hex under its number, so that the value
  // is not lost; the log entry comes in addition.
  cases.push_back({"big-endian number", typed(rtDwordBigEndian, u"00,00,00,01"), u"\"v\"=hex(5):00,00,00,01", true});
  cases.push_back({"link", typed(rtLink, u"41,00"), u"\"v\"=hex(6):41,00", true});
  cases.push_back({"a type beyond the known ones", typed(12, u"07"), u"\"v\"=hex(C):07", true});
  cases.push_back({"multi-string", multi(u"61,00,00,00,00,00"), u"\"v\"=hex(7):61,00,00,00,00,00"});
  cases.push_back({"multi-string without lines", multi(u""), u"\"v\"=hex(7):"});
  cases.push_back({"number", Dword(u"v", csAdded, 0, 0xABCDEF01), u"\"v\"=dword:ABCDEF01"});
  // Not const, because the value is moved out of the case. Its text, expected line and flag remain
  // usable.
  for (Case& c : cases) {
    TIWRegChanges changes(1);
    changes[0].RootKey = u"HKEY_CURRENT_USER";
    changes[0].KeyName = u"K";
    changes[0].KeyChangeStatus = csUnchanged;
    changes[0].Values.push_back(std::move(c.value));
    // Created anew for each case and before the script runs, so it holds the messages of this case
    // only.
    LogCapture log;
    const std::vector<UnicodeString> lines = Script(changes, 0);
    // Header, two blank lines, key heading, value: the line under test is at index 4, and the
    // count guards that access.
    ASSERT_EQ(lines.size(), 5u) << c.what;
    EXPECT_EQ(lines[4], c.line) << c.what;
    const std::vector<UnicodeString> logged =
        c.unknown ? std::vector<UnicodeString>{u"", u"Unknown DataType in Fill2StringList.", u""}
                  : std::vector<UnicodeString>{};
    EXPECT_EQ(log.Lines, logged) << c.what;
  }
}

TEST(Fill2StringListTest, NamesStayAsTheRegistrySpellsThemAndTheFileEndsWithoutLineBreak) {
  TIWRegChanges changes(1);
  changes[0].RootKey = u"HKEY_CURRENT_USER";
  // An "e" followed by a combining accent. Composing the two into one character would name a
  // different key, so the spelling must come through unchanged.
  changes[0].KeyName = u"Cafe\u0301";
  changes[0].KeyChangeStatus = csAdded;
  changes[0].Values.push_back(Sz(u"e\u0301", csAdded, u"", u"e\u0301"));
  wexkit::TWideStringList list;
  // A line from earlier use; the count of 5 below shows that filling the list replaces its
  // contents.
  list.Add(u"stale");
  Fill2StringList(true, list, changes, 0);
  ASSERT_EQ(list.Count(), 5);
  EXPECT_EQ(list[3], u"[HKEY_CURRENT_USER\\Cafe\u0301]");
  EXPECT_EQ(list[4], u"\"e\u0301\"=\"e\u0301\"");

  fw::TMemoryStream stream;
  list.SaveToStream(stream, true);
  // The length is passed explicitly, as UTF-16 text contains zero bytes that would otherwise end
  // the string early.
  const std::string bytes(static_cast<const char*>(stream.Memory()), static_cast<std::size_t>(stream.GetSize()));
  EXPECT_EQ(bytes, testing::Utf16File(u"Windows Registry Editor Version 5.00\r\n\r\n\r\n[HKEY_CURRENT_USER\\Cafe\u0301]\r\n"
                                      u"\"e\u0301\"=\"e\u0301\""));
}

}  // namespace
}  // namespace altrovo
