/*
 * Exercises report delivery from end to end inside a temporary folder. The usual path is to fill a
 * report and its options, replace the delivery ways with lambdas through SetDeliveryWays, call
 * DeliverReport, then compare what the ways were handed, which events fired and which files
 * remain. The registered handlers, the delivery ways, the last error and the current exception are
 * reached through free functions, so they outlive a single call and tests reset what they change.
 * The file also checks the helpers for sent names, pruning, upload errors and mailto commands, and
 * ends with background sending.
 */
#include "crashreport/report/ErrvaneDelivery.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "crashreport/intercept/ErrvaneEntry.h"
#include "crashreport/intercept/ErrvaneExports.h"
#include "crashreport/intercept/ErrvaneHostHooks.h"
#include "crashreport/intercept/ErrvaneInternalErrors.h"
#include "crashreport/intercept/ErrvaneLastChance.h"
#include "crashreport/intercept/ErrvaneObjects.h"
#include "crashreport/intercept/ErrvaneOptions.h"
#include "crashreport/report/ErrvaneMail.h"
#include "crashreport/report/ErrvaneReportLog.h"
#include "crashreport/report/ErrvaneScreenshot.h"
#include "crashreport/report/ErrvaneUpload.h"
#include "framework/os/tests/OwnFolder.h"

using namespace errvane;
namespace fs = std::filesystem;

namespace {

// Must stay where it was built: Report points at Options and the registered handler captures this,
// so a copied or moved fixture would leave both pointing at the old object.
struct TDeliveryFixture {
  // Declared first because Folder is initialised from it; members are also destroyed in reverse
  // order, so the temporary folder goes last.
  fw::os::testing::OwnTempFolder Own{"errvane-delivery-"};
  std::string Folder = Own.Path().string() + "/";
  TErrvaneModuleOptions Options{"test.exe"};
  TErrvaneDeliveryReport Report;
  std::vector<int> Actions;
  std::vector<bool> ActionFlags;
  std::shared_ptr<TErrvaneEventHandlers> Handlers = std::make_shared<TErrvaneEventHandlers>();

  TDeliveryFixture() {
    EXPECT_FALSE(Own.Path().empty());
    fs::create_directories(Folder + "out");
    Options.SetSendOptions(0);
    Report.Options = &Options;
    Report.ReportText = "report";
    Report.SendText = "report";
    Report.LogCopyFileName = Folder + "test_log.txt";
    Report.ArchiveFileName = Folder + "BugReport.zip";
    Report.KeptArchiveFolder = Folder + "out";
    Report.ComputerName = "PC1";
    // Stores the flag as it arrives, before anything can change it. For a before-event that is the
    // permission offered, for an after-event the outcome.
    Handlers->OnExceptionActionNotify = [this](TErrvaneExceptionRecord&, int action, bool& flag) {
      Actions.push_back(action);
      ActionFlags.push_back(flag);
    };
    RegisterEventHandlers(Handlers);
  }
  // Both calls are needed: the handler refers to this fixture and the ways usually refer to locals
  // of the test, so neither may still be installed when the next test delivers.
  ~TDeliveryFixture() {
    UnregisterEventHandlers(Handlers);
    SetDeliveryWays({});
  }
};

}  // namespace

