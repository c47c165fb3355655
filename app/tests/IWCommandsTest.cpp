// The snapshot and analysis commands: the order of their steps, the status texts, the
// busy state, cancelling, and what the second pass scans.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/Unit_IWCommands.h"
#include "app/tests/AppTestSupport.h"
#include "utility/WexkitUnicode.h"

namespace altrovo {
namespace {

using testing::AppTest;
using testing::LogCapture;

// Records what the commands ask of the window.
class RecordingHost : public TIWCommandHost {
 public:
  void StatusText(const UnicodeString& text) override { Steps.push_back(u"status:" + text); }
  void SetBusyUI() override { Steps.push_back(u"busy"); }
  void SetIdleUI() override { Steps.push_back(u"idle"); }
  bool ConfirmOverwrite(const UnicodeString& caption, const UnicodeString&) override {
    Steps.push_back(u"ask:" + caption);
    return OverwriteAnswer;
  }
  void ClearAnalysisView() override { Steps.push_back(u"clear"); }
  void ShowSaveDialog() override {
    Steps.push_back(u"save");
    if (OnSave) OnSave();
  }
  void AnalysisShown() override { Steps.push_back(u"shown"); }

  bool OverwriteAnswer = true;
  std::function<void()> OnSave;
  std::vector<UnicodeString> Steps;
};

// Scans that record what they were asked to scan and can be cancelled at a chosen step.
class Commands : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    SetDefaultSettings();
    IWSettings.DoRegistryScan = true;
    IWSettings.RegSections = 2;
    IWSettings.DoFileScan = true;
    IWSettings.Folders2Scan->Clear();
    IWSettings.Folders2Scan->Add(u"C:\\First");
    scanner.ResetRegistryTree = [this] {
      calls.push_back(u"reset");
      if (cancelAt == calls.back()) IWSettings.Cancel = true;
    };
    scanner.ScanRegistry = [this](Byte roots, int pass) {
      calls.push_back(u"reg" + Num(pass) + u":" + Num(roots));
      if (cancelAt == calls.back()) IWSettings.Cancel = true;
      return !IWSettings.Cancel;
    };
    scanner.CompareRegistry = [this](Byte) { calls.push_back(u"cmpreg"); return true; };
    scanner.BuildRegChanges = [this] {
      calls.push_back(u"buildreg");
      RegChanges.resize(1);
      RegChanges[0].KeyChangeStatus = csAdded;
      return true;
    };
    scanner.ScanFolderList = [this](wexkit::TWideStrings& list, int pass) {
      calls.push_back(u"files" + Num(pass) + u":" + list.Get(0));
      if (cancelAt == calls.back()) IWSettings.Cancel = true;
      return !IWSettings.Cancel;
    };
    scanner.CompareFiles = [this] { calls.push_back(u"cmpfiles"); return true; };
    scanner.BuildFileChanges = [this] { calls.push_back(u"buildfiles"); return true; };
  }
  static UnicodeString Num(int n) { return UnicodeString(1, static_cast<char16_t>(u'0' + n)); }

  RecordingHost host;
  TIWScanner scanner;
  std::vector<UnicodeString> calls;
  UnicodeString cancelAt;
};

