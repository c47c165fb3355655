#include "app/Unit_RegistryCompare.h"

#include <algorithm>

#include "app/VistrelUserLog.h"
#include "framework/rtl/DateUtils.h"
#include "framework/rtl/StrUtils.h"
#include "framework/rtl/StringLists.h"
#include "utility/WexkitUnicode.h"

namespace altrovo {

namespace {

// Frees the key's sub-keys, each subtree children first, and empties the key.
void ClearKey(TIWRegKey& key) {
  for (std::unique_ptr<TIWRegKey>& child : key.Children) {
    ClearKey(*child);
    ProcessPendingMessages();
    child.reset();
  }
  key.Children.clear();
  key.Values.clear();
  key.ChildIndex.Reset();
  key.ValueIndex.Reset();
}

void ResetSecondPassOfKey(TIWRegKey& key) {
  auto& values = key.Values;
  const auto firstAdded =
      std::remove_if(values.begin(), values.end(), [](const TIWRegSingleValue& v) { return v.ValueChangeStatus == csAdded; });
  if (firstAdded != values.end()) {
    values.erase(firstAdded, values.end());
    key.ValueIndex.Reset();
  }
  for (TIWRegSingleValue& value : values) {
    value.ValueChangeStatus = csDeleted;
    value.ClearSide(1);
  }
  ProcessPendingMessages();
  auto& children = key.Children;
  const auto firstChild = std::remove_if(children.begin(), children.end(),
                                         [](const std::unique_ptr<TIWRegKey>& k) { return k->ChangeStatus == csAdded; });
  if (firstChild != children.end()) {
    children.erase(firstChild, children.end());
    key.ChildIndex.Reset();
  }
  for (auto& child : children) {
    child->ChangeStatus = csDeleted;
    ResetSecondPassOfKey(*child);
  }
}

const char16_t kHexDigits[] = u"0123456789ABCDEF";

void AppendHexByte(UnicodeString& out, Byte b) {
  out += kHexDigits[b >> 4];
  out += kHexDigits[b & 15];
}

// The UTF-16 little-endian bytes of text as "61,00,62,00".
void AppendUnitsHex(UnicodeString& out, std::u16string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i > 0) out += u',';
    AppendHexByte(out, static_cast<Byte>(text[i] & 0xFF));
    out += u',';
    AppendHexByte(out, static_cast<Byte>(text[i] >> 8));
  }
}

// A multi-string side: a missing list (the read failed) counts as no lines.
bool SameLines(const fw::TStringList* a, const fw::TStringList* b) {
  const int countA = a ? a->Count() : 0;
  const int countB = b ? b->Count() : 0;
  if (countA != countB) return false;
  for (int i = 0; i < countA; ++i)
    if (a->Get(i) != b->Get(i)) return false;
  return true;
}

// Whether the two sides of a value differ; types it does not know are logged and kept.
bool SidesDiffer(const TIWRegSingleValue& value) {
  if (value.DataType[0] != value.DataType[1]) return true;
  if (value.DataSize[0] != value.DataSize[1]) return true;
  if (value.DataSize[0] == 0) return false;
  switch (value.DataType[0]) {
    case rtSz:
      return !SameNameAscii(value.ValStr[0], value.ValStr[1]);
    case rtDword:
      return value.ValDWORD[0] != value.ValDWORD[1];
    case rtMultiSz:
      return !SameLines(value.ValMulti[0].get(), value.ValMulti[1].get());
    case rtNone:
    case rtExpandSz:
    case rtBinary:
    case rtResourceList:
    case rtFullResourceDescriptor:
    case rtResourceRequirementsList:
    case rtQword:
      // The lengths first: a side whose read failed holds fewer bytes than the size says.
      return value.ValBytes[0].size() != value.ValBytes[1].size() ||
             !std::equal(value.ValBytes[0].begin(), value.ValBytes[0].end(), value.ValBytes[1].begin());
    default:
      LogMessage(u"");
      LogMessage(u"Unknown DataType in CompareKey.");
      LogMessage(u"");
      return false;
  }
}

// The walks over the whole tree (the comparison, the extraction, the disposal) hand the
// window its messages on every key, as the scans do on every value: over a hundred
// thousand values each takes long enough for a click on Cancel or a repaint to wait.
void CompareTree(TIWRegKey& key) {
  ProcessPendingMessages();
  CompareKey(key);
  for (auto& child : key.Children) CompareTree(*child);
}

TIWRegSingleValue CopyForChangeList(const TIWRegSingleValue& value) {
  TIWRegSingleValue copy(value.ValueName, value.ValueChangeStatus);
  for (int side = 0; side < 2; ++side) {
    copy.DataType[side] = value.DataType[side];
    copy.DataSize[side] = value.DataSize[side];
    copy.ValStr[side] = value.ValStr[side];
    if (value.DataType[side] == rtDword) {
      copy.ValDWORD[side] = value.ValDWORD[side];
      copy.ValStr[side] = fw::Format(u"%.8u", {static_cast<unsigned>(value.ValDWORD[side])});
    }
    if (!value.ValBytes[side].empty()) {
      copy.ValBytes[side] = value.ValBytes[side];
      copy.ValBytesHexStr[side] = BytesToHexStr(value.ValBytes[side]);
    }
    if (value.ValMulti[side] && value.ValMulti[side]->Count() > 0) {
      copy.ValMulti[side] = std::make_unique<fw::TStringList>();
      copy.ValMulti[side]->AddStrings(*value.ValMulti[side]);
      copy.ValMultiHexStr[side] = MultiToHexStr(*value.ValMulti[side]);
    }
  }
  return copy;
}