TEST(ErrvaneDelivery, SentNamesAndPruning) {
  double t = 46000.5;  // 2025-12-09 12:00:00
  EXPECT_EQ(DeliverySentFileName("C:\\tmp\\BugReport.zip", 0, "PC1", t), "BugReport.zip");
  // The folder is dropped with either kind of slash, and the suffix goes before the extension. The
  // fraction .5 of the day is noon, which gives 120000 at the end of the stamp.
  EXPECT_EQ(DeliverySentFileName("/tmp/BugReport.zip", 0x300, "PC1", t), "BugReport__PC1__20251209120000.zip");
  TDeliveryFixture f;
  std::string out = f.Report.KeptArchiveFolder + "/";
  // The letter keeps the names distinct once the digit wraps: i = 0 gives ...00a and i = 10 gives
  // ...00k. The file ending in 0a comes first both by name and by order of writing, so it has to
  // be among the two that go.
  for (int i = 0; i < 12; ++i) std::ofstream(out + "BugReport__PC1__2026010100000" + std::to_string(i % 10) + char('a' + i) + ".zip") << i;
  // None of these may count as a kept archive. BugReportX.zip is the close case, as it shares the
  // stem but lacks the double underscore.
  for (const char* other : {"holiday.zip", "backup.zip", "BugReportX.zip"}) std::ofstream(out + other) << "keep";
  PruneKeptArchives(out);
  int kept = 0;
  // Searching backwards from position 0 can match only at the start of the name, so this is a
  // prefix test whose result adds 0 or 1.
  for (const auto& e : fs::directory_iterator(out)) kept += e.path().filename().string().rfind("BugReport__", 0) == 0;
  EXPECT_EQ(kept, 10);
  EXPECT_FALSE(fs::exists(out + "BugReport__PC1__20260101000000a.zip"));
  for (const char* other : {"holiday.zip", "backup.zip", "BugReportX.zip"}) EXPECT_TRUE(fs::exists(out + other)) << other;
}

TEST(ErrvaneDelivery, WaysEventsAndArchive) {
  TDeliveryFixture f;
  f.Options.SetMailMode(2);
  f.Options.SetWebMode(3);
  f.Options.SetAppendReports(true);
  f.Options.SetSendOptions(0x0302);  // outcome box, computer name and date-time in names
  f.Options.SetRuntimeSwitches(1u << 5);  // keep the archive when delivery failed
  // The unnamed stream closes at the end of the statement, so the text is on disk before delivery
  // packs it.
  std::ofstream(f.Folder + "extra.txt") << "extra";
  // Besides the real file the list holds a blank entry and a file that doesn't exist; neither may
  // stop the delivery.
  f.Options.SetExtraFiles(f.Folder + "extra.txt; ;" + f.Folder + "missing.txt");
  std::vector<std::string> mailFiles, webFiles;
  std::string mailBody, boxText;
  TErrvaneDeliveryWays ways;
  ways.SMTP = [&](bool, const std::string&, const std::string&, const std::vector<std::string>& files,
                  const std::string& body, const std::string&, const std::string&, const std::string&, const std::string&,
                  std::uint16_t) {
    mailFiles = files;
    mailBody = body;
    return true;
  };
  ways.Web = [&](const TErrvaneDeliveryReport&, int mode, const std::vector<std::string>& files) {
    webFiles = files;
    EXPECT_EQ(mode, 3);
    // This can be checked only inside the way, because the archive has been deleted by the time
    // DeliverReport returns.
    EXPECT_TRUE(fs::exists(files.at(0)));
    return false;
  };
  ways.MessageBox = [&](const std::string&, const std::string& text, std::uint32_t flags) {
    boxText = text;
    EXPECT_EQ(flags, 0x00242010u);
  };
  SetDeliveryWays(ways);
  // One failed way makes the whole result false, even though the mail before it succeeded.
  EXPECT_FALSE(DeliverReport(f.Report));
  EXPECT_EQ(mailFiles, std::vector<std::string>{f.Report.ArchiveFileName});
  // The report follows the configured mail text after three line breaks because appending reports
  // is switched on.
  EXPECT_EQ(mailBody, f.Options.MailBody + "\r\n\r\n\r\nreport");
  EXPECT_EQ(boxText, f.Options.Text(145));
  // Before and after each way, the after-event with the outcome the way returned.
  EXPECT_EQ(f.Actions, (std::vector<int>{4, 5, 6, 7}));
  EXPECT_EQ(f.ActionFlags, (std::vector<bool>{true, true, true, false}));
  // Temporary files are gone; the failed archive was kept under its sent name.
  EXPECT_FALSE(fs::exists(f.Report.LogCopyFileName));
  EXPECT_FALSE(fs::exists(f.Report.ArchiveFileName));
  int kept = 0;
  for (const auto& e : fs::directory_iterator(f.Report.KeptArchiveFolder))
    kept += e.path().filename().string().rfind("BugReport__PC1__", 0) == 0;
  EXPECT_EQ(kept, 1);
}

