// The result database module: an analysis saved and read back, the file it makes (the
// password, the cipher, the page size, the five tables and their indexes), the edge cases
// of its readers and writers, and damaged or foreign files.
#include <gtest/gtest.h>

#include "dbengine/sql/CrvQuery.h"

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "app/DataModule_IW_DB_Unit1.h"
#include "app/Unit_RegistryCompare.h"
#include "app/tests/AppTestSupport.h"
#include "app/tests/ResultFaultFiles.h"
#include "dbengine/core/CrvException.h"
#include "dbengine/sql/CrvDatabase.h"
#include "dbengine/sql/CrvSessions.h"
#include "dbengine/sql/CrvTable.h"
#include "dbengine/storage/CrvDiskPageManager.h"
#include "framework/db/FieldDefs.h"
#include "framework/rtl/StringLists.h"

namespace altrovo {
namespace {

using testing::AppTest;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// ---- Building and comparing analyses ----------------------------------------------------------

std::unique_ptr<fw::TStringList> Lines(std::initializer_list<const char16_t*> lines) {
  auto list = std::make_unique<fw::TStringList>();
  for (const char16_t* l : lines) list->Add(l);
  return list;
}

TIWRegChanges SampleRegChanges() {
  TIWRegChanges changes;
  TIWRegChangeRecord& added = changes.emplace_back();
  added.RootKey = u"HKEY_LOCAL_MACHINE";
  added.KeyName = u"SOFTWARE\\Vendor\\Caf\u00e9 \u65e5\u672c";
  added.KeyChangeStatus = csAdded;
  {
    TIWRegSingleValue& v = added.Values.emplace_back(u"Path", csAdded);
    v.DataType[1] = rtExpandSz;
    v.ValStr[1] = u"%ProgramFiles%\\Vendor";
    v.DataSize[1] = 44;
  }
  {
    // Raw bytes with every value a byte can have, including zeros, on both sides.
    TIWRegSingleValue& v = added.Values.emplace_back(u"Blob", csModified);
    for (int s = 0; s < 2; ++s) {
      v.DataType[s] = rtBinary;
      v.ValBytes[s].resize(256 + s);
      for (int b = 0; b < 256 + s; ++b) v.ValBytes[s][b] = static_cast<Byte>((b * 7 + s) & 0xFF);
      v.DataSize[s] = static_cast<Cardinal>(v.ValBytes[s].size());
      v.ValBytesHexStr[s] = BytesToHexStr(v.ValBytes[s]);
    }
  }
  {
    // A number with the top bit set, and an empty byte array on side 0.
    TIWRegSingleValue& v = added.Values.emplace_back(u"Flags", csModified);
    v.DataType = {rtBinary, rtDword};
    v.DataSize = {0, 4};
    v.ValDWORD[1] = 0xFFFFFFFEu;
    v.ValBytes[1] = {1, 2, 3, 4};
  }
  {
    TIWRegSingleValue& v = added.Values.emplace_back(u"List", csModified);
    v.DataType = {rtMultiSz, rtMultiSz};
    v.ValMulti[0] = Lines({u"one", u"two", u"three"});
    v.ValMulti[1] = Lines({u"one", u"", u"\u00fcber"});
    for (int s = 0; s < 2; ++s) v.ValMultiHexStr[s] = MultiToHexStr(*v.ValMulti[s]);
  }
  // A key without values, then a deleted one with a nameless default value.
  TIWRegChangeRecord& bare = changes.emplace_back();
  bare.RootKey = u"HKEY_CURRENT_USER";
  bare.KeyName = u"Software\\Empty";
  bare.KeyChangeStatus = csAdded;
  TIWRegChangeRecord& deleted = changes.emplace_back();
  deleted.RootKey = u"HKEY_CURRENT_USER";
  deleted.KeyName = u"Software\\Gone";
  deleted.KeyChangeStatus = csDeleted;
  TIWRegSingleValue& def = deleted.Values.emplace_back(u"", csDeleted);
  def.DataType[0] = rtSz;
  def.ValStr[0] = u"old";
  return changes;
}

TIWFileChanges SampleFileChanges() {
  TIWFileChanges changes;
  TIWFileChangeRecord& folder = changes.emplace_back();
  folder.FolderName = u"C:\\Program Files\\Vendor\\";
  folder.FolderChangeStatus = csAdded;
  {
    TIWFileSingleData& f = folder.Files.emplace_back();
    f.FileName = u"big.dat";
    f.FileChangeStatus = csModified;
    f.FileSize = {5000000000LL, 1};
    // 12 December 2026, 14:30, and a time finer than a millisecond.
    f.ModifiedTime = {46368.0 + 14.5 / 24.0, 46368.0 + 0.123456789012};
    f.ModifiedTimeStr = {u"12.12.2026 14:30:00", u"12.12.2026 02:57:46"};
    f.Attrib = {0x20, 0x80000021u};
    f.AttribStr = {u"A", u"RA"};
  }
  {
    TIWFileSingleData& f = folder.Files.emplace_back();
    f.FileName = u"new.txt";
    f.FileChangeStatus = csAdded;
    f.FileSize[1] = 0;
    f.ModifiedTime[1] = 46368.5;
  }
  TIWFileChangeRecord& empty = changes.emplace_back();
  empty.FolderName = u"C:\\Empty\\";
  empty.FolderChangeStatus = csDeleted;
  return changes;
}

TIWInfoRecord SampleInfo() {
  TIWInfoRecord info;
  info.ProtocolName = u"Setup of \u00c4rger 2.0";
  info.AnalysisTime = 46368.0 + 14.5 / 24.0;  // whole milliseconds
  info.FoldersAdded = 1;
  info.FoldersDeleted = 2;
  info.FilesAdded = 3;
  info.FilesDeleted = 4;
  info.FilesModified = 5;
  info.RegKeysAdded = 6;
  info.RegKeysDeleted = 7;
  info.RegValuesAdded = 8;
  info.RegValuesDeleted = 9;
  info.RegValuesModified = 10;
  return info;
}

std::vector<UnicodeString> LinesOf(const fw::TStringList* list) {
  std::vector<UnicodeString> lines;
  if (list)
    for (int i = 0; i < list->Count(); ++i) lines.push_back(list->Get(i));
  return lines;
}

void ExpectSame(const TIWRegChanges& a, const TIWRegChanges& b) {
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t k = 0; k < a.size(); ++k) {
    SCOPED_TRACE(fw::ToUtf8(a[k].KeyName));
    EXPECT_EQ(a[k].RootKey, b[k].RootKey);
    EXPECT_EQ(a[k].KeyName, b[k].KeyName);
    EXPECT_EQ(a[k].KeyChangeStatus, b[k].KeyChangeStatus);
    ASSERT_EQ(a[k].Values.size(), b[k].Values.size());
    for (std::size_t i = 0; i < a[k].Values.size(); ++i) {
      const TIWRegSingleValue& x = a[k].Values[i];
      const TIWRegSingleValue& y = b[k].Values[i];
      SCOPED_TRACE(fw::ToUtf8(x.ValueName));
      EXPECT_EQ(x.ValueName, y.ValueName);
      EXPECT_EQ(x.ValueChangeStatus, y.ValueChangeStatus);
      EXPECT_EQ(x.DataType, y.DataType);
      EXPECT_EQ(x.DataSize, y.DataSize);
      EXPECT_EQ(x.ValStr, y.ValStr);
      EXPECT_EQ(x.ValDWORD, y.ValDWORD);
      EXPECT_EQ(x.ValBytes, y.ValBytes);
      EXPECT_EQ(x.ValBytesHexStr, y.ValBytesHexStr);
      EXPECT_EQ(x.ValMultiHexStr, y.ValMultiHexStr);
      for (int s = 0; s < 2; ++s) {
        EXPECT_EQ(x.ValMulti[s] != nullptr, y.ValMulti[s] != nullptr) << "side " << s;
        EXPECT_EQ(LinesOf(x.ValMulti[s].get()), LinesOf(y.ValMulti[s].get())) << "side " << s;
      }
    }
  }
}

void ExpectSame(const TIWFileChanges& a, const TIWFileChanges& b) {
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t k = 0; k < a.size(); ++k) {
    EXPECT_EQ(a[k].FolderName, b[k].FolderName);
    EXPECT_EQ(a[k].FolderChangeStatus, b[k].FolderChangeStatus);
    ASSERT_EQ(a[k].Files.size(), b[k].Files.size());
    for (std::size_t i = 0; i < a[k].Files.size(); ++i) {
      const TIWFileSingleData& x = a[k].Files[i];
      const TIWFileSingleData& y = b[k].Files[i];
      SCOPED_TRACE(fw::ToUtf8(x.FileName));
      EXPECT_EQ(x.FileName, y.FileName);
      EXPECT_EQ(x.FileChangeStatus, y.FileChangeStatus);
      EXPECT_EQ(x.FileSize, y.FileSize);
      EXPECT_EQ(x.ModifiedTime, y.ModifiedTime);  // exactly: nothing rounded away
      EXPECT_EQ(x.ModifiedTimeStr, y.ModifiedTimeStr);
      EXPECT_EQ(x.Attrib, y.Attrib);
      EXPECT_EQ(x.AttribStr, y.AttribStr);
    }
  }
}

