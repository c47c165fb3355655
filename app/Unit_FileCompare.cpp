#include "app/Unit_FileCompare.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <deque>
#include <functional>
#include <unordered_map>
#include <vector>

#include "app/VistrelUserLog.h"
#include "framework/os/Os.h"
#include "framework/rtl/DateUtils.h"
#include "framework/rtl/StrUtils.h"
#include "utility/WexkitUnicode.h"

namespace altrovo {

namespace {

// Milliseconds from 1601-01-01 (file times) to 1899-12-30 (date-time values).
constexpr Int64 kFileTimeEpochOffsetMs = 109205LL * fw::MSecsPerDay;

TDateTime FromLocalFileTime(std::uint64_t local) {
  return fw::MillisecondsToDateTime(static_cast<Int64>(local / 10000) - kFileTimeEpochOffsetMs);
}

void LogDuration(const char16_t* what, TDateTime start, TDateTime end) {
  LogMessage(u"");
  LogMessage(what + fw::IntToStr(fw::MilliSecondsBetween(end, start)) + u" Milliseconds");
}

// The last component of a folder path that ends in a delimiter.
UnicodeString LastComponent(std::u16string_view path) {
  while (!path.empty() && fw::IsPathDelimiter(path.back())) path.remove_suffix(1);
  std::size_t start = path.size();
  while (start > 0 && !fw::IsPathDelimiter(path[start - 1])) --start;
  return UnicodeString(path.substr(start));
}

// The offsets of local time from UTC for the file times of one pass. The system's
// conversion costs as much as listing the file; the offset changes only at a daylight-
// saving transition, months apart. So it is asked for the first and the last tick of a
// file's UTC day: when both agree no transition falls inside the day and every time of
// that day takes the same offset; a day that holds a transition is converted time by
// time. The results are those of FileTimeToLocalDateTime, under the time-zone settings in
// force when the pass runs.
class TLocalOffsets {
 public:
  TDateTime ToLocalDateTime(std::uint64_t fileTime) {
    const std::uint64_t day = fileTime / kDay;
    if (day != lastDay_) {
      lastDay_ = day;
      const auto it = offsets_.find(day);
      lastOffset_ = it != offsets_.end() ? it->second : offsets_.emplace(day, DayOffset(day)).first->second;
    }
    if (lastOffset_ == kMixed) return FileTimeToLocalDateTime(fileTime);
    return FromLocalFileTime(fileTime + static_cast<std::uint64_t>(lastOffset_));
  }

 private:
  static constexpr std::uint64_t kDay = 24ULL * 3600 * 10000000;  // in 100 ns units
  static constexpr Int64 kMixed = INT64_MIN;

  static Int64 Offset(std::uint64_t fileTime) {
    return static_cast<Int64>(fw::os::FileTimeToLocalFileTime(fileTime) - fileTime);
  }
  static Int64 DayOffset(std::uint64_t day) {
    const Int64 first = Offset(day * kDay);
    return Offset(day * kDay + kDay - 1) == first ? first : kMixed;
  }

  std::unordered_map<std::uint64_t, Int64> offsets_;
  std::uint64_t lastDay_ = UINT64_MAX;
  Int64 lastOffset_ = kMixed;
};

// The offsets of the pass that runs, if any.
TLocalOffsets* passOffsets = nullptr;

// The text of the last time formatted in the pass: the files an installer writes from one
// archive, or copies in one go, share their times, and formatting costs more than copying.
// Files of the same second (whatever their fractions of a second) share one text block:
// the texts of the pass are kept in a small table by their hash, so a text met again
// while its place in the table was not taken by another is the same block.
struct TLastTimeText {
  bool Valid = false;
  TDateTime Time = 0;
  TIWText Text;
  std::array<TIWText, 256> Recent;

