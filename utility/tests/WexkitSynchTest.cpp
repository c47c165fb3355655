/*
 * Tests the library's locks, its named mutex and its named shared memory blocks. One template
 * drives either in-process lock from four threads and checks that no increment is lost. The other
 * tests build on Windows only and work on named kernel objects, so they take their names from a
 * helper that puts the process id into the name, which keeps parallel runs apart. The last test
 * shuts the library's state down and has to start it again before it returns.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "utility/WexkitSynch.h"
#ifdef _WIN32
#include "framework/os/Os.h"
#include "framework/vcl/Win.h"
#include "utility/WexkitSysUtils.h"
#endif

using namespace wexkit;

namespace {

template <typename Lock, typename Enter, typename Leave>
int CountUnderLock(Lock& lock, Enter enter, Leave leave) {
  // A plain int: without mutual exclusion concurrent increments could be lost, and the total would
  // fall short of 4 * 5000 = 20000.
  int counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 5000; ++i) {
        enter(lock);
        enter(lock);  // re-entrant
        ++counter;
        // After this first leave the thread still holds the lock once; the second one lets another
        // thread in.
        leave(lock);
        leave(lock);
      }
    });
  }
  // The lambdas hold references to locals of this function, so the threads have to end before it
  // returns.
  for (auto& t : threads) t.join();
  return counter;
}

}  // namespace

TEST(WexkitCriticalSection, IsReentrantAndExcludesOtherThreads) {
  TWexkitCriticalSection cs;
  EXPECT_EQ(CountUnderLock(cs, [](auto& l) { l.Enter(); }, [](auto& l) { l.Leave(); }), 20000);
}

TEST(WexkitIntfCriticalSection, ReferenceCountingIsLocking) {
  TWexkitIntfCriticalSection cs;
  // Both calls answer -1 instead of a count. They are also a pair: AddRef enters the lock and
  // Release leaves it, so an unbalanced call here would leave the threads below waiting.
  EXPECT_EQ(cs.AddRef(), -1);
  EXPECT_EQ(cs.Release(), -1);
  EXPECT_EQ(CountUnderLock(cs, [](auto& l) { l.AddRef(); }, [](auto& l) { l.Release(); }), 20000);
}

#ifdef _WIN32

namespace {

// Joins the base, the process id and the stack address of the parameter. That address can repeat
// between calls, so the tests pass different bases, and a test that needs its name twice keeps the
// result.
fw::UnicodeString UniqueName(const char* base) {
  return fw::FromUtf8(base) + fw::Format(u"%u_%p", {fw::os::GetCurrentProcessId(), static_cast<const void*>(&base)});
}

}  // namespace

TEST(WexkitMutex, CreatesOpensAndWaits) {
  const fw::UnicodeString name = UniqueName("AltrovoTestMutex");
  TWexkitMutex first(nullptr, false, name);
  EXPECT_FALSE(first.Existed());
  EXPECT_EQ(first.Name(), name);
  TWexkitMutex second(nullptr, false, name);
  EXPECT_TRUE(second.Existed());

  EXPECT_EQ(first.WaitFor(0), wrSignaled);
  // Owned here: another thread times out.
  TWexkitWaitResult other = wrError;
  // A mutex is owned by a thread, not by a handle: on this thread the second object's wait would
  // succeed too, so the wait is made on another one. The join comes before other is read.
  std::thread([&] { other = second.WaitFor(0); }).join();
  EXPECT_EQ(other, wrTimeout);
  EXPECT_TRUE(first.Release());
  EXPECT_FALSE(first.Release());  // not owned any more

  // A thread that ends while it owns the mutex abandons it.
  std::thread([&] { EXPECT_EQ(second.WaitFor(WexkitInfinite), wrSignaled); }).join();
  // An abandoned mutex still passes to the waiter, which is why the Release after this succeeds.
  EXPECT_EQ(first.WaitFor(1000), wrAbandoned);
  EXPECT_TRUE(first.Release());
}

TEST(WexkitMutex, InitiallyOwned) {
  TWexkitMutex m(nullptr, true, UniqueName("AltrovoTestOwned"));
  TWexkitWaitResult other = wrError;
  // This test makes no wait of its own before this one: the timeout shows that the constructor's
  // true argument took the mutex.
  std::thread([&] { other = m.WaitFor(0); }).join();
  EXPECT_EQ(other, wrTimeout);
  EXPECT_TRUE(m.Release());
}

TEST(SharedMem, OneNameOneBlockCountedPerCall) {
  const fw::UnicodeString name = UniqueName("AltrovoTestShm");
  void* a = nullptr;
  void* b = nullptr;
  ASSERT_EQ(SharedGetMem(a, name, 16, FILE_MAP_ALL_ACCESS), 0);
  ASSERT_NE(a, nullptr);
  // The name is compared without regard to case.
  fw::UnicodeString upper = name;
  // Changes ASCII letters only, such as 'a' (97) to 'A' (65); digits and the underscore stay.
  for (auto& ch : upper) ch = (ch >= u'a' && ch <= u'z') ? static_cast<char16_t>(ch - 32) : ch;
  ASSERT_EQ(SharedGetMem(b, upper, 16, FILE_MAP_ALL_ACCESS), SharedMemAlreadyExists);
  EXPECT_EQ(a, b);
  static_cast<unsigned char*>(a)[3] = 0x5A;

  // SharedCloseMem clears the variable it is given, so the address is copied for the check after
  // the last close.
  void* keep = a;
  EXPECT_TRUE(SharedCloseMem(a));
  EXPECT_EQ(a, nullptr);
  // Still mapped: one reference is left.
  EXPECT_EQ(static_cast<unsigned char*>(b)[3], 0x5A);
  EXPECT_TRUE(SharedCloseMem(b));
  // Gone: the address is unknown now.
  EXPECT_FALSE(SharedCloseMem(keep));
  void* none = nullptr;
  EXPECT_TRUE(SharedCloseMem(none));
}

// Before Windows 2000 a mapping name may be neither empty nor hold a backslash; later
// versions take both (the running one included: its "Local\" names work).
TEST(SharedMem, NamesCheckedOnlyBeforeWindows2000) {
  struct Case {
    TWexkitWindowsVersion version;
    const char16_t* name;
    bool refused;
  };
  const Case cases[] = {
      {wv95, u"", true},           {wvNT4, u"Local\\Block", true}, {wvMe, u"a\\", true},
      {wvNT31, u"Block", false},   {wv2000, u"Local\\Block", false}, {wv2000, u"", false},
      {wv7, u"Global\\B", false}, {wvUnknown, u"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.version));
    try {
      CheckSharedMemName(c.name, c.version);
      // Reached only when nothing was thrown, so a case that should have been refused fails here.
      EXPECT_FALSE(c.refused);
    } catch (const ESharedMemError& e) {
      EXPECT_TRUE(c.refused);
      EXPECT_EQ(e.Message(), u"Invalid MMF name \"" + fw::UnicodeString(c.name) + u"\"");
    }
  }
  void* p = nullptr;
  const fw::UnicodeString local = u"Local\\" + UniqueName("AltrovoTestShmLocal");
  EXPECT_EQ(SharedGetMem(p, local, 16, FILE_MAP_ALL_ACCESS), 0);
  EXPECT_NE(p, nullptr);
  EXPECT_TRUE(SharedCloseMem(p));
}

// A copy-on-write view of a new block needs copy-on-write pages on the 9x family only.
TEST(SharedMem, ProtectionOfANewBlock) {
  struct Case {
    TWexkitWindowsVersion version;
    fw::Cardinal access;
    fw::Cardinal protection;
  };
  const Case cases[] = {
      {wv95, FILE_MAP_COPY, PAGE_WRITECOPY},       {wvMe, FILE_MAP_COPY, PAGE_WRITECOPY},
      {wv98, FILE_MAP_ALL_ACCESS, PAGE_READWRITE}, {wvNT4, FILE_MAP_COPY, PAGE_READWRITE},
      {wv7, FILE_MAP_COPY, PAGE_READWRITE},        {wvUnknown, FILE_MAP_COPY, PAGE_READWRITE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.version));
    EXPECT_EQ(SharedMemProtection(c.access, c.version), c.protection);
  }
}

TEST(SharedMem, SizeZeroOpensAnExistingBlockButCreatesNone) {
  const fw::UnicodeString name = UniqueName("AltrovoTestShmEmpty");
  // Not null at first, so the check after the exception shows that the failing call cleared it.
  void* p = reinterpret_cast<void*>(1);
  try {
    SharedGetMem(p, name, 0, FILE_MAP_ALL_ACCESS);
    FAIL() << "no exception";
  } catch (const ESharedMemError& e) {
    EXPECT_EQ(e.Message(), u"The MMF named \"" + name + u"\" cannot be created empty");
  }
  EXPECT_EQ(p, nullptr);

  // A block made elsewhere (as another module or process would) is opened whole.
  HANDLE other = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 64,
                                    reinterpret_cast<const wchar_t*>(name.c_str()));
  ASSERT_NE(other, nullptr);
  void* view = MapViewOfFile(other, FILE_MAP_ALL_ACCESS, 0, 0, 0);
  // Offset 63 is the last of the 64 bytes; reading it back through p shows that both views share
  // the memory up to its end.
  static_cast<unsigned char*>(view)[63] = 7;
  ASSERT_EQ(SharedGetMem(p, name, 0, FILE_MAP_ALL_ACCESS), SharedMemAlreadyExists);
  EXPECT_EQ(static_cast<unsigned char*>(p)[63], 7);
  EXPECT_TRUE(SharedCloseMem(p));
  UnmapViewOfFile(view);
  CloseHandle(other);
}

TEST(SharedMem, WorksUnlockedAfterShutDown) {
  FinalizeWexkitSysUtils();
  void* p = nullptr;
  EXPECT_EQ(SharedGetMem(p, UniqueName("AltrovoTestShmLate"), 8, FILE_MAP_ALL_ACCESS), 0);
  EXPECT_TRUE(SharedCloseMem(p));
  // Tests that run later in the same process need the library's state back.
  InitializeWexkitSysUtils();
}

#endif
