// The folder snapshot on real folders in the temporary folder: two passes around a set of
// changes, the comparison and the file change list.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <map>
#include <regex>

#include "app/Unit_FileCompare.h"
#include "app/tests/AppTestSupport.h"
#include "app/tests/LocalZone.h"
#include "framework/os/tests/FolderLink.h"
#include "framework/rtl/DateUtils.h"

namespace altrovo {
namespace {

using testing::AppTest;
using testing::LogCapture;
using testing::PinnedLocalZone;
using testing::SetWriteTime;
using testing::TempDir;
using testing::WriteFile;

// UTC file times (100 ns since 1601), worked out apart from the code, and the local times
// they are in the pinned zone.
constexpr std::uint64_t kSummerNoon = 132682268967890000ULL;  // 2021-06-15 10:34:56.789 UTC, 12:34:56.789 CEST
constexpr std::uint64_t kNewYear = 125911548000000000ULL;     // 1999-12-31 23:00 UTC, 2000-01-01 00:00 CET
constexpr std::uint64_t kLastSummerSecond = 132801155990000000ULL;  // 2021-10-31 00:59:59 UTC, 02:59:59 CEST
constexpr std::uint64_t kFirstWinterSecond = 132801156000000000ULL;  // 2021-10-31 01:00:00 UTC, 02:00:00 CET

// Sorted by what follows the status.
std::vector<std::string> Sorted(std::vector<std::string> lines) {
  std::sort(lines.begin(), lines.end(), [](const std::string& a, const std::string& b) {
    return a.substr(2) < b.substr(2) || (a.substr(2) == b.substr(2) && a < b);
  });
  return lines;
}

fw::Int64 Ms(fw::TDateTime t) { return fw::DateTimeToMilliseconds(t); }

// Every change record and file as "status folder" and "status folder|file" lines, siblings
// sorted (the file system lists them in an order of its own).
std::vector<std::string> Describe(const TIWFileChanges& changes, const UnicodeString& base) {
  std::vector<std::string> lines;
  for (const TIWFileChangeRecord& r : changes) {
    UnicodeString relative = r.FolderName.substr(std::min(base.size(), r.FolderName.size()));
    std::replace(relative.begin(), relative.end(), u'\\', u'/');
    const std::string folder = fw::ToUtf8(relative);
    lines.push_back(std::to_string(r.FolderChangeStatus) + " " + folder);
    for (const TIWFileSingleData& f : r.Files)
      lines.push_back(std::to_string(f.FileChangeStatus) + " " + folder + "|" + fw::ToUtf8(f.FileName));
  }
  return Sorted(lines);
}

class FileCompareTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    ASSERT_EQ(zone.Problem, "");
    scan = dir / u"scan";
    delim = fw::os::PathDelimiter();
    ASSERT_TRUE(fw::os::CreateDirectory(scan));
  }
  UnicodeString In(std::u16string_view relative) const {
    UnicodeString path = scan + delim + UnicodeString(relative);
    std::replace(path.begin(), path.end(), u'/', delim);
    return path;
  }
  void Make(std::u16string_view relative, std::string_view bytes = "data") {
    WriteFile(In(relative), bytes);
    SetWriteTime(In(relative), baseTime);
  }
  void MakeFolder(std::u16string_view relative) { ASSERT_TRUE(fw::os::CreateDirectory(In(relative))); }
  void Analyse(wexkit::TWideStringList& list) {
    ASSERT_TRUE(ScanFolderList(list, 1));
    ASSERT_TRUE(CompareFiles());
    ASSERT_TRUE(BuildFileChanges());
  }

  PinnedLocalZone zone;
  TempDir dir;
  UnicodeString scan;
  char16_t delim = u'\\';
  std::uint64_t baseTime = kSummerNoon;
};