TEST(ErrvaneDelivery, CancelledWayStillFiresItsAfterEvent) {
  TDeliveryFixture f;
  f.Options.SetMailMode(1);
  // Replaces the function inside the handlers object the fixture has already registered, so no
  // second registration is made.
  f.Handlers->OnExceptionActionNotify = [&](TErrvaneExceptionRecord&, int action, bool& flag) {
    f.Actions.push_back(action);
    f.ActionFlags.push_back(flag);
    // Clearing the flag in the before-event cancels the way. The push above has already stored
    // true, so the expected flags are true for the offer and false for the way that never ran.
    if (action == 4) flag = false;
  };
  bool mapiCalled = false;
  TErrvaneDeliveryWays ways;
  ways.MAPI = [&](const std::string&, const std::string&, const std::string&, const std::vector<std::string>&) {
    return mapiCalled = true;
  };
  SetDeliveryWays(ways);
  EXPECT_FALSE(DeliverReport(f.Report));
  EXPECT_FALSE(mapiCalled);
  EXPECT_EQ(f.Actions, (std::vector<int>{4, 5}));
  EXPECT_EQ(f.ActionFlags, (std::vector<bool>{true, false}));
}

// A handler that drops every attachment leaves no archive; each web way is still handed the
// list naming it, so the HTTP upload posts its form fields and a tracker its (empty) file part.
TEST(ErrvaneDelivery, WebWaysGetTheArchiveNameAlsoWhenNoneWasMade) {
  for (int mode : {1, 2, 3, 4, 5, 6}) {
    SCOPED_TRACE(mode);
    // Built anew for each mode, so no archive, handler or option carries over from the previous
    // round.
    TDeliveryFixture f;
    f.Options.SetWebMode(mode);
    f.Handlers->OnAttachedFilesRequest = [](TErrvaneExceptionRecord&, TErrvaneStrings& list) { list.clear(); };
    // Both starting values are ones the checks below reject, so a way that is never called can't
    // pass for one that got the right list.
    std::vector<std::string> handed{"<not called>"};
    bool archiveThere = true;
    TErrvaneDeliveryWays ways;
    ways.Web = [&](const TErrvaneDeliveryReport&, int, const std::vector<std::string>& files) {
      handed = files;
      archiveThere = fs::exists(f.Report.ArchiveFileName);
      return true;
    };
    SetDeliveryWays(ways);
    EXPECT_TRUE(DeliverReport(f.Report));
    EXPECT_EQ(handed, std::vector<std::string>{f.Report.ArchiveFileName});
    EXPECT_FALSE(archiveThere);
    EXPECT_EQ(AttachedFilesList(), TErrvaneStrings{f.Report.ArchiveFileName});
  }
}

// What an upload's result reports: nothing on success; the missing library for -1; else
// the code, with the server's or the system's text in parentheses when there is one.
TEST(ErrvaneDelivery, UploadErrorTexts) {
  // The FTP row with -1 carries a text that must not appear in the message, while the row with 0
  // shows that a text alone reports nothing.
  const struct {
    TErrvaneErrorCode Code;
    const char* Protocol;
    int Result;
    const char* Text;
    const char* Reported;  // "" for nothing reported
  } cases[] = {
      {TErrvaneErrorCode::eeWebHTTPError, "HTTP", 0, "OK", ""},
      {TErrvaneErrorCode::eeWebHTTPError, "HTTP", -1, "", "HTTP error code: -1 - Cannot find the \"wininet.dll\" library."},
      {TErrvaneErrorCode::eeWebFTPError, "FTP", -1, "ignored", "FTP error code: -1 - Cannot find the \"wininet.dll\" library."},
      {TErrvaneErrorCode::eeWebHTTPSError, "HTTPS", 302, "Found", "HTTPS error code: 302 (Found)"},
      {TErrvaneErrorCode::eeWebHTTPError, "HTTP", 0x7FFFFFFF, "Bad Thing", "HTTP error code: 2147483647 (Bad Thing)"},
      {TErrvaneErrorCode::eeWebFTPError, "FTP", 12029, "", "FTP error code: 12029"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Reported);
    // The last error persists between calls; without the reset a successful case could read the
    // message of an earlier failure.
    ResetReportedError();
    EXPECT_EQ(ReportUploadError(static_cast<int>(c.Code), c.Protocol, c.Result, c.Text), c.Result == 0);
    EXPECT_EQ(LastErrorMessage(), c.Reported);
    EXPECT_EQ(LastErrorCode(), c.Result == 0 ? TErrvaneErrorCode::eeNone : c.Code);
  }
}

