/*
 * Turns bytes into printable text and back through stateless format objects, and supplies the byte
 * routines used alongside them. EncodeToTextFormat and DecodeFromTextFormat find a format by id in
 * a process-wide list, ask its IsValidText, and only then convert. The hexadecimal pair shares one
 * set of routines and UU and XX share another, each pair differing by the table that the virtual
 * GetCharTable returns. The format list has no lock, while the progress hook is guarded by a
 * mutex.
 */
#include "dbengine/core/CrvDecUtil.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <mutex>

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

namespace crv {

namespace {

const Byte* Bytes(const void* p) { return static_cast<const Byte*>(p); }

bool InTable(std::string_view table, Byte c) {
  return IndexOfByte(c, table.data(), static_cast<Int32>(table.size())) >= 0;
}

// Every character of the text must occur in the table.
bool AllInTable(std::string_view table, const void* data, Int32 length) {
  const Byte* p = Bytes(data);
  // A length of zero or less runs no step and counts as valid.
  for (Int32 i = 0; i < length; ++i) {
    if (!InTable(table, p[i])) return false;
  }
  return true;
}

// 6-bit groups of the base-64, UU and XX codings: 3 bytes -> 4 symbols, most significant first.
void EncodeGroup(const Byte in[3], std::string_view alphabet, RawByteString& out) {
  // The bytes 4D 61 6E form 0x4D616E, which splits into 19, 22, 5 and 46: "TWFu" in base 64.
  std::uint32_t v = (std::uint32_t{in[0]} << 16) | (std::uint32_t{in[1]} << 8) | in[2];
  for (int shift = 18; shift >= 0; shift -= 6) out += alphabet[(v >> shift) & 0x3F];
}

// Inverse of EncodeGroup. The symbols must already be values from 0 to 63; a larger one would
// spill into its neighbour's bits.
void DecodeGroup(const Byte symbols[4], Byte out[3]) {
  std::uint32_t v = (std::uint32_t{symbols[0]} << 18) | (std::uint32_t{symbols[1]} << 12) |
                    (std::uint32_t{symbols[2]} << 6) | symbols[3];
  out[0] = static_cast<Byte>(v >> 16);
  out[1] = static_cast<Byte>(v >> 8);
  out[2] = static_cast<Byte>(v);
}

// The order matters in all these tables: the encoders take their digits from the front by
// position, and the characters after the alphabet are merely tolerated in text. Here the first 16
// are the digits.
constexpr std::string_view kHexTable =
    "0123456789ABCDEF"
    "X$"
    " abcdefhHx()[]{},;:-_/\\*+\"'\t\n\r";
constexpr std::string_view kHexLTable =
    "0123456789abcdef"
    "X$"
    " ABCDEFhHx()[]{},;:-_/\\*+\"'\t\n\r";
// "=" stands just past the 64 symbols, so SymbolValue answers -1 for it and the decoder has to
// test for it separately.
constexpr std::string_view kMime64Table =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
    "="
    " $()[]{},;:-_\\*\"'\t\n\r";
// Zero is written as a backquote. A space lies beyond the alphabet and is therefore a separator,
// not a zero.
constexpr std::string_view kUUTable =
    "`!\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_"
    " \t\n\r";
constexpr std::string_view kXXTable =
    "+-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
    " \"()[]'\t\n\r";

// 45 bytes make 15 whole groups, or 60 symbols. It must stay below 64, since the count is itself
// written as one symbol.
constexpr Int32 kUULineBytes = 45;

// Value of an alphabet character (the first 64 table characters), -1 for any other.
Int32 SymbolValue(std::string_view table, Byte c) { return IndexOfByte(c, table.data(), 64); }

UnicodeString NotValidMessage(TStringFormatClass format) {
  return fw::Format(u"Input is not an valid %s Format.", {format->GetFormatName()});
}

}  // namespace

// ---- Copy ----------------------------------------------------------------------------

TStringFormatClass TStringFormat::Class() {
  // Built on the first call and kept to the end of the program, so its address can serve as the
  // class reference and the registry can hold it without owning it.
  static const TStringFormat instance;
  return &instance;
}

RawByteString TStringFormat::TextToBinary(const void* text, Int32 length) const {
  // A negative length gives an empty result here; only EncodeToTextFormat and DecodeFromTextFormat
  // read it as "up to the terminating zero".
  if (text == nullptr || length <= 0) return {};
  return RawByteString(static_cast<const char*>(text), static_cast<size_t>(length));
}

RawByteString TStringFormat::BinaryToText(const void* bytes, Int32 length) const {
  if (bytes == nullptr || length <= 0) return {};
  return RawByteString(static_cast<const char*>(bytes), static_cast<size_t>(length));
}

// The plain copy has a name of its own; a format class that names nothing answers its class
// name without everything up to and including the first "_" (TStringFormat_ROT13 -> "ROT13").
UnicodeString TStringFormat::GetFormatName() const {
  const std::string_view name = ClassName();
  if (name == "TStringFormat") return u"copy Input to Output";
  const size_t cut = name.find('_');
  // Only the first "_" cuts, so later ones stay in the name; a name without one is used whole.
  const std::string_view rest = cut == std::string_view::npos ? name : name.substr(cut + 1);
  return UnicodeString(rest.begin(), rest.end());
}

bool TStringFormat::IsValidText(const void*, Int32, Int32) const { return true; }

// ---- Hexadecimal ---------------------------------------------------------------------

TStringFormatClass TStringFormat_HEX::Class() {
  static const TStringFormat_HEX instance;
  return &instance;
}

std::string_view TStringFormat_HEX::GetCharTable() const { return kHexTable; }

UnicodeString TStringFormat_HEX::GetFormatName() const { return u"Hexadecimal"; }

RawByteString TStringFormat_HEX::BinaryToText(const void* bytes, Int32 length) const {
  RawByteString out;
  if (bytes == nullptr || length <= 0) return out;
  // The virtual call is what makes this same routine write lower-case digits for
  // TStringFormat_HEXL.
  const std::string_view digits = GetCharTable().substr(0, 16);
  out.reserve(static_cast<size_t>(length) * 2);
  const Byte* p = Bytes(bytes);
  for (Int32 i = 0; i < length; ++i) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 0x0F];
  }
  return out;
}