TEST_F(FileCompareTest, TwoPassesAroundChangesListExactlyTheChanges) {
  LogCapture log;
  Make(u"keep.txt");
  Make(u"touched.txt");
  Make(u"grown.txt");
  Make(u"attrib.txt");
  Make(u"gone.txt");
  MakeFolder(u"Old");
  Make(u"Old/a.txt");
  MakeFolder(u"Sub");
  Make(u"Sub/b.txt");
  wexkit::TWideStringList list;
  list.NormalForm = wexkit::nfNone;
  list.Add(scan);  // no trailing delimiter: added and stored back
  list.Add(dir / u"later");
  ASSERT_TRUE(ScanFolderList(list, 0));
  EXPECT_EQ(list[0], scan + delim);
  EXPECT_EQ(list[1], dir / u"later" + delim);
  ASSERT_EQ(TopFolders.size(), 1u);
  EXPECT_EQ(TopFolders[0]->Name, scan + delim);
  const TIWFolder* sub = FindChildFolder(*TopFolders[0], scan + delim + u"sub" + delim);
  ASSERT_NE(sub, nullptr);
  EXPECT_EQ(sub->Name, u"Sub");
  EXPECT_EQ(sub->ChangeStatus, csDeleted);
  ASSERT_EQ(sub->Files.size(), 1u);
  const TIWFileSingleData& b = sub->Files[0];
  EXPECT_EQ(b.FileSize[0], 4);
  EXPECT_EQ(Ms(b.ModifiedTime[0]), Ms(fw::EncodeDateTime(2021, 6, 15, 12, 34, 56, 789)));
  EXPECT_EQ(b.ModifiedTimeStr[0], fw::DateTimeToStr(b.ModifiedTime[0], IWFormatSettings));
  EXPECT_EQ(b.FileSize[1], 0);

  SetWriteTime(In(u"touched.txt"), baseTime + 10000);  // one millisecond later
  Make(u"grown.txt", "more data");
  ASSERT_TRUE(fw::os::SetFileAttributes(In(u"attrib.txt"), fw::os::kAttrReadOnly));
  ASSERT_TRUE(fw::os::DeleteFile(In(u"gone.txt")));
  ASSERT_TRUE(fw::os::DeleteFile(In(u"Old/a.txt")));
  ASSERT_TRUE(fw::os::RemoveDirectory(In(u"Old")));
  Make(u"Sub/new.txt");
  MakeFolder(u"New");
  Make(u"New/c.txt");
  ASSERT_TRUE(fw::os::CreateDirectory(dir / u"later"));
  WriteFile(dir / u"later" + delim + u"d.txt", "d");

  log.Lines.clear();
  Analyse(list);

  const UnicodeString top = scan + delim;
  EXPECT_EQ(FileChanges.front().FolderName, top);
  EXPECT_EQ(Describe(FileChanges, dir.Path()),
            Sorted({
                "0 scan/", "2 scan/|gone.txt", "3 scan/|grown.txt", "3 scan/|touched.txt",
                "1 scan/New/", "1 scan/New/|c.txt", "2 scan/Old/", "2 scan/Old/|a.txt", "0 scan/Sub/",
                "1 scan/Sub/|new.txt", "1 later/", "1 later/|d.txt"}));
  for (const TIWFileChangeRecord& r : FileChanges) {
    for (const TIWFileSingleData& f : r.Files) {
      if (f.FileName == u"grown.txt") {
        EXPECT_EQ(f.FileSize[0], 4);
        EXPECT_EQ(f.FileSize[1], 9);
        EXPECT_EQ(f.ModifiedTime[0], f.ModifiedTime[1]);
      }
      if (f.FileName == u"new.txt") {
        EXPECT_EQ(f.FileSize[0], 0);
        EXPECT_EQ(f.ModifiedTimeStr[0], u"");
        EXPECT_EQ(f.FileSize[1], 4);
      }
      if (f.FileName == u"a.txt") {
        EXPECT_EQ(f.AttribStr[1], u"");
      }
    }
  }
  EXPECT_TRUE(TopFolders.empty());

  ASSERT_EQ(log.Lines.size(), 6u);
  EXPECT_TRUE(std::regex_match(fw::ToUtf8(log.Lines[1]), std::regex("Folders scanned in [0-9]+ Milliseconds")));
  EXPECT_TRUE(std::regex_match(fw::ToUtf8(log.Lines[3]), std::regex("Files compared in [0-9]+ Milliseconds")));
  EXPECT_TRUE(std::regex_match(fw::ToUtf8(log.Lines[5]), std::regex("File changes copied in [0-9]+ Milliseconds")));
}