TEST(ErrvaneDelivery, MailtoCommandStaysUnderTheLimit) {
  EXPECT_EQ(MailtoEncode("a b&c?d\r\n-\xE9"), "a%20b%26c%3Fd%0D%0A-\xE9");
  std::string command = BuildMailtoCommand("mail.exe /m \"%1\"", "x@y.z", "Bug?", "Hello", "R&D");
  EXPECT_EQ(command, "mail.exe /m \"mailto:x@y.z?Subject=Bug%3F&Body=Hello%0D%0A%0D%0A%0D%0AR%26D\"");
  // Each line feed becomes the three characters %0A, so the encoded report is 120000 long and has
  // to be cut at every limit tried.
  std::string report(40000, '\n');
  // The three neighbouring limits move the cutting point one character at a time, so a cut in the
  // middle of a three-character escape would show up.
  for (std::size_t limit : {std::size_t(32000), std::size_t(1001), std::size_t(1002), std::size_t(1003)}) {
    // The template has two placeholders, and a %1 left at the end would fail the digit check
    // below. With both filled, one line feed costs six characters, so ending within eight of the
    // limit means no more was cut than necessary.
    std::string c = BuildMailtoCommand("m \"%1\" %1", "x@y.z", "s", "b", report, limit);
    EXPECT_LT(c.size(), limit);
    EXPECT_GT(c.size() + 8, limit);
    // Every "%" still has its two digits.
    for (std::size_t p = c.find('%'); p != std::string::npos; p = c.find('%', p + 1)) {
      // Has to stop the test rather than just record a failure, since the next line reads both
      // characters after the percent sign.
      ASSERT_LT(p + 2, c.size());
      EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(c[p + 1])) && std::isxdigit(static_cast<unsigned char>(c[p + 2])));
    }
  }
}

