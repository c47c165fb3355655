// The Unicode string list in a form stream: its one defined value "WideStrings".
#include <gtest/gtest.h>

#include <string>

#include "framework/rtl/Filer.h"
#include "framework/rtl/PropTables.h"
#include "framework/rtl/Streams.h"
#include "utility/WexkitUnicode.h"

namespace wexkit {
namespace wsstream {

// Takes the contents from the start of the buffer, whatever the stream's position. The explicit
// length matters: streamed values hold zero bytes, at which a plain character pointer would end
// the string.
std::string Bytes(fw::TMemoryStream& ms) {
  return std::string(static_cast<const char*>(ms.Memory()), std::size_t(ms.GetSize()));
}

// The list's properties as the form writer writes them, compared with ancestor.
std::string Written(TWideStrings& list, fw::TPersistent* ancestor) {
  fw::TMemoryStream ms;
  fw::TWriter writer(ms);
  writer.Ancestor = ancestor;
  writer.WriteProperties(list);
  return Bytes(ms);
}

// Takes a value without its property name, because ReadProperty gets the name as an argument;
// callers therefore cut the name off what Written returned.
void ReadInto(TWideStrings& list, const std::string& value) {
  fw::TMemoryStream ms;
  ms.WriteBuffer(value.data(), fw::Int64(value.size()));
  ms.SetPosition(0);
  fw::TReader reader(ms);
  reader.ReadProperty(list, u"WideStrings");
  // The value must be used up to its last byte, since in a form stream the next property begins
  // right there.
  EXPECT_EQ(ms.GetPosition(), ms.GetSize());
}

TEST(WideStringsStreaming, WrittenAsAWideStringOfTheTextWhenItDiffers) {
  TWideStringList list;
  list.Add(u"abc");
  list.Add(u"Größe");
  const std::string bytes = Written(list, nullptr);
  // Name, then a wide string even though its first line is 7-bit text.
  ASSERT_GE(bytes.size(), 13u);
  // The name takes 12 bytes, the length byte 0x0B and 11 characters, so the value's type tag is at
  // index 12. The escape ends before W because W is no hex digit.
  EXPECT_EQ(bytes.substr(0, 12), "\x0BWideStrings");
  EXPECT_EQ(fw::Byte(bytes[12]), fw::Byte(fw::TValueType::vaWString));
  TWideStringList back;
  back.Add(u"old");
  ReadInto(back, bytes.substr(12));
  EXPECT_TRUE(back.SameStrings(list));

  TWideStringList ascii;
  ascii.Add(u"plain");
  EXPECT_EQ(fw::Byte(Written(ascii, nullptr)[12]), fw::Byte(fw::TValueType::vaWString));

  struct TCase {
    const char* Case;
    std::vector<UnicodeString> Own;
    int Ancestor;  // 0 none, 1 a list with AncestorLines, 2 an object of another class
    std::vector<UnicodeString> AncestorLines;
    bool Written;
  } cases[] = {
      {"empty, no ancestor", {}, 0, {}, false},
      {"lines, no ancestor", {u"a"}, 0, {}, true},
      {"same as ancestor", {u"a", u"b"}, 1, {u"a", u"b"}, false},
      {"differs from ancestor", {u"a", u"c"}, 1, {u"a", u"b"}, true},
      {"emptied against ancestor", {}, 1, {u"a"}, true},
      {"both empty", {}, 1, {}, false},
      {"ancestor of another class", {}, 2, {}, true},
  };
  for (const TCase& c : cases) {
    TWideStringList own, ancestorList;
    for (const auto& s : c.Own) own.Add(s);
    for (const auto& s : c.AncestorLines) ancestorList.Add(s);
    // A component is a TPersistent but no string list, so there are no lines to compare with. The
    // empty list is then written, while with no ancestor it is left out.
    fw::TComponent other(nullptr);
    fw::TPersistent* ancestor = c.Ancestor == 1 ? static_cast<fw::TPersistent*>(&ancestorList)
                                : c.Ancestor == 2 ? static_cast<fw::TPersistent*>(&other)
                                                  : nullptr;
    EXPECT_EQ(!Written(own, ancestor).empty(), c.Written) << c.Case;
  }
}

TEST(WideStringsStreaming, ReadBackFromAnEightBitOrAWideStringValue) {
  // The first value is a tag, the length byte 8 and eight characters, 10 bytes in all; the second
  // is a tag, the four-byte length 7, low byte first, and seven characters, 12 in all. The second
  // literal is split because the a would otherwise be read as one more hex digit of the escape.
  for (const char* value : {"\x06\x08line1\r\nx", "\x0C\x07\x00\x00\x00" "a\r\nb\r\nc"}) {
    const std::string bytes = value[0] == 6 ? std::string(value, 10) : std::string(value, 12);
    TWideStringList list;
    ReadInto(list, bytes);
    EXPECT_GE(list.Count(), 2) << int(value[0]);
  }
  TWideStringList list;
  ReadInto(list, std::string("\x06\x08line1\r\nx", 10));
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list.Get(0), u"line1");
  EXPECT_EQ(list.Get(1), u"x");
  // Any other value is a damaged stream.
  TWideStringList bad;
  EXPECT_THROW(ReadInto(bad, std::string("\x02\x05", 2)), fw::EReadError);
}

// A component that publishes a list: the list travels with it as "Lines.WideStrings".
class TListHolder : public fw::TComponent {
 public:
  using TComponent::TComponent;
  TWideStringList Lines;
};
const fw::TPersistentClass kHolderClass{u"TWexkitListHolder", &fw::kComponentClass};
const fw::TPersistentClass kListClass{u"TWideStringList", &fw::kPersistentClass};

TEST(WideStringsStreaming, AComponentsListRoundTrips) {
  fw::TPropTable<TListHolder> table;
  // The list is a plain member of the holder, so the table hands out its address and reading fills
  // that same object.
  table.Object(u"Lines", [](TListHolder& h) { return &h.Lines; });
  fw::RegisterStreamClassOf<TListHolder>(&kHolderClass, table);
  // The list's table stays empty: its lines travel as a defined value, not as a published
  // property. Both classes have to be registered before the component is written and read.
  fw::RegisterStreamClassOf<TWideStringList>(&kListClass, {});

  fw::TComponent owner(nullptr);
  auto* holder = new TListHolder(&owner);
  holder->SetName(u"Holder");
  holder->Lines.Add(u"eins");
  holder->Lines.Add(u"\u0394\u03b5\u03bb\u03c4\u03b1");
  fw::TMemoryStream ms;
  fw::StreamWriteComponent(ms, holder);
  EXPECT_NE(Bytes(ms).find("Lines.WideStrings"), std::string::npos);
  ms.SetPosition(0);
  // A second owner keeps the component read back apart from the one written, which has the same
  // name.
  fw::TComponent fresh(nullptr);
  auto* read = dynamic_cast<TListHolder*>(fw::StreamReadComponent(ms, nullptr, &fresh));
  ASSERT_NE(read, nullptr);
  EXPECT_TRUE(read->Lines.SameStrings(holder->Lines));
}

}  // namespace wsstream
}  // namespace wexkit