// ---- Fixture ------------------------------------------------------------------------------------

class ResultDatabaseTest : public AppTest {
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

  // Creates and writes a result file as the save dialog does.
  void Save(const UnicodeString& path, const TIWInfoRecord& info, const TIWRegChanges& reg,
            const TIWFileChanges& files) {
    ASSERT_TRUE(module_->CreateResultDatabase(path));
    ASSERT_TRUE(module_->WriteInfo(path, info));
    ASSERT_TRUE(module_->WriteRegChanges(reg, path));
    ASSERT_TRUE(module_->WriteFileChanges(files, path));
  }

  TDataModule_IW_DB& M() { return *module_; }

  TempDir dir_;
  std::unique_ptr<TDataModule_IW_DB> module_;
};

// The module carries its unused components as the form made them, the two query
// components among them, found by name like every other.
TEST_F(ResultDatabaseTest, TheModuleCarriesItsQueryComponents) {
  for (const char16_t* name : {u"CrvQuery_RegValues", u"CrvQuery_Files", u"CrvDatabase_ChangesNames",
                               u"CrvTable_ChangesNames"}) {
    fw::TComponent* c = M().FindComponent(name);
    ASSERT_NE(c, nullptr) << fw::ToUtf8(name);
  }
  EXPECT_NE(dynamic_cast<crv::TCrvQuery*>(M().FindComponent(u"CrvQuery_RegValues")), nullptr);
  EXPECT_EQ(M().FindComponent(u"CrvQuery_Files"), static_cast<fw::TComponent*>(M().CrvQuery_Files));
}