void AppendChanges(const TIWRegKey& key) {
  ProcessPendingMessages();
  std::size_t record = RegChanges.size();  // none yet
  auto ensureRecord = [&](Byte status) {
    if (record != RegChanges.size()) return;
    TIWRegChangeRecord r;
    r.RootKey = FindRootKeyFromPKey(key);
    r.KeyName = key.Path;
    r.KeyChangeStatus = status;
    RegChanges.push_back(std::move(r));
  };
  if (key.ChangeStatus != csUnchanged) ensureRecord(key.ChangeStatus);
  for (const TIWRegSingleValue& value : key.Values) {
    if (value.ValueChangeStatus == csUnchanged) continue;
    ensureRecord(csUnchanged);
    RegChanges[record].Values.push_back(CopyForChangeList(value));
  }
  for (const auto& child : key.Children) AppendChanges(*child);
}

// Registry-script text of a string: up to its first NUL, backslashes doubled, quotes
// escaped.
UnicodeString EscapeScriptText(std::u16string_view text) {
  UnicodeString out;
  out.reserve(text.size() + 2);
  for (char16_t c : text) {
    if (c == u'\\' || c == u'"') out += u'\\';
    out += c;
  }
  return out;
}

std::u16string_view UpToNul(std::u16string_view text) { return text.substr(0, std::min(text.size(), text.find(u'\0'))); }

UnicodeString ScriptValueLine(const TIWRegSingleValue& value) {
  // Names are escaped like data: a backslash or quote in a name would otherwise end it.
  UnicodeString line = u"\"" + EscapeScriptText(value.ValueName) + u"\"=";
  if (value.ValueChangeStatus == csDeleted) return line + u"-";
  const Cardinal type = value.DataType[1];
  switch (type) {
    case rtSz: {
      const std::u16string_view text = UpToNul(value.ValStr[1]);
      if (text.find_first_of(u"\r\n") == std::u16string_view::npos) return line + u"\"" + EscapeScriptText(text) + u"\"";
      // A line break inside quotes would split the value over two lines: the text goes in
      // its stored form, with its terminator.
      line += u"hex(1):";
      AppendUnitsHex(line, text);
      return line + u",00,00";
    }
    case rtDword:
      return line + u"dword:" + fw::IntToHex(value.ValDWORD[1], 8);
    case rtMultiSz:
      return line + u"hex(7):" + value.ValMultiHexStr[1];
    default:
      // The binary kinds, and types without a form of their own, as their bytes. The
      // latter are logged as unknown; they still get their bytes, since a value line
      // ending in "=" would make the whole script unreadable to the registry editor.
      if (type == rtDwordBigEndian || type == rtLink || type > rtQword) {
        LogMessage(u"");
        LogMessage(u"Unknown DataType in Fill2StringList.");
        LogMessage(u"");
      }
      return line + u"hex(" + fw::IntToHex(type, 1) + u"):" + value.ValBytesHexStr[1];
  }
}

}  // namespace

// ---- Tree ----------------------------------------------------------------------------------

void DisposeRegistryTree() {
  for (TIWRegKey& root : RegistryRoots) ClearKey(root);
}

void ResetRegistryTree() {
  DisposeRegistryTree();
  for (int i = 0; i < RootKeyCount; ++i) {
    TIWRegKey& root = RegistryRoots[i];
    root.Name = RootKeyNames[i];
    root.Path.clear();
    root.ChangeStatus = csUnchanged;
    root.Parent = nullptr;
  }
}

void ResetSecondPass() {
  for (TIWRegKey& root : RegistryRoots) ResetSecondPassOfKey(root);
}

UnicodeString RootNameFromIndex(int index) {
  if (index < 0 || index >= RootKeyCount) return {};
  return RootKeyNames[index];
}

UnicodeString KeyNameFromPath(std::u16string_view path) {
  const std::size_t slash = path.rfind(u'\\');
  return UnicodeString(slash == std::u16string_view::npos ? path : path.substr(slash + 1));
}

TIWRegKey* AddChildKey(TIWRegKey& parent, const UnicodeString& path, Byte status) {
  if (path.empty()) return nullptr;
  auto key = std::make_unique<TIWRegKey>();
  key->Name = KeyNameFromPath(path);
  key->Path = path;
  key->ChangeStatus = status;
  key->Parent = &parent;
  parent.Children.push_back(std::move(key));
  return parent.Children.back().get();
}

TIWRegKey* FindChildKey(TIWRegKey& parent, std::u16string_view path) {
  const int i = parent.ChildIndex.Find(parent.Children, path, [](const std::unique_ptr<TIWRegKey>& k) -> const UnicodeString& {
    return k->Path;
  });
  return i < 0 ? nullptr : parent.Children[static_cast<std::size_t>(i)].get();
}

