// Condition and date-function nodes: boolean operators, comparisons (and the index scan
// conditions they can become), current date and time, TODATE, TOSTRING, EXTRACT.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "dbengine/core/CrvCursor.h"
#include "dbengine/core/CrvDefinitionLists.h"
#include "dbengine/core/CrvDefinitions.h"
#include "dbengine/core/CrvWideStrings.h"
#include "dbengine/sql/CrvExprNode.h"
#include "dbengine/sql/CrvRelationalAlgebra.h"
#include "framework/os/Os.h"
#include "framework/rtl/DateUtils.h"

namespace crv {

namespace {

// Names equal ignoring case. The case mapping keeps the length, so names of different
// lengths differ and equal names are the same: only the rest needs the mapped copies.
bool SameName(const UnicodeString& a, const UnicodeString& b) {
  if (a.size() != b.size()) return false;
  if (a == b) return true;
  return UpperCaseWide(a) == UpperCaseWide(b);
}

TCrvExprNodeField* AsField(TCrvExprNode* node) { return ExactNode<TCrvExprNodeField>(node); }

// The field of an indexable field operand (the field itself, or inside UPPER / LOWER).
TCrvExprNodeField* FieldOfOperand(TCrvExprNode* node) {
  if (!TCrvExprNode::IsIndexableFieldOperand(node)) return nullptr;
  if (auto* f = AsField(node)) return f;
  return AsField(node->Child(0));
}

bool IsNullWord(const TCrvExprNode* node) {
  const auto* c = ExactNode<TCrvExprNodeConst>(node);
  return c && c->NullWord;
}

// Two integers of one type (neither NULL) compare without the general comparison's
// conversions: the order of their values. False for other values.
bool CompareIntegers(const TCrvVariant& left, const TCrvVariant& right, Byte& code) {
  const TCrvBaseFieldType type = left.DataType();
  if (type != right.DataType() || type < bdtShortInt || type > bdtCardinal || left.IsNull() || right.IsNull() ||
      !left.Data() || !right.Data())
    return false;
  auto read = [type](const void* data) -> Int64 {
    const auto* p = static_cast<const Byte*>(data);
    switch (type) {
      case bdtShortInt: { std::int8_t v; std::memcpy(&v, p, 1); return v; }
      case bdtSmallInt: { std::int16_t v; std::memcpy(&v, p, 2); return v; }
      case bdtInteger: { std::int32_t v; std::memcpy(&v, p, 4); return v; }
      case bdtByte: return p[0];
      case bdtWord: { std::uint16_t v; std::memcpy(&v, p, 2); return v; }
      case bdtCardinal: { std::uint32_t v; std::memcpy(&v, p, 4); return v; }
      default: { std::int64_t v; std::memcpy(&v, p, 8); return v; }
    }
  };
  const Int64 a = read(left.Data()), b = read(right.Data());
  code = a < b ? crLess : a > b ? crGreater : crEqual;
  return true;
}

// The comparison kind of a new scan condition: "after" and "before" swap on a descending
// first column.
TCrvScanKind ScanKindFor(Byte op, bool descending) {
  switch (op) {
    case eoEqual: case eoIsNull: return skEqual;
    case eoGreater: case eoIsNotNull: return descending ? skLess : skGreater;
    case eoLess: return descending ? skGreater : skLess;
    case eoGreaterOrEqual: return descending ? skLessOrEqual : skGreaterOrEqual;
    case eoLessOrEqual: return descending ? skGreaterOrEqual : skLessOrEqual;
    default: return skNone;
  }
}

// The rules every index operand shares: the column exists and names the field; a
// temporary index is the owner's; a further column only extends a run of equalities.
bool ColumnAccepts(const TCrvExprNodeField& field, Int32 column, TCrvScanKind kind, Int32 owner,
                   const TCrvIndexDef& index, bool isEquality) {
  if (column < 0 || column >= index.GetColumnCount()) return false;
  if (!SameName(field.FieldName, index.GetColumn(column)->FieldName)) return false;
  if (column == 0) {
    if (index.Temporary && owner != -1 && index.TemporarySessionID != owner) return false;
  } else if (kind != skEqual || !isEquality) {
    return false;
  }
  return true;
}

void InitIndexCondition(TCrvScanSearchCondition& condition, TCrvCursor& cursor, const TCrvIndexDef& index, Byte op) {
  condition.Optional = true;
  condition.IndexID = index.ObjectID;
  condition.TakeOwnKeyBuffer(cursor.RecordBufferSize);
  condition.ScanKind = ScanKindFor(op, index.GetColumn(0)->Descending);
}

}  // namespace

// ---- TCrvExprNodeBoolean --------------------------------------------------------------

TCrvExprNodeBoolean::TCrvExprNodeBoolean(Byte op, const UnicodeString& escape, bool partialCompare,
                                         bool caseInsensitive)
    : TCrvExprNode(op, partialCompare, caseInsensitive), Escape(escape) {
  exactKind_ = kExactKind;
}

TCrvExprNodeBoolean::TCrvExprNodeBoolean(Byte op, const UnicodeString& escape, bool partialCompare,
                                         bool caseInsensitive, TCrvExprNodePtr a)
    : TCrvExprNode(op, partialCompare, caseInsensitive, std::move(a)), Escape(escape) {
  exactKind_ = kExactKind;
}

TCrvExprNodeBoolean::TCrvExprNodeBoolean(Byte op, const UnicodeString& escape, bool partialCompare,
                                         bool caseInsensitive, TCrvExprNodePtr b, TCrvExprNodePtr a)
    : TCrvExprNode(op, partialCompare, caseInsensitive, std::move(b), std::move(a)), Escape(escape) {
  exactKind_ = kExactKind;
}

TCrvExprNodeBoolean::TCrvExprNodeBoolean(Byte op, const UnicodeString& escape, bool partialCompare,
                                         bool caseInsensitive, TCrvExprNodePtr c, TCrvExprNodePtr b,
                                         TCrvExprNodePtr a)
    : TCrvExprNode(op, partialCompare, caseInsensitive, std::move(c), std::move(b), std::move(a)),
      Escape(escape) {
  exactKind_ = kExactKind;
}

TCrvExprNodePtr TCrvExprNodeBoolean::CopyParsed(const TCrvParsedCopy& copy) const {
  auto node = std::make_unique<TCrvExprNodeBoolean>(Operator, Escape, PartialCompare, CaseInsensitive);
  if (!CopyParsedInto(*node, copy)) return nullptr;
  return node;
}

TCrvVariant* TCrvExprNodeBoolean::GetValue() {
  // Unknown until decided. A truth value block of the node's own stays for the next
  // evaluation (made null, not freed), so a row costs no block taken and freed.
  if (Value.DataType() == bdtLogical && Value.Data() && !Value.IsReference() && Value.DataSize() == 2)
    Value.SetNull();
  else
    Value.Clear(bdtLogical);
  auto truth = [&](bool b) {
    Value.SetAsBoolean(b);
    return &Value;
  };
  switch (Operator) {
    case eoNot: {
      const TCrvVariant* v = Child(0)->GetValue();
      if (v->IsNull()) return &Value;
      return truth(!v->GetAsBoolean());
    }
    case eoAnd:
    case eoOr: {
      // AND: False decides, NULL beats True. OR: True decides, NULL beats False.
      const bool deciding = Operator == eoOr;
      bool unknown = false;
      for (auto& c : Children) {
        const TCrvVariant* v = c->GetValue();
        if (v->IsNull())
          unknown = true;
        else if (v->GetAsBoolean() == deciding)
          return truth(deciding);
      }
      if (unknown) return &Value;
      return truth(!deciding);
    }
    case eoIn:
    case eoNotIn: {
      bool found = false;
      if (TCrvSubqueryTest* subquery = ChildCount() == 2 && Child(1) ? Child(1)->AsSubqueryTest() : nullptr) {
        subquery->TestMembership(*Child(0)->GetValue(), Value);
        if (Value.IsNull()) return &Value;
        found = Value.GetAsBoolean();
      } else {
        const TCrvVariant* tested = Child(0)->GetValue();
        if (tested->IsNull()) return &Value;
        for (Int32 i = 1; i < ChildCount() && !found; ++i)
          found = tested->Compare(*Child(i)->GetValue(), true, true, false) == crEqual;
      }
      Value.Clear(bdtLogical);
      return truth(Operator == eoIn ? found : !found);
    }
    case eoExists: {
      TCrvSubqueryTest* subquery = ChildCount() > 0 && Child(0) ? Child(0)->AsSubqueryTest() : nullptr;
      return truth(subquery && subquery->HasRows());
    }
    case eoBetween:
    case eoNotBetween: {
      const TCrvVariant* v = Child(0)->GetValue();
      const TCrvVariant* low = Child(1)->GetValue();
      const TCrvVariant* high = Child(2)->GetValue();
      if (v->IsNull() || low->IsNull() || high->IsNull()) return &Value;
      const Byte lowCode = v->Compare(*low, true, true, false);
      const Byte highCode = v->Compare(*high, true, true, false);
      const bool inside = (lowCode == crEqual || lowCode == crGreater) && (highCode == crEqual || highCode == crLess);
      return truth(Operator == eoBetween ? inside : !inside);
    }
    case eoLike:
    case eoNotLike: {
      const TCrvVariant* v = Child(0)->GetValue();
      const TCrvVariant* pattern = Child(1)->GetValue();
      if (pattern->IsNull()) return &Value;
      // A NULL value takes the pattern's type and matches as the empty string.
      const TCrvBaseFieldType valueType = v->IsNull() ? pattern->DataType() : v->DataType();
      const TCrvBaseFieldType common = BinaryOperationBaseType(valueType, pattern->DataType(), false);
      if (!IsStringBaseFieldType(common))
        throw ECrvException(30120, u"Not string argument in function '%s'", {u"LIKE"});
      const bool match = Like(*v, *pattern, IsWideStringBaseFieldType(common));
      return truth(Operator == eoLike ? match : !match);
    }
    case eoIsNull: return truth(Child(0)->GetValue()->IsNull());
    case eoIsNotNull: return truth(!Child(0)->GetValue()->IsNull());
    default: throw ECrvException(30116, u"Unknown operator: '%s'", {OperatorName(Operator)});
  }
}

namespace {

// An 8-bit string value's text as it lies in the value (to its first zero character or its
// end), without a copy.
std::string_view AnsiText(const TCrvVariant& value) {
  const auto* text = static_cast<const char*>(value.Data());
  const auto size = static_cast<std::size_t>(value.DataSize());
  const void* zero = std::memchr(text, 0, size);
  return {text, zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - text) : size};
}

bool IsAnsiText(const TCrvVariant& value) {
  return !value.IsNull() && (value.DataType() == bdtString || value.DataType() == bdtChar);
}

}  // namespace

