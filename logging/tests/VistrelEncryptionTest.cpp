/*
 * Checks the building blocks of log encryption: AES in ECB and CBC mode and MD5 against published
 * values, then the encrypting stream and the wiping of memory. A CBC cipher carries its chain from
 * one call to the next, so the tests decrypt with a second cipher given the same key and initial
 * vector. The stream passes data through a cipher into an output stream, writing whole blocks as
 * they fill up and the padding in Finish, which therefore has to be called before the output is
 * decrypted.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "VistrelTestSupport.h"
#include "logging/VistrelEncryption.h"

namespace vistrel {
namespace {

using test::FromHex;
using test::Hex;

// Encrypts in ECB mode with a new cipher per call, so that no chain from an earlier block affects
// the result. The key's length is passed on as it is, which lets callers try short keys; the text
// must be whole blocks of 16 bytes.
std::string EncryptBlock(const std::string& key, const std::string& plain) {
  TRijndael aes(key.data(), static_cast<int>(key.size()));
  aes.SetMode(TChainingMode::ECB);
  // Encode works in place, hence the copy.
  std::string block = plain;
  aes.Encode(block.data(), block.size());
  return block;
}

// Counterpart of EncryptBlock, with the same demands on key and length.
std::string DecryptBlock(const std::string& key, const std::string& cipher) {
  TRijndael aes(key.data(), static_cast<int>(key.size()));
  aes.SetMode(TChainingMode::ECB);
  std::string block = cipher;
  aes.Decode(block.data(), block.size());
  return block;
}

// Covers the three AES key sizes: 16, 24 and 32 bytes give 10, 12 and 14 rounds. Each vector is
// checked in both directions.
TEST(VistrelAes, Fips197Vectors) {
  struct Case {
    const char* key;
    const char* plain;
    const char* cipher;
    int rounds;
  } cases[] = {
      // Appendix B
      {"2b7e151628aed2a6abf7158809cf4f3c", "3243f6a8885a308d313198a2e0370734", "3925841d02dc09fbdc118597196a0b32", 10},
      // Appendix C.1 - C.3
      {"000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff", "69c4e0d86a7b0430d8cdb78070b4c55a", 10},
      {"000102030405060708090a0b0c0d0e0f1011121314151617", "00112233445566778899aabbccddeeff",
       "dda97ca4864cdfe06eaf70a0ec0d7191", 12},
      {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "00112233445566778899aabbccddeeff",
       "8ea2b7ca516745bfeafc49904b496089", 14},
  };
  for (const Case& c : cases) {
    const std::string key = FromHex(c.key);
    // Both sides go through Hex, so the spelling of the literals does not matter and a mismatch is
    // printed readably.
    EXPECT_EQ(Hex(EncryptBlock(key, FromHex(c.plain))), Hex(FromHex(c.cipher)));
    EXPECT_EQ(Hex(DecryptBlock(key, FromHex(c.cipher))), Hex(FromHex(c.plain)));
    EXPECT_EQ(TRijndael(key.data(), static_cast<int>(key.size())).Rounds(), c.rounds);
  }
}

// A key is filled with zeros up to the next AES key size: 3 bytes become 16, 17 become 24 (12
// rounds) and 26 become 32 (14 rounds). An empty key is refused.
TEST(VistrelAes, ShortKeysAreZeroFilled) {
  const std::string plain = FromHex("00112233445566778899aabbccddeeff");
  EXPECT_EQ(EncryptBlock("abc", plain), EncryptBlock(std::string("abc") + std::string(13, '\0'), plain));
  EXPECT_EQ(TRijndael("0123456789abcdefg", 17).Rounds(), 12);
  EXPECT_EQ(TRijndael("0123456789abcdef0123456789", 26).Rounds(), 14);
  try {
    TRijndael bad("", 0);
    FAIL();
  } catch (const fw::Exception& e) {
    EXPECT_EQ(e.Message(), u"Rijndael: Invalid key size - 0");
  }
}

TEST(VistrelAes, CbcSp80038aVector) {
  const std::string key = FromHex("2b7e151628aed2a6abf7158809cf4f3c");
  const std::string iv = FromHex("000102030405060708090a0b0c0d0e0f");
  const std::string plain = FromHex(
      "6bc1bee22e409f96e93d7e117393172a ae2d8a571e03ac9c9eb76fac45af8e51"
      "30c81c46a35ce411e5fbc1191a0a52ef f69f2445df4f9b17ad2b417be66c3710");
  const std::string cipher = FromHex(
      "7649abac8119b246cee98e9b12e9197d 5086cb9b507219ee95db113a917678b2"
      "73bed6b8e3c1743b7116e69e22229516 3ff1caa1681fac09120eca307586e1a7");
  TRijndael enc(key.data(), 16);
  enc.SetMode(TChainingMode::CBC);
  enc.SetIV(iv);
  std::string buf = plain;
  // Two calls continue the chain.
  enc.Encode(buf.data(), 16);
  // The remaining three blocks only match if the cipher kept the last encrypted block of the first
  // call as its chain value.
  enc.Encode(buf.data() + 16, 48);
  EXPECT_EQ(Hex(buf), Hex(cipher));
  // A new cipher is needed because the chain of the first has moved on. No mode is set here, so
  // this also relies on CBC being the default.
  TRijndael dec(key.data(), 16);
  dec.SetIV(iv);
  dec.Decode(buf.data(), buf.size());
  EXPECT_EQ(Hex(buf), Hex(plain));
}

TEST(VistrelAes, InitialVectorIsCutOrPadded) {
  const std::string key(16, 'k');
  const std::string block(16, '\0');
  // Key and block are the same each time, so under CBC the result depends on the initial vector
  // alone, and equal results mean that equal vectors were used.
  auto encryptWithIv = [&](const std::string& iv) {
    TRijndael aes(key.data(), 16);
    aes.SetIV(iv);
    std::string b = block;
    aes.Encode(b.data(), 16);
    return b;
  };
  // 21 bytes are cut to the first 16; below, 2 bytes are filled up with 14 zeros.
  EXPECT_EQ(encryptWithIv(std::string(16, 'x') + "extra"), encryptWithIv(std::string(16, 'x')));
  EXPECT_EQ(encryptWithIv("xy"), encryptWithIv(std::string("xy") + std::string(14, '\0')));
}

// A cipher made with a key keeps its memory out of the page file while it lives (the system
// accepted the lock; memory checkers may make the lock itself a no-op).
TEST(VistrelAes, KeyedCipherLocksItsMemoryWhileItLives) {
  auto cipher = std::make_unique<TRijndael>("0123456789abcdef", 16);
  EXPECT_TRUE(cipher->MemoryLocked());
  EXPECT_THROW(TRijndael(nullptr, 0), fw::Exception);
}

TEST(VistrelMd5, Rfc1321Suite) {
  struct Case {
    const char* text;
    const char* digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const Case& c : cases) {
    TMD5 md5(c.text, std::strlen(c.text));
    // Done completes the hash and must come before Digest is read.
    md5.Done();
    EXPECT_EQ(Hex(md5.Digest()), Hex(FromHex(c.digest))) << c.text;
  }
  // Fed in pieces across block boundaries.
  const std::string text = cases[6].text;
  TMD5 pieces;
  // The 80 characters go in as eleven pieces of 7 and a last one of 3. MD5 works on blocks of 64
  // bytes, so the tenth piece, bytes 63 to 69, straddles a block boundary.
  for (std::size_t i = 0; i < text.size(); i += 7) pieces.Update(text.data() + i, std::min<std::size_t>(7, text.size() - i));
  pieces.Done();
  EXPECT_EQ(Hex(pieces.Digest()), Hex(FromHex(cases[6].digest)));
}

TEST(VistrelMd5, InitialVectorOfADateTime) {
  // The MD5 of the little-endian IEEE double 41787.5 (2014-05-28 12:00).
  EXPECT_EQ(Hex(InitialVectorFor(41787.5)), Hex(FromHex("d35c236f959dbe19a1620a21164ecde4")));
}

TEST(VistrelEncryptStream, WritesWholeBlocksAndPadsOnFinish) {
  const std::string key(16, 'K');
  const std::string iv = FromHex("000102030405060708090a0b0c0d0e0f");
  std::string plain;
  for (int i = 0; i < 3000; ++i) plain += static_cast<char>(i * 7);
  // The steps lie below, at and above the block size, most of them not multiples of 16, so that
  // incomplete blocks have to be carried from one write to the next.
  for (std::size_t step : {1u, 5u, 16u, 1023u, 1500u, 3000u}) {
    fw::TMemoryStream out;
    TRijndael aes(key.data(), 16);
    aes.SetIV(iv);
    TEncryptStream s(out, aes);
    for (std::size_t i = 0; i < plain.size(); i += step) {
      const std::size_t n = std::min(step, plain.size() - i);
      s.WriteBuffer(plain.data() + i, static_cast<fw::Int64>(n));
      EXPECT_EQ(out.GetSize() % 16, 0);
      // The output may lag behind the input but not run ahead of it: no padding is written before
      // Finish. With steps of 5, for example, 20 bytes in allow at most 16 out.
      EXPECT_LE(out.GetSize(), static_cast<fw::Int64>(i + n));
    }
    // The stream is for writing only, so Read gives 0 bytes and does not touch the null buffer.
    EXPECT_EQ(s.Read(nullptr, 5), 0);
    s.Finish();
    // 187 whole blocks make 2992 bytes; the 8 left over are filled up with 8 bytes of value 8.
    ASSERT_EQ(out.GetSize(), 3008);  // 3000 + 8 padding bytes
    std::string data(static_cast<const char*>(out.Memory()), 3008);
    TRijndael dec(key.data(), 16);
    dec.SetIV(iv);
    dec.Decode(data.data(), data.size());
    EXPECT_EQ(data.substr(0, 3000), plain) << step;
    EXPECT_EQ(data.substr(3000), std::string(8, '\x08'));
  }
}

// Input that ends on a block boundary still gets padding, a whole block of 16 bytes of value 16.
// Without it a reader could not tell padding from data, since it takes the count from the last
// byte.
TEST(VistrelEncryptStream, FinishOnEmptyCarryWritesAFullPaddingBlock) {
  fw::TMemoryStream out;
  TRijndael aes("k", 1);
  TEncryptStream s(out, aes);
  s.WriteBuffer("0123456789abcdef", 16);
  s.Finish();
  ASSERT_EQ(out.GetSize(), 32);
  std::string data(static_cast<const char*>(out.Memory()), 32);
  TRijndael dec("k", 1);
  dec.Decode(data.data(), 32);
  EXPECT_EQ(data, std::string("0123456789abcdef") + std::string(16, '\x10'));
}

TEST(VistrelWipe, OverwritesWithZerosLast) {
  // No byte starts as zero, so each zero found afterwards must come from the wipe.
  std::uint8_t b[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  WipeMemory(b, sizeof b);
  for (std::uint8_t v : b) EXPECT_EQ(v, 0);
}

}  // namespace
}  // namespace vistrel