RawByteString TStringFormat_HEX::TextToBinary(const void* text, Int32 length) const {
  RawByteString out;
  if (text == nullptr || length <= 0) return out;
  // The position in this list is the digit's value; 16 and 17 are the prefix marks. Lower-case
  // letters are folded first, so both hexadecimal formats read either case.
  static constexpr std::string_view kDigitsAndMarks = "0123456789ABCDEFX$";
  const Byte* p = Bytes(text);
  bool markSeen = false;
  // In "0x1F" the leading 0 waits here until the "x" discards it, and 1 and F then form the single
  // byte 1F. A digit still waiting at the end of the text produces no byte.
  int high = -1;  // pending high nibble
  for (Int32 i = 0; i < length; ++i) {
    Byte c = p[i];
    if (c >= 'a' && c <= 'z') c = static_cast<Byte>(c - 'a' + 'A');
    Int32 v = IndexOfByte(c, kDigitsAndMarks.data(), static_cast<Int32>(kDigitsAndMarks.size()));
    if (v < 0) continue;
    if (v >= 16) {
      // The first "x" or "$" marks a prefix: whatever came before it is not data.
      if (!markSeen) {
        markSeen = true;
        out.clear();
        high = -1;
      }
      // Further marks are skipped like separators: "$41 $42" decodes to the two bytes 41 and 42.
      continue;
    }
    if (high < 0) {
      high = v;
    } else {
      out += static_cast<char>((high << 4) | v);
      high = -1;
    }
  }
  return out;
}

bool TStringFormat_HEX::IsValidText(const void* data, Int32 length, Int32 direction) const {
  if (direction == 0) return true;
  // Checks characters only, not whether the digits pair up. TStringFormat_MIME64 inherits this
  // test and applies it to its own table.
  return AllInTable(GetCharTable(), data, length);
}

TStringFormatClass TStringFormat_HEXL::Class() {
  static const TStringFormat_HEXL instance;
  return &instance;
}

// The inherited encoder and validity test pick this table up; the inherited decoder does not
// consult it.
std::string_view TStringFormat_HEXL::GetCharTable() const { return kHexLTable; }

UnicodeString TStringFormat_HEXL::GetFormatName() const { return u"Hexadecimal lowercase"; }

// ---- MIME base 64 --------------------------------------------------------------------

TStringFormatClass TStringFormat_MIME64::Class() {
  static const TStringFormat_MIME64 instance;
  return &instance;
}

std::string_view TStringFormat_MIME64::GetCharTable() const { return kMime64Table; }

