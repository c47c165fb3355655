#include "utility/WexkitUnicode.h"

#include "framework/rtl/Filer.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>

#include "framework/os/Os.h"
#include "framework/rtl/FileStreams.h"
#include "framework/rtl/Filer.h"
#include "utility/WexkitResourceStream.h"
#include "utility/WexkitStreams.h"
#include "utility/WexkitStringConversions.h"
#include "utility/WexkitSynch.h"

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
TWexkitCriticalSection& TableLock() {
  static TWexkitCriticalSection lock;
  return lock;
}
std::atomic<TDecompositionTable*> gDecomposition{nullptr};
std::atomic<TCombiningTable*> gCombining{nullptr};
std::atomic<TCompositionTable*> gComposition{nullptr};

// What each code unit of the BMP means to each form, worked out once from the three
// tables (TQuickTable below); loaded like them.
struct TQuickTable;
std::atomic<TQuickTable*> gQuick{nullptr};

// The locale comparison of this platform, chosen at unit start-up.
using TCompareFunc = int (*)(std::u16string_view, std::u16string_view, Cardinal);
std::atomic<TCompareFunc> gCompare{&LocaleCompareNT};

// Reads from a table resource: bytes, 32-bit integers and 3-byte code points, all
// little-endian.
class TTableReader {
 public:
  explicit TTableReader(const char16_t* name) : stream_(new TWexkitResourceStream(name, kResourceType), true) {}
  Byte ReadByte() { return stream_.ReadByteValue(); }
  std::int32_t ReadInt32() { return stream_.ReadInt32Value(); }
  char32_t ReadCodePoint() {
    const char32_t b0 = stream_.ReadByteValue();
    const char32_t b1 = stream_.ReadByteValue();
    const char32_t b2 = stream_.ReadByteValue();
    return b0 | b1 << 8 | b2 << 16;
  }
  bool AtEnd() { return stream_.GetPosition() >= stream_.GetSize(); }

