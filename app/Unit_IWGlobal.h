// The application's shared records and process-wide state: the registry and folder trees
// of the two snapshot passes, the change lists extracted from them, the settings with the
// scan lists, the analysis summary and the review records; the settings file and the
// change counts; the hooks through which the window layer keeps the window alive and
// shows error messages while this code runs.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "framework/rtl/StringLists.h"
#include "framework/rtl/SysUtils.h"
#include "framework/rtl/Types.h"

namespace fw {
class TTreeNode;
}

namespace wexkit {
class TWideStringList;
}

namespace altrovo {

using fw::Byte;
using fw::Cardinal;
using fw::Int64;
using fw::TDateTime;
using fw::UnicodeString;

// ---- Change status --------------------------------------------------------------------

// The change status byte of every key, value, folder and file. Keys and folders are only
// ever unchanged, added or deleted; modified is set on values and files alone.
enum : Byte { csUnchanged = 0, csAdded = 1, csDeleted = 2, csModified = 3 };

// Registry type codes the application tells apart.
enum : Cardinal {
  rtNone = 0,
  rtSz = 1,
  rtExpandSz = 2,
  rtBinary = 3,
  rtDword = 4,
  rtDwordBigEndian = 5,
  rtLink = 6,
  rtMultiSz = 7,
  rtResourceList = 8,
  rtFullResourceDescriptor = 9,
  rtResourceRequirementsList = 10,
  rtQword = 11,
};

// The seven predefined root keys by their long names, in the bit order of the root set.
inline constexpr int RootKeyCount = 7;
extern const std::array<const char16_t*, RootKeyCount> RootKeyNames;

// ASCII letters a-z compared without regard to case, every other code unit exactly: how
// names of keys, values, folders and files are matched between the two passes.
bool SameNameAscii(std::u16string_view a, std::u16string_view b);

// Finds an item of a sibling array by name (SameNameAscii). Short arrays are searched in
// order; longer ones get a hash index on their first search, extended as items are
// appended behind it. The arrays keep creation order; whoever removes or reorders items
// calls Reset.
//
// The index holds item positions only (open addressing, linear probing), hashed over the
// case-folded names and compared against the items themselves: a snapshot indexes every
// file and value it sees, and a copy of each name would cost as much memory as the names.
// Of equal names the first appended is found, as a position inserted earlier sits earlier
// on the probe path of its hash.
class TIWNameIndex {
 public:
  template <class Items, class NameOf>
  int Find(const Items& items, std::u16string_view name, NameOf nameOf);
  void Reset() {
    slots_.clear();
    indexed_ = 0;
  }

 private:
  static constexpr std::size_t kLinearLimit = 8;
  static std::size_t Hash(std::u16string_view name);
  template <class Items, class NameOf>
  void Insert(const Items& items, std::size_t index, NameOf nameOf);

  std::vector<int> slots_;  // -1 free; the size is a power of two, at most half full
  std::size_t indexed_ = 0;
};

// A text of a snapshot or change record held by one pointer. A scan keeps a record for
// every value and file it sees, and a string object of its own in each text field would
// cost more than the data: the hexadecimal texts are filled in change records only, a
// value's text only on the sides of text values (rarely the second: an unchanged value's
// second copy is let go), and a file's time text and attribute letters are shared by
// every file of the same second or the same attributes. So an empty text is a null
// pointer, and equal texts may point at one immutable, reference-counted block (a change
// record's copy of a value shares the value's); assigning replaces the pointer.
class TIWText {
 public:
  TIWText() noexcept = default;
  TIWText(const UnicodeString& text) : block_(text.empty() ? nullptr : new Block(text)) {}
  TIWText(UnicodeString&& text) : block_(text.empty() ? nullptr : new Block(std::move(text))) {}
  TIWText(const char16_t* text) : TIWText(UnicodeString(text)) {}
  TIWText(std::u16string_view text) : TIWText(UnicodeString(text)) {}
  TIWText(const TIWText& other) noexcept : block_(other.block_) {
    if (block_) block_->Refs.fetch_add(1, std::memory_order_relaxed);
  }
  TIWText(TIWText&& other) noexcept : block_(other.block_) { other.block_ = nullptr; }
  TIWText& operator=(const TIWText& other) noexcept {
    TIWText copy(other);
    std::swap(block_, copy.block_);
    return *this;
  }
  TIWText& operator=(TIWText&& other) noexcept {
    std::swap(block_, other.block_);
    return *this;
  }
  ~TIWText() { clear(); }

