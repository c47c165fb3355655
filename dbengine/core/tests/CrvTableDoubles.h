// Stand-ins for the storage engines and the SQL layer, for tests of the table data, its
// managers, the cursor and the record search: a counting page manager, an index over a
// sorted vector (one level of key path: the entry's position), a table data over the
// vector record store, a database data with an id counter, a cursor that forwards to the
// table data, and expressions that are predicates over a record buffer.
#pragma once

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "dbengine/core/CrvConstraintManager.h"
#include "dbengine/core/CrvCursor.h"
#include "dbengine/core/CrvDatabaseData.h"
#include "dbengine/core/CrvException.h"
#include "dbengine/core/CrvExpressionServices.h"
#include "dbengine/core/CrvFieldManager.h"
#include "dbengine/core/CrvIndexManager.h"
#include "dbengine/core/CrvMemory.h"
#include "dbengine/core/CrvDefinitionLists.h"
#include "dbengine/core/CrvDefinitions.h"
#include "dbengine/core/CrvPageManager.h"
#include "dbengine/core/CrvRecordBitmap.h"
#include "dbengine/core/CrvSession.h"
#include "dbengine/core/CrvTableData.h"
#include "dbengine/core/CrvVariant.h"
#include "dbengine/core/CrvWorkTypes.h"
#include "dbengine/core/tests/CrvTestDoubles.h"
#include "framework/os/Os.h"
#include "framework/rtl/StringLists.h"

namespace crv::testing {

// Keeps the session id of every commit and rollback in call order, so a test can check both how
// many there were and for which session.
class TCountingPageManager : public TCrvPageManager {
 public:
  TCountingPageManager() { PageDataSize = 4096; }
  void CommitSessionPages(Int32 sessionID) override { Commits.push_back(sessionID); }
  void RollbackSessionPages(Int32 sessionID) override { Rollbacks.push_back(sessionID); }
  // The doubles keep no pages.
  void AllocatePage(TCrvPage* page) override { page->PageNo = PageCount++; }
  void FreePage(Int32) override {}
  bool ReadPage(TCrvPage*) override { return false; }
  void WritePage(TCrvPage*) override {}
  std::vector<Int32> Commits, Rollbacks;
};

// InTransaction follows the last call and isn't a nesting count: two StartTransaction calls
// followed by one Commit leave it false.
class TTestSession : public TCrvBaseSession {
 public:
  bool GetConnected() override { return true; }
  void SetConnected(bool) override {}
  bool GetRepairMode() override { return false; }
  void SetRepairMode(bool) override {}
  void CreateDatabase() override {}
  void GetTableNames(fw::TStrings&) override {}
  bool TableExists(const UnicodeString&) override { return false; }
  void StartTransaction() override { InTransaction = true; }
  void Commit(bool) override { InTransaction = false; }
  void Rollback() override { InTransaction = false; }
  void FlushBuffers() override {}
};

// ---- Expressions ----------------------------------------------------------------------------

// A condition over a record buffer. It may offer index conditions on one-column indexes;
// when the planner detaches an offered condition the expression counts as empty.
struct TTestExpression {
  struct Offer {
    Int32 IndexID;
    TCrvScanKind Kind;
    // Receives a buffer in which every field is marked null. It has to clear the null bit of the
    // key field as well as write its value, or CompareKeys treats the key as null.
    std::function<void(TCrvCursor&, Byte* key)> FillKey;
  };
  std::function<bool(const Byte* record)> Predicate;
  std::vector<Offer> Offers;
  // Borrowed pointer to the buffer under test, set through AssignRecordBuffer or AssignCursor. The
  // bytes are not copied, so the buffer must stay alive until GetBooleanValue has run.
  const Byte* Record = nullptr;
  // Set by DetachNodeFromExpression and cleared by AttachNodeToExpression; IsEmptyCondition
  // returns it as it is.
  bool Detached = false;
  int Evaluations = 0;

