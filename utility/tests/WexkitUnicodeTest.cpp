// Normalization and the Unicode tables. NormalizationTest.txt of the Unicode Character
// Database is the oracle for the decomposition forms; the compositions follow our own
// rule (longest contiguous sequence of the table), tested case by case.
#include <bzlib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "framework/os/Os.h"
#include "framework/os/tests/RoundBudget.h"
#include "framework/rtl/StrUtils.h"
#include "utility/WexkitResourceStream.h"
#include "utility/WexkitUnicode.h"

namespace wexkit {
namespace {

// Builds UTF-16 from code points. Above U+FFFF a pair is written: 0x1F600 - 0x10000 = 0xF600,
// whose upper bits give 0xD83D and whose low ten bits give 0xDE00. A surrogate value passed in is
// written as it is, which is how tests make lone surrogates.
UnicodeString Cps(std::initializer_list<char32_t> cps) {
  UnicodeString s;
  for (char32_t c : cps) {
    if (c >= 0x10000) {
      s.push_back(static_cast<char16_t>(0xD800 | ((c - 0x10000) >> 10)));
      s.push_back(static_cast<char16_t>(0xDC00 | ((c - 0x10000) & 0x3FF)));
    } else {
      s.push_back(static_cast<char16_t>(c));
    }
  }
  return s;
}

// The number of threads in the table race. The hook waits until this many have been counted, so
// the test must start exactly as many.
constexpr int kRacers = 4;

// Writes code units, not code points, so U+1F600 shows as "D83D DE00". The buffer needs six chars
// at most: a space, four digits and the terminator.
std::string Hex(const UnicodeString& s) {
  std::string out;
  char buf[8];
  for (char16_t u : s) {
    std::snprintf(buf, sizeof buf, "%s%04X", out.empty() ? "" : " ", static_cast<unsigned>(u));
    out += buf;
  }
  return out;
}

// ---- The tables as the resources hold them ---------------------------------------------

class TResourceBytes {
 public:
  // Copies the whole resource, so the stream is needed no longer than the constructor runs.
  explicit TResourceBytes(const char16_t* name) {
    TWexkitResourceStream stream(name, u"UNICODEDATA");
    bytes_.resize(static_cast<std::size_t>(stream.GetSize()));
    stream.ReadBuffer(bytes_.data(), static_cast<fw::Int64>(bytes_.size()));
  }
  std::size_t Size() const { return bytes_.size(); }
  bool AtEnd() const { return pos_ >= bytes_.size(); }
  // at() throws past the end, so a table cut short fails the test instead of reading beyond the
  // buffer.
  unsigned Byte() { return bytes_.at(pos_++); }
  // Three bytes, lowest first: E9 00 00 is U+00E9. The declarators are evaluated from left to
  // right, which keeps the byte order right; three Byte() calls in one expression would not
  // guarantee that.
  char32_t CodePoint() {
    const char32_t a = Byte(), b = Byte(), c = Byte();
    return a | b << 8 | c << 16;
  }
  // Four bytes, lowest first, gathered unsigned so that the shift into the top bit is well
  // defined.
  std::int32_t Int32() {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(Byte()) << (8 * i);
    return static_cast<std::int32_t>(v);
  }

 private:
  std::vector<unsigned char> bytes_;
  // Moves forward only; a second pass over a table needs a new object.
  std::size_t pos_ = 0;
};

struct TTableEntry {
  char32_t CodePoint;
  unsigned Tag;
  std::vector<char32_t> Sequence;
};

// Reads a count and then the entries: code point, sequence length, tag, and the sequence at three
// bytes per code point. Both entry tables share this layout apart from the tag of an empty entry.
std::vector<TTableEntry> ReadEntries(TResourceBytes& in, bool composition) {
  std::vector<TTableEntry> entries(static_cast<std::size_t>(in.Int32()));
  for (auto& e : entries) {
    e.CodePoint = in.CodePoint();
    const unsigned length = in.Byte();
    // A decomposition entry of length 0 has no tag byte. Reading one anyway would shift the rest
    // of the table by a byte.
    e.Tag = length || composition ? in.Byte() : 0;
    for (unsigned i = 0; i < length; ++i) e.Sequence.push_back(in.CodePoint());
  }
  // The last entry has to end where the resource ends; a misread layout would most likely show
  // here.
  EXPECT_TRUE(in.AtEnd());
  return entries;
}

TEST(UnicodeTables, DecompositionHoldsTheUnicode60Figures) {
  TResourceBytes in(u"DECOMPOSITION");
  const auto entries = ReadEntries(in, false);
  EXPECT_EQ(entries.size(), 5559u);
  EXPECT_GE(entries.front().CodePoint, 0xA0u);  // our quick path: nothing below U+00A0 decomposes
  std::size_t longest = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) {
      // Strictly ascending, so no code point is listed twice.
      EXPECT_LT(entries[i - 1].CodePoint, entries[i].CodePoint);
    }
    // Hangul syllables are not in the table, although LookupDecomposition answers for them, as the
    // Lookups test shows.
    EXPECT_FALSE(entries[i].CodePoint >= 0xAC00 && entries[i].CodePoint <= 0xD7A3);
    EXPECT_LE(entries[i].Tag, 16u);
    longest = std::max(longest, entries[i].Sequence.size());
  }
  EXPECT_EQ(longest, 18u);
}

