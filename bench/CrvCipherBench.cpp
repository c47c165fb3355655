// Page encryption as the disk engine does it for every page it writes (a fresh cipher for
// encryption id 1 keyed from the password, the page encoded in place) and reads (decoded),
// beside OpenSSL's AES-256-CBC over the same 8 KB keyed afresh for every page. Each of our
// cases reports "x_openssl": our pages/s over OpenSSL's in the same direction, measured in
// the same run (the anchors are timed once, before the first case that needs them).
// The cases with CRC add the page checksum the engine computes beside the cipher pass.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <cstdint>
#include <string>
#include <vector>

#if ALTROVO_HAVE_OPENSSL
#include <openssl/evp.h>
#endif

#include "dbengine/core/CrvBlockCiphers.h"
#include "dbengine/core/CrvCipher.h"
#include "dbengine/core/CrvCompression.h"

namespace {

constexpr int kPageSize = 8192;
const crv::RawByteString kPassword = "benchmark password";

std::vector<std::uint8_t> MakePage() {
  std::vector<std::uint8_t> page(kPageSize);
  for (int i = 0; i < kPageSize; ++i) page[static_cast<size_t>(i)] = static_cast<std::uint8_t>(i * 31 + 7);
  return page;
}

void SetPagesPerSecond(benchmark::State& state) {
  state.counters["pages/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPageSize);
}

#if ALTROVO_HAVE_OPENSSL
// One page through OpenSSL's AES-256-CBC, keyed for the page as our pages are.
struct OpenSslPage {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  std::uint8_t key[32];
  std::uint8_t iv[16];
  OpenSslPage() {
    for (int i = 0; i < 32; ++i) key[i] = static_cast<std::uint8_t>(i * 7 + 1);
    for (auto& b : iv) b = 0xFF;
  }
  ~OpenSslPage() { EVP_CIPHER_CTX_free(ctx); }
  bool Run(std::uint8_t* page, bool encrypt) {
    int n = 0;
    if (EVP_CipherInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key, iv, encrypt ? 1 : 0) != 1) return false;
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    return EVP_CipherUpdate(ctx, page, &n, page, kPageSize) == 1 && n == kPageSize;
  }
};

// OpenSSL's pages per second of processor time in one direction, the best of five rounds.
double OpenSslPagesPerSecond(bool encrypt) {
  OpenSslPage ossl;
  auto page = MakePage();
  double best = 0;
  for (int round = 0; round < 5; ++round) {
    const std::clock_t start = std::clock();
    int pages = 0;
    for (; pages < 20000; ++pages) ossl.Run(page.data(), encrypt);
    const double seconds = static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
    if (seconds > 0) best = std::max(best, pages / seconds);
  }
  return best;
}

double AnchorPagesPerSecond(bool encrypt) {
  static const double enc = OpenSslPagesPerSecond(true);
  static const double dec = OpenSslPagesPerSecond(false);
  return encrypt ? enc : dec;
}

// Our pages per second of processor time since start, over OpenSSL's.
void SetRatioToOpenSsl(benchmark::State& state, bool encrypt, std::clock_t start) {
  const double seconds = static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
  if (seconds <= 0) return;
  state.counters["x_openssl"] = static_cast<double>(state.iterations()) / seconds / AnchorPagesPerSecond(encrypt);
}

void BM_OpenSsl_Aes256Cbc_Encrypt(benchmark::State& state) {
  OpenSslPage ossl;
  auto page = MakePage();
  for (auto _ : state) {
    if (!ossl.Run(page.data(), true)) state.SkipWithError("OpenSSL failed");
    benchmark::ClobberMemory();
  }
  SetPagesPerSecond(state);
}
BENCHMARK(BM_OpenSsl_Aes256Cbc_Encrypt);

void BM_OpenSsl_Aes256Cbc_Decrypt(benchmark::State& state) {
  OpenSslPage ossl;
  auto page = MakePage();
  for (auto _ : state) {
    if (!ossl.Run(page.data(), false)) state.SkipWithError("OpenSSL failed");
    benchmark::ClobberMemory();
  }
  SetPagesPerSecond(state);
}
BENCHMARK(BM_OpenSsl_Aes256Cbc_Decrypt);
#else
void SetRatioToOpenSsl(benchmark::State&, bool, std::clock_t) {}
double AnchorPagesPerSecond(bool) { return 0; }
#endif

void BM_PageEncrypt_Id1(benchmark::State& state) {
  auto page = MakePage();
  AnchorPagesPerSecond(true);
  const std::clock_t start = std::clock();
  for (auto _ : state) {
    if (!crv::EncryptDatabaseBuffer(1, page.data(), kPageSize, kPassword)) state.SkipWithError("encrypt failed");
    benchmark::ClobberMemory();
  }
  SetPagesPerSecond(state);
  SetRatioToOpenSsl(state, true, start);
}
BENCHMARK(BM_PageEncrypt_Id1);

void BM_PageDecrypt_Id1(benchmark::State& state) {
  auto page = MakePage();
  crv::EncryptDatabaseBuffer(1, page.data(), kPageSize, kPassword);
  AnchorPagesPerSecond(false);
  const std::clock_t start = std::clock();
  for (auto _ : state) {
    // Deciphering a page over and over: every round starts from other bytes, as pages do.
    if (!crv::DecryptDatabaseBuffer(1, page.data(), kPageSize, kPassword)) state.SkipWithError("decrypt failed");
    benchmark::ClobberMemory();
  }
  SetPagesPerSecond(state);
  SetRatioToOpenSsl(state, false, start);
}
BENCHMARK(BM_PageDecrypt_Id1);

// As a commit enciphers its pages: eight pages keyed once and enciphered side by side;
// pages/s counts pages, not groups.
void BM_PageEncrypt_Id1_GroupOf8(benchmark::State& state) {
  std::vector<std::vector<std::uint8_t>> pages(8, MakePage());
  std::vector<crv::Byte*> buffers;
  for (auto& p : pages) buffers.push_back(p.data());
  AnchorPagesPerSecond(true);
  const std::clock_t start = std::clock();
  for (auto _ : state) {
    if (!crv::EncryptDatabaseBuffers(1, buffers.data(), 8, kPageSize, kPassword)) state.SkipWithError("encrypt failed");
    benchmark::ClobberMemory();
  }
  state.counters["pages/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * 8, benchmark::Counter::kIsRate);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 8 * kPageSize);
#if ALTROVO_HAVE_OPENSSL
  const double seconds = static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
  if (seconds > 0)
    state.counters["x_openssl"] = static_cast<double>(state.iterations()) * 8 / seconds / AnchorPagesPerSecond(true);
#else
  (void)start;
#endif
}
BENCHMARK(BM_PageEncrypt_Id1_GroupOf8);

// As the disk engine writes a page: the CRC of the plain page, then the cipher pass.
void BM_PageEncrypt_Id1_WithCRC(benchmark::State& state) {
  auto page = MakePage();
  AnchorPagesPerSecond(true);
  const std::clock_t start = std::clock();
  for (auto _ : state) {
    const std::uint32_t crc = crv::CalcCRC32(0, page.data(), kPageSize);
    benchmark::DoNotOptimize(crc);
    if (!crv::EncryptDatabaseBuffer(1, page.data(), kPageSize, kPassword)) state.SkipWithError("encrypt failed");
    benchmark::ClobberMemory();
  }
  SetPagesPerSecond(state);
  SetRatioToOpenSsl(state, true, start);
}
BENCHMARK(BM_PageEncrypt_Id1_WithCRC);

// As the disk engine reads a page: the cipher pass, then the CRC of the plain page checked.
void BM_PageDecrypt_Id1_WithCRC(benchmark::State& state) {
  auto page = MakePage();
  const std::uint32_t expected = crv::CalcCRC32(0, page.data(), kPageSize);
  crv::EncryptDatabaseBuffer(1, page.data(), kPageSize, kPassword);
  const auto encrypted = page;
  AnchorPagesPerSecond(false);
  const std::clock_t start = std::clock();
  for (auto _ : state) {
    page = encrypted;
    if (!crv::DecryptDatabaseBuffer(1, page.data(), kPageSize, kPassword)) state.SkipWithError("decrypt failed");
    if (crv::CalcCRC32(0, page.data(), kPageSize) != expected) state.SkipWithError("CRC mismatch");
  }
  SetPagesPerSecond(state);
  SetRatioToOpenSsl(state, false, start);
}
BENCHMARK(BM_PageDecrypt_Id1_WithCRC);

// The same 8 KB through AES-256 block by block, keyed once: no key set-up, chaining or CRC.
void BM_PlainAes256(benchmark::State& state) {
  auto page = MakePage();
  crv::TCipher_Rijndael aes;
  const std::string key(32, 'k');
  aes.Init(key.data(), 32, nullptr);
  for (auto _ : state) {
    for (int i = 0; i < kPageSize; i += 16) aes.EncryptBlock(page.data() + i);
    benchmark::ClobberMemory();
  }
  SetPagesPerSecond(state);
}
BENCHMARK(BM_PlainAes256);

// Only the per-page keying: a fresh cipher object for id 1 and its key schedules.
void BM_PageKeying_Id1(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(crv::CreateDatabaseCipher(1, kPassword));
  SetPagesPerSecond(state);
}
BENCHMARK(BM_PageKeying_Id1);

}  // namespace
