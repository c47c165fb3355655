// B-trees keyed by page number with a 2-byte value per page, in the page format of the
// record indexes: a disk table lists its record pages with the number of records on each
// and its BLOB pages with the bytes used on each, finds a page with room, walks its pages
// in page-number order and turns record numbers into pages and back. A page number
// occurs at most once; a page whose value drops to 0 leaves the tree.
#pragma once

#include "dbengine/storage/CrvBTree.h"
#include "dbengine/storage/CrvKeyRef.h"

namespace crv {

class TCrvBTreePageIndex : public fw::TObject {
 public:
  explicit TCrvBTreePageIndex(TCrvPageManager* pageManager);

  // Whether a page holding value can take amount more.
  virtual bool HasRoom(Int32 value, Int32 amount) = 0;
  // The largest stored value (0-65535) with room for amount more, -1 for none, when
  // HasRoom is that threshold; kNoRoomLimit when it is not (then every value is asked).
  // The search for a page with room tests thousands of values with it.
  static constexpr Int32 kNoRoomLimit = -2;
  virtual Int32 RoomLimit(Int32 amount);

  // A new empty root leaf of the session.
  void CreateIndex(Int32 sessionID);
  // Every page of the tree is scheduled for freeing; the root becomes -1.
  void DropIndex(Int32 sessionID);
  // Every page but the root, which becomes an empty leaf.
  void EmptyIndex(Int32 sessionID);
  // Adopts an existing tree (its root from the table's metadata).
  void SetRootPage(Int32 pageNo) { RootPage = pageNo; }
  Int32 GetRootPage() const { return RootPage; }

  // Walks in page-number order: 20115 / 20116 "Index error: invalid page number" without
  // a tree; next and prior as the record index moves its paths.
  bool FirstEntry(Int32 sessionID, TCrvKeyPath& path);
  bool LastEntry(Int32 sessionID, TCrvKeyPath& path);
  bool NextEntry(Int32 sessionID, TCrvKeyPath& path);
  bool PriorEntry(Int32 sessionID, TCrvKeyPath& path);
  // True and the path when the page is in the tree (20117 without a tree).
  bool FindPage(Int32 sessionID, Int32 pageNo, TCrvKeyPath& path);
  // At the leaf entry of a path: 20103 / 20107 / 20108 "Index error: invalid position" for
  // an empty path.
  Int32 ReadPageNo(Int32 sessionID, const TCrvKeyPath& path);
  Int32 ReadValue(Int32 sessionID, const TCrvKeyPath& path);
  void WriteValue(Int32 sessionID, const TCrvKeyPath& path, Int32 value);

  // A page whose value has room for amount: the last leaf's worth of entries from the end
  // backwards, then the first leaf's worth from the start; false when none (the caller
  // allocates a new page). Never walks the whole tree.
  // With where, the path of the page's entry, for AddToValueAt as long as the tree stays
  // as it is.
  bool FindPageWithRoom(Int32 sessionID, Int32 amount, Int32& pageNo, TCrvKeyPath* where = nullptr);
  // Where a search found its page: the path of the page's entry and the leaf holding it,
  // kept loaded until the caller adds to the value there (AddToValueAt) or drops it. The
  // caller touches no other page of the tree meanwhile.
  struct TFoundEntry {
    TCrvKeyPath Path;
    std::unique_ptr<TCrvBTreePage> Leaf;
    // The entry was found in the tree's last leaf, by the scan that starts every search.
    bool InLastLeaf = false;
  };
  bool FindPageWithRoom(Int32 sessionID, Int32 amount, Int32& pageNo, TFoundEntry& where);
  // The first step of that search alone, over the last leaf a caller still holds from a
  // search that found its entry there (InLastLeaf) and an AddToValueKeepingLeaf since,
  // with nothing else done to the tree meanwhile: the held leaf is then the page that
  // search would scan first. False when no entry of the leaf has room; the caller then
  // drops the leaf and searches afresh, which finds what the whole search would.
  bool FindPageWithRoomInLeaf(Int32 amount, Int32& pageNo, TFoundEntry& where);
  // AddToValueAt on the held leaf, which stays held.
  void AddToValueKeepingLeaf(TFoundEntry& where, Int32 amount);
  // Inserts the page with value amount, or adds amount to its value: 20118 without a tree,
  // 20106 "Cannot add data item to page. Page is full" without room.
  void AddToValue(Int32 sessionID, Int32 pageNo, Int32 amount);
  // The same for the page whose entry the path gives (from FindPageWithRoom).
  void AddToValueAt(Int32 sessionID, const TCrvKeyPath& path, Int32 amount);
  // The same on the leaf the search kept loaded (loaded again when it kept none); the leaf
  // is released afterwards.
  void AddToValueAt(Int32 sessionID, TFoundEntry& where, Int32 amount);
  // newValue < 0: value - amount (20112 "Index error: page is empty" when the value is 0);
  // otherwise newValue. A result of 0 removes the page. 20110 / 20111 "Invalid page
  // number" without a tree or for a page not in it.
  void SubtractFromValue(Int32 sessionID, Int32 amount, Int32 newValue, Int32 pageNo);

