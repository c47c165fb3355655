#include "app/Unit_ResultFiles.h"

#include <exception>
#include <initializer_list>
#include <string>

#include "app/DataModule_IW_DB_Unit1.h"
#include "app/VistrelUserLog.h"
#include "dbengine/core/CrvException.h"
#include "dbengine/sql/CrvSessions.h"
#include "dbengine/sql/CrvUserInterface.h"
#include "dbengine/storage/CrvCommitJournal.h"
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
    const fw::Cardinal code = fw::os::GetLastOsError();
    fw::os::DeleteFile(partial);
    throw fw::EOSError(u"Could not save the analysis as " + fullPath + u": " + fw::os::SysErrorMessage(code), code);
  }
}

namespace resultfiles_detail {

// A full disk as some file systems report it, beside kErrorDiskFull.
constexpr fw::Cardinal kErrorHandleDiskFull = 39;

// The system error number that follows the first of the markers in text; 0 when none does.
fw::Cardinal NumberAfter(const UnicodeString& text, std::initializer_list<std::u16string_view> markers) {
  for (std::u16string_view marker : markers) {
    const std::size_t at = text.find(marker);
    if (at == UnicodeString::npos) continue;
    std::size_t i = at + marker.size();
    while (i < text.size() && text[i] == u' ') ++i;
    fw::Cardinal code = 0;
    std::size_t digits = 0;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9' && digits < 9; ++i, ++digits)
      code = code * 10 + static_cast<fw::Cardinal>(text[i] - u'0');
    if (digits > 0) return code;
  }
  return 0;
}

// The system error beneath a failed save: the rename's, or the one the engine's file layer
// writes into its text when it cannot create, open, size, read or write the file (also when
// a data set passes that text on as its own error). 0 for every other error.
fw::Cardinal SaveOsError(const std::exception& e) {
  if (const auto* os = dynamic_cast<const fw::EOSError*>(&e)) return os->ErrorCode;
  const bool engine = dynamic_cast<const crv::ECrvException*>(&e) || dynamic_cast<const crv::ECrvEngineError*>(&e);
  if (!engine) return 0;
  return NumberAfter(static_cast<const fw::Exception&>(e).Message(), {u"Error code:", u"ErrorCode:"});
}

// Longer than the system takes: a whole path of MAX_PATH characters or more, or a part of
// it longer than a file name may be.
bool PathTooLong(const UnicodeString& path) {
  constexpr std::size_t kMaxPath = 260, kMaxName = 255;
  if (path.size() >= kMaxPath) return true;
  std::size_t part = 0;
  for (char16_t c : path) {
    part = (c == u'\\' || c == u'/') ? 0 : part + 1;
    if (part > kMaxName) return true;
  }
  return false;
}

}  // namespace resultfiles_detail

TIWSaveProblem SaveProblem(const std::exception& e, const UnicodeString& fullPath) {
  using namespace fw::os;
  switch (resultfiles_detail::SaveOsError(e)) {
    case kErrorDiskFull:
    case resultfiles_detail::kErrorHandleDiskFull:
      return TIWSaveProblem::DiskFull;
    case kErrorAccessDenied:
    case kErrorWriteProtect:
    case kErrorNetworkAccessDenied:
      return TIWSaveProblem::CannotWrite;
    case kErrorFileNotFound:
    case kErrorPathNotFound:
    case kErrorInvalidName:
    case kErrorFilenameExcedRange: {
      // The longest name a save writes is neither the result's nor the partial file's but
      // that of the commit journal beside the partial file, which every commit needs.
      if (resultfiles_detail::PathTooLong(crv::TCrvCommitJournal::NameFor(fullPath + kPartialSaveSuffix)))
        return TIWSaveProblem::NameTooLong;
      if (!DirectoryExists(fw::ExtractFilePath(fullPath))) return TIWSaveProblem::FolderMissing;
      return TIWSaveProblem::InvalidName;
    }
    default:
      return TIWSaveProblem::Fault;
  }
}

UnicodeString SaveProblemText(TIWSaveProblem problem, const UnicodeString& fullPath) {
  const UnicodeString folder = fw::ExtractFilePath(fullPath);
  UnicodeString cause;
  switch (problem) {
    case TIWSaveProblem::DiskFull:
      cause = u"The disk is full. Make room on it, then save again.";
      break;
    case TIWSaveProblem::NameTooLong:
      cause = u"The name is too long for a file name. Choose a shorter name.";
      break;
    case TIWSaveProblem::InvalidName:
      cause = u"The name holds characters that a file name cannot hold. Choose another name.";
      break;
    case TIWSaveProblem::FolderMissing:
      cause = u"The folder " + folder + u" does not exist.";
      break;
    case TIWSaveProblem::CannotWrite:
      cause = u"The folder " + folder + u" cannot be written: it is read-only, or you may not write there.";
      break;
    case TIWSaveProblem::Fault:
      cause = u"An error occurred.";
      break;
  }
  // A name of hundreds of characters, a word the message cannot break, would stretch it
  // past the screen: its start stands for it.
  constexpr std::size_t kShownName = 60;
  UnicodeString shown = fw::ExtractFileName(fullPath);
  if (shown.size() > kShownName + 4) {
    std::size_t cut = kShownName;
    if (shown[cut - 1] >= 0xD800 && shown[cut - 1] < 0xDC00) --cut;  // not half a character
    shown = shown.substr(0, cut) + u"...";
  }
  return u"The analysis could not be saved as " + folder + shown + u".\r\n\r\n" + cause +
         u"\r\n\r\nNothing was written, and the analysis is kept: press Save to try again.";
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