TEST(UnicodeTables, CombiningHoldsTheUnicode60Figures) {
  TResourceBytes in(u"COMBINING");
  // The layout explains the size: 54 classes with 2 bytes each and 266 ranges with 6 bytes each
  // make 108 + 1596 = 1704.
  EXPECT_EQ(in.Size(), 1704u);
  int classes = 0;
  unsigned lastClass = 0;
  std::size_t codePoints = 0;
  while (!in.AtEnd()) {
    const unsigned cls = in.Byte();
    // Starting from 0, this also shows that class 0 is not stored; a code point found in no range
    // has class 0.
    EXPECT_GT(cls, lastClass);
    lastClass = cls;
    ++classes;
    const unsigned ranges = in.Byte();
    char32_t previousLast = 0;
    for (unsigned r = 0; r < ranges; ++r) {
      const char32_t first = in.CodePoint(), last = in.CodePoint();
      EXPECT_LE(first, last);
      EXPECT_GE(first, 0xA0u);
      if (r > 0) {
        // A range that began right at previousLast + 1 should have been part of the range before
        // it. The check also keeps the ranges of a class ascending and apart.
        EXPECT_GT(first, previousLast + 1);  // maximal runs
      }
      previousLast = last;
      // Both ends belong to the range, hence the + 1.
      codePoints += last - first + 1;
    }
  }
  EXPECT_EQ(classes, 54);
  EXPECT_EQ(codePoints, 606u);
}

TEST(UnicodeTables, CompositionIsOrderedForLongestMatch) {
  TResourceBytes in(u"COMPOSITION");
  const auto entries = ReadEntries(in, true);
  EXPECT_EQ(entries.size(), 4441u);
  std::size_t longest = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& e = entries[i];
    ASSERT_FALSE(e.Sequence.empty());
    longest = std::max(longest, e.Sequence.size());
    if (i > 0) {
      // By first code point, then following ones, an extension before its prefix.
      const auto& a = entries[i - 1].Sequence;
      const auto& b = e.Sequence;
      const std::size_t n = std::min(a.size(), b.size());
      // Compares the common length only, so neither sequence is read past its end.
      auto diff = std::mismatch(a.begin(), a.begin() + n, b.begin());
      if (diff.first != a.begin() + n) {
        EXPECT_LT(*diff.first, *diff.second) << "entry " << i;
      } else {
        // One sequence begins with the whole of the other, so the longer must come first: a search
        // that takes the first fit then finds A B C before A B. Equal lengths pass, so several
        // entries may share one sequence.
        EXPECT_GE(a.size(), b.size()) << "entry " << i;
      }
    }
    // Our quick path relies on this: no canonical composition from code units below U+00A0.
    if (e.Tag == 0) {
      EXPECT_TRUE(std::any_of(e.Sequence.begin(), e.Sequence.end(), [](char32_t c) { return c >= 0xA0; }));
    }
  }
  EXPECT_EQ(longest, 18u);
  // The window must be as long as the longest sequence, or that sequence could never be matched.
  EXPECT_EQ(CompositionWindowSize(), 18);
}

TEST(UnicodeTables, MissingResourceRaises) {
  try {
    TWexkitResourceStream stream(u"NUMBERS", u"UNICODEDATA");
    FAIL() << "no exception";
  } catch (const EResNotFound& e) {
    EXPECT_EQ(e.Message(), u"Resource NUMBERS not found");
  }
  TWexkitResourceStream stream(u"combining", u"UnicodeData");  // names ignore case
  char b = 0;
  // The resource stream is for reading; a write raises an error.
  EXPECT_THROW(stream.Write(&b, 1), fw::EStreamError);
}

