#include "dbengine/core/CrvDatabaseData.h"

#include <algorithm>

#include "dbengine/core/CrvCursor.h"
#include "dbengine/core/CrvPageManager.h"
#include "dbengine/core/CrvSession.h"
#include "dbengine/core/CrvTableData.h"
#include "framework/os/Os.h"
#include "framework/rtl/StringLists.h"

namespace crv {

fw::TThreadList& DatabaseDataList() {
  static fw::TThreadList list;
  return list;
}

TCrvDatabaseData::TCrvDatabaseData() = default;

TCrvDatabaseData::~TCrvDatabaseData() {
  // Each table data object takes itself out of the list when it is freed.
  while (!TableDataList.empty()) {
    TCrvTableData* first = TableDataList.front();
    delete first;
    if (!TableDataList.empty() && TableDataList.front() == first) TableDataList.erase(TableDataList.begin());
  }
  // The list lock is taken while no database lock is held.
  DatabaseDataList().Remove(this);
}

void TCrvDatabaseData::ConnectSession(TCrvBaseSession* session) {
  TCrvDatabaseLock lock(*this);
  Sessions.push_back(session);
  session->SessionID = 0;
}

void TCrvDatabaseData::DisconnectSession(TCrvBaseSession* session) {
  TCrvDatabaseLock lock(*this);
  const auto it = std::find(Sessions.begin(), Sessions.end(), session);
  if (it != Sessions.end()) Sessions.erase(it);
}

bool TCrvDatabaseData::FreeIfUnused() {
  {
    TCrvDatabaseLock lock(*this);
    if (!Sessions.empty()) return false;
  }
  delete this;
  return true;
}

void TCrvDatabaseData::GetTableNames(fw::TStrings& list) {
  TCrvDatabaseLock lock(*this);
  for (TCrvTableData* table : TableDataList) list.Add(table->TableName);
}

void TCrvDatabaseData::CreateDatabase() {}

TCrvTableData* TCrvDatabaseData::FindTableData(TCrvCursor& cursor) {
  TCrvDatabaseLock lock(*this);
  return FindTableDataNamed(cursor.TableName);
}

TCrvTableData* TCrvDatabaseData::FindTableDataNamed(const UnicodeString& name,
                                                    bool (*skip)(const TCrvTableData&)) const {
  // Case mapping keeps the length, and a name spelled as the table's is its name in any
  // case: only names of the same length spelled otherwise are compared upper-cased, and the
  // wanted name is mapped once, when the first of those comes.
  UnicodeString wanted;
  bool mapped = false;
  for (TCrvTableData* table : TableDataList) {
    if (table->TableName.size() != name.size()) continue;
    if (skip && skip(*table)) continue;
    if (table->TableName == name) return table;
    if (!mapped) {
      wanted = fw::os::UpperCase(name);
      mapped = true;
    }
    if (table->UpperCaseTableName() == wanted) return table;
  }
  return nullptr;
}

TCrvTableData* TCrvDatabaseData::GetTableData(TCrvCursor& cursor) {
  TCrvDatabaseLock lock(*this);
  if (TCrvTableData* found = FindTableData(cursor)) return found;
  return CreateTableData(cursor);
}

void TCrvDatabaseData::ApplyChanges(Int32 sessionID, bool /*flush*/) {
  TCrvDatabaseLock lock(*this);
  if (PageManager) PageManager->CommitSessionPages(sessionID);
}

void TCrvDatabaseData::CancelChanges(Int32 sessionID) {
  TCrvDatabaseLock lock(*this);
  if (PageManager) PageManager->RollbackSessionPages(sessionID);
  // A table may leave the list while its indexes are rebuilt; walk a copy.
  const std::vector<TCrvTableData*> tables = TableDataList;
  for (TCrvTableData* table : tables)
    if (std::find(TableDataList.begin(), TableDataList.end(), table) != TableDataList.end())
      table->RefreshSessionIndexes(sessionID);
}

void TCrvDatabaseData::CommitSession(TCrvBaseSession& session, bool flush) { ApplyChanges(session.SessionID, flush); }

void TCrvDatabaseData::RollbackSession(TCrvBaseSession& session) { CancelChanges(session.SessionID); }

void TCrvDatabaseData::FlushBuffers() {}

bool TCrvDatabaseData::TableExists(const UnicodeString& name) {
  TCrvDatabaseLock lock(*this);
  fw::TStringList names;
  GetTableNames(names);
  for (int i = 0; i < names.Count(); ++i)
    if (fw::os::CompareText(names[i], name, true) == 0) return true;
  return false;
}

void TCrvDatabaseData::RemoveTableData(TCrvTableData* tableData) {
  TCrvDatabaseLock lock(*this);
  const auto it = std::find(TableDataList.begin(), TableDataList.end(), tableData);
  if (it != TableDataList.end()) TableDataList.erase(it);
}

}  // namespace crv
