#include "framework/rtl/Filer.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <mutex>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "framework/rtl/PropTables.h"
#include "framework/rtl/StrUtils.h"

namespace fw {

namespace {

std::mutex& RegistryLock() {
  static std::mutex lock;
  return lock;
}
std::vector<const TPersistentClass*>& Registry() {
  static std::vector<const TPersistentClass*> classes;
  return classes;
}
std::atomic<std::uint64_t> registryGeneration{1};

UnicodeString Latin1(const std::string& bytes) {
  UnicodeString s;
  s.reserve(bytes.size());
  for (char c : bytes) s.push_back(char16_t(Byte(c)));
  return s;
}

bool IsAscii(const UnicodeString& s) {
  for (char16_t c : s)
    if (c > 0x7F) return false;
  return true;
}

}  // namespace

bool InheritsFrom(const TPersistentClass* cls, const TPersistentClass* base) {
  for (; cls; cls = cls->Parent)
    if (cls == base) return true;
  return false;
}

void RegisterClass(const TPersistentClass* cls) {
  std::lock_guard guard(RegistryLock());
  for (const TPersistentClass* c : Registry())
    if (c == cls) return;
  Registry().push_back(cls);
  ++registryGeneration;
}

void UnRegisterClass(const TPersistentClass* cls) {
  std::lock_guard guard(RegistryLock());
  auto& r = Registry();
  for (std::size_t i = 0; i < r.size(); ++i)
    if (r[i] == cls) {
      r.erase(r.begin() + std::ptrdiff_t(i));
      ++registryGeneration;
      return;
    }
}

std::uint64_t ClassRegistryGeneration() { return registryGeneration.load(); }

const TPersistentClass* GetClass(std::u16string_view name) {
  std::lock_guard guard(RegistryLock());
  for (const TPersistentClass* c : Registry())
    if (SameText(c->Name, name)) return c;
  return nullptr;
}

namespace {
std::vector<TFindGlobalComponent>& GlobalFinders() {
  static std::vector<TFindGlobalComponent> finders;
  return finders;
}
}  // namespace

void RegisterFindGlobalComponent(TFindGlobalComponent finder) {
  std::lock_guard guard(RegistryLock());
  auto& f = GlobalFinders();
  if (finder && std::find(f.begin(), f.end(), finder) == f.end()) f.push_back(finder);
}

void UnRegisterFindGlobalComponent(TFindGlobalComponent finder) {
  std::lock_guard guard(RegistryLock());
  auto& f = GlobalFinders();
  f.erase(std::remove(f.begin(), f.end(), finder), f.end());
}

TComponent* FindGlobalComponent(std::u16string_view name) {
  if (name.empty()) return nullptr;
  std::vector<TFindGlobalComponent> finders;
  {
    std::lock_guard guard(RegistryLock());
    finders = GlobalFinders();
  }
  for (TFindGlobalComponent finder : finders)
    if (TComponent* c = finder(name)) return c;
  return nullptr;
}

const TPersistentClass* FindClass(std::u16string_view name) {
  if (const TPersistentClass* c = GetClass(name)) return c;
  throw EClassNotFound(u"Klasse " + UnicodeString(name) + u" nicht gefunden");
}

// ---- TWriter

void TWriter::WriteValue(TValueType value) {
  Byte b = static_cast<Byte>(value);
  stream_.WriteBuffer(&b, 1);
}

void TWriter::WriteShortText(const UnicodeString& text) {
  std::string bytes = ToUtf8(text);
  if (bytes.size() > 255) throw EWriteError(u"Stream write error");
  Byte n = Byte(bytes.size());
  stream_.WriteBuffer(&n, 1);
  stream_.WriteBuffer(bytes.data(), n);
}

void TWriter::WritePropName(const UnicodeString& name) { WriteShortText(PropPath + name); }

void TWriter::WriteIdent(const UnicodeString& ident) {
  WriteValue(TValueType::vaIdent);
  WriteShortText(ident);
}

void TWriter::WriteString(const UnicodeString& value) {
  if (IsAscii(value)) {
    std::string bytes(value.begin(), value.end());
    if (bytes.size() <= 255) {
      WriteValue(TValueType::vaString);
      Byte n = Byte(bytes.size());
      stream_.WriteBuffer(&n, 1);
    } else {
      WriteValue(TValueType::vaLString);
      Byte len[4] = {Byte(bytes.size()), Byte(bytes.size() >> 8), Byte(bytes.size() >> 16), Byte(bytes.size() >> 24)};
      stream_.WriteBuffer(len, 4);
    }
    stream_.WriteBuffer(bytes.data(), Int64(bytes.size()));
    return;
  }
  WriteWideString(value);
}

void TWriter::WriteWideString(const UnicodeString& value) {
  WriteValue(TValueType::vaWString);
  std::size_t n = value.size();
  Byte len[4] = {Byte(n), Byte(n >> 8), Byte(n >> 16), Byte(n >> 24)};
  stream_.WriteBuffer(len, 4);
  std::string bytes;
  bytes.reserve(n * 2);
  for (char16_t c : value) {
    bytes.push_back(char(c & 0xFF));
    bytes.push_back(char(c >> 8));
  }
  stream_.WriteBuffer(bytes.data(), Int64(bytes.size()));
}

void TWriter::WriteInteger(Int64 value) {
  Byte bytes[9];
  int n;
  if (value >= -128 && value <= 127) {
    bytes[0] = Byte(TValueType::vaInt8);
    n = 1;
  } else if (value >= -32768 && value <= 32767) {
    bytes[0] = Byte(TValueType::vaInt16);
    n = 2;
  } else if (value >= INT32_MIN && value <= INT32_MAX) {
    bytes[0] = Byte(TValueType::vaInt32);
    n = 4;
  } else {
    bytes[0] = Byte(TValueType::vaInt64);
    n = 8;
  }
  for (int i = 0; i < n; ++i) bytes[1 + i] = Byte(UInt64(value) >> (8 * i));
  stream_.WriteBuffer(bytes, 1 + n);
}

void TWriter::WriteBinary(const void* data, Int64 count) {
  if (count < 0 || count > Int64(UINT32_MAX)) throw EWriteError(u"Stream write error");
  WriteValue(TValueType::vaBinary);
  Byte len[4] = {Byte(count), Byte(count >> 8), Byte(count >> 16), Byte(count >> 24)};
  stream_.WriteBuffer(len, 4);
  if (count > 0) stream_.WriteBuffer(data, count);
}

void TWriter::WriteFloat(double value) {
  const UInt64 bits = std::bit_cast<UInt64>(value);
  const unsigned sign = unsigned(bits >> 63);
  const int exponent = int((bits >> 52) & 0x7FF);
  const UInt64 fraction = bits & ((UInt64(1) << 52) - 1);
  UInt64 mantissa = 0;
  unsigned extExponent = 0;
  if (exponent == 0x7FF) {  // infinities and NaNs
    extExponent = 0x7FFF;
    mantissa = (UInt64(1) << 63) | (fraction << 11);
  } else if (exponent != 0) {
    extExponent = unsigned(exponent - 1023 + 16383);
    mantissa = (UInt64(1) << 63) | (fraction << 11);
  } else if (fraction != 0) {  // a subnormal double is a normal extended value
    const int top = 63 - std::countl_zero(fraction);
    mantissa = fraction << (63 - top);
    extExponent = unsigned(top - 1074 + 16383);
  }
  const unsigned signExponent = (sign << 15) | extExponent;
  Byte bytes[11];
  bytes[0] = Byte(TValueType::vaExtended);
  for (int i = 0; i < 8; ++i) bytes[1 + i] = Byte(mantissa >> (8 * i));
  bytes[9] = Byte(signExponent);
  bytes[10] = Byte(signExponent >> 8);
  stream_.WriteBuffer(bytes, 11);
}

void TWriter::WriteDate(TDateTime value) {
  const UInt64 bits = std::bit_cast<UInt64>(value);
  Byte bytes[9];
  bytes[0] = Byte(TValueType::vaDate);
  for (int i = 0; i < 8; ++i) bytes[1 + i] = Byte(bits >> (8 * i));
  stream_.WriteBuffer(bytes, 9);
}

// ---- TReader

void TReader::InvalidFormat() { throw EReadError(u"Ungültiges Stream-Format"); }

void TReader::Need(Int64 count) {
  if (count < 0 || count > stream_.GetSize() - stream_.GetPosition()) throw EReadError(u"Stream read error");
}

void TReader::Read(void* buffer, Int64 count) {
  Need(count);
  stream_.ReadBuffer(buffer, count);
}

std::string TReader::ReadBytes(Int64 count) {
  Need(count);  // before allocating: a length cannot promise more than the stream holds
  std::string bytes(std::size_t(count), '\0');
  if (count > 0) stream_.ReadBuffer(bytes.data(), count);
  return bytes;
}

TValueType TReader::ReadValue() {
  Byte b;
  Read(&b, 1);
  if (b > Byte(TValueType::vaUTF8String)) InvalidFormat();
  return TValueType(b);
}

Byte TReader::PeekByte() {
  Byte b;
  Read(&b, 1);
  stream_.Seek(-1, TSeekOrigin::soCurrent);
  return b;
}

TValueType TReader::NextValue() {
  TValueType v = ReadValue();
  stream_.Seek(-1, TSeekOrigin::soCurrent);
  return v;
}

void TReader::Enter() {
  if (++nesting_ > kMaxNesting) InvalidFormat();
}

void TReader::ReadListBegin() {
  if (ReadValue() != TValueType::vaList) InvalidFormat();
  Enter();
}

void TReader::ReadCollectionBegin() {
  if (ReadValue() != TValueType::vaCollection) InvalidFormat();
  Enter();
}

void TReader::ReadListEnd() {
  if (ReadValue() != TValueType::vaNull) InvalidFormat();
  if (nesting_ > 0) --nesting_;
}

UnicodeString TReader::ReadShortText() {
  Byte n;
  Read(&n, 1);
  return FromUtf8(ReadBytes(n));
}

UnicodeString TReader::ReadPropName() { return ReadShortText(); }

UnicodeString TReader::ReadIdent() {
  TValueType v = ReadValue();
  if (v == TValueType::vaFalse) return u"False";
  if (v == TValueType::vaTrue) return u"True";
  if (v == TValueType::vaNil) return u"nil";
  if (v == TValueType::vaNull) return u"Null";
  if (v != TValueType::vaIdent) InvalidFormat();
  Byte n;
  Read(&n, 1);
  return FromUtf8(ReadBytes(n));
}

namespace {
Int64 Little(const Byte* b, int n) {
  UInt64 v = 0;
  for (int i = 0; i < n; ++i) v |= UInt64(b[i]) << (8 * i);
  if (n < 8 && (b[n - 1] & 0x80)) v |= ~UInt64(0) << (8 * n);  // sign
  return Int64(v);
}
}  // namespace

UnicodeString TReader::ReadString() {
  TValueType v = ReadValue();
  Byte len[4];
  switch (v) {
    case TValueType::vaString: {
      Byte n;
      Read(&n, 1);
      return Latin1(ReadBytes(n));
    }
    case TValueType::vaLString:
    case TValueType::vaUTF8String: {
      Read(len, 4);
      Int64 n = Int64(UInt64(Little(len, 4)) & 0xFFFFFFFFu);
      std::string bytes = ReadBytes(n);
      if (v == TValueType::vaUTF8String) return FromUtf8(bytes);
      return Latin1(bytes);
    }
    case TValueType::vaWString: {
      Read(len, 4);
      Int64 n = Int64(UInt64(Little(len, 4)) & 0xFFFFFFFFu);
      std::string bytes = ReadBytes(n * 2);
      UnicodeString s(std::size_t(n), u'\0');
      for (Int64 i = 0; i < n; ++i)
        s[std::size_t(i)] = char16_t(Byte(bytes[std::size_t(2 * i)]) | (Byte(bytes[std::size_t(2 * i + 1)]) << 8));
      return s;
    }
    default: InvalidFormat();
  }
}

Int64 TReader::ReadInteger() {
  Byte b[8];
  switch (ReadValue()) {
    case TValueType::vaInt8: Read(b, 1); return Little(b, 1);
    case TValueType::vaInt16: Read(b, 2); return Little(b, 2);
    case TValueType::vaInt32: Read(b, 4); return Little(b, 4);
    case TValueType::vaInt64: Read(b, 8); return Little(b, 8);
    default: InvalidFormat();
  }
}

std::vector<Byte> TReader::ReadBinary() {
  if (ReadValue() != TValueType::vaBinary) InvalidFormat();
  Byte len[4];
  Read(len, 4);
  const Int64 count = Int64(UInt64(Little(len, 4)) & 0xFFFFFFFFu);
  Need(count);  // before allocating: a length cannot promise more than the stream holds
  std::vector<Byte> bytes(static_cast<std::size_t>(count));
  if (count > 0) stream_.ReadBuffer(bytes.data(), count);
  return bytes;
}

double TReader::ReadFloat() {
  Byte b[10];
  switch (NextValue()) {
    case TValueType::vaExtended: {
      ReadValue();
      Read(b, 10);
      UInt64 mantissa = 0;
      for (int i = 0; i < 8; ++i) mantissa |= UInt64(b[i]) << (8 * i);
      const unsigned signExponent = unsigned(b[8]) | (unsigned(b[9]) << 8);
      const bool negative = (signExponent & 0x8000) != 0;
      const int exponent = int(signExponent & 0x7FFF);
      double value;
      if (exponent == 0x7FFF)
        value = (mantissa << 1) == 0 ? HUGE_VAL : std::nan("");
      else
        value = std::ldexp(double(mantissa), exponent - 16383 - 63);
      return negative ? -value : value;
    }
    case TValueType::vaSingle: {
      ReadValue();
      Read(b, 4);
      const std::uint32_t bits = std::uint32_t(b[0]) | (std::uint32_t(b[1]) << 8) | (std::uint32_t(b[2]) << 16) |
                                 (std::uint32_t(b[3]) << 24);
      return double(std::bit_cast<float>(bits));
    }
    case TValueType::vaCurrency:
      ReadValue();
      Read(b, 8);
      return double(Little(b, 8)) / 10000.0;
    case TValueType::vaInt8:
    case TValueType::vaInt16:
    case TValueType::vaInt32:
    case TValueType::vaInt64: return double(ReadInteger());
    default: InvalidFormat();
  }
}

TDateTime TReader::ReadDate() {
  if (ReadValue() != TValueType::vaDate) InvalidFormat();
  Byte b[8];
  Read(b, 8);
  UInt64 bits = 0;
  for (int i = 0; i < 8; ++i) bits |= UInt64(b[i]) << (8 * i);
  return std::bit_cast<TDateTime>(bits);
}

bool TReader::ReadBoolean() {
  TValueType v = ReadValue();
  if (v == TValueType::vaTrue) return true;
  if (v == TValueType::vaFalse) return false;
  InvalidFormat();
}

void TReader::SkipValue() {
  Byte len[4];
  switch (TValueType v = NextValue()) {
    case TValueType::vaList:
      ReadListBegin();
      while (!EndOfList()) SkipValue();
      ReadListEnd();
      return;
    case TValueType::vaCollection:
      ReadCollectionBegin();
      while (!EndOfList()) {
        if (NextValue() != TValueType::vaList) InvalidFormat();
        ReadListBegin();
        while (!EndOfList()) {
          ReadPropName();
          SkipValue();
        }
        ReadListEnd();
      }
      ReadListEnd();
      return;
    case TValueType::vaInt8:
    case TValueType::vaInt16:
    case TValueType::vaInt32:
    case TValueType::vaInt64: ReadInteger(); return;
    case TValueType::vaString:
    case TValueType::vaLString:
    case TValueType::vaWString:
    case TValueType::vaUTF8String: ReadString(); return;
    case TValueType::vaIdent: ReadIdent(); return;
    case TValueType::vaFalse:
    case TValueType::vaTrue:
    case TValueType::vaNil:
    case TValueType::vaNull: ReadValue(); return;
    case TValueType::vaBinary:
      ReadValue();
      Read(len, 4);
      ReadBytes(Int64(UInt64(Little(len, 4)) & 0xFFFFFFFFu));
      return;
    case TValueType::vaExtended: ReadValue(); ReadBytes(10); return;
    case TValueType::vaSingle: ReadValue(); ReadBytes(4); return;
    case TValueType::vaCurrency:
    case TValueType::vaDate: ReadValue(); ReadBytes(8); return;
    case TValueType::vaSet: {
      ReadValue();
      for (int i = 0;; ++i) {
        if (i > 256) InvalidFormat();
        Byte n;
        Read(&n, 1);
        if (n == 0) return;
        ReadBytes(n);
      }
    }
    default: (void)v; InvalidFormat();
  }
}


// ---- sets

void TWriter::WriteSet(Int64 bits, const std::vector<UnicodeString>& names) {
  WriteValue(TValueType::vaSet);
  for (std::size_t i = 0; i < names.size() && i < 64; ++i)
    if (UInt64(bits) & (UInt64(1) << i)) WriteShortText(names[i]);
  WriteShortText(u"");
}

Int64 TReader::ReadSet(const std::vector<UnicodeString>& names) {
  if (ReadValue() != TValueType::vaSet) InvalidFormat();
  UInt64 bits = 0;
  for (int i = 0;; ++i) {
    if (i > 256) InvalidFormat();
    const UnicodeString name = ReadShortText();
    if (name.empty()) return Int64(bits);
    std::size_t k = 0;
    while (k < names.size() && k < 64 && !SameText(names[k], name)) ++k;
    if (k == names.size() || k >= 64) InvalidPropertyValue();
    bits |= UInt64(1) << k;
  }
}

// ---- writing components

namespace {

UnicodeString StreamClassName(const TPersistent& object) {
  const TStreamClass* sc = FindStreamClass(object);
  return sc ? UnicodeString(sc->Class->Name) : object.ClassName();
}

TComponent* ChildNamed(const std::vector<TComponent*>& children, const UnicodeString& name) {
  if (name.empty()) return nullptr;
  for (TComponent* c : children)
    if (SameText(c->Name(), name)) return c;
  return nullptr;
}

std::vector<TComponent*> ChildrenOf(TComponent* component, TComponent* root) {
  std::vector<TComponent*> children;
  if (component) component->GetChildren([&](TComponent* c) { children.push_back(c); }, root);
  return children;
}

// A component as messages name it: its name in quotes, or its class for one without a name.
UnicodeString Described(const TComponent& component) {
  if (!component.Name().empty()) return u"'" + component.Name() + u"'";
  return StreamClassName(component) + u" ohne Namen";
}

// The unnamed children of a component by their stream class, each handed out in turn:
// an unnamed child has no other mark than its place among those of its class.
class TUnnamedPlaces {
 public:
  explicit TUnnamedPlaces(const std::vector<TComponent*>& children) {
    for (TComponent* c : children)
      if (c->Name().empty()) Of(FindStreamClass(*c)).Children.push_back(c);
  }
  TComponent* Next(const TStreamClass* cls) {
    TClass& k = Of(cls);
    return k.Next < k.Children.size() ? k.Children[k.Next++] : nullptr;
  }

