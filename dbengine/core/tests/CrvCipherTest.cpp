#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <random>
#include <vector>

#include "dbengine/core/CrvBlockCiphers.h"
#include "dbengine/core/CrvCipher.h"
#include "dbengine/core/CrvHash.h"
#include "dbengine/core/tests/CrvCipherTestUtil.h"
#include "framework/os/Os.h"
#include "framework/os/tests/RoundBudget.h"
#include "framework/os/tests/TempDir.h"
#include "framework/rtl/FileStreams.h"

namespace crv::testing::cipher {

using namespace crv;
using crvtest::FromHex;
using crvtest::ToHex;

namespace {

const RawByteString kPassword = "Altrovo result password";

std::string Pattern(size_t n, int seed = 0) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + static_cast<size_t>(seed) * 7 + 5) & 0xFF);
  return s;
}

std::string Digest(THashClass cls, const std::string& text) {
  return cls->NewInstance()->Calculate(text.data(), static_cast<Int32>(text.size()));
}

// The chaining worked out from the block operations alone, with feedback f.
std::string ChainEncode(TCipher& blocks, std::string f, const std::string& plain) {
  const size_t b = f.size();
  std::string out;
  size_t i = 0;
  for (; i + b <= plain.size(); i += b) {
    std::string c(b, '\0');
    for (size_t k = 0; k < b; ++k) c[k] = static_cast<char>(plain[i + k] ^ f[k]);
    blocks.EncryptBlock(c.data());
    for (size_t k = 0; k < b; ++k) f[k] = static_cast<char>(f[k] ^ c[k]);
    out += c;
  }
  if (i < plain.size()) {
    std::string key = f;
    blocks.EncryptBlock(key.data());
    for (size_t k = 0; i + k < plain.size(); ++k) out += static_cast<char>(plain[i + k] ^ key[k]);
  }
  return out;
}

// A cipher of the class keyed directly with key bytes and an initial vector.
std::unique_ptr<TCipher> KeyedBlocks(TCipherClass cls, const std::string& key) {
  auto cipher = cls->NewInstance(nullptr);
  cipher->Init(key.data(), static_cast<Int32>(key.size()), nullptr);
  return cipher;
}

}  // namespace

// Id 1 is what the application's result files use: AES-256 keyed with the RIPEMD-256
// digest of the password, initial vector of 0xFF bytes, the engine's chaining.
TEST(CrvCipher, EncryptionId1IsExact) {
  std::string page = Pattern(8192);
  std::string original = page;
  ASSERT_TRUE(EncryptDatabaseBuffer(1, page.data(), static_cast<Int32>(page.size()), kPassword));

  const std::string key = Digest(THash_RipeMD256::Class(), kPassword);
  ASSERT_EQ(key.size(), 32u);
  auto aes = KeyedBlocks(TCipher_Rijndael::Class(), key);
  EXPECT_EQ(ToHex(page), ToHex(ChainEncode(*aes, std::string(16, '\xFF'), original)));

  // A fixed page stays fixed: files written once must stay readable.
  std::string fixed(64, '\0');
  for (size_t i = 0; i < fixed.size(); ++i) fixed[i] = static_cast<char>('A' + i % 26);
  ASSERT_TRUE(EncryptDatabaseBuffer(1, fixed.data(), 64, "secret"));
  EXPECT_EQ(ToHex(fixed),
            "526ae1533a731dad33cc955962bc46d6537cbb2ef2b4564c02e3ebc2d53d98fc"
            "89cfaf251f49b3f40932be0cd17ac51f5215f9c6006fd7ee645ff7491a72b292");

  ASSERT_TRUE(DecryptDatabaseBuffer(1, page.data(), static_cast<Int32>(page.size()), kPassword));
  EXPECT_EQ(page, original);
}

