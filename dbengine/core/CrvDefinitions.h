// A table's schema definitions: one field definition per column, one index definition per
// index, one constraint definition per NOT NULL, CHECK, UNIQUE or PRIMARY KEY rule. Each
// copies itself from another of its class and reads and writes its stream form, which is
// part of the database file format (the field, index and constraint managers store their
// lists in a table's metadata).
//
// Stream forms, little-endian ("u8" one byte, "i32"/"i64" two's complement; Booleans one
// byte, 0 false, written as 255 for true; names in the system's 8-bit code page):
//   head (every definition): u8 n, n name bytes, i32 ObjectID
//   field:      head, u8 BaseFieldType, u8 AdvancedFieldType, i32 Size, [BLOB base types
//               only: u8 BlobCompressionAlgorithm, u8 BlobCompressionMode, i32
//               BlobBlockSize], i64 AutoincIncrement, i64 AutoincInitialValue, i64
//               AutoincMinValue, i64 AutoincMaxValue, u8 AutoincCycled, typed value
//               DefaultValue (CrvVariant.h)
//   index:      head, u8 IndexKind, u8 Unique, u8 Primary, i32 column count c, i32
//               RootPage, c columns of: u8 n, n name bytes, u8 Descending, u8
//               CaseInsensitive, i32 MaxIndexedSize
//   NOT NULL:   head, i32 ReservedID, i32 TableID, i32 TargetID, then ReservedName,
//   CHECK:      TableName, TargetName each as u8 count (n + 1) and a short string (u8 n, n
//               characters); CHECK then MinValue and MaxValue as typed values
//   UNIQUE,     head, i32 ReservedID, i32 TableID, i32 TargetID, ReservedName, TableName,
//   PRIMARY:    TargetName each as i32 count (n + 1) and a short string, i32 column count
//               k, k columns of: i32 field id, i32 count (n + 1), short string name
// A constraint's type byte precedes it in its list's stream, not in its own form.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "dbengine/core/CrvExpressionServices.h"
#include "dbengine/core/CrvTypes.h"
#include "dbengine/core/CrvVariant.h"
#include "framework/rtl/Objects.h"

namespace fw {
class TStream;
class TStrings;
}  // namespace fw

namespace crv {

using fw::AnsiString;
using fw::Byte;
using fw::Int64;

// Names inside definitions and files hold at most this many 8-bit characters.
inline constexpr int kCrvMaxNameLength = 255;
// A name cut to kCrvMaxNameLength characters, as a short string keeps it.
AnsiString ShortName(std::string_view name);
// A UTF-16 name in the system code page, cut to kCrvMaxNameLength.
AnsiString ShortNameFromWide(const UnicodeString& name);

class TCrvMetaObjectDef : public fw::TObject {
 public:
  // Copies the stored fields from a definition of the same class (the framework's
  // EInvalidCast for another class).
  virtual void Assign(const TCrvMetaObjectDef& source);
  virtual void LoadFromStream(fw::TStream& stream);
  virtual void SaveToStream(fw::TStream& stream) const;

  AnsiString Name;      // up to 255 characters
  Int32 ObjectID = -1;  // handed out by the database when the definition joins a table
};

// Default block size of BLOB fields (that of compression mode 0).
inline constexpr Int32 kCrvDefaultBlobBlockSize = 102400;

class TCrvFieldDef : public TCrvMetaObjectDef {
 public:
  TCrvFieldDef();
  ~TCrvFieldDef() override;

  void Assign(const TCrvMetaObjectDef& source) override;
  // Reads the stream form, rebuilds DefaultExpression and recomputes both data sizes. A
  // base type that does not belong to the advanced type, or a size no field can have,
  // raises 10190.
  void LoadFromStream(fw::TStream& stream) override;
  void SaveToStream(fw::TStream& stream) const override;

  // Stores the advanced type, its base type and size, and recomputes the data sizes;
  // 30007 "Unsupported data type '%s'" for an advanced type without a base type (the
  // advanced type stays stored).
  void SetDataType(TCrvAdvancedFieldType advancedType, Int32 size);
  // MemoryDataSize from the base type and Size; DiskDataSize 6 for the BLOB types, else
  // the same. 30050 for an unknown base type.
  void RecalculateDataSizes();
  // DefaultExpression from DefaultValue: an expression when the SQL layer says the
  // default's text is one, else none.
  void RebuildDefaultExpression();
  // Evaluates DefaultExpression and copies its value into value; false when it gives none.
  bool EvaluateDefaultExpression(TCrvVariant& value) const;