// A NULL value matches as the empty string.
bool TCrvExprNodeBoolean::Like(const TCrvVariant& value, const TCrvVariant& pattern, bool wide) {
  const bool hasEscape = !Escape.empty();
  if (wide) {
    const WideChar escape = hasEscape ? Escape[0] : u'\0';
    const UnicodeString pat = pattern.GetAsWideString();
    if (!likePattern_.IsWide(pat, hasEscape, escape, CaseInsensitive))
      likePattern_.PrepareWide(pat, hasEscape, escape, CaseInsensitive);
    return likePattern_.MatchWide(value.IsNull() ? UnicodeString() : value.GetAsWideString());
  }
  if (hasEscape && (!ansiEscapeKnown_ || ansiEscapeOf_ != Escape[0])) {
    const AnsiString escape = fw::os::WideToAnsi(Escape.substr(0, 1));
    ansiEscape_ = escape.empty() ? '\0' : escape[0];
    ansiEscapeOf_ = Escape[0];
    ansiEscapeKnown_ = true;
  }
  const AnsiChar escape = hasEscape ? ansiEscape_ : '\0';
  // Text values are read where they lie; others are converted first.
  if (IsAnsiText(pattern)) {
    const std::string_view pat = AnsiText(pattern);
    if (!likePattern_.IsAnsi(pat, hasEscape, escape, CaseInsensitive))
      likePattern_.PrepareAnsi(pat, hasEscape, escape, CaseInsensitive);
  } else {
    const AnsiString pat = pattern.GetAsAnsiString();
    if (!likePattern_.IsAnsi(pat, hasEscape, escape, CaseInsensitive))
      likePattern_.PrepareAnsi(pat, hasEscape, escape, CaseInsensitive);
  }
  if (value.IsNull()) return likePattern_.MatchAnsi({});
  if (IsAnsiText(value)) return likePattern_.MatchAnsi(AnsiText(value));
  return likePattern_.MatchAnsi(value.GetAsAnsiString());
}

