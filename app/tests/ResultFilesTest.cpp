// The result files of the Databases folder: free names, saves that leave nothing partly
// written behind, the listing the review tree is built from and unreadable files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "app/DataModule_IW_DB_Unit1.h"
#include "app/Unit_ResultFiles.h"
#include "app/tests/AppTestSupport.h"
#include "app/tests/ResultFaultFiles.h"
#include "dbengine/core/CrvException.h"
#include "dbengine/sql/CrvSessions.h"
#include "framework/os/Os.h"

namespace altrovo {
namespace {

using testing::AppTest;
using testing::LogCapture;
using testing::SetWriteTime;
using testing::TempDir;
using testing::WriteFile;

class ResultFiles : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    crv::CrvSessionsInitialize();
    module_ = std::make_unique<TDataModule_IW_DB>(nullptr);
  }
  void TearDown() override {
    module_.reset();
    crv::CrvSessionsFinalize();
    AppTest::TearDown();
  }
  TempDir dir;
  std::unique_ptr<TDataModule_IW_DB> module_;
  TDataModule_IW_DB& module() { return *module_; }
};

TEST_F(ResultFiles, FreeNames) {
  struct Case {
    std::vector<const char16_t*> present;
    const char16_t* expected;
  };
  const std::vector<Case> cases = {
      {{}, u"Test.crv"},
      {{u"Test.crv"}, u"Test 1.crv"},
      {{u"Test.crv", u"Test 1.crv"}, u"Test 2.crv"},
      {{u"Test 1.crv"}, u"Test.crv"},
  };
  for (const Case& c : cases) {
    TempDir folder;
    for (const char16_t* name : c.present) WriteFile(folder / name, "x");
    EXPECT_EQ(FreeResultFileName(folder.Path(), u"Test"), c.expected);
  }
  EXPECT_EQ(FreeResultFileName(dir.Path(), u""), u".crv");
}

TEST_F(ResultFiles, SaveListAndReadBack) {
  LogCapture log;
  TIWInfoRecord info;
  info.ProtocolName = u"Setup: new/beta?";
  info.RegKeysAdded = 2;
  TIWRegChanges reg(1);
  reg[0].RootKey = u"HKEY_CURRENT_USER";
  reg[0].KeyName = u"Software\\T";
  reg[0].KeyChangeStatus = csAdded;
  // What a save killed part-way left under the same name is replaced, never listed.
  WriteFile(dir / u"Setup newbeta.crv.saving", "partial");
  SaveAnalysisFile(module(), dir / u"Setup newbeta.crv", info, reg, {});
  EXPECT_TRUE(fw::os::FileExists(dir / u"Setup newbeta.crv"));
  EXPECT_FALSE(fw::os::FileExists(dir / u"Setup newbeta.crv.saving"));

  // A damaged file and an interrupted save beside it.
  WriteFile(dir / u"Damaged.crv", std::string(9000, '\x5A'));
  WriteFile(dir / u"Other.crv.saving", "partial");
  TIWResultListing listing = ListResultFiles(dir.Path());
  ASSERT_TRUE(listing.FolderExists);
  ASSERT_EQ(listing.Files.size(), 2u);
  TIWResultNameReader reader(module());
  for (int round = 0; round < 2; ++round) {
    std::vector<TIWResultFile> files = reader.ReadNames(listing.Files);
    ASSERT_EQ(files.size(), 2u);
    for (const TIWResultFile& f : files) {
      if (f.FilePath == dir / u"Damaged.crv") {
        EXPECT_EQ(f.Name, u"");
        // The reason, for the user, in plain words: the engine's own text (its names and
        // error numbers) goes to the debug log.
        EXPECT_EQ(f.Failure, kDamagedResultReason);
      } else {
        EXPECT_EQ(f.Name, u"Setup: new/beta?");
        EXPECT_EQ(f.Failure, u"");
      }
    }
  }
  int reports = 0;
  for (const UnicodeString& line : log.Lines)
    if (line.find(u"Damaged.crv") != UnicodeString::npos) {
      ++reports;
      EXPECT_NE(line.find(u"Native error"), UnicodeString::npos) << fw::ToUtf8(line);
    }
  EXPECT_EQ(reports, 1);  // logged once, however often the tree is rebuilt

  EXPECT_EQ(UnreadableCaption(dir / u"Damaged.crv"), u"Damaged.crv (unreadable)");

  TIWInfoRecord back;
  ASSERT_TRUE(module().ReadInfo(dir / u"Setup newbeta.crv", back));
  EXPECT_EQ(back.RegKeysAdded, 2);

  // The fingerprint changes with the listing and only then.
  const std::uint64_t read = ListResultFiles(dir.Path()).Fingerprint;
  EXPECT_EQ(ListResultFiles(dir.Path()).Fingerprint, read);
  fw::os::DeleteFile(dir / u"Damaged.crv");
  EXPECT_NE(ListResultFiles(dir.Path()).Fingerprint, read);
  EXPECT_FALSE(ListResultFiles(dir / u"missing").FolderExists);
}

