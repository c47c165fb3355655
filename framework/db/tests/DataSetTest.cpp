/*
 * Checks the data-set base class through an in-memory data set, mostly by comparing its active
 * record, window of buffered records and state with values worked out by hand. Data sources and a
 * recording link are attached where the window size or the notifications matter. A row has an id
 * of its own, returned by Ids() and WindowIds(), besides its ID field; the two agree only while
 * the test writes matching numbers. The last navigation check runs random operations against a
 * plain list, and other tests destroy components in different orders while they still refer to
 * each other.
 */
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "framework/db/DataSet.h"
#include "framework/db/DataSource.h"
#include "framework/db/tests/MemDataSet.h"
#include "framework/db/tests/ExpectDatabaseError.h"

using namespace fw;
using fw::testing::ExpectDatabaseError;
using fw::testing::TMemDataSet;

namespace {


// Rows made from these columns usually give only ID and NAME, which leaves NOTE null.
std::vector<TMemDataSet::Column> People() {
  return {{u"ID", ftInteger}, {u"NAME", ftWideString, 10}, {u"NOTE", ftWideMemo}};
}

// A data set with rows ID 1..count named "n<ID>".
std::unique_ptr<TMemDataSet> MakePeople(Int32 count, TComponent* owner = nullptr) {
  auto ds = std::make_unique<TMemDataSet>(owner, People());
  // The set has to be open before rows can be added. AppendRecord leaves the new record active, so
  // First() brings the cursor back; with a count of 0 the result is an open, empty set.
  ds->Open();
  for (Int32 i = 1; i <= count; ++i) ds->AppendRecord({i, u"n" + IntToStr(i)});
  ds->First();
  return ds;
}

// Reads the ID field, not the row's own id. After a record is inserted with ID 100, this gives 100
// while WindowIds() shows 7.
Int32 Id(TDataSet& ds) { return ds.FieldByName(u"ID")->AsInteger(); }

// A link that asks for a window of its own size and keeps what it was told.
class TRecordingLink : public TDataLink {
 public:
  // One entry per notification in the order received. Tests clear it before the step they examine,
  // then compare the whole list, so an extra notification fails as well.
  std::vector<std::string> Log;

 protected:
  void ActiveChanged() override { Log.push_back(Active() ? "active" : "inactive"); }
  void EditingChanged() override { Log.push_back(Editing() ? "editing" : "browsing"); }
  void DataSetChanged() override { Log.push_back("changed"); }
  void DataSetScrolled(Int32 distance) override { Log.push_back("scrolled " + std::to_string(distance)); }
  void RecordChanged(TField* field) override { Log.push_back("record " + (field ? ToUtf8(field->FieldName()) : std::string("-"))); }
  void UpdateData() override { Log.push_back("update"); }
};

// The window always holds consecutive records around the active one.
void ExpectConsistentWindow(TMemDataSet& ds, Int32 rows) {
  // Suited only to sets straight from MakePeople, where row ids run 1, 2, 3 without gaps and equal
  // the ID field. After an insert or a delete the neighbour check would not hold.
  const std::vector<Int32> ids = ds.WindowIds();
  // The window is full unless the set has fewer rows: 7 buffers over 5 rows show 5. A failed
  // ASSERT leaves only this helper, not the calling test.
  ASSERT_EQ(static_cast<Int32>(ids.size()), std::min(ds.BufferCount(), rows));
  for (size_t i = 1; i < ids.size(); ++i) EXPECT_EQ(ids[i], ids[i - 1] + 1);
  if (rows > 0) {
    EXPECT_EQ(ds.ActiveId(), Id(ds));
  }
}

}  // namespace

// ---- navigation ---------------------------------------------------------------------------

class DataSetNavigation : public ::testing::TestWithParam<std::tuple<Int32, Int32>> {};

// Runs once for each pairing of a window size with a row count, so the expected values are written
// as formulas of rows.
TEST_P(DataSetNavigation, WalksEveryRecordBothWaysThroughAnyWindow) {
  const auto [buffers, rows] = GetParam();
  auto ds = MakePeople(rows);
  TDataSource source(nullptr);
  TRecordingLink link;
  link.SetBufferCount(buffers);
  source.SetDataSet(ds.get());
  link.SetDataSource(&source);
  // The data set takes its window size from the link attached to it.
  ASSERT_EQ(ds->BufferCount(), buffers);
  ds->First();
  EXPECT_TRUE(ds->Bof());
  EXPECT_EQ(ds->Eof(), rows == 0);
  EXPECT_EQ(ds->IsEmpty(), rows == 0);

  std::vector<Int32> forward;
  // Next() on the last record sets Eof and leaves that record active, so the loop body runs once
  // per row, and not at all for an empty set.
  while (!ds->Eof()) {
    forward.push_back(Id(*ds));
    EXPECT_EQ(ds->RecNo(), static_cast<Int32>(forward.size()));
    ExpectConsistentWindow(*ds, rows);
    ds->Next();
  }
  std::vector<Int32> expected;
  for (Int32 i = 1; i <= rows; ++i) expected.push_back(i);
  EXPECT_EQ(forward, expected);
  // MoveBy returns the distance really moved, which is 0 here for an empty set too.
  EXPECT_EQ(ds->MoveBy(1), 0);  // nothing after the end

  ds->Last();
  EXPECT_TRUE(ds->Eof());
  std::vector<Int32> backward;
  while (!ds->Bof()) {
    // Inserting at the front turns the ids back into ascending order, so the same expected list
    // serves both directions.
    backward.insert(backward.begin(), Id(*ds));
    ExpectConsistentWindow(*ds, rows);
    ds->Prior();
  }
  EXPECT_EQ(backward, expected);
  // The checks that follow read the active record's ID, which needs at least one row.
  if (rows == 0) return;

  ds->First();
  // A move stops at the last record. With 5 rows it goes 3 steps to ID 4; with 2 rows it goes 1
  // step to ID 2.
  EXPECT_EQ(ds->MoveBy(3), std::min(3, rows - 1));
  EXPECT_EQ(Id(*ds), std::min(4, rows));
  ExpectConsistentWindow(*ds, rows);
  // Going back stops at the first record and reports only the steps taken: -3 with 5 rows, -1 with
  // 2, and 0 with a single row.
  EXPECT_EQ(ds->MoveBy(-100), -std::min(3, rows - 1));
  EXPECT_TRUE(ds->Bof());
  EXPECT_EQ(Id(*ds), 1);
  // Jumps refill the window around the new position.
  ds->SetRecNoValue(rows);
  EXPECT_EQ(Id(*ds), rows);
  ExpectConsistentWindow(*ds, rows);
  EXPECT_EQ(ds->RecordCount(), rows);
}

// The sizes cover an empty set, windows smaller than, equal to and larger than the row count, and
// a window of 7 that holds every row of any set.
INSTANTIATE_TEST_SUITE_P(WindowsAndSizes, DataSetNavigation,
                         ::testing::Combine(::testing::Values(1, 2, 3, 7), ::testing::Values(0, 1, 2, 5, 6)));

