/*
 * Pins the saved bytes, error numbers and copy rules of field, index and constraint definitions.
 * Most tests set up a definition, turn it into bytes with Saved, and compare them with a sequence
 * built by hand through the Append helpers. Load then feeds those bytes, or a damaged copy, into
 * another definition to show what is restored, kept or refused. The tests of default expressions
 * instead swap the callbacks behind ExpressionServices for fakes and put the earlier set back
 * after the definitions that used them are destroyed.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <thread>

#include "dbengine/core/CrvDefinitionLists.h"
#include "dbengine/core/CrvDefinitions.h"
#include "dbengine/core/CrvStreams.h"
#include "dbengine/core/tests/CrvTestSupport.h"
#include "framework/os/tests/RoundBudget.h"
#include "framework/rtl/StringLists.h"

namespace crv::testing::definitions {

using namespace crv;
using crv::testing::Bytes;
using crv::testing::ExpectCrvError;
using crv::testing::Raised;
using crv::testing::ReadAll;
using crv::testing::WriteBytes;

namespace {

template <typename T>
Bytes Saved(const T& def) {
  TCrvMemoryStream s;
  def.SaveToStream(s);
  return ReadAll(s);
}

// Loads into an object the caller made, so a test can fill members beforehand and see which of
// them the stream leaves alone.
template <typename T>
void Load(T& def, const Bytes& bytes) {
  TCrvMemoryStream s;
  if (!bytes.empty()) WriteBytes(s, bytes);
  // Writing leaves the position at the end, so without this the load would find nothing to read.
  s.SetPosition(0);
  def.LoadFromStream(s);
}

void Append(Bytes& b, std::initializer_list<int> v) {
  for (int x : v) b.push_back(static_cast<Byte>(x));
}
// Lowest byte first, whatever the host's order: 4096 becomes 00 10 00 00. The cast to unsigned
// makes -1 come out as four FF bytes.
void AppendI32(Bytes& b, Int32 v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<Byte>(static_cast<std::uint32_t>(v) >> (8 * i)));
}
void AppendI64(Bytes& b, Int64 v) {
  for (int i = 0; i < 8; ++i) b.push_back(static_cast<Byte>(static_cast<std::uint64_t>(v) >> (8 * i)));
}

std::unique_ptr<fw::TStringList> Strings(std::initializer_list<const char16_t*> items) {
  auto l = std::make_unique<fw::TStringList>();
  for (auto* s : items) l->Add(s);
  return l;
}

}  // namespace

// A string of 20 takes one extra character: 21 bytes, or 42 when each character has two. A memo
// differs between memory and disk, 10 bytes against 6.
TEST(CrvFieldDef, DataSizesFollowTheBaseType) {
  TCrvFieldDef f;
  f.SetDataType(adtString, 20);
  EXPECT_EQ(f.BaseFieldType, bdtString);
  EXPECT_EQ(f.MemoryDataSize, 21);
  EXPECT_EQ(f.DiskDataSize, 21);
  f.SetDataType(adtWideString, 20);
  EXPECT_EQ(f.MemoryDataSize, 42);
  EXPECT_EQ(f.DiskDataSize, 42);
  f.SetDataType(adtMemo, 0);
  EXPECT_EQ(f.MemoryDataSize, 10);
  EXPECT_EQ(f.DiskDataSize, 6);
  ExpectCrvError([&] { f.SetDataType(static_cast<TCrvAdvancedFieldType>(40), 0); }, 30007,
                 u"Unsupported data type 'Unknown' - Native error: 30007");
  // The rejected type number stays in the field: the call stores it before it raises.
  EXPECT_EQ(f.AdvancedFieldType, 40);
}

TEST(CrvFieldDef, StreamFormGoldenBytes) {
  TCrvFieldDef f;
  f.Name = "Id";
  f.ObjectID = 3;
  f.SetDataType(adtInteger, 0);
  f.DefaultValue.SetAsInteger(5);
  Bytes expected;
  // Names here are one length byte followed by the characters, with no terminator.
  Append(expected, {2, 'I', 'd'});
  AppendI32(expected, 3);
  // The base type comes first, then the advanced type, one byte each; the declared size follows as
  // 32 bits.
  Append(expected, {7, 7});
  AppendI32(expected, 0);
  AppendI64(expected, 1);
  AppendI64(expected, 0);
  AppendI64(expected, 0);
  AppendI64(expected, INT64_MAX);
  Append(expected, {0});
  // The default value: type 7, a null flag of 0, a 32-bit length of 4, then the integer 5 in four
  // bytes.
  Append(expected, {7, 0, 4, 0, 0, 0, 5, 0, 0, 0});
  EXPECT_EQ(Saved(f), expected);

  // A BLOB field writes its three settings; a null default is two bytes.
  TCrvFieldDef b;
  b.Name = "B";
  b.SetDataType(adtBlob, 0);
  b.BlobCompressionAlgorithm = 1;
  b.BlobCompressionMode = 6;
  b.BlobBlockSize = 4096;
  b.AutoincCycled = true;
  Bytes blob;
  Append(blob, {1, 'B'});
  // An ObjectID that was not set is written as -1.
  AppendI32(blob, -1);
  Append(blob, {18, 31});
  AppendI32(blob, 0);
  // The BLOB settings sit between the size and the four 64-bit autoincrement numbers, so those
  // numbers start six bytes later than in other fields.
  Append(blob, {1, 6});
  AppendI32(blob, 4096);
  AppendI64(blob, 1);
  AppendI64(blob, 0);
  AppendI64(blob, 0);
  AppendI64(blob, INT64_MAX);
  // The first 255 is AutoincCycled, as true is stored as 255 and not 1. The other two bytes are
  // the null default: type 0, then a null flag of 255.
  Append(blob, {255, 0, 255});
  EXPECT_EQ(Saved(b), blob);

  TCrvFieldDef back;
  // A marker value: it survives the first load, whose field is no BLOB, and is overwritten by the
  // second.
  back.BlobBlockSize = 7;
  Load(back, expected);
  EXPECT_EQ(back.Name, "Id");
  EXPECT_EQ(back.DefaultValue.GetAsInteger(), 5);
  // The data sizes are not in the stream; loading derives them again from the type.
  EXPECT_EQ(back.MemoryDataSize, 4);
  EXPECT_EQ(back.BlobBlockSize, 7);  // not stored for a non-BLOB field
  Load(back, blob);
  EXPECT_EQ(back.BlobBlockSize, 4096);
  EXPECT_EQ(back.DiskDataSize, 6);
  EXPECT_TRUE(back.AutoincCycled);
  EXPECT_TRUE(back.DefaultValue.IsNull());
}

TEST(CrvFieldDef, DamagedDefinitionsAreRefused) {
  TCrvFieldDef f;
  f.Name = "X";
  f.SetDataType(adtExtended, 0);
  const Bytes good = Saved(f);
  Bytes mismatched = good;
  // With the one-letter name, bytes 0-1 are the name, 2-5 the ObjectID, 6 the base type, 7 the
  // advanced type and 8-11 the size.
  mismatched[6] = 7;  // base INTEGER under advanced EXTENDED
  EXPECT_EQ(Raised([&] { TCrvFieldDef d; Load(d, mismatched); }).NativeError, 10190);
  Bytes negative = good;
  // All four size bytes at FF make the size -1.
  negative[8] = 0xFF, negative[9] = 0xFF, negative[10] = 0xFF, negative[11] = 0xFF;
  EXPECT_EQ(Raised([&] { TCrvFieldDef d; Load(d, negative); }).NativeError, 10190);
  // Twenty bytes end just after the first 64-bit number, so the read of the next one runs out and
  // raises a different error from the damaged values above.
  Bytes shortBytes(good.begin(), good.begin() + 20);
  EXPECT_EQ(Raised([&] { TCrvFieldDef d; Load(d, shortBytes); }).NativeError, 30408);
}

TEST(CrvFieldDef, AssignCopiesTheDefaultAndRebuildsItsExpression) {
  auto& services = ExpressionServices();
  // The callbacks installed below capture locals of this test by reference, so they must not stay
  // in place after it ends.
  const TCrvExpressionServices saved = services;
  int created = 0, freed = 0;
  services.IsDefaultValueExpression = [](const TCrvVariant& v) { return v.GetAsAnsiString() == "NOW"; };
  services.CreateExpression = [&](const UnicodeString&) {
    ++created;
    // The pointer is only a handle with a distinct address, never used as a real expression.
    // FreeExpression casts it back to int* so that delete matches this new.
    return reinterpret_cast<TCrvExpression*>(new int(0));
  };
  services.FreeExpression = [&](TCrvExpression* e) {
    ++freed;
    delete reinterpret_cast<int*>(e);
  };
  {
    TCrvFieldDef a;
    a.SetDataType(adtDateTime, 0);
    a.DefaultValue.SetAsAnsiString("NOW");
    a.RebuildDefaultExpression();
    a.TableFieldNo = 9;
    TCrvFieldDef b;
    b.Assign(a);
    EXPECT_NE(b.DefaultExpression.get(), nullptr);
    // Each definition owns its own expression; a shared pointer value would be freed twice when a
    // and b are destroyed.
    EXPECT_NE(b.DefaultExpression.get(), a.DefaultExpression.get());
    // TableFieldNo is not copied: b keeps 0 although a has 9.
    EXPECT_EQ(b.TableFieldNo, 0);
    EXPECT_EQ(b.DefaultValue.GetAsAnsiString(), "NOW");
    TCrvIndexDef wrong;
    EXPECT_THROW(b.Assign(wrong), fw::EInvalidCast);
  }
  // One creation comes from a's rebuild and one from b's Assign. Both definitions are destroyed by
  // now, so both expressions have been freed; the refused Assign added nothing to either count.
  EXPECT_EQ(created, 2);
  EXPECT_EQ(freed, 2);
  services = saved;
}

TEST(CrvFieldDef, OneDefaultExpressionIsEvaluatedByOneThreadAtATime) {
  // Every session's cursors share a table's definitions, and an expression keeps its result
  // in itself: a second thread must not evaluate it while the first reads the result.
  auto& services = ExpressionServices();
  const TCrvExpressionServices saved = services;
  // Stands in for an expression that holds its own result. Both threads reach this one object, so
  // inside counts the callers currently within GetValue.
  struct TFake {
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    TCrvVariant result;
  } fake;
  services.IsDefaultValueExpression = [](const TCrvVariant& v) { return v.GetAsAnsiString() == "NOW"; };
  services.CreateExpression = [&](const UnicodeString&) { return reinterpret_cast<TCrvExpression*>(&fake); };
  // Does nothing because the fake lives on the stack and is not the definition's to delete.
  services.FreeExpression = [](TCrvExpression*) {};
  services.GetValue = [](TCrvExpression* e, bool) {
    auto& f = *reinterpret_cast<TFake*>(e);
    // fetch_add returns the count before the increment, so anything but 0 means another thread is
    // already inside.
    if (f.inside.fetch_add(1) != 0) f.overlapped = true;
    // A few yields inside widen the window in which an unguarded second thread would come in;
    // they are few because on a loaded core each one may give up a whole time slice.
    for (int i = 0; i < 5; ++i) std::this_thread::yield();
    f.result.SetAsInteger(42);
    f.inside.fetch_sub(1);
    return &f.result;
  };
  {
    TCrvFieldDef def;
    def.SetDataType(adtInteger, 0);
    def.DefaultValue.SetAsAnsiString("NOW");
    def.RebuildDefaultExpression();
    ASSERT_NE(def.DefaultExpression.get(), nullptr);
    std::atomic<int> wrong{0};
    // Each thread evaluates for half a second (at least 30 times): on a quiet machine that is
    // thousands of chances to overlap, and a busy one still gets the floor through quickly.
    auto evaluate = [&] {
      for (fw::os::testing::TRoundBudget rounds(std::chrono::milliseconds(500), 30); rounds.Next();) {
        TCrvVariant value;
        // Checks the copy handed to the caller as well as the return value, so a result disturbed
        // between evaluation and copying counts as wrong.
        if (!def.EvaluateDefaultExpression(value) || value.GetAsInteger() != 42) ++wrong;
      }
    };
    std::thread a(evaluate), b(evaluate);
    a.join();
    b.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_FALSE(fake.overlapped);
  }
  // The definition is destroyed before this line, so its expression goes to the empty
  // FreeExpression above and the fake's address never reaches the restored one.
  services = saved;
}

TEST(CrvIndexDef, SurvivesSaveAndLoadAndForgetsItIsTemporary) {
  TCrvIndexDef i;
  i.Name = "IX";
  i.ObjectID = 4;
  i.Unique = true;
  i.RootPage = 17;
  i.Temporary = true;
  i.TemporarySessionID = 5;
  i.SetColumnCount(2);
  *i.GetColumn(0) = TCrvIndexColumn{u"A", true, false, 20};
  *i.GetColumn(1) = TCrvIndexColumn{u"B", false, true, 8};
  Bytes expected;
  Append(expected, {2, 'I', 'X'});
  AppendI32(expected, 4);
  // Three flag bytes, of which 255 is Unique. Temporary was true when saved but leaves no mark
  // here.
  Append(expected, {0, 255, 0});
  AppendI32(expected, 2);
  AppendI32(expected, 17);
  // Each column is its name, the Descending byte, the CaseInsensitive byte and a 32-bit
  // MaxIndexedSize.
  Append(expected, {1, 'A', 255, 0});
  AppendI32(expected, 20);
  Append(expected, {1, 'B', 0, 255});
  AppendI32(expected, 8);
  EXPECT_EQ(Saved(i), expected);

  TCrvIndexDef back;
  // Loading clears Temporary but leaves the session number and the change stamp as they were,
  // since neither is in the stream.
  back.Temporary = true;
  back.TemporarySessionID = 9;
  back.ChangeStamp = 3;
  Load(back, expected);
  EXPECT_FALSE(back.Temporary);
  EXPECT_EQ(back.TemporarySessionID, 9);
  EXPECT_EQ(back.ChangeStamp, 3);
  EXPECT_TRUE(back.Unique);
  EXPECT_EQ(back.RootPage, 17);
  ASSERT_EQ(back.GetColumnCount(), 2);
  EXPECT_EQ(back.GetColumn(1)->FieldName, u"B");
  EXPECT_TRUE(back.GetColumn(1)->CaseInsensitive);
  EXPECT_EQ(back.GetColumn(1)->MaxIndexedSize, 8);

  Bytes hugeCount = expected;
  // The column count follows three name bytes, four of ObjectID and three flags, so it occupies
  // bytes 10-13. These values make it 2147483647.
  hugeCount[10] = 0xFF, hugeCount[11] = 0xFF, hugeCount[12] = 0xFF, hugeCount[13] = 0x7F;
  EXPECT_EQ(Raised([&] { TCrvIndexDef d; Load(d, hugeCount); }).NativeError, 10161);
}

// Only the exact spellings DESC and NO_CASE switch an option on. Other text, such as "desc",
// raises no error and leaves the column ascending or case-sensitive.
TEST(CrvIndexDef, SetColumnsComparesSortOrdersExactly) {
  TCrvIndexDef i;
  auto names = Strings({u"A", u"B"});
  auto orders = Strings({u"desc", u"DESC"});
  auto cases = Strings({u"NO_CASE", u"no_case"});
  i.SetColumns(*names, *orders, *cases);
  EXPECT_FALSE(i.GetColumn(0)->Descending);
  EXPECT_TRUE(i.GetColumn(1)->Descending);
  EXPECT_TRUE(i.GetColumn(0)->CaseInsensitive);
  EXPECT_FALSE(i.GetColumn(1)->CaseInsensitive);
  // None of the three lists carries a size, so the column gets 20.
  EXPECT_EQ(i.GetColumn(0)->MaxIndexedSize, 20);
  // L1 is the number of names. A short list of orders and a short list of cases have separate
  // error numbers.
  auto one = Strings({u"ASC"});
  ExpectCrvError([&] { i.SetColumns(*names, *one, *cases); }, 10278,
                 u"Error - different list lengths. L1 = 2, L2 = 1 - Native error: 10278");
  ExpectCrvError([&] { i.SetColumns(*names, *orders, *one); }, 10279,
                 u"Error - different list lengths. L1 = 2, L2 = 1 - Native error: 10279");
}

TEST(CrvConstraintDef, NotNullAndUniqueFormsGoldenBytes) {
  TCrvConstraintDefNotNull n;
  n.Name = "C";
  n.ObjectID = 1;
  n.TableName = "T";
  n.TargetName = "F";
  n.TargetID = 7;
  Bytes notNull;
  Append(notNull, {1, 'C'});
  AppendI32(notNull, 1);
  AppendI32(notNull, 0);
  AppendI32(notNull, 0);
  AppendI32(notNull, 7);
  // Three names, each as a count byte of length plus one, a length byte and the characters. The
  // first is empty, giving 1, 0; "T" gives 2, 1, 'T'.
  Append(notNull, {1, 0, 2, 1, 'T', 2, 1, 'F'});
  EXPECT_EQ(Saved(n), notNull);

  TCrvConstraintDefPrimary p;
  TCrvConstraintDefUnique u;
  // Both objects are filled alike through the base pointer, since the two classes must save
  // identical bytes.
  for (TCrvConstraintDefUnique* d : {static_cast<TCrvConstraintDefUnique*>(&p), &u}) {
    d->Name = "PK";
    d->TargetName = "IX";
    d->Columns = {{"A", 3}};
  }
  Bytes unique;
  Append(unique, {2, 'P', 'K'});
  AppendI32(unique, -1);
  AppendI32(unique, 0);
  AppendI32(unique, 0);
  AppendI32(unique, 0);
  // Here the count before a name is 32 bits wide, still length plus one: an empty name is 1 then
  // 0, and "IX" is 3 then 2, 'I', 'X'.
  AppendI32(unique, 1);
  Append(unique, {0});
  AppendI32(unique, 1);
  Append(unique, {0});
  AppendI32(unique, 3);
  Append(unique, {2, 'I', 'X'});
  // One column follows: its FieldID 3, then its name with count 2 and length 1.
  AppendI32(unique, 1);
  AppendI32(unique, 3);
  AppendI32(unique, 2);
  Append(unique, {1, 'A'});
  EXPECT_EQ(Saved(p), unique);
  EXPECT_EQ(Saved(u), unique);

  TCrvConstraintDefUnique back;
  Load(back, unique);
  ASSERT_EQ(back.Columns.size(), 1u);
  EXPECT_EQ(back.Columns[0].FieldName, "A");
  EXPECT_EQ(back.Columns[0].FieldID, 3);
  EXPECT_EQ(back.TargetName, "IX");
}

TEST(CrvConstraintDef, NamesThatCannotBeReadBackAreRefused) {
  TCrvConstraintDefCheck c;
  // The count is length plus one, so 255 characters would need 256, too much for one byte, and
  // saving refuses. With 254 the count is 255 and still fits.
  c.TableName = std::string(255, 't');
  EXPECT_EQ(Raised([&] { Saved(c); }).NativeError, 10196);
  c.TableName = std::string(254, 't');
  c.MinValue.SetAsInteger(1);
  TCrvConstraintDefCheck back;
  Load(back, Saved(c));
  EXPECT_EQ(back.TableName.size(), 254u);
  EXPECT_EQ(back.MinValue.GetAsInteger(), 1);
  EXPECT_TRUE(back.MaxValue.IsNull());

  // A count of 0, or a length byte that disagrees with the count, is damage.
  TCrvConstraintDefNotNull n;
  Bytes good = Saved(n);
  Bytes zero = good;
  // The unnamed constraint takes one byte for its name and 16 for four 32-bit numbers, so byte 17
  // is the count of the next name and byte 18 its length.
  zero[17] = 0;
  EXPECT_EQ(Raised([&] { TCrvConstraintDefNotNull d; Load(d, zero); }).NativeError, 10197);
  Bytes longer = good;
  longer[18] = 9;
  EXPECT_EQ(Raised([&] { TCrvConstraintDefNotNull d; Load(d, longer); }).NativeError, 10197);
}

// A definition copies from its own class and from a class derived from it; from any other
// class it raises the framework's invalid cast and keeps what it had.
TEST(CrvMetaObjectDef, AssignTakesOnlyItsOwnClassOrADerivedOne) {
  using Make = std::function<std::unique_ptr<TCrvMetaObjectDef>()>;
  // Factories rather than objects, so each case starts with a fresh target and source.
  const Make field = [] { return std::make_unique<TCrvFieldDef>(); };
  const Make index = [] { return std::make_unique<TCrvIndexDef>(); };
  const Make constraint = [] { return std::make_unique<TCrvConstraintDef>(); };
  const Make notNull = [] { return std::make_unique<TCrvConstraintDefNotNull>(); };
  const Make check = [] { return std::make_unique<TCrvConstraintDefCheck>(); };
  const Make unique = [] { return std::make_unique<TCrvConstraintDefUnique>(); };
  const Make primary = [] { return std::make_unique<TCrvConstraintDefPrimary>(); };
  struct Case {
    const char* what;
    Make target;
    Make source;
    bool copies;
  };
  // Primary and unique copy in both directions, although primary is the derived class. A plain
  // constraint, by contrast, is refused as a source for not null and unique.
  const Case cases[] = {
      {"field from field", field, field, true},
      {"index from index", index, index, true},
      {"constraint from constraint", constraint, constraint, true},
      {"not null from not null", notNull, notNull, true},
      {"check from check", check, check, true},
      {"unique from unique", unique, unique, true},
      {"primary from primary", primary, primary, true},
      {"unique from primary", unique, primary, true},
      {"primary from unique", primary, unique, true},
      {"constraint from not null", constraint, notNull, true},
      {"constraint from primary", constraint, primary, true},
      {"field from index", field, index, false},
      {"index from field", index, field, false},
      {"index from unique", index, unique, false},
      {"not null from check", notNull, check, false},
      {"check from not null", check, notNull, false},
      {"unique from not null", unique, notNull, false},
      {"primary from check", primary, check, false},
      {"not null from constraint", notNull, constraint, false},
      {"unique from constraint", unique, constraint, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto target = c.target();
    target->Name = "TARGET";
    target->ObjectID = 3;
    auto source = c.source();
    source->Name = "SOURCE";
    source->ObjectID = 8;
    if (c.copies) {
      target->Assign(*source);
      EXPECT_EQ(target->Name, "SOURCE");
      EXPECT_EQ(target->ObjectID, 8);
    } else {
      // Caught by hand instead of with EXPECT_THROW because the message is checked too.
      try {
        target->Assign(*source);
        ADD_FAILURE() << "no error";
      } catch (const fw::EInvalidCast& e) {
        EXPECT_EQ(e.Message(), u"Invalid class typecast");
      }
      // The class check has to come before any member is copied, or the target would be left half
      // changed.
      EXPECT_EQ(target->Name, "TARGET");
      EXPECT_EQ(target->ObjectID, 3);
    }
  }
}

}  // namespace crv::testing::definitions
