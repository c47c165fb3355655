// A cursor for expression tests: field definitions and one record buffer, nothing else.
#pragma once

#include <stdexcept>
#include <vector>

#include "dbengine/core/CrvCursor.h"
#include "dbengine/core/CrvDefinitionLists.h"
#include "dbengine/core/CrvVariant.h"
#include "dbengine/core/CrvWorkTypes.h"

namespace crv::testing {

// Stands in for an opened table: the constructor sets up the definitions and buffer, and the
// inherited SetFieldValue writes into the same record that bound expressions read. Changing a
// field is therefore seen by the next evaluation without parsing again.
class TFieldCursor : public TCrvCursor {
 public:
  struct Field {
    const char* Name;
    TCrvAdvancedFieldType Type;
    // Integer, date and logical fields leave this at 0; a text field gives its length, such as 10
    // for NAME.
    Int32 Size = 0;
  };
  // The steps build on one another: definitions first, then offsets, the sizes taken from them,
  // the buffer of that size, and last the NULL marks in it.
  explicit TFieldCursor(std::initializer_list<Field> fields) {
    FieldDefs = std::make_unique<TCrvFieldDefs>();
    for (const Field& f : fields) {
      TCrvFieldDef* d = FieldDefs->Add();
      d->Name = f.Name;
      d->SetDataType(f.Type, f.Size);
    }
    // Runs after the last field is added, and before the visible list is copied and the record
    // size is read, since both are taken from the finished layout.
    FieldDefs->CalculateMemoryOffsets();
    VisibleFieldDefs = std::make_unique<TCrvFieldDefs>();
    VisibleFieldDefs->Assign(*FieldDefs);
    RecordDataSize = FieldDefs->GetMemoryRecordSize();
    RecordBufferSize = RecordDataSize + kCrvRecordBufferTrailerSize;
    KeyBufferSize = RecordDataSize + kCrvRecordIDSize;
    record_.assign(static_cast<std::size_t>(RecordBufferSize), 0);
    // Marks each field NULL, so a field that a test never sets reads as NULL and not as the zero
    // its bytes would give.
    for (Int32 i = 0; i < FieldDefs->GetCount(); ++i) SetBufferBit(true, i, record_.data());
    // Points into the vector's own storage, which stays valid because nothing assigns or resizes
    // record_ after the constructor.
    CurrentRecord = record_.data();
  }
  void SetInt(Int32 fieldNo, Int32 v) {
    TCrvVariant x;
    x.SetAsInteger(v);
    SetFieldValue(x, fieldNo, nullptr, true);
  }
  void SetStr(Int32 fieldNo, const char* v) {
    TCrvVariant x(bdtString);
    x.SetAsAnsiString(v);
    SetFieldValue(x, fieldNo, nullptr, true);
  }
  // Sets the same bit the constructor sets and writes no value; a later SetInt or SetStr makes the
  // field non-NULL again.
  void SetNull(Int32 fieldNo) { SetBufferBit(true, fieldNo, CurrentRecord); }

// Expands to a whole function body, which is why the lines below end without a semicolon. As the
// body only throws, the same text serves operations returning void, bool, numbers or pointers, and
// a test that reaches one fails loudly instead of going on with an invented result.
#define UNUSED_OP { throw std::logic_error("not used by the expression tests"); }
  void CreateTable(TCrvFieldDefs*, TCrvIndexDefs*, TCrvConstraintDefs*) override UNUSED_OP
  void DeleteTable() override UNUSED_OP
  void EmptyTable() override UNUSED_OP
  void RenameTable(const UnicodeString&) override UNUSED_OP
  void InitFieldDefs() override UNUSED_OP
  void OpenTable(TCrvFieldDefs*, TCrvIndexDefs*, TCrvConstraintDefs*) override UNUSED_OP
  void CloseTable() override UNUSED_OP
  void EnterDatabaseLock() override UNUSED_OP
  void LeaveDatabaseLock() override UNUSED_OP
  bool LockTable(Int32, Int32, bool, bool, Int32) override UNUSED_OP
  bool UnlockTable(Int32, bool) override UNUSED_OP
  void AddIndex(TCrvIndexDef&) override UNUSED_OP
  void DeleteIndex(const UnicodeString&) override UNUSED_OP
  void DeleteAllIndexes() override UNUSED_OP
  void FindOrCreateIndexForFields(fw::TStrings&, fw::TStrings&, UnicodeString&, bool&, fw::TStrings&) override UNUSED_OP
  bool IndexExistsForFields(fw::TStrings&, fw::TStrings&, fw::TStrings&) override UNUSED_OP
  void CopyFieldValue(Int32, bool, TCrvCursor&, Int32) override UNUSED_OP
  void InitRecordBuffer(Byte*, bool) override UNUSED_OP
  Int64 GetRecordCount() override UNUSED_OP
  TCrvGetRecordResult GetRecord(TCrvGetRecordMode) override UNUSED_OP
  void SetRecNo(Int64) override UNUSED_OP
  Int64 GetRecNo() override UNUSED_OP
  int CompareBookmarks(const Byte*, const Byte*) override UNUSED_OP
  void SetToBegin() override UNUSED_OP
  void SetToEnd() override UNUSED_OP
  void PrepareInsert() override UNUSED_OP
  void BeginEdit() override UNUSED_OP
  void CancelEdit(bool) override UNUSED_OP
  void PostRecord(bool) override UNUSED_OP
  void DeleteRecord() override UNUSED_OP
  bool CheckRecordLock() override UNUSED_OP
  void SetIndexByFields(fw::TStrings&, fw::TStrings&, fw::TStrings&) override UNUSED_OP
  void SetFilter(const UnicodeString&, bool, bool) override UNUSED_OP
  void ClearFilter() override UNUSED_OP
  bool Locate(fw::TStrings&, const std::vector<TCrvVariant*>&, bool, bool) override UNUSED_OP
  bool GotoKey(Int32) override UNUSED_OP
  bool LocateFieldValue(const UnicodeString&, Int32, TCrvVariant&) override UNUSED_OP
  fw::TStream* OpenBlob(Int32, Int32, bool, bool, TCrvCursor*) override UNUSED_OP
  void CloseBlob(Int32) override UNUSED_OP
  void FreeBlobs(bool) override UNUSED_OP
  Int64 GetLastAutoincValue(Int32) override UNUSED_OP
  void BeginChanges() override UNUSED_OP
  void ApplyChanges() override UNUSED_OP
  void CancelChanges() override UNUSED_OP
  bool CheckConstraints(bool) override UNUSED_OP
#undef UNUSED_OP

 private:
  // Owns the bytes CurrentRecord points to.
  std::vector<Byte> record_;
};


}  // namespace crv::testing
