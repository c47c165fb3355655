// What the data-set layer reads from SQL text for providers: the one table a statement
// reads, and the order its ORDER BY asks for.
#pragma once

#include <memory>
#include <string_view>

#include "framework/db/FieldDefs.h"

namespace fw {

// The table after the first FROM of the text (outside quoted text and comments), without
// its quotes or brackets; empty when there is none or when the statement reads more than
// one table (a list or a JOIN).
UnicodeString GetTableNameFromSQL(std::u16string_view sql);

// An index definition for the ORDER BY of the text: its fields ("a;b"), the descending ones
// in DescFields (ixDescending when all are), nullptr without ORDER BY. Items that are not
// plain names (expressions, column numbers) give nullptr too.
std::unique_ptr<TIndexDef> GetIndexForOrderBy(std::u16string_view sql);

}  // namespace fw
