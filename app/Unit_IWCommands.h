// The two commands of the "Analyze" page and the busy state of the main window.
//
// "Make Snapshot" takes the first snapshot of the registry roots and folders the settings
// name; "Analyze Changes" takes the second, compares, extracts the change lists, counts
// them and asks for a name to save under. A Cancel flag stops either command between keys
// and folders. The window side (status bar, buttons, the save dialog) is reached through
// TIWCommandHost, and the scans through TIWScanner, so that the order of the steps, the
// texts and the states are plain code that runs without a window.
//
// What the first snapshot scanned is kept with it (TIWScanPlan): the second pass scans the
// same roots and folders whatever the settings page says meanwhile, so that a settings
// change between the two never lists a whole root or folder as added or deleted. An
// analysis cancelled part-way keeps both trees of the first snapshot: the next "Analyze
// Changes" starts over from them.
#pragma once

#include <functional>
#include <memory>

#include "app/Unit_IWGlobal.h"

namespace wexkit {
class TWideStrings;
class TWideStringList;
}  // namespace wexkit

namespace altrovo {

class TIWCommandHost {
 public:
  virtual ~TIWCommandHost() = default;
  // Panel 0 of the "Analyze" page's status bar.
  virtual void StatusText(const UnicodeString& text) = 0;
  virtual void SetBusyUI() = 0;
  virtual void SetIdleUI() = 0;
  // The overwrite question (Yes/No, No the default); true for Yes.
  virtual bool ConfirmOverwrite(const UnicodeString& caption, const UnicodeString& text) = 0;
  // Removes the rows of both grids, disables both filter lists and clears their selection.
  virtual void ClearAnalysisView() = 0;
  // The save dialog, modally.
  virtual void ShowSaveDialog() = 0;
  // After the save dialog closed: the review tree rebuilt, the window repainted, the
  // filter lists enabled.
  virtual void AnalysisShown() = 0;
};

// The scans and comparisons the commands run (the real ones by default).
struct TIWScanner {
  std::function<void()> ResetRegistryTree;
  std::function<bool(Byte rootSet, int pass)> ScanRegistry;
  std::function<bool(Byte rootSet)> CompareRegistry;
  std::function<bool()> BuildRegChanges;
  std::function<bool(wexkit::TWideStrings& folders, int pass)> ScanFolderList;
  std::function<bool()> CompareFiles;
  std::function<bool()> BuildFileChanges;
  static TIWScanner Default();
};

// What the first snapshot scanned.
struct TIWScanPlan {
  TIWScanPlan();
  ~TIWScanPlan();
  bool DoRegistryScan = false;
  Byte RegSections = 0;
  bool DoFileScan = false;
  std::unique_ptr<wexkit::TWideStringList> Folders;
  // Taken from the settings record.
  void TakeSettings();
};

// The window is busy while a command, a save or a review load runs: nothing else may
// start then (each of them re-points the result module or the trees). Scopes nest.
class TIWBusy {
 public:
  static bool Busy() { return count_ > 0; }
  class Scope {
   public:
    Scope() { ++count_; }
    ~Scope() { --count_; }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
  };

 private:
  static inline int count_ = 0;
};

// What long scans call before each value and file (ProcessMessagesHook): pump, at most
// once every intervalMs milliseconds, the clock looked at on every 16th call. Handing the
// window its messages before every value costs a large share of a scan. Even a pump that
// finds nothing is several round trips to the window system (under Wine from a fifth to
// more than half a millisecond once the machine is busy), so the scans pump as seldom as
// the window can afford: every 25 ms keeps a click on Cancel or a repaint waiting well
// under a tenth of a second, with a third of the pumps that every 8 ms took.
constexpr int kScanPumpIntervalMs = 25;
std::function<void()> ThrottledPump(std::function<void()> pump, int intervalMs = kScanPumpIntervalMs);

class TIWCommands {
 public:
  explicit TIWCommands(TIWCommandHost& host, TIWScanner scanner = TIWScanner::Default());
  ~TIWCommands();

  // Both do nothing while the window is busy.
  void MakeSnapshot();
  void AnalyseChanges();
  // Sets the Cancel flag that the scans test on every key and folder.
  void Cancel();
  // True while one of the two commands runs.
  bool Running() const { return running_; }
  const TIWScanPlan& Plan() const { return plan_; }

 private:
  TIWCommandHost& host_;
  TIWScanner scanner_;
  TIWScanPlan plan_;
  bool running_ = false;
};

}  // namespace altrovo
