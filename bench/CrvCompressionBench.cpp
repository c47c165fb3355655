// Speed of the engine's compression dispatch: MB/s of compression and decompression per
// algorithm and mode on 1 MB of text-like and of random input. Every case also times the
// same input through zlib alone (compress2/uncompress; the matching level for zlib, level 6
// for bzip2 and PPM) and reports our time over zlib's as "x_zlib", so that the dispatch's
// overhead (zlib) and the relative cost of the other algorithms show directly.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "dbengine/core/CrvCompression.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::size_t kInputSize = 1 << 20;

// Both inputs are built on the first call, whichever kind is asked for, and live until the program
// ends, so callers can keep the reference. The fixed seeds give every run the same bytes. Kind 0
// is the text, any other value the random bytes.
const Bytes& Input(int kind) {
  static const Bytes text = [] {
    static const char* const words[] = {"the ",   "registry ", "value ",  "key ",      "folder ", "file ",
                                        "changed ", "added ",  "deleted ", "snapshot ", "\r\n",   "HKEY_LOCAL_MACHINE\\"};
    std::mt19937 rng(1);
    Bytes out;
    while (out.size() < kInputSize) {
      const std::string w = words[rng() % 12];
      out.insert(out.end(), w.begin(), w.end());
    }
    // The last word usually runs past the limit, so the excess is cut to make both inputs exactly
    // 1,048,576 bytes.
    out.resize(kInputSize);
    return out;
  }();
  static const Bytes random = [] {
    std::mt19937 rng(2);
    Bytes out(kInputSize);
    for (auto& b : out) b = static_cast<std::uint8_t>(rng());
    return out;
  }();
  return kind == 0 ? text : random;
}

int ZlibLevelFor(int alg, int mode) { return alg == crv::kCompressionZlib ? mode : 6; }

Bytes ZlibAloneCompress(const Bytes& in, int level) {
  // compressBound gives the worst-case length, so even random input fits. compress2 takes size as
  // the room available and leaves the packed length in it, to which the vector is then cut.
  uLongf size = compressBound(static_cast<uLong>(in.size()));
  Bytes out(size);
  compress2(out.data(), &size, in.data(), static_cast<uLong>(in.size()), level);
  out.resize(size);
  return out;
}

// Seconds per call of fn, over a few calls.
template <class F>
double SecondsPerCall(F&& fn) {
  constexpr int kCalls = 3;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kCalls; i++) fn();
  // The mean of the three calls in wall-clock time, not the best of them.
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / kCalls;
}

// Packs an input once per algorithm, mode and kind and keeps the result, since the library may
// call a benchmark function several times while it settles on an iteration count.
Bytes Compressed(int alg, int mode, int kind) {
  static std::map<int, Bytes> cache;
  // Keys stay distinct while mode is below 16 and kind is 0 or 1: algorithm value 1, mode 6, kind
  // 1 gives (16 + 6) * 2 + 1 = 45.
  const int key = (alg * 16 + mode) * 2 + kind;
  auto it = cache.find(key);
  if (it != cache.end()) return it->second;
  const Bytes& in = Input(kind);
  void* buf = nullptr;
  int size = 0;
  crv::CompressBuffer(static_cast<std::uint8_t>(alg), static_cast<std::uint8_t>(mode), in.data(),
                      static_cast<int>(in.size()), size, buf);
  Bytes out(static_cast<std::uint8_t*>(buf), static_cast<std::uint8_t*>(buf) + size);
  // The buffer handed back by CompressBuffer belongs to the caller and is released with free, so
  // the bytes are copied out first.
  std::free(buf);
  return cache[key] = out;
}