  const TIWText& Format(TDateTime time) {
    if (!Valid || time != Time) {
      UnicodeString text = fw::DateTimeToStr(time, IWFormatSettings);
      TIWText& slot = Recent[std::hash<UnicodeString>()(text) & (Recent.size() - 1)];
      if (slot.Str() != text) slot = std::move(text);
      Text = slot;
      Time = time;
      Valid = true;
    }
    return Text;
  }
};

// The attribute letters of the four bits that have one, shared by every file with them.
const TIWText& SharedAttribLetters(Cardinal attributes) {
  static const std::array<TIWText, 16> texts = [] {
    std::array<TIWText, 16> t;
    const Cardinal bits[4] = {fw::os::kAttrReadOnly, fw::os::kAttrHidden, fw::os::kAttrSystem, fw::os::kAttrArchive};
    for (Cardinal i = 0; i < 16; ++i) {
      Cardinal a = 0;
      for (int b = 0; b < 4; ++b)
        if (i & (1u << b)) a |= bits[b];
      t[i] = AttribLetters(a);
    }
    return t;
  }();
  const Cardinal index = (attributes & fw::os::kAttrReadOnly ? 1u : 0u) | (attributes & fw::os::kAttrHidden ? 2u : 0u) |
                         (attributes & fw::os::kAttrSystem ? 4u : 0u) | (attributes & fw::os::kAttrArchive ? 8u : 0u);
  return texts[index];
}

TLastTimeText* passTimeText = nullptr;

// The listing buffers of one pass, one per folder depth (a folder's listing is walked
// again for its sub-folders after they were scanned, so each depth needs its own). A
// buffer is emptied and refilled for the next folder at its depth: its memory is taken
// once per pass instead of once per folder, and memory the heap hands back to the system
// and takes again costs as much as reading the folder.
class TListingBuffers {
 public:
  class Lease {
   public:
    explicit Lease(TListingBuffers* owner) : owner_(owner) {
      if (!owner_) {
        entries_ = &own_;
        return;
      }
      if (owner_->depth_ == owner_->buffers_.size()) owner_->buffers_.emplace_back();
      entries_ = &owner_->buffers_[owner_->depth_++];
      entries_->clear();
    }
    ~Lease() {
      if (owner_) --owner_->depth_;
    }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    std::vector<fw::os::DirEntry>& Entries() { return *entries_; }

   private:
    TListingBuffers* owner_;
    std::vector<fw::os::DirEntry> own_;
    std::vector<fw::os::DirEntry>* entries_;
  };

