// The registry snapshot: the selected root keys read into the registry tree twice (pass 0
// "Make Snapshot", pass 1 "Analyze Changes"), every key and value marked added, deleted,
// modified or unchanged, the registry change list extracted, and the change list written
// as a registry script. Registry failures never end a scan: they go to the debug log.
//
// The comparison, the extraction and the script are portable; the scans read the live
// registry and exist on Windows only.
#pragma once

#include <span>
#include <string_view>

#include "app/Unit_IWGlobal.h"

struct HKEY__;

namespace wexkit {
class TWideStringList;
}

namespace altrovo {

// ---- Tree ----------------------------------------------------------------------------------

// Disposes the tree and makes the seven root records afresh (named, empty).
void ResetRegistryTree();
void DisposeRegistryTree();
// Before a second pass runs again over a tree that a cancelled second pass marked: what
// that pass added is removed, everything else is marked deleted again with its second
// side emptied, so that the new pass starts from what the first pass saw.
void ResetSecondPass();

// Root-set bit 0..6 to the long root name; empty otherwise.
UnicodeString RootNameFromIndex(int index);
// The text after the last backslash, or the whole path.
UnicodeString KeyNameFromPath(std::u16string_view path);
// A new child of parent (nothing for an empty path).
TIWRegKey* AddChildKey(TIWRegKey& parent, const UnicodeString& path, Byte status);
// The child whose Path equals path (ASCII letters without regard to case), or none.
TIWRegKey* FindChildKey(TIWRegKey& parent, std::u16string_view path);
// Index of the value named name, or -1.
int FindValue(TIWRegKey& key, std::u16string_view name);
// Long root name of the root record at the top of the key's parent chain.
UnicodeString FindRootKeyFromPKey(const TIWRegKey& key);

// ---- Comparison and extraction ---------------------------------------------------------------

// Marks modified the values of every key of all seven roots whose sides differ; logs the
// duration. rootSet is not looked at: the whole tree is compared. Always true.
bool CompareRegistry(Byte rootSet);
void CompareKey(TIWRegKey& key);
// For a value the second pass found (status 0) whose two sides are equal by the rules of
// CompareKey: lets the second side's data go, keeps its type and size, and marks the value
// so that CompareKey passes it by (it is unchanged). False, with nothing changed, for any
// other value and for types the comparison does not know.
bool DropEqualSecondSide(TIWRegSingleValue& value);
// Empties RegChanges, appends the change records of the whole tree, disposes the tree.
bool BuildRegChanges();

// Bytes as "01,0A,FF".
UnicodeString BytesToHexStr(std::span<const Byte> bytes);
// The lines of a multi-string in the registry script's hex form: the UTF-16 bytes of each
// line, a terminator after each line and one after the last.
UnicodeString MultiToHexStr(const fw::TStringList& lines);

// ---- Registry script ---------------------------------------------------------------------------

// Appends the registry script of the change records to list (emptied first when
// clearFirst): "Windows Registry Editor Version 5.00", then a block per key. filter 0
// writes every change, 1..3 only keys and values of that status. Values carry the second
// snapshot's data, one line each. The list is set to store its strings unnormalized: the
// script names keys and values exactly as the registry spells them.
void Fill2StringList(bool clearFirst, wexkit::TWideStringList& list, const TIWRegChanges& changes, Byte filter);

#ifdef _WIN32
// ---- Scans (Windows) ---------------------------------------------------------------------------

// Long root name to the predefined root handle (ASCII letters without regard to case);
// none for an unknown name.
HKEY__* RootKeyFromName(std::u16string_view name);
// Scans every root of rootSet in bit order; true when not cancelled at the end.
bool ScanRegistry(Byte rootSet, int pass);
void ScanRegistryKey(TIWRegKey& parent, const UnicodeString& scanRootKey, const UnicodeString& scanRegKey, int pass);
void ReadValueNames(TIWRegKey& key, const UnicodeString& rootName, int pass);
void ReadValueData(TIWRegKey& key, const UnicodeString& rootName, int side);
#endif

}  // namespace altrovo
