// The property names of the library's application property store, kept as texts that
// live from the program's start until the unit's shut-down releases them. The store
// itself is not carried in this program; only the names and their release are.
#pragma once

#include "framework/rtl/Types.h"

namespace wexvis {

// "AppStorage", "AppStoragePath" and "AutoLoad"; empty once the unit has shut down.
const fw::UnicodeString& AppStoragePropName();
const fw::UnicodeString& AppStoragePathPropName();
const fw::UnicodeString& AutoLoadPropName();

// Unit shut-down: releases the texts. Start-up has nothing to do.
void FinalizeWexvisAppStorageConsts();

}  // namespace wexvis
