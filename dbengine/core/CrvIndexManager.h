// The index manager of one table and the abstract index. The manager holds the table's
// index definitions, opens index objects on demand, creates, drops and empties indexes,
// creates per-session temporary indexes for field lists no index covers, keeps every index
// in step with each record change and rebuilds temporary indexes that fell behind. The
// storage engines' B-tree index is the only index implementation; it registers itself as
// the class the managers create (RegisterIndexClass).
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "dbengine/core/CrvKeyPath.h"
#include "dbengine/core/CrvRecordManager.h"
#include "framework/rtl/Objects.h"
#include "framework/rtl/Types.h"

namespace fw {
class TStream;
class TStrings;
}  // namespace fw

namespace crv {

using fw::UnicodeString;

class TCrvBaseIndexManager;
class TCrvCursor;
class TCrvFieldDefs;
class TCrvIndexDef;
class TCrvIndexDefs;
class TCrvIndexPositionCache;
class TCrvPageManager;
class TCrvRecordBitmap;
class TCrvScanSearchCondition;
class TCrvTableData;

// Where a range scan of an index stands; made by the index (CreateScanPosition).
class TCrvScanPosition : public fw::TObject {
 public:
  // The key path of the entry the scan reached.
  TCrvKeyPath KeyPath;
  bool Started = false;
  // Drops what the position copied out of the index's pages while one scan ran under the
  // table's lock: kept for a later scan, it goes on from KeyPath alone.
  virtual void DropPageCopies() {}
};

// One index of a table (the B-tree index of the storage engines). "cursor" names the
// cursor whose session, record buffer and record id an operation uses.
class TCrvIndex : public fw::TObject {
 public:
  explicit TCrvIndex(TCrvBaseIndexManager* indexManager);
  ~TCrvIndex() override;
  TCrvIndex(const TCrvIndex&) = delete;
  TCrvIndex& operator=(const TCrvIndex&) = delete;

  // Base: unless definition is the index's own copy, replaces the copy by a new copy of
  // it. The B-tree index then allocates its root for the cursor's session (-2 without
  // one), writes the page number into both definitions and, with a cursor, inserts the
  // entry of every record.
  virtual void CreateIndex(TCrvCursor* cursor, TCrvIndexDef& definition);
  virtual void DropIndex(Int32 sessionID) = 0;
  virtual void EmptyIndex(Int32 sessionID) = 0;
  // Base: replaces the own copy by a new copy of the definition.
  virtual void OpenIndex(const TCrvIndexDef& definition);
  virtual void RebuildIndex(TCrvCursor* cursor) = 0;
  // First, last, next or prior record in key order relative to the navigation record.
  virtual void GetRecord(Int32 sessionID, TCrvNavigationRecord& nav, Int32 changeStamp,
                         TCrvIndexPositionCache* positionCache) = 0;
  // The same when the current record no longer exists: goes on from the key saved in the
  // position cache.
  virtual void GetRecordNearKey(Int32 sessionID, TCrvNavigationRecord& nav, Int32 changeStamp,
                                TCrvIndexPositionCache* positionCache) = 0;
  virtual TCrvKeyPath* CreateKeyPath() = 0;
  virtual void FreeKeyPath(TCrvKeyPath*& keyPath) = 0;
  virtual bool FindRecordKeyPath(Int32 sessionID, const TCrvRecordID& recordID, TCrvKeyPath* keyPath,
                                 const Byte* recordBuffer) = 0;
  virtual int CompareKeyPaths(const TCrvKeyPath* a, const TCrvKeyPath* b) = 0;
  // 1-based position of the record in key order.
  virtual Int64 GetRecNoOfRecord(Int32 sessionID, const TCrvRecordID& recordID, const Byte* recordBuffer) = 0;
  virtual void GetRecordIDByRecNo(Int32 sessionID, TCrvRecordID& recordID, Int64 recNo) = 0;
  // Clears in the bitmap every marked record whose first keyFieldCount columns equal those
  // of the previous marked record in key order.
  virtual void ExcludeDuplicateKeys(Int32 sessionID, TCrvRecordBitmap* bitmap, Int32 keyFieldCount) = 0;
  virtual TCrvScanPosition* CreateScanPosition() = 0;
  virtual void FreeScanPosition(TCrvScanPosition*& position) = 0;
  // The next entry of a range scan between the main and the partner condition.
  virtual bool GetNextScanRecord(Int32 sessionID, bool fromStart, TCrvScanPosition* position, TCrvRecordID& recordID,
                                 Byte* recordBuffer, const TCrvScanSearchCondition* partner,
                                 const TCrvScanSearchCondition& main, bool forward) = 0;
  // The index keys of two record buffers over their first keyFieldCount columns.
  virtual Int32 CompareKeys(const Byte* a, const Byte* b, Int32 keyFieldCount) = 0;
  // -1 for lower bounds (kinds 3 and 5), 1 for upper bounds (2 and 4), 0 otherwise.
  virtual int GetConditionDirection(const TCrvScanSearchCondition& condition) = 0;
  virtual Int64 CountKeysInRange(Int32 sessionID, const TCrvScanSearchCondition* a, const TCrvScanSearchCondition* b,
                                 Int64 limit) = 0;
  // True when no other entry has the buffer's key.
  virtual bool CheckUniqueKey(Int32 sessionID, const Byte* recordBuffer) = 0;
  virtual bool CheckUniqueKeyOnUpdate(Int32 sessionID, const Byte* oldBuffer, const Byte* newBuffer) = 0;
  virtual void InsertKey(TCrvCursor* cursor) = 0;
  virtual void DeleteKey(TCrvCursor* cursor) = 0;
  virtual void UpdateKey(TCrvCursor* cursor, bool firstPhase) = 0;
  virtual void GetEntriesPerPage(Int32& entriesPerPage, Int32& remainder) = 0;
  virtual void GetRecordIDAtKeyPath(Int32 sessionID, const TCrvKeyPath* keyPath, TCrvRecordID& recordID) = 0;
  // GetRecordIDAtKeyPath that leaves keyPath as a navigation through the index leaves a
  // path (the pages of its levels filled in); false where the index keeps no such paths
  // (the record id is found all the same).
  virtual bool GetRecordIDAtResolvedKeyPath(Int32 sessionID, TCrvKeyPath& keyPath, TCrvRecordID& recordID) {
    GetRecordIDAtKeyPath(sessionID, &keyPath, recordID);
    return false;
  }