TCrvExprNodeField* TCrvExprNodeBoolean::IndexField() const {
  if ((Operator != eoIsNull && Operator != eoIsNotNull) || ChildCount() != 1) return nullptr;
  return FieldOfOperand(Child(0));
}

TCrvExprNodeField* TCrvExprNodeBoolean::BetweenField() const {
  if (Operator != eoBetween || ChildCount() != 3 || PartialCompare) return nullptr;
  TCrvExprNodeField* field = AsField(Child(0));
  if (!field || field->IsOuterReference) return nullptr;
  for (Int32 i = 1; i <= 2; ++i)
    if (!IsIndexableValueOperand(Child(i)) || IsNullWord(Child(i))) return nullptr;
  return field;
}

namespace {

bool IsIntegerType(TCrvBaseFieldType type) { return type >= bdtShortInt && type <= bdtCardinal; }

// Whether an integer fits the integer field type, so that it becomes a key unchanged.
bool FitsIntegerType(Int64 v, TCrvBaseFieldType type) {
  switch (type) {
    case bdtShortInt: return v >= -128 && v <= 127;
    case bdtSmallInt: return v >= -32768 && v <= 32767;
    case bdtInteger: return v >= INT32_MIN && v <= INT32_MAX;
    case bdtByte: return v >= 0 && v <= 255;
    case bdtWord: return v >= 0 && v <= 65535;
    case bdtCardinal: return v >= 0 && v <= static_cast<Int64>(UINT32_MAX);
    default: return true;
  }
}

bool IsAnsiStringType(TCrvBaseFieldType type) { return type == bdtChar || type == bdtString; }

// The column types whose keys NumberBecomesKey vouches for.
bool IsKeyNumberType(TCrvBaseFieldType type) { return IsIntegerType(type) || type == bdtSingle || type == bdtDouble; }

// Whether a value becomes a key of the number column type unchanged, so that the key sorts
// against every value of the column as the value itself compares with it. A number beyond
// the type's range, a fraction against a whole-number column or digits the type would
// round away would make a key that is another number (40000 a SMALLINT of -25536, 2.5 an
// INTEGER of 2); a value that is no number would be converted by other rules than the
// comparison's. NULL is no number either.
bool NumberBecomesKey(const TCrvVariant& value, TCrvBaseFieldType type) {
  if (value.IsNull()) return false;
  const TCrvBaseFieldType got = value.DataType();
  // The widest whole number a double (or a single) holds without a gap below it.
  const Int64 exact = type == bdtSingle ? Int64{1} << 24 : Int64{1} << 53;
  if (IsIntegerType(got)) {
    const Int64 v = value.GetAsLargeInt();
    return IsIntegerType(type) ? FitsIntegerType(v, type) : v >= -exact && v <= exact;
  }
  if (got != bdtSingle && got != bdtDouble && got != bdtCurrency) return false;
  const double v = value.GetAsDouble();
  if (!std::isfinite(v)) return false;
  if (type == bdtDouble) return true;
  if (type == bdtSingle) return static_cast<double>(static_cast<float>(v)) == v;
  // 2^63 is the first double beyond the 64-bit range; every double from 2^53 up is whole.
  constexpr double kBeyond = 9223372036854775808.0;
  return v == std::trunc(v) && v >= -kBeyond && v < kBeyond && FitsIntegerType(static_cast<Int64>(v), type);
}

// Whether the text v comes out whole as the key of field's text column: a text longer
// than the column is cut to the key of a shorter one, and a character the column's code
// page lacks is changed; either key would find rows the comparison does not match (a text
// longer than the column matches no row of it).
bool TextKeyFits(const TCrvVariant& v, const TCrvExprNodeField& field) {
  if (v.IsNull() || !v.IsString()) return false;
  if (IsAnsiStringType(field.BaseType) && !IsAnsiStringType(v.DataType())) {
    const UnicodeString text = v.GetAsWideString();
    const AnsiString bytes = fw::os::WideToAnsi(text);
    return static_cast<Int32>(bytes.size()) <= field.DataSize && fw::os::AnsiToWide(bytes) == text;
  }
  // Code page text into a UTF-16 column takes at most one character for each byte.
  return v.GetStringLength() <= field.DataSize;
}

}  // namespace