// Every id: the key is the first n bytes of the id's hash, the vector 0xFF bytes, and a
// buffer with a partial last block round-trips.
TEST(CrvCipher, EncryptionIdsKeyAndChain) {
  struct IdCase { Int32 id; const char* name; TCipherClass cls; THashClass hash; size_t keyBytes; Int32 block; };
  const IdCase cases[] = {
      {0, "Rijndael_128", TCipher_Rijndael::Class(), THash_RipeMD128::Class(), 16, 16},
      {1, "Rijndael_256", TCipher_Rijndael::Class(), THash_RipeMD256::Class(), 32, 16},
      {2, "DES_Single", TCipher_1DES::Class(), THash_RipeMD128::Class(), 8, 8},
      {3, "DES_Triple", TCipher_3TDES::Class(), THash_RipeMD128::Class(), 16, 24},
      {4, "Blowfish", TCipher_Blowfish::Class(), THash_RipeMD256::Class(), 32, 8},
      {5, "Twofish_128", TCipher_Twofish::Class(), THash_RipeMD128::Class(), 16, 16},
      {6, "Twofish_256", TCipher_Twofish::Class(), THash_RipeMD256::Class(), 32, 16},
      {7, "Square", TCipher_Square::Class(), THash_RipeMD128::Class(), 16, 16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TCrvEncryptionId* entry = FindEncryptionId(c.id);
    ASSERT_NE(entry, nullptr);
    EXPECT_STREQ(entry->Name, c.name);
    EXPECT_EQ(entry->CipherClass, c.cls);
    EXPECT_EQ(entry->HashClass, c.hash);

    auto cipher = CreateDatabaseCipher(c.id, kPassword);
    ASSERT_NE(cipher, nullptr);
    EXPECT_EQ(cipher->BlockSize(), c.block);
    EXPECT_TRUE(cipher->Initialized());
    EXPECT_EQ(ToHex(cipher->Vector(), static_cast<size_t>(c.block)), std::string(static_cast<size_t>(c.block) * 2, 'f'));

    // 20 bytes: whole blocks and a tail (for id 3, a tail only).
    const std::string plain = Pattern(20, c.id);
    std::string data = plain;
    ASSERT_TRUE(EncryptDatabaseBuffer(c.id, data.data(), 20, kPassword));
    const std::string key = Digest(c.hash, kPassword).substr(0, c.keyBytes);
    auto blocks = KeyedBlocks(c.cls, key);
    EXPECT_EQ(ToHex(data), ToHex(ChainEncode(*blocks, std::string(static_cast<size_t>(c.block), '\xFF'), plain)));

    std::string again = plain;
    ASSERT_TRUE(EncryptDatabaseBuffer(c.id, again.data(), 20, kPassword));
    EXPECT_EQ(again, data);
    ASSERT_TRUE(DecryptDatabaseBuffer(c.id, data.data(), 20, kPassword));
    EXPECT_EQ(data, plain);
  }
}

// Id 3: first DES key from digest bytes 0-7, the second from 8-15, the third all zero;
// id 2 takes only the first 8 digest bytes.
TEST(CrvCipher, DesIdsTakeTheirKeysFromTheDigest) {
  const std::string digest = Digest(THash_RipeMD128::Class(), kPassword);
  const std::string plain = Pattern(48, 3);

  auto tdes = KeyedBlocks(TCipher_3TDES::Class(), digest.substr(0, 8) + digest.substr(8, 8) + std::string(8, '\0'));
  std::string data = plain;
  ASSERT_TRUE(EncryptDatabaseBuffer(3, data.data(), 48, kPassword));
  EXPECT_EQ(data, ChainEncode(*tdes, std::string(24, '\xFF'), plain));

  auto des = KeyedBlocks(TCipher_1DES::Class(), digest.substr(0, 8));
  data = plain;
  ASSERT_TRUE(EncryptDatabaseBuffer(2, data.data(), 48, kPassword));
  EXPECT_EQ(data, ChainEncode(*des, std::string(8, '\xFF'), plain));
}

// A commit enciphers many pages at once, several chains side by side where the processor
// allows: every buffer must come out as it does alone, for every id, with and without the
// AES instructions, for whole and partial last blocks and for counts of buffers around the
// width of a parallel group. All combinations together take many seconds (and minutes on a
// loaded machine): the first rounds take every id with and without the instructions, every
// length and every count of buffers at least once, then the others follow in an order of
// this run's seed for as long as the time allows, so that runs together cover them all.
TEST(CrvCipher, SeveralBuffersEncipherAsEachAlone) {
  struct Allowed {
    explicit Allowed(bool allowed) { TCipher_Rijndael::SetHardwareAllowed(allowed); }
    ~Allowed() { TCipher_Rijndael::SetHardwareAllowed(true); }
  };
  struct Combination {
    bool Hardware;
    Int32 Id, Count, N;
    bool operator==(const Combination&) const = default;
  };
  const Int32 counts[] = {1, 15, 16, 17, 100, 4056, 8152};
  const Int32 ns[] = {1, 2, 7, 8, 9, 17, 32, 33};
  std::vector<Combination> all, first;
  for (const bool hardware : {false, true})
    for (Int32 id = 0; id < kCrvEncryptionIdCount; ++id)
      for (const Int32 count : counts)
        for (const Int32 n : ns) all.push_back({hardware, id, count, n});
  for (size_t k = 0; k < 2 * static_cast<size_t>(kCrvEncryptionIdCount) || k < std::size(ns); ++k)
    first.push_back({k % 2 == 1, static_cast<Int32>(k / 2 % kCrvEncryptionIdCount), counts[k % std::size(counts)],
                     ns[k % std::size(ns)]});
  const auto seed = static_cast<std::uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  SCOPED_TRACE(::testing::Message() << "seed " << seed);
  std::shuffle(all.begin(), all.end(), std::mt19937(seed));
  std::stable_partition(all.begin(), all.end(), [&](const Combination& c) {
    return std::find(first.begin(), first.end(), c) != first.end();
  });
  fw::os::testing::TRoundBudget rounds(std::chrono::seconds(2), static_cast<int>(first.size()),
                                       static_cast<int>(all.size()));
  while (rounds.Next()) {
    const auto [hardware, id, count, n] = all[static_cast<size_t>(rounds.Round())];
    Allowed allowed(hardware);
    SCOPED_TRACE(::testing::Message() << "hardware " << hardware << " id " << id << " count " << count << " n " << n);
    std::vector<std::string> together, alone;
    for (Int32 i = 0; i < n; ++i) together.push_back(Pattern(static_cast<size_t>(count), i));
    alone = together;
    std::vector<Byte*> buffers;
    for (auto& b : together) buffers.push_back(reinterpret_cast<Byte*>(b.data()));
    ASSERT_TRUE(EncryptDatabaseBuffers(id, buffers.data(), n, count, kPassword));
    for (Int32 i = 0; i < n; ++i) {
      ASSERT_TRUE(EncryptDatabaseBuffer(id, alone[static_cast<size_t>(i)].data(), count, kPassword));
      ASSERT_EQ(together[static_cast<size_t>(i)], alone[static_cast<size_t>(i)]) << "buffer " << i;
    }
    // The same read from buffers of their own, which stay as they were.
    std::vector<std::string> plain, copies(static_cast<size_t>(n), std::string(static_cast<size_t>(count), '\x5A'));
    for (Int32 i = 0; i < n; ++i) plain.push_back(Pattern(static_cast<size_t>(count), i));
    std::vector<const Byte*> sources;
    std::vector<Byte*> targets;
    for (Int32 i = 0; i < n; ++i) {
      sources.push_back(reinterpret_cast<const Byte*>(plain[static_cast<size_t>(i)].data()));
      targets.push_back(reinterpret_cast<Byte*>(copies[static_cast<size_t>(i)].data()));
    }
    std::unique_ptr<TCipher> cipher = CreateDatabaseCipher(id, kPassword);
    ASSERT_TRUE(cipher);
    cipher->EncodeBuffersApart(targets.data(), n, count, sources.data());
    for (Int32 i = 0; i < n; ++i) {
      ASSERT_EQ(copies[static_cast<size_t>(i)], alone[static_cast<size_t>(i)]) << "copy " << i;
      ASSERT_EQ(plain[static_cast<size_t>(i)], Pattern(static_cast<size_t>(count), i)) << "source " << i;
    }
  }
  // An unknown id touches none of them; no buffers at all is no work.
  std::string a = Pattern(64, 1), b = Pattern(64, 2);
  Byte* both[] = {reinterpret_cast<Byte*>(a.data()), reinterpret_cast<Byte*>(b.data())};
  EXPECT_FALSE(EncryptDatabaseBuffers(8, both, 2, 64, kPassword));
  EXPECT_EQ(a, Pattern(64, 1));
  EXPECT_EQ(b, Pattern(64, 2));
  EXPECT_TRUE(EncryptDatabaseBuffers(1, both, 0, 64, kPassword));
  EXPECT_FALSE(EncryptDatabaseBuffers(8, both, 0, 64, kPassword));
  EXPECT_EQ(a, Pattern(64, 1));
}

// An unknown id must never pass a buffer off as encrypted: it stays as it was and the
// call reports failure.
TEST(CrvCipher, UnknownIdFails) {
  for (Int32 id : {-1, 8, 200}) {
    std::string page = Pattern(64);
    const std::string original = page;
    EXPECT_FALSE(EncryptDatabaseBuffer(id, page.data(), 64, kPassword)) << id;
    EXPECT_EQ(page, original);
    EXPECT_FALSE(DecryptDatabaseBuffer(id, page.data(), 64, kPassword)) << id;
    EXPECT_EQ(page, original);
    EXPECT_EQ(FindEncryptionId(id), nullptr);
    EXPECT_EQ(CreateDatabaseCipher(id, kPassword), nullptr);
  }
}

TEST(CrvCipher, InPlaceAndSeparateDestinationAgree) {
  for (Int32 id = 0; id < kCrvEncryptionIdCount; ++id) {
    const std::string plain = Pattern(100, id);
    std::string inPlace = plain, separate(100, '\0');
    CreateDatabaseCipher(id, kPassword)->EncodeBuffer(inPlace.data(), inPlace.data(), 100);
    CreateDatabaseCipher(id, kPassword)->EncodeBuffer(plain.data(), separate.data(), 100);
    EXPECT_EQ(inPlace, separate) << id;
    std::string back(100, '\0');
    CreateDatabaseCipher(id, kPassword)->DecodeBuffer(separate.data(), back.data(), 100);
    EXPECT_EQ(back, plain) << id;
  }
}

// The feedback carries over from call to call until it is reset.
TEST(CrvCipher, FeedbackCarriesOverUntilReset) {
  auto one = CreateDatabaseCipher(1, kPassword);
  auto two = CreateDatabaseCipher(1, kPassword);
  const std::string plain = Pattern(64);
  std::string whole = plain, parts = plain;
  one->EncodeBuffer(whole.data(), whole.data(), 64);
  two->EncodeBuffer(parts.data(), parts.data(), 32);
  two->EncodeBuffer(parts.data() + 32, parts.data() + 32, 32);
  EXPECT_EQ(whole, parts);

  two->ResetFeedback();
  std::string again = plain;
  two->EncodeBuffer(again.data(), again.data(), 64);
  EXPECT_EQ(again, whole);
  // A count of 0 or less does nothing.
  std::string untouched = plain;
  two->EncodeBuffer(untouched.data(), untouched.data(), 0);
  two->DecodeBuffer(untouched.data(), untouched.data(), -5);
  EXPECT_EQ(untouched, plain);
}

TEST(CrvCipher, KeySetupAndWipe) {
  // Created with a password: RIPEMD-256 key, the vector is the wiped vector encrypted once.
  auto cipher = TCipher::Create(TCipher_Rijndael::Class(), "pw");
  ASSERT_TRUE(cipher->Initialized());
  auto blocks = KeyedBlocks(TCipher_Rijndael::Class(), Digest(THash_RipeMD256::Class(), "pw"));
  std::string iv(16, '\xFF');
  blocks->EncryptBlock(iv.data());
  EXPECT_EQ(ToHex(cipher->Vector(), 16), ToHex(iv));
  EXPECT_EQ(ToHex(cipher->Feedback(), 16), ToHex(iv));
  EXPECT_EQ(cipher->Flags(), 2u);

  cipher->WipeKey();
  EXPECT_FALSE(cipher->Initialized());
  EXPECT_EQ(ToHex(cipher->Vector(), 16), std::string(32, 'f'));
  EXPECT_EQ(ToHex(cipher->Feedback(), 16), std::string(32, 'f'));
  EXPECT_EQ(ToHex(cipher->Buffer(), 16), std::string(32, '0'));

  // The hash class: null selects RIPEMD-256; another class drops the cached object.
  EXPECT_EQ(cipher->HashClass(), THash_RipeMD256::Class());
  THash* cached = cipher->Hash().get();
  cipher->SetHashClass(nullptr);
  EXPECT_EQ(cipher->Hash().get(), cached);
  cipher->SetHashClass(THash_MD4::Class());
  EXPECT_EQ(cipher->HashClass(), THash_MD4::Class());
  EXPECT_STREQ(cipher->Hash()->ClassName(), "THash_MD4");

  // A key longer than KeySize is cut; a negative length counts as no key.
  auto a = TCipher_Rijndael::Class()->NewInstance(nullptr);
  auto b = TCipher_Rijndael::Class()->NewInstance(nullptr);
  const std::string key = Pattern(40);
  a->Init(key.data(), 40, nullptr);
  b->Init(key.data(), 32, nullptr);
  EXPECT_EQ(ToHex(a->Vector(), 16), ToHex(b->Vector(), 16));
  a->Init(key.data(), -3, nullptr);
  b->Init(key.data(), 0, nullptr);
  EXPECT_EQ(ToHex(a->Vector(), 16), ToHex(b->Vector(), 16));
}

TEST(CrvCipher, UseBeforeKeyIsRefused) {
  struct Case { TCipherClass cls; const char* text; };
  const Case cases[] = {
      {TCipher_Rijndael::Class(), "TCipher_Rijndael is not initialized call Init() or InitKey() before."},
      {TCipher_3TDES::Class(), "TCipher_3TDES is not initialized call Init() or InitKey() before."},
  };
  for (const auto& c : cases) {
    auto cipher = TCipher::Create(c.cls, "");
    std::string data = Pattern(32);
    for (int op = 0; op < 3; ++op) {
      try {
        if (op == 0) cipher->EncodeBuffer(data.data(), data.data(), 32);
        if (op == 1) cipher->DecodeBuffer(data.data(), data.data(), 32);
        if (op == 2) cipher->ProcessBuffer(data.data(), 32, caEncode);
        ADD_FAILURE() << "no error from operation " << op;
      } catch (const ECipherException& e) {
        EXPECT_EQ(e.ErrorCode, 3);
        EXPECT_STREQ(e.what(), c.text);
      }
    }
    EXPECT_EQ(data, Pattern(32));
  }
}

TEST(CrvCipher, ProtectionChains) {
  std::shared_ptr<TProtection> inner = CreateDatabaseCipher(5, "inner");
  std::shared_ptr<TProtection> outer = CreateDatabaseCipher(1, "outer");
  outer->SetProtection(inner);

  // A chain refuses to loop back; the old chain stays.
  for (auto [from, to] : {std::pair{inner, outer}, std::pair{outer, outer}}) {
    try {
      from->SetProtection(to);
      ADD_FAILURE() << "circular chain accepted";
    } catch (const EProtection& e) {
      EXPECT_STREQ(e.what(), "Circular Protection detected, Protection Object is invalid.");
    }
  }
  EXPECT_EQ(outer->Protection(), inner);
  EXPECT_EQ(inner->Protection(), nullptr);

  // Encoding runs the chained protection first, decoding last.
  const std::string plain = Pattern(50);
  std::string data = plain;
  outer->ProcessBuffer(data.data(), 50, caEncode);
  std::string expected = plain;
  CreateDatabaseCipher(5, "inner")->EncodeBuffer(expected.data(), expected.data(), 50);
  CreateDatabaseCipher(1, "outer")->EncodeBuffer(expected.data(), expected.data(), 50);
  EXPECT_EQ(data, expected);
  outer->ProcessBuffer(data.data(), 50, caDecode);
  EXPECT_EQ(data, plain);

  // An action outside the actions set is only passed on.
  outer->Actions.Exclude(caEncode);
  data = plain;
  outer->ProcessBuffer(data.data(), 50, caEncode);
  expected = plain;
  CreateDatabaseCipher(5, "inner")->EncodeBuffer(expected.data(), expected.data(), 50);
  EXPECT_EQ(data, expected);
}

TEST(CrvCipher, HashesInAChain) {
  auto hash = std::make_shared<THash_RipeMD128>();
  const std::string plain = Pattern(70);
  std::string data = plain;
  hash->ProcessBuffer(data.data(), 70, caCalculate);
  EXPECT_EQ(data, plain);
  EXPECT_EQ(ToHex(hash->GetDigest(), 16), ToHex(Digest(THash_RipeMD128::Class(), plain)));

  hash->ProcessBuffer(data.data(), 70, caEncode);
  EXPECT_NE(data, plain);
  hash->ProcessBuffer(data.data(), 70, caDecode);
  EXPECT_EQ(data, plain);

  // Under a cipher: the digest sees the bytes before the cipher encodes them.
  auto cipher = CreateDatabaseCipher(0, kPassword);
  auto sum = std::make_shared<THash_MD4>();
  cipher->SetProtection(sum);
  data = plain;
  cipher->ProcessBuffer(data.data(), 70, caCalculate);
  EXPECT_EQ(ToHex(sum->GetDigest(), 16), ToHex(Digest(THash_MD4::Class(), plain)));

  // Scrambling replaces each digest-sized piece.
  data = plain;
  hash->ProcessBuffer(data.data(), 70, caScramble);
  EXPECT_NE(data.substr(0, 16), plain.substr(0, 16));
  EXPECT_NE(data.substr(64), plain.substr(64));
}

TEST(CrvCipher, ProcessStreamAndString) {
  const std::string plain = Pattern(10000);
  fw::TMemoryStream stream;
  stream.WriteBuffer(plain.data(), static_cast<Int64>(plain.size()));

  std::vector<std::pair<Int64, Int64>> progress;
  SetProgressHook([&](const void*, Int64 done, Int64 total) { progress.emplace_back(done, total); });
  auto cipher = CreateDatabaseCipher(1, kPassword);
  cipher->ProcessStream(&stream, nullptr, caEncode, -1);
  SetProgressHook(nullptr);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.front(), (std::pair<Int64, Int64>{0, 10000}));
  EXPECT_EQ(progress.back(), (std::pair<Int64, Int64>{10000, 10000}));

  // In 4096-byte pieces, a multiple of the block size: as one buffer.
  std::string expected = plain;
  cipher->ProcessBuffer(expected.data(), 10000, caEncode);
  ASSERT_EQ(stream.GetSize(), 10000);
  EXPECT_EQ(std::memcmp(stream.Memory(), expected.data(), 10000), 0);

  // Into a second stream, then back.
  fw::TMemoryStream back;
  stream.SetPosition(0);
  cipher->ProcessStream(&stream, &back, caDecode, 10000);
  ASSERT_EQ(back.GetSize(), 10000);
  EXPECT_EQ(std::memcmp(back.Memory(), plain.data(), 10000), 0);

  // Calculating only reads.
  auto hash = std::make_shared<THash_RipeMD256>();
  hash->ProcessStream(&back, nullptr, caCalculate, -1);
  EXPECT_EQ(std::memcmp(back.Memory(), plain.data(), 10000), 0);
  EXPECT_EQ(ToHex(hash->GetDigest(), 32), ToHex(Digest(THash_RipeMD256::Class(), plain)));
  cipher->ProcessStream(nullptr, &back, caEncode, -1);  // nothing

  // Strings: bytes to base-64 text and back.
  const RawByteString text = cipher->ProcessString("Hello, engine", caEncode, -1);
  EXPECT_EQ(text.size(), 20u);
  EXPECT_EQ(cipher->ProcessString(text, caDecode, DefaultTextFormatId()), "Hello, engine");
  EXPECT_EQ(cipher->ProcessString("", caEncode, 16), "");
  const RawByteString hex = cipher->ProcessString("ab", caEncode, 16);
  EXPECT_EQ(hex.size(), 4u);
  EXPECT_EQ(cipher->ProcessString(hex, caDecode, 16), "ab");
}

