#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "dbengine/core/CrvDefinitionLists.h"
#include "dbengine/core/CrvExpressionServices.h"
#include "dbengine/core/CrvKeyPath.h"
#include "dbengine/core/CrvMemory.h"
#include "dbengine/core/CrvStreams.h"
#include "dbengine/core/CrvWorkTypes.h"
#include "dbengine/core/tests/CrvTestSupport.h"
#include "framework/os/tests/RoundBudget.h"

namespace crv::testing::work_types {

using namespace crv;
using crv::testing::Bytes;
using crv::testing::ExpectCrvError;
using crv::testing::ReadAll;
using crv::testing::WriteBytes;

// ---- Bit array ----------------------------------------------------------------------------

namespace {

Int32 CountByHand(const TCrvBitsArray& a) {
  Int32 n = 0;
  for (Int32 i = 0; i < a.BitCount(); ++i) n += a.GetBit(i);
  return n;
}

}  // namespace

TEST(CrvBitsArray, StreamFormIsCountsThenDataBytes) {
  TCrvBitsArray a;
  a.SetSize(10);
  a.SetBit(0, true);
  a.SetBit(9, true);
  TCrvMemoryStream s;
  a.SaveToStream(s);
  const Bytes expected = {10, 0, 0, 0, 2, 0, 0, 0, 0x01, 0x02};
  EXPECT_EQ(ReadAll(s), expected);

  TCrvBitsArray b;
  s.SetPosition(0);
  b.LoadFromStream(s);
  EXPECT_EQ(b.BitCount(), 10);
  EXPECT_EQ(b.SetBitCount(), 2);
  EXPECT_TRUE(b.GetBit(9));
  EXPECT_FALSE(b.GetBit(8));

  TCrvBitsArray empty;
  empty.SetSize(0);  // nothing to free
  TCrvMemoryStream e;
  empty.SaveToStream(e);
  EXPECT_EQ(ReadAll(e), (Bytes{0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(CrvBitsArray, SetAllAndRanks) {
  TCrvBitsArray a;
  a.SetSize(10);
  a.SetAll();
  EXPECT_EQ(a.SetBitCount(), 10);
  EXPECT_EQ(a.GetNthSetBit(9), 9);
  ExpectCrvError([&] { a.GetNthSetBit(10); }, 10428, u"Invalid bit no = 10, number of bits = 10 - Native error: 10428");
  a.SetBit(3, false);
  a.SetBit(3, false);  // the value it holds: no change
  EXPECT_EQ(a.SetBitCount(), 9);
  EXPECT_EQ(a.GetNthSetBit(3), 4);
  EXPECT_EQ(a.GetSetBitOrdinal(4), 3);
  EXPECT_EQ(a.GetSetBitOrdinal(3), 2);  // bit 3 is 0: the ordinal of the 1 bit before it
  ExpectCrvError([&] { a.GetSetBitOrdinal(10); }, 10429, u"Invalid bit no = 10, number of bits = 10 - Native error: 10429");
  ExpectCrvError([&] { a.GetBit(-1); }, 10394, u"Invalid bit no = -1, number of bits = 10 - Native error: 10394");
  ExpectCrvError([&] { a.SetBit(10, true); }, 10395, u"Invalid bit no = 10, number of bits = 10 - Native error: 10395");
}

TEST(CrvBitsArray, GrowingAfterSetAllGainsClearBitsAndShrinkingRecounts) {
  TCrvBitsArray a;
  a.SetSize(10);
  a.SetAll();
  a.SetSize(14);  // the spare bits of byte 1 were set by SetAll
  EXPECT_EQ(a.SetBitCount(), 10);
  EXPECT_EQ(CountByHand(a), 10);
  Int32 bit = -1;
  ASSERT_TRUE(a.FindFirst(false, bit));
  EXPECT_EQ(bit, 10);
  a.SetSize(5);
  EXPECT_EQ(a.SetBitCount(), 5);
  a.SetSize(0);
  EXPECT_EQ(a.Data(), nullptr);
  EXPECT_EQ(a.SetBitCount(), 0);
  EXPECT_FALSE(a.FindFirst(true, bit));
}

TEST(CrvBitsArray, FindNextSetBitBothWays) {
  TCrvBitsArray a;
  a.SetSize(40);
  for (Int32 b : {2, 5, 33}) a.SetBit(b, true);
  Int32 cur = -1;
  ASSERT_TRUE(a.FindNextSetBit(true, true, cur));
  EXPECT_EQ(cur, 2);
  ASSERT_TRUE(a.FindNextSetBit(false, true, cur));
  EXPECT_EQ(cur, 5);
  ASSERT_TRUE(a.FindNextSetBit(false, true, cur));
  EXPECT_EQ(cur, 33);
  EXPECT_FALSE(a.FindNextSetBit(false, true, cur));
  EXPECT_EQ(cur, 33);
  ASSERT_TRUE(a.FindNextSetBit(true, false, cur));
  EXPECT_EQ(cur, 33);
  ASSERT_TRUE(a.FindNextSetBit(false, false, cur));
  EXPECT_EQ(cur, 5);
}

// Sparse and dense arrays, grown a bit at a time, shrunk and grown again over stale
// bytes, and filled by SetAll (its spare bits of the last byte set): every search from
// every start, both ways, finds what a bit-by-bit walk finds.
TEST(CrvBitsArray, FindNextSetBitAgreesWithABitByBitWalk) {
  std::mt19937 rng(11);
  auto walk = [](const TCrvBitsArray& a, Int64 from, bool forward) -> Int64 {
    for (Int64 b = from; b >= 0 && b < a.BitCount(); b += forward ? 1 : -1)
      if (a.GetBit(static_cast<Int32>(b))) return b;
    return -1;
  };
  auto check = [&](const TCrvBitsArray& a) {
    const Int32 n = a.BitCount();
    for (bool forward : {true, false}) {
      Int32 cur = -7;
      const Int64 first = walk(a, forward ? 0 : n - 1, forward);
      ASSERT_EQ(a.FindNextSetBit(true, forward, cur), first >= 0) << n;
      if (first >= 0) { EXPECT_EQ(cur, first); }
      for (Int32 start = -1; start <= n; ++start) {
        cur = start;
        const Int64 want = walk(a, static_cast<Int64>(start) + (forward ? 1 : -1), forward);
        ASSERT_EQ(a.FindNextSetBit(false, forward, cur), want >= 0) << n << " " << start << " " << forward;
        EXPECT_EQ(cur, want >= 0 ? want : start);
      }
    }
  };
  for (Int32 size : {1, 7, 8, 9, 63, 64, 65, 130, 517, 1203}) {
    for (int density : {0, 1, 20, 500}) {
      TCrvBitsArray a;
      for (Int32 bit = 0; bit < size; ++bit) {
        a.SetSize(bit + 1);
        if (static_cast<int>(rng() % 1000) < density) a.SetBit(bit, true);
      }
      check(a);
      // Shrunk, then grown back: the bits beyond the smaller size read 0 again.
      a.SetAll();
      a.SetSize(size / 2 + 1);
      check(a);
      a.SetSize(size + 40);
      EXPECT_EQ(a.SetBitCount(), CountByHand(a));
      for (Int32 bit = size / 2 + 1; bit < size + 40; ++bit) EXPECT_FALSE(a.GetBit(bit)) << size << " " << bit;
      check(a);
      a.SetAll();
      check(a);
    }
  }
}

// Random sizes, sets, clears, SetAll, reserved room and stream round trips against a plain
// model: every answer agrees whether the array holds a few bits' numbers or the data bytes,
// and across the step from one form to the other (a fifth bit set, SetAll, a load).
TEST(CrvBitsArray, FewBitsAndDataBytesGiveTheSameAnswers) {
  std::mt19937 rng(3);
  for (int run = 0; run < 60; ++run) {
    TCrvBitsArray a;
    std::vector<bool> model;
    auto agree = [&](int step) {
      ASSERT_EQ(a.BitCount(), static_cast<Int32>(model.size())) << run << " " << step;
      Int32 set = 0;
      for (bool b : model) set += b;
      ASSERT_EQ(a.SetBitCount(), set) << run << " " << step;
      Int32 ordinal = -1;
      for (Int32 i = 0; i < a.BitCount(); ++i) {
        ASSERT_EQ(a.GetBit(i), model[static_cast<std::size_t>(i)]) << run << " " << step << " " << i;
        if (model[static_cast<std::size_t>(i)]) {
          ++ordinal;
          ASSERT_EQ(a.GetNthSetBit(ordinal), i);
        }
        ASSERT_EQ(a.GetSetBitOrdinal(i), ordinal) << run << " " << step << " " << i;
      }
      for (bool value : {true, false}) {
        Int32 first = -1;
        for (std::size_t i = 0; i < model.size(); ++i)
          if (model[i] == value) {
            first = static_cast<Int32>(i);
            break;
          }
        Int32 bit = -9;
        ASSERT_EQ(a.FindFirst(value, bit), first >= 0) << run << " " << step << " " << value;
        if (first >= 0) {
          EXPECT_EQ(bit, first);
        }
      }
      const Int32 n = a.BitCount();
      for (bool forward : {true, false})
        for (Int32 start = -1; start <= n; ++start) {
          Int32 want = -1;
          for (Int32 b = start + (forward ? 1 : -1); b >= 0 && b < n; b += forward ? 1 : -1)
            if (model[static_cast<std::size_t>(b)]) {
              want = b;
              break;
            }
          Int32 cur = start;
          ASSERT_EQ(a.FindNextSetBit(false, forward, cur), want >= 0) << run << " " << step << " " << start;
          EXPECT_EQ(cur, want >= 0 ? want : start);
        }
    };
    for (int step = 0; step < 40; ++step) {
      const unsigned op = rng() % 20;
      if (op < 3) {
        const Int32 size = static_cast<Int32>(rng() % 90);
        a.SetSize(size);
        model.resize(static_cast<std::size_t>(size), false);
      } else if (op == 3) {
        a.SetAll();
        model.assign(model.size(), true);
      } else if (op == 4) {
        TCrvMemoryStream s;
        a.SaveToStream(s);
        s.SetPosition(0);
        TCrvBitsArray b;
        b.LoadFromStream(s);
        TCrvMemoryStream again;
        b.SaveToStream(again);
        EXPECT_EQ(ReadAll(again), ReadAll(s));
        s.SetPosition(0);
        a.LoadFromStream(s);
      } else if (op == 5) {
        // Room asked for changes no answer, whether it is above or below the size.
        a.Reserve(static_cast<Int32>(rng() % 200) - 10);
      } else if (!model.empty()) {
        const Int32 bit = static_cast<Int32>(rng() % model.size());
        const bool value = op < 14;
        a.SetBit(bit, value);
        model[static_cast<std::size_t>(bit)] = value;
      }
      agree(step);
    }
  }
}

// An array given room grows bit by bit as one without, keeps its bits where it would have
// moved, and a size of 0 forgets the room.
TEST(CrvBitsArray, ReservedRoomKeepsBitsAndCountsAsGrowthWithout) {
  for (Int32 room : {0, 64, 1000, 100000}) {
    SCOPED_TRACE(room);
    TCrvBitsArray a, plain;
    a.Reserve(room);
    EXPECT_EQ(a.BitCount(), 0);
    std::mt19937 rng(11);
    std::vector<Int32> bits;
    for (int i = 0; i < 300; ++i) {
      const Int32 bit = static_cast<Int32>(rng() % 5000);
      for (TCrvBitsArray* x : {&a, &plain}) {
        if (bit >= x->BitCount()) x->SetSize(bit + 1);
        x->SetBit(bit, true);
      }
      bits.push_back(bit);
    }
    ASSERT_EQ(a.BitCount(), plain.BitCount());
    ASSERT_EQ(a.SetBitCount(), plain.SetBitCount());
    for (Int32 i = 0; i < a.BitCount(); ++i) ASSERT_EQ(a.GetBit(i), plain.GetBit(i)) << i;
    a.SetAll();
    a.SetSize(a.BitCount() + 700);  // the bits gained are clear, also inside the room
    for (Int32 i = plain.BitCount(); i < a.BitCount(); ++i) ASSERT_FALSE(a.GetBit(i)) << i;
    a.SetSize(0);
    EXPECT_EQ(a.BitCount(), 0);
    a.SetSize(20);
    EXPECT_EQ(a.SetBitCount(), 0);
  }
}

TEST(CrvBitsArray, AFewBitsOfALargeArrayWriteTheirBytes) {
  TCrvBitsArray a;
  a.SetSize(1000000);
  a.SetBit(999999, true);
  a.SetBit(3, true);
  EXPECT_EQ(a.SetBitCount(), 2);
  EXPECT_EQ(a.GetNthSetBit(1), 999999);
  TCrvMemoryStream s;
  a.SaveToStream(s);
  const Bytes bytes = ReadAll(s);
  ASSERT_EQ(bytes.size(), 8u + 125000u);
  EXPECT_EQ(bytes[8], 0x08);
  EXPECT_EQ(bytes[8 + 124999], 0x80);
  const Byte* data = a.Data();
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data[0], 0x08);
  EXPECT_EQ(data[124999], 0x80);
  EXPECT_EQ(data[500], 0);
  a.SetSize(999999);  // the high bit goes with the size
  EXPECT_EQ(a.SetBitCount(), 1);
}

TEST(CrvBitsArray, RanksAgreeWithACountByHand) {
  std::mt19937 rng(7);
  TCrvBitsArray a;
  a.SetSize(203);
  for (int i = 0; i < 120; ++i) a.SetBit(static_cast<Int32>(rng() % 203), true);
  ASSERT_EQ(a.SetBitCount(), CountByHand(a));
  Int32 ordinal = -1;
  for (Int32 i = 0; i < a.BitCount(); ++i) {
    if (a.GetBit(i)) {
      ++ordinal;
      EXPECT_EQ(a.GetNthSetBit(ordinal), i);
    }
    EXPECT_EQ(a.GetSetBitOrdinal(i), ordinal) << i;
  }
}

TEST(CrvBitsArray, DamagedStreamsAreRefusedAndLeaveTheArrayAlone) {
  struct Case {
    Bytes Stream;
    Int32 Code;
  } cases[] = {
      {{10, 0, 0}, 10401},                                     // short bit count
      {{10, 0, 0, 0, 1, 0}, 10426},                            // short set count
      {{10, 0, 0, 0, 1, 0, 0, 0, 0x01}, 10402},                // short data
      {{0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}, 10401},           // negative bit count
      {{8, 0, 0, 0, 9, 0, 0, 0, 0xFF}, 10401},                 // more set than bits
      {{8, 0, 0, 0, 2, 0, 0, 0, 0x01}, 10401},                 // set count disagrees with the bits
      {{0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0}, 10402},           // huge count, no data: nothing allocated
  };
  for (const auto& c : cases) {
    TCrvBitsArray a;
    a.SetSize(3);
    a.SetBit(1, true);
    TCrvMemoryStream s;
    WriteBytes(s, c.Stream);
    s.SetPosition(0);
    try {
      a.LoadFromStream(s);
      ADD_FAILURE() << "accepted";
    } catch (const ECrvException& e) {
      EXPECT_EQ(e.NativeError, c.Code);
    }
    EXPECT_EQ(a.BitCount(), 3);
    EXPECT_EQ(a.SetBitCount(), 1);
  }
}

namespace {

// Everything the array answers, against a plain model: counts, every bit, the ranks, the
// first 1 and 0 bits, the next 1 bit from every start both ways, and the stream's bytes
// (the spare bits of the last byte aside).
void ExpectSameAsModel(const TCrvBitsArray& a, const std::vector<bool>& model, const std::string& where) {
  const Int32 n = static_cast<Int32>(model.size());
  ASSERT_EQ(a.BitCount(), n) << where;
  std::vector<Int32> next(static_cast<std::size_t>(n) + 1, -1), prior(static_cast<std::size_t>(n) + 1, -1);
  for (Int32 i = n - 1; i >= 0; --i) next[i] = model[i] ? i : next[i + 1];
  for (Int32 i = 0; i < n; ++i) prior[i + 1] = model[i] ? i : prior[i];
  Int32 ordinal = -1;
  for (Int32 i = 0; i < n; ++i) {
    ASSERT_EQ(a.GetBit(i), model[i]) << where << " bit " << i;
    if (model[i]) {
      ++ordinal;
      ASSERT_EQ(a.GetNthSetBit(ordinal), i) << where;
    }
    ASSERT_EQ(a.GetSetBitOrdinal(i), ordinal) << where << " bit " << i;
  }
  ASSERT_EQ(a.SetBitCount(), ordinal + 1) << where;
  EXPECT_EQ(crv::testing::Raised([&] { a.GetNthSetBit(ordinal + 1); }).NativeError, 10428) << where;
  Int32 bit = -9;
  ASSERT_EQ(a.FindFirst(true, bit), next[0] >= 0) << where;
  if (next[0] >= 0) { EXPECT_EQ(bit, next[0]) << where; }
  const auto zero = std::find(model.begin(), model.end(), false);
  bit = -9;
  ASSERT_EQ(a.FindFirst(false, bit), zero != model.end()) << where;
  if (zero != model.end()) { EXPECT_EQ(bit, zero - model.begin()) << where; }
  for (Int32 start = -1; start <= n; ++start) {
    const Int32 forward = start + 1 < n ? next[std::max(start + 1, 0)] : -1;
    const Int32 backward = start - 1 >= 0 && start - 1 < n ? prior[start] : start >= n && n > 0 ? prior[n] : -1;
    Int32 cur = start;
    ASSERT_EQ(a.FindNextSetBit(false, true, cur), forward >= 0) << where << " from " << start;
    ASSERT_EQ(cur, forward >= 0 ? forward : start) << where << " from " << start;
    cur = start;
    ASSERT_EQ(a.FindNextSetBit(false, false, cur), backward >= 0) << where << " back from " << start;
    ASSERT_EQ(cur, backward >= 0 ? backward : start) << where << " back from " << start;
  }
  for (bool forward : {true, false}) {
    Int32 cur = -9;
    const Int32 want = n == 0 ? -1 : forward ? next[0] : prior[n];
    ASSERT_EQ(a.FindNextSetBit(true, forward, cur), want >= 0) << where;
    if (want >= 0) { EXPECT_EQ(cur, want) << where; }
  }
  TCrvMemoryStream s;
  a.SaveToStream(s);
  Bytes bytes = ReadAll(s);
  ASSERT_EQ(bytes.size(), 8u + (static_cast<std::size_t>(n) + 7) / 8) << where;
  if (n % 8) bytes.back() &= static_cast<Byte>((1u << (n % 8)) - 1);
  for (Int32 i = 0; i < n; ++i)
    ASSERT_EQ((bytes[8 + static_cast<std::size_t>(i) / 8] >> (i % 8)) & 1, model[i] ? 1 : 0) << where << " byte of " << i;
}

}  // namespace

// Large arrays holding a few bits far apart, clusters, the first and last bits of the
// words and of the array, grown, shrunk and grown again over bits once set, filled by
// SetAll, cleared bit by bit, saved and loaded: every answer is the model's. Each run checks
// the whole array after every step: runs of this run's seed go on while the time allows,
// at least a few (dozens of steps, of every kind).
TEST(CrvBitsArray, SparseAndClusteredBitsFarApartAgreeWithAModel) {
  const auto seed = static_cast<std::uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  for (fw::os::testing::TRoundBudget runs(std::chrono::seconds(1), 4, 24); runs.Next();) {
    const int run = runs.Round();
    TCrvBitsArray a;
    std::vector<bool> model;
    auto resize = [&](Int32 size) {
      a.SetSize(size);
      model.resize(static_cast<std::size_t>(size), false);
    };
    auto set = [&](Int32 bit, bool value) {
      if (bit < 0 || bit >= static_cast<Int32>(model.size())) return;
      a.SetBit(bit, value);
      model[static_cast<std::size_t>(bit)] = value;
    };
    if (run % 3 == 0) a.Reserve(static_cast<Int32>(rng() % 30000));
    resize(static_cast<Int32>(rng() % 12000) + 1);
    for (int step = 0; step < 12; ++step) {
      const Int32 n = static_cast<Int32>(model.size());
      switch (rng() % 9) {
        case 0:  // a few bits anywhere
          for (int i = 0; i < 5; ++i) set(static_cast<Int32>(rng() % n), true);
          break;
        case 1: {  // a cluster
          const Int32 at = static_cast<Int32>(rng() % n);
          for (int i = 0; i < 80; ++i) set(at + static_cast<Int32>(rng() % 150), rng() % 4 != 0);
          break;
        }
        case 2:  // the edges of the words, of the summary's stretch and of the array
          for (Int32 b : {0, 63, 64, 127, 4095, 4096, 4097, n - 64, n - 1}) set(b, true);
          break;
        case 3:  // grow far
          resize(std::min<Int32>(n + static_cast<Int32>(rng() % 15000), 20000));
          set(static_cast<Int32>(model.size()) - 1, true);
          break;
        case 4:  // shrink: the bits beyond go, and growing again finds them clear
          resize(static_cast<Int32>(rng() % n) + 1);
          break;
        case 5:
          if (rng() % 3 == 0) {
            a.SetAll();
            model.assign(model.size(), true);
          }
          break;
        case 6:  // clear what is set
          for (Int32 i = 0; i < n; ++i)
            if (model[static_cast<std::size_t>(i)] && rng() % 2) set(i, false);
          break;
        case 7: {
          TCrvMemoryStream s;
          a.SaveToStream(s);
          s.SetPosition(0);
          a.LoadFromStream(s);
          break;
        }
        default:
          if (rng() % 4 == 0) {
            resize(0);
            resize(static_cast<Int32>(rng() % 12000) + 1);
          }
          break;
      }
      ExpectSameAsModel(a, model, "run " + std::to_string(run) + " step " + std::to_string(step));
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
}

// What earlier versions wrote keeps being written: SetAll fills whole bytes, so the spare
// bits of the last byte go out set; bits beyond a smaller size stay in its last byte.
TEST(CrvBitsArray, SpareBitsOfTheLastByteAreWrittenAsBefore) {
  TCrvBitsArray a;
  a.SetSize(10);
  a.SetAll();
  TCrvMemoryStream s;
  a.SaveToStream(s);
  EXPECT_EQ(ReadAll(s), (Bytes{10, 0, 0, 0, 10, 0, 0, 0, 0xFF, 0xFF}));
  a.SetSize(70);
  a.SetSize(140);
  a.SetBit(139, true);
  TCrvMemoryStream t;
  a.SaveToStream(t);
  Bytes want = {140, 0, 0, 0, 11, 0, 0, 0, 0xFF, 0x03};
  want.resize(8 + 18, 0);
  want.back() = 0x08;
  EXPECT_EQ(ReadAll(t), want);
}

// A bit set far out and dropped by a smaller size does not come back when the array grows
// over it again; nor do the words between.
TEST(CrvBitsArray, BitsBeyondASmallerSizeStayClearWhenGrowingAgain) {
  for (Int32 far : {70, 4100, 1000000}) {
    SCOPED_TRACE(far);
    TCrvBitsArray a;
    a.SetSize(far + 1);
    for (Int32 b : {1, 2, 3, 4, 5, far / 2, far}) a.SetBit(b, true);
    a.SetSize(3);
    EXPECT_EQ(a.SetBitCount(), 2);
    a.SetSize(far + 1);
    EXPECT_EQ(a.SetBitCount(), 2);
    EXPECT_FALSE(a.GetBit(far));
    EXPECT_FALSE(a.GetBit(far / 2));
    Int32 cur = 2;
    EXPECT_FALSE(a.FindNextSetBit(false, true, cur));
    cur = far + 1;
    ASSERT_TRUE(a.FindNextSetBit(false, false, cur));
    EXPECT_EQ(cur, 2);
    EXPECT_EQ(a.GetNthSetBit(1), 2);
    EXPECT_EQ(a.GetSetBitOrdinal(far), 1);
    Int32 zero = -1;
    ASSERT_TRUE(a.FindFirst(false, zero));
    EXPECT_EQ(zero, 0);
  }
}

TEST(CrvBitsArray, SeededMutationsNeverBreakTheCounts) {
  TCrvBitsArray source;
  source.SetSize(37);
  for (Int32 b : {0, 3, 9, 36}) source.SetBit(b, true);
  TCrvMemoryStream s;
  source.SaveToStream(s);
  const Bytes good = ReadAll(s);
  std::mt19937 rng(20260101);
  for (int round = 0; round < 2000; ++round) {
    Bytes bytes = good;
    const int edits = 1 + static_cast<int>(rng() % 3);
    for (int e = 0; e < edits; ++e) bytes[rng() % bytes.size()] = static_cast<Byte>(rng());
    if (rng() % 4 == 0) bytes.resize(rng() % bytes.size());
    TCrvMemoryStream m;
    WriteBytes(m, bytes);
    m.SetPosition(0);
    TCrvBitsArray a;
    try {
      a.LoadFromStream(m);
    } catch (const ECrvException&) {
      continue;
    }
    EXPECT_EQ(a.SetBitCount(), CountByHand(a));
  }
}

// ---- Integer array ------------------------------------------------------------------------

TEST(CrvIntegerArray, CapacityGrowsByDoublingStepsUpToTheMaximum) {
  TCrvIntegerArray a(0, 10, 100);
  std::vector<Int32> capacities;
  for (Int32 i = 0; i < 241; ++i) {
    a.Append(i);
    if (capacities.empty() || capacities.back() != a.Capacity()) capacities.push_back(a.Capacity());
  }
  EXPECT_EQ(capacities, (std::vector<Int32>{20, 60, 140, 240, 340}));
  EXPECT_TRUE(a.Contains(240));
  EXPECT_FALSE(a.Contains(241));
  a.Delete(0);
  EXPECT_EQ(a.Count(), 240);
  EXPECT_EQ(a[0], 1);
  a.SetSize(10);
  EXPECT_EQ(a.Capacity(), 10);
  a.SetSize(0);
  EXPECT_EQ(a.Capacity(), 0);
  EXPECT_THROW(a.Delete(0), fw::EListError);
}

// ---- Scan search conditions ---------------------------------------------------------------

namespace {

TCrvExpression* FakeExpression(int n) { return reinterpret_cast<TCrvExpression*>(static_cast<std::uintptr_t>(n * 16)); }
TCrvExprNode* FakeNode(int n) { return reinterpret_cast<TCrvExprNode*>(static_cast<std::uintptr_t>(n * 16)); }

}  // namespace

TEST(CrvScanSearchCondition, AddCopiesTheKeyAndRefusesConditionsWithoutIndexOrExpression) {
  TCrvScanSearchConditionArray array;
  TCrvScanSearchCondition none;
  ExpectCrvError([&] { array.Add(none); }, 10388,
                 u"Invalid scan condition - indexID = -1, count = 0 - Native error: 10388");

  Byte key[5] = {1, 2, 3, 4, 5};
  TCrvScanSearchCondition c(true);  // the key buffer belongs to this test
  c.IndexID = 7;
  c.ScanKind = skGreaterOrEqual;
  c.KeyBuffer = key;
  c.KeyBufferSize = 5;
  c.KeyFieldCount = 1;
  c.CoveredExpressions = {FakeExpression(1)};
  c.CoveredNodes = {FakeNode(2)};
  array.Add(c);
  ASSERT_EQ(array.Count(), 1);
  TCrvScanSearchCondition* copy = array.Items(0);
  EXPECT_NE(copy->KeyBuffer, key);
  EXPECT_EQ(0, std::memcmp(copy->KeyBuffer, key, 5));
  EXPECT_EQ(MemoryManager.GetMemSize(copy->KeyBuffer), 5);
  EXPECT_FALSE(copy->BorrowedKeyBuffer);
  EXPECT_EQ(copy->ScanKind, skGreaterOrEqual);
  EXPECT_EQ(copy->CoveredNodes, c.CoveredNodes);

  ExpectCrvError([&] { array.Delete(1); }, 10413, u"Invalid item number - ItemNo = 1, ItemCount = 1 - Native error: 10413");
  array.Delete(0);
  EXPECT_EQ(array.Count(), 0);
}

TEST(CrvScanSearchCondition, AdoptTakesTheConditionItselfAndSwapExchangesTheItems) {
  TCrvScanSearchConditionArray array;
  ExpectCrvError([&] { array.Adopt(std::make_unique<TCrvScanSearchCondition>()); }, 10388,
                 u"Invalid scan condition - indexID = -1, count = 0 - Native error: 10388");
  ExpectCrvError([&] { array.Adopt(nullptr); }, 10414, u"Nil pointer occured - Native error: 10414");
  EXPECT_EQ(array.Count(), 0);
  auto owned = std::make_unique<TCrvScanSearchCondition>();
  owned->IndexID = 3;
  owned->KeyBuffer = static_cast<Byte*>(MemoryManager.AllocMem(4));
  owned->KeyBufferSize = 4;
  TCrvScanSearchCondition* item = owned.get();
  array.Adopt(std::move(owned));
  ASSERT_EQ(array.Count(), 1);
  EXPECT_EQ(array.Items(0), item);  // no copy: the array frees it and its key

  TCrvScanSearchConditionArray other;
  other.AddExpression(FakeExpression(1));
  other.AddExpression(FakeExpression(2));
  array.Swap(other);
  ASSERT_EQ(array.Count(), 2);
  EXPECT_EQ(array.Items(1)->Expression, FakeExpression(2));
  ASSERT_EQ(other.Count(), 1);
  EXPECT_EQ(other.Items(0), item);
}

// An array keeps a few items in place and more in a block: adding, deleting, reordering,
// swapping and clearing across that line keeps the items a plain list keeps, each the very
// object added.
TEST(CrvScanSearchCondition, ItemsStayInOrderAcrossTheRoomInPlace) {
  struct TCase {
    Int32 Added;
    std::vector<Int32> Deleted;  // item numbers, one after another
    Int32 SwapWith;  // items in the other array, -1: no swap
  };
  const TCase cases[] = {
      {1, {0}, -1},  {6, {5, 0}, -1},     {7, {6}, -1},      {7, {0, 0}, 3},
      {8, {2, 2, 2, 2}, 9}, {12, {11, 0, 5}, 0}, {15, {}, 14},  {3, {1}, 12},
  };
  Int32 next = 1;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Added);
    TCrvScanSearchConditionArray array;
    std::vector<TCrvScanSearchCondition*> model;
    auto add = [&](TCrvScanSearchConditionArray& a, std::vector<TCrvScanSearchCondition*>& m, bool index) {
      if (index) {
        auto item = std::make_unique<TCrvScanSearchCondition>();
        item->IndexID = next++;
        m.push_back(item.get());
        a.Adopt(std::move(item));
      } else {
        a.AddExpression(FakeExpression(next++));
        m.push_back(a.Items(a.Count() - 1));
      }
    };
    auto expectSame = [](const TCrvScanSearchConditionArray& a, const std::vector<TCrvScanSearchCondition*>& m) {
      ASSERT_EQ(a.Count(), static_cast<Int32>(m.size()));
      for (Int32 i = 0; i < a.Count(); ++i) EXPECT_EQ(a.Items(i), m[static_cast<std::size_t>(i)]) << i;
      EXPECT_THROW(a.Items(a.Count()), std::out_of_range);
    };
    for (Int32 i = 0; i < c.Added; ++i) add(array, model, i % 3 == 1);
    expectSame(array, model);
    for (Int32 d : c.Deleted) {
      array.Delete(d);
      model.erase(model.begin() + d);
      expectSame(array, model);
    }
    // Index conditions first, each group in its order.
    array.PutIndexConditionsFirst();
    std::stable_partition(model.begin(), model.end(),
                          [](const TCrvScanSearchCondition* x) { return !x->Expression && x->IndexID != -1; });
    expectSame(array, model);
    if (c.SwapWith >= 0) {
      TCrvScanSearchConditionArray other;
      std::vector<TCrvScanSearchCondition*> otherModel;
      for (Int32 i = 0; i < c.SwapWith; ++i) add(other, otherModel, i % 2 == 0);
      array.Swap(other);
      expectSame(array, otherModel);
      expectSame(other, model);
      model = otherModel;
    }
    add(array, model, true);
    expectSame(array, model);
    array.Clear();
    EXPECT_EQ(array.Count(), 0);
    add(array, model = {}, false);
    expectSame(array, model);
  }
}

TEST(CrvScanSearchCondition, KeepOnlyRenumbersTheChosenItems) {
  struct Case {
    std::vector<int> Optional;
    Int32 First, Second;
    Int32 ExpectedFirst, ExpectedSecond;
    std::vector<Int32> Remaining;  // index ids left, in order
  } cases[] = {
      {{0, 4}, 3, 5, 2, 3, {1, 2, 3, 5}},
      {{0, 1, 4}, 3, 5, 1, 2, {2, 3, 5}},
      {{0, 1, 2, 3, 4, 5}, 4, -1, 0, -1, {4}},  // the chosen ones stay even when optional
  };
  for (const auto& c : cases) {
    TCrvScanSearchConditionArray array;
    for (int i = 0; i < 6; ++i) {
      TCrvScanSearchCondition item;
      item.IndexID = i;
      item.Optional = std::find(c.Optional.begin(), c.Optional.end(), i) != c.Optional.end();
      array.Add(item);
    }
    Int32 first = c.First, second = c.Second;
    array.KeepOnly(first, second);
    EXPECT_EQ(first, c.ExpectedFirst);
    EXPECT_EQ(second, c.ExpectedSecond);
    std::vector<Int32> ids;
    for (Int32 i = 0; i < array.Count(); ++i) ids.push_back(array.Items(i)->IndexID);
    EXPECT_EQ(ids, c.Remaining);
  }
}

TEST(CrvScanSearchCondition, CoveredNodesGoOutOfTheirExpressionsAndComeBack) {
  // A callback expression double: each expression is a list of nodes.
  std::map<TCrvExpression*, std::vector<TCrvExprNode*>> trees;
  auto& services = ExpressionServices();
  const TCrvExpressionServices saved = services;
  services.DetachNodeFromExpression = [&](TCrvExpression* e, TCrvScanSearchConditionArray& a, Int32 first,
                                          Int32 second) {
    for (Int32 n : {first, second}) {
      if (n < 0) continue;
      const auto* c = a.Items(n);
      for (std::size_t k = 0; k < c->CoveredExpressions.size(); ++k) {
        if (c->CoveredExpressions[k] == e) std::erase(trees[e], c->CoveredNodes[k]);
      }
    }
  };
  services.AttachNodeToExpression = [&](TCrvExpression* e, TCrvExprNode* node) { trees[e].push_back(node); };

  TCrvExpression* filter = FakeExpression(1);
  trees[filter] = {FakeNode(10), FakeNode(11), FakeNode(12)};
  TCrvScanSearchConditionArray array;
  array.AddExpression(filter);
  TCrvScanSearchCondition c;
  c.IndexID = 3;
  c.CoveredExpressions = {filter, filter};
  c.CoveredNodes = {FakeNode(10), FakeNode(12)};
  array.Add(c);

  array.DetachCoveredNodes(1, -1);
  EXPECT_EQ(trees[filter], (std::vector<TCrvExprNode*>{FakeNode(11)}));
  array.ReattachCoveredNodes(1, -1);
  EXPECT_EQ(trees[filter], (std::vector<TCrvExprNode*>{FakeNode(11), FakeNode(10), FakeNode(12)}));
  services = saved;
}

namespace {

std::vector<Byte> BytesOf(const TCrvKeyBytes& b) { return std::vector<Byte>(b.data(), b.data() + b.size()); }

}  // namespace

TEST(CrvScanSearchCondition, ScanConditionKeyTellsEveryPartAndIsComparedInPlace) {
  Byte keyA[6] = {1, 2, 3, 4, 5, 6};
  Byte keyB[6] = {1, 2, 3, 4, 5, 6};
  Byte keyC[6] = {1, 2, 3, 4, 5, 7};
  auto make = [](Byte* key, Int32 size) {
    auto c = std::make_unique<TCrvScanSearchCondition>(true);
    c->IndexID = 4;
    c->ScanKind = skEqual;
    c->KeyFieldCount = 1;
    c->KeyBuffer = key;
    c->KeyBufferSize = size;
    return c;
  };
  const auto main = make(keyA, 6);
  const auto partner = make(keyA, 6);
  partner->ScanKind = skLessOrEqual;
  TCrvKeyBytes kept;
  ScanConditionKey(*main, partner.get(), kept);
  // Layout: a presence byte, kind, partial flag, index id, key field count, key size and
  // the key bytes, for main then partner.
  EXPECT_EQ(kept.size(), 2u * (3 + 12 + 6));
  EXPECT_EQ(kept.data()[0], 1);
  EXPECT_EQ(kept.data()[1], skEqual);
  EXPECT_EQ(kept.data()[3], 4);
  EXPECT_EQ(kept.data()[15 + 5], 6);
  EXPECT_TRUE(IsScanConditionKey(kept, *main, partner.get()));

  struct Case {
    const char* Name;
    std::function<void(TCrvScanSearchCondition& m, std::unique_ptr<TCrvScanSearchCondition>& p)> Change;
  } cases[] = {
      {"same key bytes elsewhere", [&](auto& m, auto&) { m.KeyBuffer = keyB; }},
      {"other key byte", [&](auto& m, auto&) { m.KeyBuffer = keyC; }},
      {"other kind", [](auto& m, auto&) { m.ScanKind = skGreaterOrEqual; }},
      {"partial", [](auto& m, auto&) { m.PartialKey = true; }},
      {"other index", [](auto& m, auto&) { m.IndexID = 5; }},
      {"more key fields", [](auto& m, auto&) { m.KeyFieldCount = 2; }},
      {"shorter key", [](auto& m, auto&) { m.KeyBufferSize = 5; }},
      {"no key buffer", [](auto& m, auto&) { m.KeyBuffer = nullptr; }},
      {"empty key buffer", [](auto& m, auto&) { m.KeyBufferSize = 0; }},
      {"no partner", [](auto&, auto& p) { p.reset(); }},
      {"partner changed", [&](auto&, auto& p) { p->KeyBuffer = keyC; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    auto m = make(keyA, 6);
    auto p = make(keyA, 6);
    p->ScanKind = skLessOrEqual;
    c.Change(*m, p);
    TCrvKeyBytes made;
    ScanConditionKey(*m, p.get(), made);
    const bool equal = BytesOf(made) == BytesOf(kept);
    EXPECT_EQ(equal, std::string(c.Name) == "same key bytes elsewhere");
    // The comparison in place agrees with comparing the made keys, both ways.
    EXPECT_EQ(IsScanConditionKey(kept, *m, p.get()), equal);
    EXPECT_EQ(IsScanConditionKey(made, *main, partner.get()), equal);
    EXPECT_TRUE(IsScanConditionKey(made, *m, p.get()));
    // A key cut short or grown by a byte is another key.
    TCrvKeyBytes cut;
    cut.assign(made.data(), made.data() + made.size() - 1);
    EXPECT_FALSE(IsScanConditionKey(cut, *m, p.get()));
    made.resize(made.size() + 1);
    EXPECT_FALSE(IsScanConditionKey(made, *m, p.get()));
  }
  // A key made again into storage that held a longer one is exactly the new key.
  const std::vector<Byte> longer(200, 0xEE);
  TCrvKeyBytes reused;
  reused.assign(longer.data(), longer.data() + longer.size());
  ScanConditionKey(*main, nullptr, reused);
  EXPECT_EQ(reused.size(), 3u + 12 + 6 + 1);
  EXPECT_EQ(reused.data()[reused.size() - 1], 0);
  EXPECT_TRUE(IsScanConditionKey(reused, *main, nullptr));
  EXPECT_FALSE(IsScanConditionKey(reused, *main, partner.get()));
}

// Kept bytes move between the room in place and a block of their own as they grow past it
// and shrink below it: every step keeps the bytes a plain vector keeps, and bytes gained
// read 0.
TEST(CrvInlineBytes, GrowingAndShrinkingAcrossTheRoomInPlaceKeepsTheBytes) {
  struct TStep {
    bool Assign;  // else resize
    std::size_t Size;
  };
  const std::vector<std::vector<TStep>> runs = {
      {{false, 5}, {false, 8}, {false, 3}},
      {{true, 8}, {false, 8}, {false, 8 + 1}, {false, 0}},
      {{true, 8}, {false, 20}, {false, 8}, {false, 9}},
      {{true, 7}, {true, 21}, {true, 2}, {false, 30}, {false, 1}},
      {{false, 0}, {true, 0}, {false, 8}},
  };
  Byte counter = 1;
  for (std::size_t r = 0; r < runs.size(); ++r) {
    SCOPED_TRACE(r);
    TCrvInlineBytes<8> bytes;
    std::vector<Byte> model;
    for (const TStep& step : runs[r]) {
      if (step.Assign) {
        std::vector<Byte> source(step.Size);
        for (Byte& b : source) b = counter++;
        bytes.assign(source.data(), source.data() + source.size());
        model = source;
      } else {
        bytes.resize(step.Size);
        model.resize(step.Size, 0);
      }
      ASSERT_EQ(bytes.size(), model.size());
      EXPECT_EQ(bytes.empty(), model.empty());
      EXPECT_EQ(std::vector<Byte>(bytes.data(), bytes.data() + bytes.size()), model);
      // Bytes written through data() stay until the next change.
      for (std::size_t i = 0; i < model.size(); ++i) bytes.data()[i] = model[i] = counter++;
    }
    bytes.clear();
    EXPECT_TRUE(bytes.empty());
    EXPECT_EQ(bytes.size(), 0u);
  }
}

// ---- Position cache, key paths, bit routines, names ---------------------------------------

TEST(CrvIndexPositionCache, StartsEmpty) {
  TCrvIndexPositionCache cache;
  EXPECT_EQ(cache.IndexID, -1);
  EXPECT_EQ(cache.ChangeStamp, -1);
  EXPECT_EQ(cache.KeyPath.Depth, 0);
}

TEST(CrvKeyPath, ApproximatePositionReadsEntryNumbersAsDigits) {
  TCrvKeyPath p;
  p.Depth = 3;
  p.Levels[0] = {5, 0, 4};
  p.Levels[1] = {9, 2, 7};
  p.Levels[2] = {12, 6, 7};
  // Base 10: digits 1, 3, 7.
  EXPECT_EQ(p.GetApproximatePosition(9), 137);
  TCrvKeyPath q;
  q.SetApproximatePosition(137, 9);
  ASSERT_EQ(q.Depth, 3);
  EXPECT_EQ(q.Levels[0].EntryNo, 0);
  EXPECT_EQ(q.Levels[1].EntryNo, 2);
  EXPECT_EQ(q.Levels[2].EntryNo, 6);
  EXPECT_EQ(q.Levels[2].PageNo, -1);
  EXPECT_EQ(q.GetApproximatePosition(9), 137);
  q.SetApproximatePosition(0, 9);
  EXPECT_EQ(q.Depth, 0);
  q.SetApproximatePosition(5, 0);  // a degenerate page size still ends
  EXPECT_EQ(q.Depth, 3);
}

TEST(CrvWorkTypes, BufferBitsAreLeastSignificantFirst) {
  Byte buffer[2] = {0, 0};
  SetBufferBit(true, 9, buffer);
  SetBufferBit(true, 0, buffer);
  EXPECT_EQ(buffer[0], 0x01);
  EXPECT_EQ(buffer[1], 0x02);
  EXPECT_TRUE(GetBufferBit(9, buffer));
  EXPECT_FALSE(GetBufferBit(8, buffer));
  SetBufferBit(false, 9, buffer);
  EXPECT_EQ(buffer[1], 0);
}

TEST(CrvWorkTypes, UniqueNamesCarryABracedGuid) {
  const UnicodeString a = MakeUniqueName(u"TEMPORARY_TABLE_");
  const UnicodeString b = MakeUniqueName(u"TEMPORARY_TABLE_");
  ASSERT_EQ(a.size(), 54u);
  EXPECT_NE(a, b);
  const UnicodeString guid = a.substr(16);
  EXPECT_EQ(guid.front(), u'{');
  EXPECT_EQ(guid.back(), u'}');
  for (std::size_t i = 1; i < 37; ++i) {
    if (i == 9 || i == 14 || i == 19 || i == 24) {
      EXPECT_EQ(guid[i], u'-');
    } else {
      EXPECT_TRUE((guid[i] >= u'0' && guid[i] <= u'9') || (guid[i] >= u'A' && guid[i] <= u'F')) << i;
    }
  }
}

TEST(CrvScanSearchCondition, ExpressionsContributeIndexConditionsAndExtendThem) {
  auto& services = ExpressionServices();
  const TCrvExpressionServices saved = services;
  int extendCalls = 0;
  services.BuildExpressionIndexConditions = [](TCrvExpression* e, TCrvIndexDefs& defs, TCrvScanSearchConditionArray& a,
                                               TCrvCursor*) {
    for (Int32 i = 0; i < defs.GetCount(); ++i) {
      TCrvScanSearchCondition c;
      c.IndexID = defs.GetItem(i)->ObjectID;
      c.ScanKind = skEqual;
      c.KeyFieldCount = 1;
      c.Optional = true;
      c.CoveredExpressions = {e};
      a.Add(c);
    }
  };
  // Each expression serves one more column per pass, up to three.
  services.ExtendIndexCondition = [&](TCrvExpression*, TCrvScanSearchCondition& c, const TCrvIndexDef& def) {
    ++extendCalls;
    if (c.KeyFieldCount >= def.GetColumnCount() || c.KeyFieldCount >= 3) return false;
    ++c.KeyFieldCount;
    return true;
  };
  TCrvIndexDefs defs;
  TCrvIndexDef* wide = defs.Add();
  wide->ObjectID = 1;
  wide->SetColumnCount(4);
  TCrvIndexDef* narrow = defs.Add();
  narrow->ObjectID = 2;
  narrow->SetColumnCount(1);
  TCrvScanSearchConditionArray array;
  array.AddExpression(FakeExpression(1));
  array.BuildIndexConditions(defs, nullptr);
  ASSERT_EQ(array.Count(), 3);
  EXPECT_EQ(array.Items(1)->IndexID, 1);
  EXPECT_EQ(array.Items(1)->KeyFieldCount, 3);
  EXPECT_EQ(array.Items(2)->KeyFieldCount, 1);  // a one-column index is never extended
  EXPECT_EQ(extendCalls, 3);                     // two extending passes and the one that ends it
  services = saved;
}

}  // namespace crv::testing::work_types
