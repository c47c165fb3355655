// Table copy, import and restructure: members of the table component (CrvTable.h) that
// move whole tables. A copy writes the structure, indexes and records of an open table
// into the same or another database; an import makes a table from any data set and fills
// it; a restructure rebuilds a table with changed definitions and keeps its data. Each
// builds the new table from advanced definitions, moves the records with the record copy
// (CrvDataSetSearch.h), reports progress through the table's events or its wait window,
// and collects problems in a log.
#pragma once

#include "dbengine/sql/CrvTable.h"
