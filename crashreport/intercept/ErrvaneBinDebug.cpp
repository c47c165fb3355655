/*
 * Resolves addresses to unit, source, procedure and line information by reading a compact debug
 * block in place. The scanner's constructor checks the header and sets valid_, on which the list
 * walks and name reads depend. Unit and source lookups walk their encoded lists at each call,
 * while procedure and line lookups search vectors that DecodeLists fills once. The start of the
 * unit found for an address bounds the other lookups: a nearest entry below it belongs to an
 * earlier unit and is dropped. Lists carry names as offsets, which NameAt turns into text.
 */
#include "crashreport/intercept/ErrvaneBinDebug.h"

#include <cstring>

#include "crashreport/intercept/ErrvaneUtils.h"

namespace errvane {

namespace {

std::uint32_t Load32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// One variable-length number at pos; false at the end of the data or for a number longer
// than five bytes.
bool ReadVarUInt(const std::uint8_t* data, std::size_t size, std::size_t& pos, std::uint32_t& value) {
  // Seven bits a byte, lowest first, the high bit meaning that more follow: AC 02 gives 44 + (2 <<
  // 7) = 300.
  value = 0;
  for (int shift = 0; shift < 35; shift += 7) {
    if (pos >= size) return false;
    std::uint8_t b = data[pos++];
    value |= static_cast<std::uint32_t>(b & 0x7F) << shift;
    if (!(b & 0x80)) return true;
  }
  return false;
}

char PackedChar(unsigned code) {
  if (code >= 1 && code <= 10) return static_cast<char>('0' + code - 1);
  if (code >= 11 && code <= 36) return static_cast<char>('A' + code - 11);
  if (code >= 37 && code <= 62) return static_cast<char>('a' + code - 37);
  return '_';
}

}  // namespace

std::uint32_t BinDebugChecksum(const std::uint8_t* data, std::size_t size) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i + 4 <= size; i += 4) {
    std::uint8_t w[4];
    std::memcpy(w, data + i, 4);
    // The checksum field, bytes 29 to 32, straddles two words, so it is zeroed byte by byte.
    for (std::size_t k = 0; k < 4; ++k)
      if (i + k >= 29 && i + k < 33) w[k] = 0;
    sum += Load32(w);
  }
  return sum;
}

TErrvaneBinDebugScanner::TErrvaneBinDebugScanner(const std::uint8_t* data, std::size_t size)
    : data_(data), size_(size) {
  // Over 34 bytes and a multiple of 4 means at least 36: the header fields can be read, and the
  // word loop below ends exactly at size_.
  if (!data_ || size_ <= kBinDebugHeaderSize || size_ % 4 != 0) return;
  if (std::memcmp(data_, "WKDB", 4) != 0 || data_[4] != 1) return;
  if (data_[33] != 0) {
    std::uint32_t stored = HeaderField(29);
    std::uint32_t sum = 0;
    // This sum includes the stored field, which lies one byte off the word grid and so adds itself
    // rotated left by 8 bits. Taking stored away leaves exactly that rotation when the checksum is
    // right; the test rotates it back. A stored 0x11223344 adds 0x22334411.
    for (std::size_t i = 0; i < size_; i += 4) sum += Load32(data_ + i);
    std::uint32_t x = sum - stored;
    if (((x >> 8) | (x << 24)) != stored) return;
  }
  valid_ = true;
}

std::uint32_t TErrvaneBinDebugScanner::HeaderField(std::size_t at) const { return Load32(data_ + at); }

template <int N, typename F>
void TErrvaneBinDebugScanner::WalkList(std::uint32_t listOffset, F item) const {
  if (!valid_ || listOffset >= size_) return;
  std::size_t pos = listOffset;
  std::uint32_t sums[N] = {};
  // Each tuple takes at least N bytes: the walk ends by itself on damaged data.
  for (;;) {
    std::uint32_t v[N];
    for (int k = 0; k < N; ++k) {
      // The end value counts at any place in a tuple, and a tuple cut short is never passed on.
      if (!ReadVarUInt(data_, size_, pos, v[k]) || v[k] == kBinDebugListEnd) return;
    }
    // The sums wrap at 32 bits, so a difference can also go down: 120 plus 0xFFFFFFFD gives 117.
    for (int k = 0; k < N; ++k) sums[k] += v[k];
    if (!item(sums)) return;
  }
}

std::int64_t TErrvaneBinDebugScanner::ModuleStartFromAddr(std::uint32_t a) const {
  std::int64_t start = -1;
  WalkList<2>(HeaderField(5), [&](const std::uint32_t* s) {
    // Relies on ascending addresses: with units at 0x1000 and 0x5000, address 0x4200 stops at the
    // second and keeps 0x1000.
    if (s[0] > a) return false;
    start = s[0];
    return true;
  });
  return start;
}

AnsiString TErrvaneBinDebugScanner::ModuleNameFromAddr(std::uint32_t a) const {
  std::uint32_t name = 0;
  bool found = false;
  WalkList<2>(HeaderField(5), [&](const std::uint32_t* s) {
    if (s[0] > a) return false;
    name = s[1];
    found = true;
    return true;
  });
  return found ? NameAt(name) : AnsiString();
}

AnsiString TErrvaneBinDebugScanner::SourceNameFromAddr(std::uint32_t a) const {
  std::int64_t unitStart = ModuleStartFromAddr(a);
  if (unitStart < 0) return {};
  std::uint32_t name = 0, address = 0;
  bool found = false;
  WalkList<2>(HeaderField(9), [&](const std::uint32_t* s) {
    if (s[0] > a) return false;
    address = s[0];
    name = s[1];
    found = true;
    return true;
  });
  if (!found || address < unitStart) return {};
  return NameAt(name);
}