bool TCrvExprNodeBoolean::BetweenBoundsServe(const TCrvExprNodeField& field, const TCrvIndexDef& index) {
  // A scan between both ends takes the range for the BETWEEN itself, so each bound must
  // become a key that sorts as the bound does against every value of the column (one
  // end alone only narrows the rows, which the BETWEEN still tests). A bound that would
  // change on the way (a conversion, a cut string, a character the column cannot hold)
  // or could fail to convert leaves the rows to the scan, whose results and errors the
  // BETWEEN has always had.
  const TCrvBaseFieldType type = field.BaseType;
  const bool isString = IsStringBaseFieldType(type);
  // BETWEEN compares text without regard to case: only such an index orders it alike.
  if (isString && !index.GetColumn(0)->CaseInsensitive) return false;
  for (Int32 i = 1; i <= 2; ++i) {
    TCrvExprNode* bound = Child(i);
    const TCrvVariant* v = bound->GetValue();
    if (!v || v->IsNull()) return false;
    const TCrvBaseFieldType got = v->DataType();
    if (isString) {
      if (!IsStringBaseFieldType(got) || !TextKeyFits(*v, field)) return false;
    } else if (IsKeyNumberType(type)) {
      if (!NumberBecomesKey(*v, type)) return false;
    } else if (got != type || IsBlobBaseFieldType(type) || type == bdtBytes || type == bdtVarBytes) {
      return false;
    }
  }
  return true;
}

bool TCrvExprNodeBoolean::IsIndexUsable(Int32 column, TCrvScanKind kind, Int32 owner, const TCrvIndexDef& index) {
  if (Operator == eoBetween) {
    TCrvExprNodeField* field = BetweenField();
    return field && column == 0 && ColumnAccepts(*field, column, kind, owner, index, false) &&
           BetweenBoundsServe(*field, index);
  }
  TCrvExprNodeField* field = IndexField();
  return field && ColumnAccepts(*field, column, kind, owner, index, Operator == eoIsNull);
}

void TCrvExprNodeBoolean::CreateScanCondition(TCrvScanSearchConditionArray& conditions, const TCrvIndexDef& index,
                                              TCrvExpression* expression) {
  if (Operator == eoBetween) {
    TCrvExprNodeField* field = BetweenField();
    if (!field || !field->Cursor) throw ECrvException(20254, u"Pointer is nil");
    if (index.GetColumnCount() == 0) throw ECrvException(20255, u"Invalid index for search");
    // The two ends of the range, each covering the node: the scan leaves the node out only
    // when it runs between both ends (see RemoveScanConditionNodes).
    const Byte ends[2] = {eoGreaterOrEqual, eoLessOrEqual};
    for (Int32 i = 0; i < 2; ++i) {
      auto condition = std::make_unique<TCrvScanSearchCondition>();
      InitIndexCondition(*condition, *field->Cursor, index, ends[i]);
      AddScanKeyValue(*Child(1 + i)->GetValue(), *field->Cursor, *condition, expression, field->FieldNo);
      conditions.Adopt(std::move(condition));
    }
    return;
  }
  TCrvExprNodeField* field = IndexField();
  if (!field || !field->Cursor) throw ECrvException(20254, u"Pointer is nil");
  if (index.GetColumnCount() == 0) throw ECrvException(20255, u"Invalid index for search");
  // Built in place and handed over: a copy would copy its key buffer once more.
  auto condition = std::make_unique<TCrvScanSearchCondition>();
  InitIndexCondition(*condition, *field->Cursor, index, Operator);
  AddScanKeyValue(TCrvVariant(), *field->Cursor, *condition, expression, field->FieldNo);
  conditions.Adopt(std::move(condition));
}