  // Bytes of one index entry: the key plus the record id (the planner's cost model).
  virtual Int32 GetEntrySize() = 0;

  // The index's own copy of its definition; null until it is created or opened.
  std::unique_ptr<TCrvIndexDef> IndexDef;
  TCrvBaseIndexManager* IndexManager;
  // Set where the index was built over every record with its order found to be the storage
  // order (each entry's record after the one before), at the record store's ChangeCounter of
  // then; cleared by every change of the entries. While both hold, next and prior in the index
  // are next and prior in storage order.
  bool FollowsStorageOrder = false;
  Int32 StorageOrderChangeCounter = 0;
};

// Makes the index object of a manager (the storage engines register their B-tree index).
using TCrvIndexFactory = std::function<std::unique_ptr<TCrvIndex>(TCrvBaseIndexManager*)>;
void RegisterIndexClass(TCrvIndexFactory factory);

class TCrvBaseIndexManager : public fw::TObject {
 public:
  TCrvBaseIndexManager(TCrvTableData* tableData, TCrvPageManager* temporaryPageManager);
  // Closes the open indexes; index structures in the pages are not touched.
  ~TCrvBaseIndexManager() override;
  TCrvBaseIndexManager(const TCrvBaseIndexManager&) = delete;
  TCrvBaseIndexManager& operator=(const TCrvBaseIndexManager&) = delete;

  virtual void LoadFromStream(fw::TStream& stream);
  virtual void SaveToStream(fw::TStream& stream);
  // Replaces IndexDefs by copies of the list's definitions.
  virtual void AssignIndexDefs(const TCrvIndexDefs& definitions);

  // TemporaryPageManager for a temporary index, else PageManager.
  TCrvPageManager* GetIndexPageManager(const TCrvIndex& index) const;
  bool IndexExistsForFields(fw::TStrings& fieldNames, fw::TStrings& sortOrders, fw::TStrings& caseOptions,
                            TCrvFieldDefs& fieldDefs, Int32 sessionID);
  // Object id of the first fitting index (a temporary one only for its own session), -1.
  Int32 FindIndexForFields(fw::TStrings& fieldNames, fw::TStrings& sortOrders, fw::TStrings& caseOptions,
                           TCrvFieldDefs& fieldDefs, Int32 sessionID);
  Int32 FindOrCreateIndexForFields(TCrvCursor& cursor, fw::TStrings& fieldNames, bool& created,
                                   fw::TStrings& sortOrders, fw::TStrings& caseOptions);
  Int32 CreateTemporaryIndex(TCrvCursor& cursor, fw::TStrings& fieldNames, fw::TStrings& sortOrders,
                             fw::TStrings& caseOptions);
  // New object id, stored copy, built index; returns the id.
  Int32 AddIndex(TCrvCursor* cursor, TCrvIndexDef& definition);
  void BuildIndex(TCrvCursor* cursor, TCrvIndexDef& definition);
  void CreateIndexes(TCrvCursor* cursor);
  // The open index object, opening it when needed (20018 "Index not found").
  TCrvIndex* GetIndex(Int32 indexID);
  TCrvIndex* OpenIndex(Int32 indexID);
  TCrvIndex* FindOpenIndex(Int32 indexID) const;
  void CloseIndex(Int32 indexID);
  void DropIndex(Int32 sessionID, Int32 indexID);
  void EmptyIndex(Int32 sessionID, Int32 indexID);
  void EmptyAllIndexes(Int32 sessionID);
  // Reads in the key order of the navigation record's index.
  void GetRecord(Int32 sessionID, TCrvNavigationRecord& nav, Int32 changeStamp, TCrvIndexPositionCache* positionCache);
  // Adds the cursor's record to every index; when one refuses it, the keys already added to
  // the others are taken back before the error goes on.
  void InsertRecord(TCrvCursor& cursor);
  // The second phase, when an index refuses the new key, gives every index the old key
  // again (the first phase's work included) before the error goes on.
  void UpdateRecord(TCrvCursor& cursor, bool firstPhase);
  void DeleteRecord(TCrvCursor& cursor);
  void RefreshTemporaryIndexes(TCrvCursor& cursor, bool& rebuilt);
  // Every column naming the old field (without regard to case) gets the new name.
  void RenameField(const UnicodeString& oldName, const UnicodeString& newName);

  TCrvTableData* TableData;
  std::unique_ptr<TCrvIndexDefs> IndexDefs;
  std::vector<std::unique_ptr<TCrvIndex>> OpenIndexes;
  TCrvPageManager* PageManager;
  TCrvPageManager* TemporaryPageManager;
  bool Refreshing = false;

 protected:
  // The object the manager works through: the registered index class.
  virtual std::unique_ptr<TCrvIndex> CreateIndexObject();

 private:
  TCrvIndexDef* DefinitionByID(Int32 indexID) const;
  void DeleteDefinition(Int32 indexID);
  Int32 ChangeCounter() const;
};

}  // namespace crv
