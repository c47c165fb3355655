// A program without the reporter loads the library that carries it: with nobody to hand its
// work to, the library's reporter keeps its exceptions and threads itself, also when the
// host gives no main instance. A library's reporter with a running hang detector lets the
// library be unloaded.
#include <gtest/gtest.h>

#include "framework/vcl/Win.h"

#include <cstdint>
#include <string>

#include "framework/os/tests/OwnFolder.h"

namespace {

struct TLibrary {
  HMODULE Module = nullptr;
  template <typename F>
  F Get(const char* name) const {
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(Module, name)));
  }
  int Start(std::intptr_t mainInstance) const { return Get<int (*)(std::intptr_t)>("ErrvaneTestStart")(mainInstance); }
  int Delegates() const { return Get<int (*)()>("ErrvaneTestDelegates")(); }
  int OwnReports() const { return Get<int (*)()>("ErrvaneTestOwnReports")(); }
  void FailHandled() const { Get<void (*)()>("ErrvaneTestFailHandled")(); }
  HANDLE MakeThread(bool suspended, DWORD* id) const {
    return Get<HANDLE (*)(int, DWORD*)>("ErrvaneTestMakeThread")(suspended ? 1 : 0, id);
  }
  void ReleaseThreads() const { Get<void (*)()>("ErrvaneTestReleaseThreads")(); }
  int KnowsThread(DWORD id) const { return Get<int (*)(DWORD)>("ErrvaneTestKnowsThread")(id); }
  int HangDetection(std::uint16_t switches, bool on) const {
    return Get<int (*)(std::uint16_t, int)>("ErrvaneTestHangDetection")(switches, on ? 1 : 0);
  }
};

// Each case loads its own copy of the library under a file name of its own: a module whose
// reporter starts afresh.
std::string CopyOfLibrary(const char* tag) {
  // In a folder of the program's own: another run's copies (its libraries are loaded and
  // cannot be replaced) are never in the way.
  static const fw::os::testing::OwnTempFolder folder("errvane-plain-");
  if (folder.Path().empty()) return {};
  std::string copy = (folder / (std::string("ErrvanePlain") + tag + ".dll")).string();
  return CopyFileA(ERRVANE_DELEGATION_LIBRARY, copy.c_str(), FALSE) ? copy : std::string();
}

TLibrary Load(const char* tag, std::intptr_t mainInstance) {
  TLibrary library;
  std::string copy = CopyOfLibrary(tag);
  EXPECT_FALSE(copy.empty());
  library.Module = LoadLibraryA(copy.c_str());
  EXPECT_NE(library.Module, nullptr) << copy;
  if (library.Module) {
    EXPECT_EQ(library.Start(mainInstance), 1) << "the library's reporter did not start";
  }
  return library;
}

TEST(DelegationPlainHost, ALibraryWithNobodyToDelegateToKeepsItsOwnWork) {
  struct TCase {
    const char* Tag;
    std::intptr_t MainInstance;  // -1: the process's; 0: a host that gives none
  } cases[] = {{"Own", -1}, {"NoMain", 0}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Tag);
    TLibrary library = Load(c.Tag, c.MainInstance);
    ASSERT_NE(library.Module, nullptr);
    EXPECT_EQ(library.Delegates(), 0);
    library.FailHandled();
    EXPECT_EQ(library.OwnReports(), 1);
    DWORD id = 0;
    HANDLE h = library.MakeThread(false, &id);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(library.KnowsThread(id), 1);
    library.ReleaseThreads();
    ASSERT_EQ(WaitForSingleObject(h, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(library.KnowsThread(id), 0);
    CloseHandle(h);
  }
}

DWORD WINAPI Unload(LPVOID module) {
  FreeLibrary(static_cast<HMODULE>(module));
  return 0;
}

TEST(DelegationPlainHost, ALibraryWithARunningHangDetectorCanBeUnloaded) {
  TLibrary library = Load("Hang", -1);
  ASSERT_NE(library.Module, nullptr);
  ASSERT_EQ(library.HangDetection(0, true), 1);
  // The library's shut-down runs while the loader holds its lock: a shut-down that waited
  // for the detector thread to end would never return. The unloading runs in a thread of its
  // own so that the case can tell; the bound is only a hang guard.
  HANDLE unloading = CreateThread(nullptr, 0, &Unload, library.Module, 0, nullptr);
  ASSERT_NE(unloading, nullptr);
  EXPECT_EQ(WaitForSingleObject(unloading, 120000), WAIT_OBJECT_0) << "the library's shut-down hangs";
  CloseHandle(unloading);
  EXPECT_EQ(GetModuleHandleA("ErrvanePlainHang.dll"), nullptr);
}

// A failure in one of the library's exit handlers (run at its unload, under the loader's
// lock, where no thread can start) is reported in the failing thread itself: the library's
// end is its units' end.
int gReportsAtUnload = -1;
void ReportsAtUnload(int reports) { gReportsAtUnload = reports; }

TEST(DelegationPlainHost, AFailureWhileTheLibraryUnloadsIsReportedInItsThread) {
  TLibrary library = Load("Unload", -1);
  ASSERT_NE(library.Module, nullptr);
  library.Get<void (*)(void (*)(int))>("ErrvaneTestFailAtUnload")(&ReportsAtUnload);
  EXPECT_EQ(library.OwnReports(), 0);
  FreeLibrary(library.Module);
  EXPECT_EQ(gReportsAtUnload, 1);
}

}  // namespace