void TErrvaneBinDebugScanner::DecodeLists() {
  if (decoded_) return;
  decoded_ = true;
  procs_.reserve(64);
  lines_.reserve(64);
  WalkList<3>(HeaderField(13), [&](const std::uint32_t* s) {
    // Grows by a quarter rather than the library's own factor, to keep spare memory small: from 64
    // to 80, then 100.
    if (procs_.size() == procs_.capacity()) procs_.reserve(procs_.capacity() + procs_.capacity() / 4);
    procs_.push_back({s[0], s[1], s[2]});
    return true;
  });
  WalkList<2>(HeaderField(17), [&](const std::uint32_t* s) {
    if (lines_.size() == lines_.capacity()) lines_.reserve(lines_.capacity() + lines_.capacity() / 4);
    lines_.push_back({s[0], static_cast<std::int32_t>(s[1])});
    return true;
  });
  procs_.shrink_to_fit();
  lines_.shrink_to_fit();
}

AnsiString TErrvaneBinDebugScanner::ProcNameFromAddr(std::uint32_t a, std::uint32_t& offset) {
  offset = 0;
  if (!valid_) return {};
  DecodeLists();
  std::int64_t unitStart = ModuleStartFromAddr(a);
  // From the end, the first entry not above the address is the nearest one; among equal addresses
  // the last listed wins.
  for (std::size_t i = procs_.size(); i-- > 0;) {
    if (procs_[i].Address > a) continue;
    if (unitStart < 0 || procs_[i].Address < unitStart) return {};
    AnsiString name = NameAt(procs_[i].FirstName);
    if (procs_[i].SecondName != 0) name += "." + NameAt(procs_[i].SecondName);
    offset = a - procs_[i].Address;
    return name;
  }
  return {};
}

std::int32_t TErrvaneBinDebugScanner::LineNumberFromAddr(std::uint32_t a, std::uint32_t& offset) {
  offset = 0;
  if (!valid_) return 0;
  DecodeLists();
  std::int64_t unitStart = ModuleStartFromAddr(a);
  for (std::size_t i = lines_.size(); i-- > 0;) {
    if (lines_[i].Address > a) continue;
    if (unitStart < 0 || lines_[i].Address < unitStart) return 0;
    offset = a - lines_[i].Address;
    return lines_[i].Line;
  }
  return 0;
}

AnsiString TErrvaneBinDebugScanner::NameAt(std::uint32_t nameOffset) const {
  if (!valid_ || nameOffset == 0) return {};
  // Name offsets count from 1, as 0 means no name. The 64-bit sum cannot wrap round and slip past
  // the size check.
  std::uint64_t at = static_cast<std::uint64_t>(HeaderField(21)) + nameOffset - 1;
  if (at >= size_) return {};
  std::size_t pos = static_cast<std::size_t>(at);
  AnsiString name;
  std::uint8_t kind = data_[pos];
  if (kind == 1) {
    for (++pos; pos < size_ && data_[pos] != 0 && name.size() < 255; ++pos) {
      std::uint8_t b = data_[pos];
      // A byte equal to the key would become 0 and look like the terminator, hence the exception.
      name += static_cast<char>(b == kBinDebugNameKey ? b : b ^ kBinDebugNameKey);
    }
    return name;
  }
  // Any other first byte is already packed text, so pos moves on only for this marker.
  if (kind == 2) {
    name = "@";
    ++pos;
  }
  std::size_t taken = 0;
  while (taken < 254 && pos + 3 <= size_) {
    std::uint8_t b0 = data_[pos], b1 = data_[pos + 1], b2 = data_[pos + 2];
    pos += 3;
    // Three bytes hold four 6-bit codes, lowest bits first: 0B D3 00 gives 11, 12, 13, 0, which is
    // "ABC" and the end.
    unsigned codes[4] = {static_cast<unsigned>(b0 & 0x3F), static_cast<unsigned>((b0 >> 6) | ((b1 << 2) & 0x3F)),
                         static_cast<unsigned>((b1 >> 4) | ((b2 << 4) & 0x3F)), static_cast<unsigned>(b2 >> 2)};
    for (unsigned c : codes) {
      if (c == 0 || taken >= 254) return name;
      name += PackedChar(c);
      ++taken;
    }
  }
  return name;
}

TErrvaneDebugInfoWexkit::TErrvaneDebugInfoWexkit(std::uintptr_t module, const AnsiString& fileName)
    : TErrvaneDebugInfoSource(module) {
  bool found = module && ReadModuleSection(module, "WXKDEBUG", data_);
  if (!found) found = ReadWholeFile(ChangeFileExtension(fileName, ".wkdbg"), data_);
  // The scanner points into data_, so it is made only once data_ is filled, and data_ must not
  // change afterwards. With neither source found it stays null and IsValid is false.
  if (found)
    scanner_ = std::make_unique<TErrvaneBinDebugScanner>(reinterpret_cast<const std::uint8_t*>(data_.data()),
                                                         data_.size());
}

TErrvaneDebugInfoWexkit::TErrvaneDebugInfoWexkit(std::uintptr_t module, std::string data, TFromData)
    : TErrvaneDebugInfoSource(module), data_(std::move(data)) {
  scanner_ = std::make_unique<TErrvaneBinDebugScanner>(reinterpret_cast<const std::uint8_t*>(data_.data()),
                                                       data_.size());
}

}  // namespace errvane
