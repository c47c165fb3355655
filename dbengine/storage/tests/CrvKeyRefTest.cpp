// Key paths and the key references of record and page-number indexes.
#include <gtest/gtest.h>

#include "dbengine/core/CrvKeyPath.h"
#include "dbengine/core/tests/CrvTableFixture.h"
#include "dbengine/storage/CrvKeyRef.h"

namespace crv::testing {
namespace {

TEST(CrvKeyPath, ApproximatePositionsRoundTrip) {
  TCrvKeyPath path;
  path.PushLevel(3, 0, 9);
  path.PushLevel(8, 4, 9);
  EXPECT_EQ(path.GetApproximatePosition(9), 15);  // (0 + 1) x 10 + (4 + 1)
  TCrvKeyPath back;
  back.SetApproximatePosition(15, 9);
  ASSERT_EQ(back.Depth, 2);
  EXPECT_EQ(back.Levels[0].EntryNo, 0);
  EXPECT_EQ(back.Levels[1].EntryNo, 4);
  EXPECT_EQ(back.Levels[1].PageNo, -1);
  EXPECT_DOUBLE_EQ(path.GetRelativePosition(), 4.0 / 81);
  EXPECT_TRUE(path.ContainsPage(8));
  EXPECT_EQ(path.CurrentPageNo(), 8);
  path.PopLevel();
  EXPECT_EQ(path.CurrentPageNo(), 3);
}

// However a path was filled -- levels pushed and popped, set directly below its depth, or
// from an approximate position -- clearing leaves every level as a new path has it.
TEST(CrvKeyPath, ClearResetsEveryLevelEverFilled) {
  const TCrvKeyPath fresh;
  auto asNew = [&](const TCrvKeyPath& p) {
    for (Int32 i = 0; i < TCrvKeyPath::kMaxLevels; ++i) {
      if (p.Levels[i].PageNo != fresh.Levels[i].PageNo || p.Levels[i].EntryNo != fresh.Levels[i].EntryNo ||
          p.Levels[i].EntryCount != fresh.Levels[i].EntryCount)
        return false;
    }
    return p.Depth == 0 && p.CurrentLevel == 0;
  };
  TCrvKeyPath path;
  for (Int32 i = 0; i < 5; ++i) path.PushLevel(10 + i, i, 20);
  path.PopLevel();
  path.PopLevel();  // levels 3 and 4 keep what they held
  path.Clear();
  EXPECT_TRUE(asNew(path));
  path.PushLevel(1, 1, 2);
  path.Clear();
  path.Depth = 3;  // a path made by hand
  path.Levels[2] = TCrvKeyPathLevel{7, 1, 4};
  path.Clear();
  EXPECT_TRUE(asNew(path));
  path.SetApproximatePosition(123456, 9);
  ASSERT_GT(path.Depth, 3);
  path.Clear();
  EXPECT_TRUE(asNew(path));
  for (Int32 i = 0; i < TCrvKeyPath::kMaxLevels; ++i) path.PushLevel(i, 0, 1);
  EXPECT_THROW(path.PushLevel(99, 0, 1), ECrvException);
  path.Clear();
  EXPECT_TRUE(asNew(path));
}

TEST(CrvKeyPath, ComparisonNeedsPathsOfOneTree) {
  TCrvKeyPath a, b, shallow;
  a.PushLevel(1, 2, 5);
  a.PushLevel(7, 0, 5);
  b.PushLevel(1, 2, 5);
  b.PushLevel(7, 3, 5);
  shallow.PushLevel(1, 2, 5);
  EXPECT_EQ(a.Compare(b), -1);
  EXPECT_EQ(b.Compare(a), 1);
  EXPECT_EQ(a.Compare(a), 0);
  EXPECT_EQ(Raised([&] { a.Compare(shallow); }).NativeError, 20051);
  b.Levels[1].PageNo = 9;
  EXPECT_EQ(Raised([&] { a.Compare(b); }).NativeError, 20052);
}

class CrvRecordKeyRefTest : public TTableFixture {
 protected:
  void SetUp() override {
    CreateTable({{"NAME", adtString, 12}, {"NUM", adtInteger}, {"DATA", adtBlob}});
  }

