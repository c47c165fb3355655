// Field and index definitions: what a data set's records hold and how its table is
// indexed, before (or without) any field objects.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "framework/db/FieldType.h"
#include "framework/db/Fields.h"
#include "framework/rtl/Objects.h"
#include "framework/rtl/StrUtils.h"
#include "framework/rtl/VectorRoom.h"

namespace fw {

class TDataSet;

enum class TFieldAttribute { faHiddenCol, faReadonly, faRequired, faLink, faUnNamed, faFixed };
using TFieldAttributes = TSet<TFieldAttribute>;

class TFieldDefs;

// One column: its name, type, size (characters of a string, bytes of a byte array,
// digits after the point of a BCD value; 0 for the others) and whether it must have a
// value. FieldNo is its 1-based column number in the records.
class TFieldDef : public TPersistent {
 public:
  TFieldDef(TFieldDefs* owner, const UnicodeString& name, TFieldType dataType, Int32 size, bool required,
            Int32 fieldNo);
  ~TFieldDef() override;

  TFieldDefs* Collection() const { return owner_; }
  const UnicodeString& Name() const { return name_; }
  void SetName(const UnicodeString& value);
  TFieldType DataType() const { return dataType_; }
  void SetDataType(TFieldType value);
  Int32 Size() const { return size_; }
  void SetSize(Int32 value);
  Int32 Precision() const { return precision_; }
  void SetPrecision(Int32 value);
  bool Required() const { return attributes_.Contains(TFieldAttribute::faRequired); }
  void SetRequired(bool value);
  TFieldAttributes Attributes() const { return attributes_; }
  void SetAttributes(TFieldAttributes value);
  Int32 FieldNo() const { return fieldNo_; }
  void SetFieldNo(Int32 value) { fieldNo_ = value; }
  bool InternalCalcField = false;
  // Position in the list.
  Int32 Index() const;

  // A field for this definition in owner's care, bound to the definitions' data set
  // (fkInternalCalc for an internal calculated definition). EDatabaseError
  // "Field '<name>' is of an unknown type" for a type no field class holds.
  TField* CreateField(TComponent* owner);
  // Makes a field of this definition's type what CreateField would make of a new one: its
  // settings put back (TField::ResetSettings), then this definition's. Neither the owner nor
  // the data set is touched.
  void ReuseField(TField& field) const;

  void Assign(const TPersistent* source) override;

 private:
  // The settings CreateField and ReuseField give a field.
  void ApplyTo(TField& field) const;
  friend class TFieldDefs;
  void Changed();

  TFieldDefs* owner_;
  UnicodeString name_;
  TFieldType dataType_;
  Int32 size_;
  Int32 precision_ = 0;
  TFieldAttributes attributes_;
  Int32 fieldNo_;
};

// The column definitions of a data set. Names are unique without regard to case.
// Every change tells the data set (DefChanged) and marks the list updated, so that Update
// does not read the definitions again until the data set says they are out of date.
class TFieldDefs : public TPersistent {
 public:
  explicit TFieldDefs(TDataSet* dataSet);
  ~TFieldDefs() override;

  TDataSet* DataSet() const { return dataSet_; }
  Int32 Count() const { return static_cast<Int32>(items_.size()); }
  // EListError "List index out of bounds (<index>)" outside 0..Count-1.
  // Asked for every definition at every open and bind: inline.
  TFieldDef* Items(Int32 index) const {
    if (index < 0 || index >= Count()) ItemIndexError(index);
    return items_[static_cast<std::size_t>(index)].get();
  }
  TFieldDef* operator[](Int32 index) const { return Items(index); }
  // Appends a definition numbered Count + 1. EDatabaseError "Duplicate field name '<name>'"
  // for a name already there; "Field name missing" for an empty one.
  TFieldDef* Add(const UnicodeString& name, TFieldType dataType, Int32 size = 0, bool required = false);
  TFieldDef* AddFieldDef();
  // Room for count definitions without growing the list again (no change of the list);
  // room that must grow at least doubles.
  void Reserve(Int32 count) { ReserveGrowing(items_, static_cast<size_t>(count > 0 ? count : 0)); }
  void Delete(Int32 index);
  void Clear();
  Int32 IndexOf(std::u16string_view name) const;
  TFieldDef* Find(std::u16string_view name) const;  // EDatabaseError "Field '<name>' not found"
  TFieldDef* FindByName(std::u16string_view name) const;  // nullptr for none
  std::vector<UnicodeString> GetItemNames() const;

