// Filters, searches and the record copy of the engine's data set, on a table of a database
// file: which records a filter text (with its case and prefix rules) or an OnFilterRecord
// handler lets through, what Locate, Lookup and FindRecord find, and what the record copy
// does with a source that cannot count its records, with failing posts and with a cancel.
#include <gtest/gtest.h>

#include <random>

#include "dbengine/core/tests/CrvTestSupport.h"
#include "dbengine/sql/CrvAdvancedDefs.h"
#include "dbengine/sql/CrvDataSetSearch.h"
#include "dbengine/sql/CrvTable.h"
#include "dbengine/sql/tests/CrvComponentTestSupport.h"
#include "framework/db/tests/MemDataSet.h"
#include "framework/rtl/StrUtils.h"
#include "framework/rtl/StringLists.h"

namespace crv::testing {
namespace {

using fw::TFilterOption;
using fw::TFilterOptions;
using fw::TLocateOption;
using fw::TLocateOptions;
using fw::UnicodeString;
using fw::Variant;

// Four people; Bobby has no city.
struct CrvDataSetSearch : TCrvOpenDatabaseLayer {
  // The table is a component in the database that Db holds open. TearDown must free it while Db
  // and the session lists still exist.
  std::unique_ptr<TCrvTable> People;

  // The base SetUp has to run first, because NewTable takes its database name from Db. The rows
  // carry deliberate-looking overlaps that the cases depend on: "bob" is a prefix of "Bobby" once
  // case is ignored, and "Berlin" and "berlin" differ only in case. Changing a row changes the
  // expected numbers of nearly every test below.
  void SetUp() override {
    TCrvOpenDatabaseLayer::SetUp();
    People = NewTable(u"People");
    People->AdvFieldDefs().Add(u"ID", adtInteger, 0, true);
    People->AdvFieldDefs().Add(u"NAME", adtString, 20);
    People->AdvFieldDefs().Add(u"CITY", adtWideString, 20);
    People->CreateTable();
    People->Open();
    People->AppendRecord({1, u"Anna", u"Berlin"});
    People->AppendRecord({2, u"bob", u"Paris"});
    People->AppendRecord({3, u"Bobby", Variant::Null()});
    People->AppendRecord({4, u"Carl", u"berlin"});
    // Appending leaves the data set on the last row. The tests count their moves from record 1, so
    // the position is put back here.
    People->First();
  }
  void TearDown() override {
    // People goes before the base teardown, which frees Db and then shuts the session lists down.
    People.reset();
    TCrvOpenDatabaseLayer::TearDown();
  }

