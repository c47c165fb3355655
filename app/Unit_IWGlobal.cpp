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
    return true;
  } catch (const std::exception&) {
    ReportSettingsError(u"Error when reading settings from file:", fileName);
    return false;
  }
}

bool SaveSettings(const UnicodeString& fileName) {
  try {
    fw::TIniFile ini(fileName);
    ini.WriteBool(kRegistry, u"DoRegistryScan", IWSettings.DoRegistryScan);
    ini.WriteBool(kRegistry, u"ScanAllSections", IWSettings.ScanAllSections);
    ini.WriteBool(kFiles, u"DoFileScan", IWSettings.DoFileScan);
    ini.WriteBool(kFiles, u"ScanAllHardDrives", IWSettings.ScanAllHardDrives);
    WriteList(ini, kFiles, u"Folders2Scan", *IWSettings.Folders2Scan);
    RegSectionsToList();
    WriteList(ini, kRegistry, u"RegKeys2Scan", *IWSettings.RegKeys2Scan);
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