 private:
  struct TClass {
    const TStreamClass* Class;
    std::vector<TComponent*> Children;
    std::size_t Next = 0;
  };
  TClass& Of(const TStreamClass* cls) {
    for (TClass& k : classes_)
      if (k.Class == cls) return k;
    return classes_.emplace_back(TClass{cls, {}, 0});
  }
  std::vector<TClass> classes_;  // a few classes at most
};

}  // namespace

// The bytes the properties of one object give, for comparing collections with an ancestor.
// With checker given (the descendant's side), each reference is named the way checker
// writes it and refused as it would refuse it: a collection equal to the ancestor's is not
// written, so its references are met nowhere else.
std::string TWriter::CollectionBytes(TPersistent& owner, const TPropInfo& prop, TComponent* root,
                                     const TWriter* checker) {
  TMemoryStream ms;
  TWriter w(ms);
  w.Root = root;
  w.comparing_ = true;
  if (checker) {
    w.checker_ = checker;
    w.property_ = checker->PropPath + prop.Name;
  }
  TPersistent& o = owner;
  const int n = prop.Count(o);
  for (int i = 0; i < n; ++i) {
    w.WriteListBegin();
    if (TPersistent* item = prop.Item(o, i)) w.WriteProperties(*item);
    w.WriteListEnd();
  }
  std::string bytes(std::size_t(ms.GetSize()), '\0');
  if (!bytes.empty()) std::memcpy(bytes.data(), ms.Memory(), bytes.size());
  return bytes;
}

void TWriter::DefineProperty(const UnicodeString& name, const TReaderProc& readData, const TWriterProc& writeData,
                             bool hasData) {
  (void)readData;
  if (!hasData || !writeData) return;
  const UnicodeString saved = property_;
  property_ = PropPath + name;
  WritePropName(name);
  writeData(*this);
  property_ = saved;
}

void TWriter::DefineBinaryProperty(const UnicodeString& name, const TStreamProc& readData,
                                   const TStreamProc& writeData, bool hasData) {
  (void)readData;
  if (!hasData || !writeData) return;
  TMemoryStream ms;
  writeData(ms);
  WritePropName(name);
  WriteBinary(ms.Memory(), ms.GetSize());
}

UnicodeString TWriter::ReferenceName(const TComponent* component, const TComponent* root) {
  if (!component) return {};
  if (component == root) return component->Name();
  if (component->Owner() == root || !component->Owner() || component->Owner()->Name().empty()) {
    // The reader takes the root's own name for the root: a component named like it is
    // named through it.
    if (root && !root->Name().empty() && SameText(component->Name(), root->Name()))
      return root->Name() + u"." + component->Name();
    return component->Name();
  }
  return component->Owner()->Name() + u"." + component->Name();
}

UnicodeString TWriter::ComponentReference(const TComponent* component) {
  if (!component || (comparing_ && !checker_)) return ReferenceName(component, Root);
  const UnicodeString& where = property_.empty() ? PropPath : property_;
  return (checker_ ? *checker_ : *this).CheckedReference(component, where);
}

UnicodeString TWriter::CheckedReference(const TComponent* component, const UnicodeString& where) const {
  const UnicodeString& name = component->Name();
  const TComponent* owner = component->Owner();
  const bool rootNamed = Root && !Root->Name().empty();
  if (!name.empty()) {
    if (component == Root) return name;
    // One the stream makes anew is the root's once read, whoever owns it now.
    const auto it = ancestors_.find(component);
    if ((owner && owner == Root) || (it != ancestors_.end() && !it->second))
      // The reader takes the root's own name for the root: a component named like it is
      // named through it.
      return rootNamed && SameText(name, Root->Name()) ? Root->Name() + u"." + name : name;
    // The reader looks for a loaded root's component only under a name other than its own.
    if (owner && !owner->Name().empty() && FindGlobalComponent(owner->Name()) == owner &&
        !(rootNamed && SameText(owner->Name(), Root->Name())))
      return owner->Name() + u"." + name;
  }
  UnicodeString target;
  if (name.empty()) target = Described(*component);
  else if (!owner) target = u"'" + name + u"' ohne Besitzer";
  else if (owner->Name().empty()) target = u"'" + name + u"' von " + Described(*owner);
  else target = u"'" + owner->Name() + u"." + name + u"'";
  throw EWriteError(u"Ungültige Komponentenreferenz in " + where + u": " + target);
}

void TWriter::WriteProperty(TPersistent& instance, const TPropInfo& prop, bool unstored) {
  TPersistent* ancestor = Ancestor;
  if (!unstored && prop.Stored && !prop.Stored(instance)) return;
  // A value of the object's own where the ancestor's is not (one it takes from its parent,
  // say) is written also when the two are equal: the reader's may change before the value
  // is set, as the values read ahead of it (the parent's) pass on to it.
  const bool own = ancestor && !unstored && prop.Stored && !prop.Stored(*ancestor);
  switch (prop.Kind) {
    case TPropKind::pkInteger:
    case TPropKind::pkBoolean:
    case TPropKind::pkEnum:
    case TPropKind::pkSet: {
      const Int64 v = prop.GetOrd(instance);
      if (own ? false : ancestor ? v == prop.GetOrd(*ancestor) : (prop.HasDefault && v == prop.DefaultOrd)) return;
      WritePropName(prop.Name);
      if (prop.Kind == TPropKind::pkInteger) WriteInteger(v);
      else if (prop.Kind == TPropKind::pkBoolean) WriteBoolean(v != 0);
      else if (prop.Kind == TPropKind::pkSet) WriteSet(v, prop.Names);
      else if (v >= 0 && v < Int64(prop.Names.size())) WriteIdent(prop.Names[std::size_t(v)]);
      else throw EWriteError(u"Ungültiger Eigenschaftswert");
      return;
    }
    case TPropKind::pkFloat: {
      const double v = prop.GetFloat(instance);
      if (own ? false : ancestor ? v == prop.GetFloat(*ancestor) : v == (prop.HasDefault ? prop.DefaultFloat : 0.0)) return;
      WritePropName(prop.Name);
      WriteFloat(v);
      return;
    }
    case TPropKind::pkString: {
      const UnicodeString v = prop.GetStr(instance);
      if (own ? false : ancestor ? v == prop.GetStr(*ancestor) : v == prop.DefaultStr) return;
      WritePropName(prop.Name);
      WriteString(v);
      return;
    }
    case TPropKind::pkObject: {
      TPersistent* nested = prop.GetObject(instance);
      if (!nested) return;
      const UnicodeString savedPath = PropPath;
      PropPath += prop.Name + u".";
      Ancestor = ancestor ? prop.GetObject(*ancestor) : nullptr;
      try {
        WriteProperties(*nested);
      } catch (...) {
        PropPath = savedPath;
        Ancestor = ancestor;
        throw;
      }
      PropPath = savedPath;
      Ancestor = ancestor;
      return;
    }
    case TPropKind::pkCollection: {
      if (ancestor) {
        if (CollectionBytes(instance, prop, Root, this) == CollectionBytes(*ancestor, prop, RootAncestor, nullptr))
          return;
      } else if (prop.Count(instance) == 0) {
        return;
      }
      WritePropName(prop.Name);
      WriteCollectionBegin();
      const UnicodeString savedPath = PropPath;
      const UnicodeString savedProperty = property_;
      property_ = PropPath + prop.Name;
      PropPath.clear();
      Ancestor = nullptr;
      try {
        const int n = prop.Count(instance);
        for (int i = 0; i < n; ++i) {
          WriteListBegin();
          if (TPersistent* item = prop.Item(instance, i)) WriteProperties(*item);
          WriteListEnd();
        }
      } catch (...) {
        PropPath = savedPath;
        property_ = savedProperty;
        Ancestor = ancestor;
        throw;
      }
      PropPath = savedPath;
      property_ = savedProperty;
      Ancestor = ancestor;
      WriteListEnd();
      return;
    }
    case TPropKind::pkComponent: {
      // Inside a collection's item the property is named with the collection's.
      const UnicodeString savedProperty = property_;
      property_ = property_.empty() ? PropPath + prop.Name : property_ + u"." + PropPath + prop.Name;
      const UnicodeString v = ComponentReference(prop.GetComponent(instance));
      property_ = savedProperty;
      if (ancestor ? v == AncestorReference(prop.GetComponent(*ancestor)) : v.empty()) return;
      WritePropName(prop.Name);
      if (v.empty()) WriteValue(TValueType::vaNil);
      else WriteIdent(v);
      return;
    }
    case TPropKind::pkEvent: {
      auto handlerName = [&prop](TPersistent& o) -> UnicodeString {
        auto* c = dynamic_cast<TComponent*>(&o);
        return c && prop.Assigned(o) ? c->MethodName(prop.Name) : UnicodeString();
      };
      const UnicodeString v = handlerName(instance);
      if (ancestor ? v == handlerName(*ancestor) : v.empty()) return;
      WritePropName(prop.Name);
      if (v.empty()) WriteValue(TValueType::vaNil);
      else WriteIdent(v);
      return;
    }
  }
}

void TWriter::WriteProperties(TPersistent& instance) {
  TPersistent* const ancestor = Ancestor;
  const std::vector<const TPropInfo*> props = GetPropList(instance);
  // A value the object does not store while its ancestor stores its own: a reader over a
  // form made like the ancestor starts from the ancestor's, so it is written when it
  // differs. It goes ahead of the object's other values: a value it follows from (ShowHint
  // from ParentShowHint, a font from ParentFont) comes after it then and settles it as it
  // settles it in the object written.
  if (ancestor)
    for (const TPropInfo* prop : props)
      if (prop->Stored && prop->Kind != TPropKind::pkObject && !prop->Stored(instance) && prop->Stored(*ancestor)) {
        WriteProperty(instance, *prop, true);
        Ancestor = ancestor;
      }
  for (const TPropInfo* prop : props) {
    WriteProperty(instance, *prop);
    Ancestor = ancestor;
  }
  instance.DefineProperties(*this);
  Ancestor = ancestor;
  DefineRegisteredProperties(instance, *this);
  Ancestor = ancestor;
}

// Finds the ancestor of each child of component (whose own is ancestor) the way the reader
// finds the component it reads an inherited child into, in a form made like the ancestor.
void TWriter::MatchAncestors(TComponent* component, TComponent* ancestor) {
  const std::vector<TComponent*> ancestorChildren = ChildrenOf(ancestor, RootAncestor);
  TUnnamedPlaces unnamed(ancestorChildren);
  for (TComponent* child : ChildrenOf(component, Root)) {
    const TStreamClass* cls = FindStreamClass(*child);
    TComponent* found = nullptr;
    if (!child->Name().empty()) {
      found = ChildNamed(ancestorChildren, child->Name());
      // Moved to another parent: the ancestor's own component of that name wherever it is
      // (a part that another component owns is not the root's to move).
      if (!found && RootAncestor && child->Owner() == Root) found = RootAncestor->FindComponent(child->Name());
    } else if (ancestor) {
      found = unnamed.Next(cls);
    }
    // One of another class is not this child's ancestor: the descendant replaced it.
    if (found && (found == RootAncestor || !cls || FindStreamClass(*found) != cls || !matched_.insert(found).second))
      found = nullptr;
    if (!ancestors_.emplace(child, found).second) throw EWriteError(u"Stream write error");
    // The reader makes the root the owner of each new one: one named like another new one
    // or like one the root owns already could not be made.
    if (!found && !child->Name().empty() &&
        (!newNames_.insert(UpperCase(child->Name())).second ||
         (child->Owner() != Root && Root->FindComponent(child->Name()))))
      throw EWriteError(u"Eine Komponente mit der Bezeichnung " + child->Name() + u" existiert bereits");
    MatchAncestors(child, found);
  }
}

// Every component of the ancestor's tree has its counterpart in the descendant's: the
// stream cannot say that one went, and a reader over a form made like the ancestor would
// keep it.
void TWriter::CheckAncestorKept(TComponent* ancestor) {
  for (TComponent* child : ChildrenOf(ancestor, RootAncestor)) {
    if (!matched_.count(child)) {
      UnicodeString where;
      if (child->Name().empty()) where = u" in " + Described(*ancestor);
      throw EWriteError(u"Die geerbte Komponente " + Described(*child) + where +
                        u" fehlt: eine geerbte Komponente kann weder entfernt noch umbenannt werden");
    }
    CheckAncestorKept(child);
  }
}

void TWriter::WriteComponent(TComponent* component, TComponent* ancestor) {
  // A child that its ancestor already has carries only what differs from it: the reader
  // must apply that to the component it already holds, not make a new one.
  if (ancestor && component != Root) {
    const Byte flags = kFilerFlagPrefix | kFilerInherited;
    stream_.WriteBuffer(&flags, 1);
  }
  WriteShortText(StreamClassName(*component));
  WriteShortText(component->Name());
  Ancestor = ancestor;
  WriteProperties(*component);
  Ancestor = nullptr;
  WriteListEnd();
  for (TComponent* child : ChildrenOf(component, Root)) {
    auto it = ancestors_.find(child);
    WriteComponent(child, it != ancestors_.end() ? it->second : nullptr);
  }
  WriteListEnd();
}

void TWriter::WriteDescendent(TComponent* root, TComponent* ancestor) {
  static const Byte kSignature[4] = {'T', 'P', 'F', '0'};
  Root = root;
  RootAncestor = ancestor;
  PropPath.clear();
  property_.clear();
  ancestors_.clear();
  matched_.clear();
  newNames_.clear();
  // The properties of root are those of its class: compared with another class's they
  // would be read out of an object that has none of them.
  if (ancestor && ancestor != root &&
      (!FindStreamClass(*root) || FindStreamClass(*ancestor) != FindStreamClass(*root)))
    throw EWriteError(u"Der Vorfahr " + Described(*ancestor) + u" ist keine Komponente der Klasse " +
                      StreamClassName(*root));
  struct TDone {
    TWriter& w;
    ~TDone() {
      w.ancestors_.clear();
      w.matched_.clear();
      w.newNames_.clear();
    }
  } done{*this};
  MatchAncestors(root, ancestor);
  if (ancestor) CheckAncestorKept(ancestor);
  stream_.WriteBuffer(kSignature, 4);
  WriteComponent(root, ancestor);
}

void StreamWriteComponent(TStream& stream, TComponent* root, TComponent* ancestor) {
  TWriter writer(stream);
  writer.WriteDescendent(root, ancestor);
}

// ---- reading components

// One component as the stream holds it: checked whole before anything is made.
struct TReader::TNode {
  UnicodeString ClassName, Name;
  // Written against an ancestor that has it: read into the component already there.
  bool Inherited = false;
  // Each property's name and the bytes of its value.
  std::vector<std::pair<UnicodeString, std::string>> Props;
  std::vector<std::unique_ptr<TNode>> Children;
  const TStreamClass* Class = nullptr;
  // An inherited child's component, found before anything is read into the form.
  TComponent* Target = nullptr;
  // Where what the read changes in the component there is kept (TContext::Saved), or -1.
  int Saved = -1;
  // The defined values of the stream as the component there held them before anything was
  // set (another value's setter may change one before it is read: a binding dropped).
  std::vector<std::pair<UnicodeString, std::string>> Held;
};

// The property lists of the classes a read meets, each looked up once.
class TReader::TPropLists {
 public:
  const std::vector<const TPropInfo*>& Of(const TPersistent& object) {
    auto [it, added] = lists_.try_emplace(std::type_index(typeid(object)));
    if (added) it->second = GetPropList(object);
    return it->second;
  }
  const TPropInfo* Find(const TPersistent& object, std::u16string_view name) {
    for (const TPropInfo* p : Of(object))
      if (SameText(p->Name, name)) return p;
    return nullptr;
  }

