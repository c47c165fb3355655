// The registry scans. Each key is opened once through the registry read layer's key
// reader while its values and sub-keys are read: one call per value brings its name, type
// and data together, and sub-keys are opened below their open parent by the names the
// registry gave, so that no key name is ever taken for a root prefix. What the scan
// records and logs is what reading every value and key by its path would give.
#include <optional>
#include <vector>

#include "app/Unit_RegistryCompare.h"
#include "app/VistrelUserLog.h"
#include "framework/rtl/StrUtils.h"
#include "framework/rtl/StringLists.h"
#include "utility/WexkitRegistry.h"

namespace altrovo {

namespace {

using wexkit::TRegKey;
using wexkit::TWexkitRegKeyReader;
using wexkit::TWexkitRegValue;

void LogFramed(const UnicodeString& text) {
  LogMessage(u"");
  LogMessage(text);
  LogMessage(u"");
}

UnicodeString SubPath(const UnicodeString& path, const UnicodeString& name) {
  return path.empty() ? name : path + u"\\" + name;
}

// The key's reader, opened by the key's path below its root (read as it stands).
std::optional<TWexkitRegKeyReader> OpenKeyOf(const TIWRegKey& key, const UnicodeString& rootName) {
  const TRegKey root = RootKeyFromName(rootName);
  try {
    return std::optional<TWexkitRegKeyReader>(std::in_place, root, wexkit::RegPathBelowRoot(root, key.Path));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The values of the key as enumerated (the registry's order); empty when the key's
// counts cannot be queried, which is logged.
std::vector<TWexkitRegValue> EnumerateValues(TWexkitRegKeyReader* reader, const TIWRegKey& key,
                                             const UnicodeString& rootName) {
  std::vector<TWexkitRegValue> values;
  try {
    if (!reader || !reader->GetValues(values))
      LogMessage(u"WexkitRegistry.RegGetValueNames(" + rootName + u", " + key.Path + u") = FALSE");
  } catch (const std::exception&) {
    values.clear();
    LogFramed(u"Exception in WexkitRegistry.RegGetValueNames(" + rootName + u", " + key.Path + u")");
  }
  return values;
}

// Builds or marks the key's value records by the names read (a new record takes its
// value's name); answers for each record the value read for it (none for a record whose
// value was not among them).
std::vector<TWexkitRegValue*> MarkValues(TIWRegKey& key, std::vector<TWexkitRegValue>& values, int pass) {
  std::vector<TWexkitRegValue*> read;
  if (values.empty()) {
    // Nothing else happens (in pass 1 the key's values keep their deleted mark).
    read.resize(key.Values.size(), nullptr);
    return read;
  }
  if (pass == 0) {
    key.Values.clear();
    key.ValueIndex.Reset();
    key.Values.reserve(values.size());
    read.reserve(values.size());
    for (TWexkitRegValue& value : values) {
      key.Values.emplace_back(std::move(value.Name), csDeleted);
      read.push_back(&value);
    }
    return read;
  }
  // The records of names not known yet are made room for at once: growing the array by
  // doubling would leave half of it unused in every key that gained a value.
  std::vector<int> found(values.size());
  std::size_t added = 0;
  for (std::size_t i = 0; i < values.size(); ++i) {
    found[i] = FindValue(key, values[i].Name);
    if (found[i] < 0) ++added;
  }
  if (added > 0) key.Values.reserve(key.Values.size() + added);
  read.resize(key.Values.size(), nullptr);
  for (std::size_t i = 0; i < values.size(); ++i) {
    TWexkitRegValue& value = values[i];
    // A name appended meanwhile may be the one looked for (names differing in case only).
    const int index = found[i] >= 0 ? found[i] : FindValue(key, value.Name);
    if (index >= 0) {
      key.Values[static_cast<std::size_t>(index)].ValueChangeStatus = csUnchanged;
      read[static_cast<std::size_t>(index)] = &value;
    } else {
      key.Values.emplace_back(std::move(value.Name), csAdded);
      read.push_back(&value);
    }
  }
  return read;
}

// Type, size and data of every value of the key into side, from the values read (read[i]
// for Values[i]). A record without one (a value of the first pass no longer enumerated) is
// looked up by its name, as a read by name would find it; one that cannot be found gets
// type 0 and size 0.
void FillValues(TIWRegKey& key, TWexkitRegKeyReader* reader, std::vector<TWexkitRegValue*>& read,
                const UnicodeString& rootName, int side) {
  const UnicodeString& path = key.Path;
  for (std::size_t i = 0; i < key.Values.size(); ++i) {
    ProcessPendingMessages();
    TIWRegSingleValue& value = key.Values[i];
    if (side == 1) value.SecondSideDropped = false;  // read again: compared again
    TWexkitRegValue* data = i < read.size() ? read[i] : nullptr;
    TWexkitRegValue lookedUp;
    if (!data && reader && reader->GetValue(value.ValueName, lookedUp)) data = &lookedUp;
    if (!data) {
      value.DataType[side] = 0;
      value.DataSize[side] = 0;
      continue;
    }
    value.DataType[side] = data->Type;
    value.DataSize[side] = static_cast<Cardinal>(data->Data.size());
    const Cardinal size = value.DataSize[side];
    const UnicodeString& name = value.ValueName;
    auto where = [&] { return rootName + u"\\" + path + u" value:" + name; };
    switch (value.DataType[side]) {
      case rtSz:
        if (size <= 1) break;
        try {
          value.ValStr[side] = reader->ReadString(*data);
        } catch (const std::exception&) {
          LogMessage(u"Exception in WexkitRegistry.RegReadString(" + where() + u")");
        }
        break;
      case rtDword:
        try {
          value.ValDWORD[side] = reader->ReadDWORD(*data);
        } catch (const std::exception&) {
          LogFramed(u"Exception in WexkitRegistry.RegReadDWORD(: " + where() + u")");
        }
        break;
      case rtMultiSz:
        try {
          auto lines = std::make_unique<fw::TStringList>();
          reader->ReadMultiSz(*data, *lines);
          value.ValMulti[side] = std::move(lines);
        } catch (const std::exception&) {
          LogFramed(u"Exception in WexkitRegistry.RegReadMultiSz(: " + where() + u")");
        }
        break;
      case rtExpandSz:
      case rtBinary:
      case rtResourceList:
      case rtFullResourceDescriptor:
      case rtResourceRequirementsList:
      case rtQword:
      case rtNone:
        // The bytes as stored, all of them.
        if (size != 0) value.ValBytes[side] = data->Data;
        break;
      default:
        value.ValStr[side] = u"unknown datatype: " + fw::IntToStr(value.DataType[side]);
        if (size != 0) value.ValBytes[side] = data->Data;
        break;
    }
    // The second copy of an unchanged value is compared at once and let go: the change
    // list never shows it, and most values of an analysis are unchanged.
    if (side == 1) DropEqualSecondSide(value);
  }
}

TIWRegKey* ChooseKey(TIWRegKey& parent, const UnicodeString& path, int pass) {
  if (path.empty()) return &parent;
  if (pass == 1) {
    if (TIWRegKey* node = FindChildKey(parent, path)) {
      node->ChangeStatus = csUnchanged;
      return node;
    }
    return AddChildKey(parent, path, csAdded);
  }
  return AddChildKey(parent, path, csDeleted);
}

// The values of an open key, then its sub-keys, each opened below it.
void ScanOpenKey(TIWRegKey& node, TWexkitRegKeyReader& reader, const UnicodeString& rootName, int pass) {
  std::vector<TWexkitRegValue> values = EnumerateValues(&reader, node, rootName);
  std::vector<TWexkitRegValue*> read = MarkValues(node, values, pass);
  FillValues(node, &reader, read, rootName, pass);
  values.clear();
  // A key without values is handed the window's messages once, as a value would be.
  if (node.Values.empty()) ProcessPendingMessages();

  std::vector<UnicodeString> names;
  try {
    if (!reader.GetKeyNames(names)) LogMessage(u"WexkitRegistry.RegGetKeyNames(ScanRootKey, ScanRegKey) = FALSE");
  } catch (const std::exception&) {
    LogMessage(u"");
    LogMessage(u"Exception in WexkitRegistry.RegGetKeyNames(" + rootName + u", " + node.Path + u")");
  }
  for (const UnicodeString& name : names) {
    if (name.empty()) continue;
    if (IWSettings.Cancel) return;
    TWexkitRegKeyReader sub(reader, name);
    // A sub-key that cannot be opened for reading is left out.
    if (!sub.IsOpen()) continue;
    TIWRegKey* child = ChooseKey(node, SubPath(node.Path, name), pass);
    if (child) ScanOpenKey(*child, sub, rootName, pass);
  }
}

}  // namespace

HKEY__* RootKeyFromName(std::u16string_view name) {
  const wexkit::TWexkitRootKey* roots = wexkit::RootKeys();
  for (int i = 0; i < RootKeyCount; ++i)
    if (SameNameAscii(roots[i].Name, name)) return roots[i].Key;
  return nullptr;
}

bool ScanRegistry(Byte rootSet, int pass) {
  // A second pass that runs again after a cancelled one starts from the first pass's marks.
  if (pass == 1) ResetSecondPass();
  for (int bit = 0; bit < RootKeyCount; ++bit) {
    if (!(rootSet & (1u << bit))) continue;
    ScanRegistryKey(RegistryRoots[bit], RootNameFromIndex(bit), UnicodeString(), pass);
  }
  return !IWSettings.Cancel;
}

void ScanRegistryKey(TIWRegKey& parent, const UnicodeString& scanRootKey, const UnicodeString& scanRegKey, int pass) {
  if (IWSettings.Cancel) return;
  const TRegKey root = RootKeyFromName(scanRootKey);
  std::optional<TWexkitRegKeyReader> reader;
  try {
    // The path below the root as it stands: a first key named like a root ("HKCU") is a key.
    reader.emplace(root, wexkit::RegPathBelowRoot(root, scanRegKey));
  } catch (const std::exception&) {
    LogFramed(u"Exception in WexkitRegistry.RegKeyExists(" + scanRootKey + u", " + scanRegKey + u")");
    return;
  }
  if (!reader->IsOpen()) return;
  TIWRegKey* node = ChooseKey(parent, scanRegKey, pass);
  if (node) ScanOpenKey(*node, *reader, scanRootKey, pass);
}

void ReadValueNames(TIWRegKey& key, const UnicodeString& rootName, int pass) {
  std::optional<TWexkitRegKeyReader> reader = OpenKeyOf(key, rootName);
  TWexkitRegKeyReader* open = reader && reader->IsOpen() ? &*reader : nullptr;
  if (!open) {
    LogFramed(u"Exception in WexkitRegistry.RegGetValueNames(" + rootName + u", " + key.Path + u")");
    return;
  }
  std::vector<TWexkitRegValue> values = EnumerateValues(open, key, rootName);
  MarkValues(key, values, pass);
}

void ReadValueData(TIWRegKey& key, const UnicodeString& rootName, int side) {
  std::optional<TWexkitRegKeyReader> reader = OpenKeyOf(key, rootName);
  std::vector<TWexkitRegValue*> none;
  FillValues(key, reader && reader->IsOpen() ? &*reader : nullptr, none, rootName, side);
}

}  // namespace altrovo
