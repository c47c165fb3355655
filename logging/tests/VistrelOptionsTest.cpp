/*
 * Tests the path from a connection string to a configured protocol. One parser splits the string
 * into protocol names and raw option text, a second splits that text into keys and values, and a
 * lookup table turns the values into typed settings, falling back to a default where a value can't
 * be used. The factory applies the options and rejects names a protocol doesn't know. The rest
 * covers the opposite direction: building option text and describing the settings in effect.
 */
#include <gtest/gtest.h>

#include "VistrelTestSupport.h"
#include "logging/VistrelFileProtocol.h"
#include "logging/VistrelMemoryProtocol.h"
#include "logging/VistrelOptions.h"
#include "logging/VistrelPipeProtocol.h"
#include "logging/VistrelTcpProtocol.h"
#include "logging/VistrelTextProtocol.h"

namespace vistrel {
namespace {

using Item = std::pair<UnicodeString, UnicodeString>;

std::vector<Item> Connections(std::u16string_view text) {
  std::vector<Item> items;
  TVistrelConnectionsParser::ParseConnections(
      text, [&](const UnicodeString& p, const UnicodeString& o) { items.emplace_back(p, o); });
  return items;
}

// Passes the protocol name as "File" so that the callback also proves that names arrive in lower
// case.
std::vector<Item> OptionsOf(std::u16string_view text) {
  std::vector<Item> items;
  TVistrelOptionsParser::ParseOptions(u"File", text, [&](const UnicodeString& p, const UnicodeString& k,
                                                         const UnicodeString& v) {
    EXPECT_EQ(p, u"file");
    items.emplace_back(k, v);
  });
  return items;
}

// Returns a marker instead of an empty string when nothing is thrown, so that a missing error
// shows up clearly in a failed comparison.
UnicodeString ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const fw::Exception& e) {
    return e.Message();
  }
  return u"<no error>";
}

TEST(VistrelConnectionsParser, SplitsItems) {
  EXPECT_TRUE(Connections(u"").empty());
  EXPECT_TRUE(Connections(u"   ").empty());
  EXPECT_EQ(Connections(u"file()"), (std::vector<Item>{{u"file", u""}}));
  EXPECT_EQ(Connections(u"file()tcp()"), (std::vector<Item>{{u"file", u""}, {u"tcp", u""}}));
  EXPECT_EQ(Connections(u"file(), tcp()"), (std::vector<Item>{{u"file", u""}, {u"tcp", u""}}));
  EXPECT_EQ(Connections(u"FILE ( )"), (std::vector<Item>{{u"file", u""}}));
  // A bracket or comma inside quotes doesn't end the item. The option text is passed on with its
  // quotes still in place and still doubled, because the options parser resolves them later.
  EXPECT_EQ(Connections(u"file(filename=\"a)b,c\", x=\"q\"\"uote\")"),
            (std::vector<Item>{{u"file", u"filename=\"a)b,c\", x=\"q\"\"uote\""}}));
}

TEST(VistrelConnectionsParser, ErrorMessagesAndPositions) {
  // Positions count from 1 and point just past the end of the trimmed text: "file" has 4
  // characters and gives 5, "file(filename=log" has 17 and gives 18. The padded variant gives 18
  // as well, since outer blanks aren't counted.
  struct Case {
    const char16_t* text;
    const char16_t* message;
  } cases[] = {
      {u"file", u"Missing \"(\" at position 5"},
      {u"file()tcp", u"Missing \"(\" at position 10"},
      {u"file(filename=log", u"Missing \")\" at position 18"},
      {u"  file(filename=log  ", u"Missing \")\" at position 18"},
      {u"file(filename=\"log)", u"Quoted values not closed at protocol \"file\""},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorOf([&] { Connections(c.text); }), c.message) << fw::ToUtf8(c.text);
}

TEST(VistrelOptionsParser, KeysValuesAndQuotes) {
  EXPECT_TRUE(OptionsOf(u"").empty());
  // Keys are lower-cased, blanks are trimmed even inside the quotes, the quoted comma and bracket
  // stay in the value, and the trailing comma adds no empty item.
  EXPECT_EQ(OptionsOf(u" FileName = \" C:\\a,b) \" , MaxParts=5,"),
            (std::vector<Item>{{u"filename", u"C:\\a,b)"}, {u"maxparts", u"5"}}));
  // Doubled quotes collapse to one in an unquoted value too.
  EXPECT_EQ(OptionsOf(u"pattern=say \"\"hi\"\""), (std::vector<Item>{{u"pattern", u"say \"hi\""}}));
  EXPECT_EQ(OptionsOf(u"filename="), (std::vector<Item>{{u"filename", u""}}));
  // An empty value is accepted, but a key without "=" is an error.
  EXPECT_EQ(ErrorOf([] { OptionsOf(u"filename"); }), u"Missing \"=\" at \"file\" protocol");
  EXPECT_EQ(ErrorOf([] { OptionsOf(u"a=\"open"); }), u"Quoted value not closed at protocol \"file\"");
}

