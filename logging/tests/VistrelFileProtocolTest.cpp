// The file and text protocols, log file parts and rotation, and encrypted files.
#include <gtest/gtest.h>

#include <filesystem>

#include "VistrelTestSupport.h"
#include "framework/rtl/DateUtils.h"
#include "logging/VistrelFileProtocol.h"
#include "logging/VistrelTextProtocol.h"

namespace vistrel {
namespace {

using test::Hex;
using test::MakeEntry;
using test::ParsedPacket;
using test::ReadFileBytes;
using test::ScratchFolder;
using test::Write;
using Strings = std::vector<std::string>;

// The options string separates its entries with commas, so the path goes in quotes to be read as
// one value even when the scratch folder's name holds a comma or a space.
UnicodeString Quoted(const UnicodeString& path) { return u"\"" + path + u"\""; }

// Builds `filename="<path>"`, adds `, <more>` when there are further options, and lets the factory
// pick the class by name ("file" or "text"). The result is not connected yet: nothing can be
// written until the caller runs Connect.
std::unique_ptr<TVistrelProtocol> FileProtocol(std::u16string_view name, const UnicodeString& path,
                                               std::u16string_view more = u"") {
  UnicodeString options = u"filename=" + Quoted(path);
  if (!more.empty()) options += u", " + UnicodeString(more);
  return TVistrelProtocolFactory::CreateProtocol(name, options);
}

// Checks the 4-byte magic, parses the rest as packets and returns their titles as UTF-8 in file
// order. The checks are EXPECTs, so a wrong magic is reported and parsing goes on; a file shorter
// than 4 bytes makes substr(4) throw, which also fails the test.
Strings Titles(const std::string& fileBytes) {
  Strings titles;
  std::vector<ParsedPacket> packets;
  EXPECT_EQ(fileBytes.substr(0, 4), "VTLF");
  EXPECT_TRUE(test::ParsePackets(fileBytes.substr(4), packets));
  for (auto& p : packets) titles.push_back(p.title);
  return titles;
}

// A part name for a fixed UTC time.
UnicodeString PartName(const ScratchFolder& dir, const char* stamp, const char16_t* base = u"log",
                       const char16_t* ext = u".vtl") {
  // The stamp must already have the form yyyy-mm-dd-hh-nn-ss; it is pasted in unchecked.
  // "2014-05-28-09-15-00" with the defaults gives log-2014-05-28-09-15-00.vtl in the scratch
  // folder.
  return dir / (UnicodeString(base) + u"-" + fw::U(stamp) + ext);
}

TEST(VistrelFileProtocol, NewFileStartsWithMagicAndHoldsPackets) {
  // One path goes through three connections, so each check depends on what the connection before
  // it left in the file.
  ScratchFolder dir;
  const UnicodeString path = dir / u"app.vtl";
  auto p = FileProtocol(u"file", path);
  p->Connect();
  Write(*p, u"one");
  Write(*p, u"\u00e9t\u00e9");
  EXPECT_EQ(Titles(ReadFileBytes(path)), (Strings{"one", "\xC3\xA9t\xC3\xA9"}));  // flushed per packet
  p->Disconnect();

  // Without "append" the next connect starts the file anew.
  p->Connect();
  // The file held two packets before this connect; only "three" may be found afterwards.
  Write(*p, u"three");
  p->Disconnect();
  EXPECT_EQ(Titles(ReadFileBytes(path)), (Strings{"three"}));

  // With "append" it continues, without a second magic.
  auto a = FileProtocol(u"file", path, u"append=true");
  a->Connect();
  Write(*a, u"four");
  a->Disconnect();
  // A second magic in the middle would be taken for a packet header and make ParsePackets fail
  // inside Titles, so this also proves that appending writes none.
  EXPECT_EQ(Titles(ReadFileBytes(path)), (Strings{"three", "four"}));
}

TEST(VistrelFileProtocol, EmptyEntryTakes54Bytes) {
  ScratchFolder dir;
  const UnicodeString path = dir / u"e.vtl";
  auto p = FileProtocol(u"file", path);
  p->Connect();
  // Built by hand rather than with Write, so that application, session, title and host names all
  // stay empty and only the fixed part of a packet is left.
  auto* e = new TVistrelLogEntry(TVistrelLogEntryType::Message, TVistrelViewerId::Title);
  TVistrelPacketRef ref(e);
  p->WritePacket(e);
  p->Disconnect();
  // 4 bytes of magic, then a 6-byte packet header and the 48 fixed bytes of a log entry without
  // strings or data.
  EXPECT_EQ(ReadFileBytes(path).size(), 4u + 54u);
}

TEST(VistrelFileProtocol, BufferFlushesOnceMoreThanItsSizeIsPending) {
  ScratchFolder dir;
  const UnicodeString path = dir / u"b.vtl";
  // The buffer option counts in KB: 1 stands for 1,024 bytes.
  auto p = FileProtocol(u"file", path, u"buffer=1");
  p->Connect();
  // Each entry below is 6 + 48 + 94 = 148 bytes; seven are 1,036 bytes.
  const UnicodeString title(94, u'x');
  for (int i = 0; i < 6; ++i) Write(*p, title);
  // Six entries make 888 bytes, which stay in memory. The 4 bytes on disk are the magic, which is
  // written on connecting and does not wait for the buffer.
  EXPECT_EQ(ReadFileBytes(path).size(), 4u);
  Write(*p, title);
  // The seventh entry brings the pending bytes to 1,036, above 1,024, and all seven go out
  // together, the one that crossed the limit included.
  EXPECT_EQ(ReadFileBytes(path).size(), 4u + 7 * 148);
  Write(*p, title);
  // After a flush the count starts again from zero, so the eighth entry waits alone until
  // Disconnect writes it.
  EXPECT_EQ(ReadFileBytes(path).size(), 4u + 7 * 148);
  p->Disconnect();
  EXPECT_EQ(ReadFileBytes(path).size(), 4u + 8 * 148);
}

TEST(VistrelFileProtocol, OpenFailuresAreProtocolErrors) {
  ScratchFolder dir;
  // The `/` binds tighter than `+`, so this is the path of x.vtl inside a subfolder "no" that was
  // never created. Connect does not create missing folders.
  auto missing = FileProtocol(u"file", dir / u"no" + static_cast<char16_t>(fw::os::PathDelimiter()) + u"x.vtl");
  EXPECT_THROW(missing->Connect(), EVistrelProtocolError);
  EXPECT_FALSE(missing->Connected());
  // The factory accepts an empty file name; the error comes only when Connect tries to open it.
  auto empty = TVistrelProtocolFactory::CreateProtocol(u"file", u"filename=");
  EXPECT_THROW(empty->Connect(), EVistrelProtocolError);
  auto noKey = FileProtocol(u"file", dir / u"k.vtl", u"encrypt=true");
  try {
    // EXPECT_THROW cannot look into the exception, so the call is caught by hand to compare its
    // message and the protocol name; FAIL covers the case that nothing is thrown.
    noKey->Connect();
    FAIL();
  } catch (const EVistrelProtocolError& e) {
    EXPECT_EQ(e.Message(), u"No encryption key");
    EXPECT_EQ(e.ProtocolName, u"file");
  }
}

TEST(VistrelFileProtocol, MaxSizeStartsANewPartAndDropsOversizedPackets) {
  // The clock stands still, so both parts get the same stamp and the second has to take the letter
  // "a".
  test::TestClock clock(2014, 5, 28, 9, 15, 0);
  ScratchFolder dir;
  // maxsize counts in KB, so a part may hold 1,024 bytes including its magic. With maxparts=0 both
  // parts stay on disk.
  auto p = FileProtocol(u"file", dir / u"log.vtl", u"maxsize=1, maxparts=0");
  p->Connect();
  Write(*p, u"small");
  Write(*p, UnicodeString(2000, u'x'));  // 2,054 bytes: a new part, and the packet is dropped
  // Shows that a dropped packet leaves the protocol usable: this entry lands in the part that was
  // opened for the oversized one.
  Write(*p, u"after");
  p->Disconnect();
  Strings names = dir.Names();
  EXPECT_EQ(names, (Strings{"log-2014-05-28-09-15-00.vtl", "log-2014-05-28-09-15-00a.vtl"}));  // same second
  // An ASSERT, because names[0] and names[1] are used below and must exist.
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(Titles(ReadFileBytes(dir / fw::FromUtf8(names[0]))), (Strings{"small"}));
  EXPECT_EQ(Titles(ReadFileBytes(dir / fw::FromUtf8(names[1]))), (Strings{"after"}));
}

TEST(VistrelFileProtocol, MaxSizeRollsOverAndKeepsTwoPartsByDefault) {
  ScratchFolder dir;
  auto p = FileProtocol(u"file", dir / u"log.vtl", u"maxsize=1");
  p->Connect();
  // 4 + 6 * 148 = 892 bytes fit into 1,024; a seventh entry would make 1,040 and so opens the next
  // part first.
  const UnicodeString title(94, u'x');  // 148 bytes each, six per part
  for (int i = 0; i < 20; ++i) Write(*p, title);
  p->Disconnect();
  Strings names = dir.Names();
  // Twenty entries fill parts of 6, 6, 6 and 2. No maxparts is given, yet only the last two parts
  // are left.
  ASSERT_EQ(names.size(), 2u);
  std::size_t total = 0;
  for (auto& n : names) {
    std::size_t size = ReadFileBytes(dir / fw::FromUtf8(n)).size();
    // The size is checked before writing, not after, so no part ever passes the limit, not even by
    // its last packet.
    EXPECT_LE(size, 1024u);
    total += size;
  }
  // The 8 bytes are two magics of 4; the 8 entries left are the 6 of the third part and the 2 of
  // the fourth.
  EXPECT_EQ(total, 8u + (20 - 12) * 148);  // the oldest two parts (12 entries) were deleted
}

// With a backlog that closes the file between flushes, every flush writes into the same
// file; the entries of earlier flushes stay.
TEST(VistrelFileProtocol, BacklogFlushesContinueTheFile) {
  // Both ways of choosing the file name are run: a single file reopened under its own name, and a
  // dated part, where a reopen must find the current part again instead of naming a new one.
  struct Case {
    const char16_t* name;
    const char16_t* extra;
  } cases[] = {{u"single.vtl", u""}, {u"parted.vtl", u", rotate=daily"}};
  for (const Case& c : cases) {
    ScratchFolder dir;
    auto p = FileProtocol(u"file", dir / c.name, UnicodeString(u"backlog.enabled=true") + c.extra);
    p->Connect();
    Write(*p, u"m1");
    // The error entry triggers the flush: "m1" has been held back until now and is written ahead
    // of "e1". The second pair repeats this on a file that was closed in between.
    Write(*p, u"e1", TVistrelLevel::Error);
    Write(*p, u"m2");
    Write(*p, u"e2", TVistrelLevel::Error);
    p->Disconnect();
    Strings names = dir.Names();
    // A part opened anew by the second flush would show up here as a second name.
    ASSERT_EQ(names.size(), 1u) << fw::ToUtf8(c.name);
    // All four titles in writing order: a second flush that truncated the file would leave only
    // "m2" and "e2".
    EXPECT_EQ(Titles(ReadFileBytes(dir / fw::FromUtf8(names[0]))), (Strings{"m1", "e1", "m2", "e2"}));
    // A new connection starts anew ("append" is off).
    p->Connect();
    Write(*p, u"e3", TVistrelLevel::Error);
    p->Disconnect();
  }
}

// ---- Parts and rotation --------------------------------------------------------------

TEST(VistrelFileParts, NamesWithinOneSecondGetLetters) {
  // Starting at 250 ms and moving on by 300 ms, the three names are asked for at .250, .550 and
  // .850 of the same second.
  test::TestClock clock(2014, 5, 28, 9, 15, 0, 250);
  ScratchFolder dir;
  const UnicodeString base = dir / u"log.vtl";
  Strings made;
  for (int i = 0; i < 3; ++i) {
    UnicodeString name = TVistrelFileHelper::NewPartName(base);
    // NewPartName only returns a name that is free and creates nothing. Without this empty file
    // the next round would get the same name again.
    test::WriteFileBytes(name, "");
    made.push_back(fw::ToUtf8(fw::ExtractFileName(name)));
    clock.Advance(300);
  }
  // Each clash adds one more "a" ("", "a", "aa") rather than counting on to "b", so a longer name
  // of the same second is always the newer part.
  EXPECT_EQ(made, (Strings{"log-2014-05-28-09-15-00.vtl", "log-2014-05-28-09-15-00a.vtl", "log-2014-05-28-09-15-00aa.vtl"}));
  TVistrelStringList parts;
  TVistrelFileHelper::ListParts(base, parts);
  ASSERT_EQ(parts.Count(), 3);
  // ListParts returns full paths, oldest first; DeleteOldParts and NewestPart are only right if
  // the letters sort after the bare stamp.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(parts.Get(i), dir / fw::FromUtf8(made[i]));
  EXPECT_EQ(TVistrelFileHelper::NewestPart(base), dir / fw::FromUtf8(made[2]));
}

TEST(VistrelFileParts, RecognisesOnlyPartsOfTheBase) {
  ScratchFolder dir;
  const UnicodeString base = dir / u"log.vtl";
  // Only the first two are parts. The others each break one rule: no stamp, text after the stamp,
  // no seconds, the base itself, another stem, another extension, and a missing dash between hour
  // and minute.
  for (const char* name : {"log-2014-05-28-09-15-00.vtl", "log-2014-05-28-09-15-00a.vtl", "log-old.vtl",
                           "log-2014-05-28-09-15-00-backup.vtl", "log-2014-05-28-09-15.vtl", "log.vtl",
                           "other-2014-05-28-09-15-00.vtl", "log-2014-05-28-09-15-00.txt", "log-2014-05-28-0915-00.vtl"})
    test::WriteFileBytes(dir / fw::FromUtf8(name), "");
  TVistrelStringList parts;
  TVistrelFileHelper::ListParts(base, parts);
  ASSERT_EQ(parts.Count(), 2);
  EXPECT_EQ(fw::ExtractFileName(parts.Get(0)), u"log-2014-05-28-09-15-00.vtl");
  EXPECT_EQ(fw::ExtractFileName(parts.Get(1)), u"log-2014-05-28-09-15-00a.vtl");
  // The letter does not count towards the time: the "a" part gives 09:15:00 just like the one
  // without it.
  EXPECT_DOUBLE_EQ(TVistrelFileHelper::PartTime(base, parts.Get(1)), fw::EncodeDateTime(2014, 5, 28, 9, 15, 0, 0));
  try {
    TVistrelFileHelper::PartTime(base, dir / u"log-old.vtl");
    FAIL();
  } catch (const EVistrelProtocolError& e) {
    // A name that is no part makes PartTime throw instead of returning some default time that a
    // caller could mistake for an old part.
    EXPECT_EQ(e.Message(), u"Invalid filename");
  }
}

TEST(VistrelFileParts, BaseWithoutExtension) {
  ScratchFolder dir;
  const UnicodeString base = dir / u"trace";
  UnicodeString name = TVistrelFileHelper::NewPartName(base);
  // The real clock is used here, so only the length can be compared: "trace", a dash and 19
  // characters of stamp, 25 in all, with no extension and no letter.
  EXPECT_EQ(fw::ExtractFileName(name).size(), std::string("trace-2014-05-28-09-15-00").size());
  test::WriteFileBytes(name, "");
  test::WriteFileBytes(dir / u"trace-2014-05-28-09-15-00", "");
  test::WriteFileBytes(dir / u"trace-2014-05-28-09-15-00.zip", "keep");  // not a part: another extension
  TVistrelStringList parts;
  TVistrelFileHelper::ListParts(base, parts);
  EXPECT_EQ(parts.Count(), 2);
  // A keep count of 0 keeps no part at all, which makes this the hardest case for the .zip file
  // beside them.
  TVistrelFileHelper::DeleteOldParts(base, 0);
  EXPECT_EQ(ReadFileBytes(dir / u"trace-2014-05-28-09-15-00.zip"), "keep");
}

// Parts carry the base's stem, a stamp, "a" letters and the base's extension, nothing else.
TEST(VistrelFileParts, PartNameRule) {
  // IsPart judges the names alone, so no file is created for these cases. The extension is
  // compared without regard to case (".VTL" passes), the stem with regard to it ("Log" fails), and
  // "b" is no valid letter.
  struct Case {
    const char16_t* base;
    const char16_t* candidate;
    bool part;
  } cases[] = {
      {u"log.vtl", u"log-2014-05-28-09-15-00.vtl", true},
      {u"log.vtl", u"log-2014-05-28-09-15-00aa.vtl", true},
      {u"log.vtl", u"log-2014-05-28-09-15-00.VTL", true},
      {u"log.vtl", u"log-2014-05-28-09-15-00.vtlold", false},  // found by "*.vtl" through a short name
      {u"log.vtl", u"log-2014-05-28-09-15-00", false},
      {u"log.vtl", u"log-2014-05-28-09-15-00b.vtl", false},
      {u"log.vtl", u"Log-2014-05-28-09-15-00.vtl", false},
      {u"trace", u"trace-2014-05-28-09-15-00", true},
      {u"trace", u"trace-2014-05-28-09-15-00.zip", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TVistrelFileHelper::IsPart(c.base, c.candidate, nullptr), c.part) << fw::ToUtf8(c.candidate);
}

TEST(VistrelFileParts, ImpossibleDateMakesTheListingFail) {
  ScratchFolder dir;
  // The digits and dashes have the form of a stamp, so the name is not skipped as foreign; month
  // 13 then fails when the date is encoded.
  test::WriteFileBytes(dir / u"log-2014-13-28-09-15-00.vtl", "");
  TVistrelStringList parts;
  EXPECT_THROW(TVistrelFileHelper::ListParts(dir / u"log.vtl", parts), fw::EConvertError);
  auto p = FileProtocol(u"file", dir / u"log.vtl", u"rotate=daily, maxparts=5");
  // The same conversion error must leave Connect as a protocol error, the type that callers of
  // Connect handle.
  EXPECT_THROW(p->Connect(), EVistrelProtocolError);
}

TEST(VistrelFileParts, DeleteOldPartsKeepsTheNewest) {
  ScratchFolder dir;
  const UnicodeString base = dir / u"log.vtl";
  // Seven parts, one a day, all older than the part that Connect is about to create under the real
  // clock.
  for (int day = 1; day <= 7; ++day) {
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "2014-05-%02d-10-00-00", day);
    test::WriteFileBytes(PartName(dir, stamp), "");
  }
  test::WriteFileBytes(dir / u"log-old.vtl", "keep");
  auto p = FileProtocol(u"file", base, u"rotate=daily, maxparts=5");
  // Creating the part and deleting old ones both happen on connecting; no packet is needed.
  p->Connect();
  p->Disconnect();
  Strings names = dir.Names();
  // Eight parts exist after Connect and five stay: the new one and those of 4 to 7 May. The sixth
  // name is log-old.vtl, which is no part and is neither counted nor deleted.
  ASSERT_EQ(names.size(), 6u);
  // names[4] is compared with itself, since its stamp comes from the real clock; the next check
  // ties it to the protocol's own file name.
  EXPECT_EQ(names, (Strings{"log-2014-05-04-10-00-00.vtl", "log-2014-05-05-10-00-00.vtl", "log-2014-05-06-10-00-00.vtl",
                            "log-2014-05-07-10-00-00.vtl", names[4], "log-old.vtl"}));
  EXPECT_EQ(fw::FromUtf8(names[4]), fw::ExtractFileName(static_cast<TVistrelFileProtocol*>(p.get())->CurrentFileName()));
}

// A base without a folder ("log.vtl", or on Windows "C:log.vtl") lists and deletes parts in
// the current folder, never at the root of a drive.
TEST(VistrelFileParts, BaseWithoutFolderListsTheCurrentFolderOnly) {
  std::vector<UnicodeString> prefixes = {u""};
#ifdef _WIN32
  const std::wstring cwd = std::filesystem::current_path().wstring();
  ASSERT_GE(cwd.size(), 2u);
  // The first two characters of the current path, such as "C:". "C:log.vtl" without a backslash
  // means the current folder of drive C, not its root.
  prefixes.push_back(UnicodeString(reinterpret_cast<const char16_t*>(cwd.data()), 2));  // the current drive
#endif
  for (const UnicodeString& prefix : prefixes) {
    // The current folder is shared with other runs of this program; the process id keeps their
    // files apart.
    const UnicodeString name = u"vistrel-nofolder-" + fw::U(std::to_string(fw::os::GetCurrentProcessId()));
    const UnicodeString base = prefix + name + u".vtl";
    const UnicodeString part = prefix + name + u"-2014-05-28-09-15-00.vtl";
    test::WriteFileBytes(name + u"-2014-05-28-09-15-00.vtl", "");  // in the current folder
    struct Remove {  // also when an assertion below ends the test early
      UnicodeString path;
      ~Remove() { fw::os::DeleteFile(path); }
    } remove{name + u"-2014-05-28-09-15-00.vtl"};
    TVistrelStringList parts;
    TVistrelFileHelper::ListParts(base, parts);
    ASSERT_EQ(parts.Count(), 1) << fw::ToUtf8(base);
    // The listed path keeps the prefix of the base as it was given, "" or "C:", and gains no
    // folder.
    EXPECT_EQ(parts.Get(0), part);
    TVistrelFileHelper::DeleteOldParts(base, 0);
    EXPECT_FALSE(fw::os::FileExists(name + u"-2014-05-28-09-15-00.vtl"));
  }
}

TEST(VistrelFileRotater, PeriodKeys) {
  TVistrelFileRotater r;
  const fw::TDateTime t = fw::EncodeDateTime(2014, 5, 28, 10, 20, 30, 0);  // a Wednesday
  // Without a mode the key is 0 for any time, so the period can never change.
  EXPECT_EQ(r.PeriodKey(t), 0);
  r.SetMode(TVistrelRotateMode::Hourly);
  // Hours since day 0 of the date type: 28 May 2014 is day 41787, and the hour 10 is added to 24
  // times that.
  EXPECT_EQ(r.PeriodKey(t), 41787 * 24 + 10);
  EXPECT_EQ(r.PeriodKey(fw::EncodeDateTime(2014, 5, 28, 11, 0, 0, 0)), 41787 * 24 + 11);
  r.SetMode(TVistrelRotateMode::Daily);
  EXPECT_EQ(r.PeriodKey(t), 41787);
  r.SetMode(TVistrelRotateMode::Weekly);
  // The key of a week is the day number of its Monday: Wednesday 41787 less 2. Sunday 1 June
  // (41791) still gives 41785, and Monday 2 June starts 41792.
  EXPECT_EQ(r.PeriodKey(t), 41785);  // Monday 26 May
  EXPECT_EQ(r.PeriodKey(fw::EncodeDateTime(2014, 6, 1, 23, 59, 59, 0)), 41785);
  EXPECT_EQ(r.PeriodKey(fw::EncodeDateTime(2014, 6, 2, 0, 0, 0, 0)), 41792);
  r.SetMode(TVistrelRotateMode::Monthly);
  // Year times 12 plus month, so December and the following January get different, rising keys.
  EXPECT_EQ(r.PeriodKey(t), 2014 * 12 + 5);
}

TEST(VistrelFileRotater, DailyBoundaryAtUtcMidnight) {
  TVistrelFileRotater r(TVistrelRotateMode::Daily);
  // SetPeriodFrom gives the starting period that the first PeriodChanged compares with.
  r.SetPeriodFrom(fw::EncodeDateTime(2014, 5, 28, 0, 0, 0, 0));
  EXPECT_FALSE(r.PeriodChanged(fw::EncodeDateTime(2014, 5, 28, 23, 59, 59, 999)));
  EXPECT_TRUE(r.PeriodChanged(fw::EncodeDateTime(2014, 5, 29, 0, 0, 0, 0)));
  // PeriodChanged takes over the new period when it returns true, so the same day reports no
  // second change. The order of the calls in this test therefore matters.
  EXPECT_FALSE(r.PeriodChanged(fw::EncodeDateTime(2014, 5, 29, 0, 0, 1, 0)));
  TVistrelFileRotater w(TVistrelRotateMode::Weekly);
  w.SetPeriodFrom(fw::EncodeDateTime(2014, 6, 1, 23, 59, 59, 0));  // Sunday
  EXPECT_TRUE(w.PeriodChanged(fw::EncodeDateTime(2014, 6, 2, 0, 0, 0, 0)));
  EXPECT_FALSE(w.PeriodChanged(fw::EncodeDateTime(2014, 6, 8, 23, 59, 59, 999)));
  EXPECT_TRUE(w.PeriodChanged(fw::EncodeDateTime(2014, 6, 9, 0, 0, 0, 0)));
  TVistrelFileRotater h(TVistrelRotateMode::Hourly);
  h.SetPeriodFrom(fw::EncodeDateTime(2014, 6, 1, 10, 0, 0, 0));
  EXPECT_FALSE(h.PeriodChanged(fw::EncodeDateTime(2014, 6, 1, 10, 59, 59, 999)));
  EXPECT_TRUE(h.PeriodChanged(fw::EncodeDateTime(2014, 6, 1, 11, 0, 0, 0)));
  TVistrelFileRotater m(TVistrelRotateMode::Monthly);
  m.SetPeriodFrom(fw::EncodeDateTime(2016, 2, 10, 8, 0, 0, 0));
  // 2016 is a leap year: 29 February still belongs to the month that began the period.
  EXPECT_FALSE(m.PeriodChanged(fw::EncodeDateTime(2016, 2, 29, 23, 59, 59, 999)));
  EXPECT_TRUE(m.PeriodChanged(fw::EncodeDateTime(2016, 3, 1, 0, 0, 0, 0)));
  EXPECT_FALSE(m.PeriodChanged(fw::EncodeDateTime(2016, 3, 31, 23, 59, 59, 999)));
  EXPECT_TRUE(m.PeriodChanged(fw::EncodeDateTime(2016, 4, 1, 0, 0, 0, 0)));
}

// Parts are named and rotated by UTC, not by the local time of a zone an hour or two ahead.
TEST(VistrelFileProtocol, DailyPartsFollowUtcMidnight) {
  // Pins a zone that is two hours ahead in July, so that the local day and the UTC day differ
  // during the test whatever the machine's own zone is.
  test::PinnedZone zone;
  test::TestClock clock(2014, 7, 15, 21, 30, 0);  // 23:30 summer time
  ScratchFolder dir;
  TVistrel client(u"DebugLog");
  client.SetConnections(u"file(filename=\"" + dir / u"log.vtl" + u"\", rotate=daily)");
  client.SetEnabled(true);
  TVistrelSession* s = client.AddSession(u"DebugLog", false);
  s->LogMessage(u"21:30 UTC");
  // Local midnight has passed since the last entry. If parts followed local time, this entry would
  // open a new one.
  clock.SetUtc(2014, 7, 15, 23, 59, 59, 999);  // 01:59 local, the next local day
  s->LogMessage(u"23:59:59.999 UTC");
  // One millisecond on is exactly 00:00 UTC, the first instant of the new period.
  clock.Advance(1);
  s->LogMessage(u"00:00 UTC");
  // Stamped a moment earlier by another thread that got its turn later: it goes on in the
  // new part instead of opening a third one.
  TVistrelLogEntry* late = MakeEntry(u"late");
  TVistrelPacketRef ref(late);
  late->UtcTime = 1405468799998;  // 2014-07-15 23:59:59.998 UTC
  // Goes straight to the protocol, past the client, so that the packet arrives with the old time
  // set above.
  client.Protocol(0)->WritePacket(late);
  client.SetEnabled(false);
  // Two names and not three: an entry from before the current period does not turn the rotation
  // back.
  EXPECT_EQ(dir.Names(), (Strings{"log-2014-07-15-21-30-00.vtl", "log-2014-07-16-00-00-00.vtl"}));
  EXPECT_EQ(Titles(ReadFileBytes(dir / u"log-2014-07-15-21-30-00.vtl")), (Strings{"21:30 UTC", "23:59:59.999 UTC"}));
  EXPECT_EQ(Titles(ReadFileBytes(dir / u"log-2014-07-16-00-00-00.vtl")), (Strings{"00:00 UTC", "late"}));
}

TEST(VistrelFileProtocol, AppendedPartFromAnEarlierPeriodRotatesOnTheFirstPacket) {
  ScratchFolder dir;
  const UnicodeString old = PartName(dir, "2014-05-28-09-15-00");
  // An empty but valid log: the magic alone, dated to a day long past.
  test::WriteFileBytes(old, "VTLF");
  auto p = FileProtocol(u"file", dir / u"log.vtl", u"rotate=daily, append=true");
  p->Connect();
  // With append=true, Connect goes on with the newest part whatever its age; the period is checked
  // only when a packet arrives.
  EXPECT_EQ(static_cast<TVistrelFileProtocol*>(p.get())->CurrentFileName(), old);
  Write(*p, u"today");
  p->Disconnect();
  // The old part is still just its magic: the file was changed before the packet was written, not
  // after.
  EXPECT_EQ(ReadFileBytes(old), "VTLF");
  Strings names = dir.Names();
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(Titles(ReadFileBytes(dir / fw::FromUtf8(names[1]))), (Strings{"today"}));
}

// The application's own configuration: one dated part per start, the five newest kept.
TEST(VistrelFileProtocol, ApplicationDebugLog) {
  ScratchFolder dir;
  const UnicodeString path = dir / u"AltrovoLog.vtl";
  // Six parts of earlier days, one more than are kept even before the new start adds its own.
  for (int day = 1; day <= 6; ++day) {
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "2014-05-%02d-10-00-00", day);
    test::WriteFileBytes(PartName(dir, stamp, u"AltrovoLog"), "VTLF");
  }
  TVistrel client(u"DebugLog");
  client.SetConnections(u"file(filename=\"" + path + u"\", maxparts=5, rotate=daily)");
  client.SetEnabled(true);
  TVistrelSession* s = client.AddSession(u"DebugLog", false);
  s->Color = 0xFF0000;
  s->LogMessage(u"Registry compared in 12 ms");
  // An entry with an empty title must still be written as a packet of its own; the second packet
  // below is checked for it.
  s->LogMessage(u"");
  // Disabling the client closes its connections, so the files are complete before they are read.
  client.SetEnabled(false);
  Strings names = dir.Names();
  ASSERT_EQ(names.size(), 5u);
  // Of the seven parts, those of 1 and 2 May are deleted; 3 to 6 May and today's make five.
  EXPECT_EQ(names[0], "AltrovoLog-2014-05-03-10-00-00.vtl");
  const std::string current = names[4];
  EXPECT_EQ(current.size(), std::string("AltrovoLog-2014-05-28-09-15-00.vtl").size());
  EXPECT_FALSE(fw::os::FileExists(path));  // only dated parts of the base name exist
  const std::string bytes = ReadFileBytes(dir / fw::FromUtf8(current));
  std::vector<ParsedPacket> packets;
  ASSERT_EQ(bytes.substr(0, 4), "VTLF");
  ASSERT_TRUE(test::ParsePackets(bytes.substr(4), packets));
  ASSERT_EQ(packets.size(), 2u);
  EXPECT_EQ(packets[0].title, "Registry compared in 12 ms");
  EXPECT_EQ(packets[0].appName, "DebugLog");
  EXPECT_EQ(packets[0].sessionName, "DebugLog");
  // 100 is the number of a Message entry in the file and viewer 0 is Title; readers of the format
  // depend on both.
  EXPECT_EQ(packets[0].type, 100);
  EXPECT_EQ(packets[0].viewer, 0);
  // The session's colour reaches the file through its entries, with its bytes in unchanged order.
  EXPECT_EQ(packets[0].color, 0x00FF0000u);
  EXPECT_EQ(packets[1].title, "");
}

// ---- Text files ----------------------------------------------------------------------

TEST(VistrelTextProtocol, LinesWithByteOrderMark) {
  ScratchFolder dir;
  const UnicodeString path = dir / u"log.txt";
  auto p = FileProtocol(u"text", path, u"pattern=\"%level%|%title%\"");
  p->Connect();
  Write(*p, u"one");
  Write(*p, u"two", TVistrelLevel::Warning);
  p->Disconnect();
  // The UTF-8 byte order mark is written once at the start of a new file, and each line ends in CR
  // LF on every platform.
  EXPECT_EQ(ReadFileBytes(path), "\xEF\xBB\xBFMessage|one\r\nWarning|two\r\n");
  auto a = FileProtocol(u"text", path, u"append=true, pattern=%title%");
  a->Connect();
  Write(*a, u"three");
  a->Disconnect();
  // Appending adds no second mark. The new pattern applies only to the new line; lines already
  // there stay as they are.
  EXPECT_EQ(ReadFileBytes(path), "\xEF\xBB\xBFMessage|one\r\nWarning|two\r\nthree\r\n");
}

TEST(VistrelTextProtocol, DefaultPatternAndFileName) {
  auto p = TVistrelProtocolFactory::CreateProtocol(u"text", u"");
  auto* text = static_cast<TVistrelTextProtocol*>(p.get());
  // With no options at all the protocol still has a usable file name and pattern; nothing is
  // opened, since Connect is not called.
  EXPECT_EQ(text->FileName(), u"log.txt");
  EXPECT_EQ(text->TextFormatter().Parser().Pattern(), u"[%timestamp%] %level%: %title%");
}

// ---- Encrypted files -----------------------------------------------------------------

std::string Decrypt(const std::string& file, const std::string& key) {
  // The layout is the magic "VTLE", a 16-byte initial vector, then cipher text in whole 16-byte
  // blocks. The result is the plain log, which starts with its own "VTLF" and can go straight into
  // Titles.
  EXPECT_EQ(file.substr(0, 4), "VTLE");
  EXPECT_EQ((file.size() - 20) % 16, 0u);
  // Exactly 16 bytes of the key are read, so callers must pass a key already filled up to that
  // length.
  TRijndael aes(key.data(), 16);
  aes.SetIV(file.substr(4, 16));
  std::string body = file.substr(20);
  aes.Decode(body.data(), body.size());
  // The last byte tells how many padding bytes there are, each holding that same number. There is
  // at least one, so text that ends on a block boundary carries a full block of 16.
  const std::size_t pad = static_cast<unsigned char>(body.back());
  EXPECT_GE(pad, 1u);
  EXPECT_LE(pad, 16u);
  EXPECT_EQ(body.substr(body.size() - pad), std::string(pad, static_cast<char>(pad)));
  return body.substr(0, body.size() - pad);
}

TEST(VistrelEncryptedFile, EmptyFileIsPrologueAndOneBlock) {
  test::PinnedZone zone;
  // The initial vector is made from the local opening time, so both zone and clock must be fixed
  // to compare its bytes.
  test::TestClock clock(2014, 7, 15, 10, 20, 30, 250);  // 12:20:30.250 summer time
  ScratchFolder dir;
  const UnicodeString path = dir / u"secret.vtl";
  // The blanks around the key are trimmed even inside quotes, while the one in the middle counts.
  auto p = FileProtocol(u"file", path, u"encrypt=true, key=\"  my key  \", append=true");
  p->Connect();
  p->Disconnect();
  const std::string file = ReadFileBytes(path);
  // 4 bytes of magic, 16 of initial vector and one block: the 4 bytes "VTLF" and 12 of padding.
  ASSERT_EQ(file.size(), 36u);
  // A short key is filled up with zero bytes: 6 characters and 10 zeros make 16.
  const std::string key = std::string("my key") + std::string(10, '\0');
  EXPECT_EQ(Decrypt(file, key), "VTLF");
  // The initial vector is the MD5 of the local date-time of opening: the 8 bytes of the
  // double 41835.51423900463 (2014-07-15 12:20:30.250).
  EXPECT_EQ(Hex(file.substr(4, 16)), "cd a9 bd e9 42 cf 97 7e 66 ff 48 eb 12 68 19 38");
}

TEST(VistrelEncryptedFile, DecryptsToABinaryLogAndNeverAppends) {
  ScratchFolder dir;
  const UnicodeString path = dir / u"secret.vtl";
  // The key has 20 characters, of which the first 16 are used. append=true is given on purpose: an
  // encrypted file must ignore it.
  const char16_t* options = u"encrypt=true, key=abcdefghijklmnopqrst, append=true";
  for (int run = 0; run < 2; ++run) {
    auto p = FileProtocol(u"file", path, options);
    p->Connect();
    for (int i = 0; i < 50; ++i) Write(*p, fw::U("entry " + std::to_string(run) + "/" + std::to_string(i)));
    p->Disconnect();
  }
  const Strings titles = Titles(Decrypt(ReadFileBytes(path), "abcdefghijklmnop"));
  // An appending second run would have left 100 entries, or cipher text that no longer decrypts as
  // one stream.
  ASSERT_EQ(titles.size(), 50u);  // the second run started a new file
  EXPECT_EQ(titles[0], "entry 1/0");
  EXPECT_EQ(titles[49], "entry 1/49");
}

TEST(VistrelEncryptedFile, BacklogFlushesContinueTheCipherText) {
  ScratchFolder dir;
  const UnicodeString path = dir / u"secret.vtl";
  auto p = FileProtocol(u"file", path, u"encrypt=true, key=k, backlog.enabled=true");
  p->Connect();
  Write(*p, u"m1");
  Write(*p, u"e1", TVistrelLevel::Error);
  Write(*p, u"m2");
  Write(*p, u"e2", TVistrelLevel::Error);
  p->Disconnect();
  // The whole file decrypts in one pass with one initial vector and one padding at the end. A
  // flush that wrote its own prologue or padding would leave foreign bytes between "e1" and "m2".
  EXPECT_EQ(Titles(Decrypt(ReadFileBytes(path), std::string("k") + std::string(15, '\0'))),
            (Strings{"m1", "e1", "m2", "e2"}));
}

}  // namespace
}  // namespace vistrel