UnicodeString TStringFormat_MIME64::GetFormatName() const { return u"MIME Base 64"; }

RawByteString TStringFormat_MIME64::BinaryToText(const void* bytes, Int32 length) const {
  RawByteString out;
  if (bytes == nullptr || length <= 0) return out;
  const std::string_view alphabet = kMime64Table.substr(0, 64);
  const Byte* p = Bytes(bytes);
  // Four symbols for each started group of three bytes: 4 bytes need 8 symbols.
  out.reserve((static_cast<size_t>(length) + 2) / 3 * 4);
  Int32 i = 0;
  for (; i + 3 <= length; i += 3) EncodeGroup(p + i, alphabet, out);
  const Int32 rest = length - i;
  if (rest > 0) {
    // The missing bytes are encoded as zero and the symbols that carry no data are then
    // overwritten: the single byte 4D gives "TQAA", then "TQ==".
    Byte last[3] = {p[i], rest > 1 ? p[i + 1] : Byte{0}, 0};
    EncodeGroup(last, alphabet, out);
    out[out.size() - 1] = '=';
    if (rest == 1) out[out.size() - 2] = '=';
  }
  return out;
}

RawByteString TStringFormat_MIME64::TextToBinary(const void* text, Int32 length) const {
  if (text == nullptr || length <= 0) return {};
  // Keep the alphabet and the pad character, drop everything else, pad to whole groups.
  std::vector<Byte> symbols;
  symbols.reserve(static_cast<size_t>(length) + 3);
  Int64 pads = 0;
  const Byte* p = Bytes(text);
  for (Int32 i = 0; i < length; ++i) {
    if (p[i] == '=') {
      // A pad holds its place as a zero symbol so that the groups stay aligned; the byte it stands
      // for is cut off at the end.
      symbols.push_back(0);
      ++pads;
    } else {
      Int32 v = SymbolValue(kMime64Table, p[i]);
      if (v >= 0) symbols.push_back(static_cast<Byte>(v));
    }
  }
  // Text without its pads is completed here: "TQ" gets two, and 1 * 3 - 2 leaves one byte.
  while (symbols.size() % 4 != 0) {
    symbols.push_back(0);
    ++pads;
  }
  // Every pad takes one byte off the end. Text of pads alone ("=", "==") would take
  // more than the groups hold: it decodes to nothing.
  Int64 outLength = static_cast<Int64>(symbols.size()) / 4 * 3 - pads;
  if (outLength <= 0) return {};
  // Sized for whole groups because DecodeGroup writes three bytes each time; the surplus is
  // removed afterwards.
  RawByteString out(static_cast<size_t>(symbols.size() / 4 * 3), '\0');
  for (size_t g = 0; g < symbols.size() / 4; ++g) {
    DecodeGroup(&symbols[g * 4], reinterpret_cast<Byte*>(&out[g * 3]));
  }
  out.resize(static_cast<size_t>(outLength));
  return out;
}

// ---- UU and XX -----------------------------------------------------------------------

TStringFormatClass TStringFormat_UU::Class() {
  static const TStringFormat_UU instance;
  return &instance;
}

std::string_view TStringFormat_UU::GetCharTable() const { return kUUTable; }

UnicodeString TStringFormat_UU::GetFormatName() const { return u"UU Coding"; }

RawByteString TStringFormat_UU::BinaryToText(const void* bytes, Int32 length) const {
  RawByteString out;
  if (bytes == nullptr || length <= 0) return out;
  const std::string_view alphabet = GetCharTable().substr(0, 64);
  const Byte* p = Bytes(bytes);
  // Lines follow each other without a line break, since the leading count tells the decoder where
  // each one ends. The bytes of "Cat" become "#0V%T", "#" being the symbol for 3.
  for (Int32 start = 0; start < length; start += kUULineBytes) {
    const Int32 n = std::min(kUULineBytes, length - start);
    out += alphabet[static_cast<size_t>(n)];
    for (Int32 i = 0; i < n; i += 3) {
      Byte group[3] = {0, 0, 0};
      // Only the last group of the final line can be short, as 45 divides by 3. Its missing bytes
      // stay zero, and the line's count tells the decoder to drop them.
      std::memcpy(group, p + start + i, static_cast<size_t>(std::min(3, n - i)));
      EncodeGroup(group, alphabet, out);
    }
  }
  return out;
}

