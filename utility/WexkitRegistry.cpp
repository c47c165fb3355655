#include "utility/WexkitRegistry.h"

#include <algorithm>
#include <atomic>
#include <vector>

#include "framework/rtl/StrUtils.h"
#include "framework/rtl/StringLists.h"
#include "framework/vcl/Win.h"
#include "utility/WexkitSysInfo.h"
#include "utility/WexkitWideStrings.h"

namespace wexkit {

namespace {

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

thread_local TWexkitRegWOW64Access accessMode = raDefault;
// -1 not tested yet, else 0 / 1.
std::atomic<int> is64BitWindows{-1};

using TypeSet = fw::Cardinal;  // bit n: type n accepted
constexpr TypeSet Types(std::initializer_list<fw::Cardinal> types) {
  TypeSet set = 0;
  for (fw::Cardinal t : types) set |= TypeSet{1} << t;
  return set;
}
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
  const size_t count = size / 2;
  if (count == 0) return {};
  // The last unit is the terminator (or, without one, the last character).
  return fw::UnicodeString(units.data(), count - 1);
}

bool QueryValue(TRegKey root, const fw::UnicodeString& key, const fw::UnicodeString& name, DWORD* type, DWORD* size) {
  OpenKey open(root, RelativeKey(root, key));
  return open && RegQueryValueExW(open.Get(), W(name), nullptr, type, nullptr, size) == ERROR_SUCCESS;
}

enum class NameKind { SubKeys, Values };

bool GetNames(TRegKey root, const fw::UnicodeString& key, fw::TStrings& list, NameKind kind) {
  TStringsUpdateScope update(list);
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
  return ReadText(root, key, name, Types({RegSz, RegExpandSz, RegBinary}));
}

void RegReadMultiSz(TRegKey root, const fw::UnicodeString& key, const fw::UnicodeString& name, fw::TStrings& list) {
  const fw::UnicodeString text = ReadText(root, key, name, Types({RegSz, RegExpandSz, RegBinary, RegMultiSz}));
  TStringsUpdateScope update(list);
  list.Clear();
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find(u'\0', pos);
    if (end == fw::UnicodeString::npos) end = text.size();
    if (end == pos) break;  // the empty string ends the list
    list.Add(text.substr(pos, end - pos));
    pos = end + 1;
  }
}

fw::Cardinal RegReadDWORD(TRegKey root, const fw::UnicodeString& key, const fw::UnicodeString& name) {
  fw::Cardinal type = 0;
  RegGetDataType(root, key, name, type);
  fw::UInt64 value = 0;
  if (type == RegSz || type == RegExpandSz) {
    value = static_cast<fw::UInt64>(fw::StrToInt64(RegReadString(root, key, name)));
  } else {
    fw::Byte data[8] = {};
    ReadCore(root, key, name, Types({RegBinary, RegDword, RegQword}), data, sizeof data);
    for (int i = 7; i >= 0; --i) value = value << 8 | data[i];
  }
  return static_cast<fw::Cardinal>(value);
}

fw::Cardinal RegReadBinary(TRegKey root, const fw::UnicodeString& key, const fw::UnicodeString& name, void* buffer,
                           fw::Cardinal bufferSize) {
  return ReadCore(root, key, name, Types({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}), buffer, bufferSize);
}

}  // namespace wexkit
