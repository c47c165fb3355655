// Stands in for the rebuild of database files until the repair unit is in the library: a
// file that needs a rebuild cannot be converted yet, which Open reports as such.
#include "dbengine/core/CrvException.h"
#include "dbengine/sql/CrvDatabase.h"

namespace crv {

UnicodeString TCrvDatabase::RepairDatabase() {
  throw ECrvException(20239, u"Database repair is not available");
}

}  // namespace crv
