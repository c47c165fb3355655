// The Unicode string list: normalized storage, locale searches, text and file forms.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/os/Os.h"
#include "framework/os/tests/TempDir.h"
#include "framework/rtl/FileStreams.h"
#include "framework/rtl/StringLists.h"
#include "framework/rtl/Streams.h"
#include "utility/WexkitUnicode.h"

namespace wexkit {
namespace {

// Copies the list out through Get, so a whole list can be compared with one expected vector and a
// wrong count shows up as well as a wrong string.
std::vector<UnicodeString> Lines(const TWideStrings& list) {
  std::vector<UnicodeString> lines;
  for (int i = 0; i < list.Count(); ++i) lines.push_back(list.Get(i));
  return lines;
}

// Takes the stream's content from its first byte whatever the current position is. The explicit
// size keeps zero bytes, which UTF-16 text is full of.
std::string Bytes(fw::TMemoryStream& stream) {
  return std::string(static_cast<const char*>(stream.Memory()), static_cast<std::size_t>(stream.GetSize()));
}

// Feeds the bytes through LoadFromStream, so the detection of the byte order mark is part of what
// a test sees. A literal with zero bytes must be passed as a std::string with its length, or it
// ends at the first zero.
void Load(TWideStrings& list, const std::string& bytes) {
  fw::TMemoryStream stream;
  stream.WriteBuffer(bytes.data(), static_cast<fw::Int64>(bytes.size()));
  // Writing leaves the position behind the last byte; the rewind puts the whole content ahead of
  // the reader.
  stream.SetPosition(0);
  list.LoadFromStream(stream);
}

std::string Save(TWideStrings& list, bool withBOM = true) {
  fw::TMemoryStream stream;
  list.SaveToStream(stream, withBOM);
  return Bytes(stream);
}

// Runs f and compares the error's message text exactly. Only EStringListError is caught here; an
// exception of another type leaves the helper and fails the test by itself.
void ExpectListError(const std::function<void()>& f, const std::u16string& message) {
  try {
    f();
    ADD_FAILURE() << "no EStringListError";
  } catch (const fw::EStringListError& e) {
    EXPECT_EQ(e.Message(), message);
  }
}

// The letter e followed by a combining acute accent is stored as the single character U+00E9, and
// searches accept either spelling.
TEST(WideStringList, StoresNormalizedAndFindsEitherSpelling) {
  TWideStringList list;
  EXPECT_EQ(list.NormalForm, nfC);
  EXPECT_EQ(list.SaveEncoding, seUtf16LE);
  list.Add(u"e\u0301");
  EXPECT_EQ(list.Get(0), u"\u00E9");
  EXPECT_EQ(list.IndexOf(u"e\u0301"), 0);
  EXPECT_EQ(list.IndexOf(u"\u00E9"), 0);
  // Searching ignores case but not accents: the capital É finds é, while the plain E on the next
  // line finds nothing.
  EXPECT_EQ(list.IndexOf(u"\u00C9"), 0);
  EXPECT_EQ(list.IndexOf(u"E"), -1);
  // Put normalizes as Add does: a letter with two combining marks, circumflex and grave, becomes
  // one character.
  list.Put(0, u"A\u0302\u0300");
  EXPECT_EQ(list.Get(0), u"\u1EA6");
}

// The registry-script export keeps its lines exactly as built: NormalForm 0.
TEST(WideStringList, NormalFormNoneStoresStringsAsTheyCome) {
  TWideStringList list;
  list.NormalForm = nfNone;
  list.Add(u"e\u0301");
  list.Insert(0, u"\uFB01");
  // Text that is split into lines is left as it comes, too: A and its combining ring stay two
  // characters.
  list.SetText(u"A\u030A\r\nx");
  EXPECT_EQ(Lines(list), (std::vector<UnicodeString>{u"A\u030A", u"x"}));
  list.Put(1, u"e\u0301");
  EXPECT_EQ(list.Get(1), u"e\u0301");
  // The 14 bytes are the mark (2), A and its ring (4), CR LF (4), then e and its accent (4), each
  // character with its low byte first.
  EXPECT_EQ(Save(list), std::string("\xFF\xFE" "A\0\x0A\x03\r\0\n\0e\0\x01\x03", 14));

  TWideStringList kd;
  // The compatibility form replaces the ligature U+FB01 by the two letters f and i.
  kd.NormalForm = nfKD;
  kd.Add(u"\uFB01");
  EXPECT_EQ(kd.Get(0), u"fi");
}

TEST(WideStringList, TextJoinsAndSplitsLines) {
  TWideStringList list;
  EXPECT_EQ(list.GetText(), u"");
  list.Add(u"a");
  list.Add(u"b");
  // The line break stands between lines only, so the text does not end with one.
  EXPECT_EQ(list.GetText(), u"a\r\nb");
  EXPECT_EQ(list.JoinLines(u", "), u"a, b");
  EXPECT_EQ(std::u16string(list.GetTextBuffer().get()), u"a\r\nb");

  struct TCase {
    std::u16string Text;
    std::vector<UnicodeString> Lines;
  };
  // A break ends a line rather than starting one: "a\r\n" is one line and "\r\n" is one empty
  // line. CR LF counts as one break, but LF CR as two, which gives an empty line between a and b.
  // Vertical tab, form feed, U+2028 and U+2029 break lines as well, and a zero character ends the
  // text, so the c behind it is lost.
  const TCase cases[] = {
      {u"a\r\n\r\nb", {u"a", u"", u"b"}},
      {u"a\r\n", {u"a"}},
      {u"", {}},
      {u"\r\n", {u""}},
      {u"a\n\rb", {u"a", u"", u"b"}},
      {u"a\rb\nc\x0B" u"d\x0C" u"e\u2028f\u2029g", {u"a", u"b", u"c", u"d", u"e", u"f", u"g"}},
      {std::u16string(u"a\r\nb\0c", 6), {u"a", u"b"}},
      {u"a\r\r", {u"a", u""}},
  };
  for (const auto& c : cases) {
    // SetText replaces the former lines, which lets one list serve all cases.
    list.SetText(c.Text);
    EXPECT_EQ(Lines(list), c.Lines);
  }
}

TEST(WideStringList, LoadsAndSavesByByteOrderMark) {
  TWideStringList list;
  list.SetLocale(0x0409);  // English (United States): 8-bit text below is in code page 1252
  Load(list, std::string("\xFE\xFF\x00\x61", 4));
  EXPECT_EQ(Lines(list), std::vector<UnicodeString>{u"a"});
  // Loading sets SaveEncoding from the mark it found, so a later save writes the same form again.
  EXPECT_EQ(list.SaveEncoding, seUtf16BE);
  EXPECT_EQ(Save(list), std::string("\xFE\xFF\x00\x61", 4));
  EXPECT_EQ(Save(list, false), std::string("\x00\x61", 2));

  // The 11 bytes are the mark, four complete characters and the first half of a fifth. The save
  // below therefore gives only 10 bytes.
  Load(list, std::string("\xFF\xFE" "a\0\r\0\n\0b\0c", 11));  // odd trailing byte left out
  EXPECT_EQ(Lines(list), (std::vector<UnicodeString>{u"a", u"b"}));
  EXPECT_EQ(list.SaveEncoding, seUtf16LE);
  EXPECT_EQ(Save(list), std::string("\xFF\xFE" "a\0\r\0\n\0b\0", 10));

  Load(list, "\xEF\xBB\xBF" "caf\xC3\xA9\r\n\xE2\x82\xAC");
  EXPECT_EQ(Lines(list), (std::vector<UnicodeString>{u"caf\u00E9", u"\u20AC"}));
  EXPECT_EQ(list.SaveEncoding, seUtf8);
  EXPECT_EQ(Save(list), "\xEF\xBB\xBF" "caf\xC3\xA9\r\n\xE2\x82\xAC");

  // Without a mark: 8-bit text in the locale's code page, saved again without a mark.
  Load(list, "caf\xE9\r\nx");
  EXPECT_EQ(Lines(list), (std::vector<UnicodeString>{u"caf\u00E9", u"x"}));
  EXPECT_EQ(list.SaveEncoding, seAnsi);
  EXPECT_EQ(Save(list), "caf\xE9\r\nx");

  Load(list, "");
  EXPECT_EQ(list.Count(), 0);
  list.SaveEncoding = seUtf16LE;
  EXPECT_EQ(Save(list), "\xFF\xFE");  // an empty text writes only the mark
  // Switching Unicode off selects the 8-bit form; switching it on again from there selects
  // little-endian UTF-16.
  list.SetSaveUnicode(false);
  EXPECT_EQ(list.SaveEncoding, seAnsi);
  list.SetSaveUnicode(true);
  EXPECT_EQ(list.SaveEncoding, seUtf16LE);
}

#ifdef _WIN32
// The 8-bit forms and the comparisons follow the list's own locale, not the user's.
TEST(WideStringList, EightBitTextInTheCodePageOfTheListsLocale) {
  struct TCase {
    Cardinal Locale;
    Cardinal CodePage;
    UnicodeString Text;
    std::string Bytes;
  };
  const TCase cases[] = {
      {0x0419, 1251, u"\u0416\u0436", "\xC6\xE6"},  // Russian
      {0x0408, 1253, u"\u03A9", "\xD9"},              // Greek
      {0x0409, 1252, u"caf\u00E9", "caf\xE9"},        // English (United States)
  };
  for (const auto& c : cases) {
    // The locale must map to the expected code page first; the byte comparisons below depend on
    // that mapping.
    EXPECT_EQ(LocaleCodePage(c.Locale), c.CodePage) << c.Locale;
    TWideStringList list;
    list.SetLocale(c.Locale);
    Load(list, c.Bytes);
    EXPECT_EQ(Lines(list), std::vector<UnicodeString>{c.Text}) << c.Locale;
    EXPECT_EQ(list.SaveEncoding, seAnsi);
    EXPECT_EQ(Save(list), c.Bytes) << c.Locale;
  }
  TWideStringList list;
  list.SetLocale(0x0419);
  list.Add(u"\u0416");
  // The small letter finds the capital one, so case is ignored for Cyrillic too, not just for
  // ASCII.
  EXPECT_EQ(list.IndexOf(u"\u0436"), 0);
  EXPECT_EQ(LocaleCompareNT(u"\u0436", u"\u0416", 0x0419), 0);
  EXPECT_LT(LocaleCompareNT(u"\u0430", u"\u0431", 0x0419), 0);
}
#endif

// U+0416 does not fit the 8-bit form, so the list calls OnLossyAnsiSave before it writes. The
// handler's answer decides whether the save goes ahead.
TEST(WideStringList, LossyAnsiSaveAsksFirst) {
  TWideStringList list;
  list.SaveEncoding = seAnsi;
  list.Add(u"\u0416x");
  int asked = 0;
  bool answer = false;
  list.OnLossyAnsiSave = [&](fw::TObject* sender, bool& allow) {
    EXPECT_EQ(sender, &list);
    // The flag arrives as true: a handler that leaves it alone permits the lossy save.
    EXPECT_TRUE(allow);
    ++asked;
    allow = answer;
  };
  // A refused save writes no byte and raises no exception; the caller sees just an empty stream.
  EXPECT_EQ(Save(list), "");
  answer = true;
  // Once allowed, the character that cannot be represented is written as a question mark.
  EXPECT_EQ(Save(list), "?x");
  EXPECT_EQ(asked, 2);
  list.Put(0, u"\u00FCx");  // below 256: not asked
  EXPECT_EQ(Save(list), "\xFCx");
  EXPECT_EQ(asked, 2);
}

TEST(WideStringList, UpdatesFireOneChangePair) {
  TWideStringList list;
  int changing = 0, changed = 0;
  list.OnChanging = [&](fw::TObject* sender) {
    EXPECT_EQ(sender, &list);
    ++changing;
  };
  list.OnChange = [&](fw::TObject*) { ++changed; };
  list.BeginUpdate();
  list.Add(u"a");
  list.Add(u"b");
  list.Add(u"c");
  // Three additions inside the update have fired only one event in total; the other half of the
  // pair comes with EndUpdate.
  EXPECT_EQ(changing + changed, 1);
  list.EndUpdate();
  EXPECT_EQ(changing, 1);
  EXPECT_EQ(changed, 1);
  list.Delete(0);
  EXPECT_EQ(changing, 2);
  EXPECT_EQ(changed, 2);
  // Replacing the whole text counts as one change, although it removes the old lines and adds two
  // new ones.
  list.SetText(u"x\r\ny");
  EXPECT_EQ(changing, 3);
  EXPECT_EQ(changed, 3);
  list.Clear();
  list.Clear();  // nothing when empty
  EXPECT_EQ(changing, 4);
  EXPECT_EQ(changed, 4);
}

// Each access outside the list raises EStringListError, and the message carries the offending
// index. For Exchange that is the one of its two indexes that is out of range.
TEST(WideStringList, IndexErrors) {
  TWideStringList list;
  list.Add(u"a");
  ExpectListError([&] { list.Get(1); }, u"Listenindex überschreitet das Maximum (1)");
  ExpectListError([&] { list.Get(-1); }, u"Listenindex überschreitet das Maximum (-1)");
  ExpectListError([&] { list.GetObject(1); }, u"Listenindex überschreitet das Maximum (1)");
  ExpectListError([&] { list.PutObject(2, nullptr); }, u"Listenindex überschreitet das Maximum (2)");
  ExpectListError([&] { list.Put(1, u"x"); }, u"Listenindex überschreitet das Maximum (1)");
  ExpectListError([&] { list.Delete(1); }, u"Listenindex überschreitet das Maximum (1)");
  ExpectListError([&] { list.Insert(2, u"x"); }, u"Listenindex überschreitet das Maximum (2)");
  ExpectListError([&] { list.Exchange(0, 3); }, u"Listenindex überschreitet das Maximum (3)");
  list.Insert(1, u"b");  // Count itself is a valid insertion index
  EXPECT_EQ(Lines(list), (std::vector<UnicodeString>{u"a", u"b"}));
}

TEST(WideStringList, CapacityGrowsInSteps) {
  TWideStringList list;
  EXPECT_EQ(list.GetCapacity(), 0);
  std::vector<int> capacities;
  // 95 additions fill the last step exactly. Capacity grows by 4 up to 12, then by 16 up to 76,
  // then by 19, a quarter of 76, to 95.
  for (int i = 0; i < 95; ++i) {
    list.Add(u"x");
    if (capacities.empty() || capacities.back() != list.GetCapacity()) capacities.push_back(list.GetCapacity());
  }
  EXPECT_EQ(capacities, (std::vector<int>{4, 8, 12, 28, 44, 60, 76, 95}));
  // A capacity below Count cuts the list: of the 95 strings three remain.
  list.SetCapacity(3);
  EXPECT_EQ(list.Count(), 3);
  EXPECT_EQ(list.GetCapacity(), 3);
  list.Clear();
  EXPECT_EQ(list.GetCapacity(), 0);
}

TEST(WideStringList, ObjectsMoveWithTheirStrings) {
  // The objects live on the stack and are declared before the lists, so they outlive them. The
  // lists must only refer to them and never delete them.
  fw::TObject a, b, c;
  TWideStringList list;
  list.AddObject(u"a", &a);
  list.AddObject(u"b", &b);
  list.AddObject(u"c", &c);
  list.Exchange(0, 2);
  EXPECT_EQ(Lines(list), (std::vector<UnicodeString>{u"c", u"b", u"a"}));
  EXPECT_EQ(list.GetObject(0), &c);
  // Move takes the entry out and puts it back at the target index: c, b, a becomes b, a, c, with
  // the object of c travelling along.
  list.Move(0, 2);
  EXPECT_EQ(Lines(list), (std::vector<UnicodeString>{u"b", u"a", u"c"}));
  EXPECT_EQ(list.GetObject(2), &c);
  list.Move(1, 1);
  EXPECT_EQ(list.GetObject(1), &a);

  TWideStringList copy;
  copy.Add(u"old");
  // Assign drops the former content ("old") and copies the objects together with the strings.
  copy.Assign(&list);
  EXPECT_TRUE(copy.SameStrings(list));
  EXPECT_EQ(copy.GetObject(2), &c);
  copy.Add(u"more");
  list.AssignTo(&copy);
  EXPECT_TRUE(copy.SameStrings(list));
  copy.Put(0, u"B");
  EXPECT_FALSE(copy.SameStrings(list));  // code unit for code unit, case counts
  copy.Delete(0);
  EXPECT_FALSE(copy.SameStrings(list));
}

// Both directions with the framework's string list; strings coming in are normalized.
TEST(WideStringList, FrameworkStringsInterop) {
  fw::TObject o;
  fw::TStringList strings;
  strings.AddObject(u"e\u0301", &o);
  strings.Add(u"x");
  TWideStringList list;
  list.Add(u"old");
  list.Assign(&strings);
  EXPECT_EQ(Lines(list), (std::vector<UnicodeString>{u"\u00E9", u"x"}));
  EXPECT_EQ(list.GetObject(0), &o);
  // AddStrings appends instead of replacing: two entries become four, with the object o at indexes
  // 0 and 2.
  list.AddStrings(strings);
  EXPECT_EQ(list.Count(), 4);

  fw::TStringList back;
  back.Add(u"old");
  int changes = 0;
  back.OnChange = [&](fw::TObject*) { ++changes; };
  back.Assign(&list);  // the framework list asks the wide list to assign itself
  EXPECT_EQ(back.Count(), 4);
  EXPECT_EQ(back.Get(0), u"\u00E9");
  EXPECT_EQ(back.GetObject(2), &o);
  EXPECT_EQ(changes, 1);  // inside one update

  fw::TObject other;
  // A null source is refused with EConvertError rather than treated as an empty list.
  EXPECT_THROW(list.Assign(nullptr), fw::EConvertError);
  (void)other;
}

TEST(WideStringList, SortedListFindsAndHandlesDuplicates) {
  TWideStringList list;
  for (const char16_t* s : {u"delta", u"Alpha", u"charlie", u"bravo", u"echo", u"alpha"}) list.Add(s);
  // Sorting ignores case, giving the two spellings of alpha, then bravo, charlie, delta, echo. The
  // checks start at index 2 because the order of the two equal strings is not fixed here.
  list.SetSorted(true);
  EXPECT_TRUE(list.GetSorted());
  ASSERT_EQ(list.Count(), 6);
  EXPECT_EQ(list.Get(2), u"bravo");
  EXPECT_EQ(list.Get(5), u"echo");
  int index = -1;
  EXPECT_TRUE(list.Find(u"CHARLIE", index));
  EXPECT_EQ(index, 3);
  EXPECT_TRUE(list.Find(u"ALPHA", index));
  EXPECT_EQ(index, 0);  // the first equal string
  EXPECT_FALSE(list.Find(u"beta", index));
  // When nothing is found, the index tells where the string belongs: beta goes between the alphas
  // (0 and 1) and bravo (2).
  EXPECT_EQ(index, 2);
  EXPECT_EQ(list.IndexOf(u"Echo"), 5);
  EXPECT_EQ(list.IndexOf(u"foxtrot"), -1);

  // With the initial Duplicates setting, adding an equal string stores nothing and returns the
  // index of the existing one.
  EXPECT_EQ(list.Add(u"Bravo"), 2);  // ignored
  EXPECT_EQ(list.Count(), 6);
  EXPECT_EQ(list.Add(u"beta"), 2);
  EXPECT_EQ(list.Get(2), u"beta");
  list.Duplicates = fw::TDuplicates::dupAccept;
  list.Add(u"BETA");
  EXPECT_EQ(list.Count(), 8);
  list.Duplicates = fw::TDuplicates::dupError;
  ExpectListError([&] { list.Add(u"beta"); }, u"In der Stringliste sind Duplikate nicht erlaubt");
  // Insert and Put name a position themselves, which could break the order, so a sorted list
  // rejects both.
  ExpectListError([&] { list.Insert(0, u"x"); }, u"Operation für sortierte Listen nicht zulässig");
  ExpectListError([&] { list.Put(0, u"x"); }, u"Operation für sortierte Listen nicht zulässig");
  for (int i = 1; i < list.Count(); ++i) EXPECT_LE(LocaleCompare(list.Get(i - 1), list.Get(i), list.GetLocale()), 0);

  // With sorting off, Add appends at the end again; the explicit Sort then orders the list once.
  list.SetSorted(false);
  list.Add(u"aardvark");
  EXPECT_EQ(list.Get(list.Count() - 1), u"aardvark");
  list.Sort();
  EXPECT_EQ(list.Get(0), u"aardvark");
}

TEST(WideStringList, Files) {
  const fw::os::testing::TempDir dir;
  const UnicodeString name = dir / u"list.txt";
  TWideStringList list;
  // The euro sign and the ö show that the file round trip keeps text beyond ASCII.
  list.SetText(u"one\r\ntw\u00F6\r\n\u20AC");
  list.SaveToFile(name);
  TWideStringList back;
  back.LoadFromFile(name);
  EXPECT_TRUE(back.SameStrings(list));
  {
    fw::TFileStream raw(name, fw::fmOpenRead);
    fw::TMemoryStream bytes;
    bytes.LoadFromStream(raw);
    // A new list saves as little-endian UTF-16: first the mark, then the o of "one" with its zero
    // high byte. The inner block closes the file before it is deleted, since Windows may refuse to
    // delete an open one.
    EXPECT_EQ(Bytes(bytes).substr(0, 4), std::string("\xFF\xFEo\0", 4));
  }
  EXPECT_TRUE(fw::os::DeleteFile(name));
  try {
    back.LoadFromFile(name);
    ADD_FAILURE() << "no EOSError";
  } catch (const fw::EOSError& e) {
    // Loading a file that is gone raises EOSError with the system's own error code.
    EXPECT_EQ(e.ErrorCode, fw::os::kErrorFileNotFound);
  }
}

}  // namespace
}  // namespace wexkit