TEST(DataSet, OpenAndCloseAllocateAndFreeTheWindowsBuffers) {
  TMemDataSet ds(nullptr, People());
  TDataSource source(nullptr);
  TRecordingLink link;
  link.SetBufferCount(5);
  link.SetDataSource(&source);
  source.SetDataSet(&ds);
  ds.Open();
  EXPECT_EQ(ds.LiveBuffers(), 6);  // five window buffers and the spare
  // Shrinking the window of an open data set frees the surplus at once: two window buffers and the
  // spare make 3.
  link.SetBufferCount(2);
  EXPECT_EQ(ds.LiveBuffers(), 3);
  ds.Close();
  EXPECT_EQ(ds.LiveBuffers(), 0);
  EXPECT_EQ(ds.FieldCount(), 0);  // the fields it made itself are gone
  // The data set has no name here, so the message comes without the "Name: " prefix seen in other
  // tests.
  ExpectDatabaseError([&] { ds.Next(); }, u"Cannot perform this operation on a closed dataset");
}

TEST(DataSet, AFailedOpenLeavesTheDataSetClosedAndClean) {
  // ID is a usable column and ODD is not, so the open fails on the second column and must also
  // undo what it did for the first.
  TMemDataSet ds(nullptr, {{u"ID", ftInteger}, {u"ODD", ftADT}});
  ds.SetName(u"Odd");
  ExpectDatabaseError([&] { ds.Open(); }, u"Odd: Field 'ODD' is of an unknown type");
  // After the exception nothing may remain: no active state, no buffers and no field made for ID.
  EXPECT_FALSE(ds.Active());
  EXPECT_EQ(ds.LiveBuffers(), 0);
  EXPECT_EQ(ds.FieldCount(), 0);
}

// ---- editing ------------------------------------------------------------------------------

TEST(DataSet, EditCancelRestoresAndPostKeepsTheChange) {
  auto ds = MakePeople(3);
  ds->Next();
  ds->Edit();
  EXPECT_EQ(ds->State(), TDataSetState::dsEdit);
  ds->FieldByName(u"NAME")->SetAsString(u"Bea");
  EXPECT_TRUE(ds->Modified());
  // While the edit is pending, OldValue still gives the stored value and AsString would give the
  // new one.
  EXPECT_EQ(ds->FieldByName(u"NAME")->OldValue().AsString(), u"n2");
  ds->Cancel();
  EXPECT_EQ(ds->State(), TDataSetState::dsBrowse);
  EXPECT_EQ(ds->FieldByName(u"NAME")->AsString(), u"n2");

  ds->Edit();
  ds->FieldByName(u"NAME")->SetAsString(u"Bea");
  ds->Next();  // leaving the record posts it
  EXPECT_EQ(ds->State(), TDataSetState::dsBrowse);
  // Moving away and back reads record 2 again, which shows that the value was stored and not
  // merely left in a buffer.
  ds->First();
  ds->Next();
  EXPECT_EQ(ds->FieldByName(u"NAME")->AsString(), u"Bea");

  ds->SetName(u"People");
  // The set is in browse state after the moves, so neither Post nor a field assignment is allowed.
  ExpectDatabaseError([&] { ds->Post(); }, u"People: Dataset not in edit or insert mode");
  ExpectDatabaseError([&] { ds->FieldByName(u"NAME")->SetAsString(u"x"); }, u"People: Dataset not in edit or insert mode");
  ds->ReadOnlyData = true;
  ExpectDatabaseError([&] { ds->Edit(); }, u"People: Cannot modify a read-only dataset");
}

TEST(DataSet, InsertGoesBeforeTheActiveRecordAndCancelBringsTheWindowBack) {
  auto ds = MakePeople(6);
  TDataSource source(nullptr);
  TRecordingLink link;
  link.SetBufferCount(3);
  link.SetDataSource(&source);
  source.SetDataSet(ds.get());
  ds->First();
  // The active record sits on the last row of the window, the position where making room for a new
  // record has to push something out.
  ds->MoveBy(2);  // id 3, the last record of a full window
  const std::vector<Int32> window = ds->WindowIds();
  ds->Insert();
  EXPECT_EQ(ds->State(), TDataSetState::dsInsert);
  // A record being inserted starts blank and has no place among the stored rows yet, hence the
  // record number of -1 and the empty bookmark.
  EXPECT_TRUE(ds->FieldByName(u"ID")->IsNull());
  EXPECT_EQ(ds->RecNo(), -1);
  EXPECT_TRUE(ds->GetBookmark().empty());
  ds->Cancel();
  // Cancel has to restore the same three rows, not merely some window that contains record 3.
  EXPECT_EQ(ds->WindowIds(), window);
  EXPECT_EQ(Id(*ds), 3);

  ds->Insert();
  ds->FieldByName(u"ID")->SetAsInteger(100);
  ds->Post();
  // The new row gets row id 7, as six rows exist, and stands before row 3; its ID field holds 100.
  // That makes it record number 3.
  EXPECT_EQ(ds->Ids(), (std::vector<Int32>{1, 2, 7, 3, 4, 5, 6}));
  EXPECT_EQ(Id(*ds), 100);
  EXPECT_EQ(ds->RecNo(), 3);
  // The window keeps its first row and row 3 falls out at the end, so the new record stays on the
  // last line.
  EXPECT_EQ(ds->WindowIds(), (std::vector<Int32>{1, 2, 7}));

  ds->Append();
  ds->Cancel();
  EXPECT_EQ(Id(*ds), 6);  // at the end, where the new record was to go
  ds->Append();
  ds->FieldByName(u"ID")->SetAsInteger(200);
  ds->Post();
  EXPECT_EQ(ds->Ids().back(), 8);
  EXPECT_EQ(Id(*ds), 200);
  // Standing on the last record is not Eof; that flag is set by moving past the end or by Last().
  EXPECT_FALSE(ds->Eof());
}

TEST(DataSet, InsertIntoAnEmptyDataSetAndCancel) {
  auto ds = MakePeople(0);
  ds->Insert();
  ds->FieldByName(u"ID")->SetAsInteger(1);
  ds->Cancel();
  EXPECT_TRUE(ds->IsEmpty());
  // Cancelling the only record leaves nothing to stand on, so both end flags have to come back.
  EXPECT_TRUE(ds->Bof() && ds->Eof());
  ds->Edit();  // editing an empty data set appends
  EXPECT_EQ(ds->State(), TDataSetState::dsInsert);
  ds->FieldByName(u"ID")->SetAsInteger(9);
  ds->Post();
  EXPECT_EQ(ds->RecordCount(), 1);
  EXPECT_EQ(Id(*ds), 9);
}

TEST(DataSet, AppendRecordAndInsertRecordAddInOneStep) {
  auto ds = MakePeople(3);
  ds->Next();  // id 2
  ds->InsertRecord({50, u"Fifty"});
  // Row 4 is the new one, placed before the active row 2. InsertRecord has posted it already, with
  // no separate Post().
  EXPECT_EQ(ds->Ids(), (std::vector<Int32>{1, 4, 2, 3}));
  EXPECT_EQ(Id(*ds), 50);
  // An empty Variant skips NAME. Variant::Null() would instead be a value to assign, as the lookup
  // test does for its key.
  ds->AppendRecord({60, Variant(), u"note"});  // an empty value leaves the field alone
  EXPECT_EQ(Id(*ds), 60);
  EXPECT_TRUE(ds->FieldByName(u"NAME")->IsNull());
  EXPECT_EQ(ds->FieldByName(u"NOTE")->AsString(), u"note");
  EXPECT_EQ(ds->State(), TDataSetState::dsBrowse);
  // The recorded calls show that the one-step methods hand the finished record to
  // InternalAddRecord.
  EXPECT_NE(std::find(ds->Calls.begin(), ds->Calls.end(), std::string_view("InternalAddRecord")), ds->Calls.end());
}

