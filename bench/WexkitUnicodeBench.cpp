// Unicode normalization (forms C and D) of the string list's path, beside ICU's normalizer
// over the same text in the same run: one string of 10 MB, and the same text piece by piece
// (lines of about 60 characters, as scan-list entries and registry-script lines come). Each
// of our cases reports "x_icu": our characters per second of processor time over ICU's best
// of three rounds (ICU's first rounds on the whole string, and its own benchmark case, can
// be several times slower while its output buffer grows into fresh memory), and
// "same_as_icu": 1 when both gave the same text.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#if ALTROVO_HAVE_ICU
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>
#endif

#include "utility/WexkitUnicode.h"

namespace {

using fw::UnicodeString;

constexpr std::size_t kTextBytes = 10 * 1024 * 1024;

// Text like the names a snapshot meets: paths and words in several scripts, mostly composed
// already, some letters with separate accents, Hangul, CJK, Greek, Cyrillic.
const UnicodeString& Text() {
  static const UnicodeString text = [] {
    static const char16_t* const words[] = {
        u"C:\\Program Files\\", u"Software\\Microsoft\\Windows\\", u"HKEY_LOCAL_MACHINE\\", u"setup.exe ",
        u"caf\u00E9 ",           u"Gr\u00FC\u00DFe ",               u"na\u00EFve ",          u"r\u00E9sum\u00E9 ",
        u"e\u0301t\u00E9 ",      u"A\u0308rger ",                   u"\u00C5ngstr\u00F6m ",  u"\u0395\u03BB\u03BB\u03AC\u03B4\u03B1 ",
        u"\u041C\u043E\u0441\u043A\u0432\u0430 ", u"\u65E5\u672C\u8A9E ", u"\uD55C\uAD6D\uC5B4 ", u"\u1100\u1161\u11A8 ",
        u"Einstellungen ",       u"Dokumente und Einstellungen\\",  u"\u00C7a va ",          u"\u1EA0\u1EA1 ",
        u"program ",             u"files ",                         u"data ",                u"version 1.2.3 ",
    };
    std::mt19937 rng(7);
    UnicodeString out;
    out.reserve(kTextBytes / 2 + 64);
    while (out.size() * 2 < kTextBytes) {
      out += words[rng() % std::size(words)];
      if (rng() % 8 == 0) out += u"\r\n";
    }
    out.resize(kTextBytes / 2);
    return out;
  }();
  return text;
}

const std::vector<UnicodeString>& Pieces() {
  static const std::vector<UnicodeString> pieces = [] {
    std::vector<UnicodeString> out;
    const UnicodeString& text = Text();
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = std::min(text.size(), start + 60);
      while (end < text.size() && text[end] != u' ') ++end;  // whole words
      out.emplace_back(text.substr(start, end - start));
      start = end;
    }
    return out;
  }();
  return pieces;
}

double CpuSeconds(std::clock_t start) { return static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC; }

#if ALTROVO_HAVE_ICU
const icu::Normalizer2& IcuNormalizer(fw::Byte form) {
  UErrorCode status = U_ZERO_ERROR;
  return form == wexkit::nfC ? *icu::Normalizer2::getNFCInstance(status) : *icu::Normalizer2::getNFDInstance(status);
}

UnicodeString IcuNormalize(const icu::Normalizer2& norm, const UnicodeString& s) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::UnicodeString in(false, s.data(), static_cast<int32_t>(s.size()));  // read-only alias, no copy
  const icu::UnicodeString out = norm.normalize(in, status);
  return UnicodeString(reinterpret_cast<const char16_t*>(out.getBuffer()), static_cast<std::size_t>(out.length()));
}

// ICU's characters per second of processor time: the best of three rounds.
double IcuRate(fw::Byte form, bool pieces) {
  const icu::Normalizer2& norm = IcuNormalizer(form);
  double best = 0;
  for (int round = 0; round < 3; ++round) {
    const std::clock_t start = std::clock();
    std::size_t chars = 0;
    if (pieces) {
      for (const auto& p : Pieces()) {
        benchmark::DoNotOptimize(IcuNormalize(norm, p));
        chars += p.size();
      }
    } else {
      benchmark::DoNotOptimize(IcuNormalize(norm, Text()));
      chars = Text().size();
    }
    const double seconds = CpuSeconds(start);
    if (seconds > 0) best = std::max(best, static_cast<double>(chars) / seconds);
  }
  return best;
}

void Compare(benchmark::State& state, fw::Byte form, bool pieces, std::clock_t start, std::size_t chars) {
  static double rates[2][2] = {};
  double& rate = rates[form == wexkit::nfC ? 0 : 1][pieces ? 1 : 0];
  if (rate == 0) rate = IcuRate(form, pieces);
  const double seconds = CpuSeconds(start);
  if (seconds > 0) state.counters["x_icu"] = static_cast<double>(chars) / seconds / rate;
  const icu::Normalizer2& norm = IcuNormalizer(form);
  bool same = true;
  if (pieces) {
    for (const auto& p : Pieces()) same = same && IcuNormalize(norm, p) == wexkit::NormalizeUnicode(p, form);
  } else {
    same = IcuNormalize(norm, Text()) == wexkit::NormalizeUnicode(Text(), form);
  }
  state.counters["same_as_icu"] = same ? 1 : 0;
}

void BM_Icu_Normalize(benchmark::State& state, fw::Byte form, bool pieces) {
  const icu::Normalizer2& norm = IcuNormalizer(form);
  std::size_t chars = 0;
  for (auto _ : state) {
    if (pieces) {
      for (const auto& p : Pieces()) {
        benchmark::DoNotOptimize(IcuNormalize(norm, p));
        chars += p.size();
      }
    } else {
      benchmark::DoNotOptimize(IcuNormalize(norm, Text()));
      chars += Text().size();
    }
  }
  state.counters["chars/s"] = benchmark::Counter(static_cast<double>(chars), benchmark::Counter::kIsRate);
}
BENCHMARK_CAPTURE(BM_Icu_Normalize, NFC_Whole, wexkit::nfC, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Icu_Normalize, NFD_Whole, wexkit::nfD, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Icu_Normalize, NFC_Pieces, wexkit::nfC, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Icu_Normalize, NFD_Pieces, wexkit::nfD, true)->Unit(benchmark::kMillisecond);
#else
void Compare(benchmark::State&, fw::Byte, bool, std::clock_t, std::size_t) {}
#endif

void BM_Normalize(benchmark::State& state, fw::Byte form, bool pieces) {
  wexkit::NormalizeUnicode(u"\u00E9", form);  // the tables load before the clock starts
  Pieces();
  std::size_t chars = 0;
  const std::clock_t start = std::clock();
  for (auto _ : state) {
    if (pieces) {
      for (const auto& p : Pieces()) {
        benchmark::DoNotOptimize(wexkit::NormalizeUnicode(p, form));
        chars += p.size();
      }
    } else {
      benchmark::DoNotOptimize(wexkit::NormalizeUnicode(Text(), form));
      chars += Text().size();
    }
  }
  state.counters["chars/s"] = benchmark::Counter(static_cast<double>(chars), benchmark::Counter::kIsRate);
  Compare(state, form, pieces, start, chars);
}
BENCHMARK_CAPTURE(BM_Normalize, NFC_Whole, wexkit::nfC, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Normalize, NFD_Whole, wexkit::nfD, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Normalize, NFC_Pieces, wexkit::nfC, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Normalize, NFD_Pieces, wexkit::nfD, true)->Unit(benchmark::kMillisecond);

}  // namespace