TEST_F(ResultDatabaseTest, AnAnalysisSavedReadsBackIdentical) {
  const UnicodeString path = dir_ / u"analysis.crv";
  const TIWRegChanges reg = SampleRegChanges();
  const TIWFileChanges files = SampleFileChanges();
  const TIWInfoRecord info = SampleInfo();
  ASSERT_NO_FATAL_FAILURE(Save(path, info, reg, files));

  TIWInfoRecord infoBack;
  infoBack.SnapshotTime = 123;  // cleared by the reader
  ASSERT_TRUE(M().ReadInfo(path, infoBack));
  EXPECT_EQ(infoBack.ProtocolName, info.ProtocolName);
  // The summary's time is a date-time column: whole milliseconds.
  EXPECT_NEAR(infoBack.AnalysisTime, info.AnalysisTime, 0.5 / 86400000.0);
  EXPECT_EQ(infoBack.SnapshotTime, 0);
  const fw::Int32 expected[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0, 0, 0};
  const fw::Int32 got[] = {infoBack.FoldersAdded,      infoBack.FoldersDeleted,   infoBack.FilesAdded,
                           infoBack.FilesDeleted,      infoBack.FilesModified,    infoBack.RegKeysAdded,
                           infoBack.RegKeysDeleted,    infoBack.RegValuesAdded,   infoBack.RegValuesDeleted,
                           infoBack.RegValuesModified, infoBack.IniFileAdded,     infoBack.IniFileDeleted,
                           infoBack.IniFileModified};
  EXPECT_TRUE(std::equal(std::begin(expected), std::end(expected), std::begin(got)));

  UnicodeString name = u"stale";
  ASSERT_TRUE(M().ReadProtocolName(path, name));
  EXPECT_EQ(name, info.ProtocolName);

  TIWRegChanges regBack;
  ASSERT_TRUE(M().ReadRegChanges(path, regBack));
  ExpectSame(reg, regBack);
  TIWFileChanges filesBack;
  ASSERT_TRUE(M().ReadFileChanges(path, filesBack));
  ExpectSame(files, filesBack);

  // The multi-string column holds each line followed by CR LF.
  ASSERT_EQ(regBack[0].Values[3].ValMulti[0]->Text(), u"one\r\ntwo\r\nthree\r\n");
}

TEST_F(ResultDatabaseTest, ReadersAppendToTheListsTheyAreGiven) {
  const UnicodeString path = dir_ / u"append.crv";
  ASSERT_NO_FATAL_FAILURE(Save(path, SampleInfo(), SampleRegChanges(), SampleFileChanges()));
  TIWRegChanges reg = SampleRegChanges();
  TIWFileChanges files = SampleFileChanges();
  ASSERT_TRUE(M().ReadRegChanges(path, reg));
  ASSERT_TRUE(M().ReadFileChanges(path, files));
  TIWRegChanges twice = SampleRegChanges();
  for (TIWRegChangeRecord& r : SampleRegChanges()) twice.push_back(std::move(r));
  ExpectSame(twice, reg);
  TIWFileChanges filesTwice = SampleFileChanges();
  for (TIWFileChangeRecord& r : SampleFileChanges()) filesTwice.push_back(std::move(r));
  ExpectSame(filesTwice, files);
}