TEST(DataSet, RequiredFieldsAreCheckedOnPost) {
  // The fourth member of a column marks it as required.
  TMemDataSet ds(nullptr, {{u"ID", ftInteger, 0, true}, {u"NAME", ftWideString, 10}});
  ds.SetName(u"T");
  ds.Open();
  ds.Append();
  ExpectDatabaseError([&] { ds.Post(); }, u"T: Field 'ID' must have a value");
  // A failed Post keeps the insert state, so the entered values are still there to be corrected.
  EXPECT_EQ(ds.State(), TDataSetState::dsInsert);
  // The error event may fix the record and retry.
  ds.OnPostError = [](TDataSet* d, EDatabaseError&, TDataAction& action) {
    // The handler fills in the ID before it asks for a retry, because the retry checks the record
    // again. The Post() below then succeeds within the same call.
    d->FieldByName(u"ID")->SetAsInteger(1);
    action = TDataAction::daRetry;
  };
  ds.Post();
  EXPECT_EQ(ds.RecordCount(), 1);
}

TEST(DataSet, DeleteAtBothEndsInTheMiddleAndTheLastRecord) {
  // After a delete the next record becomes active, or the one before it when nothing follows. From
  // 1, 2, 3, 4: deleting 1 gives 2, deleting 4 gives 3, and deleting 2 gives 3 again.
  auto ds = MakePeople(4);
  ds->Delete();  // the first
  EXPECT_EQ(Id(*ds), 2);
  ds->Last();
  ds->Delete();  // the last
  EXPECT_EQ(Id(*ds), 3);
  ds->First();
  ds->Delete();  // one of two
  EXPECT_EQ(Id(*ds), 3);
  ds->Delete();  // the only one
  EXPECT_TRUE(ds->IsEmpty());
  EXPECT_TRUE(ds->Eof() && ds->Bof());
  ExpectDatabaseError([&] { ds->Delete(); }, u"Cannot perform this operation on an empty dataset");

  auto middle = MakePeople(5);
  // Two steps from the first record lead to 3, so deleting it makes 4 active.
  middle->MoveBy(2);
  middle->Delete();
  EXPECT_EQ(Id(*middle), 4);
  EXPECT_EQ(middle->Ids(), (std::vector<Int32>{1, 2, 4, 5}));
  middle->Insert();
  middle->Delete();  // deleting a record being inserted cancels it
  EXPECT_EQ(middle->Ids(), (std::vector<Int32>{1, 2, 4, 5}));
  EXPECT_EQ(Id(*middle), 4);
}

// ---- bookmarks ----------------------------------------------------------------------------

TEST(DataSet, BookmarksReturnToTheirRecordWhileItExists) {
  auto ds = MakePeople(6);
  const TBookmark first = ds->GetBookmark();
  ds->MoveBy(3);
  const TBookmark fourth = ds->GetBookmark();
  // A bookmark of this data set is four bytes long, which is what makes the two-byte one further
  // down invalid.
  ASSERT_EQ(fourth.size(), 4u);
  ds->First();
  ds->GotoBookmark(fourth);
  EXPECT_EQ(Id(*ds), 4);
  EXPECT_LT(ds->CompareBookmarks(first, fourth), 0);
  EXPECT_GT(ds->CompareBookmarks(fourth, first), 0);
  EXPECT_EQ(ds->CompareBookmarks({}, {}), 0);
  // An empty bookmark sorts after every real one, and two empty ones are equal.
  EXPECT_EQ(ds->CompareBookmarks({}, fourth), 1);
  EXPECT_EQ(ds->CompareBookmarks(fourth, {}), -1);
  EXPECT_TRUE(ds->BookmarkValid(fourth));
  // Deletes the fourth record, the target of the bookmark. The bookmark keeps its valid form, so
  // going to it reports "Record not found" and not "Invalid bookmark".
  ds->Delete();
  EXPECT_FALSE(ds->BookmarkValid(fourth));
  ExpectDatabaseError([&] { ds->GotoBookmark(fourth); }, u"Record not found");
  ExpectDatabaseError([&] { ds->GotoBookmark(TBookmark{1, 2}); }, u"Invalid bookmark");
  ds->GotoBookmark({});  // no bookmark: nothing happens
  EXPECT_TRUE(MakePeople(0)->GetBookmark().empty());
}

// ---- calculated and lookup fields ---------------------------------------------------------

namespace {

// People with persistent fields: ID, NAME, CITYID and the calculated DOUBLED and TAG.
struct CalcFixture {
  // Must stay the first member: the initialisers below pass its address to the data set and the
  // fields, and it frees them all when the fixture goes.
  TComponent owner{nullptr};
  TMemDataSet* ds = new TMemDataSet(&owner, {{u"ID", ftInteger}, {u"NAME", ftWideString, 10}, {u"CITYID", ftInteger}});
  TIntegerField* id = new TIntegerField(&owner);
  TWideStringField* name = new TWideStringField(&owner);
  TIntegerField* cityId = new TIntegerField(&owner);
  TIntegerField* doubled = new TIntegerField(&owner);
  TWideStringField* tag = new TWideStringField(&owner);
  Int32 calcCalls = 0;

  // Fields are named, sized and given their kind before they join the data set, and all of this
  // happens while it is closed.
  CalcFixture() {
    id->SetFieldName(u"ID");
    name->SetFieldName(u"NAME");
    name->SetSize(10);
    cityId->SetFieldName(u"CITYID");
    doubled->SetFieldName(u"DOUBLED");
    doubled->SetFieldKind(TFieldKind::fkCalculated);
    tag->SetFieldName(u"TAG");
    tag->SetFieldKind(TFieldKind::fkCalculated);
    // The casts give the braced list one element type; the field classes differ, so it could not
    // be deduced otherwise.
    for (TField* f : {static_cast<TField*>(id), static_cast<TField*>(name), static_cast<TField*>(cityId),
                      static_cast<TField*>(doubled), static_cast<TField*>(tag)})
      f->SetDataSet(ds);
    // Reads and writes the fields directly through the fixture, so it works on whichever record
    // the data set is calculating at that moment.
    ds->OnCalcFields = [this](TDataSet*) {
      ++calcCalls;
      // A record without an ID gets no DOUBLED value, rather than twice the zero that a null might
      // read as.
      if (!id->IsNull()) doubled->SetAsInteger(id->AsInteger() * 2);
      tag->SetAsString(u"#" + name->AsString());
    };
  }
};

}  // namespace