 private:
  std::deque<std::vector<fw::os::DirEntry>> buffers_;  // references stay valid as it grows
  std::size_t depth_ = 0;
};

TListingBuffers* passListings = nullptr;

void FillSide(TIWFileSingleData& file, int side, const fw::os::DirEntry& entry) {
  file.FileSize[side] = static_cast<Int64>(entry.Size);
  file.ModifiedTime[side] =
      passOffsets ? passOffsets->ToLocalDateTime(entry.LastWriteTime) : FileTimeToLocalDateTime(entry.LastWriteTime);
  if (passTimeText)
    file.ModifiedTimeStr[side] = passTimeText->Format(file.ModifiedTime[side]);
  else
    file.ModifiedTimeStr[side] = fw::DateTimeToStr(file.ModifiedTime[side], IWFormatSettings);
  file.Attrib[side] = entry.Attributes;
  file.AttribStr[side] = SharedAttribLetters(entry.Attributes);
}

void ResetSecondPassOfFolder(TIWFolder& folder) {
  auto& files = folder.Files;
  const auto firstAdded = std::remove_if(files.begin(), files.end(),
                                         [](const TIWFileSingleData& f) { return f.FileChangeStatus == csAdded; });
  if (firstAdded != files.end()) {
    files.erase(firstAdded, files.end());
    folder.FileIndex.Reset();
  }
  for (TIWFileSingleData& file : files) {
    file.FileChangeStatus = csDeleted;
    file.ClearSide(1);
  }
  ProcessPendingMessages();
  auto& children = folder.Children;
  const auto firstChild = std::remove_if(children.begin(), children.end(),
                                         [](const std::unique_ptr<TIWFolder>& f) { return f->ChangeStatus == csAdded; });
  if (firstChild != children.end()) {
    children.erase(firstChild, children.end());
    folder.ChildIndex.Reset();
  }
  for (auto& child : children) {
    child->ChangeStatus = csDeleted;
    ResetSecondPassOfFolder(*child);
  }
}

// The walks over the whole tree (the comparison, the extraction, the disposal) hand the
// window its messages on every folder, as the scans do on every file.
void CompareTree(TIWFolder& folder) {
  ProcessPendingMessages();
  CompareFolder(folder);
  for (auto& child : folder.Children) CompareTree(*child);
}

void AppendChanges(const TIWFolder& folder) {
  ProcessPendingMessages();
  std::size_t record = FileChanges.size();  // none yet
  auto ensureRecord = [&](Byte status) {
    if (record != FileChanges.size()) return;
    TIWFileChangeRecord r;
    r.FolderName = folder.Path;
    r.FolderChangeStatus = status;
    FileChanges.push_back(std::move(r));
  };
  if (folder.ChangeStatus != csUnchanged) ensureRecord(folder.ChangeStatus);
  for (const TIWFileSingleData& file : folder.Files) {
    if (file.FileChangeStatus == csUnchanged) continue;
    ensureRecord(csUnchanged);
    TIWFileSingleData copy;
    copy.FileName = file.FileName;
    copy.FileChangeStatus = file.FileChangeStatus;
    copy.FileSize = file.FileSize;
    copy.ModifiedTime = file.ModifiedTime;
    copy.ModifiedTimeStr = file.ModifiedTimeStr;
    copy.Attrib = file.Attrib;
    copy.AttribStr = file.AttribStr;
    FileChanges[record].Files.push_back(std::move(copy));
  }
  for (const auto& child : folder.Children) AppendChanges(*child);
}

TIWFolder* ChooseFolder(TIWFolder* parent, const UnicodeString& path, int pass) {
  if (pass == 1) {
    TIWFolder* node = parent ? FindChildFolder(*parent, path) : FindTopFolder(path);
    if (node) {
      node->ChangeStatus = csUnchanged;
      return node;
    }
    return parent ? AddChildFolder(*parent, path, csAdded) : AddTopFolder(path, csAdded);
  }
  return parent ? AddChildFolder(*parent, path, csDeleted) : AddTopFolder(path, csDeleted);
}

void AddFile(TIWFolder& folder, fw::os::DirEntry&& entry, int side, Byte status) {
  ProcessPendingMessages();
  TIWFileSingleData& file = folder.Files.emplace_back();
  try {
    FillSide(file, side, entry);
  } catch (...) {
    folder.Files.pop_back();
    throw;
  }
  file.FileChangeStatus = status;
  file.FileName = std::move(entry.Name);
}

void ScanSubFolder(TIWFolder& parent, const UnicodeString& path, const fw::os::DirEntry& entry, int pass);

// The files of one listing into node, then its sub-folders. One listing serves both; the
// entries carry everything a record needs.
void ScanEntries(TIWFolder& node, const UnicodeString& path, std::vector<fw::os::DirEntry>& entries, int pass) {
  // Room for the records to come, made once and exactly: every file in pass 0, in pass 1
  // the files the first did not see. Room kept spare in pass 0 for files a second pass
  // might add would stay unused in nearly every folder, over the whole snapshot; the few
  // folders that gain files move their records once, to a block of exactly the new size.
  // In pass 1 the records found are remembered: records are only appended meanwhile, so a
  // name found stays found at the same place; one not found is looked up again when its
  // turn comes, as a file added before it may match it.
  std::vector<int> found(pass == 1 ? entries.size() : 0, -1);
  std::size_t newFiles = 0, files = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].Attributes & fw::os::kAttrDirectory) continue;
    ++files;
    if (pass == 1) found[i] = FindFile(node, entries[i].Name);
    if (pass == 0 || found[i] < 0) ++newFiles;
  }
  // A folder of folders only is handed the window's messages once, as a file would be.
  if (files == 0) ProcessPendingMessages();
  if (node.Files.size() + newFiles > node.Files.capacity()) node.Files.reserve(node.Files.size() + newFiles);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    fw::os::DirEntry& entry = entries[i];
    if (entry.Attributes & fw::os::kAttrDirectory) continue;
    if (pass == 0) {
      AddFile(node, std::move(entry), 0, csDeleted);
    } else {
      const int index = found[i] >= 0 ? found[i] : FindFile(node, entry.Name);
      if (index >= 0)
        UpdateFileSecondSide(node, index, entry);
      else
        AddFile(node, std::move(entry), 1, csAdded);
    }
  }
  const char16_t delimiter = fw::os::PathDelimiter();
  for (const fw::os::DirEntry& entry : entries) {
    if (!(entry.Attributes & fw::os::kAttrDirectory) || entry.Name == u"." || entry.Name == u"..") continue;
    ScanSubFolder(node, path + entry.Name + delimiter, entry, pass);
  }
}