TEST_F(ResultDatabaseTest, EmptyListsWriteNoRowsAndReadBackEmpty) {
  const UnicodeString path = dir_ / u"empty.crv";
  ASSERT_NO_FATAL_FAILURE(Save(path, TIWInfoRecord{}, {}, {}));
  TIWRegChanges reg;
  TIWFileChanges files;
  EXPECT_TRUE(M().ReadRegChanges(path, reg));
  EXPECT_TRUE(M().ReadFileChanges(path, files));
  EXPECT_TRUE(reg.empty());
  EXPECT_TRUE(files.empty());
}

// The readers visit every value (file) row once, whatever the number of keys (folders):
// the window is served once per row visited.
TEST_F(ResultDatabaseTest, ReadingVisitsEachChildRowOnce) {
  const UnicodeString path = dir_ / u"walk.crv";
  TIWRegChanges reg;
  TIWFileChanges files;
  for (int k = 0; k < 30; ++k) {
    TIWRegChangeRecord& r = reg.emplace_back();
    r.KeyName = u"Key" + fw::IntToStr(k);
    for (int v = 0; v < 3; ++v) r.Values.emplace_back(u"V" + fw::IntToStr(v), csAdded);
    TIWFileChangeRecord& f = files.emplace_back();
    f.FolderName = u"F" + fw::IntToStr(k);
    for (int v = 0; v < 2; ++v) f.Files.emplace_back().FileName = u"f" + fw::IntToStr(v);
  }
  ASSERT_NO_FATAL_FAILURE(Save(path, TIWInfoRecord{}, reg, files));
  int served = 0;
  ProcessMessagesHook = [&] { ++served; };
  TIWRegChanges regBack;
  ASSERT_TRUE(M().ReadRegChanges(path, regBack));
  EXPECT_EQ(served, 90);
  served = 0;
  TIWFileChanges filesBack;
  ASSERT_TRUE(M().ReadFileChanges(path, filesBack));
  EXPECT_EQ(served, 60);
  ExpectSame(reg, regBack);
  ExpectSame(files, filesBack);
}

// Keys (folders) with numbers of values (files) that differ from one to the next: none,
// one, more than a list is given room for at once, then fewer again; every child row
// reaches its own parent, in order, whatever the list filled before it held.
TEST_F(ResultDatabaseTest, ParentsWithDifferingNumbersOfChildrenReadBackIdentical) {
  const std::vector<std::vector<int>> shapes = {
      {0, 1, 70, 3, 0, 65, 2, 64, 0}, {5, 5, 5}, {100}, {0, 0, 1}, {1, 0, 129, 0, 0, 1}};
  for (std::size_t n = 0; n < shapes.size(); ++n) {
    SCOPED_TRACE(n);
    const UnicodeString path = dir_ / (u"shape" + fw::IntToStr(static_cast<int>(n)) + u".crv");
    TIWRegChanges reg;
    TIWFileChanges files;
    for (std::size_t k = 0; k < shapes[n].size(); ++k) {
      const UnicodeString id = fw::IntToStr(static_cast<int>(k));
      TIWRegChangeRecord& r = reg.emplace_back();
      r.KeyName = u"Key" + id;
      TIWFileChangeRecord& f = files.emplace_back();
      f.FolderName = u"F" + id;
      for (int c = 0; c < shapes[n][k]; ++c) {
        TIWRegSingleValue& v = r.Values.emplace_back(id + u"." + fw::IntToStr(c), csAdded);
        v.ValStr[c % 2] = u"text " + fw::IntToStr(c);
        v.ValDWORD[1] = static_cast<Cardinal>(c * 1000 + k);
        TIWFileSingleData& file = f.Files.emplace_back();
        file.FileName = id + u"/" + fw::IntToStr(c);
        file.FileSize[0] = static_cast<fw::Int64>(c) << 33;
      }
    }
    ASSERT_NO_FATAL_FAILURE(Save(path, TIWInfoRecord{}, reg, files));
    TIWRegChanges regBack = SampleRegChanges();
    TIWFileChanges filesBack = SampleFileChanges();
    ASSERT_TRUE(M().ReadRegChanges(path, regBack));
    ASSERT_TRUE(M().ReadFileChanges(path, filesBack));
    TIWRegChanges regExpected = SampleRegChanges();
    for (TIWRegChangeRecord& r : reg) regExpected.push_back(std::move(r));
    TIWFileChanges filesExpected = SampleFileChanges();
    for (TIWFileChangeRecord& f : files) filesExpected.push_back(std::move(f));
    ExpectSame(regExpected, regBack);
    ExpectSame(filesExpected, filesBack);
  }
}

