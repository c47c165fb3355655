/*
 * Exercises TIniFile on real files in a temporary folder that each test gets for itself. The tests
 * work from both sides: they write raw bytes and read them back through the typed methods, or
 * write through the methods and compare the bytes on disk, which pins line ends, line order and
 * encoding as well as values. Several change the file behind an existing TIniFile, or use two
 * objects on one path, so they hold only as long as an object sees the current file at each call.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "framework/os/tests/TempDir.h"
#include "framework/rtl/tests/LinesOf.h"
#include "framework/rtl/DateUtils.h"
#include "framework/rtl/FileStreams.h"
#include "framework/rtl/IniFiles.h"

using namespace fw;
using fw::os::testing::TempDir;

namespace {

// Returns the raw bytes with no text conversion, so that marks and line ends can be compared. An
// empty file skips the read and gives an empty string.
std::string ReadAll(const UnicodeString& path) {
  TFileStream f(path, fmOpenRead | fmShareDenyNone);
  std::string bytes(static_cast<size_t>(f.GetSize()), '\0');
  if (!bytes.empty()) f.ReadBuffer(bytes.data(), static_cast<Int64>(bytes.size()));
  return bytes;
}

// Replaces whatever the file held. The stream closes at the end of the function, so the bytes are
// in place before the test's next call on its TIniFile.
void WriteAll(const UnicodeString& path, const std::string& bytes) {
  TFileStream f(path, fmCreate);
  if (!bytes.empty()) f.WriteBuffer(bytes.data(), static_cast<Int64>(bytes.size()));
}

using fw::testing_support::Lines;

class IniFile : public ::testing::Test {
 protected:
  TempDir dir;
  // Initialised from dir, so it must stay declared after it.
  UnicodeString path = dir / u"Altrovo.ini";
};

}  // namespace

TEST_F(IniFile, MissingFileGivesDefaults) {
  TIniFile ini(path);
  EXPECT_EQ(ini.ReadString(u"Registry", u"X", u"def"), u"def");
  EXPECT_EQ(ini.ReadInteger(u"Registry", u"X", 5), 5);
  EXPECT_TRUE(ini.ReadBool(u"Registry", u"DoRegistryScan", true));
  EXPECT_FALSE(ini.ReadBool(u"Files", u"ScanAllHardDrives", false));
  EXPECT_EQ(ini.ReadFloat(u"a", u"b", 1.5), 1.5);
  EXPECT_FALSE(ini.SectionExists(u"Registry"));
  EXPECT_FALSE(ini.ValueExists(u"Registry", u"X"));
  TMemoryStream m;
  EXPECT_EQ(ini.ReadBinaryStream(u"Files", u"Folders2Scan", m), 0);
  EXPECT_EQ(m.GetSize(), 0);
  TStringList s;
  // The stale entry shows that ReadSections empties the list even when there is no file to read.
  s.Add(u"stale");
  ini.ReadSections(s);
  EXPECT_EQ(s.Count(), 0);
  ini.EraseSection(u"Registry");
  ini.DeleteKey(u"Registry", u"X");
  EXPECT_FALSE(os::FileExists(path));  // reading and deleting nothing writes nothing
}

// A file that is there but cannot be read is no empty file: every read and every change
// raises, naming the file, and the file keeps what it holds.
TEST_F(IniFile, AFileThatCannotBeReadRaisesAndIsLeftAlone) {
  const std::string held = "[Registry]\r\nDoRegistryScan=0\r\n";
  const UnicodeString folder = dir / u"Folder.ini";
  const struct {
    const char* what;
    UnicodeString path;
  } cases[] = {{"held by another for itself alone", path}, {"a folder", folder}};
  WriteAll(path, held);
  ASSERT_TRUE(os::CreateDirectory(folder));
  // The 0 grants no sharing, so any other attempt to open the file fails until this handle is
  // closed. It therefore has to be closed before the ReadAll below.
  const os::FileHandle holder = os::FileCreate(path, os::kGenericRead, 0, os::Disposition::OpenExisting);
  ASSERT_NE(holder, os::kInvalidFile);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TIniFile ini(c.path);
    // Runs one operation and demands an EIniFileException. rfind with start 0 can match only at
    // the beginning, so the call checks the prefix "Unable to read <path>: " and leaves the
    // system's own reason after it open.
    const auto expectUnreadable = [&](const std::function<void()>& use) {
      try {
        use();
        ADD_FAILURE() << "no error";
      } catch (const EIniFileException& e) {
        EXPECT_EQ(e.Message().rfind(u"Unable to read " + c.path + u": ", 0), 0u) << ToUtf8(e.Message());
      }
    };
    expectUnreadable([&] { ini.ReadString(u"Registry", u"DoRegistryScan", u"1"); });
    expectUnreadable([&] { ini.ReadBool(u"Registry", u"DoRegistryScan", true); });
    expectUnreadable([&] {
      TMemoryStream m;
      ini.ReadBinaryStream(u"Files", u"Folders2Scan", m);
    });
    expectUnreadable([&] {
      TStringList s;
      ini.ReadSections(s);
    });
    expectUnreadable([&] { ini.SectionExists(u"Registry"); });
    expectUnreadable([&] { ini.WriteString(u"Files", u"DoFileScan", u"1"); });
    expectUnreadable([&] { ini.DeleteKey(u"Registry", u"DoRegistryScan"); });
  }
  os::FileClose(holder);
  EXPECT_EQ(ReadAll(path), held);
  // The file holds 0 and the default is true, so false can only have come from the file.
  EXPECT_FALSE(TIniFile(path).ReadBool(u"Registry", u"DoRegistryScan", true));  // readable again
}

TEST_F(IniFile, EveryWriteReachesTheFileAtOnce) {
  TIniFile writer(path);
  // Created before the file exists, yet it has to see every later write. The defaults below are
  // the opposite of the expected values, so a read that falls back to its default is noticed.
  TIniFile reader(path);
  writer.WriteBool(u"Registry", u"DoRegistryScan", true);
  EXPECT_TRUE(reader.ReadBool(u"Registry", u"DoRegistryScan", false));
  writer.WriteBool(u"Registry", u"DoRegistryScan", false);
  EXPECT_FALSE(reader.ReadBool(u"Registry", u"DoRegistryScan", true));
  writer.WriteBool(u"Registry", u"ScanAllSections", true);
  writer.WriteString(u"Files", u"Folders2Scan", u"FFFE");
  writer.WriteInteger(u"registry", u"Count", -12);  // the same section, another spelling
  EXPECT_EQ(reader.ReadInteger(u"REGISTRY", u"count", 0), -12);
  // Count lands at the end of [Registry] although [Files] was added before it, and its section
  // keeps the first spelling. A blank line separates the two sections.
  EXPECT_EQ(ReadAll(path),
            "[Registry]\r\nDoRegistryScan=0\r\nScanAllSections=1\r\nCount=-12\r\n\r\n[Files]\r\nFolders2Scan=FFFE\r\n");
  reader.WriteString(u"Files", u"Folders2Scan", u"00");
  EXPECT_EQ(writer.ReadString(u"Files", u"Folders2Scan", u""), u"00");
}

TEST_F(IniFile, BinaryRoundTripAsUpperCaseHex) {
  TIniFile ini(path);
  // What the settings store: the folder list "C:\" in UTF-16 with its mark.
  const std::string folders("\xFF\xFE" "C\0:\0\\\0", 8);
  TMemoryStream out;
  out.WriteBuffer("junk", 4);  // written from the position on
  out.WriteBuffer(folders.data(), static_cast<Int64>(folders.size()));
  // Position 4 skips "junk" and leaves the 8 bytes of folders, which become the 16 hexadecimal
  // digits expected below.
  out.SetPosition(4);
  ini.WriteBinaryStream(u"Files", u"Folders2Scan", out);
  EXPECT_EQ(ini.ReadString(u"Files", u"Folders2Scan", u""), u"FFFE43003A005C00");

  TMemoryStream in;
  EXPECT_EQ(ini.ReadBinaryStream(u"Files", u"Folders2Scan", in), 8);
  EXPECT_EQ(in.GetPosition(), 0);  // ready to be read
  ASSERT_EQ(in.GetSize(), 8);
  EXPECT_EQ(std::string(static_cast<const char*>(in.Memory()), 8), folders);

  std::string all;
  // Every byte value occurs once, so a mistake with zero bytes or with values above 127, which are
  // negative where char is signed, would show.
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  TMemoryStream every;
  every.WriteBuffer(all.data(), 256);
  // Writing left the position at 256. Without this reset there would be nothing left to store, as
  // WriteBinaryStream starts at the position.
  every.SetPosition(0);
  ini.WriteBinaryStream(u"Bin", u"All", every);
  TMemoryStream back;
  EXPECT_EQ(ini.ReadBinaryStream(u"Bin", u"All", back), 256);
  EXPECT_EQ(std::string(static_cast<const char*>(back.Memory()), 256), all);

  // Lower case is read too; decoding stops at the first pair that is not hexadecimal.
  ini.WriteString(u"Bin", u"Odd", u"0aFfzz12");
  TMemoryStream odd;
  // "0a" and "Ff" give two bytes, "zz" ends the decoding, and the valid "12" after it is not
  // reached.
  EXPECT_EQ(ini.ReadBinaryStream(u"Bin", u"Odd", odd), 2);
  EXPECT_EQ(std::string(static_cast<const char*>(odd.Memory()), 2), "\x0A\xFF");
  // An empty stream writes an empty value, which reads as nothing.
  TMemoryStream empty;
  ini.WriteBinaryStream(u"Bin", u"Empty", empty);
  EXPECT_TRUE(ini.ValueExists(u"Bin", u"Empty"));
  EXPECT_EQ(ini.ReadBinaryStream(u"Bin", u"Empty", empty), 0);
}

TEST_F(IniFile, LongValuesAreKeptWhole) {
  TIniFile ini(path);
  UnicodeString big;
  // 100000 characters exceed what a 16-bit length can count, so a value cut at such a limit would
  // be noticed. The key written afterwards shows that the long line does not disturb the one that
  // follows.
  for (int i = 0; i < 100000; ++i) big += static_cast<char16_t>(u'A' + i % 26);
  ini.WriteString(u"Registry", u"RegKeys2Scan", big);
  ini.WriteString(u"Registry", u"After", u"x");
  EXPECT_EQ(ini.ReadString(u"Registry", u"RegKeys2Scan", u""), big);
  EXPECT_EQ(ini.ReadString(u"Registry", u"After", u""), u"x");
}

TEST_F(IniFile, TypedValues) {
  TIniFile ini(path);
  WriteAll(path, "[T]\r\nHex=$1F\r\nHex2=0x10\r\nBad=12x\r\nYes=true\r\nTwo=2\r\nZero=0\r\nF=2.5\r\nFc=2,5\r\n");
  EXPECT_EQ(ini.ReadInteger(u"T", u"Hex", 0), 31);
  EXPECT_EQ(ini.ReadInteger(u"T", u"Hex2", 0), 16);
  // "12x" is refused as a whole and not read as 12, so the default comes back.
  EXPECT_EQ(ini.ReadInteger(u"T", u"Bad", -1), -1);
  EXPECT_TRUE(ini.ReadBool(u"T", u"Two", false));
  EXPECT_FALSE(ini.ReadBool(u"T", u"Zero", true));
  EXPECT_FALSE(ini.ReadBool(u"T", u"Yes", false));  // not an integer: the default
  EXPECT_DOUBLE_EQ(ini.ReadFloat(u"T", u"F", 0), 2.5);
  // Only the point is accepted as decimal separator in the file, so "2,5" yields the default.
  EXPECT_DOUBLE_EQ(ini.ReadFloat(u"T", u"Fc", -1), -1);
  ini.WriteFloat(u"T", u"W", 0.1);
  EXPECT_EQ(ini.ReadString(u"T", u"W", u""), u"0.1");
  // A leap day with zero milliseconds: the exact comparison below holds even if the stored text
  // goes no finer than seconds.
  const TDateTime when = EncodeDateTime(2024, 2, 29, 13, 14, 15, 0);
  ini.WriteDateTime(u"T", u"When", when);
  EXPECT_EQ(ini.ReadDateTime(u"T", u"When", 0), when);
  ini.WriteDate(u"T", u"Day", when);
  // WriteDate drops the time of day, so what comes back equals midnight of that date.
  EXPECT_EQ(ini.ReadDate(u"T", u"Day", 0), EncodeDate(2024, 2, 29));
  // "2.5" is no date, so the default 7 is returned.
  EXPECT_EQ(ini.ReadDate(u"T", u"F", 7), 7);
  ini.WriteBool(u"T", u"B", true);
  EXPECT_EQ(ini.ReadString(u"T", u"B", u""), u"1");
}

TEST_F(IniFile, SectionsKeysAndHandEditedFiles) {
  // The text mixes what an editor may leave behind: blanks around names and values, both kinds of
  // line end, a line without "=", a key ahead of the first section, and a second [registry] in
  // another spelling.
  WriteAll(path,
           "; comment\r\n"
           "orphan=1\r\n"
           "[ Registry ]\r\n"
           "  DoRegistryScan =  1  \r\n"
           "no separator\r\n"
           "\r\n"
           "[Files]\n"
           "DoFileScan=1\n"
           "Folders2Scan=\n"
           "[registry]\r\n"
           "Extra=e\r\n");
  TIniFile ini(path);
  EXPECT_EQ(ini.ReadString(u"Registry", u"DoRegistryScan", u""), u"1");
  EXPECT_EQ(ini.ReadString(u"Registry", u"Extra", u""), u"e");
  // A key before the first section belongs to no section, and an empty section name does not reach
  // it either.
  EXPECT_EQ(ini.ReadString(u"", u"orphan", u"none"), u"none");
  TStringList s;
  ini.ReadSections(s);
  // The two Registry sections are listed once, under the first spelling, and the next call gathers
  // the keys of both. Each call replaces what the list held.
  EXPECT_EQ(Lines(s), (std::vector<UnicodeString>{u"Registry", u"Files"}));
  ini.ReadSection(u"REGISTRY", s);
  EXPECT_EQ(Lines(s), (std::vector<UnicodeString>{u"DoRegistryScan", u"Extra"}));
  ini.ReadSectionValues(u"Files", s);
  EXPECT_EQ(Lines(s), (std::vector<UnicodeString>{u"DoFileScan=1", u"Folders2Scan="}));
  EXPECT_TRUE(ini.ValueExists(u"files", u"folders2scan"));
  EXPECT_EQ(ini.ReadString(u"Files", u"Folders2Scan", u"def"), u"");  // present but empty
  EXPECT_TRUE(ini.SectionExists(u"Files"));

  ini.WriteString(u"Registry", u"New", u"n");  // after the last line of the first "Registry"
  ini.DeleteKey(u"Files", u"DoFileScan");
  ini.EraseSection(u"registry");
  // Erasing takes both Registry sections with everything in them, including the blank line and the
  // one without a separator. The comment and the orphan key stand before any section and stay. The
  // lines of [Files] that ended in a bare LF are now written with CRLF.
  EXPECT_EQ(ReadAll(path), "; comment\r\norphan=1\r\n[Files]\r\nFolders2Scan=\r\n");
  EXPECT_FALSE(ini.SectionExists(u"Registry"));
  ini.WriteString(u"Files", u"Folders2Scan", u"FFFE");
  EXPECT_EQ(ReadAll(path), "; comment\r\norphan=1\r\n[Files]\r\nFolders2Scan=FFFE\r\n");
}

TEST_F(IniFile, KeepsTheFileEncoding) {
  // The 8-bit bytes below are of the western code page 1252: the system's natively, and
  // under Wine in the English locale that cmake/wine-run.sh pins.
  ASSERT_EQ(os::GetAnsiCodePage(), 1252u) << "this test needs the system code page 1252";
  TIniFile ini(path);
  // New file, every character fits the code page: 8-bit.
  ini.WriteString(u"S", u"K", u"\u00e4");
  EXPECT_EQ(ReadAll(path), "[S]\r\nK=\xE4\r\n");
  // A character the code page lacks: UTF-16 with a mark, nothing lost.
  ini.WriteString(u"S", u"Greek", u"\u03a9");
  // The length is given because the literal contains zero bytes, at which a plain C string would
  // end.
  EXPECT_EQ(ReadAll(path).substr(0, 4), std::string("\xFF\xFE[\0", 4));
  EXPECT_EQ(ini.ReadString(u"S", u"Greek", u""), u"\u03a9");
  EXPECT_EQ(ini.ReadString(u"S", u"K", u""), u"\u00e4");
  // And it stays UTF-16 afterwards.
  ini.DeleteKey(u"S", u"Greek");
  // 22 bytes are the two of the mark plus ten characters of two bytes each. What remains would fit
  // the code page again, but the file is not turned back to 8-bit.
  EXPECT_EQ(ReadAll(path), std::string("\xFF\xFE[\0S\0]\0\r\0\n\0K\0=\0\xE4\0\r\0\n\0", 22));
  // A UTF-8 file with a mark is written back as UTF-8.
  WriteAll(path, "\xEF\xBB\xBF[S]\r\nK=\xC3\xA4\r\n");
  EXPECT_EQ(ini.ReadString(u"S", u"K", u""), u"\u00e4");
  ini.WriteString(u"S", u"L", u"\u20ac");
  // Both characters exist in code page 1252, so it is the mark found in the file that decides for
  // UTF-8 here.
  EXPECT_EQ(ReadAll(path), "\xEF\xBB\xBF[S]\r\nK=\xC3\xA4\r\nL=\xE2\x82\xAC\r\n");
}

TEST_F(IniFile, FailedWritesRaise) {
  const UnicodeString missingFolder = dir / u"no-such-folder";
  // Construction succeeds without the folder; only the write fails, and it does not create the
  // folder.
  TIniFile ini(os::IncludeTrailingPathDelimiter(missingFolder) + u"x.ini");
  try {
    ini.WriteString(u"S", u"K", u"V");
    ADD_FAILURE();
  } catch (const EIniFileException& e) {
    EXPECT_EQ(e.Message(), u"Unable to write to " + ini.FileName());
  }
  TIniFile good(path);
  // A line break inside a value would split it into a second line of the file. It is refused
  // before anything is written, so no file appears.
  EXPECT_THROW(good.WriteString(u"S", u"K", u"two\r\nlines"), EIniFileException);
  EXPECT_FALSE(os::FileExists(path));
}