  // The result is only a handle with another type. It may go to code that reaches expressions
  // through ExpressionServices(), where Of casts it back; reading it as a real TCrvExpression
  // would misread the memory.
  TCrvExpression* AsExpression() { return reinterpret_cast<TCrvExpression*>(this); }
  static TTestExpression& Of(TCrvExpression* e) { return *reinterpret_cast<TTestExpression*>(e); }
};

// Installs the test expressions as the SQL layer's services; restores the previous ones.
class TTestExpressionServices {
 public:
  // The member initializer copies the whole service table before the body replaces any entry, so
  // the destructor can put back exactly what was there. Entries not replaced here keep working as
  // before.
  TTestExpressionServices() : saved_(ExpressionServices()) {
    TCrvExpressionServices& s = ExpressionServices();
    s.AssignRecordBuffer = [](TCrvExpression* e, const Byte* record) { TTestExpression::Of(e).Record = record; };
    // Takes the cursor's CurrentRecord pointer as it is at this moment. Later changes to the bytes
    // are seen, but a cursor that switches to another buffer has to be assigned again. A null
    // cursor clears the record.
    s.AssignCursor = [](TCrvExpression* e, TCrvCursor* cursor, bool, bool) {
      TTestExpression::Of(e).Record = cursor ? cursor->CurrentRecord : nullptr;
    };
    // Counts the evaluation before running the predicate, so tests can tell how many records were
    // really checked and how many an index condition spared.
    s.GetBooleanValue = [](TCrvExpression* e) {
      TTestExpression& t = TTestExpression::Of(e);
      ++t.Evaluations;
      return t.Predicate(t.Record);
    };
    s.IsEmptyCondition = [](TCrvExpression* e) { return TTestExpression::Of(e).Detached; };
    // Turns each offer into an optional condition on the first column of an index. The conditions
    // are appended to the array, and the expression itself serves as the covered node.
    s.BuildExpressionIndexConditions = [](TCrvExpression* e, TCrvIndexDefs&, TCrvScanSearchConditionArray& array,
                                          TCrvCursor* cursor) {
      for (const auto& offer : TTestExpression::Of(e).Offers) {
        TCrvScanSearchCondition c(true);
        Byte* key = cursor->AllocRecordBuffer();
        // Called without defaults, so the key holds nothing except what FillKey writes and every
        // other field stays null.
        cursor->InitRecordBuffer(key, false);
        offer.FillKey(*cursor, key);
        c.IndexID = offer.IndexID;
        c.ScanKind = offer.Kind;
        c.KeyBuffer = key;
        c.KeyBufferSize = cursor->RecordBufferSize;
        c.KeyFieldCount = 1;
        c.Optional = true;
        // This link is what DetachNodeFromExpression looks for later; without it the planner could
        // use the condition and the expression would still count as not empty.
        c.CoveredExpressions.push_back(e);
        c.CoveredNodes.push_back(reinterpret_cast<TCrvExprNode*>(e));
        array.Add(c);
        // The buffer lives for one pass of the loop only, so nothing may reach the key through
        // this pointer after Add has returned.
        MemoryManager.FreeAndNil(key);
      }
    };
    s.ExtendIndexCondition = nullptr;
    // Either position may be absent: with first = 2 and second = -1 only condition 2 is looked at.
    // The expression is marked when one of the conditions names it as covered, and conditions of
    // other expressions leave it alone.
    s.DetachNodeFromExpression = [](TCrvExpression* e, TCrvScanSearchConditionArray& array, Int32 first,
                                    Int32 second) {
      for (Int32 n : {first, second}) {
        if (n < 0 || n >= array.Count()) continue;
        for (TCrvExpression* covered : array.Items(n)->CoveredExpressions)
          if (covered == e) TTestExpression::Of(e).Detached = true;
      }
    };
    s.AttachNodeToExpression = [](TCrvExpression* e, TCrvExprNode*) { TTestExpression::Of(e).Detached = false; };
  }
  ~TTestExpressionServices() { ExpressionServices() = saved_; }
  TTestExpressionServices(const TTestExpressionServices&) = delete;
  TTestExpressionServices& operator=(const TTestExpressionServices&) = delete;

 private:
  TCrvExpressionServices saved_;
};

// ---- Index ----------------------------------------------------------------------------------

// Entries of every index, by manager and index id: the pages of the doubles.
struct TIndexEntry {
  // The whole record, not just its key, because CompareKeys reads fields at their offsets in the
  // record and scans hand these bytes out.
  std::vector<Byte> Record;
  TCrvRecordID ID;
};
using TIndexEntries = std::vector<TIndexEntry>;
// One store for the whole process, keyed by the manager's address and the index id. Entries
// therefore belong to the index and not to a TSortedVectorIndex object, and two objects for the
// same index see the same list.
inline std::map<std::pair<const void*, Int32>, TIndexEntries>& IndexStore() {
  static std::map<std::pair<const void*, Int32>, TIndexEntries> store;
  return store;
}

// Keeps the entries sorted by key and then by the record's PageNo. An entry's place in the vector
// is its key path: entry 5 has depth 1, page 1 and EntryNo 5. Inserting or erasing an entry shifts
// the paths of all entries behind it, so a stored path holds only until the next change.
class TSortedVectorIndex : public TCrvIndex {
 public:
  // 1 << 20 is 1,048,576 entries. GetEntriesPerPage reports this with no remainder, which fits the
  // single page that SetPath writes into every path.
  static constexpr Int32 kEntriesPerPage = 1 << 20;
  // Shared by all indexes of the process and not reset here, so a test should set it to zero first
  // or compare with an earlier reading.
  static inline int Created = 0;

  explicit TSortedVectorIndex(TCrvBaseIndexManager* manager) : TCrvIndex(manager) { ++Created; }

  // The map lookup creates an empty list when there is none, so a read after DropIndex finds no
  // entries instead of failing.
  TIndexEntries& Entries() { return IndexStore()[{IndexManager, IndexDef->ObjectID}]; }
  TCrvTableData& Table() { return *IndexManager->TableData; }
  TCrvFieldDefs& Fields() { return *Table().FieldManager->FieldDefs; }