TEST(DataSet, CalculatedFieldsAreComputedPerRecordAndOnChange) {
  CalcFixture f;
  f.ds->Open();
  // Each calculated field takes the size of its data plus one: 4 + 1 for DOUBLED and 42 + 1 for
  // TAG, 48 in all.
  EXPECT_EQ(f.ds->CalcFieldsSize(), (4 + 1) + (42 + 1));
  f.ds->AppendRecord({1, u"Ann", 10});
  f.ds->AppendRecord({2, u"Bob", 20});
  f.ds->First();
  EXPECT_EQ(f.doubled->AsInteger(), 2);
  EXPECT_EQ(f.tag->AsString(), u"#Ann");
  f.ds->Next();
  EXPECT_EQ(f.doubled->AsInteger(), 4);

  f.ds->Edit();
  f.id->SetAsInteger(50);
  EXPECT_EQ(f.doubled->AsInteger(), 100);  // recalculated as the field changes
  f.ds->Cancel();
  // Cancel brings ID back to 2, and the calculated value has to follow it back to 4.
  EXPECT_EQ(f.doubled->AsInteger(), 4);

  // With this off, changing ID to 7 leaves DOUBLED at 4 until Post() reads the record again, which
  // gives 14.
  f.ds->AutoCalcFields = false;
  f.ds->Edit();
  f.id->SetAsInteger(7);
  EXPECT_EQ(f.doubled->AsInteger(), 4);
  f.ds->Post();
  EXPECT_EQ(f.doubled->AsInteger(), 14);  // read again with the record
  // Assigning a calculated field from outside the calculation is refused in browse state like any
  // other field.
  ExpectDatabaseError([&] { f.doubled->SetAsInteger(1); }, u"Dataset not in edit or insert mode");
}

TEST(DataSet, LookupFieldsFollowTheirKeys) {
  CalcFixture f;
  // The lookup set is opened and filled before the main set opens, so lookups find their rows from
  // the first record on.
  TMemDataSet cities(nullptr, {{u"CITYID", ftInteger}, {u"CITYNAME", ftWideString, 20}});
  cities.Open();
  cities.AppendRecord({10, u"Lyon"});
  cities.AppendRecord({20, u"Oslo"});
  auto* city = new TWideStringField(&f.owner);
  city->SetFieldName(u"CITY");
  city->SetFieldKind(TFieldKind::fkLookup);
  city->SetDataSet(f.ds);
  city->SetLookupDataSet(&cities);
  // The value of KeyFields in this data set is searched for in LookupKeyFields of the other one,
  // and LookupResultField of the row found becomes the field's value: 20 finds Oslo.
  city->KeyFields = u"CITYID";
  city->LookupKeyFields = u"CITYID";
  city->LookupResultField = u"CITYNAME";
  f.ds->Open();
  // Each row covers one outcome: a key with a match, a null key, and the key 30 that no city has.
  f.ds->AppendRecord({1, u"Ann", 20});
  f.ds->AppendRecord({2, u"Bob", Variant::Null()});
  f.ds->AppendRecord({3, u"Cy", 30});
  f.ds->First();
  EXPECT_EQ(city->AsString(), u"Oslo");
  f.ds->Next();
  EXPECT_TRUE(city->IsNull());  // no key
  f.ds->Next();
  EXPECT_TRUE(city->IsNull());  // no such city
  f.ds->Edit();
  f.cityId->SetAsInteger(10);
  // The lookup follows the key during the edit, before anything is posted.
  EXPECT_EQ(city->AsString(), u"Lyon");
  f.ds->Cancel();
  f.ds->Close();

  f.ds->SetName(u"P");
  // An empty result field is enough to make the open fail, although both key lists are still
  // filled.
  city->LookupResultField.clear();
  ExpectDatabaseError([&] { f.ds->Open(); }, u"P: Lookup information for field 'CITY' is incomplete");
}

TEST(DataSet, ALookupFieldForgetsItsLookupDataSetWhenThatIsDestroyedFirst) {
  // Each case frees the lookup data set while the field still names it, then reads the
  // field's value; the sanitizer catches a field that went on using it.
  enum class TOwner { None, FieldsOwner, Other };
  // The owner decides who else holds a pointer to the lookup set: nobody, the component that also
  // owns the field, or an unrelated one. The field has to be told in all three cases.
  for (TOwner ownerKind : {TOwner::None, TOwner::FieldsOwner, TOwner::Other}) {
    SCOPED_TRACE(static_cast<int>(ownerKind));
    CalcFixture f;
    TComponent other(nullptr);
    TComponent* owner = ownerKind == TOwner::FieldsOwner ? &f.owner : ownerKind == TOwner::Other ? &other : nullptr;
    auto* cities = new TMemDataSet(owner, {{u"CITYID", ftInteger}, {u"CITYNAME", ftWideString, 20}});
    cities->Open();
    cities->AppendRecord({20, u"Oslo"});
    auto* city = new TWideStringField(&f.owner);
    city->SetFieldName(u"CITY");
    city->SetFieldKind(TFieldKind::fkLookup);
    city->SetDataSet(f.ds);
    city->SetLookupDataSet(cities);
    city->KeyFields = u"CITYID";
    city->LookupKeyFields = u"CITYID";
    city->LookupResultField = u"CITYNAME";
    f.ds->Open();
    f.ds->AppendRecord({1, u"Ann", 20});
    // Proves that the lookup worked before the delete, so the null values afterwards come from the
    // lost data set.
    EXPECT_EQ(city->AsString(), u"Oslo");

    // The main set is still open and the field has already read from this object. An owner, where
    // there is one, must drop it too, or it would be freed twice.
    delete cities;
    EXPECT_EQ(city->LookupDataSet(), nullptr);
    // Key 20 had a match before; now the field gives null without raising, both for a new record
    // and for one read again.
    f.ds->AppendRecord({2, u"Bob", 20});
    EXPECT_TRUE(city->IsNull());
    f.ds->First();
    EXPECT_TRUE(city->IsNull());
    f.ds->Close();
    // Without a lookup data set the field cannot be opened again.
    f.ds->SetName(u"P");
    ExpectDatabaseError([&] { f.ds->Open(); }, u"P: Lookup information for field 'CITY' is incomplete");
  }
}

TEST(DataSet, ALookupFieldTellsOnlyItsCurrentLookupDataSet) {
  const std::vector<TMemDataSet::Column> columns{{u"CITYID", ftInteger}, {u"CITYNAME", ftWideString, 20}};
  auto first = std::make_unique<TMemDataSet>(nullptr, columns);
  auto second = std::make_unique<TMemDataSet>(nullptr, columns);
  auto* city = new TWideStringField(nullptr);
  city->SetLookupDataSet(first.get());
  // Naming the second set has to withdraw the field from the first. Otherwise destroying the first
  // would clear a pointer that now belongs to the second.
  city->SetLookupDataSet(second.get());
  // The data set named before does not reach the field any more.
  first.reset();
  EXPECT_EQ(city->LookupDataSet(), second.get());
  // A field freed first leaves nothing behind in its lookup data set.
  delete city;
  // The second set is destroyed after its field; if it still listed the field, it would reach into
  // freed memory here.
  second.reset();

  auto* kept = new TWideStringField(nullptr);
  auto third = std::make_unique<TMemDataSet>(nullptr);
  kept->SetLookupDataSet(third.get());
  // Setting nullptr withdraws the field as well, so the third set has nobody to tell when it goes.
  kept->SetLookupDataSet(nullptr);
  third.reset();
  EXPECT_EQ(kept->LookupDataSet(), nullptr);
  delete kept;
}

