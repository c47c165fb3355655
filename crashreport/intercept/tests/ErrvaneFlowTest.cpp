// The portable decisions of the exception flow: which filter matches, the bug identifier,
// the auto-crash rule, the host kind of a WinCGI request, and what the last-chance filter
// leaves to the filter before it.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "framework/os/Os.h"
#include "framework/os/tests/OwnFolder.h"

#include "crashreport/intercept/ErrvaneExceptionFlow.h"
#include "crashreport/intercept/ErrvaneExceptionLog.h"
#include "crashreport/intercept/ErrvaneHostHooks.h"
#include "crashreport/intercept/ErrvaneLastChance.h"
#include "crashreport/intercept/ErrvaneModules.h"
#include "crashreport/intercept/ErrvaneOptions.h"
#include "crashreport/intercept/ErrvaneRaise.h"
#include "crashreport/intercept/ErrvaneStack.h"
#include "crashreport/intercept/ErrvaneUtils.h"
#include "crashreport/report/ErrvaneHash.h"

using namespace errvane;

namespace {

// A two-step hierarchy of the test's own. With the standard base it gives a chain of three names,
// which the filter test reads from the type information without throwing. The filter tables spell
// both class names as text, so a rename here has to be made there too.
class EFlowBase : public std::exception {};
class EFlowDerived : public EFlowBase {};

TEST(ErrvaneFlowTest, ExceptionsAreDescribedByTheirClassChain) {
  // make_exception_ptr wraps the object directly, so no throw or catch is needed. The text goes in
  // wide and is compared as narrow below.
  TErrvaneExceptionInfo info = DescribeException(std::make_exception_ptr(fw::EReadError(u"bad header")));
  EXPECT_TRUE(info.Valid);
  EXPECT_TRUE(info.Language);
  EXPECT_EQ(info.Message, "bad header");
  // Fatal on failure, because the index reads that follow would run past the end of a shorter
  // chain.
  ASSERT_GE(info.ClassChain.size(), 3u);
  EXPECT_EQ(info.ClassChain[0], "EReadError");
  EXPECT_EQ(info.ClassChain[1], "EStreamError");
  EXPECT_EQ(info.ClassChain[2], "Exception");
  // Blanks around the name and its letter case are ignored, and an ancestor counts as well as the
  // class itself.
  EXPECT_TRUE(IsClassOrDescendant(info, " estreamerror "));
  EXPECT_FALSE(IsClassOrDescendant(info, "EAbort"));
  EXPECT_FALSE(DescribeException(nullptr).Valid);

  // A record as the system fills it for an access violation: Parameters[0] is the kind of access
  // (1 is a write) and Parameters[1] the address that was touched.
  TErrvaneSavedRecord av;
  av.Code = kAccessViolationCode;
  av.Address = 0x1234;
  av.NumberParameters = 2;
  av.Parameters[0] = 1;
  av.Parameters[1] = 0;
  TErrvaneExceptionInfo system = DescribeExternal(av);
  EXPECT_FALSE(IsLanguageException(system));
  EXPECT_EQ(system.ClassName(), "EAccessViolation");
  // The object made for it describes the same way.
  TErrvaneExceptionInfo made = DescribeException(MakeExternalException(av));
  // The round trip through a made exception object must keep the chain, the code and the fact that
  // it did not come from a language throw.
  EXPECT_EQ(made.ClassChain, system.ClassChain);
  EXPECT_FALSE(made.Language);
  EXPECT_EQ(made.Code, kAccessViolationCode);
}

// The message names the kind of access and writes both addresses as wide as a pointer of
// this build, as the report does.
TEST(ErrvaneFlowTest, AccessViolationMessagesNameTheAccessWithAddressesOfOneWidth) {
  // Two hexadecimal digits per byte: 16 zeros in a 64-bit build, 8 in a 32-bit one. The code
  // address is "1234" with 12 or 4 zeros in front, so both builds run the same expectations.
  const std::string zero(sizeof(void*) * 2, '0');
  const std::string code = std::string(sizeof(void*) * 2 - 4, '0') + "1234";
  struct Case {
    std::uintptr_t kind;
    const char* word;
  };
  // 0, 1 and 8 are the system's values for reading, writing and executing. In a 64-bit build the
  // first round expects "Access violation at address 0000000000001234. Read of address
  // 0000000000000000."
  for (const Case& c : {Case{0, "Read"}, Case{1, "Write"}, Case{8, "Execution"}}) {
    TErrvaneSavedRecord av;
    av.Code = kAccessViolationCode;
    av.Address = 0x1234;
    av.NumberParameters = 2;
    av.Parameters[0] = c.kind;
    av.Parameters[1] = 0;
    EXPECT_EQ(DescribeExternal(av).Message,
              "Access violation at address " + code + ". " + c.word + " of address " + zero + ".")
        << c.kind;
  }
  // Every address the reporter writes has that one width.
  EXPECT_EQ(AddressToHex(nullptr), zero);
  EXPECT_EQ(AddressToHex(reinterpret_cast<const void*>(std::uintptr_t{0xABC})).size(), sizeof(void*) * 2);
}

TEST(ErrvaneFlowTest, FiltersMatchByKindAndClassAlongTheChain) {
  TErrvaneExceptionInfo derived;
  derived.Valid = true;
  derived.ClassChain = ClassChainOf(&typeid(EFlowDerived));
  ASSERT_EQ(derived.ClassChain.size(), 3u);
  struct Case {
    const char* name;
    std::vector<TErrvaneExceptionFilter> filters;
    bool handled;
    // Index of the matching filter in the list, or -1 when none matches.
    int expected;
  };
  // Kind 0 applies to handled and unhandled exceptions alike, 1 to handled ones and 2 to unhandled
  // ones, as the table rows show.
  auto f = [](const char* cls, std::uint8_t kind, std::uint8_t enabled = 1) {
    TErrvaneExceptionFilter x;
    x.ExceptionClass = cls;
    x.ExceptionKind = kind;
    x.FilterEnabled = enabled;
    return x;
  };
  const std::vector<Case> cases = {
      {"ancestor class", {f("EFlowBase", 0)}, false, 0},
      {"upper case and blanks", {f(" EFLOWDERIVED", 0)}, true, 0},
      {"unrelated class", {f("EReadError", 0)}, false, -1},
      {"inactive filter skipped", {f("EFlowBase", 0, 0), f("EFlowDerived", 0)}, false, 1},
      {"handled-only never matches an unhandled one", {f("EFlowBase", 1)}, false, -1},
      {"handled-only matches a handled one", {f("EFlowBase", 1)}, true, 0},
      {"unhandled-only never matches a handled one", {f("EFlowBase", 2)}, true, -1},
      {"first match wins", {f("EFlowDerived", 0), f("EFlowBase", 0)}, false, 0},
  };
  for (const Case& c : cases) {
    // Fresh options for each row, since filters left from an earlier row would shift the indexes.
    // An inactive filter keeps its place in the count, which is why the row that skips one expects
    // 1 and not 0.
    TErrvaneModuleOptions o("m");
    for (const auto& x : c.filters) o.Filters.Add(x);
    EXPECT_EQ(MatchFilter(o, derived, c.handled), c.expected) << c.name;
  }
  // A foreign exception known by name matches its ancestors' names exactly.
  TErrvaneExceptionInfo foreign;
  foreign.Valid = true;
  // The chain is given as plain names, without type information. Filter 0 differs from "EOleError"
  // in letter case and is passed over. Filter 1 is expected to match although its kind is 2 and
  // the exception is handled, unlike the unhandled-only row of the table.
  foreign.ClassChain = {"TActiveXException", "EOleError", "Exception"};
  TErrvaneModuleOptions o("m");
  o.Filters.Add(f("eoleerror", 0));
  o.Filters.Add(f("EOleError", 2));
  EXPECT_EQ(MatchFilter(o, foreign, true), 1);
}

// Returned as a unique_ptr because the stack list takes the entry over by move.
std::unique_ptr<TErrvaneStackEntry> LineEntry(const char* unit, const char* proc, int line, std::uint32_t lineInProc,
                                              std::uint32_t thread) {
  auto e = std::make_unique<TErrvaneStackEntry>();
  e->Kind = kEntryLine;
  e->UnitText = unit;
  e->ProcText = proc;
  e->Line = line;
  e->LineInProc = lineInProc;
  e->ThreadId = thread;
  return e;
}

// Which module's options a report uses: the faulting module's when it carries debug data,
// else the caller's, else the other module's (the main module for this one); the other
// module's also when the chosen options ask for it and it carries debug data.
TEST(ErrvaneFlowTest, AReportTakesTheOptionsOfTheModuleThatKnowsTheAddress) {
  // FileName is a label by which the checks tell the records apart. Switch 0x08 is the option that
  // asks for the other module's options.
  auto record = [](const char* name, bool debug, std::uint16_t switches = 0) {
    auto m = std::make_unique<TErrvaneModuleInfo>();
    m->FileName = name;
    m->HasDebugBlock = debug;
    m->Options = std::make_unique<TErrvaneModuleOptions>("");
    m->Options->SetRuntimeSwitches(switches);
    return m;
  };
  // A capital letter stands for a module with debug data, a small one for a module without, and a
  // trailing 8 for switch 0x08. These pointers own the records, so they must outlive the table of
  // raw pointers below.
  auto A = record("address", true), a = record("address", false), A8 = record("address", true, 0x08);
  auto G = record("given", true), g = record("given", false), g8 = record("given", false, 0x08);
  auto O = record("other", true), o = record("other", false);
  struct Case {
    TErrvaneModuleInfo *atAddress, *given, *other;
    const char* chosen;  // nullptr: none
    // Tells how far the search went, not whose options won: 101 ended at the address, 102 at the
    // caller's module, 103 went past both. So a "given" result can carry 103, and a switch to the
    // other module at stage 101 leaves 101.
    int stage;
  };
  const Case cases[] = {
      {A.get(), G.get(), O.get(), "address", 101},
      {a.get(), G.get(), O.get(), "given", 102},
      {nullptr, G.get(), O.get(), "given", 102},
      {a.get(), g.get(), O.get(), "other", 103},
      {a.get(), g.get(), o.get(), "other", 103},  // the other one even without debug data
      {a.get(), g.get(), nullptr, "given", 103},
      {a.get(), nullptr, nullptr, nullptr, 103},
      {nullptr, nullptr, O.get(), "other", 103},
      // The chosen options ask for the other module's, which carries debug data ...
      {A8.get(), G.get(), O.get(), "other", 101},
      {a.get(), g8.get(), nullptr, "given", 103},
      // ... but not for one without.
      {A8.get(), G.get(), o.get(), "address", 101},
  };
  for (const Case& c : cases) {
    int stage = 0;
    // The caller's and the other module are passed as functions, so that they can be looked up on
    // demand.
    TErrvaneModuleInfo* e = ChooseOptionsEntry(c.atAddress, [&] { return c.given; }, [&] { return c.other; }, stage);
    std::string where = std::string(c.atAddress ? c.atAddress->FileName : "-") + "/" +
                        (c.given ? c.given->FileName : "-") + "/" + (c.other ? c.other->FileName : "-");
    EXPECT_EQ(e ? e->FileName : AnsiString("(none)"), c.chosen ? c.chosen : "(none)") << where;
    EXPECT_EQ(stage, c.stage) << where;
  }
  // The caller's and the other module are looked up only when needed.
  int asked = 0;
  int stage = 0;
  ChooseOptionsEntry(A.get(), [&] { ++asked; return G.get(); }, [&] { ++asked; return O.get(); }, stage);
  EXPECT_EQ(asked, 0);
}

TEST(ErrvaneFlowTest, BugIdentifierUsesLinesWithinProceduresOfTheFirstThread) {
  // shift moves the line in the file but leaves the line within the procedure alone. otherLine
  // changes just the entry of thread 8, while the first entry makes 7 the thread that counts.
  auto stack = [](int shift, std::uint32_t otherLine) {
    TErrvaneStackList s;
    s.Add(LineEntry("a.cpp", "Inner", 40 + shift, 3, 7));
    auto hidden = LineEntry("a.cpp", "Hidden", 99, 9, 7);
    hidden->Kind = kEntryHidden;
    s.Add(std::move(hidden));
    s.Add(LineEntry("a.cpp", "Outer", 20 + shift, 2, 7));
    s.Add(LineEntry("b.cpp", "Other", 5, otherLine, 8));
    return s;
  };
  AnsiString a = ComputeBugId("app.exe - (App)", "app.exe", "EReadError", stack(0, 1));
  // Lines moved by code added above the procedures, hidden entries and other threads do not
  // change it.
  EXPECT_EQ(ComputeBugId("app.exe - (App)", "app.exe", "EReadError", stack(12, 6)), a);
  EXPECT_NE(ComputeBugId("app.exe - (App)", "app.exe", "EWriteError", stack(0, 1)), a);
  // The CRC-16 of the concatenated texts, as 4 upper-case hexadecimal digits.
  char expected[8];
  std::snprintf(expected, sizeof expected, "%04X",
                static_cast<unsigned>(StringCRC16(std::string("app.exe - (App)app.exeEReadErrora.cppInner3a.cppOuter2"))));
  EXPECT_EQ(a, expected);
  // Several hash values over an empty stack: whatever the value, the identifier must keep its four
  // digits.
  for (const char* cls : {"A", "B", "C", "D", "E", "F", "G", "H"}) {
    AnsiString id = ComputeBugId("", "", cls, TErrvaneStackList());
    EXPECT_EQ(id.size(), 4u);
    EXPECT_EQ(id.find_first_not_of("0123456789ABCDEF"), AnsiString::npos);
  }
}

TEST(ErrvaneFlowTest, AutoCrashRuleNeedsTheFullCountWithinThePeriod) {
  // Date-times count in days, so a minute is 1/1440. The ten stamps lie 6 seconds apart and span
  // 54 seconds, which fits into a period of one minute.
  const double minute = 1.0 / 1440;
  std::vector<double> ten;
  for (int i = 0; i < 10; ++i) ten.push_back(45000.0 + i * minute / 10);
  EXPECT_TRUE(AutoCrashDue(ten, 10, 1));
  std::vector<double> nine(ten.begin(), ten.end() - 1);
  EXPECT_FALSE(AutoCrashDue(nine, 10, 1));
  std::vector<double> slow = ten;
  // Still ten stamps, but now two minutes from first to last: too long for a period of 1, while a
  // period of 2 still accepts it.
  slow.back() = slow.front() + 2 * minute;
  EXPECT_FALSE(AutoCrashDue(slow, 10, 1));
  EXPECT_TRUE(AutoCrashDue(slow, 10, 2));
  // An empty list is not due, even when the required count is 0.
  EXPECT_FALSE(AutoCrashDue({}, 0, 1));
}

TEST(ErrvaneFlowTest, FocusedControlTextIsShownOnlyForEditsAndHidesPasswords) {
  struct Case {
    const char* cls;
    bool multiLine, password;
    const char* shown;
  };
  // "TEditPanel" counts as an edit though "Edit" is just part of its name, and "RichView" is shown
  // because of its multi-line flag. "Button" has neither and gives an empty text.
  const Case cases[] = {
      {"Edit", false, false, "secret"},       {" TMemo ", false, false, "secret"},
      {"TEditPanel", false, true, "******"}, {"TMemo", false, true, "secret"},
      {"Button", false, false, ""},          {"RichView", true, false, "secret"},
  };
  for (const Case& c : cases) EXPECT_EQ(ShownControlText(c.cls, "secret", c.multiLine, c.password), c.shown) << c.cls;
  // Long text is cut to 256 characters.
  EXPECT_EQ(ShownControlText("Edit", std::string(300, 'x'), false, false).size(), 256u);
}

TEST(ErrvaneFlowTest, MessagesLoseControlCharactersButKeepLineBreaks) {
  // The tab and the \x01 each become one blank, so the length stays 7.
  EXPECT_EQ(CleanMessage(std::string("a\tb\r\nc\x01", 7)), "a b\r\nc ");
}

// A folder of this test's own in the temporary folder, removed when done.
struct TTempDir {
  std::string Path;
  TTempDir() {
    Path = fw::os::testing::MakeOwnFolder(std::filesystem::temp_directory_path(), "errvane-flow-").string();
    // A fatal assertion returns from its function and cannot be used in a constructor, so a
    // failure is recorded here and the test goes on.
    EXPECT_FALSE(Path.empty()) << "no folder of the test's own could be made";
  }
  // Removes the files directly inside and then the emptied folder. It does not descend, so a test
  // that makes subfolders here would leave them behind.
  ~TTempDir() {
    std::vector<fw::os::DirEntry> entries;
    fw::os::ListDirectory(fw::os::AnsiToWide(Path), entries);
    for (const auto& e : entries)
      fw::os::DeleteFile(fw::os::AnsiToWide(Path) + fw::os::PathDelimiter() + e.Name);
    fw::os::RemoveDirectory(fw::os::AnsiToWide(Path));
  }
  std::string File(const std::string& name) const {
    return Path + static_cast<char>(fw::os::PathDelimiter()) + name;
  }
};

TEST(ErrvaneFlowTest, WinCGIRequestFileIsCheckedBeforeUse) {
  TTempDir dir;
  std::string output = dir.File("out.txt");
  { std::ofstream(output) << ""; }
  // Binary mode keeps \r\n from being expanded on Windows, which the exact sizes below depend on.
  // The temporary stream closes at the end of its statement, so the file is complete before its
  // name is returned.
  auto write = [&](const std::string& name, const std::string& text) {
    std::ofstream(dir.File(name), std::ios::binary) << text;
    return dir.File(name);
  };
  std::string request = "[CGI]\r\nRequest Method=GET\r\n[System]\r\nOutput File=" + output + "\r\n";
  AnsiString got;
  // With an empty third parameter the output file comes from the request's own "Output File"
  // entry.
  EXPECT_TRUE(IsWinCGIParameterFile(write("ok.ini", request), "", got));
  EXPECT_EQ(got, output);
  // The third parameter names the output file first.
  EXPECT_TRUE(IsWinCGIParameterFile(dir.File("ok.ini"), output, got));
  // got still holds the name from the call before, so the next check proves that a refusal clears
  // it.
  EXPECT_FALSE(IsWinCGIParameterFile(dir.File("ok.ini"), dir.File("missing.txt"), got));
  EXPECT_TRUE(got.empty());
  EXPECT_FALSE(IsWinCGIParameterFile(write("nomethod.ini", "[CGI]\r\nRequest Method=\r\n"), output, got));
  // The folder does hold .ini files by now, so a search with this pattern would find one; the name
  // must be refused all the same.
  EXPECT_FALSE(IsWinCGIParameterFile(dir.File("*.ini"), output, got));
  EXPECT_FALSE(IsWinCGIParameterFile(dir.File("none.ini"), output, got));
  // At most 102,400 bytes.
  std::string padded = request + std::string(kMaxWinCGIFileSize - request.size(), ';');
  EXPECT_TRUE(IsWinCGIParameterFile(write("max.ini", padded), "", got));
  EXPECT_FALSE(IsWinCGIParameterFile(write("big.ini", padded + ";"), "", got));
}

TEST(ErrvaneFlowTest, RegistryEntriesOfChangedModuleFilesAreDropped) {
  TTempDir dir;
  std::string file = dir.File("module.bin");
  { std::ofstream(file) << "image"; }
  // The addresses of two live buffers serve as module handles, which keeps them distinct from each
  // other and from loaded modules.
  std::vector<std::uint8_t> fakeA(16), fakeB(16);
  auto add = [&](std::vector<std::uint8_t>& at, double date) {
    auto info = std::make_unique<TErrvaneModuleInfo>();
    info->Handle = reinterpret_cast<std::uintptr_t>(at.data());
    info->FileName = file;
    info->FileDate = date;
    ModuleRegistry().Add(std::move(info));
  };
  // Searches by handle, since both entries carry the same file name.
  auto registered = [](std::vector<std::uint8_t>& at) {
    TErrvaneModulesList& list = ModuleRegistry();
    for (std::size_t i = 0; i < list.Count(); ++i)
      if (list.GetItem(i)->Handle == reinterpret_cast<std::uintptr_t>(at.data())) return true;
    return false;
  };
  add(fakeA, GetFileModifiedDate(file));
  // One day earlier than the file's real date, so this entry looks as if its file had changed
  // since it was registered.
  add(fakeB, GetFileModifiedDate(file) - 1);
  RefreshModuleRegistry();
  EXPECT_TRUE(registered(fakeA));
  EXPECT_FALSE(registered(fakeB));
  TErrvaneModulesList& list = ModuleRegistry();
  // The registry outlives this test, so the surviving entry must go before its buffer is freed.
  // Counting down keeps the remaining indexes right after a deletion, and testing before the
  // decrement stops the unsigned index from wrapping at 0.
  for (std::size_t i = list.Count(); i-- > 0;)
    if (list.GetItem(i)->Handle == reinterpret_cast<std::uintptr_t>(fakeA.data())) list.Delete(i);
}

TEST(ErrvaneFlowTest, LastChanceFilterLeavesWhatIsNotItsOwn) {
  TErrvaneSavedContext context;
  TErrvaneSavedRecord throwRecord;
  throwRecord.Code = 0x20474343;  // a C++ throw on its way back to terminate
  TErrvaneSavedRecord av;
  av.Code = kAccessViolationCode;
  // The reporter is not running in this program: everything goes to the filter before.
  ASSERT_FALSE(ReporterFlags().Active.load());
  EXPECT_FALSE(LastChanceReport(throwRecord, context));
  EXPECT_FALSE(LastChanceReport(av, context));
  EXPECT_FALSE(ReportFromFilter(nullptr, av, context));
  // Without a running reporter no termination is requested.
  RequestTermination(1);
  EXPECT_FALSE(TerminateRequested.load());
}

}  // namespace