  // The failure requested by FailCreate comes after the base class has run but before a root page
  // is set or entries are touched. The list is cleared because the store may already hold one
  // under this key. Without a cursor the index starts out empty; otherwise it is filled from the
  // record store.
  void CreateIndex(TCrvCursor* cursor, TCrvIndexDef& definition) override {
    TCrvIndex::CreateIndex(cursor, definition);
    if (FailCreate) throw ECrvException(20119, u"Invalid page number");
    definition.RootPage = 1;
    IndexDef->RootPage = 1;
    Entries().clear();
    if (cursor) Fill(cursor->SessionID());
  }
  void DropIndex(Int32) override { IndexStore().erase({IndexManager, IndexDef->ObjectID}); }
  void EmptyIndex(Int32) override { Entries().clear(); }
  // Throws all entries away and reads the record store again, so the result doesn't depend on what
  // the index held before. Without a cursor, -2 is passed as the session id.
  void RebuildIndex(TCrvCursor* cursor) override {
    ++Rebuilds;
    Entries().clear();
    Fill(cursor ? cursor->SessionID() : -2);
  }
  // Finds the place of the current record and moves one step from it: from entry 3, grmNext goes
  // to 4 and any other mode to 2. At Bof or Eof the walk enters at the matching end. When the
  // record has left the index, the cached position takes over through GetRecordNearKey.
  void GetRecord(Int32 sessionID, TCrvNavigationRecord& nav, Int32 changeStamp,
                 TCrvIndexPositionCache* cache) override {
    TIndexEntries& e = Entries();
    Int64 at;
    if (nav.Bof && nav.Mode == grmNext) {
      at = 0;
    } else if (nav.Eof && nav.Mode == grmPrior) {
      at = static_cast<Int64>(e.size()) - 1;
    } else {
      const Int64 here = Find(nav.RecordID);
      if (here < 0) return GetRecordNearKey(sessionID, nav, changeStamp, cache);
      at = nav.Mode == grmNext ? here + 1 : here - 1;
    }
    Position(sessionID, nav, at, changeStamp, cache);
  }
  // Continues from the place a vanished entry used to have. If entry 3 was removed, its successor
  // has moved to 3, so next reads 3 and prior reads 2. A cache of another index doesn't count:
  // then the place is 0, next gives the first entry and prior gives grrBof.
  void GetRecordNearKey(Int32 sessionID, TCrvNavigationRecord& nav, Int32 changeStamp,
                        TCrvIndexPositionCache* cache) override {
    const Int64 last = cache && cache->IndexID == IndexDef->ObjectID ? cache->KeyPath.Levels[0].EntryNo : 0;
    Position(sessionID, nav, nav.Mode == grmNext ? last : last - 1, changeStamp, cache);
  }
  TCrvKeyPath* CreateKeyPath() override { return new TCrvKeyPath(); }
  void FreeKeyPath(TCrvKeyPath*& keyPath) override {
    delete keyPath;
    keyPath = nullptr;
  }
  // Searches by record id alone and ignores the record buffer. When the record has no entry the
  // key path is left as it was.
  bool FindRecordKeyPath(Int32, const TCrvRecordID& id, TCrvKeyPath* keyPath, const Byte*) override {
    ++KeyPathSearches;
    const Int64 at = Find(id);
    if (at < 0) return false;
    SetPath(*keyPath, at);
    return true;
  }
  int CompareKeyPaths(const TCrvKeyPath* a, const TCrvKeyPath* b) override {
    if (!a || !b) throw ECrvException(20000, u"Nil pointer occured");
    const Int32 x = a->Levels[0].EntryNo, y = b->Levels[0].EntryNo;
    return x < y ? -1 : x > y ? 1 : 0;
  }
  // Record numbers start at 1, so the first entry gives 1. A record that isn't in the index gives
  // 0, as Find returns -1.
  Int64 GetRecNoOfRecord(Int32, const TCrvRecordID& id, const Byte*) override { return Find(id) + 1; }
  // The reverse of GetRecNoOfRecord: recNo 1 reads entry 0, and a recNo equal to the entry count
  // reads the last one. Valid numbers start at 1.
  void GetRecordIDByRecNo(Int32, TCrvRecordID& id, Int64 recNo) override {
    TIndexEntries& e = Entries();
    if (e.empty()) throw ECrvException(20074, u"Cannot retrieve record from empty index");
    if (recNo > static_cast<Int64>(e.size())) throw ECrvException(20075, u"Cannot set RecNo greater than RecordCount");
    id = e[static_cast<std::size_t>(recNo - 1)].ID;
  }
  // Equal keys are neighbours in the sorted list, so comparing with the last kept entry is enough.
  // The first entry of each key that is still in the bitmap stays and later ones are excluded. For
  // keys A, A, B with the first A already out, the second A stays. Only the leading keyFieldCount
  // columns are compared.
  void ExcludeDuplicateKeys(Int32, TCrvRecordBitmap* bitmap, Int32 keyFieldCount) override {
    const TIndexEntries& e = Entries();
    Int64 previous = -1;
    for (Int64 i = 0; i < static_cast<Int64>(e.size()); ++i) {
      TCrvKeyPath path;
      SetPath(path, i);
      // An entry outside the bitmap must not become the one to compare with, or it would push out
      // a later entry with the same key although it isn't in the result itself.
      if (!bitmap->IsIncludedByKeyPath(IndexDef->ObjectID, path)) continue;
      if (previous >= 0 && CompareKeys(e[static_cast<std::size_t>(i)].Record.data(),
                                       e[static_cast<std::size_t>(previous)].Record.data(), keyFieldCount) == 0)
        bitmap->ExcludeByKeyPath(IndexDef->ObjectID, path);
      else
        previous = i;
    }
  }
  TCrvScanPosition* CreateScanPosition() override { return new TCrvScanPosition(); }
  void FreeScanPosition(TCrvScanPosition*& p) override {
    delete p;
    p = nullptr;
  }
  // Returns one matching entry per call and remembers its place in position. For keys 1, 3, 3, 5
  // and a condition equal to 3, going forward, the calls return entry 1, then entry 2, then false
  // on reaching 5; ScanSteps grows by 4 in all.
  bool GetNextScanRecord(Int32, bool fromStart, TCrvScanPosition* position, TCrvRecordID& id, Byte* buffer,
                         const TCrvScanSearchCondition* partner, const TCrvScanSearchCondition& main,
                         bool forward) override {
    // A position that has already delivered a record can't be used to start again; a new scan
    // needs a fresh one.
    if (fromStart && position->Started) throw ECrvException(20078, u"Index error: invalid params");
    const TIndexEntries& e = Entries();
    const Int64 n = static_cast<Int64>(e.size());
    Int64 at = fromStart ? (forward ? 0 : n - 1) : position->KeyPath.Levels[0].EntryNo + (forward ? 1 : -1);
    for (; at >= 0 && at < n; at += forward ? 1 : -1) {
      ++ScanSteps;
      const Byte* record = e[static_cast<std::size_t>(at)].Record.data();
      if (!Holds(main, record) || (partner && !Holds(*partner, record))) {
        // Like a B-tree range: the start is sought, but a continued scan ends at the first
        // entry outside the range.
        if (fromStart) continue;
        return false;
      }
      // Written only on a match, so a call that returns false leaves the position at the last
      // record delivered.
      position->Started = true;
      SetPath(position->KeyPath, at);
      id = e[static_cast<std::size_t>(at)].ID;
      if (buffer) std::memcpy(buffer, record, e[static_cast<std::size_t>(at)].Record.size());
      return true;
    }
    return false;
  }
  // Compares column by column until one differs and returns -1, 0 or 1 in index order, not value
  // order: a descending column flips the sign. A keyFieldCount above the number of columns is cut
  // to that number.
  Int32 CompareKeys(const Byte* a, const Byte* b, Int32 keyFieldCount) override {
    for (Int32 c = 0; c < keyFieldCount && c < IndexDef->GetColumnCount(); ++c) {
      const TCrvIndexColumn& column = *IndexDef->GetColumn(c);
      const Int32 fieldNo = Fields().IndexOfName(column.FieldName);
      const TCrvFieldDef& field = *Fields().GetItem(fieldNo);
      TCrvVariant x(field.BaseFieldType), y(field.BaseFieldType);
      // A set bit means null. The variant is then left as constructed, with its type but no data,
      // and Compare decides how nulls sort.
      if (!GetBufferBit(fieldNo, a)) x.SetData(a + field.MemoryOffset, field.MemoryDataSize, false, field.BaseFieldType);
      if (!GetBufferBit(fieldNo, b)) y.SetData(b + field.MemoryOffset, field.MemoryDataSize, false, field.BaseFieldType);
      // Code 1 is taken as less, 2 as greater and every other code as equal, in which case the
      // next column decides.
      const Byte code = x.Compare(y, false, column.CaseInsensitive, false);
      const Int32 sign = code == 1 ? -1 : code == 2 ? 1 : 0;
      if (sign != 0) return column.Descending ? -sign : sign;
    }
    return 0;
  }
  // Lower bounds give -1 and upper bounds give 1, whether or not the bound itself is included;
  // equality and all other kinds give 0.
  int GetConditionDirection(const TCrvScanSearchCondition& c) override {
    if (c.ScanKind == skGreater || c.ScanKind == skGreaterOrEqual) return -1;
    if (c.ScanKind == skLess || c.ScanKind == skLessOrEqual) return 1;
    return 0;
  }
  // A null condition leaves its side open, so two nulls count every entry. The limit caps only the
  // result: 10 matches with a limit of 4 give 4, but all entries are still visited.
  Int64 CountKeysInRange(Int32, const TCrvScanSearchCondition* a, const TCrvScanSearchCondition* b,
                         Int64 limit) override {
    Int64 count = 0;
    for (const TIndexEntry& entry : Entries())
      if ((!a || Holds(*a, entry.Record.data())) && (!b || Holds(*b, entry.Record.data()))) ++count;
    return std::min(count, limit);
  }
  // Compares the full key with every entry, including the record's own if it is already in the
  // index. It therefore suits a record that has not been inserted yet.
  bool CheckUniqueKey(Int32, const Byte* buffer) override {
    for (const TIndexEntry& entry : Entries())
      if (CompareKeys(entry.Record.data(), buffer, IndexDef->GetColumnCount()) == 0) return false;
    return true;
  }
  bool CheckUniqueKeyOnUpdate(Int32 sessionID, const Byte* oldBuffer, const Byte* newBuffer) override {
    // An unchanged key would meet the record's own old entry in CheckUniqueKey and be refused, so
    // it is accepted before that check.
    if (CompareKeys(oldBuffer, newBuffer, IndexDef->GetColumnCount()) == 0) return true;
    return CheckUniqueKey(sessionID, newBuffer);
  }
  // The cursor must already carry the id that the record store assigned, because the entry is
  // found again by that id.
  void InsertKey(TCrvCursor* cursor) override { Insert(cursor->CurrentRecord, cursor->CurrentRecordID); }
  void DeleteKey(TCrvCursor* cursor) override {
    // Looks the entry up by record id, not by key, so it is found even when the cursor's buffer no
    // longer holds the indexed values.
    const Int64 at = Find(cursor->CurrentRecordID);
    if (at < 0) throw ECrvException(20027, u"Index error: cannot delete entry. Entry not found");
    Entries().erase(Entries().begin() + at);
  }
  // Called twice around the write to the record store. For a changed key the first phase removes
  // the old entry and the second inserts the new one at its sorted place. Without EditOldBuffer
  // the key counts as changed. For an unchanged key the first phase does nothing.
  void UpdateKey(TCrvCursor* cursor, bool firstPhase) override {
    if (cursor->EditOldBuffer &&
        CompareKeys(cursor->EditOldBuffer, cursor->CurrentRecord, IndexDef->GetColumnCount()) == 0) {
      // Same key: the stored copy of the record is refreshed in place.
      if (!firstPhase) {
        // The fields outside the key may have changed, and GetNextScanRecord hands out this copy,
        // so scans would return old values without the refresh.
        const Int64 at = Find(cursor->CurrentRecordID);
        if (at >= 0) std::memcpy(Entries()[static_cast<std::size_t>(at)].Record.data(), cursor->CurrentRecord,
                                 Entries()[static_cast<std::size_t>(at)].Record.size());
      }
      return;
    }
    if (firstPhase) {
      const Int64 at = Find(cursor->CurrentRecordID);
      if (at < 0) throw ECrvException(20250, u"Index error: cannot delete entry. Entry not found");
      Entries().erase(Entries().begin() + at);
    } else {
      Insert(cursor->CurrentRecord, cursor->CurrentRecordID);
    }
  }
  void GetEntriesPerPage(Int32& entriesPerPage, Int32& remainder) override {
    entriesPerPage = kEntriesPerPage;
    remainder = 0;
  }
  void GetRecordIDAtKeyPath(Int32, const TCrvKeyPath* keyPath, TCrvRecordID& id) override {
    // A path beyond the last entry makes at() throw std::out_of_range.
    id = Entries().at(static_cast<std::size_t>(keyPath->Levels[0].EntryNo)).ID;
  }
  // Adds the record id and, for each column, the smaller of the field's size and MaxIndexedSize. A
  // 40-byte field limited to 20 adds 20; a limit of 0 means no limit and adds 40.
  Int32 GetEntrySize() override {
    Int32 size = kCrvRecordIDSize;
    for (Int32 c = 0; c < IndexDef->GetColumnCount(); ++c) {
      const TCrvIndexColumn& column = *IndexDef->GetColumn(c);
      const TCrvFieldDef& field = *Fields().FindByName(column.FieldName);
      size += std::min(field.MemoryDataSize, column.MaxIndexedSize > 0 ? column.MaxIndexedSize : field.MemoryDataSize);
    }
    return size;
  }

