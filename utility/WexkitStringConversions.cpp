/*
 * Converts text between UTF-8 and UTF-16 one code point at a time. StringToUtf8 and Utf8ToString
 * pair a reader of one encoding with a writer of the other, each side with its own position, and
 * trim the pre-sized result at the end. From a position inside the string a reader moves on by at
 * least one element even over bad input, so these loops end.
 */
#include "utility/WexkitStringConversions.h"

namespace wexkit {

UCS4 Utf8NextCodePoint(const fw::AnsiString& s, TStringPos& pos) {
  const TStringPos len = static_cast<TStringPos>(s.size());
  // A position outside the string is left unchanged, so a calling loop has to test the range
  // itself.
  if (pos < 1 || pos > len) return UCS4ReplacementCharacter;
  const auto byteAt = [&s](TStringPos p) { return static_cast<unsigned char>(s[static_cast<size_t>(p - 1)]); };
  const unsigned char lead = byteAt(pos);
  if (lead < 0x80) {
    ++pos;
    return lead;
  }
  int length;
  UCS4 c;
  if (lead >= 0xC0 && lead <= 0xDF) { length = 2; c = lead & 0x1F; }
  else if (lead >= 0xE0 && lead <= 0xEF) { length = 3; c = lead & 0x0F; }
  else if (lead >= 0xF0 && lead <= 0xF7) { length = 4; c = lead & 0x07; }
  else if (lead >= 0xF8 && lead <= 0xFB) { length = 5; c = lead & 0x03; }
  else if (lead >= 0xFC && lead <= 0xFD) { length = 6; c = lead & 0x01; }
  else {
    // A stray continuation byte, or 0xFE / 0xFF.
    ++pos;
    return UCS4ReplacementCharacter;
  }
  // A sequence cut off by the end of the string costs only its lead byte; the bytes after it are
  // then read afresh.
  if (pos + length - 1 > len) {
    ++pos;
    return UCS4ReplacementCharacter;
  }
  for (int k = 1; k < length; ++k) {
    const unsigned char b = byteAt(pos + k);
    if ((b & 0xC0) != 0x80) {
      // Stops on the byte that broke the sequence so that it is read again: E2 41 42 gives U+FFFD,
      // then 'A' from position 2.
      pos += k;
      return UCS4ReplacementCharacter;
    }
    // Each continuation byte adds six low bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
    c = (c << 6) | (b & 0x3F);
  }
  pos += length;
  return c;
}

bool Utf8PutCodePoint(fw::AnsiString& s, TStringPos& pos, UCS4 c) {
  unsigned char bytes[6];
  int n;
  // Fills the continuation bytes from the last back to the second and returns the bits left for
  // the lead byte. For 0x20AC and count 3 it stores AC, then 82, and returns 2, which makes the
  // lead E2.
  const auto tail = [&bytes](int count, UCS4 v) {
    for (int k = count - 1; k >= 1; --k) {
      bytes[k] = static_cast<unsigned char>(0x80 | (v & 0x3F));
      v >>= 6;
    }
    return v;
  };
  if (c < 0x80) { n = 1; bytes[0] = static_cast<unsigned char>(c); }
  else if (c < 0x800) { n = 2; bytes[0] = static_cast<unsigned char>(0xC0 | tail(n, c)); }
  else if (c < 0x10000) { n = 3; bytes[0] = static_cast<unsigned char>(0xE0 | tail(n, c)); }
  else if (c <= 0x1FFFFF) { n = 4; bytes[0] = static_cast<unsigned char>(0xF0 | tail(n, c)); }
  else if (c <= 0x3FFFFFF) { n = 5; bytes[0] = static_cast<unsigned char>(0xF8 | tail(n, c)); }
  else if (c <= MaximumUCS4) { n = 6; bytes[0] = static_cast<unsigned char>(0xFC | tail(n, c)); }
  else { n = 3; bytes[0] = 0xE0 | tail(n, UCS4ReplacementCharacter); }
  // Tested before the copy, so that a refused write leaves no partial sequence behind.
  if (pos < 1 || pos + n - 1 > static_cast<TStringPos>(s.size())) return false;
  for (int k = 0; k < n; ++k) s[static_cast<size_t>(pos - 1 + k)] = static_cast<char>(bytes[k]);
  pos += n;
  return true;
}

UCS4 Utf16NextCodePoint(const fw::UnicodeString& s, TStringPos& pos) {
  const TStringPos len = static_cast<TStringPos>(s.size());
  if (pos < 1 || pos > len) return UCS4ReplacementCharacter;
  const UCS4 unit = s[static_cast<size_t>(pos - 1)];
  if (unit >= 0xD800 && unit <= 0xDBFF) {
    if (pos < len) {
      const UCS4 low = s[static_cast<size_t>(pos)];
      if (low >= 0xDC00 && low <= 0xDFFF) {
        pos += 2;
        return ((unit - 0xD800) << 10) + (low - 0xDC00) + 0x10000;
      }
    }
    ++pos;
    return UCS4ReplacementCharacter;
  }
  ++pos;
  if (unit >= 0xDC00 && unit <= 0xDFFF) return UCS4ReplacementCharacter;
  return unit;
}

bool Utf16PutCodePoint(fw::UnicodeString& s, TStringPos& pos, UCS4 c) {
  char16_t units[2];
  int n;
  if (c <= 0xFFFF) { n = 1; units[0] = static_cast<char16_t>(c); }
  else if (c > MaximumUTF16) { n = 1; units[0] = static_cast<char16_t>(UCS4ReplacementCharacter); }
  else {
    n = 2;
    // 0x1F600 less 0x10000 is 0xF600: its top ten bits, 0x3D, make D83D and its low ten, 0x200,
    // make DE00.
    units[0] = static_cast<char16_t>(0xD800 | ((c - 0x10000) >> 10));
    units[1] = static_cast<char16_t>(0xDC00 | ((c - 0x10000) & 0x3FF));
  }
  if (pos < 1 || pos + n - 1 > static_cast<TStringPos>(s.size())) return false;
  for (int k = 0; k < n; ++k) s[static_cast<size_t>(pos - 1 + k)] = units[k];
  pos += n;
  return true;
}

fw::AnsiString StringToUtf8(const fw::UnicodeString& s) {
  if (s.empty()) return {};
  // A UTF-16 unit never needs more than 3 bytes; a pair of units needs 4.
  fw::AnsiString out(3 * s.size(), '\0');
  TStringPos in = 1, at = 1;
  const TStringPos len = static_cast<TStringPos>(s.size());
  while (in <= len) {
    if (!Utf8PutCodePoint(out, at, Utf16NextCodePoint(s, in))) break;
  }
  // The position stands one past the last byte written, hence the 1 taken off.
  out.resize(static_cast<size_t>(at - 1));
  return out;
}

fw::UnicodeString Utf8ToString(const fw::AnsiString& s) {
  if (s.empty()) return {};
  // Every sequence gives at most as many UTF-16 units as it has bytes.
  fw::UnicodeString out(s.size(), u'\0');
  TStringPos in = 1, at = 1;
  const TStringPos len = static_cast<TStringPos>(s.size());
  while (in <= len) {
    if (!Utf16PutCodePoint(out, at, Utf8NextCodePoint(s, in))) break;
  }
  out.resize(static_cast<size_t>(at - 1));
  return out;
}

}  // namespace wexkit