TEST_F(Commands, SnapshotThenAnalysis) {
  LogCapture log;
  TIWCommands commands(host, scanner);
  commands.MakeSnapshot();
  EXPECT_EQ(calls, (std::vector<UnicodeString>{u"reset", u"reg0:2", u"files0:C:\\First"}));
  EXPECT_EQ(host.Steps, (std::vector<UnicodeString>{u"busy", u"clear", u"status:Please wait, reading the Registry...",
                                                   u"status:Please wait, reading the Filesystem...",
                                                   u"status:Snapshot successfully created.", u"idle"}));
  EXPECT_TRUE(IWSettings.SnapshotTaken);
  EXPECT_NE(InfoRecord.SnapshotTime, 0);

  // Settings changed between the two snapshots do not change what the second pass scans.
  IWSettings.RegSections = 4;
  IWSettings.Folders2Scan->Clear();
  IWSettings.Folders2Scan->Add(u"D:\\Other");
  IWSettings.DoRegistryScan = false;
  calls.clear();
  host.Steps.clear();
  bool busyDuringSave = false;
  host.OnSave = [&] {
    busyDuringSave = TIWBusy::Busy();
    EXPECT_EQ(InfoRecord.RegKeysAdded, 1);  // counted before the dialog
    EXPECT_NE(InfoRecord.AnalysisTime, 0);
  };
  commands.AnalyseChanges();
  EXPECT_EQ(calls, (std::vector<UnicodeString>{u"reg1:2", u"cmpreg", u"files1:C:\\First", u"cmpfiles", u"buildreg",
                                               u"buildfiles"}));
  EXPECT_EQ(host.Steps, (std::vector<UnicodeString>{u"busy", u"status:Please wait, reading the Registry...",
                                                   u"status:Please wait, reading the Filesystem...", u"idle",
                                                   u"status:Analysis complete.", u"save", u"shown"}));
  EXPECT_TRUE(busyDuringSave);
  EXPECT_FALSE(TIWBusy::Busy());
  EXPECT_FALSE(IWSettings.SnapshotTaken);
  EXPECT_EQ(InfoRecord.SnapshotTime, 0);  // cleared: the next snapshot does not ask
  const std::vector<UnicodeString> expectedLog = {u"Registry Snapshot created successfully.",
                                                  u"Files Snapshot created successfully.",
                                                  u"Registry Snapshot 2 created successfully.",
                                                  u"Registry Compare success", u"Files Snapshot 2 created successfully.",
                                                  u"Files compare success"};
  EXPECT_EQ(log.Lines, expectedLog);

  // A completed analysis needs a new snapshot.
  calls.clear();
  commands.AnalyseChanges();
  EXPECT_TRUE(calls.empty());
}

TEST_F(Commands, OverwriteQuestion) {
  TIWCommands commands(host, scanner);
  commands.MakeSnapshot();
  RegChanges.resize(3);
  host.Steps.clear();
  calls.clear();
  host.OverwriteAnswer = false;
  commands.MakeSnapshot();
  EXPECT_EQ(host.Steps, (std::vector<UnicodeString>{u"ask:Overwrite existing Snapshot?"}));
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(RegChanges.size(), 3u);  // untouched
  EXPECT_TRUE(IWSettings.SnapshotTaken);
}

TEST_F(Commands, CancelledSnapshots) {
  struct Case {
    const char16_t* cancelAt;
    std::vector<UnicodeString> calls;
  };
  const std::vector<Case> cases = {
      // Cancel clicked while the old tree is freed (which hands the window its messages)
      {u"reset", {u"reset", u"reg0:2"}},
      {u"reg0:2", {u"reset", u"reg0:2"}},  // the folder scan is skipped
      {u"files0:C:\\First", {u"reset", u"reg0:2", u"files0:C:\\First"}},
  };
  for (const Case& c : cases) {
    TIWCommands commands(host, scanner);
    InitInfoRecord(InfoRecord);
    calls.clear();
    host.Steps.clear();
    cancelAt = c.cancelAt;
    commands.MakeSnapshot();
    EXPECT_EQ(calls, c.calls);
    EXPECT_EQ(host.Steps[host.Steps.size() - 2], u"status:Snapshot cancelled.");
    EXPECT_FALSE(IWSettings.SnapshotTaken);
    EXPECT_EQ(InfoRecord.SnapshotTime, 0);
  }
}

// An analysis cancelled during the folder scan frees nothing of the first snapshot: the
// next try scans both again from it and only then extracts the change lists.
TEST_F(Commands, CancelledAnalysisKeepsTheFirstSnapshot) {
  TIWCommands commands(host, scanner);
  commands.MakeSnapshot();
  calls.clear();
  host.Steps.clear();
  cancelAt = u"files1:C:\\First";
  commands.AnalyseChanges();
  EXPECT_EQ(calls, (std::vector<UnicodeString>{u"reg1:2", u"cmpreg", u"files1:C:\\First"}));
  EXPECT_EQ(host.Steps.back(), u"status:Analysis cancelled.");
  EXPECT_TRUE(IWSettings.SnapshotTaken);
  EXPECT_TRUE(RegChanges.empty());

  calls.clear();
  cancelAt.clear();
  commands.AnalyseChanges();
  EXPECT_EQ(calls, (std::vector<UnicodeString>{u"reg1:2", u"cmpreg", u"files1:C:\\First", u"cmpfiles", u"buildreg",
                                               u"buildfiles"}));
  EXPECT_FALSE(IWSettings.SnapshotTaken);
}

