// Advanced field and index definitions: everything the engine can store about a column or
// an index (exact engine types, default and bound values, auto-increment settings, BLOB
// compression, index column options and indexed sizes), which a program fills to create a
// table; and the conversions between them, the framework's field and index definitions and
// the engine's schema definitions, including the PRIMARY KEY and UNIQUE constraints that
// indexes imply and the NOT NULL and CHECK constraints that field settings imply.
#pragma once

#include <memory>
#include <vector>

#include "dbengine/core/CrvDefinitionLists.h"
#include "dbengine/core/CrvDefinitions.h"
#include "dbengine/core/CrvVariant.h"
#include "framework/db/FieldDefs.h"
#include "framework/rtl/Objects.h"

namespace fw {
class TDataSet;
}

namespace crv {

using fw::Byte;
using fw::Int32;
using fw::Int64;
using fw::UnicodeString;

// Default indexed size of an index column whose size is not given.
inline constexpr Int32 kCrvDefaultMaxIndexedSize = 20;
// Width of a GUID column (braced text form).
inline constexpr Int32 kCrvGuidSize = 38;

class TCrvAdvFieldDef : public fw::TObject {
 public:
  // Copies every field (values by value).
  void Assign(const TCrvAdvFieldDef& source);

  UnicodeString Name;
  // The column's object id in its table (filled when read from a table).
  Int32 FieldNo = -1;
  // Engine field type code (TCrvAdvancedFieldType).
  Byte DataType = 0;
  bool Required = false;
  Int32 Size = 0;
  TCrvVariant DefaultValue;
  // Bounds of a CHECK constraint; null ones do not restrict.
  TCrvVariant MinValue;
  TCrvVariant MaxValue;
  Int64 AutoincIncrement = 1;
  Int64 AutoincInitialValue = 0;
  Int64 AutoincMinValue = 0;
  Int64 AutoincMaxValue = INT64_MAX;
  bool AutoincCycled = false;
  Byte BlobCompressionAlgorithm = 0;  // 0 none, 1 zlib, 2 bzip2, 3 PPM
  Byte BlobCompressionMode = 0;       // level 1-9
  Int32 BlobBlockSize = kCrvDefaultBlobBlockSize;
};

class TCrvAdvFieldDefs : public fw::TObject {
 public:
  TCrvAdvFieldDefs();
  ~TCrvAdvFieldDefs() override;

  TCrvAdvFieldDef* Add(const UnicodeString& name, Byte dataType, Int32 size = 0, bool required = false,
                       Byte blobCompressionAlgorithm = 0, Byte blobCompressionMode = 0);
  TCrvAdvFieldDef* AddNew();
  // Room for count definitions without growing the list again.
  void Reserve(Int32 count) { items_.reserve(static_cast<std::size_t>(count > 0 ? count : 0)); }
  // The first definition of that name (case-insensitive in the user's locale); ECrvException
  // 30349 "Field '%s' not found" when none.
  void Delete(const UnicodeString& name);
  // The first definition whose upper-cased name equals the upper-cased name; null when none.
  TCrvAdvFieldDef* Find(const UnicodeString& name) const;
  void Clear();
  Int32 Count() const { return static_cast<Int32>(items_.size()); }
  TCrvAdvFieldDef* Items(Int32 index) const { return items_.at(static_cast<std::size_t>(index)).get(); }
  TCrvAdvFieldDef* operator[](Int32 index) const { return Items(index); }
  // Clear, then a copy of each of source's definitions in order.
  void Assign(const TCrvAdvFieldDefs& source);
  // Exchanges the definitions of the two lists.
  void Swap(TCrvAdvFieldDefs& other) noexcept { items_.swap(other.items_); }

 private:
  std::vector<std::unique_ptr<TCrvAdvFieldDef>> items_;
};

class TCrvAdvIndexDef : public fw::TObject {
 public:
  void Assign(const TCrvAdvIndexDef& source);

  UnicodeString Name;
  // Field lists: names separated by ";" or ",".
  UnicodeString Fields;
  UnicodeString DescFields;
  UnicodeString CaseInsFields;
  fw::TIndexOptions Options;
  // An index the engine made for a query.
  bool Temporary = false;
  // Decimal sizes in the order of Fields; missing or empty entries mean 20.
  UnicodeString MaxIndexedSizes;
};

class TCrvAdvIndexDefs : public fw::TObject {
 public:
  explicit TCrvAdvIndexDefs(fw::TDataSet* dataSet = nullptr);
  ~TCrvAdvIndexDefs() override;

  fw::TDataSet* DataSet() const { return dataSet_; }
  TCrvAdvIndexDef* Add(const UnicodeString& name, const UnicodeString& fields, fw::TIndexOptions options = {},
                       bool temporary = false, const UnicodeString& descFields = {},
                       const UnicodeString& caseInsFields = {}, const UnicodeString& maxIndexedSizes = {});
  TCrvAdvIndexDef* AddNew();
  void Clear();
  Int32 Count() const { return static_cast<Int32>(items_.size()); }
  TCrvAdvIndexDef* Items(Int32 index) const { return items_.at(static_cast<std::size_t>(index)).get(); }
  TCrvAdvIndexDef* operator[](Int32 index) const { return Items(index); }
  // Clear, then copies of source's items in order; with skipTemporary leaving out the
  // temporary ones and those whose upper-cased name contains "TEMPORARY".
  void AssignFiltered(const TCrvAdvIndexDefs& source, bool skipTemporary);
  void Assign(const TCrvAdvIndexDefs& source) { AssignFiltered(source, false); }

