// Key paths and the key references of record and page-number indexes.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>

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

// Keys of fixed-size columns compare through a comparison chosen when the layout is
// prepared. Over random keys (random bytes, so NaNs and every sign too), nulls and the
// extremes of each type, it must order exactly as the typed comparison of the columns'
// values does, column after column, nulls first and descending columns reversed.
class CrvFixedKeyCompareTest : public TTableFixture {
 protected:
  struct Column {
    const char* Name;
    TCrvAdvancedFieldType Type;
  };
  static constexpr Column kColumns[] = {
      {"SI", adtShortInt}, {"SM", adtSmallInt}, {"IN", adtInteger}, {"LI", adtLargeInt}, {"BY", adtByte},
      {"WO", adtWord},     {"CA", adtCardinal}, {"SG", adtSingle},  {"FL", adtFloat},    {"CU", adtCurrency},
      {"DA", adtDate},     {"TI", adtTime},     {"DT", adtDateTime}, {"LO", adtLogical},
  };

  void SetUp() override {
    std::vector<TFieldSpec> fields;
    for (const Column& c : kColumns) fields.push_back({c.Name, c.Type});
    fields.push_back({"EX", adtExtended});
    fields.push_back({"ST", adtString, 8});
    CreateTable(fields);
  }

  void Prepare(const std::vector<std::pair<const char*, bool>>& columns, Int32 maxIndexedSize = 0) {
    TCrvIndexDef def;
    def.SetColumnCount(static_cast<Int32>(columns.size()));
    for (std::size_t i = 0; i < columns.size(); ++i) {
      def.GetColumn(static_cast<Int32>(i))->FieldName = fw::os::AnsiToWide(columns[i].first);
      def.GetColumn(static_cast<Int32>(i))->Descending = columns[i].second;
      def.GetColumn(static_cast<Int32>(i))->MaxIndexedSize = maxIndexedSize;
    }
    Ref.Prepare(def, &Table());
  }

  // A column value: null, one of the type's edge patterns, or random bytes; a narrow
  // domain makes equal values (and so the later columns) common.
  void FillColumn(const TCrvKeyColumn& c, Byte* key, bool narrow) {
    Byte* p = key + c.KeyOffset;
    const std::size_t size = static_cast<std::size_t>(c.KeySize - 1);
    std::memset(p, 0, size + 1);
    const int pick = static_cast<int>(random_() % 10);
    if (pick == 0) {
      p[0] = 1;  // NULL: the value bytes stay zero, as a made key has them
      return;
    }
    if (narrow) {
      p[1] = static_cast<Byte>(random_() % 3);
      if (pick == 1) std::memset(p + 1, 0xFF, size);  // -1 or the largest unsigned
      return;
    }
    switch (pick) {
      case 1: std::memset(p + 1, 0xFF, size); break;  // -1, NaN, the largest unsigned
      case 2: p[size] = 0x80; break;                   // the smallest signed, -0.0
      case 3: std::memset(p + 1, 0xFF, size), p[size] = 0x7F; break;  // the largest signed, NaN
      case 4: p[1] = 1; break;
      default:
        for (std::size_t k = 1; k <= size; ++k) p[k] = static_cast<Byte>(random_());
    }
  }

  // The order the general path gives: the typed comparison, column by column.
  int Expected(const Byte* a, const Byte* b, Int32 columnCount) {
    for (Int32 i = 0; i < columnCount; ++i) {
      const TCrvKeyColumn& c = Ref.Columns[static_cast<std::size_t>(i)];
      const int r = CompareTypedValues(a + c.KeyOffset + 1, b + c.KeyOffset + 1, c.BaseType, 0x400, false, -1,
                                       b[c.KeyOffset] == 1, a[c.KeyOffset] == 1, c.BaseType);
      if (r != 0) return c.Descending ? -r : r;
    }
    return 0;
  }