 private:
  TWexkitEasyStream stream_;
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
  TWexkitCriticalSection& lock = TableLock();
  lock.Enter();
  T* table = slot.load(std::memory_order_acquire);
  try {
    if (!table) {
      table = read().release();
      slot.store(table, std::memory_order_release);
    }
  } catch (...) {
    lock.Leave();
    throw;
  }
  lock.Leave();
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

// ---- Normalizing by segments ----------------------------------------------------------
//
// The rule (decompose every code point, order each run of marks, compose Hangul, then the
// table's window from left to right) only ever lets a code point act on its neighbours up
// to the next "boundary": a code point whose decomposition begins with a starter (class 0)
// that no composition takes as a following code point and that no Hangul syllable takes
// (a vowel or trailing jamo). Nothing moves across a boundary in the ordering, no window
// that starts before it reaches it, and the Hangul pass does not join across it. So the
// text can be cut before every boundary and each piece normalized by itself, which gives
// exactly the rule's result. A boundary that is also "stable" (the piece holding it alone
// normalizes to itself) is copied as it is when the next code point is a boundary too: text
// that is normalized already runs through a table look-up per code unit and a block copy.
// Code points beyond the BMP and lone surrogates are never taken as boundaries; they just
// make the piece they are in longer.

// Flags per form, two bits each: boundary, stable (which implies boundary).
enum : Byte {
  kBoundaryC = 1, kStableC = 2,
  kBoundaryD = 4, kStableD = 8,
  kBoundaryKC = 16, kStableKC = 32,
  kBoundaryKD = 64, kStableKD = 128,
};

// A boundary that normalizes alone to something else (a composed letter in the
// decomposing forms, a singleton such as U+2126 in all): its result by form, kept so that
// such a code point between two boundaries is written out at once.
struct TAloneResult {
  std::uint32_t Offset[4] = {};  // into the pool, by form - 1
  Byte Length[4] = {};
};

struct TQuickTable {
  Byte Flags[0x10000];
  Byte Classes[0x10000];        // the combining class of every BMP code unit
  std::uint16_t Alone[0x10000];  // 1 + index into Results, 0 for none
  std::vector<TAloneResult> Results;
  UnicodeString Pool;
};

struct TFormBits {
  Byte Boundary;
  Byte Stable;
  bool Compatibility;
  bool Compose;
};

TFormBits BitsOf(Byte form) {
  switch (form) {
    case nfD: return {kBoundaryD, kStableD, false, false};
    case nfKD: return {kBoundaryKD, kStableKD, true, false};
    case nfC: return {kBoundaryC, kStableC, false, true};
    default: return {kBoundaryKC, kStableKC, true, true};
  }
}

bool IsHangulVowelOrTrail(char32_t cp) {
  return (cp >= kVBase && cp < kVBase + kVCount) || (cp > kTBase && cp < kTBase + kTCount);
}

std::unique_ptr<TQuickTable> BuildQuick() {
  const TDecompositionTable& decomposition = Decomposition();
  const TCombiningTable& combining = Combining();
  // Code points that a canonical composition takes after its first one.
  std::vector<bool> following(0x110000, false);
  for (const TCompositionEntry& e : Composition().Entries) {
    if (e.Tag != 0) continue;
    for (char32_t cp : e.Next) {
      if (cp < following.size()) following[cp] = true;
    }
  }
  auto table = std::make_unique<TQuickTable>();
  std::u32string d;
  for (char32_t cp = 0; cp < 0x10000; ++cp) {
    Byte flags = 0;
    table->Classes[cp] = ClassOf(combining, cp);
    table->Alone[cp] = 0;
    if (cp < 0xD800 || cp > 0xDFFF) {
      for (const bool compatibility : {false, true}) {
        d.clear();
        AppendDecomposition(decomposition, cp, compatibility, d);
        const bool itself = d.size() == 1 && d[0] == cp;
        const bool starter = ClassOf(combining, d[0]) == 0;
        const TFormBits decomposed = BitsOf(compatibility ? nfKD : nfD);
        if (starter) flags |= decomposed.Boundary | (itself ? decomposed.Stable : 0);
        const TFormBits composed = BitsOf(compatibility ? nfKC : nfC);
        if (starter && !following[d[0]] && !IsHangulVowelOrTrail(d[0])) {
          flags |= composed.Boundary;
          const std::u32string one(1, cp);
          if (itself || Compose(Decompose(one, compatibility), false) == one) flags |= composed.Stable;
        }
      }
    }
    table->Flags[cp] = flags;
    // Hangul syllables decompose by arithmetic and are stable in the composing forms.
    const bool syllable = cp >= kSBase && cp < kSBase + kSCount;
    TAloneResult alone;
    bool any = false;
    for (const Byte form : {nfC, nfD, nfKC, nfKD}) {
      const TFormBits bits = BitsOf(form);
      if (syllable || !(flags & bits.Boundary) || (flags & bits.Stable)) continue;
      const std::u32string one(1, cp);
      const std::u32string decomposed = Decompose(one, bits.Compatibility);
      const UnicodeString result = ToUtf16(bits.Compose ? Compose(decomposed, false) : decomposed);
      alone.Offset[form - 1] = static_cast<std::uint32_t>(table->Pool.size());
      alone.Length[form - 1] = static_cast<Byte>(result.size());
      table->Pool += result;
      any = true;
    }
    if (any && table->Results.size() < 0xFFFF) {
      table->Results.push_back(alone);
      table->Alone[cp] = static_cast<std::uint16_t>(table->Results.size());
    }
  }
  return table;
}

const TQuickTable& Quick() {
  if (TQuickTable* table = gQuick.load(std::memory_order_acquire)) return *table;
  Decomposition();
  Combining();
  Composition();
  return Loaded(gQuick, &BuildQuick);
}

// The piece of text between two cuts, decomposed and in canonical order so far, with the
// class of each code point. One per thread, reused, so that short texts allocate nothing.
struct TPiece {
  std::u32string Cps;
  std::vector<Byte> Classes;
};

// MinGW's run-time runs the destructors of thread_local objects after the thread's emulated
// storage is freed, which crashes or corrupts the heap at thread exit: Windows builds take a
// piece of their own per call instead.
#ifndef _WIN32
TPiece& ThreadPiece() {
  thread_local TPiece piece;
  return piece;
}
#endif

// Appends cp's decomposition to the piece, each code point moved back past those of a
// higher class (never past a starter), as the canonical ordering does.
void AppendToPiece(TPiece& piece, const TDecompositionTable& decomposition, const TCombiningTable& combining,
                   const TQuickTable& quick, char32_t cp, bool compatibility) {
  std::size_t i = piece.Cps.size();
  AppendDecomposition(decomposition, cp, compatibility, piece.Cps);
  for (; i < piece.Cps.size(); ++i) {
    const char32_t part = piece.Cps[i];
    const Byte cls = part < 0x10000 ? quick.Classes[part] : ClassOf(combining, part);
    piece.Classes.push_back(cls);
    for (std::size_t j = i; j > 0 && cls != 0 && cls < piece.Classes[j - 1]; --j) {
      std::swap(piece.Cps[j], piece.Cps[j - 1]);
      std::swap(piece.Classes[j], piece.Classes[j - 1]);
    }
  }
}

// Hangul syllables joined in place, then the table's window from left to right.
void ComposePieceInto(std::u32string& cps, UnicodeString& out) {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < cps.size(); ++i) {
    const char32_t cp = cps[i];
    if (kept > 0) {
      const char32_t last = cps[kept - 1];
      if (last >= kLBase && last < kLBase + kLCount && cp >= kVBase && cp < kVBase + kVCount) {
        cps[kept - 1] = kSBase + ((last - kLBase) * kVCount + (cp - kVBase)) * kTCount;
        continue;
      }
      if (last >= kSBase && last < kSBase + kSCount && (last - kSBase) % kTCount == 0 && cp > kTBase &&
          cp < kTBase + kTCount) {
        cps[kept - 1] = last + (cp - kTBase);
        continue;
      }
    }
    cps[kept++] = cp;
  }
  const std::size_t window = static_cast<std::size_t>(Composition().WindowSize);
  for (std::size_t pos = 0; pos < kept;) {
    const std::size_t n = std::min(window, kept - pos);
    const TComposeResult r = ComposeAtWindow(std::span<const char32_t>(cps.data() + pos, n), false);
    AppendUtf16(out, r.Composite);
    pos += static_cast<std::size_t>(r.Consumed);
  }
}

