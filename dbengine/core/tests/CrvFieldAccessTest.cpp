/*
 * Checks how field values pass between the data set's form and the packed record, where a field
 * has a null bit under its own number and data at an offset taken from the definitions. The
 * fixture lays out the fields and clears the record; tests then write and read through the access
 * functions, and look at bits or bytes directly where a round trip would hide a mistake. The rest
 * covers refusals, buffer comparison and the start-up registration of text formats.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "dbengine/core/CrvDecUtil.h"
#include "dbengine/core/CrvDefinitionLists.h"
#include "dbengine/core/CrvFieldAccess.h"
#include "dbengine/core/CrvWorkTypes.h"
#include "dbengine/core/tests/CrvTestSupport.h"

using namespace crv;
using crv::testing::ExpectCrvError;

namespace {

// A record of SHORTINT, CARDINAL, SINGLE, EXTENDED, STRING(5), WIDESTRING(3), BLOB; the
// buffer starts at an odd address, so that no field is aligned.
class CrvRecordFields : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::pair<TCrvAdvancedFieldType, Int32> types[] = {{adtShortInt, 0}, {adtCardinal, 0}, {adtSingle, 0},
                                                            {adtExtended, 0}, {adtString, 5},   {adtWideString, 3},
                                                            {adtBlob, 0}};
    for (const auto& t : types) defs.Add()->SetDataType(t.first, t.second);
    // Offsets follow from the types and sizes, so they are worked out after the last definition is
    // added and before any access.
    defs.CalculateMemoryOffsets();
    record = storage + 1;
    std::memset(storage, 0, sizeof(storage));
  }
  TCrvFieldDefs defs;
  Byte storage[128];
  Byte* record;
};

}  // namespace

TEST_F(CrvRecordFields, ConversionsBetweenRecordAndDataSetForms) {
  // -5 in one byte is 0xFB; widened without its sign it would come back as 251.
  const std::int16_t minus5 = -5;
  SetRecordFieldData(0, defs, &minus5, record);
  std::int16_t shortOut = 0;
  ASSERT_TRUE(GetRecordFieldData(0, defs, &shortOut, record));
  EXPECT_EQ(shortOut, -5);

  // Above the signed 32-bit maximum of 2147483647: a signed read of the four bytes would give
  // -1294967296.
  const std::int64_t big = 3000000000LL;
  SetRecordFieldData(1, defs, &big, record);
  std::int64_t bigOut = 0;
  ASSERT_TRUE(GetRecordFieldData(1, defs, &bigOut, record));
  EXPECT_EQ(bigOut, 3000000000LL);

  const double onePointFive = 1.5;
  SetRecordFieldData(2, defs, &onePointFive, record);
  SetRecordFieldData(3, defs, &onePointFive, record);
  double out = 0;
  ASSERT_TRUE(GetRecordFieldData(2, defs, &out, record));
  EXPECT_EQ(out, 1.5);
  // Cleared so that the SINGLE result cannot pass for the EXTENDED one.
  out = 0;
  ASSERT_TRUE(GetRecordFieldData(3, defs, &out, record));
  EXPECT_EQ(out, 1.5);
  // Decodes the stored bytes themselves, since two conversions wrong in matching ways would still
  // agree in the round trip.
  EXPECT_EQ(ExtendedToDouble(record + defs.GetItem(3)->MemoryOffset), 1.5);
}

TEST_F(CrvRecordFields, EmptyStringsAreStoredAsNull) {
  const char text[6] = "abcd";
  SetRecordFieldData(4, defs, text, record);
  char out[6] = {};
  ASSERT_TRUE(GetRecordFieldData(4, defs, out, record));
  EXPECT_STREQ(out, "abcd");
  SetRecordFieldData(4, defs, "", record);
  EXPECT_FALSE(GetRecordFieldData(4, defs, out, record));
  EXPECT_TRUE(GetBufferBit(4, record));

  const char16_t empty[4] = {};
  SetRecordFieldData(5, defs, empty, record);
  // Without a destination the call just answers whether a value is present.
  EXPECT_FALSE(GetRecordFieldData(5, defs, nullptr, record));
  SetRecordFieldData(5, defs, nullptr, record);
  EXPECT_TRUE(GetBufferBit(5, record));
  const char16_t abc[4] = u"abc";
  SetRecordFieldData(5, defs, abc, record);
  EXPECT_TRUE(GetRecordFieldData(5, defs, nullptr, record));
}

TEST_F(CrvRecordFields, BlobFieldsReportPresenceAndCopyNothing) {
  // A clear bit means not null, so this alone makes the BLOB count as present; the 0xAA bytes then
  // show that nothing was copied.
  SetBufferBit(false, 6, record);
  Byte out[10] = {0xAA, 0xAA};
  EXPECT_TRUE(GetRecordFieldData(6, defs, out, record));
  EXPECT_EQ(out[0], 0xAA);
}

TEST_F(CrvRecordFields, FieldNumbersAndBuffersAreChecked) {
  ExpectCrvError([&] { GetRecordFieldData(7, defs, nullptr, record); }, 10000,
                 u"Invalid field number - FieldNo = 7, FieldCount = 7 - Native error: 10000");
  ExpectCrvError([&] { SetRecordFieldData(7, defs, nullptr, record); }, 10004,
                 u"Invalid field number - FieldNo = 7, FieldCount = 7 - Native error: 10004");
  ExpectCrvError([&] { GetRecordFieldData(0, defs, nullptr, nullptr); }, 10003, u"Nil pointer occured - Native error: 10003");
  // Length zero compares equal whatever the contents; with a length of 1, a null on either side is
  // refused under its own code.
  EXPECT_TRUE(BuffersEqual("a", "b", 0));
  EXPECT_FALSE(BuffersEqual("ab", "ac", 2));
  ExpectCrvError([] { BuffersEqual(nullptr, "b", 1); }, 10122, u"Nil pointer occured - Native error: 10122");
  ExpectCrvError([] { BuffersEqual("a", nullptr, 1); }, 10123, u"Nil pointer occured - Native error: 10123");
}

TEST(CrvFoundationStartUp, RegistersTheTextFormatsAndIsRepeatable) {
  InitializeFoundationUnits();
  InitializeFoundationUnits();
  // The six fixed formats lead the list in their order (other tests may add their own).
  const auto& formats = RegisteredTextFormats();
  // Asserted, not expected, because the loop below indexes the first six entries.
  ASSERT_GE(formats.size(), 6u);
  const TStringFormatClass expected[6] = {TStringFormat::Class(),        TStringFormat_HEX::Class(),
                                          TStringFormat_HEXL::Class(),   TStringFormat_MIME64::Class(),
                                          TStringFormat_UU::Class(),     TStringFormat_XX::Class()};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(formats[i], expected[i]) << i;
}
