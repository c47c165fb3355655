// The engine's index: one B-tree per index definition whose leaves hold (key, record id)
// entries, for tables of the database file, MEMORY and TEMP alike. The table's index
// manager creates one object per definition and calls it on every record change; the
// table data and the cursor navigate, seek, scan ranges, count and check uniqueness
// through it. Pages of a temporary index live in the index manager's temporary page
// manager, those of every other index in the table's page manager.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "dbengine/core/CrvIndexManager.h"
#include "dbengine/storage/CrvBTree.h"
#include "dbengine/storage/CrvKeyRef.h"

namespace crv {

// Where a range scan stands: its direction, whether it started, and the last entry it may
// reach (computed once per scan).
class TCrvBTreeScanPosition : public TCrvScanPosition {
 public:
  // Every index search makes and drops one: the memory of a few dropped ones is kept for
  // the next instead of going back to the heap each time.
  static void* operator new(std::size_t size);
  static void operator delete(void* p, std::size_t size) noexcept;
  bool Forward = true;
  bool LimitReady = false;
  bool HasLimit = false;
  // The last entry the scan may reach (HasLimit). Made on first use: a point search ends
  // without one, and a path is a few hundred bytes to set up.
  TCrvKeyPath& Limit() {
    if (!limit_) limit_.emplace();
    return *limit_;
  }
  // Record ids of the leaf the scan stands in (entries LeafFirst .. LeafFirst +
  // LeafEntries - 1 of page LeafPageNo), copied a stretch ahead when the scan reads a
  // second entry of the leaf (a seek reads one): the entries after that are read without
  // fetching the page for each. Only while one scan runs under the table's lock.
  Int32 LeafPageNo = -1;
  Int32 LeafFirst = 0;
  Int32 LeafEntries = 0;
  Int32 LeafReadOnce = -1;
  std::vector<Byte> LeafData;
  void DropPageCopies() override {
    LeafPageNo = -1;
    LeafEntries = 0;
    LeafReadOnce = -1;
  }

 private:
  std::optional<TCrvKeyPath> limit_;
};

class TCrvBTreeRecordIndex : public TCrvIndex {
 public:
  explicit TCrvBTreeRecordIndex(TCrvBaseIndexManager* indexManager);
  ~TCrvBTreeRecordIndex() override;

  void CreateIndex(TCrvCursor* cursor, TCrvIndexDef& definition) override;
  void DropIndex(Int32 sessionID) override;
  void EmptyIndex(Int32 sessionID) override;
  void OpenIndex(const TCrvIndexDef& definition) override;
  void RebuildIndex(TCrvCursor* cursor) override;
  void GetRecord(Int32 sessionID, TCrvNavigationRecord& nav, Int32 changeStamp,
                 TCrvIndexPositionCache* positionCache) override;
  void GetRecordNearKey(Int32 sessionID, TCrvNavigationRecord& nav, Int32 changeStamp,
                        TCrvIndexPositionCache* positionCache) override;
  TCrvKeyPath* CreateKeyPath() override;
  void FreeKeyPath(TCrvKeyPath*& keyPath) override;
  bool FindRecordKeyPath(Int32 sessionID, const TCrvRecordID& recordID, TCrvKeyPath* keyPath,
                         const Byte* recordBuffer) override;
  int CompareKeyPaths(const TCrvKeyPath* a, const TCrvKeyPath* b) override;
  Int64 GetRecNoOfRecord(Int32 sessionID, const TCrvRecordID& recordID, const Byte* recordBuffer) override;
  void GetRecordIDByRecNo(Int32 sessionID, TCrvRecordID& recordID, Int64 recNo) override;
  void ExcludeDuplicateKeys(Int32 sessionID, TCrvRecordBitmap* bitmap, Int32 keyFieldCount) override;
  TCrvScanPosition* CreateScanPosition() override;
  void FreeScanPosition(TCrvScanPosition*& position) override;
  bool GetNextScanRecord(Int32 sessionID, bool fromStart, TCrvScanPosition* position, TCrvRecordID& recordID,
                         Byte* recordBuffer, const TCrvScanSearchCondition* partner,
                         const TCrvScanSearchCondition& main, bool forward) override;
  Int32 CompareKeys(const Byte* a, const Byte* b, Int32 keyFieldCount) override;
  int GetConditionDirection(const TCrvScanSearchCondition& condition) override;
  Int64 CountKeysInRange(Int32 sessionID, const TCrvScanSearchCondition* a, const TCrvScanSearchCondition* b,
                         Int64 limit) override;
  bool CheckUniqueKey(Int32 sessionID, const Byte* recordBuffer) override;
  bool CheckUniqueKeyOnUpdate(Int32 sessionID, const Byte* oldBuffer, const Byte* newBuffer) override;
  void InsertKey(TCrvCursor* cursor) override;
  void DeleteKey(TCrvCursor* cursor) override;
  void UpdateKey(TCrvCursor* cursor, bool firstPhase) override;
  void GetEntriesPerPage(Int32& entriesPerPage, Int32& remainder) override;
  void GetRecordIDAtKeyPath(Int32 sessionID, const TCrvKeyPath* keyPath, TCrvRecordID& recordID) override;
  bool GetRecordIDAtResolvedKeyPath(Int32 sessionID, TCrvKeyPath& keyPath, TCrvRecordID& recordID) override;
  Int32 GetEntrySize() override;