TEST_F(ResultFiles, FailedSaveLeavesNothing) {
  TIWInfoRecord info;
  info.ProtocolName = u"x";
  // A name that leads into a folder that does not exist cannot be created.
  const UnicodeString inMissingFolder = dir / u"missing" + fw::os::PathDelimiter() + u"x.crv";
  EXPECT_ANY_THROW(SaveAnalysisFile(module(), inMissingFolder, info, {}, {}));
  EXPECT_TRUE(ListResultFiles(dir.Path()).Files.empty());
  std::vector<fw::os::DirEntry> entries;
  fw::os::ListDirectory(dir.Path(), entries);
  EXPECT_TRUE(entries.empty());
}

// A save that fails late, while it writes the file list (its last part, after the file
// was created and the summary and the registry list were written), leaves neither a
// result file nor a partial one: the file takes its final name only once all is written.
TEST_F(ResultFiles, SaveFailingAtTheFileListLeavesNothing) {
  testing::TResultFaultFiles faults;
  TIWInfoRecord info;
  info.ProtocolName = u"Late";
  TIWRegChanges reg(1);
  reg[0].RootKey = u"HKEY_CURRENT_USER";
  reg[0].KeyName = u"Software\\Late";
  reg[0].KeyChangeStatus = csAdded;
  TIWFileChanges files(1);
  files[0].FolderName = u"C:\\Late\\";
  files[0].FolderChangeStatus = csAdded;
  for (const char16_t* name : {u"a.txt", u"b.txt", u"c.txt"}) {
    TIWFileSingleData& file = files[0].Files.emplace_back();
    file.FileName = name;
    file.FileChangeStatus = csAdded;
  }
  // Called before each file row only (the registry list has no values): from the first
  // file row on, every write to the disk fails.
  int fileRows = 0;
  ProcessMessagesHook = [&] {
    if (fileRows++ > 0) return;
    crv::testing::TFaultFile* file = faults.Open();
    ASSERT_NE(file, nullptr);
    file->CutMode = crv::testing::TFaultFile::Mode::Fail;
    file->AllowedWrites = file->Writes;
  };
  EXPECT_ANY_THROW(SaveAnalysisFile(module(), dir / u"Late.crv", info, reg, files));
  ProcessMessagesHook = nullptr;
  EXPECT_GE(fileRows, 1);  // it failed inside the file list
  EXPECT_FALSE(fw::os::FileExists(dir / u"Late.crv"));
  EXPECT_TRUE(ListResultFiles(dir.Path()).Files.empty());
  std::vector<fw::os::DirEntry> entries;
  fw::os::ListDirectory(dir.Path(), entries);
  EXPECT_TRUE(entries.empty());
}