void FlushPiece(TPiece& piece, bool compose, UnicodeString& out) {
  if (piece.Cps.empty()) return;
  if (compose) {
    ComposePieceInto(piece.Cps, out);
  } else {
    for (char32_t cp : piece.Cps) AppendUtf16(out, cp);
  }
  piece.Cps.clear();
  piece.Classes.clear();
}

UnicodeString NormalizeBySegments(std::u16string_view text, Byte form) {
  const TFormBits bits = BitsOf(form);
  const TQuickTable& quick = Quick();
  const Byte* flags = quick.Flags;
  const TDecompositionTable& decomposition = Decomposition();
  const TCombiningTable& combining = Combining();
#ifdef _WIN32
  TPiece ownPiece;
  TPiece& piece = ownPiece;
#else
  TPiece& piece = ThreadPiece();
#endif
  piece.Cps.clear();
  piece.Classes.clear();
  UnicodeString out;
  out.reserve(text.size() + text.size() / 16 + 8);
  const char16_t* t = text.data();
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    std::size_t j = i;
    while (j < n && (flags[t[j]] & bits.Stable)) ++j;
    if (j > i) {
      FlushPiece(piece, bits.Compose, out);
      // The last stable code point stays with what follows unless that is a boundary.
      const bool keepLast = j < n && !(flags[t[j]] & bits.Boundary);
      out.append(t + i, j - i - (keepLast ? 1 : 0));
      if (keepLast) AppendToPiece(piece, decomposition, combining, quick, t[j - 1], bits.Compatibility);
      i = j;
      if (i == n) break;
    }
    char32_t cp = t[i++];
    if (cp >= 0xD800 && cp <= 0xDBFF && i < n && t[i] >= 0xDC00 && t[i] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (t[i++] - 0xDC00);
    } else if (flags[cp] & bits.Boundary) {
      FlushPiece(piece, bits.Compose, out);
      // Between two boundaries a code point is a piece of its own: its result is known.
      if (i == n || (flags[t[i]] & bits.Boundary)) {
        if (!bits.Compose && cp >= kSBase && cp < kSBase + kSCount) {
          const char32_t syllable = cp - kSBase;
          out.push_back(static_cast<char16_t>(kLBase + syllable / kNCount));
          out.push_back(static_cast<char16_t>(kVBase + (syllable % kNCount) / kTCount));
          if (syllable % kTCount != 0) out.push_back(static_cast<char16_t>(kTBase + syllable % kTCount));
          continue;
        }
        if (const std::uint16_t slot = quick.Alone[cp]) {
          const TAloneResult& r = quick.Results[slot - 1];
          out.append(quick.Pool, r.Offset[form - 1], r.Length[form - 1]);
          continue;
        }
      }
    }
    AppendToPiece(piece, decomposition, combining, quick, cp, bits.Compatibility);
  }
  FlushPiece(piece, bits.Compose, out);
  return out;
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
  return NormalizeBySegments(text, compatibility ? nfKD : nfD);
}

