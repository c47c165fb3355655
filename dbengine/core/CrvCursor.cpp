/*
 * Moves values between record buffers and variants, and holds the settings that decide which
 * fields and records a cursor shows. A visible field number is first mapped through TableFieldNo
 * to the table's own number, because the null bitmap is laid out by table fields. Selecting
 * another index, or setting a range, projection or SQL condition, also resets the record bitmap,
 * so that it is rebuilt for the new setting. The field lists and buffer sizes must be loaded
 * (InitFieldDefs) before fields are read or buffers allocated.
 */
#include "dbengine/core/CrvCursor.h"

#include <cstring>

#include "dbengine/core/CrvException.h"
#include "dbengine/core/CrvExpressionServices.h"
#include "dbengine/core/CrvFieldAccess.h"
#include "dbengine/core/CrvMemory.h"
#include "dbengine/core/CrvDefinitionLists.h"
#include "dbengine/core/CrvDefinitions.h"
#include "dbengine/core/CrvRecordBitmap.h"
#include "dbengine/core/CrvSession.h"
#include "dbengine/core/CrvTypes.h"
#include "dbengine/core/CrvVariant.h"
#include "dbengine/core/CrvWorkTypes.h"
#include "framework/rtl/Finally.h"
#include "framework/os/Os.h"
#include "framework/rtl/StrUtils.h"
#include "framework/rtl/StringLists.h"