// Why a save failed, as the dialog tells it: a full disk, a name too long for the system, a
// folder that is not there or cannot be written, each from the system error beneath the
// engine's error; every other error is a fault for the reporter. The real saves leave
// nothing behind.
TEST_F(ResultFiles, SaveFailuresAreToldByTheirCause) {
  TIWInfoRecord info;
  info.ProtocolName = u"x";
  struct Case {
    const char* what;
    std::function<void()> save;  // fails
    UnicodeString path;
    TIWSaveProblem expected;
  };
  // A save whose disk, from its first value row on, takes only part of each write (a full
  // disk) or fails each (a failing one).
  auto onFaultFiles = [&](crv::testing::TFaultFile::Mode mode, const UnicodeString& path) {
    return [&, mode, path] {
      testing::TResultFaultFiles files;
      ProcessMessagesHook = [&] {
        crv::testing::TFaultFile* file = files.Open();
        if (!file || file->CutMode != crv::testing::TFaultFile::Mode::None) return;
        file->CutMode = mode;
        file->AllowedWrites = file->Writes;
      };
      struct Unhook {
        ~Unhook() { ProcessMessagesHook = nullptr; }
      } unhook;
      TIWRegChanges reg(1);
      reg[0].RootKey = u"HKEY_CURRENT_USER";
      reg[0].KeyName = u"Software\\Full";
      reg[0].Values.emplace_back(u"v", csAdded);
      SaveAnalysisFile(module(), path, info, reg, {});
    };
  };
  auto engine = [](const char16_t* text) { return [text] { throw crv::ECrvException(30361, text); }; };
  const UnicodeString tooLong = dir / (UnicodeString(300, u'N') + u".crv");
  const UnicodeString missing = dir / u"missing" + fw::os::PathDelimiter() + u"x.crv";
  // A path that the system takes (below 260 characters) while the partial file's, 7
  // characters longer, it does not.
  const std::size_t room = 256 - (dir / u"").size();
  const UnicodeString partialTooLong = dir / (UnicodeString(room - 4, u'P') + u".crv");
  ASSERT_EQ(partialTooLong.size(), 256u);
  std::vector<Case> cases = {
      {"full disk", onFaultFiles(crv::testing::TFaultFile::Mode::Partial, dir / u"Full.crv"), dir / u"Full.crv",
       TIWSaveProblem::DiskFull},
      {"failing disk", onFaultFiles(crv::testing::TFaultFile::Mode::Fail, dir / u"Fail.crv"), dir / u"Fail.crv",
       TIWSaveProblem::Fault},
      {"name too long", [&] { SaveAnalysisFile(module(), tooLong, info, {}, {}); }, tooLong,
       TIWSaveProblem::NameTooLong},
      {"folder missing", [&] { SaveAnalysisFile(module(), missing, info, {}, {}); }, missing,
       TIWSaveProblem::FolderMissing},
      {"create refused", engine(u"Cannot create file: 'x' Error code: 5. ErrorMessage: Access denied"),
       dir / u"x.crv", TIWSaveProblem::CannotWrite},
      {"write-protected", engine(u"Cannot Write to file: 'x' Position = 0, ErrorCode:19. ErrorMessage: ."),
       dir / u"x.crv", TIWSaveProblem::CannotWrite},
      {"invalid name", engine(u"Cannot create file: 'x' Error code: 123. ErrorMessage: ."), dir / u"x.crv",
       TIWSaveProblem::InvalidName},
      {"partial file's path too long", engine(u"Cannot create file: 'x' Error code: 206. ErrorMessage: ."),
       partialTooLong, TIWSaveProblem::NameTooLong},
      {"partial file's path refused as a name", engine(u"Cannot create file: 'x' Error code: 123. ErrorMessage: ."),
       partialTooLong, TIWSaveProblem::NameTooLong},
      {"passed on by a data set", [] { throw crv::ECrvEngineError(-8, u"Cannot Write to file: 'x' ErrorCode:112."); },
       dir / u"x.crv", TIWSaveProblem::DiskFull},
      {"rename refused", [] { throw fw::EOSError(u"Could not save", fw::os::kErrorAccessDenied); }, dir / u"x.crv",
       TIWSaveProblem::CannotWrite},
      {"engine error without a system error", engine(u"Table is corrupted"), dir / u"x.crv", TIWSaveProblem::Fault},
      {"other system error", engine(u"Cannot create file: 'x' Error code: 32. ErrorMessage: ."), dir / u"x.crv",
       TIWSaveProblem::Fault},
      {"no engine error", [] { throw fw::Exception(u"Error code: 112"); }, dir / u"x.crv", TIWSaveProblem::Fault},
  };
#ifndef _WIN32
  // A disk that fills while the engine writes its commit journal, the first file a commit
  // writes: the journal's name leads to a device whose every write fails as on a full disk.
  const UnicodeString journalFull = dir / u"Journal.crv";
  if (fw::os::FileExists(u"/dev/full"))
    cases.push_back({"full disk under the commit journal",
                     [&] {
                       const std::string journal = fw::ToUtf8(journalFull + kPartialSaveSuffix + u"-journal");
                       ASSERT_EQ(::symlink("/dev/full", journal.c_str()), 0);
                       SaveAnalysisFile(module(), journalFull, info, {}, {});
                     },
                     journalFull, TIWSaveProblem::DiskFull});
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TIWSaveProblem problem = TIWSaveProblem::Fault;
    bool failed = false;
    try {
      c.save();
    } catch (const std::exception& e) {
      failed = true;
      problem = SaveProblem(e, c.path);
    }
    ASSERT_TRUE(failed);
    EXPECT_EQ(problem, c.expected);
    std::vector<fw::os::DirEntry> entries;
    fw::os::ListDirectory(dir.Path(), entries);
    EXPECT_TRUE(entries.empty()) << fw::ToUtf8(entries.front().Name);
  }

  // The message names the file and the cause, and says the analysis is kept.
  const UnicodeString path = dir / u"Full.crv";
  const struct {
    TIWSaveProblem problem;
    UnicodeString cause;
  } texts[] = {
      {TIWSaveProblem::DiskFull, u"The disk is full."},
      {TIWSaveProblem::NameTooLong, u"The name is too long"},
      {TIWSaveProblem::InvalidName, u"characters that a file name cannot hold"},
      {TIWSaveProblem::FolderMissing, u"The folder " + dir.Path() + u" does not exist."},
      {TIWSaveProblem::CannotWrite, u"The folder " + dir.Path() + u" cannot be written"},
  };
  for (const auto& t : texts) {
    const UnicodeString text = SaveProblemText(t.problem, path);
    EXPECT_EQ(text.rfind(u"The analysis could not be saved as " + path + u".", 0), 0u) << fw::ToUtf8(text);
    EXPECT_NE(text.find(t.cause), UnicodeString::npos) << fw::ToUtf8(text);
    EXPECT_NE(text.find(u"press Save to try again"), UnicodeString::npos) << fw::ToUtf8(text);
  }
  // A name too long to show whole is shown by its start, whole characters only.
  const UnicodeString longName = UnicodeString(59, u'N') + u"\U0001F600" + UnicodeString(240, u'N') + u".crv";
  const UnicodeString text = SaveProblemText(TIWSaveProblem::NameTooLong, dir / longName);
  EXPECT_EQ(text.rfind(u"The analysis could not be saved as " + dir.Path() + UnicodeString(59, u'N') + u"....", 0), 0u)
      << fw::ToUtf8(text);
}

