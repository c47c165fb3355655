/*
 * Keeps the constraint definitions of one table, ties them to the table's fields and indexes, and
 * tests records against them. Definitions refer to their targets by name; ResolveConstraint turns
 * those names into object IDs, and CheckRecord and DeleteConstraintForIndex work by the IDs alone,
 * so these must be filled in first. Constraints that belong to an index are created through a
 * replaceable service and removed by the index's ID. Methods that edit definitions in place hold a
 * TChangedInPlace guard, which reports the edit to the list even when an exception ends the work.
 */
#include "dbengine/core/CrvConstraintManager.h"

#include <chrono>
#include <random>

#include "dbengine/core/CrvDatabaseData.h"
#include "dbengine/core/CrvException.h"
#include "dbengine/core/CrvFieldManager.h"
#include "dbengine/core/CrvIndexManager.h"
#include "dbengine/core/CrvDefinitionLists.h"
#include "dbengine/core/CrvDefinitions.h"
#include "dbengine/core/CrvTableData.h"
#include "dbengine/core/CrvTypes.h"
#include "dbengine/core/CrvVariant.h"
#include "dbengine/core/CrvWorkTypes.h"
#include "framework/os/Os.h"
#include "framework/rtl/StrUtils.h"

namespace crv {

namespace {

// These values are matched against ConstraintType. 1 has no branch in this code, so such a
// definition ends in the "Not implemented yet" exceptions when it is resolved or checked.
constexpr Byte kPrimaryKey = 0, kUnique = 2, kNotNull = 3, kCheck = 4;

UnicodeString Wide(const AnsiString& s) { return fw::os::AnsiToWide(s); }

// Shortens a name to the limit by dropping its tail; a name that fits comes back unchanged.
AnsiString Cut(const AnsiString& s, std::size_t limit = kCrvMaxDefinitionName) {
  return s.size() <= limit ? s : s.substr(0, limit);
}

// The index constraint the component layer would add: PRIMARY KEY or UNIQUE over the
// index's columns, enforced by the index.
TCrvConstraintDef* DefaultAddIndexConstraint(const TCrvIndexDef& index, TCrvConstraintDefs& list) {
  // An index that is neither primary nor unique enforces nothing, so it gets no constraint. Null
  // tells AddConstraintForIndex that there is nothing to number or resolve.
  if (!index.Primary && !index.Unique) return nullptr;
  // Primary is asked first: an index with both flags set becomes a primary key, not a unique
  // constraint.
  TCrvConstraintDefUnique* c = index.Primary ? list.AddPrimaryKey() : list.AddUnique();
  // The column names are appended one by one, so a primary index over ID and Name gives
  // "C_PK_ID_Name", cut to the limit at the end.
  AnsiString name = index.Primary ? "C_PK" : "C_Unique";
  for (Int32 i = 0; i < index.GetColumnCount(); ++i) {
    const AnsiString column = fw::os::WideToAnsi(index.GetColumn(i)->FieldName);
    name += "_" + column;
    // -1 is a placeholder for the field's ID, which ResolveConstraint fills in from the name.
    c->Columns.push_back({Cut(column), -1});
  }
  c->Name = Cut(name);
  c->TargetName = index.Name;
  return c;
}

}  // namespace

// Gives pointers into the definition itself, so writing through TargetID changes the definition,
// and the result must not outlive it. A definition of another class gives null pointers, which
// callers test through TargetName.
TCrvConstraintTarget ConstraintTarget(TCrvConstraintDef& d) {
  if (auto* n = dynamic_cast<TCrvConstraintNames*>(&d)) return {&n->TableName, &n->TargetName, &n->TargetID};
  return {};
}

// Returns the one process-wide service by reference, so assigning to the result replaces it for
// all tables. It starts as DefaultAddIndexConstraint; an empty one makes AddConstraintForIndex add
// nothing.
TCrvAddIndexConstraint& AddIndexConstraintService() {
  static TCrvAddIndexConstraint service = DefaultAddIndexConstraint;
  return service;
}

// Gives numbers from 0 to 65534. The generator is seeded from the clock once, at the first call,
// and keeps its state between calls. GenerateConstraintNames doesn't depend on the numbers being
// distinct, as it checks each name.
std::function<int()> TCrvBaseConstraintManager::RandomNumber = [] {
  static std::minstd_rand rng(static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()));
  return static_cast<int>(rng() % 65535);
};

