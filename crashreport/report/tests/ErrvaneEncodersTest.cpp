/*
 * Checks the checksums, the block cipher and the Base64 code against published vectors, zlib and
 * round trips. The cipher test builds its expected plain text from the single-block functions and
 * compares the buffer function with it, so an error in the chaining shows up apart from one in the
 * block step. Random input comes from generators with fixed seeds, so a failing run can be
 * repeated.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <random>

#include "crashreport/report/ErrvaneBase64.h"
#include "crashreport/report/ErrvaneEncrypt.h"
#include "crashreport/report/ErrvaneHash.h"

using namespace errvane;

namespace {

// Writes the high half of a byte first, so 0x3C becomes "3c". Comparing such strings lets a failed
// check print the bytes.
std::string Hex(const std::uint8_t* p, std::size_t n) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (std::size_t i = 0; i < n; ++i) { s += d[p[i] >> 4]; s += d[p[i] & 15]; }
  return s;
}

std::string Md5Hex(const std::string& s) {
  std::uint8_t d[16];
  BufferMD5(d, s.data(), s.size());
  return Hex(d, 16);
}

TEST(ErrvaneEncodersTest, Checksums) {
  const std::string check = "123456789";
  EXPECT_EQ(BufferCRC32(check.data(), check.size()), 0xCBF43926u);
  // A null buffer yields 0 even with a length of 10, so the pointer must be tested before any byte
  // is read.
  EXPECT_EQ(BufferCRC32(nullptr, 10), 0u);
  EXPECT_EQ(BufferCRC32(check.data(), 0), 0u);
  std::mt19937 rng(7);
  std::string data(1000, '\0');
  for (auto& c : data) c = static_cast<char>(rng());
  EXPECT_EQ(BufferCRC32(data.data(), data.size()),
            crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
  EXPECT_EQ(StringCRC16(std::string(check)), 0x31C3);  // CRC-16/XMODEM check value
  EXPECT_EQ(StringCRC16(std::string()), 0);
  EXPECT_EQ(StringCRC16(fw::UnicodeString(u"123456789")), 0x31C3);
}

TEST(ErrvaneEncodersTest, Md5) {
  // RFC 1321's test suite, which crosses the one- and two-block padding cases.
  EXPECT_EQ(Md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(Md5Hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(Md5Hex("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"),
            "d174ab98d277d9f5a5611c2c9f419d9f");
  EXPECT_EQ(Md5Hex("12345678901234567890123456789012345678901234567890123456789012345678901234567890"),
            "57edf4a22be3c955ac49da2e2107b67a");
}

TEST(ErrvaneEncodersTest, CipherChainsBlocksAndClosesTheTail) {
  // The block and buffer functions take no key argument; they work with the key set last, so this
  // call has to come first.
  SetCipherKey("module key");
  std::uint8_t plain[8] = {1, 2, 3, 4, 5, 6, 7, 8}, c[8], back[8];
  EncipherBlock(plain, c);
  EXPECT_NE(std::memcmp(plain, c, 8), 0);
  DecipherBlock(c, back);
  EXPECT_EQ(std::memcmp(plain, back, 8), 0);

  // 13 bytes: one chained block, then the tail XORed with the enciphered first cipher block.
  std::uint8_t src[13];
  for (int i = 0; i < 13; ++i) src[i] = static_cast<std::uint8_t>(i * 37 + 1);
  std::uint8_t expect[13];
  DecipherBlock(src, expect);
  // The first block is chained with an initial vector of eight 0xFF bytes.
  for (int i = 0; i < 8; ++i) expect[i] ^= 0xFF;
  std::uint8_t pad[8];
  EncipherBlock(src, pad);
  // Bytes 8 to 12 form the tail; only the first five of the eight pad bytes are used.
  for (int i = 0; i < 5; ++i) expect[8 + i] = src[8 + i] ^ pad[i];
  std::uint8_t out[13];
  DecipherBuffer(src, out, 13);
  EXPECT_EQ(Hex(out, 13), Hex(expect, 13));
  // In place gives the same.
  std::uint8_t inplace[13];
  std::memcpy(inplace, src, 13);
  DecipherBuffer(inplace, inplace, 13);
  EXPECT_EQ(Hex(inplace, 13), Hex(expect, 13));
  // 5 bytes: XOR with the enciphered initial vector.
  std::uint8_t iv[8];
  std::memset(iv, 0xFF, 8);
  EncipherBlock(iv, iv);
  DecipherBuffer(src, out, 5);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(out[i], src[i] ^ iv[i]);
  // A different key gives different plain text.
  SetCipherKey("other key");
  DecipherBuffer(src, out, 13);
  EXPECT_NE(Hex(out, 13), Hex(expect, 13));
}

TEST(ErrvaneEncodersTest, Base64) {
  // RFC 4648 test vectors.
  const std::pair<const char*, const char*> vectors[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
  for (const auto& [plain, encoded] : vectors) {
    EXPECT_EQ(Base64EncodeString(plain), encoded);
    EXPECT_EQ(Base64DecodeString(encoded), plain);
    EXPECT_EQ(Base64EncodedSize(std::strlen(plain)), std::strlen(encoded));
  }
  // Five characters are not a whole number of groups of four, and the result is empty rather than
  // the "foo" of the first group.
  EXPECT_EQ(Base64DecodeString("Zm9vY"), "");
  // Padding alone still decodes to one zero byte, not to an empty string.
  EXPECT_EQ(Base64DecodeString("===="), std::string(1, '\0'));
  std::mt19937 rng(3);
  for (int round = 0; round < 50; ++round) {
    // Lengths run from 0 to 39, so inputs with and without padding can both occur.
    std::string bytes(rng() % 40, '\0');
    for (auto& c : bytes) c = static_cast<char>(rng());
    EXPECT_EQ(Base64DecodeString(Base64EncodeString(bytes)), bytes);
    // Garbage decodes to something of the announced size, never more.
    std::string junk(4 * (1 + rng() % 5), '\0');
    // Junk is 4 to 20 characters in steps of four, so it is its content and not its length that is
    // irregular.
    for (auto& c : junk) c = static_cast<char>(rng());
    EXPECT_EQ(Base64DecodeString(junk).size(), Base64DecodedSize(junk.data(), junk.size()));
  }
}

}  // namespace