TEST(DataSet, PersistentFieldsMustMatchTheirDefinitions) {
  CalcFixture f;
  f.ds->SetName(u"P");
  // A float field kept unattached for now; it takes the place of the NAME field in the second
  // failure.
  auto* wrong = new TFloatField(&f.owner);
  wrong->SetFieldName(u"ID2");
  // No column is called ID2, so the renamed field finds no definition when the set opens.
  f.id->SetFieldName(u"ID2");
  wrong->SetDataSet(nullptr);
  ExpectDatabaseError([&] { f.ds->Open(); }, u"P: Field 'ID2' not found");
  f.id->SetFieldName(u"ID");
  // The original NAME field leaves before the float field takes its name, since two fields of one
  // data set may not share a name. The message gives the field's type first and the column's
  // second.
  f.name->SetDataSet(nullptr);
  wrong->SetFieldName(u"NAME");
  wrong->SetDataSet(f.ds);
  ExpectDatabaseError([&] { f.ds->Open(); }, u"P: Type mismatch for field 'NAME', expecting: Float actual: WideString");
  // Puts the original fields back. The open that follows succeeds, so the two failed ones left
  // nothing that gets in the way.
  wrong->SetDataSet(nullptr);
  f.name->SetDataSet(f.ds);
  f.ds->Open();
  ExpectDatabaseError([&] { wrong->SetDataSet(f.ds); }, u"P: Cannot perform this operation on an open dataset");
  ExpectDatabaseError([&] { (void)f.ds->FieldByName(u"nope"); }, u"P: Field 'nope' not found");
  EXPECT_EQ(f.ds->FieldByName(u"name"), f.name);  // names compare without regard to case
}

// Fields bind to the definition of their name whatever their order, one definition may be
// taken by a field of another case, and the default fields come in the definitions' order.
TEST(DataSet, FieldsBindToTheDefinitionOfTheirNameInAnyOrder) {
  const std::vector<TMemDataSet::Column> columns{
      {u"A", ftInteger}, {u"B", ftInteger}, {u"C", ftInteger}, {u"D", ftInteger}};
  // The cases cover the order of the definitions, the reverse, gaps, swapped neighbours, a single
  // field, and names in lower or mixed case.
  const std::vector<std::vector<const char16_t*>> cases{
      {u"A", u"B", u"C", u"D"}, {u"D", u"C", u"B", u"A"}, {u"B", u"D"}, {u"c", u"a", u"d"},
      {u"A", u"C", u"B"},       {u"D"},                   {u"b", u"C", u"a", u"d"},
  };
  for (const auto& names : cases) {
    TComponent owner(nullptr);
    auto* ds = new TMemDataSet(&owner, columns);
    std::vector<TField*> fields;
    for (const char16_t* name : names) {
      auto* field = new TIntegerField(&owner);
      field->SetFieldName(name);
      field->SetDataSet(ds);
      fields.push_back(field);
    }
    ds->Open();
    for (std::size_t i = 0; i < names.size(); ++i) {
      // Clearing bit 0x20 turns an ASCII letter into its capital, so the expected number depends
      // on the name alone: "c" becomes "C", the third column, and FieldNo counts from 1.
      const char16_t upper = static_cast<char16_t>(names[i][0] & ~0x20);
      EXPECT_EQ(fields[i]->FieldNo(), upper - u'A' + 1) << i;
    }
    ds->Close();
  }
  // This set has no fields of its own, so opening it makes one for each definition.
  TMemDataSet defaults(nullptr, columns);
  defaults.Open();
  ASSERT_EQ(defaults.Fields()->Count(), 4);
  for (Int32 i = 0; i < 4; ++i) EXPECT_EQ(defaults.Fields()->Fields(i)->FieldNo(), i + 1);
}

// ---- events -------------------------------------------------------------------------------

TEST(DataSet, EventsComeInOrder) {
  TMemDataSet ds(nullptr, People());
  std::vector<std::string> log;
  // The inner lambda copies name because the parameter is gone once on() returns, and refers to
  // log, which lives until the test ends.
  auto on = [&](const char* name) { return [&log, name](TDataSet*) { log.push_back(name); }; };
  ds.BeforeOpen = on("BeforeOpen");
  ds.AfterOpen = on("AfterOpen");
  ds.BeforeClose = on("BeforeClose");
  ds.AfterClose = on("AfterClose");
  ds.BeforeInsert = on("BeforeInsert");
  ds.AfterInsert = on("AfterInsert");
  ds.BeforeEdit = on("BeforeEdit");
  ds.AfterEdit = on("AfterEdit");
  ds.BeforePost = on("BeforePost");
  ds.AfterPost = on("AfterPost");
  ds.BeforeCancel = on("BeforeCancel");
  ds.AfterCancel = on("AfterCancel");
  ds.BeforeDelete = on("BeforeDelete");
  ds.AfterDelete = on("AfterDelete");
  ds.BeforeScroll = on("BeforeScroll");
  ds.AfterScroll = on("AfterScroll");
  ds.OnNewRecord = on("OnNewRecord");

  ds.Open();
  // The data set is still empty, yet Append raises the scroll events because the active record
  // changes. OnNewRecord falls between them and before AfterInsert. The post, edit and cancel
  // below raise no scroll events.
  ds.Append();
  ds.FieldByName(u"ID")->SetAsInteger(1);
  ds.Post();
  ds.Edit();
  ds.Cancel();
  ds.Delete();
  ds.Close();
  const std::vector<std::string> expected = {
      "BeforeOpen", "AfterOpen",                                                 // empty: no scroll
      "BeforeInsert", "BeforeScroll", "OnNewRecord", "AfterInsert", "AfterScroll",  // Append
      "BeforePost", "AfterPost",                                                 // Post
      "BeforeEdit", "AfterEdit", "BeforeCancel", "AfterCancel",                  // Edit, Cancel
      "BeforeDelete", "BeforeScroll", "AfterDelete", "AfterScroll",              // Delete
      "BeforeClose", "AfterClose"};
  // Comparing the complete list catches an event that is repeated, left out or out of place.
  EXPECT_EQ(log, expected);
}

// ---- data links ---------------------------------------------------------------------------

