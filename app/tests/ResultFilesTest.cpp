// The result files of the Databases folder: free names, saves that leave nothing partly
// written behind, the listing the review tree is built from and unreadable files.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "app/DataModule_IW_DB_Unit1.h"
#include "app/Unit_ResultFiles.h"
#include "app/tests/AppTestSupport.h"
#include "app/tests/ResultFaultFiles.h"
#include "dbengine/sql/CrvSessions.h"
#include "framework/os/Os.h"

namespace altrovo {
namespace {

using testing::AppTest;
using testing::LogCapture;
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
        EXPECT_FALSE(f.Failure.empty());  // the reason, for the user
      } else {
        EXPECT_EQ(f.Name, u"Setup: new/beta?");
        EXPECT_EQ(f.Failure, u"");
      }
    }
  }
  int reports = 0;
  for (const UnicodeString& line : log.Lines) reports += line.find(u"Damaged.crv") != UnicodeString::npos;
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

}  // namespace
}  // namespace altrovo