  static inline int Rebuilds = 0;
  // Stays set until the test clears it, and until then every CreateIndex in the process throws.
  static inline bool FailCreate = false;
  static inline Int64 ScanSteps = 0;
  // Searches for the entry of a given record (FindRecordKeyPath).
  static inline Int64 KeyPathSearches = 0;

 private:
  // The sign places the record relative to the condition's key in index order. On a descending
  // column with key 5, a record with 7 compares as -1 and so satisfies skLess. Kinds not listed
  // accept every record.
  bool Holds(const TCrvScanSearchCondition& c, const Byte* record) {
    const Int32 sign = CompareKeys(record, c.KeyBuffer, c.KeyFieldCount);
    switch (c.ScanKind) {
      case skEqual: return sign == 0;
      case skLess: return sign < 0;
      case skGreater: return sign > 0;
      case skLessOrEqual: return sign <= 0;
      case skGreaterOrEqual: return sign >= 0;
      default: return true;
    }
  }
  // Page 1 matches the RootPage set in CreateIndex. Clearing first removes levels left over from
  // an earlier use of the path.
  static void SetPath(TCrvKeyPath& path, Int64 at) {
    path.Clear();
    path.Depth = 1;
    path.Levels[0].PageNo = 1;
    path.Levels[0].EntryNo = static_cast<Int32>(at);
  }
  // Searches by id because several entries may share a key. It walks the whole list and returns -1
  // when the record has no entry.
  Int64 Find(const TCrvRecordID& id) {
    const TIndexEntries& e = Entries();
    for (std::size_t i = 0; i < e.size(); ++i)
      if (e[i].ID == id) return static_cast<Int64>(i);
    return -1;
  }
  // Copies RecordSize bytes, so the buffer must be at least that long. Equal keys are ordered by
  // PageNo: with key 5 on pages 1 and 4, a new key 5 on page 2 goes between them. The binary
  // search works only while the list keeps this order.
  void Insert(const Byte* record, const TCrvRecordID& id) {
    TIndexEntries& e = Entries();
    const Int32 size = Table().RecordManager->RecordSize;
    TIndexEntry entry{std::vector<Byte>(record, record + size), id};
    const auto it = std::upper_bound(e.begin(), e.end(), entry, [&](const TIndexEntry& x, const TIndexEntry& y) {
      const Int32 c = CompareKeys(x.Record.data(), y.Record.data(), IndexDef->GetColumnCount());
      if (c != 0) return c < 0;
      return x.ID.PageNo < y.ID.PageNo;
    });
    e.insert(it, std::move(entry));
  }
  // Walks the record store from the start and inserts every record it delivers. The loop never
  // changes nav itself, so it relies on the store to move the position on, and any result other
  // than grrOK ends it.
  void Fill(Int32 sessionID) {
    TCrvBaseRecordManager& store = *Table().RecordManager;
    // At least one byte, so that data() points to real memory even when the record size is 0.
    std::vector<Byte> buffer(static_cast<std::size_t>(std::max(store.RecordSize, 1)));
    TCrvNavigationRecord nav;
    nav.RecordBuffer = buffer.data();
    nav.Bof = true;
    nav.Mode = grmNext;
    for (;;) {
      store.GetRecord(sessionID, nav);
      if (nav.Result != grrOK) break;
      Insert(buffer.data(), nav.RecordID);
    }
  }
  // The common end of all navigation. With 3 entries, place -1 gives grrBof and place 3 gives
  // grrEof, and in both cases nav keeps its old position. A valid place reads the record from the
  // store by its id, not from the copy in the index.
  void Position(Int32 sessionID, TCrvNavigationRecord& nav, Int64 at, Int32 changeStamp,
                TCrvIndexPositionCache* cache) {
    const TIndexEntries& e = Entries();
    if (at < 0) {
      nav.Result = grrBof;
      return;
    }
    if (at >= static_cast<Int64>(e.size())) {
      nav.Result = grrEof;
      return;
    }
    // A separate navigation record keeps nav's id and its Bof and Eof flags unchanged when the
    // read fails; only the result is passed on.
    TCrvNavigationRecord read;
    read.Mode = grmCurrent;
    read.RecordID = e[static_cast<std::size_t>(at)].ID;
    read.RecordBuffer = nav.RecordBuffer;
    Table().RecordManager->GetRecord(sessionID, read);
    nav.Result = read.Result;
    if (read.Result != grrOK) return;
    nav.RecordID = read.RecordID;
    nav.Bof = false;
    nav.Eof = false;
    // Updated after a successful read only, so the cache names the last record really delivered.
    // GetRecordNearKey depends on it when that record later disappears.
    if (cache) {
      cache->IndexID = IndexDef->ObjectID;
      cache->RecordID = nav.RecordID;
      cache->ChangeStamp = changeStamp;
      SetPath(cache->KeyPath, at);
    }
  }
};

// ---- Table and database ---------------------------------------------------------------------

class TTestTableData : public TCrvTableData {
 public:
  // The record manager isn't created here, because its record size depends on field definitions
  // that arrive only with CreateTable.
  TTestTableData(TCrvDatabaseData* database, const UnicodeString& name, TCrvPageManager* temporaryPages)
      : TCrvTableData(database) {
    TableName = name;
    PageManager = database->PageManager;
    FieldManager = std::make_unique<TCrvBaseFieldManager>(this);
    IndexManager = std::make_unique<TCrvBaseIndexManager>(this, temporaryPages);
    ConstraintManager = std::make_unique<TCrvBaseConstraintManager>(this);
  }

