// What the engine's foundations use of a page store: the page manager base of the storage
// engines (pages, the shared page cache, per-session page changes, commit and rollback).
// The foundations use PageDataSize, CommitSessionPages and RollbackSessionPages.
#pragma once

#include "dbengine/storage/CrvPageCache.h"