// Names at the file system's limit of 255 characters a name: a save fails only on a name
// that one of the files it writes cannot have, and such a failure is told as a name too
// long, also where only the longest of them, the commit journal beside the partial file,
// is over the limit. The folder is a root, so that the whole paths stay short.
TEST_F(ResultFiles, ASaveFailingOnTheLengthOfANameIsToldAsANameTooLong) {
  TIWInfoRecord info;
  info.ProtocolName = u"x";
#ifdef _WIN32
  const UnicodeString folder = fw::os::GetTempFolder().substr(0, 3);  // the drive's root
#else
  const UnicodeString folder = u"/tmp/";
#endif
  const std::string tagText = "altrovo-" + std::to_string(fw::os::GetCurrentProcessId()) + "-";
  const UnicodeString tag(tagText.begin(), tagText.end());
  const std::size_t longestSuffix = UnicodeString(u".crv.saving-journal").size();
  for (std::size_t length = 234; length <= 252; ++length) {  // of the name before ".crv"
    SCOPED_TRACE(length);
    const UnicodeString path = folder + tag + UnicodeString(length - tag.size(), u'L') + u".crv";
    bool saved = true;
    TIWSaveProblem problem = TIWSaveProblem::Fault;
    try {
      SaveAnalysisFile(module(), path, info, {}, {});
    } catch (const std::exception& e) {
      saved = false;
      problem = SaveProblem(e, path);
    }
    if (saved) fw::os::DeleteFile(path);
    EXPECT_EQ(saved, length + longestSuffix <= 255);
    if (!saved) {
      EXPECT_EQ(problem, TIWSaveProblem::NameTooLong);
    }
    std::vector<fw::os::DirEntry> left;
    fw::os::ListDirectory(folder, left, tag + u"*");
    EXPECT_TRUE(left.empty()) << fw::ToUtf8(left.front().Name);
  }
}

