// How the keys of one B-tree are laid out and compared. A record index's keys are built
// from record buffers column by column; a page-number index's keys are one signed 32-bit
// page number.
//
// Stored key, per column at its key offset: a null flag byte (1 = NULL), then the field's
// bytes as the record buffer holds them; a prefix column (a string column longer than
// its index column's MaxIndexedSize) keeps only the first MaxIndexedSize bytes followed
// by a 2-byte zero tail. A full key stores every column whole.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "dbengine/core/CrvRecordManager.h"
#include "dbengine/core/CrvTypes.h"
#include "framework/rtl/Objects.h"

namespace crv {

class TCrvIndexDef;
class TCrvTableData;

// -1, 0 or 1: record ids (size 6) by their 32-bit part, then their 16-bit part; any other
// leaf data bytewise as unsigned bytes.
int CompareRecordIDs(const Byte* a, const Byte* b, Int32 size);

struct TCrvKeyColumn {
  Int32 KeyOffset = 0;
  Int32 FullOffset = 0;
  Int32 RecordOffset = 0;
  Int32 FieldNo = 0;  // also the field's bit in the record's null bitmap
  Int32 KeySize = 0;  // null flag included
  Int32 FullSize = 0;
  Int32 TailSize = 0;  // 2 for a prefix column
  TCrvBaseFieldType BaseType = bdtUnknown;
  bool Descending = false;
  bool CaseInsensitive = false;
  // How the column compares by its stored bytes alone (0: through the typed comparison).
  Byte FixedKind = 0;
};

class TCrvBTreeKeyRef : public fw::TObject {
 public:
  virtual void SetColumnCount(Int32 count);
  // -1, 0 or 1 as key A sorts before, with or after key B over the first ColumnCount
  // columns. On a prefix column whose prefixes are equal, wholeValuesAllowed lets the
  // whole values decide: A's from the record with idA (or from the record the key was
  // made from when idA is null), B's from the record with idB; without it, or without
  // idB, the column counts as equal.
  virtual int CompareKeys(const Byte* keyA, const Byte* keyB, const TCrvRecordID* idB, const TCrvRecordID* idA,
                          Int32 sessionID, bool wholeValuesAllowed) = 0;
  virtual int CompareFullKeys(const Byte* fullKeyA, const Byte* fullKeyB) = 0;

  Byte* AllocKeyBuffer() const;
  Byte* AllocFullKeyBuffer() const;
  static void FreeKeyBuffer(Byte*& buffer);
  // Some column keeps only a prefix of its values, so equal keys need not mean equal
  // values. The key sizes cannot tell: a prefix column's stored size (null flag, prefix,
  // zero tail) can equal its whole size, and two columns' differences can cancel.
  bool HasPrefixColumns() const { return PrefixColumns; }
  // Keys whose columns all hold fixed-size values (numbers, dates, times, logicals; no
  // text, no prefix) compare by their bytes alone, with no record ids, session or whole
  // values involved: the comparison is chosen once, when the layout is prepared, and a
  // search calls it directly at every step. Null without such a layout.
  using TFixedCompare = int (*)(const TCrvBTreeKeyRef& ref, const Byte* keyA, const Byte* keyB);
  TFixedCompare GetFixedCompare() const { return fixedCompare_; }
  // The fixed comparison is that of one ascending signed 32-bit column (integers, dates,
  // times: the commonest primary key), which CompareOneAscendingInteger gives inline while
  // ColumnCount is at least 1.
  bool OneAscendingInteger() const { return oneAscendingInteger_; }

  Int32 KeySize = 0;
  Int32 FullKeySize = 0;
  bool PrefixColumns = false;
  Word LeafDataSize = kCrvRecordIDSize;
  Int32 ColumnCount = 0;
  std::vector<TCrvKeyColumn> Columns;

 protected:
  TFixedCompare fixedCompare_ = nullptr;
  bool oneAscendingInteger_ = false;
};

// Two stored keys of one ascending signed 32-bit column: nulls first, then by value. A
// search that steps through a page calls it at every step, so it is kept inline.
inline int CompareOneAscendingInteger(const Byte* a, const Byte* b) {
  const bool nullA = a[0] == 1, nullB = b[0] == 1;
  if (nullA || nullB) return nullA == nullB ? 0 : (nullA ? -1 : 1);
  // The value bytes as the record buffer holds them.
  std::int32_t x, y;
  std::memcpy(&x, a + 1, sizeof x);
  std::memcpy(&y, b + 1, sizeof y);
  return x < y ? -1 : (y < x ? 1 : 0);
}

class TCrvRecordKeyRef : public TCrvBTreeKeyRef {
 public:
  // Builds the columns from the index definition over the table's field definitions:
  // 20044 / 20045 "Pointer is nil" without field manager or definitions; 20043 "Cannot
  // find index field '%s'"; 20295 for a BLOB field.
  void Prepare(const TCrvIndexDef& definition, TCrvTableData* tableData);
  void SetColumnCount(Int32 count) override;
  // Writes the stored key of the record buffer and remembers the buffer as the source of
  // the key's whole values.
  void MakeKey(const Byte* recordBuffer, Byte* keyBuffer);
  void MakeFullKey(const Byte* recordBuffer, Byte* fullKeyBuffer) const;
  // Reads the record through the table's record manager; 20170 "Cannot retrieve record
  // for index" when it has no such record.
  void MakeFullKeyOfRecord(const TCrvRecordID& recordID, Byte* fullKeyBuffer, Int32 sessionID);
  // With partial set, each non-null string column compares only as many characters as
  // the buffer's value has; otherwise every column compares whole.
  void SetPartialLengths(const Byte* recordBuffer, bool partial);
  int CompareKeys(const Byte* keyA, const Byte* keyB, const TCrvRecordID* idB, const TCrvRecordID* idA,
                  Int32 sessionID, bool wholeValuesAllowed) override;
  int CompareFullKeys(const Byte* fullKeyA, const Byte* fullKeyB) override;

  const Byte* SourceRecord = nullptr;
  TCrvTableData* TableData = nullptr;
  std::vector<Int32> PartialLengths;

 private:
  int CompareColumn(const TCrvKeyColumn& column, Int32 partialLength, const Byte* a, const Byte* b, bool full) const;
};

// One ascending signed 32-bit page number without null flag; 2 bytes of leaf data.
class TCrvPageKeyRef : public TCrvBTreeKeyRef {
 public:
  TCrvPageKeyRef();
  int CompareKeys(const Byte* keyA, const Byte* keyB, const TCrvRecordID* idB, const TCrvRecordID* idA,
                  Int32 sessionID, bool wholeValuesAllowed) override;
  int CompareFullKeys(const Byte* fullKeyA, const Byte* fullKeyB) override;
};

}  // namespace crv
