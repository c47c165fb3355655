// Arithmetic and string-function nodes.
#include <cmath>
#include <random>
#include <typeinfo>

#include "dbengine/core/CrvConst.h"
#include "dbengine/core/CrvDecimalRounding.h"
#include "dbengine/core/CrvWideStrings.h"
#include "dbengine/sql/CrvExprNode.h"
#include "framework/os/Os.h"
#include "framework/rtl/StrUtils.h"

namespace crv {

namespace {

// The rounding mode named by the reserved-word number ROUND's third argument holds;
// drNone for any other word.
TDecimalRoundingMode RoundingModeOfWord(Int32 wordId) {
  // The position in this table is the result: entry i stands for the mode whose value is i + 1, so
  // HALFEVEN gives 1 and RNDUP gives 9. The order must therefore follow the values of
  // TDecimalRoundingMode, and the loop bound must follow the table's length.
  static const char16_t* const words[] = {u"HALFEVEN", u"HALFPOS", u"HALFNEG", u"HALFDOWN", u"HALFUP",
                                          u"RNDNEG",   u"RNDPOS",  u"RNDDOWN", u"RNDUP"};
  for (int i = 0; i < 9; ++i)
    if (FindReservedWord(words[i]) == wordId) return static_cast<TDecimalRoundingMode>(i + 1);
  return drNone;
}

// A whole-number double stored as a 32-bit INTEGER; a value outside its range raises the
// cast error instead of wrapping.
void StoreInteger(TCrvVariant& value, double number) {
  // The test is written as a negated "inside" so that NaN, for which both comparisons are false,
  // raises too. 2147483648.0 raises, while -2147483648.0 still passes; converting an outside value
  // to Int32 would be undefined.
  if (!(number >= -2147483648.0 && number <= 2147483647.0))
    throw ECrvException(30051, u"Cannot cast from '%s' to '%s'",
                        {BaseFieldTypeName(bdtDouble), BaseFieldTypeName(bdtInteger)});
  value.Clear(bdtInteger);
  value.SetAsInteger(static_cast<Int32>(number));
}

// The number comes by value, so the argument it was computed from has been read before Clear
// touches the result.
void StoreDouble(TCrvVariant& value, double number) {
  value.Clear(bdtDouble);
  value.SetAsDouble(number);
}

Int32 RandomBelow(Int32 range) {
  // Answers zero and negative ranges before the distribution, whose lower bound must not exceed
  // its upper one.
  if (range <= 0) return 0;
  // One generator per thread, seeded at the thread's first call: no lock is needed, and the
  // sequence differs from run to run.
  static thread_local std::minstd_rand generator{std::random_device{}()};
  // Both ends of the distribution are included, so a range of 6 draws 0 to 5.
  return std::uniform_int_distribution<Int32>(0, range - 1)(generator);
}

}  // namespace

// ---- TCrvExprNodeArithmetic -----------------------------------------------------------

TCrvExprNodeArithmetic::TCrvExprNodeArithmetic(Byte op, std::vector<TCrvExprNodePtr> arguments)
    : TCrvExprNode(op, false, true) {
  Children = std::move(arguments);
}

// Starts from a node with the operator alone and lets CopyParsedInto fill in the rest. When that
// refuses, the partly filled node is freed here and the caller gets null.
TCrvExprNodePtr TCrvExprNodeArithmetic::CopyParsed(const TCrvParsedCopy& copy) const {
  auto node = std::make_unique<TCrvExprNodeArithmetic>(Operator, std::vector<TCrvExprNodePtr>());
  if (!CopyParsedInto(*node, copy)) return nullptr;
  return node;
}

// Evaluates the children and leaves the result in the node's own Value. The returned pointer
// refers to that member, so the next evaluation overwrites what it shows. The type stored here has
// to agree with what GetDataType announces for the same operator.
TCrvVariant* TCrvExprNodeArithmetic::GetValue() {
  auto arg = [&](Int32 i) -> const TCrvVariant& { return *Child(i)->GetValue(); };
  switch (Operator) {
    case eoSum:
      Value.Assign(arg(0), true);
      for (Int32 i = 1; i < ChildCount(); ++i) {
        // a - b is parsed as a + (-b); it is computed as a subtraction, so that b may hold
        // the smallest value of its type when the difference fits.
        TCrvExprNode* term = Child(i);
        // For 10 - 3 the terms are 10 and a negation of 3: the negation is skipped and its operand
        // 3 is subtracted, giving 7. The exact class is compared because a derived node may
        // compute its value differently. A negated first term is not affected; it is evaluated as
        // it stands.
        if (term->Operator == eoNegate && term->ChildCount() == 1 && typeid(*term) == typeid(TCrvExprNodeArithmetic))
          Value.Subtract(*term->Child(0)->GetValue());
        else
          Value.Add(*term->GetValue());
      }
      return &Value;
    case eoNegate:
      Value.Assign(arg(0), true);
      if (!Value.IsNull()) Value.Negate();
      return &Value;
    case eoMultiply:
      Value.Assign(arg(0), true);
      for (Int32 i = 1; i < ChildCount(); ++i) Value.Multiply(arg(i));
      return &Value;
    case eoDivide:
      Value.Assign(arg(0), true);
      Value.Divide(arg(1));
      return &Value;
    case eoAbs:
      // The value keeps its kind of type; NULL stays NULL.
      Value.Assign(arg(0), true);
      // The double serves only to find the sign; the negation works on the value in its own type,
      // so no digits are lost to the conversion.
      if (!Value.IsNull() && Value.GetAsDouble() < 0) Value.Negate();
      return &Value;
    case eoSqr: {
      Value.Assign(arg(0), true);
      Value.Multiply(arg(0));
      return &Value;
    }
    // The trigonometric functions work in radians. Outside its domain the library function returns
    // NaN and does not throw, so the arc cosine of 2 is stored as NaN.
    case eoAcos: StoreDouble(Value, std::acos(arg(0).GetAsDouble())); return &Value;
    case eoAsin: StoreDouble(Value, std::asin(arg(0).GetAsDouble())); return &Value;
    case eoAtan: StoreDouble(Value, std::atan(arg(0).GetAsDouble())); return &Value;
    case eoCos: StoreDouble(Value, std::cos(arg(0).GetAsDouble())); return &Value;
    case eoSin: StoreDouble(Value, std::sin(arg(0).GetAsDouble())); return &Value;
    case eoExp: StoreDouble(Value, std::exp(arg(0).GetAsDouble())); return &Value;
    // This is the natural logarithm: 100 gives about 4.605, not 2.
    case eoLog: StoreDouble(Value, std::log(arg(0).GetAsDouble())); return &Value;
    case eoSqrt: StoreDouble(Value, std::sqrt(arg(0).GetAsDouble())); return &Value;
    case eoPower: {
      // Reading the base in its own statement fixes the order of evaluation, which C++ leaves open
      // between the arguments of one call.
      const double base = arg(0).GetAsDouble();
      StoreDouble(Value, std::pow(base, arg(1).GetAsDouble()));
      return &Value;
    }
    // Rounds toward positive infinity, so -2.5 becomes -2, where eoFloor gives -3. Both go through
    // StoreInteger and raise when the result does not fit an INTEGER.
    case eoCeil: StoreInteger(Value, std::ceil(arg(0).GetAsDouble())); return &Value;
    case eoFloor: StoreInteger(Value, std::floor(arg(0).GetAsDouble())); return &Value;
    case eoRand: {
      const Int32 range = arg(0).GetAsInteger();
      Value.Clear(bdtInteger);
      Value.SetAsInteger(RandomBelow(range));
      return &Value;
    }
    case eoSign: {
      const double d = arg(0).GetAsDouble();
      Value.Clear(bdtInteger);
      Value.SetAsInteger(d < 0 ? -1 : d > 0 ? 1 : 0);
      return &Value;
    }
    case eoRound: {
      const double d = arg(0).GetAsDouble();
      if (ChildCount() == 1) {
        // Without a digits argument the result is an INTEGER and ties go to the even neighbour:
        // 2.5 gives 2 and 3.5 gives 4.
        StoreInteger(Value, DecimalRoundDouble(d, 0, drHalfEven));
        return &Value;
      }
      const Int32 digits = arg(1).GetAsInteger();
      // The third argument arrives as the number of a reserved word, not as text. With two or more
      // arguments the result is a double, even for 0 digits.
      const TDecimalRoundingMode mode = ChildCount() >= 3 ? RoundingModeOfWord(arg(2).GetAsInteger()) : drHalfEven;
      StoreDouble(Value, DecimalRoundDouble(d, digits, mode));
      return &Value;
    }
    default: throw ECrvException(30121, u"Unknown operator: '%s'", {OperatorName(Operator)});
  }
}

// Tells the result type without computing the value. A change to the type GetValue stores for an
// operator must be repeated here.
TCrvAdvancedFieldType TCrvExprNodeArithmetic::GetDataType() {
  switch (Operator) {
    case eoAbs:
    case eoSqr: return ChildCount() > 0 ? Child(0)->GetDataType() : adtUnknown;
    case eoNegate: {
      // The negation of an unsigned integer is signed, in the next wider type (as the
      // value itself becomes): a - b of WORD columns is an INTEGER.
      const TCrvAdvancedFieldType t = TCrvExprNode::GetDataType();
      const TCrvBaseFieldType base = AdvancedToBaseFieldType(t);
      // When negation keeps the base type, t itself is returned, so the advanced type is not
      // exchanged for the one its base type maps back to.
      return NegatedBaseType(base) == base ? t : BaseToAdvancedFieldType(NegatedBaseType(base));
    }
    case eoCeil: case eoFloor: case eoRand: case eoSign: return adtInteger;
    case eoRound: return ChildCount() == 1 ? adtInteger : adtFloat;
    case eoAcos: case eoAsin: case eoAtan: case eoCos: case eoExp: case eoLog: case eoPower: case eoSin:
    case eoSqrt: return adtFloat;
    default: return TCrvExprNode::GetDataType();
  }
}

// ---- TCrvExprNodeStringFunction -------------------------------------------------------

TCrvExprNodeStringFunction::TCrvExprNodeStringFunction(Byte op, std::vector<TCrvExprNodePtr> arguments)
    : TCrvExprNode(op, false, true) {
  Children = std::move(arguments);
}

TCrvExprNodePtr TCrvExprNodeStringFunction::CopyParsed(const TCrvParsedCopy& copy) const {
  // A class derived from this one may hold more than the copy would take.
  if (typeid(*this) != typeid(TCrvExprNodeStringFunction)) return nullptr;
  auto node = std::make_unique<TCrvExprNodeStringFunction>(Operator, std::vector<TCrvExprNodePtr>());
  if (!CopyParsedInto(*node, copy)) return nullptr;
  return node;
}

// The first argument is turned into text in Value, and each case then works on that copy or
// replaces it with a number.
TCrvVariant* TCrvExprNodeStringFunction::GetValue() {
  // Relies on the string operators being numbered without a gap from eoConcat to eoSubstring. An
  // operator inside that range without a case below would return its first argument as text.
  if (Operator < eoConcat || Operator > eoSubstring)
    throw ECrvException(30131, u"Unknown operator: '%s'", {OperatorName(Operator)});
  // This also holds for numbers: the length of the integer 12345 is counted on its text and gives
  // 5.
  Value.Assign(*Child(0)->GetValue(), true);
  if (!Value.IsString()) Value.CastTo(bdtString);
  // Text functions work on UTF-16; an 8-bit value goes back to 8 bits.
  auto setText = [&](const UnicodeString& text) {
    if (Value.IsWideString())
      Value.SetAsWideString(text);
    else
      Value.SetAsAnsiString(fw::os::WideToAnsi(text));
  };
  switch (Operator) {
    case eoConcat:
      for (Int32 i = 1; i < ChildCount(); ++i) Value.Add(*Child(i)->GetValue());
      break;
    case eoUpper:
      if (!Value.IsNull()) setText(UpperCaseWide(Value.GetAsWideString()));
      break;
    case eoLower:
      if (!Value.IsNull()) setText(LowerCaseWide(Value.GetAsWideString()));
      break;
    case eoTrim:
      if (!Value.IsNull()) setText(fw::Trim(Value.GetAsWideString()));
      break;
    case eoLTrim:
      if (!Value.IsNull()) setText(fw::TrimLeft(Value.GetAsWideString()));
      break;
    case eoRTrim:
      if (!Value.IsNull()) setText(fw::TrimRight(Value.GetAsWideString()));
      break;
    case eoLength: {
      // The length is taken before Clear discards the text. NULL counts as 0 here and does not
      // give NULL.
      const Int32 length = Value.IsNull() ? 0 : Value.GetStringLength();
      Value.Clear(bdtInteger);
      Value.SetAsInteger(length);
      break;
    }
    case eoPos: {
      // This is a reference to Value, not a copy, so Value may only be cleared for the result once
      // the search is over.
      const TCrvVariant& sought = Value;
      const TCrvVariant* searched = Child(1)->GetValue();
      Int32 position = 0;
      // One UTF-16 operand is enough to make the search run in UTF-16; two 8-bit operands are
      // compared byte by byte.
      if (sought.IsWideString() || searched->IsWideString()) {
        const UnicodeString s = sought.IsNull() ? UnicodeString() : sought.GetAsWideString();
        const UnicodeString t = searched->IsNull() ? UnicodeString() : searched->GetAsWideString();
        // Searching for an empty text would succeed at offset 0 and report position 1; it is kept
        // out so that empty and NULL give 0. Positions count from 1 and case matters: 'b' in 'abc'
        // gives 2, 'B' gives 0.
        const auto at = s.empty() ? UnicodeString::npos : t.find(s);
        if (at != UnicodeString::npos) position = static_cast<Int32>(at) + 1;
      } else {
        const AnsiString s = sought.IsNull() ? AnsiString() : sought.GetAsAnsiString();
        const AnsiString t = searched->IsNull() ? AnsiString() : searched->GetAsAnsiString();
        const auto at = s.empty() ? AnsiString::npos : t.find(s);
        if (at != AnsiString::npos) position = static_cast<Int32>(at) + 1;
      }
      Value.Clear(bdtInteger);
      Value.SetAsInteger(position);
      break;
    }
    case eoSubstring: {
      Int32 start = Child(1)->GetValue()->GetAsInteger();
      const Int32 length =
          ChildCount() >= 3 ? Child(2)->GetValue()->GetAsInteger() : (Value.IsNull() ? 0 : Value.GetStringLength());
      if (Value.IsNull()) break;
      // A start before the text moves to 1 without shortening the length: start -2 and length 3 on
      // 'abcdef' give 'abc'.
      if (start < 1) start = 1;
      auto cut = [&](auto text) {
        using Text = decltype(text);
        const std::size_t from = static_cast<std::size_t>(start) - 1;
        // A start past the end or a length of zero or less gives an empty text. Without the length
        // test, a negative number would become a huge unsigned one and take the whole rest. A
        // length running past the end is simply cut: start 3, length 5 on 'abc' gives 'c'.
        if (from >= text.size() || length <= 0) return Text();
        return text.substr(from, static_cast<std::size_t>(length));
      };
      if (Value.IsWideString()) {
        const UnicodeString part = cut(Value.GetAsWideString());
        Value.Clear(bdtWideString);
        Value.SetAsWideString(part);
      } else {
        const AnsiString part = cut(Value.GetAsAnsiString());
        // The type is remembered before Clear, so an 8-bit result keeps the type its argument had.
        const TCrvBaseFieldType t = Value.DataType();
        Value.Clear(t);
        Value.SetAsAnsiString(part);
      }
      break;
    }
    default: break;
  }
  return &Value;
}

TCrvAdvancedFieldType TCrvExprNodeStringFunction::GetDataType() {
  switch (Operator) {
    case eoUpper: case eoLower: case eoTrim: case eoLTrim: case eoRTrim: case eoSubstring: {
      // A memo's text of any length stays a memo; a part of a set length is text.
      const TCrvAdvancedFieldType t = Child(0)->GetDataType();
      if (Operator != eoSubstring || ChildCount() < 3) return t == adtFormattedMemo ? adtMemo : t;
      if (t == adtMemo || t == adtFormattedMemo) return adtString;
      if (t == adtWideMemo) return adtWideString;
      return t;
    }
    case eoLength:
    case eoPos: return adtInteger;
    default: return TCrvExprNode::GetDataType();
  }
}

// Asking for the size of a concatenation also changes the tree: children of another type are
// wrapped in casts, and later evaluations run through them.
Int32 TCrvExprNodeStringFunction::GetDataSize() {
  switch (Operator) {
    case eoConcat: {
      const TCrvAdvancedFieldType t = GetDataType();
      Int32 size = 0;
      for (auto& c : Children) {
        // A child that is already a cast is left alone, so repeated calls do not stack one cast on
        // another.
        if (c->GetDataType() != t && !dynamic_cast<TCrvExprNodeCast*>(c.get()))
          c = std::make_unique<TCrvExprNodeCast>(std::move(c), nullptr, t);
        size += c->GetDataSize();
      }
      return size;
    }
    case eoUpper: case eoLower: case eoTrim: case eoLTrim: case eoRTrim:
      // Trimming only shortens and case mapping keeps the length, so the argument's size is
      // enough.
      return Child(0)->GetDataSize();
    case eoSubstring: {
      const Int32 size = Child(0)->GetDataSize();
      // A known argument size is returned even when the requested part is shorter. Only text of
      // size 0 goes on, to the length argument, evaluated at this moment, or to 4096 when there is
      // none.
      if (size != 0 || !IsStringAdvancedFieldType(GetDataType())) return size;
      return ChildCount() >= 3 ? Child(2)->GetValue()->GetAsInteger() : 4096;
    }
    default: return 0;
  }
}

}  // namespace crv
