// Component streaming: the binary form-stream grammar (typed values, lists, collections,
// property names) read and written value by value, and the class registry that finds a
// streamed class by its name. Portable. The reader checks every length against what the
// stream still holds and how deep lists nest, so damaged input raises EReadError.
#pragma once

#include <string_view>
#include <vector>

#include "framework/rtl/Components.h"
#include "framework/rtl/Streams.h"

namespace fw {

// The type byte in front of every value of a form stream.
enum class TValueType : Byte {
  vaNull = 0,  // end of a list or collection
  vaList = 1,
  vaInt8 = 2,
  vaInt16 = 3,
  vaInt32 = 4,
  vaExtended = 5,
  vaString = 6,  // byte length, 8-bit text
  vaIdent = 7,
  vaFalse = 8,
  vaTrue = 9,
  vaBinary = 10,
  vaSet = 11,
  vaLString = 12,  // 32-bit length, 8-bit text
  vaNil = 13,
  vaCollection = 14,
  vaSingle = 15,
  vaCurrency = 16,
  vaDate = 17,
  vaWString = 18,  // 32-bit length in UTF-16 units, UTF-16 LE
  vaInt64 = 19,
  vaUTF8String = 20,  // 32-bit length, UTF-8
};

class EFilerError : public EStreamError { public: using EStreamError::EStreamError; };
// "Klasse <name> nicht gefunden".
class EClassNotFound : public EFilerError { public: using EFilerError::EFilerError; };

// A streamable class as the registry knows it: its name and its parent class.
struct TPersistentClass {
  const char16_t* Name = nullptr;
  const TPersistentClass* Parent = nullptr;
};
// cls is base or descends from it.
bool InheritsFrom(const TPersistentClass* cls, const TPersistentClass* base);
// Registers a class under its name (ASCII letters compared without regard to case);
// registering the same class again does nothing.
void RegisterClass(const TPersistentClass* cls);
void UnRegisterClass(const TPersistentClass* cls);
// The registered class of that name, or nullptr; FindClass raises EClassNotFound.
const TPersistentClass* GetClass(std::u16string_view name);
const TPersistentClass* FindClass(std::u16string_view name);

class TWriter {
 public:
  explicit TWriter(TStream& stream) : stream_(stream) {}
  void WriteValue(TValueType value);
  void WriteListBegin() { WriteValue(TValueType::vaList); }
  void WriteListEnd() { WriteValue(TValueType::vaNull); }
  void WriteCollectionBegin() { WriteValue(TValueType::vaCollection); }
  // PropPath followed by the name, as a short 8-bit string.
  void WritePropName(const UnicodeString& name);
  void WriteString(const UnicodeString& value);
  void WriteInteger(Int64 value);
  void WriteBoolean(bool value) { WriteValue(value ? TValueType::vaTrue : TValueType::vaFalse); }
  void WriteIdent(const UnicodeString& ident);
  // vaBinary: a 32-bit length and the bytes.
  void WriteBinary(const void* data, Int64 count);
  // vaExtended: the 80-bit form (every double is exact in it).
  void WriteFloat(double value);
  // vaDate: the date-time's 8 bytes.
  void WriteDate(TDateTime value);

  // The path written in front of property names of nested objects ("Font.").
  UnicodeString PropPath;
  TComponent* RootAncestor = nullptr;

 private:
  void WriteShortText(const UnicodeString& text);
  TStream& stream_;
};

class TReader {
 public:
  // Lists and collections nest at most this deep.
  static constexpr int kMaxNesting = 256;

  explicit TReader(TStream& stream) : stream_(stream) {}
  TValueType ReadValue();
  // The next value's type, not consumed.
  TValueType NextValue();
  bool EndOfList() { return NextValue() == TValueType::vaNull; }
  // Each raises EReadError "Ungültiges Stream-Format" when the next value is not the one
  // asked for.
  void ReadListBegin();
  void ReadListEnd();
  void ReadCollectionBegin();
  UnicodeString ReadPropName();
  UnicodeString ReadString();
  Int64 ReadInteger();
  bool ReadBoolean();
  UnicodeString ReadIdent();
  // The bytes of a vaBinary value; the length is checked against what the stream still
  // holds before anything is allocated.
  std::vector<Byte> ReadBinary();
  // vaExtended, vaSingle, vaCurrency or an integer; values beyond a double's range become
  // infinities.
  double ReadFloat();
  TDateTime ReadDate();
  // Skips one whole value (lists and collections with everything in them).
  void SkipValue();
  int Nesting() const { return nesting_; }

  // The component whose owned components named references are looked up among.
  TComponent* Root = nullptr;

  [[noreturn]] static void InvalidFormat();

 private:
  void Read(void* buffer, Int64 count);
  void Need(Int64 count);
  std::string ReadBytes(Int64 count);
  void Enter();
  TStream& stream_;
  int nesting_ = 0;
};

}  // namespace fw