  // A key reference over NAME (prefix of 4 bytes unless whole) and NUM.
  void Prepare(bool numDescending, Int32 namePrefix = 4, bool caseInsensitive = false) {
    TCrvIndexDef def;
    def.SetColumnCount(2);
    def.GetColumn(0)->FieldName = u"NAME";
    def.GetColumn(0)->MaxIndexedSize = namePrefix;
    def.GetColumn(0)->CaseInsensitive = caseInsensitive;
    def.GetColumn(1)->FieldName = u"NUM";
    def.GetColumn(1)->Descending = numDescending;
    Ref.Prepare(def, &Table());
  }

  // The stored key of a record with these values (null for a missing one); the record is
  // inserted when asked, so that its whole values can be read back.
  std::vector<Byte> Key(V name, V num, TCrvRecordID* id = nullptr) {
    Cursor->InitRecordBuffer(Cursor->CurrentRecord, false);
    Set(*Cursor, 0, name);
    Set(*Cursor, 1, num);
    if (id) {
      Cursor->PostRecord(true);
      *id = Cursor->CurrentRecordID;
    }
    std::vector<Byte> key(static_cast<std::size_t>(Ref.KeySize));
    Ref.MakeKey(Cursor->CurrentRecord, key.data());
    Ref.SourceRecord = nullptr;
    return key;
  }

  int Compare(const std::vector<Byte>& a, const std::vector<Byte>& b, const TCrvRecordID* idB = nullptr,
              const TCrvRecordID* idA = nullptr, bool whole = false) {
    return Ref.CompareKeys(a.data(), b.data(), idB, idA, 0, whole);
  }