  // Reads the definitions from the data set (its InitFieldDefs) unless they are up to date.
  void Update();
  bool Updated() const { return updated_; }
  void SetUpdated(bool value) { updated_ = value; }
  // Ask the data set again on the next Update.
  void Invalidate() { updated_ = false; }
  // The notice and mark of a change, for a caller that found the list already as it would
  // have made it again.
  void NoteRefilled() { Changed(); }
  // Counts the changes of the list and of its definitions (every one that gives the notice):
  // a data set that finds the count as it left it finds the list as it left it.
  std::uint64_t ChangeCount() const { return changeCount_; }

  // From other field definitions: a copy of each.
  void Assign(const TPersistent* source) override;

 private:
  friend class TFieldDef;
  [[noreturn]] static void ItemIndexError(Int32 index);
  void Changed();
  void CheckName(const UnicodeString& name, const TFieldDef* self) const;

  TDataSet* dataSet_;
  std::vector<std::unique_ptr<TFieldDef>> items_;
  bool updated_ = false;
  std::uint64_t changeCount_ = 0;
};

enum class TIndexOption { ixPrimary, ixUnique, ixDescending, ixCaseInsensitive, ixExpression, ixNonMaintained };
// As a bit set: ixPrimary 1, ixUnique 2, ixDescending 4, ixCaseInsensitive 8, ixExpression 16,
// ixNonMaintained 32.
using TIndexOptions = TSet<TIndexOption>;

class TIndexDefs;

// An index: its name, fields ("a;b"), the fields it sorts descending and without regard to
// case, and options.
class TIndexDef : public TPersistent {
 public:
  TIndexDef(TIndexDefs* owner, const UnicodeString& name, const UnicodeString& fields, TIndexOptions options);
  ~TIndexDef() override;

  TIndexDefs* Collection() const { return owner_; }
  UnicodeString Name;
  UnicodeString Fields;
  UnicodeString DescFields;
  UnicodeString CaseInsFields;
  UnicodeString Expression;
  UnicodeString Source;
  TIndexOptions Options;
  Int32 GroupingLevel = 0;
  // The fields when the index has them, else its expression.
  UnicodeString FieldExpression() const { return Options.Contains(TIndexOption::ixExpression) ? Expression : Fields; }

  void Assign(const TPersistent* source) override;

 private:
  TIndexDefs* owner_;
};

class TIndexDefs : public TPersistent {
 public:
  explicit TIndexDefs(TDataSet* dataSet);
  ~TIndexDefs() override;

  TDataSet* DataSet() const { return dataSet_; }
  Int32 Count() const { return static_cast<Int32>(items_.size()); }
  TIndexDef* Items(Int32 index) const;  // EListError outside 0..Count-1
  TIndexDef* operator[](Int32 index) const { return Items(index); }
  TIndexDef* Add(const UnicodeString& name, const UnicodeString& fields, TIndexOptions options = {});
  TIndexDef* AddIndexDef();
  void Delete(Int32 index);
  void Clear();
  Int32 IndexOf(std::u16string_view name) const;  // names compare without regard to case
  TIndexDef* Find(std::u16string_view name) const;  // EDatabaseError "Index '<name>' not found"
  TIndexDef* FindByName(std::u16string_view name) const;  // nullptr for none
  // The first index whose leading fields are these ("a;b", blanks around names ignored,
  // names without regard to case) and, when caseInsensitive, that sorts without regard
  // to case; nullptr for none. An empty list finds nothing.
  TIndexDef* GetIndexForFields(std::u16string_view fields, bool caseInsensitive = false) const;
  // The same, raising EDatabaseError "No index for fields '<fields>'" for none.
  TIndexDef* FindIndexForFields(std::u16string_view fields) const;
  std::vector<UnicodeString> GetItemNames() const;

  // Reads the definitions from the data set (its UpdateIndexDefs) unless up to date.
  void Update();
  bool Updated() const { return updated_; }
  void SetUpdated(bool value) { updated_ = value; }
  void Invalidate() { updated_ = false; }

  void Assign(const TPersistent* source) override;

 private:
  friend class TIndexDef;
  void Changed();

  TDataSet* dataSet_;
  std::vector<std::unique_ptr<TIndexDef>> items_;
  bool updated_ = false;
};

// Field lists: the names between ";" separators, blanks around them dropped, empty names
// skipped.
std::vector<UnicodeString> SplitFieldNames(std::u16string_view fields);

}  // namespace fw
