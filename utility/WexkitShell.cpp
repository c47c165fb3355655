#include "utility/WexkitShell.h"

#include "framework/vcl/Win.h"
#include <shlobj.h>

namespace wexkit {

bool FreeShellItemId(_ITEMIDLIST*& itemId) {
  if (!itemId) return true;
  IMalloc* malloc = nullptr;
  if (FAILED(SHGetMalloc(&malloc)) || !malloc) return false;
  bool freed = false;
  if (malloc->DidAlloc(itemId) > 0) {
    malloc->Free(itemId);
    itemId = nullptr;
    freed = true;
  }
  malloc->Release();
  return freed;
}

}  // namespace wexkit
