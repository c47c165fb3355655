// The parts of the OS layer that are the same on every OS: they build on the rest of it.
#include "framework/os/Os.h"

namespace fw::os {

namespace {

bool IsDelimiter(char16_t c) {
#ifdef _WIN32
  return c == u'\\' || c == u'/';
#else
  return c == u'/';
#endif
}

}  // namespace

UnicodeString IncludeTrailingPathDelimiter(const UnicodeString& path) {
  if (!path.empty() && IsDelimiter(path.back())) return path;
  return path + PathDelimiter();
}

bool ForceDirectories(const UnicodeString& path) {
  UnicodeString dir = path;
  while (dir.size() > 1 && IsDelimiter(dir.back())) dir.pop_back();
  if (dir.empty()) {
    SetLastOsError(kErrorPathNotFound);
    return false;
  }
  if (DirectoryExists(dir)) return true;
  size_t cut = dir.size();
  while (cut > 0 && !IsDelimiter(dir[cut - 1])) --cut;
  UnicodeString parent = dir.substr(0, cut);
  // A drive ("C:") or the root ends the climb: it exists or nothing can be made.
  bool isRoot = parent.empty() || (parent.size() == 1 && IsDelimiter(parent[0]));
#ifdef _WIN32
  if (parent.size() <= 3 && parent.size() >= 2 && parent[1] == u':') isRoot = true;
#endif
  if (!isRoot && !ForceDirectories(parent)) return false;
  if (CreateDirectory(dir)) return true;
  // Another thread or process may have made it in the meantime.
  const Cardinal error = GetLastOsError();
  if (DirectoryExists(dir)) {
    SetLastOsError(kErrorSuccess);
    return true;
  }
  SetLastOsError(error);
  return false;
}

FileHandle CreateTempFile(const UnicodeString& prefix, UnicodeString* path) {
  const UnicodeString name = CreateUniqueTempFile(GetTempFolder(), prefix);
  if (name.empty()) return kInvalidFile;
  const FileHandle h = FileCreate(name, kGenericRead | kGenericWrite, 0, Disposition::CreateAlways,
                                  kAttrTemporary | kFlagDeleteOnClose);
  if (h == kInvalidFile) {
    const Cardinal error = GetLastOsError();
    DeleteFile(name);
    SetLastOsError(error);
    return kInvalidFile;
  }
  SetLastOsError(kErrorSuccess);
  if (path) *path = name;
  return h;
}

}  // namespace fw::os