// Why a file cannot be read, in plain words: a file that is not there, one the system
// does not let us open (with the system's own reason), and any other (damaged, cut short,
// empty, not a saved analysis at all).
TEST_F(ResultFiles, UnreadableFilesAreExplainedInPlainWords) {
  WriteFile(dir / u"Foreign.crv", "not a database at all");
  EXPECT_EQ(UnreadableReason(dir / u"Foreign.crv"), kDamagedResultReason);
  EXPECT_EQ(UnreadableReason(dir / u"Missing.crv"), kMissingResultReason);
  // Held open by another program that lets nobody else in.
  const fw::os::FileHandle other =
      fw::os::FileCreate(dir / u"Foreign.crv", fw::os::kGenericRead, 0, fw::os::Disposition::OpenExisting);
  ASSERT_NE(other, fw::os::kInvalidFile);
  const UnicodeString held = UnreadableReason(dir / u"Foreign.crv");
  fw::os::FileClose(other);
  EXPECT_EQ(held.rfind(u"The file cannot be opened: ", 0), 0u) << fw::ToUtf8(held);
  EXPECT_GT(held.size(), std::u16string_view(u"The file cannot be opened: ").size());
}

// A file whose analysis name cannot be read (a read of the file fails at any point of the
// name's reading, as on a damaged place) is listed as unreadable, never under an empty
// name as if it had none.
TEST_F(ResultFiles, ANameThatCannotBeReadListsTheFileAsUnreadable) {
  TIWInfoRecord info;
  info.ProtocolName = u"Named";
  const UnicodeString path = dir / u"Named.crv";
  SaveAnalysisFile(module(), path, info, {}, {});
  testing::TResultFaultFiles faults;
  TIWResultNameReader reader(module());
  ASSERT_EQ(reader.ReadNames({path})[0].Name, u"Named");
  const int reads = faults.Reads;
  ASSERT_GT(reads, 0);
  for (int from = 0; from < reads; ++from) {
    SCOPED_TRACE(from);
    faults.Reads = 0;
    faults.FailReadsFrom = from;
    const TIWResultFile file = reader.ReadNames({path})[0];
    EXPECT_EQ(faults.Reads > from, true);  // the failing read was reached
    if (file.Failure.empty()) {
      EXPECT_EQ(file.Name, u"Named");
    } else {
      EXPECT_EQ(file.Name, u"");
    }
    EXPECT_FALSE(file.Name.empty() && file.Failure.empty()) << "listed under an empty name";
  }
  faults.FailReadsFrom = -1;
  EXPECT_EQ(reader.ReadNames({path})[0].Name, u"Named");
}

