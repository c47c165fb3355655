// Sorting by number, date, time and logical columns through unsigned 64-bit words that
// order as the engine's typed comparison of those values does: per column one word for the
// null flag (NULL first) and one for the value, both inverted for a descending column.
// Index builds over existing rows and result tables in output order use it.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "dbengine/core/CrvTypes.h"

namespace crv::numbersort {

using fw::Byte;
using fw::Int64;

inline bool OrdersAsNumber(TCrvBaseFieldType type) {
  switch (type) {
    case bdtShortInt:
    case bdtSmallInt:
    case bdtInteger:
    case bdtLargeInt:
    case bdtByte:
    case bdtWord:
    case bdtCardinal:
    case bdtDate:
    case bdtTime:
    case bdtDateTime:
    case bdtLogical:
    case bdtSingle:
    case bdtDouble:
    case bdtCurrency: return true;
    default: return false;
  }
}

template <typename T>
T LoadValue(const Byte* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline constexpr std::uint64_t kSignBit = std::uint64_t{1} << 63;

inline std::uint64_t SignedWord(Int64 v) { return static_cast<std::uint64_t>(v) ^ kSignBit; }

// False for a value that the comparison does not order (a float NaN equals everything).
inline bool NumberWord(const Byte* p, TCrvBaseFieldType type, std::uint64_t& word) {
  switch (type) {
    case bdtShortInt: word = SignedWord(LoadValue<std::int8_t>(p)); return true;
    case bdtSmallInt: word = SignedWord(LoadValue<std::int16_t>(p)); return true;
    case bdtInteger:
    case bdtDate:
    case bdtTime: word = SignedWord(LoadValue<std::int32_t>(p)); return true;
    case bdtLargeInt: word = SignedWord(LoadValue<std::int64_t>(p)); return true;
    case bdtByte: word = LoadValue<std::uint8_t>(p); return true;
    case bdtWord: word = LoadValue<std::uint16_t>(p); return true;
    case bdtCardinal: word = LoadValue<std::uint32_t>(p); return true;
    case bdtDateTime: {
      const auto date = static_cast<std::uint32_t>(LoadValue<std::int32_t>(p)) ^ 0x80000000u;
      const auto time = static_cast<std::uint32_t>(LoadValue<std::int32_t>(p + 4)) ^ 0x80000000u;
      word = (std::uint64_t{date} << 32) | time;
      return true;
    }
    case bdtLogical: word = LoadValue<std::uint16_t>(p) != 0 ? 1 : 0; return true;
    case bdtSingle:
    case bdtDouble:
    case bdtCurrency: {
      double d = type == bdtSingle ? static_cast<double>(LoadValue<float>(p)) : LoadValue<double>(p);
      if (std::isnan(d)) return false;
      if (d == 0) d = 0;  // -0 equals 0
      std::uint64_t bits;
      std::memcpy(&bits, &d, sizeof bits);
      word = (bits & kSignBit) ? ~bits : bits | kSignBit;
      return true;
    }
    default: return false;
  }
}

// An entry of N sort words, then its sequence number as the last word: ties between
// equal words are settled by it, and it tells where the row came from.
template <std::size_t N>
struct TSortEntry {
  std::array<std::uint64_t, N + 1> Values;
  std::uint32_t At() const { return static_cast<std::uint32_t>(Values[N]); }
};

// A row's words: per column a null word and a value word.
template <std::size_t Columns>
struct TNumberEntry {
  std::array<std::uint64_t, 2 * Columns + 1> Words;
  std::uint32_t At() const { return static_cast<std::uint32_t>(Words[2 * Columns]); }
};

// Least significant byte first over the sort words, each pass stable; a byte that is the
// same in every entry (the high bytes of small numbers) takes no pass. Entries come in by
// sequence number and every pass keeps the order of equal bytes, so the sequence word
// needs no passes of its own.
template <std::size_t N>
void RadixSort(std::vector<TSortEntry<N>>& entries) {
  const std::size_t count = entries.size();
  if (count < 64) {
    std::sort(entries.begin(), entries.end(),
              [](const TSortEntry<N>& a, const TSortEntry<N>& b) { return a.Values < b.Values; });
    return;
  }
  std::vector<std::array<std::uint32_t, 256>> counts(N * 8);
  for (auto& c : counts) c.fill(0);
  for (const TSortEntry<N>& e : entries)
    for (std::size_t w = 0; w < N; ++w)
      for (std::size_t b = 0; b < 8; ++b) ++counts[w * 8 + b][(e.Values[w] >> (8 * b)) & 0xFF];
  std::vector<TSortEntry<N>> other(count);
  TSortEntry<N>* from = entries.data();
  TSortEntry<N>* to = other.data();
  for (std::size_t w = N; w-- > 0;) {
    for (std::size_t b = 0; b < 8; ++b) {
      std::array<std::uint32_t, 256>& c = counts[w * 8 + b];
      if (c[(from[0].Values[w] >> (8 * b)) & 0xFF] == count) continue;
      std::uint32_t at = 0;
      for (std::uint32_t& n : c) {
        const std::uint32_t here = n;
        n = at;
        at += here;
      }
      for (std::size_t i = 0; i < count; ++i) to[c[(from[i].Values[w] >> (8 * b)) & 0xFF]++] = from[i];
      std::swap(from, to);
    }
  }
  if (from != entries.data()) entries.swap(other);
}

// Sorts by the words that differ between entries only (a column without NULLs has a null
// word the same in every row): the passes then move entries of those words and the
// sequence number, not of every word. full is freed once its words are taken.
template <std::size_t Kept, std::size_t Columns>
void SortByVaryingWords(std::vector<TNumberEntry<Columns>>& full, const std::array<bool, 2 * Columns>& varies,
                        std::vector<std::uint32_t>& order) {
  const std::size_t count = full.size();
  std::array<std::size_t, Kept> words{};
  std::size_t kept = 0;
  for (std::size_t w = 0; w < 2 * Columns && kept < Kept; ++w)
    if (varies[w]) words[kept++] = w;
  std::vector<TSortEntry<Kept>> entries(count);
  for (std::size_t i = 0; i < count; ++i) {
    for (std::size_t k = 0; k < Kept; ++k) entries[i].Values[k] = full[i].Words[words[k]];
    entries[i].Values[Kept] = full[i].Words[2 * Columns];
  }
  full.clear();
  full.shrink_to_fit();
  RadixSort(entries);
  order.resize(count);
  for (std::size_t i = 0; i < count; ++i) order[i] = entries[i].At();
}

// One column of a row: where its null flag and value are read.
struct TColumn {
  TCrvBaseFieldType Type = bdtUnknown;
  bool Descending = false;
};

// The order of count rows by up to three number columns, ties in row order: order
// receives row numbers. value(row, column, isNull) gives the bytes of a value. False,
// with order untouched, for other columns or a value without a word.
template <std::size_t Columns, typename F>
bool SortRows(const std::vector<TColumn>& columns, std::size_t count, F&& value, std::vector<std::uint32_t>& order) {
  std::vector<TNumberEntry<Columns>> entries(count);
  for (std::size_t i = 0; i < count; ++i) {
    TNumberEntry<Columns>& e = entries[i];
    for (std::size_t k = 0; k < Columns; ++k) {
      bool isNull = false;
      const Byte* p = value(i, k, isNull);
      std::uint64_t nullWord = isNull ? 0 : 1, word = 0;
      if (!isNull && !NumberWord(p, columns[k].Type, word)) return false;
      if (columns[k].Descending) {
        nullWord = ~nullWord;
        word = ~word;
      }
      e.Words[2 * k] = nullWord;
      e.Words[2 * k + 1] = word;
    }
    e.Words[2 * Columns] = i;
  }
  // Rows that come in order already (a table written in that order) need no sort.
  const bool inOrder = std::is_sorted(entries.begin(), entries.end(),
                                      [](const TNumberEntry<Columns>& a, const TNumberEntry<Columns>& b) {
                                        return a.Words < b.Words;
                                      });
  std::array<bool, 2 * Columns> varies{};
  std::size_t varying = 0;
  if (!inOrder) {
    for (const TNumberEntry<Columns>& e : entries)
      for (std::size_t w = 0; w < 2 * Columns; ++w) varies[w] = varies[w] || e.Words[w] != entries[0].Words[w];
    varying = static_cast<std::size_t>(std::count(varies.begin(), varies.end(), true));
  }
  // In order, or every row's words equal: row order.
  if (varying == 0) {
    order.resize(count);
    for (std::size_t i = 0; i < count; ++i) order[i] = entries[i].At();
    return true;
  }
  switch (varying) {
    case 1: SortByVaryingWords<1>(entries, varies, order); break;
    case 2: SortByVaryingWords<2>(entries, varies, order); break;
    case 3: SortByVaryingWords<3>(entries, varies, order); break;
    case 4: SortByVaryingWords<4>(entries, varies, order); break;
    case 5: SortByVaryingWords<5>(entries, varies, order); break;
    default: SortByVaryingWords<6>(entries, varies, order); break;
  }
  return true;
}

template <typename F>
bool SortRows(const std::vector<TColumn>& columns, std::size_t count, F&& value, std::vector<std::uint32_t>& order) {
  if (count > UINT32_MAX) return false;
  for (const TColumn& c : columns)
    if (!OrdersAsNumber(c.Type)) return false;
  switch (columns.size()) {
    case 1: return SortRows<1>(columns, count, value, order);
    case 2: return SortRows<2>(columns, count, value, order);
    case 3: return SortRows<3>(columns, count, value, order);
    default: return false;
  }
}

}  // namespace crv::numbersort
