// The property tables of the framework's data classes: the data set's published
// properties and events, field and index definitions as collection items, and the data
// source. Registered once (DBRegisterStreamClasses) by the libraries whose data sets are
// streamed.
#pragma once

#include "framework/rtl/PropTables.h"

namespace fw {

extern const TPersistentClass kDataSetClass;     // "TDataSet"
extern const TPersistentClass kDataSourceClass;  // "TDataSource"
extern const TPersistentClass kFieldDefClass;    // "TFieldDef"
extern const TPersistentClass kIndexDefClass;    // "TIndexDef"

void DBRegisterStreamClasses();

// The collection property of field or index definitions, for a data set's table.
class TFieldDefs;
class TIndexDefs;
TPropInfo FieldDefsProp(const UnicodeString& name, std::function<TFieldDefs*(const TPersistent&)> defs);
TPropInfo IndexDefsProp(const UnicodeString& name, std::function<TIndexDefs*(const TPersistent&)> defs);

}  // namespace fw