  const UnicodeString& Str() const noexcept { return block_ ? block_->Text : EmptyText(); }
  operator const UnicodeString&() const noexcept { return Str(); }
  operator std::u16string_view() const noexcept { return Str(); }
  bool empty() const noexcept { return block_ == nullptr; }
  std::size_t size() const noexcept { return Str().size(); }
  void clear() noexcept {
    if (block_ && block_->Refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete block_;
    block_ = nullptr;
  }

  friend bool operator==(const TIWText& a, std::u16string_view b) noexcept { return std::u16string_view(a.Str()) == b; }
  friend UnicodeString operator+(const UnicodeString& a, const TIWText& b) { return a + b.Str(); }
  friend UnicodeString operator+(const TIWText& a, const UnicodeString& b) { return a.Str() + b; }

 private:
  struct Block {
    explicit Block(UnicodeString text) : Text(std::move(text)) {}
    std::atomic<long> Refs{1};
    const UnicodeString Text;
  };
  static const UnicodeString& EmptyText() noexcept;

  Block* block_ = nullptr;
};

// A value's bytes held by one pointer. A scan keeps a record for every value with a byte
// field on each side, and most of those fields stay empty (texts, numbers, the second copy
// of an unchanged value): a vector's three words each would cost more than the bytes of
// many values. So an empty field is a null pointer; a filled one points at a block of its
// byte count followed by the bytes, made exactly to size.
class TIWBytes {
 public:
  using value_type = Byte;
  using iterator = Byte*;
  using const_iterator = const Byte*;

  TIWBytes() noexcept = default;
  TIWBytes(const Byte* data, std::size_t size) { assign(data, data + size); }
  TIWBytes(const std::vector<Byte>& bytes) : TIWBytes(bytes.data(), bytes.size()) {}
  TIWBytes(std::initializer_list<Byte> bytes) : TIWBytes(bytes.begin(), bytes.size()) {}
  TIWBytes(const TIWBytes& other) : TIWBytes(other.data(), other.size()) {}
  TIWBytes(TIWBytes&& other) noexcept : block_(other.block_) { other.block_ = nullptr; }
  TIWBytes& operator=(const TIWBytes& other) {
    TIWBytes copy(other);
    std::swap(block_, copy.block_);
    return *this;
  }
  TIWBytes& operator=(TIWBytes&& other) noexcept {
    std::swap(block_, other.block_);
    return *this;
  }
  ~TIWBytes() { clear(); }

  std::size_t size() const noexcept {
    Cardinal n = 0;
    if (block_) std::memcpy(&n, block_, sizeof n);
    return n;
  }
  bool empty() const noexcept { return block_ == nullptr; }
  Byte* data() noexcept { return block_ ? block_ + sizeof(Cardinal) : nullptr; }
  const Byte* data() const noexcept { return block_ ? block_ + sizeof(Cardinal) : nullptr; }
  Byte* begin() noexcept { return data(); }
  Byte* end() noexcept { return data() + size(); }
  const Byte* begin() const noexcept { return data(); }
  const Byte* end() const noexcept { return data() + size(); }
  Byte& operator[](std::size_t i) noexcept { return data()[i]; }
  const Byte& operator[](std::size_t i) const noexcept { return data()[i]; }
  operator std::span<const Byte>() const noexcept { return {data(), size()}; }
  std::vector<Byte> ToVector() const { return {begin(), end()}; }

  void clear() noexcept {
    delete[] block_;
    block_ = nullptr;
  }
  // Replaces the bytes; first..last must not lie within them.
  void assign(const Byte* first, const Byte* last);
  void assign(std::size_t count, Byte value);
  // Keeps the first bytes up to the new size; bytes added are zero.
  void resize(std::size_t count);

  friend bool operator==(const TIWBytes& a, const TIWBytes& b) noexcept {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
  }
  friend bool operator==(const TIWBytes& a, const std::vector<Byte>& b) noexcept {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
  }

 private:
  // A block of count bytes, its count set, the bytes left to the caller; null for none.
  static Byte* NewBlock(std::size_t count);

  Byte* block_ = nullptr;
};

// ---- Registry snapshot records ----------------------------------------------------------

// One registry value with the state of both passes (index 0 the first snapshot, 1 the
// second). Which data fields a side fills depends on that side's DataType: 1 ValStr,
// 4 ValDWORD, 7 ValMulti, the binary kinds ValBytes. The hexadecimal texts are filled in
// change records only. Copies are deep (a copy has its own multi-string lists).
struct TIWRegSingleValue {
  TIWRegSingleValue() = default;
  explicit TIWRegSingleValue(UnicodeString name, Byte status = csUnchanged)
      : ValueName(std::move(name)), ValueChangeStatus(status) {}
  TIWRegSingleValue(const TIWRegSingleValue& other);
  TIWRegSingleValue& operator=(const TIWRegSingleValue& other);
  TIWRegSingleValue(TIWRegSingleValue&&) noexcept;
  TIWRegSingleValue& operator=(TIWRegSingleValue&&) noexcept;
  ~TIWRegSingleValue();