UnicodeString ComposeUnicode(std::u16string_view text, bool compatibility) {
  return ToUtf16(Compose(ToCodePoints(text), compatibility));
}

UnicodeString NormalizeUnicode(std::u16string_view text, Byte form) {
  if (form < nfC || form > nfKD || Untouched(text)) return UnicodeString(text);
  return NormalizeBySegments(text, form);
}

// ---- Locale helpers -------------------------------------------------------------------------

// LocaleCodePage and LocaleCompareNT ask the platform's locale data: WexkitUnicode_win.cpp,
// WexkitUnicode_posix.cpp.

UnicodeString CodePageToUtf16(const AnsiString& text, Cardinal codePage) {
  return text.empty() ? UnicodeString() : fw::os::AnsiToWide(text, codePage);
}

AnsiString Utf16ToCodePage(std::u16string_view text, Cardinal codePage) {
  return text.empty() ? AnsiString() : fw::os::WideToAnsi(UnicodeString(text), codePage);
}

int LocaleCompare9x(std::u16string_view a, std::u16string_view b, Cardinal locale) {
  const Cardinal codePage = LocaleCodePage(locale);
  return fw::os::CompareText(CodePageToUtf16(Utf16ToCodePage(a, codePage), codePage),
                             CodePageToUtf16(Utf16ToCodePage(b, codePage), codePage), true);
}

int LocaleCompare(std::u16string_view a, std::u16string_view b, Cardinal locale) {
  return gCompare.load(std::memory_order_relaxed)(a, b, locale);
}

// Every platform the program runs on is of the NT family.
void InitUnicodeTables() {
  TableLock();
  gCompare.store(&LocaleCompareNT);
}

void DoneUnicodeTables() {
  TWexkitCriticalSection& lock = TableLock();
  lock.Enter();
  delete gDecomposition.exchange(nullptr);
  delete gCombining.exchange(nullptr);
  delete gComposition.exchange(nullptr);
  delete gQuick.exchange(nullptr);
  lock.Leave();
}

// ---- TWideStrings --------------------------------------------------------------------------

