// The process-wide temporary store "TEMP": tables of intermediate results (sorts, SQL
// results). Records are only appended and live in memory up to a threshold (a tenth of
// the available memory), beyond it in a temporary file; index pages likewise; BLOB values
// are appended to a temporary stream. Records cannot be changed or deleted.
#pragma once

#include <memory>

#include "dbengine/core/CrvDatabaseData.h"
#include "dbengine/core/CrvRecordManager.h"
#include "dbengine/core/CrvStreams.h"
#include "dbengine/core/CrvTableData.h"
#include "dbengine/core/CrvWorkTypes.h"
#include "dbengine/storage/CrvMemoryEngine.h"

namespace crv {

class TCrvTemporaryRecordManager : public TCrvBaseRecordManager {
 public:
  // A temporary record's id is its 0-based insertion number in 48 bits: the low 32 bits in
  // the id's first part, the high 16 bits in its second.
  static constexpr Int64 kMostRecords = Int64{1} << 48;
  static TCrvRecordID RecordIDOf(Int64 number) {
    return TCrvRecordID{static_cast<Int32>(static_cast<fw::Cardinal>(number & 0xFFFFFFFF)),
                        static_cast<Word>(number >> 32 & 0xFFFF)};
  }
  static Int64 NumberOf(const TCrvRecordID& id) {
    return static_cast<Int64>(static_cast<fw::Cardinal>(id.PageNo)) | static_cast<Int64>(id.SlotNo) << 32;
  }

  // thresholdRecords < 0: a tenth of the available memory decides.
  TCrvTemporaryRecordManager(Int32 recordSize, bool memoryOnly, Int32 growthStep, Int32 writeBufferSize,
                             Int64 thresholdRecords = -1);
  ~TCrvTemporaryRecordManager() override;
  TCrvTemporaryRecordManager(const TCrvTemporaryRecordManager&) = delete;
  TCrvTemporaryRecordManager& operator=(const TCrvTemporaryRecordManager&) = delete;

  void EmptyTable(TCrvCursor* cursor) override;
  bool InsertRecord(Int32 sessionID, const Byte* recordBuffer, TCrvRecordID& recordID) override;
  // Room for the records in memory at once, as far as they may stay in memory.
  void ExpectInserts(Int64 count) override;
  // Records of a temporary table cannot be changed or removed: false.
  bool UpdateRecord(Int32 sessionID, const Byte* recordBuffer, const TCrvRecordID& recordID) override;
  bool DeleteRecord(Int32 sessionID, const TCrvRecordID& recordID) override;
  // Takes the newest record away (a rolled back insert); false for an empty store.
  bool RemoveLast();
  void GetRecord(Int32 sessionID, TCrvNavigationRecord& nav) override;
  int CompareRecordIDs(const TCrvRecordID& a, const TCrvRecordID& b) override;
  Int64 GetRecordPosition(Int32 sessionID, const TCrvRecordID& recordID) override;

  Int64 Threshold() const { return threshold_; }
  // Records the in-memory area holds before it grows again.
  Int64 Capacity() const { return capacity_; }
  bool HasFile() const { return file_ != nullptr; }
  Int32 Waiting() const { return waiting_; }

 private:
  void Flush();
  void ReadRecord(Int64 n, Byte* dest);

  // The records of the first area when the growth step is larger.
  static constexpr Int64 kFirstCapacity = 8;

  bool memoryOnly_;
  Int32 growthStep_;
  Int32 writeBufferSize_;
  Int64 threshold_;
  Byte* area_ = nullptr;
  Int64 capacity_ = 0;
  std::vector<Byte> writeBuffer_;
  Int32 waiting_ = 0;
  std::unique_ptr<TCrvFileStream> file_;
};

// Pages below the threshold live in an inner memory page store; above it in a temporary
// file at n x 4096 (freed file pages are never handed out again).
class TCrvTemporaryPageManager : public TCrvPageManager {
 public:
  explicit TCrvTemporaryPageManager(bool memoryOnly, Int32 thresholdPages = -1);
  ~TCrvTemporaryPageManager() override;

  void AllocatePage(TCrvPage* page) override;
  void FreePage(Int32 pageNo) override;
  bool ReadPage(TCrvPage* page) override;
  void WritePage(TCrvPage* page) override;
  // Pages below the threshold change in place: a rollback keeps the session's pages (see
  // the memory page store); the table forces its temporary indexes stale.
  void RollbackSessionPages(Int32 sessionID) override;

  bool HasFile() const { return file_ != nullptr; }
  bool MemoryOnly() const { return memoryOnly_; }
  // No page was ever allocated.
  bool Untouched() const { return next_ == 0 && PageCount == 0 && !file_; }