namespace crv {

namespace {

const char16_t* const kInvalidFieldNo = u"Invalid field number - FieldNo = %d, FieldCount = %d";

// Converts a name to the form a definition stores: 8-bit code page, cut to 255 characters. Long
// names that differ only after that point come out equal.
AnsiString Narrow(const UnicodeString& s) {
  AnsiString a = fw::os::WideToAnsi(s);
  if (a.size() > 255) a.resize(255);
  return a;
}

}  // namespace

TCrvCursor::TCrvCursor() : PositionCache(std::make_unique<TCrvIndexPositionCache>()) {}

TCrvCursor::~TCrvCursor() = default;

// Without a session the id is -1, so callers need no null check.
Int32 TCrvCursor::SessionID() const { return Session ? Session->SessionID : -1; }

bool TCrvCursor::InTransaction() const { return Session && Session->InTransaction; }

// A missing list counts as having no fields, so every number then raises the caller's error code
// instead of reaching a null pointer.
const TCrvFieldDef& TCrvCursor::TableField(Int32 fieldNo, Int32 errorCode) const {
  const Int32 count = FieldDefs ? FieldDefs->GetCount() : 0;
  if (fieldNo < 0 || fieldNo >= count) throw ECrvException(errorCode, kInvalidFieldNo, {fieldNo, count});
  return *FieldDefs->GetItem(fieldNo);
}

const TCrvFieldDef& TCrvCursor::VisibleField(Int32 fieldNo, Int32 errorCode) const {
  const Int32 count = VisibleFieldDefs ? VisibleFieldDefs->GetCount() : 0;
  if (fieldNo < 0 || fieldNo >= count) throw ECrvException(errorCode, kInvalidFieldNo, {fieldNo, count});
  return *VisibleFieldDefs->GetItem(fieldNo);
}

void TCrvCursor::RenameField(const UnicodeString& oldName, const UnicodeString& newName) {
  TCrvFieldDef* field = FieldDefs ? FieldDefs->FindByName(oldName) : nullptr;
  if (!field) throw ECrvException(30345, u"Field '%s' not found", {oldName});
  // The search covers the field being renamed too, so a new name equal to its present one is
  // refused as taken.
  if (FieldDefs->FindByName(newName))
    throw ECrvException(30346, u"Cannot rename field '%s'. Field '%s' already exists", {oldName, newName});
  // The list may be shared with the table's other cursors and with the visible fields:
  // the renamed field goes into a list of the cursor's own.
  const Int32 position = FieldDefs->IndexOfName(oldName);
  auto own = std::make_shared<TCrvFieldDefs>();
  own->Assign(*FieldDefs);
  for (Int32 i = 0; i < own->GetCount(); ++i) own->GetItem(i)->TableFieldNo = FieldDefs->GetItem(i)->TableFieldNo;
  own->GetItem(position)->Name = Narrow(newName);
  FieldDefs = std::move(own);
}

TCrvIndexDefs* TCrvCursor::GetIndexDefs() { return IndexDefs.get(); }

void TCrvCursor::FreeRecordBuffer(Byte*& recordBuffer) { MemoryManager.FreeAndNil(recordBuffer); }

void TCrvCursor::ReleaseRecordBuffer(Byte* /*recordBuffer*/) {}

// PostRecord works on CurrentRecord, so each row's buffer takes its place in turn, and the
// original pointer is put back even when a post raises. LastResult is cleared first, or an earlier
// failure would stop the loop before its first row. If row 2 of 5 fails, rows 0 and 1 stay posted
// and rows 3 and 4 are never asked for.
void TCrvCursor::PostNewRecords(std::size_t count, const std::function<Byte*(std::size_t)>& row) {
  Byte* const kept = CurrentRecord;
  fw::TFinally restore([&] { CurrentRecord = kept; });
  LastResult = 0;
  for (std::size_t n = 0; n < count && LastResult == 0; ++n) {
    CurrentRecord = row(n);
    PostRecord(true);
  }
}

void TCrvCursor::SetIndexName(const UnicodeString& name) {
  // The order by fields (its key field count and the bitmap built for it) belongs to the
  // index it was set on: another order starts afresh, or the walk would seek the old
  // index's keys in the new one. Re-selecting the same index keeps it.
  const bool sameIndex = fw::os::UpperCase(name) == fw::os::UpperCase(IndexName);
  const Int32 previousID = CurrentIndexID;
  IndexName = name;
  TCrvIndexDef* index = IndexDefs ? IndexDefs->FindByName(name) : nullptr;
  CurrentIndexID = index ? index->ObjectID : -1;
  // The id is compared as well as the name, because the same name can resolve to another index, or
  // to none, once IndexDefs has changed.
  if (!sameIndex || CurrentIndexID != previousID) {
    IndexFieldCount = 0;
    ResetRecordBitmap();
  }
}

void TCrvCursor::GetFieldValue(TCrvVariant& value, Int32 fieldNo, bool byTableNumber) {
  Int32 tableFieldNo = fieldNo;
  const TCrvFieldDef* field;
  if (byTableNumber) {
    field = &TableField(fieldNo, 20191);
  } else {
    field = &VisibleField(fieldNo, 10317);
    tableFieldNo = field->TableFieldNo;
  }
  // The null bit goes by table number, not visible number: with table field 3 shown as visible
  // field 0, bit 3 is tested.
  if (GetBufferBit(tableFieldNo, CurrentRecord)) {
    value.SetNull();
    return;
  }
  value.SetData(CurrentRecord + field->MemoryOffset, field->MemoryDataSize, true, field->BaseFieldType);
}

void TCrvCursor::SetFieldValue(TCrvVariant& value, Int32 fieldNo, Byte* recordBuffer, bool byTableNumber) {
  Byte* buffer = recordBuffer ? recordBuffer : CurrentRecord;
  Int32 tableFieldNo = fieldNo;
  const TCrvFieldDef* field;
  if (byTableNumber) {
    field = &TableField(fieldNo, 20192);
  } else {
    field = &VisibleField(fieldNo, 20193);
    tableFieldNo = field->TableFieldNo;
  }
  if (value.IsNull()) {
    // The old data bytes stay behind the null bit; ClearUnusedRecordBytes zeroes them for string
    // fields.
    SetBufferBit(true, tableFieldNo, buffer);
    return;
  }
  // The cast comes before the size check because the length to compare is that of the field's own
  // type.
  value.CastTo(field->BaseFieldType);
  // The size is checked before anything is written, so a refused value changes nothing.
  if (value.DataSize() > field->MemoryDataSize) throw ECrvException(20056, u"Buffer size exceeded");
  value.GetData(buffer + field->MemoryOffset, field->MemoryDataSize);
  // Cleared last, so a field that was null stays null when the cast or the size check raises.
  SetBufferBit(false, tableFieldNo, buffer);
}

bool TCrvCursor::GetFieldData(Int32 fieldNo, void* buffer, const Byte* recordBuffer) {
  const TCrvFieldDef& field = VisibleField(fieldNo, 10005);
  // The table number indexes FieldDefs, so the full list is passed here, not the visible one.
  return GetRecordFieldData(field.TableFieldNo, *FieldDefs, buffer, recordBuffer);
}

void TCrvCursor::SetFieldData(Int32 fieldNo, const void* buffer, Byte* recordBuffer) {
  const TCrvFieldDef& field = VisibleField(fieldNo, 10006);
  SetRecordFieldData(field.TableFieldNo, *FieldDefs, buffer, recordBuffer);
}

void TCrvCursor::ClearUnusedRecordBytes(Byte* recordBuffer) {
  if (!FieldDefs) return;
  for (Int32 i = 0; i < FieldDefs->GetCount(); ++i) {
    const TCrvFieldDef& field = *FieldDefs->GetItem(i);
    if (!IsStringBaseFieldType(field.BaseFieldType)) continue;
    Byte* data = recordBuffer + field.MemoryOffset;
    const Int32 size = field.MemoryDataSize;
    if (GetBufferBit(i, recordBuffer)) {
      std::memset(data, 0, static_cast<std::size_t>(size));
    } else if (IsWideStringBaseFieldType(field.BaseFieldType)) {
      // The first zero character, read byte by byte: the field need not be aligned.
      Int32 at = 0;
      while (at + 1 < size && (data[at] != 0 || data[at + 1] != 0)) at += 2;
      if (at < size) std::memset(data + at, 0, static_cast<std::size_t>(size - at));
    } else {
      const void* zero = std::memchr(data, 0, static_cast<std::size_t>(size));
      if (zero) {
        const auto at = static_cast<Int32>(static_cast<const Byte*>(zero) - data);
        std::memset(data + at, 0, static_cast<std::size_t>(size - at));
      }
    }
  }
}

Byte* TCrvCursor::AllocRecordBuffer() { return static_cast<Byte*>(MemoryManager.AllocMem(RecordBufferSize)); }

Byte* TCrvCursor::AllocKeyBuffer() { return static_cast<Byte*>(MemoryManager.GetMem(KeyBufferSize)); }

void TCrvCursor::InitKeyBuffer(Byte* keyBuffer) {
  std::memset(keyBuffer, 0, static_cast<std::size_t>(KeyBufferSize));
  // Defaults are left out so that a key field the caller does not set stays null.
  InitRecordBuffer(keyBuffer, false);
}

// Byte 0 holds Bof, byte 1 Eof, and bytes 2 to 7 the record id. The caller owns the block and
// returns it with FreeSavedPosition.
void* TCrvCursor::SavePosition() {
  auto* block = static_cast<Byte*>(MemoryManager.GetMem(kCrvSavedPositionSize));
  block[0] = Bof ? 1 : 0;
  block[1] = Eof ? 1 : 0;
  WriteRecordID(CurrentRecordID, block + 2);
  return block;
}

// Puts back only the flags and the record id; the contents of CurrentRecord are not read again.
// The block is left to the caller, so it can be restored more than once.
void TCrvCursor::RestorePosition(const void* block) {
  const auto* p = static_cast<const Byte*>(block);
  Bof = p[0] != 0;
  Eof = p[1] != 0;
  CurrentRecordID = ReadRecordID(p + 2);
}

void TCrvCursor::FreeSavedPosition(void*& block) { MemoryManager.FreeAndNillMem(block); }

void TCrvCursor::ResetRecordBitmap() {
  if (RecordBitmap) RecordBitmap->Reset();
}

void TCrvCursor::SetProjection(fw::TStrings& fieldNames, fw::TStrings& aliases) {
  if (fieldNames.Count() != aliases.Count())
    throw ECrvException(10321, u"Error - different list lengths. L1 = %d, L2 = %d",
                        {fieldNames.Count(), aliases.Count()});
  if (fieldNames.Count() == 0) throw ECrvException(10322, u"No fields were specified while setting projection");
  // A new list: the one shown so far may be the table fields' own, or shared.
  VisibleFieldDefs = std::make_shared<TCrvFieldDefs>();
  for (int i = 0; i < fieldNames.Count(); ++i) {
    const Int32 p = FieldDefs ? FieldDefs->IndexOfName(fieldNames[i]) : -1;
    if (p < 0) throw ECrvException(10323, u"Cannot find field %s", {fieldNames[i]});
    TCrvFieldDef* visible = VisibleFieldDefs->Add();
    visible->Assign(*FieldDefs->GetItem(p));
    // Field access later finds the null bit through this number, since a field's place in the
    // projection may differ from its place in the table.
    visible->TableFieldNo = p;
    const UnicodeString alias = aliases[i];
    if (alias.empty()) continue;
    // The new field is already in the list under its table name. Without clearing it, a field
    // Total given the alias Total would collide with itself and become Total_1.
    visible->Name.clear();
    const Int32 limit = FieldDefs->GetCount();
    UnicodeString name = alias;
    // The alias itself is tried first, then numbered forms: three fields of a three-field table,
    // all given the alias Sum, become Sum, Sum_1 and Sum_2.
    for (Int32 n = 0; n <= limit; ++n) {
      name = n == 0 ? alias : alias + u"_" + fw::IntToStr(n);
      // Compared as stored: two names the code page cannot hold may come out alike.
      if (VisibleFieldDefs->IndexOfName(fw::os::AnsiToWide(Narrow(name))) < 0) break;
    }
    visible->Name = Narrow(name);
  }
  // The table's field list no longer replaces the visible fields when they are loaded.
  ProjectionSet = true;
  ResetRecordBitmap();
}

void TCrvCursor::SetRange(Byte* startKey, Byte* endKey, bool startExclusive, bool endExclusive,
                          Int32 startKeyFieldCount, Int32 endKeyFieldCount) {
  // The caller must keep both buffers alive until the range is cancelled or replaced. One key may
  // be null: IsRangeActive needs only one of them.
  RangeStartKey = startKey;
  RangeEndKey = endKey;
  RangeStartExclusive = startExclusive;
  RangeEndExclusive = endExclusive;
  RangeStartKeyFieldCount = startKeyFieldCount;
  RangeEndKeyFieldCount = endKeyFieldCount;
  ResetRecordBitmap();
}

// Clearing the two keys is enough to end the range, as IsRangeActive asks for nothing else. The
// buffers are not freed here.
void TCrvCursor::CancelRange() {
  RangeStartKey = nullptr;
  RangeEndKey = nullptr;
  ResetRecordBitmap();
}

void TCrvCursor::SetSQLCondition(TCrvExpression* expression, bool option1, bool option2) {
  SQLCondition = expression;
  // A null expression removes the condition and has nothing to bind; the service is a hook that
  // may not be installed.
  if (expression && ExpressionServices().AssignCursor) ExpressionServices().AssignCursor(expression, this, option1, option2);
  ResetRecordBitmap();
}

}  // namespace crv
