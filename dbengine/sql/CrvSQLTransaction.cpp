#include "dbengine/sql/CrvSQLTransaction.h"

#include <functional>

#include "dbengine/core/CrvException.h"
#include "dbengine/sql/CrvDataSet.h"
#include "dbengine/sql/CrvDatabase.h"

namespace crv {

namespace {

// The reason a running statement holds its query's database component.
constexpr Int32 kStatementHold = 2;

// Runs f on the database component of the query. A query that does not hold one yet (it is
// normally held while the query runs) holds it for the call.
void WithDatabase(TCrvDataSet* query, const std::function<void(TCrvDatabase&)>& f) {
  if (!query) throw ECrvException(30461, u"Nil pointer occured");
  if (TCrvDatabase* db = query->Database()) return f(*db);
  TCrvDatabaseHold hold(*query, kStatementHold);
  if (!query->Database()) throw ECrvException(30462, u"Nil pointer occured");
  f(*query->Database());
}

}  // namespace

void TCrvSQLStartTransaction::Parse() {
  if (!NextToken()) RaiseUnexpectedEnd(30459);
  if (Token.Kind != tktReservedWord || Token.WordId != FindReservedWord(u"TRANSACTION"))
    throw ECrvException(30460, u"Token '%s' expected, but '%s' found at line %d, column %d",
                        {UnicodeString(u"TRANSACTION"), Token.Text, Token.Line, Token.Column});
}

void TCrvSQLStartTransaction::Execute(TCrvDataSet* query, bool, TCrvCursor*, TCrvAO*, bool&, bool) {
  WithDatabase(query, [](TCrvDatabase& db) { db.StartTransaction(); });
}

void TCrvSQLCommit::Parse() {
  Flush = false;
  const int flushId = FindReservedWord(u"FLUSH");
  while (NextToken())
    if (IsReservedWord(Token, flushId)) Flush = true;
}

void TCrvSQLCommit::Execute(TCrvDataSet* query, bool, TCrvCursor*, TCrvAO*, bool&, bool) {
  WithDatabase(query, [this](TCrvDatabase& db) { db.Commit(Flush); });
}

void TCrvSQLRollback::Execute(TCrvDataSet* query, bool, TCrvCursor*, TCrvAO*, bool&, bool) {
  WithDatabase(query, [](TCrvDatabase& db) { db.Rollback(); });
}

}  // namespace crv
