/*
 * Checks the packed byte form of a record id and then the reading rules of a record store. The
 * fixture keeps one small store and one buffer; tests insert tagged records, read them by mode and
 * position flags, and compare the result code, the returned id and the buffer.
 */
#include <gtest/gtest.h>

#include "dbengine/core/CrvRecordManager.h"
#include "dbengine/core/tests/CrvTestDoubles.h"

using namespace crv;
using crv::testing::TVectorRecordManager;

// The first part, -2, is stored as FE FF FF FF and the second, 0x1234, as 34 12. The EE bytes on
// both sides show that nothing outside the six bytes is written.
TEST(CrvRecordManager, RecordIDIsSixLittleEndianBytes) {
  Byte bytes[8] = {0xEE, 0, 0, 0, 0, 0, 0, 0xEE};
  WriteRecordID(TCrvRecordID{-2, 0x1234}, bytes + 1);
  const Byte expected[8] = {0xEE, 0xFE, 0xFF, 0xFF, 0xFF, 0x34, 0x12, 0xEE};
  EXPECT_EQ(0, std::memcmp(bytes, expected, 8));
  // Read back from an odd address: record buffers are packed.
  EXPECT_EQ(ReadRecordID(bytes + 1), (TCrvRecordID{-2, 0x1234}));
}

// The read contract, walked through the vector-backed store the other tests use.
class CrvRecordStoreContract : public ::testing::Test {
 protected:
  TVectorRecordManager store{4};
  Byte buffer[4] = {};

  // Each call builds a new navigation record, so no position carries over: a caller continues by
  // passing the returned RecordID. The buffer is shared and holds the last record read.
  TCrvNavigationRecord Read(TCrvGetRecordMode mode, TCrvRecordID id = {}, bool bof = false, bool eof = false) {
    TCrvNavigationRecord nav;
    nav.Mode = mode;
    nav.RecordID = id;
    nav.RecordBuffer = buffer;
    nav.Bof = bof;
    nav.Eof = eof;
    store.GetRecord(0, nav);
    return nav;
  }
  TCrvRecordID Insert(Byte tag) {
    const Byte data[4] = {tag, tag, tag, tag};
    TCrvRecordID id;
    // EXPECT is used because gtest's ASSERT macros cannot return from a function that yields a
    // value.
    EXPECT_TRUE(store.InsertRecord(0, data, id));
    return id;
  }
};

TEST_F(CrvRecordStoreContract, EmptyStoreAnswersEndOfDataWhateverTheRequest) {
  for (auto mode : {grmCurrent, grmNext, grmPrior}) {
    EXPECT_EQ(Read(mode, {}, true, false).Result, grrEof);
    EXPECT_EQ(Read(mode, {}, false, true).Result, grrEof);
  }
}

TEST_F(CrvRecordStoreContract, NextFromBofReadsTheOnlyRecordThenEnds) {
  const TCrvRecordID id = Insert(7);
  TCrvNavigationRecord nav = Read(grmNext, {}, true);
  EXPECT_EQ(nav.Result, grrOK);
  EXPECT_FALSE(nav.Bof);
  EXPECT_EQ(nav.RecordID, id);
  EXPECT_EQ(buffer[0], 7);
  EXPECT_EQ(Read(grmNext, nav.RecordID).Result, grrEof);
  EXPECT_EQ(Read(grmPrior, nav.RecordID).Result, grrBof);
}

TEST_F(CrvRecordStoreContract, CurrentOfADeletedRecordIsNotFoundAndChangesAreCounted) {
  Insert(1);
  const TCrvRecordID second = Insert(2);
  Insert(3);
  ASSERT_TRUE(store.DeleteRecord(0, second));
  EXPECT_EQ(Read(grmCurrent, second).Result, grrNotFound);
  // Three inserts and one delete make four changes.
  EXPECT_EQ(store.ChangeCounter, 4);
  EXPECT_EQ(store.RecordCount, 2);
  // Prior with the Eof flag starts behind the last record, so it reads the third one.
  TCrvNavigationRecord last = Read(grmPrior, {}, false, true);
  EXPECT_EQ(last.Result, grrOK);
  EXPECT_EQ(buffer[0], 3);
}
