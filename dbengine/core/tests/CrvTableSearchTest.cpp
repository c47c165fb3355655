// Record navigation and search of the table data, through the doubles: visible steps of
// restricted cursors, record numbers and counts, Locate and key search, and the planner's
// choices as seen from outside (records read, index scans, no result without a read).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <tuple>

#include "dbengine/core/tests/CrvTableFixture.h"
#include "framework/rtl/StrUtils.h"

using namespace crv;
using namespace crv::testing;

namespace {

// Runs a cursor over small tables of a few records and checks which records come back, in which
// order, and at what cost in reads. Most tests fill the table through MakeOrders, build conditions
// with Compare and hang them on the shared Cursor as filter expression, SQL condition or filter
// callback; Walk and Int then read field 0 back. Others hand conditions straight to Locate,
// SearchRecord or the planner's own steps. Expressions are locals of the test, so a
// FilterExpression that points at one has to be released, not reset, before that local goes away.
// Where the order or filter of a cursor already in use changes, ResetRecordBitmap usually comes
// before the next walk.
class CrvTableSearch : public TTableFixture {
 protected:
  // Table Orders (ID INTEGER, Qty INTEGER) with a unique index on ID and one on Qty.
  void MakeOrders(std::initializer_list<std::pair<long long, long long>> rows) {
    // ID is field 0, the one Walk and Int(0) report, so expected lists in the tests are lists of
    // IDs. ByQty is not unique, which lets tests store equal quantities.
    CreateTable({{"ID", adtInteger}, {"Qty", adtInteger}},
                {{"ByID", {"ID"}, true}, {"ByQty", {"Qty"}}});
    // Rows go in as listed, and that order is the storage order which walks without an index are
    // expected to follow.
    for (const auto& [id, qty] : rows) Insert({id, qty});
  }

