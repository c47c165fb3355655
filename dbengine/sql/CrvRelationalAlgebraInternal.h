// What the operator files share and nothing else needs: the result table component.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

#include "dbengine/sql/CrvRelationalAlgebra.h"
#include "framework/rtl/StrUtils.h"

namespace crv {

// Whether a column of a table can carry name as it is (table columns are named in the
// 8-bit code page).
bool FitsTableColumnName(const UnicodeString& name);

// fw::SameText for the operators' names, done in place: names are compared many times
// while a plan is set up, mostly names of other lengths, which fail at once here.
inline bool SameLinkName(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = b[i];
    if (x == y) continue;
    if (x >= u'a' && x <= u'z') x = static_cast<char16_t>(x - (u'a' - u'A'));
    if (y >= u'a' && y <= u'z') y = static_cast<char16_t>(y - (u'a' - u'A'));
    if (x != y) return false;
  }
  return true;
}

using fw::SameChars;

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
