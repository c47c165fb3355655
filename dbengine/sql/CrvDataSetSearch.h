// The data set's filters, searches and record copy reach the table through the engine
// cursor; what the cursor needs of the SQL layer's expressions for that is installed here,
// and the record copy with which tables are copied, imported and restructured lives here.
#pragma once

#include <functional>

#include "framework/rtl/Types.h"

namespace fw {
class TObject;
class TDataSet;
class TField;
}  // namespace fw

namespace fw {
class TParams;
}

namespace crv {

class TCrvDataSet;

using fw::Int32;
using fw::UnicodeString;

// Progress of the record copy: sender, a position between the copy's two bounds, and
// cont, which the handler sets to false to stop the copy.
using TCrvCopyProgressEvent = std::function<void(fw::TObject* sender, Int32 percentDone, bool& cont)>;
// The destination field that receives a source field's value (null: the value is left
// out). Without a matcher the destination field of the same name is taken.
using TCrvCopyFieldMatcher = std::function<fw::TField*(fw::TField* sourceField)>;

// Copies every record of source, from its first, into destination (which must be open),
// and puts source back on the record it stood on. Each source field definition's field
// gives its value to the matching destination field. Problems go to log one line each:
// a field whose value cannot be assigned is posted as null, a record that cannot be posted
// is left out; with ignoreErrors the copy goes on, otherwise the error passes on after it
// was logged. onProgress hears positions between progressFrom and progressTo, every
// record when they are equal, else at most every 30 records; a source that cannot tell its
// record count is still copied whole, its progress staying at progressFrom. Setting cont
// to false stops the copy ("Terminated by User." is logged). False when anything was
// left out, copied as null or cancelled.
bool CopyDataSetRecords(const UnicodeString& tableName, fw::TDataSet& source, fw::TDataSet& destination,
                        Int32 progressTo, Int32 progressFrom, const TCrvCopyProgressEvent& onProgress,
                        const TCrvCopyFieldMatcher& matchField, bool ignoreErrors, bool& cont, UnicodeString& log);

// Runs an SQL statement for a data set's provider interface (PSExecuteStatement) and
// returns the rows it affected. The component layer's start-up installs the query
// component's runner; without one statements are refused with an error.
using TCrvProviderStatementRunner =
    std::function<Int32(TCrvDataSet& dataSet, const UnicodeString& sql, fw::TParams* params)>;
TCrvProviderStatementRunner& ProviderStatementRunner();

}  // namespace crv