 private:
  std::unordered_map<std::type_index, std::vector<const TPropInfo*>> lists_;
};

// A reader of its own over the bytes of one value, resolving references and handlers as
// the reader that made it does.
struct TReader::TValueReader {
  TMemoryStream Stream;
  TReader Reader{Stream};
  TValueReader(const TReader& from, const std::string& bytes, bool probing) {
    if (!bytes.empty()) Stream.WriteBuffer(bytes.data(), Int64(bytes.size()));
    Stream.SetPosition(0);
    Reader.Root = from.Root;
    Reader.OnFindMethod = from.OnFindMethod;
    Reader.context_ = from.context_;
    Reader.probing_ = probing;
    Reader.probedReferences_ = from.probedReferences_;
    Reader.props_ = from.props_;
  }
  void ExpectWhole() {
    if (Stream.GetPosition() != Stream.GetSize()) InvalidFormat();
  }
};

// The values of an object's properties as they are before a read sets any, so that a read
// that fails puts them back. Every property of the table is kept, not only those the stream
// names: setting one may change another (a font read clears ParentFont), and putting back
// each that differs, in the table's order, undoes that too.
//
// A form read over one that is there keeps this for every component it reads into, all at
// once: packed into one run of bytes, in the table's order (numbers and references in 8
// bytes, a text as its length and its units, a nested object's values and each collection
// item's behind their length and the property list they follow), with the event handlers,
// which are no bytes, beside it.
struct TReader::TValues {
  using TList = std::vector<const TPropInfo*>;
  struct TEvent {
    std::any Handler;
    UnicodeString Name;
    bool Assigned = false;
  };
  std::string Bytes;
  std::vector<TEvent> Events;