void TCrvExprNodeBoolean::AddToScanCondition(TCrvScanSearchCondition& condition, const TCrvIndexDef&,
                                             TCrvExpression* expression) {
  if (Operator == eoBetween) return;  // a range serves only the first column
  TCrvExprNodeField* field = IndexField();
  if (!field || !field->Cursor) throw ECrvException(20254, u"Pointer is nil");
  AddScanKeyValue(TCrvVariant(), *field->Cursor, condition, expression, field->FieldNo);
}

// ---- TCrvExprNodeComparison -----------------------------------------------------------

TCrvExprNodeComparison::TCrvExprNodeComparison(Byte op, bool partialCompare, bool caseInsensitive,
                                               bool nullsNeverMatch, TCrvExprNodePtr right, TCrvExprNodePtr left)
    : TCrvExprNode(op, partialCompare, caseInsensitive, std::move(right), std::move(left)),
      NullsNeverMatch(nullsNeverMatch) {
  exactKind_ = kExactKind;
}

TCrvExprNodeComparison::TCrvExprNodeComparison(Byte op, bool partialCompare, bool caseInsensitive,
                                               bool nullsNeverMatch)
    : TCrvExprNode(op, partialCompare, caseInsensitive), NullsNeverMatch(nullsNeverMatch) {
  exactKind_ = kExactKind;
}

TCrvExprNodePtr TCrvExprNodeComparison::CopyParsed(const TCrvParsedCopy& copy) const {
  // Built without operands: the copy's vector is sized once for the copied children.
  auto node = std::make_unique<TCrvExprNodeComparison>(Operator, PartialCompare, CaseInsensitive, NullsNeverMatch);
  node->Quantifier = Quantifier;
  if (!CopyParsedInto(*node, copy)) return nullptr;
  return node;
}

bool TCrvExprNodeComparison::CopyParsedOver(TCrvExprNode& node, const TCrvParsedCopy& copy) const {
  auto* own = ExactNode<TCrvExprNodeComparison>(&node);
  if (!own) return false;
  own->NullsNeverMatch = NullsNeverMatch;
  own->Quantifier = Quantifier;
  // The value is the result of the last evaluation, each one writing it before it is read:
  // the block of the truth value serves the next result.
  return CopyParsedOverShared(*own, copy, true);
}

void TCrvExprNodeComparison::Prepare() {
  if (ChildCount() != 2) return;
  TCrvExprNodeField* field = AsField(Child(0));
  auto* constant = ExactNode<TCrvExprNodeConst>(Child(1));
  if (!field) {
    field = AsField(Child(1));
    constant = ExactNode<TCrvExprNodeConst>(Child(0));
  }
  if (!field || !constant || field->AdvancedType == adtUnknown) return;
  const TCrvAdvancedFieldType t = field->AdvancedType;
  if ((t == adtChar || t == adtString || t == adtGuid) && constant->Value.IsWideString())
    // Only text that survives the code page becomes 8-bit: a lossy conversion would make
    // characters the field cannot hold compare equal to '?'.
    constant->Value.NarrowWideString();
}

TCrvVariant* TCrvExprNodeComparison::GetValue() {
  if (Quantifier != 0) {
    TCrvSubqueryTest* subquery = ChildCount() > 1 && Child(1) ? Child(1)->AsSubqueryTest() : nullptr;
    const bool result =
        subquery && subquery->TestQuantified(*Child(0)->GetValue(), Operator, Quantifier, NullsNeverMatch);
    Value.Clear(bdtLogical);
    Value.SetAsBoolean(result);
    return &Value;
  }
  if (Operator < eoEqual || Operator > eoLessOrEqual)
    throw ECrvException(30117, u"Unknown operator: '%s'", {OperatorName(Operator)});
  const TCrvVariant* left = Child(0)->GetValue();
  const TCrvVariant* right = Child(1)->GetValue();
  bool result = false;
  // The word NULL stands for no value at all: nothing compares with it, also where a NULL
  // field otherwise equals a NULL (use IS NULL for that).
  // A NULL word's value is NULL: two values that are not NULL are no NULL words.
  Byte code = crEqual;
  const bool integers = CompareIntegers(*left, *right, code);
  if (integers || (!IsNullWord(Child(0)) && !IsNullWord(Child(1)))) {
    if (!integers) code = left->Compare(*right, NullsNeverMatch, CaseInsensitive, PartialCompare);
    switch (Operator) {
      case eoEqual: result = code == crEqual; break;
      case eoNotEqual:
        result = NullsNeverMatch ? (code == crLess || code == crGreater) : code != crEqual;
        break;
      case eoGreater: result = code == crGreater; break;
      case eoLess: result = code == crLess; break;
      case eoGreaterOrEqual: result = code == crEqual || code == crGreater; break;
      default: result = code == crEqual || code == crLess; break;
    }
  }
  // A comparison runs once per row of a scan: the result's block stays from one row to
  // the next, and only a value of another kind is cleared first.
  if (Value.DataType() != bdtLogical || Value.IsReference()) Value.Clear(bdtLogical);
  Value.SetAsBoolean(result);
  return &Value;
}