  void CheckIntegrity(Int32 sessionID);

 protected:
  TCrvBTree Tree(Int32 errorCode);
  // The search of FindPageWithRoom; leaf receives the leaf page the found entry is on.
  // hinted: the last leaf may be found through the remembered one, and the path then
  // holds the leaf's level alone.
  bool SearchPageWithRoom(Int32 sessionID, Int32 amount, Int32& pageNo, TCrvKeyPath& path,
                          std::unique_ptr<TCrvBTreePage>& leaf, bool hinted, bool* inLastLeaf = nullptr);
  // The scan of the last leaf that begins that search.
  bool ScanLastLeaf(TCrvBTree& tree, const TCrvBTreePage& leaf, Int32 amount, Int32& pageNo, TCrvKeyPath& path);
  // Adds amount to the value at data, as AddToValueAt does.
  void AddToValueBytes(Byte* data, Int32 amount);
  Int32 LeafCount(Int32 sessionID, Int32 pageNo);

  TCrvPageManager* PageManager;
  TCrvPageKeyRef KeyRef;
  Int32 RootPage = -1;

 private:
  // The leaf of the tree's end, found by the last search or insert (see TCrvBTreeLeafHint).
  TCrvBTreeLeafHint leafHint_;
};

class TCrvBTreeRecordPageIndex : public TCrvBTreePageIndex {
 public:
  using TCrvBTreePageIndex::TCrvBTreePageIndex;
  bool HasRoom(Int32 value, Int32 amount) override;
  Int32 RoomLimit(Int32 amount) override;

  bool FindPageWithRoomForRecord(Int32 sessionID, Int32& pageNo, TCrvKeyPath* where = nullptr) {
    return FindPageWithRoom(sessionID, 1, pageNo, where);
  }
  bool FindPageWithRoomForRecord(Int32 sessionID, Int32& pageNo, TFoundEntry& where) {
    return FindPageWithRoom(sessionID, 1, pageNo, where);
  }
  void AddRecords(Int32 sessionID, Int32 pageNo, Int32 count) { AddToValue(sessionID, pageNo, count); }
  void SetRecordCount(Int32 sessionID, Int32 pageNo, Int32 count) { SubtractFromValue(sessionID, 1, count, pageNo); }
  void TakeRecord(Int32 sessionID, Int32 pageNo) { SubtractFromValue(sessionID, 1, -1, pageNo); }
  bool FirstPage(Int32 sessionID, Int32& pageNo);
  bool LastPage(Int32 sessionID, Int32& pageNo);
  // The page after / before a page of the tree (20104 / 20105 "Invalid page number" for a
  // page not in it); false at the end.
  bool NextPage(Int32 sessionID, Int32& pageNo);
  bool PriorPage(Int32 sessionID, Int32& pageNo);
  // The page holding the 0-based record number and the position in it; 20113 "Cannot set
  // RecNo greater than RecordCount" past the last record.
  void LocateRecordNo(Int32 sessionID, Int64 recordNo, Int32& pageNo, Int32& position);
  // Records on the pages before it plus the position (20114 for a page not in the tree).
  Int64 GetRecordNoOfPage(Int32 sessionID, Int32 pageNo, Int32 position);
  // 20292 when the counts of all pages do not add up to the table's record count.
  void CheckRecordCount(Int32 sessionID, Int64 expected);

  Int32 MaxRecordsPerPage = 0;

 private:
  // The page number at the path's leaf entry, read from the walk's loaded leaf.
  static Int32 LeafPageNo(const TCrvBTreePage& leaf, const TCrvKeyPath& path);

  // The first page as the last FirstPage found it in a tree whose root is its one leaf,
  // with that root as the shared cache held it then. Every scan of a table starts with
  // FirstPage; while that root page is unchanged for the session, the answer is the same.
  struct TKeptFirst : TCrvUnheldPage {
    Int32 FirstPageNo = -1;
  } keptFirst_;
};

class TCrvBTreeBlobPageIndex : public TCrvBTreePageIndex {
 public:
  using TCrvBTreePageIndex::TCrvBTreePageIndex;
  bool HasRoom(Int32 value, Int32 amount) override;
  Int32 RoomLimit(Int32 amount) override;

  void AddBytes(Int32 sessionID, Int32 pageNo, Int32 bytes) { AddToValue(sessionID, pageNo, bytes); }
  void TakeBytes(Int32 sessionID, Int32 pageNo, Int32 bytes) { SubtractFromValue(sessionID, bytes, -1, pageNo); }
  // The page's value, -1 when it is not in the tree.
  Int32 GetUsedBytes(Int32 sessionID, Int32 pageNo);
};

}  // namespace crv
