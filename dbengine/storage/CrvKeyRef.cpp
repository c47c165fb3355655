/*
 * Turns the fields of a table record into B-tree keys and decides which of two keys sorts first.
 * Prepare must succeed before anything else on a record key: it lays out the columns and, when
 * each one holds a fixed-size value, picks a comparison function once. MakeKey and MakeFullKey
 * then write records into that layout, and CompareKeys either calls the picked function or walks
 * the columns, fetching whole records when cut-off text leaves the order open. ColumnCount,
 * PartialLengths and SourceRecord stay set between calls and steer later comparisons. The
 * page-number key at the end shares the interface but needs none of this preparation.
 */
#include "dbengine/storage/CrvKeyRef.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "dbengine/core/CrvByteOrder.h"
#include "dbengine/core/CrvCast.h"
#include "dbengine/core/CrvDefinitionLists.h"
#include "dbengine/core/CrvDefinitions.h"
#include "dbengine/core/CrvFieldManager.h"
#include "dbengine/core/CrvMemory.h"
#include "dbengine/core/CrvTableData.h"
#include "dbengine/core/CrvWorkTypes.h"

namespace crv {

using namespace byteorder;

namespace {

constexpr fw::Cardinal kUserDefaultLocale = 0x400;

// Only text and byte-array columns can be cut to a prefix: a cut number or date would
// not compare at all.
bool CanBePrefix(TCrvBaseFieldType type) {
  switch (type) {
    case bdtChar:
    case bdtString:
    case bdtWideChar:
    case bdtWideString:
    case bdtBytes:
    case bdtVarBytes: return true;
    default: return false;
  }
}

bool IsWide(TCrvBaseFieldType type) { return type == bdtWideChar || type == bdtWideString; }

// A block of the engine memory manager freed on every path.
struct EngineBlock {
  Byte* P = nullptr;
  // A size of zero or less still asks for one byte, so P is requested as a real block even for an
  // empty key.
  explicit EngineBlock(Int32 size) : P(static_cast<Byte*>(MemoryManager.AllocMem(size > 0 ? size : 1))) {}
  ~EngineBlock() {
    try {
      // Destructors are noexcept by default, so an exception leaving this one would end the
      // process; it is swallowed instead.
      MemoryManager.FreeAndNil(P);
    } catch (...) {
    }
  }
  EngineBlock(const EngineBlock&) = delete;
  EngineBlock& operator=(const EngineBlock&) = delete;
};

// Fixed-size column values, by how their stored bytes order: as the typed comparison
// orders two values of the column's own type (whole numbers by value, dates and times as
// their 32-bit counts, a timestamp by its date then its time, floating values by value
// with NaN neither less nor greater, a logical by whether it is set).
enum : Byte {
  // Must stay 0: it is the default of TCrvKeyColumn::FixedKind, so a column that Prepare has not
  // filled in goes to the typed comparison.
  fkNone = 0,
  fkShortInt,
  fkSmallInt,
  fkInteger,
  fkLargeInt,
  fkByte,
  fkWord,
  fkCardinal,
  fkTimeStamp,
  fkSingle,
  fkDouble,
  fkLogical,
};

// The kind of a whole column of this type and stored size; fkNone when only the typed
// comparison can order it (text, bytes, 80-bit floats, any unexpected size).
Byte FixedKindOf(TCrvBaseFieldType type, Int32 dataSize) {
  Byte kind = fkNone;
  Int32 size = 0;
  switch (type) {
    case bdtShortInt: kind = fkShortInt, size = 1; break;
    case bdtSmallInt: kind = fkSmallInt, size = 2; break;
    case bdtInteger:
    case bdtDate:
    case bdtTime: kind = fkInteger, size = 4; break;
    case bdtLargeInt: kind = fkLargeInt, size = 8; break;
    case bdtByte: kind = fkByte, size = 1; break;
    case bdtWord: kind = fkWord, size = 2; break;
    case bdtCardinal: kind = fkCardinal, size = 4; break;
    case bdtDateTime: kind = fkTimeStamp, size = 8; break;
    case bdtSingle: kind = fkSingle, size = 4; break;
    case bdtDouble:
    case bdtCurrency: kind = fkDouble, size = 8; break;
    case bdtLogical: kind = fkLogical, size = 2; break;
    default: return fkNone;
  }
  // The size check guards the raw reads in CompareFixedValues, which take their width from the
  // kind alone. A bdtInteger field of 4 bytes gives fkInteger; one of 8 bytes gives fkNone and is
  // left to the typed comparison.
  return dataSize == size ? kind : static_cast<Byte>(fkNone);
}

template <typename T>
T At(const Byte* p) {
  // Values follow a one-byte null flag and so are often unaligned; copying avoids the undefined
  // behaviour of reading through a cast pointer.
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <typename T>
int Ordered(T x, T y) {
  // Compares instead of subtracting, which could overflow for values far apart, such as the
  // smallest 32-bit integer and 1. Only "less than" is used, so a NaN comes out as 0, equal to
  // whatever it is compared with.
  return x < y ? -1 : (y < x ? 1 : 0);
}

// Two non-null values of a fixed kind.
inline int CompareFixedValues(Byte kind, const Byte* a, const Byte* b) {
  switch (kind) {
    case fkShortInt: return Ordered(At<std::int8_t>(a), At<std::int8_t>(b));
    case fkSmallInt: return Ordered(At<std::int16_t>(a), At<std::int16_t>(b));
    case fkInteger: return Ordered(At<std::int32_t>(a), At<std::int32_t>(b));
    case fkLargeInt: return Ordered(At<std::int64_t>(a), At<std::int64_t>(b));
    case fkByte: return Ordered(At<std::uint8_t>(a), At<std::uint8_t>(b));
    case fkWord: return Ordered(At<std::uint16_t>(a), At<std::uint16_t>(b));
    case fkCardinal: return Ordered(At<std::uint32_t>(a), At<std::uint32_t>(b));
    case fkTimeStamp: {
      const int r = Ordered(At<std::int32_t>(a), At<std::int32_t>(b));
      return r != 0 ? r : Ordered(At<std::int32_t>(a + 4), At<std::int32_t>(b + 4));
    }
    case fkSingle: return Ordered(At<float>(a), At<float>(b));
    case fkDouble: return Ordered(At<double>(a), At<double>(b));
    // Both sides are reduced to set or not set first, so stored values 1 and 0xFFFF count as
    // equal.
    case fkLogical: return Ordered(At<std::uint16_t>(a) != 0, At<std::uint16_t>(b) != 0);
    default: return 0;
  }
}

// A column at its null flag: nulls first, then by value (ascending).
inline int CompareFixedColumn(Byte kind, const Byte* a, const Byte* b) {
  // Exactly 1 marks a null; a flag byte with another value is read as "value present". Two nulls
  // compare as equal.
  const bool nullA = a[0] == 1, nullB = b[0] == 1;
  if (nullA || nullB) return nullA == nullB ? 0 : (nullA ? -1 : 1);
  return CompareFixedValues(kind, a + 1, b + 1);
}

// A key of one fixed column (at offset 0): the commonest primary key, its kind and
// direction fixed at compile time.
template <Byte Kind, bool Descending>
int CompareOneFixedColumn(const TCrvBTreeKeyRef& ref, const Byte* a, const Byte* b) {
  // ColumnCount can be changed after the function was picked, so it is checked on each call; with
  // no columns to compare, all keys are equal.
  if (ref.ColumnCount < 1) return 0;
  // The search's inline comparison of this layout, so that both orders are one.
  if constexpr (Kind == fkInteger && !Descending) return CompareOneAscendingInteger(a, b);
  const int r = CompareFixedColumn(Kind, a, b);
  // The sign is turned after nulls were ranked, so a descending column puts its nulls last.
  return Descending ? -r : r;
}

template <Byte Kind>
TCrvBTreeKeyRef::TFixedCompare OneColumn(bool descending) {
  return descending ? &CompareOneFixedColumn<Kind, true> : &CompareOneFixedColumn<Kind, false>;
}

TCrvBTreeKeyRef::TFixedCompare OneColumnCompare(Byte kind, bool descending) {
  // Maps the run-time kind to a function compiled for it, so that a search does not switch on the
  // kind at every step. A new kind needs a case here as well as in FixedKindOf and
  // CompareFixedValues; without it the result is null and CompareKeys walks the columns.
  switch (kind) {
    case fkShortInt: return OneColumn<fkShortInt>(descending);
    case fkSmallInt: return OneColumn<fkSmallInt>(descending);
    case fkInteger: return OneColumn<fkInteger>(descending);
    case fkLargeInt: return OneColumn<fkLargeInt>(descending);
    case fkByte: return OneColumn<fkByte>(descending);
    case fkWord: return OneColumn<fkWord>(descending);
    case fkCardinal: return OneColumn<fkCardinal>(descending);
    case fkTimeStamp: return OneColumn<fkTimeStamp>(descending);
    case fkSingle: return OneColumn<fkSingle>(descending);
    case fkDouble: return OneColumn<fkDouble>(descending);
    case fkLogical: return OneColumn<fkLogical>(descending);
    default: return nullptr;
  }
}

// Any number of fixed columns, over the first ColumnCount of them.
int CompareFixedColumns(const TCrvBTreeKeyRef& ref, const Byte* a, const Byte* b) {
  // A ColumnCount below the number of columns compares only the leading ones: with three columns
  // and a count of 2, the third is ignored. Negative counts become 0, and counts that are too
  // large stop at the last column.
  const std::size_t count = std::min<std::size_t>(static_cast<std::size_t>(std::max<Int32>(ref.ColumnCount, 0)),
                                                  ref.Columns.size());
  for (std::size_t i = 0; i < count; ++i) {
    const TCrvKeyColumn& c = ref.Columns[i];
    const int r = CompareFixedColumn(c.FixedKind, a + c.KeyOffset, b + c.KeyOffset);
    if (r != 0) return c.Descending ? -r : r;
  }
  return 0;
}

}  // namespace

int CompareRecordIDs(const Byte* a, const Byte* b, Int32 size) {
  if (size == kCrvRecordIDSize) {
    const TCrvRecordID x = ReadRecordID(a), y = ReadRecordID(b);
    if (x.PageNo != y.PageNo) return x.PageNo < y.PageNo ? -1 : 1;
    if (x.SlotNo != y.SlotNo) return x.SlotNo < y.SlotNo ? -1 : 1;
    return 0;
  }
  // memcmp promises only the sign of its result, so the next line reduces it to -1, 0 or 1. A size
  // of zero or less compares as equal without touching the pointers.
  const int c = size > 0 ? std::memcmp(a, b, static_cast<std::size_t>(size)) : 0;
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// ---- TCrvBTreeKeyRef ------------------------------------------------------------------------

void TCrvBTreeKeyRef::SetColumnCount(Int32 count) {
  // The picked comparison belongs to the old columns, so it is dropped before they change; Prepare
  // picks a new one once the layout is complete. The count must not be negative, since the cast
  // would make it huge.
  fixedCompare_ = nullptr;
  oneAscendingInteger_ = false;
  Columns.resize(static_cast<std::size_t>(count));
  ColumnCount = count;
}

Byte* TCrvBTreeKeyRef::AllocKeyBuffer() const {
  // The size is that of the current layout, so the buffer must be allocated after Prepare, and
  // again if the layout grows. The caller owns it and gives it back through FreeKeyBuffer.
  return static_cast<Byte*>(MemoryManager.AllocMem(KeySize > 0 ? KeySize : 1));
}

Byte* TCrvBTreeKeyRef::AllocFullKeyBuffer() const {
  return static_cast<Byte*>(MemoryManager.AllocMem(FullKeySize > 0 ? FullKeySize : 1));
}

void TCrvBTreeKeyRef::FreeKeyBuffer(Byte*& buffer) {
  if (buffer) MemoryManager.FreeAndNil(buffer);
}

// ---- TCrvRecordKeyRef -----------------------------------------------------------------------

void TCrvRecordKeyRef::SetColumnCount(Int32 count) {
  TCrvBTreeKeyRef::SetColumnCount(count);
  // -1 means that the column compares whole; SetPartialLengths replaces these entries for a
  // partial search.
  PartialLengths.assign(static_cast<std::size_t>(count), -1);
}

void TCrvRecordKeyRef::Prepare(const TCrvIndexDef& definition, TCrvTableData* tableData) {
  TableData = tableData;
  // Resets the columns and the picked comparison before the checks that can throw. After an
  // exception the layout is incomplete and must not be used until another Prepare succeeds.
  SetColumnCount(definition.GetColumnCount());
  KeySize = 0;
  FullKeySize = 0;
  PrefixColumns = false;
  if (!tableData || !tableData->FieldManager) throw ECrvException(20044, u"Pointer is nil");
  const TCrvFieldDefs* fields = tableData->FieldManager->FieldDefs.get();
  if (!fields) throw ECrvException(20045, u"Pointer is nil");
  for (Int32 i = 0; i < definition.GetColumnCount(); ++i) {
    const TCrvIndexColumn& indexColumn = *definition.GetColumn(i);
    const Int32 fieldNo = fields->IndexOfName(indexColumn.FieldName);
    if (fieldNo < 0) throw ECrvException(20043, u"Cannot find index field '%s'", {indexColumn.FieldName});
    const TCrvFieldDef& field = *fields->GetItem(fieldNo);
    if (IsBlobBaseFieldType(field.BaseFieldType)) {
      throw ECrvException(20295,
                          u"Cannot index BLOB field '%s'. Direct indexing of BLOB fields is not supported yet, please "
                          u"use CAST(blob_field, string) function to convert BLOB field to a string expression before "
                          u"indexing.",
                          {indexColumn.FieldName});
    }
    TCrvKeyColumn& c = Columns[static_cast<std::size_t>(i)];
    // Offsets are running sums. For a 4-byte integer followed by a 100-byte string cut to 10, the
    // columns start at 0 and 5 in both key forms; the stored key takes 5 + 13 = 18 bytes and the
    // full key 5 + 101 = 106.
    c.KeyOffset = KeySize;
    c.FullOffset = FullKeySize;
    c.RecordOffset = field.MemoryOffset;
    c.FieldNo = fieldNo;
    c.BaseType = field.BaseFieldType;
    c.Descending = indexColumn.Descending;
    c.CaseInsensitive = indexColumn.CaseInsensitive;
    c.FixedKind = FixedKindOf(c.BaseType, field.MemoryDataSize);
    c.FullSize = field.MemoryDataSize + 1;
    Int32 prefix = indexColumn.MaxIndexedSize;
    // A wide prefix keeps whole characters, so that the zero tail terminates it.
    if (IsWide(c.BaseType)) prefix &= ~1;
    if (CanBePrefix(c.BaseType) && prefix > 0 && prefix < field.MemoryDataSize) {
      // One byte of null flag plus the two bytes of zero tail: a prefix of 10 takes 13 bytes.
      c.KeySize = prefix + 3;
      c.TailSize = 2;
      PrefixColumns = true;
    } else {
      c.KeySize = field.MemoryDataSize + 1;
      c.TailSize = 0;
    }
    KeySize += c.KeySize;
    FullKeySize += c.FullSize;
  }
  LeafDataSize = kCrvRecordIDSize;
  // One text, byte-array or otherwise unfixed column is enough to send the whole key through the
  // column-by-column comparison. An index without columns gets no picked function either.
  bool fixed = !Columns.empty();
  for (const TCrvKeyColumn& c : Columns)
    if (c.FixedKind == fkNone || c.TailSize != 0) fixed = false;
  oneAscendingInteger_ = false;
  if (!fixed) {
    fixedCompare_ = nullptr;
  } else if (Columns.size() == 1) {
    fixedCompare_ = OneColumnCompare(Columns[0].FixedKind, Columns[0].Descending);
    // CompareOneAscendingInteger reads the flag at byte 0 and the value at bytes 1 to 4, so this
    // may be set only for a key of exactly that shape.
    oneAscendingInteger_ = Columns[0].FixedKind == fkInteger && !Columns[0].Descending && Columns[0].KeyOffset == 0 &&
                           Columns[0].KeySize == 5;
  } else {
    fixedCompare_ = &CompareFixedColumns;
  }
}

void TCrvRecordKeyRef::MakeKey(const Byte* recordBuffer, Byte* keyBuffer) {
  for (const TCrvKeyColumn& c : Columns) {
    Byte* out = keyBuffer + c.KeyOffset;
    // Clearing the whole slot first gives a null column all-zero value bytes and writes the zero
    // tail of a prefix column, so nothing left in a reused buffer gets into the key.
    std::memset(out, 0, static_cast<std::size_t>(c.KeySize));
    if (GetBufferBit(c.FieldNo, recordBuffer)) {
      out[0] = 1;
    } else {
      // Copies only the part that is kept: for a prefix of 10, 13 - 2 - 1 = 10 bytes.
      std::memcpy(out + 1, recordBuffer + c.RecordOffset, static_cast<std::size_t>(c.KeySize - c.TailSize - 1));
    }
  }
  // Only the pointer is kept. The buffer must stay alive and unchanged for as long as CompareKeys
  // may be called without idA, because A's whole values are then read from it.
  SourceRecord = recordBuffer;
}

void TCrvRecordKeyRef::MakeFullKey(const Byte* recordBuffer, Byte* fullKeyBuffer) const {
  // Leaves SourceRecord alone, so CompareKeys can build full keys in the middle of a comparison
  // without losing the record its key A came from.
  for (const TCrvKeyColumn& c : Columns) {
    Byte* out = fullKeyBuffer + c.FullOffset;
    std::memset(out, 0, static_cast<std::size_t>(c.FullSize));
    if (GetBufferBit(c.FieldNo, recordBuffer))
      out[0] = 1;
    else
      std::memcpy(out + 1, recordBuffer + c.RecordOffset, static_cast<std::size_t>(c.FullSize - 1));
  }
}

void TCrvRecordKeyRef::MakeFullKeyOfRecord(const TCrvRecordID& recordID, Byte* fullKeyBuffer, Int32 sessionID) {
  if (!TableData || !TableData->RecordManager) throw ECrvException(20170, u"Cannot retrieve record for index");
  TCrvBaseRecordManager& records = *TableData->RecordManager;
  // The scratch record is freed on the exception paths too; the full key receives copies of the
  // field bytes and does not point into it.
  EngineBlock buffer(records.RecordSize + kCrvRecordIDSize + 1);
  TCrvNavigationRecord nav;
  nav.Mode = grmCurrent;
  nav.RecordID = recordID;
  nav.RecordBuffer = buffer.P;
  records.GetRecord(sessionID, nav);
  if (nav.Result != grrOK) throw ECrvException(20170, u"Cannot retrieve record for index");
  MakeFullKey(buffer.P, fullKeyBuffer);
}

void TCrvRecordKeyRef::SetPartialLengths(const Byte* recordBuffer, bool partial) {
  // Earlier lengths are cleared first, so a call with partial false or without a buffer returns to
  // whole comparison. The lengths otherwise stay in force for both CompareKeys and
  // CompareFullKeys.
  PartialLengths.assign(Columns.size(), -1);
  if (!partial || !recordBuffer) return;
  for (std::size_t i = 0; i < Columns.size(); ++i) {
    const TCrvKeyColumn& c = Columns[i];
    // A null column keeps -1, as do columns that are not text.
    if (GetBufferBit(c.FieldNo, recordBuffer)) continue;
    const Byte* value = recordBuffer + c.RecordOffset;
    const Int32 bytes = c.FullSize - 1;
    if (c.BaseType == bdtChar || c.BaseType == bdtString) {
      Int32 n = 0;
      while (n < bytes && value[n] != 0) ++n;
      PartialLengths[i] = n;
    } else if (IsWide(c.BaseType)) {
      // Counts two-byte characters, not bytes: "ab" in an 8-byte field gives 2. The bound keeps
      // the loop inside a field that is filled to its end without a terminator.
      Int32 n = 0;
      while ((n + 1) * 2 <= bytes && (value[n * 2] != 0 || value[n * 2 + 1] != 0)) ++n;
      PartialLengths[i] = n;
    }
  }
}

int TCrvRecordKeyRef::CompareColumn(const TCrvKeyColumn& c, Int32 partialLength, const Byte* a, const Byte* b,
                                    bool full) const {
  // The result is in ascending order whichever key form is read; the callers apply Descending.
  const Int32 offset = full ? c.FullOffset : c.KeyOffset;
  // A fixed-size value orders by its bytes as the typed comparison orders it, without
  // its conversions.
  if (c.FixedKind != fkNone) return CompareFixedColumn(c.FixedKind, a + offset, b + offset);
  const bool nullA = a[offset] == 1;
  const bool nullB = b[offset] == 1;
  const int r = CompareTypedValues(a + offset + 1, b + offset + 1, c.BaseType, kUserDefaultLocale, c.CaseInsensitive,
                                   partialLength, nullB, nullA, c.BaseType);
  return r;
}

int TCrvRecordKeyRef::CompareKeys(const Byte* keyA, const Byte* keyB, const TCrvRecordID* idB,
                                  const TCrvRecordID* idA, Int32 sessionID, bool wholeValuesAllowed) {
  const Int32 count = std::min<Int32>(ColumnCount, static_cast<Int32>(Columns.size()));
  // This path ignores the record ids, the session and PartialLengths, none of which can change the
  // order of fixed-size values.
  if (fixedCompare_) return fixedCompare_(*this, keyA, keyB);
  for (Int32 i = 0; i < count; ++i) {
    const TCrvKeyColumn& c = Columns[static_cast<std::size_t>(i)];
    const Int32 partial = PartialLengths.empty() ? -1 : PartialLengths[static_cast<std::size_t>(i)];
    int r = CompareColumn(c, partial, keyA, keyB, false);
    // Only a cut column with a value in A needs more than its stored bytes. Two nulls are truly
    // equal, and the loop goes on to the next column.
    if (r == 0 && c.TailSize > 0 && keyA[c.KeyOffset] == 0) {
      // Ends the whole comparison as equal, not just this column: the columns after it are not
      // looked at.
      if (!wholeValuesAllowed || !idB) return 0;
      // Equal prefixes tell nothing when A's value fills its prefix: the whole values
      // decide then. A value that ends inside the prefix is complete.
      const Byte* prefix = keyA + c.KeyOffset + 1;
      const Int32 bytes = c.KeySize - c.TailSize - 1;
      bool fills = true;
      if (IsWide(c.BaseType)) {
        // Looks at whole characters, because one zero byte is normal in wide text: "A" is stored
        // as a zero byte and a nonzero one.
        for (Int32 k = 0; k + 1 < bytes; k += 2)
          if (prefix[k] == 0 && prefix[k + 1] == 0) fills = false;
      } else {
        // With a prefix of 10, "smith" has a zero at byte 5, so it is complete and the next column
        // decides. A ten-letter start of a longer name has none, and the whole values are needed.
        for (Int32 k = 0; k < bytes; ++k)
          if (prefix[k] == 0) fills = false;
      }
      if (fills) {
        // The costly case: two allocations and up to two record reads for one comparison. A record
        // that cannot be read makes MakeFullKeyOfRecord throw, and the exception passes on to the
        // caller.
        EngineBlock fullA(FullKeySize), fullB(FullKeySize);
        if (idA)
          MakeFullKeyOfRecord(*idA, fullA.P, sessionID);
        else if (SourceRecord)
          MakeFullKey(SourceRecord, fullA.P);
        else
          return 0;
        MakeFullKeyOfRecord(*idB, fullB.P, sessionID);
        // Starts again from the first column and applies each column's direction itself, so the
        // result must not be turned again here.
        return CompareFullKeys(fullA.P, fullB.P);
      }
    }
    if (r != 0) return c.Descending ? -r : r;
  }
  return 0;
}

int TCrvRecordKeyRef::CompareFullKeys(const Byte* fullKeyA, const Byte* fullKeyB) {
  // Full keys hold every value whole, so there is no prefix case here and no record is read; the
  // ColumnCount limit works as in CompareKeys.
  const Int32 count = std::min<Int32>(ColumnCount, static_cast<Int32>(Columns.size()));
  for (Int32 i = 0; i < count; ++i) {
    const TCrvKeyColumn& c = Columns[static_cast<std::size_t>(i)];
    const Int32 partial = PartialLengths.empty() ? -1 : PartialLengths[static_cast<std::size_t>(i)];
    const int r = CompareColumn(c, partial, fullKeyA, fullKeyB, true);
    if (r != 0) return c.Descending ? -r : r;
  }
  return 0;
}

// ---- TCrvPageKeyRef -------------------------------------------------------------------------

TCrvPageKeyRef::TCrvPageKeyRef() {
  SetColumnCount(1);
  TCrvKeyColumn& c = Columns[0];
  // Four bytes, not five, because there is no null flag. No fixed comparison is set for the same
  // reason: those functions would take the first byte of the page number for a flag. Callers must
  // use the virtual CompareKeys.
  c.KeySize = 4;
  c.FullSize = 4;
  c.BaseType = bdtInteger;
  KeySize = 4;
  FullKeySize = 4;
  LeafDataSize = 2;
}

int TCrvPageKeyRef::CompareKeys(const Byte* keyA, const Byte* keyB, const TCrvRecordID*, const TCrvRecordID*, Int32,
                                bool) {
  // The stored and full forms are the same four bytes, so one comparison serves both and the ids,
  // session and whole-value arguments have no effect.
  return CompareFullKeys(keyA, keyB);
}

int TCrvPageKeyRef::CompareFullKeys(const Byte* fullKeyA, const Byte* fullKeyB) {
  // ColumnCount is not consulted, so unlike with record keys, lowering it does not make page keys
  // equal.
  const Int32 a = GetI32(fullKeyA), b = GetI32(fullKeyB);
  return a < b ? -1 : a > b ? 1 : 0;
}

}  // namespace crv