  // Collects the IDs of the visible records in the order the data set gives them. The walk moves
  // the data set and leaves it at its end, so a test that checks a position must do that before
  // calling this or move again afterwards.
  static std::vector<int> Ids(fw::TDataSet& ds) {
    std::vector<int> ids;
    for (ds.First(); !ds.Eof(); ds.Next()) ids.push_back(ds.FieldByName(u"ID")->AsInteger());
    return ids;
  }
  // Reads the current record without moving, unlike Ids.
  int ActiveId() { return People->FieldByName(u"ID")->AsInteger(); }
};

// Each case is checked twice, by walking the records and by RecordCount, so the count has to
// respect the filter as well.
TEST_F(CrvDataSetSearch, FilterTextsFollowTheirCaseAndPrefixRules) {
  const TFilterOptions none;
  const TFilterOptions anyCase{TFilterOption::foCaseInsensitive};
  const TFilterOptions whole{TFilterOption::foNoPartialCompare};
  struct Case {
    const char16_t* filter;
    TFilterOptions options;
    std::vector<int> ids;
  };
  // The trailing star asks for a prefix match. 'Bob*' finds only Bobby (3) when case counts, and
  // both bob and Bobby (2, 3) when it does not. With foNoPartialCompare the same text matches no
  // name at all. An empty string in a comparison finds the NULL city, just as IS NULL does.
  const Case cases[] = {
      {u"ID > 2", none, {3, 4}},
      {u"NAME = 'bob'", none, {2}},
      {u"NAME = 'BOB'", none, {}},
      {u"NAME = 'BOB'", anyCase, {2}},
      {u"NAME = 'Bob*'", none, {3}},
      {u"NAME = 'bob*'", anyCase, {2, 3}},
      {u"NAME = 'Bob*'", whole, {}},
      {u"CITY IS NULL", none, {3}},
      {u"CITY = ''", none, {3}},
      // Beside text, a NULL is the smallest value, not an unknown one.
      {u"CITY <> 'Paris'", none, {1, 3, 4}},
      {u"ID <> 2", none, {1, 3, 4}},
      {u"CITY = 'berlin'", anyCase, {1, 4}},
      {u"CITY = 'berlin' OR ID = 3", none, {3, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fw::ToUtf8(c.filter));
    People->SetFilterTextAndOptions(c.filter, c.options);
    People->SetFiltered(true);
    EXPECT_EQ(Ids(*People), c.ids);
    EXPECT_EQ(People->RecordCount(), static_cast<fw::Int32>(c.ids.size()));
    // Switching the filter off must bring all four records back although the filter text is still
    // set. It also gives the next case an unfiltered start.
    People->SetFiltered(false);
    EXPECT_EQ(Ids(*People), (std::vector<int>{1, 2, 3, 4}));
  }
}

// Covers two kinds of refusal: a text that is no expression, and a well-formed one that names an
// unknown field. After both, the records of the earlier filter must still be the visible ones.
TEST_F(CrvDataSetSearch, AFilterTextThatDoesNotParseLeavesTheFilterInForce) {
  People->SetFilterText(u"ID > 2");
  People->SetFiltered(true);
  EXPECT_THROW(People->SetFilterText(u"= 2"), ECrvException);
  EXPECT_EQ(People->Filter(), u"ID > 2");
  EXPECT_EQ(Ids(*People), (std::vector<int>{3, 4}));
  EXPECT_THROW(People->SetFilterText(u"NOPE = 1"), ECrvException);
  EXPECT_EQ(Ids(*People), (std::vector<int>{3, 4}));
}

// The cursor parses the data set's filter; a text it refuses is refused with the parser's
// own message, which says what is wrong and where, and the filter in force stays.
TEST_F(CrvDataSetSearch, AFilterTextThatDoesNotParseIsRefusedWithWhatIsWrongInIt) {
  People->SetFilterText(u"ID > 2");
  People->SetFiltered(true);
  const struct {
    const char16_t* text;
    int code;
    const char16_t* message;
  } cases[] = {
      {u"= 2", 30066, u"Boolean expression expected, but '=' found at line 1, column 1 - Native error: 30066"},
      {u"ID IN (1, 2 OR", 30059, u"Missing symbol ')' at line 1, column 7 - Native error: 30059"},
      {u"NOPE = 1", 30115, u"Field 'NOPE' not found - Native error: 30115"},
      {u"NAME = 'open", 30061, u"Unterminated string at line 1, column 8 - Native error: 30061"},
      {u"   ", 30119, u"Blank SQL command - Native error: 30119"},
  };
  // The filter is not set again between cases, so each refusal is tried on the state the previous
  // one left behind. A refusal that damaged the filter would show in its own case and in those
  // after it.
  for (const auto& c : cases) {
    SCOPED_TRACE(fw::ToUtf8(c.text));
    ExpectCrvError([&] { People->SetFilterTextAndOptions(c.text, TFilterOptions{TFilterOption::foCaseInsensitive}); },
                   c.code, c.message);
    EXPECT_EQ(People->Filter(), u"ID > 2");
    EXPECT_EQ(Ids(*People), (std::vector<int>{3, 4}));
  }
}

// Makes 400 broken filter texts out of valid ones. Whether a given text is accepted does not
// matter; what counts is that a refusal arrives as an fw::Exception and that the data set can
// still be read at the end.
TEST_F(CrvDataSetSearch, DamagedFilterTextsGiveAnErrorAndLeaveTheDataSetUsable) {
  const std::vector<std::u16string> seeds = {u"ID > 2 AND NAME = 'bob*'", u"CITY IS NULL OR (ID IN (1, 2))",
                                             u"NOT (NAME <> 'Anna') AND CITY = 'berlin'", u"ID BETWEEN 1 AND 3"};
  const std::u16string pieces[] = {u"(", u")", u"'", u"=", u"<>", u"*", u",", u" AND ", u" OR ", u"NOT ", u"9",
                                   u"ID", u"NAME", u"NULL", u" ", u"\u00e9", u"\0"};
  // The seed is fixed, so every run tries the same texts and a failure can be repeated.
  std::mt19937 random(20261212);
  // Gives an index from 0 to n - 1. n must not be 0, which is why the position below is picked
  // from size + 1 and not from the size of a text that may have become empty.
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  int refused = 0;
  for (int round = 0; round < 400; ++round) {
    std::u16string text = seeds[pick(seeds.size())];
    // One to three edits are made on each text: 1 + pick(3) gives 1, 2 or 3.
    for (int m = 1 + static_cast<int>(pick(3)); m > 0; --m) {
      // The position may equal the length, which lets a piece be inserted at the very end. Cutting
      // the text at position 0 leaves it empty.
      const std::size_t at = pick(text.size() + 1);
      switch (pick(3)) {
        case 0: text.insert(at, pieces[pick(std::size(pieces))]); break;
        case 1: if (at < text.size()) text.erase(at, 1 + pick(4)); break;
        default: text.resize(at); break;
      }
    }
    SCOPED_TRACE(fw::ToUtf8(text));
    // The text may be refused when it is set, or an error may come up only when records are read,
    // so the walk belongs inside the try as well. An exception of another type is not caught and
    // fails the test.
    try {
      People->SetFilterText(text);
      People->SetFiltered(true);
      Ids(*People);
    } catch (const fw::Exception&) {
      ++refused;
    }
    // Stands outside the try so that it runs after a refusal too, and the next round starts
    // unfiltered.
    People->SetFiltered(false);
  }
  // Without this check the test would also pass if the edits never produced a text that is
  // refused.
  EXPECT_GT(refused, 0);
  // The last text that was accepted is still set, so it is cleared before the final read.
  People->SetFilterText(u"");
  EXPECT_EQ(Ids(*People), (std::vector<int>{1, 2, 3, 4}));
}

TEST_F(CrvDataSetSearch, OnFilterRecordFiltersAtOnceAndEveryNewHandlerIsAsked) {
  // Filtering is on here with neither a text nor a handler, which hides nothing. The two moves
  // therefore lead to record 3.
  People->SetFiltered(true);
  People->Next();
  People->Next();
  // Record 3 is current when the handler arrives and the handler rejects it. The data set has to
  // move without being told to, and it goes to 2, the first even ID.
  People->SetOnFilterRecord([](fw::TDataSet* ds, bool& accept) { accept = ds->FieldByName(u"ID")->AsInteger() % 2 == 0; });
  EXPECT_EQ(ActiveId(), 2) << "moved to the first accepted record";
  EXPECT_EQ(Ids(*People), (std::vector<int>{2, 4}));
  // The opposite answer for every record: any verdict remembered from the previous handler would
  // show up in the list.
  People->SetOnFilterRecord([](fw::TDataSet* ds, bool& accept) { accept = ds->FieldByName(u"ID")->AsInteger() % 2 == 1; });
  EXPECT_EQ(Ids(*People), (std::vector<int>{1, 3}));
  // Text and handler both decide.
  People->SetFilterText(u"ID > 1");
  // The text lets 2, 3 and 4 through and the handler 1 and 3, so only 3 passes both.
  EXPECT_EQ(Ids(*People), (std::vector<int>{3}));
  // A handler that fails leaves its answer as it was when it failed.
  People->SetFilterText(u"");
  // The handler does not touch accept for records 1, 3 and 4, and they are shown, so the answer
  // starts as true. For record 2 it is already false when the exception is thrown. The exception
  // does not reach the code that walks the records.
  People->SetOnFilterRecord([](fw::TDataSet* ds, bool& accept) {
    if (ds->FieldByName(u"ID")->AsInteger() == 2) {
      accept = false;
      throw fw::Exception(u"handler failed");
    }
  });
  EXPECT_EQ(Ids(*People), (std::vector<int>{1, 3, 4}));
  People->SetOnFilterRecord(nullptr);
  EXPECT_EQ(Ids(*People), (std::vector<int>{1, 2, 3, 4}));
}

TEST_F(CrvDataSetSearch, FindRecordUsesTheFilterTextForOneSearchOnly) {
  // Filtered stays off for the whole test, so the text serves only the Find calls.
  People->SetFilterText(u"CITY = 'berlin'");
  // The options come after the text and must still apply to it. Only when case is ignored does
  // "Berlin" in record 1 match.
  People->SetFilterOptions(TFilterOptions{TFilterOption::foCaseInsensitive});
  EXPECT_TRUE(People->FindFirst());
  EXPECT_EQ(ActiveId(), 1);
  EXPECT_TRUE(People->FindNext());
  EXPECT_EQ(ActiveId(), 4);
  EXPECT_FALSE(People->FindNext());
  EXPECT_EQ(ActiveId(), 4) << "no further match: the position stays";
  // Searches backwards from record 4, where the failed FindNext left the data set.
  EXPECT_TRUE(People->FindPrior());
  EXPECT_EQ(ActiveId(), 1);
  EXPECT_TRUE(People->FindLast());
  EXPECT_EQ(ActiveId(), 4);
  EXPECT_FALSE(People->Filtered());
  EXPECT_EQ(Ids(*People), (std::vector<int>{1, 2, 3, 4})) << "the visible records did not change";
}

TEST_F(CrvDataSetSearch, LocateAndLookupFollowCaseAndPrefixOptionsAndMatchNull) {
  const TLocateOptions exact;
  const TLocateOptions anyCase{TLocateOption::loCaseInsensitive};
  const TLocateOptions prefix{TLocateOption::loPartialKey};
  struct Case {
    const char16_t* fields;
    std::vector<Variant> values;
    TLocateOptions options;
    int id;  // 0: not found
  };
  // With several fields, the values pair up with the names by position and all of them must match,
  // so Carl with "Berlin" is not found. The partial key "Bob" skips bob and finds 3 when case
  // counts, while "BO" without regard to case stops at 2, the first match.
  const Case cases[] = {
      {u"NAME", {u"bob"}, exact, 2},
      {u"NAME", {u"BOB"}, exact, 0},
      {u"NAME", {u"BOB"}, anyCase, 2},
      {u"NAME", {u"Bob"}, prefix, 3},
      {u"NAME", {u"BO"}, TLocateOptions{TLocateOption::loPartialKey, TLocateOption::loCaseInsensitive}, 2},
      {u"ID", {3}, exact, 3},
      {u"CITY", {Variant::Null()}, exact, 3},
      {u"NAME;CITY", {u"Carl", u"berlin"}, exact, 4},
      {u"NAME;CITY", {u"Carl", u"Berlin"}, exact, 0},
  };
  for (const Case& c : cases) {
    // A field list occurs in several cases, so the index within the array is added to tell them
    // apart. The subtraction works because c refers to the array element itself.
    SCOPED_TRACE(fw::ToUtf8(c.fields) + " #" + std::to_string(&c - cases));
    // Starting on the last record shows that Locate searches the whole table and not just what
    // follows. It also makes 4 the record that must stay current when nothing is found.
    People->Last();
    EXPECT_EQ(People->Locate(c.fields, c.values, c.options), c.id != 0);
    EXPECT_EQ(ActiveId(), c.id != 0 ? c.id : 4);
  }

  // Puts the data set on record 1, so the check after the lookups can tell whether one of them
  // moved it.
  People->First();
  // One result field gives the plain value, and a key that is not found gives NULL. Several result
  // fields give an array.
  EXPECT_EQ(People->Lookup(u"NAME", {Variant(u"Carl")}, u"CITY").AsString(), u"berlin");
  EXPECT_TRUE(People->Lookup(u"NAME", {Variant(u"Nobody")}, u"CITY").IsNull());
  // Several result fields give all their values, in the order asked, NULLs included.
  const Variant several = People->Lookup(u"NAME", {Variant(u"Carl")}, u"CITY;ID;NAME");
  ASSERT_TRUE(several.IsArray());
  EXPECT_EQ(several, Variant::ArrayOf({Variant(u"berlin"), Variant(4), Variant(u"Carl")}));
  const Variant withNull = People->Lookup(u"ID", {Variant(3)}, u"ID;CITY");
  ASSERT_TRUE(withNull.IsArray());
  ASSERT_EQ(withNull.AsArray().size(), 2u);
  EXPECT_EQ(withNull.AsArray()[0].AsInteger(), 3);
  EXPECT_TRUE(withNull.AsArray()[1].IsNull());
  EXPECT_EQ(ActiveId(), 1) << "Lookup does not move the data set";

  People->Close();
  // On a closed data set Locate raises an error instead of answering false, so callers cannot take
  // it for "not found".
  ExpectCrvError([&] { People->Locate(u"ID", Variant(1)); }, 10271,
                 u"Cannot perform LOCATE on a closed dataset - Native error: 10271");
}

TEST_F(CrvDataSetSearch, AProjectionShowsTheChosenFieldsUnderTheirAliases) {
  fw::TStringList fields, aliases;
  fields.Add(u"NAME");
  fields.Add(u"ID");
  aliases.Add(u"WHO");
  // Fields and aliases pair up by position. An empty alias keeps the field's own name, so the
  // second column stays ID.
  aliases.Add(u"");
  // The test does not reopen the data set itself: it must be active again, with the new fields,
  // when the call returns.
  People->ApplyProjection(fields, aliases);
  ASSERT_TRUE(People->Active());
  ASSERT_EQ(People->FieldCount(), 2);
  EXPECT_EQ(People->Fields()->Fields(0)->FieldName(), u"WHO");
  EXPECT_EQ(People->Fields()->Fields(1)->FieldName(), u"ID");
  std::vector<UnicodeString> names;
  for (People->First(); !People->Eof(); People->Next()) names.push_back(People->FieldByName(u"WHO")->AsString());
  EXPECT_EQ(names, (std::vector<UnicodeString>{u"Anna", u"bob", u"Bobby", u"Carl"}));
  People->Close();
  People->Open();
  EXPECT_EQ(People->FieldCount(), 3) << "a new cursor shows the table as it is";

  // Both lists keep their first two entries, so the valid fields come before the unknown one. None
  // of them may take effect when the call fails.
  fields.Add(u"NOPE");
  aliases.Add(u"");
  EXPECT_THROW(People->ApplyProjection(fields, aliases), ECrvException);
  EXPECT_EQ(People->FieldCount(), 3);
  EXPECT_EQ(Ids(*People), (std::vector<int>{1, 2, 3, 4}));
}

// A list the table cannot show (two fields under one name) fails with the open's own
// error and leaves the data set open over the fields it showed before, with its rows;
// nothing of the failed open keeps the table open once the data set is closed.
TEST_F(CrvDataSetSearch, AProjectionTheTableCannotShowLeavesTheFieldsShownBefore) {
  using Names = std::vector<UnicodeString>;
  auto project = [&](const Names& names, const Names& as) {
    fw::TStringList fields, aliases;
    for (const UnicodeString& name : names) fields.Add(name);
    for (const UnicodeString& alias : as) aliases.Add(alias);
    People->ApplyProjection(fields, aliases);
  };
  // Gives the field names in display order, so a comparison notices a changed order or alias as
  // well as a changed number of fields.
  auto shown = [&] {
    Names out;
    for (Int32 i = 0; i < People->FieldCount(); ++i) out.push_back(People->Fields()->Fields(i)->FieldName());
    return out;
  };
  struct TCase {
    Names BeforeFields, BeforeAliases;  // the projection shown first (none when empty)
    Names Fields, Aliases;
    const char16_t* Error;
  };
  // Aliases and the names of fields without one share a single set of names, compared without
  // regard to case: "name" clashes with NAME. In the last case CITY is listed twice, but the
  // second is shown as X; the clash comes from ID being shown as CITY.
  const std::vector<TCase> cases = {
      {{}, {}, {u"ID", u"NAME"}, {u"NAME", u""}, u"Duplicate field name 'NAME'"},
      {{}, {}, {u"CITY", u"ID", u"NAME"}, {u"name", u"", u""}, u"Duplicate field name 'NAME'"},
      {{u"CITY", u"ID"}, {u"", u"K"}, {u"ID", u"NAME"}, {u"NAME", u""}, u"Duplicate field name 'NAME'"},
      {{u"NAME"}, {u""}, {u"ID", u"CITY", u"CITY"}, {u"CITY", u"", u"X"}, u"Duplicate field name 'CITY'"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(fw::ToUtf8(c.Aliases[0]));
    // Closing and opening drops the projection of the previous case, so each case starts from the
    // table's own fields.
    People->Close();
    People->Open();
    if (!c.BeforeFields.empty()) project(c.BeforeFields, c.BeforeAliases);
    const Names before = shown();
    // The same failure is repeated so that each run starts from what the previous failed one left.
    for (int run = 0; run < 3; ++run) {
      // DatabaseErrorOf accepts only an EDatabaseError that is not an ECrvException, so the kind
      // of error is checked along with its text.
      EXPECT_EQ(DatabaseErrorOf([&] { project(c.Fields, c.Aliases); }), c.Error) << "run " << run;
      ASSERT_TRUE(People->Active()) << "run " << run;
      EXPECT_EQ(shown(), before) << "run " << run;
      EXPECT_EQ(People->RecordCount(), 4) << "run " << run;
    }
  }
  People->Close();
  EXPECT_NO_THROW(People->DeleteTable());
}

TEST_F(CrvDataSetSearch, AProjectionOfTheShownFieldsStartsAgainFromTheFirstRow) {
  auto project = [&](std::vector<UnicodeString> names, std::vector<UnicodeString> as) {
    fw::TStringList fields, aliases;
    for (const UnicodeString& name : names) fields.Add(name);
    for (const UnicodeString& alias : as) aliases.Add(alias);
    People->ApplyProjection(fields, aliases);
  };
  // Joins the values of each row with "|". A NULL reads as empty text, so Bobby's row becomes
  // "3|Bobby|". Like Ids, it leaves the data set at its end.
  auto rows = [&] {
    std::vector<UnicodeString> out;
    for (People->First(); !People->Eof(); People->Next()) {
      UnicodeString row;
      for (Int32 i = 0; i < People->FieldCount(); ++i)
        row += (i ? u"|" : u"") + People->Fields()->Fields(i)->AsString();
      out.push_back(row);
    }
    return out;
  };
  // Moves away from the first row, so that the return to it can be seen.
  People->Last();
  // These are the fields already shown, in the same order and under the same names. Even though
  // nothing changes in the layout, the position must be reset.
  project({u"ID", u"NAME", u"CITY"}, {u"", u"", u""});
  ASSERT_TRUE(People->Active());
  EXPECT_EQ(ActiveId(), 1) << "the data set stands on the first row, as after opening";
  EXPECT_TRUE(People->Bof());
  ASSERT_EQ(People->FieldCount(), 3);
  EXPECT_EQ(rows(), (std::vector<UnicodeString>{u"1|Anna|Berlin", u"2|bob|Paris", u"3|Bobby|", u"4|Carl|berlin"}));

  // The same fields under another name, or in another order, are new fields.
  project({u"ID", u"NAME", u"CITY"}, {u"", u"WHO", u""});
  ASSERT_EQ(People->FieldCount(), 3);
  EXPECT_EQ(People->Fields()->Fields(1)->FieldName(), u"WHO");
  project({u"CITY", u"ID"}, {u"", u""});
  EXPECT_EQ(rows(), (std::vector<UnicodeString>{u"Berlin|1", u"Paris|2", u"|3", u"berlin|4"}));
  People->Next();
  // The call to rows left the data set at its end, so ID 1 below can only come from the projection
  // going back to the first row.
  project({u"CITY", u"ID"}, {u"", u""});
  EXPECT_EQ(People->FieldByName(u"ID")->AsInteger(), 1);
  EXPECT_EQ(rows(), (std::vector<UnicodeString>{u"Berlin|1", u"Paris|2", u"|3", u"berlin|4"}));

  // A failed projection leaves the shown fields reading their own columns.
  ExpectCrvError([&] { project({u"ID", u"NOPE"}, {u"", u""}); }, 10323, u"Cannot find field NOPE - Native error: 10323");
  ASSERT_TRUE(People->Active());
  // Compares values and not just names, which would reveal a field that reads the column of
  // another.
  EXPECT_EQ(rows(), (std::vector<UnicodeString>{u"Berlin|1", u"Paris|2", u"|3", u"berlin|4"}));
  project({u"CITY", u"ID"}, {u"", u""});
  EXPECT_EQ(rows(), (std::vector<UnicodeString>{u"Berlin|1", u"Paris|2", u"|3", u"berlin|4"}));
}

TEST_F(CrvDataSetSearch, AProviderTransactionHoldsTheDatabaseUntilItEnds) {
  // The transaction is started on a closed data set, which shows that it does not need an open
  // cursor.
  People->Close();
  EXPECT_FALSE(People->PSInTransaction());
  People->PSStartTransaction();
  EXPECT_TRUE(People->GetDatabaseFlag(dbfProvider));
  EXPECT_TRUE(Db->GetInTransaction());
  // A statement inside the transaction leaves the hold to the transaction, also when it
  // cannot run.
  ProviderStatementRunner() = nullptr;
  // With no runner set the statement fails. Its error must not release the database, because the
  // hold belongs to the transaction that is still running.
  ExpectCrvError([&] { People->PSExecuteStatement(u"DELETE FROM People", nullptr); }, 10530,
                 u"SQL statements cannot be executed: the query component is not available - Native error: 10530");
  EXPECT_TRUE(People->GetDatabaseFlag(dbfProvider));
  People->Open();
  EXPECT_TRUE(People->PSInTransaction());
  People->Edit();
  People->FieldByName(u"NAME")->SetAsString(u"Anne");
  People->Post();
  // Passing false discards the changes. Both the hold and the transaction end here, though People
  // is still open, and Refresh is needed before the old name is read back.
  People->PSEndTransaction(false);
  EXPECT_FALSE(People->GetDatabaseFlag(dbfProvider));
  EXPECT_FALSE(Db->GetInTransaction());
  People->Refresh();
  People->First();
  EXPECT_EQ(People->FieldByName(u"NAME")->AsString(), u"Anna") << "rolled back";

  // Outside a transaction a statement takes the database for its own run only.
  int runs = 0;
  // Stands in for the query component. It sees the hold while the statement runs, and its return
  // value must come back unchanged from PSExecuteStatement.
  ProviderStatementRunner() = [&](TCrvDataSet& ds, const UnicodeString& sql, fw::TParams*) {
    ++runs;
    EXPECT_TRUE(ds.GetDatabaseFlag(dbfProvider));
    EXPECT_EQ(sql, u"UPDATE People SET ID = ID");
    return 4;
  };
  EXPECT_EQ(People->PSExecuteStatement(u"UPDATE People SET ID = ID", nullptr), 4);
  // The checks inside the runner count for nothing if it is never called, so the number of calls
  // is checked too.
  EXPECT_EQ(runs, 1);
  EXPECT_FALSE(People->GetDatabaseFlag(dbfProvider));
  // The runner refers to the local variable runs and is kept outside this test, so it has to be
  // removed before the test returns.
  ProviderStatementRunner() = nullptr;
}

// A foreign data set that cannot tell how many records it has.
class TUncountedDataSet : public fw::testing::TMemDataSet {
 public:
  using TMemDataSet::TMemDataSet;

 protected:
  fw::Int32 GetRecordCount() override { return -1; }
};

struct CrvRecordCopy : CrvDataSetSearch {
  std::unique_ptr<TCrvTable> Target;
  std::vector<fw::Int32> Positions;
  // Notes each reported position and leaves the bool alone, so the copy is never stopped by it.
  // The handler refers to the fixture and must not outlive it.
  TCrvProgressEvent Recorder() {
    return [this](fw::TObject*, fw::Int32 position, bool&) { Positions.push_back(position); };
  }
  // Target has no CITY field, so a copy from People carries over only ID and NAME. With
  // uniqueNames, posting a NAME that is already there fails, which gives the tests an error in
  // mid-copy.
  void MakeTarget(bool uniqueNames = false) {
    Target = NewTable(u"Target");
    Target->AdvFieldDefs().Add(u"ID", adtInteger, 0, true);
    Target->AdvFieldDefs().Add(u"NAME", adtString, 20);
    if (uniqueNames) Target->AdvIndexDefs().Add(u"UniqueName", u"NAME", fw::TIndexOptions{fw::TIndexOption::ixUnique});
    Target->CreateTable();
    Target->Open();
  }
};

TEST_F(CrvRecordCopy, ASourceWithoutRecordCountIsCopiedWholeAndReportsProgress) {
  MakeTarget();
  TUncountedDataSet source(nullptr, {{u"ID", fw::ftInteger}, {u"NAME", fw::ftWideString, 20}});
  source.Open();
  for (int i = 1; i <= 100; ++i) source.AppendRecord({i, u"n" + fw::IntToStr(i)});
  source.First();
  // Moves from record 1 to record 50. The copy must still begin at the first record and afterwards
  // return here.
  source.MoveBy(49);
  ASSERT_EQ(source.FieldByName(u"ID")->AsInteger(), 50);
  bool cont = true;
  UnicodeString log;
  EXPECT_TRUE(TCrvDataSet::CopyRecords(nullptr, &source, Target.get(), 100, 0, Recorder(), false, false, cont, log));
  EXPECT_TRUE(log.empty()) << fw::ToUtf8(log);
  std::vector<int> expected;
  for (int i = 1; i <= 100; ++i) expected.push_back(i);
  EXPECT_EQ(Ids(*Target), expected);
  EXPECT_TRUE(Target->Locate(u"ID", Variant(77)));
  EXPECT_EQ(Target->FieldByName(u"NAME")->AsString(), u"n77");
  EXPECT_FALSE(Positions.empty());
  // Without a record count there is no exact share to expect, so only the bounds 0 and 100 are
  // checked.
  for (fw::Int32 p : Positions) EXPECT_TRUE(p >= 0 && p <= 100) << p;
  EXPECT_EQ(source.FieldByName(u"ID")->AsInteger(), 50) << "the source is back on its record";
}

TEST_F(CrvRecordCopy, ProgressIsReportedAtTheIntervalTheRecordCountGives) {
  MakeTarget();
  fw::testing::TMemDataSet source(nullptr, {{u"ID", fw::ftInteger}, {u"NAME", fw::ftWideString, 20}});
  source.Open();
  for (int i = 1; i <= 1000; ++i) source.AppendRecord({i, u"x"});
  bool cont = true;
  UnicodeString log;
  ASSERT_TRUE(TCrvDataSet::CopyRecords(nullptr, &source, Target.get(), 100, 0, Recorder(), false, false, cont, log));
  // 1000 records over 100 points: every 11 records, after records 1, 12, 23, ... 991.
  ASSERT_EQ(Positions.size(), 91u);
  // A position is the share of records done, scaled to the bounds and cut to a whole number: 1 of
  // 1000 gives 0, 12 gives 1 and 991 gives 99. The count of 91 is the first report plus 90 steps
  // of 11 records.
  EXPECT_EQ(Positions.front(), 0);
  EXPECT_EQ(Positions[1], 1);    // 12 of 1000
  EXPECT_EQ(Positions.back(), 99);  // 991 of 1000
}

TEST_F(CrvRecordCopy, AFailingPostIsLoggedAndTheRestIsCopiedWhenErrorsAreIgnored) {
  MakeTarget(true);
  // SetUp leaves People on record 1, so one step reaches record 2. People has no unique index on
  // NAME and accepts the repeated name; only Target refuses it.
  People->Next();
  People->Edit();
  People->FieldByName(u"NAME")->SetAsString(u"Anna");  // record 2 now repeats a unique name
  People->Post();
  bool cont = true;
  UnicodeString log;
  // The result is false although the copy ran to the end, because one record was lost. The first
  // argument supplies the table name in the log: here "People", and "unknown" when it is null as
  // in the second copy.
  EXPECT_FALSE(TCrvDataSet::CopyRecords(People.get(), People.get(), Target.get(), 100, 0, nullptr, false, true, cont, log));
  EXPECT_EQ(Ids(*Target), (std::vector<int>{1, 3, 4}));
  // A result of 0 means that the log begins with this text. The cause that follows it is not
  // compared.
  EXPECT_EQ(log.find(u"Error copying table \"People\". Record #2 was not imported due to error: "), 0u)
      << fw::ToUtf8(log);
  EXPECT_EQ(log.find(u"Error copying table", 1), UnicodeString::npos) << "one entry";

  // Without ignoring errors the copy stops at the failing record and the error passes on.
  Target->Close();
  // Target still holds the rows of the first copy. Without emptying it, record 1 would already
  // clash and the copy would fail one record too early.
  Target->EmptyTable();
  Target->Open();
  log.clear();
  EXPECT_ANY_THROW(TCrvDataSet::CopyRecords(nullptr, People.get(), Target.get(), 100, 0, nullptr, false, false, cont, log));
  // The append that failed must have been cancelled, since a data set left in the middle of an
  // insert would not be in the browse state.
  EXPECT_EQ(Target->State(), fw::TDataSetState::dsBrowse);
  EXPECT_EQ(Ids(*Target), (std::vector<int>{1}));
  EXPECT_EQ(log.find(u"Error copying table \"unknown\". Record #2"), 0u) << fw::ToUtf8(log);
}

TEST_F(CrvRecordCopy, AProgressHandlerStopsTheCopy) {
  MakeTarget();
  bool cont = true;
  UnicodeString log;
  int reports = 0;
  // The first report gives 1 < 2 and goes on; the second gives 2 < 2 and stops.
  auto stopAtSecond = [&](fw::TObject*, fw::Int32, bool& c) { c = ++reports < 2; };
  // Ignoring errors does not cover a stop by the handler: the result is false and cont tells the
  // caller why. Record 2 remains in Target because the report comes after it has been posted.
  EXPECT_FALSE(TCrvDataSet::CopyRecords(nullptr, People.get(), Target.get(), 0, 0, stopAtSecond, false, true, cont, log));
  EXPECT_FALSE(cont);
  EXPECT_EQ(log, u"Terminated by User.\r\n");
  EXPECT_EQ(Ids(*Target), (std::vector<int>{1, 2})) << "equal bounds report after every record";
}

}  // namespace
}  // namespace crv::testing
