/*
 * Reads the Windows registry through one open key at a time. A path is first resolved against the
 * open key or the root; values are read from the open key, or from the root key when none is open.
 * Opening another key or changing the root closes the current one, so at most one opened key is
 * held between calls.
 */
#include "framework/vcl/Registry.h"

#include "framework/vcl/Win.h"

namespace fw {

namespace {

const wchar_t* W(const UnicodeString& s) { return reinterpret_cast<const wchar_t*>(s.c_str()); }

}  // namespace

TRegistry::TRegistry() : rootKey_(HKEY_CURRENT_USER) {}

TRegistry::~TRegistry() { CloseKey(); }

void TRegistry::SetRootKey(HKEY__* root) {
  CloseKey();
  rootKey_ = root;
}

HKEY__* TRegistry::BaseKey(const UnicodeString& key, UnicodeString& relative) const {
  if (!key.empty() && key[0] == u'\\') {
    relative = key.substr(1);
    return rootKey_;
  }
  relative = key;
  return currentKey_ ? currentKey_ : rootKey_;
}

bool TRegistry::KeyExists(const UnicodeString& key) {
  UnicodeString relative;
  HKEY base = BaseKey(key, relative);
  HKEY opened = nullptr;
  if (RegOpenKeyExW(base, W(relative), 0, KEY_READ, &opened) != ERROR_SUCCESS) return false;
  RegCloseKey(opened);
  return true;
}

bool TRegistry::OpenKeyReadOnly(const UnicodeString& key) {
  UnicodeString relative;
  HKEY base = BaseKey(key, relative);
  HKEY opened = nullptr;
  if (RegOpenKeyExW(base, W(relative), 0, KEY_READ, &opened) != ERROR_SUCCESS) return false;
  // With "Software" open, "Foo" gives the path "Software\Foo" and "\Foo" gives "Foo". The new
  // handle and the path are both worked out before CloseKey, since base may be the key being
  // closed and CloseKey clears currentPath_.
  const bool absolute = base == rootKey_;
  UnicodeString path = absolute ? relative : currentPath_ + u"\\" + relative;
  CloseKey();
  currentKey_ = opened;
  currentPath_ = std::move(path);
  return true;
}

void TRegistry::CloseKey() {
  if (currentKey_) RegCloseKey(currentKey_);
  currentKey_ = nullptr;
  currentPath_.clear();
}

bool TRegistry::ValueExists(const UnicodeString& name) {
  HKEY key = currentKey_ ? currentKey_ : rootKey_;
  return RegQueryValueExW(key, W(name), nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

int TRegistry::ReadBinaryData(const UnicodeString& name, void* buffer, int bufferSize) {
  HKEY key = currentKey_ ? currentKey_ : rootKey_;
  DWORD type = 0, size = 0;
  if (RegQueryValueExW(key, W(name), nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
    throw ERegistryException(u"Failed to get data for '" + name + u"'");
  // A negative bufferSize is refused before the cast, which would turn it into a huge limit.
  if (type == REG_SZ || type == REG_EXPAND_SZ || type == REG_DWORD || bufferSize < 0 ||
      size > static_cast<DWORD>(bufferSize))
    throw ERegistryException(u"Invalid data type for '" + name + u"'");
  // size goes in as the room to fill and comes out as the bytes written.
  if (RegQueryValueExW(key, W(name), nullptr, &type, static_cast<BYTE*>(buffer), &size) != ERROR_SUCCESS)
    throw ERegistryException(u"Failed to get data for '" + name + u"'");
  return static_cast<int>(size);
}

}  // namespace fw