TEST(VistrelLookupTable, TypedReaders) {
  TVistrelLookupTable t;
  t.Put(u"b1", u" YES ");
  t.Put(u"b2", u"nope");
  t.Put(u"b3", u" ");
  t.Put(u"i1", u" 42 ");
  t.Put(u"i2", u"-5");
  t.Put(u"i3", u"4294967296");
  t.Put(u"i4", u"12a");
  t.Put(u"l1", u" Warning ");
  t.Put(u"l2", u"loud");
  t.Put(u"r1", u"WEEKLY");
  t.Put(u"s1", u"2 MB");
  t.Put(u"s2", u"10x");
  t.Put(u"s3", u"-5");
  t.Put(u"s4", u"3");
  t.Put(u"s5", u"1gb");
  t.Put(u"s6", u"3000000000");
  t.Put(u"t1", u"5");
  t.Put(u"t2", u"2m");
  t.Put(u"t3", u"1D");
  t.Put(u"t4", u"30d");
  t.Put(u"t5", u"5y");
  t.Put(u"k1", u"  abcdefghijklmnopqrst ");
  t.Put(u"k2", u"abc");
  t.Put(u"k3", u"\u00e9");
  EXPECT_TRUE(t.ReadBool(u"b1", false));
  // Text that isn't recognised as true reads as false, not as the default; only a blank or missing
  // value gives the default.
  EXPECT_FALSE(t.ReadBool(u"b2", true));
  EXPECT_TRUE(t.ReadBool(u"b3", true));
  EXPECT_TRUE(t.ReadBool(u"missing", true));
  EXPECT_EQ(t.ReadInt(u"i1", 7), 42);
  // Negative numbers, numbers beyond 32 bits and trailing letters all give the default of 7.
  EXPECT_EQ(t.ReadInt(u"i2", 7), 7);
  EXPECT_EQ(t.ReadInt(u"i3", 7), 7);
  EXPECT_EQ(t.ReadInt(u"i4", 7), 7);
  EXPECT_EQ(t.ReadLevel(u"l1", TVistrelLevel::Debug), TVistrelLevel::Warning);
  EXPECT_EQ(t.ReadLevel(u"l2", TVistrelLevel::Error), TVistrelLevel::Error);
  EXPECT_EQ(t.ReadRotate(u"r1", TVistrelRotateMode::None), TVistrelRotateMode::Weekly);
  // Sizes come back in bytes: 2 MB is 2 * 1024 * 1024 = 2097152.
  EXPECT_EQ(t.ReadSize(u"s1", 1), 2097152);
  // The default is given in KB, so 1 becomes 1024. An unknown unit, a negative number and a number
  // that is too large fall back to it.
  EXPECT_EQ(t.ReadSize(u"s2", 1), 1024);
  EXPECT_EQ(t.ReadSize(u"s3", 1), 1024);
  // A number without a unit counts as KB: 3 * 1024 = 3072.
  EXPECT_EQ(t.ReadSize(u"s4", 1), 3072);
  EXPECT_EQ(t.ReadSize(u"s5", 1), 1073741824);
  EXPECT_EQ(t.ReadSize(u"s6", 1), 1024);
  EXPECT_EQ(t.ReadSize(u"missing", 2048), 2097152);
  // Spans come back in milliseconds, and both a bare number and the default count as seconds.
  EXPECT_EQ(t.ReadSpan(u"t1", 0), 5000);
  EXPECT_EQ(t.ReadSpan(u"t2", 0), 120000);
  EXPECT_EQ(t.ReadSpan(u"t3", 0), 86400000);
  // 30 days would be 2,592,000,000 ms, so the default of 1 second is used.
  EXPECT_EQ(t.ReadSpan(u"t4", 1), 1000);  // beyond 2,147,483,647 ms
  EXPECT_EQ(t.ReadSpan(u"t5", 1), 1000);
  // The value is trimmed first, then cut to the requested 16 bytes: 20 letters become a to p.
  EXPECT_EQ(t.ReadKey(u"k1", 16, "def"), "abcdefghijklmnop");
  // A short key is filled up with zero bytes, here 16 - 3 = 13 of them.
  EXPECT_EQ(t.ReadKey(u"k2", 16, "def"), std::string("abc") + std::string(13, '\0'));
  // The length counts UTF-8 bytes, not characters: this one letter takes two, which leaves two for
  // padding. The expected string needs an explicit length, or it would end at the first zero byte.
  EXPECT_EQ(t.ReadKey(u"k3", 4, ""), std::string("\xC3\xA9\0\0", 4));
  // A blank value gives the default exactly as passed, without padding it to 16 bytes.
  EXPECT_EQ(t.ReadKey(u"b3", 16, "def"), "def");
}

