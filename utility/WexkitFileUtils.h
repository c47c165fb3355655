// A module's path and a file's fixed version information. Windows only.
#pragma once

#include "framework/rtl/Types.h"

struct HINSTANCE__;
struct tagVS_FIXEDFILEINFO;

namespace wexkit {

// The full path of the module (none: the program).
fw::UnicodeString ModulePath(HINSTANCE__* module);
// The root block of the file's version resource; false, leaving info untouched, when the
// file has none or the block is not exactly 52 bytes long.
bool FixedFileVersion(const fw::UnicodeString& fileName, tagVS_FIXEDFILEINFO& info);

}  // namespace wexkit