  // The tree's own check (tests and repair): raises on the first fault; the number of
  // pages of the tree.
  Int32 CheckIntegrity(Int32 sessionID);

  std::unique_ptr<TCrvRecordKeyRef> KeyRef;

 private:
  TCrvBTree Tree(Int32 errorCode);
  // Seeks a condition's key over its columns (and partial lengths) in the direction.
  // data and dataRead as the tree's Seek has them.
  bool SeekCondition(Int32 sessionID, const TCrvScanSearchCondition& condition, bool forward, TCrvKeyPath& path,
                     Int32 columnCount = -1, Byte* data = nullptr, bool* dataRead = nullptr);
  // The same in a tree value the caller has made already (a scan step makes one anyway).
  bool SeekCondition(TCrvBTree& tree, Int32 sessionID, const TCrvScanSearchCondition& condition, bool forward,
                     TCrvKeyPath& path, Int32 columnCount = -1, Byte* data = nullptr, bool* dataRead = nullptr);
  // The last entry of a lone condition's run, from the run's entry at path on, when the
  // path's leaf tells it: true with the scan's limit set (LimitReady), or with LimitReady
  // still false when the path's entry is already past the run; false when the leaf cannot
  // tell (the limit is sought then).
  bool FindLimitInLeaf(Int32 sessionID, const TCrvScanSearchCondition& condition, bool forward,
                       const TCrvKeyPath& path, TCrvBTreeScanPosition& scan);
  // Result 0 with the record at the path read into nav. The path may be the cache's own:
  // when the read fails there, the cache keeps no path.
  void ReadAt(TCrvBTree& tree, Int32 sessionID, TCrvNavigationRecord& nav, Int32 changeStamp,
              TCrvIndexPositionCache* cache, const TCrvKeyPath& path);
  void Fill(TCrvCursor* cursor, Int32 sessionID);
  // Whether the tree's entries may carry record ids (see SeparatorIDs), worked out once
  // per page manager: every read of the index builds a tree value, and the answer needs
  // type tests of the page manager.
  bool SeparatorIDsFor(const TCrvBTree& tree);
  const TCrvPageManager* separatorPages_ = nullptr;
  bool separatorIDs_ = false;
  // The leaf the last insert went into (see TCrvBTreeLeafHint).
  TCrvBTreeLeafHint leafHint_;
};

// Makes the B-tree record index the class every index manager creates.
void RegisterBTreeRecordIndex();

}  // namespace crv
