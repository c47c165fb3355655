/*
 * Tells whether a session may use a cached page without checking it against the file. LockTaken
 * opens a lock period, SetTableVersion gives that period a stamp, and BeginTableRead puts the
 * table on top of the session's read stack. RememberPageVersion then copies the top table's stamp
 * into the page, and IsCachedPageCurrent later compares the two. Both reach this state only
 * through GetCurrentTableVersion, so a page counts as current only while the table it was stamped
 * under is still locked and on top.
 */
#include "dbengine/storage/CrvDiskTablePagesCache.h"

#include <algorithm>

#include "dbengine/core/CrvException.h"

namespace crv {

// Infos are held by pointer, so a returned reference stays valid when a later call appends another
// table.
TCrvDTPCTableInfo& TCrvDTPCSessionInfo::Table(Int32 tableKey) {
  for (auto& info : Tables)
    if (info->TableKey == tableKey) return *info;
  Tables.push_back(std::make_unique<TCrvDTPCTableInfo>(tableKey));
  return *Tables.back();
}

const TCrvDTPCTableInfo* TCrvDTPCSessionInfo::FindTable(Int32 tableKey) const {
  for (const auto& info : Tables)
    if (info->TableKey == tableKey) return info.get();
  return nullptr;
}

TCrvDTPCSessionInfo& TCrvDiskTablePagesCacheManager::Session(Int32 sessionID) {
  if (sessionID < -2) throw ECrvException(20186, u"Invalid Session ID");
  // Shifts ids so that -2 lands on index 0; id 3 needs index 5, and the loop creates every missing
  // session up to it.
  const auto at = static_cast<std::size_t>(sessionID + 2);
  while (sessions_.size() <= at) sessions_.push_back(std::make_unique<TCrvDTPCSessionInfo>());
  return *sessions_[at];
}

void TCrvDiskTablePagesCacheManager::Reset(TCrvDTPCTableInfo& info) {
  info.Cached = false;
  info.TableVersion = -1;
  info.Stamp = 0;
}

void TCrvDiskTablePagesCacheManager::LockTaken(Int32 sessionID, Int32 tableKey, Int32 lockKind) {
  if (lockKind != kCrvTableLockRead && lockKind != kCrvTableLockWrite) return;
  TCrvDTPCTableInfo& info = Session(sessionID).Table(tableKey);
  // Tested before counting, so only the first lock of a period resets. A write lock taken on top
  // of a read lock keeps the stamp, and pages already validated stay current.
  if (info.ReadLockCount == 0 && info.WriteLockCount == 0) Reset(info);
  if (lockKind == kCrvTableLockRead)
    ++info.ReadLockCount;
  else
    ++info.WriteLockCount;
}

void TCrvDiskTablePagesCacheManager::LockReleased(Int32 sessionID, Int32 tableKey, Int32 lockKind) {
  if (lockKind != kCrvTableLockRead && lockKind != kCrvTableLockWrite) return;
  TCrvDTPCTableInfo& info = Session(sessionID).Table(tableKey);
  Int32& count = lockKind == kCrvTableLockRead ? info.ReadLockCount : info.WriteLockCount;
  // A release without a matching lock leaves the count at zero, so it cannot cancel out a later
  // lock.
  if (count > 0) --count;
  if (info.ReadLockCount == 0 && info.WriteLockCount == 0) Reset(info);
}

bool TCrvDiskTablePagesCacheManager::IsVersionCached(Int32 sessionID, Int32 tableKey) {
  return Session(sessionID).Table(tableKey).Cached;
}

void TCrvDiskTablePagesCacheManager::SetTableVersion(Int32 sessionID, Int32 tableKey, Int32 version) {
  TCrvDTPCTableInfo& info = Session(sessionID).Table(tableKey);
  // A second stamp within the period would make every page already validated in it look stale.
  if (info.Cached) return;
  // Without a lock the version would vouch for pages another process may change; and the
  // lock's release, which forgets versions, would never come.
  if (info.ReadLockCount + info.WriteLockCount <= 0) return;
  info.Cached = true;
  info.TableVersion = version;
  // Once the stamps run out this stores 0, which GetCurrentTableVersion refuses, while Cached
  // still becomes true.
  info.Stamp = lastStamp_ < INT32_MAX ? ++lastStamp_ : 0;
}

void TCrvDiskTablePagesCacheManager::BeginTableRead(Int32 sessionID, Int32 tableKey) {
  Session(sessionID).Table(tableKey);
  Session(sessionID).ReadStack.push_back(tableKey);
}

void TCrvDiskTablePagesCacheManager::EndTableRead(Int32 sessionID, Int32 tableKey) {
  std::vector<Int32>& stack = Session(sessionID).ReadStack;
  // Nested reads may repeat a key: with 5, 7, 5 on the stack, ending 5 leaves 7, 5, so table 5
  // stays on top.
  const auto it = std::find(stack.begin(), stack.end(), tableKey);
  if (it != stack.end()) stack.erase(it);
}

bool TCrvDiskTablePagesCacheManager::GetCurrentTableVersion(Int32 sessionID, Int32& version) {
  if (sessionID < -2) return false;
  TCrvDTPCSessionInfo& session = Session(sessionID);
  if (session.ReadStack.empty()) return false;
  const TCrvDTPCTableInfo& info = session.Table(session.ReadStack.back());
  // Written even when the result is false, so callers must test the result before using it.
  version = info.Stamp;
  return info.ReadLockCount + info.WriteLockCount > 0 && info.Cached && info.Stamp > 0;
}

Int32 TCrvDiskTablePagesCacheManager::TableVersion(Int32 sessionID, Int32 tableKey) {
  return Session(sessionID).Table(tableKey).TableVersion;
}

bool TCrvDiskTablePagesCacheManager::IsCachedPageCurrent(TCrvTablePagesVersions* versions, bool multiUser,
                                                         Int32 sessionID, const TCrvPage& page) {
  if (!multiUser) return true;
  Int32 version = 0;
  if (!versions || sessionID < -2 || !versions->GetCurrentTableVersion(sessionID, version)) return false;
  const auto at = static_cast<std::size_t>(sessionID + 2);
  // A page without a slot for this session was never stamped by it.
  if (at >= page.SessionVersions.size()) return false;
  const TCrvSessionPageVersion& entry = page.SessionVersions[at];
  return entry.Valid && entry.Version == version;
}

void TCrvDiskTablePagesCacheManager::RememberPageVersion(TCrvTablePagesVersions* versions, bool multiUser,
                                                         Int32 sessionID, TCrvPage& page) {
  Int32 version = 0;
  if (!multiUser || !versions || sessionID < -2 || !versions->GetCurrentTableVersion(sessionID, version)) return;
  const auto at = static_cast<std::size_t>(sessionID + 2);
  if (page.SessionVersions.size() <= at) page.SessionVersions.resize(at + 1);
  page.SessionVersions[at] = {version, true};
}

}  // namespace crv