  static TValues Of(TPersistent& object, TPropLists& lists, const std::function<void(TComponent*)>& seen) {
    TValues saved;
    saved.Pack(object, lists, seen);
    // Kept until the read ends, beside those of every other component: no room to spare.
    saved.Bytes.shrink_to_fit();
    saved.Events.shrink_to_fit();
    return saved;
  }

  // Sets each value object no longer holds, in the table's order; a reference to a
  // component gone meanwhile is left as it is, and the values of a nested object or an
  // item whose class is no longer the one kept are left too.
  void PutBack(TPersistent& object, const std::unordered_set<const TComponent*>& gone, TPropLists& lists) const {
    std::size_t at = 0;
    PutBackAt(object, gone, lists, at);
  }

 private:
  template <class T>
  void Put(T value) {
    char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    Bytes.append(bytes, sizeof(T));
  }
  template <class T>
  T Take(std::size_t& at) const {
    T value;
    std::memcpy(&value, Bytes.data() + at, sizeof(T));
    at += sizeof(T);
    return value;
  }
  // A block's length, written once what it holds is packed.
  std::size_t OpenBlock() {
    const std::size_t at = Bytes.size();
    Put<std::uint32_t>(0);
    return at;
  }
  void CloseBlock(std::size_t at) {
    const std::uint32_t length = std::uint32_t(Bytes.size() - at - sizeof(std::uint32_t));
    std::memcpy(Bytes.data() + at, &length, sizeof(length));
  }

  // The property list object follows, then each of its values.
  void Pack(TPersistent& object, TPropLists& lists, const std::function<void(TComponent*)>& seen) {
    const TList& list = lists.Of(object);
    Put<const TList*>(&list);
    auto* component = dynamic_cast<TComponent*>(&object);
    for (const TPropInfo* p : list) {
      switch (p->Kind) {
        case TPropKind::pkInteger:
        case TPropKind::pkBoolean:
        case TPropKind::pkEnum:
        case TPropKind::pkSet: Put<Int64>(p->GetOrd(object)); break;
        case TPropKind::pkFloat: Put<double>(p->GetFloat(object)); break;
        case TPropKind::pkString: {
          const UnicodeString text = p->GetStr(object);
          Put<std::uint32_t>(std::uint32_t(text.size()));
          Bytes.append(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(char16_t));
          break;
        }
        case TPropKind::pkObject: {
          TPersistent* nested = p->GetObject(object);
          Put<Byte>(nested ? 1 : 0);
          if (!nested) break;
          const std::size_t block = OpenBlock();
          Pack(*nested, lists, seen);
          CloseBlock(block);
          break;
        }
        case TPropKind::pkCollection: {
          const int count = p->Count(object);
          Put<std::uint32_t>(std::uint32_t(count));
          const std::size_t block = OpenBlock();
          for (int i = 0; i < count; ++i) {
            TPersistent* item = p->Item(object, i);
            Put<Byte>(item ? 1 : 0);
            if (!item) continue;
            const std::size_t itemBlock = OpenBlock();
            Pack(*item, lists, seen);
            CloseBlock(itemBlock);
          }
          CloseBlock(block);
          break;
        }
        case TPropKind::pkComponent: {
          TComponent* ref = p->GetComponent(object);
          Put<TComponent*>(ref);
          if (ref) seen(ref);
          break;
        }
        case TPropKind::pkEvent: {
          if (!p->GetHandler) break;
          Put<std::uint32_t>(std::uint32_t(Events.size()));
          TEvent& e = Events.emplace_back();
          e.Handler = p->GetHandler(object);
          e.Assigned = p->Assigned(object);
          if (component) e.Name = component->MethodName(p->Name);
          break;
        }
      }
    }
  }

  static bool Same(double a, double b) { return std::bit_cast<UInt64>(a) == std::bit_cast<UInt64>(b); }
  static UnicodeString Method(const TPersistent& object, const TPropInfo& p) {
    auto* component = dynamic_cast<const TComponent*>(&object);
    return component ? component->MethodName(p.Name) : UnicodeString();
  }
  UnicodeString Text(std::size_t& at) const {
    const std::uint32_t length = Take<std::uint32_t>(at);
    UnicodeString text(length, u'\0');
    std::memcpy(text.data(), Bytes.data() + at, std::size_t(length) * sizeof(char16_t));
    at += std::size_t(length) * sizeof(char16_t);
    return text;
  }