  // An expression "field op value" over an integer field, offering its index condition.
  TTestExpression Compare(Int32 fieldNo, TCrvScanKind kind, long long value, const char16_t* index = nullptr) {
    TTestExpression e;
    // The offset is read from the open Cursor's field definitions, so call this only after the
    // table is created, and make a new expression when Cursor moves to another table.
    const Int32 offset = Cursor->FieldDefs->GetItem(fieldNo)->MemoryOffset;
    e.Predicate = [fieldNo, offset, kind, value](const Byte* record) {
      // A record with this field's bit set matches no comparison of any kind, so its value bytes
      // are not looked at.
      if (GetBufferBit(fieldNo, record)) return false;
      Int32 v;
      // Copied rather than cast, because a field's offset in the record need not be aligned for an
      // Int32. The four bytes tie this helper to adtInteger fields.
      std::memcpy(&v, record + offset, 4);
      switch (kind) {
        case skEqual: return v == value;
        case skLess: return v < value;
        case skGreater: return v > value;
        case skLessOrEqual: return v <= value;
        case skGreaterOrEqual: return v >= value;
        // Any other scan kind accepts nothing, so a kind not handled here shows up as an empty
        // result.
        default: return false;
      }
    };
    // Without an index name the expression offers nothing, and it can only be answered by
    // evaluating records. With one, the planner may turn the offer into an index condition, and
    // the callback writes the value into the key buffer it is given.
    if (index)
      e.Offers.push_back({IndexID(index), kind, [this, fieldNo, value](TCrvCursor& c, Byte* key) {
                            TCrvVariant v(bdtUnknown);
                            v.SetAsLargeInt(value);
                            c.SetFieldValue(v, fieldNo, key, true);
                          }});
    return e;
  }
};

TEST_F(CrvTableSearch, EmptyTableAnswersEndOfDataInEveryMode) {
  MakeOrders({});
  // With no records even grmPrior answers end of data; a filled table whose records are all
  // filtered out answers begin of data to it.
  for (TCrvGetRecordMode mode : {grmCurrent, grmNext, grmPrior}) EXPECT_EQ(Cursor->GetRecord(mode), grrEof);
  // A callback that accepts everything still makes the cursor a restricted one, and the answer
  // must not change on that path.
  Cursor->FilterCallback = [](Byte*) { return true; };
  EXPECT_EQ(Cursor->GetRecord(grmNext), grrEof);
  EXPECT_EQ(Cursor->GetRecordCount(), 0);
}

TEST_F(CrvTableSearch, UnrestrictedStepsFollowStorageOrIndexOrder) {
  MakeOrders({{3, 30}, {1, 10}, {2, 20}});
  // No index is set yet, so the records come in the order they were inserted: 3, 1, 2.
  EXPECT_EQ(Walk(*Cursor), (std::vector<long long>{3, 1, 2}));
  Cursor->SetIndexName(u"ByID");
  EXPECT_EQ(Walk(*Cursor), (std::vector<long long>{1, 2, 3}));
  EXPECT_EQ(Walk(*Cursor, grmPrior), (std::vector<long long>{3, 2, 1}));
  EXPECT_EQ(Cursor->GetRecordCount(), 3);
}

TEST_F(CrvTableSearch, FilteredStepsShowOnlyAcceptedRecordsAndKeepThePositionAtTheEnd) {
  MakeOrders({{1, 10}, {2, 25}, {3, 30}, {4, 5}});
  // Quantity above 8 drops only ID 4 with its 5; 10, 25 and 30 pass.
  TTestExpression filter = Compare(1, skGreater, 8);
  Cursor->FilterCallback = [&](Byte* record) { return filter.Predicate(record); };
  EXPECT_EQ(Walk(*Cursor), (std::vector<long long>{1, 2, 3}));
  EXPECT_EQ(Cursor->GetRecordCount(), 3);
  Cursor->SetIndexName(u"ByQty");
  // The filter is the same but the order is new, so what was gathered about visible records is
  // dropped before walking again. By quantity the accepted records are 10, 25, 30, again IDs 1, 2,
  // 3.
  Cursor->ResetRecordBitmap();
  EXPECT_EQ(Walk(*Cursor), (std::vector<long long>{1, 2, 3}));
  EXPECT_EQ(Walk(*Cursor, grmPrior), (std::vector<long long>{3, 2, 1}));

  // Filtered to nothing: next gives end of data, prior begin of data, the position stays.
  Cursor->SetIndexName(u"");
  Cursor->FilterCallback = [](Byte*) { return false; };
  Cursor->ResetRecordBitmap();
  Cursor->SetToBegin();
  // Taken after SetToBegin, so the check below shows that neither failed step moved the cursor,
  // whichever direction was tried.
  const TCrvRecordID before = Cursor->CurrentRecordID;
  EXPECT_EQ(Cursor->GetRecord(grmNext), grrEof);
  EXPECT_EQ(Cursor->GetRecord(grmPrior), grrBof);
  EXPECT_EQ(Cursor->CurrentRecordID, before);
  EXPECT_EQ(Cursor->GetRecordCount(), 0);
}

TEST_F(CrvTableSearch, RecordNumbersOfRestrictedAndUnrestrictedCursors) {
  MakeOrders({{5, 50}, {1, 10}, {4, 40}, {2, 20}});
  EXPECT_EQ(Cursor->GetRecNo(), -1);  // at begin of data
  Cursor->SetIndexName(u"ByID");
  // Record numbers count from 1 in the current order. By ID that is 1, 2, 4, 5, so number 2 is ID
  // 2, although it was stored last.
  Cursor->SetRecNo(2);
  ASSERT_EQ(Cursor->GetRecord(grmCurrent), grrOK);
  EXPECT_EQ(Int(0), 2);
  EXPECT_EQ(Cursor->GetRecNo(), 2);
  Cursor->SetRecNo(99);  // beyond the count: the last record
  ASSERT_EQ(Cursor->GetRecord(grmCurrent), grrOK);
  EXPECT_EQ(Int(0), 5);

  // ID above 1 leaves 2, 4, 5 in index order, so number 1 now means ID 2: numbers count visible
  // records only.
  TTestExpression filter = Compare(0, skGreater, 1);
  Cursor->FilterExpression.reset();
  Cursor->FilterCallback = [&](Byte* record) { return filter.Predicate(record); };
  Cursor->ResetRecordBitmap();
  EXPECT_EQ(Cursor->GetRecordCount(), 3);
  Cursor->SetRecNo(1);
  ASSERT_EQ(Cursor->GetRecord(grmCurrent), grrOK);
  EXPECT_EQ(Int(0), 2);
  EXPECT_EQ(Cursor->GetRecNo(), 1);
  Cursor->SetIndexName(u"");
  Cursor->ResetRecordBitmap();
  Cursor->SetRecNo(3);  // storage order: 5, 4, 2 pass
  ASSERT_EQ(Cursor->GetRecord(grmCurrent), grrOK);
  EXPECT_EQ(Int(0), 2);
  EXPECT_EQ(Cursor->GetRecNo(), 3);

  Cursor->FilterCallback = [](Byte*) { return false; };
  Cursor->ResetRecordBitmap();
  const TCrvRecordID before = Cursor->CurrentRecordID;
  Cursor->SetRecNo(1);  // no visible record: nothing happens
  EXPECT_EQ(Cursor->CurrentRecordID, before);
}

TEST_F(CrvTableSearch, IndexFieldNamesShowOneRecordPerLeadingKey) {
  // No index is declared, so the order has to come from what SetIndexByFields sets up. Field 0 is
  // Grp here, so Walk returns group values and not record IDs.
  CreateTable({{"Grp", adtInteger}, {"N", adtInteger}});
  Insert({2, 1});
  Insert({1, 2});
  Insert({1, 3});
  Insert({2, 4});
  Insert({3, 5});
  auto fields = Strings({u"Grp"});
  auto sorts = Strings({u""});
  auto cases = Strings({u""});
  Cursor->SetIndexByFields(fields, sorts, cases);
  // Five records hold the groups 2, 1, 1, 2, 3. Each group is shown once, in both directions, and
  // the record count follows the shown records, giving 3.
  EXPECT_EQ(Walk(*Cursor), (std::vector<long long>{1, 2, 3}));
  EXPECT_EQ(Cursor->GetRecordCount(), 3);
  EXPECT_EQ(Walk(*Cursor, grmPrior), (std::vector<long long>{3, 2, 1}));
}

TEST_F(CrvTableSearch, RangeRestrictsTheCurrentIndex) {
  MakeOrders({{1, 10}, {2, 20}, {3, 30}, {4, 40}, {5, 50}});
  Cursor->SetIndexName(u"ByQty");
  // Both key buffers belong to the test and are freed at its end, after the range is cancelled.
  Byte* low = Cursor->AllocKeyBuffer();
  Byte* high = Cursor->AllocKeyBuffer();
  Cursor->InitKeyBuffer(low);
  Cursor->InitKeyBuffer(high);
  TCrvVariant v(bdtUnknown);
  v.SetAsInteger(20);
  Cursor->SetFieldValue(v, 1, low, true);
  v.SetAsInteger(40);
  Cursor->SetFieldValue(v, 1, high, true);
  // The two flags exclude the start and the end. With false and true, 20 is in and 40 is out,
  // leaving IDs 2 and 3; swapped below, 20 is out and 40 is in, leaving 3 and 4. The two ones say
  // how many key fields count in each bound.
  Cursor->SetRange(low, high, false, true, 1, 1);
  EXPECT_EQ(Walk(*Cursor), (std::vector<long long>{2, 3}));
  EXPECT_EQ(Cursor->GetRecordCount(), 2);
  Cursor->SetRange(low, high, true, false, 1, 1);
  EXPECT_EQ(Walk(*Cursor), (std::vector<long long>{3, 4}));
  Cursor->CancelRange();
  EXPECT_EQ(Cursor->GetRecordCount(), 5);
  MemoryManager.FreeAndNil(low);
  MemoryManager.FreeAndNil(high);
}

TEST_F(CrvTableSearch, CompleteBitmapFollowsInsertsAndDeletes) {
  MakeOrders({{1, 10}, {2, 20}});
  TTestExpression filter = Compare(1, skGreater, 15);
  Cursor->FilterCallback = [&](Byte* record) { return filter.Predicate(record); };
  // Counting first makes the cursor work out its visible records before the inserts, so the later
  // count tests the upkeep of that result. Only quantity 20 passes at this point.
  EXPECT_EQ(Cursor->GetRecordCount(), 1);
  Insert({3, 30});
  Insert({4, 5});
  // There is no ResetRecordBitmap on purpose of the check: quantity 30 has to join the visible
  // records and 5 has to stay out, which makes two.
  EXPECT_EQ(Cursor->GetRecordCount(), 2);
  EXPECT_EQ(Walk(*Cursor), (std::vector<long long>{2, 3}));
}

TEST_F(CrvTableSearch, LocateMovesToTheFirstMatchOrStays) {
  MakeOrders({{1, 10}, {2, 20}, {3, 30}});
  Cursor->SetToBegin();
  ASSERT_EQ(Cursor->GetRecord(grmNext), grrOK);
  // The cursor stands on a real record, ID 1, so a failed Locate can be told apart from one that
  // falls back to the begin of data.
  const TCrvRecordID first = Cursor->CurrentRecordID;
  TTestExpression none = Compare(1, skGreater, 100);
  EXPECT_FALSE(Table().Locate(*Cursor, none.AsExpression()));
  EXPECT_EQ(Cursor->CurrentRecordID, first);
  // Quantities 20 and 30 both match; the first in the cursor's order is ID 2.
  TTestExpression match = Compare(1, skGreaterOrEqual, 20);
  EXPECT_TRUE(Table().Locate(*Cursor, match.AsExpression()));
  EXPECT_EQ(Int(0), 2);
  EXPECT_FALSE(Cursor->Bof);
  // A null expression raises an error instead of counting as a search without a match.
  ExpectCrvError([&] { Table().Locate(*Cursor, nullptr); }, 10272, u"Nil pointer occured - Native error: 10272");
}

TEST_F(CrvTableSearch, KeySearchNeedsAnIndex) {
  MakeOrders({{1, 10}, {2, 20}, {3, 30}});
  Cursor->KeyBuffer = Cursor->AllocKeyBuffer();
  Cursor->InitKeyBuffer(Cursor->KeyBuffer);
  TCrvVariant v(bdtUnknown);
  v.SetAsInteger(20);
  Cursor->SetFieldValue(v, 1, Cursor->KeyBuffer, true);
  Cursor->KeyFieldCount = 1;
  // The key is already filled in, so the missing index is the one thing that stops this search;
  // the same buffer works once ByQty is set.
  ExpectCrvError([&] { Cursor->GotoKey(skEqual); }, 20258,
                          u"No active index is set for Key search. Set Table.IndexName to the index on search "
                          u"fields. - Native error: 20258");
  Cursor->SetIndexName(u"ByQty");
  // GotoKey only sets the position here; the test reads the record with grmCurrent before it looks
  // at a field.
  EXPECT_TRUE(Cursor->GotoKey(skEqual));
  ASSERT_EQ(Cursor->GetRecord(grmCurrent), grrOK);
  EXPECT_EQ(Int(0), 2);
  v.SetAsInteger(25);
  Cursor->SetFieldValue(v, 1, Cursor->KeyBuffer, true);
  // No record has quantity 25, so the search at or above it lands on 30, ID 3. The equality search
  // with the same key then finds nothing.
  EXPECT_TRUE(Cursor->GotoKey(skGreaterOrEqual));
  ASSERT_EQ(Cursor->GetRecord(grmCurrent), grrOK);
  EXPECT_EQ(Int(0), 3);
  // A search that finds nothing puts the position back as it was: the same record is
  // read again.
  const TCrvRecordID at = Cursor->CurrentRecordID;
  EXPECT_FALSE(Cursor->GotoKey(skEqual));
  EXPECT_EQ(Cursor->CurrentRecordID, at);
  EXPECT_FALSE(Cursor->Bof);
  EXPECT_FALSE(Cursor->Eof);
  ASSERT_EQ(Cursor->GetRecord(grmCurrent), grrOK);
  EXPECT_EQ(Int(0), 3);
  MemoryManager.FreeAndNil(Cursor->KeyBuffer);
}

// A key search holds to everything else that restricts the cursor: its filter, its SQL
// condition, its filter callback and its range, each alone and with none of them.
TEST_F(CrvTableSearch, KeySearchHoldsToTheCursorsOtherRestrictions) {
  MakeOrders({{1, 10}, {2, 20}, {3, 30}, {4, 40}, {5, 50}});
  Cursor->SetIndexName(u"ByQty");
  Cursor->KeyBuffer = Cursor->AllocKeyBuffer();
  TTestExpression above30 = Compare(1, skGreater, 30);
  TTestExpression above20 = Compare(1, skGreater, 20);
  TTestExpression below40 = Compare(1, skLess, 40);
  Byte* rangeStart = Cursor->AllocKeyBuffer();
  // The id counts only where found is true; the loop doesn't read it otherwise.
  struct Case {
    const char* what;
    std::function<void()> set;
    bool found;
    long long id;
  };
  // Every case searches for a quantity at or above 15. Alone that gives 20 (ID 2); above 30 gives
  // 40 (ID 4); above 20 gives 30 (ID 3); above 30 and below 40 leaves nothing among 10 to 50; a
  // range from 45 gives 50 (ID 5).
  const Case cases[] = {
      {"nothing else", [] {}, true, 2},
      {"a filter", [&] { Cursor->FilterExpression.reset(above30.AsExpression()); }, true, 4},
      {"an SQL condition", [&] { Cursor->SQLCondition = above20.AsExpression(); }, true, 3},
      {"both, which exclude each other above the key",
       [&] {
         Cursor->FilterExpression.reset(above30.AsExpression());
         Cursor->SQLCondition = below40.AsExpression();
       },
       false, 0},
      {"a filter callback", [&] { Cursor->FilterCallback = [](Byte*) { return false; }; },
       false, 0},
      {"a range starting above the key",
       [&] {
         Cursor->InitKeyBuffer(rangeStart);
         TCrvVariant v(bdtUnknown);
         v.SetAsInteger(45);
         Cursor->SetFieldValue(v, 1, rangeStart, true);
         // The range is set through the cursor's fields and not SetRange, so the loop can take it
         // off again by clearing the pointer and the field count.
         Cursor->RangeStartKey = rangeStart;
         Cursor->RangeStartKeyFieldCount = 1;
         Cursor->RangeStartExclusive = false;
       },
       true, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from the begin of data, so the position left by the case before has no part
    // in the result.
    Cursor->Bof = true;
    Cursor->Eof = false;
    c.set();
    Cursor->InitKeyBuffer(Cursor->KeyBuffer);
    TCrvVariant v(bdtUnknown);
    v.SetAsInteger(15);
    Cursor->SetFieldValue(v, 1, Cursor->KeyBuffer, true);
    Cursor->KeyFieldCount = 1;
    EXPECT_EQ(Cursor->GotoKey(skGreaterOrEqual), c.found);
    if (c.found) {
      ASSERT_EQ(Cursor->GetRecord(grmCurrent), grrOK);
      EXPECT_EQ(Int(0), c.id);
    }
    // The expressions are locals reused by later cases. Releasing gives up the pointer without
    // deleting it, and clearing all the restrictions keeps one case from leaking into the next.
    Cursor->FilterExpression.release();
    Cursor->SQLCondition = nullptr;
    Cursor->FilterCallback = nullptr;
    Cursor->RangeStartKey = nullptr;
    Cursor->RangeStartKeyFieldCount = 0;
  }
  MemoryManager.FreeAndNil(rangeStart);
  MemoryManager.FreeAndNil(Cursor->KeyBuffer);
}

TEST_F(CrvTableSearch, ContradictoryConditionsGiveNoResultWithoutReadingARecord) {
  MakeOrders({{1, 10}, {2, 20}, {3, 30}});
  // Above 25 and below 15 on the same index leave no possible quantity, which the planner can see
  // from the two keys alone.
  TTestExpression above = Compare(1, skGreater, 25, u"ByQty");
  TTestExpression below = Compare(1, skLess, 15, u"ByQty");
  Cursor->FilterExpression.reset(above.AsExpression());
  Cursor->SQLCondition = below.AsExpression();
  TCrvSearchParams params;
  params.Cursor = Cursor;
  params.FromStart = true;
  // The step counter is static and keeps running across searches, so the test compares it with its
  // value just before the search.
  const Int64 steps = TSortedVectorIndex::ScanSteps;
  EXPECT_FALSE(Table().SearchRecord(params));
  EXPECT_EQ(above.Evaluations + below.Evaluations, 0);
  EXPECT_EQ(TSortedVectorIndex::ScanSteps, steps);
  Cursor->FilterExpression.release();
  Cursor->SQLCondition = nullptr;
}

TEST_F(CrvTableSearch, MergedBoundsBecomeOneEqualityAndTheIndexAnswersAlone) {
  // Quantity 20 is stored twice. At least 20 and at most 20 together mean exactly 20, so IDs 2 and
  // 4 are expected.
  MakeOrders({{1, 10}, {2, 20}, {3, 30}, {4, 20}});
  Cursor->SetIndexName(u"ByQty");
  TTestExpression atLeast = Compare(1, skGreaterOrEqual, 20, u"ByQty");
  TTestExpression atMost = Compare(1, skLessOrEqual, 20, u"ByQty");
  Cursor->FilterExpression.reset(atLeast.AsExpression());
  Cursor->SQLCondition = atMost.AsExpression();
  EXPECT_EQ(Walk(*Cursor), (std::vector<long long>{2, 4}));
  // Both predicates were covered by the one index condition: no record was evaluated.
  EXPECT_EQ(atLeast.Evaluations, 0);
  EXPECT_EQ(atMost.Evaluations, 0);
  EXPECT_FALSE(atLeast.Detached);  // put back after every scan
  Cursor->FilterExpression.release();
  Cursor->SQLCondition = nullptr;
}

TEST_F(CrvTableSearch, EqualityOnAUniqueOneColumnIndexIsChosenWithoutCosts) {
  MakeOrders({{1, 10}, {2, 20}, {3, 30}});
  TTestExpression byID = Compare(0, skEqual, 2, u"ByID");
  TTestExpression byQty = Compare(1, skGreaterOrEqual, 0, u"ByQty");
  TCrvScanSearchConditionArray conditions;
  // The quantity condition goes in first and the ID equality second, so the equality can't win
  // merely by its place in the array. Conditions are gathered, turned into index conditions,
  // normalized and only then chosen from.
  Table().BuildScanConditions(*Cursor, conditions, true, byQty.AsExpression(), nullptr);
  conditions.AddExpression(byID.AsExpression());
  conditions.BuildIndexConditions(*Table().IndexManager->IndexDefs, Cursor);
  // A false result means the conditions contradict each other, as with no possible key, so there
  // would be nothing to choose.
  ASSERT_TRUE(Table().NormalizeConditions(conditions));
  Int32 main = -1, partner = -1;
  Table().ChooseScanConditions(conditions, true, *Cursor, true, main, partner);
  ASSERT_GE(main, 0);
  EXPECT_EQ(conditions.Items(main)->IndexID, IndexID(u"ByID"));
  // An equality on a unique index over one column yields at most one record, so no second index
  // condition is paired with it.
  EXPECT_EQ(partner, -1);
}

TEST_F(CrvTableSearch, TwoIdenticalConditionsAreReducedToOne) {
  MakeOrders({{1, 10}, {2, 20}});
  // Two separate objects with the same content: the duplicate has to be found by comparing the
  // conditions, since the expression pointers differ.
  TTestExpression a = Compare(1, skGreater, 5, u"ByQty");
  TTestExpression b = Compare(1, skGreater, 5, u"ByQty");
  TCrvScanSearchConditionArray conditions;
  Table().BuildScanConditions(*Cursor, conditions, true, a.AsExpression(), nullptr);
  conditions.AddExpression(b.AsExpression());
  conditions.BuildIndexConditions(*Table().IndexManager->IndexDefs, Cursor);
  ASSERT_TRUE(Table().NormalizeConditions(conditions));
  int indexConditions = 0;
  // A condition without an Expression is one made for an index; those with one are the original
  // expressions, which stay in the array.
  for (Int32 i = 0; i < conditions.Count(); ++i)
    if (!conditions.Items(i)->Expression) ++indexConditions;
  EXPECT_EQ(indexConditions, 1);
  EXPECT_EQ(conditions.Count(), 3);  // one index condition, then both expressions
}

TEST_F(CrvTableSearch, NormalizedConditionsHoldEachIndexOnceWithItsKeyAndTheExpressionsAfter) {
  MakeOrders({{1, 10}, {2, 20}});
  // Optional is false for a condition that carries a key search and true for one derived only from
  // expressions. A merge of the two stays required.
  struct Want {
    const char16_t* Index;
    TCrvScanKind Kind;
    long long Key;
    bool Optional;
  };
  // Each entry of Expressions is a field number with the index conditions it offers. A key search
  // for 20 merged with at least 7 stays an equality on 20, because 20 already satisfies the bound.
  struct Case {
    const char* Name;
    std::vector<std::pair<Int32, std::vector<std::tuple<TCrvScanKind, long long, const char16_t*>>>> Expressions;
    bool KeySearchOnQty;  // a key search for Qty = 20 first
    std::vector<Want> Index;
  } cases[] = {
      {"one index", {{0, {{skEqual, 2, u"ByID"}}}}, false, {{u"ByID", skEqual, 2, true}}},
      {"two indexes in the order offered",
       {{1, {{skGreaterOrEqual, 5, u"ByQty"}}}, {0, {{skEqual, 2, u"ByID"}}}},
       false,
       {{u"ByQty", skGreaterOrEqual, 5, true}, {u"ByID", skEqual, 2, true}}},
      {"a key search stays required", {{0, {{skLess, 9, u"ByID"}}}}, true,
       {{u"ByQty", skEqual, 20, false}, {u"ByID", skLess, 9, true}}},
      {"an expression without an index condition", {{1, {}}, {0, {{skGreater, 1, u"ByID"}}}}, false,
       {{u"ByID", skGreater, 1, true}}},
      {"two bounds of one index merge", {{1, {{skGreaterOrEqual, 20, u"ByQty"}}}, {1, {{skLessOrEqual, 20, u"ByQty"}}}},
       false, {{u"ByQty", skEqual, 20, true}}},
      {"a bound merges into the key search", {{1, {{skGreaterOrEqual, 7, u"ByQty"}}}}, true,
       {{u"ByQty", skEqual, 20, false}}},
  };
  // Reads the integer back from a key buffer at the field's record offset, the counterpart of the
  // offer callbacks that write it there through SetFieldValue.
  auto keyOf = [this](const TCrvScanSearchCondition& c) {
    const Int32 fieldNo = c.IndexID == IndexID(u"ByID") ? 0 : 1;
    Int32 v = 0;
    std::memcpy(&v, c.KeyBuffer + Cursor->FieldDefs->GetItem(fieldNo)->MemoryOffset, 4);
    return static_cast<long long>(v);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<TTestExpression> expressions;
    for (const auto& [fieldNo, offers] : c.Expressions) {
      // The base predicate is a filler, since this test plans without searching. The offers are
      // copied from temporary expressions, which works because their callbacks hold the field
      // number and value by copy.
      expressions.push_back(Compare(fieldNo, skGreater, 0));
      for (const auto& [kind, value, index] : offers)
        expressions.back().Offers.push_back(Compare(fieldNo, kind, value, index).Offers.front());
    }
    // The index has to be current before the key condition is built, since that takes its index ID
    // and key size from the cursor.
    Cursor->SetIndexName(c.KeySearchOnQty ? u"ByQty" : u"");
    Byte* key = Cursor->AllocKeyBuffer();
    Cursor->InitKeyBuffer(key);
    TCrvVariant v(bdtUnknown);
    v.SetAsInteger(20);
    Cursor->SetFieldValue(v, 1, key, true);
    TCrvScanSearchCondition keyCondition(true);
    keyCondition.IndexID = Cursor->CurrentIndexID;
    keyCondition.ScanKind = skEqual;
    keyCondition.KeyBuffer = key;
    keyCondition.KeyBufferSize = Cursor->KeyBufferSize;
    keyCondition.KeyFieldCount = 1;
    TCrvScanSearchConditionArray conditions;
    Table().BuildScanConditions(*Cursor, conditions, true, nullptr, c.KeySearchOnQty ? &keyCondition : nullptr);
    // Pointers to the expressions are taken only after the vector is complete; taken earlier, they
    // could be left dangling when it grows.
    for (TTestExpression& e : expressions) conditions.AddExpression(e.AsExpression());
    conditions.BuildIndexConditions(*Table().IndexManager->IndexDefs, Cursor);
    ASSERT_TRUE(Table().NormalizeConditions(conditions));
    // Index conditions come first and every expression after them. Two merged bounds, for example,
    // leave one index condition and two expressions, three in all.
    ASSERT_EQ(conditions.Count(), static_cast<Int32>(c.Index.size() + expressions.size()));
    for (std::size_t i = 0; i < c.Index.size(); ++i) {
      const TCrvScanSearchCondition& got = *conditions.Items(static_cast<Int32>(i));
      EXPECT_EQ(got.Expression, nullptr);
      EXPECT_EQ(got.IndexID, IndexID(c.Index[i].Index));
      EXPECT_EQ(got.ScanKind, c.Index[i].Kind);
      EXPECT_EQ(got.KeyFieldCount, 1);
      EXPECT_EQ(keyOf(got), c.Index[i].Key);
      EXPECT_EQ(got.Optional, c.Index[i].Optional);
      EXPECT_FALSE(got.BorrowedKeyBuffer);  // the array frees every key it holds
      EXPECT_NE(got.KeyBuffer, key);
    }
    for (std::size_t i = 0; i < expressions.size(); ++i)
      EXPECT_EQ(conditions.Items(static_cast<Int32>(c.Index.size() + i))->Expression, expressions[i].AsExpression());
    // The array is emptied before the test frees its own key buffer. The keys in the array are its
    // own, as the checks above require.
    conditions.Clear();
    MemoryManager.FreeAndNil(key);
  }
  Cursor->SetIndexName(u"");
}

TEST_F(CrvTableSearch, KeyRangeIsNotLostWhenItMergesWithAFilterBound) {
  MakeOrders({{1, 10}, {2, 20}, {3, 30}, {4, 40}});
  Cursor->SetIndexName(u"ByQty");
  Byte* low = Cursor->AllocKeyBuffer();
  Cursor->InitKeyBuffer(low);
  TCrvVariant v(bdtUnknown);
  v.SetAsInteger(20);
  Cursor->SetFieldValue(v, 1, low, true);
  // There is no upper key and its field count is 0, so the range is open at the top and restricts
  // only to quantities from 20.
  Cursor->SetRange(low, nullptr, false, false, 1, 0);
  // qty <= 20 from the filter and qty >= 20 from the range: one equality, which must keep
  // holding even if the planner drops conditions derived from expressions.
  TTestExpression atMost = Compare(1, skLessOrEqual, 20, u"ByQty");
  // True for every record, it serves to give the planner a second index to weigh against the
  // merged condition.
  TTestExpression other = Compare(0, skGreater, 0, u"ByID");
  Cursor->FilterExpression.reset(atMost.AsExpression());
  Cursor->SQLCondition = other.AsExpression();
  // If the range bound were lost, quantity 10 would pass the filter too and ID 1 would show up
  // before ID 2.
  EXPECT_EQ(Walk(*Cursor), (std::vector<long long>{2}));
  Cursor->FilterExpression.release();
  Cursor->SQLCondition = nullptr;
  MemoryManager.FreeAndNil(low);
}

TEST_F(CrvTableSearch, LocateWithoutIndexConditionScansInCursorOrder) {
  MakeOrders({{3, 10}, {1, 10}, {2, 10}});
  Cursor->SetIndexName(u"ByID");
  // No index is offered, so the records are evaluated one by one. All three match, and the one
  // found shows the scan order: ID 1 through ByID, ID 3 in storage order.
  TTestExpression qty = Compare(1, skEqual, 10);
  EXPECT_TRUE(Table().Locate(*Cursor, qty.AsExpression()));
  EXPECT_EQ(Int(0), 1);
  Cursor->SetIndexName(u"");
  EXPECT_TRUE(Table().Locate(*Cursor, qty.AsExpression()));
  EXPECT_EQ(Int(0), 3);
}

TEST_F(CrvTableSearch, SearchesThroughAnotherIndexAnswerInTheCursorsOrder) {
  MakeOrders({{5, 10}, {3, 30}, {1, 20}, {4, 20}, {2, 40}});
  Cursor->SetIndexName(u"ByID");
  // ByQty offers the condition while the cursor runs by ID. In quantity order ID 3 (30) would come
  // before ID 2 (40), so the expected 1, 2, 3, 4 shows that the cursor's order wins. ID 5 with
  // quantity 10 is out.
  TTestExpression qty = Compare(1, skGreaterOrEqual, 20, u"ByQty");
  Cursor->FilterExpression.reset(qty.AsExpression());
  EXPECT_EQ(Walk(*Cursor), (std::vector<long long>{1, 2, 3, 4}));
  EXPECT_EQ(Walk(*Cursor, grmPrior), (std::vector<long long>{4, 3, 2, 1}));
  Cursor->SetIndexName(u"");
  Cursor->ResetRecordBitmap();
  EXPECT_EQ(Walk(*Cursor), (std::vector<long long>{3, 1, 4, 2}));
  Cursor->FilterExpression.release();
}

// A step through another index than the cursor's from a record that cannot be read, or
// that has no entry in the cursor's index, names the record; the code tells the direction.
TEST_F(CrvTableSearch, OtherOrderScanFromALostRecordNamesIt) {
  MakeOrders({{5, 10}, {3, 30}, {1, 20}, {4, 20}, {2, 40}});
  Cursor->SetIndexName(u"ByID");
  TTestExpression qty = Compare(1, skGreaterOrEqual, 20, u"ByQty");
  Cursor->FilterExpression.reset(qty.AsExpression());
  // Record 2 (ID 1) leaves the cursor's index but stays in the table.
  TIndexEntries& byID = IndexStore()[{Table().IndexManager.get(), IndexID(u"ByID")}];
  const auto gone = std::find_if(byID.begin(), byID.end(), [](const TIndexEntry& e) { return e.ID.PageNo == 2; });
  ASSERT_NE(gone, byID.end());
  // The entry is taken straight out of the index store, past the table, which is what leaves a
  // record without its index entry.
  byID.erase(gone);
  struct Case { TCrvRecordID from; bool forward; Int32 code; };
  const Case cases[] = {
      {{77, 0}, true, 10387}, {{77, 0}, false, 10415},  // no such record
      {{2, 0}, true, 10386},  {{2, 0}, false, 10414},   // no entry in the cursor's index
  };
  for (const Case& c : cases) {
    TCrvSearchParams params;
    // The search goes on from RecordID instead of the start, so it has to locate that record in
    // the cursor's order first, and this is the step that fails.
    params.Cursor = Cursor;
    params.FromStart = false;
    params.Forward = c.forward;
    params.Expression = nullptr;
    params.RecordID = c.from;
    Cursor->CurrentRecordID = c.from;
    // The message carries the index of the cursor, ByID, and not ByQty, which the condition
    // offers.
    const UnicodeString message = fw::Format(u"Cannot find record position in index %d, RecordID = %d %d - Native error: %d",
                                             {IndexID(u"ByID"), c.from.PageNo, 0, c.code});
    ExpectCrvError([&] { Table().SearchRecord(params); }, c.code, message.c_str());
  }
  Cursor->FilterExpression.release();
}

TEST_F(CrvTableSearch, SelectiveConditionScansItsIndexButAnswersInStorageOrder) {
  MakeOrders({{6, 20}, {2, 10}, {3, 20}, {4, 30}, {5, 20}, {1, 10}, {7, 40}, {8, 50}});
  // Three of the eight records have quantity 20, stored in the order 6, 3, 5. The cursor has no
  // index set, so that order has to survive a scan through ByQty.
  TTestExpression qty = Compare(1, skEqual, 20, u"ByQty");
  Cursor->FilterExpression.reset(qty.AsExpression());
  // From the start the index is cheaper than reading all records, and it answers alone.
  TCrvSearchParams params;
  params.Cursor = Cursor;
  params.FromStart = true;
  ASSERT_TRUE(Table().SearchRecord(params));
  EXPECT_EQ(params.RecordID.PageNo, 1);  // the first record stored (ID 6)
  // No evaluation means that the index condition covered the filter completely.
  EXPECT_EQ(qty.Evaluations, 0);
  EXPECT_EQ(Walk(*Cursor), (std::vector<long long>{6, 3, 5}));
  EXPECT_EQ(Walk(*Cursor, grmPrior), (std::vector<long long>{5, 3, 6}));
  EXPECT_EQ(Cursor->GetRecordCount(), 3);
  Cursor->FilterExpression.release();
}

}  // namespace

TEST_F(CrvTableSearch, StepsThroughAnIndexRangeGoOnFromTheFoundEntryUntilTheTableChanges) {
  MakeOrders({{1, 20}, {2, 10}, {3, 20}, {4, 20}, {5, 30}});
  TTestExpression qty = Compare(1, skEqual, 20, u"ByQty");
  Cursor->FilterExpression.reset(qty.AsExpression());
  // Both orders expect the same list, since the matches share one quantity and are listed as they
  // were stored; what differs is the way the cursor steps between them.
  for (const char16_t* order : {u"ByQty", u""}) {
    SCOPED_TRACE(order[0] ? "index order" : "storage order");
    Cursor->SetIndexName(order);
    Cursor->ResetRecordBitmap();
    // The counter is static, so only its change during the walk matters, and it must be none.
    const Int64 searches = TSortedVectorIndex::KeyPathSearches;
    EXPECT_EQ(Walk(*Cursor), (std::vector<long long>{1, 3, 4}));
    // Each step went on from where the one before stopped.
    EXPECT_EQ(TSortedVectorIndex::KeyPathSearches, searches);
  }
  // A record stored between two steps moves the entries: the next step finds its place
  // again instead of trusting the kept one.
  Cursor->SetIndexName(u"ByQty");
  Cursor->ResetRecordBitmap();
  Cursor->SetToBegin();
  ASSERT_EQ(Cursor->GetRecord(grmNext), grrOK);
  EXPECT_EQ(Int(0), 1);
  // Cursors holds pointers, so opening another one doesn't move the object that Cursor points to.
  TTestCursor& other = OpenCursor(Session);
  // The entries by quantity were 10, 20, 20, 20, 30 with the cursor on the second. Quantity 15
  // pushes every 20 one place on, so a kept place would now be wrong. The new 20 follows the old
  // ones, which gives 3, 4, 7.
  Insert({6, 15}, &other);
  Insert({7, 20}, &other);
  std::vector<long long> rest;
  while (Cursor->GetRecord(grmNext) == grrOK) rest.push_back(Int(0));
  EXPECT_EQ(rest, (std::vector<long long>{3, 4, 7}));
  Cursor->FilterExpression.release();
}

// A restricted cursor in storage order that found a record through an equality steps on
// from it; whatever another cursor changed in between shows in the steps that follow, as
// in a walk that starts afresh.
TEST_F(CrvTableSearch, AStepAfterAnEqualityFoundSeesEveryChangeMadeSince) {
  struct Case {
    const char* Name;
    Int32 FieldNo;
    const char16_t* Index;
    long long Value;
    std::function<void(TTestCursor& other)> Change;
    std::vector<long long> Rest;  // IDs after the first one found (ID 3 or ID 1)
  };
  // Moves the given cursor to the record with this ID by walking from the start. FAIL leaves only
  // this lambda, so a caller still goes on after a missing record.
  auto at = [this](TTestCursor& c, long long id) {
    c.SetToBegin();
    while (c.GetRecord(grmNext) == grrOK)
      if (Int(0, &c) == id) return;
    FAIL() << "no record " << id;
  };
  auto update = [this, at](long long id, Int32 fieldNo, long long value) {
    return [this, at, id, fieldNo, value](TTestCursor& c) {
      at(c, id);
      // The record's bytes are copied before the change and handed over as EditOldBuffer, so the
      // old and new values are both at hand while posting. The copy lives only in this lambda,
      // hence the pointer is cleared afterwards.
      std::vector<Byte> old(c.CurrentRecord, c.CurrentRecord + c.RecordBufferSize);
      c.EditOldBuffer = old.data();
      Set(c, fieldNo, V(value));
      c.PostRecord(false);
      c.EditOldBuffer = nullptr;
    };
  };
  auto remove = [at](long long id) {
    return [at, id](TTestCursor& c) {
      at(c, id);
      c.DeleteRecord();
    };
  };
  auto insert = [this](long long id, long long qty) { return [this, id, qty](TTestCursor& c) { Insert({id, qty}, &c); }; };
  auto nothing = [](TTestCursor&) {};
  // The rows start as 1:20, 2:10, 3:20, 4:20, 5:30. When ID 2 moves to 20 it lies in storage
  // between the found ID 1 and ID 3, so the rest is 2, 3, 4. When the found ID 1 is deleted or
  // moved out, the walk still goes on from its old place with 3, 4.
  const Case cases[] = {
      {"unique, nothing changed", 0, u"ByID", 3, nothing, {}},
      {"unique, another record stored", 0, u"ByID", 3, insert(9, 20), {}},
      {"unique, the record found deleted", 0, u"ByID", 3, remove(3), {}},
      {"unique, the record found moved out", 0, u"ByID", 3, update(3, 0, 8), {}},
      {"unique, the record found changed elsewhere", 0, u"ByID", 3, update(3, 1, 99), {}},
      {"non-unique, nothing changed", 1, u"ByQty", 20, nothing, {3, 4}},
      {"non-unique, a match stored", 1, u"ByQty", 20, insert(9, 20), {3, 4, 9}},
      {"non-unique, a record stored elsewhere", 1, u"ByQty", 20, insert(9, 21), {3, 4}},
      {"non-unique, the next match deleted", 1, u"ByQty", 20, remove(3), {4}},
      {"non-unique, the record found deleted", 1, u"ByQty", 20, remove(1), {3, 4}},
      {"non-unique, the next match moved out", 1, u"ByQty", 20, update(3, 1, 10), {4}},
      {"non-unique, a record moved in before the next", 1, u"ByQty", 20, update(2, 1, 20), {2, 3, 4}},
      {"non-unique, the record found moved out", 1, u"ByQty", 20, update(1, 1, 5), {3, 4}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TableName = u"Orders" + fw::IntToStr(++n);  // a table of its own for each case
    CreateTable({{"ID", adtInteger}, {"Qty", adtInteger}}, {{"ByID", {"ID"}, true}, {"ByQty", {"Qty"}}});
    for (const auto& [id, qty] : std::vector<std::pair<long long, long long>>{{1, 20}, {2, 10}, {3, 20}, {4, 20}, {5, 30}})
      Insert({id, qty});
    // Built inside the loop, because the index ID and field offset come from the table just
    // created.
    TTestExpression filter = Compare(c.FieldNo, skEqual, c.Value, c.Index);
    Cursor->FilterExpression.reset(filter.AsExpression());
    Cursor->ResetRecordBitmap();
    Cursor->SetToBegin();
    ASSERT_EQ(Cursor->GetRecord(grmNext), grrOK);
    EXPECT_EQ(Int(0), c.FieldNo == 0 ? 3 : 1);
    // The second cursor opens only after the first has found its record, so the change falls
    // between two steps of the same walk.
    TTestCursor& other = OpenCursor(Session);
    c.Change(other);
    std::vector<long long> rest;
    while (Cursor->GetRecord(grmNext) == grrOK) rest.push_back(Int(0));
    EXPECT_EQ(rest, c.Rest);
    // The filter is a local of this pass, while the cursor lives on until the fixture is torn
    // down.
    Cursor->FilterExpression.release();
  }
}