TEST(UnicodeTables, Lookups) {
  EXPECT_EQ(LookupDecomposition(0x00E9, false), (std::vector<char32_t>{0x65, 0x301}));
  // An empty result means that the character stays as it is. The ligature has a compatibility
  // mapping only, so it appears just when the flag is true.
  EXPECT_EQ(LookupDecomposition(0xFB01, false), std::vector<char32_t>{});
  EXPECT_EQ(LookupDecomposition(0xFB01, true), (std::vector<char32_t>{0x66, 0x69}));
  // The syllable's index is 0xD4DB - 0xAC00 = 10459. Divided by 588 it gives 17 and leaves 463,
  // which divided by 28 gives 16 and leaves 15: 0x1100 + 17, 0x1161 + 16 and 0x11A7 + 15 are the
  // three parts.
  EXPECT_EQ(LookupDecomposition(0xD4DB, false), (std::vector<char32_t>{0x1111, 0x1171, 0x11B6}));
  EXPECT_EQ(LookupDecomposition(0xAC00, false), (std::vector<char32_t>{0x1100, 0x1161}));
  EXPECT_EQ(LookupDecomposition(0x41, true), std::vector<char32_t>{});
  EXPECT_EQ(LookupCombiningClass(0x0301), 230);
  EXPECT_EQ(LookupCombiningClass(0x0323), 220);
  EXPECT_EQ(LookupCombiningClass(0x1D165), 216);
  EXPECT_EQ(LookupCombiningClass(0x41), 0);
  EXPECT_EQ(LookupCombiningClass(0x1DE7), 0);  // newer than 6.0

  const char32_t one[] = {0x41};
  // Where nothing fits, one code point is consumed, so a caller that steps by Consumed always
  // moves on.
  EXPECT_EQ(ComposeAtWindow(one, false).Consumed, 1);
  const char32_t acute[] = {0x65, 0x301, 0x41};
  const TComposeResult r = ComposeAtWindow(acute, false);
  // The trailing 0x41 belongs to no sequence with the other two and is left for the next step.
  EXPECT_EQ(r.Consumed, 2);
  EXPECT_EQ(r.Composite, 0xE9u);
  const char32_t fi[] = {0x66, 0x69};
  EXPECT_EQ(ComposeAtWindow(fi, false).Consumed, 1);
  EXPECT_EQ(ComposeAtWindow(fi, true).Composite, 0xFB01u);
}

TEST(UnicodeTables, ShutDownFreesAndUseReloads) {
  InitUnicodeTables();
  EXPECT_EQ(NormalizeUnicode(u"e\u0301", nfC), u"\u00E9");
  DoneUnicodeTables();
  // No init call in between: normalizing loads the tables again by itself.
  EXPECT_EQ(NormalizeUnicode(u"e\u0301", nfC), u"\u00E9");
  DoneUnicodeTables();
  // A second shut-down in a row finds nothing loaded and must do no harm.
  DoneUnicodeTables();
}

// Watches the resource reads of the table race below. The first table read is held at its
// start until the other threads are on their way and then for a while longer, or until a
// second read of that table begins: that second read is the race the table lock prevents.
struct TableRace {
  // Guards all the members below; the hook runs on whichever thread reads a resource.
  std::mutex mutex;
  std::condition_variable changed;
  std::map<std::u16string, int> reads;
  std::u16string held;          // the table whose first read waits
  int threadsGoing = 0;         // threads about to normalize
  bool secondReadOfHeld = false;
};
// The hook is a plain function without a context argument, so it finds the running test's state
// here. It is set before the hook is installed and cleared after the hook is removed.
TableRace* gRace = nullptr;

// Counts each table read. The first read of all claims its table as the held one and waits inside
// the hook, while later reads only report whether they hit that same table a second time.
void WatchTableRead(std::u16string_view name, std::u16string_view) {
  std::unique_lock<std::mutex> lock(gRace->mutex);
  const int reads = ++gRace->reads[std::u16string(name)];
  if (gRace->held.empty()) {
    gRace->held = name;
    gRace->changed.notify_all();
    // The wait releases the mutex, so the other threads can count themselves and a second reader
    // can get in. Either event ends it.
    gRace->changed.wait(lock, [] { return gRace->threadsGoing == kRacers || gRace->secondReadOfHeld; });
    // With the lock in place no second read can come: this only bounds the wait for one.
    gRace->changed.wait_for(lock, std::chrono::milliseconds(300), [] { return gRace->secondReadOfHeld; });
  } else if (name == gRace->held && reads == 2) {
    // A second thread has begun to read the held table; this also wakes the held thread early.
    gRace->secondReadOfHeld = true;
    gRace->changed.notify_all();
  }
}

// The first normalizations of several threads load each table once, under the lock; the
// first thread is held inside its first table read while the others come.
TEST(UnicodeTables, ThreadsLoadTogether) {
  // Tables left by earlier tests would mean no reads at all, and nothing to race for.
  DoneUnicodeTables();
  TableRace race;
  gRace = &race;
  SetResourceOpenHook(&WatchTableRead);
  struct Unhook {
    // Runs after the threads are joined and before race is destroyed, so the hook never sees a
    // dangling pointer.
    ~Unhook() {
      SetResourceOpenHook(nullptr);
      gRace = nullptr;
    }
  } unhook;

  // Sized before the threads start: each writes its own element, and the vector never reallocates
  // under them.
  std::vector<UnicodeString> results(kRacers);
  std::vector<std::thread> threads;
  threads.emplace_back([&results] { results[0] = NormalizeUnicode(u"A\u0302\u0300\uFB01", nfKC); });
  {
    std::unique_lock<std::mutex> lock(race.mutex);
    // Waits until the first thread is inside its first table read. Starting the others sooner
    // could let one of them become the held thread, and the count would no longer fit.
    race.changed.wait(lock, [&race] { return !race.held.empty(); });
    // Counts the held thread itself; the three others then bring the number to kRacers.
    race.threadsGoing = 1;
  }
  for (int i = 1; i < kRacers; ++i) {
    threads.emplace_back([&results, &race, i] {
      {
        // Released before normalizing: the hook locks the same mutex, so keeping it here would
        // deadlock.
        std::lock_guard<std::mutex> lock(race.mutex);
        ++race.threadsGoing;
        race.changed.notify_all();
      }
      results[i] = NormalizeUnicode(u"A\u0302\u0300\uFB01", nfKC);
    });
  }
  for (auto& t : threads) t.join();

  for (const auto& r : results) EXPECT_EQ(r, u"\u1EA6fi");
  EXPECT_FALSE(race.secondReadOfHeld) << "a second thread read table " << fw::ToUtf8(race.held)
                                      << " while the first was reading it";
  // The text needs all three tables: it decomposes the ligature, looks up the classes of the marks
  // and composes the first letter.
  EXPECT_EQ(race.reads, (std::map<std::u16string, int>{{u"COMBINING", 1}, {u"COMPOSITION", 1}, {u"DECOMPOSITION", 1}}));
}