  // Empties one side.
  void ClearSide(int side);

  UnicodeString ValueName;
  std::array<Cardinal, 2> DataType{};
  std::array<Cardinal, 2> DataSize{};
  std::array<TIWText, 2> ValStr;
  std::array<Cardinal, 2> ValDWORD{};
  std::array<TIWBytes, 2> ValBytes;
  std::array<TIWText, 2> ValBytesHexStr;
  std::array<std::unique_ptr<fw::TStringList>, 2> ValMulti;
  std::array<TIWText, 2> ValMultiHexStr;
  Byte ValueChangeStatus = csUnchanged;
  // Set by the second pass on a value found unchanged: its second side's data equalled
  // the first's and was let go (type and size are kept), so the comparison passes it by.
  // Most values of an analysis are unchanged, and their second copy is not needed.
  bool SecondSideDropped = false;
};

// One node of the registry tree. A node owns its sub-keys and values.
struct TIWRegKey {
  UnicodeString Name;
  UnicodeString Path;  // below the root, no leading or trailing backslash; empty for a root
  Byte ChangeStatus = csUnchanged;
  std::vector<std::unique_ptr<TIWRegKey>> Children;
  TIWRegKey* Parent = nullptr;
  std::vector<TIWRegSingleValue> Values;
  // Look-up of Children by Path and of Values by ValueName.
  TIWNameIndex ChildIndex;
  TIWNameIndex ValueIndex;
};

// One key of the registry change list, with copies of its changed values.
struct TIWRegChangeRecord {
  UnicodeString RootKey;
  UnicodeString KeyName;
  Byte KeyChangeStatus = csUnchanged;
  std::vector<TIWRegSingleValue> Values;
};
using TIWRegChanges = std::vector<TIWRegChangeRecord>;

// ---- Folder snapshot records ------------------------------------------------------------

struct TIWFileSingleData {
  UnicodeString FileName;
  std::array<Int64, 2> FileSize{};
  std::array<TDateTime, 2> ModifiedTime{};
  std::array<TIWText, 2> ModifiedTimeStr;
  std::array<Cardinal, 2> Attrib{};
  std::array<TIWText, 2> AttribStr;
  // Never filled, so every record shares one empty pair: a folder scan keeps a record for
  // each file, and four empty strings per record would add a third to its size.
  static const std::array<UnicodeString, 2> Version;
  static const std::array<UnicodeString, 2> CRC;
  Byte FileChangeStatus = csUnchanged;