  // Whether object, of the property list kept at at, still holds every value kept there
  // (at: past them afterwards either way).
  bool HeldAt(TPersistent& object, TPropLists& lists, std::size_t& at, std::size_t end) const {
    const TList* list = Take<const TList*>(at);
    if (list != &lists.Of(object)) {
      at = end;
      return false;
    }
    bool held = true;
    for (const TPropInfo* p : *list) {
      switch (p->Kind) {
        case TPropKind::pkInteger:
        case TPropKind::pkBoolean:
        case TPropKind::pkEnum:
        case TPropKind::pkSet: {
          const Int64 v = Take<Int64>(at);  // taken also when held is settled: at goes past it
          held = held && p->GetOrd(object) == v;
          break;
        }
        case TPropKind::pkFloat: {
          const double v = Take<double>(at);
          held = held && Same(p->GetFloat(object), v);
          break;
        }
        case TPropKind::pkString: {
          UnicodeString text = Text(at);
          held = held && p->GetStr(object) == text;
          break;
        }
        case TPropKind::pkObject: {
          const bool had = Take<Byte>(at) != 0;
          TPersistent* nested = p->GetObject(object);
          if (!had) {
            held = held && !nested;
            break;
          }
          const std::size_t length = Take<std::uint32_t>(at);
          const std::size_t blockEnd = at + length;
          if (held && nested) held = HeldAt(*nested, lists, at, blockEnd);
          else held = false;
          at = blockEnd;
          break;
        }
        case TPropKind::pkCollection: {
          const int count = int(Take<std::uint32_t>(at));
          const std::size_t length = Take<std::uint32_t>(at);
          const std::size_t blockEnd = at + length;
          held = held && p->Count(object) == count;
          for (int i = 0; held && i < count; ++i) {
            const bool had = Take<Byte>(at) != 0;
            TPersistent* item = p->Item(object, i);
            if (!item) {
              held = false;
              break;
            }
            if (!had) continue;  // none was there: any holds it
            const std::size_t itemLength = Take<std::uint32_t>(at);
            const std::size_t itemEnd = at + itemLength;
            held = HeldAt(*item, lists, at, itemEnd);
            at = itemEnd;
          }
          at = blockEnd;
          break;
        }
        case TPropKind::pkComponent: {
          TComponent* const v = Take<TComponent*>(at);
          held = held && p->GetComponent(object) == v;
          break;
        }
        case TPropKind::pkEvent: {
          if (!p->GetHandler) break;
          const TEvent& e = Events[Take<std::uint32_t>(at)];
          held = held && p->Assigned(object) == e.Assigned && Method(object, *p) == e.Name;
          break;
        }
      }
    }
    return held;
  }

  void PutBackAt(TPersistent& object, const std::unordered_set<const TComponent*>& gone, TPropLists& lists,
                 std::size_t& at) const {
    const TList* list = Take<const TList*>(at);
    if (list != &lists.Of(object)) return;  // the caller passes over the block
    for (const TPropInfo* p : *list) {
      const TPropInfo& prop = *p;
      switch (prop.Kind) {
        case TPropKind::pkInteger:
        case TPropKind::pkBoolean:
        case TPropKind::pkEnum:
        case TPropKind::pkSet: {
          const Int64 v = Take<Int64>(at);
          if (prop.GetOrd(object) != v) prop.SetOrd(object, v);
          break;
        }
        case TPropKind::pkFloat: {
          const double v = Take<double>(at);
          if (!Same(prop.GetFloat(object), v)) prop.SetFloat(object, v);
          break;
        }
        case TPropKind::pkString: {
          UnicodeString v = Text(at);
          if (prop.GetStr(object) != v) prop.SetStr(object, v);
          break;
        }
        case TPropKind::pkObject: {
          if (Take<Byte>(at) == 0) break;
          const std::size_t length = Take<std::uint32_t>(at);
          const std::size_t blockEnd = at + length;
          if (TPersistent* nested = prop.GetObject(object)) PutBackAt(*nested, gone, lists, at);
          at = blockEnd;
          break;
        }
        case TPropKind::pkCollection: {
          const std::size_t countAt = at;
          const int count = int(Take<std::uint32_t>(at));
          const std::size_t length = Take<std::uint32_t>(at);
          const std::size_t blockEnd = at + length;
          std::size_t check = countAt;
          if (HeldCollection(object, prop, lists, check)) {
            at = blockEnd;
            break;
          }
          prop.Clear(object);
          for (int i = 0; i < count; ++i) {
            const bool had = Take<Byte>(at) != 0;
            TPersistent* item = prop.Add(object);
            if (!had) continue;
            const std::size_t itemLength = Take<std::uint32_t>(at);
            const std::size_t itemEnd = at + itemLength;
            if (item) PutBackAt(*item, gone, lists, at);
            at = itemEnd;
          }
          at = blockEnd;
          break;
        }
        case TPropKind::pkComponent: {
          TComponent* v = Take<TComponent*>(at);
          if (prop.GetComponent(object) != v && !gone.count(v)) prop.SetComponent(object, v);
          break;
        }
        case TPropKind::pkEvent: {
          if (!prop.GetHandler) break;
          const TEvent& e = Events[Take<std::uint32_t>(at)];
          if (prop.Assigned(object) == e.Assigned && Method(object, prop) == e.Name) break;
          prop.SetHandler(object, e.Handler);
          if (auto* component = dynamic_cast<TComponent*>(&object)) component->SetMethodName(prop.Name, e.Name);
          break;
        }
      }
    }
  }

  // Whether the collection kept at at (its count first) is held by object's.
  bool HeldCollection(TPersistent& object, const TPropInfo& prop, TPropLists& lists, std::size_t at) const {
    const int count = int(Take<std::uint32_t>(at));
    Take<std::uint32_t>(at);
    if (prop.Count(object) != count) return false;
    for (int i = 0; i < count; ++i) {
      const bool had = Take<Byte>(at) != 0;
      TPersistent* item = prop.Item(object, i);
      if (!item) return false;
      if (!had) continue;
      const std::size_t itemLength = Take<std::uint32_t>(at);
      const std::size_t itemEnd = at + itemLength;
      if (!HeldAt(*item, lists, at, itemEnd)) return false;
      at = itemEnd;
    }
    return true;
  }
};

// A component that was there before the read and is read into: what the read may change.
struct TReader::TSaved {
  TComponent* Component = nullptr;
  UnicodeString Name;
  TComponent* Parent = nullptr;
  std::vector<TComponent*> Children;
  // The values of its table, when the stream holds any for it.
  std::unique_ptr<TValues> Values;
  // Each defined value the read set (its path), as its own writer gave it before the read
  // set anything (one the check could not take: just before it was read).
  std::vector<std::pair<UnicodeString, std::string>> Defined;
};

struct TReader::TContext {
  struct TFixup {
    TPersistent* Instance;
    const TPropInfo* Prop;
    UnicodeString Name;
  };
  // Hears of each component the read made going away (one that its parent freed while
  // taking it in, say), so that a failed read frees only those still there.
  class TWatch : public TComponent {
   public:
    explicit TWatch(TContext& context) : TComponent(nullptr), context_(context) {}
    ~TWatch() override {
      for (TComponent* c : context_.Created) RemoveFreeNotification(c);
      for (TComponent* c : context_.Loading) RemoveFreeNotification(c);
      for (TNode* n : context_.Targets) RemoveFreeNotification(n->Target);
      for (TComponent* c : context_.Referenced) RemoveFreeNotification(c);
    }
    void Made(TComponent* c) {
      context_.Created.push_back(c);
      FreeNotification(c);
    }
    // A component that was there before the read and is read into.
    void Kept(TComponent* c) { FreeNotification(c); }
    // One a value kept to be put back names (the form's, another root's).
    void Referenced(TComponent* c) {
      if (!context_.ReferencedSet.insert(c).second) return;
      context_.Referenced.push_back(c);
      FreeNotification(c);
    }

   protected:
    void Notification(TComponent* component, TOperation operation) override {
      TComponent::Notification(component, operation);
      if (operation != TOperation::opRemove) return;
      auto& list = context_.Created;
      for (auto it = list.begin(); it != list.end(); ++it)
        if (*it == component) {
          list.erase(it);
          break;
        }
      auto& loading = context_.Loading;
      for (auto it = loading.begin(); it != loading.end(); ++it)
        if (*it == component) {
          loading.erase(it);
          break;
        }
      for (TNode* n : context_.Targets)
        if (n->Target == component) n->Target = nullptr;
      if (context_.ReferencedSet.erase(component)) std::erase(context_.Referenced, component);
      context_.Gone.insert(component);
      for (TSaved& s : context_.Saved) {
        if (s.Component == component) s.Component = nullptr;
        if (s.Parent == component) s.Parent = nullptr;
        std::erase(s.Children, component);
      }
    }

