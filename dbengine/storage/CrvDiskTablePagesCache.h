// The table pages cache of a multi-user database file. Another process may change any page
// at any time, so a cached page is normally checked against the file before use. While a
// session holds a read or write lock on a table, no other process can change that table:
// the first read of the table under the lock records the table's version, and pages the
// session validated during that lock period are then used without touching the file.
//
// What stamps a page is not the table's own version (its header's change counter, which
// can come back to an earlier value: emptying a table restarts it, and it wraps) but a
// stamp that this manager hands out once for every lock period of a session on a table
// and never again. A page validated in an earlier lock period, by a session that used the
// same slot before, or while another table was being read, is never vouched for.
#pragma once

#include <memory>
#include <vector>

#include "dbengine/storage/CrvDiskPageManager.h"
#include "framework/rtl/Objects.h"

namespace crv {

// Table lock kinds that keep other processes from changing a table.
inline constexpr Int32 kCrvTableLockRead = 1;
inline constexpr Int32 kCrvTableLockWrite = 4;

class TCrvDTPCTableInfo : public fw::TObject {
 public:
  explicit TCrvDTPCTableInfo(Int32 tableKey) : TableKey(tableKey) {}

  Int32 TableKey;
  Int32 ReadLockCount = 0;
  Int32 WriteLockCount = 0;
  bool Cached = false;
  // The table header's change counter recorded in this lock period (-1: none yet).
  Int32 TableVersion = -1;
  // The page stamp of this lock period; 0 while none.
  Int32 Stamp = 0;
};

class TCrvDTPCSessionInfo : public fw::TObject {
 public:
  // The info of the table, created (appended) when there is none yet.
  TCrvDTPCTableInfo& Table(Int32 tableKey);
  const TCrvDTPCTableInfo* FindTable(Int32 tableKey) const;

  std::vector<std::unique_ptr<TCrvDTPCTableInfo>> Tables;
  // Keys of the tables the session is reading, the last pushed on top (back).
  std::vector<Int32> ReadStack;
};

class TCrvDiskTablePagesCacheManager : public TCrvTablePagesVersions {
 public:
  // Lock kinds other than read (1) and write (4) change nothing. The first lock of a period
  // and the release of the last one forget the period's version and stamp.
  void LockTaken(Int32 sessionID, Int32 tableKey, Int32 lockKind);
  void LockReleased(Int32 sessionID, Int32 tableKey, Int32 lockKind);
  bool IsVersionCached(Int32 sessionID, Int32 tableKey);
  // The first version recorded in a lock period stays; recording one outside any lock
  // period records nothing (no other process is kept from changing the table).
  void SetTableVersion(Int32 sessionID, Int32 tableKey, Int32 version);
  void BeginTableRead(Int32 sessionID, Int32 tableKey);
  // Removes the first occurrence of the key from the read stack.
  void EndTableRead(Int32 sessionID, Int32 tableKey);
  // True while the table on top of the session's read stack is locked by the session and
  // has a version recorded; version is then the period's page stamp.
  bool GetCurrentTableVersion(Int32 sessionID, Int32& version) override;

  // The table's recorded header version (-1 when none).
  Int32 TableVersion(Int32 sessionID, Int32 tableKey);
  // Session infos: index = session id + 2 (the system session -2 is index 0). 20186
  // "Invalid Session ID" below -2.
  TCrvDTPCSessionInfo& Session(Int32 sessionID);
  Int32 SessionCount() const { return static_cast<Int32>(sessions_.size()); }

  // The whether-current decision of a multi-user disk page manager for a cached page, and
  // the stamping of a page that was just checked against the file; single-user: every
  // cached page is current and nothing is stamped.
  static bool IsCachedPageCurrent(TCrvTablePagesVersions* versions, bool multiUser, Int32 sessionID,
                                  const TCrvPage& page);
  static void RememberPageVersion(TCrvTablePagesVersions* versions, bool multiUser, Int32 sessionID, TCrvPage& page);

 private:
  static void Reset(TCrvDTPCTableInfo& info);

  std::vector<std::unique_ptr<TCrvDTPCSessionInfo>> sessions_;
  // The last stamp handed out; once every positive 32-bit stamp is used, no page is
  // vouched for any more (pages are checked against the file, which is always correct).
  Int32 lastStamp_ = 0;
};

}  // namespace crv