  void ClearSide(int side);
};

// One node of the folder tree. A node owns its sub-folders and files.
struct TIWFolder {
  UnicodeString Name;  // last path component; the whole path for a top-level folder
  UnicodeString Path;  // always ends in a path delimiter
  Byte ChangeStatus = csUnchanged;
  std::vector<std::unique_ptr<TIWFolder>> Children;
  TIWFolder* Parent = nullptr;
  std::vector<TIWFileSingleData> Files;
  TIWNameIndex ChildIndex;
  TIWNameIndex FileIndex;
};

struct TIWFileChangeRecord {
  UnicodeString FolderName;
  Byte FolderChangeStatus = csUnchanged;
  std::vector<TIWFileSingleData> Files;
};
using TIWFileChanges = std::vector<TIWFileChangeRecord>;

// ---- Settings ---------------------------------------------------------------------------

struct TIWSettings {
  UnicodeString SettingsFile;
  UnicodeString DatabaseDir;  // ends in a path delimiter
  bool Cancel = false;
  bool SnapshotTaken = false;
  bool DoRegistryScan = false;
  bool ScanAllSections = false;
  Byte RegSections = 0;  // bit n: root n of RootKeyNames
  std::unique_ptr<wexkit::TWideStringList> RegKeys2Scan;  // created by InitIWGlobal
  bool DoFileScan = false;
  bool ScanAllHardDrives = false;
  std::unique_ptr<wexkit::TWideStringList> Folders2Scan;  // created by InitIWGlobal
};

// ---- Summary and review -------------------------------------------------------------------

struct TIWInfoRecord {
  UnicodeString ProtocolName;
  TDateTime SnapshotTime = 0;
  TDateTime AnalysisTime = 0;
  fw::Int32 FoldersAdded = 0;
  fw::Int32 FoldersDeleted = 0;
  fw::Int32 FilesAdded = 0;
  fw::Int32 FilesDeleted = 0;
  fw::Int32 FilesModified = 0;
  fw::Int32 RegKeysAdded = 0;
  fw::Int32 RegKeysDeleted = 0;
  fw::Int32 RegValuesAdded = 0;
  fw::Int32 RegValuesDeleted = 0;
  fw::Int32 RegValuesModified = 0;
  fw::Int32 IniFileAdded = 0;
  fw::Int32 IniFileDeleted = 0;
  fw::Int32 IniFileModified = 0;
};

struct TIWReviewRecord {
  fw::TTreeNode* Node = nullptr;  // the file's top-level node in the review tree
  UnicodeString FilePath;
  bool Loaded = false;
  UnicodeString Failure;  // why the file cannot be read; empty while nothing failed
};

// ---- Process-wide state --------------------------------------------------------------------

// The registry tree: one root record per predefined root key, indexed by root-set bit.
extern std::array<TIWRegKey, RootKeyCount> RegistryRoots;
// The folder tree: one record per scanned folder of the folder scan list.
extern std::vector<std::unique_ptr<TIWFolder>> TopFolders;
// The change lists of the current analysis.
extern TIWRegChanges RegChanges;
extern TIWFileChanges FileChanges;
extern TIWSettings IWSettings;
// The summary of the analysis being made; the result shown on the review page keeps its
// own, so that reviewing between the two passes never leaks into the new analysis.
extern TIWInfoRecord InfoRecord;
extern TIWInfoRecord ReviewInfoRecord;
extern std::vector<TIWReviewRecord> ReviewRecords;
extern TIWRegChanges ReviewRegChanges;
extern TIWFileChanges ReviewFileChanges;
// Date and time texts (file times in the change lists): the user's formats on Windows,
// the invariant ones elsewhere. Set by InitIWGlobal.
extern fw::TFormatSettings IWFormatSettings;

// ---- Hooks of the window layer ----------------------------------------------------------

// Processes pending window messages; long scans call it before each value and each file.
extern std::function<void()> ProcessMessagesHook;
// Shows an error message box (caption, text) owned by the application window.
extern std::function<void(const UnicodeString& caption, const UnicodeString& text)> ErrorMessageHook;
void ProcessPendingMessages();

// ---- Unit start-up and shut-down ----------------------------------------------------------

// Creates the two scan lists (RegKeys2Scan, then Folders2Scan; strings are stored as
// they come) and reads the user's date and time formats. A second call does nothing.
void InitIWGlobal();
// Frees the lists, the trees, the change lists, the summaries and the review records.
void DoneIWGlobal();

// ---- Settings file ------------------------------------------------------------------------

void SetDefaultSettings();
bool LoadSettings(const UnicodeString& fileName);
// Over a file that LoadSettings could not read, a save reads it again first and stores
// only what was changed in the record since (the rest as the file holds it), and the
// record then holds what the file holds; while the file still cannot be read the save is
// refused and told, and the changes wait for the next save.
bool SaveSettings(const UnicodeString& fileName);
// True from a failed LoadSettings of a file that is there until a load or save of it
// succeeds: the record then holds what the program started with, not what the file
// stores, and a window showing the settings shows them anew after the next save.
bool SettingsUnread();
bool LoadOrCreateSettings(const UnicodeString& fileName);
void RegSectionsToList();
void ListToRegSections();

// ---- Summary ------------------------------------------------------------------------------

void InitInfoRecord(TIWInfoRecord& info);
// Adds the changes of the two lists to the counters of info.
void CountChanges(TIWInfoRecord& info, const TIWRegChanges& regChanges, const TIWFileChanges& fileChanges);
// The current analysis: RegChanges and FileChanges into InfoRecord.
void CountChanges();

// ---- Template members ----------------------------------------------------------------------

template <class Items, class NameOf>
void TIWNameIndex::Insert(const Items& items, std::size_t index, NameOf nameOf) {
  const std::size_t mask = slots_.size() - 1;
  std::size_t slot = Hash(nameOf(items[index])) & mask;
  while (slots_[slot] >= 0) slot = (slot + 1) & mask;
  slots_[slot] = static_cast<int>(index);
}

template <class Items, class NameOf>
int TIWNameIndex::Find(const Items& items, std::u16string_view name, NameOf nameOf) {
  const std::size_t count = items.size();
  if (indexed_ > count) Reset();  // the array shrank: start over
  if (slots_.empty() && count <= kLinearLimit) {
    for (std::size_t i = 0; i < count; ++i)
      if (SameNameAscii(nameOf(items[i]), name)) return static_cast<int>(i);
    return -1;
  }
  if (count * 2 > slots_.size()) {
    std::size_t size = 16;
    while (size < count * 2) size *= 2;
    slots_.assign(size, -1);
    for (std::size_t i = 0; i < indexed_; ++i) Insert(items, i, nameOf);
  }
  for (; indexed_ < count; ++indexed_) Insert(items, indexed_, nameOf);
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t slot = Hash(name) & mask; slots_[slot] >= 0; slot = (slot + 1) & mask) {
    const int index = slots_[slot];
    if (SameNameAscii(nameOf(items[static_cast<std::size_t>(index)]), name)) return index;
  }
  return -1;
}

}  // namespace altrovo
