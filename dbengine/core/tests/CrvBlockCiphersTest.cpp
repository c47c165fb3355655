#include <gtest/gtest.h>

#include <cstring>
#include <iostream>

#include "dbengine/core/CrvAesHardware.h"
#include "dbengine/core/CrvBlockCiphers.h"
#include "dbengine/core/tests/CrvCipherTestUtil.h"

using namespace crv;
using crvtest::FromHex;
using crvtest::ToHex;

namespace {

std::unique_ptr<TCipher> Keyed(TCipherClass cls, const std::string& key) {
  auto cipher = cls->NewInstance(nullptr);
  cipher->Init(key.data(), static_cast<Int32>(key.size()), nullptr);
  return cipher;
}

struct BlockVector {
  TCipherClass cls;
  const char* key;
  const char* plain;
  const char* cipher;
};

}  // namespace

// Known answers of the published algorithms, block by block in both directions.
TEST(CrvBlockCiphers, PublishedVectors) {
  const BlockVector vectors[] = {
      // AES, FIPS 197 appendices B and C
      {TCipher_Rijndael::Class(), "2b7e151628aed2a6abf7158809cf4f3c", "3243f6a8885a308d313198a2e0370734",
       "3925841d02dc09fbdc118597196a0b32"},
      {TCipher_Rijndael::Class(), "000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
       "69c4e0d86a7b0430d8cdb78070b4c55a"},
      {TCipher_Rijndael::Class(), "000102030405060708090a0b0c0d0e0f1011121314151617",
       "00112233445566778899aabbccddeeff", "dda97ca4864cdfe06eaf70a0ec0d7191"},
      {TCipher_Rijndael::Class(), "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
       "00112233445566778899aabbccddeeff", "8ea2b7ca516745bfeafc49904b496089"},
      // DES
      {TCipher_1DES::Class(), "133457799bbcdff1", "0123456789abcdef", "85e813540f0ab405"},
      {TCipher_1DES::Class(), "0123456789abcdef", "4e6f772069732074", "3fa40e8a984d4815"},
      {TCipher_1DES::Class(), "0e329232ea6d0d73", "8787878787878787", "0000000000000000"},
      // Blowfish
      {TCipher_Blowfish::Class(), "0000000000000000", "0000000000000000", "4ef997456198dd78"},
      {TCipher_Blowfish::Class(), "ffffffffffffffff", "ffffffffffffffff", "51866fd5b85ecb8a"},
      {TCipher_Blowfish::Class(), "3000000000000000", "1000000000000001", "7d856f9a613063f2"},
      {TCipher_Blowfish::Class(), "fedcba9876543210", "0123456789abcdef", "0aceab0fc6a0a28d"},
      {TCipher_Blowfish::Class(), "f0", "fedcba9876543210", "f9ad597c49db005e"},
      {TCipher_Blowfish::Class(), "f0e1d2c3b4a5968778695a4b3c2d1e0f0011223344556677", "fedcba9876543210",
       "05044b62fa52d080"},
      // Twofish, 128-, 192- and 256-bit keys
      {TCipher_Twofish::Class(), "00000000000000000000000000000000", "00000000000000000000000000000000",
       "9f589f5cf6122c32b6bfec2f2ae8c35a"},
      {TCipher_Twofish::Class(), "0123456789abcdeffedcba98765432100011223344556677",
       "00000000000000000000000000000000", "cfd1d2e5a9be9cdf501f13b892bd2248"},
      {TCipher_Twofish::Class(), "0123456789abcdeffedcba987654321000112233445566778899aabbccddeeff",
       "00000000000000000000000000000000", "37527be0052334b89f0cfccae87cfa20"},
      // Square
      {TCipher_Square::Class(), "000102030405060708090a0b0c0d0e0f", "000102030405060708090a0b0c0d0e0f",
       "7c3491d94994e70f0ec2e7a5ccb5a14f"},
  };
  for (const auto& v : vectors) {
    SCOPED_TRACE(std::string(v.cls->ClassName) + " key " + v.key);
    auto cipher = Keyed(v.cls, FromHex(v.key));
    std::string block = FromHex(v.plain);
    ASSERT_EQ(static_cast<Int32>(block.size()), cipher->BlockSize());
    cipher->EncryptBlock(block.data());
    EXPECT_EQ(ToHex(block), v.cipher);
    cipher->DecryptBlock(block.data());
    EXPECT_EQ(ToHex(block), v.plain);
  }
}