TEST(LocaleHelpers, CodePagesAndComparison) {
  InitUnicodeTables();
  const Cardinal codePage = LocaleCodePage(fw::os::GetUserDefaultLocale());
  EXPECT_EQ(codePage, fw::os::GetAnsiCodePage());
  EXPECT_EQ(CodePageToUtf16("caf\xE9", 1252), u"caf\u00E9");
  EXPECT_EQ(Utf16ToCodePage(u"caf\u00E9", 1252), "caf\xE9");
  // A character the code page lacks becomes a question mark.
  EXPECT_EQ(Utf16ToCodePage(u"\u0416", 1252), "?");
  EXPECT_EQ(CodePageToUtf16("", 1252), u"");
  const Cardinal locale = fw::os::GetUserDefaultLocale();
  EXPECT_EQ(LocaleCompare(u"abc", u"ABC", locale), 0);
  // Plain code unit order would put "B" (0x42) before "a" (0x61), so this shows that the
  // comparison ignores case or follows the language.
  EXPECT_LT(LocaleCompare(u"a", u"B", locale), 0);
  EXPECT_GT(LocaleCompareNT(u"b", u"A", locale), 0);
  EXPECT_EQ(LocaleCompareNT(u"\u00E9", u"\u00C9", locale), 0);
  EXPECT_EQ(LocaleCompare9x(u"\u00E9t\u00E9", u"\u00C9T\u00C9", locale), 0);
  EXPECT_LT(LocaleCompare9x(u"a", u"b", locale), 0);
}

// ---- Normalization cases --------------------------------------------------------------

struct TNormCase {
  const char* Why;
  // A plain byte, so that a case can pass a form that doesn't exist, such as 9, and expect the
  // text back unchanged.
  Byte Form;
  UnicodeString Source;
  UnicodeString Expected;
};

