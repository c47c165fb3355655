// Parameters of SQL statements and stored procedures: named, typed values.
#pragma once

#include <memory>
#include <vector>

#include "framework/db/FieldType.h"
#include "framework/db/Variant.h"
#include "framework/rtl/Objects.h"

namespace fw {

class TField;
class TParams;

enum class TParamType { ptUnknown, ptInput, ptOutput, ptInputOutput, ptResult };

// A parameter. Setting a value through a typed setter also sets DataType (ftInteger,
// ftString, ...); Value keeps the data type. Bound marks a value set by the caller (a
// query leaves bound parameters alone when it takes values from a master).
class TParam : public TPersistent {
 public:
  explicit TParam(TParams* owner = nullptr, const UnicodeString& name = {}, TFieldType dataType = ftUnknown,
                  TParamType paramType = TParamType::ptUnknown);
  ~TParam() override;

  TParams* Collection() const { return owner_; }
  UnicodeString Name;
  TFieldType DataType = ftUnknown;
  TParamType ParamType = TParamType::ptUnknown;
  bool Bound = false;
  Int32 Size = 0;
  Int32 Precision = 0;
  Int32 NumericScale = 0;

  const Variant& Value() const { return value_; }
  // Takes the value; an unknown DataType is taken from the variant's type. An empty
  // variant makes the parameter null and unbound, any other value (null too) bound.
  void SetValue(const Variant& value);
  bool IsNull() const { return value_.IsClear(); }
  // Null, keeping DataType.
  void Clear();

  Int32 AsInteger() const;
  void SetAsInteger(Int32 value);
  Int64 AsLargeInt() const;
  void SetAsLargeInt(Int64 value);
  Word AsWord() const { return static_cast<Word>(AsInteger()); }
  void SetAsWord(Word value);
  Int32 AsSmallInt() const { return AsInteger(); }
  void SetAsSmallInt(Int32 value);
  double AsFloat() const;
  void SetAsFloat(double value);
  double AsCurrency() const { return AsFloat(); }
  void SetAsCurrency(double value);
  bool AsBoolean() const;
  void SetAsBoolean(bool value);
  UnicodeString AsString() const;
  void SetAsString(const UnicodeString& value);
  UnicodeString AsWideString() const { return AsString(); }
  void SetAsWideString(const UnicodeString& value);
  UnicodeString AsMemo() const { return AsString(); }
  void SetAsMemo(const UnicodeString& value);
  TDateTime AsDateTime() const;
  void SetAsDateTime(TDateTime value);
  void SetAsDate(TDateTime value);
  void SetAsTime(TDateTime value);
  // Binary content (ftBlob).
  TBytes AsBlob() const;
  void SetAsBlob(const TBytes& value);
  TBytes AsBytes() const { return AsBlob(); }
  void SetAsBytes(const TBytes& value);

  // A field's type and value (and its name when this one has none).
  void AssignField(const TField* field);
  // From another parameter (everything) or a field (AssignField); nullptr clears.
  void Assign(const TPersistent* source) override;
  // Only the type and value of another parameter.
  void AssignValue(const TParam& source);

 private:
  friend class TParams;
  TParams* owner_;
  Variant value_;
};

class TParams : public TPersistent {
 public:
  TParams();
  ~TParams() override;

  Int32 Count() const { return static_cast<Int32>(items_.size()); }
  TParam* Items(Int32 index) const;  // EListError outside 0..Count-1
  TParam* operator[](Int32 index) const { return Items(index); }
  TParam* AddParam(const UnicodeString& name = {});
  TParam* CreateParam(TFieldType dataType, const UnicodeString& name, TParamType paramType);
  void Delete(Int32 index);
  void Clear();
  bool IsEmpty() const { return items_.empty(); }
  // Names compare without regard to case; the first of several with one name.
  TParam* FindParam(std::u16string_view name) const;
  // EDatabaseError "Parameter '<name>' not found".
  TParam* ParamByName(std::u16string_view name) const;
  // The value of the parameter (";"-separated names give the first one's).
  Variant ParamValue(std::u16string_view name) const { return ParamByName(name)->Value(); }

  // Copies every parameter of another list (Clear first).
  void Assign(const TPersistent* source) override;
  // For each parameter of source: the value and type go to this list's parameters of
  // the same name.
  void AssignValues(const TParams& source);
  // Whether both lists hold the same parameters (names, types, values) in order.
  bool IsEqual(const TParams& other) const;

  // Finds the parameters of an SQL text: a ":" followed by a name (letters, digits, "_",
  // or a double-quoted name), outside quoted text; "::" stands for one colon. With
  // doCreate the list is cleared and gets one ptInput parameter per occurrence (a name
  // used twice gives two parameters). Returns the text with each parameter replaced by
  // "?" (and "::" by ":").
  UnicodeString ParseSQL(std::u16string_view sql, bool doCreate);

 private:
  std::vector<std::unique_ptr<TParam>> items_;
};

}  // namespace fw