// Shorter keys are zero-padded (Blowfish cycles them); longer keys are cut at KeySize.
TEST(CrvBlockCiphers, KeyLengths) {
  const std::string plain = FromHex("00112233445566778899aabbccddeeff");
  auto encrypt = [&](TCipherClass cls, const std::string& key) {
    auto cipher = Keyed(cls, key);
    std::string block = plain.substr(0, static_cast<size_t>(cipher->BlockSize()));
    cipher->EncryptBlock(block.data());
    return block;
  };
  const std::string k20 = FromHex("0102030405060708090a0b0c0d0e0f1011121314");
  const std::string k32 = k20 + FromHex("15161718191a1b1c1d1e1f20");
  const TCipherClass padded[] = {TCipher_Rijndael::Class(), TCipher_1DES::Class(), TCipher_3DES::Class(),
                                 TCipher_Twofish::Class(), TCipher_Square::Class()};
  for (TCipherClass cls : padded) {
    SCOPED_TRACE(cls->ClassName);
    Int32 blockSize, keySize, contextSize;
    cls->GetCipherSizes(blockSize, keySize, contextSize);
    // Three bytes short, which keeps Rijndael and Twofish at their longest key schedule.
    const std::string shortKey = k32.substr(0, static_cast<size_t>(keySize - 3));
    std::string zeroPadded = shortKey + std::string(static_cast<size_t>(keySize) - shortKey.size(), '\0');
    EXPECT_EQ(encrypt(cls, shortKey), encrypt(cls, zeroPadded));
    EXPECT_EQ(encrypt(cls, zeroPadded + "extra"), encrypt(cls, zeroPadded));
  }
  // AES-192 over a 20-byte key is AES-192 over the key and four zero bytes.
  EXPECT_EQ(encrypt(TCipher_Rijndael::Class(), k20), encrypt(TCipher_Rijndael::Class(), k20 + std::string(4, '\0')));
  EXPECT_EQ(encrypt(TCipher_Blowfish::Class(), "ab"), encrypt(TCipher_Blowfish::Class(), "abababab"));
  EXPECT_EQ(encrypt(TCipher_Blowfish::Class(), std::string(56, 'k')),
            encrypt(TCipher_Blowfish::Class(), std::string(60, 'k')));
}

TEST(CrvBlockCiphers, SizesAsReported) {
  struct Sizes { TCipherClass cls; Int32 block, key, context; };
  const Sizes sizes[] = {
      {TCipher_Rijndael::Class(), 16, 32, 480}, {TCipher_Blowfish::Class(), 8, 56, 4168},
      {TCipher_1DES::Class(), 8, 8, 256},       {TCipher_3DES::Class(), 8, 24, 768},
      {TCipher_3TDES::Class(), 24, 24, 768},    {TCipher_Twofish::Class(), 16, 32, 4256},
      {TCipher_Square::Class(), 16, 16, 288},
  };
  for (const auto& s : sizes) {
    auto cipher = s.cls->NewInstance(nullptr);
    EXPECT_EQ(cipher->BlockSize(), s.block) << s.cls->ClassName;
    EXPECT_EQ(cipher->KeySize(), s.key) << s.cls->ClassName;
    EXPECT_EQ(cipher->ContextSize(), s.context) << s.cls->ClassName;
    EXPECT_STREQ(cipher->ClassName(), s.cls->ClassName);
  }
}