TEST(Normalization, Cases) {
  // In "first fitting entry" the marks 0x301 (class 230) and 0x323 (class 220) are put in order
  // first, giving 61 323 301. Then 61 323 composes to 0x1EA1, and 0x301 stays because no longer
  // sequence fits.
  const TNormCase cases[] = {
      {"e acute composes", nfC, Cps({0x65, 0x301}), Cps({0xE9})},
      {"composed stays", nfC, Cps({0xE9}), Cps({0xE9})},
      {"longest sequence", nfC, Cps({0x41, 0x302, 0x300}), Cps({0x1EA6})},
      {"full decomposition", nfD, Cps({0x1EA6}), Cps({0x41, 0x302, 0x300})},
      {"full decomposition 2", nfD, Cps({0x1D5}), Cps({0x55, 0x308, 0x304})},
      {"canonical order", nfD, Cps({0x61, 0x301, 0x323}), Cps({0x61, 0x323, 0x301})},
      {"first fitting entry", nfC, Cps({0x61, 0x301, 0x323}), Cps({0x1EA1, 0x301})},
      {"equal classes keep order", nfD, Cps({0x61, 0x301, 0x300, 0x323}), Cps({0x61, 0x323, 0x301, 0x300})},
      {"starters never move", nfD, Cps({0x301, 0x61, 0x323}), Cps({0x301, 0x61, 0x323})},
      {"hangul LVT", nfC, Cps({0x1100, 0x1161, 0x11A8}), Cps({0xAC01})},
      {"hangul LV", nfC, Cps({0x1100, 0x1161}), Cps({0xAC00})},
      {"hangul no T 11A7", nfC, Cps({0xAC00, 0x11A7}), Cps({0xAC00, 0x11A7})},
      {"hangul LVT syllable takes no T", nfC, Cps({0xAC01, 0x11A8}), Cps({0xAC01, 0x11A8})},
      {"hangul decomposes", nfD, Cps({0xD4DB}), Cps({0x1111, 0x1171, 0x11B6})},
      {"singleton", nfC, Cps({0x2126}), Cps({0x3A9})},
      {"singleton target stays", nfC, Cps({0x3A9}), Cps({0x3A9})},
      {"supplementary mapping", nfD, Cps({0xFA6C}), Cps({0x242EE})},
      {"compatibility", nfKD, Cps({0xFB01}), Cps({0x66, 0x69})},
      {"no compatibility composition", nfKC, Cps({0x66, 0x69}), Cps({0x66, 0x69})},
      {"ligature to letters", nfKC, Cps({0xFB01}), Cps({0x66, 0x69})},
      {"canonical keeps ligature", nfC, Cps({0xFB01}), Cps({0xFB01})},
      {"KC composes canonically", nfKC, Cps({0x1E9B, 0x323}), Cps({0x1E69})},
      {"surrogate pair passes", nfC, Cps({0x41, 0x1F600, 0x42}), Cps({0x41, 0x1F600, 0x42})},
      {"surrogate pair passes D", nfKD, Cps({0x1F600}), Cps({0x1F600})},
      {"lone surrogates pass", nfC, UnicodeString{u'a', 0xD800, u'b', 0xDC00}, UnicodeString{u'a', 0xD800, u'b', 0xDC00}},
      {"supplementary decomposes", nfD, Cps({0x1D15E}), Cps({0x1D157, 0x1D165})},
      {"supplementary composition excluded", nfC, Cps({0x1D157, 0x1D165}), Cps({0x1D157, 0x1D165})},
      {"supplementary canonical composition", nfC, Cps({0x11099, 0x110BA}), Cps({0x1109A})},
      // Only contiguous sequences compose: an intervening mark of another class that the
      // standard's composition would skip keeps the sequence apart here.
      {"no discontiguous composition", nfC, Cps({0x61, 0x316, 0x301}), Cps({0x61, 0x316, 0x301})},
      {"form none", nfNone, Cps({0x65, 0x301}), Cps({0x65, 0x301})},
      {"unknown form", 9, Cps({0x65, 0x301}), Cps({0x65, 0x301})},
      {"empty", nfC, u"", u""},
      {"ascii", nfKC, u"HKEY_LOCAL_MACHINE\\Software", u"HKEY_LOCAL_MACHINE\\Software"},
  };
  for (const auto& c : cases) {
    // Compared as hex, so a failure shows the code units even where the characters would look
    // alike.
    EXPECT_EQ(Hex(NormalizeUnicode(c.Source, c.Form)), Hex(c.Expected)) << c.Why;
  }
  // Called directly with true, composition does build the ligature, which the nfKC form leaves
  // apart.
  EXPECT_EQ(Hex(ComposeUnicode(Cps({0x66, 0x69}), true)), Hex(Cps({0xFB01})));
  EXPECT_EQ(Hex(DecomposeUnicode(Cps({0xFB01}), false)), Hex(Cps({0xFB01})));
}

// ---- NormalizationTest.txt --------------------------------------------------------------

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string Bunzip(const std::string& packed) {
  bz_stream s{};
  if (BZ2_bzDecompressInit(&s, 0, 0) != BZ_OK) return {};
  std::string out;
  char buf[1 << 16];
  // The library's field is a pointer to non-const, though the input is only read.
  s.next_in = const_cast<char*>(packed.data());
  s.avail_in = static_cast<unsigned>(packed.size());
  int rc = BZ_OK;
  while (rc == BZ_OK) {
    s.next_out = buf;
    s.avail_out = sizeof buf;
    rc = BZ2_bzDecompress(&s);
    // avail_out is what the call left unused, so the difference is the number of bytes just
    // written.
    out.append(buf, sizeof buf - s.avail_out);
  }
  BZ2_bzDecompressEnd(&s);
  return rc == BZ_STREAM_END ? out : std::string();
}

std::string UcdPath(const char* file) {
#ifdef _WIN32
  return std::string("Z:") + ALTROVO_UCD_DIR + "/" + file;  // Wine's drive for the root
#else
  return std::string(ALTROVO_UCD_DIR) + "/" + file;
#endif
}

// Code points assigned in Unicode 6.0 or earlier, one flag per code point.
std::vector<bool> Unicode60() {
  std::vector<bool> assigned(0x110000);
  std::istringstream in(ReadAll(UcdPath("DerivedAge.txt")));
  std::string line;
  while (std::getline(in, line)) {
    // A line that holds nothing but a comment becomes empty, has no semicolon and is skipped
    // below.
    line = line.substr(0, line.find('#'));
    const auto semi = line.find(';');
    if (semi == std::string::npos) continue;
    const double version = std::stod(line.substr(semi + 1));
    // Lies between 6.0 and 6.1, so no exact comparison of floating-point numbers is needed.
    if (version > 6.05) continue;
    const std::string range = line.substr(0, semi);
    const auto dots = range.find("..");
    // The conversion stops at the first character that is not a hex digit, so blanks after the
    // number do no harm.
    const char32_t first = static_cast<char32_t>(std::stoul(range.substr(0, dots), nullptr, 16));
    const char32_t last =
        dots == std::string::npos ? first : static_cast<char32_t>(std::stoul(range.substr(dots + 2), nullptr, 16));
    for (char32_t c = first; c <= last; ++c) assigned[c] = true;
  }
  return assigned;
}

