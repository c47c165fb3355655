// The registry scans: every call goes through the registry read layer (or, for data it
// does not read, the framework's registry class) and opens and closes its key again.
#include <vector>

#include "app/Unit_RegistryCompare.h"
#include "app/VistrelUserLog.h"
#include "framework/rtl/StrUtils.h"
#include "framework/rtl/StringLists.h"
#include "framework/vcl/Registry.h"
#include "utility/WexkitRegistry.h"

namespace altrovo {

namespace {

using wexkit::TRegKey;

void LogFramed(const UnicodeString& text) {
  LogMessage(u"");
  LogMessage(text);
  LogMessage(u"");
}

UnicodeString SubPath(const UnicodeString& path, const UnicodeString& name) {
  return path.empty() ? name : path + u"\\" + name;
}

// Data of a type the read layer does not read, through the framework's registry class:
// REG_NONE, and the types without a form of their own, which the registry script writes
// as their bytes.
void ReadRawData(TRegKey root, TIWRegSingleValue& value, const UnicodeString& path, const UnicodeString& v, int side) {
  const Cardinal size = value.DataSize[side];
  try {
    fw::TRegistry reg;
    reg.SetRootKey(root);
    if (!reg.KeyExists(path)) return;
    if (!reg.OpenKeyReadOnly(path)) {
      LogMessage(u"");
      LogMessage(u"Unable to open Key: " + path);
      return;
    }
    if (!reg.ValueExists(value.ValueName)) {
      LogMessage(u"");
      LogMessage(u"Value does not exist: " + path + u"\\" + value.ValueName);
      return;
    }
    std::vector<Byte> buffer(size);
    const int count = reg.ReadBinaryData(value.ValueName, buffer.data(), static_cast<int>(size));
    if (static_cast<Cardinal>(count) == size) {
      value.ValBytes[side] = std::move(buffer);
    } else {
      LogMessage(u"");
      LogMessage(u"bytesread <> regdatasize");
      LogMessage(u"key: " + v);
    }
  } catch (const std::exception&) {
    LogFramed(u"Exception while reading DataType " + fw::IntToStr(value.DataType[side]) + u" binary data from " + v +
              u")");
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
  try {
    if (!wexkit::RegKeyExists(root, scanRegKey)) return;
  } catch (const std::exception&) {
    LogFramed(u"Exception in WexkitRegistry.RegKeyExists(" + scanRootKey + u", " + scanRegKey + u")");
    return;
  }
  TIWRegKey* node = &parent;
  if (!scanRegKey.empty()) {
    if (pass == 1) {
      node = FindChildKey(parent, scanRegKey);
      if (node)
        node->ChangeStatus = csUnchanged;
      else
        node = AddChildKey(parent, scanRegKey, csAdded);
    } else {
      node = AddChildKey(parent, scanRegKey, csDeleted);
    }
  }
  ReadValueNames(*node, scanRootKey, pass);
  ReadValueData(*node, scanRootKey, pass);

  fw::TStringList names;
  try {
    if (!wexkit::RegGetKeyNames(root, scanRegKey, names))
      LogMessage(u"WexkitRegistry.RegGetKeyNames(ScanRootKey, ScanRegKey) = FALSE");
  } catch (const std::exception&) {
    LogMessage(u"");
    LogMessage(u"Exception in WexkitRegistry.RegGetKeyNames(" + scanRootKey + u", " + scanRegKey + u")");
  }
  for (int i = 0; i < names.Count(); ++i) {
    const UnicodeString name = names.Get(i);
    if (name.empty()) continue;
    const UnicodeString subPath = SubPath(scanRegKey, name);
    try {
      if (!wexkit::RegKeyExists(root, subPath)) continue;
    } catch (const std::exception&) {
      LogFramed(u"Exception in WexkitRegistry.RegKeyExists(" + scanRootKey + u", " + scanRegKey + u"\\" + name + u")");
      continue;
    }
    ScanRegistryKey(*node, scanRootKey, subPath, pass);
  }
}

void ReadValueNames(TIWRegKey& key, const UnicodeString& rootName, int pass) {
  const TRegKey root = RootKeyFromName(rootName);
  const UnicodeString& path = key.Path;
  fw::TStringList names;
  try {
    if (!wexkit::RegGetValueNames(root, path, names))
      LogMessage(u"WexkitRegistry.RegGetValueNames(" + rootName + u", " + path + u") = FALSE");
  } catch (const std::exception&) {
    LogFramed(u"Exception in WexkitRegistry.RegGetValueNames(" + rootName + u", " + path + u")");
  }
  for (int i = 0; i < names.Count();) {
    bool exists = true;
    try {
      exists = wexkit::RegValueExists(root, path, names.Get(i));
    } catch (const std::exception&) {
      // Kept as enumerated; the walk goes on with the next name.
      LogFramed(u"Exception in WexkitRegistry.RegValueExists(" + rootName + u", " + path + u", " + names.Get(i) + u")");
    }
    if (exists)
      ++i;
    else
      names.Delete(i);
  }
  if (names.Count() == 0) return;
  if (pass == 0) {
    key.Values.clear();
    key.ValueIndex.Reset();
    key.Values.reserve(static_cast<std::size_t>(names.Count()));
    for (int i = 0; i < names.Count(); ++i) key.Values.emplace_back(names.Get(i), csDeleted);
    return;
  }
  for (int i = 0; i < names.Count(); ++i) {
    const UnicodeString name = names.Get(i);
    const int index = FindValue(key, name);
    if (index >= 0)
      key.Values[static_cast<std::size_t>(index)].ValueChangeStatus = csUnchanged;
    else
      key.Values.emplace_back(name, csAdded);
  }
}

void ReadValueData(TIWRegKey& key, const UnicodeString& rootName, int side) {
  const TRegKey root = RootKeyFromName(rootName);
  const UnicodeString& path = key.Path;
  for (TIWRegSingleValue& value : key.Values) {
    ProcessPendingMessages();
    const UnicodeString& name = value.ValueName;
    const UnicodeString where = rootName + u", " + path + u", " + name + u")";
    try {
      wexkit::RegGetDataType(root, path, name, value.DataType[side]);
    } catch (const std::exception&) {
      LogFramed(u"Exception in WexkitRegistry.RegGetDataType(" + where);
      continue;
    }
    try {
      wexkit::RegGetDataSize(root, path, name, value.DataSize[side]);
    } catch (const std::exception&) {
      LogFramed(u"Exception in WexkitRegistry.RegGetDataSize(" + where);
      continue;
    }
    const Cardinal size = value.DataSize[side];
    const UnicodeString v = rootName + u"\\" + path + u" value:" + name;
    switch (value.DataType[side]) {
      case rtSz:
        if (size <= 1) break;
        try {
          value.ValStr[side] = wexkit::RegReadString(root, path, name);
        } catch (const std::exception&) {
          LogMessage(u"Exception in WexkitRegistry.RegReadString(" + v + u")");
        }
        break;
      case rtDword:
        try {
          value.ValDWORD[side] = wexkit::RegReadDWORD(root, path, name);
        } catch (const std::exception&) {
          LogFramed(u"Exception in WexkitRegistry.RegReadDWORD(: " + v + u")");
        }
        break;
      case rtMultiSz:
        try {
          auto lines = std::make_unique<fw::TStringList>();
          wexkit::RegReadMultiSz(root, path, name, *lines);
          value.ValMulti[side] = std::move(lines);
        } catch (const std::exception&) {
          LogFramed(u"Exception in WexkitRegistry.RegReadMultiSz(: " + v + u")");
        }
        break;
      case rtExpandSz:
      case rtBinary:
      case rtResourceList:
      case rtFullResourceDescriptor:
      case rtResourceRequirementsList:
      case rtQword: {
        if (size == 0) break;
        try {
          std::vector<Byte> buffer(size);
          const Cardinal count = wexkit::RegReadBinary(root, path, name, buffer.data(), size);
          if (count == size) {
            value.ValBytes[side] = std::move(buffer);
          } else {
            LogMessage(u"");
            LogMessage(u"bytesread <> regdatasize");
            LogMessage(u"key: " + v);
            LogMessage(u"");
          }
        } catch (const std::exception&) {
          LogFramed(u"Exception in WexkitRegistry.RegReadBinary(: " + v + u")");
        }
        break;
      }
      case rtNone:
        if (size != 0) ReadRawData(root, value, path, v, side);
        break;
      default:
        value.ValStr[side] = u"unknown datatype: " + fw::IntToStr(value.DataType[side]);
        if (size != 0) ReadRawData(root, value, path, v, side);
        break;
    }
  }
}

}  // namespace altrovo