// A sub-folder found in its parent's listing: that listing has shown it to be a folder.
// A link to another place (a junction, a symbolic link) is recorded as a folder of its own
// but never entered: it leads to folders that are scanned where they are, or back to a
// folder that holds it, round and round.
void ScanSubFolder(TIWFolder& parent, const UnicodeString& path, const fw::os::DirEntry& entry, int pass) {
  if (IWSettings.Cancel) return;
  TListingBuffers::Lease listing(passListings);
  std::vector<fw::os::DirEntry>& entries = listing.Entries();
  const bool link = fw::os::IsFolderLink(entry);
  // Gone since its parent was listed: skipped, as a folder that does not exist.
  if (!link && !fw::os::ListDirectory(path, entries, u"*") && fw::os::GetLastOsError() == fw::os::kErrorPathNotFound)
    return;
  TIWFolder* node = ChooseFolder(&parent, path, pass);
  if (node && !link) ScanEntries(*node, path, entries, pass);
}

}  // namespace

bool ScanFolderList(wexkit::TWideStrings& list, int pass) {
  const TDateTime start = fw::Now();
  TLocalOffsets offsets;
  TListingBuffers listings;
  TLastTimeText timeText;
  passOffsets = &offsets;
  passTimeText = &timeText;
  passListings = &listings;
  struct Forget {
    ~Forget() {
      passOffsets = nullptr;
      passListings = nullptr;
      passTimeText = nullptr;
    }
  } forget;
  if (pass == 0)
    DisposeFolderTree();
  else
    ResetSecondFolderPass();
  for (int i = 0; i < list.Count(); ++i) {
    UnicodeString entry = list.Get(i);
    // An empty line would name the current drive's root: it names no folder to scan.
    if (entry.empty()) continue;
    if (!fw::IsPathDelimiter(entry.back())) {
      entry = fw::IncludeTrailingPathDelimiter(entry);
      list.Put(i, entry);
    }
    ScanFolder(nullptr, entry, pass);
  }
  LogDuration(u"Folders scanned in ", start, fw::Now());
  return !IWSettings.Cancel;
}

void ScanFolder(TIWFolder* parent, const UnicodeString& path, int pass) {
  if (IWSettings.Cancel) return;
  try {
    if (!fw::os::DirectoryExists(path)) return;
  } catch (const std::exception&) {
    LogMessage(u"");
    LogMessage(u"Exception in DirectoryExists(" + path + u")");
    LogMessage(u"");
    return;
  }
  TIWFolder* node = ChooseFolder(parent, path, pass);
  if (!node) return;
  // A folder that cannot be listed contributes what was read of it (usually nothing).
  TListingBuffers::Lease listing(passListings);
  fw::os::ListDirectory(path, listing.Entries(), u"*");
  ScanEntries(*node, path, listing.Entries(), pass);
}

bool CompareFiles() {
  const TDateTime start = fw::Now();
  for (auto& top : TopFolders) CompareTree(*top);
  LogDuration(u"Files compared in ", start, fw::Now());
  return true;
}

void CompareFolder(TIWFolder& folder) {
  const TIWFileSingleData* current = nullptr;
  try {
    for (TIWFileSingleData& file : folder.Files) {
      if (file.FileChangeStatus == csAdded || file.FileChangeStatus == csDeleted) continue;
      current = &file;
      if (file.FileSize[0] != file.FileSize[1] || file.ModifiedTime[0] != file.ModifiedTime[1])
        file.FileChangeStatus = csModified;
    }
  } catch (const std::exception&) {
    LogMessage(u"");
    LogMessage(u"Exception in CompareFolder.");
    LogMessage(u"Folder: \"" + folder.Path + u"\"");
    LogMessage(u"FileName: \"" + (current ? current->FileName : UnicodeString()) + u"\"");
    LogMessage(u"");
  }
}