// An analysis with one change of each kind, saved as the save dialog saves it.
void SaveSmallAnalysis(TDataModule_IW_DB& module, const UnicodeString& path, const UnicodeString& name) {
  TIWInfoRecord info;
  info.ProtocolName = name;
  info.FilesAdded = 1;
  info.RegKeysAdded = 1;
  TIWRegChanges reg(1);
  reg[0].RootKey = u"HKEY_CURRENT_USER";
  reg[0].KeyName = u"Software\\Kept";
  reg[0].KeyChangeStatus = csAdded;
  reg[0].Values.emplace_back(u"Path", csAdded);
  reg[0].Values[0].ValStr[1] = u"v";
  TIWFileChanges files(1);
  files[0].FolderName = u"C:\\Kept\\";
  files[0].FolderChangeStatus = csAdded;
  files[0].Files.emplace_back().FileName = u"a.txt";
  SaveAnalysisFile(module, path, info, reg, files);
}

// Lists the folder's result files and reviews each as the review page does, twice (as two
// activations of the window would): the sound files (by name) give what SaveSmallAnalysis
// saved, the others fail.
void ListAndReview(TDataModule_IW_DB& module, const UnicodeString& folder, const std::vector<UnicodeString>& sound,
                   const std::function<void(int)>& beforeRefresh = nullptr) {
  TIWResultNameReader names(module);
  for (int refresh = 0; refresh < 2; ++refresh) {
    if (beforeRefresh) beforeRefresh(refresh);
    for (const TIWResultFile& f : names.ReadNames(ListResultFiles(folder).Files)) {
      const UnicodeString name = fw::ExtractFileName(f.FilePath);
      SCOPED_TRACE(fw::ToUtf8(name) + " refresh " + std::to_string(refresh));
      const bool isSound = std::find(sound.begin(), sound.end(), name) != sound.end();
      if (isSound) {
        EXPECT_EQ(f.Name, u"Kept as it is");
        EXPECT_EQ(f.Failure, u"");
      } else if (name != u"Truncated.crv") {  // a truncated copy may still give its name
        EXPECT_NE(f.Failure, u"");
      }
      TIWQuietEngine quiet;
      TIWInfoRecord info;
      TIWRegChanges reg;
      TIWFileChanges files;
      if (!isSound) {
        try {
          module.ReadInfo(f.FilePath, info);
          module.ReadRegChanges(f.FilePath, reg);
          module.ReadFileChanges(f.FilePath, files);
        } catch (const std::exception&) {
        }
        continue;
      }
      try {
        ASSERT_TRUE(module.ReadInfo(f.FilePath, info));
        ASSERT_TRUE(module.ReadRegChanges(f.FilePath, reg));
        ASSERT_TRUE(module.ReadFileChanges(f.FilePath, files));
      } catch (const std::exception& e) {
        FAIL() << e.what();
      }
      EXPECT_EQ(info.ProtocolName, u"Kept as it is");
      EXPECT_EQ(info.FilesAdded, 1);
      ASSERT_EQ(reg.size(), 1u);
      ASSERT_EQ(reg[0].Values.size(), 1u);
      EXPECT_EQ(reg[0].Values[0].ValStr[1], u"v");
      ASSERT_EQ(files.size(), 1u);
      ASSERT_EQ(files[0].Files.size(), 1u);
      EXPECT_EQ(files[0].Files[0].FileName, u"a.txt");
    }
  }
}

