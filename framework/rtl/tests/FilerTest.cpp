/*
 * Tests the binary form in which properties are stored, by writing values with TWriter into a
 * memory stream and reading them back with TReader in the same order. Most values start with a
 * type byte, and some tests pin these bytes so that a matching change in writer and reader cannot
 * hide a changed format. Other tests feed in damaged bytes, which must end in a stream error. The
 * last test covers the register that finds classes by name.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>

#include "framework/rtl/Filer.h"

namespace fw {
namespace {

TEST(Filer, ValuesRoundTripInTheBinaryGrammar) {
  TMemoryStream s;
  TWriter w(s);
  w.WriteCollectionBegin();
  w.WriteListBegin();
  // PropPath is put in front of each property name written while it is set, so the stream holds
  // "Font.Name". It is cleared afterwards, or later names would carry it too.
  w.PropPath = u"Font.";
  w.WritePropName(u"Name");
  w.PropPath.clear();
  w.WriteString(u"Arial");
  w.WriteString(u"\u00e9t\u00e9 \u4e2d");
  // 300 characters do not fit a length of one byte, so this string needs a longer form than the
  // short one used for "Arial".
  w.WriteString(UnicodeString(300, u'x'));
  // The four numbers need 1, 2, 4 and 8 bytes, so each size of integer is covered.
  for (Int64 v : {Int64(5), Int64(-200), Int64(70000), Int64(1) << 40}) w.WriteInteger(v);
  w.WriteBoolean(true);
  w.WriteIdent(u"taCenter");
  // Two ends for two beginnings: the first closes the list, the second the collection, which has
  // no closing call of its own.
  w.WriteListEnd();
  w.WriteListEnd();
  const Byte* bytes = static_cast<const Byte*>(s.Memory());
  EXPECT_EQ(bytes[0], 14);  // collection
  EXPECT_EQ(bytes[1], 1);   // list
  // A property name has no type byte, just its length. With 9 characters from offset 3 on, the
  // next value starts at 12.
  EXPECT_EQ(bytes[2], 9);   // "Font.Name"
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes + 3), 9), "Font.Name");
  EXPECT_EQ(bytes[12], 6);  // short string
  EXPECT_EQ(bytes[13], 5);

  s.SetPosition(0);
  TReader r(s);
  r.ReadCollectionBegin();
  r.ReadListBegin();
  EXPECT_EQ(r.Nesting(), 2);
  EXPECT_EQ(r.ReadPropName(), u"Font.Name");
  EXPECT_EQ(r.ReadString(), u"Arial");
  EXPECT_EQ(r.ReadString(), u"\u00e9t\u00e9 \u4e2d");
  EXPECT_EQ(r.ReadString(), UnicodeString(300, u'x'));
  EXPECT_EQ(r.ReadInteger(), 5);
  EXPECT_EQ(r.ReadInteger(), -200);
  EXPECT_EQ(r.ReadInteger(), 70000);
  EXPECT_EQ(r.ReadInteger(), Int64(1) << 40);
  EXPECT_TRUE(r.ReadBoolean());
  EXPECT_EQ(r.ReadIdent(), u"taCenter");
  // Looks at the end mark without consuming it, so ReadListEnd must still follow.
  EXPECT_TRUE(r.EndOfList());
  r.ReadListEnd();
  r.ReadListEnd();
  // Nothing may be left over: a reader that took too few bytes for some value would show here.
  EXPECT_EQ(s.GetPosition(), s.GetSize());
}

TEST(Filer, DamagedInputRaisesReadErrors) {
  // Runs an action on a reader over the given bytes and lets its exception out to EXPECT_THROW.
  // The input is a std::string with an explicit length in the calls, since the bytes can include
  // zeros.
  auto reader = [](std::string bytes, auto action) {
    TMemoryStream s;
    s.WriteBuffer(bytes.data(), Int64(bytes.size()));
    s.SetPosition(0);
    TReader r(s);
    action(r);
  };
  // A length beyond the stream's end: refused before anything is allocated.
  EXPECT_THROW(reader(std::string("\x12\xff\xff\xff\x7f", 5), [](TReader& r) { r.ReadString(); }), EReadError);
  // Announces 9 characters where 3 follow. The literal is split because "a", "b" and "c" are hex
  // digits and would otherwise join the escape before them.
  EXPECT_THROW(reader(std::string("\x06\x09" "abc", 5), [](TReader& r) { r.ReadString(); }), EReadError);
  EXPECT_THROW(reader(std::string("\x04\x01", 2), [](TReader& r) { r.ReadInteger(); }), EReadError);
  EXPECT_THROW(reader(std::string("\x63", 1), [](TReader& r) { r.ReadValue(); }), EReadError);  // no such type
  // An intact value of the wrong type: an empty string where an integer is asked for.
  EXPECT_THROW(reader(std::string("\x06\x00", 2), [](TReader& r) { r.ReadInteger(); }), EReadError);
  // Each byte opens another list inside the one before, and none is closed.
  EXPECT_THROW(reader(std::string(1000, '\x01'), [](TReader& r) { r.SkipValue(); }), EReadError);  // nesting
  EXPECT_THROW(reader("", [](TReader& r) { r.NextValue(); }), EReadError);
}

TEST(Filer, SkippingSeededMutationsNeverRunsAway) {
  TMemoryStream s;
  TWriter w(s);
  w.WriteCollectionBegin();
  for (int i = 0; i < 4; ++i) {
    w.WriteListBegin();
    w.WritePropName(u"ClassName");
    w.WriteString(u"TThing");
    w.WritePropName(u"Value");
    w.WriteInteger(i * 1000);
    w.WriteListEnd();
  }
  w.WriteListEnd();
  std::string good(static_cast<const char*>(s.Memory()), std::size_t(s.GetSize()));
  // The fixed seed makes each run use the same damaged streams, so a failing round can be
  // repeated.
  std::mt19937 rng(20261212);
  for (int round = 0; round < 2000; ++round) {
    std::string bad = good;
    int edits = 1 + int(rng() % 4);
    // The edits come before the cut, because the cut can leave an empty string and the remainder
    // by its size would then divide by zero.
    for (int e = 0; e < edits; ++e) bad[rng() % bad.size()] = char(rng());
    if (rng() % 4 == 0) bad.resize(rng() % bad.size());
    TMemoryStream m;
    m.WriteBuffer(bad.data(), Int64(bad.size()));
    m.SetPosition(0);
    TReader r(m);
    // Both outcomes are allowed: a changed letter inside a string still skips cleanly, while a
    // damaged length or type may raise. Any other exception, a crash or an endless loop fails the
    // test.
    try {
      r.SkipValue();
    } catch (const EStreamError&) {
    }
  }
}

TEST(Filer, BinaryFloatAndDateValuesRoundTrip) {
  const std::vector<Byte> blob{0, 1, 0xFF, 0x80, 7};
  const double floats[] = {0.0, -0.0, 1.0, -2.5, 0.1, 1e300, -1e-300, std::numeric_limits<double>::denorm_min(),
                           std::numeric_limits<double>::max(), std::numeric_limits<double>::infinity()};
  TMemoryStream s;
  TWriter w(s);
  w.WriteBinary(blob.data(), Int64(blob.size()));
  w.WriteBinary(nullptr, 0);
  for (double f : floats) w.WriteFloat(f);
  // Kept out of the array because NaN is unequal to itself and would fail the comparison in the
  // loop.
  w.WriteFloat(std::nan(""));
  w.WriteDate(45000.75);
  // The blob takes 1 type byte, 4 length bytes and 5 of data, the empty one 5 bytes, and each
  // float 11. After 0.0 and -0.0 the value 1.0 therefore starts at 10 + 5 + 22 = 37.
  const Byte* bytes = static_cast<const Byte*>(s.Memory());
  EXPECT_EQ(bytes[0], 10);  // binary, then the length in 4 bytes
  EXPECT_EQ(bytes[1], 5);
  EXPECT_EQ(bytes[4], 0);
  // 1.0 in the 80-bit form: the explicit integer bit and the biased exponent 0x3FFF.
  const Byte* one = bytes + 10 + 5 + 11 * 2;
  // The type byte is followed by 8 mantissa bytes and 2 exponent bytes, lowest first. So the
  // mantissa's top byte is at 8, and 0x3FFF appears as FF, 3F.
  EXPECT_EQ(one[0], 5);
  EXPECT_EQ(one[8], 0x80);
  EXPECT_EQ(one[9], 0xFF);
  EXPECT_EQ(one[10], 0x3F);

  s.SetPosition(0);
  TReader r(s);
  EXPECT_EQ(r.ReadBinary(), blob);
  EXPECT_TRUE(r.ReadBinary().empty());
  for (double f : floats) {
    const double back = r.ReadFloat();
    EXPECT_EQ(back, f);
    // -0.0 equals 0.0 in the comparison above; the sign bit tells them apart.
    EXPECT_EQ(std::signbit(back), std::signbit(f));
  }
  EXPECT_TRUE(std::isnan(r.ReadFloat()));
  EXPECT_EQ(r.ReadDate(), 45000.75);
  EXPECT_EQ(s.GetPosition(), s.GetSize());
}

TEST(Filer, FloatsAreReadFromTheOtherNumberForms) {
  TMemoryStream s;
  TWriter w(s);
  w.WriteInteger(-70000);
  // Low byte first, this is 0x3FC00000, the single-precision pattern of 1.5.
  const Byte single[] = {15, 0x00, 0x00, 0xC0, 0x3F};  // 1.5f
  s.WriteBuffer(single, sizeof single);
  // An 8-byte integer counting ten-thousandths: 0x2710 is 10000, which reads as 1.0.
  const Byte currency[] = {16, 0x10, 0x27, 0, 0, 0, 0, 0, 0};  // 10000 / 10000
  s.WriteBuffer(currency, sizeof currency);
  // Exponent 0x7FFE less the bias 0x3FFF gives 2 to the power 16383. That is finite in 80 bits but
  // too large for a double, so it reads as infinity instead of raising.
  const Byte huge[] = {5, 0, 0, 0, 0, 0, 0, 0, 0x80, 0xFE, 0x7F};  // beyond a double's range
  s.WriteBuffer(huge, sizeof huge);
  s.SetPosition(0);
  TReader r(s);
  EXPECT_EQ(r.ReadFloat(), -70000.0);
  EXPECT_EQ(r.ReadFloat(), 1.5);
  EXPECT_EQ(r.ReadFloat(), 1.0);
  EXPECT_TRUE(std::isinf(r.ReadFloat()));
}

TEST(Filer, DamagedBinaryFloatAndDateValuesRaiseReadErrors) {
  auto reader = [](std::string bytes, auto action) {
    TMemoryStream s;
    s.WriteBuffer(bytes.data(), Int64(bytes.size()));
    s.SetPosition(0);
    TReader r(s);
    action(r);
  };
  // A length of 4 GB in a stream of a few bytes: refused before anything is allocated.
  EXPECT_THROW(reader(std::string("\x0a\xff\xff\xff\xff" "ab", 7), [](TReader& r) { r.ReadBinary(); }), EReadError);
  // One byte short: the length says 3 and 2 follow. In the next case the length field itself is
  // cut off.
  EXPECT_THROW(reader(std::string("\x0a\x03\x00\x00\x00" "ab", 7), [](TReader& r) { r.ReadBinary(); }), EReadError);
  EXPECT_THROW(reader(std::string("\x0a\x03\x00", 3), [](TReader& r) { r.ReadBinary(); }), EReadError);
  EXPECT_THROW(reader(std::string("\x06\x00", 2), [](TReader& r) { r.ReadBinary(); }), EReadError);
  // Three of the ten bytes a float needs.
  EXPECT_THROW(reader(std::string("\x05\x00\x00\x00", 4), [](TReader& r) { r.ReadFloat(); }), EReadError);
  EXPECT_THROW(reader(std::string("\x06\x00", 2), [](TReader& r) { r.ReadFloat(); }), EReadError);
  EXPECT_THROW(reader(std::string("\x11\x00\x00", 3), [](TReader& r) { r.ReadDate(); }), EReadError);
  EXPECT_THROW(reader(std::string("\x05", 1), [](TReader& r) { r.ReadDate(); }), EReadError);
}

TEST(Filer, ClassesAreFoundByNameAlongTheirParents) {
  // Static, because the register hands back these very addresses, so the objects must outlive
  // their registration.
  static const TPersistentClass base{u"TBaseThing", nullptr};
  static const TPersistentClass derived{u"TDerivedThing", &base};
  RegisterClass(&derived);
  // Registering the same class again is harmless and is not counted: the single UnRegisterClass
  // below removes it.
  RegisterClass(&derived);
  // Names are matched without regard to case.
  EXPECT_EQ(FindClass(u"tderivedthing"), &derived);
  EXPECT_TRUE(InheritsFrom(&derived, &base));
  EXPECT_FALSE(InheritsFrom(&base, &derived));
  // Registering a class does not register its parent. For an unknown name GetClass returns null,
  // while FindClass raises.
  EXPECT_EQ(GetClass(u"TBaseThing"), nullptr);
  try {
    FindClass(u"TBaseThing");
    FAIL();
  } catch (const EClassNotFound& e) {
    EXPECT_EQ(e.Message(), u"Klasse TBaseThing nicht gefunden");
  }
  // Also keeps the class out of the register for tests that run later in the same process.
  UnRegisterClass(&derived);
  EXPECT_EQ(GetClass(u"TDerivedThing"), nullptr);
}

}  // namespace
}  // namespace fw