  void CheckRandomKeys(bool narrow, int rounds) {
    std::vector<Byte> a(static_cast<std::size_t>(Ref.KeySize)), b(a.size());
    const TCrvBTreeKeyRef::TFixedCompare fixed = Ref.GetFixedCompare();
    ASSERT_NE(fixed, nullptr);
    for (int n = 0; n < rounds; ++n) {
      for (const TCrvKeyColumn& c : Ref.Columns) {
        FillColumn(c, a.data(), narrow);
        // Now and then the same value in both keys.
        if (random_() % 4 == 0)
          std::memcpy(b.data() + c.KeyOffset, a.data() + c.KeyOffset, static_cast<std::size_t>(c.KeySize));
        else
          FillColumn(c, b.data(), narrow);
      }
      const int expected = Expected(a.data(), b.data(), Ref.ColumnCount);
      ASSERT_EQ(fixed(Ref, a.data(), b.data()), expected) << n;
      ASSERT_EQ(Ref.CompareKeys(a.data(), b.data(), nullptr, nullptr, 0, true), expected) << n;
      ASSERT_EQ(Ref.CompareFullKeys(a.data(), b.data()), expected) << n;
      ASSERT_EQ(fixed(Ref, b.data(), a.data()), -expected) << n;
      ASSERT_EQ(fixed(Ref, a.data(), a.data()), 0) << n;
      // The inline comparison a search uses instead, where the layout claims it.
      if (Ref.OneAscendingInteger() && Ref.ColumnCount >= 1) {
        ASSERT_EQ(CompareOneAscendingInteger(a.data(), b.data()), expected) << n;
        ASSERT_EQ(CompareOneAscendingInteger(b.data(), a.data()), -expected) << n;
      }
    }
  }

  std::mt19937 random_{20261213};
  TCrvRecordKeyRef Ref;
};

TEST_F(CrvFixedKeyCompareTest, EachFixedTypeOrdersAsTypedValues) {
  // Signed 32-bit columns ascending alone may be compared inline by a search; any other type
  // (unsigned, wider, floating) or direction must keep the layout's comparison.
  const std::set<std::string> inlineInteger = {"IN", "DA", "TI"};
  std::set<TCrvBaseFieldType> types;
  for (const Column& c : kColumns) {
    for (const bool descending : {false, true}) {
      SCOPED_TRACE(std::string(c.Name) + (descending ? " DESC" : ""));
      Prepare({{c.Name, descending}});
      types.insert(Ref.Columns[0].BaseType);
      EXPECT_EQ(Ref.OneAscendingInteger(), !descending && inlineInteger.count(c.Name) > 0);
      CheckRandomKeys(false, 3000);
      CheckRandomKeys(true, 1000);
    }
  }
  EXPECT_EQ(types.size(), std::size(kColumns));  // every fixed type, each its own
}

TEST_F(CrvFixedKeyCompareTest, SeveralColumnsOrderColumnAfterColumn) {
  const std::vector<std::vector<std::pair<const char*, bool>>> layouts = {
      {{"SM", true}, {"LI", false}, {"FL", true}, {"DT", false}},
      {{"IN", false}, {"IN", true}},
      {{"LO", false}, {"CA", true}, {"SG", false}, {"BY", true}, {"SI", false}},
      {{"DA", true}, {"TI", false}, {"WO", false}, {"CU", true}},
  };
  for (std::size_t l = 0; l < layouts.size(); ++l) {
    SCOPED_TRACE(l);
    Prepare(layouts[l]);
    CheckRandomKeys(true, 3000);
    CheckRandomKeys(false, 500);
    // A search over the leading columns only (as a partial key search narrows it).
    Ref.ColumnCount = 2;
    CheckRandomKeys(true, 1000);
    Ref.ColumnCount = 1;
    CheckRandomKeys(true, 500);
    Ref.ColumnCount = static_cast<Int32>(layouts[l].size());
  }
}

// Text, 80-bit floats and prefix columns keep the general path, for the whole key.
TEST_F(CrvFixedKeyCompareTest, OtherLayoutsKeepTheGeneralComparison) {
  const std::vector<std::vector<std::pair<const char*, bool>>> layouts = {
      {{"ST", false}}, {{"EX", false}}, {{"IN", false}, {"ST", false}}, {{"EX", true}, {"IN", false}}};
  for (const auto& layout : layouts) {
    Prepare(layout);
    EXPECT_EQ(Ref.GetFixedCompare(), nullptr) << layout[0].first;
  }
  Prepare({{"ST", false}}, 4);
  EXPECT_TRUE(Ref.HasPrefixColumns());
  EXPECT_EQ(Ref.GetFixedCompare(), nullptr);
  // A layout changed after its preparation no longer claims the fixed comparison, nor the
  // inline one.
  Prepare({{"IN", false}});
  ASSERT_NE(Ref.GetFixedCompare(), nullptr);
  ASSERT_TRUE(Ref.OneAscendingInteger());
  Ref.SetColumnCount(2);
  EXPECT_EQ(Ref.GetFixedCompare(), nullptr);
  EXPECT_FALSE(Ref.OneAscendingInteger());
  // Two integer columns, or one after a text column, are no single integer key.
  Prepare({{"IN", false}, {"IN", false}});
  EXPECT_FALSE(Ref.OneAscendingInteger());
  Prepare({{"ST", false}, {"IN", false}});
  EXPECT_FALSE(Ref.OneAscendingInteger());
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