// What each file of the folder holds, and its time stamp.
std::map<UnicodeString, std::pair<std::string, std::uint64_t>> FolderState(const UnicodeString& folder) {
  std::map<UnicodeString, std::pair<std::string, std::uint64_t>> state;
  std::vector<fw::os::DirEntry> entries;
  fw::os::ListDirectory(folder, entries);
  for (const fw::os::DirEntry& e : entries) state[e.Name] = {testing::ReadFile(folder + e.Name), e.LastWriteTime};
  return state;
}

constexpr std::uint64_t kLongAgo = 126227808000000000ULL;  // 2001-01-01 00:00 UTC

// Listing the saved analyses and reviewing them write nothing to any of them: every result
// file, sound, foreign, cut short or empty, keeps its bytes and its time stamp.
TEST_F(ResultFiles, ListingAndReviewingWriteNothing) {
  SaveSmallAnalysis(module(), dir / u"Good.crv", u"Kept as it is");
  SaveSmallAnalysis(module(), dir / u"Other.crv", u"Kept as it is");
  const std::string good = testing::ReadFile(dir / u"Good.crv");
  WriteFile(dir / u"Foreign.crv", std::string(9000, '\x5A'));
  WriteFile(dir / u"Truncated.crv", good.substr(0, good.size() / 2));
  WriteFile(dir / u"Empty.crv", "");
  for (const UnicodeString& path : ListResultFiles(dir.Path()).Files) ASSERT_NO_FATAL_FAILURE(SetWriteTime(path, kLongAgo));
  const auto before = FolderState(dir.Path());
  ASSERT_EQ(before.size(), 5u);
  ListAndReview(module(), dir.Path(), {u"Good.crv", u"Other.crv"});
  EXPECT_TRUE(FolderState(dir.Path()) == before) << "a file was written to";
  for (const auto& [name, content] : FolderState(dir.Path()))
    EXPECT_EQ(content.second, kLongAgo) << fw::ToUtf8(name) << " has a new time stamp";
}

// A saved analysis is listed and read in full while another program reads it (and lets
// others only read it), and when it is marked read-only; the file stays as it was, and the
// next save writes as before.
TEST_F(ResultFiles, HeldAndReadOnlyFilesAreListedAndReviewed) {
  SaveSmallAnalysis(module(), dir / u"Held.crv", u"Kept as it is");
  SaveSmallAnalysis(module(), dir / u"ReadOnly.crv", u"Kept as it is");
  for (const UnicodeString& path : ListResultFiles(dir.Path()).Files) ASSERT_NO_FATAL_FAILURE(SetWriteTime(path, kLongAgo));
  const auto before = FolderState(dir.Path());
  const fw::os::FileHandle reader = fw::os::FileCreate(dir / u"Held.crv", fw::os::kGenericRead, fw::os::kShareRead,
                                                       fw::os::Disposition::OpenExisting);
  ASSERT_NE(reader, fw::os::kInvalidFile);
  // Marked read-only after a first refresh, which reads it as any other.
  ListAndReview(module(), dir.Path(), {u"Held.crv", u"ReadOnly.crv"}, [&](int refresh) {
    if (refresh == 1) {
      ASSERT_TRUE(fw::os::SetFileAttributes(dir / u"ReadOnly.crv", fw::os::kAttrReadOnly));
    }
  });
  fw::os::FileClose(reader);
  EXPECT_TRUE(FolderState(dir.Path()) == before) << "a file was written to";
  EXPECT_NE(fw::os::GetFileAttributes(dir / u"ReadOnly.crv") & fw::os::kAttrReadOnly, 0u);
  fw::os::SetFileAttributes(dir / u"ReadOnly.crv", fw::os::kAttrNormal);

  // Reading a file marked read-only left the module able to write.
  SaveSmallAnalysis(module(), dir / u"After.crv", u"After");
  UnicodeString after;
  ASSERT_TRUE(module().ReadProtocolName(dir / u"After.crv", after));
  EXPECT_EQ(after, u"After");
}

}  // namespace
}  // namespace altrovo
