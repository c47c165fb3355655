/*
 * Pins down the containers and text helpers of the logging library: hashes, string list, string
 * builder, path splitting and field splitting. Besides results, the tests fix internal figures
 * such as bucket counts and capacities, so a change of growth policy shows up here even when
 * look-ups still work. Each test builds its own objects and none depends on another having run.
 */
#include <gtest/gtest.h>

#include <iterator>
#include <set>
#include <vector>

#include "framework/rtl/SysUtils.h"
#include "logging/VistrelUtils.h"

namespace vistrel {
namespace {

// The second Put replaces the value under the first key. Equal hashes for both spellings are part
// of this, since keys in different buckets would not be compared. A missing key reads as an empty
// string.
TEST(VistrelHash, KeysAreCaseInsensitive) {
  TVistrelStringHash h;
  h.Put(u"Level", u"debug");
  h.Put(u"level", u"error");
  EXPECT_EQ(h.Count(), 1u);
  EXPECT_EQ(h.Get(u"LEVEL"), u"error");
  EXPECT_EQ(h.Get(u"missing"), u"");
  EXPECT_EQ(HashKey(u"Level"), HashKey(u"level"));
}

TEST(VistrelHash, HashIsDjb2OverLowerCase) {
  // 5381 * 33 + 'a' = 177670; * 33 + 'b' = 5863208.
  EXPECT_EQ(HashKey(u""), 5381u);
  // Upper case in, the hash of "ab" out: folding happens before the characters are mixed in.
  EXPECT_EQ(HashKey(u"AB"), 5863208u);
}

// Growth depends on buckets in use, not on items. With 7 buckets the limit is 7 * 0.75 = 5.25, so
// five used buckets stay below it and the sixth makes the table grow to 17.
TEST(VistrelHash, GrowsWhenSixthBucketIsUsed) {
  TVistrelStringHash h;
  ASSERT_EQ(h.BucketCount(), 7u);
  // Find keys landing in distinct buckets of 7, and one that shares a bucket.
  std::vector<UnicodeString> distinct;
  UnicodeString sharing;
  std::vector<bool> used(7, false);
  // Runs until there are six keys in six different buckets and one more that falls into the bucket
  // of distinct[0]. That key is among the first five put in, so the sharing key opens no new
  // bucket.
  for (int i = 0; distinct.size() < 6 || sharing.empty(); ++i) {
    UnicodeString key = u"k" + fw::U(std::to_string(i));
    std::size_t b = HashKey(key) % 7;
    if (!used[b] && distinct.size() < 6) {
      used[b] = true;
      distinct.push_back(key);
    } else if (used[b] && sharing.empty() && !distinct.empty() && HashKey(distinct[0]) % 7 == b) {
      sharing = key;
    }
  }
  for (int i = 0; i < 5; ++i) h.Put(distinct[i], u"x");
  h.Put(sharing, u"x");  // shares a bucket: does not count
  EXPECT_EQ(h.BucketCount(), 7u);
  EXPECT_EQ(h.UsedBuckets(), 5u);
  // The seventh item but the sixth bucket. The look-ups below check that the items are still found
  // after moving to the larger table.
  h.Put(distinct[5], u"x");
  EXPECT_EQ(h.BucketCount(), 17u);
  EXPECT_EQ(h.Count(), 7u);
  for (auto& k : distinct) EXPECT_TRUE(h.Contains(k));
  EXPECT_TRUE(h.Contains(sharing));
}

TEST(VistrelHash, GrowsThroughThePrimeSeries) {
  TVistrelIntegerHash h;
  // Each size is a prime a little above twice the one before.
  const std::set<std::size_t> primes = {7, 17, 37, 79, 163, 331, 673, 1361, 2729, 5471, 10949, 21911, 43853, 87719};
  std::size_t last = h.BucketCount();
  for (int i = 0; i < 20000; ++i) {
    h.Put(u"key" + fw::U(std::to_string(i)), i);
    if (h.BucketCount() != last) {
      EXPECT_TRUE(primes.count(h.BucketCount())) << h.BucketCount();
      EXPECT_GT(h.BucketCount(), last);
      last = h.BucketCount();
    }
    // Checked after every Put, so growth has to happen within the call that reaches the limit.
    EXPECT_LT(static_cast<float>(h.UsedBuckets()), static_cast<float>(h.BucketCount()) * 0.75f);
  }
  EXPECT_EQ(h.Count(), 20000u);
  // Looks up in another case, after the table has grown several times.
  EXPECT_EQ(h.Get(u"KEY19999"), 19999);
}

TEST(VistrelHash, IterationVisitsEveryItemOnce) {
  TVistrelStringHash h;
  for (int i = 0; i < 50; ++i) h.Put(u"k" + fw::U(std::to_string(i)), fw::U(std::to_string(i)));
  h.ResetIterator();
  std::set<UnicodeString> seen;
  while (h.Next()) {
    // Each value is the number in its key, so a key paired with the wrong value is noticed.
    EXPECT_EQ(u"k" + h.CurrentValue(), h.CurrentKey());
    seen.insert(h.CurrentKey());
  }
  EXPECT_EQ(seen.size(), 50u);
  h.Clear();
  EXPECT_EQ(h.Count(), 0u);
  // A cleared hash can still be iterated: the first Next already returns false.
  h.ResetIterator();
  EXPECT_FALSE(h.Next());
}

// Adds one to an outside counter when destroyed. The counter must outlive the object.
struct Counted {
  explicit Counted(int* c) : count(c) {}
  ~Counted() { ++*count; }
  int* count;
};

// Putting "A" replaces "a" and frees the first object; the end of the scope frees the remaining
// two, which makes 3. The hash made with false must leave its object alone: kept lives on the
// stack, and deleting it would be undefined behaviour.
TEST(VistrelHash, OwningObjectHashFreesReplacedAndClearedObjects) {
  int freed = 0;
  {
    TVistrelObjectHash<Counted> h(true);
    h.Put(u"a", new Counted(&freed));
    h.Put(u"A", new Counted(&freed));
    EXPECT_EQ(freed, 1);
    h.Put(u"b", new Counted(&freed));
  }
  EXPECT_EQ(freed, 3);
  Counted kept(&freed);
  {
    TVistrelObjectHash<Counted> h(false);
    h.Put(u"a", &kept);
    EXPECT_EQ(h.Get(u"a"), &kept);
  }
  EXPECT_EQ(freed, 3);
}

// Capacity goes from 0 to 4 with the first item and to 8 with the fifth. Of six items the second
// is deleted, so "z" moves from index 5 to 4, and 5, now equal to Count, is the first index past
// the end.
TEST(VistrelStringList, AddGetDeleteAndBounds) {
  TVistrelStringList l;
  EXPECT_EQ(l.Capacity(), 0);
  l.Add(u"a");
  EXPECT_EQ(l.Capacity(), 4);
  for (int i = 0; i < 4; ++i) l.Add(u"x");
  EXPECT_EQ(l.Capacity(), 8);
  l.Add(u"z");
  l.Delete(1);
  EXPECT_EQ(l.Count(), 5);
  EXPECT_EQ(l.Get(4), u"z");
  for (int bad : {-1, 5}) {
    try {
      l.Get(bad);
      FAIL();
    } catch (const EVistrelError& e) {
      EXPECT_EQ(e.Message(), u"Index out of bounds");
    }
    EXPECT_THROW(l.Delete(bad), EVistrelError);
  }
}

// Plain comparison of code units puts capitals (from 0x41) before small letters (from 0x61) and
// U+00E9 after both, and a prefix before its longer forms. A sort by language rules would order
// these differently. Sorting an empty list must do nothing.
TEST(VistrelStringList, SortsByCodeUnits) {
  TVistrelStringList empty;
  empty.Sort();
  TVistrelStringList l;
  for (auto s : {u"b", u"a", u"B", u"log-1a", u"log-1", u"log-1aa", u"\u00e9", u"A"}) l.Add(s);
  l.Sort();
  std::vector<UnicodeString> got;
  for (int i = 0; i < l.Count(); ++i) got.push_back(l.Get(i));
  EXPECT_EQ(got, (std::vector<UnicodeString>{u"A", u"B", u"a", u"b", u"log-1", u"log-1a", u"log-1aa", u"\u00e9"}));
}

// Sorted input is the worst case for a quicksort that takes its pivot from one end: the recursion
// would go about 20000 levels deep. The leading zeros make text order the same as number order.
TEST(VistrelStringList, SortsLargeSortedInputWithoutDeepRecursion) {
  TVistrelStringList l;
  for (int i = 0; i < 20000; ++i) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08d", i);
    l.Add(fw::U(buf));
  }
  l.Sort();
  EXPECT_EQ(l.Get(0), u"00000000");
  EXPECT_EQ(l.Get(19999), u"00019999");
}

// Adding 300 characters to 4 needs 304, so 256 doubles to 512. Reset keeps a buffer of that size,
// but after a text of 1048576 characters it returns to the 256 given at construction.
TEST(VistrelStringBuilder, GrowsAndShrinksBackAfterHugeUse) {
  TVistrelStringBuilder b(256);
  b.Append(u"abc");
  b.Append(u'd');
  EXPECT_EQ(b.Text(), u"abcd");
  b.Append(UnicodeString(300, u'x'));
  EXPECT_EQ(b.Capacity(), 512u);
  b.Reset();
  EXPECT_EQ(b.Capacity(), 512u);
  b.Append(UnicodeString(1048576, u'y'));
  EXPECT_GT(b.Capacity(), 1048575u);
  b.Reset();
  EXPECT_EQ(b.Capacity(), 256u);
  EXPECT_EQ(b.Length(), 0u);
}

// Folder, name and extension of a path: "\\" and ":" delimit; "/" is part of a name on
// Windows and delimits only where it is the platform's own separator.
TEST(VistrelNames, PathsSplitAtBackslashAndColon) {
  struct Case {
    const char16_t* Path;
    const char16_t* Folder;
    const char16_t* Name;
    const char16_t* Ext;
  };
  // The extension runs from the last dot of the name, so "log.a.b" gives ".b", while a dot in a
  // folder, as in "my.logs", does not count.
  const Case common[] = {
      {u"C:\\logs\\log.vtl", u"C:\\logs\\", u"log.vtl", u".vtl"},
      {u"C:log.a.b", u"C:", u"log.a.b", u".b"},
      {u"\\\\server\\share\\x", u"\\\\server\\share\\", u"x", u""},
      {u"C:\\my.logs\\log", u"C:\\my.logs\\", u"log", u""},
      {u"plain", u"", u"plain", u""},
      {u"", u"", u"", u""},
      {u"dir\\", u"dir\\", u"", u""},
  };
#ifdef _WIN32
  // Here "/" belongs to the name, so the last dot of "a.b/c" gives the extension ".b/c".
  const Case slashes[] = {
      {u"C:\\logs/log.vtl", u"C:\\", u"logs/log.vtl", u".vtl"},
      {u"logs/log", u"", u"logs/log", u""},
      {u"C:\\a.b/c", u"C:\\", u"a.b/c", u".b/c"},
      {u"D:/x/y.txt", u"D:", u"/x/y.txt", u".txt"},
  };
#else
  const Case slashes[] = {
      {u"C:\\logs/log.vtl", u"C:\\logs/", u"log.vtl", u".vtl"},
      {u"logs/log", u"logs/", u"log", u""},
      {u"C:\\a.b/c", u"C:\\a.b/", u"c", u""},
      {u"/var/log/y.txt", u"/var/log/", u"y.txt", u".txt"},
  };
#endif
  std::vector<Case> cases(std::begin(common), std::end(common));
  cases.insert(cases.end(), std::begin(slashes), std::end(slashes));
  for (const Case& c : cases) {
    SCOPED_TRACE(fw::ToUtf8(c.Path));
    EXPECT_EQ(ExtractFilePath(c.Path), c.Folder);
    EXPECT_EQ(ExtractFileName(c.Path), c.Name);
    EXPECT_EQ(ExtractFileExt(c.Path), c.Ext);
    // Stem and extension together must give back the whole path, with nothing lost or doubled at
    // the cut.
    EXPECT_EQ(ExtractFileStem(c.Path) + ExtractFileExt(c.Path), c.Path);
  }
}

// The stem is the path without its extension, not the bare file name: the folder stays, and one
// extension is removed, so "log.a.b" becomes "log.a".
TEST(VistrelNames, StemKeepsTheFolder) {
  EXPECT_EQ(ExtractFileStem(u"C:\\logs\\log.vtl"), u"C:\\logs\\log");
  EXPECT_EQ(ExtractFileStem(u"C:\\my.logs\\log"), u"C:\\my.logs\\log");
  EXPECT_EQ(ExtractFileStem(u"log.a.b"), u"log.a");
  EXPECT_EQ(ExtractFileStem(u"plain"), u"plain");
}

// Three separators make four fields: the doubled one gives an empty field in the middle and the
// trailing one an empty field at the end.
TEST(VistrelText, SplitKeepsEmptyFields) {
  TVistrelStringList l;
  SplitString(u"a--b-", u'-', l);
  ASSERT_EQ(l.Count(), 4);
  EXPECT_EQ(l.Get(0), u"a");
  EXPECT_EQ(l.Get(1), u"");
  EXPECT_EQ(l.Get(2), u"b");
  EXPECT_EQ(l.Get(3), u"");
}

}  // namespace
}  // namespace vistrel
