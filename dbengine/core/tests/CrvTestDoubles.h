// Small stand-ins for the storage engines, for tests of the engine's foundations: a record
// store over a vector (storage order = insertion order, ids 1, 2, 3 ... in the 32-bit
// part) that counts its changes.
#pragma once

#include <algorithm>
#include <cstring>
#include <vector>

#include "dbengine/core/CrvRecordManager.h"

namespace crv::testing {

// rows_ stays ordered by PageNo because InsertRecord hands out growing numbers and only appends,
// and DeleteRecord keeps the order of what remains. The binary searches in GetRecord depend on
// this, so an insert anywhere but at the end would break navigation.
class TVectorRecordManager : public TCrvBaseRecordManager {
 public:
  explicit TVectorRecordManager(Int32 recordSize) { RecordSize = recordSize; }

  // lastID_ keeps its value, so rows inserted after emptying go on with higher ids and an id from
  // before cannot match a new row.
  void EmptyTable(TCrvCursor*) override {
    rows_.clear();
    RecordCount = 0;
  }
  // RecordSize bytes are read from buffer, so it must hold at least that many.
  bool InsertRecord(Int32, const Byte* buffer, TCrvRecordID& id) override {
    id = TCrvRecordID{++lastID_, 0};
    rows_.push_back({id, std::vector<Byte>(buffer, buffer + RecordSize)});
    ++RecordCount;
    ++ChangeCounter;
    return true;
  }
  bool UpdateRecord(Int32, const Byte* buffer, const TCrvRecordID& id) override {
    const auto it = Find(id);
    if (it == rows_.end()) return false;
    std::memcpy(it->Data.data(), buffer, static_cast<std::size_t>(RecordSize));
    ++ChangeCounter;
    return true;
  }
  bool DeleteRecord(Int32, const TCrvRecordID& id) override {
    const auto it = Find(id);
    if (it == rows_.end()) return false;
    rows_.erase(it);
    --RecordCount;
    ++ChangeCounter;
    return true;
  }
  // On success the row's bytes and id go into nav, so the next call steps on from there. With the
  // end, start and not-found results the buffer and the id stay as they were.
  void GetRecord(Int32, TCrvNavigationRecord& nav) override {
    if (rows_.empty()) {
      nav.Result = grrEof;
      return;
    }
    std::size_t at = 0;
    if (nav.Bof && nav.Mode == grmNext) {
      nav.Bof = false;
      at = 0;
    } else if (nav.Eof && nav.Mode == grmPrior) {
      nav.Eof = false;
      at = rows_.size() - 1;
    } else if (nav.Mode == grmCurrent) {
      const auto it = Find(nav.RecordID);
      if (it == rows_.end()) {
        nav.Result = grrNotFound;
        return;
      }
      at = static_cast<std::size_t>(it - rows_.begin());
    } else if (nav.Mode == grmNext) {
      // The search goes by number and does not need the current row, so stepping works after that
      // row was deleted: from id 2 with rows 1 and 3 left, it lands on 3.
      const auto it = std::upper_bound(rows_.begin(), rows_.end(), nav.RecordID.PageNo,
                                       [](Int32 v, const Row& r) { return v < r.ID.PageNo; });
      if (it == rows_.end()) {
        nav.Result = grrEof;
        return;
      }
      at = static_cast<std::size_t>(it - rows_.begin());
    } else {
      // lower_bound gives the first row not below the current id, and the row before it is the
      // answer: with rows 1, 3 and 5 and id 4 it stops at 5 and steps back to 3.
      const auto it = std::lower_bound(rows_.begin(), rows_.end(), nav.RecordID.PageNo,
                                       [](const Row& r, Int32 v) { return r.ID.PageNo < v; });
      if (it == rows_.begin()) {
        nav.Result = grrBof;
        return;
      }
      at = static_cast<std::size_t>(it - rows_.begin()) - 1;
    }
    std::memcpy(nav.RecordBuffer, rows_[at].Data.data(), static_cast<std::size_t>(RecordSize));
    nav.RecordID = rows_[at].ID;
    nav.Result = grrOK;
  }
  int CompareRecordIDs(const TCrvRecordID& a, const TCrvRecordID& b) override {
    if (a.PageNo != b.PageNo) return a.PageNo < b.PageNo ? -1 : 1;
    return a.SlotNo == b.SlotNo ? 0 : (a.SlotNo < b.SlotNo ? -1 : 1);
  }
  Int64 GetRecordPosition(Int32, const TCrvRecordID& id) override {
    const auto it = Find(id);
    return it == rows_.end() ? -1 : static_cast<Int64>(it - rows_.begin());
  }

 private:
  struct Row {
    TCrvRecordID ID;
    std::vector<Byte> Data;
  };
  std::vector<Row>::iterator Find(const TCrvRecordID& id) {
    return std::find_if(rows_.begin(), rows_.end(), [&](const Row& r) { return r.ID == id; });
  }

  std::vector<Row> rows_;
  Int32 lastID_ = 0;
};

}  // namespace crv::testing