TCrvBaseConstraintManager::TCrvBaseConstraintManager(TCrvTableData* tableData)
    : ConstraintDefs(std::make_unique<TCrvConstraintDefs>()), TableData(tableData) {}

TCrvBaseConstraintManager::~TCrvBaseConstraintManager() = default;

void TCrvBaseConstraintManager::LoadFromStream(fw::TStream& stream) { ConstraintDefs->LoadFromStream(stream); }

void TCrvBaseConstraintManager::SaveToStream(fw::TStream& stream) { ConstraintDefs->SaveToStream(stream); }

// Looks up names and stores IDs; it throws at the first name that is not found, and IDs set before
// that stay set. It doesn't tell the list about the change, so callers hold a TChangedInPlace.
void TCrvBaseConstraintManager::ResolveConstraint(TCrvConstraintDef& definition) {
  TCrvFieldDefs& fields = *TableData->FieldManager->FieldDefs;
  switch (definition.ConstraintType) {
    case kPrimaryKey:
    case kUnique: {
      const bool primary = definition.ConstraintType == kPrimaryKey;
      auto& c = static_cast<TCrvConstraintDefUnique&>(definition);
      // For these two types TargetName is an index, not a field, so the index must already be in
      // the table's list. The columns are resolved separately below.
      TCrvIndexDef* index = TableData->IndexManager->IndexDefs->FindByName(Wide(c.TargetName));
      if (!index) throw ECrvException(primary ? 30325 : 30326, u"Index '%s' not found", {Wide(c.TargetName)});
      c.TargetID = index->ObjectID;
      for (auto& column : c.Columns) {
        TCrvFieldDef* field = fields.FindByName(Wide(column.FieldName));
        if (!field) throw ECrvException(primary ? 30331 : 30332, u"Field '%s' not found", {Wide(column.FieldName)});
        column.FieldID = field->ObjectID;
      }
      break;
    }
    case kNotNull:
    case kCheck: {
      const TCrvConstraintTarget target = ConstraintTarget(definition);
      // Here TargetName is the constrained field. It is null when the definition's class carries
      // no such names, and then there is nothing to look up.
      if (!target.TargetName) throw ECrvException(30037, u"Not implemented yet");
      TCrvFieldDef* field = fields.FindByName(Wide(*target.TargetName));
      if (!field) throw ECrvException(30027, u"Field '%s' not found", {Wide(*target.TargetName)});
      *target.TargetID = field->ObjectID;
      break;
    }
    default:
      throw ECrvException(30037, u"Not implemented yet");
  }
}

namespace {

// Tells the list, however the scope ends, that definitions of it were changed in place.
class TChangedInPlace {
 public:
  explicit TChangedInPlace(TCrvConstraintDefs& list) : list_(list) {}
  // Runs on normal return and during unwinding alike, so a loop that throws halfway still reports
  // the definitions it had already altered.
  ~TChangedInPlace() { list_.Changed(); }
  // Copying is ruled out so that one scope makes one report.
  TChangedInPlace(const TChangedInPlace&) = delete;
  TChangedInPlace& operator=(const TChangedInPlace&) = delete;

 private:
  TCrvConstraintDefs& list_;
};

}  // namespace

void TCrvBaseConstraintManager::ResolveConstraints() {
  TChangedInPlace changed(*ConstraintDefs);
  for (Int32 i = 0; i < ConstraintDefs->GetCount(); ++i) ResolveConstraint(*ConstraintDefs->GetItem(i));
}

