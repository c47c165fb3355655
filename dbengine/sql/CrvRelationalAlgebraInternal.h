// What the operator files share and nothing else needs: the result table component.
#pragma once

#include "dbengine/sql/CrvRelationalAlgebra.h"

namespace crv {

// Whether a column of a table can carry name as it is (table columns are named in the
// 8-bit code page).
bool FitsTableColumnName(const UnicodeString& name);

// The table component an operator copies its rows into.
class TCrvResultTable : public TCrvTable {
 public:
  TCrvResultTable() : TCrvTable(nullptr) {}
  // Whether the row being inserted passes the table's constraints (the unique index of
  // DISTINCT); nothing is raised.
  bool CheckInsertedRow() {
    TCrvCursor* cursor = EngineCursor();
    if (!cursor) return true;
    cursor->CurrentRecord = GetActiveRecordBuffer();
    return cursor->CheckConstraints(true);
  }
};

}  // namespace crv
