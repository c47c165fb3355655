/*
 * Tests the planner's rules for merging two search conditions and for estimating page reads. The
 * merge outcomes for one-field keys are proved by listing the keys each condition selects and
 * comparing the kept condition with their intersection. Outcomes that depend on the number of key
 * fields, which such sets cannot show, come from tables of expected values, as do the cost
 * estimates.
 */
#include <gtest/gtest.h>

#include <set>

#include "dbengine/core/CrvSearchPlan.h"

namespace crv::testing::search_plan {

using namespace crv;
using M = TCrvMergeOutcome;

namespace {

// Spells out the condition kinds independently of the planner: 1 is equal, 2 less, 3 greater, 4 at
// most and 5 at least. Other kinds select nothing.
bool Holds(int kind, double key, double bound) {
  switch (kind) {
    case 1: return key == bound;
    case 2: return key < bound;
    case 3: return key > bound;
    case 4: return key <= bound;
    case 5: return key >= bound;
  }
  return false;
}

// Keys in half steps, so that two strict bounds one apart still leave keys between them.
std::set<double> Keys(int kind, int bound) {
  // The 21 keys run from 0 to 10, so the bounds 4 to 6 have keys on both sides. Halves are exact
  // in a double, which makes the equality test reliable.
  std::set<double> out;
  for (int k = 0; k <= 20; ++k)
    if (Holds(kind, k / 2.0, bound)) out.insert(k / 2.0);
  return out;
}

}  // namespace

// With one-field keys every merge must keep exactly the records that satisfy both
// conditions: the table is checked against the sets of keys the conditions select.
TEST(CrvSearchPlan, MergeOfOneFieldConditionsKeepsExactlyTheCommonKeys) {
  for (int ka = 1; ka <= 5; ++ka)
    for (int kb = 1; kb <= 5; ++kb)
      for (int a = 4; a <= 6; ++a) {
        // B stays at 5 while A runs from 4 to 6, so the difference passed as the comparison result
        // is -1, 0 and 1.
        const int b = 5;
        const std::set<double> sa = Keys(ka, a), sb = Keys(kb, b);
        std::set<double> both;
        for (double k : sa)
          if (sb.count(k)) both.insert(k);
        const M m = MergeConditionKinds(static_cast<Byte>(ka), 1, static_cast<Byte>(kb), 1, a - b);
        SCOPED_TRACE(::testing::Message() << "A kind " << ka << " key " << a << ", B kind " << kb << " key " << b);
        // Taking one condition is right only if its own keys already equal the common ones. At
        // most 5 with at least 5 leaves just the key 5, so the pair becomes an equality.
        switch (m) {
          case M::NoResult: EXPECT_TRUE(both.empty()); break;
          case M::TakeA:
          case M::TakeFewer:  // equal counts: A
          case M::TakeMore: EXPECT_EQ(sa, both); break;
          case M::TakeB: EXPECT_EQ(sb, both); break;
          case M::TakeMoreAsEqual: EXPECT_EQ(both, std::set<double>{double(a)}); break;
          case M::KeepBoth: break;  // always safe: both conditions are still tested
        }
      }
}

// The cells whose outcome depends on the key field counts, and the kinds that never merge.
TEST(CrvSearchPlan, MergeTableCellsThatDependOnTheCounts) {
  struct Case {
    int kindA, countA, kindB, countB, sign;
    M expected;
  };
  // Sign 0 means the bounds agree on the fields they share. Less than x on one field excludes at
  // least (x, y) on two, hence NoResult; swapping the counts leaves keys that start with x and
  // continue below y, so both conditions stay. Kinds 0 and 6 lie outside the known range and are
  // kept apart.
  const Case cases[] = {
      {1, 2, 1, 1, 0, M::TakeMore},         {1, 1, 4, 2, 0, M::KeepBoth},
      {1, 2, 4, 1, 0, M::TakeA},            {1, 2, 5, 2, 0, M::TakeA},
      {1, 1, 5, 2, 0, M::KeepBoth},         {2, 1, 2, 2, 0, M::TakeFewer},
      {2, 1, 5, 2, 0, M::NoResult},         {2, 2, 5, 1, 0, M::KeepBoth},
      {3, 1, 4, 1, 0, M::NoResult},         {3, 3, 4, 1, 0, M::KeepBoth},
      {4, 1, 1, 2, 0, M::TakeB},            {4, 2, 1, 1, 0, M::KeepBoth},
      {4, 1, 3, 1, 0, M::NoResult},         {4, 1, 3, 2, 0, M::KeepBoth},
      {4, 2, 5, 2, 0, M::TakeMoreAsEqual},  {4, 1, 5, 2, 0, M::KeepBoth},
      {5, 2, 4, 2, 0, M::TakeMoreAsEqual},  {5, 2, 4, 3, 0, M::KeepBoth},
      {5, 3, 2, 2, 0, M::NoResult},         {5, 1, 2, 2, 0, M::KeepBoth},
      {5, 2, 1, 2, 0, M::TakeB},            {5, 2, 1, 1, 0, M::KeepBoth},
      {0, 1, 1, 1, 0, M::KeepBoth},         {1, 1, 0, 1, -1, M::KeepBoth},
      {6, 1, 1, 1, 0, M::KeepBoth},         {2, 1, 3, 1, -1, M::NoResult},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MergeConditionKinds(static_cast<Byte>(c.kindA), c.countA, static_cast<Byte>(c.kindB), c.countB, c.sign),
              c.expected)
        << c.kindA << "/" << c.countA << " with " << c.kindB << "/" << c.countB << " sign " << c.sign;
}

// The refusal holds whichever side the equality is on, and only when the strict bound has more
// fields. A true answer does not promise a merge: equality on one field with at most on two is
// allowed here, yet the table above gives KeepBoth for it at sign 0.
TEST(CrvSearchPlan, EqualityDoesNotMergeWithAStrictBoundOverMoreFields) {
  struct Case {
    int kindA, countA, kindB, countB;
    bool can;
  };
  const Case cases[] = {
      {1, 1, 2, 2, false}, {1, 1, 3, 2, false}, {3, 2, 1, 1, false}, {1, 2, 3, 1, true}, {1, 1, 3, 1, true},
      {1, 1, 4, 2, true},  {1, 1, 5, 3, true},  {2, 1, 3, 2, true},  {1, 1, 1, 2, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CanMergeConditionKinds(static_cast<Byte>(c.kindA), c.countA, static_cast<Byte>(c.kindB), c.countB),
              c.can)
        << c.kindA << "/" << c.countA << " with " << c.kindB << "/" << c.countB;
}

// An index scan of 1024 keys reads 1024 * 16 / 4096 = 4 pages of entries, and fetching the records
// adds 1024 * 100 / 4096 = 25. Another order adds the 4 entry pages once more; asking for a record
// check as well does not count the records twice, so it stays at 33.
TEST(CrvSearchPlan, CostRules) {
  // Pages of 4096 bytes, index entries of 16 bytes, records of 100 bytes.
  struct Case {
    const char* what;
    double got, expected;
  };
  // A page size of 0 is treated as 1, giving 2 * 16 = 32 instead of a division by zero. In storage
  // order a full scan costs the remaining bytes over the page size; in index order it costs one
  // page per remaining record, 4096 - 96 = 4000. Position -1 counts as the start, and one past the
  // end leaves nothing.
  const Case cases[] = {
      {"keys only", EstimateIndexScanPages(1024, 16, 100, 4096, false, false), 4.0},
      {"keys and records", EstimateIndexScanPages(1024, 16, 100, 4096, true, false), 4.0 + 25.0},
      {"other order", EstimateIndexScanPages(1024, 16, 100, 4096, false, true), 4.0 + 25.0 + 4.0},
      {"other order, record check", EstimateIndexScanPages(1024, 16, 100, 4096, true, true), 33.0},
      {"no keys", EstimateIndexScanPages(0, 16, 100, 4096, true, true), 0.0},
      {"no page size", EstimateIndexScanPages(2, 16, 100, 0, false, false), 32.0},
      {"full scan, storage order", EstimateFullScanPages(4096, 0, 100, 4096, false), 100.0},
      {"full scan from the middle", EstimateFullScanPages(4096, 2048, 100, 4096, false), 50.0},
      {"full scan, index order", EstimateFullScanPages(4096, 96, 100, 4096, true), 4000.0},
      {"position unknown", EstimateFullScanPages(10, -1, 4096, 4096, false), 10.0},
      {"position past the end", EstimateFullScanPages(10, 20, 4096, 4096, true), 0.0},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(c.got, c.expected) << c.what;
}

}  // namespace crv::testing::search_plan