// Long lists are saved in transactions that never hold much more than the module's bound
// of changed pages: every row is posted inside a transaction, the pages held drop back
// after each commit, and the file reads back as the lists were, with every key and
// folder numbered 1, 2, 3 ... in list order as before.
TEST_F(ResultDatabaseTest, LongListsAreSavedInBoundedTransactions) {
  const UnicodeString path = dir_ / u"bounded.crv";
  constexpr fw::Int64 kBound = 64 * 1024;
  M().MaxTransactionBytes = kBound;
  TIWRegChanges reg;
  TIWFileChanges files;
  for (int k = 0; k < 40; ++k) {
    const UnicodeString id = fw::IntToStr(k);
    TIWRegChangeRecord& r = reg.emplace_back();
    r.KeyName = u"SOFTWARE\\Vendor\\Key" + id;
    r.KeyChangeStatus = csAdded;
    TIWFileChangeRecord& f = files.emplace_back();
    f.FolderName = u"C:\\Program Files\\Folder" + id;
    for (int c = 0; c < 25; ++c) {
      TIWRegSingleValue& v = r.Values.emplace_back(u"Value" + id + u"." + fw::IntToStr(c), csModified);
      v.DataType = {rtSz, rtBinary};
      v.ValStr[0] = u"C:\\Program Files\\Vendor\\tool" + fw::IntToStr(c) + u".exe";
      v.ValBytes[1].assign(static_cast<std::size_t>(40 + c), static_cast<Byte>(k + c));
      v.ValBytesHexStr[1] = BytesToHexStr(v.ValBytes[1]);
      TIWFileSingleData& file = f.Files.emplace_back();
      file.FileName = u"file" + fw::IntToStr(c) + u".dll";
      file.FileSize[1] = k * 1000 + c;
    }
  }
  fw::Int64 most = 0, last = 0;
  int rows = 0, outside = 0, commits = 0;
  ProcessMessagesHook = [&] {
    ++rows;
    if (!M().CrvDatabase_Changes->GetInTransaction()) ++outside;
    const fw::Int64 held = M().CrvDatabase_Changes->GetTransactionPageBytes();
    if (held < last) ++commits;
    last = held;
    most = std::max(most, held);
  };
  ASSERT_NO_FATAL_FAILURE(Save(path, SampleInfo(), reg, files));
  ProcessMessagesHook = nullptr;
  EXPECT_EQ(rows, 2 * 40 * 25);
  EXPECT_EQ(outside, 0);
  EXPECT_GE(commits, 4);
  // A commit follows the row that reaches the bound: at most a row's pages beyond it.
  EXPECT_LE(most, kBound + 8 * 8192);
  EXPECT_FALSE(M().CrvDatabase_Changes->GetConnected());

  TIWRegChanges regBack;
  TIWFileChanges filesBack;
  ASSERT_TRUE(M().ReadRegChanges(path, regBack));
  ASSERT_TRUE(M().ReadFileChanges(path, filesBack));
  ExpectSame(reg, regBack);
  ExpectSame(files, filesBack);
  crv::TCrvDatabase db(nullptr);
  db.SetDatabaseName(u"probe");
  db.SetDatabaseFileName(path);
  db.Password = u"r7#kq=mz2!vb_tod";
  db.Open();
  for (const auto& [table, idField] : {std::pair{u"table_keylist", u"keylist_idxID"},
                                       std::pair{u"table_folderlist", u"folderlist_idxID"}}) {
    SCOPED_TRACE(fw::ToUtf8(table));
    crv::TCrvTable t(nullptr);
    t.SetDatabaseName(u"probe");
    t.SetTableName(table);
    t.Open();
    int expectedId = 1;
    for (t.First(); !t.Eof(); t.Next()) EXPECT_EQ(t.FieldByName(idField)->AsInteger(), expectedId++);
    EXPECT_EQ(expectedId, 41);
    t.Close();
  }
  db.Close();
}

