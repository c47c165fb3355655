// Release of shell item identifiers. Windows only.
#pragma once

struct _ITEMIDLIST;

namespace wexkit {

// None: true. Otherwise, when the shell's allocator says it allocated the identifier, it
// is freed, the reference cleared, and the answer true; false otherwise.
bool FreeShellItemId(_ITEMIDLIST*& itemId);

}  // namespace wexkit