namespace {

const char16_t kIndexError[] = u"Listenindex überschreitet das Maximum (%d)";
const char16_t kSortedListError[] = u"Operation für sortierte Listen nicht zulässig";
const char16_t kDuplicateError[] = u"In der Stringliste sind Duplikate nicht erlaubt";

// Brackets a block in BeginUpdate / EndUpdate, also when it fails.
class TUpdateScope {
 public:
  explicit TUpdateScope(TWideStrings& list) : list_(list) { list_.BeginUpdate(); }
  ~TUpdateScope() { list_.EndUpdate(); }
  TUpdateScope(const TUpdateScope&) = delete;
  TUpdateScope& operator=(const TUpdateScope&) = delete;

 private:
  TWideStrings& list_;
};

bool IsLineEnd(char16_t c) {
  return c == u'\r' || c == u'\n' || c == 0x0B || c == 0x0C || c == 0x2028 || c == 0x2029;
}

}  // namespace

TWideStrings::TWideStrings() : locale_(fw::os::GetUserDefaultLocale()) {}

TWideStrings::~TWideStrings() = default;

void TWideStrings::Assign(const fw::TPersistent* source) {
  if (source == this) return;
  if (const auto* wide = dynamic_cast<const TWideStrings*>(source)) {
    TUpdateScope update(*this);
    Clear();
    AddStrings(*wide);
  } else if (const auto* strings = dynamic_cast<const fw::TStrings*>(source)) {
    TUpdateScope update(*this);
    Clear();
    AddStrings(*strings);
  } else {
    fw::TPersistent::Assign(source);
  }
}

void TWideStrings::DefineProperties(fw::TFiler& filer) {
  fw::TPersistent::DefineProperties(filer);
  bool hasData;
  if (!filer.Ancestor) hasData = GetCount() > 0;
  else if (const auto* ancestor = dynamic_cast<const TWideStrings*>(filer.Ancestor)) hasData = !SameStrings(*ancestor);
  else hasData = true;
  filer.DefineProperty(
      u"WideStrings", [this](fw::TReader& reader) { SetText(reader.ReadString()); },
      [this](fw::TWriter& writer) { writer.WriteWideString(GetText()); }, hasData);
}

void TWideStrings::AssignTo(fw::TPersistent* dest) const {
  if (auto* strings = dynamic_cast<fw::TStrings*>(dest)) {
    strings->BeginUpdate();
    try {
      strings->Clear();
      const int count = GetCount();
      for (int i = 0; i < count; ++i) strings->AddObject(Get(i), GetObject(i));
    } catch (...) {
      strings->EndUpdate();
      throw;
    }
    strings->EndUpdate();
  } else if (auto* wide = dynamic_cast<TWideStrings*>(dest)) {
    wide->Assign(this);
  } else {
    fw::TPersistent::AssignTo(dest);
  }
}

bool TWideStrings::DoLossyAnsiSave() {
  bool allow = true;
  if (OnLossyAnsiSave) OnLossyAnsiSave(this, allow);
  return allow;
}

int TWideStrings::GetCapacity() const { return GetCount(); }

fw::TObject* TWideStrings::GetObject(int /*index*/) const { return nullptr; }

UnicodeString TWideStrings::GetText() const { return JoinLines(u"\r\n"); }

void TWideStrings::SetCapacity(int /*capacity*/) {}

void TWideStrings::SetUpdateState(bool /*updating*/) {}

void TWideStrings::SetLocale(Cardinal locale) { locale_ = locale; }

int TWideStrings::Add(const UnicodeString& s) {
  const int index = GetCount();
  Insert(index, s);
  return index;
}

int TWideStrings::AddObject(const UnicodeString& s, fw::TObject* object) {
  const int index = Add(s);
  PutObject(index, object);
  return index;
}

void TWideStrings::AddStrings(const fw::TStrings& strings) {
  TUpdateScope update(*this);
  const int count = strings.GetCount();
  for (int i = 0; i < count; ++i) AddObject(strings.Get(i), strings.GetObject(i));
}