 private:
  fw::TDataSet* dataSet_;
  std::vector<std::unique_ptr<TCrvAdvIndexDef>> items_;
};

// ---- Conversions (every target list is cleared first) ------------------------------------

// Field lists separated by "," or ";": the names in order, blanks around them dropped.
std::vector<UnicodeString> SplitFieldList(const UnicodeString& text);

// Per framework definition: its name and the engine type of its framework type (30289
// "Unknown DataType: '%s'" for a type without one) with its size.
void FrameworkToEngineFieldDefs(const fw::TFieldDefs& source, TCrvFieldDefs& dest);
// Name, framework type of the engine code, size, required.
void AdvToFrameworkFieldDefs(const TCrvAdvFieldDefs& source, fw::TFieldDefs& dest);
// Name, engine type of the framework type, size, required.
void FrameworkToAdvFieldDefs(const fw::TFieldDefs& source, TCrvAdvFieldDefs& dest);
// Engine field definitions, with the NOT NULL and CHECK constraints of Required and the
// bounds (unless noFieldConstraints, the flag of temporary tables) and the PRIMARY KEY and
// UNIQUE constraints of the engine index definitions. 30007 "Unsupported data type '%s'"
// for a code without a storage type.
void AdvToEngineFieldDefs(const TCrvAdvFieldDefs& source, const TCrvIndexDefs& engineIndexDefs,
                          TCrvFieldDefs& fieldDefs, TCrvConstraintDefs& constraintDefs, bool noFieldConstraints);
// The columns a cursor shows (fieldDefs: its visible fields, copies of table fields with
// their object ids) with the NOT NULL and CHECK constraints of those columns. A constraint
// on a column the table does not have raises 30032 (NOT NULL) or 30031 (CHECK) "Field #%d
// not found"; one on a column of tableFieldDefs that the cursor does not show is passed
// over; a constraint kind other than the four raises 30039 "Not implemented yet".
// names: the same columns already converted to framework definitions (EngineToFrameworkFieldDefs
// of fieldDefs), whose names are taken instead of converting each name again; ignored
// unless it holds one definition per column.
void EngineToAdvFieldDefs(const TCrvFieldDefs& fieldDefs, const TCrvFieldDefs& tableFieldDefs,
                          const TCrvConstraintDefs& constraintDefs, TCrvAdvFieldDefs& dest,
                          const fw::TFieldDefs* names = nullptr);
// Name, framework type, size (sized types but GUID; else 0); NOT NULL makes a field
// required unless it is an auto-increment field.
void EngineToFrameworkFieldDefs(const TCrvFieldDefs& fieldDefs, const TCrvConstraintDefs& constraintDefs,
                                fw::TFieldDefs& dest);

// Name, fields, descending and case-insensitive fields, options; ixDescending /
// ixCaseInsensitive when those lists name every field.
void AdvToFrameworkIndexDefs(const TCrvAdvIndexDefs& source, fw::TIndexDefs& dest);
void FrameworkToAdvIndexDefs(const fw::TIndexDefs& source, TCrvAdvIndexDefs& dest);
// One engine index definition per item, its columns checked against the field definitions.
void AdvToEngineIndexDefs(const TCrvAdvIndexDefs& source, TCrvIndexDefs& dest, const fw::TFieldDefs& fieldDefs);
void AdvToEngineIndexDefs(const TCrvAdvIndexDefs& source, TCrvIndexDefs& dest, const TCrvFieldDefs& fieldDefs);
void EngineToAdvIndexDefs(const TCrvIndexDefs& source, TCrvAdvIndexDefs& dest);

// Fills def: 20048 "Invalid index name '%s'" for an empty name, 20049 "Cannot find index
// field '%s'" for empty fields, 20050 for a column that is not a field.
void BuildEngineIndexDef(TCrvIndexDef& def, const UnicodeString& name, const UnicodeString& fields,
                         fw::TIndexOptions options, bool temporary, const UnicodeString& descFields,
                         const UnicodeString& caseInsFields, const UnicodeString& maxIndexedSizes,
                         const fw::TFieldDefs& fieldDefs);
void BuildEngineIndexDef(TCrvIndexDef& def, const UnicodeString& name, const UnicodeString& fields,
                         fw::TIndexOptions options, bool temporary, const UnicodeString& descFields,
                         const UnicodeString& caseInsFields, const UnicodeString& maxIndexedSizes,
                         const TCrvFieldDefs& fieldDefs);
void EngineToAdvIndexDef(const TCrvIndexDef& source, TCrvAdvIndexDef& dest);
// The PRIMARY KEY ("C_PK$col$col...") or UNIQUE ("C_Unique$col...") constraint a primary or
// unique index implies; nothing for other indexes.
void AddIndexConstraint(const TCrvIndexDef& indexDef, TCrvConstraintDefs& constraintDefs);

// ---- Before a table is created -------------------------------------------------------------

// Values with empty text become nulls of the column's storage type, the others are cast to
// it (defaults that are expressions stay text); sizes of unsized columns become 0, GUID
// columns 38 wide.
void NormalizeAdvFieldDefs(TCrvAdvFieldDefs& defs);
// 30499 "Missing field name. FieldNo=%d, table '%s'", 30453 "Cannot create table '%s' with
// field: %s %s(%d)" for a sized column without size, 20257 for a compressed BLOB column
// with a compression mode outside 1..9.
void CheckAdvFieldDefs(const TCrvAdvFieldDefs& defs, const UnicodeString& tableName);

}  // namespace crv
