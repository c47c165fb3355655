// Read-only access to the Windows registry: existence of keys and values, names of
// sub-keys and values, type and size of a value, typed reads. Every call opens the key
// for reading, does one job and closes the key again. Windows only.
//
// A key path may begin with one backslash and with the name of a root followed by a
// backslash ("HKEY_CURRENT_USER\Software", "HKCU\Software", exact case); such a root must
// be the root handle passed, else ""<path>" does not match RootKey" is raised.
#pragma once

#include "utility/WexkitBase.h"

struct HKEY__;

namespace fw {
class TStrings;
}

namespace wexkit {

using TRegKey = HKEY__*;

class EWexkitRegistryError : public EWexkitError {
 public:
  using EWexkitError::EWexkitError;
};

struct TWexkitRootKey {
  TRegKey Key;
  const char16_t* Name;
};
inline constexpr int RootKeyCount = 14;
// The seven predefined roots by their long names, then the same seven by short names.
const TWexkitRootKey* RootKeys();

// Registry type codes.
enum : fw::Cardinal {
  RegNone = 0,
  RegSz = 1,
  RegExpandSz = 2,
  RegBinary = 3,
  RegDword = 4,
  RegDwordBigEndian = 5,
  RegLink = 6,
  RegMultiSz = 7,
  RegQword = 11,
};

// The registry view a thread reads: on 64-bit Windows native and 64-bit read the 64-bit
// view, 32-bit the 32-bit view; default (every thread's start) reads the process's own.
enum TWexkitRegWOW64Access : fw::Byte { raDefault, raNative, ra32Key, ra64Key };
TWexkitRegWOW64Access RegGetWOW64AccessMode();
void RegSetWOW64AccessMode(TWexkitRegWOW64Access mode);

// False for a key that cannot be opened, a missing value and the like; never raise for those.
bool RegKeyExists(TRegKey root, const fw::UnicodeString& key);
bool RegValueExists(TRegKey root, const fw::UnicodeString& key, const fw::UnicodeString& name);
// Empty list and fill it with the names of the key's direct sub-keys / values, in the
// registry's order; raise when the key cannot be opened, answer false (list empty) when
// its information cannot be queried.
bool RegGetKeyNames(TRegKey root, const fw::UnicodeString& key, fw::TStrings& list);
bool RegGetValueNames(TRegKey root, const fw::UnicodeString& key, fw::TStrings& list);
// dataType / dataSize are set to 0 first.
bool RegGetDataType(TRegKey root, const fw::UnicodeString& key, const fw::UnicodeString& name, fw::Cardinal& dataType);
bool RegGetDataSize(TRegKey root, const fw::UnicodeString& key, const fw::UnicodeString& name, fw::Cardinal& dataSize);

// Typed reads raise EWexkitRegistryError when the key cannot be opened, the value cannot
// be read, or it is of a kind or size the read does not take.
// REG_SZ, REG_EXPAND_SZ or REG_BINARY data as text, without its last unit (the terminator).
fw::UnicodeString RegReadString(TRegKey root, const fw::UnicodeString& key, const fw::UnicodeString& name);
// REG_MULTI_SZ (or any text value) into list: the strings up to the first empty one.
void RegReadMultiSz(TRegKey root, const fw::UnicodeString& key, const fw::UnicodeString& name, fw::TStrings& list);
// Text values as decimal numbers (EConvertError when not one); REG_BINARY, REG_DWORD and
// REG_QWORD data of up to 8 bytes, zero-extended; the low 32 bits.
fw::Cardinal RegReadDWORD(TRegKey root, const fw::UnicodeString& key, const fw::UnicodeString& name);
// Any type but REG_NONE that fits the buffer; answers the bytes copied.
fw::Cardinal RegReadBinary(TRegKey root, const fw::UnicodeString& key, const fw::UnicodeString& name, void* buffer,
                           fw::Cardinal bufferSize);

}  // namespace wexkit