void TWideStrings::AddStrings(const TWideStrings& strings) {
  TUpdateScope update(*this);
  const int count = strings.GetCount();
  for (int i = 0; i < count; ++i) AddObject(strings.Get(i), strings.GetObject(i));
}

void TWideStrings::Exchange(int index1, int index2) {
  TUpdateScope update(*this);
  const UnicodeString s = Get(index1);
  fw::TObject* const o = GetObject(index1);
  Put(index1, Get(index2));
  PutObject(index1, GetObject(index2));
  Put(index2, s);
  PutObject(index2, o);
}

UnicodeString TWideStrings::JoinLines(std::u16string_view separator) const {
  UnicodeString text;
  const int count = GetCount();
  for (int i = 0; i < count; ++i) {
    if (i > 0) text.append(separator);
    text += Get(i);
  }
  return text;
}

std::unique_ptr<char16_t[]> TWideStrings::GetTextBuffer() const {
  const UnicodeString text = GetText();
  auto buffer = std::make_unique<char16_t[]>(text.size() + 1);
  std::copy(text.begin(), text.end(), buffer.get());
  buffer[text.size()] = 0;
  return buffer;
}

int TWideStrings::IndexOf(const UnicodeString& s) const {
  const UnicodeString wanted = Normalized(s);
  const int count = GetCount();
  for (int i = 0; i < count; ++i) {
    if (LocaleCompare(Get(i), wanted, locale_) == 0) return i;
  }
  return -1;
}

void TWideStrings::LoadFromFile(const UnicodeString& fileName) {
  try {
    fw::TFileStream stream(fileName, fw::fmOpenRead | fw::fmShareDenyWrite);
    LoadFromStream(stream);
  } catch (const fw::Exception&) {
    fw::RaiseLastOSError();
  }
}

void TWideStrings::LoadFromStream(fw::TStream& stream) {
  TUpdateScope update(*this);
  const fw::Int64 size = std::max<fw::Int64>(stream.GetSize() - stream.GetPosition(), 0);
  std::string bytes(static_cast<std::size_t>(size), '\0');
  bytes.resize(static_cast<std::size_t>(stream.Read(bytes.data(), size)));
  const std::string_view view(bytes);
  UnicodeString text;
  if (view.starts_with("\xFF\xFE") || view.starts_with("\xFE\xFF")) {
    const bool bigEndian = view[0] == '\xFE';
    SaveEncoding = bigEndian ? seUtf16BE : seUtf16LE;
    fw::TTextEncoding utf16 = bigEndian ? fw::TTextEncoding::BigEndianUnicode : fw::TTextEncoding::Unicode;
    text = fw::TextFromBytes(view, utf16, false);  // a trailing odd byte is left out
  } else if (view.starts_with("\xEF\xBB\xBF")) {
    SaveEncoding = seUtf8;
    text = Utf8ToString(bytes.substr(3));
  } else {
    SaveEncoding = seAnsi;
    text = CodePageToUtf16(bytes, LocaleCodePage(locale_));
  }
  SetText(text);
}

void TWideStrings::Move(int curIndex, int newIndex) {
  if (curIndex == newIndex) return;
  TUpdateScope update(*this);
  const UnicodeString s = Get(curIndex);
  fw::TObject* const o = GetObject(curIndex);
  Delete(curIndex);
  Insert(newIndex, s);
  PutObject(newIndex, o);
}

void TWideStrings::SaveToFile(const UnicodeString& fileName) {
  fw::TFileStream stream(fileName, fw::fmCreate);
  SaveToStream(stream, true);
}