// Each change list is on the disk when its writer returns: after the last row, the last
// commit writes its pages and then flushes the file. The list spans several bounded
// transactions, so that the last commit is not the only one.
TEST_F(ResultDatabaseTest, EachChangeListEndsWithAFlushAfterItsLastWrites) {
  const UnicodeString path = dir_ / u"flushed.crv";
  M().MaxTransactionBytes = 16 * 1024;
  TIWRegChanges reg;
  TIWFileChanges files;
  for (int k = 0; k < 10; ++k) {
    const UnicodeString id = fw::IntToStr(k);
    TIWRegChangeRecord& r = reg.emplace_back();
    r.KeyName = u"SOFTWARE\\Vendor\\Key" + id;
    r.KeyChangeStatus = csAdded;
    TIWFileChangeRecord& f = files.emplace_back();
    f.FolderName = u"C:\\Program Files\\Folder" + id;
    for (int c = 0; c < 20; ++c) {
      TIWRegSingleValue& v = r.Values.emplace_back(u"Value" + id + u"." + fw::IntToStr(c), csAdded);
      v.DataType = {rtNone, rtSz};
      v.ValStr[1] = u"C:\\Program Files\\Vendor\\" + UnicodeString(200, u'x') + fw::IntToStr(c) + u".exe";
      TIWFileSingleData& file = f.Files.emplace_back();
      file.FileName = u"file" + fw::IntToStr(c) + UnicodeString(200, u'y') + u".dll";
    }
  }
  testing::TResultFaultFiles faults;
  ASSERT_TRUE(M().CreateResultDatabase(path));
  ASSERT_TRUE(M().WriteInfo(path, SampleInfo()));
  for (int list = 0; list < 2; ++list) {
    SCOPED_TRACE(list == 0 ? "registry list" : "file list");
    // Where the log stood before the last row, and how many commits came before it:
    // a transaction holds its pages in memory, so the file is written only by commits.
    std::size_t lastRow = std::string::npos;
    int commits = 0;
    ProcessMessagesHook = [&] {
      const crv::testing::TFaultFile* file = faults.Open();
      ASSERT_NE(file, nullptr);
      if (lastRow != std::string::npos && file->Log.size() > lastRow) ++commits;
      lastRow = file->Log.size();
    };
    const std::size_t closed = faults.Logs().size();
    ASSERT_TRUE(list == 0 ? M().WriteRegChanges(reg, path) : M().WriteFileChanges(files, path));
    ProcessMessagesHook = nullptr;
    EXPECT_GE(commits, 2);
    ASSERT_EQ(faults.Logs().size(), closed + 1);
    const std::string& log = faults.Logs().back();
    const std::string tail = log.substr(log.size() > 40 ? log.size() - 40 : 0);
    const std::size_t lastWrite = log.find_last_of("WS");
    ASSERT_NE(lastWrite, std::string::npos) << tail;
    EXPECT_GE(lastWrite, lastRow) << tail;  // the last commit wrote
    EXPECT_NE(log.find('F', lastWrite), std::string::npos) << tail;  // and flushed after it
  }
  TIWRegChanges regBack;
  TIWFileChanges filesBack;
  ASSERT_TRUE(M().ReadRegChanges(path, regBack));
  ASSERT_TRUE(M().ReadFileChanges(path, filesBack));
  ExpectSame(reg, regBack);
  ExpectSame(files, filesBack);
}

TEST_F(ResultDatabaseTest, TheSummaryWrittenTwiceLeavesOneRowWithTheSecond) {
  const UnicodeString path = dir_ / u"twice.crv";
  ASSERT_NO_FATAL_FAILURE(Save(path, SampleInfo(), {}, {}));
  TIWInfoRecord second;
  second.ProtocolName = u"Second";
  second.FilesAdded = 42;
  ASSERT_TRUE(M().WriteInfo(path, second));
  TIWInfoRecord back;
  ASSERT_TRUE(M().ReadInfo(path, back));
  EXPECT_EQ(back.ProtocolName, u"Second");
  EXPECT_EQ(back.FilesAdded, 42);
  EXPECT_EQ(back.FoldersAdded, 0);

  crv::TCrvDatabase db(nullptr);
  db.SetDatabaseName(u"probe");
  db.SetDatabaseFileName(path);
  db.Password = u"r7#kq=mz2!vb_tod";
  db.Open();
  crv::TCrvTable t(nullptr);
  t.SetDatabaseName(u"probe");
  t.SetTableName(u"table_info");
  t.Open();
  EXPECT_EQ(t.RecordCount(), 1);
  t.Close();
  db.Close();
}

TEST_F(ResultDatabaseTest, CreatingOnAnExistingFileKeepsItsRows) {
  const UnicodeString path = dir_ / u"again.crv";
  ASSERT_NO_FATAL_FAILURE(Save(path, SampleInfo(), SampleRegChanges(), SampleFileChanges()));
  ASSERT_TRUE(M().CreateResultDatabase(path));
  TIWRegChanges reg;
  ASSERT_TRUE(M().ReadRegChanges(path, reg));
  ExpectSame(SampleRegChanges(), reg);
  UnicodeString name;
  ASSERT_TRUE(M().ReadProtocolName(path, name));
  EXPECT_EQ(name, SampleInfo().ProtocolName);
}