  void CreateRecordManager() override {
    RecordManager = std::make_unique<TVectorRecordManager>(GetRecordBufferSize());
  }
  // The order matters: the record size comes from the fields, and the indexes are created last
  // because filling them reads the record manager and looks up the field definitions.
  void CreateTable(TCrvCursor& cursor) override {
    CreateFieldManager(*cursor.FieldDefs);
    CreateRecordManager();
    CreateIndexManager(*cursor.IndexDefs);
    CreateConstraintManager(*cursor.ConstraintDefs);
    IndexManager->CreateIndexes(&cursor);
  }
  // One more than the record count, so that bit numbers 0 to RecordCount fit: 3 records give a
  // size of 4.
  Int64 GetRecordBitmapSize(Int32) override { return RecordManager->RecordCount + 1; }
  // The PageNo alone serves as the bit number. BitNoToRecordID reverses this with 0 as the second
  // part, so the round trip is exact only for ids whose second part is 0.
  Int64 RecordIDToBitNo(const TCrvRecordID& id) override { return id.PageNo; }
  TCrvRecordID BitNoToRecordID(Int64 bitNo) override { return TCrvRecordID{static_cast<Int32>(bitNo), 0}; }
  void SaveBlobField(TCrvCursor&, Int32, fw::TStream&) override { Unused(); }
  fw::TStream* OpenBlobStream(TCrvCursor&, Int32, Int32) override { Unused(); }
  void ReadBlobData(const Byte*, Int32, void*&, Int64&) override { Unused(); }
  void WriteBlobData(Byte*, Int32, const void*, Int64) override { Unused(); }
  void FreeBlobData(void*&) override { Unused(); }
  void FreeBlobField(Byte*, Int32 fieldNo) override { FreedBlobFields.push_back(fieldNo); }
  // The store goes first because it assigns the record id that the index entries and the bitmap
  // need. If it refuses the record, neither of them is touched.
  bool InsertRecord(TCrvCursor& cursor) override {
    TCrvRecordID id;
    if (!RecordManager->InsertRecord(cursor.SessionID(), cursor.CurrentRecord, id)) return false;
    cursor.CurrentRecordID = id;
    IndexManager->InsertRecord(cursor);
    KeepBitmap(cursor, false);
    ApplyChanges(cursor.SessionID(), cursor.InTransaction());
    return true;
  }
  void DeleteRecord(TCrvCursor& cursor) override {
    IndexManager->DeleteRecord(cursor);
    RecordManager->DeleteRecord(cursor.SessionID(), cursor.CurrentRecordID);
    KeepBitmap(cursor, true);
    ApplyChanges(cursor.SessionID(), cursor.InTransaction());
  }
  // The store write sits between the two index phases: entries with the old key leave before it
  // and those with the new key enter after it.
  bool UpdateRecord(TCrvCursor& cursor) override {
    IndexManager->UpdateRecord(cursor, true);
    if (!RecordManager->UpdateRecord(cursor.SessionID(), cursor.CurrentRecord, cursor.CurrentRecordID)) return false;
    IndexManager->UpdateRecord(cursor, false);
    KeepBitmap(cursor, false);
    ApplyChanges(cursor.SessionID(), cursor.InTransaction());
    return true;
  }
  // Steps forward recNo times from the start, so 3 ends on the third record. If the records run
  // out first, the cursor keeps its current record.
  void SetPhysicalRecNo(TCrvCursor& cursor, Int64 recNo) override {
    std::vector<Byte> buffer(static_cast<std::size_t>(RecordManager->RecordSize));
    TCrvNavigationRecord nav;
    nav.RecordBuffer = buffer.data();
    nav.Bof = true;
    nav.Mode = grmNext;
    for (Int64 i = 0; i < recNo; ++i) {
      RecordManager->GetRecord(cursor.SessionID(), nav);
      if (nav.Result != grrOK) return;
    }
    cursor.CurrentRecordID = nav.RecordID;
  }
  Int64 GetPhysicalRecNo(TCrvCursor& cursor) override {
    return RecordManager->GetRecordPosition(cursor.SessionID(), cursor.CurrentRecordID) + 1;
  }
  Int64 GetPhysicalRecordCount(TCrvCursor&) override { return RecordManager->RecordCount; }
  Int64 GetLastAutoincValue(TCrvBaseSession* session, Int32 fieldNo) override {
    return FieldManager->GetLastAutoincValue(session, fieldNo);
  }