// Fills in missing names only; definitions that have one are left alone. Only NOT NULL and CHECK
// constraints can be named here, so an unnamed one of another type throws.
void TCrvBaseConstraintManager::GenerateConstraintNames() {
  TChangedInPlace changed(*ConstraintDefs);
  for (Int32 i = 0; i < ConstraintDefs->GetCount(); ++i) {
    TCrvConstraintDef& definition = *ConstraintDefs->GetItem(i);
    if (!definition.Name.empty()) continue;
    AnsiString base;
    const TCrvConstraintTarget target = ConstraintTarget(definition);
    if ((definition.ConstraintType == kNotNull || definition.ConstraintType == kCheck) && target.TargetName) {
      // For a field ID of table Orders this gives "$C_NotNull$Orders$ID" or "$C_Check$Orders$ID".
      base = AnsiString("$") + (definition.ConstraintType == kNotNull ? "C_NotNull" : "C_Check") + "$" +
             *target.TableName + "$" + *target.TargetName;
    } else {
      throw ECrvException(30038, u"Not implemented yet");
    }
    // The name is compared in the form it is kept in: cut to the limit. A number appended
    // to a long base replaces the base's last characters, so that it survives the cut.
    auto taken = [&](const AnsiString& name) { return ConstraintDefs->IndexOfName(Wide(name)) >= 0; };
    AnsiString name = Cut(base);
    int tries = 0;
    while (taken(name)) {
      // The first 4096 numbers come from RandomNumber. After that the attempts count up from 0, so
      // try 4096 uses 0 and try 4097 uses 1, which guarantees an end even if the random source
      // keeps repeating itself.
      const int number = tries < 4096 ? RandomNumber() : (tries - 4096);
      // The counting has by now gone through 0 to 65534, so every number in that range is taken.
      if (tries >= 4096 + 65535) throw ECrvException(30041, u"Cannot generate a unique constraint name");
      ++tries;
      const AnsiString suffix = std::to_string(number);
      // The base gives way to the number: with suffix "4711" it is cut to four characters below
      // the limit, and the whole name still fits.
      name = Cut(base, kCrvMaxDefinitionName - suffix.size()) + suffix;
    }
    definition.Name = name;
  }
}

// The index must be in the table's index list before this call, since resolving finds it there by
// name. The new definition gets its own object ID from the database.
void TCrvBaseConstraintManager::AddConstraintForIndex(const TCrvIndexDef& indexDef) {
  const TCrvAddIndexConstraint& add = AddIndexConstraintService();
  TChangedInPlace changed(*ConstraintDefs);
  TCrvConstraintDef* added = add ? add(indexDef, *ConstraintDefs) : nullptr;
  if (!added) return;
  added->ObjectID = TableData->DatabaseData->GetNextObjectID();
  ResolveConstraint(*added);
}

// Removes the first primary key or unique constraint whose TargetID is the index, and does nothing
// when there is none.
void TCrvBaseConstraintManager::DeleteConstraintForIndex(Int32 indexID) {
  for (Int32 i = 0; i < ConstraintDefs->GetCount(); ++i) {
    TCrvConstraintDef& d = *ConstraintDefs->GetItem(i);
    // The type is tested before the cast and before the ID: for NOT NULL and CHECK the target ID
    // is a field's, not an index's.
    if ((d.ConstraintType == kPrimaryKey || d.ConstraintType == kUnique) &&
        static_cast<TCrvConstraintDefUnique&>(d).TargetID == indexID) {
      ConstraintDefs->Delete(i);
      return;
    }
  }
}

