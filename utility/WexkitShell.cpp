/*
 * Holds one library module in a function-local slot until shut-down, and frees item identifiers
 * through the shell's allocator.
 */
#include "utility/WexkitShell.h"

#include "framework/vcl/Win.h"
#include <shlobj.h>

namespace wexkit {

HINSTANCE__* TWexkitLibrarySlot::Load(const wchar_t* name) {
  if (!module_ && name) module_ = LoadLibraryW(name);
  return module_;
}

void TWexkitLibrarySlot::Release() {
  if (!module_) return;
  HMODULE m = module_;
  // Cleared before the unload, so the slot never offers a module that is being freed.
  module_ = nullptr;
  FreeLibrary(m);
}

TWexkitLibrarySlot& ShellUnitLibrary() {
  static TWexkitLibrarySlot slot;
  return slot;
}

void FinalizeWexkitShell() { ShellUnitLibrary().Release(); }

bool FreeShellItemId(_ITEMIDLIST*& itemId) {
  if (!itemId) return true;
  IMalloc* malloc = nullptr;
  if (FAILED(SHGetMalloc(&malloc)) || !malloc) return false;
  bool freed = false;
  // DidAlloc answers 1 for its own block, 0 for a foreign one and -1 when it cannot tell; only 1
  // permits Free.
  if (malloc->DidAlloc(itemId) > 0) {
    malloc->Free(itemId);
    itemId = nullptr;
    freed = true;
  }
  malloc->Release();
  return freed;
}

}  // namespace wexkit
