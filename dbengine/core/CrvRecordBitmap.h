// The records of a table that pass one cursor's restrictions (filter, key range, index
// field count), one bit per record. Once complete it answers the number of visible
// records, the n-th one, a record's number and the next or prior one without reading
// records. Bits are numbered by record id (the table data's RecordIDToBitNo) when the
// cursor has no current index, or by the approximate position of the record's key path in
// the current index (ByKeyPath), so that bit order is key order.
#pragma once

#include <cstdint>
#include <memory>

#include "dbengine/core/CrvWorkTypes.h"

namespace crv {

class TCrvRecordBitmap {
 public:
  // What the bitmap asks of the table data whose records it marks.
  class TNumbering {
   public:
    virtual ~TNumbering() = default;
    virtual Int64 RecordIDToBitNo(const TCrvRecordID& recordID) = 0;
    virtual TCrvRecordID BitNoToRecordID(Int64 bitNo) = 0;
    virtual Int64 GetBitNoOfKeyPath(Int32 indexID, const TCrvKeyPath& keyPath) = 0;
    virtual void SetKeyPathOfBitNo(Int32 indexID, TCrvKeyPath& keyPath, Int64 bitNo) = 0;
    // The record store's change counter.
    virtual Int32 ChangeCounter() = 0;
  };

  // Over a table data object (any class with RecordIDToBitNo, BitNoToRecordID,
  // GetBitNoOfKeyPath, SetKeyPathOfBitNo and a RecordManager); 10425 "Nil pointer occured"
  // for none.
  template <class TTableData>
  explicit TCrvRecordBitmap(TTableData* tableData)
      : TCrvRecordBitmap(tableData ? std::make_unique<TTableNumbering<TTableData>>(tableData) : nullptr) {}
  explicit TCrvRecordBitmap(std::nullptr_t) : TCrvRecordBitmap(std::unique_ptr<TNumbering>()) {}
  explicit TCrvRecordBitmap(std::unique_ptr<TNumbering> numbering);
  ~TCrvRecordBitmap();
  TCrvRecordBitmap(const TCrvRecordBitmap&) = delete;
  TCrvRecordBitmap& operator=(const TCrvRecordBitmap&) = delete;

  void SetSize(Int64 bitCount);
  // Room for about bitCount bits (see TCrvBitsArray::Reserve); counts the array cannot
  // hold ask for none. Reset forgets it.
  void Reserve(Int64 bitCount) {
    Bits.Reserve(bitCount > 0 && bitCount <= INT32_MAX ? static_cast<Int32>(bitCount) : 0);
  }
  // Not complete and no bits; ByKeyPath and Stamp stay.
  void Reset();
  // The record store changed since the bitmap was stamped.
  bool IsOutdated() const;
  Int64 GetMarkedCount() const { return Bits.SetBitCount(); }

  // By record id; on a bitmap numbered by key path the bitmap is Reset instead (it is
  // rebuilt on its next use). The bit count grows to reach the record's bit.
  void IncludeRecord(const TCrvRecordID& recordID);
  void ExcludeRecord(const TCrvRecordID& recordID);
  void IncludeByKeyPath(Int32 indexID, const TCrvKeyPath& keyPath);
  void ExcludeByKeyPath(Int32 indexID, const TCrvKeyPath& keyPath);
  // False for a bit beyond the bit count.
  bool IsIncludedByKeyPath(Int32 indexID, const TCrvKeyPath& keyPath) const;
  void IncludeAll() { Bits.SetAll(); }

  // The 1-based number of a marked record among the marked ones (for an unmarked record:
  // the number of marked ones before it); -1 beyond the bit count.
  Int64 GetRecNoOfRecordID(const TCrvRecordID& recordID) const;
  Int64 GetRecNoOfKeyPath(Int32 indexID, const TCrvKeyPath& keyPath) const;
  // The record or key path of the recNo-th marked record (1-based); the bits array raises
  // 10428 "Invalid bit no = %d, number of bits = %d" when there are fewer.
  void GetRecordIDOfRecNo(TCrvRecordID& recordID, Int64 recNo) const;
  void GetKeyPathOfRecNo(Int32 indexID, TCrvKeyPath& keyPath, Int64 recNo) const;
  // The nearest marked record after (forward) or before the current one, or the first or
  // last one fromStart; false when there is none (the output untouched).
  bool FindNextRecord(bool fromStart, bool forward, TCrvRecordID& recordID, const TCrvRecordID& current) const;
  bool FindNextKeyPath(bool fromStart, bool forward, Int32 indexID, TCrvKeyPath& keyPath,
                       const TCrvKeyPath& current) const;

  TCrvBitsArray Bits;
  // Every record that passes the cursor's restrictions is marked.
  bool Complete = false;
  // Bit numbers are key path positions, not record ids.
  bool ByKeyPath = false;
  // The record store's change counter when the bitmap was last reset for a search.
  Int32 Stamp = -1;

 private:
  template <class TTableData>
  class TTableNumbering : public TNumbering {
   public:
    explicit TTableNumbering(TTableData* table) : table_(table) {}
    Int64 RecordIDToBitNo(const TCrvRecordID& recordID) override { return table_->RecordIDToBitNo(recordID); }
    TCrvRecordID BitNoToRecordID(Int64 bitNo) override { return table_->BitNoToRecordID(bitNo); }
    Int64 GetBitNoOfKeyPath(Int32 indexID, const TCrvKeyPath& keyPath) override {
      return table_->GetBitNoOfKeyPath(indexID, keyPath);
    }
    void SetKeyPathOfBitNo(Int32 indexID, TCrvKeyPath& keyPath, Int64 bitNo) override {
      table_->SetKeyPathOfBitNo(indexID, keyPath, bitNo);
    }
    Int32 ChangeCounter() override { return table_->RecordManager ? table_->RecordManager->ChangeCounter : -1; }

   private:
    TTableData* table_;
  };

  void Mark(Int64 bitNo, bool value);
  Int64 RecNoOfBit(Int64 bitNo) const;
  bool FindNextBit(bool fromStart, bool forward, Int64 currentBit, Int64& found) const;

  std::unique_ptr<TNumbering> numbering_;
};

}  // namespace crv