// Every folder's file records fill their block exactly after either pass: a snapshot
// holds a record per file for as long as it is kept, and room no file uses is memory the
// whole time.
TEST_F(FileCompareTest, EachFolderKeepsNoRoomBeyondItsFiles) {
  for (int i = 0; i < 20; ++i) Make(u"f" + fw::IntToStr(i) + u".txt");
  MakeFolder(u"Sub");
  Make(u"Sub/a.txt");
  MakeFolder(u"Few");
  Make(u"Few/only.txt");
  wexkit::TWideStringList list;
  list.Add(scan + delim);
  const std::function<void(const TIWFolder&, const char*)> expectExact = [&](const TIWFolder& f, const char* when) {
    EXPECT_EQ(f.Files.capacity(), f.Files.size()) << when << " " << fw::ToUtf8(f.Path);
    for (const auto& child : f.Children) expectExact(*child, when);
  };
  ASSERT_TRUE(ScanFolderList(list, 0));
  ASSERT_EQ(TopFolders.size(), 1u);
  expectExact(*TopFolders[0], "pass 0");
  ASSERT_EQ(TopFolders[0]->Files.size(), 20u);

  Make(u"added.txt");
  Make(u"Sub/b.txt");
  Make(u"Sub/c.txt");
  ASSERT_TRUE(fw::os::DeleteFile(In(u"Few/only.txt")));
  ASSERT_TRUE(ScanFolderList(list, 1));
  expectExact(*TopFolders[0], "pass 1");
  EXPECT_EQ(TopFolders[0]->Files.size(), 21u);
  const TIWFolder* sub = FindChildFolder(*TopFolders[0], scan + delim + u"Sub" + delim);
  ASSERT_NE(sub, nullptr);
  EXPECT_EQ(sub->Files.size(), 3u);
}

TEST_F(FileCompareTest, AnAnalysisRunAgainAfterACancelledOneReportsAdditions) {
  Make(u"a.txt");
  Make(u"b.txt");
  MakeFolder(u"Sub");
  Make(u"Sub/c.txt");
  wexkit::TWideStringList list;
  list.Add(scan);
  ASSERT_TRUE(ScanFolderList(list, 0));
  Make(u"z-new.txt");
  MakeFolder(u"Sub/Added");
  Make(u"Sub/Added/e.txt");
  ASSERT_TRUE(fw::os::DeleteFile(In(u"b.txt")));

  // Cancelled at the first file of the second pass: the top folder's files are finished,
  // the sub-folders are not entered.
  ProcessMessagesHook = [] { IWSettings.Cancel = true; };
  EXPECT_FALSE(ScanFolderList(list, 1));
  ProcessMessagesHook = nullptr;
  IWSettings.Cancel = false;
  Analyse(list);
  EXPECT_EQ(Describe(FileChanges, dir.Path()),
            Sorted({"0 scan/", "2 scan/|b.txt", "1 scan/|z-new.txt", "1 scan/Sub/Added/",
                                      "1 scan/Sub/Added/|e.txt"}));
}

TEST_F(FileCompareTest, AFolderListedTwiceIsFoundOnceInTheSecondPass) {
  Make(u"a.txt");
  wexkit::TWideStringList list;
  list.Add(scan + delim);
  list.Add(scan + delim);
  ASSERT_TRUE(ScanFolderList(list, 0));
  EXPECT_EQ(TopFolders.size(), 2u);
  Analyse(list);
  ASSERT_EQ(FileChanges.size(), 1u);
  EXPECT_EQ(FileChanges[0].FolderChangeStatus, csDeleted);
  ASSERT_EQ(FileChanges[0].Files.size(), 1u);
  EXPECT_EQ(FileChanges[0].Files[0].FileChangeStatus, csDeleted);
}

TEST_F(FileCompareTest, CancelStopsAtTheNextFolderAndMissingFoldersAreSkipped) {
  MakeFolder(u"Sub");
  Make(u"Sub/a.txt");
  Make(u"top.txt");
  wexkit::TWideStringList list;
  list.Add(dir / u"missing");
  list.Add(scan);
  int calls = 0;
  ProcessMessagesHook = [&] {
    ++calls;
    IWSettings.Cancel = true;
  };
  EXPECT_FALSE(ScanFolderList(list, 0));
  EXPECT_EQ(calls, 1);
  ASSERT_EQ(TopFolders.size(), 1u);
  EXPECT_EQ(TopFolders[0]->Files.size(), 1u);
  EXPECT_TRUE(TopFolders[0]->Children.empty());
}