struct TColumns {
  // In order: the source, then its NFC, NFD, NFKC and NFKD. The tests below use index 2 for NFD
  // and index 4 for NFKD.
  std::vector<UnicodeString> Cols;  // c1..c5
};

class NormalizationTestFile : public ::testing::Test {
 protected:
  // Parses the file once for all tests of the fixture, which then only read the results.
  static void SetUpTestSuite() {
    const std::string text = Bunzip(ReadAll(UcdPath("NormalizationTest.txt.bz2")));
    ASSERT_FALSE(text.empty()) << "cannot read " << UcdPath("NormalizationTest.txt.bz2");
    assigned_ = new std::vector<bool>(Unicode60());
    // An age file that could not be read leaves all flags false; without this check the tests
    // would drop every row or character and pass.
    ASSERT_GT(std::count(assigned_->begin(), assigned_->end(), true), 200000);
    lines_ = new std::vector<TColumns>();
    part1_ = new std::vector<bool>(0x110000);
    bool inPart1 = false;
    std::string_view rest(text);
    while (!rest.empty()) {
      std::string_view line = rest.substr(0, rest.find('\n'));
      // Skips the line and its newline; the minimum covers a last line that has none.
      rest.remove_prefix(std::min(rest.size(), line.size() + 1));
      if (line.starts_with("@Part")) {
        inPart1 = line.starts_with("@Part1");
        continue;
      }
      line = line.substr(0, line.find('#'));
      if (line.empty()) continue;
      TColumns row;
      bool old = true;
      for (int i = 0; i < 5; ++i) {
        const std::size_t semi = line.find(';');
        // A line with fewer than five fields ends up with a short row, which is dropped at the end
        // of the loop.
        if (semi == std::string_view::npos) break;
        std::string_view field = line.substr(0, semi);
        line.remove_prefix(semi + 1);
        UnicodeString col;
        while (!field.empty()) {
          if (field.front() == ' ') {
            // from_chars does not skip blanks, so the separators between code points are removed
            // here.
            field.remove_prefix(1);
            continue;
          }
          unsigned long c = 0;
          const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), c, 16);
          ASSERT_EQ(ec, std::errc()) << field;
          field.remove_prefix(static_cast<std::size_t>(end - field.data()));
          if (i == 0) {
            // The source column decides: one code point newer than Unicode 6.0 rules out the row,
            // since the tables know nothing of it.
            old = old && (*assigned_)[c];
            // Set even for a row that is then dropped, so the flags cover the whole of part 1.
            if (inPart1) (*part1_)[c] = true;  // part 1 lists single code points
          }
          col += Cps({static_cast<char32_t>(c)});
        }
        row.Cols.push_back(std::move(col));
      }
      if (row.Cols.size() == 5 && old) lines_->push_back(std::move(row));
    }
  }
  static void TearDownTestSuite() {
    delete lines_;
    delete assigned_;
    delete part1_;
  }
  static std::vector<TColumns>* lines_;
  static std::vector<bool>* assigned_;
  static std::vector<bool>* part1_;
};

std::vector<TColumns>* NormalizationTestFile::lines_ = nullptr;
std::vector<bool>* NormalizationTestFile::assigned_ = nullptr;
std::vector<bool>* NormalizationTestFile::part1_ = nullptr;

TEST_F(NormalizationTestFile, DecompositionFormsMatch) {
  // With no rows the loops below would pass without testing anything.
  ASSERT_GT(lines_->size(), 10000u);
  int failures = 0;
  for (const TColumns& row : *lines_) {
    const UnicodeString& nfd = row.Cols[2];
    const UnicodeString& nfkd = row.Cols[4];
    // The limit keeps a broken table from flooding the output with thousands of messages.
    for (int i = 0; i < 5 && failures < 20; ++i) {
      const UnicodeString& c = row.Cols[i];
      // NFD(c1) = NFD(c2) = NFD(c3) = c3, NFD(c4) = NFD(c5) = c5; NFKD of all is c5.
      const UnicodeString& wantD = i < 3 ? nfd : nfkd;
      if (NormalizeUnicode(c, nfD) != wantD) {
        ++failures;
        ADD_FAILURE() << "NFD(" << Hex(c) << ") = " << Hex(NormalizeUnicode(c, nfD)) << ", want " << Hex(wantD);
      }
      if (NormalizeUnicode(c, nfKD) != nfkd) {
        ++failures;
        ADD_FAILURE() << "NFKD(" << Hex(c) << ") = " << Hex(NormalizeUnicode(c, nfKD)) << ", want " << Hex(nfkd);
      }
    }
  }
}