void TWideStrings::SaveToStream(fw::TStream& stream, bool withBOM) {
  const UnicodeString text = GetText();
  if (SaveEncoding == seAnsi && OnLossyAnsiSave &&
      std::any_of(text.begin(), text.end(), [](char16_t c) { return c >= 256; }) && !DoLossyAnsiSave()) {
    return;
  }
  std::string bytes;
  switch (SaveEncoding) {
    case seUtf16BE:
      bytes = fw::TextToBytes(text, fw::TTextEncoding::BigEndianUnicode, withBOM);
      break;
    case seUtf8:
      bytes = (withBOM ? "\xEF\xBB\xBF" : "") + StringToUtf8(text);
      break;
    case seAnsi:
      bytes = Utf16ToCodePage(text, LocaleCodePage(locale_));
      break;
    default:
      bytes = fw::TextToBytes(text, fw::TTextEncoding::Unicode, withBOM);
      break;
  }
  stream.WriteBuffer(bytes.data(), static_cast<fw::Int64>(bytes.size()));
}

void TWideStrings::SetText(std::u16string_view text) {
  TUpdateScope update(*this);
  Clear();
  text = text.substr(0, std::min(text.size(), text.find(u'\0')));
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = start;
    while (end < text.size() && !IsLineEnd(text[end])) ++end;
    Add(UnicodeString(text.substr(start, end - start)));
    if (end < text.size() && text[end] == u'\r' && end + 1 < text.size() && text[end + 1] == u'\n') ++end;
    start = end + 1;
  }
}

void TWideStrings::BeginUpdate() {
  if (updateCount_ == 0) SetUpdateState(true);
  ++updateCount_;
}

void TWideStrings::EndUpdate() {
  --updateCount_;
  if (updateCount_ == 0) SetUpdateState(false);
}

bool TWideStrings::SameStrings(const TWideStrings& other) const {
  const int count = GetCount();
  if (count != other.GetCount()) return false;
  for (int i = 0; i < count; ++i) {
    if (Get(i) != other.Get(i)) return false;
  }
  return true;
}

UnicodeString TWideStrings::Normalized(const UnicodeString& s) const {
  if (NormalForm == nfNone || s.empty()) return s;
  return NormalizeUnicode(s, NormalForm);
}

// ---- TWideStringList -------------------------------------------------------------------------

TWideStringList::~TWideStringList() {
  OnChange = nullptr;
  OnChanging = nullptr;
  Clear();
}

void TWideStringList::CheckIndex(int index) const {
  if (index < 0 || index >= GetCount()) throw fw::EStringListError(fw::Format(kIndexError, {index}));
}

UnicodeString TWideStringList::Get(int index) const {
  CheckIndex(index);
  return items_[static_cast<std::size_t>(index)].Text;
}

fw::TObject* TWideStringList::GetObject(int index) const {
  CheckIndex(index);
  return items_[static_cast<std::size_t>(index)].Object;
}

void TWideStringList::Put(int index, const UnicodeString& s) {
  if (sorted_) throw fw::EStringListError(kSortedListError);
  CheckIndex(index);
  Changing();
  items_[static_cast<std::size_t>(index)].Text = Normalized(s);
  Changed();
}

void TWideStringList::PutObject(int index, fw::TObject* object) {
  CheckIndex(index);
  Changing();
  items_[static_cast<std::size_t>(index)].Object = object;
  Changed();
}

void TWideStringList::SetCapacity(int capacity) {
  capacity = std::max(capacity, 0);
  if (capacity < GetCount()) items_.resize(static_cast<std::size_t>(capacity));
  capacity_ = capacity;
  if (capacity_ == 0) {
    items_.shrink_to_fit();
  } else {
    items_.reserve(static_cast<std::size_t>(capacity_));
  }
}

void TWideStringList::SetUpdateState(bool updating) {
  if (updating) {
    Changing();
  } else {
    Changed();
  }
}

void TWideStringList::SetLocale(Cardinal locale) {
  TWideStrings::SetLocale(locale);
  if (sorted_ && GetCount() > 1) {
    Changing();
    QuickSort(0, GetCount() - 1);
    Changed();
  }
}

int TWideStringList::Add(const UnicodeString& s) {
  int index = GetCount();
  if (sorted_) {
    if (Find(s, index)) {
      if (Duplicates == fw::TDuplicates::dupIgnore) return index;
      if (Duplicates == fw::TDuplicates::dupError) throw fw::EStringListError(kDuplicateError);
    }
  }
  InsertItem(index, s);
  return index;
}