// Links to other places (junctions, symbolic links; Wine's links to Unix folders) are
// folders of their own but never entered: a link back to a folder that holds it would
// lead round and round, and links out would reach whole other trees.
TEST_F(FileCompareTest, LinksToFoldersAreRecordedButNeverEntered) {
  MakeFolder(u"a");
  Make(u"a/file.txt");
  MakeFolder(u"a/sub");
  Make(u"a/sub/inner.txt");
  fw::os::testing::FolderLink back(In(u"a/back"), u"..");
  if (!back) GTEST_SKIP() << "no folder links on this system";
  wexkit::TWideStringList list;
  list.Add(In(u"a"));
  ASSERT_TRUE(ScanFolderList(list, 0));

  std::vector<std::string> folders;
  std::function<void(const TIWFolder&)> walk = [&](const TIWFolder& f) {
    UnicodeString relative = f.Path.substr(std::min(scan.size() + 1, f.Path.size()));
    std::replace(relative.begin(), relative.end(), u'\\', u'/');
    folders.push_back(fw::ToUtf8(relative) + " " + std::to_string(f.Files.size()) + " files");
    for (const auto& child : f.Children) walk(*child);
  };
  ASSERT_EQ(TopFolders.size(), 1u);
  walk(*TopFolders[0]);
  EXPECT_EQ(Sorted(folders), Sorted({"a/ 1 files", "a/back/ 0 files", "a/sub/ 1 files"}));
  const TIWFolder* link = FindChildFolder(*TopFolders[0], In(u"a/back") + delim);
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(link->Name, u"back");
  EXPECT_TRUE(link->Children.empty());

  // A link made between the passes is an added folder, with nothing in it.
  fw::os::testing::FolderLink again(In(u"a/again"), u".");
  ASSERT_TRUE(again);
  Analyse(list);
  EXPECT_EQ(Describe(FileChanges, dir.Path()), Sorted({"1 scan/a/again/"}));
}

// Every file's time text is the formatting of its own time: files of one second share it,
// exactly midnight shows the date alone, and a format that shows milliseconds tells apart
// the files of one second.
TEST_F(FileCompareTest, TimeTextsAreTheirTimesFormatted) {
  const std::uint64_t ms = 10000;
  const std::pair<const char16_t*, std::uint64_t> files[] = {
      {u"a.txt", kSummerNoon},           {u"b.txt", kSummerNoon + ms},       {u"c.txt", kSummerNoon + 1000 * ms},
      {u"d.txt", kNewYear},              {u"e.txt", kNewYear + ms},          {u"f.txt", kLastSummerSecond},
      {u"g.txt", kFirstWinterSecond},    {u"h.txt", kSummerNoon + 2 * ms},   {u"i.txt", kNewYear + 999 * ms},
  };
  for (const auto& [name, time] : files) {
    Make(name);
    SetWriteTime(In(name), time);
  }
  const fw::TFormatSettings saved = IWFormatSettings;
  struct Restore {
    const fw::TFormatSettings& saved;
    ~Restore() { IWFormatSettings = saved; }
  } restore{saved};
  for (const char16_t* timeFormat : {u"hh:nn:ss", u"hh:nn:ss.zzz"}) {
    IWFormatSettings.LongTimeFormat = timeFormat;
    wexkit::TWideStringList list;
    list.NormalForm = wexkit::nfNone;
    list.Add(scan);
    ASSERT_TRUE(ScanFolderList(list, 0));
    ASSERT_EQ(TopFolders.size(), 1u);
    ASSERT_EQ(TopFolders[0]->Files.size(), std::size(files));
    std::map<UnicodeString, UnicodeString> texts;
    for (const TIWFileSingleData& f : TopFolders[0]->Files) {
      EXPECT_EQ(f.ModifiedTimeStr[0], fw::DateTimeToStr(f.ModifiedTime[0], IWFormatSettings)) << fw::ToUtf8(f.FileName);
      texts[f.FileName] = f.ModifiedTimeStr[0];
    }
    const bool milliseconds = timeFormat[8] == u'.';
    EXPECT_EQ(texts[u"a.txt"] == texts[u"b.txt"], !milliseconds);
    // Files of one second keep one text between them, and files with the same attributes
    // one attribute text.
    auto file = [&](std::u16string_view name) -> const TIWFileSingleData& {
      return TopFolders[0]->Files[static_cast<std::size_t>(FindFile(*TopFolders[0], name))];
    };
    const TIWFileSingleData& a = file(u"a.txt");
    const TIWFileSingleData& b = file(u"b.txt");
    const TIWFileSingleData& h = file(u"h.txt");
    EXPECT_EQ(&a.ModifiedTimeStr[0].Str() == &b.ModifiedTimeStr[0].Str(), !milliseconds);
    EXPECT_EQ(&b.ModifiedTimeStr[0].Str() == &h.ModifiedTimeStr[0].Str(), !milliseconds);
    EXPECT_EQ(a.AttribStr[0], AttribLetters(a.Attrib[0]));
    if (a.Attrib[0] == h.Attrib[0] && !a.AttribStr[0].empty()) {
      EXPECT_EQ(&a.AttribStr[0].Str(), &h.AttribStr[0].Str());
    }
    EXPECT_NE(texts[u"a.txt"], texts[u"c.txt"]);
    EXPECT_EQ(texts[u"d.txt"], fw::DateToStr(fw::EncodeDate(2000, 1, 1), IWFormatSettings));
    EXPECT_NE(texts[u"d.txt"], texts[u"e.txt"]);
  }
}