TEST(CrvCipher, Registry) {
  const auto& list = CipherRegistry();
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(list[0].Text, "Rijndael=");
  EXPECT_EQ(list[0].Class, TCipher_Rijndael::Class());

  EXPECT_FALSE(RegisterCipherClass(nullptr, "x", "y"));
  const size_t count = list.size();
  EXPECT_TRUE(RegisterCipherClass(TCipher_Square::Class(), "", "Square cipher"));
  ASSERT_EQ(list.size(), count + 1);
  EXPECT_EQ(list.back().Text, "Square=Square cipher");
  EXPECT_TRUE(RegisterCipherClass(TCipher_Square::Class(), "  Sq ", ""));
  ASSERT_EQ(list.size(), count + 1);
  EXPECT_EQ(list.back().Text, "Sq=");
  EXPECT_TRUE(RegisterCipherClass(TCipher_Rijndael::Class(), "", ""));
  EXPECT_EQ(list[0].Text, "Rijndael=");
}

TEST(CrvCipher, LiveObjects) {
  auto hash = std::make_shared<THash_RipeMD256>();
  const TProtection* p = hash.get();
  EXPECT_TRUE(IsLiveObject<THash_MD4>(p));
  EXPECT_TRUE(IsLiveObject<THash>(p));
  EXPECT_FALSE(IsLiveObject<TCipher>(p));
  EXPECT_FALSE(IsLiveObject<THash>(static_cast<const TProtection*>(nullptr)));
}