void TWideStringList::Clear() {
  if (items_.empty()) return;
  Changing();
  items_.clear();
  items_.shrink_to_fit();
  capacity_ = 0;
  Changed();
}

void TWideStringList::Delete(int index) {
  CheckIndex(index);
  Changing();
  items_.erase(items_.begin() + index);
  Changed();
}

void TWideStringList::Exchange(int index1, int index2) {
  CheckIndex(index1);
  CheckIndex(index2);
  Changing();
  std::swap(items_[static_cast<std::size_t>(index1)], items_[static_cast<std::size_t>(index2)]);
  Changed();
}

int TWideStringList::IndexOf(const UnicodeString& s) const {
  if (!sorted_) return TWideStrings::IndexOf(s);
  int index = -1;
  return Find(s, index) ? index : -1;
}

void TWideStringList::Insert(int index, const UnicodeString& s) {
  if (sorted_) throw fw::EStringListError(kSortedListError);
  if (index < 0 || index > GetCount()) throw fw::EStringListError(fw::Format(kIndexError, {index}));
  InsertItem(index, s);
}

void TWideStringList::InsertItem(int index, const UnicodeString& s) {
  Changing();
  if (GetCount() == capacity_) Grow();
  items_.insert(items_.begin() + index, TItem{Normalized(s), nullptr});
  Changed();
}

void TWideStringList::Grow() {
  const int delta = capacity_ > 64 ? capacity_ / 4 : capacity_ > 8 ? 16 : 4;
  SetCapacity(capacity_ + delta);
}

bool TWideStringList::Find(const UnicodeString& s, int& index) const {
  const UnicodeString wanted = Normalized(s);
  bool found = false;
  int low = 0;
  int high = GetCount() - 1;
  while (low <= high) {
    const int middle = low + (high - low) / 2;
    const int c = LocaleCompare(items_[static_cast<std::size_t>(middle)].Text, wanted, locale_);
    if (c < 0) {
      low = middle + 1;
    } else {
      high = middle - 1;
      if (c == 0) {
        found = true;
        if (Duplicates != fw::TDuplicates::dupAccept) low = middle;
      }
    }
  }
  index = low;
  return found;
}

void TWideStringList::Sort() {
  if (sorted_ || GetCount() < 2) return;
  Changing();
  QuickSort(0, GetCount() - 1);
  Changed();
}

void TWideStringList::SetSorted(bool sorted) {
  if (sorted == sorted_) return;
  if (sorted) Sort();
  sorted_ = sorted;
}

// Quicksort with the middle item of each range as the pivot; text and object move
// together.
void TWideStringList::QuickSort(int left, int right) {
  while (left < right) {
    int i = left;
    int j = right;
    const UnicodeString pivot = items_[static_cast<std::size_t>(left + (right - left) / 2)].Text;
    while (i <= j) {
      while (LocaleCompare(items_[static_cast<std::size_t>(i)].Text, pivot, locale_) < 0) ++i;
      while (LocaleCompare(items_[static_cast<std::size_t>(j)].Text, pivot, locale_) > 0) --j;
      if (i <= j) {
        std::swap(items_[static_cast<std::size_t>(i)], items_[static_cast<std::size_t>(j)]);
        ++i;
        --j;
      }
    }
    // Recurse into the smaller part, loop over the larger one.
    if (j - left < right - i) {
      if (left < j) QuickSort(left, j);
      left = i;
    } else {
      if (i < right) QuickSort(i, right);
      right = j;
    }
  }
}

void TWideStringList::Changed() {
  if (updateCount_ == 0 && OnChange) OnChange(this);
}

void TWideStringList::Changing() {
  if (updateCount_ == 0 && OnChanging) OnChanging(this);
}

}  // namespace wexkit