TEST(CrvBlockCiphers, TripleDes) {
  const std::string k1 = FromHex("133457799bbcdff1");
  const std::string plain = FromHex("0123456789abcdef");
  // Encrypt-decrypt-encrypt with one key three times is single DES.
  auto des = Keyed(TCipher_1DES::Class(), k1);
  auto ede = Keyed(TCipher_3DES::Class(), k1 + k1 + k1);
  std::string a = plain, b = plain;
  des->EncryptBlock(a.data());
  ede->EncryptBlock(b.data());
  EXPECT_EQ(ToHex(b), "85e813540f0ab405");
  EXPECT_EQ(a, b);
  ede->DecryptBlock(b.data());
  EXPECT_EQ(b, plain);

  // Three keys: the example of NIST SP 800-67, block by block.
  auto ede3 = Keyed(TCipher_3DES::Class(), FromHex("0123456789abcdef23456789abcdef01456789abcdef0123"));
  const std::string text = "The qufck brown fox jump";
  const char* const ede3Blocks[] = {"a826fd8ce53b855f", "cce21c8112256fe6", "68d5c05dd9b6b900"};
  for (int i = 0; i < 3; ++i) {
    std::string block = text.substr(8 * i, 8);
    ede3->EncryptBlock(block.data());
    EXPECT_EQ(ToHex(block), ede3Blocks[i]);
    ede3->DecryptBlock(block.data());
    EXPECT_EQ(block, text.substr(8 * i, 8));
  }

  // The 24-byte form. The expected bytes were worked out apart from this code, with
  // another DES implementation: each third encrypted with k1, bytes 4-7 and 8-11
  // exchanged, each third decrypted with k2, exchanged again, each third encrypted with
  // k3; a 16-byte key has an all-zero k3.
  const std::string k2 = FromHex("0123456789abcdef"), k3 = FromHex("fedcba9876543210");
  const std::string block = FromHex("000102030405060708090a0b0c0d0e0f1011121314151617");
  const struct {
    std::string key;
    const char* coded;
  } tdesCases[] = {
      {k1 + k2 + k3, "99f732325e2dc9ee4a72b84aa6a6384e70df07dd03ac63ba"},
      {k1 + k2, "2596f83590825eadf41d20b6d674c5ffeb0768aa09650f70"},
  };
  for (const auto& c : tdesCases) {
    auto tdes = Keyed(TCipher_3TDES::Class(), c.key);
    std::string coded = block;
    tdes->EncryptBlock(coded.data());
    EXPECT_EQ(ToHex(coded), c.coded) << c.key.size();
    tdes->DecryptBlock(coded.data());
    EXPECT_EQ(coded, block);
  }

  // With k1 = k2 = k3 the exchanges keep it apart from single DES on each third.
  auto same = Keyed(TCipher_3TDES::Class(), k1 + k1 + k1);
  std::string x = block, y = block;
  same->EncryptBlock(x.data());
  for (int i = 0; i < 3; ++i) des->EncryptBlock(y.data() + 8 * i);
  EXPECT_NE(x, y);
  same->DecryptBlock(x.data());
  EXPECT_EQ(x, block);
}

// Every class round-trips blocks under keys of every length up to its KeySize.
TEST(CrvBlockCiphers, RoundTripEveryKeyLength) {
  const TCipherClass classes[] = {TCipher_Rijndael::Class(), TCipher_Blowfish::Class(), TCipher_1DES::Class(),
                                  TCipher_3DES::Class(),     TCipher_3TDES::Class(),    TCipher_Twofish::Class(),
                                  TCipher_Square::Class()};
  for (TCipherClass cls : classes) {
    Int32 blockSize, keySize, contextSize;
    cls->GetCipherSizes(blockSize, keySize, contextSize);
    for (Int32 n = 0; n <= keySize; ++n) {
      std::string key(static_cast<size_t>(n), '\0');
      for (Int32 i = 0; i < n; ++i) key[static_cast<size_t>(i)] = static_cast<char>(i * 37 + n);
      auto cipher = Keyed(cls, key);
      std::string block(static_cast<size_t>(blockSize), '\0');
      for (Int32 i = 0; i < blockSize; ++i) block[static_cast<size_t>(i)] = static_cast<char>(i * 11 + n);
      const std::string plain = block;
      cipher->EncryptBlock(block.data());
      EXPECT_NE(block, plain) << cls->ClassName << " key length " << n;
      cipher->DecryptBlock(block.data());
      EXPECT_EQ(block, plain) << cls->ClassName << " key length " << n;
    }
  }
}

TEST(CrvBlockCiphers, SelfTestData) {
  const TCipherClass classes[] = {TCipher_Rijndael::Class(), TCipher_Blowfish::Class(), TCipher_1DES::Class(),
                                  TCipher_3DES::Class(),     TCipher_3TDES::Class(),    TCipher_Twofish::Class(),
                                  TCipher_Square::Class()};
  for (TCipherClass cls : classes) {
    auto cipher = cls->NewInstance(nullptr);
    cipher->Init(SelfTestInput(), cipher->KeySize(), nullptr);
    std::string block(reinterpret_cast<const char*>(SelfTestInput()), static_cast<size_t>(cipher->BlockSize()));
    cipher->EncryptBlock(block.data());
    EXPECT_EQ(ToHex(block), ToHex(cls->GetSelfTestData(), block.size())) << cls->ClassName;
  }
}