TEST(CrvCipher, ProcessFile) {
  const fw::os::testing::TempDir dir;
  const fw::UnicodeString plainName = dir / u"plain.bin";
  const fw::UnicodeString codedName = dir / u"coded.bin";
  const std::string plain = Pattern(9000);
  auto write = [](const fw::UnicodeString& name, const std::string& bytes) {
    fw::TFileStream f(name, fw::fmCreate);
    f.WriteBuffer(bytes.data(), static_cast<Int64>(bytes.size()));
  };
  auto read = [](const fw::UnicodeString& name) {
    fw::TFileStream f(name, fw::fmOpenRead);
    std::string bytes(static_cast<size_t>(f.GetSize()), '\0');
    f.ReadBuffer(bytes.data(), static_cast<Int64>(bytes.size()));
    return bytes;
  };
  write(plainName, plain);
  write(codedName, std::string(20000, 'x'));  // longer: the output is cut at its end

  auto cipher = CreateDatabaseCipher(6, kPassword);
  cipher->ProcessFile(plainName, codedName, caEncode);
  std::string expected = plain;
  CreateDatabaseCipher(6, kPassword)->ProcessBuffer(expected.data(), 9000, caEncode);
  EXPECT_EQ(read(codedName), expected);
  EXPECT_EQ(read(plainName), plain);

  // In place: the same name, or no destination.
  cipher->ProcessFile(codedName, codedName, caDecode);
  EXPECT_EQ(read(codedName), plain);
  cipher->ProcessFile(codedName, u" ", caEncode);
  EXPECT_EQ(read(codedName), expected);

  // Calculating reads the source only.
  auto hash = std::make_shared<THash_RipeMD128>();
  hash->ProcessFile(plainName, codedName, caCalculate);
  EXPECT_EQ(ToHex(hash->GetDigest(), 16), ToHex(Digest(THash_RipeMD128::Class(), plain)));
  EXPECT_EQ(read(codedName), expected);

  EXPECT_TRUE(fw::os::DeleteFile(plainName));
  EXPECT_TRUE(fw::os::DeleteFile(codedName));
  EXPECT_THROW(cipher->ProcessFile(plainName, codedName, caEncode), fw::EFOpenError);
}

}  // namespace crv::testing::cipher