TEST_F(ResultDatabaseTest, MissingFiles) {
  const UnicodeString path = dir_ / u"missing.crv";
  TIWRegChanges reg = SampleRegChanges();
  TIWFileChanges files = SampleFileChanges();
  EXPECT_FALSE(M().ReadRegChanges(path, reg));
  EXPECT_FALSE(M().ReadFileChanges(path, files));
  ExpectSame(SampleRegChanges(), reg);
  ExpectSame(SampleFileChanges(), files);
  TIWInfoRecord info;
  try {
    M().ReadInfo(path, info);
    ADD_FAILURE() << "no error";
  } catch (const fw::Exception& e) {
    EXPECT_NE(std::string(e.what()).find("Database file '" + fw::ToUtf8(path) + "' does not exist"), std::string::npos)
        << e.what();
  }
  UnicodeString name;
  EXPECT_THROW(M().ReadProtocolName(path, name), fw::Exception);
  EXPECT_FALSE(fw::os::FileExists(path));
}

// A file whose save ended before its summary: no name, and a summary as cleared, with no
// error; its change lists read as they are.
TEST_F(ResultDatabaseTest, WithoutASummaryRowTheNameIsEmptyAndTheSummaryCleared) {
  const UnicodeString path = dir_ / u"noinfo.crv";
  ASSERT_TRUE(M().CreateResultDatabase(path));
  ASSERT_TRUE(M().WriteRegChanges(SampleRegChanges(), path));
  UnicodeString name = u"stale";
  ASSERT_TRUE(M().ReadProtocolName(path, name));
  EXPECT_EQ(name, u"");
  TIWInfoRecord info = SampleInfo();
  info.SnapshotTime = 1;
  try {
    EXPECT_TRUE(M().ReadInfo(path, info));
  } catch (const std::exception& e) {
    FAIL() << e.what();
  }
  EXPECT_EQ(info.ProtocolName, u"");
  EXPECT_EQ(info.SnapshotTime, 0);
  EXPECT_EQ(info.AnalysisTime, 0);
  EXPECT_EQ(info.FoldersDeleted, 0);
  EXPECT_EQ(info.RegValuesModified, 0);
  TIWRegChanges reg;
  ASSERT_TRUE(M().ReadRegChanges(path, reg));
  ExpectSame(SampleRegChanges(), reg);
}

