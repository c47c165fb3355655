/*
 * Checks the options of one module: their defaults, how a change is stored and signalled, how they
 * travel through streams and files, and how the paths of report and log files are built from them.
 * A setter stores its value and then asks the IsRunningModule hook; when the hook answers true,
 * SaveShared runs. BeginUpdate and EndUpdate hold that signal back, and LoadFromStream and Assign
 * use it once for the whole set of values. The tests replace the hook with lambdas that count
 * calls or give a fixed answer. Each test builds its own option objects, so the tests can run in
 * any order.
 */
#include "crashreport/intercept/ErrvaneOptions.h"

#include <gtest/gtest.h>

#include "crashreport/intercept/ErrvaneUtils.h"
#include "framework/os/Os.h"
#include "framework/os/tests/TempDir.h"

#include <iterator>
#include <random>
#include <type_traits>
#include <utility>

using namespace errvane;

namespace {

// Pins the values a fresh object holds before any setter or load. A changed default text, flag or
// page layout fails here.
TEST(ErrvaneOptionsTest, DefaultsAndTexts) {
  TErrvaneModuleOptions o("");
  EXPECT_EQ(o.Text(0), "Information.");
  EXPECT_EQ(o.Text(4), "An error has occurred during program execution.\r\n"
                       "Please read the following information for further details.");
  // An empty default is legitimate for a text slot: 153 holds nothing while the later slot 157 is
  // filled, so an empty result does not mark the end of the table.
  EXPECT_EQ(o.Text(153), "");
  EXPECT_EQ(o.Text(157), "Invalid email.");
  EXPECT_EQ(o.DialogFlags, 0x018F);
  // The array has six elements, so index 5 is the last one. It shows that the default fill reaches
  // the end.
  EXPECT_EQ(o.ShownReportItems[5], 0xFF);
  EXPECT_EQ(o.TextsLanguage, "English");
  // The 16 characters are 6 for the first tag, 2 for CR LF and 8 for the indented second tag, so
  // both the line ending and the indentation are pinned.
  EXPECT_EQ(o.WebPageLayout.substr(0, 16), "<html>\r\n  <head>");
  EXPECT_NE(o.WebPageLayout.find("\r\n            <%HTML_TAG%>\r\n"), std::string::npos);
  // The closing tag is 7 characters long and must be the very end, so the layout carries no line
  // break after it.
  EXPECT_EQ(o.WebPageLayout.substr(o.WebPageLayout.size() - 7), "</html>");
  // Zero is raised to the minimum of 1 and is not stored as given.
  o.SetReportsToKeep(0);
  EXPECT_EQ(o.ReportsToKeep, 1);
  // A null source is refused with a conversion error instead of being read.
  EXPECT_THROW(o.Assign(nullptr), fw::EConvertError);
}

// Fills one object, saves it to a string and loads that string into a second one. The values
// compared cover plain strings, a fixed array, indexed texts, a filter record and a switch byte,
// so a field written and read in a different order would shift the ones after it.
TEST(ErrvaneOptionsTest, StreamRoundTripAndPublishesOnce) {
  TErrvaneModuleOptions a("a"), b("b");
  a.SetOutputFolder("C:\\Reports");
  a.SetMailServer("smtp.example");
  a.SetShownReportItems({1, 2, 3, 4, 5, 6});
  a.SetText(20, "&More\r\n");  // a text that only ends in CR LF loses it
  a.SetText(30, "line1\r\nline2");
  a.Filters.Add({1, "EAccessViolation", "bad", 1, 2, 3, 4});
  a.LeakSwitches = 0x11;
  a.SetTextsLanguage("Deutsch");
  int published = 0;
  // The hook counts and answers false, so loading is observed without SaveShared being reached.
  b.IsRunningModule = [&](const TErrvaneModuleOptions&) {
    ++published;
    return false;
  };
  b.LoadFromStream(a.SaveToStream(), kCurrentOptionsLayout);
  EXPECT_EQ(published, 1);
  EXPECT_EQ(b.OutputFolder, "C:\\Reports");
  EXPECT_EQ(b.MailServer, "smtp.example");
  EXPECT_EQ(b.ShownReportItems, a.ShownReportItems);
  EXPECT_EQ(b.Text(20), "&More");
  // Only a line break at the end is dropped; one inside the text survives the trip.
  EXPECT_EQ(b.Text(30), "line1\r\nline2");
  ASSERT_EQ(b.Filters.Count(), 1);
  EXPECT_EQ(b.Filters.Items(0).ExceptionClass, "EAccessViolation");
  // In the record added above, 4 is the value no other field has, so a mix-up of the numeric
  // fields while reading shows here.
  EXPECT_EQ(b.Filters.Items(0).ActionChoice, 4);
  EXPECT_EQ(b.LeakSwitches, 0x11);
  EXPECT_EQ(b.TextsLanguage, "Deutsch");
  // Texts travel masked, not in the clear.
  EXPECT_EQ(a.SaveToStream().find("smtp.example"), std::string::npos);
  // Comparing the saved bytes covers every value the stream carries without naming each one. It
  // relies on saving being repeatable: equal options must give equal bytes, masking included.
  TErrvaneModuleOptions c("c");
  c.Assign(&a);
  EXPECT_EQ(c.SaveToStream(), a.SaveToStream());
}

// Each option has its setter, and each setter signals its change once: the running module's
// own options then reach the other modules of the process. Inside BeginUpdate/EndUpdate
// nothing is signalled. The options cannot be written around their setters.
TEST(ErrvaneOptionsTest, EverySetterStoresAndSignalsOnce) {
  using O = TErrvaneModuleOptions;
  // The inner parentheses matter. They make decltype yield the type of the expression, an lvalue
  // reference, so the check asks whether the member can be written in place. Without them it would
  // see the bare member type, and for an int the check would pass even if the member were
  // writable.
  static_assert(!std::is_assignable_v<decltype((std::declval<O&>().MailServer)), std::string>);
  static_assert(!std::is_assignable_v<decltype((std::declval<O&>().HangTimeoutSecs)), int>);
  static_assert(!std::is_assignable_v<decltype((std::declval<O&>().Texts[0])), std::string>);
  // Lambdas without captures convert to plain function pointers, so each row can hold its setter
  // and its check without any state of its own.
  struct Case {
    const char* Name;
    void (*Set)(O&);
    bool (*Stored)(const O&);
  };
  // Each value must differ from the default of its option, because the loop first expects it not
  // to be stored. That is why HandlingActive, KeepLogFile and Enabled are set to false while the
  // other switches are set to true. A new setter needs a row here and a higher count below. The
  // last row expects the stored action to become 1 while the active one stays 0.
  const Case cases[] = {
      {"SenderAddress", [](O& o) { o.SetSenderAddress("v-SenderAddress"); }, [](const O& o) { return o.SenderAddress == "v-SenderAddress"; }},
      {"MailServer", [](O& o) { o.SetMailServer("v-MailServer"); }, [](const O& o) { return o.MailServer == "v-MailServer"; }},
      {"MailServerUser", [](O& o) { o.SetMailServerUser("v-MailServerUser"); }, [](const O& o) { return o.MailServerUser == "v-MailServerUser"; }},
      {"MailServerPassword", [](O& o) { o.SetMailServerPassword("v-MailServerPassword"); }, [](const O& o) { return o.MailServerPassword == "v-MailServerPassword"; }},
      {"MailServerPort", [](O& o) { o.SetMailServerPort(4321); }, [](const O& o) { return o.MailServerPort == 4321; }},
      {"ProxyServer", [](O& o) { o.SetProxyServer("v-ProxyServer"); }, [](const O& o) { return o.ProxyServer == "v-ProxyServer"; }},
      {"ProxyUser", [](O& o) { o.SetProxyUser("v-ProxyUser"); }, [](const O& o) { return o.ProxyUser == "v-ProxyUser"; }},
      {"ProxyUserPassword", [](O& o) { o.SetProxyUserPassword("v-ProxyUserPassword"); }, [](const O& o) { return o.ProxyUserPassword == "v-ProxyUserPassword"; }},
      {"ProxyServerPort", [](O& o) { o.SetProxyServerPort(4321); }, [](const O& o) { return o.ProxyServerPort == 4321; }},
      {"TrackerLogin", [](O& o) { o.SetTrackerLogin("v-TrackerLogin"); }, [](const O& o) { return o.TrackerLogin == "v-TrackerLogin"; }},
      {"TrackerLoginPassword", [](O& o) { o.SetTrackerLoginPassword("v-TrackerLoginPassword"); }, [](const O& o) { return o.TrackerLoginPassword == "v-TrackerLoginPassword"; }},
      {"TrackerAssignee", [](O& o) { o.SetTrackerAssignee("v-TrackerAssignee"); }, [](const O& o) { return o.TrackerAssignee == "v-TrackerAssignee"; }},
      {"TrackerProjectName", [](O& o) { o.SetTrackerProjectName("v-TrackerProjectName"); }, [](const O& o) { return o.TrackerProjectName == "v-TrackerProjectName"; }},
      {"TrackerCategoryName", [](O& o) { o.SetTrackerCategoryName("v-TrackerCategoryName"); }, [](const O& o) { return o.TrackerCategoryName == "v-TrackerCategoryName"; }},
      {"TrackerTrialAccount", [](O& o) { o.SetTrackerTrialAccount("v-TrackerTrialAccount"); }, [](const O& o) { return o.TrackerTrialAccount == "v-TrackerTrialAccount"; }},
      {"ArchivePassword", [](O& o) { o.SetArchivePassword("v-ArchivePassword"); }, [](const O& o) { return o.ArchivePassword == "v-ArchivePassword"; }},
      {"BuildStartCommand", [](O& o) { o.SetBuildStartCommand("v-BuildStartCommand"); }, [](const O& o) { return o.BuildStartCommand == "v-BuildStartCommand"; }},
      {"BuildSuccessCommand", [](O& o) { o.SetBuildSuccessCommand("v-BuildSuccessCommand"); }, [](const O& o) { return o.BuildSuccessCommand == "v-BuildSuccessCommand"; }},
      {"BuildFailureCommand", [](O& o) { o.SetBuildFailureCommand("v-BuildFailureCommand"); }, [](const O& o) { return o.BuildFailureCommand == "v-BuildFailureCommand"; }},
      {"BuildSwitches", [](O& o) { o.SetBuildSwitches(3); }, [](const O& o) { return o.BuildSwitches == 3; }},
      {"TerminateAction", [](O& o) { o.SetTerminateAction(3); }, [](const O& o) { return o.TerminateAction == 3; }},
      {"HangDetection", [](O& o) { o.SetHangDetection(true); }, [](const O& o) { return o.HangDetection == true; }},
      {"HangTimeoutSecs", [](O& o) { o.SetHangTimeoutSecs(77); }, [](const O& o) { return o.HangTimeoutSecs == 77; }},
      {"OwnerModuleName", [](O& o) { o.SetOwnerModuleName("v-OwnerModuleName"); }, [](const O& o) { return o.OwnerModuleName == "v-OwnerModuleName"; }},
      {"OwnerModuleHandle", [](O& o) { o.SetOwnerModuleHandle(0x1234); }, [](const O& o) { return o.OwnerModuleHandle == 0x1234; }},
      {"ShownReportItems", [](O& o) { o.SetShownReportItems(std::array<std::uint8_t, 6>{1, 2, 3, 4, 5, 6}); }, [](const O& o) { return o.ShownReportItems == std::array<std::uint8_t, 6>{1, 2, 3, 4, 5, 6}; }},
      {"DialogKind", [](O& o) { o.SetDialogKind(3); }, [](const O& o) { return o.DialogKind == 3; }},
      {"TextsLanguage", [](O& o) { o.SetTextsLanguage("v-TextsLanguage"); }, [](const O& o) { return o.TextsLanguage == "v-TextsLanguage"; }},
      {"LogActive", [](O& o) { o.SetLogActive(true); }, [](const O& o) { return o.LogActive == true; }},
      {"HandlingActive", [](O& o) { o.SetHandlingActive(false); }, [](const O& o) { return o.HandlingActive == false; }},
      {"AppendReports", [](O& o) { o.SetAppendReports(true); }, [](const O& o) { return o.AppendReports == true; }},
      {"KeepLogFile", [](O& o) { o.SetKeepLogFile(false); }, [](const O& o) { return o.KeepLogFile == false; }},
      {"LogSections", [](O& o) { o.SetLogSections(3); }, [](const O& o) { return o.LogSections == 3; }},
      {"SendOptions", [](O& o) { o.SetSendOptions(4321); }, [](const O& o) { return o.SendOptions == 4321; }},
      {"FirstDetailsTab", [](O& o) { o.SetFirstDetailsTab(3); }, [](const O& o) { return o.FirstDetailsTab == 3; }},
      {"ReportsToKeep", [](O& o) { o.SetReportsToKeep(77); }, [](const O& o) { return o.ReportsToKeep == 77; }},
      {"ErrorsBeforeTerminate", [](O& o) { o.SetErrorsBeforeTerminate(77); }, [](const O& o) { return o.ErrorsBeforeTerminate == 77; }},
      {"OutputFolder", [](O& o) { o.SetOutputFolder("v-OutputFolder"); }, [](const O& o) { return o.OutputFolder == "v-OutputFolder"; }},
      {"MailRecipients", [](O& o) { o.SetMailRecipients("v-MailRecipients"); }, [](const O& o) { return o.MailRecipients == "v-MailRecipients"; }},
      {"MailSubject", [](O& o) { o.SetMailSubject("v-MailSubject"); }, [](const O& o) { return o.MailSubject == "v-MailSubject"; }},
      {"MailBody", [](O& o) { o.SetMailBody("v-MailBody"); }, [](const O& o) { return o.MailBody == "v-MailBody"; }},
      {"MailMode", [](O& o) { o.SetMailMode(3); }, [](const O& o) { return o.MailMode == 3; }},
      {"WebMode", [](O& o) { o.SetWebMode(3); }, [](const O& o) { return o.WebMode == 3; }},
      {"ExtraFiles", [](O& o) { o.SetExtraFiles("v-ExtraFiles"); }, [](const O& o) { return o.ExtraFiles == "v-ExtraFiles"; }},
      {"DialogFlags", [](O& o) { o.SetDialogFlags(4321); }, [](const O& o) { return o.DialogFlags == 4321; }},
      {"AutoCloseSeconds", [](O& o) { o.SetAutoCloseSeconds(77); }, [](const O& o) { return o.AutoCloseSeconds == 77; }},
      {"SupportLink", [](O& o) { o.SetSupportLink("v-SupportLink"); }, [](const O& o) { return o.SupportLink == "v-SupportLink"; }},
      {"WebPageLayout", [](O& o) { o.SetWebPageLayout("v-WebPageLayout"); }, [](const O& o) { return o.WebPageLayout == "v-WebPageLayout"; }},
      {"AutoCrashAction", [](O& o) { o.SetAutoCrashAction(3); }, [](const O& o) { return o.AutoCrashAction == 3; }},
      {"AutoCrashCount", [](O& o) { o.SetAutoCrashCount(77); }, [](const O& o) { return o.AutoCrashCount == 77; }},
      {"AutoCrashPeriodMinutes", [](O& o) { o.SetAutoCrashPeriodMinutes(77); }, [](const O& o) { return o.AutoCrashPeriodMinutes == 77; }},
      {"StackOptions", [](O& o) { o.SetStackOptions(3); }, [](const O& o) { return o.StackOptions == 3; }},
      {"RuntimeSwitches", [](O& o) { o.SetRuntimeSwitches(4321); }, [](const O& o) { return o.RuntimeSwitches == 4321; }},
      {"WebAddress", [](O& o) { o.SetWebAddress("v-WebAddress"); }, [](const O& o) { return o.WebAddress == "v-WebAddress"; }},
      {"WebServerPort", [](O& o) { o.SetWebServerPort(77); }, [](const O& o) { return o.WebServerPort == 77; }},
      {"WebLoginPassword", [](O& o) { o.SetWebLoginPassword("v-WebLoginPassword"); }, [](const O& o) { return o.WebLoginPassword == "v-WebLoginPassword"; }},
      {"WebLogin", [](O& o) { o.SetWebLogin("v-WebLogin"); }, [](const O& o) { return o.WebLogin == "v-WebLogin"; }},
      {"ReproduceSteps", [](O& o) { o.SetReproduceSteps("v-ReproduceSteps"); }, [](const O& o) { return o.ReproduceSteps == "v-ReproduceSteps"; }},
      {"Enabled", [](O& o) { o.SetEnabled(false); }, [](const O& o) { return o.Enabled == false; }},
      {"Texts", [](O& o) { o.SetText(157, "v-Text"); }, [](const O& o) { return o.Text(157) == "v-Text"; }},
      {"StoredTerminateAction", [](O& o) { o.SetStoredTerminateAction(1); },
       [](const O& o) { return o.TerminateAction == 1 && o.ActiveTerminateAction == 0; }},
  };
  // The 61 named setters (with SetText and SetStoredTerminateAction).
  EXPECT_EQ(std::size(cases), 61u);
  for (const Case& c : cases) {
    // A new object for each row, so a value left by one setter cannot satisfy the check of
    // another.
    O o("");
    int signals = 0;
    o.IsRunningModule = [&](const O&) {
      ++signals;
      return false;
    };
    // Guards the row itself: if the value were already the default, the check after the setter
    // would prove nothing.
    EXPECT_FALSE(c.Stored(o)) << c.Name;
    c.Set(o);
    EXPECT_TRUE(c.Stored(o)) << c.Name;
    EXPECT_EQ(signals, 1) << c.Name;
    O quiet("");
    // The copied hook still refers to the same counter, so a signal from the second object would
    // raise it from 1 to 2.
    quiet.IsRunningModule = o.IsRunningModule;
    quiet.BeginUpdate();
    c.Set(quiet);
    quiet.EndUpdate();
    EXPECT_TRUE(c.Stored(quiet)) << c.Name;
    // Checked after EndUpdate, so it also shows that closing the bracket does not send a late
    // signal for the change made inside it.
    EXPECT_EQ(signals, 1) << c.Name;
  }
}

// The running module's options are written to the shared mapping by SaveShared.
TEST(ErrvaneOptionsTest, SignalReachesSaveSharedOnlyForTheRunningModule) {
  // Replaces the write to the shared mapping with a counter, so the test leaves no trace in shared
  // memory.
  struct TCounting : TErrvaneModuleOptions {
    using TErrvaneModuleOptions::TErrvaneModuleOptions;
    int Saved = 0;
    void SaveShared() override { ++Saved; }
  };
  for (bool running : {false, true}) {
    TCounting o("");
    o.IsRunningModule = [running](const TErrvaneModuleOptions&) { return running; };
    o.SetMailServer("mx.example");
    o.SetHangTimeoutSecs(5);
    o.SetRuntimeSwitches(0x40);
    // Three setters outside any update bracket give three saves when the hook answers true, and
    // none when it answers false.
    EXPECT_EQ(o.Saved, running ? 3 : 0);
    TCounting copy("");
    // The hook has to be in place before Assign, since the signal at its end asks the hook of the
    // object being filled.
    copy.IsRunningModule = o.IsRunningModule;
    copy.Assign(&o);  // once, at the end
    EXPECT_EQ(copy.Saved, running ? 1 : 0);
    EXPECT_EQ(copy.MailServer, "mx.example");
  }
}

// A damaged stream may load or may raise the read error, and both outcomes are accepted. Any other
// exception leaves the loop and fails the test.
TEST(ErrvaneOptionsTest, DamagedStreamsRaiseAndNeverOverrun) {
  TErrvaneModuleOptions a("a");
  a.Filters.Add({1, "E", "m", 0, 0, 0, 0});
  std::string good = a.SaveToStream();
  // The fixed seed gives the same sequence on each run, so a failing round can be repeated.
  std::mt19937 rng(5);
  for (int round = 0; round < 300; ++round) {
    std::string m = good;
    if (round % 3 == 0) m.resize(rng() % m.size());
    for (int k = 0; k < 4; ++k) m[rng() % m.size()] = static_cast<char>(rng());
    TErrvaneModuleOptions b("b");
    try {
      b.LoadFromStream(m, kCurrentOptionsLayout);
    } catch (const fw::EReadError&) {
    }
  }
  // Half a stream is a case with a certain outcome: the data ends too early, so loading must
  // raise.
  TErrvaneModuleOptions b("b");
  EXPECT_THROW(b.LoadFromStream(good.substr(0, good.size() / 2), kCurrentOptionsLayout), fw::EReadError);
  // The counter must be back at zero even though loading raised. If it stayed up, later setters on
  // this object would behave as if inside BeginUpdate and signal nothing.
  EXPECT_EQ(b.UpdateCount, 0);
}

// Covers the three ways the folder is chosen: the folder of the file itself, a configured folder,
// and a configured path that already names the file.
TEST(ErrvaneOptionsTest, OutputFileNames) {
  fw::os::testing::TempDir dir;
  const std::string root = fw::os::WideToAnsi(dir.Path());
#ifdef _WIN32
  const char sep = '\\';
#else
  const char sep = '/';
#endif
  // The file part always joins with a backslash.
  TErrvaneModuleOptions o("");
  // Without an output folder the file stays in its own folder.
  const std::string app = root + sep + "App";
  // The folder part keeps its own separators and only the last join changes, so where the
  // separator is a slash the result mixes both kinds.
  EXPECT_EQ(o.GetOutputFileName(app + sep + "Program.qvr"), app + "\\Program.qvr");
  EXPECT_TRUE(fw::os::DirectoryExists(fw::os::AnsiToWide(app)));  // made on the way
  // A folder of its own, made when missing.
  o.SetOutputFolder(root + sep + "Out");
  // Only the file name of the argument is kept; its folder is replaced by the configured one.
  EXPECT_EQ(o.GetOutputFileName("C:\\App\\Program.qvr"), root + sep + "Out\\Program.qvr");
  // A setting that ends in the report extension, here in capitals, is taken as the complete path,
  // and the name passed in is ignored.
  o.SetOutputFolder(root + sep + "All.QVR");
  EXPECT_EQ(o.GetOutputFileName("C:\\App\\Program.qvr"), root + sep + "All.QVR");
}

TEST(ErrvaneOptionsTest, LogFileNames) {
  fw::os::testing::TempDir dir;
  const std::string root = fw::os::WideToAnsi(dir.Path());
#ifdef _WIN32
  const char sep = '\\';
#else
  const char sep = '/';
#endif
  TErrvaneModuleOptions o(root + sep + "Tool.vshost.exe");
  // With an empty argument the name comes from the module given to the constructor. Both the
  // extension and the .vshost part are dropped, so Tool.vshost.exe becomes Tool.qvr.
  EXPECT_EQ(o.GetLogFileName(""), root + "\\Tool.qvr");
  EXPECT_EQ(o.GetLogFileName(root + sep + "Lib.dll"), root + "\\Lib.qvr");
  // The bit is added to the sections already set, so the rest of the default stays as it was. With
  // it on, the computer name becomes part of the file name.
  o.SetLogSections(static_cast<std::uint8_t>(o.LogSections | 0x08));
  std::string computer = GetComputerNameText();
  // Builds the expected name the way the options do: characters that Windows does not allow in
  // file names become underscores, so PC:1 would turn into PC_1.
  for (char& c : computer)
    if (std::string("\"*/:<>?\\|").find(c) != std::string::npos) c = '_';
  EXPECT_EQ(o.GetLogFileName(""), root + "\\Tool_" + computer + ".qvr");
  o.SetOutputFolder(root + sep + "all.QVR");
  // When the setting names a file, the computer name goes in front of the extension, and the
  // extension keeps its capitals.
  EXPECT_EQ(o.GetLogFileName(""), root + sep + "all_" + computer + ".QVR");
}

// The options file: written whole, read back whole; while another handle may write the file
// it is not read (a half-written file would load as garbage), and a missing file is the
// framework's open error.
TEST(ErrvaneOptionsTest, OptionsFilesAreReadOnlyWhileNobodyWritesThem) {
  using namespace fw::os;
  fw::os::testing::TempDir dir;
  const fw::UnicodeString path = dir / u"Options.bin";
  // The same path in two forms: the options take a narrow string, the file functions a wide one.
  const std::string name = WideToAnsi(path);
  TErrvaneModuleOptions a("a");
  a.SetMailServer("mail.example.test");
  a.SetText(7, "Stack");
  a.SaveToFile(name);

  TErrvaneModuleOptions b("b");
  // This handle shares both reading and writing, so it does not itself shut readers out. The load
  // has to fail because somebody holds write access.
  FileHandle writer = FileCreate(path, kGenericWrite, kShareRead | kShareWrite, Disposition::OpenExisting);
  // Without an open writer the next check would have nothing to refuse, so the test stops here.
  ASSERT_NE(writer, kInvalidFile);
  EXPECT_THROW(b.LoadFromFile(name, kCurrentOptionsLayout), fw::EFOpenError);
  // The refusal comes before any value is stored, so the option still has its default.
  EXPECT_EQ(b.MailServer, "");
  // The writer has to be closed before the second load, which uses the same object and must now
  // succeed.
  FileClose(writer);

  b.LoadFromFile(name, kCurrentOptionsLayout);
  EXPECT_EQ(b.MailServer, "mail.example.test");
  EXPECT_EQ(b.Text(7), "Stack");
  // One refused and one completed load both leave the update counter balanced.
  EXPECT_EQ(b.UpdateCount, 0);
  EXPECT_THROW(b.LoadFromFile(name + ".missing", kCurrentOptionsLayout), fw::EFOpenError);
}

}  // namespace