// Every scan, comparison and change list of both commands runs in the busy state and with
// the page busy: nothing else (a review load, a rebuild of the review tree, a second
// command) may start while it pumps the window's messages.
TEST_F(Commands, EveryStepRunsBusy) {
  std::vector<UnicodeString> idleSteps;
  auto busy = [&](const UnicodeString& step) {
    UnicodeString page = u"idle";
    for (const UnicodeString& s : host.Steps)
      if (s == u"busy" || s == u"idle") page = s;
    if (!TIWBusy::Busy() || page != u"busy") idleSteps.push_back(step);
  };
  TIWScanner watched = scanner;
  watched.ScanRegistry = [&](Byte roots, int pass) { busy(u"ScanRegistry"); return scanner.ScanRegistry(roots, pass); };
  watched.CompareRegistry = [&](Byte roots) { busy(u"CompareRegistry"); return scanner.CompareRegistry(roots); };
  watched.BuildRegChanges = [&] { busy(u"BuildRegChanges"); return scanner.BuildRegChanges(); };
  watched.ScanFolderList = [&](wexkit::TWideStrings& list, int pass) {
    busy(u"ScanFolderList");
    return scanner.ScanFolderList(list, pass);
  };
  watched.CompareFiles = [&] { busy(u"CompareFiles"); return scanner.CompareFiles(); };
  watched.BuildFileChanges = [&] { busy(u"BuildFileChanges"); return scanner.BuildFileChanges(); };
  TIWCommands commands(host, watched);
  commands.MakeSnapshot();
  EXPECT_EQ(calls.size(), 3u);
  commands.AnalyseChanges();
  EXPECT_EQ(calls.size(), 9u);
  EXPECT_TRUE(idleSteps.empty()) << fw::ToUtf8(idleSteps.empty() ? u"" : idleSteps[0]);
  EXPECT_FALSE(TIWBusy::Busy());
}

TEST_F(Commands, NothingStartsWhileBusyAndBothScansOff) {
  TIWCommands commands(host, scanner);
  {
    TIWBusy::Scope reviewLoading;
    commands.MakeSnapshot();
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(host.Steps.empty());
  }
  IWSettings.DoRegistryScan = false;
  IWSettings.DoFileScan = false;
  commands.MakeSnapshot();
  EXPECT_EQ(calls, (std::vector<UnicodeString>{u"reset"}));
  EXPECT_EQ(host.Steps[host.Steps.size() - 2], u"status:Snapshot successfully created.");
  EXPECT_TRUE(IWSettings.SnapshotTaken);
  host.Steps.clear();
  commands.AnalyseChanges();
  EXPECT_EQ(host.Steps, (std::vector<UnicodeString>{u"busy", u"idle", u"status:Analysis complete.", u"save", u"shown"}));
  EXPECT_TRUE(RegChanges.empty());
  EXPECT_TRUE(FileChanges.empty());
}

// The scans' message pump, called before every value and file: it looks at the clock on
// every 16th call only, pumps on the first look, then never twice within the interval
// however often it is called (every pump is a round trip to the window system, which a
// scan of many small items would otherwise pay over a hundred times a second), yet again
// at the first look once the interval has passed, so that a click on Cancel or a repaint
// waits little longer than the interval. Each pump's time is taken: the bounds hold
// however long this process is kept waiting.
TEST(ScanPump, RunsAtOnceThenAtMostOnceAnIntervalYetRegularly) {
  using Clock = std::chrono::steady_clock;
  std::vector<Clock::time_point> pumps;
  const std::function<void()> hook = ThrottledPump([&] { pumps.push_back(Clock::now()); });
  auto call = [&](int times) {
    for (int i = 0; i < times; ++i) hook();
  };
  call(15);
  EXPECT_TRUE(pumps.empty());
  call(1);
  ASSERT_EQ(pumps.size(), 1u);
  // Many calls at once: more pumps only as far apart as the interval.
  call(16 * 2000);
  // A pause of more than the interval: the next look pumps, and only that one.
  for (int round = 0; round < 3; ++round) {
    const std::size_t before = pumps.size();
    std::this_thread::sleep_for(std::chrono::milliseconds(kScanPumpIntervalMs + 5));
    call(15);
    EXPECT_EQ(pumps.size(), before);
    call(1);
    EXPECT_EQ(pumps.size(), before + 1);
  }
  for (std::size_t i = 1; i < pumps.size(); ++i)
    EXPECT_GE(pumps[i] - pumps[i - 1], std::chrono::milliseconds(kScanPumpIntervalMs)) << "pump " << i;
}

}  // namespace
}  // namespace altrovo