bool TCrvExprNodeComparison::FindIndexOperands(TCrvExprNodeField*& field, TCrvExprNode*& value) {
  field = nullptr;
  value = nullptr;
  if (ChildCount() != 2 || Quantifier != 0) return false;
  TCrvExprNode* left = Child(0);
  TCrvExprNode* right = Child(1);
  // A column of the scanned data and a constant, the usual shape, settled by the classes
  // alone: what the general steps below give for it.
  if (ExactNode<TCrvExprNodeConst>(right)) {
    if (TCrvExprNodeField* f = AsField(left); f && !f->IsOuterReference) {
      field = f;
      value = right;
      return true;
    }
  } else if (ExactNode<TCrvExprNodeConst>(left)) {
    if (TCrvExprNodeField* f = AsField(right); f && !f->IsOuterReference) {
      field = f;
      value = left;
      return true;
    }
  }
  if (IsIndexableValueOperand(right))
    value = right;
  else if (IsIndexableValueOperand(left))
    value = left;
  TCrvExprNode* fieldOperand = nullptr;
  if (IsIndexableFieldOperand(left)) fieldOperand = left;
  if (IsIndexableFieldOperand(right)) fieldOperand = right;
  if (!value || !fieldOperand || value == fieldOperand) {
    value = nullptr;
    return false;
  }
  if (!AsField(fieldOperand)) {
    // UPPER(f) = 'X' can use a case-insensitive index on f only when 'X' is its own upper
    // case (LOWER alike).
    const TCrvVariant* v = value->GetValue();
    bool fits = !v->IsNull() && v->IsString();
    if (fits) {
      const UnicodeString text = v->GetAsWideString();
      fits = text == (fieldOperand->Operator == eoUpper ? UpperCaseWide(text) : LowerCaseWide(text));
    }
    if (!fits) {
      value = nullptr;
      return false;
    }
  }
  field = FieldOfOperand(fieldOperand);
  return true;
}

bool TCrvExprNodeComparison::IsIndexUsable(Int32 column, TCrvScanKind kind, Int32 owner, const TCrvIndexDef& index) {
  TCrvExprNodeField* field;
  TCrvExprNode* value;
  if (!FindIndexOperands(field, value)) return false;
  return OperandsServe(field, value, column, kind, owner, index);
}

bool TCrvExprNodeComparison::OperandsServe(TCrvExprNodeField* field, TCrvExprNode* value, Int32 column,
                                           TCrvScanKind kind, Int32 owner, const TCrvIndexDef& index) {
  // A key of NULL would find the NULL rows the word NULL must never match.
  if (IsNullWord(value)) return false;
  if (!ColumnAccepts(*field, column, kind, owner, index, Operator == eoEqual)) return false;
  if (IsBlobBaseFieldType(field->BaseType)) return false;
  const bool isString = IsStringBaseFieldType(field->BaseType);
  // UPPER(f) = 'AB' holds exactly where f equals 'AB' ignoring case: a case-insensitive
  // index on f finds those rows. It does not order f as a comparison of the upper-cased
  // text orders it ('a_' sorts before 'ab' there, 'A_' after 'AB' here), so a range asked
  // with case serves from it only when the comparison itself ignores case.
  const bool caseMapped = field != Child(0) && field != Child(1);
  if (caseMapped) {
    if (!index.GetColumn(column)->CaseInsensitive || (!CaseInsensitive && Operator != eoEqual)) return false;
  } else if (isString && index.GetColumn(column)->CaseInsensitive != CaseInsensitive) {
    return false;
  }
  if (PartialCompare) return false;
  if (Operator == eoNotEqual || Operator < eoEqual || Operator > eoLessOrEqual) return false;
  // The value becomes the key as the cursor writes it into the column's type, and the
  // comparison leaves the rows' test when the scan holds it: only a key that sorts as the
  // value compares serves. A NULL (from an outer row, say) would find the NULL keys, which
  // a comparison that never matches NULL must not hand out; the rows' test, false for
  // every row, stays instead.
  const TCrvBaseFieldType type = field->BaseType;
  if (NullsNeverMatch || IsKeyNumberType(type)) {
    const TCrvVariant* v = value->GetValue();
    if (v->IsNull()) return !NullsNeverMatch;
    if (IsKeyNumberType(type) && !NumberBecomesKey(*v, type)) return false;
  }
  // A text key is the value's own text, whatever the width its column or expression is
  // declared with: a text that fits the column whole (each row's own, asked whenever its
  // scan is set up) serves; one that does not fit is never cut, and its row is left to the
  // rows' test, which finds no match for it.
  if (isString) {
    const TCrvVariant* v = value->GetValue();
    if (v->IsString() && !v->IsNull() && !TextKeyFits(*v, *field)) return false;
  }
  // A key computed from the row under test serves a number column (whose key the value
  // was vouched for above) or a text column with a text that survives its code page, as
  // a text constant does; other conversions are left to the rows' test.
  if (!ExactNode<TCrvExprNodeConst>(value) && !AsField(value)) {
    if (IsKeyNumberType(type)) return true;
    if (!isString) return false;
    const TCrvVariant* v = value->GetValue();
    if (v->IsNull() || !v->IsString()) return false;
  }
  return true;
}

