/*
 * Pins down the exact results of the reporter's small helpers: variable expansion, splitting and
 * replacing, version comparison, guarded memory reads and guarded steps. Most tests stand alone.
 * The one for RunGuarded depends on a process-wide error handler, so it clears the handler at its
 * start and end, and reads what Record left in two globals.
 */
#include "crashreport/intercept/ErrvaneUtils.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include "framework/rtl/SysUtils.h"

using namespace errvane;

namespace {

TEST(ErrvaneUtilsTest, ExpandVariables) {
  std::string cd = std::filesystem::current_path().string();
  EXPECT_EQ(ExpandVariables("%cd%\\x"), cd + "\\x");
  EXPECT_EQ(ExpandVariables("%CD%"), cd);
  EXPECT_EQ(ExpandVariables("100%"), "100%");
  EXPECT_EQ(ExpandVariables("%NoSuchVariable_Errvane_1%"), "");
  // Two signs in a row enclose an empty name and vanish; they are no escape for a single percent
  // sign.
  EXPECT_EQ(ExpandVariables("a%%b"), "ab");
  // The text between these signs is kept, signs included, whereas the unknown variable above
  // becomes empty.
  EXPECT_EQ(ExpandVariables("50% off %"), "50% off %");
#ifdef _WIN32
  _putenv("ERRVANE_T1=%cd%");
#else
  setenv("ERRVANE_T1", "%cd%", 1);
#endif
  // An inserted value is not scanned again.
  EXPECT_EQ(ExpandVariables("<%ERRVANE_T1%>"), "<%cd%>");
}

TEST(ErrvaneUtilsTest, SplitAndReplace) {
  std::vector<AnsiString> l;
  SplitString("  a, b ,,c, ", ",", false, false, l);
  EXPECT_EQ(l, (std::vector<AnsiString>{"a", "b", "c"}));
  l.clear();
  // The last flag keeps empty pieces, but a final delimiter opens no new one: three items, not
  // four.
  SplitString("a,,b,", ",", false, true, l);
  EXPECT_EQ(l, (std::vector<AnsiString>{"a", "", "b"}));
  l.clear();
  // The first flag leaves each delimiter on the piece it ends, so the last piece has none.
  SplitString("a;b;c", ";", true, false, l);
  EXPECT_EQ(l, (std::vector<AnsiString>{"a;", "b;", "c"}));
  l.clear();
  // Delimiters at both ends are dropped, while the blank piece between a and b stays as an empty
  // item.
  SplitStringTrim(";;a ; ;b;", ";", l);
  EXPECT_EQ(l, (std::vector<AnsiString>{"a", "", "b"}));
  // Positions count from 1 and 0 means not found. The matches are at 3 and 5, so a search from 4
  // gives 5.
  EXPECT_EQ(PosFrom("ab", "xxabab", 4), 5u);
  EXPECT_EQ(PosFrom("ab", "xxabab", 6), 0u);
  EXPECT_EQ(PosFrom("ab", "xxabab", 60), 0u);
  // Inserted text is not searched again, or this replacement would never end.
  EXPECT_EQ(ReplaceString("aaa", "a", "aa"), "aaaaaa");
  EXPECT_EQ(ReplaceString("abAB", "ab", "-"), "-AB");
}

TEST(ErrvaneUtilsTest, Versions) {
  EXPECT_EQ(NormalizeVersion("6.1"), "00006.00001.00000.00000");
  EXPECT_EQ(NormalizeVersion("1.2.3.4 beta"), "00001.00002.00003.00004 beta");
  // Asks whether the second version is the newer one: parts compare as numbers, so 10 beats 1. An
  // empty first version gives false.
  EXPECT_TRUE(VersionGreater("6.1.0", "6.10"));
  EXPECT_FALSE(VersionGreater("6.10", "6.1.0"));
  EXPECT_FALSE(VersionGreater("", "1"));
  EXPECT_EQ(IncludeTrailingBackslash(""), "\\");
  EXPECT_EQ(IncludeTrailingBackslash("c:\\a\\"), "c:\\a\\");
  EXPECT_EQ(ExcludeTrailingBackslash("c:\\a\\"), "c:\\a");
  EXPECT_EQ(StripVsHost("app.vshost.exe"), "app.exe");
}

TEST(ErrvaneUtilsTest, SafeReadStopsAtUnreadableMemory) {
  int value = 42;
  int copy = 0;
  EXPECT_TRUE(SafeRead(&value, &copy, sizeof copy));
  EXPECT_EQ(copy, 42);
  EXPECT_FALSE(SafeRead(nullptr, &copy, sizeof copy));
  EXPECT_FALSE(IsMemoryReadable(reinterpret_cast<const void*>(std::uintptr_t{16}), 4));
  EXPECT_TRUE(IsMemoryReadable(&value, sizeof value));
  // A jump thunk whose slot is unreadable resolves to itself.
  unsigned char thunk[8] = {0xFF, 0x25, 0x00, 0x00, 0x00, 0x80, 0x90, 0x90};
  EXPECT_EQ(ResolveJumpThunk(thunk), thunk);
}

void FailingStep() { throw fw::Exception(u"boom"); }
void ForeignStep() { throw std::runtime_error("x"); }
void AbortStep() { throw fw::EAbort(u"stop"); }
AnsiString gLastInternal;
AnsiString gCaughtMessage;
// Rethrows the current exception to learn its message, and catches it again so that nothing leaves
// the handler. The text "(none)" would remain if RunGuarded called this outside its catch block.
void Record(const AnsiString& text) {
  gLastInternal = text;
  // The handler runs while the step's exception is still being handled.
  gCaughtMessage = "(none)";
  if (std::exception_ptr error = std::current_exception()) {
    try {
      std::rethrow_exception(error);
    } catch (const fw::Exception& e) {
      gCaughtMessage = fw::ToUtf8(e.Message());
    } catch (const std::exception& e) {
      gCaughtMessage = e.what();
    } catch (...) {
      gCaughtMessage = "(other)";
    }
  }
}

TEST(ErrvaneUtilsTest, RunGuarded) {
  SetInternalErrorHandler(nullptr);
  try {
    RunGuarded(FailingStep, "ECore.Init");
    FAIL();
  } catch (const fw::EAbort&) {
    FAIL();
  } catch (const fw::Exception& e) {
    EXPECT_EQ(fw::ToUtf8(e.Message()), "Critical error at: \"ECore.Init\"\r\nError: \"boom\".");
  }
  try {
    RunGuarded(ForeignStep, "X.Done");
    FAIL();
  } catch (const fw::Exception& e) {
    // Only framework exceptions pass their message on; the text "x" is replaced by a general one.
    EXPECT_EQ(fw::ToUtf8(e.Message()), "Critical error at: \"X.Done\"\r\nError: \"General internal error.\".");
  }
  // An abort, like the thrown int below, passes through unchanged.
  EXPECT_THROW(RunGuarded(AbortStep, "A"), fw::EAbort);
  EXPECT_THROW(RunGuarded([] { throw 7; }, "A"), int);

  SetInternalErrorHandler(Record);
  // With a handler set, the error goes to it and the caller gets only a silent EAbort.
  EXPECT_THROW(RunGuarded(FailingStep, "ECore.Init"), fw::EAbort);
  EXPECT_EQ(gLastInternal, "ECore.Init (Address: " + AddressToHex(reinterpret_cast<const void*>(&FailingStep)) + ")");
  EXPECT_EQ(gCaughtMessage, "boom");
  EXPECT_THROW(RunGuarded(ForeignStep, "X.Done"), fw::EAbort);
  EXPECT_EQ(gCaughtMessage, "x");
  SetInternalErrorHandler(nullptr);
}

}  // namespace
