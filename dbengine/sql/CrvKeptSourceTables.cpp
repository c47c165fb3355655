#include "dbengine/sql/CrvKeptSourceTables.h"

#include <cstring>
#include <string_view>
#include <typeinfo>

#include "dbengine/sql/CrvDatabase.h"
#include "dbengine/sql/CrvTable.h"
#include "framework/rtl/StrUtils.h"

namespace crv {

namespace {

using fw::SameChars;

// A few tables per statement are enough: a FROM clause rarely names more.
constexpr std::size_t kMaxKeptTables = 8;

// Whether a closed component has nothing set that a new one lacks and that the plan, which
// sets up a new component itself, would not set again: no filter, master link, persistent
// fields, events or other open settings.
bool AsMade(TCrvTable& table) {
  // Closed, it holds no cursor and no database component: nothing another session sees.
  if (typeid(table) != typeid(TCrvTable) || table.Active() || table.Owner() || table.EngineCursor() ||
      table.Database())
    return false;
  if (table.Filtered() || !table.Filter().empty() || table.OnFilterRecord() || table.GetMasterSource() ||
      !table.GetMasterFields().empty() || table.Fields()->Count() != 0 || table.Exclusive || table.RepairFlag ||
      table.GetTemporaryTable() || table.TemporaryFilesFlag || table.BorrowedCursor())
    return false;
  if (table.BeforeOpen || table.AfterOpen || table.BeforeClose || table.AfterClose || table.BeforeScroll ||
      table.AfterScroll || table.OnCalcFields || table.OnNewRecord || table.OnUpdateRecord)
    return false;
  return true;
}

}  // namespace

TCrvKeptSourceTables::TCrvKeptSourceTables() = default;

TCrvKeptSourceTables::~TCrvKeptSourceTables() { Drop(); }

std::unique_ptr<TCrvTable> TCrvKeptSourceTables::Take(const UnicodeString& sessionName,
                                                      const UnicodeString& databaseName,
                                                      const UnicodeString& tableName, bool inMemory) {
  // The component a new one would be: its database name becomes MEMORY with the flag, and
  // the name MEMORY sets the flag.
  static const UnicodeString memoryName(u"MEMORY");
  const UnicodeString& wantedDatabase = inMemory ? memoryName : databaseName;
  const bool wantedInMemory = inMemory || fw::SameText(databaseName, memoryName);
  for (auto it = tables_.begin(); it != tables_.end(); ++it) {
    TCrvTable& table = **it;
    if (table.GetInMemory() != wantedInMemory || !SameChars(table.GetTableName(), tableName) ||
        !SameChars(table.GetDatabaseName(), wantedDatabase) || !SameChars(table.GetSessionName(), sessionName))
      continue;
    std::unique_ptr<TCrvTable> taken = std::move(*it);
    tables_.erase(it);
    try {
      // Back to what a new component has for what the plan or opening set on it.
      taken->SetIndexName(UnicodeString());
      taken->SetReadOnly(false);
      taken->RowsDeferred = false;
      taken->IndexDefsOnDemand = false;
      taken->StoreDefs = false;
    } catch (...) {
      return nullptr;
    }
    return taken;
  }
  return nullptr;
}

void TCrvKeptSourceTables::Give(std::unique_ptr<TCrvTable>& table) noexcept {
  std::unique_ptr<TCrvTable> own = std::move(table);
  if (!own) return;
  try {
    own->Close();
    if (!AsMade(*own) || tables_.size() >= kMaxKeptTables) return;
    tables_.push_back(std::move(own));
  } catch (...) {
  }
}

void TCrvKeptSourceTables::KeepOnlyFor(const UnicodeString& sessionName, const UnicodeString& databaseName) noexcept {
  for (std::size_t i = tables_.size(); i-- > 0;) {
    const TCrvTable& table = *tables_[i];
    if (SameChars(table.GetSessionName(), sessionName) &&
        (SameChars(table.GetDatabaseName(), databaseName) || SameChars(table.GetDatabaseName(), u"MEMORY")))
      continue;
    tables_.erase(tables_.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

void TCrvKeptSourceTables::Drop() noexcept {
  std::vector<std::unique_ptr<TCrvTable>> tables = std::move(tables_);
  tables_.clear();
  tables.clear();
}

}  // namespace crv
