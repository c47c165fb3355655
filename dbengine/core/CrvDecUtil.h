// Binary-to-text formats of the engine's data-protection library (plain copy, hexadecimal,
// MIME base 64, UU and XX coding), the registry that finds a format by its numeric id, and
// the byte-level helpers the ciphers and hashes are built on.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "framework/rtl/SysUtils.h"
#include "framework/rtl/Types.h"

namespace crv {

using fw::Byte;
using fw::Int32;
using fw::Int64;
using fw::RawByteString;
using fw::UnicodeString;

// Every error of the text formats.
class EStringFormat : public fw::Exception {
 public:
  using fw::Exception::Exception;
};

// ---- Text formats --------------------------------------------------------------------
//
// The formats carry no data: every operation works at class level. A class reference is
// the address of the class's one constant instance (`TStringFormat_HEX::Class()`), so a
// format can be passed around, registered and overridden like a class.

class TStringFormat;
using TStringFormatClass = const TStringFormat*;

// Plain copy: bytes pass unchanged in both directions.
class TStringFormat {
 public:
  static TStringFormatClass Class();

  virtual RawByteString TextToBinary(const void* text, Int32 length) const;
  virtual RawByteString BinaryToText(const void* bytes, Int32 length) const;
  virtual UnicodeString GetFormatName() const;
  virtual Int32 GetFormatID() const { return 1; }
  // direction 0: bytes towards text (always valid); 1: text towards bytes.
  virtual bool IsValidText(const void* data, Int32 length, Int32 direction) const;
  virtual const char* ClassName() const { return "TStringFormat"; }

 protected:
  constexpr TStringFormat() = default;
  ~TStringFormat() = default;
};

// Hexadecimal, upper-case digits; the decoder skips separators and honours "0x"/"$".
class TStringFormat_HEX : public TStringFormat {
 public:
  static TStringFormatClass Class();

  RawByteString TextToBinary(const void* text, Int32 length) const override;
  RawByteString BinaryToText(const void* bytes, Int32 length) const override;
  UnicodeString GetFormatName() const override;
  Int32 GetFormatID() const override { return 16; }
  bool IsValidText(const void* data, Int32 length, Int32 direction) const override;
  const char* ClassName() const override { return "TStringFormat_HEX"; }
  // The alphabet first, then the extra characters accepted in text.
  virtual std::string_view GetCharTable() const;

 protected:
  constexpr TStringFormat_HEX() = default;
  ~TStringFormat_HEX() = default;
};

class TStringFormat_HEXL : public TStringFormat_HEX {
 public:
  static TStringFormatClass Class();

  UnicodeString GetFormatName() const override;
  Int32 GetFormatID() const override { return 1016; }
  const char* ClassName() const override { return "TStringFormat_HEXL"; }
  std::string_view GetCharTable() const override;

 protected:
  constexpr TStringFormat_HEXL() = default;
  ~TStringFormat_HEXL() = default;
};

class TStringFormat_MIME64 : public TStringFormat_HEX {
 public:
  static TStringFormatClass Class();

  RawByteString TextToBinary(const void* text, Int32 length) const override;
  RawByteString BinaryToText(const void* bytes, Int32 length) const override;
  UnicodeString GetFormatName() const override;
  Int32 GetFormatID() const override { return 4196; }
  const char* ClassName() const override { return "TStringFormat_MIME64"; }
  std::string_view GetCharTable() const override;

 protected:
  constexpr TStringFormat_MIME64() = default;
  ~TStringFormat_MIME64() = default;
};

// UU coding: lines of at most 45 bytes, each led by its length character.
class TStringFormat_UU : public TStringFormat {
 public:
  static TStringFormatClass Class();

  RawByteString TextToBinary(const void* text, Int32 length) const override;
  RawByteString BinaryToText(const void* bytes, Int32 length) const override;
  UnicodeString GetFormatName() const override;
  Int32 GetFormatID() const override { return 21845; }
  bool IsValidText(const void* data, Int32 length, Int32 direction) const override;
  const char* ClassName() const override { return "TStringFormat_UU"; }
  // The 64-character alphabet, then the extra characters accepted in text.
  virtual std::string_view GetCharTable() const;

