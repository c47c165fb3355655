// The field manager of one table: the table's field definitions and what record handling
// derives from them: the memory and disk record layouts, default values for new records,
// the auto-increment counters and the last values the sessions obtained.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "framework/rtl/Objects.h"
#include "framework/rtl/Types.h"

namespace fw {
class TStream;
}

namespace crv {

using fw::Byte;
using fw::Int32;
using fw::Int64;

class TCrvBaseSession;
class TCrvFieldDef;
class TCrvFieldDefs;
class TCrvTableData;

class TCrvBaseFieldManager : public fw::TObject {
 public:
  explicit TCrvBaseFieldManager(TCrvTableData* tableData);
  ~TCrvBaseFieldManager() override;
  TCrvBaseFieldManager(const TCrvBaseFieldManager&) = delete;
  TCrvBaseFieldManager& operator=(const TCrvBaseFieldManager&) = delete;

  // Advances a field's counter by its increment (0 counts as 1) and returns it: 30402 / 30403
  // "Field #%d not found" for a number outside the fields / the counters; past a non-zero
  // maximum the counter restarts at the minimum when cycled, else 20160 "Autoinc max value
  // exceeded for field '%s'".
  virtual Int64 GetNextAutoincValue(Int32 fieldNo);
  // Writes the default values of the non-BLOB fields that have one into a freshly
  // initialised record buffer. A default that does not fit its field is refused with 20056
  // "Buffer size exceeded" and nothing of it is written.
  virtual void SetDefaultValues(TCrvBaseSession* session, Byte* recordBuffer);
  // For a record about to be inserted: null auto-increment fields get generated values;
  // given values (read with the field's sign) raise the counter when above it.
  virtual void ApplyAutoincValues(TCrvBaseSession* session, Byte* recordBuffer);
  // GetNextAutoincValue, stored as the session's last value of the field.
  virtual Int64 GenerateAutoincValue(TCrvBaseSession* session, Int32 fieldNo);
  // The session's last value of the field; without one 30012 in a multi-user session,
  // else the field's counter (0 for a field that is not auto-increment).
  virtual Int64 GetLastAutoincValue(TCrvBaseSession* session, Int32 fieldNo);

  // Reads the field definitions from a metadata stream, recalculates the layout and
  // resets the counters.
  void LoadFromStream(fw::TStream& stream);
  void SaveToStream(fw::TStream& stream);
  // The counter block of a table header at offset (int32 count, then one int64 per
  // counter, little-endian); offset moves past it. The buffer's size bounds every read:
  // a block that does not fit raises 30417, a negative count 30418.
  void LoadAutoincValues(const Byte* buffer, Int32 bufferSize, Int32& offset);
  // Writes the block (count = current number of counters); 30417 when it does not fit.
  void SaveAutoincValues(Byte* buffer, Int32 bufferSize, Int32& offset) const;
  // Bytes the counter block takes.
  Int32 AutoincValuesSize() const { return 4 + 8 * static_cast<Int32>(AutoincValues.size()); }
  void CalculateMemoryOffsets();
  // One counter per field: the initial value for auto-increment fields, else 0.
  void ResetAutoincValues();
  void DiskRecordToMemoryRecord(const Byte* diskRecord, Byte* memoryRecord) const;
  // The same for a caller that already knows the memory record's size (its layout), so that
  // reading a record does not add up the fields' sizes again on every row.
  void DiskRecordToMemoryRecord(const Byte* diskRecord, Byte* memoryRecord, Int32 memoryRecordSize) const;
  void MemoryRecordToDiskRecord(const Byte* memoryRecord, Byte* diskRecord) const;
  // The same into a disk record buffer of diskRecordSize bytes (the record store's layout),
  // without adding up the fields' sizes again on every row.
  void MemoryRecordToDiskRecord(const Byte* memoryRecord, Byte* diskRecord, Int32 diskRecordSize) const;
  // Equal null bitmaps and equal stored bytes of every field.
  bool RecordBuffersEqual(const Byte* a, const Byte* b) const;
  // The first BLOB field decides: true when it has a block size, else 10421 "BLOB block
  // size should be > 0 for field %s"; false without BLOB fields.
  // The answer is kept with the definitions' stamp: it is asked for every record buffer a
  // table lets go.
  bool HasBlobFields() const;
  // FieldDefs->GetMemoryRecordSize(), kept with the definitions' stamp: every cursor opened
  // on the table asks for it.
  Int32 MemoryRecordSize() const;
  // Raises the counter to value when it is below it, storing value as the session's last
  // value of the field.
  void RaiseAutoincValue(TCrvBaseSession* session, Int32 fieldNo, Int64 value);

  std::unique_ptr<TCrvFieldDefs> FieldDefs;
  TCrvTableData* TableData;
  // The last value handed out, per field.
  std::vector<Int64> AutoincValues;

 private:
  // The definitions' stamp shifted left by one, the answer in the lowest bit; 0: none yet.
  // One word, so that readers on other threads never see a stamp with another's answer.
  mutable std::atomic<std::uint64_t> blobFieldsAnswer_{0};
  // The size, then the stamp it was worked out for (0: none yet). Written only with the
  // size worked out for that very stamp, the stamp last: whoever finds the stamp it looks
  // for finds that size.
  mutable std::atomic<Int32> memoryRecordSize_{0};
  mutable std::atomic<std::uint64_t> memoryRecordSizeStamp_{0};
  const TCrvFieldDef& Field(Int32 fieldNo) const;
  // The counter's next value without storing it (30402, 30403, 20160).
  Int64 PeekNextAutoincValue(Int32 fieldNo) const;
  void StoreSequenceValue(TCrvBaseSession* session, Int32 fieldNo, Int64 value);

  // The numbers of the auto-increment fields of the list, in order, made again whenever the
  // list's stamp moves (every insert and every emptying of a table looks at them).
  const std::vector<Int32>& AutoincFieldNos() const;
  mutable std::vector<Int32> autoincFieldNos_;
  mutable const TCrvFieldDefs* autoincFieldNosOf_ = nullptr;
  mutable std::uint64_t autoincFieldNosStamp_ = 0;
};

// Whether an auto-increment value fits the field's stored width and sign.
bool AutoincValueFitsField(const TCrvFieldDef& field, Int64 value);
// The value of an integer field's stored bytes, sign-extended for the signed base types.
Int64 ReadIntegerField(const TCrvFieldDef& field, const Byte* recordBuffer);

}  // namespace crv
