// What the engine's foundations ask of the SQL layer's expressions. The foundations hold
// expressions (default values, filters, CHECK conditions, scan conditions) without knowing
// their class; the SQL layer installs these services when it starts, and the foundations
// call them. Until it is installed, no text counts as a default-value expression and no
// expression contributes index conditions.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "framework/rtl/Types.h"

namespace crv {

using fw::Int32;
using fw::UnicodeString;

class TCrvExpression;  // a parsed expression of the SQL layer
class TCrvExprNode;    // one node of its condition tree
class TCrvVariant;
class TCrvIndexDef;
class TCrvIndexDefs;
class TCrvScanSearchCondition;
class TCrvScanSearchConditionArray;
class TCrvCursor;

struct TCrvExpressionServices {
  // True when value is a non-empty text that parses as one complete expression referring
  // to no field whose value's text differs from the stored text (not a plain literal).
  std::function<bool(const TCrvVariant& value)> IsDefaultValueExpression;
  // A new expression holding the parsed text (the caller owns it; free it with
  // FreeExpression); null when the text does not parse.
  std::function<TCrvExpression*(const UnicodeString& text)> CreateExpression;
  std::function<void(TCrvExpression* expression)> FreeExpression;

  // The cursor's own conditions, built as it asks; the caller owns the result.
  // A filter text with its comparison options: string comparisons ignoring case, and a
  // string constant ending in "*" compared as a prefix. Null when the text does not parse.
  std::function<TCrvExpression*(const UnicodeString& text, bool caseInsensitive, bool partialCompare)> CreateFilter;
  // Locate: each of the fields (names separated by ";") equal to the key value at the same
  // position, with the two options; raises when the counts differ or a field is missing.
  std::function<TCrvExpression*(TCrvCursor* cursor, const UnicodeString& fieldNames, bool partialKey,
                                bool caseInsensitive, const std::vector<TCrvVariant*>& keyValues)>
      CreateLocate;
  // One field compared with a value by an operator of the expressions (1 =, 2 <>, 3 >,
  // 4 <, 5 >=, 6 <=); a NULL field orders before every value.
  std::function<TCrvExpression*(TCrvCursor* cursor, const UnicodeString& fieldName, const TCrvVariant& value,
                                fw::Byte comparisonOperator)>
      CreateFieldComparison;

  // Adds to conditions, for every index of indexDefs whose first column a comparison of
  // the expression's condition tree can serve, an optional index condition (key buffers
  // from cursor).
  std::function<void(TCrvExpression* expression, TCrvIndexDefs& indexDefs, TCrvScanSearchConditionArray& conditions,
                     TCrvCursor* cursor)>
      BuildExpressionIndexConditions;
  // Extends condition by the next index column when a comparison of the expression can
  // serve it; false when none can or the condition already covers every column.
  std::function<bool(TCrvExpression* expression, TCrvScanSearchCondition& condition, const TCrvIndexDef& indexDef)>
      ExtendIndexCondition;
  // Whether a comparison under AND of the expression's condition tree is an equality on
  // the first column of indexDef that an index condition could be built from, with a value
  // that is not NULL, and holds for the record in recordBuffer (the table's layout).
  std::function<bool(TCrvExpression* expression, const TCrvIndexDef& indexDef, Int32 owner,
                     fw::Byte* recordBuffer)>
      HoldsKeyEquality;
  // Takes out of the expression's tree every node that conditions first and second of
  // the array cover for this expression.
  std::function<void(TCrvExpression* expression, TCrvScanSearchConditionArray& conditions, Int32 first,
                     Int32 second)>
      DetachNodeFromExpression;
  // Puts node back: appended to the root's operands, or made the root when there is none.
  std::function<void(TCrvExpression* expression, TCrvExprNode* node)> AttachNodeToExpression;

  // Evaluation, as the table data and the field manager use it.
  // Makes the tree read field values from the cursor's current record (two options of
  // the SQL layer passed through); nothing without a tree.
  std::function<void(TCrvExpression* expression, TCrvCursor* cursor, bool option1, bool option2)> AssignCursor;
  // Makes the tree read field values from a record buffer and resets it for a new
  // evaluation.
  std::function<void(TCrvExpression* expression, const fw::Byte* recordBuffer)> AssignRecordBuffer;
  // The value (owned by the expression), null without a tree; a null result becomes the
  // Boolean False unless keepNull.
  std::function<TCrvVariant*(TCrvExpression* expression, bool keepNull)> GetValue;
  // GetValue as a Boolean; 30110 "Value is Null" without a tree.
  std::function<bool(TCrvExpression* expression)> GetBooleanValue;
  // True without a tree or when its root is an AND or OR without operands.
  std::function<bool(TCrvExpression* expression)> IsEmptyCondition;
};

// The process-wide services (empty until the SQL layer installs them).
TCrvExpressionServices& ExpressionServices();

// Frees an owned expression through the installed services.
struct TCrvExpressionDeleter {
  void operator()(TCrvExpression* expression) const;
};
using TCrvExpressionPtr = std::unique_ptr<TCrvExpression, TCrvExpressionDeleter>;

}  // namespace crv