 protected:
  constexpr TStringFormat_UU() = default;
  ~TStringFormat_UU() = default;
};

class TStringFormat_XX : public TStringFormat_UU {
 public:
  static TStringFormatClass Class();

  UnicodeString GetFormatName() const override;
  Int32 GetFormatID() const override { return 22616; }
  const char* ClassName() const override { return "TStringFormat_XX"; }
  std::string_view GetCharTable() const override;

 protected:
  constexpr TStringFormat_XX() = default;
  ~TStringFormat_XX() = default;
};

// ---- Format registry -----------------------------------------------------------------

// The registered formats in order. Holds the six formats above (copy, HEX, HEXL, MIME64,
// UU, XX) from the first use on; process-wide, filled before other threads use it.
const std::vector<TStringFormatClass>& RegisteredTextFormats();
// Each class whose id is not -1 replaces the registered class of the same id in place,
// or is appended.
void RegisterTextFormats(std::initializer_list<TStringFormatClass> classes);
// The first registered class with the id (-1: the default id); null when none.
TStringFormatClass FindStringFormat(Int32 id);
Int32 DefaultTextFormatId();

// Empty for null input, id 0 or length 0; a negative length takes the input up to its
// terminating zero. EStringFormat for an unknown id or input the format refuses.
RawByteString EncodeToTextFormat(const void* bytes, Int32 length, Int32 formatId);
RawByteString DecodeFromTextFormat(const void* text, Int32 length, Int32 formatId);
RawByteString EncodeToTextFormat(std::string_view bytes, Int32 formatId);
RawByteString DecodeFromTextFormat(std::string_view text, Int32 formatId);

// ---- Byte helpers --------------------------------------------------------------------

// dest[i] := a[i] xor b[i], from the last byte to the first: dest may be a or b.
void XorBlocks(const void* a, const void* b, Int32 count, void* dest);
// 0 when equal, else the first differing byte of p minus that of q (unsigned bytes).
Int32 CompareBytes(const void* p, const void* q, Int32 size);
// Position of value among the first count bytes of table; -1 when absent.
Int32 IndexOfByte(Byte value, const void* table, Int32 count);

constexpr std::uint32_t RotateLeft32(std::uint32_t value, int bits) {
  bits &= 31;
  return bits == 0 ? value : (value << bits) | (value >> (32 - bits));
}
constexpr std::uint32_t RotateRight32(std::uint32_t value, int bits) {
  bits &= 31;
  return bits == 0 ? value : (value >> bits) | (value << (32 - bits));
}
constexpr std::uint32_t SwapBytes32(std::uint32_t value) {
  return (value >> 24) | ((value >> 8) & 0xFF00u) | ((value << 8) & 0xFF0000u) | (value << 24);
}
// Reverses the byte order of count 32-bit words, from the last word to the first (the
// words may overlap in place). The compiler picks the byte-swap instruction where the
// processor has one, so there is one routine for every processor family.
void SwapBytes32Buffer(const void* source, void* dest, Int32 count);
// 3 without the alignment-check flag, 4 without the identification flag, else the
// family that the processor reports (x86 only; other processors report 4).
Int32 ProcessorFamily();

// Time of day in milliseconds (UTC) xor both halves of the high-resolution counter.
Int32 TimeBasedSeed();
// For every byte: seed := ((seed xor byte) * 134775813 + 1) mod 2^32, the byte becoming
// the top 8 bits of the new seed. Returns the last seed; a null buffer changes nothing.
Int32 RandomizeBuffer(Int32 seed, void* buffer, Int32 length);

// Progress of long protection work (done and total bytes). The engine installs no hook.
using TProgressHook = std::function<void(const void* sender, Int64 current, Int64 maximum)>;
void SetProgressHook(TProgressHook hook);
void ReportProgress(const void* sender, Int64 current, Int64 maximum);

// True when object denotes an object of class T or a descendant; null gives false.
template <class T, class U>
bool IsLiveObject(const U* object) {
  return object != nullptr && dynamic_cast<const T*>(object) != nullptr;
}

// The fixed 64-byte input block that the ciphers' and hashes' known-answer data refer to.
const Byte* SelfTestInput();
inline constexpr Int32 kSelfTestInputSize = 64;

}  // namespace crv