void TCrvExprNodeComparison::CreateScanCondition(TCrvScanSearchConditionArray& conditions, const TCrvIndexDef& index,
                                                 TCrvExpression* expression) {
  TCrvExprNodeField* field;
  TCrvExprNode* value;
  if (!FindIndexOperands(field, value)) throw ECrvException(20055, u"Pointer is nil");
  CreateScanCondition(field, value, conditions, index, expression);
}

void TCrvExprNodeComparison::OfferScanConditions(TCrvIndexDefs& indexDefs, TCrvScanSearchConditionArray& conditions,
                                                 Int32 owner, TCrvExpression* expression) {
  // The operands once for every index: finding them is most of asking one index.
  TCrvExprNodeField* field;
  TCrvExprNode* value;
  if (!FindIndexOperands(field, value)) return;
  for (Int32 i = 0; i < indexDefs.GetCount(); ++i) {
    const TCrvIndexDef& index = *indexDefs.GetItem(i);
    if (OperandsServe(field, value, 0, skNone, owner, index))
      CreateScanCondition(field, value, conditions, index, expression);
  }
}

Byte TCrvExprNodeComparison::IndexOperator(const TCrvExprNode* value) const {
  // 5 > F asks what F < 5 asks.
  if (value != Child(0)) return Operator;
  switch (Operator) {
    case eoGreater: return eoLess;
    case eoLess: return eoGreater;
    case eoGreaterOrEqual: return eoLessOrEqual;
    case eoLessOrEqual: return eoGreaterOrEqual;
    default: return Operator;
  }
}

bool TCrvExprNodeComparison::NeedsNotNullEnd() {
  if (!NullsNeverMatch) return false;
  TCrvExprNodeField* field;
  TCrvExprNode* value;
  if (!FindIndexOperands(field, value)) return false;
  const Byte op = IndexOperator(value);
  return op == eoLess || op == eoLessOrEqual;
}

void TCrvExprNodeComparison::CreateScanCondition(TCrvExprNodeField* field, TCrvExprNode* value,
                                                 TCrvScanSearchConditionArray& conditions, const TCrvIndexDef& index,
                                                 TCrvExpression* expression) {
  if (!field->Cursor) throw ECrvException(20054, u"Pointer is nil");
  if (index.GetColumnCount() == 0) throw ECrvException(20057, u"Invalid index for search");
  ++ScanConditionsMade;
  const Byte op = IndexOperator(value);
  // Built in place and handed over: a copy would copy its key buffer once more.
  auto condition = std::make_unique<TCrvScanSearchCondition>();
  InitIndexCondition(*condition, *field->Cursor, index, op);
  AddScanKeyValue(*value->GetValue(), *field->Cursor, *condition, expression, field->FieldNo);
  conditions.Adopt(std::move(condition));
  if (NullsNeverMatch && (op == eoLess || op == eoLessOrEqual)) {
    // NULL keys sort below every value, where an upper bound alone would take them in, and
    // this comparison never matches NULL: the range's other end is the first key that is
    // not NULL, as for IS NOT NULL. The node leaves the tree only for a scan between both
    // ends (see RemoveScanConditionNodes).
    auto notNull = std::make_unique<TCrvScanSearchCondition>();
    InitIndexCondition(*notNull, *field->Cursor, index, eoIsNotNull);
    AddScanKeyValue(TCrvVariant(), *field->Cursor, *notNull, expression, field->FieldNo);
    conditions.Adopt(std::move(notNull));
  }
}

void TCrvExprNodeComparison::AddToScanCondition(TCrvScanSearchCondition& condition, const TCrvIndexDef&,
                                                TCrvExpression* expression) {
  TCrvExprNodeField* field;
  TCrvExprNode* value;
  if (!FindIndexOperands(field, value)) throw ECrvException(20055, u"Pointer is nil");
  if (!field->Cursor) throw ECrvException(20054, u"Pointer is nil");
  AddScanKeyValue(*value->GetValue(), *field->Cursor, condition, expression, field->FieldNo);
}

