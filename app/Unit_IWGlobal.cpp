#include "app/Unit_IWGlobal.h"

#include <cstdint>
#include <limits>
#include <stdexcept>

#include "app/VistrelUserLog.h"
#include "framework/os/Os.h"
#include "framework/rtl/IniFiles.h"
#include "framework/rtl/Streams.h"
#include "framework/rtl/StringLists.h"
#include "utility/WexkitUnicode.h"

namespace altrovo {

const std::array<const char16_t*, RootKeyCount> RootKeyNames = {
    u"HKEY_CLASSES_ROOT",     u"HKEY_CURRENT_USER",   u"HKEY_LOCAL_MACHINE", u"HKEY_USERS",
    u"HKEY_PERFORMANCE_DATA", u"HKEY_CURRENT_CONFIG", u"HKEY_DYN_DATA",
};

namespace {

char16_t FoldAscii(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

int initCount = 0;

// Forgets that the settings file could not be read (below, with the settings file).
void ForgetUnreadSettings();

}  // namespace

bool SameNameAscii(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  return true;
}

std::size_t TIWNameIndex::Hash(std::u16string_view name) {
  std::uint64_t h = 14695981039346656037ULL;  // FNV-1a over the folded code units
  for (const char16_t c : name) {
    h ^= FoldAscii(c);
    h *= 1099511628211ULL;
  }
  return static_cast<std::size_t>(h ^ (h >> 32));
}

// ---- Records ------------------------------------------------------------------------------

const UnicodeString& TIWText::EmptyText() noexcept {
  static const UnicodeString empty;
  return empty;
}

Byte* TIWBytes::NewBlock(std::size_t count) {
  if (count == 0) return nullptr;
  if (count > std::numeric_limits<Cardinal>::max()) throw std::length_error("TIWBytes: more bytes than a count holds");
  Byte* block = new Byte[sizeof(Cardinal) + count];
  const Cardinal n = static_cast<Cardinal>(count);
  std::memcpy(block, &n, sizeof n);
  return block;
}

void TIWBytes::assign(const Byte* first, const Byte* last) {
  Byte* block = NewBlock(static_cast<std::size_t>(last - first));
  if (block) std::memcpy(block + sizeof(Cardinal), first, static_cast<std::size_t>(last - first));
  delete[] block_;
  block_ = block;
}

void TIWBytes::assign(std::size_t count, Byte value) {
  Byte* block = NewBlock(count);
  if (block) std::memset(block + sizeof(Cardinal), value, count);
  delete[] block_;
  block_ = block;
}

void TIWBytes::resize(std::size_t count) {
  if (count == size()) return;
  Byte* block = NewBlock(count);
  if (block) {
    const std::size_t kept = std::min(count, size());
    if (kept) std::memcpy(block + sizeof(Cardinal), data(), kept);
    std::memset(block + sizeof(Cardinal) + kept, 0, count - kept);
  }
  delete[] block_;
  block_ = block;
}

TIWRegSingleValue::TIWRegSingleValue(const TIWRegSingleValue& other)
    : ValueName(other.ValueName),
      DataType(other.DataType),
      DataSize(other.DataSize),
      ValStr(other.ValStr),
      ValDWORD(other.ValDWORD),
      ValBytes(other.ValBytes),
      ValBytesHexStr(other.ValBytesHexStr),
      ValMultiHexStr(other.ValMultiHexStr),
      ValueChangeStatus(other.ValueChangeStatus),
      SecondSideDropped(other.SecondSideDropped) {
  for (int side = 0; side < 2; ++side) {
    if (!other.ValMulti[side]) continue;
    ValMulti[side] = std::make_unique<fw::TStringList>();
    ValMulti[side]->AddStrings(*other.ValMulti[side]);
  }
}

TIWRegSingleValue& TIWRegSingleValue::operator=(const TIWRegSingleValue& other) {
  if (this != &other) {
    TIWRegSingleValue copy(other);
    *this = std::move(copy);
  }
  return *this;
}

TIWRegSingleValue::TIWRegSingleValue(TIWRegSingleValue&&) noexcept = default;
TIWRegSingleValue& TIWRegSingleValue::operator=(TIWRegSingleValue&&) noexcept = default;
TIWRegSingleValue::~TIWRegSingleValue() = default;

void TIWRegSingleValue::ClearSide(int side) {
  DataType[side] = 0;
  DataSize[side] = 0;
  ValStr[side].clear();
  ValDWORD[side] = 0;
  ValBytes[side].clear();
  ValBytesHexStr[side].clear();
  ValMulti[side].reset();
  ValMultiHexStr[side].clear();
  if (side == 1) SecondSideDropped = false;
}

const std::array<UnicodeString, 2> TIWFileSingleData::Version;
const std::array<UnicodeString, 2> TIWFileSingleData::CRC;

void TIWFileSingleData::ClearSide(int side) {
  FileSize[side] = 0;
  ModifiedTime[side] = 0;
  ModifiedTimeStr[side].clear();
  Attrib[side] = 0;
  AttribStr[side].clear();
}

// ---- Process-wide state ---------------------------------------------------------------------

std::array<TIWRegKey, RootKeyCount> RegistryRoots;
std::vector<std::unique_ptr<TIWFolder>> TopFolders;
TIWRegChanges RegChanges;
TIWFileChanges FileChanges;
TIWSettings IWSettings;
TIWInfoRecord InfoRecord;
TIWInfoRecord ReviewInfoRecord;
std::vector<TIWReviewRecord> ReviewRecords;
TIWRegChanges ReviewRegChanges;
TIWFileChanges ReviewFileChanges;
fw::TFormatSettings IWFormatSettings;

std::function<void()> ProcessMessagesHook;
std::function<void(const UnicodeString& caption, const UnicodeString& text)> ErrorMessageHook;

void ProcessPendingMessages() {
  if (ProcessMessagesHook) ProcessMessagesHook();
}

void InitIWGlobal() {
  if (initCount++ != 0) return;
  // The scan lists name keys and folders exactly as the system spells them: no
  // normalization, or a scan would look for names that do not exist.
  IWSettings.RegKeys2Scan = std::make_unique<wexkit::TWideStringList>();
  IWSettings.RegKeys2Scan->NormalForm = wexkit::nfNone;
  IWSettings.Folders2Scan = std::make_unique<wexkit::TWideStringList>();
  IWSettings.Folders2Scan->NormalForm = wexkit::nfNone;
  IWFormatSettings = fw::TFormatSettings::Create();
}

void DoneIWGlobal() {
  if (initCount == 0 || --initCount != 0) return;
  IWSettings.Folders2Scan.reset();
  IWSettings.RegKeys2Scan.reset();
  for (TIWRegKey& root : RegistryRoots) {
    root.Children.clear();
    root.Values.clear();
    root.ChildIndex.Reset();
    root.ValueIndex.Reset();
  }
  TopFolders.clear();
  RegChanges.clear();
  FileChanges.clear();
  IWSettings = TIWSettings{};
  ForgetUnreadSettings();
  ReviewRecords.clear();
  ReviewRegChanges.clear();
  ReviewFileChanges.clear();
  InitInfoRecord(InfoRecord);
  InitInfoRecord(ReviewInfoRecord);
}

// ---- Settings file ------------------------------------------------------------------------

namespace {

const char16_t* const kRegistry = u"Registry";
const char16_t* const kFiles = u"Files";

void ReportSettingsError(const UnicodeString& what, const UnicodeString& fileName) {
  // On the very first start the debug log does not exist yet: LogMessage then does nothing.
  LogMessage(u"\r\n" + what + u"\r\n" + fileName + u"\r\n");
  if (ErrorMessageHook) ErrorMessageHook(u"Error", what + u"\r\n" + fileName);
}

void ReadList(const fw::TIniFile& ini, const UnicodeString& section, const UnicodeString& key,
              wexkit::TWideStringList& list) {
  fw::TMemoryStream stream;
  ini.ReadBinaryStream(section, key, stream);
  list.Clear();
  list.LoadFromStream(stream);
}

void WriteList(fw::TIniFile& ini, const UnicodeString& section, const UnicodeString& key,
               wexkit::TWideStringList& list) {
  fw::TMemoryStream stream;
  // Always UTF-16 with its byte-order mark, whatever encoding the list was read in.
  list.SaveEncoding = wexkit::seUtf16LE;
  list.SaveToStream(stream, true);
  stream.SetPosition(0);
  ini.WriteBinaryStream(section, key, stream);
}

// A scan list as the settings keep it: names exactly as they are spelled.
std::unique_ptr<wexkit::TWideStringList> NewScanList() {
  auto list = std::make_unique<wexkit::TWideStringList>();
  list->NormalForm = wexkit::nfNone;
  return list;
}

std::vector<UnicodeString> Lines(const wexkit::TWideStringList& list) {
  std::vector<UnicodeString> lines;
  lines.reserve(static_cast<std::size_t>(list.Count()));
  for (int i = 0; i < list.Count(); ++i) lines.push_back(list.Get(i));
  return lines;
}

Byte RegSectionsOf(const wexkit::TWideStringList& names) {
  Byte sections = 0;
  for (int bit = 0; bit < RootKeyCount; ++bit)
    if (names.IndexOf(RootKeyNames[bit]) != -1) sections = static_cast<Byte>(sections | (1u << bit));
  return sections;
}

// What the file stores, as values.
struct TStoredSettings {
  bool DoRegistryScan = true;
  bool ScanAllSections = true;
  bool DoFileScan = true;
  bool ScanAllHardDrives = false;
  Byte RegSections = 0;
  std::vector<UnicodeString> Folders;
};

TStoredSettings StoredOfRecord() {
  TStoredSettings s;
  s.DoRegistryScan = IWSettings.DoRegistryScan;
  s.ScanAllSections = IWSettings.ScanAllSections;
  s.DoFileScan = IWSettings.DoFileScan;
  s.ScanAllHardDrives = IWSettings.ScanAllHardDrives;
  s.RegSections = IWSettings.RegSections;
  s.Folders = Lines(*IWSettings.Folders2Scan);
  return s;
}

// Reads everything or raises: nothing of the record is touched.
TStoredSettings ReadStored(const fw::TIniFile& ini) {
  TStoredSettings s;
  s.DoRegistryScan = ini.ReadBool(kRegistry, u"DoRegistryScan", true);
  s.ScanAllSections = ini.ReadBool(kRegistry, u"ScanAllSections", true);
  s.DoFileScan = ini.ReadBool(kFiles, u"DoFileScan", true);
  s.ScanAllHardDrives = ini.ReadBool(kFiles, u"ScanAllHardDrives", false);
  const auto folders = NewScanList();
  ReadList(ini, kFiles, u"Folders2Scan", *folders);
  s.Folders = Lines(*folders);
  const auto names = NewScanList();
  ReadList(ini, kRegistry, u"RegKeys2Scan", *names);
  s.RegSections = RegSectionsOf(*names);
  return s;
}

// A settings file that is there but could not be read holds settings the program never
// saw: the record holds what it started with instead (the defaults, and whatever was read
// before the error). A save must not write those over the file. So from the failed read
// on, every save notes what the person changed since, reads the file again and stores
// only those changes over what it finds; while the file still cannot be read the save is
// refused, and the changes wait for the next one.
struct TUnreadSettings {
  bool Active = false;
  UnicodeString FileName;
  TStoredSettings Base;  // the record as the failed read left it
  TStoredSettings Seen;  // the record at the last save since
  // Changed by the person at some save since the failed read, even when changed back:
  // what the page showed them, and they chose, holds.
  bool DoRegistryScan = false;
  bool ScanAllSections = false;
  bool DoFileScan = false;
  bool ScanAllHardDrives = false;  // "Add all hard drives": the folder list replaced whole
  Byte RegSectionBits = 0;
};

TUnreadSettings unread;

void ForgetUnreadSettings() { unread = TUnreadSettings{}; }

void NoteChanges() {
  const TStoredSettings now = StoredOfRecord();
  unread.DoRegistryScan |= now.DoRegistryScan != unread.Seen.DoRegistryScan;
  unread.ScanAllSections |= now.ScanAllSections != unread.Seen.ScanAllSections;
  unread.DoFileScan |= now.DoFileScan != unread.Seen.DoFileScan;
  unread.ScanAllHardDrives |= now.ScanAllHardDrives != unread.Seen.ScanAllHardDrives;
  unread.RegSectionBits = static_cast<Byte>(unread.RegSectionBits | (now.RegSections ^ unread.Seen.RegSections));
  unread.Seen = now;
}

// The lines of `from` that `to` lacks (removed) and those `to` has in addition (added, in
// their order), each line counted as often as it occurs.
void LineChanges(const std::vector<UnicodeString>& from, const std::vector<UnicodeString>& to,
                 std::vector<UnicodeString>& removed, std::vector<UnicodeString>& added) {
  std::vector<bool> matched(to.size(), false);
  for (const UnicodeString& line : from) {
    std::size_t i = 0;
    while (i < to.size() && (matched[i] || to[i] != line)) ++i;
    if (i < to.size())
      matched[i] = true;
    else
      removed.push_back(line);
  }
  for (std::size_t i = 0; i < to.size(); ++i)
    if (!matched[i]) added.push_back(to[i]);
}

// The file's settings with the person's changes laid over them.
TStoredSettings Merged(const TStoredSettings& file) {
  const TStoredSettings& now = unread.Seen;
  TStoredSettings m = file;
  if (unread.DoRegistryScan) m.DoRegistryScan = now.DoRegistryScan;
  if (unread.ScanAllSections) m.ScanAllSections = now.ScanAllSections;
  if (unread.DoFileScan) m.DoFileScan = now.DoFileScan;
  const Byte bits = unread.RegSectionBits;
  m.RegSections = static_cast<Byte>((file.RegSections & ~bits) | (now.RegSections & bits));
  if (unread.ScanAllHardDrives) {
    m.ScanAllHardDrives = now.ScanAllHardDrives;
    m.Folders = now.Folders;
  } else {
    // Folders added and deleted one by one: the same edits over the file's list.
    std::vector<UnicodeString> removed, added;
    LineChanges(unread.Base.Folders, now.Folders, removed, added);
    bool erased = false;
    for (const UnicodeString& line : removed) {
      const auto at = std::find(m.Folders.begin(), m.Folders.end(), line);
      if (at == m.Folders.end()) continue;
      m.Folders.erase(at);
      erased = true;
    }
    // The page showed another list than the file's: a folder it added that the file
    // lists already is not listed again (only as often as the page lists it).
    for (const UnicodeString& line : added)
      if (std::count(m.Folders.begin(), m.Folders.end(), line) < std::count(now.Folders.begin(), now.Folders.end(), line))
        m.Folders.push_back(line);
    // Deleting a folder of the list unticks "Add all hard drives"; one the file does not
    // list leaves the file's list, and so its tick, as they are.
    if (erased) m.ScanAllHardDrives = false;
  }
  return m;
}

void SetRecord(const TStoredSettings& s) {
  IWSettings.DoRegistryScan = s.DoRegistryScan;
  IWSettings.ScanAllSections = s.ScanAllSections;
  IWSettings.DoFileScan = s.DoFileScan;
  IWSettings.ScanAllHardDrives = s.ScanAllHardDrives;
  IWSettings.RegSections = s.RegSections;
  IWSettings.Folders2Scan->Clear();
  for (const UnicodeString& line : s.Folders) IWSettings.Folders2Scan->Add(line);
}

// Writes the keys whose values differ from what the file holds, in the order of a whole
// save: everything else stays in the file as it is, byte for byte.
void WriteChanged(fw::TIniFile& ini, const TStoredSettings& file, const TStoredSettings& m) {
  if (m.DoRegistryScan != file.DoRegistryScan) ini.WriteBool(kRegistry, u"DoRegistryScan", m.DoRegistryScan);
  if (m.ScanAllSections != file.ScanAllSections) ini.WriteBool(kRegistry, u"ScanAllSections", m.ScanAllSections);
  if (m.DoFileScan != file.DoFileScan) ini.WriteBool(kFiles, u"DoFileScan", m.DoFileScan);
  if (m.ScanAllHardDrives != file.ScanAllHardDrives)
    ini.WriteBool(kFiles, u"ScanAllHardDrives", m.ScanAllHardDrives);
  if (m.Folders != file.Folders) {
    const auto folders = NewScanList();
    for (const UnicodeString& line : m.Folders) folders->Add(line);
    WriteList(ini, kFiles, u"Folders2Scan", *folders);
  }
  if (m.RegSections != file.RegSections) {
    const auto names = NewScanList();
    for (int bit = 0; bit < RootKeyCount; ++bit)
      if (m.RegSections & (1u << bit)) names->Add(RootKeyNames[bit]);
    WriteList(ini, kRegistry, u"RegKeys2Scan", *names);
  }
}

}  // namespace

void SetDefaultSettings() {
  IWSettings.DoRegistryScan = true;
  IWSettings.ScanAllSections = true;
  IWSettings.RegSections = 14;
  IWSettings.DoFileScan = true;
  IWSettings.ScanAllHardDrives = false;
  IWSettings.Folders2Scan->Clear();
  IWSettings.Folders2Scan->Add(u"C:\\");
}

void RegSectionsToList() {
  wexkit::TWideStringList& list = *IWSettings.RegKeys2Scan;
  list.Clear();
  for (int bit = 0; bit < RootKeyCount; ++bit)
    if (IWSettings.RegSections & (1u << bit)) list.Add(RootKeyNames[bit]);
}

void ListToRegSections() {
  IWSettings.RegSections = 0;
  for (int bit = 0; bit < RootKeyCount; ++bit)
    if (IWSettings.RegKeys2Scan->IndexOf(RootKeyNames[bit]) != -1)
      IWSettings.RegSections = static_cast<Byte>(IWSettings.RegSections | (1u << bit));
}

bool LoadSettings(const UnicodeString& fileName) {
  if (!fw::os::FileExists(fileName)) return false;
  try {
    fw::TIniFile ini(fileName);
    IWSettings.DoRegistryScan = ini.ReadBool(kRegistry, u"DoRegistryScan", true);
    IWSettings.ScanAllSections = ini.ReadBool(kRegistry, u"ScanAllSections", true);
    IWSettings.DoFileScan = ini.ReadBool(kFiles, u"DoFileScan", true);
    IWSettings.ScanAllHardDrives = ini.ReadBool(kFiles, u"ScanAllHardDrives", false);
    ReadList(ini, kFiles, u"Folders2Scan", *IWSettings.Folders2Scan);
    ReadList(ini, kRegistry, u"RegKeys2Scan", *IWSettings.RegKeys2Scan);
    ListToRegSections();
    ForgetUnreadSettings();
    return true;
  } catch (const std::exception&) {
    ForgetUnreadSettings();
    unread.Active = true;
    unread.FileName = fileName;
    unread.Base = unread.Seen = StoredOfRecord();
    ReportSettingsError(u"Error when reading settings from file:", fileName);
    return false;
  }
}

bool SettingsUnread() { return unread.Active; }

bool SaveSettings(const UnicodeString& fileName) {
  if (unread.Active && fileName == unread.FileName) {
    NoteChanges();
    // Gone since: nothing stored is left to keep, and the whole record is written.
    if (fw::os::FileExists(fileName)) {
      try {
        fw::TIniFile ini(fileName);
        const TStoredSettings file = ReadStored(ini);
        const TStoredSettings merged = Merged(file);
        WriteChanged(ini, file, merged);
        SetRecord(merged);
        RegSectionsToList();
        ForgetUnreadSettings();
        return true;
      } catch (const std::exception&) {
        ReportSettingsError(u"Error when saving settings to file:", fileName);
        return false;
      }
    }
  }
  try {
    fw::TIniFile ini(fileName);
    ini.WriteBool(kRegistry, u"DoRegistryScan", IWSettings.DoRegistryScan);
    ini.WriteBool(kRegistry, u"ScanAllSections", IWSettings.ScanAllSections);
    ini.WriteBool(kFiles, u"DoFileScan", IWSettings.DoFileScan);
    ini.WriteBool(kFiles, u"ScanAllHardDrives", IWSettings.ScanAllHardDrives);
    WriteList(ini, kFiles, u"Folders2Scan", *IWSettings.Folders2Scan);
    RegSectionsToList();
    WriteList(ini, kRegistry, u"RegKeys2Scan", *IWSettings.RegKeys2Scan);
    // The whole record is in the file now. Not before: when this save fails (a folder
    // where the file was, no right to its folder) whatever comes back in its place may
    // be the file the program never read.
    if (unread.Active && fileName == unread.FileName) ForgetUnreadSettings();
    return true;
  } catch (const std::exception&) {
    ReportSettingsError(u"Error when saving settings to file:", fileName);
    return false;
  }
}

bool LoadOrCreateSettings(const UnicodeString& fileName) {
  SetDefaultSettings();
  if (fw::os::FileExists(fileName))
    LoadSettings(fileName);
  else
    SaveSettings(fileName);
  return true;
}

// ---- Summary ------------------------------------------------------------------------------

void InitInfoRecord(TIWInfoRecord& info) { info = TIWInfoRecord{}; }

void CountChanges(TIWInfoRecord& info, const TIWRegChanges& regChanges, const TIWFileChanges& fileChanges) {
  for (const TIWRegChangeRecord& record : regChanges) {
    if (record.KeyChangeStatus == csAdded) ++info.RegKeysAdded;
    if (record.KeyChangeStatus == csDeleted) ++info.RegKeysDeleted;
    for (const TIWRegSingleValue& value : record.Values) {
      switch (value.ValueChangeStatus) {
        case csAdded: ++info.RegValuesAdded; break;
        case csDeleted: ++info.RegValuesDeleted; break;
        case csModified: ++info.RegValuesModified; break;
        default: break;
      }
    }
  }
  for (const TIWFileChangeRecord& record : fileChanges) {
    if (record.FolderChangeStatus == csAdded) ++info.FoldersAdded;
    if (record.FolderChangeStatus == csDeleted) ++info.FoldersDeleted;
    for (const TIWFileSingleData& file : record.Files) {
      switch (file.FileChangeStatus) {
        case csAdded: ++info.FilesAdded; break;
        case csDeleted: ++info.FilesDeleted; break;
        case csModified: ++info.FilesModified; break;
        default: break;
      }
    }
  }
}

void CountChanges() { CountChanges(InfoRecord, RegChanges, FileChanges); }

}  // namespace altrovo
