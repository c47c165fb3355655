// The settings file, the change counts and the name look-up of the trees.
#include <gtest/gtest.h>

#include <bit>
#include <functional>

#include "app/Unit_IWGlobal.h"
#include "app/Unit_RegistryCompare.h"
#include "app/tests/AppTestSupport.h"
#include "framework/rtl/StringLists.h"

namespace altrovo {
#ifdef _WIN32
// The review page's memo text (a routine of the main form's unit).
namespace formmain_detail {
void ShowInfoMemo(fw::TStrings& lines, const TIWInfoRecord& info);
}
#endif
namespace {

using testing::AppTest;
using testing::LogCapture;
using testing::ReadFile;
using testing::TempDir;
using testing::Utf16File;
using testing::WriteFile;

std::string Hex(std::string_view bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

std::vector<UnicodeString> Lines(const wexkit::TWideStringList& list) {
  std::vector<UnicodeString> lines;
  for (int i = 0; i < list.Count(); ++i) lines.push_back(list[i]);
  return lines;
}

class SettingsTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    ErrorMessageHook = [this](const UnicodeString& caption, const UnicodeString& text) {
      errors.push_back(caption + u"|" + text);
    };
  }
  TempDir dir;
  UnicodeString file = dir / u"Altrovo.ini";
  std::vector<UnicodeString> errors;
};

TEST_F(SettingsTest, FirstStartWritesTheDefaults) {
  ASSERT_TRUE(LoadOrCreateSettings(file));
  const std::string regKeys = Hex(Utf16File(u"HKEY_CURRENT_USER\r\nHKEY_LOCAL_MACHINE\r\nHKEY_USERS"));
  EXPECT_EQ(ReadFile(file),
            "[Registry]\r\nDoRegistryScan=1\r\nScanAllSections=1\r\nRegKeys2Scan=" + regKeys +
                "\r\n\r\n[Files]\r\nDoFileScan=1\r\nScanAllHardDrives=0\r\nFolders2Scan=FFFE43003A005C00\r\n");
  EXPECT_EQ(IWSettings.RegSections, 14);
  EXPECT_EQ(Lines(*IWSettings.Folders2Scan), std::vector<UnicodeString>{u"C:\\"});
  EXPECT_TRUE(errors.empty());
}

TEST_F(SettingsTest, LoadReadsSwitchesListsAndRootSet) {
  WriteFile(file, "[Registry]\r\nDoRegistryScan=0\r\nScanAllSections=0\r\nRegKeys2Scan=" +
                      Hex(Utf16File(u"HKEY_USERS\r\nHKEY_CLASSES_ROOT\r\nHKEY_NOWHERE")) +
                      "\r\n[Files]\r\nDoFileScan=0\r\nScanAllHardDrives=1\r\nFolders2Scan=FFFE43003A005C00\r\n");
  ASSERT_TRUE(LoadOrCreateSettings(file));
  EXPECT_FALSE(IWSettings.DoRegistryScan);
  EXPECT_FALSE(IWSettings.ScanAllSections);
  EXPECT_FALSE(IWSettings.DoFileScan);
  // The flag alone does not change the folder list.
  EXPECT_TRUE(IWSettings.ScanAllHardDrives);
  EXPECT_EQ(Lines(*IWSettings.Folders2Scan), std::vector<UnicodeString>{u"C:\\"});
  EXPECT_EQ(IWSettings.RegSections, 9);

  // Saved again: the names in bit order, the unknown one dropped.
  ASSERT_TRUE(SaveSettings(file));
  EXPECT_NE(ReadFile(file).find("RegKeys2Scan=" + Hex(Utf16File(u"HKEY_CLASSES_ROOT\r\nHKEY_USERS")) + "\r\n"),
            std::string::npos);
}

TEST_F(SettingsTest, MissingKeysReadAsDefaultsAndEmptyLists) {
  WriteFile(file, "[Files]\r\nFolders2Scan=\r\n");
  IWSettings.DoRegistryScan = false;
  IWSettings.DoFileScan = false;
  IWSettings.ScanAllHardDrives = true;
  IWSettings.Folders2Scan->Add(u"D:\\");
  ASSERT_TRUE(LoadSettings(file));
  EXPECT_TRUE(IWSettings.DoRegistryScan);
  EXPECT_TRUE(IWSettings.ScanAllSections);
  EXPECT_TRUE(IWSettings.DoFileScan);
  EXPECT_FALSE(IWSettings.ScanAllHardDrives);
  EXPECT_EQ(IWSettings.Folders2Scan->Count(), 0);
  EXPECT_EQ(IWSettings.RegKeys2Scan->Count(), 0);
  EXPECT_EQ(IWSettings.RegSections, 0);
}

TEST_F(SettingsTest, ListsKeepTheirTextUnnormalizedAndReadEightBitValues) {
  // "e" with a combining accent stays two code units: the folder is named that way.
  const UnicodeString folder = u"C:\\Cafe\u0301\\";
  IWSettings.Folders2Scan->Clear();
  IWSettings.Folders2Scan->Add(folder);
  ASSERT_TRUE(SaveSettings(file));
  IWSettings.Folders2Scan->Clear();
  ASSERT_TRUE(LoadSettings(file));
  EXPECT_EQ(Lines(*IWSettings.Folders2Scan), std::vector<UnicodeString>{folder});

  // A value stored without a byte-order mark is 8-bit text; the next save writes UTF-16.
  WriteFile(file, "[Files]\r\nFolders2Scan=" + Hex("C:\\Data\r\nD:\\") + "\r\n");
  ASSERT_TRUE(LoadSettings(file));
  EXPECT_EQ(Lines(*IWSettings.Folders2Scan), (std::vector<UnicodeString>{u"C:\\Data", u"D:\\"}));
  ASSERT_TRUE(SaveSettings(file));
  EXPECT_NE(ReadFile(file).find("Folders2Scan=" + Hex(Utf16File(u"C:\\Data\r\nD:\\"))), std::string::npos);
}

TEST_F(SettingsTest, LoadOfAMissingFileChangesNothing) {
  IWSettings.DoFileScan = false;
  EXPECT_FALSE(LoadSettings(file));
  EXPECT_FALSE(IWSettings.DoFileScan);
  EXPECT_EQ(ReadFile(file), "<missing>");
}

// A file that is there but cannot be read (here held by another for itself alone) is
// told, in the log and in a message naming the file; the settings keep the defaults the
// start gave them, and the file is neither read as empty nor written over.
TEST_F(SettingsTest, AFileThatCannotBeReadIsToldAndKept) {
  LogCapture log;
  IWSettings.DoFileScan = false;
  ASSERT_TRUE(SaveSettings(file));
  const std::string stored = ReadFile(file);
  const fw::os::FileHandle holder = fw::os::FileCreate(file, fw::os::kGenericRead, 0, fw::os::Disposition::OpenExisting);
  ASSERT_NE(holder, fw::os::kInvalidFile);
  EXPECT_TRUE(LoadOrCreateSettings(file));
  fw::os::FileClose(holder);
  EXPECT_EQ(errors, std::vector<UnicodeString>{u"Error|Error when reading settings from file:\r\n" + file});
  EXPECT_EQ(log.Lines, std::vector<UnicodeString>{u"\r\nError when reading settings from file:\r\n" + file + u"\r\n"});
  EXPECT_TRUE(IWSettings.DoFileScan);  // the default
  EXPECT_EQ(ReadFile(file), stored);
}

TEST_F(SettingsTest, WriteFailureBeforeTheDebugLogExistsOnlyShowsTheMessage) {
  ASSERT_EQ(DebugLogSession(), nullptr);
  const UnicodeString unwritable = dir / u"missing" + fw::os::PathDelimiter() + u"Altrovo.ini";
  EXPECT_TRUE(LoadOrCreateSettings(unwritable));
  EXPECT_EQ(errors, std::vector<UnicodeString>{u"Error|Error when saving settings to file:\r\n" + unwritable});
}

TEST_F(SettingsTest, WriteFailureIsLogged) {
  LogCapture log;
  const UnicodeString unwritable = dir / u"missing" + fw::os::PathDelimiter() + u"Altrovo.ini";
  SetDefaultSettings();
  EXPECT_FALSE(SaveSettings(unwritable));
  EXPECT_EQ(log.Lines, std::vector<UnicodeString>{u"\r\nError when saving settings to file:\r\n" + unwritable + u"\r\n"});
  EXPECT_EQ(errors.size(), 1u);
}

TEST_F(SettingsTest, RootSetAndNameListConvertBothWays) {
  IWSettings.RegSections = 0x7F;
  RegSectionsToList();
  EXPECT_EQ(Lines(*IWSettings.RegKeys2Scan),
            (std::vector<UnicodeString>{u"HKEY_CLASSES_ROOT", u"HKEY_CURRENT_USER", u"HKEY_LOCAL_MACHINE", u"HKEY_USERS",
                                        u"HKEY_PERFORMANCE_DATA", u"HKEY_CURRENT_CONFIG", u"HKEY_DYN_DATA"}));
  IWSettings.RegKeys2Scan->Clear();
  IWSettings.RegKeys2Scan->Add(u"HKEY_DYN_DATA");
  IWSettings.RegKeys2Scan->Add(u"HKEY_CURRENT_USER");
  ListToRegSections();
  EXPECT_EQ(IWSettings.RegSections, 2 | 64);
}

// ---- Counts ---------------------------------------------------------------------------------

TIWRegChangeRecord RegRecord(Byte keyStatus, std::initializer_list<Byte> valueStatuses) {
  TIWRegChangeRecord r;
  r.RootKey = u"HKEY_CURRENT_USER";
  r.KeyChangeStatus = keyStatus;
  for (Byte s : valueStatuses) r.Values.emplace_back(u"v", s);
  return r;
}

TIWFileChangeRecord FileRecord(Byte folderStatus, std::initializer_list<Byte> fileStatuses) {
  TIWFileChangeRecord r;
  r.FolderChangeStatus = folderStatus;
  for (Byte s : fileStatuses) {
    TIWFileSingleData f;
    f.FileChangeStatus = s;
    r.Files.push_back(f);
  }
  return r;
}

TEST(CountChangesTest, CountsKeysValuesFoldersAndFiles) {
  TIWInfoRecord info;
  TIWRegChanges reg;
  reg.push_back(RegRecord(csAdded, {csAdded, csAdded}));
  reg.push_back(RegRecord(csUnchanged, {csModified}));
  TIWFileChanges files;
  files.push_back(FileRecord(csUnchanged, {csDeleted}));
  CountChanges(info, reg, files);
  EXPECT_EQ(info.RegKeysAdded, 1);
  EXPECT_EQ(info.RegValuesAdded, 2);
  EXPECT_EQ(info.RegValuesModified, 1);
  EXPECT_EQ(info.FilesDeleted, 1);
  EXPECT_EQ(info.RegKeysDeleted + info.RegValuesDeleted + info.FoldersAdded + info.FoldersDeleted + info.FilesAdded +
                info.FilesModified + info.IniFileAdded + info.IniFileDeleted + info.IniFileModified,
            0);

  // Counts add to what the record holds.
  reg.clear();
  reg.push_back(RegRecord(csDeleted, {csDeleted}));
  files.clear();
  files.push_back(FileRecord(csAdded, {csAdded, csAdded}));
  files.push_back(FileRecord(csDeleted, {}));
  files.push_back(FileRecord(csUnchanged, {csModified}));
  CountChanges(info, reg, files);
  EXPECT_EQ(info.RegKeysAdded, 1);
  EXPECT_EQ(info.RegKeysDeleted, 1);
  EXPECT_EQ(info.RegValuesDeleted, 1);
  EXPECT_EQ(info.FoldersAdded, 1);
  EXPECT_EQ(info.FoldersDeleted, 1);
  EXPECT_EQ(info.FilesAdded, 2);
  EXPECT_EQ(info.FilesModified, 1);

  InitInfoRecord(info);
  CountChanges(info, {}, {});
  EXPECT_EQ(info.RegKeysAdded + info.FilesAdded + info.FilesModified, 0);
  EXPECT_EQ(info.SnapshotTime, 0);
}

#ifdef _WIN32
// The review page's summary memo, from the change lists through the counts: each kind of
// change has a count of its own, so that two kinds whose counts trade places (in the
// counting or in the memo's lines) show.
TEST_F(AppTest, SummaryMemoShowsEachKindOfChangeWithItsOwnCount) {
  TIWRegChanges reg;
  for (int i = 0; i < 6; ++i) reg.push_back(RegRecord(csAdded, {}));
  for (int i = 0; i < 7; ++i) reg.push_back(RegRecord(csDeleted, {}));
  reg.push_back(RegRecord(csUnchanged, {csAdded, csAdded, csAdded, csAdded, csAdded, csAdded, csAdded, csAdded,
                                        csDeleted, csDeleted, csDeleted, csDeleted, csDeleted, csDeleted, csDeleted,
                                        csDeleted, csDeleted}));
  reg.push_back(RegRecord(csUnchanged, {csModified, csModified, csModified, csModified, csModified, csModified,
                                        csModified, csModified, csModified, csModified}));
  TIWFileChanges files;
  files.push_back(FileRecord(csAdded, {}));
  files.push_back(FileRecord(csDeleted, {}));
  files.push_back(FileRecord(csDeleted, {}));
  files.push_back(FileRecord(csUnchanged, {csAdded, csAdded, csAdded, csDeleted, csDeleted, csDeleted, csDeleted,
                                           csModified, csModified, csModified, csModified, csModified}));
  TIWInfoRecord info;
  InitInfoRecord(info);
  info.ProtocolName = u"Setup";
  CountChanges(info, reg, files);

  fw::TStringList memo;
  formmain_detail::ShowInfoMemo(memo, info);
  ASSERT_EQ(memo.Count(), 17);
  const std::vector<UnicodeString> counts = {
      u"1 Folders created.",        u"2 Folders deleted.",        u"3 Files created.",
      u"4 Files deleted.",          u"5 Files modified.",         u"",
      u"6 Registry keys created.",  u"7 Registry keys deleted.",  u"8 Registry values created.",
      u"9 Registry values deleted.", u"10 Registry values modified."};
  for (std::size_t i = 0; i < counts.size(); ++i)
    EXPECT_EQ(memo[static_cast<int>(i) + 6], counts[i]) << i;
  EXPECT_EQ(memo[1], u"Protocolname: Setup");
}
#endif

// ---- Name look-up ------------------------------------------------------------------------------

TEST_F(AppTest, ChildAndValueLookUpIgnoresOnlyAsciiCaseInLongAndShortLists) {
  for (int count : {3, 2000}) {
    ResetRegistryTree();
    TIWRegKey& root = RegistryRoots[1];
    for (int i = 0; i < count; ++i) {
      AddChildKey(root, u"Software\\K" + fw::IntToStr(i), csDeleted);
      root.Values.emplace_back(u"Val" + fw::IntToStr(i), csDeleted);
    }
    ASSERT_NE(FindChildKey(root, u"SOFTWARE\\k2"), nullptr) << count;
    EXPECT_EQ(FindChildKey(root, u"SOFTWARE\\k2")->Name, u"K2");
    EXPECT_EQ(FindValue(root, u"vAL1"), 1);
    EXPECT_EQ(FindValue(root, u"Val" + fw::IntToStr(count)), -1);
    // Appended after the first look-up: still found; the first of two equal names wins.
    AddChildKey(root, u"Software\\\u00C4", csAdded);
    root.Values.emplace_back(u"VAL0", csAdded);
    EXPECT_NE(FindChildKey(root, u"Software\\\u00C4"), nullptr);
    EXPECT_EQ(FindChildKey(root, u"Software\\\u00E4"), nullptr);  // not an ASCII letter
    EXPECT_EQ(FindValue(root, u"val0"), 0);
    // Enough appended equal names to make the index grow: the first ones still win, and
    // names found only among the appended ones are found there.
    for (int i = 0; i < 3 * count; ++i) root.Values.emplace_back(u"VAL" + fw::IntToStr(i), csAdded);
    EXPECT_EQ(FindValue(root, u"val1"), 1);
    EXPECT_EQ(FindValue(root, u"Val" + fw::IntToStr(count - 1)), count - 1);
    EXPECT_EQ(FindValue(root, u"val" + fw::IntToStr(3 * count - 1)), 4 * count);
  }
}


// ---- Record texts -----------------------------------------------------------------------------

TEST(IWTextTest, CopiesShareOneTextAndAssignmentNeverReachesOtherCopies) {
  const TIWText none;
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(none, u"");
  EXPECT_TRUE(TIWText(u"").empty());
  EXPECT_TRUE(TIWText(UnicodeString()).empty());

  TIWText a(u"12.12.2026 10:00:00");
  TIWText b = a;
  EXPECT_EQ(&a.Str(), &b.Str());  // one block for both
  EXPECT_EQ(b, u"12.12.2026 10:00:00");
  EXPECT_EQ(a, b);
  b = UnicodeString(u"other");
  EXPECT_EQ(a, u"12.12.2026 10:00:00");
  EXPECT_EQ(b, u"other");
  EXPECT_NE(a, b);

  // The last copy to go frees the text; the others keep it.
  {
    std::vector<TIWText> copies(100, a);
    a.clear();
    EXPECT_TRUE(a.empty());
    for (const TIWText& c : copies) EXPECT_EQ(c, u"12.12.2026 10:00:00");
    a = copies.back();
  }
  EXPECT_EQ(a.size(), 19u);

  TIWText moved = std::move(b);
  EXPECT_EQ(moved, u"other");
  EXPECT_TRUE(b.empty());  // NOLINT(bugprone-use-after-move): a moved-from text is empty

  // Where a text is used as a string.
  const UnicodeString joined = UnicodeString(u"hex(7):") + moved;
  EXPECT_EQ(joined, u"hex(7):other");
  const std::u16string_view view = moved;
  EXPECT_EQ(view, u"other");
  std::array<TIWText, 2> pair = {u"A", u"RA"};
  EXPECT_EQ(pair[1], u"RA");
  std::array<TIWText, 2> same = pair;
  EXPECT_EQ(pair, same);
}

// A value's byte field is one pointer, null when empty; copies are deep, and every change
// makes a block of exactly the new size.
TEST(IWBytesTest, EmptyIsNullCopiesAreDeepAndChangesKeepTheBytes) {
  static_assert(sizeof(TIWBytes) == sizeof(void*));
  TIWBytes none;
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(none.size(), 0u);
  EXPECT_EQ(none.data(), nullptr);
  EXPECT_EQ(none.begin(), none.end());
  EXPECT_TRUE(TIWBytes(std::vector<Byte>()).empty());
  none.assign(0, 7);
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(BytesToHexStr(none), u"");

  // Every byte value, zeros included, survives a copy, a move and the conversions.
  std::vector<Byte> all(256);
  for (int b = 0; b < 256; ++b) all[b] = static_cast<Byte>(b);
  TIWBytes a(all);
  EXPECT_EQ(a.size(), 256u);
  EXPECT_EQ(a, all);
  EXPECT_EQ(a.ToVector(), all);
  TIWBytes b = a;
  EXPECT_NE(b.data(), a.data());
  b[0] = 0xFF;
  EXPECT_EQ(a[0], 0);
  EXPECT_FALSE(a == b);
  TIWBytes moved = std::move(b);
  EXPECT_TRUE(b.empty());  // NOLINT(bugprone-use-after-move): a moved-from field is empty
  EXPECT_EQ(moved[0], 0xFF);
  b = moved;
  EXPECT_EQ(b, moved);

  struct Case {
    std::vector<Byte> start;
    std::size_t size;
    std::vector<Byte> expected;
  };
  const std::vector<Case> cases = {
      {{1, 2, 3}, 5, {1, 2, 3, 0, 0}},
      {{1, 2, 3}, 2, {1, 2}},
      {{1, 2, 3}, 3, {1, 2, 3}},
      {{1, 2, 3}, 0, {}},
      {{}, 2, {0, 0}},
  };
  for (const Case& c : cases) {
    TIWBytes bytes(c.start);
    bytes.resize(c.size);
    EXPECT_EQ(bytes, c.expected) << c.size;
    EXPECT_EQ(bytes.empty(), c.expected.empty());
  }

  TIWBytes filled;
  filled.assign(3, 0xAB);
  EXPECT_EQ(BytesToHexStr(filled), u"AB,AB,AB");
  const Byte raw[] = {0, 10, 255};
  filled.assign(raw, raw + 3);
  EXPECT_EQ(BytesToHexStr(filled), u"00,0A,FF");
  std::array<TIWBytes, 2> pair = {TIWBytes{1}, TIWBytes{}};
  std::array<TIWBytes, 2> same = pair;
  EXPECT_EQ(pair, same);
  same[1] = {0};
  EXPECT_NE(pair, same);
}

// A copy of a value (as a change list takes) shares its texts and owns its bytes and
// lists; changing the copy leaves the original as it was.
TEST(IWRegSingleValueTest, CopiesShareTextsAndNeverReachTheOriginal) {
  TIWRegSingleValue v(u"Path", csModified);
  v.DataType = {rtSz, rtBinary};
  v.ValStr[0] = UnicodeString(u"C:\\Program Files\\Vendor\\tool.exe");
  v.ValBytes[1] = {1, 2, 3};
  v.ValMulti[0] = std::make_unique<fw::TStringList>();
  v.ValMulti[0]->Add(u"line");
  TIWRegSingleValue copy = v;
  EXPECT_EQ(&copy.ValStr[0].Str(), &v.ValStr[0].Str());
  EXPECT_TRUE(copy.ValStr[1].empty());
  EXPECT_EQ(copy.ValBytes, v.ValBytes);
  EXPECT_NE(copy.ValBytes[1].data(), v.ValBytes[1].data());
  ASSERT_TRUE(copy.ValMulti[0]);
  EXPECT_NE(copy.ValMulti[0].get(), v.ValMulti[0].get());

  copy.ValStr[0] = UnicodeString(u"other");
  copy.ValBytes[1][0] = 9;
  copy.ClearSide(0);
  EXPECT_EQ(v.ValStr[0], u"C:\\Program Files\\Vendor\\tool.exe");
  EXPECT_EQ(v.ValBytes[1], (std::vector<Byte>{1, 2, 3}));
  EXPECT_EQ(v.ValMulti[0]->Count(), 1);
  EXPECT_TRUE(copy.ValStr[0].empty());
  EXPECT_FALSE(copy.ValMulti[0]);
}

// ---- A file that could not be read at start-up, saved after a change --------------------

// A settings file as the program writes it: a registry scan of HKEY_CLASSES_ROOT,
// HKEY_CURRENT_USER and HKEY_USERS without "All Sections", a file scan of D:\x and C:\.
std::string StoredFile(const std::string& doRegistryScan = "1", const std::string& doFileScan = "1",
                       const std::string& allDrives = "0") {
  return "[Registry]\r\nDoRegistryScan=" + doRegistryScan + "\r\nScanAllSections=0\r\nRegKeys2Scan=" +
         Hex(Utf16File(u"HKEY_CLASSES_ROOT\r\nHKEY_CURRENT_USER\r\nHKEY_USERS")) + "\r\n\r\n[Files]\r\nDoFileScan=" +
         doFileScan + "\r\nScanAllHardDrives=" + allDrives + "\r\nFolders2Scan=" + Hex(Utf16File(u"D:\\x\r\nC:\\")) +
         "\r\n";
}

// The text with the value of one key replaced.
std::string WithValue(std::string text, const std::string& key, const std::string& value) {
  const std::size_t at = text.find("\n" + key + "=");
  if (at == std::string::npos) return "<no key " + key + ">";
  const std::size_t from = at + key.size() + 2, to = text.find("\r\n", from);
  return text.replace(from, to - from, value);
}

class UnreadSettingsTest : public SettingsTest {
 protected:
  // Starts as the program does while another program holds the file for itself alone:
  // the reading box, the defaults in the record.
  void StartWhileHeld(const std::string& stored) {
    WriteFile(file, stored);
    const fw::os::FileHandle holder = Hold();
    ASSERT_TRUE(LoadOrCreateSettings(file));
    fw::os::FileClose(holder);
    ASSERT_EQ(errors, std::vector<UnicodeString>{u"Error|Error when reading settings from file:\r\n" + file});
    errors.clear();
    ASSERT_TRUE(SettingsUnread());
    ASSERT_EQ(IWSettings.RegSections, 14);  // the defaults
    ASSERT_TRUE(IWSettings.DoFileScan);
    ASSERT_EQ(Lines(*IWSettings.Folders2Scan), std::vector<UnicodeString>{u"C:\\"});
  }
  // Starts over the held file, makes the change once the file is let go and saves: the
  // file then holds what is expected, and nothing was said.
  template <typename Change>
  void SaveChangeOverUnread(const std::string& stored, const Change& change, const std::string& expected) {
    ASSERT_NO_FATAL_FAILURE(StartWhileHeld(stored));
    change();
    EXPECT_TRUE(SaveSettings(file));
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(ReadFile(file), expected);
  }
  fw::os::FileHandle Hold() {
    const fw::os::FileHandle holder =
        fw::os::FileCreate(file, fw::os::kGenericRead, 0, fw::os::Disposition::OpenExisting);
    EXPECT_NE(holder, fw::os::kInvalidFile);
    return holder;
  }
};

// Each change the settings page can make, saved once the file can be read again: the
// file keeps everything the change did not touch, byte for byte, and the record then
// holds what the file holds.
TEST_F(UnreadSettingsTest, ASaveChangesOnlyWhatWasChanged) {
  const std::string stored = StoredFile();
  const auto regKeys = [](std::u16string_view names) { return Hex(Utf16File(names)); };
  const struct Case {
    const char* name;
    std::string stored;
    std::function<void()> change;  // what the page does to the record
    std::string expected;
    // The record afterwards.
    bool doRegistryScan, scanAllSections, doFileScan, allDrives;
    int regSections;
    std::vector<UnicodeString> folders;
  } cases[] = {
      {"file scan switched off", stored, [] { IWSettings.DoFileScan = false; },
       WithValue(stored, "DoFileScan", "0"), true, false, false, false, 1 | 2 | 8, {u"D:\\x", u"C:\\"}},
      // The file's file scan was off already: it stays as it is.
      {"file scan switched off, off in the file", StoredFile("1", "0"), [] { IWSettings.DoFileScan = false; },
       StoredFile("1", "0"), true, false, false, false, 1 | 2 | 8, {u"D:\\x", u"C:\\"}},
      {"registry scan switched off", stored, [] { IWSettings.DoRegistryScan = false; },
       WithValue(stored, "DoRegistryScan", "0"), false, false, true, false, 1 | 2 | 8, {u"D:\\x", u"C:\\"}},
      // HKEY_USERS unselected in the list: its bit alone is taken from the file's set
      // (HKEY_LOCAL_MACHINE, selected on the page as a default, is not added).
      {"one root unselected", stored,
       [] {
         IWSettings.RegSections = 2 | 4;
         RegSectionsToList();
         IWSettings.ScanAllSections = false;
       },
       WithValue(stored, "RegKeys2Scan", regKeys(u"HKEY_CLASSES_ROOT\r\nHKEY_CURRENT_USER")), true, false, true, false,
       1 | 2, {u"D:\\x", u"C:\\"}},
      // "All Sections" unticked: the three roots of the page go, HKEY_CLASSES_ROOT stays.
      {"all sections unticked", stored,
       [] {
         IWSettings.ScanAllSections = false;
         IWSettings.RegSections = 0;
         RegSectionsToList();
       },
       WithValue(stored, "RegKeys2Scan", regKeys(u"HKEY_CLASSES_ROOT")), true, false, true, false, 1,
       {u"D:\\x", u"C:\\"}},
      {"a folder added", stored, [] { IWSettings.Folders2Scan->Add(u"E:\\y"); },
       WithValue(stored, "Folders2Scan", Hex(Utf16File(u"D:\\x\r\nC:\\\r\nE:\\y"))), true, false, true, false,
       1 | 2 | 8, {u"D:\\x", u"C:\\", u"E:\\y"}},
      // A folder deleted: the same line goes from the file's list, and "Add all hard
      // drives" is unticked.
      {"a folder deleted", StoredFile("1", "1", "1"),
       [] {
         IWSettings.ScanAllHardDrives = false;
         IWSettings.Folders2Scan->Delete(0);
       },
       WithValue(WithValue(StoredFile("1", "1", "1"), "ScanAllHardDrives", "0"), "Folders2Scan",
                 Hex(Utf16File(u"D:\\x"))),
       true, false, true, false, 1 | 2 | 8, {u"D:\\x"}},
      // "Add all hard drives" ticked: the list is the drives, whatever the file listed.
      {"all hard drives ticked", stored,
       [] {
         IWSettings.ScanAllHardDrives = true;
         IWSettings.Folders2Scan->Clear();
         IWSettings.Folders2Scan->Add(u"C:\\");
         IWSettings.Folders2Scan->Add(u"F:\\");
       },
       WithValue(WithValue(stored, "ScanAllHardDrives", "1"), "Folders2Scan", Hex(Utf16File(u"C:\\\r\nF:\\"))), true,
       false, true, true, 1 | 2 | 8, {u"C:\\", u"F:\\"}},
      {"nothing changed", stored, [] {}, stored, true, false, true, false, 1 | 2 | 8, {u"D:\\x", u"C:\\"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SaveChangeOverUnread(c.stored, c.change, c.expected);
    EXPECT_FALSE(SettingsUnread());
    EXPECT_EQ(IWSettings.DoRegistryScan, c.doRegistryScan);
    EXPECT_EQ(IWSettings.ScanAllSections, c.scanAllSections);
    EXPECT_EQ(IWSettings.DoFileScan, c.doFileScan);
    EXPECT_EQ(IWSettings.ScanAllHardDrives, c.allDrives);
    EXPECT_EQ(IWSettings.RegSections, c.regSections);
    EXPECT_EQ(Lines(*IWSettings.RegKeys2Scan).size(), static_cast<std::size_t>(std::popcount(static_cast<unsigned>(c.regSections))));
    EXPECT_EQ(Lines(*IWSettings.Folders2Scan), c.folders);
  }
}

// While the file still cannot be read a save is refused and told as any failed save, and
// the file is kept; the changes made meanwhile are all stored by the first save that can
// read it, a setting switched and switched back as the page last showed it. From then on
// a save writes the whole record again.
TEST_F(UnreadSettingsTest, ChangesWaitForAFileThatCanBeRead) {
  const std::string stored = StoredFile("1", "0");
  StartWhileHeld(stored);
  {
    const fw::os::FileHandle holder = Hold();
    IWSettings.DoRegistryScan = false;
    EXPECT_FALSE(SaveSettings(file));
    IWSettings.DoFileScan = false;
    EXPECT_FALSE(SaveSettings(file));
    IWSettings.DoFileScan = true;
    EXPECT_FALSE(SaveSettings(file));
    fw::os::FileClose(holder);
  }
  EXPECT_EQ(errors, std::vector<UnicodeString>(3, u"Error|Error when saving settings to file:\r\n" + file));
  EXPECT_EQ(ReadFile(file), stored);
  EXPECT_TRUE(SettingsUnread());
  errors.clear();
  IWSettings.Folders2Scan->Add(u"E:\\y");
  EXPECT_TRUE(SaveSettings(file));
  EXPECT_EQ(ReadFile(file), WithValue(WithValue(WithValue(stored, "DoRegistryScan", "0"), "DoFileScan", "1"),
                                      "Folders2Scan", Hex(Utf16File(u"D:\\x\r\nC:\\\r\nE:\\y"))));
  EXPECT_FALSE(SettingsUnread());
  // The record is the file's now: the next save writes it whole, as always.
  IWSettings.ScanAllSections = true;
  EXPECT_TRUE(SaveSettings(file));
  EXPECT_EQ(ReadFile(file), WithValue(WithValue(WithValue(WithValue(stored, "DoRegistryScan", "0"), "DoFileScan", "1"),
                                                "Folders2Scan", Hex(Utf16File(u"D:\\x\r\nC:\\\r\nE:\\y"))),
                                      "ScanAllSections", "1"));
  EXPECT_TRUE(errors.empty());
}

// A file that is gone by the first save holds nothing to keep: the whole record is
// written, as at a first start. A load that succeeds forgets the failed one.
TEST_F(UnreadSettingsTest, AFileGoneOrReadSinceIsWrittenWhole) {
  StartWhileHeld(StoredFile());
  ASSERT_TRUE(fw::os::DeleteFile(file));
  IWSettings.DoFileScan = false;
  EXPECT_TRUE(SaveSettings(file));
  EXPECT_FALSE(SettingsUnread());
  EXPECT_EQ(ReadFile(file), "[Registry]\r\nDoRegistryScan=1\r\nScanAllSections=1\r\nRegKeys2Scan=" +
                                Hex(Utf16File(u"HKEY_CURRENT_USER\r\nHKEY_LOCAL_MACHINE\r\nHKEY_USERS")) +
                                "\r\n\r\n[Files]\r\nDoFileScan=0\r\nScanAllHardDrives=0\r\nFolders2Scan=FFFE43003A005C00\r\n");

  StartWhileHeld(StoredFile());
  ASSERT_TRUE(LoadSettings(file));
  EXPECT_FALSE(SettingsUnread());
  IWSettings.DoFileScan = false;
  EXPECT_TRUE(SaveSettings(file));
  EXPECT_EQ(ReadFile(file), WithValue(StoredFile(), "DoFileScan", "0"));
  EXPECT_TRUE(errors.empty());
}

// Another program puts a folder where the file was, and the file back later: the save
// meanwhile fails and is told, and the changes still wait for the file instead of the
// whole record, defaults and all, going over it at the next save.
TEST_F(UnreadSettingsTest, AFolderInPlaceOfTheFileKeepsTheChangesWaiting) {
  const std::string stored = StoredFile();
  StartWhileHeld(stored);
  const UnicodeString aside = dir / u"Altrovo.ini.aside";
  ASSERT_TRUE(fw::os::RenameFile(file, aside));
  ASSERT_TRUE(fw::os::CreateDirectory(file));
  IWSettings.DoFileScan = false;
  EXPECT_FALSE(SaveSettings(file));
  EXPECT_EQ(errors, std::vector<UnicodeString>{u"Error|Error when saving settings to file:\r\n" + file});
  EXPECT_TRUE(SettingsUnread());
  ASSERT_TRUE(fw::os::RemoveDirectory(file));
  ASSERT_TRUE(fw::os::RenameFile(aside, file));
  errors.clear();
  EXPECT_TRUE(SaveSettings(file));
  EXPECT_EQ(ReadFile(file), WithValue(stored, "DoFileScan", "0"));
  EXPECT_FALSE(SettingsUnread());
  EXPECT_TRUE(errors.empty());
}

// The page showed the default list, not the file's: a folder deleted that the file does
// not list leaves the file's list and its "Add all hard drives" as they are, and a folder
// added that the file lists already is not listed twice.
TEST_F(UnreadSettingsTest, FolderChangesMeetTheFilesOwnList) {
  const std::string drives =
      WithValue(StoredFile("1", "1", "1"), "Folders2Scan", Hex(Utf16File(u"D:\\\r\nE:\\")));
  const struct Case {
    const char* name;
    std::string stored;
    std::function<void()> change;
    std::string expected;
    bool allDrives;
    std::vector<UnicodeString> folders;
  } cases[] = {
      {"a folder deleted that the file does not list", drives,
       [] {
         IWSettings.ScanAllHardDrives = false;
         IWSettings.Folders2Scan->Delete(0);
       },
       drives, true, {u"D:\\", u"E:\\"}},
      {"a folder added that the file lists", StoredFile(), [] { IWSettings.Folders2Scan->Add(u"D:\\x"); },
       StoredFile(), false, {u"D:\\x", u"C:\\"}},
      // Added twice on the page: the person's own list holds it twice.
      {"a folder added twice that the file lists once", StoredFile(),
       [] {
         IWSettings.Folders2Scan->Add(u"D:\\x");
         IWSettings.Folders2Scan->Add(u"D:\\x");
       },
       WithValue(StoredFile(), "Folders2Scan", Hex(Utf16File(u"D:\\x\r\nC:\\\r\nD:\\x"))), false,
       {u"D:\\x", u"C:\\", u"D:\\x"}},
      // Deleted and added back: nothing changed.
      {"the shown folder deleted and added back", drives,
       [] {
         IWSettings.Folders2Scan->Delete(0);
         IWSettings.Folders2Scan->Add(u"C:\\");
       },
       drives, true, {u"D:\\", u"E:\\"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SaveChangeOverUnread(c.stored, c.change, c.expected);
    EXPECT_EQ(IWSettings.ScanAllHardDrives, c.allDrives);
    EXPECT_EQ(Lines(*IWSettings.Folders2Scan), c.folders);
  }
}

}  // namespace
}  // namespace altrovo
