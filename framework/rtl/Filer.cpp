#include "framework/rtl/Filer.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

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
}

void UnRegisterClass(const TPersistentClass* cls) {
  std::lock_guard guard(RegistryLock());
  auto& r = Registry();
  for (std::size_t i = 0; i < r.size(); ++i)
    if (r[i] == cls) {
      r.erase(r.begin() + std::ptrdiff_t(i));
      return;
    }
}

const TPersistentClass* GetClass(std::u16string_view name) {
  std::lock_guard guard(RegistryLock());
  for (const TPersistentClass* c : Registry())
    if (SameText(c->Name, name)) return c;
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

UnicodeString TReader::ReadPropName() {
  Byte n;
  Read(&n, 1);
  return FromUtf8(ReadBytes(n));
}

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

}  // namespace fw