 private:
  bool InMemory(Int32 pageNo) const { return memoryOnly_ || pageNo < threshold_; }
  void EnsureFile();

  bool memoryOnly_;
  Int32 threshold_;
  Int32 next_ = 0;
  TCrvBitsArray bitmap_;
  TCrvMemoryPageManager inner_;
  std::unique_ptr<TCrvFileStream> file_;
};

class TCrvTemporaryTableData : public TCrvInPlaceTableData {
 public:
  TCrvTemporaryTableData(TCrvDatabaseData* databaseData, Int32 growthStep, Int32 writeBufferSize);
  ~TCrvTemporaryTableData() override;

  TCrvTemporaryTableData* AsTemporaryTable() override { return this; }
  using TCrvTableData::AsTemporaryTable;

  void CreateRecordManager() override;
  void CreateTable(TCrvCursor& cursor) override;
  void EmptyTable(TCrvCursor* cursor) override;
  Int64 GetRecordBitmapSize(Int32 sessionID) override;
  Int64 RecordIDToBitNo(const TCrvRecordID& recordID) override;
  TCrvRecordID BitNoToRecordID(Int64 bitNo) override;
  void SaveBlobField(TCrvCursor& cursor, Int32 fieldNo, fw::TStream& stream) override;
  fw::TStream* OpenBlobStream(TCrvCursor& cursor, Int32 fieldNo, Int32 mode) override;
  void ReadBlobData(const Byte* recordBuffer, Int32 fieldNo, void*& data, Int64& size) override;
  void WriteBlobData(Byte* recordBuffer, Int32 fieldNo, const void* data, Int64 size) override;
  void FreeBlobData(void*& data) override;
  bool InsertRecord(TCrvCursor& cursor) override;
  void DeleteRecord(TCrvCursor& cursor) override;
  bool UpdateRecord(TCrvCursor& cursor) override;
  void SetPhysicalRecNo(TCrvCursor& cursor, Int64 recNo) override;
  Int64 GetPhysicalRecNo(TCrvCursor& cursor) override;
  Int64 GetPhysicalRecordCount(TCrvCursor& cursor) override;

  // A withdrawn table is kept aside by the one who made it, to be filled again later, and
  // meanwhile is no table of the store: no look-up by name finds it and no list of names
  // shows it. Withdraw and Restore change that under the store's lock; Restore refuses
  // (false) while another table of the store has the same name.
  bool Withdrawn() const { return withdrawn_; }
  void Withdraw();
  bool Restore();
  // Frees a withdrawn table that no cursor has open any more; false (nothing done) otherwise.
  static bool DeleteWithdrawn(TCrvTemporaryTableData* table);

  std::unique_ptr<TCrvTemporaryPageManager> Pages;

 protected:
  TCrvPageManager* InPlacePages() const override { return Pages.get(); }
  // Records only go in here: a rollback takes the newest ones away again.
  bool UndoStep(const TUndoStep& step, TTransactionLog& log, TCrvCursor& scratch) override;

 private:
  // Reads the 20-byte entry header at position (block count, logical size, byte count).
  void ReadEntryHeader(Int64 position, Int32& blockCount, Int64& logicalSize, Int64& bytes, Int32 seekCode,
                       Int32 readCode);
  Int64 AppendEntry(Int32 blockCount, Int64 logicalSize, const void* data, Int64 bytes, Int32 seekCode,
                    Int32 writeCode);
  Int64 EntryPosition(const Byte* recordBuffer, Int32 fieldNo) const;
  void SetEntryPosition(Byte* recordBuffer, Int32 fieldNo, Int64 position) const;

  Int32 growthStep_;
  Int32 writeBufferSize_;
  std::unique_ptr<TCrvTemporaryStream> blobStream_;
  bool withdrawn_ = false;
};

class TCrvTemporaryDatabaseData : public TCrvInPlaceDatabaseData {
 public:
  TCrvTemporaryDatabaseData();
  ~TCrvTemporaryDatabaseData() override;

  TCrvTemporaryDatabaseData* AsTemporaryDatabase() override { return this; }

  TCrvTableData* CreateTableData(TCrvCursor& cursor) override;
  // Both pass over withdrawn tables.
  TCrvTableData* FindTableData(TCrvCursor& cursor) override;
  void GetTableNames(fw::TStrings& list) override;

  // Withdrawn tables in TableDataList (changed under the lock).
  Int32 WithdrawnCount = 0;

  static constexpr Int32 kGrowthStep = 1000;
  static constexpr Int32 kWriteBufferSize = 10;

 protected:
  Int32 EmptyTableEntryCode() const override { return 10379; }
};

}  // namespace crv