TEST(DataSet, DataLinksHearOfStateScrollsAndFieldChanges) {
  auto ds = MakePeople(10);
  TDataSource source(nullptr);
  TRecordingLink link;
  link.SetBufferCount(3);
  source.SetDataSet(ds.get());
  link.SetDataSource(&source);
  // Attaching to a data set that is already open tells the link at once that it is active and has
  // records to show.
  EXPECT_EQ(link.Log, (std::vector<std::string>{"active", "changed"}));
  std::vector<Int32> rows;
  link.Log.clear();
  for (int i = 0; i < 4; ++i) {
    ds->Next();
    rows.push_back(link.ActiveRecord());
  }
  EXPECT_EQ(rows, (std::vector<Int32>{1, 2, 2, 2}));
  EXPECT_EQ(link.RecordCount(), 3);
  // The distance says how far the window moved: 0 while the active line moves inside it, 1 once
  // each step brings in a new record.
  EXPECT_EQ(link.Log, (std::vector<std::string>{"scrolled 0", "scrolled 0", "scrolled 1", "scrolled 1"}));

  link.Log.clear();
  ds->Edit();
  ds->FieldByName(u"NAME")->SetAsString(u"x");
  ds->Post();
  // Edit gives "editing" and a record change without a field, the assignment names its field, and
  // Post asks links for pending input with "update" before it returns to browsing.
  EXPECT_EQ(link.Log, (std::vector<std::string>{"editing", "record -", "record NAME", "update", "browsing", "changed"}));

  link.Log.clear();
  ds->DisableControls();
  ds->Next();
  ds->Next();
  ds->EnableControls();
  // The two moves made while controls were disabled are not reported one by one; a single
  // "changed" on enabling covers both.
  EXPECT_EQ(link.Log, (std::vector<std::string>{"changed"}));

  link.Log.clear();
  source.SetEnabled(false);
  ds->Next();
  // A disabled source makes its link inactive, so the move that follows goes unheard.
  EXPECT_EQ(link.Log, (std::vector<std::string>{"inactive"}));
  source.SetEnabled(true);
  ds->Close();
  // The log was not cleared, so the first "inactive" is the earlier one. Enabling the source adds
  // "active" and closing the data set the second "inactive".
  EXPECT_EQ(link.Log, (std::vector<std::string>{"inactive", "active", "inactive"}));
}

TEST(DataSet, DataSourceAutoEditAndStateFollowTheDataSet) {
  auto ds = MakePeople(2);
  TDataSource source(nullptr);
  std::vector<TDataSetState> states;
  // Stores the state as it is when the event arrives, starting with dsBrowse when the open data
  // set is attached.
  source.OnStateChange = [&](TDataSource* s) { states.push_back(s->State()); };
  source.SetDataSet(ds.get());
  TRecordingLink link;
  link.SetDataSource(&source);
  EXPECT_TRUE(link.Edit());
  EXPECT_EQ(ds->State(), TDataSetState::dsEdit);
  ds->Cancel();
  source.AutoEdit = false;
  // With AutoEdit off the link's request is refused and the state does not change, so the list
  // below ends with the dsBrowse from Cancel().
  EXPECT_FALSE(link.Edit());
  EXPECT_EQ(states, (std::vector<TDataSetState>{TDataSetState::dsBrowse, TDataSetState::dsEdit, TDataSetState::dsBrowse}));
}

// ---- master and detail --------------------------------------------------------------------

namespace {

// A detail data set that shows the rows whose MASTERID is the master's ID.
class TDetailSet : public TMemDataSet {
 public:
  // Ties a filter to a master link: a change of the master's ID filters the rows again. The
  // handlers capture this, and the link is a member, so they cannot outlive the object they use.
  explicit TDetailSet(TComponent* owner)
      : TMemDataSet(owner, {{u"ID", ftInteger}, {u"MASTERID", ftInteger}}), link_(this) {
    link_.SetFieldNames(u"ID");
    link_.OnMasterChange = [this] {
      // Counts each notification, also while the detail set is closed; only the refilter needs it
      // open.
      ++masterChanges;
      if (Active()) Refilter();
    };
    link_.OnMasterDisable = [this] { ++masterDisables; };
    SetOnFilterRecord([this](TDataSet* ds, bool& accept) {
      // Without an active master the link has no fields, and the filter then accepts no row.
      // Testing for that first also keeps the index [0] valid.
      accept = !link_.Fields().empty() &&
               ds->FieldByName(u"MASTERID")->AsInteger() == link_.Fields()[0]->AsInteger();
    });
    SetFiltered(true);
  }
  void SetMasterSource(TDataSource* source) { link_.SetDataSource(source); }
  // Reports the master source to the base class, so that checks for circular links can follow the
  // chain through this data set.
  TDataSource* GetDataSource() const override { return link_.DataSource(); }
  Int32 masterChanges = 0;
  Int32 masterDisables = 0;

 private:
  TMasterDataLink link_;
};

std::vector<Int32> DetailIds(TDataSet& ds) {
  std::vector<Int32> ids;
  // Visits only the rows the filter lets through, and leaves the cursor at the end.
  for (ds.First(); !ds.Eof(); ds.Next()) ids.push_back(ds.FieldByName(u"ID")->AsInteger());
  return ids;
}

}  // namespace

TEST(DataSet, DetailFollowsItsMaster) {
  auto master = MakePeople(3);
  TDataSource masterSource(nullptr);
  masterSource.SetDataSet(master.get());
  TDetailSet detail(nullptr);
  detail.Open();
  // Rows 101..: master 1 has two, master 3 one.
  detail.AppendRecord({101, 1});
  detail.AppendRecord({102, 3});
  detail.AppendRecord({103, 1});
  // Attaching the source triggers the first refilter. The master stands on ID 1, so rows 101 and
  // 103 pass.
  detail.SetMasterSource(&masterSource);
  EXPECT_EQ(DetailIds(detail), (std::vector<Int32>{101, 103}));
  master->Next();
  // Master 2 has no detail rows.
  EXPECT_TRUE(DetailIds(detail).empty());
  master->Next();
  EXPECT_EQ(DetailIds(detail), (std::vector<Int32>{102}));
  master->Edit();
  // Taken after Edit(), which can notify the link itself, so the comparison below measures the
  // assignment to NAME alone.
  const Int32 changes = detail.masterChanges;
  master->FieldByName(u"NAME")->SetAsString(u"other");  // not a master field
  EXPECT_EQ(detail.masterChanges, changes);
  master->Cancel();
  master->Close();
  EXPECT_EQ(detail.masterDisables, 1);

  // Links that lead back to where they start are refused.
  TDataSource detailSource(nullptr);
  detailSource.SetDataSet(&detail);
  detailSource.SetName(u"DetailSource");
  ExpectDatabaseError([&] { detail.SetMasterSource(&detailSource); }, u"DetailSource: Circular datalinks are not allowed");
  masterSource.SetName(u"MasterSource");
  // The longer loop: masterSource feeds the detail set, so letting it show that same set would
  // make the detail its own master.
  ExpectDatabaseError([&] { masterSource.SetDataSet(&detail); }, u"MasterSource: Circular datalinks are not allowed");
  EXPECT_TRUE(detail.IsLinkedTo(&detailSource));
  EXPECT_TRUE(master->IsLinkedTo(&detailSource));  // through the detail's master source
  // This chain goes from masterSource to the master set and ends there, without reaching the
  // detail.
  EXPECT_FALSE(detail.IsLinkedTo(&masterSource));
}

// ---- temporary states and the UI hook -----------------------------------------------------

