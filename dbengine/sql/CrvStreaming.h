// The component layer in form streams: the property tables of the session, database, data
// set, table and query components (registered once by the layer's start-up,
// CrvSessionsInitialize), with the streaming defaults the form writer compares against.
#pragma once

#include "framework/rtl/PropTables.h"

namespace crv {

extern const fw::TPersistentClass kCrvSessionClass;
extern const fw::TPersistentClass kCrvDatabaseClass;
extern const fw::TPersistentClass kCrvDataSetClass;
extern const fw::TPersistentClass kCrvTableClass;
extern const fw::TPersistentClass kCrvQueryClass;
extern const fw::TPersistentClass kCrvExportToSqlOptionsClass;

void CrvRegisterStreamClasses();

}  // namespace crv
