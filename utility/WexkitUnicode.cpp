#include "utility/WexkitUnicode.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <mutex>

#include "framework/os/Os.h"
#include "utility/WexkitResourceStream.h"

namespace wexkit {
namespace {

constexpr char16_t kResourceType[] = u"UNICODEDATA";

constexpr char32_t kSBase = 0xAC00, kLBase = 0x1100, kVBase = 0x1161, kTBase = 0x11A7;
constexpr char32_t kLCount = 19, kVCount = 21, kTCount = 28, kNCount = kVCount * kTCount;
constexpr char32_t kSCount = kLCount * kNCount;

// A sparse index over 24-bit code points: three levels of 256 entries (bits 16-23,
// 8-15, 0-7), the lower blocks created when first written.
template <typename T>
class TSparseIndex {
 public:
  const T* Find(char32_t cp) const {
    if (cp > 0xFFFFFF) return nullptr;
    const auto& mid = top_[cp >> 16];
    if (!mid) return nullptr;
    const auto& leaf = (*mid)[(cp >> 8) & 0xFF];
    if (!leaf) return nullptr;
    return &(*leaf)[cp & 0xFF];
  }
  T& Slot(char32_t cp) {
    auto& mid = top_[(cp >> 16) & 0xFF];
    if (!mid) mid = std::make_unique<Mid>();
    auto& leaf = (*mid)[(cp >> 8) & 0xFF];
    if (!leaf) leaf = std::make_unique<Leaf>();
    return (*leaf)[cp & 0xFF];
  }

 private:
  using Leaf = std::array<T, 256>;
  using Mid = std::array<std::unique_ptr<Leaf>, 256>;
  std::array<std::unique_ptr<Mid>, 256> top_;
};

struct TDecompositionRef {
  std::uint32_t Offset = 0;  // into the table's pool of code points
  Byte Length = 0;           // 0: no decomposition
  Byte Tag = 0;              // 0 canonical, 1..16 compatibility
};

struct TDecompositionTable {
  TSparseIndex<TDecompositionRef> Index;
  std::vector<char32_t> Pool;
};

struct TCombiningTable {
  TSparseIndex<Byte> Index;
};

struct TCompositionEntry {
  char32_t Composite;
  Byte Tag;
  char32_t First;
  std::vector<char32_t> Next;  // the following code points
};

struct TCompositionTable {
  std::vector<TCompositionEntry> Entries;  // in resource order: by first code point
  int WindowSize = 1;
};

// The three tables are read on first use under one lock; a table is published only
// when complete, so a reader that sees it uses it without the lock.
std::mutex gTableLock;
std::atomic<TDecompositionTable*> gDecomposition{nullptr};
std::atomic<TCombiningTable*> gCombining{nullptr};
std::atomic<TCompositionTable*> gComposition{nullptr};

// Little-endian reads from a table resource.
class TTableReader {
 public:
  explicit TTableReader(const char16_t* name) : stream_(name, kResourceType) {}
  Byte ReadByte() {
    Byte b;
    stream_.ReadBuffer(&b, 1);
    return b;
  }
  std::int32_t ReadInt32() {
    Byte b[4];
    stream_.ReadBuffer(b, 4);
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
                                     static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24);
  }
  char32_t ReadCodePoint() {
    Byte b[3];
    stream_.ReadBuffer(b, 3);
    return static_cast<char32_t>(b[0]) | static_cast<char32_t>(b[1]) << 8 | static_cast<char32_t>(b[2]) << 16;
  }
  bool AtEnd() { return stream_.GetPosition() >= stream_.GetSize(); }

