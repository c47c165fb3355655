// The table components of a rerun SELECT's FROM tables, kept between its runs.
//
// A plan opens a table component for every table its FROM clause names and frees it once
// the rows are read. A statement run again and again (a prepared query) would make and
// free the same components each time; the SQL processor keeps them here instead, closed:
// a kept component holds no engine cursor, no table lock and no database component, so
// other sessions see the table as unused (they may drop, alter, empty or open it
// exclusively). What it keeps is the object and what its last open converted from the
// table's definitions, which its next open reuses only while the table's definitions are
// still those (see TCrvDataSet::KeepDefinitionsOnClose).
#pragma once

#include <memory>
#include <vector>

#include "framework/rtl/Types.h"

namespace crv {

using fw::UnicodeString;

class TCrvTable;

class TCrvKeptSourceTables {
 public:
  TCrvKeptSourceTables();
  ~TCrvKeptSourceTables();
  TCrvKeptSourceTables(const TCrvKeptSourceTables&) = delete;
  TCrvKeptSourceTables& operator=(const TCrvKeptSourceTables&) = delete;

  // A kept component of the table with these settings, set back to what a new component
  // has; null when none is kept.
  std::unique_ptr<TCrvTable> Take(const UnicodeString& sessionName, const UnicodeString& databaseName,
                                  const UnicodeString& tableName, bool inMemory);
  // Closes table and keeps it when a later run can take it as a new one: a plain table
  // component with nothing set on it that reopening would not reset. Otherwise, or when
  // closing fails, table is freed. table is empty afterwards in any case.
  void Give(std::unique_ptr<TCrvTable>& table) noexcept;
  // Frees every kept component.
  void Drop() noexcept;
  // Frees the components of another session or of another database than databaseName
  // (or MEMORY).
  void KeepOnlyFor(const UnicodeString& sessionName, const UnicodeString& databaseName) noexcept;
  std::size_t Count() const { return tables_.size(); }

 private:
  std::vector<std::unique_ptr<TCrvTable>> tables_;
};

}  // namespace crv