TEST(VistrelProtocolVariables, EmptyTableLeavesTextAlone) {
  TVistrelProtocolVariables v;
  EXPECT_EQ(v.ExpandVariables(u"file(filename=$dir$)"), u"file(filename=$dir$)");
  v.Put(u"dir", u"C:\\x");
  // Variable names are case-sensitive, so $DIR$ is left as it stands while both uses of $dir$ are
  // replaced.
  EXPECT_EQ(v.ExpandVariables(u"$dir$\\a;$dir$;$DIR$"), u"C:\\x\\a;C:\\x;$DIR$");
}

TEST(VistrelConnectionsBuilder, QuotesAndPairs) {
  TVistrelConnectionsBuilder b;
  b.AddOption(u"caption", u"say \"hi\"");
  b.AddOption(u"on", true);
  b.AddOption(u"n", static_cast<std::int64_t>(-3));
  b.AddOption(u"level", TVistrelLevel::Warning);
  b.AddOption(u"rotate", TVistrelRotateMode::Daily);
  // Values of every type used here are quoted, numbers and booleans included, and inner quotes are
  // doubled, which is the form the options parser reads back.
  EXPECT_EQ(b.Result(), u"caption=\"say \"\"hi\"\"\", on=\"true\", n=\"-3\", level=\"warning\", rotate=\"daily\"");
}

TEST(VistrelProtocolFactory, CreatesRegisteredProtocols) {
  struct Case {
    const char16_t* name;
    const char16_t* protocolName;
  } cases[] = {{u"file", u"file"}, {u" TEXT ", u"text"}, {u"mem", u"mem"}, {u"tcp", u"tcp"}, {u"pipe", u"pipe"}};
  // The lookup ignores case and outer blanks, and without a caption option the caption is the
  // protocol name.
  for (const Case& c : cases) {
    auto p = TVistrelProtocolFactory::CreateProtocol(c.name, u"");
    EXPECT_EQ(p->ProtocolName(), c.protocolName);
    EXPECT_EQ(p->Caption(), c.protocolName);
  }
  // The message repeats the name as the caller spelled it, not in lower case.
  EXPECT_EQ(ErrorOf([] { TVistrelProtocolFactory::CreateProtocol(u"Foo", u""); }), u"Protocol \"Foo\" not found");
  EXPECT_EQ(ErrorOf([] { TVistrelProtocolFactory::CreateProtocol(u"file", u"port=1"); }),
            u"Option \"port\" not available for protocol \"file\"");
  // The file protocol accepts encrypt and key, as ConfiguredValues shows, but the text protocol
  // refuses both.
  EXPECT_EQ(ErrorOf([] { TVistrelProtocolFactory::CreateProtocol(u"text", u"encrypt=true"); }),
            u"Option \"encrypt\" not available for protocol \"text\"");
  EXPECT_EQ(ErrorOf([] { TVistrelProtocolFactory::CreateProtocol(u"text", u"key=abc"); }),
            u"Option \"key\" not available for protocol \"text\"");
}

TEST(VistrelProtocolFactory, OlderOptionNames) {
  // The older backlog option carries both switch and size: 0 turns the backlog off, 64 turns it on
  // with a limit of 64 * 1024 = 65536 bytes.
  auto p = TVistrelProtocolFactory::CreateProtocol(u"file", u"backlog=0");
  EXPECT_FALSE(p->BacklogEnabled());
  p = TVistrelProtocolFactory::CreateProtocol(u"file", u"backlog=64");
  EXPECT_TRUE(p->BacklogEnabled());
  EXPECT_EQ(p->Backlog().Limit(), 65536);
  // An explicit backlog.enabled wins over backlog=0, whichever of the two comes first.
  p = TVistrelProtocolFactory::CreateProtocol(u"file", u"backlog.enabled=true, backlog=0");
  EXPECT_TRUE(p->BacklogEnabled());
  p = TVistrelProtocolFactory::CreateProtocol(u"file", u"backlog=0, backlog.enabled=true");
  EXPECT_TRUE(p->BacklogEnabled());
  p = TVistrelProtocolFactory::CreateProtocol(u"mem", u"flushon=warning, keepopen=true");
  // The older short names are stored under their backlog.* names, so later reads need to know just
  // one spelling.
  EXPECT_EQ(p->Options().Get(u"backlog.flushon"), u"warning");
  EXPECT_EQ(p->Options().Get(u"backlog.keepopen"), u"true");
}