   private:
    TContext& context_;
  };
  std::vector<TComponent*> Created;  // in the order made
  std::vector<TComponent*> Loading;  // the root first
  std::vector<TFixup> Fixups;
  std::vector<std::pair<TComponent*, std::function<void(TReader&)>>> Later;  // ResolveLater
  // The inherited children found before the read: one that goes meanwhile (freed while
  // another was read) is no longer their target.
  std::vector<TNode*> Targets;
  // What the components there before the read were, the root first (the inherited ones
  // are watched as Targets); and those of them that went.
  std::vector<TSaved> Saved;
  std::unordered_set<const TComponent*> Gone;
  // The components the values in Saved name, watched so that one that goes is in Gone.
  std::vector<TComponent*> Referenced;
  std::unordered_set<const TComponent*> ReferencedSet;
  TWatch Watch{*this};
};

TReader::~TReader() = default;

void TReader::InvalidPropertyValue() { throw EReadError(u"Ungültiger Eigenschaftswert"); }

void TReader::DefineProperty(const UnicodeString& name, const TReaderProc& readData, const TWriterProc& writeData,
                             bool hasData) {
  (void)hasData;
  if (definedFound_ || !definedName_ || !readData || !SameText(*definedName_, name)) return;
  definedFound_ = true;
  if (probing_) {
    ProbeDefined(writeData, nullptr);
    return;
  }
  KeepDefined(writeData, nullptr);
  readData(*this);
}

void TReader::DefineBinaryProperty(const UnicodeString& name, const TStreamProc& readData,
                                   const TStreamProc& writeData, bool hasData) {
  (void)hasData;
  if (definedFound_ || !definedName_ || !readData || !SameText(*definedName_, name)) return;
  definedFound_ = true;
  if (probing_) {
    ProbeDefined(nullptr, writeData);
    return;
  }
  KeepDefined(nullptr, writeData);
  const std::vector<Byte> bytes = ReadBinary();
  TMemoryStream ms;
  if (!bytes.empty()) ms.WriteBuffer(bytes.data(), Int64(bytes.size()));
  ms.SetPosition(0);
  readData(ms);
}

void TReader::ReadPropValue(TPersistent& instance, const TPropInfo& prop) {
  switch (prop.Kind) {
    case TPropKind::pkInteger: prop.SetOrd(instance, ReadInteger()); return;
    case TPropKind::pkBoolean: prop.SetOrd(instance, ReadBoolean() ? 1 : 0); return;
    case TPropKind::pkEnum: {
      if (NextValue() != TValueType::vaIdent) InvalidFormat();
      const UnicodeString ident = ReadIdent();
      for (std::size_t i = 0; i < prop.Names.size(); ++i)
        if (SameText(prop.Names[i], ident)) {
          prop.SetOrd(instance, Int64(i));
          return;
        }
      InvalidPropertyValue();
    }
    case TPropKind::pkSet: prop.SetOrd(instance, ReadSet(prop.Names)); return;
    case TPropKind::pkFloat: prop.SetFloat(instance, ReadFloat()); return;
    case TPropKind::pkString: prop.SetStr(instance, ReadString()); return;
    case TPropKind::pkObject: InvalidFormat();
    case TPropKind::pkCollection: {
      ReadCollectionBegin();
      prop.Clear(instance);
      // The items' own defined values are not the component's: the collection is put back whole.
      const int saved = saved_;
      saved_ = -1;
      while (!EndOfList()) {
        ReadListBegin();
        TPersistent* item = prop.Add(instance);
        if (!item) InvalidPropertyValue();
        while (!EndOfList()) {
          const UnicodeString name = ReadPropName();
          ReadProperty(*item, name);
        }
        ReadListEnd();
      }
      saved_ = saved;
      ReadListEnd();
      return;
    }
    case TPropKind::pkComponent:
    case TPropKind::pkEvent: {
      UnicodeString name;
      const TValueType v = NextValue();
      if (v == TValueType::vaNil) ReadValue();
      else if (v == TValueType::vaIdent) name = ReadIdent();
      else InvalidFormat();
      if (prop.Kind == TPropKind::pkComponent) {
        if (name.empty()) prop.SetComponent(instance, nullptr);
        else if (context_) context_->Fixups.push_back({&instance, &prop, name});
        else InvalidPropertyValue();
        return;
      }
      std::any handler;
      if (!name.empty()) {
        if (OnFindMethod) handler = OnFindMethod(name);
        else if (Root) handler = Root->MethodAddress(name);
        if (!handler.has_value()) throw EReadError(u"Methode " + name + u" nicht gefunden");
      }
      if (!prop.SetHandler(instance, handler)) InvalidPropertyValue();
      if (auto* c = dynamic_cast<TComponent*>(&instance)) c->SetMethodName(prop.Name, name);
      return;
    }
  }
  InvalidFormat();
}

void TReader::ReadProperty(TPersistent& instance, const UnicodeString& path) {
  auto notFound = [&path]() { throw EReadError(u"Eigenschaft " + path + u" existiert nicht"); };
  auto FindPropInfo = [this](const TPersistent& object, std::u16string_view name) {
    return props_ ? props_->Find(object, name) : fw::FindPropInfo(object, name);
  };
  // A class may publish the values of a part that is no persistent object of its own
  // under dotted names ("Font.Color") in its table.
  if (const TPropInfo* p = FindPropInfo(instance, path); p && path.find(u'.') != UnicodeString::npos) {
    if (probing_) ProbeValue(*p, &instance);
    else ReadPropValue(instance, *p);
    return;
  }
  TPersistent* object = &instance;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = path.find(u'.', start);
    if (dot == UnicodeString::npos) break;
    const TPropInfo* p = FindPropInfo(*object, std::u16string_view(path).substr(start, dot - start));
    if (!p || p->Kind != TPropKind::pkObject) notFound();
    object = p->GetObject(*object);
    if (!object) notFound();
    start = dot + 1;
  }
  const UnicodeString name = path.substr(start);
  if (const TPropInfo* p = FindPropInfo(*object, name)) {
    if (probing_) ProbeValue(*p, object);
    else ReadPropValue(*object, *p);
    return;
  }
  const UnicodeString* savedName = definedName_;
  const bool savedFound = definedFound_;
  definedName_ = &name;
  definedFound_ = false;
  try {
    object->DefineProperties(*this);
    if (!definedFound_) DefineRegisteredProperties(*object, *this);
  } catch (...) {
    definedName_ = savedName;
    definedFound_ = savedFound;
    throw;
  }
  const bool found = definedFound_;
  definedName_ = savedName;
  definedFound_ = savedFound;
  if (!found) notFound();
}

// While probing: the value is one the property takes, read as ReadPropValue reads it
// without setting it (an event's handler is the root's, or OnFindMethod's). A collection's
// items are made by the read, so their values are met only then. With current (the object
// the value is for), probeChanged_ tells whether the value differs from the one it holds; a
// collection counts as changed.
void TReader::ProbeValue(const TPropInfo& prop, const TPersistent* current) {
  bool changed = current != nullptr;
  switch (prop.Kind) {
    case TPropKind::pkInteger: {
      const Int64 v = ReadInteger();
      changed = changed && prop.GetOrd(*current) != v;
      break;
    }
    case TPropKind::pkBoolean: {
      const bool v = ReadBoolean();
      changed = changed && (prop.GetOrd(*current) != 0) != v;
      break;
    }
    case TPropKind::pkEnum: {
      if (NextValue() != TValueType::vaIdent) InvalidFormat();
      const UnicodeString ident = ReadIdent();
      const auto at = std::find_if(prop.Names.begin(), prop.Names.end(),
                                   [&ident](const UnicodeString& n) { return SameText(n, ident); });
      if (at == prop.Names.end()) InvalidPropertyValue();
      changed = changed && prop.GetOrd(*current) != Int64(at - prop.Names.begin());
      break;
    }
    case TPropKind::pkSet: {
      const Int64 v = ReadSet(prop.Names);
      changed = changed && prop.GetOrd(*current) != v;
      break;
    }
    case TPropKind::pkFloat: {
      const double v = ReadFloat();
      changed = changed && prop.GetFloat(*current) != v;
      break;
    }
    case TPropKind::pkString: {
      const UnicodeString v = ReadString();
      changed = changed && prop.GetStr(*current) != v;
      break;
    }
    case TPropKind::pkObject: InvalidFormat();
    case TPropKind::pkCollection: {
      // Each item's values as its class's table takes them; one the table lacks (an item's
      // own defined value, a nested object's) is met when read.
      if (!prop.ItemClass) {
        SkipValue();
        break;
      }
      ReadCollectionBegin();
      while (!EndOfList()) {
        ReadListBegin();
        while (!EndOfList()) {
          const UnicodeString name = ReadPropName();
          const TPropInfo* p = FindPropInfo(prop.ItemClass, name);
          if (p && p->Kind != TPropKind::pkObject) ProbeValue(*p);
          else SkipValue();
        }
        ReadListEnd();
      }
      ReadListEnd();
      break;
    }
    case TPropKind::pkComponent:
    case TPropKind::pkEvent: {
      const TValueType v = NextValue();
      UnicodeString name;
      if (v == TValueType::vaNil) ReadValue();
      else if (v == TValueType::vaIdent) name = ReadIdent();
      else InvalidFormat();
      if (prop.Kind == TPropKind::pkComponent) {
        if (!name.empty() && probedReferences_) probedReferences_->push_back(name);
        // A name that does not stand for the component held changes it; so does one not
        // found now (a component the read makes), also where none is held.
        TComponent* const named = name.empty() ? nullptr : FindComponentReference(name);
        changed = changed && (prop.GetComponent(*current) != named || (!name.empty() && !named));
        break;
      }
      if (!name.empty()) {
        std::any handler;
        if (OnFindMethod) handler = OnFindMethod(name);
        else if (Root) handler = Root->MethodAddress(name);
        if (!handler.has_value()) throw EReadError(u"Methode " + name + u" nicht gefunden");
        if (prop.Accepts && !prop.Accepts(handler)) InvalidPropertyValue();
      }
      if (changed) {
        auto* component = dynamic_cast<const TComponent*>(current);
        changed = (component ? component->MethodName(prop.Name) : UnicodeString()) != name ||
                  (name.empty() && prop.Assigned && prop.Assigned(*current));
      }
      break;
    }
  }
  probed_ = true;
  probeChanged_ = changed;
}

namespace {
bool IsTextValue(TValueType v) {
  return v == TValueType::vaString || v == TValueType::vaLString || v == TValueType::vaWString ||
         v == TValueType::vaUTF8String;
}

bool IsIntegerValue(TValueType v) {
  return v == TValueType::vaInt8 || v == TValueType::vaInt16 || v == TValueType::vaInt32 ||
         v == TValueType::vaInt64;
}

// Whether two runs of values read alike: the same texts however stored (8-bit, 16-bit or
// UTF-8), the same integers whatever their width, lists item by item, the same bytes for
// anything else. A damaged run raises.
bool SameValues(TMemoryStream& a, TMemoryStream& b) {
  TReader ra(a), rb(b);
  while (a.GetPosition() < a.GetSize() && b.GetPosition() < b.GetSize()) {
    const TValueType ta = ra.NextValue(), tb = rb.NextValue();
    if (IsTextValue(ta) && IsTextValue(tb)) {
      if (ra.ReadString() != rb.ReadString()) return false;
      continue;
    }
    if (IsIntegerValue(ta) && IsIntegerValue(tb)) {
      if (ra.ReadInteger() != rb.ReadInteger()) return false;
      continue;
    }
    if (ta != tb) return false;
    if (ta == TValueType::vaList || ta == TValueType::vaNull) {
      ra.ReadValue();
      rb.ReadValue();
      continue;
    }
    const Int64 fromA = a.GetPosition(), fromB = b.GetPosition();
    ra.SkipValue();
    rb.SkipValue();
    const Int64 n = a.GetPosition() - fromA;
    if (n != b.GetPosition() - fromB ||
        std::memcmp(static_cast<const Byte*>(a.Memory()) + fromA, static_cast<const Byte*>(b.Memory()) + fromB,
                    std::size_t(n)) != 0)
      return false;
  }
  return a.GetPosition() == a.GetSize() && b.GetPosition() == b.GetSize();
}
}  // namespace