RawByteString TStringFormat_UU::TextToBinary(const void* text, Int32 length) const {
  RawByteString out;
  if (text == nullptr || length <= 0) return out;
  const std::string_view table = GetCharTable();
  const Byte* p = Bytes(text);
  Int32 pos = 0;
  while (pos < length) {
    // The count is read without skipping separators, so a character outside the alphabet in this
    // place is refused. A count of 0 is a line without data.
    const Int32 n = SymbolValue(table, p[pos++]);
    if (n < 0 || n > kUULineBytes) throw EStringFormat(NotValidMessage(this));
    Int32 owed = n;
    while (owed > 0) {
      Byte symbols[4];
      for (int k = 0; k < 4; ++k) {
        Int32 v = -1;
        // Passes over separators until a symbol turns up; v is still negative afterwards only if
        // the text has run out.
        while (pos < length && (v = SymbolValue(table, p[pos++])) < 0) {
        }
        // A line cut short: its bytes are not all there.
        if (v < 0) throw EStringFormat(NotValidMessage(this));
        symbols[k] = static_cast<Byte>(v);
      }
      Byte group[3];
      DecodeGroup(symbols, group);
      // A whole group of four symbols is consumed even when the line owes just one or two more
      // bytes.
      const Int32 take = std::min(owed, 3);
      out.append(reinterpret_cast<const char*>(group), static_cast<size_t>(take));
      owed -= take;
    }
  }
  return out;
}

bool TStringFormat_UU::IsValidText(const void* data, Int32 length, Int32 direction) const {
  if (direction == 0) return true;
  // Walks the lines as TextToBinary does, without decoding, so text accepted here does not make
  // that method throw.
  const std::string_view table = GetCharTable();
  if (!AllInTable(table, data, length)) return false;
  const Byte* p = Bytes(data);
  Int32 pos = 0;
  while (pos < length) {
    const Int32 n = SymbolValue(table, p[pos++]);
    if (n < 0 || n > kUULineBytes) return false;
    // Symbols come in whole groups: 4 bytes need (4 + 2) / 3 * 4 = 8 of them.
    Int32 needed = (n + 2) / 3 * 4;
    while (needed > 0 && pos < length) {
      if (SymbolValue(table, p[pos++]) >= 0) --needed;
    }
    if (needed > 0) return false;
  }
  return true;
}

TStringFormatClass TStringFormat_XX::Class() {
  static const TStringFormat_XX instance;
  return &instance;
}

// The table is all that sets XX apart in coding; the line layout, decoder and validity test are
// those of TStringFormat_UU.
std::string_view TStringFormat_XX::GetCharTable() const { return kXXTable; }

UnicodeString TStringFormat_XX::GetFormatName() const { return u"XX Coding"; }

// ---- Registry ------------------------------------------------------------------------

namespace {

std::vector<TStringFormatClass>& FormatList() {
  // Being local, the list is filled on first use, so a registration made during static
  // initialization elsewhere already finds the six formats in it.
  static std::vector<TStringFormatClass> list = {
      TStringFormat::Class(),        TStringFormat_HEX::Class(), TStringFormat_HEXL::Class(),
      TStringFormat_MIME64::Class(), TStringFormat_UU::Class(),  TStringFormat_XX::Class(),
  };
  return list;
}

// The id of TStringFormat_MIME64. A class registered under the same id takes over as the default
// as well.
constexpr Int32 kDefaultTextFormatId = 4196;

// Input that may contain zero bytes needs an explicit length, or it is cut at the first one.
Int32 TerminatedLength(const void* p) {
  return static_cast<Int32>(std::strlen(static_cast<const char*>(p)));
}

}  // namespace

// This is the live list, not a copy: a later RegisterTextFormats can replace entries or, by
// appending, invalidate iterators into it.
const std::vector<TStringFormatClass>& RegisteredTextFormats() { return FormatList(); }

void RegisterTextFormats(std::initializer_list<TStringFormatClass> classes) {
  auto& list = FormatList();
  for (TStringFormatClass cls : classes) {
    // FindStringFormat translates -1 to the default id before it searches, so an entry with that
    // id could not be found. The pointers are stored as given, so the instances must outlive their
    // use through the registry.
    if (cls == nullptr || cls->GetFormatID() == -1) continue;
    bool replaced = false;
    for (auto& entry : list) {
      if (entry->GetFormatID() == cls->GetFormatID()) {
        entry = cls;
        replaced = true;
        break;
      }
    }
    if (!replaced) list.push_back(cls);
  }
}

