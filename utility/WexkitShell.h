// Release of shell item identifiers, and a slot for a library module a unit loads when
// first asked and unloads at its shut-down. Windows only.
#pragma once

struct _ITEMIDLIST;
struct HINSTANCE__;

namespace wexkit {

// A library module a unit may load: loaded at most once (the first Load wins), unloaded
// by Release only when it was loaded. Not copyable.
class TWexkitLibrarySlot {
 public:
  TWexkitLibrarySlot() = default;
  TWexkitLibrarySlot(const TWexkitLibrarySlot&) = delete;
  TWexkitLibrarySlot& operator=(const TWexkitLibrarySlot&) = delete;
  ~TWexkitLibrarySlot() = default;  // the unit's shut-down releases; a process end does the rest

  // Loads the named library unless one is loaded already; the module, or none on failure.
  HINSTANCE__* Load(const wchar_t* name);
  HINSTANCE__* Handle() const { return module_; }
  bool Loaded() const { return module_ != nullptr; }
  // Unloads the module if one was loaded, and forgets it.
  void Release();

 private:
  HINSTANCE__* module_ = nullptr;
};

// The library module the shell unit may have loaded; unloaded at the unit's shut-down.
TWexkitLibrarySlot& ShellUnitLibrary();
// Unit shut-down: unloads the shell unit's library if it was loaded.
void FinalizeWexkitShell();

// None: true. Otherwise, when the shell's allocator says it allocated the identifier, it
// is freed, the reference cleared, and the answer true; false otherwise.
bool FreeShellItemId(_ITEMIDLIST*& itemId);

}  // namespace wexkit