TEST(VistrelDescribeOptions, DefaultsOfEveryProtocol) {
  // The shared part stops inside the caption value; each case continues with its protocol name and
  // the closing quote.
  const UnicodeString common =
      u"async.enabled=\"false\", async.clearondisconnect=\"false\", async.queue=\"2048\", async.throttle=\"true\", "
      u"backlog.enabled=\"false\", backlog.flushon=\"error\", backlog.keepopen=\"false\", backlog.queue=\"2048\", "
      u"level=\"debug\", reconnect=\"false\", reconnect.interval=\"0\", caption=\"";
  struct Case {
    const char16_t* name;
    const char16_t* own;
  } cases[] = {
      {u"file", u"file\", append=\"false\", buffer=\"0\", filename=\"log.vtl\", maxsize=\"0\", maxparts=\"0\", "
                u"rotate=\"none\""},
      {u"text", u"text\", append=\"false\", buffer=\"0\", filename=\"log.txt\", maxsize=\"0\", maxparts=\"0\", "
                u"rotate=\"none\", indent=\"false\", pattern=\"[%timestamp%] %level%: %title%\""},
      {u"mem", u"mem\", maxsize=\"2048\", astext=\"false\", indent=\"false\", pattern=\"[%timestamp%] %level%: "
               u"%title%\""},
      {u"tcp", u"tcp\", host=\"127.0.0.1\", port=\"4228\", timeout=\"30000\""},
      {u"pipe", u"pipe\", pipename=\"vistrel\""},
  };
  for (const Case& c : cases) {
    auto p = TVistrelProtocolFactory::CreateProtocol(c.name, u"");
    EXPECT_EQ(p->DescribeOptionsText(), common + c.own);
  }
}

TEST(VistrelDescribeOptions, ConfiguredValues) {
  auto p = TVistrelProtocolFactory::CreateProtocol(
      u"file", u"filename=\"C:\\x\\AltrovoLog.vtl\", maxparts=5, rotate=daily, maxsize=2 MB, buffer=1500, "
               u"reconnect.interval=2m, level=Warning, caption=\"my \"\"log\"\"\", encrypt=true, key=secret");
  // Values are described in normalised units: 2 MB becomes 2048 (KB) and 2m becomes 120000 (ms).
  // The encrypt and key options don't appear in the text.
  EXPECT_EQ(p->DescribeOptionsText(),
            u"async.enabled=\"false\", async.clearondisconnect=\"false\", async.queue=\"2048\", "
            u"async.throttle=\"true\", backlog.enabled=\"false\", backlog.flushon=\"error\", "
            u"backlog.keepopen=\"false\", backlog.queue=\"2048\", level=\"warning\", reconnect=\"false\", "
            u"reconnect.interval=\"120000\", caption=\"my \"\"log\"\"\", append=\"false\", buffer=\"1500\", "
            u"filename=\"C:\\x\\AltrovoLog.vtl\", maxsize=\"2048\", maxparts=\"5\", rotate=\"daily\"");
}

// With a size limit and no rotation the default is 2 parts. Rotation brings it back to 0, and an
// explicit maxparts overrides it.
TEST(VistrelFileOptions, MaxPartsDefaultsToTwoOnlyForSizeLimitedParts) {
  struct Case {
    const char16_t* options;
    const char16_t* maxparts;
  } cases[] = {{u"", u"0"},
               {u"maxsize=1", u"2"},
               {u"maxsize=1, rotate=daily", u"0"},
               {u"rotate=hourly", u"0"},
               {u"maxsize=1, maxparts=7", u"7"}};
  for (const Case& c : cases) {
    auto p = TVistrelProtocolFactory::CreateProtocol(u"file", c.options);
    EXPECT_NE(p->DescribeOptionsText().find(UnicodeString(u"maxparts=\"") + c.maxparts + u"\""), UnicodeString::npos)
        << fw::ToUtf8(c.options);
  }
}

}  // namespace
}  // namespace vistrel
