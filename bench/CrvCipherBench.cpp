// Page encryption as the disk engine does it for every page it writes (a fresh cipher for
// encryption id 1 keyed from the password, the CRC of the plain page, the page encoded in
// place) and reads (decoded, CRC checked), beside a plain AES-256 loop over the same 8 KB:
// the ratio of the pages/s counters is the cost of our keying, chaining and CRC.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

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

void BM_PageEncrypt_Id1(benchmark::State& state) {
  auto page = MakePage();
  for (auto _ : state) {
    const std::uint32_t crc = crv::CalcCRC32(0, page.data(), kPageSize);
    benchmark::DoNotOptimize(crc);
    if (!crv::EncryptDatabaseBuffer(1, page.data(), kPageSize, kPassword)) state.SkipWithError("encrypt failed");
    benchmark::ClobberMemory();
  }
  SetPagesPerSecond(state);
}
BENCHMARK(BM_PageEncrypt_Id1);

void BM_PageDecrypt_Id1(benchmark::State& state) {
  auto page = MakePage();
  const std::uint32_t expected = crv::CalcCRC32(0, page.data(), kPageSize);
  crv::EncryptDatabaseBuffer(1, page.data(), kPageSize, kPassword);
  const auto encrypted = page;
  for (auto _ : state) {
    page = encrypted;
    if (!crv::DecryptDatabaseBuffer(1, page.data(), kPageSize, kPassword)) state.SkipWithError("decrypt failed");
    if (crv::CalcCRC32(0, page.data(), kPageSize) != expected) state.SkipWithError("CRC mismatch");
  }
  SetPagesPerSecond(state);
}
BENCHMARK(BM_PageDecrypt_Id1);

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