// Every folder and file record of the tree, both sides, as one line each, sorted.
std::vector<std::string> DescribeTree(const UnicodeString& base) {
  std::vector<std::string> lines;
  std::function<void(const TIWFolder&)> walk = [&](const TIWFolder& folder) {
    const std::string path = fw::ToUtf8(folder.Path.substr(std::min(base.size(), folder.Path.size())));
    lines.push_back(std::to_string(folder.ChangeStatus) + " " + path + " " + fw::ToUtf8(folder.Name));
    for (const TIWFileSingleData& f : folder.Files) {
      std::string line = std::to_string(f.FileChangeStatus) + " " + path + "|" + fw::ToUtf8(f.FileName);
      for (int side = 0; side < 2; ++side)
        line += "|" + std::to_string(f.FileSize[side]) + "," + std::to_string(Ms(f.ModifiedTime[side])) + "," +
                fw::ToUtf8(f.ModifiedTimeStr[side]) + "," + std::to_string(f.Attrib[side]) + "," +
                fw::ToUtf8(f.AttribStr[side]);
      lines.push_back(line);
    }
    for (const auto& child : folder.Children) walk(*child);
  };
  for (const auto& top : TopFolders) walk(*top);
  return Sorted(lines);
}

// A snapshot taken again replaces the tree of an earlier one: folders that grew, shrank,
// went or came get the records a snapshot taken afresh gets, and the second pass and the
// change list follow from them.
TEST_F(FileCompareTest, ASnapshotTakenAgainEqualsOneTakenAfresh) {
  MakeFolder(u"Few");
  MakeFolder(u"Many");
  MakeFolder(u"Gone");
  for (int i = 0; i < 3; ++i) Make(u"Few/f" + fw::IntToStr(i) + u".txt");
  for (int i = 0; i < 40; ++i) Make(u"Many/m" + fw::IntToStr(i) + u".txt");
  Make(u"Gone/g.txt");
  wexkit::TWideStringList list;
  list.NormalForm = wexkit::nfNone;
  list.Add(scan);
  ASSERT_TRUE(ScanFolderList(list, 0));

  // Few grows past its old room, Many shrinks, Gone goes, New comes.
  for (int i = 3; i < 60; ++i) Make(u"Few/f" + fw::IntToStr(i) + u".txt", "grown");
  for (int i = 0; i < 30; ++i) ASSERT_TRUE(fw::os::DeleteFile(In(u"Many/m" + fw::IntToStr(i) + u".txt")));
  ASSERT_TRUE(fw::os::DeleteFile(In(u"Gone/g.txt")));
  ASSERT_TRUE(fw::os::RemoveDirectory(In(u"Gone")));
  MakeFolder(u"New");
  for (int i = 0; i < 12; ++i) Make(u"New/n" + fw::IntToStr(i) + u".txt");
  SetWriteTime(In(u"New/n5.txt"), kNewYear);

  ASSERT_TRUE(ScanFolderList(list, 0));
  const std::vector<std::string> again = DescribeTree(dir.Path());
  DisposeFolderTree();
  ASSERT_TRUE(ScanFolderList(list, 0));
  EXPECT_EQ(again, DescribeTree(dir.Path()));
  EXPECT_EQ(again.size(), 4u + 60 + 10 + 12);  // folders and files

  ASSERT_TRUE(ScanFolderList(list, 0));  // and once more over that one
  EXPECT_EQ(again, DescribeTree(dir.Path()));
  Make(u"Many/added.txt");
  Make(u"Few/f0.txt", "changed");
  Analyse(list);
  EXPECT_EQ(Describe(FileChanges, dir.Path()),
            Sorted({"0 scan/Few/", "3 scan/Few/|f0.txt", "0 scan/Many/", "1 scan/Many/|added.txt"}));
}