  TCrvRecordKeyRef Ref;
};

TEST_F(CrvRecordKeyRefTest, LayoutOfWholeAndPrefixColumns) {
  Prepare(false);
  ASSERT_EQ(Ref.Columns.size(), 2u);
  EXPECT_EQ(Ref.Columns[0].KeySize, 4 + 3);  // null flag, prefix, zero tail
  EXPECT_EQ(Ref.Columns[0].TailSize, 2);
  EXPECT_EQ(Ref.Columns[0].FullSize, 13 + 1);
  EXPECT_EQ(Ref.Columns[1].KeyOffset, 7);
  EXPECT_EQ(Ref.Columns[1].KeySize, 4 + 1);
  EXPECT_EQ(Ref.KeySize, 12);
  EXPECT_EQ(Ref.FullKeySize, 14 + 5);
  EXPECT_EQ(Ref.LeafDataSize, 6);
  Prepare(false, 0);
  EXPECT_EQ(Ref.Columns[0].TailSize, 0);  // no size given: the whole value
}

TEST_F(CrvRecordKeyRefTest, NullsSortFirstAscendingAndLastDescending) {
  Prepare(false, 20);
  EXPECT_EQ(Compare(Key("a", V()), Key("a", 1)), -1);
  EXPECT_EQ(Compare(Key(V(), 5), Key("a", 1)), -1);
  EXPECT_EQ(Compare(Key(V(), V()), Key(V(), V())), 0);
  Prepare(true, 20);
  EXPECT_EQ(Compare(Key("a", V()), Key("a", 1)), 1);
  EXPECT_EQ(Compare(Key("a", 2), Key("a", 1)), -1);
}

// An integer column orders as the typed comparison of two values does, nulls first, at
// the ends of the range too, and descending reverses it.
TEST_F(CrvRecordKeyRefTest, IntegerColumnsOrderAsTypedValues) {
  const std::vector<V> values = {V(), V(INT32_MIN), V(-7), V(-1), V(0), V(1), V(256), V(65536), V(INT32_MAX)};
  for (const bool descending : {false, true}) {
    TCrvIndexDef def;
    def.SetColumnCount(1);
    def.GetColumn(0)->FieldName = u"NUM";
    def.GetColumn(0)->Descending = descending;
    Ref.Prepare(def, &Table());
    for (const V& a : values) {
      for (const V& b : values) {
        const std::vector<Byte> ka = Key(V(), a), kb = Key(V(), b);
        const Int32 offset = Ref.Columns[0].KeyOffset;
        int typed = CompareTypedValues(ka.data() + offset + 1, kb.data() + offset + 1, bdtInteger, 0x400,
                                       false, -1, kb[static_cast<std::size_t>(offset)] == 1,
                                       ka[static_cast<std::size_t>(offset)] == 1, bdtInteger);
        if (descending) typed = -typed;
        ASSERT_EQ(Compare(ka, kb), typed) << descending;
      }
    }
  }
  // Nulls first, then by value.
  Prepare(false, 20);
  EXPECT_EQ(Compare(Key("a", V()), Key("a", INT32_MIN)), -1);
  EXPECT_EQ(Compare(Key("a", INT32_MIN), Key("a", INT32_MAX)), -1);
  EXPECT_EQ(Compare(Key("a", 5), Key("a", 5)), 0);
}

TEST_F(CrvRecordKeyRefTest, EqualPrefixesFallBackToWholeValuesOnlyWhenAllowed) {
  Prepare(false);
  TCrvRecordID idA, idB, idC;
  const auto a = Key("abcdX", 1, &idA);
  const auto b = Key("abcdY", 1, &idB);
  const auto c = Key("abc", 1, &idC);
  EXPECT_EQ(Compare(a, b), 0);  // the keys cannot tell them apart
  EXPECT_EQ(Compare(a, b, &idB, &idA, true), -1);
  EXPECT_EQ(Compare(b, a, &idA, &idB, true), 1);
  // A value that ends inside the prefix is complete: no record is read for it.
  EXPECT_EQ(Compare(c, c, nullptr, nullptr, true), 0);
  EXPECT_EQ(Compare(c, a, &idA, &idC, true), -1);
  // The source record stands in for a key that has no record id.
  Cursor->InitRecordBuffer(Cursor->CurrentRecord, false);
  Set(*Cursor, 0, V("abcdZ"));
  Set(*Cursor, 1, V(1));
  std::vector<Byte> probe(static_cast<std::size_t>(Ref.KeySize));
  Ref.MakeKey(Cursor->CurrentRecord, probe.data());
  EXPECT_EQ(Compare(probe, b, &idB, nullptr, true), 1);
  TCrvRecordID missing{999, 0};
  EXPECT_EQ(Raised([&] { Compare(a, b, &missing, &idA, true); }).NativeError, 20170);
}

TEST_F(CrvRecordKeyRefTest, PartialLengthsCompareLeadingCharacters) {
  Prepare(false, 20, true);
  const auto abcd = Key("ABCD", 1);
  const auto abcx = Key("abcx", 1);
  EXPECT_EQ(Compare(abcd, abcx), -1);
  Cursor->InitRecordBuffer(Cursor->CurrentRecord, false);
  Set(*Cursor, 0, V("abc"));
  Ref.SetPartialLengths(Cursor->CurrentRecord, true);
  EXPECT_EQ(Ref.PartialLengths[0], 3);
  EXPECT_EQ(Ref.PartialLengths[1], -1);  // NULL
  EXPECT_EQ(Compare(abcd, abcx), 0);
  Ref.SetPartialLengths(nullptr, false);
  EXPECT_EQ(Compare(abcd, abcx), -1);
}

TEST_F(CrvRecordKeyRefTest, PreparationErrors) {
  TCrvIndexDef def;
  def.SetColumnCount(1);
  def.GetColumn(0)->FieldName = u"MISSING";
  ExpectCrvError([&] { Ref.Prepare(def, &Table()); }, 20043,
                 u"Cannot find index field 'MISSING' - Native error: 20043");
  def.GetColumn(0)->FieldName = u"DATA";
  EXPECT_EQ(Raised([&] { Ref.Prepare(def, &Table()); }).NativeError, 20295);
  EXPECT_EQ(Raised([&] { Ref.Prepare(def, nullptr); }).NativeError, 20044);
}

TEST(CrvPageKeyRef, SignedPageNumbersAndLeafData) {
  TCrvPageKeyRef ref;
  const Byte minusOne[4] = {0xFF, 0xFF, 0xFF, 0xFF}, two[4] = {2, 0, 0, 0};
  EXPECT_EQ(ref.CompareKeys(minusOne, two, nullptr, nullptr, 0, false), -1);
  EXPECT_EQ(ref.LeafDataSize, 2);
  const Byte idA[6] = {1, 0, 0, 0, 9, 0}, idB[6] = {1, 0, 0, 0, 0, 1};
  EXPECT_EQ(CompareRecordIDs(idA, idB, 6), -1);  // slot 9 before slot 256
  EXPECT_EQ(CompareRecordIDs(idB + 4, idA + 4, 2), -1);  // other sizes bytewise
}

}  // namespace
}  // namespace crv::testing