void BM_Compress(benchmark::State& state) {
  const int alg = static_cast<int>(state.range(0));
  const int mode = static_cast<int>(state.range(1));
  const Bytes& in = Input(static_cast<int>(state.range(2)));
  int size = 0;
  for (auto _ : state) {
    void* buf = nullptr;
    if (!crv::CompressBuffer(static_cast<std::uint8_t>(alg), static_cast<std::uint8_t>(mode), in.data(),
                             static_cast<int>(in.size()), size, buf)) {
      state.SkipWithError("CompressBuffer failed");
    }
    std::free(buf);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
  // size still holds the packed length from the loop above; 262,144 bytes out of 1,048,576 would
  // show as 25.
  state.counters["ratio_%"] = 100.0 * size / static_cast<double>(in.size());
  // The loop's own timing is not available here, so both sides are timed again with the same
  // helper, outside the measured loop. Above 1 means slower than zlib.
  const double ours = SecondsPerCall([&] {
    void* buf = nullptr;
    crv::CompressBuffer(static_cast<std::uint8_t>(alg), static_cast<std::uint8_t>(mode), in.data(),
                        static_cast<int>(in.size()), size, buf);
    std::free(buf);
  });
  const double zlib = SecondsPerCall([&] { benchmark::DoNotOptimize(ZlibAloneCompress(in, ZlibLevelFor(alg, mode))); });
  state.counters["x_zlib"] = ours / zlib;
}

void BM_Decompress(benchmark::State& state) {
  const int alg = static_cast<int>(state.range(0));
  const int mode = static_cast<int>(state.range(1));
  const int kind = static_cast<int>(state.range(2));
  const Bytes& in = Input(kind);
  const Bytes packed = Compressed(alg, mode, kind);
  // One decompression, used by both the measured loop and the ratio. It succeeds only if the
  // length matches the input's; the contents are not compared.
  auto run = [&] {
    void* buf = nullptr;
    int size = static_cast<int>(in.size());
    const bool ok =
        crv::DecompressBuffer(static_cast<std::uint8_t>(alg), packed.data(), static_cast<int>(packed.size()), size, buf);
    std::free(buf);
    return ok && size == static_cast<int>(in.size());
  };
  for (auto _ : state) {
    if (!run()) state.SkipWithError("DecompressBuffer failed");
  }
  // Counts unpacked bytes, so the MB/s can be set beside those of compression.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
  const Bytes zpacked = ZlibAloneCompress(in, ZlibLevelFor(alg, mode));
  Bytes out(in.size());
  const double ours = SecondsPerCall(run);
  const double zlib = SecondsPerCall([&] {
    // uncompress overwrites size with the length it produced, so the room available is set anew
    // before each call.
    uLongf size = static_cast<uLongf>(out.size());
    uncompress(out.data(), &size, zpacked.data(), static_cast<uLong>(zpacked.size()));
  });
  state.counters["x_zlib"] = ours / zlib;
}

// zlib alone, for the MB/s side by side.
void BM_ZlibAloneCompress(benchmark::State& state) {
  const Bytes& in = Input(static_cast<int>(state.range(1)));
  for (auto _ : state) benchmark::DoNotOptimize(ZlibAloneCompress(in, static_cast<int>(state.range(0))));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
}

void BM_ZlibAloneDecompress(benchmark::State& state) {
  const Bytes& in = Input(static_cast<int>(state.range(1)));
  // Packed before the loop, so only the unpacking is measured.
  const Bytes packed = ZlibAloneCompress(in, static_cast<int>(state.range(0)));
  Bytes out(in.size());
  for (auto _ : state) {
    uLongf size = static_cast<uLongf>(out.size());
    uncompress(out.data(), &size, packed.data(), static_cast<uLong>(packed.size()));
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
}

// Arguments: algorithm, mode, input (0 text-like, 1 random).
void Cases(benchmark::internal::Benchmark* b) {
  // The order of the names and Args is that of state.range: 0 algorithm, 1 mode, 2 input. Each
  // input gets 3 + 3 + 9 cases, 30 in all per benchmark.
  b->ArgNames({"alg", "mode", "random"});
  for (int kind : {0, 1}) {
    for (int level : {1, 6, 9}) b->Args({crv::kCompressionZlib, level, kind});
    for (int block : {1, 5, 9}) b->Args({crv::kCompressionBZip, block, kind});
    for (int mode = 1; mode <= 9; mode++) b->Args({crv::kCompressionPPM, mode, kind});
  }
  b->Unit(benchmark::kMillisecond);
}

void ZlibCases(benchmark::internal::Benchmark* b) {
  // Here the input is state.range(1), not 2, as there is no algorithm argument.
  b->ArgNames({"level", "random"});
  for (int kind : {0, 1}) {
    for (int level : {1, 6, 9}) b->Args({level, kind});
  }
  b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_Compress)->Apply(Cases);
BENCHMARK(BM_ZlibAloneCompress)->Apply(ZlibCases);
BENCHMARK(BM_Decompress)->Apply(Cases);
BENCHMARK(BM_ZlibAloneDecompress)->Apply(ZlibCases);

}  // namespace