bool TCrvExprNodeComparison::IsJoinEquality(TCrvAO* ao, TCrvAO* otherAO) {
  if (Operator != eoEqual || Quantifier != 0 || ChildCount() != 2 || !ao || !otherAO) return false;
  TCrvExprNodeField* left = AsField(Child(0));
  TCrvExprNodeField* right = AsField(Child(1));
  if (!left || !right || left->IsOuterReference || right->IsOuterReference) return false;
  auto locate = [&](TCrvExprNodeField& f, Int32 code, TCrvAO*& where) {
    const Int32 inFirst = ao->FindFields(f.FieldName, f.TableName, true, nullptr, false, false);
    const Int32 inSecond = otherAO->FindFields(f.FieldName, f.TableName, true, nullptr, false, false);
    if (inFirst + inSecond > 1) throw ECrvException(code, u"Ambiguous field reference to '%s'", {f.FieldName});
    where = inFirst == 1 ? ao : inSecond == 1 ? otherAO : nullptr;
  };
  TCrvAO* leftAO;
  TCrvAO* rightAO;
  locate(*left, 10404, leftAO);
  locate(*right, 10405, rightAO);
  return leftAO && rightAO && leftAO != rightAO;
}

// ---- TCrvExprNodeDateFunction ---------------------------------------------------------

const fw::TFormatSettings& TCrvExprNodeDateFunction::RegionalSettings() {
  static const fw::TFormatSettings settings = fw::TFormatSettings::Create();
  return settings;
}

TCrvExprNodeDateFunction::TCrvExprNodeDateFunction(Byte op) : TCrvExprNode(op, false, true) {}

TCrvExprNodeDateFunction::TCrvExprNodeDateFunction(Byte op, const UnicodeString& format, TCrvExprNodePtr operand)
    : TCrvExprNode(op, false, true, std::move(operand)), Formatter(std::make_unique<TDateFormater>(format)) {}

TCrvExprNodeDateFunction::TCrvExprNodeDateFunction(TCrvExprNodePtr operand, TDatePart datePart)
    : TCrvExprNode(eoExtract, false, true, std::move(operand)), DatePart(datePart) {}

TCrvVariant* TCrvExprNodeDateFunction::GetValue() {
  switch (Operator) {
    case eoCurrentTimeStamp:
      Value.Clear(bdtDateTime);
      Value.SetAsDateTime(fw::Now());
      return &Value;
    case eoCurrentDate:
      Value.Clear(bdtDate);
      Value.SetAsDate(fw::Now());
      return &Value;
    case eoCurrentTime:
      Value.Clear(bdtTime);
      Value.SetAsTime(fw::Now());
      return &Value;
    default: break;
  }
  if (Operator < eoToDate || Operator > eoExtract || ChildCount() < 1)
    throw ECrvException(30130, u"Unknown operator: '%s'", {OperatorName(Operator)});
  const TCrvVariant* operand = Child(0)->GetValue();
  if (Operator == eoToDate) {
    Value.Clear(bdtDateTime);
    if (operand->IsNull()) return &Value;
    const TDateTime dt = Formatter->ParseDateTime(fw::os::AnsiToWide(operand->GetAsAnsiString()));
    const double days = std::trunc(dt);
    if (days == 0) {
      // Time only (a result of exactly 0 goes on to a date).
      Value.Clear(dt == 0 ? bdtDate : bdtTime);
      if (dt == 0)
        Value.SetAsDate(dt);
      else
        Value.SetAsTime(dt);
    } else if (dt == days) {
      Value.Clear(bdtDate);
      Value.SetAsDate(dt);
    } else {
      Value.SetAsDateTime(dt);
    }
    return &Value;
  }
  if (Operator == eoToString) {
    Value.Clear(bdtString);
    if (operand->IsNull()) return &Value;
    Value.SetAsAnsiString(fw::os::WideToAnsi(Formatter->FormatDateTime(operand->GetAsDateTime(), *FormatSettings)));
    return &Value;
  }
  Value.Clear(bdtWord);
  if (operand->IsNull()) return &Value;
  Word part = 0;
  if (DatePart >= dpHour) {
    Word h, m, s, ms;
    fw::DecodeTime(operand->GetAsTime(), h, m, s, ms);
    part = DatePart == dpHour ? h : DatePart == dpMinute ? m : s;
  } else {
    Word y, m, d;
    fw::DecodeDate(operand->GetAsDate(), y, m, d);
    part = DatePart == dpYear ? y : DatePart == dpMonth ? m : d;
  }
  Value.SetAsWord(part);
  return &Value;
}

TCrvAdvancedFieldType TCrvExprNodeDateFunction::GetDataType() {
  switch (Operator) {
    case eoCurrentTimeStamp: return adtDateTime;
    case eoCurrentDate: return adtDate;
    case eoCurrentTime: return adtTime;
    case eoToDate: return Formatter->GetResultDataType();
    case eoToString: return adtString;
    case eoExtract: return adtWord;
    default: throw ECrvException(30287, u"Unknown operator: '%s'", {OperatorName(Operator)});
  }
}

Int32 TCrvExprNodeDateFunction::GetDataSize() {
  return Operator == eoToString && Formatter ? Formatter->GetResultLength(*FormatSettings) : 0;
}

}  // namespace crv