TEST(DataSet, TemporaryStatesAreSilentAndFilterErrorsGoToTheHandler) {
  auto ds = MakePeople(3);
  TDataSource source(nullptr);
  source.SetDataSet(ds.get());
  TRecordingLink link;
  link.SetDataSource(&source);
  link.Log.clear();
  // Returns the state it replaces, which must be handed to RestoreState afterwards. Links hear of
  // neither change.
  const TDataSetState saved = ds->SetTempState(TDataSetState::dsCalcFields);
  EXPECT_EQ(ds->State(), TDataSetState::dsCalcFields);
  ds->RestoreState(saved);
  EXPECT_EQ(ds->State(), TDataSetState::dsBrowse);
  EXPECT_TRUE(link.Log.empty());

  // Stands in for the user interface: it collects reported exceptions, answers a message box with
  // the last argument it was given, and ignores the rest.
  struct Catcher : IDataSetUI {
    std::vector<std::string> errors;
    void HandleException(TObject*, const std::exception& e) override { errors.push_back(e.what()); }
    Int32 MessageBox(const UnicodeString&, const UnicodeString&, Int32, Int32 d) override { return d; }
    void ShowWait(const UnicodeString&) override {}
    void HideWait() override {}
    void ProcessMessages() override {}
  } catcher;
  IDataSetUI* previous = SetDataSetUI(&catcher);
  ds->SetOnFilterRecord([](TDataSet* d, bool& accept) {
    // The result is set before the throw, so row 2 has already been rejected when the error
    // occurs. The error goes to the handler and the walk through the records continues.
    accept = d->FieldByName(u"ID")->AsInteger() != 2;
    if (!accept) throw EDatabaseError(u"filter failed");
  });
  ds->SetFiltered(true);
  std::vector<Int32> seen;
  for (ds->First(); !ds->Eof(); ds->Next()) seen.push_back(Id(*ds));
  // The handler is a local object, so the previous one is put back before the assertions, one of
  // which could leave the test early.
  SetDataSetUI(previous);
  EXPECT_EQ(seen, (std::vector<Int32>{1, 3}));
  // The filter may run several times for one row, so only the first error is checked and their
  // number is left open.
  ASSERT_FALSE(catcher.errors.empty());
  EXPECT_EQ(catcher.errors[0], "filter failed");
}

TEST(DataSet, DeleteWhileEditingDropsTheEditFirst) {
  auto ds = MakePeople(3);
  ds->Edit();
  ds->FieldByName(u"NAME")->SetAsString(u"x");
  ds->Delete();
  EXPECT_EQ(ds->State(), TDataSetState::dsBrowse);
  EXPECT_EQ(ds->Ids(), (std::vector<Int32>{2, 3}));
  // Record 2 shows its own name: the unposted "x" was dropped and not carried over to the record
  // that became active.
  EXPECT_EQ(ds->FieldByName(u"NAME")->AsString(), u"n2");
}

TEST(DataSet, OnlyTheUsersDefinitionChangesAreReported) {
  struct TCounting : TMemDataSet {
    using TMemDataSet::TMemDataSet;
    Int32 changes = 0;
    // Counts the reports without acting on them.
    void DefChanged(TObject*) override { ++changes; }
  } ds(nullptr, People());
  // Opening, refreshing and initialising rebuild the definitions from inside the data set, and
  // none of that may count as a change made by the user.
  ds.Open();
  ds.FieldDefs()->Invalidate();
  ds.FieldDefs()->Update();
  ds.Close();
  ds.InitFieldDefs();
  EXPECT_EQ(ds.changes, 0);
  // One added index and one added field definition give one report each.
  ds.IndexDefs()->Add(u"byId", u"ID", {TIndexOption::ixPrimary});
  ds.FieldDefs()->Add(u"EXTRA", ftInteger);
  EXPECT_EQ(ds.changes, 2);
}

// Random navigation and editing against a plain list of the rows: the data set must show
// the same rows, stand on the same one, and keep a window of consecutive rows around it.
TEST(DataSet, RandomOperationsAgreeWithAListOfTheRows) {
  // The fixed seed makes every run repeat the same steps, so a failing step can be reproduced.
  std::mt19937 random(20260);
  for (Int32 buffers : {1, 2, 4, 9}) {
    SCOPED_TRACE("buffers " + std::to_string(buffers));
    auto ds = MakePeople(5);
    TDataSource source(nullptr);
    TRecordingLink link;
    link.SetBufferCount(buffers);
    source.SetDataSet(ds.get());
    link.SetDataSource(&source);
    std::vector<Int32> model = ds->Ids();
    // The model is the list of row ids plus the index of the active one. nextId starts at 6
    // because five rows exist, and it has to keep pace with the ids the data set gives out.
    Int32 cur = 0;
    Int32 nextId = 6;
    for (int step = 0; step < 400; ++step) {
      const Int32 n = static_cast<Int32>(model.size());
      const int op = static_cast<int>(random() % 12);
      std::string what;
      switch (op) {
        case 0: what = "First"; ds->First(); cur = 0; break;
        case 1: what = "Last"; ds->Last(); cur = std::max(n - 1, 0); break;
        // The inner max keeps the index at 0 for an empty list, where n - 1 would be -1.
        case 2: what = "Next"; ds->Next(); cur = std::min(cur + 1, std::max(n - 1, 0)); break;
        case 3: what = "Prior"; ds->Prior(); cur = std::max(cur - 1, 0); break;
        case 4: {
          // Gives a distance from -4 to 4, zero included.
          const Int32 d = static_cast<Int32>(random() % 9) - 4;
          what = "MoveBy " + std::to_string(d);
          ds->MoveBy(d);
          cur = std::clamp(cur + d, 0, std::max(n - 1, 0));
          break;
        }
        case 5:
          what = "Insert+Post";
          ds->Insert();
          ds->FieldByName(u"ID")->SetAsInteger(nextId);
          ds->Post();
          // The new row takes over the position of the active one and becomes active itself, so
          // cur stays the same.
          model.insert(model.begin() + (n == 0 ? 0 : cur), nextId++);
          break;
        case 6:
          what = "Append+Post";
          ds->Append();
          ds->FieldByName(u"ID")->SetAsInteger(nextId);
          ds->Post();
          model.push_back(nextId++);
          cur = static_cast<Int32>(model.size()) - 1;
          break;
        case 7:
          what = "Insert+Cancel";
          ds->Insert();
          // Neither cancelled operation advances nextId: a record that is never posted must not
          // use up a row id, or later ids would differ from the model. The position stays as it
          // was.
          ds->Cancel();
          break;
        case 8:
          what = "Append+Cancel";
          ds->Append();
          ds->Cancel();
          // A cancelled append leaves the last record active, wherever the cursor was before.
          cur = std::max(n - 1, 0);
          break;
        case 9:
          // Half of the chosen deletes are skipped, so that the list tends to grow. The continue
          // also skips the checks, as nothing has changed.
          if (n == 0 || random() % 2) continue;
          what = "Delete";
          ds->Delete();
          model.erase(model.begin() + cur);
          // The following row moves into the same index, so cur changes only when the last row was
          // deleted: from 1, 2, 3 with cur 2 it becomes 1.
          cur = std::min(cur, std::max(static_cast<Int32>(model.size()) - 1, 0));
          break;
        case 10:
          what = "BufferCount";
          // Resizes the window to between 1 and 6 lines in the middle of the run, wherever the
          // active record happens to be.
          link.SetBufferCount(1 + static_cast<Int32>(random() % 6));
          break;
        default:
          if (n == 0) continue;
          what = "GotoBookmark";
          {
            // Moves up to two records away and returns by bookmark, so the model needs no change.
            const TBookmark here = ds->GetBookmark();
            ds->MoveBy(static_cast<Int32>(random() % 5) - 2);
            ds->GotoBookmark(here);
          }
          break;
      }
      // Adds the step and its operation to the failure message. The checks are ASSERTs, since
      // after one mismatch all later steps would differ too.
      SCOPED_TRACE("step " + std::to_string(step) + ": " + what);
      ASSERT_EQ(ds->State(), TDataSetState::dsBrowse);
      // Ids() are the rows' own ids; the ID field holds the model's numbers, the same here
      // because every row is given the id it gets.
      ASSERT_EQ(ds->Ids(), model);
      if (model.empty()) {
        ASSERT_TRUE(ds->IsEmpty());
        continue;
      }
      // Compares the ID field of the active record with the model, whereas the check above
      // compared the rows' own ids.
      ASSERT_EQ(Id(*ds), model[static_cast<size_t>(cur)]);
      ASSERT_EQ(ds->RecNo(), cur + 1);
      const std::vector<Int32> window = ds->WindowIds();
      ASSERT_EQ(static_cast<Int32>(window.size()), std::min(ds->BufferCount(), static_cast<Int32>(model.size())));
      // Row ids are unique, so the first one fixes where the window starts in the model; the rest
      // must follow in the model's order, which need not be ascending.
      const auto start = std::find(model.begin(), model.end(), window[0]) - model.begin();
      for (size_t i = 0; i < window.size(); ++i) ASSERT_EQ(window[i], model[static_cast<size_t>(start) + i]);
      ASSERT_GE(link.ActiveRecord(), 0);
      ASSERT_LT(link.ActiveRecord(), link.RecordCount());
    }
  }
}