TStringFormatClass FindStringFormat(Int32 id) {
  if (id == -1) id = kDefaultTextFormatId;
  for (TStringFormatClass cls : FormatList()) {
    if (cls->GetFormatID() == id) return cls;
  }
  return nullptr;
}

Int32 DefaultTextFormatId() { return kDefaultTextFormatId; }

namespace {

TStringFormatClass FormatOrRaise(Int32 id) {
  TStringFormatClass cls = FindStringFormat(id);
  if (cls == nullptr) throw EStringFormat(fw::Format(u"String Format \"%d\" not exists.", {id}));
  return cls;
}

}  // namespace

RawByteString EncodeToTextFormat(const void* bytes, Int32 length, Int32 formatId) {
  // These exits come before the lookup, so empty input with an unknown id gives an empty result
  // and no exception.
  if (bytes == nullptr || formatId == 0 || length == 0) return {};
  if (length < 0) length = TerminatedLength(bytes);
  TStringFormatClass cls = FormatOrRaise(formatId);
  // The formats defined here accept any bytes in this direction; the question matters for
  // registered classes that override IsValidText.
  if (!cls->IsValidText(bytes, length, 0)) {
    throw EStringFormat(fw::Format(u"Input can not be convert to %s Format.", {cls->GetFormatName()}));
  }
  return cls->BinaryToText(bytes, length);
}

RawByteString DecodeFromTextFormat(const void* text, Int32 length, Int32 formatId) {
  if (text == nullptr || formatId == 0 || length == 0) return {};
  if (length < 0) length = TerminatedLength(text);
  TStringFormatClass cls = FormatOrRaise(formatId);
  // The hexadecimal and base-64 decoders silently skip characters they do not know, so stray
  // characters have to be caught here, before decoding.
  if (!cls->IsValidText(text, length, 1)) throw EStringFormat(NotValidMessage(cls));
  return cls->TextToBinary(text, length);
}

RawByteString EncodeToTextFormat(std::string_view bytes, Int32 formatId) {
  if (bytes.empty()) return {};
  return EncodeToTextFormat(bytes.data(), static_cast<Int32>(bytes.size()), formatId);
}

RawByteString DecodeFromTextFormat(std::string_view text, Int32 formatId) {
  if (text.empty()) return {};
  return DecodeFromTextFormat(text.data(), static_cast<Int32>(text.size()), formatId);
}

// ---- Byte helpers --------------------------------------------------------------------

namespace {

// True when dest is the same range as src or lies apart from it.
bool SameOrApart(const Byte* src, const Byte* dest, Int32 count) {
  // Compared as integers because ordering pointers into unrelated buffers is not defined in C++.
  // With count 16 and src at 100, dest at 116 is apart and dest at 104 is not.
  const auto s = reinterpret_cast<std::uintptr_t>(src);
  const auto d = reinterpret_cast<std::uintptr_t>(dest);
  return s == d || s + static_cast<std::uintptr_t>(count) <= d || d + static_cast<std::uintptr_t>(count) <= s;
}

}  // namespace

void XorBlocks(const void* a, const void* b, Int32 count, void* dest) {
  const Byte* pa = Bytes(a);
  const Byte* pb = Bytes(b);
  Byte* pd = static_cast<Byte*>(dest);
  Int32 i = count;
  // Eight bytes at a time where that cannot differ from going byte by byte (this runs
  // for every block the ciphers chain).
  if (i >= 8 && SameOrApart(pa, pd, count) && SameOrApart(pb, pd, count)) {
    // Works down from the end: a count of 20 handles bytes 12 to 19, then 4 to 11, and leaves 3 to
    // 0 to the byte loop. Ranges that partly overlap go through that loop entirely.
    for (; i >= 8; i -= 8) {
      std::uint64_t x, y;
      // Copying through locals allows unaligned buffers, and each block is read in full before
      // dest is written.
      std::memcpy(&x, pa + i - 8, 8);
      std::memcpy(&y, pb + i - 8, 8);
      x ^= y;
      std::memcpy(pd + i - 8, &x, 8);
    }
  }
  for (--i; i >= 0; --i) pd[i] = static_cast<Byte>(pa[i] ^ pb[i]);
}

