#include "dbengine/core/CrvIndexManager.h"

#include <algorithm>

#include "dbengine/core/CrvCursor.h"
#include "dbengine/core/CrvDatabaseData.h"
#include "dbengine/core/CrvException.h"
#include "dbengine/core/CrvDefinitionLists.h"
#include "dbengine/core/CrvDefinitions.h"
#include "dbengine/core/CrvSession.h"
#include "dbengine/core/CrvTableData.h"
#include "dbengine/core/CrvWorkTypes.h"
#include "framework/os/Os.h"

namespace crv {

namespace {

TCrvIndexFactory& IndexFactory() {
  static TCrvIndexFactory factory;
  return factory;
}

}  // namespace

void RegisterIndexClass(TCrvIndexFactory factory) { IndexFactory() = std::move(factory); }

// ---- TCrvIndex ------------------------------------------------------------------------------

TCrvIndex::TCrvIndex(TCrvBaseIndexManager* indexManager) : IndexManager(indexManager) {}

TCrvIndex::~TCrvIndex() = default;

void TCrvIndex::CreateIndex(TCrvCursor* /*cursor*/, TCrvIndexDef& definition) {
  if (IndexDef.get() == &definition) return;
  auto copy = std::make_unique<TCrvIndexDef>();
  copy->Assign(definition);
  IndexDef = std::move(copy);
}

void TCrvIndex::OpenIndex(const TCrvIndexDef& definition) {
  auto copy = std::make_unique<TCrvIndexDef>();
  copy->Assign(definition);
  IndexDef = std::move(copy);
}

// ---- TCrvBaseIndexManager -----------------------------------------------------------------

TCrvBaseIndexManager::TCrvBaseIndexManager(TCrvTableData* tableData, TCrvPageManager* temporaryPageManager)
    : TableData(tableData),
      IndexDefs(std::make_unique<TCrvIndexDefs>()),
      PageManager(tableData ? tableData->PageManager : nullptr),
      TemporaryPageManager(temporaryPageManager) {}

TCrvBaseIndexManager::~TCrvBaseIndexManager() {
  while (!OpenIndexes.empty()) OpenIndexes.erase(OpenIndexes.begin());
}

void TCrvBaseIndexManager::LoadFromStream(fw::TStream& stream) { IndexDefs->LoadFromStream(stream); }

void TCrvBaseIndexManager::SaveToStream(fw::TStream& stream) { IndexDefs->SaveToStream(stream); }

void TCrvBaseIndexManager::AssignIndexDefs(const TCrvIndexDefs& definitions) { IndexDefs->Assign(definitions); }

std::unique_ptr<TCrvIndex> TCrvBaseIndexManager::CreateIndexObject() {
  if (!IndexFactory()) throw ECrvException(20019, u"No index class registered");
  return IndexFactory()(this);
}

Int32 TCrvBaseIndexManager::ChangeCounter() const {
  return TableData && TableData->RecordManager ? TableData->RecordManager->ChangeCounter : 0;
}

TCrvPageManager* TCrvBaseIndexManager::GetIndexPageManager(const TCrvIndex& index) const {
  return index.IndexDef && index.IndexDef->Temporary ? TemporaryPageManager : PageManager;
}

bool TCrvBaseIndexManager::IndexExistsForFields(fw::TStrings& fieldNames, fw::TStrings& sortOrders,
                                                fw::TStrings& caseOptions, TCrvFieldDefs& fieldDefs,
                                                Int32 sessionID) {
  return FindIndexForFields(fieldNames, sortOrders, caseOptions, fieldDefs, sessionID) != -1;
}

Int32 TCrvBaseIndexManager::FindIndexForFields(fw::TStrings& fieldNames, fw::TStrings& sortOrders,
                                               fw::TStrings& caseOptions, TCrvFieldDefs& fieldDefs,
                                               Int32 sessionID) {
  return IndexDefs->FindIndexForFields(&fieldNames, &sortOrders, &caseOptions, fieldDefs, sessionID);
}

Int32 TCrvBaseIndexManager::FindOrCreateIndexForFields(TCrvCursor& cursor, fw::TStrings& fieldNames, bool& created,
                                                       fw::TStrings& sortOrders, fw::TStrings& caseOptions) {
  created = false;
  const Int32 id = FindIndexForFields(fieldNames, sortOrders, caseOptions, *cursor.FieldDefs, cursor.SessionID());
  if (id != -1) return id;
  const Int32 newID = CreateTemporaryIndex(cursor, fieldNames, sortOrders, caseOptions);
  created = true;
  return newID;
}

Int32 TCrvBaseIndexManager::CreateTemporaryIndex(TCrvCursor& cursor, fw::TStrings& fieldNames,
                                                 fw::TStrings& sortOrders, fw::TStrings& caseOptions) {
  auto definition = std::make_unique<TCrvIndexDef>();
  AnsiString name;
  do {
    name = fw::os::WideToAnsi(MakeUniqueName(u"TEMPORARY_INDEX_"));
    if (name.size() > 255) name.resize(255);
  } while (IndexDefs->IndexOfName(fw::os::AnsiToWide(name)) >= 0);
  definition->Name = name;
  definition->Temporary = true;
  definition->IndexKind = 0;
  definition->Unique = false;
  definition->Primary = false;
  definition->SetColumns(fieldNames, sortOrders, caseOptions);
  definition->TemporarySessionID = cursor.SessionID();
  definition->ChangeStamp = ChangeCounter();
  return AddIndex(&cursor, *definition);
}

Int32 TCrvBaseIndexManager::AddIndex(TCrvCursor* cursor, TCrvIndexDef& definition) {
  definition.ObjectID = TableData->DatabaseData->GetNextObjectID();
  auto copy = std::make_unique<TCrvIndexDef>();
  copy->Assign(definition);
  IndexDefs->AddItem(std::move(copy));
  BuildIndex(cursor, definition);
  return definition.ObjectID;
}

void TCrvBaseIndexManager::BuildIndex(TCrvCursor* cursor, TCrvIndexDef& definition) {
  std::unique_ptr<TCrvIndex> builder = CreateIndexObject();
  try {
    builder->CreateIndex(cursor, definition);
    TCrvIndexDef* stored = DefinitionByID(definition.ObjectID);
    if (stored && stored != &definition) stored->Assign(definition);
  } catch (...) {
    DeleteDefinition(definition.ObjectID);
    throw;
  }
  // What the build found out about its order goes to the index object that reads it (only a
  // way to read faster: the index stands without it).
  if (builder->FollowsStorageOrder && DefinitionByID(definition.ObjectID)) {
    try {
      TCrvIndex* reader = GetIndex(definition.ObjectID);
      reader->FollowsStorageOrder = true;
      reader->StorageOrderChangeCounter = builder->StorageOrderChangeCounter;
    } catch (...) {
    }
  }
}

void TCrvBaseIndexManager::CreateIndexes(TCrvCursor* cursor) {
  for (Int32 i = 0; i < IndexDefs->GetCount(); ++i) BuildIndex(cursor, *IndexDefs->GetItem(i));
}

TCrvIndexDef* TCrvBaseIndexManager::DefinitionByID(Int32 indexID) const {
  const Int32 at = IndexDefs->IndexOfObjectID(indexID);
  return at < 0 ? nullptr : IndexDefs->GetItem(at);
}

void TCrvBaseIndexManager::DeleteDefinition(Int32 indexID) {
  const Int32 at = IndexDefs->IndexOfObjectID(indexID);
  if (at >= 0) IndexDefs->Delete(at);
}

TCrvIndex* TCrvBaseIndexManager::GetIndex(Int32 indexID) {
  if (TCrvIndex* open = FindOpenIndex(indexID)) return open;
  return OpenIndex(indexID);
}

TCrvIndex* TCrvBaseIndexManager::OpenIndex(Int32 indexID) {
  TCrvIndexDef* definition = DefinitionByID(indexID);
  if (!definition) throw ECrvException(20018, u"Index not found");
  std::unique_ptr<TCrvIndex> index = CreateIndexObject();
  index->OpenIndex(*definition);
  OpenIndexes.push_back(std::move(index));
  return OpenIndexes.back().get();
}

TCrvIndex* TCrvBaseIndexManager::FindOpenIndex(Int32 indexID) const {
  for (const auto& index : OpenIndexes)
    if (index->IndexDef && index->IndexDef->ObjectID == indexID) return index.get();
  return nullptr;
}

void TCrvBaseIndexManager::CloseIndex(Int32 indexID) {
  const auto it = std::find_if(OpenIndexes.begin(), OpenIndexes.end(), [&](const std::unique_ptr<TCrvIndex>& i) {
    return i->IndexDef && i->IndexDef->ObjectID == indexID;
  });
  if (it != OpenIndexes.end()) OpenIndexes.erase(it);
}

void TCrvBaseIndexManager::DropIndex(Int32 sessionID, Int32 indexID) {
  GetIndex(indexID)->DropIndex(sessionID);
  CloseIndex(indexID);
  DeleteDefinition(indexID);
}

void TCrvBaseIndexManager::EmptyIndex(Int32 sessionID, Int32 indexID) {
  GetIndex(indexID)->EmptyIndex(sessionID);
  CloseIndex(indexID);
}

void TCrvBaseIndexManager::EmptyAllIndexes(Int32 sessionID) {
  for (Int32 i = 0; i < IndexDefs->GetCount(); ++i) EmptyIndex(sessionID, IndexDefs->GetItem(i)->ObjectID);
}

void TCrvBaseIndexManager::GetRecord(Int32 sessionID, TCrvNavigationRecord& nav, Int32 changeStamp,
                                     TCrvIndexPositionCache* positionCache) {
  TCrvNavigationRecord probe = nav;
  bool vanished = false;
  TCrvIndex* index = GetIndex(nav.IndexID);
  // A record the cursor was positioned on through this index while the store's change
  // counter still stands where it stood then is still there, and the index steps on from
  // the place it kept: it is not read again to find out.
  const bool placeKept = positionCache && index && index->IndexDef &&
                         positionCache->IndexID == index->IndexDef->ObjectID &&
                         positionCache->RecordID == nav.RecordID && positionCache->ChangeStamp == changeStamp &&
                         positionCache->KeyPath.Depth > 0;
  if (!probe.Bof && !probe.Eof && !placeKept) {
    probe.Mode = grmCurrent;
    TableData->RecordManager->GetRecord(sessionID, probe);
    vanished = probe.Result == grrNotFound;
  }
  if (vanished)
    index->GetRecordNearKey(sessionID, nav, changeStamp, positionCache);
  else
    index->GetRecord(sessionID, nav, changeStamp, positionCache);
}

void TCrvBaseIndexManager::InsertRecord(TCrvCursor& cursor) {
  Int32 added = 0;
  try {
    for (; added < IndexDefs->GetCount(); ++added) {
      TCrvIndexDef* stored = IndexDefs->GetItem(added);
      TCrvIndex* index = GetIndex(stored->ObjectID);
      index->InsertKey(&cursor);
      ++stored->ChangeStamp;
      if (index->IndexDef && index->IndexDef->RootPage != stored->RootPage) stored->RootPage = index->IndexDef->RootPage;
    }
  } catch (...) {
    // An index refused the key (a unique key taken, a full page store): the caller removes
    // the record, so the keys it already has in the indexes before go too, or those
    // indexes would point at a record that is not there.
    for (Int32 i = added - 1; i >= 0; --i) {
      TCrvIndexDef* stored = IndexDefs->GetItem(i);
      try {
        TCrvIndex* index = GetIndex(stored->ObjectID);
        index->DeleteKey(&cursor);
        ++stored->ChangeStamp;
        if (index->IndexDef && index->IndexDef->RootPage != stored->RootPage)
          stored->RootPage = index->IndexDef->RootPage;
      } catch (...) {
        // The first error is the one the caller hears of; a temporary index that could not
        // be cleaned is rebuilt on its next use because its stamp no longer matches.
        stored->ChangeStamp = -1;
      }
    }
    throw;
  }
}

void TCrvBaseIndexManager::UpdateRecord(TCrvCursor& cursor, bool firstPhase) {
  Int32 done = 0;
  try {
    for (; done < IndexDefs->GetCount(); ++done) {
      TCrvIndexDef* stored = IndexDefs->GetItem(done);
      GetIndex(stored->ObjectID)->UpdateKey(&cursor, firstPhase);
      if (!firstPhase) ++stored->ChangeStamp;
    }
  } catch (...) {
    // An index refused the new key: the caller puts the old record back, so the new keys
    // leave the indexes that took them and the old keys (taken out by the first phase)
    // return to every index. Swapping the buffers runs the same two phases backwards.
    if (firstPhase || !cursor.EditOldBuffer) throw;
    Byte* const newRecord = cursor.CurrentRecord;
    Byte* const oldRecord = cursor.EditOldBuffer;
    cursor.CurrentRecord = oldRecord;
    cursor.EditOldBuffer = newRecord;
    for (Int32 i = 0; i < IndexDefs->GetCount(); ++i) {
      TCrvIndexDef* stored = IndexDefs->GetItem(i);
      try {
        TCrvIndex* index = GetIndex(stored->ObjectID);
        if (i < done) index->UpdateKey(&cursor, true);
        index->UpdateKey(&cursor, false);
        ++stored->ChangeStamp;
      } catch (...) {
        // The first error is the one the caller hears of; a temporary index that could not
        // be repaired is rebuilt on its next use because its stamp no longer matches.
        stored->ChangeStamp = -1;
      }
    }
    cursor.CurrentRecord = newRecord;
    cursor.EditOldBuffer = oldRecord;
    throw;
  }
}

void TCrvBaseIndexManager::DeleteRecord(TCrvCursor& cursor) {
  TCrvNavigationRecord nav;
  nav.Mode = grmCurrent;
  nav.RecordID = cursor.CurrentRecordID;
  nav.RecordBuffer = cursor.CurrentRecord;
  TableData->RecordManager->GetRecord(cursor.SessionID(), nav);
  // Another process may have removed the record already.
  if (nav.Result == grrNotFound) return;
  for (Int32 i = 0; i < IndexDefs->GetCount(); ++i) {
    TCrvIndexDef* stored = IndexDefs->GetItem(i);
    GetIndex(stored->ObjectID)->DeleteKey(&cursor);
    ++stored->ChangeStamp;
  }
}

void TCrvBaseIndexManager::RefreshTemporaryIndexes(TCrvCursor& cursor, bool& rebuilt) {
  rebuilt = false;
  if (Refreshing) return;
  for (Int32 i = 0; i < IndexDefs->GetCount(); ++i) {
    TCrvIndexDef* definition = IndexDefs->GetItem(i);
    const Int32 counter = ChangeCounter();
    if (!definition->Temporary || definition->ChangeStamp == counter) continue;
    Refreshing = true;
    try {
      GetIndex(definition->ObjectID)->RebuildIndex(&cursor);
      // The rebuild may have replaced the definition object; look it up again.
      if (TCrvIndexDef* current = IndexDefs->GetItem(i)) current->ChangeStamp = counter;
      rebuilt = true;
    } catch (...) {
      Refreshing = false;
      throw;
    }
    Refreshing = false;
  }
}

void TCrvBaseIndexManager::RenameField(const UnicodeString& oldName, const UnicodeString& newName) {
  const UnicodeString wanted = fw::os::LowerCase(oldName);
  for (Int32 i = 0; i < IndexDefs->GetCount(); ++i) {
    TCrvIndexDef* definition = IndexDefs->GetItem(i);
    for (Int32 c = 0; c < definition->GetColumnCount(); ++c) {
      TCrvIndexColumn* column = definition->GetColumn(c);
      if (fw::os::LowerCase(column->FieldName) == wanted) column->FieldName = newName;
    }
  }
  // Copies of the list made before hold the old names.
  IndexDefs->Changed();
}

}  // namespace crv