// Composition never changes what the text means: decomposing the composed text again
// gives the decomposition of the source, which the file gives (c3 or c5, c5 for the
// compatibility forms).
TEST_F(NormalizationTestFile, CompositionKeepsCanonicalEquivalence) {
  int failures = 0;
  for (const TColumns& row : *lines_) {
    for (int i = 0; i < 5 && failures < 20; ++i) {
      const UnicodeString& c = row.Cols[i];
      const UnicodeString nfc = NormalizeUnicode(c, nfC);
      // The file's own composed columns are not compared, because our composition takes contiguous
      // sequences only and may rightly differ from them.
      if (NormalizeUnicode(nfc, nfD) != row.Cols[i < 3 ? 2 : 4]) {
        ++failures;
        ADD_FAILURE() << "NFC(" << Hex(c) << ") = " << Hex(nfc);
      }
      const UnicodeString nfkc = NormalizeUnicode(c, nfKC);
      if (NormalizeUnicode(nfkc, nfKD) != row.Cols[4]) {
        ++failures;
        ADD_FAILURE() << "NFKC(" << Hex(c) << ") = " << Hex(nfkc);
      }
    }
  }
}

// Every character that the file does not list stays as it is in every form. The two
// private-use planes hold nothing but private-use characters: their ends stand for them.
TEST_F(NormalizationTestFile, UnlistedCharactersStay) {
  int failures = 0;
  for (char32_t c = 0; c < 0x110000 && failures < 20; ++c) {
    // Left out are characters newer than the tables, those that part 1 lists, and surrogates,
    // which are no characters.
    if (!(*assigned_)[c] || (*part1_)[c] || (c >= 0xD800 && c <= 0xDFFF)) continue;
    // Leaves out 131,066 private-use code points, which would otherwise be normalized in four
    // forms each.
    if (c > 0xF0000 && c < 0x10FFFD && c != 0xFFFFD && c != 0x100000) continue;
    const UnicodeString s = Cps({c});
    for (Byte form : {nfC, nfD, nfKC, nfKD}) {
      if (NormalizeUnicode(s, form) != s) {
        ++failures;
        ADD_FAILURE() << "form " << int(form) << " of " << Hex(s) << " = " << Hex(NormalizeUnicode(s, form));
      }
    }
  }
}

// ---- The rule worked code point by code point ---------------------------------------------

// The normalization rule built from the table lookups alone, one code point at a time: full
// decomposition, canonical order by swapping neighbours, Hangul composition, then the
// window of the composition table. Normalization must give exactly this on any text,
// however it gets there.
std::u32string RuleDecompose(const std::u32string& in, bool compatibility) {
  std::u32string out;
  for (char32_t c : in) {
    // The result is appended without a further lookup, so a lookup has to return the full
    // decomposition, not just one step of it.
    const std::vector<char32_t> d = LookupDecomposition(c, compatibility);
    if (d.empty()) {
      out.push_back(c);
    } else {
      out.append(d.begin(), d.end());
    }
  }
  // An insertion sort by combining class: each mark moves left past marks of a higher class. In 61
  // 301 323 the last mark (220) passes 301 (230) and stops at the letter.
  for (std::size_t i = 1; i < out.size(); ++i) {
    for (std::size_t j = i; j > 0; --j) {
      const Byte right = LookupCombiningClass(out[j]);
      // A starter, class 0, neither moves nor is passed, since no class is below 0. Stopping at
      // equal classes keeps their order.
      if (right == 0 || right >= LookupCombiningClass(out[j - 1])) break;
      std::swap(out[j], out[j - 1]);
    }
  }
  return out;
}

std::u32string RuleCompose(const std::u32string& in) {
  std::u32string hangul;
  for (char32_t c : in) {
    if (!hangul.empty()) {
      const char32_t last = hangul.back();
      if (last >= 0x1100 && last <= 0x1112 && c >= 0x1161 && c <= 0x1175) {
        // A leading consonant and a vowel make a syllable: 0x1111 and 0x1171 give (17 * 21 + 16) *
        // 28 = 10444, so 0xD4CC. It stays at the back, ready for a trailing consonant.
        hangul.back() = 0xAC00 + ((last - 0x1100) * 21 + (c - 0x1161)) * 28;
        continue;
      }
      // A remainder of 0 means that the syllable has no trailing consonant yet. 0x11A7 is outside
      // the range because it would add 0. With 0x11B6, 0xD4CC becomes 0xD4CC + 15 = 0xD4DB.
      if (last >= 0xAC00 && last <= 0xD7A3 && (last - 0xAC00) % 28 == 0 && c >= 0x11A8 && c <= 0x11C2) {
        hangul.back() = last + (c - 0x11A7);
        continue;
      }
    }
    hangul.push_back(c);
  }
  std::u32string out;
  const std::size_t window = static_cast<std::size_t>(CompositionWindowSize());
  for (std::size_t pos = 0; pos < hangul.size();) {
    // Near the end fewer code points are left than the window holds.
    const std::size_t n = std::min(window, hangul.size() - pos);
    // The flag is false for nfKC as well: compatibility matters for its decomposition, not for its
    // composition.
    const TComposeResult r = ComposeAtWindow(std::span<const char32_t>(hangul.data() + pos, n), false);
    // Relies on Composite being the code point itself when nothing fits.
    out.push_back(r.Composite);
    pos += static_cast<std::size_t>(r.Consumed);
  }
  return out;
}