Int32 CompareBytes(const void* p, const void* q, Int32 size) {
  const Byte* a = Bytes(p);
  const Byte* b = Bytes(q);
  for (Int32 i = 0; i < size; ++i) {
    if (a[i] != b[i]) return Int32{a[i]} - Int32{b[i]};
  }
  return 0;
}

Int32 IndexOfByte(Byte value, const void* table, Int32 count) {
  // A negative count has to stop here, as memchr would take it for a huge size.
  if (table == nullptr || count <= 0) return -1;
  const void* hit = std::memchr(table, value, static_cast<size_t>(count));
  return hit == nullptr ? -1 : static_cast<Int32>(Bytes(hit) - Bytes(table));
}

void SwapBytes32Buffer(const void* source, void* dest, Int32 count) {
  const Byte* s = Bytes(source);
  Byte* d = static_cast<Byte*>(dest);
  // count is in words, so 2 covers 8 bytes. The copy through w permits unaligned buffers and a
  // dest equal to source.
  for (Int32 i = count - 1; i >= 0; --i) {
    std::uint32_t w;
    std::memcpy(&w, s + i * 4, 4);
    w = SwapBytes32(w);
    std::memcpy(d + i * 4, &w, 4);
  }
}

Int32 ProcessorFamily() {
#if defined(__i386__) || defined(__x86_64__)
  // __get_cpuid_max tests the identification flag itself and reports 0 without it.
  if (__get_cpuid_max(0, nullptr) == 0) return 4;
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  __get_cpuid(1, &eax, &ebx, &ecx, &edx);
  // Bits 8 to 11 are the base family. The extended family is not added, so the result stays
  // between 0 and 15.
  return static_cast<Int32>((eax >> 8) & 0x0F);
#else
  return 4;
#endif
}

Int32 TimeBasedSeed() {
  using namespace std::chrono;
  const auto sinceEpoch = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  const auto msOfDay = static_cast<std::uint32_t>(sinceEpoch % 86400000);
  // The counter can tell apart two calls within the same millisecond; folding its upper half in
  // keeps those bits from being lost.
  const auto counter = static_cast<std::uint64_t>(steady_clock::now().time_since_epoch().count());
  return static_cast<Int32>(msOfDay ^ static_cast<std::uint32_t>(counter) ^ static_cast<std::uint32_t>(counter >> 32));
}

Int32 RandomizeBuffer(Int32 seed, void* buffer, Int32 length) {
  if (buffer == nullptr) return seed;
  // Unsigned, so that the multiplication wraps modulo 2^32; signed overflow would be undefined.
  auto s = static_cast<std::uint32_t>(seed);
  Byte* p = static_cast<Byte*>(buffer);
  for (Int32 i = 0; i < length; ++i) {
    // The old content feeds the sequence, so equal seeds give equal output only over equal
    // buffers. Two zero bytes with seed 0 become 0 and 8. Passing the returned seed to the next
    // call continues the sequence as if both buffers were one.
    s = (s ^ p[i]) * 134775813u + 1u;
    p[i] = static_cast<Byte>(s >> 24);
  }
  return static_cast<Int32>(s);
}

namespace {

std::mutex& ProgressLock() {
  static std::mutex lock;
  return lock;
}

TProgressHook& ProgressHook() {
  // Read and written only while ProgressLock is held.
  static TProgressHook hook;
  return hook;
}

}  // namespace

void SetProgressHook(TProgressHook hook) {
  std::lock_guard<std::mutex> guard(ProgressLock());
  // An empty function removes the hook.
  ProgressHook() = std::move(hook);
}

void ReportProgress(const void* sender, Int64 current, Int64 maximum) {
  TProgressHook hook;
  {
    std::lock_guard<std::mutex> guard(ProgressLock());
    // Copied under the lock but called outside it, so a hook may call SetProgressHook without
    // deadlock. In return, a replaced hook may still be running after SetProgressHook returns, and
    // several threads may be inside it at once.
    hook = ProgressHook();
  }
  if (hook) hook(sender, current, maximum);
}

const Byte* SelfTestInput() {
  // 64 bytes: the values 0 to 63. Large enough for every key and block of the ciphers.
  static const auto input = [] {
    std::array<Byte, kSelfTestInputSize> a{};
    for (size_t i = 0; i < a.size(); ++i) a[i] = static_cast<Byte>(i);
    return a;
  }();
  // The pointer stays valid after the call because the array is static; no more than
  // kSelfTestInputSize bytes may be read from it.
  return input.data();
}

}  // namespace crv
