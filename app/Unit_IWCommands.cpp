/*
 * Runs the two-pass change analysis: a first scan is kept as the baseline, a second is compared
 * with it, and the differences become the change lists that are counted and offered for saving.
 * Both commands share the global settings, trees, lists and summary record, and reach the scans
 * and the window through replaceable callbacks. The analysis does nothing until a snapshot has run
 * to its end, since it needs SnapshotTaken and reuses the stored scan plan. Cancel is a shared
 * flag tested between steps, so control always returns through the idle state.
 */
#include "app/Unit_IWCommands.h"

#include <chrono>

#include "app/Unit_FileCompare.h"
#include "app/Unit_RegistryCompare.h"
#include "app/VistrelUserLog.h"
#include "framework/rtl/DateUtils.h"
#include "utility/WexkitUnicode.h"

namespace altrovo {

TIWScanner TIWScanner::Default() {
  TIWScanner s;
  // The altrovo:: qualifier is needed here and below: inside this member function the bare name
  // would find the std::function member, not the free function.
  s.ResetRegistryTree = [] { altrovo::ResetRegistryTree(); };
#ifdef _WIN32
  s.ScanRegistry = [](Byte rootSet, int pass) { return altrovo::ScanRegistry(rootSet, pass); };
#else
  // No registry here: the scan finds nothing.
  s.ScanRegistry = [](Byte, int) { return !IWSettings.Cancel; };
#endif
  s.CompareRegistry = [](Byte rootSet) { return altrovo::CompareRegistry(rootSet); };
  s.BuildRegChanges = [] { return altrovo::BuildRegChanges(); };
  s.ScanFolderList = [](wexkit::TWideStrings& list, int pass) { return altrovo::ScanFolderList(list, pass); };
  s.CompareFiles = [] { return altrovo::CompareFiles(); };
  s.BuildFileChanges = [] { return altrovo::BuildFileChanges(); };
  return s;
}

std::function<void()> ThrottledPump(std::function<void()> pump, int intervalMs) {
  using Clock = std::chrono::steady_clock;
  const Clock::duration interval = std::chrono::milliseconds(intervalMs);
  // The clock is read on every 16th call only: reading it costs more than a value or a
  // file's record, and 16 of those take well under a millisecond.
  constexpr unsigned kCallsPerLook = 16;
  // The counters live in the closure, so each returned pump keeps its own. With 25 ms, calls 1 to
  // 15 return at once and call 16 reads the clock; if the last pump ended 10 ms ago, nothing
  // happens until call 32 looks again.
  return [pump = std::move(pump), interval, last = Clock::time_point(), calls = 0u]() mutable {
    if (++calls < kCallsPerLook) return;
    calls = 0;
    const Clock::time_point now = Clock::now();
    if (now - last < interval) return;
    pump();
    // Read again after the pump, so that a slow pump does not use up the interval before the next
    // one.
    last = Clock::now();
  };
}

TIWScanPlan::TIWScanPlan() : Folders(std::make_unique<wexkit::TWideStringList>()) {
  // Folder names exactly as the settings hold them.
  Folders->NormalForm = wexkit::nfNone;
}
// Defined here because the header only forward-declares the list type, which unique_ptr must see
// whole to delete.
TIWScanPlan::~TIWScanPlan() = default;

void TIWScanPlan::TakeSettings() {
  DoRegistryScan = IWSettings.DoRegistryScan;
  RegSections = IWSettings.RegSections;
  DoFileScan = IWSettings.DoFileScan;
  Folders->Clear();
  // The settings list is null before InitIWGlobal and after DoneIWGlobal; the plan's list then
  // stays empty.
  if (IWSettings.Folders2Scan) Folders->AddStrings(*IWSettings.Folders2Scan);
}

// Only a reference to the host is kept, so the host must outlive this object.
TIWCommands::TIWCommands(TIWCommandHost& host, TIWScanner scanner) : host_(host), scanner_(std::move(scanner)) {}
TIWCommands::~TIWCommands() = default;

namespace iwcommands_detail {

struct RunningFlag {
  explicit RunningFlag(bool& flag) : flag_(flag) { flag_ = true; }
  // Also runs when a scan throws. It writes false rather than the earlier value, which works
  // because the busy test keeps the two commands from nesting.
  ~RunningFlag() { flag_ = false; }
  bool& flag_;
};

}  // namespace iwcommands_detail

using iwcommands_detail::RunningFlag;

void TIWCommands::MakeSnapshot() {
  if (TIWBusy::Busy()) return;
  TIWBusy::Scope busy;
  RunningFlag running(running_);
  if (InfoRecord.SnapshotTime != 0) {
    const UnicodeString text = u"You have already created a Snapshot on " +
                               fw::DateTimeToStr(InfoRecord.SnapshotTime, IWFormatSettings) +
                               u".\r\nDo you really want to overwrite it?";
    // Declining leaves the old snapshot, lists and summary untouched; the two guards undo
    // themselves on return.
    if (!host_.ConfirmOverwrite(u"Overwrite existing Snapshot?", text)) return;
  }
  // Busy before the old tree goes: freeing it hands the window its messages meanwhile,
  // and a Cancel (or a close) taken then counts.
  IWSettings.Cancel = false;
  host_.SetBusyUI();
  scanner_.ResetRegistryTree();
  // This also zeroes SnapshotTime, so after a cancelled snapshot the next one starts without the
  // overwrite question.
  InitInfoRecord(InfoRecord);
  RegChanges.clear();
  FileChanges.clear();
  IWSettings.SnapshotTaken = false;
  host_.ClearAnalysisView();
  plan_.TakeSettings();

  if (plan_.DoRegistryScan) {
    host_.StatusText(u"Please wait, reading the Registry...");
    if (scanner_.ScanRegistry(plan_.RegSections, 0)) LogMessage(u"Registry Snapshot created successfully.");
  }
  if (!IWSettings.Cancel) {
    if (plan_.DoFileScan) {
      host_.StatusText(u"Please wait, reading the Filesystem...");
      if (scanner_.ScanFolderList(*plan_.Folders, 0)) LogMessage(u"Files Snapshot created successfully.");
    }
    // Set only after the last scan, so a cancel in either one leaves the analysis barred.
    if (!IWSettings.Cancel) IWSettings.SnapshotTaken = true;
  }
  if (IWSettings.Cancel) {
    host_.StatusText(u"Snapshot cancelled.");
  } else {
    host_.StatusText(u"Snapshot successfully created.");
    InfoRecord.SnapshotTime = fw::Now();
  }
  host_.SetIdleUI();
}

void TIWCommands::AnalyseChanges() {
  if (TIWBusy::Busy() || !IWSettings.SnapshotTaken) return;
  TIWBusy::Scope busy;
  RunningFlag running(running_);
  IWSettings.Cancel = false;
  host_.SetBusyUI();

  // Nothing of the first snapshot is freed before both second passes have run to the end:
  // a cancel anywhere leaves both trees for the next try.
  bool registryCompared = false;
  if (plan_.DoRegistryScan) {
    host_.StatusText(u"Please wait, reading the Registry...");
    if (scanner_.ScanRegistry(plan_.RegSections, 1)) LogMessage(u"Registry Snapshot 2 created successfully.");
    if (!IWSettings.Cancel) {
      scanner_.CompareRegistry(plan_.RegSections);
      LogMessage(u"Registry Compare success");
      registryCompared = true;
    }
  }
  bool filesCompared = false;
  if (!IWSettings.Cancel && plan_.DoFileScan) {
    host_.StatusText(u"Please wait, reading the Filesystem...");
    if (scanner_.ScanFolderList(*plan_.Folders, 1)) LogMessage(u"Files Snapshot 2 created successfully.");
    if (!IWSettings.Cancel) {
      scanner_.CompareFiles();
      LogMessage(u"Files compare success");
      filesCompared = true;
    }
  }
  // A cancel during the file scan skips this block even when the registry was already compared, so
  // the lists never hold one half of an analysis.
  if (!IWSettings.Cancel) {
    RegChanges.clear();
    FileChanges.clear();
    if (registryCompared) scanner_.BuildRegChanges();
    if (filesCompared) scanner_.BuildFileChanges();
    IWSettings.SnapshotTaken = false;  // the next analysis needs a new snapshot
  }
  host_.SetIdleUI();
  if (IWSettings.Cancel) {
    host_.StatusText(u"Analysis cancelled.");
    return;
  }
  host_.StatusText(u"Analysis complete.");
  InfoRecord.AnalysisTime = fw::Now();
  // The counts are added to what the record holds, so they rely on MakeSnapshot having zeroed it;
  // a cancelled analysis returns before this point and adds nothing.
  CountChanges();
  host_.ShowSaveDialog();
  host_.AnalysisShown();
  // Cleared only after the dialog, which runs with the times and counts filled in. The next
  // snapshot then finds SnapshotTime 0 and asks nothing.
  InitInfoRecord(InfoRecord);
}

// Meant to be called while a scan pumps messages; set when idle it has no effect, because each
// command clears the flag as it starts.
void TIWCommands::Cancel() { IWSettings.Cancel = true; }

}  // namespace altrovo