// Tests the constraints in list order and stops at the first violation, which is thrown when raise
// is set and otherwise returned as false. A missing field or an unknown type throws whatever raise
// says. With checkKeys false, unique and primary key constraints are skipped whole, including the
// primary key's null test.
bool TCrvBaseConstraintManager::CheckRecord(Int32 sessionID, const Byte* recordBuffer, bool checkKeys, bool raise,
                                            const TCrvRecordID& recordID, bool insert,
                                            const Byte* oldRecordBuffer) {
  TCrvFieldDefs& fields = *TableData->FieldManager->FieldDefs;
  // Delivers the field and its position together, because the null bits in the record are numbered
  // by position, not by object ID.
  auto fieldByID = [&](Int32 id, Int32& fieldNo) -> TCrvFieldDef* {
    fieldNo = fields.IndexOfObjectID(id);
    return fieldNo < 0 ? nullptr : fields.GetItem(fieldNo);
  };
  auto violated = [&](const ECrvException& e) {
    if (raise) throw e;
    return false;
  };
  for (Int32 i = 0; i < ConstraintDefs->GetCount(); ++i) {
    TCrvConstraintDef& definition = *ConstraintDefs->GetItem(i);
    // The names go into messages only: a record that passes (nearly every one) converts none.
    auto name = [&] { return Wide(definition.Name); };
    Int32 fieldNo = -1;
    switch (definition.ConstraintType) {
      case kNotNull: {
        const Int32 targetID = *ConstraintTarget(definition).TargetID;
        TCrvFieldDef* field = fieldByID(targetID, fieldNo);
        if (!field) throw ECrvException(30024, u"Field #%d not found", {targetID});
        // A set bit means the field is null.
        if (GetBufferBit(fieldNo, recordBuffer))
          return violated(ECrvException(30026, u"Constraint '%s' violated. Value in field '%s' cannot be null",
                                        {name(), Wide(field->Name)}));
        break;
      }
      case kCheck: {
        const auto& c = dynamic_cast<const TCrvConstraintDefCheck&>(definition);
        TCrvFieldDef* field = fieldByID(c.TargetID, fieldNo);
        if (!field) throw ECrvException(30028, u"Field #%d not found", {c.TargetID});
        // A null value passes a CHECK constraint; only NOT NULL forbids it.
        if (GetBufferBit(fieldNo, recordBuffer)) break;
        TCrvVariant value(field->BaseFieldType);
        value.SetData(const_cast<Byte*>(recordBuffer) + field->MemoryOffset, field->MemoryDataSize, false,
                      field->BaseFieldType);
        // A null bound means no limit on that side. Compare gives 1 for lower and 2 for greater,
        // so the bounds themselves are allowed: with 10 and 20, both 10 and 20 pass while 9 and 21
        // fail.
        if (!c.MinValue.IsNull() && value.Compare(c.MinValue, false, false, false) == 1)
          return violated(ECrvException(30029,
                                        u"Constraint '%s' violated. Value in field '%s' cannot be lower than '%s'",
                                        {name(), Wide(field->Name), c.MinValue.GetAsWideString()}));
        if (!c.MaxValue.IsNull() && value.Compare(c.MaxValue, false, false, false) == 2)
          return violated(ECrvException(30030,
                                        u"Constraint '%s' violated. Value in field '%s' cannot be greater than '%s'",
                                        {name(), Wide(field->Name), c.MaxValue.GetAsWideString()}));
        break;
      }
      case kUnique: {
        if (!checkKeys) break;
        const auto& c = static_cast<const TCrvConstraintDefUnique&>(definition);
        if (TableData->HasDuplicateKey(sessionID, c.TargetID, recordID, insert, oldRecordBuffer, recordBuffer))
          return violated(ECrvException(30320, u"Constraint unique '%s' violated. Duplicate found.", {name()}));
        break;
      }
      case kPrimaryKey: {
        if (!checkKeys) break;
        const auto& c = static_cast<const TCrvConstraintDefUnique&>(definition);
        // Stays true only if no column holds a value. For columns A and B, A null with B = 5
        // passes this test and goes on to the duplicate search; both null is a violation.
        bool allNull = true;
        for (const auto& column : c.Columns) {
          TCrvFieldDef* field = fieldByID(column.FieldID, fieldNo);
          if (!field) throw ECrvException(30329, u"Field #%d not found", {column.FieldID});
          if (!GetBufferBit(fieldNo, recordBuffer)) {
            allNull = false;
            break;
          }
        }
        if (allNull) {
          // Every column was found and null: the message names them all.
          UnicodeString list;
          for (const auto& column : c.Columns) {
            if (!list.empty()) list += u",";
            list += Wide(fieldByID(column.FieldID, fieldNo)->Name);
          }
          return violated(ECrvException(30330, u"Constraint '%s' violated. Value in field '%s' cannot be null",
                                        {name(), list}));
        }
        if (TableData->HasDuplicateKey(sessionID, c.TargetID, recordID, insert, oldRecordBuffer, recordBuffer))
          return violated(ECrvException(30319, u"Primary Key constraint '%s' violated. Duplicate found.", {name()}));
        break;
      }
      default:
        throw ECrvException(30036, u"Not implemented yet");
    }
  }
  return true;
}

}  // namespace crv
