// Sorting by number, date, time and logical columns through unsigned 64-bit words that
// order as the engine's typed comparison of those values does: per column one word for the
// null flag (NULL first) and one for the value, both inverted for a descending column.
// Index builds over existing rows and result tables in output order use it.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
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

// A block of count values left unset: every one is written before it is read, and a
// block of millions would otherwise be filled with zeros first.
template <typename T>
std::unique_ptr<T[]> UnsetBlock(std::size_t count) {
  return std::unique_ptr<T[]>(new T[count]);
}

// Least significant byte first, each pass stable; a byte that is the same in every entry
// (the high bytes of small numbers) takes no pass. byte(entry, b) gives byte b of the
// entry's key (0 the lowest) of bytes in all; the result is in entries or in other,
// whichever the returned pointer names.
template <typename T, typename B>
T* RadixPasses(T* entries, T* other, std::size_t count, std::size_t bytes, B&& byte) {
  std::vector<std::array<std::uint32_t, 256>> counts(bytes);
  for (auto& c : counts) c.fill(0);
  for (std::size_t i = 0; i < count; ++i)
    for (std::size_t b = 0; b < bytes; ++b) ++counts[b][byte(entries[i], b)];
  T* from = entries;
  T* to = other;
  for (std::size_t b = 0; b < bytes; ++b) {
    std::array<std::uint32_t, 256>& c = counts[b];
    if (c[byte(from[0], b)] == count) continue;
    std::uint32_t at = 0;
    for (std::uint32_t& n : c) {
      const std::uint32_t here = n;
      n = at;
      at += here;
    }
    for (std::size_t i = 0; i < count; ++i) to[c[byte(from[i], b)]++] = from[i];
    std::swap(from, to);
  }
  return from;
}

// Entries come in by sequence number and every pass keeps the order of equal bytes, so
// the sequence word needs no passes of its own.
template <std::size_t N>
void RadixSort(std::vector<TSortEntry<N>>& entries) {
  const std::size_t count = entries.size();
  if (count < 64) {
    std::sort(entries.begin(), entries.end(),
              [](const TSortEntry<N>& a, const TSortEntry<N>& b) { return a.Values < b.Values; });
    return;
  }
  std::vector<TSortEntry<N>> other(count);
  // Byte b counts from the last word's lowest byte up to the first word's highest.
  const TSortEntry<N>* result =
      RadixPasses(entries.data(), other.data(), count, N * 8, [](const TSortEntry<N>& e, std::size_t b) {
        return static_cast<std::size_t>((e.Values[N - 1 - b / 8] >> (8 * (b % 8))) & 0xFF);
      });
  if (result != entries.data()) entries.swap(other);
}

// One column of a row: where its null flag and value are read.
struct TColumn {
  TCrvBaseFieldType Type = bdtUnknown;
  bool Descending = false;
};

// A row's words: per column a null word and a value word. False for a value that has no
// word.
template <std::size_t Columns, typename F>
bool RowWords(const std::vector<TColumn>& columns, F& value, std::size_t row,
              std::array<std::uint64_t, 2 * Columns>& words) {
  for (std::size_t k = 0; k < Columns; ++k) {
    bool isNull = false;
    const Byte* p = value(row, k, isNull);
    std::uint64_t nullWord = isNull ? 0 : 1, word = 0;
    if (!isNull && !NumberWord(p, columns[k].Type, word)) return false;
    if (columns[k].Descending) {
      nullWord = ~nullWord;
      word = ~word;
    }
    words[2 * k] = nullWord;
    words[2 * k + 1] = word;
  }
  return true;
}

// Sorts by the words that differ between rows only (a column without NULLs has a null
// word the same in every row): the passes then move entries of those words and the
// sequence number, not of every word.
template <std::size_t Kept, std::size_t Columns, typename F>
void SortByVaryingWords(const std::vector<TColumn>& columns, std::size_t count, F& value,
                        const std::array<std::uint64_t, 2 * Columns>& differs, std::vector<std::uint32_t>& order) {
  std::array<std::size_t, Kept> kept{};
  std::size_t n = 0;
  for (std::size_t w = 0; w < 2 * Columns && n < Kept; ++w)
    if (differs[w] != 0) kept[n++] = w;
  std::vector<TSortEntry<Kept>> entries(count);
  std::array<std::uint64_t, 2 * Columns> words{};
  for (std::size_t i = 0; i < count; ++i) {
    RowWords<Columns>(columns, value, i, words);  // every row gave its words before
    for (std::size_t k = 0; k < Kept; ++k) entries[i].Values[k] = words[kept[k]];
    entries[i].Values[Kept] = i;
  }
  RadixSort(entries);
  order.resize(count);
  for (std::size_t i = 0; i < count; ++i) order[i] = entries[i].At();
}