// Where the processor has AES instructions, Rijndael runs on them; the portable code stays
// for processors without. Both give the same bytes: the published vectors of every key
// length, and the chaining over lengths that take the several-blocks-at-once path, the
// single blocks after it and a partial tail, in one call or carried over two.
TEST(CrvBlockCiphers, RijndaelHardwareAndPortableAgree) {
  struct Allowed {
    explicit Allowed(bool allowed) { TCipher_Rijndael::SetHardwareAllowed(allowed); }
    ~Allowed() { TCipher_Rijndael::SetHardwareAllowed(true); }
  };
  if (!TCipher_Rijndael::HardwareAvailable()) std::cout << "[ NOTE ] no AES instructions here: portable code only\n";
  const char* vectors[][3] = {
      {"000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff", "69c4e0d86a7b0430d8cdb78070b4c55a"},
      {"000102030405060708090a0b0c0d0e0f1011121314151617", "00112233445566778899aabbccddeeff",
       "dda97ca4864cdfe06eaf70a0ec0d7191"},
      {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "00112233445566778899aabbccddeeff",
       "8ea2b7ca516745bfeafc49904b496089"},
  };
  std::string plain(8192 + 21, '\0');
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<char>(i * 29 + i / 7);
  const size_t lengths[] = {1, 15, 16, 17, 112, 127, 128, 129, 143, 144, 145, 255, 256, 8192, plain.size()};
  for (const auto& v : vectors) {
    SCOPED_TRACE(std::string("key ") + v[0]);
    const std::string key = FromHex(v[0]);
    std::string encoded[2];
    for (const bool hardware : {false, true}) {
      Allowed allowed(hardware);
      auto cipher = Keyed(TCipher_Rijndael::Class(), key);
      auto& aes = static_cast<TCipher_Rijndael&>(*cipher);
      EXPECT_EQ(aes.UsesHardware(), hardware && TCipher_Rijndael::HardwareAvailable());
      std::string block = FromHex(v[1]);
      aes.EncryptBlock(block.data());
      EXPECT_EQ(ToHex(block), v[2]);
      aes.DecryptBlock(block.data());
      EXPECT_EQ(ToHex(block), v[1]);

      for (const size_t n : lengths) {
        SCOPED_TRACE(n);
        std::string data = plain.substr(0, n);
        aes.ResetFeedback();
        aes.EncodeBuffer(data.data(), data.data(), static_cast<Int32>(n));
        encoded[hardware] += data;
        aes.ResetFeedback();
        std::string back(n, '\0');
        aes.DecodeBuffer(data.data(), back.data(), static_cast<Int32>(n));  // into another buffer
        EXPECT_TRUE(back == plain.substr(0, n));
        // Two calls carry the feedback over: the same bytes as one.
        aes.ResetFeedback();
        const size_t first = n / 2 / 16 * 16;
        aes.DecodeBuffer(data.data(), data.data(), static_cast<Int32>(first));
        aes.DecodeBuffer(data.data() + first, data.data() + first, static_cast<Int32>(n - first));
        EXPECT_TRUE(data == plain.substr(0, n));
      }
    }
    EXPECT_TRUE(encoded[0] == encoded[1]);
  }
}

#if GTEST_HAS_DEATH_TEST && !defined(_WIN32)
// The instructions' entry points take the round count beside the schedule: a count that
// is no Rijndael count would run rounds on keys never loaded, or past the schedule's end.
// It stops the program instead of enciphering with garbage.
TEST(CrvBlockCiphersDeathTest, RijndaelHardwareRefusesABadRoundCount) {
  if (!TCipher_Rijndael::HardwareAvailable()) GTEST_SKIP() << "no AES instructions here";
  alignas(16) std::uint8_t schedule[16 * 15] = {};
  alignas(16) std::uint8_t block[16 * 8] = {};
  alignas(16) std::uint8_t feedback[16] = {};
  for (const int rounds : {0, -1, 11, 15}) {
    SCOPED_TRACE(rounds);
    EXPECT_DEATH(aeshw::EncryptBlock(schedule, rounds, block), "");
    EXPECT_DEATH(aeshw::DecryptBlock(schedule, rounds, block), "");
    EXPECT_DEATH(aeshw::EncodeChained(schedule, rounds, block, block, 8, feedback), "");
    EXPECT_DEATH(aeshw::DecodeChained(schedule, rounds, block, block, 8, feedback), "");
  }
}
#endif