  std::vector<Int32> FreedBlobFields;

 private:
  // Being noreturn, it lets overrides that must return a value consist of this call alone.
  [[noreturn]] static void Unused() { throw ECrvException(1, u"not used by the tests"); }
  // Maintains only a complete bitmap; one that is missing or still partial is left alone. An
  // update that makes the record fail the filter takes it out, and one that makes it pass puts it
  // in. For a deleted record the filter isn't evaluated at all.
  void KeepBitmap(TCrvCursor& cursor, bool deleted) {
    TCrvRecordBitmap* bitmap = cursor.RecordBitmap.get();
    if (!bitmap || !bitmap->Complete) return;
    if (deleted || !IsRecordAccepted(cursor))
      bitmap->ExcludeRecord(cursor.CurrentRecordID);
    else
      bitmap->IncludeRecord(cursor.CurrentRecordID);
  }
};

class TTestDatabaseData : public TCrvDatabaseData {
 public:
  // The base class gets a pointer to a member, so the page manager lives exactly as long as this
  // object. Table data objects copy that pointer when they are created.
  TTestDatabaseData() { PageManager = &Pages; }
  // This body runs before the members are destroyed, so both page managers still exist while the
  // tables go. The loop ends only because each table takes itself off the list.
  ~TTestDatabaseData() override {
    // The table data objects go first: they leave TableDataList themselves.
    while (!TableDataList.empty()) delete TableDataList.front();
  }
  // The list holds the only lasting pointer to the new table, and the destructor deletes it from
  // there.
  TCrvTableData* CreateTableData(TCrvCursor& cursor) override {
    auto* table = new TTestTableData(this, cursor.TableName, &TemporaryPages);
    TableDataList.push_back(table);
    return table;
  }
  // Ids start at 1 and are not reused during the life of this object.
  Int32 GetNextObjectID() override { return ++lastID_; }

