/*
 * Reads the Windows registry by two routes. The free functions resolve a path, open its key for
 * one query and close it again; TWexkitRegKeyReader keeps a key open, fetches values as raw bytes
 * and interprets them later. Both use the same type sets and the same conversions, so they read
 * equal data alike. The WOW64 mode belongs to the calling thread and counts only at the moment a
 * key is opened, so set it before that.
 */
#include "utility/WexkitRegistry.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "framework/rtl/StrUtils.h"
#include "framework/rtl/StringLists.h"
#include "framework/vcl/Win.h"
#include "utility/WexkitSysInfo.h"
#include "utility/WexkitWideStrings.h"

namespace wexkit {

namespace {

// Rows 0 to 6 hold the full names, rows 7 to 13 the short names of the same keys. RootName and
// RegPathBelowRoot search only the first seven and so answer full names, while RelativeKey
// searches them all; a new row must respect those bounds.
const TWexkitRootKey rootKeys[RootKeyCount] = {
    {HKEY_CLASSES_ROOT, u"HKEY_CLASSES_ROOT"},
    {HKEY_CURRENT_USER, u"HKEY_CURRENT_USER"},
    {HKEY_LOCAL_MACHINE, u"HKEY_LOCAL_MACHINE"},
    {HKEY_USERS, u"HKEY_USERS"},
    {HKEY_PERFORMANCE_DATA, u"HKEY_PERFORMANCE_DATA"},
    {HKEY_CURRENT_CONFIG, u"HKEY_CURRENT_CONFIG"},
    {HKEY_DYN_DATA, u"HKEY_DYN_DATA"},
    {HKEY_CLASSES_ROOT, u"HKCR"},
    {HKEY_CURRENT_USER, u"HKCU"},
    {HKEY_LOCAL_MACHINE, u"HKLM"},
    {HKEY_USERS, u"HKUS"},
    {HKEY_PERFORMANCE_DATA, u"HKPD"},
    {HKEY_CURRENT_CONFIG, u"HKCC"},
    {HKEY_DYN_DATA, u"HKDD"},
};

// Each thread starts at raDefault, and a change in one thread leaves the keys opened by others
// alone.
thread_local TWexkitRegWOW64Access accessMode = raDefault;
// -1 not tested yet, else 0 / 1.
std::atomic<int> is64BitWindows{-1};

using TypeSet = fw::Cardinal;  // bit n: type n accepted
// Types 3, 4 and 11 give 8 + 16 + 2048, that is 0x818. A type number must be below the width of
// TypeSet, or the shift is undefined.
constexpr TypeSet Types(std::initializer_list<fw::Cardinal> types) {
  TypeSet set = 0;
  for (fw::Cardinal t : types) set |= TypeSet{1} << t;
  return set;
}
// The bound is tested first because a stored type can be any 32-bit number. With the set 0x818,
// type 4 shifts it to 0x81, whose low bit accepts; type 1 gives 0x40C and is refused.
bool Accepts(TypeSet set, DWORD type) { return type <= 15 && (set >> type) & 1; }

const wchar_t* W(const fw::UnicodeString& s) { return reinterpret_cast<const wchar_t*>(s.c_str()); }

fw::UnicodeString RootName(TRegKey root) {
  for (int i = 0; i < 7; ++i)
    if (rootKeys[i].Key == root) return rootKeys[i].Name;
  return fw::Format(u"$%.8x", {static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(root))});
}

// The key path below root: one leading backslash is passed over, and a root name with
// its backslash is taken off (it must name root). Every operation resolves a path once,
// so existence tests and reads open the same key.
fw::UnicodeString RelativeKey(TRegKey root, const fw::UnicodeString& key) {
  const size_t start = !key.empty() && key[0] == u'\\' ? 1 : 0;
  const std::u16string_view rest = std::u16string_view(key).substr(start);
  // The comparison is case-sensitive and needs a backslash after the name. Below
  // HKEY_LOCAL_MACHINE, "\HKLM\Software" becomes "Software", "HKLM" alone stays a key name, and
  // "HKCU\Software" throws.
  for (const auto& entry : rootKeys) {
    const std::u16string_view name = entry.Name;
    if (rest.size() > name.size() && rest.substr(0, name.size()) == name && rest[name.size()] == u'\\') {
      if (entry.Key != root) throw EWexkitRegistryError(u"\"%s\" does not match RootKey", {key});
      return fw::UnicodeString(rest.substr(name.size() + 1));
    }
  }
  return fw::UnicodeString(rest);
}

REGSAM ViewFlag() {
  if (accessMode == raDefault) return 0;
  // Two threads that both find -1 run the test twice and store the same answer, so no lock is
  // needed.
  int wide = is64BitWindows.load();
  if (wide < 0) {
    wide = Is64BitWindows() ? 1 : 0;
    is64BitWindows.store(wide);
  }
  if (!wide) return 0;
  return accessMode == ra32Key ? KEY_WOW64_32KEY : KEY_WOW64_64KEY;
}

// An open key, closed when it leaves scope.
class OpenKey {
 public:
  // A failed opening leaves a null key instead of throwing: existence tests turn it into false,
  // ValueReader and GetNames into an exception.
  OpenKey(TRegKey root, const fw::UnicodeString& relativeKey) {
    if (RegOpenKeyExW(root, W(relativeKey), 0, KEY_READ | ViewFlag(), &key_) != ERROR_SUCCESS) key_ = nullptr;
  }
  ~OpenKey() {
    if (key_) RegCloseKey(key_);
  }
  OpenKey(const OpenKey&) = delete;
  OpenKey& operator=(const OpenKey&) = delete;
  explicit operator bool() const { return key_ != nullptr; }
  HKEY Get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

// What a typed read needs: the opened key and the names for its messages.
class ValueReader {
 public:
  ValueReader(TRegKey root, const fw::UnicodeString& key, const fw::UnicodeString& name)
      : root_(root), key_(RelativeKey(root, key)), name_(name), open_(root, key_) {
    if (!open_) throw EWexkitRegistryError(u"Unable to open key \"%s\\%s\" for read", {RootName(root_), key_});
  }
  // Type and size of the value.
  void Query(DWORD& type, DWORD& size) {
    if (RegQueryValueExW(open_.Get(), W(name_), nullptr, &type, nullptr, &size) != ERROR_SUCCESS) AccessError();
  }
  // The data into buffer; answers the bytes read.
  DWORD Read(void* buffer, DWORD size) {
    // size goes in as the buffer's capacity and comes back as the bytes read. A value that outgrew
    // the buffer since Query ends in AccessError.
    if (RegQueryValueExW(open_.Get(), W(name_), nullptr, nullptr, static_cast<BYTE*>(buffer), &size) != ERROR_SUCCESS)
      AccessError();
    return size;
  }
  [[noreturn]] void AccessError() {
    throw EWexkitRegistryError(u"Unable to open key \"%s\\%s\" and access value \"%s\"", {RootName(root_), key_, name_});
  }
  [[noreturn]] void KindError() {
    throw EWexkitRegistryError(u"\"%s\\%s\\%s\" is of wrong kind or size", {RootName(root_), key_, name_});
  }

