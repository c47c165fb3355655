/*
 * Converts bytes to Base64 text and back, with the usual alphabet, "=" padding and no line breaks.
 * Encoding takes three bytes at a time through a 24-bit value, and decoding reverses this by a
 * table built at compile time. Decoding is strict about length, giving an empty string unless it
 * is a multiple of four, but does not reject unknown characters.
 */
#include "crashreport/report/ErrvaneBase64.h"

#include <array>
#include <cstdint>

namespace errvane {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// 0xFF marks characters outside the alphabet; after the mask in Sextet they decode like "/", which
// is 63.
constexpr std::array<std::uint8_t, 256> MakeDecodeTable() {
  std::array<std::uint8_t, 256> t{};
  for (auto& v : t) v = 0xFF;
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
  // An "=" in a group before the last gives six zero bits, and that group still yields three
  // bytes.
  t['='] = 0;
  return t;
}
constexpr auto kDecode = MakeDecodeTable();

// Unknown characters (0xFF) contribute their low six bits only, so nothing spills into
// the neighbouring bytes of the group.
std::uint32_t Sextet(char c) { return kDecode[static_cast<unsigned char>(c)] & 0x3F; }

}  // namespace

// Rounds up to whole groups: 0 bytes need 0 characters, 1 to 3 need 4, and 4 need 8.
std::size_t Base64EncodedSize(std::size_t n) { return 4 * ((n + 2) / 3); }

// Only the last two characters are checked for padding: 8 characters ending in "==" give 6 - 2 = 4
// bytes.
std::size_t Base64DecodedSize(const char* text, std::size_t length) {
  if (length == 0 || length % 4 != 0 || !text) return 0;
  std::size_t n = 3 * length / 4;
  if (text[length - 2] == '=') n -= 2;
  else if (text[length - 1] == '=') n -= 1;
  return n;
}

std::string Base64EncodeBuffer(const void* data, std::size_t size) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  std::string out;
  out.reserve(Base64EncodedSize(size));
  std::size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    // "Man" is 0x4D616E, whose four six-bit parts 19, 22, 5 and 46 give "TWFu".
    std::uint32_t v = p[i] << 16 | p[i + 1] << 8 | p[i + 2];
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // One or two bytes may be left; the missing low bits are zero. "M" gives "TQ==" and "Ma" gives
  // "TWE=".
  if (size - i == 1) {
    std::uint32_t v = p[i] << 16;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (size - i == 2) {
    std::uint32_t v = p[i] << 16 | p[i + 1] << 8;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

std::string Base64EncodeString(const std::string& bytes) { return Base64EncodeBuffer(bytes.data(), bytes.size()); }

std::string Base64DecodeString(const std::string& text) {
  const std::size_t l = text.size();
  std::size_t outSize = Base64DecodedSize(text.data(), l);
  if (l == 0 || l % 4 != 0) return {};
  std::string out;
  out.reserve(outSize);
  for (std::size_t i = 0; i + 4 <= l; i += 4) {
    const bool last = i + 4 == l;
    std::size_t chars = 4;
    // Only the last group may be short; chars becomes the number of characters before its first
    // "=".
    if (last) {
      chars = 0;
      while (chars < 4 && text[i + chars] != '=') ++chars;
    }
    std::uint32_t v = Sextet(text[i]) << 18 | Sextet(text[i + 1]) << 12 | Sextet(text[i + 2]) << 6 | Sextet(text[i + 3]);
    if (last && chars < 4) {
      // Characters from the first "=" on count as zero bits.
      v = 0;
      for (std::size_t k = 0; k < chars; ++k) v |= Sextet(text[i + k]) << (18 - 6 * k);
    }
    // In "TWE=" three characters carry 18 bits, enough for two whole bytes; the two spare bits are
    // dropped.
    std::size_t bytes = chars == 4 ? 3 : chars == 3 ? 2 : 1;
    out += static_cast<char>(v >> 16);
    if (bytes > 1) out += static_cast<char>((v >> 8) & 0xFF);
    if (bytes > 2) out += static_cast<char>(v & 0xFF);
  }
  // The computed size and the groups agree unless "=" stands inside the last group in an
  // unusual place; the computed size wins.
  if (out.size() > outSize) out.resize(outSize);
  return out;
}

}  // namespace errvane
