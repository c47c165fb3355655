// The transaction statements START TRANSACTION, COMMIT [FLUSH] and ROLLBACK. They work on the
// database component that the running query holds, so a transaction covers every data set
// and query of that component's session.
#pragma once

#include "dbengine/sql/CrvSQLProcessor.h"

namespace crv {

class TCrvSQLStartTransaction : public TCrvSQLCommand {
 public:
  using TCrvSQLCommand::TCrvSQLCommand;
  // TRANSACTION must follow START (30459 at the end, 30460 for another token); the rest of
  // the statement is not looked at.
  void Parse() override;
  // "Database is already within a transaction" for a second one.
  void Execute(TCrvDataSet* query, bool top, TCrvCursor* outerCursor, TCrvAO* outerAO, bool& resultIsReadOnly,
               bool live) override;
};

class TCrvSQLCommit : public TCrvSQLCommand {
 public:
  using TCrvSQLCommand::TCrvSQLCommand;
  // Flush is set when the word FLUSH is anywhere in the rest of the statement.
  void Parse() override;
  // Outside a transaction the engine session raises 20229.
  void Execute(TCrvDataSet* query, bool top, TCrvCursor* outerCursor, TCrvAO* outerAO, bool& resultIsReadOnly,
               bool live) override;
  bool Flush = false;
};

class TCrvSQLRollback : public TCrvSQLCommand {
 public:
  using TCrvSQLCommand::TCrvSQLCommand;
  void Parse() override {}
  void Execute(TCrvDataSet* query, bool top, TCrvCursor* outerCursor, TCrvAO* outerAO, bool& resultIsReadOnly,
               bool live) override;
};

}  // namespace crv