bool BuildFileChanges() {
  const TDateTime start = fw::Now();
  FileChanges.clear();
  for (const auto& top : TopFolders) AppendChanges(*top);
  LogDuration(u"File changes copied in ", start, fw::Now());
  DisposeFolderTree();
  return true;
}

TIWFolder* AddTopFolder(const UnicodeString& path, Byte status) {
  if (path.empty()) return nullptr;
  auto folder = std::make_unique<TIWFolder>();
  folder->Name = path;
  folder->Path = path;
  folder->ChangeStatus = status;
  TopFolders.push_back(std::move(folder));
  return TopFolders.back().get();
}

TIWFolder* AddChildFolder(TIWFolder& parent, const UnicodeString& path, Byte status) {
  if (path.empty()) return nullptr;
  auto folder = std::make_unique<TIWFolder>();
  folder->Name = LastComponent(path);
  folder->Path = path;
  folder->ChangeStatus = status;
  folder->Parent = &parent;
  parent.Children.push_back(std::move(folder));
  return parent.Children.back().get();
}

TIWFolder* FindTopFolder(std::u16string_view path) {
  for (auto& top : TopFolders)
    if (SameNameAscii(top->Path, path)) return top.get();
  return nullptr;
}

TIWFolder* FindChildFolder(TIWFolder& parent, std::u16string_view path) {
  const int i = parent.ChildIndex.Find(parent.Children, path,
                                       [](const std::unique_ptr<TIWFolder>& f) -> const UnicodeString& { return f->Path; });
  return i < 0 ? nullptr : parent.Children[static_cast<std::size_t>(i)].get();
}

int FindFile(TIWFolder& folder, std::u16string_view name) {
  return folder.FileIndex.Find(folder.Files, name,
                               [](const TIWFileSingleData& f) -> const UnicodeString& { return f.FileName; });
}

void AddFileRecord(TIWFolder& folder, const fw::os::DirEntry& entry, int side, Byte status) {
  AddFile(folder, fw::os::DirEntry(entry), side, status);
}

void UpdateFileSecondSide(TIWFolder& folder, int index, const fw::os::DirEntry& entry) {
  ProcessPendingMessages();
  TIWFileSingleData& file = folder.Files[static_cast<std::size_t>(index)];
  file.FileChangeStatus = csUnchanged;
  FillSide(file, 1, entry);
}

TDateTime FileTimeToLocalDateTime(std::uint64_t fileTime) {
  return FromLocalFileTime(fw::os::FileTimeToLocalFileTime(fileTime));
}

UnicodeString AttribLetters(Cardinal attributes) {
  UnicodeString letters;
  if (attributes & fw::os::kAttrReadOnly) letters += u'R';
  if (attributes & fw::os::kAttrHidden) letters += u'H';
  if (attributes & fw::os::kAttrSystem) letters += u'S';
  if (attributes & fw::os::kAttrArchive) letters += u'A';
  return letters;
}

void ResetSecondFolderPass() {
  const auto firstAdded = std::remove_if(TopFolders.begin(), TopFolders.end(),
                                         [](const std::unique_ptr<TIWFolder>& f) { return f->ChangeStatus == csAdded; });
  TopFolders.erase(firstAdded, TopFolders.end());
  for (auto& top : TopFolders) {
    top->ChangeStatus = csDeleted;
    ResetSecondPassOfFolder(*top);
  }
}

namespace {

// Frees the folder's sub-folders, each subtree children first.
void DisposeChildren(TIWFolder& folder) {
  for (std::unique_ptr<TIWFolder>& child : folder.Children) {
    DisposeChildren(*child);
    ProcessPendingMessages();
    child.reset();
  }
  folder.Children.clear();
}

}  // namespace

void DisposeFolderTree() {
  for (std::unique_ptr<TIWFolder>& top : TopFolders) {
    DisposeChildren(*top);
    ProcessPendingMessages();
    top.reset();
  }
  TopFolders.clear();
}

}  // namespace altrovo
