// The folder snapshot: every folder of the folder scan list read recursively into the
// folder tree twice (pass 0 "Make Snapshot", pass 1 "Analyze Changes"), folders and files
// marked added, deleted, modified or unchanged, and the file change list extracted. Only
// the listing data of a file is recorded (size, last-write time, attributes); contents are
// never read. Portable: it lists folders through the OS layer.
#pragma once

#include <cstdint>
#include <string_view>

#include "app/Unit_IWGlobal.h"

namespace fw::os {
struct DirEntry;
}

namespace wexkit {
class TWideStrings;
}

namespace altrovo {

// Scans every folder of the list (each entry gets a trailing path delimiter, stored back
// into the list) and logs the duration; true when not cancelled at the end. Pass 0 starts
// a new tree; pass 1 first takes back what a cancelled pass 1 marked.
bool ScanFolderList(wexkit::TWideStrings& list, int pass);
// Scans one folder (path ends in a delimiter) and, recursively, its sub-folders. A folder
// below it that links to another place (a junction, a symbolic link) is recorded as a
// folder of its own but never entered.
void ScanFolder(TIWFolder* parent, const UnicodeString& path, int pass);
// Marks modified the files whose sizes or last-write times differ; logs the duration.
bool CompareFiles();
void CompareFolder(TIWFolder& folder);
// Empties FileChanges, appends the change records of the whole tree, logs the duration,
// disposes the tree.
bool BuildFileChanges();

TIWFolder* AddTopFolder(const UnicodeString& path, Byte status);
TIWFolder* AddChildFolder(TIWFolder& parent, const UnicodeString& path, Byte status);
TIWFolder* FindTopFolder(std::u16string_view path);
TIWFolder* FindChildFolder(TIWFolder& parent, std::u16string_view path);
int FindFile(TIWFolder& folder, std::u16string_view name);
void AddFileRecord(TIWFolder& folder, const fw::os::DirEntry& entry, int side, Byte status);
void UpdateFileSecondSide(TIWFolder& folder, int index, const fw::os::DirEntry& entry);
// A UTC file time (100 ns since 1601) as a local date-time, to the millisecond.
TDateTime FileTimeToLocalDateTime(std::uint64_t fileTime);
// "R", "H", "S", "A" for the read-only, hidden, system and archive bits, in that order.
UnicodeString AttribLetters(Cardinal attributes);
// Before pass 1 runs again after a cancelled one: removes what it added, marks the rest
// deleted again and empties the second sides.
void ResetSecondFolderPass();
void DisposeFolderTree();

}  // namespace altrovo