// While probing a defined value: it changes the object's unless its writer gives the same
// bytes now (a value without a writer, or whose writer fails, counts as changed). The value
// is left unread: its own reader is met when it is read.
void TReader::ProbeDefined(const TWriterProc& writeData, const TStreamProc& writeBinary) {
  probeChanged_ = true;
  if (!writeData && !writeBinary) return;
  const Int64 at = stream_.GetPosition();
  const Int64 size = stream_.GetSize() - at;
  try {
    TMemoryStream ms;
    TWriter w(ms);
    w.Root = Root;
    if (writeData) {
      writeData(w);
    } else {
      TMemoryStream data;
      writeBinary(data);
      w.WriteBinary(data.Memory(), data.GetSize());
    }
    probedHeld_.assign(static_cast<const char*>(ms.Memory()), std::size_t(ms.GetSize()));
    probedHeldKept_ = true;
    const std::string held = ReadBytes(size);
    stream_.SetPosition(at);
    if (ms.GetSize() == size && std::memcmp(held.data(), ms.Memory(), std::size_t(size)) == 0) {
      probeChanged_ = false;
      return;
    }
    // A stream from another writer may spell the same value otherwise.
    TMemoryStream heldStream;
    heldStream.WriteBuffer(held.data(), size);
    heldStream.SetPosition(0);
    ms.SetPosition(0);
    probeChanged_ = !SameValues(heldStream, ms);
  } catch (const Exception&) {
    stream_.SetPosition(at);
  }
}

void TReader::CheckProperty(TPersistent& instance, const UnicodeString& path, const std::string& bytes,
                            std::vector<std::pair<UnicodeString, std::string>>* held) {
  TValueReader value(*this, bytes, true);
  value.Reader.ReadProperty(instance, path);
  // A property of the table's is read whole (a defined one is its own reader's).
  if (value.Reader.probed_) value.ExpectWhole();
  if (held && value.Reader.probedHeldKept_) held->emplace_back(path, std::move(value.Reader.probedHeld_));
  // A change the component refuses while it is read into (its setter would act on an open
  // data set, a connected database) fails the read here, before any value is set.
  auto* component = dynamic_cast<TComponent*>(&instance);
  if (!value.Reader.probeChanged_ || !component) return;
  try {
    component->CheckReadChange(path);
  } catch (const EReadError&) {
    throw;
  } catch (const Exception& e) {
    throw EReadError(e.Message());
  }
}

// A value of a child the read makes, checked on its class's table: one the table lacks (a
// defined value, a nested object's) is met when read.
void TReader::CheckNewProperty(const TStreamClass& cls, const UnicodeString& path, const std::string& bytes) {
  const TPropInfo* p = FindPropInfo(cls.Class, path);
  if (!p || p->Kind == TPropKind::pkObject) return;
  TValueReader value(*this, bytes, true);
  value.Reader.ProbeValue(*p);
  value.ExpectWhole();
}

std::unique_ptr<TReader::TNode> TReader::ReadNode(int depth) {
  if (depth > kMaxNesting) InvalidFormat();
  auto node = std::make_unique<TNode>();
  if ((PeekByte() & 0xF0) == kFilerFlagPrefix) {
    Byte flags;
    Read(&flags, 1);
    // No other flag is ever written.
    if ((flags & 0x0F) != kFilerInherited || depth == 0) InvalidFormat();
    node->Inherited = true;
  }
  node->ClassName = ReadShortText();
  node->Name = ReadShortText();
  while (!EndOfList()) {
    UnicodeString name = ReadPropName();
    const Int64 start = stream_.GetPosition();
    SkipValue();
    const Int64 end = stream_.GetPosition();
    stream_.SetPosition(start);
    node->Props.emplace_back(std::move(name), ReadBytes(end - start));
  }
  ReadValue();
  while (!EndOfList()) node->Children.push_back(ReadNode(depth + 1));
  ReadValue();
  return node;
}

void TReader::ResolveClasses(TNode& node, bool isRoot) {
  const TPersistentClass* cls = GetClass(node.ClassName);
  if (!cls) throw EReadError(u"Klasse " + node.ClassName + u" nicht gefunden");
  node.Class = FindStreamClass(cls);
  if (!node.Class || (!node.Class->Create && !isRoot && !node.Inherited))
    throw EReadError(u"Klasse " + node.ClassName + u" nicht gefunden");
  for (auto& child : node.Children) ResolveClasses(*child, false);
}

// The component each inherited child of node is read into, node being read into component
// (nullptr: one the read makes), all found in the form as it is before the read, so that a
// stream the form does not fit changes nothing. The writer finds each child's ancestor the
// same way: by its name among the children of its parent (else, one moved elsewhere, among
// the root's own), an unnamed one by its place among the unnamed children of its class.
// A child the read makes must not take a name the root's components or another new child
// already have. The properties the stream holds for the components there (the root given
// and the inherited children) must be theirs, an event's handler the root's.
void TReader::ResolveTargets(TNode& node, TComponent* component, TTargets& targets) {
  const std::vector<TComponent*> children = ChildrenOf(component, Root);
  TUnnamedPlaces unnamed(children);
  for (auto& child : node.Children) {
    if (!child->Name.empty() && !IsValidIdent(child->Name)) InvalidFormat();
    if (!child->Inherited) {
      if (!child->Name.empty()) {
        if ((Root && Root->FindComponent(child->Name)) || !targets.NewNames.insert(UpperCase(child->Name)).second)
          throw EReadError(u"Eine Komponente mit der Bezeichnung " + child->Name + u" existiert bereits");
      }
      // Read into a form that is there, a new child's values are read after those of the
      // components there: checked before them too. (Into a form the read makes, a failure
      // leaves nothing anyway.)
      if (Root)
        for (const auto& [name, bytes] : child->Props) CheckNewProperty(*child->Class, name, bytes);
      ResolveTargets(*child, nullptr, targets);
      continue;
    }
    TComponent* found = nullptr;
    if (!child->Name.empty()) {
      found = ChildNamed(children, child->Name);
      if (!found && Root) found = Root->FindComponent(child->Name);
    } else {
      found = unnamed.Next(child->Class);
    }
    if (!found || found == Root || FindStreamClass(*found) != child->Class || !targets.Taken.insert(found).second)
      throw EReadError(u"Vorfahr für " +
                       (child->Name.empty() ? child->ClassName + u" ohne Namen" : u"'" + child->Name + u"'") +
                       u" nicht gefunden");
    child->Target = found;
    for (const auto& [name, bytes] : child->Props) CheckProperty(*found, name, bytes, &child->Held);
    ResolveTargets(*child, found, targets);
  }
}

void TReader::Build(TNode& node, TComponent* component, TComponent* parent) {
  component->BeginLoading();
  context_->Loading.push_back(component);
  if (component->Name() != node.Name) component->SetName(node.Name);
  // An inherited child is handed over only when the descendant moved it elsewhere.
  if (parent && !(node.Inherited && component->GetParentComponent() == parent)) component->SetParentComponent(parent);
  for (auto& [name, bytes] : node.Props) {
    TValueReader value(*this, bytes, false);
    value.Reader.saved_ = node.Saved;
    value.Reader.savedPath_ = &name;
    value.Reader.ReadProperty(*component, name);
    value.ExpectWhole();
  }
  int order = 0;
  for (auto& child : node.Children) {
    TComponent* target;
    if (child->Inherited) {
      target = child->Target;
      if (!target) throw EReadError(u"Vorfahr für '" + child->Name + u"' nicht gefunden");
    } else {
      target = child->Class->Create(Root);
      context_->Watch.Made(target);
    }
    Build(*child, target, component);
    component->SetChildOrder(target, order++);
  }
}

// Keeps what the read may change of component (there before it, node's): its name, parent
// and children's order, and when the stream holds values for it, those of its table (the
// defined values are kept as the read meets them, by DefineProperty).
void TReader::Save(TNode& node, TComponent* component) {
  node.Saved = int(context_->Saved.size());
  TSaved& saved = context_->Saved.emplace_back();
  saved.Component = component;
  saved.Name = component->Name();
  saved.Parent = component->GetParentComponent();
  saved.Children = ChildrenOf(component, Root);
  saved.Defined = std::move(node.Held);
  if (!node.Props.empty())
    saved.Values = std::make_unique<TValues>(
        TValues::Of(*component, *props_, [this](TComponent* c) { context_->Watch.Referenced(c); }));
}

// A defined value about to be read into the component of saved_, as its writer gives it
// now, so that a read that fails puts it back. Only the first one of a path counts: one
// the check before the read took is kept as it was then.
void TReader::KeepDefined(const TWriterProc& writeData, const TStreamProc& writeBinary) {
  TSaved* saved = context_ && saved_ >= 0 ? &context_->Saved[std::size_t(saved_)] : nullptr;
  if (!saved || !savedPath_) return;
  for (const auto& d : saved->Defined)
    if (SameText(d.first, *savedPath_)) return;
  try {
    TMemoryStream ms;
    TWriter w(ms);
    w.Root = Root;
    if (writeData) {
      writeData(w);
    } else if (writeBinary) {
      TMemoryStream data;
      writeBinary(data);
      w.WriteBinary(data.Memory(), data.GetSize());
    } else {
      return;
    }
    saved->Defined.emplace_back(*savedPath_, std::string(static_cast<const char*>(ms.Memory()), std::size_t(ms.GetSize())));
  } catch (const Exception&) {
    // One whose writer cannot give it now is not put back.
  }
}

