/*
 * Pins down the exact bytes and text that log packets turn into, so that a change to the format
 * shows up here. Packets are built by hand and run through the binary formatter, the text
 * formatter or the pattern parser, and the result is compared with literal bytes or lines. Both
 * formatters work in two steps, Prepare to build the output and return its size, then Emit to
 * write it; Format does both. Colour storage and the buffered stream are tested on their own. On
 * Windows a child process also checks that timestamps follow the user's time separator.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#ifdef _WIN32
#include "framework/vcl/Win.h"
#endif

#include "VistrelTestSupport.h"
#include "framework/os/Os.h"
#include "framework/rtl/DateUtils.h"
#include "logging/VistrelFormatter.h"
#include "logging/VistrelPattern.h"
#include "logging/VistrelStreams.h"
#ifdef _WIN32
#include <thread>

#include "framework/os/tests/RunTestChild.h"
#endif

namespace vistrel {
namespace {

using test::FromHex;
using test::Hex;

// Runs both steps of the formatter into memory and copies the bytes into a string that may hold
// zeros.
std::string Format(TVistrelFormatter& f, TVistrelPacket* p) {
  fw::TMemoryStream out;
  f.Format(p, out);
  return std::string(static_cast<const char*>(out.Memory()), static_cast<std::size_t>(out.GetSize()));
}

TEST(VistrelBinaryFormat, LogEntryGoldenBytes) {
  auto* e = new TVistrelLogEntry(TVistrelLogEntryType::Message, TVistrelViewerId::Title);
  TVistrelPacketRef ref(e);
  e->AppName = u"A";
  e->SessionName = u"S";
  e->Title = u"T";
  e->HostName = u"H";
  // Four different bytes in each id show the byte order: they must come out reversed, lowest
  // first.
  e->ProcessId = 0x01020304;
  e->ThreadId = 0x05060708;
  e->Timestamp = 41787.5;
  e->Color = StoredColor(0xFF0000);
  TVistrelBinaryFormatter f;
  // 6 bytes of header, 48 of fixed fields and 4 strings of one byte each. The size field holds 52
  // (0x34), as it does not count the header itself.
  EXPECT_EQ(f.Prepare(e), 58);
  // After type and size follow entry type, viewer, the lengths of the four strings, the data
  // length, process, thread, the time as an 8-byte double and the colour. The strings come last,
  // in the order application, session, title, host.
  EXPECT_EQ(Hex(Format(f, e)), Hex(FromHex("0400 34000000"
                                           "64000000 00000000 01000000 01000000 01000000 01000000 00000000"
                                           "04030201 08070605 0000000070 67e440 0000ff00"
                                           "41 53 54 48")));
}

TEST(VistrelBinaryFormat, EmptyEntryIs54BytesAndDataFollowsTheStrings) {
  auto* e = new TVistrelLogEntry(TVistrelLogEntryType::Separator, TVistrelViewerId::None);
  TVistrelPacketRef ref(e);
  TVistrelBinaryFormatter f;
  std::string bytes = Format(f, e);
  ASSERT_EQ(bytes.size(), 54u);
  // Size 48 (0x30), entry type 0, and viewer None as -1, hence the four ff bytes.
  EXPECT_EQ(Hex(bytes.substr(0, 14)), "04 00 30 00 00 00 00 00 00 00 ff ff ff ff");
  EXPECT_EQ(Hex(bytes.substr(50)), "05 00 00 ff");  // the default colour

  fw::TMemoryStream data;
  data.WriteBuffer("xyz", 3);
  e->SetData(&data);
  e->Title = u"\u00e9t\u00e9";  // 5 UTF-8 bytes
  // ByteSize counts the title as 3 characters, not as its 5 UTF-8 bytes, so it is not the size
  // that is written to the file.
  EXPECT_EQ(e->ByteSize(), 48 + 3 + 3);
  bytes = Format(f, e);
  std::vector<test::ParsedPacket> packets;
  ASSERT_TRUE(test::ParsePackets(bytes, packets));
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets[0].title, "\xC3\xA9t\xC3\xA9");
  EXPECT_EQ(packets[0].data, "xyz");
  EXPECT_EQ(packets[0].type, 0);
  EXPECT_EQ(packets[0].viewer, -1);
  EXPECT_EQ(e->Data()->GetPosition(), 0);  // rewound for the next writer
}

TEST(VistrelBinaryFormat, LogHeaderPacket) {
  auto* h = new TVistrelLogHeader(u"PC", u"App");
  TVistrelPacketRef ref(h);
  // Two lines of 13 bytes each, CR LF included, and the 4-byte length in front of them.
  EXPECT_EQ(h->ByteSize(), 26 + 4);
  TVistrelBinaryFormatter f;
  const std::string text = "hostname=PC\r\nappname=App\r\n";
  // The length 10 is passed because the literal holds zero bytes, at which the string would
  // otherwise end. 0x1E is the body of 30 bytes, 0x1A the text of 26.
  EXPECT_EQ(Hex(Format(f, h)), Hex(std::string("\x07\x00\x1E\x00\x00\x00\x1A\x00\x00\x00", 10) + text));
}

TEST(VistrelBinaryFormat, BufferIsKeptUpToOneMegabyte) {
  TVistrelBinaryFormatter f;
  auto* e = test::MakeEntry(u"");
  TVistrelPacketRef ref(e);
  fw::TMemoryStream big;
  // Just above 1 MB (1,048,576 bytes), so the buffer is too large to be kept.
  big.SetSize(1100000);
  e->SetData(&big);
  f.Prepare(e);
  EXPECT_GE(f.BufferCapacity(), 1100000);
  e->SetData(nullptr);
  f.Prepare(e);  // the previous body was larger than 1 MB: memory given back
  EXPECT_LT(f.BufferCapacity(), 100000);
  const fw::Int64 small = f.BufferCapacity();
  f.Prepare(e);
  // A small buffer is reused as it is; giving it back each time would cost an allocation per
  // packet.
  EXPECT_EQ(f.BufferCapacity(), small);
}

TEST(VistrelColors, StoredAsRgbExceptTheDefault) {
  EXPECT_EQ(StoredColor(0xFF000005u), 0xFF000005u);
  EXPECT_EQ(StoredColor(0xFF0000u), 0x00FF0000u);
  // The top byte is dropped from an ordinary colour; only 0xFF there marks a system colour, with
  // its index in the low byte.
  EXPECT_EQ(StoredColor(0x12345678u), 0x00345678u);
  // Other system colours are stored as the colour the system shows for them.
  for (int index : {0, 8, 15, 16}) {
    const std::uint32_t rgb = fw::os::SystemColorRGB(index);
    EXPECT_EQ(StoredColor(0xFF000000u | static_cast<std::uint32_t>(index)), rgb) << index;
  }
  EXPECT_NE(StoredColor(0xFF00000Fu), 0x0000000Fu);  // the button face is no dark red
}

TEST(VistrelBufferedStream, CollectsSmallWritesAndPassesLargeOnes) {
  // Counts the writes that reach the target, which the final content alone would not show.
  struct Counting : fw::TMemoryStream {
    int writes = 0;
    fw::Int64 Write(const void* b, fw::Int64 n) override {
      ++writes;
      return fw::TMemoryStream::Write(b, n);
    }
  } target;
  {
    TVistrelBufferedStream s(target, 16);
    s.WriteBuffer("0123456789", 10);
    EXPECT_EQ(target.writes, 0);
    s.WriteBuffer("abcdefgh", 8);  // does not fit: flush first
    EXPECT_EQ(target.writes, 1);
    s.WriteBuffer("0123456789abcdefXYZ", 19);  // not smaller than the buffer: straight through
    // Two writes: the 8 pending bytes go first to keep the order, then the 19 bytes directly.
    EXPECT_EQ(target.writes, 3);
    s.WriteBuffer("!", 1);
  }  // destroying flushes
  EXPECT_EQ(target.writes, 4);
  EXPECT_EQ(std::string(static_cast<const char*>(target.Memory()), 38), "0123456789abcdefgh0123456789abcdefXYZ!");
}

// ---- Text patterns -------------------------------------------------------------------

TVistrelLogEntry* TextEntry() {
  // Every field gets a different value, so a pattern that picks the wrong one cannot pass. The
  // caller must put the returned packet into a TVistrelPacketRef.
  auto* e = new TVistrelLogEntry(TVistrelLogEntryType::Message, TVistrelViewerId::Title);
  e->Title = u"Hello";
  e->AppName = u"App";
  e->SessionName = u"Main";
  e->HostName = u"PC";
  e->ThreadId = 12;
  e->ProcessId = 34;
  e->Color = 0x00332211;
  e->Timestamp = fw::EncodeDateTime(2014, 5, 28, 10, 20, 30, 123);
  return e;
}

// The parser is local, so the expanded line is made into a string of its own before the parser is
// gone.
UnicodeString Line(std::u16string_view pattern, TVistrelLogEntry* e) {
  TVistrelPatternParser p;
  p.SetPattern(pattern);
  return UnicodeString(p.Expand(*e));
}

TEST(VistrelPattern, Variables) {
  auto* e = TextEntry();
  TVistrelPacketRef ref(e);
  // A positive width pads on the left, a negative one on the right, and neither cuts: "Message"
  // stays whole at width 3. The width must come before the braces; the other way round, like an
  // unknown name or a missing "%", the text stays as written. "mm" means minutes directly after
  // hours, months elsewhere.
  struct Case {
    const char16_t* pattern;
    const char16_t* line;
  } cases[] = {
      {u"[%timestamp%] %level%: %title%", u"[2014-05-28 10:20:30.123] Message: Hello"},
      {u"%APPNAME%/%session%/%hostname%", u"App/Main/PC"},
      {u"%color% %logentrytype% %viewerid% %thread% %process%", u"$112233 Message Title 12 34"},
      {u"[%level,-8%]", u"[Message ]"},
      {u"[%level,8%]", u"[ Message]"},
      {u"[%level,3%]", u"[Message]"},
      {u"[%level, x%]", u"[Message]"},
      {u"%timestamp{hh:nn}%", u"10:20"},
      {u"%timestamp,7{hh}%", u"     10"},
      {u"%timestamp{hh},5%", u"%timestamp{hh},5%"},
      {u"%timestamp{dd/mm/yy h:n:s.z}%", u"28/05/14 10:20:30.123"},
      {u"%timestamp{mmm d, yyyy hh:mm am/pm}%", u"May 28, 2014 10:20 am"},
      {u"%title", u"%title"},
      {u"100%% %title%", u"100%% Hello"},
      {u"%unknown% %title%", u"%unknown% Hello"},
      {u"  ", u""},
      {u"", u""},
  };
  for (const Case& c : cases) EXPECT_EQ(Line(c.pattern, e), c.line) << fw::ToUtf8(c.pattern);
  // The default colour has no fixed value to show, so it is written as a word.
  e->Color = kDefaultColor;
  EXPECT_EQ(Line(u"%color%", e), u"<default>");
}

TEST(VistrelPattern, IndentFollowsEnterAndLeave) {
  TVistrelPatternParser p;
  p.SetPattern(u"%level%:%title%");
  p.SetIndent(true);
  // All calls share the parser p, so each line depends on the levels left by the calls before it.
  auto line = [&](TVistrelLogEntryType type, const char16_t* title) {
    auto* e = new TVistrelLogEntry(type, TVistrelViewerId::Title);
    TVistrelPacketRef ref(e);
    e->Title = title;
    return UnicodeString(p.Expand(*e));
  };
  // An enter entry is written at the old level and raises it afterwards; a leave entry lowers it
  // first. Both lines of a method thus stand at the same depth, with 3 blanks per level before the
  // title.
  EXPECT_EQ(line(TVistrelLogEntryType::EnterMethod, u"Run"), u"Message:Run");
  EXPECT_EQ(line(TVistrelLogEntryType::Message, u"inside"), u"Message:   inside");
  EXPECT_EQ(line(TVistrelLogEntryType::EnterMethod, u"Inner"), u"Message:   Inner");
  EXPECT_EQ(line(TVistrelLogEntryType::Message, u"deep"), u"Message:      deep");
  EXPECT_EQ(line(TVistrelLogEntryType::LeaveMethod, u"Inner"), u"Message:   Inner");
  EXPECT_EQ(line(TVistrelLogEntryType::LeaveMethod, u"Run"), u"Message:Run");
  // A leave without its enter stays at level 0 rather than going negative.
  EXPECT_EQ(line(TVistrelLogEntryType::LeaveMethod, u"extra"), u"Message:extra");
  EXPECT_EQ(p.IndentLevel(), 0);
  // The level is tracked without indenting, and reset by a new pattern.
  p.SetIndent(false);
  line(TVistrelLogEntryType::EnterMethod, u"x");
  EXPECT_EQ(p.IndentLevel(), 1);
  EXPECT_EQ(line(TVistrelLogEntryType::Message, u"y"), u"Message:y");
  p.SetPattern(u"%title%");
  EXPECT_EQ(p.IndentLevel(), 0);
}

TEST(VistrelTextFormatter, LinesEndInCrLfAndHeadersGiveNothing) {
  TVistrelTextFormatter f;
  auto* e = TextEntry();
  TVistrelPacketRef ref(e);
  e->Title = u"h\u00e9";
  // 38 bytes of text, with the accented letter taking 2, and CR LF. Prepare returns bytes, not
  // characters.
  EXPECT_EQ(f.Prepare(e), 40);
  fw::TMemoryStream out;
  f.Emit(out);
  EXPECT_EQ(std::string(static_cast<const char*>(out.Memory()), 40), "[2014-05-28 10:20:30.123] Message: h\xC3\xA9\r\n");
  auto* h = new TVistrelLogHeader(u"PC", u"App");
  TVistrelPacketRef href(h);
  EXPECT_EQ(f.Prepare(h), 0);
  fw::TMemoryStream none;
  f.Emit(none);
  EXPECT_EQ(none.GetSize(), 0);
  f.Parser().SetPattern(u" ");
  // A blank pattern expands to nothing, yet the entry still gives its line end.
  EXPECT_EQ(f.Prepare(e), 2);
}

}  // namespace
#ifdef _WIN32
// The text log writes a timestamp's ":" as the user's time separator (a child run of this
// program with the separator set to "." in the user's regional settings).
TEST(VistrelPatternChild, DISABLED_TimestampWithTheUsersSeparators) {
  // Disabled so that ordinary runs skip it; the test below starts it by name and reads the printed
  // line.
  auto* e = TextEntry();
  TVistrelPacketRef ref(e);
  UnicodeString line = Line(u"%timestamp%", e);
  std::printf("timestamp=[%s]\n", fw::ToUtf8(line).c_str());
}

TEST(VistrelPattern, TimestampsUseTheUsersTimeSeparator) {
  wchar_t saved[16] = {};
  // The setting belongs to the user and outlives this process, so the old value is saved to be put
  // back at the end.
  ASSERT_GT(GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_STIME, saved, 16), 0);
  ASSERT_TRUE(SetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_STIME, L"."));
  wchar_t exe[MAX_PATH];
  GetModuleFileNameW(nullptr, exe, MAX_PATH);
  std::wstring cmd = L"\"" + std::wstring(exe) +
                     L"\" --gtest_also_run_disabled_tests --gtest_filter=VistrelPatternChild.DISABLED_*";
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, &sa, 0));
  // The child should inherit only the write end; the read end stays with this process.
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = writeEnd;
  si.hStdError = writeEnd;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  PROCESS_INFORMATION pi{};
  BOOL started = CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
  // The read below ends only when no write handle is left open, so this process has to close its
  // own copy.
  CloseHandle(writeEnd);
  std::string out;
  char buf[4096];
  DWORD n = 0;
  // A child that hangs is ended by the wait, which closes its end of the pipe and so ends
  // the read too.
  bool ended = false;
  std::thread wait;
  // Waits on a second thread because this one is blocked reading the pipe; reading meanwhile also
  // keeps the child from stalling on a full pipe.
  if (started) wait = std::thread([&] { ended = fw::testing::WaitForChild(pi.hProcess); });
  while (started && ReadFile(readEnd, buf, sizeof buf, &n, nullptr) && n > 0) out.append(buf, n);
  CloseHandle(readEnd);
  if (started) {
    // Joining first makes `ended` valid to read and the process handle free to close.
    wait.join();
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    EXPECT_TRUE(ended) << "the child did not end within " << fw::testing::kChildWaitMs / 1000 << " s";
  }
  // Put back before the remaining checks, so that a failing one cannot leave the changed separator
  // behind.
  SetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_STIME, saved);
  ASSERT_TRUE(started);
  // Only the two colons of the time turn into dots; the dashes of the date stay.
  EXPECT_NE(out.find("timestamp=[2014-05-28 10.20.30.123]"), std::string::npos) << out;
}
#endif

}  // namespace vistrel