int FindValue(TIWRegKey& key, std::u16string_view name) {
  return key.ValueIndex.Find(key.Values, name, [](const TIWRegSingleValue& v) -> const UnicodeString& { return v.ValueName; });
}

UnicodeString FindRootKeyFromPKey(const TIWRegKey& key) {
  const TIWRegKey* top = &key;
  while (top->Parent) top = top->Parent;
  if (!top->Path.empty()) {
    LogMessage(u"Error in FindRootKeyFromPKey.");
    return {};
  }
  return top->Name;
}

// ---- Comparison and extraction ---------------------------------------------------------------

bool DropEqualSecondSide(TIWRegSingleValue& value) {
  if (value.ValueChangeStatus != csUnchanged || value.SecondSideDropped) return false;
  switch (value.DataType[0]) {
    case rtNone:
    case rtSz:
    case rtExpandSz:
    case rtBinary:
    case rtDword:
    case rtMultiSz:
    case rtResourceList:
    case rtFullResourceDescriptor:
    case rtResourceRequirementsList:
    case rtQword:
      break;
    default:
      return false;  // the comparison logs these
  }
  try {
    if (SidesDiffer(value)) return false;
  } catch (const std::exception&) {
    return false;  // the comparison meets it again and logs it
  }
  value.ValStr[1].clear();
  value.ValDWORD[1] = 0;
  value.ValBytes[1].clear();
  value.ValMulti[1].reset();
  value.SecondSideDropped = true;
  return true;
}

void CompareKey(TIWRegKey& key) {
  const TIWRegSingleValue* current = nullptr;
  try {
    for (TIWRegSingleValue& value : key.Values) {
      if (value.ValueChangeStatus == csAdded || value.ValueChangeStatus == csDeleted) continue;
      if (value.SecondSideDropped) continue;  // found equal when it was read
      current = &value;
      if (SidesDiffer(value)) value.ValueChangeStatus = csModified;
    }
  } catch (const std::exception&) {
    LogMessage(u"");
    LogMessage(u"Exception in CompareKey.");
    LogMessage(u"Key: \"" + key.Path + u"\"");
    LogMessage(u"Valuename: \"" + (current ? current->ValueName : UnicodeString()) + u"\"");
    LogMessage(u"");
  }
}

bool CompareRegistry(Byte /*rootSet*/) {
  const fw::TDateTime start = fw::Now();
  for (TIWRegKey& root : RegistryRoots) CompareTree(root);
  const fw::TDateTime end = fw::Now();
  LogMessage(u"");
  LogMessage(u"Registry compared in " + fw::IntToStr(fw::MilliSecondsBetween(end, start)) + u" Milliseconds");
  return true;
}

bool BuildRegChanges() {
  RegChanges.clear();
  for (const TIWRegKey& root : RegistryRoots) AppendChanges(root);
  DisposeRegistryTree();
  return true;
}

UnicodeString BytesToHexStr(std::span<const Byte> bytes) {
  UnicodeString out;
  out.reserve(bytes.size() * 3);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) out += u',';
    AppendHexByte(out, bytes[i]);
  }
  return out;
}

UnicodeString MultiToHexStr(const fw::TStringList& lines) {
  const int count = lines.Count();
  if (count == 0) return {};
  UnicodeString out;
  for (int i = 0; i < count; ++i) {
    if (i > 0) out += u"00,00,";
    const UnicodeString line = lines.Get(i);
    AppendUnitsHex(out, line);
    if (!line.empty()) out += u',';
  }
  return out + u"00,00,00,00";
}

// ---- Registry script ---------------------------------------------------------------------------

void Fill2StringList(bool clearFirst, wexkit::TWideStringList& list, const TIWRegChanges& changes, Byte filter) {
  list.NormalForm = wexkit::nfNone;
  struct UpdateScope {
    wexkit::TWideStringList& list;
    explicit UpdateScope(wexkit::TWideStringList& l) : list(l) { list.BeginUpdate(); }
    ~UpdateScope() { list.EndUpdate(); }
  } update(list);
  if (clearFirst) list.Clear();
  list.Add(u"Windows Registry Editor Version 5.00");
  list.Add(u"");
  for (const TIWRegChangeRecord& record : changes) {
    bool headerWritten = false;
    auto writeHeader = [&] {
      list.Add(u"");
      list.Add(u"[" + UnicodeString(record.KeyChangeStatus == csDeleted ? u"-" : u"") + record.RootKey + u"\\" +
               record.KeyName + u"]");
      headerWritten = true;
    };
    if (filter == 0 || filter == record.KeyChangeStatus) writeHeader();
    // A deleted key is written without its values.
    if (headerWritten && record.KeyChangeStatus == csDeleted) continue;
    for (const TIWRegSingleValue& value : record.Values) {
      if (filter != 0 && value.ValueChangeStatus != filter) continue;
      if (!headerWritten) writeHeader();
      list.Add(ScriptValueLine(value));
    }
  }
}

}  // namespace altrovo
