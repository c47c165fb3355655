// The constraint manager through a table of the doubles: generated names, the checks of
// NOT NULL, CHECK, UNIQUE and PRIMARY KEY constraints, and index constraints.
#include <gtest/gtest.h>

#include "dbengine/core/tests/CrvTableFixture.h"

using namespace crv;
using namespace crv::testing;

namespace {

// The helpers read the constraint list held by the table's own manager, so each test calls
// CreateTable first. What they return are the definitions after the manager has filled in names
// and ids, not the ones a test passed in.
class CrvConstraintManager : public TTableFixture {
 protected:
  TCrvConstraintDefs& Defs() { return *Table().ConstraintManager->ConstraintDefs; }
  UnicodeString NameOf(Int32 i) { return fw::os::AnsiToWide(Defs().GetItem(i)->Name); }
};

// A generated name is built from "$C_", the kind of constraint, the table name and the target
// field. The second NOT NULL on Customer would repeat the first name, so a number is appended. The
// CHECK differs in kind and field and needs none.
TEST_F(CrvConstraintManager, UnnamedNotNullAndCheckConstraintsGetUniqueNames) {
  CreateTable({{"Customer", adtString, 20}, {"Qty", adtInteger}}, {}, [](TCrvConstraintDefs& c) {
    c.AddNotNull()->TargetName = "Customer";
    c.AddNotNull()->TargetName = "Customer";
    c.AddCheck()->TargetName = "Qty";
  });
  EXPECT_EQ(NameOf(0), u"$C_NotNull$Orders$Customer");
  EXPECT_EQ(NameOf(1), u"$C_NotNull$Orders$Customer7");  // the fixture's numbers start at 7
  EXPECT_EQ(NameOf(2), u"$C_Check$Orders$Qty");
}

TEST_F(CrvConstraintManager, GeneratedNamesStayUniqueAfterTheyAreCut) {
  // With 240 letters of table name the full text would be 11 + 240 + 1 + 18 = 270 characters, over
  // the 255 that a name keeps.
  TableName = UnicodeString(240, u'T');
  CreateTable({{"FieldWithALongName", adtInteger}}, {}, [](TCrvConstraintDefs& c) {
    for (int i = 0; i < 3; ++i) c.AddNotNull()->TargetName = "FieldWithALongName";
  });
  // Cutting alone would make all three names equal, since they share their first 255 characters.
  // Hence every pair is compared below.
  for (Int32 i = 0; i < 3; ++i) EXPECT_EQ(Defs().GetItem(i)->Name.size(), 255u);
  EXPECT_NE(NameOf(0), NameOf(1));
  EXPECT_NE(NameOf(1), NameOf(2));
  EXPECT_NE(NameOf(0), NameOf(2));
  EXPECT_EQ(NameOf(1).substr(254), u"7");  // the number replaces the end of the base
}

TEST_F(CrvConstraintManager, UnsupportedDefinitionsAreRefused) {
  // The index PK exists and is both unique and primary, so the missing constraint name is the one
  // thing left to refuse.
  EXPECT_EQ(Raised([&] {
              CreateTable({{"A", adtInteger}}, {{"PK", {"A"}, true, true}},
                          [](TCrvConstraintDefs& c) { c.AddPrimaryKey()->TargetName = "PK"; });
            }).NativeError,
            30038);  // an unnamed PRIMARY KEY cannot be named here
  // Another table name keeps the second creation apart from anything the first attempt did under
  // the old one.
  TableName = u"Other";
  // The NOT NULL targets B, while the table has just the field A.
  EXPECT_EQ(Raised([&] {
              CreateTable({{"A", adtInteger}}, {}, [](TCrvConstraintDefs& c) { c.AddNotNull()->TargetName = "B"; });
            }).NativeError,
            30027);
}

TEST_F(CrvConstraintManager, ChecksOfFieldConstraints) {
  CreateTable({{"Name", adtString, 10}, {"Qty", adtInteger}}, {}, [](TCrvConstraintDefs& c) {
    c.AddNotNull()->TargetName = "Name";
    auto* check = c.AddCheck();
    check->TargetName = "Qty";
    // Only the lower bound is set, and it is inclusive: 5 is accepted below and 4 is refused.
    check->MinValue.SetAsInteger(5);
  });
  Insert({"a", 5});
  Insert({"b", V()});  // a null passes a CHECK
  const auto low = Raised([&] { Insert({"c", 4}); });
  EXPECT_EQ(low.NativeError, 30029);
  EXPECT_EQ(low.Message,
            u"Constraint '$C_Check$Orders$Qty' violated. Value in field 'Qty' cannot be lower than '5' - Native error: "
            u"30029");
  // Qty 9 satisfies the CHECK, so the error can come from the null Name alone.
  const auto null = Raised([&] { Insert({V(), 9}); });
  EXPECT_EQ(null.NativeError, 30026);
  EXPECT_EQ(null.Message,
            u"Constraint '$C_NotNull$Orders$Name' violated. Value in field 'Name' cannot be null - Native error: 30026");
  // The two refused inserts left the record count as it was.
  EXPECT_EQ(Table().RecordManager->RecordCount, 2);
  // Without raising the answer is false; the key flag does not matter for field rules.
  Cursor->InitRecordBuffer(Cursor->CurrentRecord, false);
  EXPECT_FALSE(Cursor->CheckConstraints(true));
}

TEST_F(CrvConstraintManager, PrimaryKeyAndUniqueConstraints) {
  // The indexes come with the table, and each constraint refers to its index by TargetName. PK is
  // unique and primary over two fields, UC is unique over one.
  CreateTable({{"A", adtInteger}, {"B", adtInteger}, {"C", adtInteger}},
              {{"PK", {"A", "B"}, true, true}, {"UC", {"C"}, true}}, [](TCrvConstraintDefs& c) {
                auto* pk = c.AddPrimaryKey();
                pk->Name = "C_PK";
                pk->TargetName = "PK";
                pk->Columns.push_back({"A", 0});
                pk->Columns.push_back({"B", 0});
                auto* uc = c.AddUnique();
                uc->Name = "C_UC";
                uc->TargetName = "UC";
                uc->Columns.push_back({"C", 0});
              });
  Insert({1, 1, 1});
  Insert({V(), 2, 2});  // one key field given is enough
  // A primary key fails as null when all its fields are null, and the message then lists the whole
  // key as 'A,B'.
  const auto bothNull = Raised([&] { Insert({V(), V(), 3}); });
  EXPECT_EQ(bothNull.Message,
            u"Constraint 'C_PK' violated. Value in field 'A,B' cannot be null - Native error: 30330");
  // C is 4, a new value, so this duplicate belongs to the primary key. The next row has a new
  // primary key and repeats C = 1, which gives the other error number.
  EXPECT_EQ(Raised([&] { Insert({1, 1, 4}); }).NativeError, 30319);
  EXPECT_EQ(Raised([&] { Insert({5, 5, 1}); }).Message,
            u"Constraint unique 'C_UC' violated. Duplicate found. - Native error: 30320");

  // An update that keeps its unique key finds no duplicate; without the key check the
  // duplicate of another record passes.
  std::vector<Byte> old(Cursor->CurrentRecord, Cursor->CurrentRecord + Cursor->RecordBufferSize);
  // The cursor has to stand on a stored record before CheckRecord is called, because the record's
  // id and its old image both take part in the check. The old image is therefore copied again
  // after the move.
  Cursor->SetToBegin();
  ASSERT_EQ(Cursor->GetRecord(grmNext), grrOK);
  old.assign(Cursor->CurrentRecord, Cursor->CurrentRecord + Cursor->RecordBufferSize);
  TCrvBaseConstraintManager& m = *Table().ConstraintManager;
  // The buffer still equals the old image, so the record is not taken for a duplicate of itself.
  EXPECT_TRUE(m.CheckRecord(0, Cursor->CurrentRecord, true, false, Cursor->CurrentRecordID, false, old.data()));
  // Field 2 is C, and the value 2 already belongs to the second record, so the changed buffer now
  // collides with it.
  Set(*Cursor, 2, V(2));
  EXPECT_FALSE(m.CheckRecord(0, Cursor->CurrentRecord, true, false, Cursor->CurrentRecordID, false, old.data()));
  EXPECT_TRUE(m.CheckRecord(0, Cursor->CurrentRecord, false, false, Cursor->CurrentRecordID, false, old.data()));
}

TEST_F(CrvConstraintManager, IndexConstraintsComeAndGoWithTheirIndexes) {
  CreateTable({{"A", adtInteger}, {"B", adtInteger}});
  TCrvIndexDef unique;
  unique.Name = "UB";
  unique.Unique = true;
  unique.SetColumnCount(1);
  unique.GetColumn(0)->FieldName = u"B";
  // Adding a unique index also adds a constraint definition to the manager's list, although the
  // test defines no constraint itself.
  Cursor->AddIndex(unique);
  ASSERT_EQ(Defs().GetCount(), 1);
  // The id is looked up while the index exists, since DeleteIndex below takes the id and not the
  // name.
  const Int32 indexID = IndexID(u"UB");
  EXPECT_EQ(Defs().GetItem(0)->ConstraintType, 2);
  EXPECT_GT(Defs().GetItem(0)->ObjectID, 0);
  Insert({1, 1});
  EXPECT_EQ(Raised([&] { Insert({2, 1}); }).NativeError, 30320);
  TCrvIndexDef plain;
  plain.Name = "IA";
  plain.SetColumnCount(1);
  plain.GetColumn(0)->FieldName = u"A";
  Cursor->AddIndex(plain);
  // An index that is not unique brings no constraint, so the count stays at 1.
  EXPECT_EQ(Defs().GetCount(), 1);
  // Deleting the index removes its constraint as well. The row {2, 1}, refused above for its
  // repeated B, is then accepted.
  Table().DeleteIndex(indexID, Cursor);
  EXPECT_EQ(Defs().GetCount(), 0);
  Insert({2, 1});
}

TEST_F(CrvConstraintManager, ConstraintTypeOneIsNotImplemented) {
  CreateTable({{"A", adtInteger}});
  TCrvConstraintDefs defs;
  defs.AddNotNull()->TargetName = "A";
  // The definition is a valid NOT NULL in every other respect; overwriting its type is what makes
  // the manager refuse it.
  defs.GetItem(0)->ConstraintType = 1;
  ExpectCrvError([&] { Table().CreateConstraintManager(defs); }, 30058,
                          u"Not implemented yet - Native error: 30058");
  EXPECT_EQ(defs.GetItem(0)->ObjectID, -1);  // refused before anything changed
}

}  // namespace