TEST(DataSet, ComponentsMayGoInEitherOrder) {
  {
    // The data set goes first: its source and the source's link let go of it.
    TComponent owner(nullptr);
    auto* source = new TDataSource(&owner);
    auto* ds = new TMemDataSet(&owner, People());
    auto* field = new TIntegerField(&owner);
    field->SetFieldName(u"ID");
    field->SetDataSet(ds);
    source->SetDataSet(ds);
    TRecordingLink link;
    link.SetDataSource(source);
    ds->Open();
    // The data set is deleted while open and while its owner, its source and a field still refer
    // to it. Each must drop its pointer, and the field itself lives on with the owner.
    delete ds;
    EXPECT_EQ(source->DataSet(), nullptr);
    EXPECT_FALSE(link.Active());
    EXPECT_EQ(field->DataSet(), nullptr);
  }
  {
    // The source goes first, then the data set; the link outlives both.
    TRecordingLink link;
    TComponent owner(nullptr);
    auto* ds = new TMemDataSet(&owner, People());
    auto* source = new TDataSource(&owner);
    source->SetDataSet(ds);
    link.SetDataSource(source);
    ds->Open();
    delete source;
    EXPECT_EQ(link.DataSource(), nullptr);
    EXPECT_FALSE(link.Active());
    // The open data set goes on working once its only source has been deleted.
    ds->Next();
  }
  {
    // Fields owned elsewhere and a data set of the same owner, freed by the owner.
    TComponent owner(nullptr);
    auto* ds = new TMemDataSet(&owner, People());
    auto* field = new TIntegerField(&owner);
    field->SetFieldName(u"ID");
    field->SetDataSet(ds);
    ExpectDatabaseError(
        [&] {
          // The refused twin still belongs to the owner and is freed with it. Its name differs
          // from the first field's only in case, which already counts as a duplicate.
          auto* twin = new TIntegerField(&owner);
          twin->SetFieldName(u"id");
          twin->SetDataSet(ds);
        },
        u"Duplicate field name 'id'");
    // The set is left open on purpose: the owner then frees an open data set and its fields
    // together at the end of the block.
    ds->Open();
  }
}

TEST(DataSet, TheKeyStateEndsWithPostCancelOrAMove) {
  struct TKeyed : TMemDataSet {
    using TMemDataSet::TMemDataSet;
    // Enters the key state as a derived data set would; CheckBrowseMode() comes first so that a
    // pending edit is settled before the state changes.
    void EditKey() {
      CheckBrowseMode();
      SetState(TDataSetState::dsSetKey);
    }
  } ds(nullptr, People());
  ds.Open();
  ds.AppendRecord({1});
  ds.AppendRecord({2});
  ds.First();
  ds.EditKey();
  EXPECT_EQ(ds.State(), TDataSetState::dsSetKey);
  // In the key state Post only ends that state, and the number of records remains 2.
  ds.Post();
  EXPECT_EQ(ds.State(), TDataSetState::dsBrowse);
  ds.EditKey();
  ds.Cancel();
  EXPECT_EQ(ds.State(), TDataSetState::dsBrowse);
  ds.EditKey();
  ds.Next();  // leaves the key state first
  EXPECT_EQ(ds.State(), TDataSetState::dsBrowse);
  // The move still takes place after the key state has ended: from record 1 to record 2.
  EXPECT_EQ(Id(ds), 2);
  ds.EditKey();
  ds.Delete();  // cancels the key state, deletes nothing
  EXPECT_EQ(ds.RecordCount(), 2);
}

// ---- BLOB contents ---------------------------------------------------------------------------

// The field getters take a BLOB's whole content from the data set: through its BLOB stream
// unless the data set hands the content out itself. Contents larger than a read piece and
// values read after larger ones come out whole and alone.
TEST(DataSet, BlobContentsComeWholeFromTheDataSet) {
  struct THandingOut : TMemDataSet {
    using TMemDataSet::TMemDataSet;
    int Asked = 0;
    // Counts the request and passes it on to the base class, so the content itself comes the usual
    // way.
    bool GetBlobFieldData(TField* field, TBytes& buffer) override {
      ++Asked;
      return TMemDataSet::GetBlobFieldData(field, buffer);
    }
  };
  THandingOut ds(nullptr, People());
  ds.Open();
  // 40000 characters of one UTF-16 unit each make the 80000 bytes expected below.
  const UnicodeString large(40000, u'\u00e9');
  ds.AppendRecord({1, u"a", large});
  ds.AppendRecord({2, u"b", u"short"});
  ds.AppendRecord({3, u"c"});
  ds.First();
  TField* note = ds.FieldByName(u"NOTE");
  EXPECT_EQ(note->AsWideString(), large);
  EXPECT_EQ(note->AsBytes().size(), 80000u);
  ds.Next();
  // A short value read after a long one must not carry a tail of the earlier content.
  EXPECT_EQ(note->AsWideString(), u"short");
  EXPECT_EQ(note->AsVariant().AsString(), u"short");
  ds.Next();
  EXPECT_EQ(note->AsWideString(), u"");
  EXPECT_TRUE(note->AsBytes().empty());
  // A null note reads as empty text and no bytes, and only the variant tells it apart from an
  // empty note.
  EXPECT_TRUE(note->AsVariant().IsNull());
  EXPECT_EQ(ds.Asked, 6);  // once per getter that reads a value
  // While editing, the edited value.
  ds.First();
  ds.Edit();
  note->SetAsWideString(u"edited");
  EXPECT_EQ(note->AsWideString(), u"edited");
  ds.Cancel();
  // After Cancel the large stored content has to come back whole, in place of the short edited
  // text.
  EXPECT_EQ(note->AsWideString(), large);
}