// Puts back into its former parent each component there before the read that which picks
// and whose parent the read changed, from the outermost in: the parent stands where it stood
// then, never inside the component put into it (a descendant may have turned a nesting
// around, which put back in the stream's order made each the other's parent). Best effort.
void TReader::PutBackParents(TContext& context, const std::function<bool(const TComponent*)>& which) {
  std::unordered_map<const TComponent*, TComponent*> formerParent;
  for (TSaved& s : context.Saved)
    if (s.Component) formerParent[s.Component] = s.Parent;
  auto formerDepth = [&formerParent](const TComponent* c) {
    std::size_t d = 0;
    for (; c && d <= formerParent.size() + 64; ++d) {
      const auto at = formerParent.find(c);
      c = at != formerParent.end() ? at->second : c->GetParentComponent();
    }
    return d;
  };
  std::vector<std::pair<std::size_t, TSaved*>> order;
  for (TSaved& s : context.Saved)
    if (s.Component && s.Component->GetParentComponent() != s.Parent && which(s.Component))
      order.emplace_back(formerDepth(s.Component), &s);
  std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& entry : order) {
    TComponent* c = entry.second->Component;
    TComponent* parent = entry.second->Parent;
    if (!c || c->GetParentComponent() == parent) continue;
    bool inside = false;
    for (const TComponent* p = parent; p && !inside; p = p->GetParentComponent()) inside = p == c;
    if (inside) continue;
    try {
      c->SetParentComponent(parent);
    } catch (const Exception&) {
    }
  }
}

// Puts back what Save kept, once the components the read made are gone and the rest are out
// of their loading state (so their setters act as they did before the read). Best effort: a
// setter that refuses its old value does not hide the read's own error.
void TReader::PutBack(TContext& context) {
  auto guarded = [](const std::function<void()>& step) {
    try {
      step();
    } catch (const Exception&) {
    }
  };
  for (TSaved& s : context.Saved)
    if (TComponent* c = s.Component; c && c->Name() != s.Name) guarded([&] { c->SetName(s.Name); });
  PutBackParents(context, [](const TComponent*) { return true; });
  for (TSaved& s : context.Saved)
    if (TComponent* c = s.Component; c && ChildrenOf(c, Root) != s.Children)
      guarded([&] {
        for (std::size_t i = 0; i < s.Children.size(); ++i) c->SetChildOrder(s.Children[i], int(i));
      });
  // Each component's values after its parent's, as the components stand again: a value one
  // takes from its parent (a font, a colour) is its parent's own again then, and putting
  // back the child's does not make it the child's own. (The stream's order is not that when
  // the read moved a child out of a parent read after it.)
  auto depth = [](const TComponent* c) {
    int d = 0;
    for (const TComponent* p = c->GetParentComponent(); p; p = p->GetParentComponent()) ++d;
    return d;
  };
  std::vector<std::pair<int, TSaved*>> byDepth;
  for (TSaved& s : context.Saved)
    if (s.Component && s.Values) byDepth.emplace_back(depth(s.Component), &s);
  std::stable_sort(byDepth.begin(), byDepth.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& entry : byDepth) {
    TSaved& s = *entry.second;
    TComponent* c = s.Component;
    if (!c) continue;
    guarded([&] { s.Values->PutBack(*c, context.Gone, *props_); });
    for (const auto& [path, bytes] : s.Defined)
      guarded([&] {
        TValueReader value(*this, bytes, false);
        value.Reader.ReadProperty(*c, path);
      });
  }
}

bool TReader::ResolveLater(TComponent* component, std::function<void(TReader&)> step) {
  if (!context_ || !component) return false;
  context_->Later.emplace_back(component, std::move(step));
  return true;
}

TComponent* TReader::FindComponentReference(const UnicodeString& name) const {
  if (!Root || name.empty()) return nullptr;
  if (SameText(Root->Name(), name)) return Root;
  const std::size_t dot = name.find(u'.');
  if (dot == UnicodeString::npos) return Root->FindComponent(name);
  const std::u16string_view owner = std::u16string_view(name).substr(0, dot);
  const std::u16string_view rest = std::u16string_view(name).substr(dot + 1);
  if (rest.empty() || rest.find(u'.') != std::u16string_view::npos) return nullptr;
  TComponent* global = SameText(Root->Name(), owner) ? Root : FindGlobalComponent(owner);
  return global ? global->FindComponent(rest) : nullptr;
}

TComponent* TReader::ReadRootComponent(TComponent* instance, TComponent* owner) {
  Byte signature[4];
  Read(signature, 4);
  if (std::memcmp(signature, "TPF0", 4) != 0) InvalidFormat();
  std::unique_ptr<TNode> rootNode = ReadNode(0);
  ResolveClasses(*rootNode, true);
  TPropLists lists;
  TPropLists* const savedLists = props_;
  props_ = &lists;
  struct TRestore {
    TPropLists*& Lists;
    TPropLists* Saved;
    ~TRestore() { Lists = Saved; }
  } restoreLists{props_, savedLists};
  if (instance) {
    const TStreamClass* own = FindStreamClass(*instance);
    if (!own || own != rootNode->Class) throw EReadError(u"Klasse " + rootNode->ClassName + u" nicht gefunden");
  } else if (!rootNode->Class->Create) {
    throw EReadError(u"Klasse " + rootNode->ClassName + u" nicht gefunden");
  }
  // What the stream's inherited children are read into (in a form that is there: a new one
  // has none) is all found before the first value is set.
  {
    TComponent* const savedRoot = Root;
    Root = instance;
    std::vector<UnicodeString> references;
    probedReferences_ = &references;
    try {
      if (instance)
        for (const auto& [name, bytes] : rootNode->Props) CheckProperty(*instance, name, bytes, &rootNode->Held);
      TTargets targets;
      ResolveTargets(*rootNode, instance, targets);
      // The references those values name are there once the read is done: the form's
      // components (the root under the name the stream gives it), those the read makes, or
      // a loaded root's.
      const UnicodeString& rootName = rootNode->Name;
      auto there = [&](std::u16string_view name) {
        return (instance && instance->FindComponent(name)) || targets.NewNames.count(UpperCase(UnicodeString(name)));
      };
      for (const UnicodeString& name : references) {
        if (SameText(rootName, name)) continue;
        const std::size_t dot = name.find(u'.');
        bool found;
        if (dot == UnicodeString::npos) {
          found = there(name);
        } else {
          const std::u16string_view owner = std::u16string_view(name).substr(0, dot);
          const std::u16string_view rest = std::u16string_view(name).substr(dot + 1);
          TComponent* global = nullptr;
          found = !rest.empty() && rest.find(u'.') == std::u16string_view::npos &&
                  (SameText(rootName, owner) ? there(rest)
                                             : (global = FindGlobalComponent(owner)) && global->FindComponent(rest));
        }
        if (!found) throw EReadError(u"Ungültige Komponentenreferenz " + name);
      }
    } catch (...) {
      probedReferences_ = nullptr;
      Root = savedRoot;
      throw;
    }
    probedReferences_ = nullptr;
    Root = savedRoot;
  }

  TContext context;
  TContext* const savedContext = context_;
  TComponent* const savedRoot = Root;
  context_ = &context;
  auto undo = [&]() {
    context_ = nullptr;
    // What was there before and sits in a component the read made goes back to its parent
    // first: freed with the one it sits in, it would lose what only it holds (a window, its
    // focus and typed text).
    const std::unordered_set<const TComponent*> made(context.Created.begin(), context.Created.end());
    PutBackParents(context, [&made](const TComponent* c) {
      for (const TComponent* p = c->GetParentComponent(); p; p = p->GetParentComponent())
        if (made.count(p)) return true;
      return false;
    });
    // The last made first: a child goes before the component it was handed to.
    while (!context.Created.empty()) delete context.Created.back();
    // What was there before the read (the instance, inherited children) stays, out of
    // its loading state, as it was.
    // Each one, also when another's raises: what a Loaded that ran changed is put back too.
    for (TComponent* c : std::vector<TComponent*>(context.Loading))
      if (std::find(context.Loading.begin(), context.Loading.end(), c) != context.Loading.end()) try {
          c->EndLoading();
        } catch (const Exception&) {
        }
    if (instance) {
      try {
        instance->EndLoading();
      } catch (const Exception&) {
      }
      Root = instance;
      PutBack(context);
    }
    context_ = savedContext;
    Root = savedRoot;
  };
  TComponent* root = nullptr;
  try {
    root = instance ? instance : rootNode->Class->Create(owner);
    if (!instance) context.Watch.Made(root);
    std::function<void(TNode&)> watch = [&](TNode& node) {
      for (auto& child : node.Children) {
        if (child->Inherited) {
          context.Targets.push_back(child.get());
          context.Watch.Kept(child->Target);
        }
        watch(*child);
      }
    };
    watch(*rootNode);
    Root = root;
    // What the read changes in a form that is there, kept to be put back when it fails.
    if (instance) {
      std::function<void(TNode&, TComponent*)> save = [&](TNode& node, TComponent* component) {
        if (component) Save(node, component);
        for (auto& child : node.Children) save(*child, child->Inherited ? child->Target : nullptr);
      };
      save(*rootNode, instance);
    }
    Build(*rootNode, root, nullptr);
    for (const TContext::TFixup& f : context.Fixups) {
      TComponent* target = FindComponentReference(f.Name);
      if (!target) throw EReadError(u"Ungültige Komponentenreferenz " + f.Name);
      f.Prop->SetComponent(*f.Instance, target);
    }
    for (std::size_t i = 0; i < context.Later.size(); ++i) {
      TComponent* const c = context.Later[i].first;
      if (std::find(context.Loading.begin(), context.Loading.end(), c) != context.Loading.end()) context.Later[i].second(*this);
    }
    // A component's Loaded may free another one read (a column that hands its values to
    // one of the same name): that one is no longer on the list then.
    const std::vector<TComponent*> loading = context.Loading;
    for (TComponent* c : loading)
      if (std::find(context.Loading.begin(), context.Loading.end(), c) != context.Loading.end()) c->Loaded();
    // Every Loaded passed: the read stands, and what each kept to undo it goes.
    const std::vector<TComponent*> read = context.Loading;
    for (TComponent* c : read)
      if (std::find(context.Loading.begin(), context.Loading.end(), c) != context.Loading.end()) c->ReadCommitted();
  } catch (const EReadError&) {
    undo();
    throw;
  } catch (const Exception& e) {
    undo();
    throw EReadError(e.Message());
  } catch (...) {
    undo();
    throw;
  }
  context_ = savedContext;
  Root = savedRoot;
  return root;
}

TComponent* StreamReadComponent(TStream& stream, TComponent* instance, TComponent* owner) {
  TReader reader(stream);
  return reader.ReadRootComponent(instance, owner);
}

}  // namespace fw
