#include "crashreport/intercept/ErrvaneOptions.h"

#include <gtest/gtest.h>

#include "crashreport/intercept/ErrvaneUtils.h"
#include "framework/os/Os.h"
#include "framework/os/tests/TempDir.h"

#include <random>

using namespace errvane;

namespace {

TEST(ErrvaneOptionsTest, DefaultsAndTexts) {
  TErrvaneModuleOptions o("");
  EXPECT_EQ(o.Text(0), "Information.");
  EXPECT_EQ(o.Text(4), "An error has occurred during program execution.\r\n"
                       "Please read the following information for further details.");
  EXPECT_EQ(o.Text(153), "");
  EXPECT_EQ(o.Text(157), "Invalid email.");
  EXPECT_EQ(o.DialogFlags, 0x018F);
  EXPECT_EQ(o.ShownReportItems[5], 0xFF);
  EXPECT_EQ(o.TextsLanguage, "English");
  EXPECT_EQ(o.WebPageLayout.substr(0, 16), "<html>\r\n  <head>");
  EXPECT_NE(o.WebPageLayout.find("\r\n            <%HTML_TAG%>\r\n"), std::string::npos);
  EXPECT_EQ(o.WebPageLayout.substr(o.WebPageLayout.size() - 7), "</html>");
  o.SetReportsToKeep(0);
  EXPECT_EQ(o.ReportsToKeep, 1);
  EXPECT_THROW(o.Assign(nullptr), fw::EConvertError);
}

TEST(ErrvaneOptionsTest, StreamRoundTripAndPublishesOnce) {
  TErrvaneModuleOptions a("a"), b("b");
  a.SetOutputFolder("C:\\Reports");
  a.MailServer = "smtp.example";
  a.ShownReportItems = {1, 2, 3, 4, 5, 6};
  a.SetText(20, "&More\r\n");  // a text that only ends in CR LF loses it
  a.SetText(30, "line1\r\nline2");
  a.Filters.Add({1, "EAccessViolation", "bad", 1, 2, 3, 4});
  a.LeakSwitches = 0x11;
  a.TextsLanguage = "Deutsch";
  int published = 0;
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
  EXPECT_EQ(b.Text(30), "line1\r\nline2");
  ASSERT_EQ(b.Filters.Count(), 1);
  EXPECT_EQ(b.Filters.Items(0).ExceptionClass, "EAccessViolation");
  EXPECT_EQ(b.Filters.Items(0).ActionChoice, 4);
  EXPECT_EQ(b.LeakSwitches, 0x11);
  EXPECT_EQ(b.TextsLanguage, "Deutsch");
  // Texts travel masked, not in the clear.
  EXPECT_EQ(a.SaveToStream().find("smtp.example"), std::string::npos);
  TErrvaneModuleOptions c("c");
  c.Assign(&a);
  EXPECT_EQ(c.SaveToStream(), a.SaveToStream());
}

TEST(ErrvaneOptionsTest, DamagedStreamsRaiseAndNeverOverrun) {
  TErrvaneModuleOptions a("a");
  a.Filters.Add({1, "E", "m", 0, 0, 0, 0});
  std::string good = a.SaveToStream();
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
  TErrvaneModuleOptions b("b");
  EXPECT_THROW(b.LoadFromStream(good.substr(0, good.size() / 2), kCurrentOptionsLayout), fw::EReadError);
  EXPECT_EQ(b.UpdateCount, 0);
}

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
  EXPECT_EQ(o.GetOutputFileName(app + sep + "Program.qvr"), app + "\\Program.qvr");
  EXPECT_TRUE(fw::os::DirectoryExists(fw::os::AnsiToWide(app)));  // made on the way
  // A folder of its own, made when missing.
  o.SetOutputFolder(root + sep + "Out");
  EXPECT_EQ(o.GetOutputFileName("C:\\App\\Program.qvr"), root + sep + "Out\\Program.qvr");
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
  EXPECT_EQ(o.GetLogFileName(""), root + "\\Tool.qvr");
  EXPECT_EQ(o.GetLogFileName(root + sep + "Lib.dll"), root + "\\Lib.qvr");
  o.LogSections |= 0x08;
  std::string computer = GetComputerNameText();
  for (char& c : computer)
    if (std::string("\"*/:<>?\\|").find(c) != std::string::npos) c = '_';
  EXPECT_EQ(o.GetLogFileName(""), root + "\\Tool_" + computer + ".qvr");
  o.SetOutputFolder(root + sep + "all.QVR");
  EXPECT_EQ(o.GetLogFileName(""), root + sep + "all_" + computer + ".QVR");
}

}  // namespace
