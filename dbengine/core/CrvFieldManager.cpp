/*
 * Turns a table's field definitions into work on records: it converts rows between the memory and
 * disk layouts, fills new rows with defaults and generated numbers, and keeps one counter per
 * field. LoadFromStream has to come first, because offsets and counters are derived from the
 * definitions; LoadAutoincValues can then replace the fresh counters with those of a table header.
 * For a new row, SetDefaultValues runs before ApplyAutoincValues, and the null bitmap links the
 * two: a field still marked null gets a generated value, while a filled one can only raise its
 * counter. Answers that depend only on the definitions are kept and compared with the list's stamp
 * before they are used again.
 */
#include "dbengine/core/CrvFieldManager.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "dbengine/core/CrvCast.h"
#include "dbengine/core/CrvException.h"
#include "dbengine/core/CrvExpressionServices.h"
#include "dbengine/core/CrvDefinitionLists.h"
#include "dbengine/core/CrvDefinitions.h"
#include "dbengine/core/CrvSession.h"
#include "dbengine/core/CrvTypes.h"
#include "dbengine/core/CrvVariant.h"
#include "dbengine/core/CrvWorkTypes.h"
#include "framework/os/Os.h"

namespace crv {

namespace {

UnicodeString FieldName(const TCrvFieldDef& field) { return fw::os::AnsiToWide(field.Name); }

// One bit per field, rounded up to whole bytes: 8 fields take 1 byte, 9 fields take 2, and no
// fields take 0.
Int32 NullBitmapSize(Int32 fieldCount) { return (fieldCount + 7) / 8; }

// Lowest byte first whatever the machine's own order, so 258 is stored as 02 01 00 00. The
// unsigned copy makes the shifts drop bits in a defined way for negative values too.
void PutInt32(Byte* p, Int32 v) {
  const auto u = static_cast<fw::Cardinal>(v);
  for (int i = 0; i < 4; ++i) p[i] = static_cast<Byte>(u >> (8 * i));
}
void PutInt64(Byte* p, Int64 v) {
  const auto u = static_cast<fw::UInt64>(v);
  for (int i = 0; i < 8; ++i) p[i] = static_cast<Byte>(u >> (8 * i));
}
// Each byte is widened to unsigned before the shift; as a plain int, a top byte of 0x80 or more
// would be shifted into the sign bit.
Int32 GetInt32(const Byte* p) {
  fw::Cardinal u = 0;
  for (int i = 0; i < 4; ++i) u |= static_cast<fw::Cardinal>(p[i]) << (8 * i);
  return static_cast<Int32>(u);
}
Int64 GetInt64(const Byte* p) {
  fw::UInt64 u = 0;
  for (int i = 0; i < 8; ++i) u |= static_cast<fw::UInt64>(p[i]) << (8 * i);
  return static_cast<Int64>(u);
}

}  // namespace

bool AutoincValueFitsField(const TCrvFieldDef& field, Int64 value) {
  return IntegerFitsBaseType(value, field.BaseFieldType);
}

// Builds the value from its lowest byte upwards, reading at most 8 bytes; a size of 0 gives 0. The
// null bit is not looked at, so the caller must test it first, as ApplyAutoincValues does.
Int64 ReadIntegerField(const TCrvFieldDef& field, const Byte* recordBuffer) {
  const Byte* p = recordBuffer + field.MemoryOffset;
  const Int32 size = std::min<Int32>(field.MemoryDataSize, 8);
  fw::UInt64 u = 0;
  for (Int32 i = 0; i < size; ++i) u |= static_cast<fw::UInt64>(p[i]) << (8 * i);
  // The bytes FE FF in a 2-byte field first give 65534. For a signed base type the top bit of FF
  // is set, so bits 16 and up are filled with ones and the result is -2; for other types it stays
  // 65534. The size < 8 test below also prevents a shift by 64, which C++ leaves undefined.
  const bool isSigned = field.BaseFieldType == bdtShortInt || field.BaseFieldType == bdtSmallInt ||
                        field.BaseFieldType == bdtInteger || field.BaseFieldType == bdtLargeInt;
  // A negative value of a narrow signed field keeps its sign.
  if (isSigned && size > 0 && size < 8 && (p[size - 1] & 0x80) != 0) u |= ~fw::UInt64{0} << (8 * size);
  return static_cast<Int64>(u);
}

// Starts with an empty definition list that the manager owns. The table data is held as a plain
// pointer and is not deleted here.
TCrvBaseFieldManager::TCrvBaseFieldManager(TCrvTableData* tableData)
    : FieldDefs(std::make_unique<TCrvFieldDefs>()), TableData(tableData) {}

// Defined here and not in the header because destroying the unique_ptr needs the complete
// TCrvFieldDefs, which the header only declares.
TCrvBaseFieldManager::~TCrvBaseFieldManager() = default;

const TCrvFieldDef& TCrvBaseFieldManager::Field(Int32 fieldNo) const { return *FieldDefs->GetItem(fieldNo); }

// Works out the next value without changing anything, so ApplyAutoincValues can examine a number
// before the counter moves.
Int64 TCrvBaseFieldManager::PeekNextAutoincValue(Int32 fieldNo) const {
  if (fieldNo < 0 || fieldNo >= FieldDefs->GetCount())
    throw ECrvException(30402, u"Field #%d not found", {fieldNo});
  // A separate check, because the counters need not match the fields in number: LoadAutoincValues
  // takes their count from the buffer.
  if (fieldNo >= static_cast<Int32>(AutoincValues.size()))
    throw ECrvException(30403, u"Field #%d not found", {fieldNo});
  const TCrvFieldDef& field = Field(fieldNo);
  const Int64 step = field.AutoincIncrement == 0 ? 1 : field.AutoincIncrement;
  // 64-bit two's-complement arithmetic: the sum wraps instead of overflowing.
  Int64 value = static_cast<Int64>(static_cast<fw::UInt64>(AutoincValues[static_cast<std::size_t>(fieldNo)]) +
                                   static_cast<fw::UInt64>(step));
  // With a maximum of 100 and a step of 1, a counter at 99 gives 100. The next sum, 101, is over
  // the limit and is either refused or replaced by the minimum itself, not by the minimum plus a
  // step.
  if (field.AutoincMaxValue != 0 && value > field.AutoincMaxValue) {
    if (!field.AutoincCycled)
      throw ECrvException(20160, u"Autoinc max value exceeded for field '%s'", {FieldName(field)});
    value = field.AutoincMinValue;
  }
  return value;
}

Int64 TCrvBaseFieldManager::GetNextAutoincValue(Int32 fieldNo) {
  try {
    const Int64 value = PeekNextAutoincValue(fieldNo);
    AutoincValues[static_cast<std::size_t>(fieldNo)] = value;
    return value;
  } catch (const ECrvException& e) {
    // An uncycled counter keeps the advanced value even though it is refused.
    if (e.NativeError == 20160) {
      // Repeats the addition that was refused: a counter at 100 with a step of 1 moves to 101, and
      // the following call tries 102. This happens only when the value is drawn here; a refusal in
      // the first peek of ApplyAutoincValues leaves the counter where it was.
      const TCrvFieldDef& field = Field(fieldNo);
      const Int64 step = field.AutoincIncrement == 0 ? 1 : field.AutoincIncrement;
      auto& counter = AutoincValues[static_cast<std::size_t>(fieldNo)];
      counter = static_cast<Int64>(static_cast<fw::UInt64>(counter) + static_cast<fw::UInt64>(step));
    }
    throw;
  }
}

// The value is filed under the field's ObjectID, the key GetLastAutoincValue searches by, and the
// new object is handed over to the session. Without a session nothing is recorded.
void TCrvBaseFieldManager::StoreSequenceValue(TCrvBaseSession* session, Int32 fieldNo, Int64 value) {
  if (!session) return;
  session->SetNamedObject(std::make_unique<TCrvSessionNamedObjectSequenceValue>(Field(fieldNo).ObjectID, value));
}

// The counter moves first, so when it refuses, the session keeps its earlier last value.
Int64 TCrvBaseFieldManager::GenerateAutoincValue(TCrvBaseSession* session, Int32 fieldNo) {
  const Int64 value = GetNextAutoincValue(fieldNo);
  StoreSequenceValue(session, fieldNo, value);
  return value;
}

Int64 TCrvBaseFieldManager::GetLastAutoincValue(TCrvBaseSession* session, Int32 fieldNo) {
  if (fieldNo < 0 || fieldNo >= FieldDefs->GetCount())
    throw ECrvException(30402, u"Field #%d not found", {fieldNo});
  const TCrvFieldDef& field = Field(fieldNo);
  if (session) {
    // An object of another kind found under the same ID counts as no value, since the cast then
    // gives null.
    if (auto* named = dynamic_cast<TCrvSessionNamedObjectSequenceValue*>(session->FindNamedObjectByID(field.ObjectID)))
      return named->Value;
    // The counter holds the last number drawn by whichever session came last, so a multi-user
    // session gets an error here and not that number.
    if (session->MultiUser)
      throw ECrvException(30012, u"No SequenceLastValue in session for sequence '%s'. Call GetNextVal first",
                          {FieldName(field)});
  }
  // Tested before the counter range, so a field that is not auto-increment returns 0 even when
  // there are fewer counters than fields.
  if (!IsAutoincAdvancedFieldType(field.AdvancedFieldType)) return 0;
  if (fieldNo >= static_cast<Int32>(AutoincValues.size()))
    throw ECrvException(30403, u"Field #%d not found", {fieldNo});
  return AutoincValues[static_cast<std::size_t>(fieldNo)];
}

void TCrvBaseFieldManager::SetDefaultValues(TCrvBaseSession* /*session*/, Byte* recordBuffer) {
  const Int32 count = FieldDefs->GetCount();
  for (Int32 i = 0; i < count; ++i) {
    const TCrvFieldDef& field = Field(i);
    if (IsBlobBaseFieldType(field.BaseFieldType)) continue;
    if (field.DefaultValue.IsNull()) continue;
    Byte* dest = recordBuffer + field.MemoryOffset;
    // The value is brought to the field's type and copied with the field's size as the
    // limit: a default that does not fit is refused before a byte is written.
    TCrvVariant value(field.BaseFieldType);
    if (field.DefaultExpression) {
      field.EvaluateDefaultExpression(value);
    } else {
      value.Assign(field.DefaultValue, true);
    }
    if (!value.IsNull()) {
      if (value.DataType() != field.BaseFieldType) value.CastTo(field.BaseFieldType);
      // Ten bytes reserved and a value of twelve raise 20056. Defaults of earlier fields are
      // already in the buffer by then, so after an exception the record is only partly filled.
      if (value.DataSize() > field.MemoryDataSize) throw ECrvException(20056, u"Buffer size exceeded");
      value.GetData(dest, field.MemoryDataSize);
    }
    // A cleared bit marks the field as present. For an auto-increment field, ApplyAutoincValues
    // will then read the default as a given value and generate none.
    SetBufferBit(false, i, recordBuffer);
  }
}

// The list's address is compared as well as its stamp, because FieldDefs is a public pointer that
// can be made to hold another list. The result is a plain vector returned by reference, so it must
// not be rebuilt while another thread is reading it.
const std::vector<Int32>& TCrvBaseFieldManager::AutoincFieldNos() const {
  if (autoincFieldNosOf_ != FieldDefs.get() || autoincFieldNosStamp_ != FieldDefs->Stamp()) {
    autoincFieldNos_.clear();
    const Int32 count = FieldDefs->GetCount();
    for (Int32 i = 0; i < count; ++i)
      if (IsAutoincAdvancedFieldType(Field(i).AdvancedFieldType)) autoincFieldNos_.push_back(i);
    // The keys are set after the vector is complete; if filling it throws, the old keys remain and
    // the next call starts again.
    autoincFieldNosOf_ = FieldDefs.get();
    autoincFieldNosStamp_ = FieldDefs->Stamp();
  }
  return autoincFieldNos_;
}

void TCrvBaseFieldManager::ApplyAutoincValues(TCrvBaseSession* session, Byte* recordBuffer) {
  // By position, as the list is a member's (it is not made again while the fields stay).
  const std::vector<Int32>& autoinc = AutoincFieldNos();
  for (std::size_t k = 0; k < autoinc.size(); ++k) {
    const Int32 i = autoinc[k];
    const TCrvFieldDef& field = Field(i);
    if (GetBufferBit(i, recordBuffer)) {
      // A value the field cannot hold is refused before the counter moves.
      const Int64 next = PeekNextAutoincValue(i);
      // A counter at 32767 on a 16-bit signed field peeks 32768, which raises 20163 and leaves the
      // counter at 32767.
      if (!AutoincValueFitsField(field, next))
        throw ECrvException(20163, u"Autoinc value %d does not fit field '%s'", {next, FieldName(field)});
      // Drawn again and not taken from next, because this call moves the counter and records the
      // session's value. With the methods of this class both numbers are the same.
      const Int64 value = GenerateAutoincValue(session, i);
      Byte bytes[8];
      PutInt64(bytes, value);
      // The bytes run from low to high, so cutting them to the field's size keeps the low part:
      // 300 in a 2-byte field becomes 2C 01. The fit check above ensures that the bytes left out
      // carry no part of the value beyond its sign.
      std::memcpy(recordBuffer + field.MemoryOffset, bytes, static_cast<std::size_t>(std::min(field.MemoryDataSize, 8)));
      SetBufferBit(false, i, recordBuffer);
    } else {
      RaiseAutoincValue(session, i, ReadIntegerField(field, recordBuffer));
    }
  }
}

void TCrvBaseFieldManager::RaiseAutoincValue(TCrvBaseSession* session, Int32 fieldNo, Int64 value) {
  if (fieldNo < 0 || fieldNo >= static_cast<Int32>(AutoincValues.size()))
    throw ECrvException(30403, u"Field #%d not found", {fieldNo});
  auto& counter = AutoincValues[static_cast<std::size_t>(fieldNo)];
  // An equal value also ends here, so the session's last value stays as it was. With the counter
  // at 10, a given 7 or 10 changes nothing, while 15 sets it to 15 and the next generated number
  // is 16 for a step of 1.
  if (counter >= value) return;
  counter = value;
  StoreSequenceValue(session, fieldNo, value);
}

void TCrvBaseFieldManager::LoadFromStream(fw::TStream& stream) {
  FieldDefs->LoadFromStream(stream);
  // The offsets come from the definitions just read, and the reset sizes the counters by the new
  // field count, so neither step can run before the load.
  CalculateMemoryOffsets();
  ResetAutoincValues();
}

void TCrvBaseFieldManager::SaveToStream(fw::TStream& stream) { FieldDefs->SaveToStream(stream); }

void TCrvBaseFieldManager::LoadAutoincValues(const Byte* buffer, Int32 bufferSize, Int32& offset) {
  // The test for fewer than 4 bytes comes before the subtraction, so bufferSize - 4 cannot be
  // negative when it is compared.
  if (!buffer || offset < 0 || bufferSize < 4 || offset > bufferSize - 4)
    throw ECrvException(30417, u"Autoinc values do not fit the table header. Offset = %d, Size = %d",
                        {offset, bufferSize});
  const Int32 count = GetInt32(buffer + offset);
  if (count < 0) throw ECrvException(30418, u"Invalid autoinc value count = %d", {count});
  // Computed in 64 bits because a large count times 8 would overflow 32. Offset 16 with 3 counters
  // ends at 16 + 4 + 24 = 44. The check precedes the allocation, so a corrupt count cannot ask for
  // more memory than the buffer could fill.
  const Int64 end = static_cast<Int64>(offset) + 4 + 8 * static_cast<Int64>(count);
  if (end > bufferSize)
    throw ECrvException(30417, u"Autoinc values do not fit the table header. Offset = %d, Size = %d",
                        {offset, bufferSize});
  std::vector<Int64> values(static_cast<std::size_t>(count));
  for (Int32 i = 0; i < count; ++i) values[static_cast<std::size_t>(i)] = GetInt64(buffer + offset + 4 + 8 * i);
  // Replaced only once every value has been read; after any exception above, both the counters and
  // offset are unchanged.
  AutoincValues = std::move(values);
  offset = static_cast<Int32>(end);
}

void TCrvBaseFieldManager::SaveAutoincValues(Byte* buffer, Int32 bufferSize, Int32& offset) const {
  // The end is checked before the first byte is written, so a buffer that is too small stays
  // untouched. As it is at most bufferSize, it fits the 32-bit offset later.
  const Int64 end = static_cast<Int64>(offset) + AutoincValuesSize();
  if (!buffer || offset < 0 || end > bufferSize)
    throw ECrvException(30417, u"Autoinc values do not fit the table header. Offset = %d, Size = %d",
                        {offset, bufferSize});
  PutInt32(buffer + offset, static_cast<Int32>(AutoincValues.size()));
  for (std::size_t i = 0; i < AutoincValues.size(); ++i)
    PutInt64(buffer + offset + 4 + 8 * static_cast<Int32>(i), AutoincValues[i]);
  offset = static_cast<Int32>(end);
}

void TCrvBaseFieldManager::CalculateMemoryOffsets() { FieldDefs->CalculateMemoryOffsets(); }

void TCrvBaseFieldManager::ResetAutoincValues() {
  const Int32 count = FieldDefs->GetCount();
  AutoincValues.assign(static_cast<std::size_t>(count), 0);
  // The counter holds the last value handed out, so the first generated number is the initial
  // value plus one step: 0 with a step of 1 gives 1.
  for (const Int32 i : AutoincFieldNos()) AutoincValues[static_cast<std::size_t>(i)] = Field(i).AutoincInitialValue;
}

void TCrvBaseFieldManager::DiskRecordToMemoryRecord(const Byte* diskRecord, Byte* memoryRecord) const {
  DiskRecordToMemoryRecord(diskRecord, memoryRecord, MemoryRecordSize());
}

Int32 TCrvBaseFieldManager::MemoryRecordSize() const {
  const std::uint64_t stamp = FieldDefs->Stamp();
  // The acquire load pairs with the release store below: a reader that sees the stamp also sees
  // the size stored before it. A stamp of 0 is never accepted as kept.
  if (stamp != 0 && memoryRecordSizeStamp_.load(std::memory_order_acquire) == stamp)
    return memoryRecordSize_.load(std::memory_order_relaxed);
  const Int32 size = FieldDefs->GetMemoryRecordSize();  // a refusal is not kept
  memoryRecordSize_.store(size, std::memory_order_relaxed);
  memoryRecordSizeStamp_.store(stamp, std::memory_order_release);
  return size;
}

void TCrvBaseFieldManager::DiskRecordToMemoryRecord(const Byte* diskRecord, Byte* memoryRecord,
                                                    Int32 memoryRecordSize) const {
  // Each field receives only its DiskDataSize bytes, so clearing the record first gives any other
  // memory bytes a fixed value of 0. The null bitmap comes first in both layouts and is copied
  // unchanged.
  std::memset(memoryRecord, 0, static_cast<std::size_t>(memoryRecordSize));
  const Int32 count = FieldDefs->GetCount();
  std::memcpy(memoryRecord, diskRecord, static_cast<std::size_t>(NullBitmapSize(count)));
  for (Int32 i = 0; i < count; ++i) {
    const TCrvFieldDef& field = Field(i);
    Byte* to = memoryRecord + field.MemoryOffset;
    const Byte* from = diskRecord + field.DiskOffset;
    // Every field of every row read: the common number sizes and BLOB references are
    // copied in place rather than through a call for a few bytes.
    switch (field.DiskDataSize) {
      case 1: *to = *from; break;
      case 2: std::memcpy(to, from, 2); break;
      case 4: std::memcpy(to, from, 4); break;
      case 6: std::memcpy(to, from, 6); break;
      case 8: std::memcpy(to, from, 8); break;
      default: std::memcpy(to, from, static_cast<std::size_t>(field.DiskDataSize)); break;
    }
  }
}

void TCrvBaseFieldManager::MemoryRecordToDiskRecord(const Byte* memoryRecord, Byte* diskRecord) const {
  MemoryRecordToDiskRecord(memoryRecord, diskRecord, FieldDefs->GetDiskRecordSize());
}

void TCrvBaseFieldManager::MemoryRecordToDiskRecord(const Byte* memoryRecord, Byte* diskRecord,
                                                    Int32 diskRecordSize) const {
  // A negative size is taken as 0, since converted to size_t it would become enormous. Clearing
  // first keeps old buffer contents out of bytes that belong to no field.
  std::memset(diskRecord, 0, static_cast<std::size_t>(std::max(diskRecordSize, 0)));
  const Int32 count = FieldDefs->GetCount();
  std::memcpy(diskRecord, memoryRecord, static_cast<std::size_t>(NullBitmapSize(count)));
  for (Int32 i = 0; i < count; ++i) {
    const TCrvFieldDef& field = Field(i);
    std::memcpy(diskRecord + field.DiskOffset, memoryRecord + field.MemoryOffset,
                static_cast<std::size_t>(field.DiskDataSize));
  }
}

// Compares raw bytes, so data left behind in a null field counts too, and BLOB fields are compared
// by their references, not their contents.
bool TCrvBaseFieldManager::RecordBuffersEqual(const Byte* a, const Byte* b) const {
  const Int32 count = FieldDefs->GetCount();
  if (std::memcmp(a, b, static_cast<std::size_t>(NullBitmapSize(count))) != 0) return false;
  for (Int32 i = 0; i < count; ++i) {
    const TCrvFieldDef& field = Field(i);
    if (std::memcmp(a + field.MemoryOffset, b + field.MemoryOffset, static_cast<std::size_t>(field.DiskDataSize)) != 0)
      return false;
  }
  return true;
}

bool TCrvBaseFieldManager::HasBlobFields() const {
  // A stamp names one state of the list for good (a definition changed in place is told
  // too): the answer found for it holds while it stays. A refusal is not kept.
  const std::uint64_t key = FieldDefs->Stamp() << 1;
  // Stamp 21 gives key 42, kept as 43 for yes and 42 for no; masking the lowest bit recovers the
  // key. Relaxed order is enough because one word carries both parts.
  const std::uint64_t kept = blobFieldsAnswer_.load(std::memory_order_relaxed);
  if (key != 0 && (kept & ~std::uint64_t{1}) == key) return (kept & 1) != 0;
  bool found = false;
  const Int32 count = FieldDefs->GetCount();
  for (Int32 i = 0; i < count && !found; ++i) {
    const TCrvFieldDef& field = Field(i);
    if (!IsBlobBaseFieldType(field.BaseFieldType)) continue;
    if (field.BlobBlockSize == 0)
      throw ECrvException(10421, u"BLOB block size should be > 0 for field %s", {FieldName(field)});
    found = true;
  }
  if (key != 0) blobFieldsAnswer_.store(key | (found ? 1 : 0), std::memory_order_relaxed);
  return found;
}

}  // namespace crv