TEST_F(FileCompareTest, CompareLooksAtSizeAndTimeOnly) {
  TIWFolder folder;
  auto file = [&](const char16_t* name, Byte status, Int64 size1, TDateTime time1, Cardinal attrib1) {
    TIWFileSingleData f;
    f.FileName = name;
    f.FileChangeStatus = status;
    f.FileSize = {10, size1};
    f.ModifiedTime = {100.5, time1};
    f.Attrib = {0x20, attrib1};
    folder.Files.push_back(f);
  };
  file(u"same", csUnchanged, 10, 100.5, 0x20);
  file(u"attrib", csUnchanged, 10, 100.5, 0x21);
  file(u"size", csUnchanged, 11, 100.5, 0x20);
  file(u"time", csUnchanged, 10, 100.6, 0x20);
  file(u"added", csAdded, 11, 100.6, 0x20);
  CompareFolder(folder);
  const std::vector<Byte> expected = {csUnchanged, csUnchanged, csModified, csModified, csAdded};
  for (std::size_t i = 0; i < expected.size(); ++i)
    EXPECT_EQ(folder.Files[i].FileChangeStatus, expected[i]) << fw::ToUtf8(folder.Files[i].FileName);
}

TEST(FileCompareHelpersTest, AttributeLetters) {
  EXPECT_EQ(AttribLetters(0), u"");
  EXPECT_EQ(AttribLetters(0x01), u"R");
  EXPECT_EQ(AttribLetters(0x27), u"RHSA");
  EXPECT_EQ(AttribLetters(0x22), u"HA");
  EXPECT_EQ(AttribLetters(0x80 | 0x10 | 0x100), u"");
}

TEST(FileCompareHelpersTest, FileTimesAreShownInLocalTimeByTheRulesOfTheirDay) {
  PinnedLocalZone zone;
  ASSERT_EQ(zone.Problem, "");
  // Sub-millisecond parts are cut off, as the calendar fields hold milliseconds only.
  EXPECT_EQ(Ms(FileTimeToLocalDateTime(kSummerNoon + 9999)), Ms(fw::EncodeDateTime(2021, 6, 15, 12, 34, 56, 789)));
  EXPECT_EQ(Ms(FileTimeToLocalDateTime(kNewYear)), Ms(fw::EncodeDate(2000, 1, 1)));
  // The hour the clocks go back: one UTC second apart, an hour less one second back.
  EXPECT_EQ(Ms(FileTimeToLocalDateTime(kLastSummerSecond)), Ms(fw::EncodeDateTime(2021, 10, 31, 2, 59, 59, 0)));
  EXPECT_EQ(Ms(FileTimeToLocalDateTime(kFirstWinterSecond)), Ms(fw::EncodeDateTime(2021, 10, 31, 2, 0, 0, 0)));
}

}  // namespace
}  // namespace altrovo