TEST(ErrvaneDelivery, TheFlowsReportAndTheBackgroundThread) {
  TDeliveryFixture f;
  f.Options.SetOutputFolder(f.Folder + "out");
  f.Options.SetSendOptions(0x04 | 0x08 | 0x40);  // whole log, XML, last web page
  f.Options.SetKeepLogFile(true);
  std::string logName = GetReportLogFileName(f.Options);
  auto text = [](const char* name) { return std::string("Errvane 6.1.04\r\n\r\nStack:\r\n------\r\n|") + name + "|\r\n"; };
  ASSERT_TRUE(SaveReportToLog(f.Options, text("first report"), false, nullptr));
  ASSERT_TRUE(SaveReportToLog(f.Options, text("second report"), false, nullptr));
  SetLastPageText("<html>last page</html>");
  TErrvaneDeliveryReport r = MakeDeliveryReport(f.Options, text("second report"), "1A2B",
                                                "EAccessViolation", "Access violation", 46000.5, false, false);
  // Cleared once the report is made, so later reports don't pick up the page; the check on
  // LastHTMLPageText then shows that the report holds its own text.
  SetLastPageText("");
  // The whole log is sent; every file of the report sits in the temporary folder.
  EXPECT_NE(r.SendText.find("first report"), std::string::npos) << r.SendText;
  EXPECT_NE(r.SendText.find("second report"), std::string::npos);
  EXPECT_EQ(r.LogCopyFileName, GetLogCopyFileName(f.Options));
  EXPECT_EQ(r.XMLCopyFileName, GetXMLCopyFileName(f.Options));
  EXPECT_EQ(r.ArchiveFileName, GetZipFileName());
  EXPECT_EQ(r.LastHTMLPageText, "<html>last page</html>");
  EXPECT_EQ(r.LastHTMLPageFileName, GetTempFolder() + "LastHTMLPage.html");
  EXPECT_TRUE(r.ScreenshotFileName.empty());
  std::string kept = r.KeptArchiveFolder;
  std::string wanted = f.Folder + "out/";
  std::replace(kept.begin(), kept.end(), '\\', '/');
  std::replace(wanted.begin(), wanted.end(), '\\', '/');
  EXPECT_EQ(kept, wanted);
  EXPECT_EQ(r.BugId, "1A2B");
  EXPECT_EQ(r.ExceptionClass, "EAccessViolation");
  EXPECT_EQ(r.ExceptionMessage, "Access violation");
  EXPECT_FALSE(r.OSBuildText.empty());
  ASSERT_TRUE(r.BuildXML);
  std::ofstream(r.LogCopyFileName, std::ios::binary) << r.SendText;
  EXPECT_NE(r.BuildXML(r.SendText).find("<"), std::string::npos);
  // No delivery has run for this report yet, so nothing else removes the copy written above.
  fs::remove(r.LogCopyFileName);

  // In the background: the call returns at once, the thread delivers and runs the
  // after-report steps, and the ending process can wait for it.
  r.Options->SetSendOptions(0x80);
  r.Options->SetWebMode(1);
  // It works on a copy of the exception object, which names the exception's class to its
  // internal errors and is released when it ends.
  bool delivered = false, after = false;
  std::string copiedClass, lastExceptClass;
  TErrvaneDeliveryWays ways;
  ways.Web = [&](const TErrvaneDeliveryReport&, int, const std::vector<std::string>&) {
    const void* copy = CurrentException().ObjectCopy;
    copiedClass = copy ? ClassNameOf(copy) : "(no copy)";
    lastExceptClass = ClassNameOf(InternalErrorObject());
    return delivered = true;
  };
  SetDeliveryWays(ways);
  // Copies delivered instead of storing true, so after becomes true only if the delivery came
  // first.
  r.AfterReport = [&] { after = delivered; };
  try {
    throw fw::EConvertError(u"the exception");
  } catch (...) {
    // Holding the exception pointer keeps the thrown object alive beyond the catch block, until
    // the delivery has taken its copy.
    CurrentException().Object = std::current_exception();
  }
  EXPECT_TRUE(SendErrorReport(r));
  // The faulting thread goes on and lets the exception go.
  CurrentException().Object = nullptr;
  // The thread writes to plain locals of this test, so they may be read, or go out of scope, only
  // after this wait.
  WaitForBackgroundDelivery();
  EXPECT_TRUE(delivered);
  EXPECT_TRUE(after);
  EXPECT_EQ(copiedClass, "EConvertError");
  EXPECT_EQ(lastExceptClass, "EConvertError");
  EXPECT_EQ(CurrentException().ObjectCopy, nullptr);
  EXPECT_EQ(InternalErrorObject(), nullptr);
  // A report processed in the faulting thread is always sent at once.
  r.ProcessInFaultingThread = true;
  // Both are reset, or the values from the background run would satisfy the next checks.
  delivered = after = false;
  // False here doesn't mean failure: the web way has already run when the call returns. True was
  // the answer when the report went to the background thread, which also ran AfterReport; on this
  // path AfterReport isn't called.
  EXPECT_FALSE(SendErrorReport(r));
  EXPECT_TRUE(delivered);
  EXPECT_FALSE(after);
  fs::remove(logName);
  // The after-report steps delete the report's screenshot file.
  std::ofstream(GetScreenshotFileName(), std::ios::binary) << "png";
  PostReportActions();
  EXPECT_FALSE(fs::exists(GetScreenshotFileName()));
}
