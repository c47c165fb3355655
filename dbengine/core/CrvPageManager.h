// What the engine's foundations use of a page store (memory, temporary and disk page
// managers of the storage engines): the bytes of data a page holds, and the end of a
// session's page changes.
#pragma once

#include "framework/rtl/Objects.h"
#include "framework/rtl/Types.h"

namespace crv {

class TCrvPageManager : public fw::TObject {
 public:
  // Makes every page the session changed permanent and empties its page lists (slot 11 of
  // the storage engines' page managers). 20152 "Some session pages not released" while a
  // page of the session is still in use.
  virtual void CommitSessionPages(fw::Int32 sessionID) = 0;
  // Frees every page the session changed and did not commit; nothing for a session
  // without page lists.
  virtual void RollbackSessionPages(fw::Int32 sessionID) = 0;

  // The page size less the page header: 4096 for the memory and temporary stores, whose
  // pages have no header; from the file header for a database file.
  fw::Word PageDataSize = 0;
};

}  // namespace crv
