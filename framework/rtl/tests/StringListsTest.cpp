/*
 * Exercises TStringList through its public calls and mostly compares the resulting lines as one
 * vector, so a wrong count, order or text shows in a single check. The tests share no state:
 * lists, streams and counters are built anew in each. Small helpers build a list, turn a raised
 * list error into its message, count living objects and copy out a stream's bytes. The encoding
 * test also depends on the system code page being 1252, and the file test works in a temporary
 * directory.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/os/tests/TempDir.h"
#include "framework/rtl/tests/LinesOf.h"
#include "framework/rtl/StringLists.h"

using namespace fw;

namespace {

using fw::testing_support::Lines;

// The caller owns the returned list. It is unsorted, so the lines keep the order given, duplicates
// included.
TStringList* Make(std::initializer_list<const char16_t*> lines) {
  auto* l = new TStringList;
  for (const char16_t* s : lines) l->Add(s);
  return l;
}

// Catches EStringListError alone; any other exception escapes and fails the test. A call that
// raises nothing gives "(no error)", which matches none of the expected messages.
UnicodeString ListErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EStringListError& e) {
    return e.Message();
  }
  return u"(no error)";
}

// Makes ownership visible: the counter goes up on construction and down on destruction, so it
// tells whether a list has freed its objects. The counter is held by reference and must outlive
// the object.
class Counted : public TObject {
 public:
  explicit Counted(int& alive) : alive_(alive) { ++alive_; }
  ~Counted() override { --alive_; }

 private:
  int& alive_;
};

// Passes the size explicitly because UTF-16 text contains zero bytes, at which a plain C string
// would end. The stream's position plays no part.
std::string Bytes(TMemoryStream& m) {
  return std::string(static_cast<const char*>(m.Memory()), static_cast<size_t>(m.GetSize()));
}

}  // namespace

TEST(StringList, GermanErrorTexts) {
  TStringList l;
  l.Add(u"a");
  // With one line in the list the highest valid index is 0. The message quotes the index that was
  // asked for, not the limit.
  EXPECT_EQ(ListErrorOf([&] { l.Get(1); }), u"Listenindex überschreitet das Maximum (1)");
  EXPECT_EQ(ListErrorOf([&] { l.Delete(-1); }), u"Listenindex überschreitet das Maximum (-1)");
  EXPECT_EQ(ListErrorOf([&] { l.Insert(3, u"x"); }), u"Listenindex überschreitet das Maximum (3)");
  EXPECT_EQ(ListErrorOf([&] { l.GetObject(2); }), u"Listenindex überschreitet das Maximum (2)");
  // From here the sort order decides where a line goes, so Insert and Put are refused even for
  // index 0, which is otherwise valid.
  l.SetSorted(true);
  EXPECT_EQ(ListErrorOf([&] { l.Insert(0, u"x"); }), u"Operation für sortierte Listen nicht zulässig");
  EXPECT_EQ(ListErrorOf([&] { l.Put(0, u"x"); }), u"Operation für sortierte Listen nicht zulässig");
  l.Duplicates = TDuplicates::dupError;
  // "A" counts as a duplicate of "a" because the comparison ignores case by default. The refused
  // calls leave the list as it was, as the next check shows.
  EXPECT_EQ(ListErrorOf([&] { l.Add(u"A"); }), u"In der Stringliste sind Duplikate nicht erlaubt");
  EXPECT_EQ(Lines(l), (std::vector<UnicodeString>{u"a"}));
}

TEST(StringList, SortedFindAndDuplicates) {
  TStringList l;
  l.SetSorted(true);
  for (const char16_t* s : {u"pear", u"Apple", u"fig", u"banana", u"apple"}) l.Add(s);
  // dupIgnore: the second "apple" (case-insensitive) was not added.
  EXPECT_EQ(Lines(l), (std::vector<UnicodeString>{u"Apple", u"banana", u"fig", u"pear"}));
  int index = -1;
  EXPECT_TRUE(l.Find(u"FIG", index));
  EXPECT_EQ(index, 2);
  // A failed Find still sets the index: banana is at 1 and fig at 2, so cherry would go in at 2.
  EXPECT_FALSE(l.Find(u"cherry", index));
  EXPECT_EQ(index, 2);  // where it would go
  EXPECT_EQ(l.IndexOf(u"PEAR"), 3);
  EXPECT_EQ(l.IndexOf(u"kiwi"), -1);
  EXPECT_EQ(l.Add(u"BANANA"), 1);  // ignored: the existing index

  TStringList d;
  d.Duplicates = TDuplicates::dupAccept;
  d.SetSorted(true);
  for (const char16_t* s : {u"b", u"a", u"B", u"c", u"b"}) d.Add(s);
  EXPECT_EQ(d.Count(), 5);
  // The order is a at 0, the three spellings of b at 1 to 3 and c at 4. Find has to give the
  // lowest index of an equal run, not just any match.
  EXPECT_TRUE(d.Find(u"b", index));
  EXPECT_EQ(index, 1);  // the first of the three
  EXPECT_EQ(d.IndexOf(u"c"), 4);

  // Case-sensitive: "B" and "b" are different strings; switching re-sorts.
  TStringList c;
  c.SetCaseSensitive(true);
  c.SetSorted(true);
  c.Add(u"b");
  c.Add(u"B");
  EXPECT_EQ(c.Count(), 2);
  // The test leaves open which of the two cases sorts first; it asks only that both are found, at
  // different places.
  EXPECT_GE(c.IndexOf(u"B"), 0);
  EXPECT_GE(c.IndexOf(u"b"), 0);
  EXPECT_NE(c.IndexOf(u"B"), c.IndexOf(u"b"));
  c.SetCaseSensitive(false);
  // Either line now matches, so the index is not checked.
  EXPECT_TRUE(c.Find(u"b", index));
}

TEST(StringList, SortingAnUnsortedList) {
  std::unique_ptr<TStringList> l(Make({u"d", u"b", u"a", u"c", u"b"}));
  l->Sort();
  EXPECT_EQ(Lines(*l), (std::vector<UnicodeString>{u"a", u"b", u"b", u"c", u"d"}));
  // The callback receives two indexes, not two strings, and looks the lines up in the list.
  // Negating the comparison gives descending order.
  l->CustomSort([](TStringList& list, int i, int j) { return -list.CompareStrings(list[i], list[j]); });
  EXPECT_EQ(Lines(*l), (std::vector<UnicodeString>{u"d", u"c", u"b", u"b", u"a"}));
  l->CustomSort([](TStringList&, int, int) { return 1; });  // no order: must stay in bounds
  EXPECT_EQ(l->Count(), 5);
}

TEST(StringList, TextRoundTrip) {
  TStringList l;
  // CR LF, a lone LF and a lone CR each end a line. The two CRs after "three" therefore enclose an
  // empty line, while the line end after "five" adds none.
  l.SetText(u"one\r\ntwo\nthree\r\rfive\r\n");
  EXPECT_EQ(Lines(l), (std::vector<UnicodeString>{u"one", u"two", u"three", u"", u"five"}));
  // Writing ends every line with CR LF, so mixed line ends come back uniform and a last line
  // without one gains it.
  EXPECT_EQ(l.Text(), u"one\r\ntwo\r\nthree\r\n\r\nfive\r\n");
  l.SetText(u"");
  EXPECT_EQ(l.Count(), 0);
  // A lone line end means one empty line, unlike the empty text above, which means no lines.
  l.SetText(u"\r\n");
  EXPECT_EQ(Lines(l), (std::vector<UnicodeString>{u""}));
  l.SetText(u"last");
  EXPECT_EQ(l.Text(), u"last\r\n");
}

// A list that sees every line taken, as a class built on the list may.
class TakingList : public TStringList {
 public:
  std::vector<UnicodeString> taken;

 protected:
  // Records the line before passing it on. SetText has to come through this override for every
  // line, or a derived class would miss some.
  void InsertItem(int index, const UnicodeString& s, TObject* object) override {
    taken.push_back(s);
    TStringList::InsertItem(index, s, object);
  }
};

TEST(StringList, TextReplacesTheLinesAlikeForEveryKindOfList) {
  struct Case {
    const char16_t* text;
    std::vector<UnicodeString> lines;  // as an unsorted list keeps them
    std::vector<UnicodeString> sorted;  // as a sorted list that ignores duplicates keeps them
  };
  const std::vector<Case> cases = {
      {u"", {}, {}},
      {u"b", {u"b"}, {u"b"}},
      {u"b\r\na\nb\r\rc", {u"b", u"a", u"b", u"", u"c"}, {u"", u"a", u"b", u"c"}},
      {u"\n\n", {u"", u""}, {u""}},
      {u"a longer line than fits in place\r\nshort\r\n", {u"a longer line than fits in place", u"short"},
       {u"a longer line than fits in place", u"short"}},
      {u"\r\r\nx", {u"", u"", u"x"}, {u"", u"x"}},
  };
  for (const Case& c : cases) {
    // Narrows each UTF-16 unit to a char for the trace, which loses nothing because the texts in
    // the table are ASCII.
    SCOPED_TRACE(std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text)));
    // The lines before are dropped (and freed when owned), the events come once around.
    int alive = 0;
    // The argument makes the list own its objects, so replacing the text must bring the counter
    // back to 0.
    TStringList plain(true);
    plain.AddObject(u"old", new Counted(alive));
    std::vector<std::string> log;
    plain.OnChanging = [&](TObject*) { log.push_back("changing"); };
    plain.OnChange = [&](TObject*) { log.push_back("change"); };
    plain.SetText(c.text);
    EXPECT_EQ(Lines(plain), c.lines);
    EXPECT_EQ(alive, 0);
    EXPECT_EQ(log, (std::vector<std::string>{"changing", "change"}));
    for (int i = 0; i < plain.Count(); ++i) EXPECT_EQ(plain.Objects(i), nullptr);
    plain.Add(u"after");  // the list goes on growing as before
    EXPECT_EQ(plain[plain.Count() - 1], u"after");

    TakingList taking;
    taking.Add(u"old");
    // Forgets "old", so that the record holds just the lines SetText hands over.
    taking.taken.clear();
    taking.SetText(c.text);
    EXPECT_EQ(Lines(taking), c.lines);
    EXPECT_EQ(taking.taken, c.lines);

    // A sorted list places and filters the same lines: two empty lines from "\n\n" become one, and
    // "old" must not survive among them.
    TStringList sorted;
    sorted.SetSorted(true);
    sorted.Add(u"old");
    sorted.SetText(c.text);
    EXPECT_EQ(Lines(sorted), c.sorted);
  }
}

TEST(StringList, CommaAndDelimitedTextQuotingRoundTrip) {
  const std::vector<std::vector<UnicodeString>> cases = {
      {u"a", u"b", u"c"},
      {u"with space", u"with,comma", u"with\"quote", u"", u"tab\there"},
      {u""},
      {u"", u""},
      {u" lead", u"trail ", u"\u00e4\u00f6\u00fc"},
  };
  for (const auto& lines : cases) {
    TStringList a, b;
    for (const auto& s : lines) a.Add(s);
    // Lines with blanks, commas, quotes, tabs or nothing in them must survive writing and reading
    // unchanged.
    b.SetCommaText(a.CommaText());
    EXPECT_EQ(Lines(b), lines) << ToUtf8(a.CommaText());
  }
  TStringList a;
  a.Add(u"x y");
  a.Add(u"z");
  a.Add(u"say \"hi\"");
  // The blank in "x y" forces quotes, z needs none, and quotes inside a quoted line are doubled.
  EXPECT_EQ(a.CommaText(), u"\"x y\",z,\"say \"\"hi\"\"\"");
  a.Clear();
  // A lone empty line is written as a pair of quotes; written as nothing, it would look the same
  // as an empty list.
  a.Add(u"");
  EXPECT_EQ(a.CommaText(), u"\"\"");

  // Reading: blanks separate and are skipped unless the delimiter is strict.
  TStringList r;
  // The bare blanks separate a from b, the quoted part keeps its comma and blank, and the comma
  // after e opens one more, empty line.
  r.SetCommaText(u" a b , \"c, d\" ,e,");
  EXPECT_EQ(Lines(r), (std::vector<UnicodeString>{u"a", u"b", u"c, d", u"e", u""}));
  r.Delimiter = u';';
  r.QuoteChar = u'\'';
  r.StrictDelimiter = true;
  // With a strict delimiter only the semicolon separates, so "a b" stays one line, and the two
  // semicolons in a row enclose an empty one.
  r.SetDelimitedText(u"a b;'c;d';;e");
  EXPECT_EQ(Lines(r), (std::vector<UnicodeString>{u"a b", u"c;d", u"", u"e"}));
  EXPECT_EQ(r.DelimitedText(), u"a b;'c;d';;e");
  // CommaText ignores the list's own delimiter settings.
  EXPECT_EQ(r.CommaText(), u"\"a b\",c;d,,e");
}

TEST(StringList, NamesAndValues) {
  std::unique_ptr<TStringList> l(Make({u"Key=Value", u"noseparator", u"Empty=", u"a=b=c"}));
  EXPECT_EQ(l->Names(0), u"Key");
  // A line without "=" has no name, so Names gives an empty string and IndexOfName cannot find it.
  EXPECT_EQ(l->Names(1), u"");
  EXPECT_EQ(l->Values(u"key"), u"Value");
  // The first "=" divides name and value; later ones belong to the value, so "a=b=c" gives "b=c".
  EXPECT_EQ(l->Values(u"a"), u"b=c");
  EXPECT_EQ(l->Values(u"missing"), u"");
  EXPECT_EQ(l->IndexOfName(u"EMPTY"), 2);
  EXPECT_EQ(l->IndexOfName(u"noseparator"), -1);
  EXPECT_EQ(l->ValueFromIndex(1), u"");
  EXPECT_EQ(l->ValueFromIndex(3), u"b=c");
  // An existing name keeps its place and gets the new value; an unknown name is appended as a new
  // line.
  l->SetValue(u"Key", u"New");
  l->SetValue(u"Added", u"1");
  l->SetValue(u"a", u"");  // deletes the line
  EXPECT_EQ(Lines(*l), (std::vector<UnicodeString>{u"Key=New", u"noseparator", u"Empty=", u"Added=1"}));
  l->SetValueFromIndex(2, u"full");
  EXPECT_EQ(l->Get(2), u"Empty=full");
}

TEST(StringList, ObjectsAndOwnership) {
  int alive = 0;
  {
    TStringList l(true);
    l.AddObject(u"a", new Counted(alive));
    l.AddObject(u"b", new Counted(alive));
    l.AddObject(u"c", new Counted(alive));
    // A line may carry no object: four lines, three living objects.
    l.AddObject(u"d", nullptr);
    EXPECT_EQ(alive, 3);
    l.Delete(0);
    EXPECT_EQ(alive, 2);
    TObject* moved = l.Objects(0);
    // Takes b, c, d to c, d, b. The object travels with its line, so moving must not free it as
    // deleting does. The exchange below then gives d, c, b.
    l.Move(0, 2);  // keeps the object
    EXPECT_EQ(alive, 2);
    EXPECT_EQ(l.Objects(2), moved);
    EXPECT_EQ(l.IndexOfObject(moved), 2);
    l.Exchange(0, 1);
    EXPECT_EQ(Lines(l), (std::vector<UnicodeString>{u"d", u"c", u"b"}));
    // Leaves three owned objects in the list, which its destructor has to free at the end of this
    // block.
    l.AddObject(u"e", new Counted(alive));
  }
  EXPECT_EQ(alive, 0);
  TStringList plain;
  Counted* c = new Counted(alive);
  plain.AddObject(u"x", c);
  plain.Clear();
  EXPECT_EQ(alive, 1);  // not owned
  delete c;
}

TEST(StringList, ChangeEventsAndUpdates) {
  TStringList l;
  std::vector<std::string> log;
  l.OnChanging = [&](TObject* sender) {
    EXPECT_EQ(sender, &l);
    log.push_back("changing");
  };
  l.OnChange = [&](TObject*) { log.push_back("change"); };
  l.Add(u"a");
  EXPECT_EQ(log, (std::vector<std::string>{"changing", "change"}));
  log.clear();
  // Updates nest: the first change inside raises OnChanging at most once, and OnChange waits until
  // the outer EndUpdate, however many lines changed between.
  l.BeginUpdate();
  l.BeginUpdate();
  l.Add(u"b");
  l.Delete(0);
  l.EndUpdate();
  EXPECT_EQ(log, (std::vector<std::string>{"changing"}));
  l.EndUpdate();
  EXPECT_EQ(log, (std::vector<std::string>{"changing", "change"}));
  log.clear();
  l.SetText(u"x\r\ny\r\nz");
  EXPECT_EQ(log, (std::vector<std::string>{"changing", "change"}));
  l.EndUpdate();  // one too many: ignored
  EXPECT_EQ(l.UpdateCount(), 0);
}

TEST(StringList, AssignAndAddStrings) {
  TStringList src;
  src.Duplicates = TDuplicates::dupAccept;
  src.SetSorted(true);
  src.Add(u"b");
  src.Add(u"a");
  src.Add(u"b");
  src.Delimiter = u';';
  TStringList dst;
  dst.SetSorted(true);  // dupIgnore: would drop the second "b" if it took them one by one
  dst.Add(u"old");
  dst.Assign(&src);
  EXPECT_EQ(Lines(dst), (std::vector<UnicodeString>{u"a", u"b", u"b"}));
  EXPECT_TRUE(dst.Sorted());
  EXPECT_EQ(dst.Duplicates, TDuplicates::dupAccept);
  EXPECT_EQ(dst.Delimiter, u';');
  EXPECT_TRUE(dst.Equals(src));
  // Assigning a list to itself must keep its lines, which clearing the target before reading the
  // source would lose.
  dst.Assign(&dst);
  EXPECT_EQ(dst.Count(), 3);
  TStringList u;
  u.Add(u"x");
  // Source and target are the same list, which grows while it is read. The lines are to be doubled
  // once, not followed without end.
  u.AddStrings(u);
  EXPECT_EQ(Lines(u), (std::vector<UnicodeString>{u"x", u"x"}));
  EXPECT_THROW(u.Assign(nullptr), EConvertError);
}

TEST(StringList, StreamsInEveryEncoding) {
  TStringList l;
  l.Add(u"C:\\");
  l.Add(u"\u00e4\u20ac");
  struct Case { TTextEncoding encoding; bool bom; std::string prefix; };
  // The literal is split after the mark because C is a hex digit and would be read as part of the
  // escape. The length is given since the text holds zero bytes: 2 for the mark and 6 for three
  // UTF-16 units.
  const Case cases[] = {
      {TTextEncoding::Unicode, true, std::string("\xFF\xFE" "C\0:\0\\\0", 8)},
      {TTextEncoding::BigEndianUnicode, true, std::string("\xFE\xFF\0C\0:\0\\", 8)},
      {TTextEncoding::UTF8, true, "\xEF\xBB\xBF" "C:\\\r\n\xC3\xA4\xE2\x82\xAC\r\n"},
      {TTextEncoding::UTF8, false, "C:\\\r\n\xC3\xA4"},
  };
  for (const auto& c : cases) {
    TMemoryStream m;
    l.WriteBOM = c.bom;
    l.SaveToStream(m, c.encoding);
    EXPECT_EQ(Bytes(m).substr(0, c.prefix.size()), c.prefix);
    m.SetPosition(0);
    TStringList r;
    // A mark lets the load detect the encoding by itself; without one the caller has to name it.
    if (c.bom) {
      r.LoadFromStream(m);
      EXPECT_EQ(r.Encoding(), c.encoding);
    } else {
      r.LoadFromStream(m, c.encoding);
    }
    EXPECT_EQ(Lines(r), Lines(l));
  }
  // Without a mark: the system's 8-bit code page, here 1252 (natively always; under Wine
  // in the English locale that cmake/wine-run.sh pins).
  ASSERT_EQ(os::GetAnsiCodePage(), 1252u) << "this test needs the system code page 1252";
  TMemoryStream m;
  m.WriteBuffer("A\xE4\r\nB", 5);
  m.SetPosition(1);  // from the current position on
  TStringList r;
  r.LoadFromStream(m);
  EXPECT_EQ(r.Encoding(), TTextEncoding::Default);
  EXPECT_EQ(Lines(r), (std::vector<UnicodeString>{u"\u00e4", u"B"}));
  // Saving without an explicit encoding uses the one loaded.
  TStringList u16;
  TMemoryStream in;
  in.WriteBuffer("\xFF\xFE" "x\0", 4);
  in.SetPosition(0);
  u16.LoadFromStream(in);
  TMemoryStream out;
  u16.SaveToStream(out);
  // Two bytes of mark, two for x and four for CR LF make 8.
  EXPECT_EQ(Bytes(out), std::string("\xFF\xFE" "x\0\r\0\n\0", 8));
}

TEST(StringList, FilesThroughFileStreams) {
  fw::os::testing::TempDir dir;
  const UnicodeString path = dir / u"list.txt";
  TStringList l;
  l.Add(u"HKEY_CURRENT_USER");
  // The Greek letter does not exist in code page 1252, so it would be lost if either step fell
  // back to that.
  l.Add(u"\u03a9");
  l.SaveToFile(path, TTextEncoding::Unicode);
  TStringList r;
  r.LoadFromFile(path);
  EXPECT_EQ(r.Encoding(), TTextEncoding::Unicode);
  EXPECT_EQ(Lines(r), Lines(l));
  r.Add(u"more");
  r.SaveToFile(path);  // in the encoding it was loaded with
  TStringList again;
  again.LoadFromFile(path, TTextEncoding::Unicode);
  EXPECT_EQ(again.Count(), 3);
  EXPECT_THROW(again.LoadFromFile(dir / u"missing.txt"), EFOpenError);
}