// Where the varying words fit one 64-bit key together with the row number: each word gives
// only its bits up to the highest that differs between rows (those above are the same in
// every row, so they order nothing), the row number the lowest bits. The keys are distinct
// and sort as the rows' words then row numbers do. False where they do not fit.
template <std::size_t Columns, typename F>
bool SortByPackedKeys(const std::vector<TColumn>& columns, std::size_t count, F& value,
                      const std::array<std::uint64_t, 2 * Columns>& differs, std::vector<std::uint32_t>& order) {
  const auto rowBits = static_cast<std::size_t>(std::bit_width(count - 1));
  std::array<std::size_t, 2 * Columns> bits{};
  std::size_t total = rowBits;
  for (std::size_t w = 0; w < 2 * Columns; ++w) {
    bits[w] = static_cast<std::size_t>(std::bit_width(differs[w]));
    total += bits[w];
  }
  if (total > 64 || rowBits == 0) return false;
  std::unique_ptr<std::uint64_t[]> keys = UnsetBlock<std::uint64_t>(count);
  std::array<std::uint64_t, 2 * Columns> words{};
  for (std::size_t i = 0; i < count; ++i) {
    RowWords<Columns>(columns, value, i, words);
    std::uint64_t key = 0;
    // total <= 64 with at least one row bit: no single shift reaches 64.
    for (std::size_t w = 0; w < 2 * Columns; ++w)
      if (bits[w] != 0) key = (key << bits[w]) | (words[w] & ((std::uint64_t{1} << bits[w]) - 1));
    keys[i] = (key << rowBits) | i;
  }
  const std::uint64_t rowMask = (std::uint64_t{1} << rowBits) - 1;
  const std::uint64_t* sorted = keys.get();
  std::unique_ptr<std::uint64_t[]> other;
  if (count < 64) {
    std::sort(keys.get(), keys.get() + count);
  } else {
    other = UnsetBlock<std::uint64_t>(count);
    sorted = RadixPasses(keys.get(), other.get(), count, (total + 7) / 8, [](std::uint64_t key, std::size_t b) {
      return static_cast<std::size_t>((key >> (8 * b)) & 0xFF);
    });
  }
  order.resize(count);
  for (std::size_t i = 0; i < count; ++i) order[i] = static_cast<std::uint32_t>(sorted[i] & rowMask);
  return true;
}

// The order of count rows by up to three number columns, ties in row order: order
// receives row numbers, or is left empty where the rows are in that order already (a
// table written in that order, or one value in every row). value(row, column, isNull)
// gives the bytes of a value; it is asked for every row twice where a sort is needed.
// False, with order untouched, for other columns or a value without a word.
template <std::size_t Columns, typename F>
bool SortRows(const std::vector<TColumn>& columns, std::size_t count, F&& value, std::vector<std::uint32_t>& order) {
  // A first pass keeps no words: it finds whether the rows are in order, and which bits
  // of which words differ between rows.
  std::array<std::uint64_t, 2 * Columns> first{}, previous{}, words{}, differs{};
  bool inOrder = true;
  for (std::size_t i = 0; i < count; ++i) {
    if (!RowWords<Columns>(columns, value, i, words)) return false;
    if (i == 0) {
      first = words;
    } else {
      for (std::size_t w = 0; w < 2 * Columns; ++w) differs[w] |= words[w] ^ first[w];
      inOrder = inOrder && !(words < previous);
    }
    previous = words;
  }
  const auto varying =
      static_cast<std::size_t>(std::count_if(differs.begin(), differs.end(), [](std::uint64_t d) { return d != 0; }));
  if (inOrder || varying == 0) {
    order.clear();
    return true;
  }
  if (SortByPackedKeys<Columns>(columns, count, value, differs, order)) return true;
  switch (varying) {
    case 1: SortByVaryingWords<1, Columns>(columns, count, value, differs, order); break;
    case 2: SortByVaryingWords<2, Columns>(columns, count, value, differs, order); break;
    case 3: SortByVaryingWords<3, Columns>(columns, count, value, differs, order); break;
    case 4: SortByVaryingWords<4, Columns>(columns, count, value, differs, order); break;
    case 5: SortByVaryingWords<5, Columns>(columns, count, value, differs, order); break;
    default: SortByVaryingWords<6, Columns>(columns, count, value, differs, order); break;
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