 private:
  TWexkitResourceStream stream_;
};

std::unique_ptr<TDecompositionTable> ReadDecomposition() {
  TTableReader in(u"DECOMPOSITION");
  auto table = std::make_unique<TDecompositionTable>();
  const std::int32_t count = in.ReadInt32();
  for (std::int32_t i = 0; i < count; ++i) {
    const char32_t cp = in.ReadCodePoint();
    const Byte length = in.ReadByte();
    if (length == 0) continue;
    TDecompositionRef ref;
    ref.Tag = in.ReadByte();
    ref.Length = length;
    ref.Offset = static_cast<std::uint32_t>(table->Pool.size());
    for (Byte k = 0; k < length; ++k) table->Pool.push_back(in.ReadCodePoint());
    table->Index.Slot(cp) = ref;
  }
  return table;
}

std::unique_ptr<TCombiningTable> ReadCombining() {
  TTableReader in(u"COMBINING");
  auto table = std::make_unique<TCombiningTable>();
  while (!in.AtEnd()) {
    const Byte cls = in.ReadByte();
    const Byte ranges = in.ReadByte();
    for (Byte r = 0; r < ranges; ++r) {
      const char32_t first = in.ReadCodePoint();
      const char32_t last = in.ReadCodePoint();
      for (char32_t cp = first; cp <= last && cp <= 0x10FFFF; ++cp) table->Index.Slot(cp) = cls;
    }
  }
  return table;
}

std::unique_ptr<TCompositionTable> ReadComposition() {
  TTableReader in(u"COMPOSITION");
  auto table = std::make_unique<TCompositionTable>();
  const std::int32_t count = in.ReadInt32();
  table->Entries.reserve(count > 0 ? static_cast<std::size_t>(count) : 0);
  for (std::int32_t i = 0; i < count; ++i) {
    TCompositionEntry e;
    e.Composite = in.ReadCodePoint();
    // The length counts the first code point; a stored 0 is taken as 1.
    const int length = std::max<int>(in.ReadByte(), 1);
    e.Tag = in.ReadByte();
    e.First = in.ReadCodePoint();
    for (int k = 1; k < length; ++k) e.Next.push_back(in.ReadCodePoint());
    table->WindowSize = std::max(table->WindowSize, length);
    table->Entries.push_back(std::move(e));
  }
  return table;
}

template <typename T>
const T& Loaded(std::atomic<T*>& slot, std::unique_ptr<T> (*read)()) {
  if (T* table = slot.load(std::memory_order_acquire)) return *table;
  std::lock_guard<std::mutex> lock(gTableLock);
  if (T* table = slot.load(std::memory_order_acquire)) return *table;
  T* table = read().release();
  slot.store(table, std::memory_order_release);
  return *table;
}

const TDecompositionTable& Decomposition() { return Loaded(gDecomposition, &ReadDecomposition); }
const TCombiningTable& Combining() { return Loaded(gCombining, &ReadCombining); }
const TCompositionTable& Composition() { return Loaded(gComposition, &ReadComposition); }

// UTF-16 to code points: a surrogate pair is one code point, a lone surrogate stays
// the code unit it is.
std::u32string ToCodePoints(std::u16string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t u = text[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      out.push_back(0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
    } else {
      out.push_back(u);
    }
  }
  return out;
}

void AppendUtf16(UnicodeString& out, char32_t cp) {
  if (cp >= 0x10000 && cp <= 0x10FFFF) {
    out.push_back(static_cast<char16_t>(0xD800 | ((cp - 0x10000) >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 | ((cp - 0x10000) & 0x3FF)));
  } else {
    out.push_back(static_cast<char16_t>(cp));
  }
}

UnicodeString ToUtf16(std::u32string_view cps) {
  UnicodeString out;
  out.reserve(cps.size());
  for (char32_t cp : cps) AppendUtf16(out, cp);
  return out;
}

Byte ClassOf(const TCombiningTable& table, char32_t cp) {
  const Byte* cls = table.Index.Find(cp);
  return cls ? *cls : 0;
}

// Appends the full decomposition of cp, or cp itself when it has none.
void AppendDecomposition(const TDecompositionTable& table, char32_t cp, bool compatibility, std::u32string& out) {
  if (cp >= kSBase && cp < kSBase + kSCount) {
    const char32_t s = cp - kSBase;
    out.push_back(kLBase + s / kNCount);
    out.push_back(kVBase + (s % kNCount) / kTCount);
    if (s % kTCount != 0) out.push_back(kTBase + s % kTCount);
    return;
  }
  const TDecompositionRef* ref = table.Index.Find(cp);
  if (!ref || ref->Length == 0 || (ref->Tag != 0 && !compatibility)) {
    out.push_back(cp);
  } else if (ref->Tag == 0 && compatibility) {
    // A canonical entry holds only canonical mappings; a part of it may still have a
    // compatibility mapping of its own (U+1FFD -> U+00B4 -> space, acute).
    for (std::uint32_t i = 0; i < ref->Length; ++i) {
      const char32_t part = table.Pool[ref->Offset + i];
      const TDecompositionRef* partRef = table.Index.Find(part);
      if (partRef && partRef->Length != 0 && partRef->Tag != 0) {
        out.append(table.Pool.data() + partRef->Offset, partRef->Length);
      } else {
        out.push_back(part);
      }
    }
  } else {
    out.append(table.Pool.data() + ref->Offset, ref->Length);
  }
}

std::u32string Decompose(std::u32string_view cps, bool compatibility) {
  const TDecompositionTable& decomposition = Decomposition();
  const TCombiningTable& combining = Combining();
  std::u32string out;
  out.reserve(cps.size());
  for (char32_t cp : cps) AppendDecomposition(decomposition, cp, compatibility, out);
  // Canonical order: within each run of non-starters, ascending class, equal classes
  // keeping their order; starters never move.
  std::vector<Byte> classes(out.size());
  for (std::size_t i = 0; i < out.size(); ++i) classes[i] = ClassOf(combining, out[i]);
  for (std::size_t i = 1; i < out.size(); ++i) {
    for (std::size_t j = i; j > 0 && classes[j] != 0 && classes[j] < classes[j - 1]; --j) {
      std::swap(out[j], out[j - 1]);
      std::swap(classes[j], classes[j - 1]);
    }
  }
  return out;
}

std::u32string ComposeHangul(std::u32string_view cps) {
  std::u32string out;
  out.reserve(cps.size());
  for (char32_t cp : cps) {
    if (!out.empty()) {
      const char32_t last = out.back();
      if (last >= kLBase && last < kLBase + kLCount && cp >= kVBase && cp < kVBase + kVCount) {
        out.back() = kSBase + ((last - kLBase) * kVCount + (cp - kVBase)) * kTCount;
        continue;
      }
      if (last >= kSBase && last < kSBase + kSCount && (last - kSBase) % kTCount == 0 && cp > kTBase &&
          cp < kTBase + kTCount) {
        out.back() = last + (cp - kTBase);
        continue;
      }
    }
    out.push_back(cp);
  }
  return out;
}

std::u32string Compose(std::u32string_view cps, bool compatibility) {
  const std::u32string hangul = ComposeHangul(cps);
  const std::size_t window = static_cast<std::size_t>(Composition().WindowSize);
  std::u32string out;
  out.reserve(hangul.size());
  std::size_t pos = 0;
  while (pos < hangul.size()) {
    const std::size_t n = std::min(window, hangul.size() - pos);
    const TComposeResult r = ComposeAtWindow(std::span<const char32_t>(hangul.data() + pos, n), compatibility);
    out.push_back(r.Composite);
    pos += static_cast<std::size_t>(r.Consumed);
  }
  return out;
}

// No code unit below U+00A0 decomposes, has a combining class or starts a canonical
// composition: such text is in every form already.
bool Untouched(std::u16string_view text) {
  return std::all_of(text.begin(), text.end(), [](char16_t u) { return u < 0xA0; });
}

}  // namespace

std::vector<char32_t> LookupDecomposition(char32_t codePoint, bool compatibility) {
  std::u32string out;
  AppendDecomposition(Decomposition(), codePoint, compatibility, out);
  if (out.size() == 1 && out[0] == codePoint) return {};
  return std::vector<char32_t>(out.begin(), out.end());
}

Byte LookupCombiningClass(char32_t codePoint) { return ClassOf(Combining(), codePoint); }

int CompositionWindowSize() { return Composition().WindowSize; }

TComposeResult ComposeAtWindow(std::span<const char32_t> window, bool compatibility) {
  if (window.empty()) return {0, 0};
  const char32_t first = window[0];
  if (window.size() == 1) return {1, first};
  const auto& entries = Composition().Entries;
  auto it = std::lower_bound(entries.begin(), entries.end(), first,
                             [](const TCompositionEntry& e, char32_t cp) { return e.First < cp; });
  const std::size_t following = window.size() - 1;
  for (; it != entries.end() && it->First == first; ++it) {
    const auto& next = it->Next;
    if (next.empty() || next.size() > following) continue;
    if (it->Tag != 0 && !compatibility) continue;
    if (std::equal(next.begin(), next.end(), window.begin() + 1)) {
      return {static_cast<int>(next.size() + 1), it->Composite};
    }
  }
  return {1, first};
}

UnicodeString DecomposeUnicode(std::u16string_view text, bool compatibility) {
  return ToUtf16(Decompose(ToCodePoints(text), compatibility));
}

UnicodeString ComposeUnicode(std::u16string_view text, bool compatibility) {
  return ToUtf16(Compose(ToCodePoints(text), compatibility));
}

UnicodeString NormalizeUnicode(std::u16string_view text, Byte form) {
  if (form < nfC || form > nfKD || Untouched(text)) return UnicodeString(text);
  const std::u32string cps = ToCodePoints(text);
  switch (form) {
    case nfD:
      return ToUtf16(Decompose(cps, false));
    case nfKD:
      return ToUtf16(Decompose(cps, true));
    case nfC:
      return ToUtf16(Compose(Decompose(cps, false), false));
    default:  // nfKC
      return ToUtf16(Compose(Decompose(cps, true), false));
  }
}

void InitUnicodeTables() {}

void DoneUnicodeTables() {
  std::lock_guard<std::mutex> lock(gTableLock);
  delete gDecomposition.exchange(nullptr);
  delete gCombining.exchange(nullptr);
  delete gComposition.exchange(nullptr);
}

}  // namespace wexkit
