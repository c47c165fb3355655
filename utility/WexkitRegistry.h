// Read-only access to the Windows registry: existence of keys and values, names of
// sub-keys and values, type and size of a value, typed reads. Every call opens the key
// for reading, does one job and closes the key again. A whole key is read with a key
// reader instead (TWexkitRegKeyReader): opened once, one call per value and sub-key.
// Windows only.
//
// A key path may begin with one backslash and with the name of a root followed by a
// backslash ("HKEY_CURRENT_USER\Software", "HKCU\Software", exact case); such a root must
// be the root handle passed, else ""<path>" does not match RootKey" is raised.
#pragma once

#include <vector>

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

// The path that the operations above read as key below root exactly as it stands: the
// root's long name and a backslash in front, so that a key whose first name looks like a
// root's ("HKCU\Sub", "HKLM\Sub" below HKEY_CURRENT_USER) is never taken for a root
// prefix. key itself for a handle that is not one of the seven predefined roots.
fw::UnicodeString RegPathBelowRoot(TRegKey root, const fw::UnicodeString& key);

// ---- Reading a whole key ------------------------------------------------------------------

// A value as the registry holds it: its name, type code and data.
struct TWexkitRegValue {
  fw::UnicodeString Name;
  fw::Cardinal Type = 0;
  std::vector<fw::Byte> Data;
};

// A key opened once for reading while its values and sub-keys are read: one information
// query, then one call per value (its type and data come with its name) and one per
// sub-key name, where the operations above open the key again for each job. Sub-keys are
// opened below the open key by their names exactly as enumerated. The view is the
// thread's, as above. The key is closed when the reader goes.
class TWexkitRegKeyReader {
 public:
  // Opens key below root, the path resolved as by the operations above (a root name that
  // is not root's raises ""%s" does not match RootKey"). Not open when the key cannot be
  // opened for reading.
  TWexkitRegKeyReader(TRegKey root, const fw::UnicodeString& key);
  // Opens the direct sub-key of parent named name. Not open when parent is not, or the
  // sub-key cannot be opened.
  TWexkitRegKeyReader(const TWexkitRegKeyReader& parent, const fw::UnicodeString& name);
  ~TWexkitRegKeyReader();
  TWexkitRegKeyReader(const TWexkitRegKeyReader&) = delete;
  TWexkitRegKeyReader& operator=(const TWexkitRegKeyReader&) = delete;

  bool IsOpen() const { return key_ != nullptr; }
  // The key's path below its root, without a root prefix.
  const fw::UnicodeString& Path() const { return path_; }

  // The names of the direct sub-keys / every value with its type and data, in the
  // registry's order (the list emptied first). False, with the list empty, when the key's
  // counts cannot be queried (asked once per reader) or the key is not open. An index that
  // fails because the key changed meanwhile is skipped.
  bool GetKeyNames(std::vector<fw::UnicodeString>& names);
  bool GetValues(std::vector<TWexkitRegValue>& values);
  // One value by its name (the registry's comparison of names); false when it cannot be
  // queried.
  bool GetValue(const fw::UnicodeString& name, TWexkitRegValue& value);

  // The typed reads of a value read above, by the rules of RegReadString, RegReadMultiSz
  // and RegReadDWORD and with their errors.
  fw::UnicodeString ReadString(const TWexkitRegValue& value) const;
  void ReadMultiSz(const TWexkitRegValue& value, fw::TStrings& list) const;
  fw::Cardinal ReadDWORD(const TWexkitRegValue& value) const;

 private:
  bool QueryInfo();
  [[noreturn]] void KindError(const TWexkitRegValue& value) const;

  TRegKey root_;
  fw::UnicodeString path_;
  HKEY__* key_ = nullptr;
  int info_ = -1;  // -1 not asked yet, 0 failed, 1 known
  fw::Cardinal subKeys_ = 0, maxSubKeyLen_ = 0, values_ = 0, maxValueNameLen_ = 0, maxValueLen_ = 0;
};

}  // namespace wexkit
