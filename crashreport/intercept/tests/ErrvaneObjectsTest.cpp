// Telling live objects from arbitrary memory, and class names across modules.
#include "crashreport/intercept/ErrvaneObjects.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "framework/rtl/SysUtils.h"

#ifndef _WIN32
#include <sys/mman.h>
#include <unistd.h>
#endif

using namespace errvane;

namespace {

struct Base {
  virtual ~Base() = default;
};
struct Derived : Base {};
struct Mixin {
  virtual ~Mixin() = default;
  int Value = 0;
};
struct Both : Derived, Mixin {};

TEST(ErrvaneObjectsTest, LiveObjectsAndTheirAncestors) {
  Derived d;
  Both b;
  EXPECT_TRUE(IsValidObject(&d));
  EXPECT_EQ(ClassNameOf(&d), "Derived");
  EXPECT_TRUE(ObjectIsNamed(&d, "Derived"));
  EXPECT_TRUE(ObjectIsNamed(&d, " base "));  // trimmed, any case
  EXPECT_FALSE(ObjectIsNamed(&d, "Mixin"));
  EXPECT_EQ(ClassNameOf(&b), "Both");
  EXPECT_TRUE(ObjectIsNamed(&b, "Mixin"));  // a second base is an ancestor too
  EXPECT_TRUE(ObjectIsNamed(&b, "Base"));
  EXPECT_TRUE(ObjectInheritsFrom(&b, typeid(Base)));
  EXPECT_TRUE(ObjectInheritsFromAny(&d, {&typeid(Mixin), &typeid(Base)}));
  EXPECT_FALSE(ObjectInheritsFromAny(&d, {&typeid(Mixin)}));
  // Namespaces are not part of the name.
  fw::EConvertError e(u"x");
  EXPECT_EQ(ClassNameOf(&e), "EConvertError");
  EXPECT_TRUE(ObjectIsNamed(&e, "Exception"));
}

struct TWithPayload : fw::Exception {
  using fw::Exception::Exception;
  char Payload[200] = {};
};
struct TLarge : Base {
  char Payload[3000] = {};
};

// Sizes recorded per class: the known exception classes, a class a program records, an
// unrecorded class through its nearest recorded ancestor, else one word.
TEST(ErrvaneObjectsTest, InstanceSizesAndShallowCopies) {
  fw::Exception plain(u"plain");
  fw::EConvertError convert(u"convert");
  TWithPayload payload(u"payload");
  Derived d;
  RegisterInstanceSize<TWithPayload>();
  struct Case {
    const void* object;
    std::size_t size;
  };
  const Case cases[] = {
      {&plain, sizeof(fw::Exception)},   {&convert, sizeof(fw::Exception)},
      {&payload, sizeof(TWithPayload)},  {&d, sizeof(void*)},
      {nullptr, 0},
      {"not an object at all", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(InstanceSizeOf(c.object), c.size) << ClassNameOf(c.object);

  EXPECT_EQ(CopyObjectInstance(nullptr), nullptr);
  std::strcpy(payload.Payload, "kept");
  void* copy = CopyObjectInstance(&payload);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(std::memcmp(copy, &payload, sizeof payload), 0);
  EXPECT_EQ(ClassNameOf(copy), "TWithPayload");
  EXPECT_TRUE(ObjectIsNamed(copy, "Exception"));
  FreeObjectInstance(copy);
}

#ifndef _WIN32

// An object whose recorded instance size is above 1,024 bytes is valid only when the whole
// instance is readable.
TEST(ErrvaneObjectsTest, ALargeInstanceMustBeReadableWhole) {
  RegisterInstanceSize<TLarge>();
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const std::size_t span = (sizeof(TLarge) / page + 2) * page;
  auto* base = static_cast<char*>(mmap(nullptr, span + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(base, MAP_FAILED);
  auto* whole = new (base) TLarge;
  EXPECT_TRUE(IsValidObject(whole));
  EXPECT_EQ(InstanceSizeOf(whole), sizeof(TLarge));
  whole->~TLarge();
  // The same class placed so that the instance runs into an unreadable page: only its
  // first 2,048 bytes are readable.
  ASSERT_EQ(mprotect(base + span, page, PROT_NONE), 0);
  TLarge real;
  void* cut = base + span - 2048;
  std::memcpy(cut, &real, sizeof(void*));
  EXPECT_EQ(ClassNameOf(&real), "TLarge");
  EXPECT_FALSE(IsValidObject(cut));
  EXPECT_EQ(CopyObjectInstance(cut), nullptr);
  munmap(base, span + page);
}
#endif

TEST(ErrvaneObjectsTest, GarbageIsNoObject) {
  EXPECT_FALSE(IsValidObject(nullptr));
  const char* text = "just a string of characters";
  EXPECT_FALSE(IsValidObject(text));
  EXPECT_EQ(ClassNameOf(text), "");
  int number = 42;
  EXPECT_FALSE(IsValidObject(&number));
  EXPECT_FALSE(IsValidObject(reinterpret_cast<const void*>(16)));
  // An object whose class pointer leads to plain data.
  std::uintptr_t fakeTable[4] = {0, 0, 0, 0};
  const void* fakeObject[1] = {&fakeTable[2]};
  EXPECT_FALSE(IsValidObject(fakeObject));
  EXPECT_FALSE(ObjectIsNamed(fakeObject, "Base"));
  // A copied class record whose offset slot does not describe a complete object.
  Derived d;
  std::uintptr_t realTable;
  std::memcpy(&realTable, &d, sizeof realTable);
  std::uintptr_t copy[3];
  std::memcpy(copy, reinterpret_cast<const void*>(realTable - 2 * sizeof(void*)), sizeof copy);
  EXPECT_TRUE(IsValidClass(&copy[2]));
  copy[0] = 12345;  // not an aligned, non-positive offset
  EXPECT_FALSE(IsValidClass(&copy[2]));
}

// A hand-made type record with a name that holds a control character.
TEST(ErrvaneObjectsTest, ClassNamesWithControlCharactersAreRejected) {
  Derived d;
  std::uintptr_t table;
  std::memcpy(&table, &d, sizeof table);
  std::uintptr_t info;
  std::memcpy(&info, reinterpret_cast<const void*>(table - sizeof(void*)), sizeof info);
  // type information: its own class pointer, then the name.
  std::uintptr_t fakeInfo[3];
  std::memcpy(fakeInfo, reinterpret_cast<const void*>(info), sizeof fakeInfo);
  static const char kBadName[] = "7Der\x01ved";
  fakeInfo[1] = reinterpret_cast<std::uintptr_t>(kBadName);
  std::uintptr_t fakeTable[3] = {0, reinterpret_cast<std::uintptr_t>(fakeInfo), 0};
  EXPECT_FALSE(IsValidClass(&fakeTable[2]));
  static const char kGoodName[] = "7Derived";
  fakeInfo[1] = reinterpret_cast<std::uintptr_t>(kGoodName);
  EXPECT_TRUE(IsValidClass(&fakeTable[2]));
  EXPECT_EQ(ClassNameOfClass(&fakeTable[2]), "Derived");
}

TEST(ErrvaneObjectsTest, AbortsAreNeverReportable) {
  fw::EAbort abort(u"");
  fw::Exception error(u"boom");
  EXPECT_FALSE(IsReportableObject(&abort));
  EXPECT_TRUE(IsReportableObject(&error));
  EXPECT_FALSE(IsReportableObject(nullptr));
  // The thrown object of an exception pointer.
  std::exception_ptr p;
  try {
    throw fw::EAbort(u"");
  } catch (...) {
    p = std::current_exception();
  }
  EXPECT_TRUE(ObjectIsNamed(ExceptionObjectOf(p), "EAbort"));
  EXPECT_FALSE(IsReportableObject(ExceptionObjectOf(p)));
  EXPECT_EQ(ExceptionObjectOf(nullptr), nullptr);
}

TEST(ErrvaneObjectsTest, StackPositions) {
  std::uintptr_t limit = CurrentStackLimit();
  std::uintptr_t here = CurrentStackPosition();
  EXPECT_NE(limit, 0u);
  EXPECT_LT(limit, here);
}

}  // namespace
