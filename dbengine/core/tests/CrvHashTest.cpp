/*
 * Runs the hash classes over known inputs and compares their digests as lower-case hex text. A
 * class reference acts as the factory: the tests pick a class, create an instance from it and hash
 * the whole input in one call. One test uses literal digests, the other the digest each class
 * carries for a shared input.
 */
#include <gtest/gtest.h>

#include "dbengine/core/CrvHash.h"
#include "dbengine/core/tests/CrvCipherTestUtil.h"

using namespace crv;
using crvtest::ToHex;

namespace {

std::string Digest(THashClass cls, const std::string& text) {
  // A new instance for each text, so no state from an earlier digest can reach the next one.
  auto hash = cls->NewInstance();
  return ToHex(hash->Calculate(text.data(), static_cast<Int32>(text.size())));
}

struct HashVector {
  THashClass cls;
  std::string input;
  const char* digest;
};

const std::string kAlphabet = "abcdefghijklmnopqrstuvwxyz";
// 62 bytes: the padding byte and the 8-byte length no longer fit in the 64-byte block (62 + 1 + 8
// = 71), so a second block is needed.
const std::string kAlnum = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
// 80 bytes, one full block and 16 bytes of the next.
const std::string kDigits80 = [] {
  std::string s;
  for (int i = 0; i < 8; ++i) s += "1234567890";
  return s;
}();
// Exactly 15625 blocks of 64 bytes, so the padding fills a block of its own.
const std::string kMillionA(1000000, 'a');

}  // namespace

TEST(CrvHash, PublishedVectors) {
  const THashClass md4 = THash_MD4::Class();
  const THashClass rmd128 = THash_RipeMD128::Class();
  const THashClass rmd256 = THash_RipeMD256::Class();
  const HashVector vectors[] = {
      // MD4 (RFC 1320)
      {md4, "", "31d6cfe0d16ae931b73c59d7e0c089c0"},
      {md4, "a", "bde52cb31de33e46245e05fbdbd6fb24"},
      {md4, "abc", "a448017aaf21d8525fc10ae87aa6729d"},
      {md4, "message digest", "d9130a8164549fe818874806e1c7014b"},
      {md4, kAlphabet, "d79e1c308aa5bbcdeea8ed63df412da9"},
      {md4, kAlnum, "043f8582f241db351ce627e153e7f0e4"},
      {md4, kDigits80, "e33b4ddc9c38f2199c3e7b164fcc0536"},
      {md4, kMillionA, "bbce80cc6bb65e5c6745e30d4eeca9a4"},
      // RIPEMD-128
      {rmd128, "", "cdf26213a150dc3ecb610f18f6b38b46"},
      {rmd128, "a", "86be7afa339d0fc7cfc785e72f578d33"},
      {rmd128, "abc", "c14a12199c66e4ba84636b0f69144c77"},
      {rmd128, "message digest", "9e327b3d6e523062afc1132d7df9d1b8"},
      {rmd128, kAlphabet, "fd2aa607f71dc8f510714922b371834e"},
      {rmd128, "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "a1aa0689d0fafa2ddc22e88b49133a06"},
      {rmd128, kAlnum, "d1e959eb179c911faea4624c60c5c702"},
      {rmd128, kDigits80, "3f45ef194732c2dbb2c4a2c769795fa3"},
      {rmd128, kMillionA, "4a7f5723f954eba1216c9d8f6320431f"},
      // RIPEMD-256
      {rmd256, "", "02ba4c4e5f8ecd1877fc52d64d30e37a2d9774fb1e5d026380ae0168e3c5522d"},
      {rmd256, "a", "f9333e45d857f5d90a91bab70a1eba0cfb1be4b0783c9acfcd883a9134692925"},
      {rmd256, "abc", "afbd6e228b9d8cbbcef5ca2d03e6dba10ac0bc7dcbe4680e1e42d2e975459b65"},
      {rmd256, "message digest", "87e971759a1ce47a514d5c914c392c9018c7c46bc14465554afcdf54a5070c0e"},
      {rmd256, kAlphabet, "649d3034751ea216776bf9a18acc81bc7896118a5197968782dd1fd97d8d5133"},
      {rmd256, "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "3843045583aac6c8c8d9128573e7a9809afb2a0f34ccc36ea9e72f16f6368e3f"},
      {rmd256, kAlnum, "5740a408ac16b720b84424ae931cbb1fe363d1d0bf4017f1a89f7ea6de77a0b8"},
      {rmd256, kDigits80, "06fdcc7a409548aaf91368c06a6275b553e3f099bf0ea4edfd6778df89a890dd"},
      {rmd256, kMillionA, "ac953744e10e31514c150d4d8d7b677342e33399788296e43ae4850ce4f97978"},
  };
  for (const auto& v : vectors) {
    // The input is cut to 20 characters to keep the million-byte case out of the failure text.
    EXPECT_EQ(Digest(v.cls, v.input), v.digest) << v.cls->ClassName << " of " << v.input.substr(0, 20);
  }
}

TEST(CrvHash, SelfTestData) {
  for (THashClass cls : {THash_MD4::Class(), THash_RipeMD128::Class(), THash_RipeMD256::Class()}) {
    auto hash = cls->NewInstance();
    // The expected digest comes as a bare pointer, so its length has to be taken from the class's
    // DigestSize.
    EXPECT_EQ(ToHex(hash->Calculate(SelfTestInput(), kSelfTestInputSize)),
              ToHex(cls->GetSelfTestData(), static_cast<size_t>(cls->DigestSize)))
        << cls->ClassName;
  }
}
