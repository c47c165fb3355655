// The constraint manager of one table: its NOT NULL, CHECK, UNIQUE and PRIMARY KEY
// definitions, tied to the fields and indexes they constrain; names for unnamed NOT NULL
// and CHECK constraints; the UNIQUE or PRIMARY KEY constraint an index implies; and the
// check of a record before it is inserted or updated.
#pragma once

#include <functional>
#include <memory>

#include "dbengine/core/CrvRecordManager.h"
#include "framework/rtl/Objects.h"
#include "framework/rtl/Types.h"

namespace fw {
class TStream;
}

namespace crv {

class TCrvConstraintDef;
class TCrvConstraintDefs;
class TCrvIndexDef;
class TCrvTableData;

// The longest name a definition keeps (characters of the 8-bit code page).
inline constexpr int kCrvMaxDefinitionName = 255;

// The component layer's AddIndexConstraint: appends the PRIMARY KEY constraint of a
// primary index or the UNIQUE constraint of a unique index to the list and returns it;
// null for other indexes. Installed by the component layer; until then (and in tests)
// the manager builds the same constraint itself.
using TCrvAddIndexConstraint = std::function<TCrvConstraintDef*(const TCrvIndexDef&, TCrvConstraintDefs&)>;
TCrvAddIndexConstraint& AddIndexConstraintService();

// The table and target fields of a constraint definition (the constrained field of NOT NULL
// and CHECK, the enforcing index of UNIQUE and PRIMARY KEY); all null for other classes.
struct TCrvConstraintTarget {
  fw::AnsiString* TableName = nullptr;
  fw::AnsiString* TargetName = nullptr;
  Int32* TargetID = nullptr;
};
TCrvConstraintTarget ConstraintTarget(TCrvConstraintDef& definition);

class TCrvBaseConstraintManager : public fw::TObject {
 public:
  explicit TCrvBaseConstraintManager(TCrvTableData* tableData);
  ~TCrvBaseConstraintManager() override;
  TCrvBaseConstraintManager(const TCrvBaseConstraintManager&) = delete;
  TCrvBaseConstraintManager& operator=(const TCrvBaseConstraintManager&) = delete;

  void LoadFromStream(fw::TStream& stream);
  void SaveToStream(fw::TStream& stream);
  // Ties the definition to its index (PRIMARY KEY, UNIQUE: 30325 / 30326 "Index '%s' not
  // found", columns 30331 / 30332 "Field '%s' not found") or its field (NOT NULL, CHECK:
  // 30027); other types 30037 "Not implemented yet".
  void ResolveConstraint(TCrvConstraintDef& definition);
  void ResolveConstraints();
  // Names every unnamed NOT NULL ("$C_NotNull$<table>$<field>") and CHECK ("$C_Check$...")
  // constraint, adding a number while the name is taken. Names are cut to the name limit
  // before they are compared, so the names kept stay unique. Other unnamed types: 30038.
  void GenerateConstraintNames();
  void AddConstraintForIndex(const TCrvIndexDef& indexDef);
  // Deletes the first PRIMARY KEY or UNIQUE constraint enforced by the index.
  void DeleteConstraintForIndex(Int32 indexID);
  // True when the record satisfies every constraint; the first violation raises (with
  // raise) or gives false. UNIQUE and PRIMARY KEY keys are checked only with checkKeys.
  bool CheckRecord(Int32 sessionID, const Byte* recordBuffer, bool checkKeys, bool raise,
                   const TCrvRecordID& recordID, bool insert, const Byte* oldRecordBuffer);

  std::unique_ptr<TCrvConstraintDefs> ConstraintDefs;
  TCrvTableData* TableData;

  // Numbers appended to a taken generated name (0 .. 65534). Replaceable for tests.
  static std::function<int()> RandomNumber;
};

}  // namespace crv