// The file as another program would find it: the header says pages of 8192 bytes and
// encrypted pages with cipher 1; it opens with the fixed password only, and it holds the
// five tables with their indexes.
TEST_F(ResultDatabaseTest, TheFileHoldsTheFiveTablesEncryptedWithTheFixedPassword) {
  const UnicodeString path = dir_ / u"schema.crv";
  ASSERT_NO_FATAL_FAILURE(Save(path, SampleInfo(), SampleRegChanges(), SampleFileChanges()));

  const std::string bytes = ReadFile(path);
  ASSERT_GE(bytes.size(), 380u);
  crv::TCrvDatabaseHeader header;
  header.Read(reinterpret_cast<const Byte*>(bytes.data()));
  EXPECT_EQ(header.PageSize, 8192);
  EXPECT_EQ(header.EncryptionFlag, crv::kCrvEncryptedFlag);
  crv::TCrvEncryptionBlock block;
  block.Read(reinterpret_cast<const Byte*>(bytes.data()) + crv::kCrvMainHeaderSize);
  EXPECT_EQ(block.CipherID, 1);
  // Nothing of the content is in the clear.
  EXPECT_EQ(bytes.find("HKEY_LOCAL_MACHINE"), std::string::npos);
  const std::string wide("H\0K\0E\0Y\0_\0", 10);
  EXPECT_EQ(bytes.find(wide), std::string::npos);

  struct TExpected {
    const char16_t* Table;
    int Columns;
    std::vector<std::tuple<const char16_t*, const char16_t*, fw::TIndexOptions>> Indexes;
  };
  const fw::TIndexOptions primary{fw::TIndexOption::ixPrimary};
  const fw::TIndexOptions descending{fw::TIndexOption::ixDescending};
  const TExpected tables[] = {
      {u"table_info", 17, {{u"idx_info_Primary", u"info_idxID", primary}}},
      {u"table_keylist", 4, {{u"idx_keylist_Primary", u"keylist_idxID", primary}}},
      {u"table_valuelist",
       20,
       {{u"idx_junctions_Primary", u"values_idxID", primary},
        {u"idx_junctions_FremdID", u"values_FremdID", descending}}},
      {u"table_folderlist", 3, {{u"idx_folderlist_Primary", u"folderlist_idxID", primary}}},
      {u"table_fileslist",
       18,
       {{u"idx_files_Primary", u"fileslist_idxID", primary}, {u"idx_files_FremdID", u"fileslist_FremdID", descending}}},
  };

  crv::TCrvDatabase db(nullptr);
  db.SetDatabaseName(u"probe");
  db.SetDatabaseFileName(path);
  db.Password = u"r7#kq=mz2!vb_tod";
  db.Open();
  for (const TExpected& e : tables) {
    SCOPED_TRACE(fw::ToUtf8(e.Table));
    crv::TCrvTable t(nullptr);
    t.SetDatabaseName(u"probe");
    t.SetTableName(e.Table);
    ASSERT_TRUE(t.GetExists());
    t.Open();
    EXPECT_EQ(t.FieldCount(), e.Columns);
    t.UpdateIndexDefs();
    ASSERT_EQ(t.IndexDefs()->Count(), static_cast<int>(e.Indexes.size()));
    for (const auto& [name, fields, options] : e.Indexes) {
      const fw::TIndexDef* d = t.IndexDefs()->FindByName(name);
      ASSERT_NE(d, nullptr) << fw::ToUtf8(name);
      EXPECT_EQ(d->Fields, fields);
      // A primary index is unique by nature; the foreign-id indexes are neither.
      for (fw::TIndexOption o : {fw::TIndexOption::ixPrimary, fw::TIndexOption::ixDescending})
        EXPECT_EQ(d->Options.Contains(o), options.Contains(o)) << fw::ToUtf8(name);
      if (!options.Contains(fw::TIndexOption::ixPrimary)) {
        EXPECT_FALSE(d->Options.Contains(fw::TIndexOption::ixUnique)) << fw::ToUtf8(name);
      }
    }
    t.Close();
  }
  db.Close();

  // The wrong password, and none, are refused.
  for (const char16_t* password : {u"r7#kq=mz2!vb_toe", u""}) {
    crv::TCrvDatabase other(nullptr);
    other.SetDatabaseName(u"probe2");
    other.SetDatabaseFileName(path);
    other.Password = password;
    EXPECT_THROW(other.Open(), fw::Exception) << fw::ToUtf8(password);
  }
}

// A file that is not a result file, or one damaged anywhere, ends the operation with the
// engine's error, and the next operation on a sound file works.
TEST_F(ResultDatabaseTest, DamagedTruncatedOrForeignFilesGiveTheEnginesError) {
  const UnicodeString good = dir_ / u"good.crv";
  ASSERT_NO_FATAL_FAILURE(Save(good, SampleInfo(), SampleRegChanges(), SampleFileChanges()));
  const std::string original = ReadFile(good);

  const UnicodeString bad = dir_ / u"bad.crv";
  const std::vector<std::string> cases = {
      "",
      "not a database at all",
      std::string(4096, '\0'),
      original.substr(0, 76),
      original.substr(0, 380),
      original.substr(0, original.size() / 2),
  };
  for (const std::string& content : cases) {
    SCOPED_TRACE(content.size());
    WriteFile(bad, content);
    TIWInfoRecord info;
    EXPECT_THROW(M().ReadInfo(bad, info), fw::Exception);
    TIWRegChanges reg;
    EXPECT_ANY_THROW(M().ReadRegChanges(bad, reg));
  }

  // Seeded mutations of a sound file: each read either works or raises, never crashes or
  // hangs.
  std::mt19937 random(1308);
  for (int round = 0; round < 40; ++round) {
    std::string content = original;
    const int flips = 1 + static_cast<int>(random() % 8);
    for (int i = 0; i < flips; ++i) content[random() % content.size()] = static_cast<char>(random());
    if (round % 5 == 4) content.resize(random() % content.size());
    WriteFile(bad, content);
    try {
      TIWInfoRecord info;
      M().ReadInfo(bad, info);
      TIWRegChanges reg;
      M().ReadRegChanges(bad, reg);
      TIWFileChanges files;
      M().ReadFileChanges(bad, files);
    } catch (const fw::Exception&) {
    }
  }

  // Nothing holds the damaged file open after the errors.
  EXPECT_TRUE(fw::os::DeleteFile(bad));
  TIWRegChanges reg;
  ASSERT_TRUE(M().ReadRegChanges(good, reg));
  ExpectSame(SampleRegChanges(), reg);
}

}  // namespace
}  // namespace altrovo