std::u32string ToCodePoints(const UnicodeString& s) {
  std::u32string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char32_t u = s[i];
    // Joins a high surrogate only with a low one right after it; any other surrogate passes as a
    // code point of its own. D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      out.push_back(0x10000 + ((u - 0xD800) << 10) + (s[i + 1] - 0xDC00));
      ++i;
    } else {
      out.push_back(u);
    }
  }
  return out;
}

UnicodeString FromCodePoints(const std::u32string& cps) {
  UnicodeString s;
  for (char32_t c : cps) s += Cps({c});
  return s;
}

UnicodeString RuleNormalize(const UnicodeString& s, Byte form) {
  const std::u32string cps = ToCodePoints(s);
  switch (form) {
    case nfD: return FromCodePoints(RuleDecompose(cps, false));
    case nfKD: return FromCodePoints(RuleDecompose(cps, true));
    case nfC: return FromCodePoints(RuleCompose(RuleDecompose(cps, false)));
    // Stands for nfKC, so only the four real forms may be passed in; nfNone would be composed too.
    default: return FromCodePoints(RuleCompose(RuleDecompose(cps, true)));
  }
}

// Seeded texts from characters that decompose, compose, reorder, start or continue Hangul
// syllables, lie beyond the BMP or are lone surrogates, mixed with plain letters: every
// form equals the rule, also for the texts cut into pieces.
TEST(Normalization, EqualsTheRuleOnMixedTexts) {
  const char32_t alphabet[] = {
      u'a', u'e', u'A', u'O', u'u', u'f', u'i', u' ', u'.', 0xA0, 0xE9, 0xC5, 0x1E08, 0x1EA6, 0x1EA1, 0x212B, 0x2126,
      0x3A9, 0x300, 0x301, 0x302, 0x308, 0x316, 0x323, 0x327, 0x344, 0x345, 0x3B1, 0x3B9, 0x1F00, 0x1F80, 0x0F71,
      0x0F72, 0x0F73, 0x0F75, 0x0F81, 0x0B47, 0x0B3E, 0x0B57, 0x0B4B, 0x09C7, 0x09BE, 0x1100, 0x1112, 0x1161, 0x1175,
      0x11A7, 0x11A8, 0x11C2, 0xAC00, 0xAC01, 0xD7A3, 0xFB01, 0x2122, 0x33A1, 0xFF21, 0x1D15E, 0x1D157, 0x1D165,
      0x1D16D, 0x11099, 0x110BA, 0x2F800, 0xFA6C, 0x1F600, 0xD800, 0xDC00, 0x3099, 0x304B, 0x30AB, 0x309A, 0x0CC6,
      0x0CC2, 0x0CD5, 0x0DD9, 0x0DCF, 0x0DCA, 0x1025, 0x102E, 0x4E00, 0x0416, 0x0306,
  };
  std::uint32_t seed = 12345;
  // Unsigned arithmetic wraps, which the generator relies on. The shift drops the low bits, as
  // they repeat after short periods.
  auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 8; };
  int failures = 0;
  // As many texts as fit in the time, at least the floor; every fourth a long one.
  for (fw::os::testing::TRoundBudget rounds(std::chrono::seconds(2), 400, 2000); rounds.Next() && failures < 10;) {
    UnicodeString text;
    // Three rounds in four take 0 to 11 characters, the fourth 0 to 199; empty texts are therefore
    // tested too.
    const std::size_t length = next() % (rounds.Round() % 4 != 3 ? 12 : 200);
    // 0xD800 followed by 0xDC00 makes a valid pair, U+10000. Both sides of the comparison read the
    // finished text, so they agree on that.
    for (std::size_t i = 0; i < length; ++i) text += Cps({alphabet[next() % std::size(alphabet)]});
    for (Byte form : {nfC, nfD, nfKC, nfKD}) {
      const UnicodeString want = RuleNormalize(text, form);
      if (NormalizeUnicode(text, form) != want) {
        ++failures;
        ADD_FAILURE() << "form " << int(form) << " of " << Hex(text) << " = " << Hex(NormalizeUnicode(text, form))
                      << ", want " << Hex(want);
      }
    }
    // Checks the direct entry point too, which has to match the nfKD form.
    if (DecomposeUnicode(text, true) != RuleNormalize(text, nfKD)) {
      ++failures;
      ADD_FAILURE() << "DecomposeUnicode of " << Hex(text);
    }
  }
}

}  // namespace
}  // namespace wexkit