 private:
  TRegKey root_;
  fw::UnicodeString key_;
  fw::UnicodeString name_;
  // Must stay declared after key_: members are initialised in the order of declaration, and this
  // one is opened from key_.
  OpenKey open_;
};

DWORD ReadCore(TRegKey root, const fw::UnicodeString& key, const fw::UnicodeString& name, TypeSet accepted,
               void* buffer, fw::Cardinal bufferSize) {
  ValueReader reader(root, key, name);
  DWORD type = 0, size = 0;
  reader.Query(type, size);
  if (!Accepts(accepted, type) || size > bufferSize) reader.KindError();
  return reader.Read(buffer, size);
}

// String data as text: size div 2 code units without the last one (the terminator, or,
// in data stored without one, the last character).
fw::UnicodeString TextOfData(const void* data, size_t size) {
  const size_t count = size / 2;
  // Also keeps count - 1 from wrapping below zero. "ab" with its terminator is 6 bytes, so 3 units
  // of which 2 are kept; 7 bytes give the same text.
  if (count == 0) return {};
  fw::UnicodeString text(count - 1, u'\0');
  std::memcpy(text.data(), data, (count - 1) * 2);
  return text;
}

fw::UnicodeString ReadText(TRegKey root, const fw::UnicodeString& key, const fw::UnicodeString& name, TypeSet accepted) {
  ValueReader reader(root, key, name);
  DWORD type = 0, size = 0;
  reader.Query(type, size);
  if (!Accepts(accepted, type)) reader.KindError();
  // Room for every byte: an odd size has a last byte that makes no whole unit.
  std::vector<char16_t> units((size + 1) / 2 + 1, u'\0');
  // The system may report a terminator it added to a text stored without one; the text
  // is the data as stored (or less, should the value have shrunk meanwhile).
  size = std::min(size, reader.Read(units.data(), size));
  return TextOfData(units.data(), size);
}

// The strings of a multi-string's text up to the first empty one, into list.
void SplitMultiSz(const fw::UnicodeString& text, fw::TStrings& list) {
  TStringsUpdateScope update(list);
  list.Clear();
  size_t pos = 0;
  // TextOfData has dropped one unit already: "a" and "b", stored as a 0 b 0 0, arrive as a 0 b 0.
  // The loop adds "a" from 0 and "b" from 2, then ends with pos at 4.
  while (pos < text.size()) {
    size_t end = text.find(u'\0', pos);
    if (end == fw::UnicodeString::npos) end = text.size();
    if (end == pos) break;  // the empty string ends the list
    list.Add(text.substr(pos, end - pos));
    pos = end + 1;
  }
}

// Up to 8 bytes of integer data, zero-extended; the low 32 bits.
fw::Cardinal DwordOfData(const fw::Byte* data, size_t size) {
  fw::UInt64 value = 0;
  // Goes from the last byte to the first, since the data is little-endian: 78 56 34 12 gives
  // 0x12345678, and no data gives 0. The upper half of a longer number is lost in the cast.
  for (size_t i = std::min<size_t>(size, 8); i-- > 0;) value = value << 8 | data[i];
  return static_cast<fw::Cardinal>(value);
}

const TypeSet kStringTypes = Types({RegSz, RegExpandSz, RegBinary});
// Plain strings are accepted too and become a list of one entry, whereas kStringTypes refuses a
// multi-string.
const TypeSet kMultiSzTypes = Types({RegSz, RegExpandSz, RegBinary, RegMultiSz});
const TypeSet kIntegerTypes = Types({RegBinary, RegDword, RegQword});

bool QueryValue(TRegKey root, const fw::UnicodeString& key, const fw::UnicodeString& name, DWORD* type, DWORD* size) {
  OpenKey open(root, RelativeKey(root, key));
  return open && RegQueryValueExW(open.Get(), W(name), nullptr, type, nullptr, size) == ERROR_SUCCESS;
}

enum class NameKind { SubKeys, Values };

bool GetNames(TRegKey root, const fw::UnicodeString& key, fw::TStrings& list, NameKind kind) {
  TStringsUpdateScope update(list);
  // Emptied before anything can fail, so no old names remain when the call throws or answers
  // false.
  list.Clear();
  const fw::UnicodeString relative = RelativeKey(root, key);
  OpenKey open(root, relative);
  if (!open) throw EWexkitRegistryError(u"Unable to open key \"%s\\%s\" for read", {RootName(root), relative});
  DWORD subKeys = 0, maxSubKeyLen = 0, values = 0, maxValueNameLen = 0;
  if (RegQueryInfoKeyW(open.Get(), nullptr, nullptr, nullptr, &subKeys, &maxSubKeyLen, nullptr, &values,
                       &maxValueNameLen, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
    return false;
  const DWORD count = kind == NameKind::SubKeys ? subKeys : values;
  std::vector<wchar_t> name((kind == NameKind::SubKeys ? maxSubKeyLen : maxValueNameLen) + 1);
  for (DWORD i = 0; i < count; ++i) {
    // Goes in as the capacity with the terminator and comes back as the length without it. Unless
    // it is set anew, a short name would shrink the room for the next one.
    DWORD len = static_cast<DWORD>(name.size());
    const LONG rc = kind == NameKind::SubKeys
                        ? RegEnumKeyExW(open.Get(), i, name.data(), &len, nullptr, nullptr, nullptr, nullptr)
                        : RegEnumValueW(open.Get(), i, name.data(), &len, nullptr, nullptr, nullptr, nullptr);
    // The key may have changed since it was counted: an index that fails is skipped.
    if (rc != ERROR_SUCCESS) continue;
    list.Add(fw::UnicodeString(name.data(), name.data() + len));
  }
  return true;
}

}  // namespace

const TWexkitRootKey* RootKeys() { return rootKeys; }

TWexkitRegWOW64Access RegGetWOW64AccessMode() { return accessMode; }
void RegSetWOW64AccessMode(TWexkitRegWOW64Access mode) { accessMode = mode; }

bool RegKeyExists(TRegKey root, const fw::UnicodeString& key) {
  return static_cast<bool>(OpenKey(root, RelativeKey(root, key)));
}

bool RegValueExists(TRegKey root, const fw::UnicodeString& key, const fw::UnicodeString& name) {
  return QueryValue(root, key, name, nullptr, nullptr);
}

bool RegGetKeyNames(TRegKey root, const fw::UnicodeString& key, fw::TStrings& list) {
  return GetNames(root, key, list, NameKind::SubKeys);
}

bool RegGetValueNames(TRegKey root, const fw::UnicodeString& key, fw::TStrings& list) {
  return GetNames(root, key, list, NameKind::Values);
}

bool RegGetDataType(TRegKey root, const fw::UnicodeString& key, const fw::UnicodeString& name, fw::Cardinal& dataType) {
  // A false answer leaves 0 here, which RegReadDWORD relies on.
  dataType = 0;
  DWORD type = 0;
  if (!QueryValue(root, key, name, &type, nullptr)) return false;
  dataType = type;
  return true;
}

bool RegGetDataSize(TRegKey root, const fw::UnicodeString& key, const fw::UnicodeString& name, fw::Cardinal& dataSize) {
  dataSize = 0;
  DWORD size = 0;
  if (!QueryValue(root, key, name, nullptr, &size)) return false;
  dataSize = size;
  return true;
}

fw::UnicodeString RegReadString(TRegKey root, const fw::UnicodeString& key, const fw::UnicodeString& name) {
  return ReadText(root, key, name, kStringTypes);
}

void RegReadMultiSz(TRegKey root, const fw::UnicodeString& key, const fw::UnicodeString& name, fw::TStrings& list) {
  // The text is read before SplitMultiSz clears the list, so a read that throws leaves the old
  // strings in place.
  SplitMultiSz(ReadText(root, key, name, kMultiSzTypes), list);
}

fw::Cardinal RegReadDWORD(TRegKey root, const fw::UnicodeString& key, const fw::UnicodeString& name) {
  fw::Cardinal type = 0;
  // The result may be ignored: a failure leaves type at 0, and ReadCore then meets the missing key
  // or value and throws the fitting message.
  RegGetDataType(root, key, name, type);
  if (type == RegSz || type == RegExpandSz)
    return static_cast<fw::Cardinal>(fw::StrToInt64(RegReadString(root, key, name)));
  fw::Byte data[8] = {};
  const DWORD size = ReadCore(root, key, name, kIntegerTypes, data, sizeof data);
  return DwordOfData(data, size);
}

fw::Cardinal RegReadBinary(TRegKey root, const fw::UnicodeString& key, const fw::UnicodeString& name, void* buffer,
                           fw::Cardinal bufferSize) {
  // Type 0 and types above 11 are not in the set and end in KindError.
  return ReadCore(root, key, name, Types({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}), buffer, bufferSize);
}

fw::UnicodeString RegPathBelowRoot(TRegKey root, const fw::UnicodeString& key) {
  // HKEY_LOCAL_MACHINE and "Software" give "HKEY_LOCAL_MACHINE\Software", which RelativeKey can
  // take apart again. A root outside the table adds nothing.
  for (int i = 0; i < 7; ++i)
    if (rootKeys[i].Key == root) return fw::UnicodeString(rootKeys[i].Name) + u"\\" + key;
  return key;
}

// ---- TWexkitRegKeyReader --------------------------------------------------------------------

TWexkitRegKeyReader::TWexkitRegKeyReader(TRegKey root, const fw::UnicodeString& key)
    : root_(root), path_(RelativeKey(root, key)) {
  // A key that cannot be opened is no exception here: key_ stays null, and QueryInfo and GetValue
  // answer false.
  if (RegOpenKeyExW(root, W(path_), 0, KEY_READ | ViewFlag(), &key_) != ERROR_SUCCESS) key_ = nullptr;
}

// Opens name below the parent's handle without passing it through RelativeKey, so it must not
// carry a root name. The new handle is its own, and the parent may be closed first.
TWexkitRegKeyReader::TWexkitRegKeyReader(const TWexkitRegKeyReader& parent, const fw::UnicodeString& name)
    : root_(parent.root_), path_(parent.path_.empty() ? name : parent.path_ + u"\\" + name) {
  if (!parent.key_ || RegOpenKeyExW(parent.key_, W(name), 0, KEY_READ | ViewFlag(), &key_) != ERROR_SUCCESS)
    key_ = nullptr;
}

TWexkitRegKeyReader::~TWexkitRegKeyReader() {
  if (key_) RegCloseKey(key_);
}

bool TWexkitRegKeyReader::QueryInfo() {
  // Below 0 means not asked yet, 0 failed, 1 succeeded. The counts are taken once: this reader
  // neither repeats a failed query nor makes room for entries added later.
  if (info_ < 0) {
    DWORD subKeys = 0, maxSubKeyLen = 0, values = 0, maxValueNameLen = 0, maxValueLen = 0;
    info_ = key_ && RegQueryInfoKeyW(key_, nullptr, nullptr, nullptr, &subKeys, &maxSubKeyLen, nullptr, &values,
                                     &maxValueNameLen, &maxValueLen, nullptr, nullptr) == ERROR_SUCCESS;
    subKeys_ = subKeys;
    maxSubKeyLen_ = maxSubKeyLen;
    values_ = values;
    maxValueNameLen_ = maxValueNameLen;
    maxValueLen_ = maxValueLen;
  }
  return info_ == 1;
}

bool TWexkitRegKeyReader::GetKeyNames(std::vector<fw::UnicodeString>& names) {
  names.clear();
  if (!QueryInfo()) return false;
  names.reserve(subKeys_);
  std::vector<wchar_t> name(maxSubKeyLen_ + 1);
  for (DWORD i = 0; i < subKeys_; ++i) {
    DWORD len = static_cast<DWORD>(name.size());
    if (RegEnumKeyExW(key_, i, name.data(), &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) continue;
    names.emplace_back(reinterpret_cast<const char16_t*>(name.data()), len);
  }
  return true;
}

bool TWexkitRegKeyReader::GetValues(std::vector<TWexkitRegValue>& values) {
  values.clear();
  if (!QueryInfo()) return false;
  values.reserve(values_);
  // Names of values are at most 16,383 characters; data has no bound but the largest
  // value's size, which may have grown since the count.
  constexpr DWORD kLongestName = 16383;
  std::vector<wchar_t> name(std::min<DWORD>(maxValueNameLen_, kLongestName) + 1);
  // At least one byte, because an empty vector may give a null pointer, which asks for the size
  // without reading the data.
  std::vector<fw::Byte> data(std::max<DWORD>(maxValueLen_, 1));
  for (DWORD i = 0; i < values_; ++i) {
    LONG rc = ERROR_MORE_DATA;
    DWORD len = 0, type = 0, size = 0;
    // Every try sets len and size again, since the call before has overwritten both. A value that
    // still fails after four tries is left out.
    for (int attempt = 0; attempt < 4 && rc == ERROR_MORE_DATA; ++attempt) {
      len = static_cast<DWORD>(name.size());
      size = static_cast<DWORD>(data.size());
      rc = RegEnumValueW(key_, i, name.data(), &len, nullptr, &type, data.data(), &size);
      if (rc == ERROR_MORE_DATA) {
        // Either the name or the data outgrew its buffer since the count.
        name.resize(kLongestName + 1);
        if (size > data.size()) data.resize(size);
      }
    }
    if (rc != ERROR_SUCCESS) continue;
    TWexkitRegValue& value = values.emplace_back();
    value.Name.assign(reinterpret_cast<const char16_t*>(name.data()), len);
    value.Type = type;
    // The buffer serves all values in turn and can be longer than this one, so only the bytes just
    // read are copied.
    value.Data.assign(data.begin(), data.begin() + size);
  }
  return true;
}

bool TWexkitRegKeyReader::GetValue(const fw::UnicodeString& name, TWexkitRegValue& value) {
  // Every false answer comes before value is assigned, so the caller's record keeps its contents.
  if (!key_) return false;
  DWORD type = 0, size = 0;
  LONG rc = RegQueryValueExW(key_, W(name), nullptr, &type, nullptr, &size);
  std::vector<fw::Byte> data;
  // The value may grow between the size and the read.
  for (int attempt = 0; attempt < 4 && rc == ERROR_SUCCESS; ++attempt) {
    data.resize(std::max<DWORD>(size, 1));
    size = static_cast<DWORD>(data.size());
    rc = RegQueryValueExW(key_, W(name), nullptr, &type, data.data(), &size);
    if (rc != ERROR_MORE_DATA) break;
    rc = ERROR_SUCCESS;
  }
  if (rc != ERROR_SUCCESS) return false;
  value.Name = name;
  value.Type = type;
  data.resize(size);
  value.Data = std::move(data);
  return true;
}

void TWexkitRegKeyReader::KindError(const TWexkitRegValue& value) const {
  throw EWexkitRegistryError(u"\"%s\\%s\\%s\" is of wrong kind or size", {RootName(root_), path_, value.Name});
}

// Works on bytes fetched earlier and does not touch the registry, so later changes to the key do
// not show.
fw::UnicodeString TWexkitRegKeyReader::ReadString(const TWexkitRegValue& value) const {
  if (!Accepts(kStringTypes, value.Type)) KindError(value);
  return TextOfData(value.Data.data(), value.Data.size());
}

void TWexkitRegKeyReader::ReadMultiSz(const TWexkitRegValue& value, fw::TStrings& list) const {
  if (!Accepts(kMultiSzTypes, value.Type)) KindError(value);
  SplitMultiSz(TextOfData(value.Data.data(), value.Data.size()), list);
}

fw::Cardinal TWexkitRegKeyReader::ReadDWORD(const TWexkitRegValue& value) const {
  if (value.Type == RegSz || value.Type == RegExpandSz) return static_cast<fw::Cardinal>(fw::StrToInt64(ReadString(value)));
  // DwordOfData would silently use the first eight bytes of longer data, so the size is refused
  // here.
  if (!Accepts(kIntegerTypes, value.Type) || value.Data.size() > 8) KindError(value);
  return DwordOfData(value.Data.data(), value.Data.size());
}

}  // namespace wexkit