  TCountingPageManager Pages, TemporaryPages;

 private:
  Int32 lastID_ = 0;
};

// ---- Cursor ---------------------------------------------------------------------------------

class TTestCursor : public TCrvCursor {
 public:
  TTestCursor(TCrvDatabaseData& database, TCrvBaseSession& session, const UnicodeString& tableName)
      : database_(database) {
    Session = &session;
    TableName = tableName;
  }
  // A destructor must not let an exception out, as that would end the program, so errors from
  // closing are swallowed.
  ~TTestCursor() override {
    try {
      CloseTable();
    } catch (...) {
    }
  }

  // Valid only between OpenTable and CloseTable, while table_ is set.
  TTestTableData& Table() const { return *table_; }

  // Copies the definitions into the cursor first, because the table's CreateTable reads them from
  // there. Index and constraint lists may be null and then count as empty; the field list may not.
  // The cursor is not opened by this.
  void CreateTable(TCrvFieldDefs* fieldDefs, TCrvIndexDefs* indexDefs, TCrvConstraintDefs* constraintDefs) override {
    FieldDefs = std::make_unique<TCrvFieldDefs>();
    FieldDefs->Assign(*fieldDefs);
    IndexDefs = std::make_unique<TCrvIndexDefs>();
    if (indexDefs) IndexDefs->Assign(*indexDefs);
    ConstraintDefs = std::make_unique<TCrvConstraintDefs>();
    if (constraintDefs) ConstraintDefs->Assign(*constraintDefs);
    auto* table = static_cast<TTestTableData*>(database_.GetTableData(*this));
    table->CreateTable(*this);
  }
  void DeleteTable() override { Unused(); }
  void EmptyTable() override { table_->EmptyTable(this); }
  void RenameTable(const UnicodeString& newName) override { table_->RenameTable(newName, this); }
  // The two buffer sizes at the end build on RecordDataSize, so they must be worked out after
  // InitCursorRecordLayout has run.
  void InitFieldDefs() override {
    FieldDefs = std::make_unique<TCrvFieldDefs>();
    FieldDefs->Assign(*table_->FieldManager->FieldDefs);
    FieldDefs->CalculateMemoryOffsets();
    // A projection set earlier keeps its own visible fields. Otherwise every field is visible and
    // maps to itself: three fields get TableFieldNo 0, 1 and 2.
    if (!ProjectionSet) {
      VisibleFieldDefs = std::make_unique<TCrvFieldDefs>();
      VisibleFieldDefs->Assign(*FieldDefs);
      for (Int32 i = 0; i < VisibleFieldDefs->GetCount(); ++i) VisibleFieldDefs->GetItem(i)->TableFieldNo = i;
    }
    ConstraintDefs = std::make_unique<TCrvConstraintDefs>();
    ConstraintDefs->Assign(*table_->ConstraintManager->ConstraintDefs);
    table_->InitCursorRecordLayout(*this);
    KeyBufferSize = RecordDataSize + kCrvRecordIDSize;
    RecordBufferSize = RecordDataSize + kCrvRecordBufferTrailerSize;
  }
  // table_ has to be set first, since the index definitions and the record bitmap are both taken
  // from it.
  void OpenTable(TCrvFieldDefs*, TCrvIndexDefs*, TCrvConstraintDefs*) override {
    table_ = static_cast<TTestTableData*>(database_.GetTableData(*this));
    table_->AddCursor(this);
    Bof = true;
    Eof = false;
    RefreshIndexDefs();
    RecordBitmap = std::make_unique<TCrvRecordBitmap>(table_);
    IsOpen = true;
  }
  // May be called again, as the destructor does after an explicit close: with table_ already null,
  // RemoveCursor is skipped.
  void CloseTable() override {
    if (table_) table_->RemoveCursor(this);
    table_ = nullptr;
    RecordBitmap.reset();
    IsOpen = false;
  }
  void EnterDatabaseLock() override { table_->Lock(); }
  void LeaveDatabaseLock() override { table_->Unlock(); }
  bool LockTable(Int32, Int32, bool, bool, Int32) override { return true; }
  bool UnlockTable(Int32, bool) override { return true; }
  TCrvIndexDefs* GetIndexDefs() override {
    RefreshIndexDefs();
    return IndexDefs.get();
  }
  void AddIndex(TCrvIndexDef& indexDef) override {
    table_->AddIndex(indexDef, *this);
    RefreshIndexDefs();
  }
  void DeleteIndex(const UnicodeString& name) override {
    table_->DeleteIndex(table_->IndexManager->IndexDefs->FindByName(name)->ObjectID, this);
    RefreshIndexDefs();
  }
  void DeleteAllIndexes() override {
    table_->DeleteAllIndexes(this);
    RefreshIndexDefs();
  }
  void FindOrCreateIndexForFields(fw::TStrings& fieldNames, fw::TStrings& sortOrders, UnicodeString& indexName,
                                  bool& created, fw::TStrings& caseOptions) override {
    table_->FindOrCreateIndexForFields(*this, fieldNames, sortOrders, caseOptions, indexName, created);
    RefreshIndexDefs();
  }
  bool IndexExistsForFields(fw::TStrings& fieldNames, fw::TStrings& sortOrders, fw::TStrings& caseOptions) override {
    return table_->IndexExistsForFields(*this, fieldNames, sortOrders, caseOptions);
  }
  void CopyFieldValue(Int32, bool, TCrvCursor&, Int32) override { Unused(); }
  // Zeroes the data first and then sets the null bits at the front; in the other order the bits
  // would be lost. There is one bit per field, rounded up to whole bytes: 10 fields take (10 + 7)
  // / 8 = 2 bytes. Bytes beyond RecordDataSize are not touched.
  void InitRecordBuffer(Byte* recordBuffer, bool applyDefaults) override {
    std::memset(recordBuffer, 0, static_cast<std::size_t>(RecordDataSize));
    std::memset(recordBuffer, 0xFF, static_cast<std::size_t>((FieldDefs->GetCount() + 7) / 8));
    if (applyDefaults && !Temporary) table_->FieldManager->SetDefaultValues(Session, recordBuffer);
  }
  Int64 GetRecordCount() override { return table_->GetRecordCount(*this); }
  TCrvGetRecordResult GetRecord(TCrvGetRecordMode mode) override {
    table_->Lock();
    // Releases the lock on every way out, including an exception from GetRecord.
    struct Unlock {
      TCrvTableData* t;
      ~Unlock() { t->Unlock(); }
    } unlock{table_};
    return table_->GetRecord(*this, mode);
  }
  void SetRecNo(Int64 recNo) override { table_->SetRecNo(*this, recNo); }
  Int64 GetRecNo() override { return table_->GetRecNo(*this); }
  int CompareBookmarks(const Byte* a, const Byte* b) override {
    return table_->RecordManager->CompareRecordIDs(ReadRecordID(a), ReadRecordID(b));
  }
  // Only the flags change and no record is read. The next GetRecord starts from them, so grmNext
  // then delivers the first record.
  void SetToBegin() override {
    Bof = true;
    Eof = false;
  }
  void SetToEnd() override {
    Bof = false;
    Eof = true;
  }
  void PrepareInsert() override {}
  void BeginEdit() override { LastResult = 0; }
  void CancelEdit(bool) override { LastResult = 0; }
  // Autoincrement values are filled in before the constraint check, so the check sees the record
  // as it will be stored. The check's return value isn't used here, so only an exception can stop
  // the write. Temporary cursors skip the check. An insert passes no old buffer.
  void PostRecord(bool inserting) override {
    if (inserting) {
      table_->FieldManager->ApplyAutoincValues(Session, CurrentRecord);
      if (!Temporary) table_->ConstraintManager->CheckRecord(SessionID(), CurrentRecord, true, true, CurrentRecordID, true, nullptr);
      table_->InsertRecord(*this);
    } else {
      if (!Temporary)
        table_->ConstraintManager->CheckRecord(SessionID(), CurrentRecord, true, true, CurrentRecordID, false,
                                               EditOldBuffer);
      table_->UpdateRecord(*this);
    }
    LastResult = 0;
  }
  void DeleteRecord() override {
    table_->DeleteRecord(*this);
    LastResult = 0;
  }
  bool CheckRecordLock() override { return false; }
  // Finds a fitting index or creates one, then selects it by name. IndexFieldCount is the number
  // of fields asked for, and the bitmap is reset because it belonged to the previous setting.
  void SetIndexByFields(fw::TStrings& fieldNames, fw::TStrings& sortOrders, fw::TStrings& caseOptions) override {
    UnicodeString name;
    bool created = false;
    FindOrCreateIndexForFields(fieldNames, sortOrders, name, created, caseOptions);
    SetIndexName(name);
    IndexFieldCount = fieldNames.Count();
    ResetRecordBitmap();
  }
  void SetFilter(const UnicodeString&, bool, bool) override { Unused(); }
  // The bitmap reflects which records the old filter accepted, so it has to be reset along with
  // the filter.
  void ClearFilter() override {
    FilterExpression.reset();
    ResetRecordBitmap();
  }
  bool Locate(fw::TStrings&, const std::vector<TCrvVariant*>&, bool, bool) override { Unused(); }
  bool GotoKey(Int32 mode) override { return table_->GotoKey(*this, static_cast<Byte>(mode)); }
  bool LocateFieldValue(const UnicodeString&, Int32, TCrvVariant&) override { Unused(); }
  fw::TStream* OpenBlob(Int32, Int32, bool, bool, TCrvCursor*) override { Unused(); }
  void CloseBlob(Int32) override { Unused(); }
  void FreeBlobs(bool) override {}
  Int64 GetLastAutoincValue(Int32 fieldNo) override { return table_->GetLastAutoincValue(Session, fieldNo); }
  // Changes are pending only outside a transaction; inside one the flag is set to false.
  void BeginChanges() override { ChangesPending = !InTransaction(); }
  void ApplyChanges() override { ChangesPending = false; }
  void CancelChanges() override { ChangesPending = false; }
  bool CheckConstraints(bool isInsert) override {
    return table_->ConstraintManager->CheckRecord(SessionID(), CurrentRecord, true, false, CurrentRecordID, isInsert,
                                                  EditOldBuffer);
  }

  // Replaces the whole list with a copy of the table's, so pointers into the earlier list,
  // including one returned by GetIndexDefs, are no longer valid afterwards.
  void RefreshIndexDefs() {
    IndexDefs = std::make_unique<TCrvIndexDefs>();
    IndexDefs->Assign(*table_->IndexManager->IndexDefs);
  }

 private:
  [[noreturn]] static void Unused() { throw ECrvException(1, u"not used by the tests"); }
  // Must outlive the cursor, because closing the cursor still calls into a table that the database
  // data owns.
  TCrvDatabaseData& database_;
  TTestTableData* table_ = nullptr;
};

}  // namespace crv::testing
