// Table copy, import and restructure: members of the table component (CrvTable.h) that
// move whole tables. A copy writes the structure, indexes and records of an open table
// into the same or another database; an import makes a table from any data set and fills
// it; a restructure rebuilds a table with changed definitions and keeps its data. Each
// builds the new table from advanced definitions, moves the records with the record copy
// (CrvDataSetSearch.h), reports progress through the table's events or its wait window,
// and collects problems in a log.
#pragma once

#include "dbengine/sql/CrvTable.h"

namespace crv {

class TCrvDatabase;

// A table that a copy, import or restructure fills is built under a name of its own, made
// from "UNFINISHED_", the table's name, "_" and a braced GUID, and takes its name in one
// commit only when whole. A table so named that nobody holds was left by a process that
// stopped part-way: the next open of its database drops it (DropUnfinishedTables).
UnicodeString UnfinishedTableName(const UnicodeString& tableName);
bool IsUnfinishedTableName(const UnicodeString& name);
// Drops every unfinished table of the open database component that no session of this or
// another process is building; one that cannot be dropped now is left for a later open.
void DropUnfinishedTables(TCrvDatabase& database);

}  // namespace crv
