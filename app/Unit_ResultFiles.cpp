#include "app/Unit_ResultFiles.h"

#include <exception>
#include <string>

#include "app/DataModule_IW_DB_Unit1.h"
#include "app/VistrelUserLog.h"
#include "dbengine/sql/CrvUserInterface.h"
#include "framework/os/Os.h"
#include "framework/rtl/StrUtils.h"
#include "framework/rtl/SysUtils.h"

namespace altrovo {

namespace resultfiles_detail {

UnicodeString Decimal(int n) {
  const std::string s = std::to_string(n);
  return UnicodeString(s.begin(), s.end());
}

}  // namespace resultfiles_detail

UnicodeString ErrorText(const std::exception& e) {
  if (const auto* own = dynamic_cast<const fw::Exception*>(&e)) return own->Message();
  return fw::FromUtf8(e.what());
}

UnicodeString UnreadableCaption(const UnicodeString& filePath) {
  return fw::ExtractFileName(filePath) + u" (unreadable)";
}

UnicodeString UnreadableReason(const UnicodeString& filePath) {
  if (!fw::os::FileExists(filePath)) return kMissingResultReason;
  // Opened as the readers open it: for reading, shared with readers and writers.
  const fw::os::FileHandle h = fw::os::FileCreate(filePath, fw::os::kGenericRead,
                                                  fw::os::kShareRead | fw::os::kShareWrite,
                                                  fw::os::Disposition::OpenExisting);
  if (h == fw::os::kInvalidFile)
    return u"The file cannot be opened: " + fw::os::SysErrorMessage(fw::os::GetLastOsError());
  fw::os::FileClose(h);
  return kDamagedResultReason;
}

struct TIWQuietEngine::Impl {
  Impl() : scope(ui) { ui.Recording = false; }
  crv::TCrvSilentUserInterface ui;
  crv::TCrvUserInterfaceScope scope;
};

TIWQuietEngine::TIWQuietEngine() : impl_(std::make_unique<Impl>()) {}
TIWQuietEngine::~TIWQuietEngine() = default;

UnicodeString FreeResultFileName(const UnicodeString& folder, const UnicodeString& cleanName) {
  UnicodeString name = cleanName + u".crv";
  for (int n = 1; fw::os::FileExists(folder + name); ++n) name = cleanName + u" " + resultfiles_detail::Decimal(n) + u".crv";
  return name;
}

void SaveAnalysisFile(TDataModule_IW_DB& module, const UnicodeString& fullPath, const TIWInfoRecord& info,
                      const TIWRegChanges& regChanges, const TIWFileChanges& fileChanges) {
  TIWQuietEngine quiet;
  const UnicodeString partial = fullPath + kPartialSaveSuffix;
  // What a save cut short by a crash left under this name.
  if (fw::os::FileExists(partial)) fw::os::DeleteFile(partial);
  try {
    module.CreateResultDatabase(partial);
    module.WriteInfo(partial, info);
    module.WriteRegChanges(regChanges, partial);
    module.WriteFileChanges(fileChanges, partial);
  } catch (...) {
    fw::os::DeleteFile(partial);
    throw;
  }
  if (!fw::os::RenameFile(partial, fullPath, false)) {
    const UnicodeString reason = fw::os::SysErrorMessage(fw::os::GetLastOsError());
    fw::os::DeleteFile(partial);
    throw fw::Exception(u"Could not save the analysis as " + fullPath + u": " + reason);
  }
}

TIWResultListing ListResultFiles(const UnicodeString& folder) {
  TIWResultListing listing;
  listing.FolderExists = fw::os::DirectoryExists(folder);
  if (!listing.FolderExists) return listing;
  std::vector<fw::os::DirEntry> entries;
  fw::os::ListDirectory(folder, entries, u"*.crv");
  std::uint64_t h = 1469598103934665603ull;
  auto mix = [&h](std::uint64_t v) {
    for (int i = 0; i < 8; ++i) {
      h ^= (v >> (i * 8)) & 0xFF;
      h *= 1099511628211ull;
    }
  };
  for (const fw::os::DirEntry& e : entries) {
    if (e.Attributes & fw::os::kAttrDirectory) continue;
    // Only what ends in ".crv" exactly: the system's pattern also matches longer
    // extensions through their short names.
    const UnicodeString lower = fw::os::LowerCase(e.Name);
    if (lower.size() < 4 || lower.compare(lower.size() - 4, 4, u".crv") != 0) continue;
    listing.Files.push_back(folder + e.Name);
    for (char16_t c : e.Name) mix(c);
    mix(e.Size);
    mix(e.LastWriteTime);
  }
  mix(listing.Files.size());
  listing.Fingerprint = h;
  return listing;
}

std::vector<TIWResultFile> TIWResultNameReader::ReadNames(const std::vector<UnicodeString>& files) {
  TIWQuietEngine quiet;
  std::vector<TIWResultFile> result;
  for (const UnicodeString& path : files) {
    TIWResultFile file{path, {}, {}};
    UnicodeString error;
    try {
      module_.ReadProtocolName(path, file.Name);
    } catch (const std::exception& e) {
      file.Name.clear();
      file.Failure = UnreadableReason(path);
      error = ErrorText(e);
      if (error.empty()) error = u"unknown error";
    }
    if (!file.Failure.empty() && logged_.insert(path).second) {
      LogMessage(u"");
      LogMessage(u"Could not read the result file " + path + u": " + error);
      LogMessage(u"");
    }
    result.push_back(std::move(file));
  }
  return result;
}

}  // namespace altrovo