  TCrvBaseFieldType BaseFieldType = bdtUnknown;
  TCrvAdvancedFieldType AdvancedFieldType = adtUnknown;
  // Characters of a string type, bytes of a byte array, otherwise 0.
  Int32 Size = 0;
  // Bytes in a disk record (6 for BLOBs: the reference to the BLOB data) and in a record
  // buffer (10 for BLOBs).
  Int32 DiskDataSize = 0;
  Int32 MemoryDataSize = 0;
  Int32 DiskOffset = 0;
  Int32 MemoryOffset = 0;
  // In a cursor's visible-field list: the field's position in the table's field list.
  Int32 TableFieldNo = 0;
  TCrvVariant DefaultValue;
  // Derived from DefaultValue; never stored.
  TCrvExpressionPtr DefaultExpression;
  Byte BlobCompressionAlgorithm = 0;  // 0 none, 1 zlib, 2 bzip2, 3 PPM
  Byte BlobCompressionMode = 0;       // 0 to 9
  Int32 BlobBlockSize = kCrvDefaultBlobBlockSize;
  Int64 AutoincIncrement = 1;  // 0 is taken as 1
  Int64 AutoincInitialValue = 0;
  Int64 AutoincMinValue = 0;
  Int64 AutoincMaxValue = INT64_MAX;  // 0: no limit
  bool AutoincCycled = false;
};

class TCrvIndexColumn {
 public:
  UnicodeString FieldName;
  bool Descending = false;
  bool CaseInsensitive = false;
  // A field whose MemoryDataSize exceeds it enters the keys cut to this many bytes.
  Int32 MaxIndexedSize = 0;
};

class TCrvIndexDef : public TCrvMetaObjectDef {
 public:
  TCrvIndexDef();
  ~TCrvIndexDef() override;

  void Assign(const TCrvMetaObjectDef& source) override;
  // Temporary becomes false; TemporarySessionID and ChangeStamp keep their values.
  void LoadFromStream(fw::TStream& stream) override;
  void SaveToStream(fw::TStream& stream) const override;

  TCrvIndexColumn* GetColumn(Int32 index) const { return columns_.at(static_cast<std::size_t>(index)).get(); }
  Int32 GetColumnCount() const { return static_cast<Int32>(columns_.size()); }
  // New columns are empty (no name, both flags false, MaxIndexedSize 0).
  void SetColumnCount(Int32 count);
  // For temporary indexes: one column per field name, descending where the sort order is
  // exactly "DESC", case-insensitive where the case option is exactly "NO_CASE",
  // MaxIndexedSize 20. 10278 / 10279 "Error - different list lengths. L1 = %d, L2 = %d"
  // when the sort-order / case-option list differs in length from the field names.
  void SetColumns(const fw::TStrings& fieldNames, const fw::TStrings& sortOrders, const fw::TStrings& caseOptions);

  Byte IndexKind = 0;  // always 0; stored and copied only
  bool Unique = false;
  bool Primary = false;
  Int32 RootPage = -1;  // page of the B-tree root; -1 before the index is built
  // A session's index for a sort or search; never stored.
  bool Temporary = false;
  Int32 TemporarySessionID = -1;
  // Advanced on every key change; a temporary index compares it with the record store's
  // change counter.
  Int32 ChangeStamp = 0;

 private:
  std::vector<std::unique_ptr<TCrvIndexColumn>> columns_;
};

enum TCrvConstraintType : Byte {
  ctPrimaryKey = 0,
  ctUnique = 2,
  ctNotNull = 3,
  ctCheck = 4,
};

class TCrvConstraintDef : public TCrvMetaObjectDef {
 public:
  void Assign(const TCrvMetaObjectDef& source) override;

  Byte ConstraintType = 0;
};

// The three name-and-id pairs of the NOT NULL, CHECK and UNIQUE forms.
struct TCrvConstraintNames {
  AnsiString ReservedName;  // never filled by the system; stored as it is
  Int32 ReservedID = 0;
  AnsiString TableName;  // the table's name once the constraint is attached to it
  Int32 TableID = 0;
  // NOT NULL and CHECK: the constrained field; UNIQUE and PRIMARY KEY: the enforcing
  // index.
  AnsiString TargetName;
  Int32 TargetID = 0;
};

class TCrvConstraintDefNotNull : public TCrvConstraintDef, public TCrvConstraintNames {
 public:
  TCrvConstraintDefNotNull() { ConstraintType = ctNotNull; }
  void Assign(const TCrvMetaObjectDef& source) override;
  void LoadFromStream(fw::TStream& stream) override;
  // A name of 255 characters has no count in this form: 10196 refuses it.
  void SaveToStream(fw::TStream& stream) const override;
};

class TCrvConstraintDefCheck : public TCrvConstraintDef, public TCrvConstraintNames {
 public:
  TCrvConstraintDefCheck() { ConstraintType = ctCheck; }
  void Assign(const TCrvMetaObjectDef& source) override;
  void LoadFromStream(fw::TStream& stream) override;
  void SaveToStream(fw::TStream& stream) const override;

  // Null bounds do not restrict.
  TCrvVariant MinValue;
  TCrvVariant MaxValue;
};

struct TCrvConstraintColumn {
  AnsiString FieldName;  // up to 255 characters
  Int32 FieldID = 0;
};

class TCrvConstraintDefUnique : public TCrvConstraintDef, public TCrvConstraintNames {
 public:
  TCrvConstraintDefUnique() { ConstraintType = ctUnique; }
  void Assign(const TCrvMetaObjectDef& source) override;
  void LoadFromStream(fw::TStream& stream) override;
  void SaveToStream(fw::TStream& stream) const override;

  std::vector<TCrvConstraintColumn> Columns;
};

// Same fields and stream form as UNIQUE; only the type differs.
class TCrvConstraintDefPrimary : public TCrvConstraintDefUnique {
 public:
  TCrvConstraintDefPrimary() { ConstraintType = ctPrimaryKey; }
};

}  // namespace crv
