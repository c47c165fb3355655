#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

#include "dbengine/core/tests/CrvTestSupport.h"
#include "dbengine/sql/tests/CrvComponentTestSupport.h"
#include "dbengine/storage/CrvLocalSession.h"
#include "framework/os/Os.h"
#include "framework/rtl/StringLists.h"

namespace crv::testing {
namespace {

using CrvDatabaseComponent = TCrvComponentLayer;

std::vector<char> ReadFileBytes(const fw::UnicodeString& path) {
  std::ifstream in(fw::ToUtf8(path), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFileBytes(const fw::UnicodeString& path, const std::vector<char>& bytes) {
  std::ofstream out(fw::ToUtf8(path), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

TEST_F(CrvDatabaseComponent, CreatesAnEncryptedFileThatOpensWithItsOwnSettings) {
  auto db = NewDatabase();
  EXPECT_FALSE(db->DatabaseFileExists());
  db->CreateDatabase();
  EXPECT_TRUE(db->DatabaseFileExists());
  EXPECT_FALSE(db->GetConnected());  // created, not opened

  // Another component with other settings for new files gets the file's own.
  auto reader = std::make_unique<TCrvDatabase>(nullptr);
  reader->SetDatabaseName(u"reader");
  reader->SetDatabaseFileName(Dir / u"results.crv");
  reader->Password = u"pw";
  reader->Open();
  EXPECT_TRUE(reader->GetConnected());
  EXPECT_NE(reader->GetEngineSession(), nullptr);
  EXPECT_EQ(reader->PageSize, 8192);
  EXPECT_EQ(reader->CipherID, 1);
  EXPECT_EQ(reader->MaxConnections, 500);
  EXPECT_FALSE(reader->GetReadOnly());
  EXPECT_EQ(reader->GetCurrentVersion(), u"6.08 ");
  reader->Close();
  EXPECT_FALSE(reader->GetConnected());
  EXPECT_EQ(reader->GetEngineSession(), nullptr);

  // The pages are enciphered: the file does not hold the password check in plain text and
  // a wrong password is refused by the file itself.
  reader->Password = u"PW";
  reader->SilentMode = true;
  ExpectCrvError([&] { reader->Open(); }, 30445, u"Cannot open database - incorrect password - Native error: 30445");
  EXPECT_FALSE(reader->GetConnected());
}

TEST_F(CrvDatabaseComponent, TheTableQueriesConnectAsTheyShould) {
  auto db = NewDatabase();
  db->CreateDatabase();
  fw::TStringList names;
  db->GetTableNames(names);
  EXPECT_EQ(names.Count(), 0);
  EXPECT_FALSE(db->GetConnected());  // left as it was found
  EXPECT_FALSE(db->TableExists(u"table_info"));
  EXPECT_TRUE(db->GetConnected());  // stays connected

  // A failing connection leaves the list as it was and raises nothing.
  db.reset();
  auto missing = NewDatabase(u"missing.crv");
  names.Add(u"kept");
  missing->GetTableNames(names);
  EXPECT_EQ(names.Count(), 1);
}

// What the user or the program answers when the file refuses the password.
struct PasswordCase {
  const char* name;
  const char16_t* given;
  bool silent;
  bool useEvent;
  std::vector<fw::UnicodeString> answers;  // typed passwords, in order; then the request is refused
  bool opens;
  size_t asked;
};

class DatabasePassword : public CrvDatabaseComponent, public ::testing::WithParamInterface<PasswordCase> {};

TEST_P(DatabasePassword, IsAskedForUntilItFitsOrTheAnswerIsNo) {
  const PasswordCase& c = GetParam();
  NewDatabase()->CreateDatabase();
  auto db = NewDatabase(u"results.crv", c.given);
  db->SilentMode = c.silent;
  size_t asked = 0;
  if (c.useEvent) {
    db->OnPassword = [&](fw::TObject* sender, bool& cont) {
      EXPECT_EQ(sender, db.get());
      EXPECT_FALSE(cont);
      if (asked < c.answers.size()) {
        db->Password = c.answers[asked];
        cont = true;
      }
      ++asked;
    };
  } else {
    Ui.PasswordAnswers = c.answers;
  }
  if (c.opens) {
    db->Open();
    EXPECT_TRUE(db->GetConnected());
  } else {
    ExpectCrvError([&] { db->Open(); }, 30445, u"Cannot open database - incorrect password - Native error: 30445");
    EXPECT_FALSE(db->GetConnected());
  }
  EXPECT_EQ(c.useEvent ? asked : Ui.PasswordRequests.size(), c.asked);
  if (!c.useEvent && c.opens && c.asked > 0) {
    EXPECT_EQ(db->Password, u"pw");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DatabasePassword,
    ::testing::Values(PasswordCase{"Right", u"pw", false, false, {}, true, 0},
                      PasswordCase{"WrongSilent", u"bad", true, false, {u"pw"}, false, 0},
                      PasswordCase{"MissingAskedByDialog", u"", false, false, {u"nope", u"pw"}, true, 2},
                      PasswordCase{"WrongDialogCancelled", u"bad", false, false, {u"nope"}, false, 2},
                      PasswordCase{"MissingAskedByEvent", u"", true, true, {u"pw"}, true, 1},
                      PasswordCase{"WrongEventGivesUp", u"bad", false, true, {u"x", u"y"}, false, 3}),
    [](const ::testing::TestParamInfo<PasswordCase>& info) { return std::string(info.param.name); });

TEST_F(CrvDatabaseComponent, RefusesWhatItCannotDo) {
  auto db = NewDatabase();
  db->SetName(u"ResultDb");
  EXPECT_EQ(DatabaseErrorOf([&] { db->Open(); }),
            u"ResultDb: Database file '" + (Dir / u"results.crv") + u"' does not exist");
  EXPECT_FALSE(db->DatabaseFileExists());
  EXPECT_EQ(DatabaseErrorOf([&] { db->StartTransaction(); }),
            u"ResultDb: Cannot perform this operation on a closed database");
  db->CreateDatabase();
  db->Open();
  const auto before = ReadFileBytes(Dir / u"results.crv");
  EXPECT_EQ(DatabaseErrorOf([&] { db->CreateDatabase(); }),
            u"ResultDb: Cannot perform this operation on an open database");
  EXPECT_EQ(DatabaseErrorOf([&] { db->DeleteDatabaseFile(); }),
            u"ResultDb: Cannot perform this operation on an open database");
  EXPECT_EQ(DatabaseErrorOf([&] { db->SetDatabaseName(u"other"); }),
            u"ResultDb: Cannot perform this operation on an open database");
  EXPECT_EQ(ReadFileBytes(Dir / u"results.crv"), before);
  db->StartTransaction();
  EXPECT_TRUE(db->GetInTransaction());
  EXPECT_EQ(DatabaseErrorOf([&] { db->StartTransaction(); }), u"Database is already within a transaction");
  db->Commit();
  EXPECT_FALSE(db->GetInTransaction());
  db->Close();

  db->SetDatabaseName(u"");
  EXPECT_EQ(DatabaseErrorOf([&] { db->Open(); }), u"ResultDb: Database name missing");
  EXPECT_EQ(DatabaseErrorOf([&] { db->CreateDatabase(); }), u"ResultDb: Database name missing");
  db->SetDatabaseName(u"iw_changes_db");
  db->DeleteDatabaseFile();
  EXPECT_FALSE(db->DatabaseFileExists());
}

TEST_F(CrvDatabaseComponent, ConnectedAsReadFromAFormOpensWhenLoadedAndDesignTimeShowsErrors) {
  NewDatabase()->CreateDatabase();
  auto db = std::make_unique<TCrvDatabase>(nullptr);
  db->BeginLoading();
  db->SetDatabaseName(u"iw_changes_db");
  db->SetConnected(true);
  db->SetDatabaseFileName(Dir / u"results.crv");
  db->Password = u"pw";
  EXPECT_FALSE(db->GetConnected());
  db->Loaded();
  EXPECT_TRUE(db->GetConnected());
  db.reset();

  auto designed = NewDatabase(u"absent.crv");
  designed->SetDatabaseName(u"designed");
  designed->SetName(u"Designed");
  designed->SetDesigning(true);
  EXPECT_NO_THROW(designed->Open());
  EXPECT_FALSE(designed->GetConnected());
  ASSERT_EQ(Ui.Messages.size(), 1u);
  EXPECT_EQ(Ui.Messages[0].Kind, TCrvMessageKind::mkError);
  EXPECT_EQ(Ui.Messages[0].Text, u"Designed: Database file '" + (Dir / u"absent.crv") + u"' does not exist");
}

TEST_F(CrvDatabaseComponent, NamesAreUniqueInASessionUnlessBothShareTheHandle) {
  NewDatabase()->CreateDatabase();
  auto first = NewDatabase();
  auto second = std::make_unique<TCrvDatabase>(nullptr);
  EXPECT_EQ(DatabaseErrorOf([&] { second->SetDatabaseName(u"IW_CHANGES_DB"); }),
            u"Duplicate database name 'IW_CHANGES_DB'");
  EXPECT_EQ(second->GetDatabaseName(), u"");

  first->HandleShared = true;
  second->HandleShared = true;
  second->SetDatabaseName(u"IW_CHANGES_DB");
  first->Open();
  second->Open();
  EXPECT_EQ(second->GetEngineSession(), first->GetEngineSession());
  second->Close();
  EXPECT_TRUE(first->GetConnected());
  EXPECT_NE(first->GetEngineSession(), nullptr);
  // The other way round the borrower closes with the handle's owner.
  second->Open();
  first->Close();
  EXPECT_FALSE(second->GetConnected());
  EXPECT_EQ(second->GetEngineSession(), nullptr);

  // An unused component made on demand gives way to a declared one.
  TCrvDatabase* onDemand = CrvDefaultSession()->OpenDatabase(u"TEMP");
  CrvDefaultSession()->CloseDatabase(onDemand);
  EXPECT_EQ(CrvDefaultSession()->FindDatabase(u"temp"), onDemand);
  auto declared = std::make_unique<TCrvDatabase>(nullptr);
  declared->SetDatabaseName(u"temp");
  EXPECT_EQ(CrvDefaultSession()->FindDatabase(u"TEMP"), declared.get());
  // One in use does not.
  TCrvDatabase* used = CrvDefaultSession()->OpenDatabase(u"MEMORY");
  auto third = std::make_unique<TCrvDatabase>(nullptr);
  EXPECT_EQ(DatabaseErrorOf([&] { third->SetDatabaseName(u"Memory"); }), u"Duplicate database name 'Memory'");
  CrvDefaultSession()->CloseDatabase(used);
}

TEST_F(CrvDatabaseComponent, MultiUserComponentsOfTwoSessionsShareTheFileThroughItsSlots) {
  NewDatabase()->CreateDatabase();
  TCrvSession alpha(nullptr), beta(nullptr);
  alpha.SetSessionName(u"Alpha");
  beta.SetSessionName(u"Beta");
  auto a = NewDatabase();
  auto b = std::make_unique<TCrvDatabase>(nullptr);
  b->SetSessionName(u"Beta");
  b->SetDatabaseName(u"iw_changes_db");
  b->SetDatabaseFileName(Dir / u"results.crv");
  b->Password = u"pw";
  a->SetSessionName(u"Alpha");
  a->MultiUser = b->MultiUser = true;
  a->Open();
  b->Open();
  ASSERT_NE(a->GetEngineSession(), b->GetEngineSession());
  EXPECT_EQ(a->GetEngineSession()->SessionName, u"Alpha");
  EXPECT_EQ(b->GetEngineSession()->SessionName, u"Beta");
  EXPECT_NE(a->GetEngineSession()->SessionID, b->GetEngineSession()->SessionID);
  EXPECT_GE(a->GetEngineSession()->SessionID, 0);

  // A single-user component meanwhile gets the file read-only, and says so.
  auto single = NewDatabase();
  single->SetDatabaseName(u"single");
  single->Open();
  EXPECT_TRUE(single->GetReadOnly());
  single->Close();
  a->Close();
  b->Close();
  single->Open();
  EXPECT_TRUE(single->GetReadOnly());  // the component asks for what it was given
  single->Close();
  single->SetReadOnly(false);
  single->Open();
  EXPECT_FALSE(single->GetReadOnly());
}

TEST_F(CrvDatabaseComponent, ADataSetOpensADeclaredDatabaseByName) {
  NewDatabase()->CreateDatabase();
  auto db = NewDatabase();
  TCrvDatabase* found = CrvDefaultSession()->OpenDatabase(u"IW_Changes_DB");
  EXPECT_EQ(found, db.get());
  EXPECT_TRUE(db->GetConnected());
  EXPECT_EQ(db->RefCount, 1);
  CrvDefaultSession()->CloseDatabase(found);
  EXPECT_EQ(db->RefCount, 0);
  EXPECT_TRUE(db->GetConnected());  // KeepConnection
  db->SetKeepConnection(false);
  EXPECT_FALSE(db->GetConnected());
}

class TFakeDataSet : public TCrvDataSetClient {
 public:
  TFakeDataSet(TCrvDatabase& db, const char* name, bool query, std::vector<std::string>& closed)
      : db_(db), name_(name), query_(query), closed_(closed) {
    db_.AddDataSet(this);
  }
  UnicodeString GetSessionName() const override { return sessionName_; }
  void SetSessionName(const UnicodeString& value) override { sessionName_ = value; }
  bool IsQueryDataSet() const override { return query_; }
  void CloseDataSet() override {
    closed_.push_back(name_);
    if (name_ != "stubborn") db_.RemoveDataSet(this);
  }

 private:
  TCrvDatabase& db_;
  std::string name_;
  bool query_;
  std::vector<std::string>& closed_;
  UnicodeString sessionName_;
};

TEST_F(CrvDatabaseComponent, CloseClosesTheQueriesFirstThenTheOtherDataSetsFromTheLast) {
  auto db = std::make_unique<TCrvDatabase>(nullptr);
  db->SetDatabaseName(u"MEMORY");
  db->Open();
  std::vector<std::string> closed;
  TFakeDataSet a(*db, "a", false, closed), q1(*db, "q1", true, closed), b(*db, "stubborn", false, closed),
      q2(*db, "q2", true, closed), c(*db, "c", false, closed);
  EXPECT_EQ(db->DataSetCount(), 5);
  db->Close();
  EXPECT_EQ(closed, (std::vector<std::string>{"q1", "q2", "c", "stubborn", "a"}));
  EXPECT_EQ(db->DataSetCount(), 0);
}

// The commit state byte and the format version of the file's main header.
constexpr std::size_t kVersionOffset = 18;
constexpr std::size_t kCommitStateOffset = 42;

TEST_F(CrvDatabaseComponent, AFileNotClosedCorrectlyIsRepairedOnlyWhenSomeoneAgrees) {
  NewDatabase()->CreateDatabase();
  auto bytes = ReadFileBytes(Dir / u"results.crv");
  ASSERT_EQ(bytes[kCommitStateOffset], 2);
  bytes[kCommitStateOffset] = 1;
  WriteFileBytes(Dir / u"results.crv", bytes);
  const fw::UnicodeString question = u"Database file was not correctly closed last time. Do you want to repair it?";

  // No: opened as it is, asked once.
  auto db = NewDatabase();
  db->Open();
  EXPECT_TRUE(db->GetConnected());
  ASSERT_EQ(Ui.Messages.size(), 1u);
  EXPECT_EQ(Ui.Messages[0].Kind, TCrvMessageKind::mkConfirmation);
  EXPECT_EQ(Ui.Messages[0].Text, question);
  db->Close();

  // SilentMode: nobody is asked.
  db->SilentMode = true;
  db->Open();
  EXPECT_EQ(Ui.Messages.size(), 1u);
  db->Close();

  // The event answers instead of the question.
  db->SilentMode = false;
  int asked = 0;
  db->OnNeedRepair = [&](fw::TObject*, bool& doRepair) {
    EXPECT_FALSE(doRepair);
    ++asked;
  };
  db->Open();
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(Ui.Messages.size(), 1u);
  db->Close();

  // Yes, but the rebuild cannot make its work file: the problem is shown and the file opens
  // as it was.
  ASSERT_TRUE(fw::os::CreateDirectory(Dir / u"results.crv.tmp"));
  db->OnNeedRepair = [&](fw::TObject*, bool& doRepair) { doRepair = true; };
  db->Open();
  EXPECT_TRUE(db->GetConnected());
  ASSERT_EQ(Ui.Messages.size(), 2u);
  EXPECT_EQ(Ui.Messages[1].Kind, TCrvMessageKind::mkWarning);
  EXPECT_NE(Ui.Messages[1].Text.find(u"Create database error"), fw::UnicodeString::npos);
  db->Close();

  // Yes, and the rebuild goes through: asked no more.
  fw::os::RemoveDirectory(Dir / u"results.crv.tmp");
  asked = 0;
  db->OnNeedRepair = [&](fw::TObject*, bool& doRepair) { doRepair = ++asked > 0; };
  db->Open();
  db->Close();
  db->Open();
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(db->GetConnected());
}

TEST_F(CrvDatabaseComponent, AnOldFormatFileIsAnnouncedAndConvertedWhateverTheRepairEventSays) {
  NewDatabase()->CreateDatabase();
  auto bytes = ReadFileBytes(Dir / u"results.crv");
  const double oldVersion = 2.5;
  const auto bits = std::bit_cast<std::uint64_t>(oldVersion);
  for (std::size_t i = 0; i < 8; ++i) bytes[kVersionOffset + i] = static_cast<char>(bits >> (8 * i));
  WriteFileBytes(Dir / u"results.crv", bytes);
  auto db = NewDatabase();
  bool asked = false;
  db->OnNeedRepair = [&](fw::TObject*, bool&) { asked = true; };
  db->Open();
  EXPECT_TRUE(db->GetConnected());
  EXPECT_FALSE(asked);
  db->Close();
  // The rebuilt file is of the current format and opens without a word.
  const auto rebuilt = ReadFileBytes(Dir / u"results.crv");
  std::uint64_t versionBits = 0;
  for (std::size_t i = 0; i < 8; ++i)
    versionBits |= std::uint64_t{static_cast<unsigned char>(rebuilt[kVersionOffset + i])} << (8 * i);
  EXPECT_EQ(std::bit_cast<double>(versionBits), 6.08);
  const std::size_t shown = Ui.Messages.size();
  db->Open();
  EXPECT_EQ(Ui.Messages.size(), shown);
  ASSERT_FALSE(Ui.Messages.empty());
  EXPECT_EQ(Ui.Messages[0].Kind, TCrvMessageKind::mkInformation);
  EXPECT_EQ(Ui.Messages[0].Text,
            u"Database file you are opening is of old format. It will be converted to the current Corvasta format "
            u"now. It is recommended to make a backup of the database before continuing.");
}

TEST_F(CrvDatabaseComponent, DamagedTruncatedAndForeignFilesGiveAnError) {
  NewDatabase()->CreateDatabase();
  {
    auto db = NewDatabase();
    db->Open();
    EXPECT_FALSE(db->TableExists(u"x"));
  }
  const auto good = ReadFileBytes(Dir / u"results.crv");
  std::mt19937 random(1234);
  const fw::UnicodeString path = Dir / u"damaged.crv";
  for (int round = 0; round < 60; ++round) {
    std::vector<char> bytes = good;
    if (round % 3 == 0) {
      bytes.resize(random() % bytes.size());
    } else if (round % 3 == 1) {
      for (int n = 0; n < 8; ++n) bytes[random() % bytes.size()] = static_cast<char>(random());
    } else {
      // Damage inside the main header where sizes and counts live.
      for (int n = 0; n < 3; ++n) bytes[16 + random() % 60] = static_cast<char>(random());
    }
    WriteFileBytes(path, bytes);
    auto db = NewDatabase(u"damaged.crv");
    db->SetDatabaseName(u"damaged");
    db->SilentMode = round % 2 == 0;
    try {
      db->Open();
      fw::TStringList names;
      db->GetTableNames(names);
      db->Close();
    } catch (const fw::Exception&) {
      EXPECT_FALSE(db->GetConnected());
    }
  }
  WriteFileBytes(path, std::vector<char>(5000, 'x'));
  auto foreign = NewDatabase(u"damaged.crv");
  foreign->SetDatabaseName(u"foreign");
  EXPECT_THROW(foreign->Open(), ECrvException);
}

}  // namespace
}  // namespace crv::testing
