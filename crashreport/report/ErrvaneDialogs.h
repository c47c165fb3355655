// The presentations of a caught exception: a plain message box, the MS-style dialog and the
// detailed dialog with its tab pages, then the reproduce-steps request. The dialogs are
// resource dialogs with window procedures of their own; they read the options of the
// report being shown and leave their outcome in the process-wide dialog state that the
// exception flow reads afterwards (one report is shown at a time).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace errvane {

class TErrvaneModuleOptions;

// What the dialogs show and may change.
struct TErrvaneDialogReport {
  // The options in force (the working options); the dialogs write SenderAddress,
  // ReproduceSteps and DialogFlags bits 0 and 1 into them.
  TErrvaneModuleOptions* Options = nullptr;
  std::string Message;      // the exception's message as shown
  std::string ReportText;   // the whole report (the pages; field 3.3 gets the typed address)
  bool IsDuplicate = false;
  int ReportCount = 1;      // reports made in this process, the current one included
  bool GUIApplication = true;
};

struct TErrvaneWorkArea {
  int Left = 0, Top = 0, Right = 0, Bottom = 0;
  int Width() const { return Right - Left; }
  int Height() const { return Bottom - Top; }
};

// The process-wide report state the dialogs and their caller share.
struct TErrvaneDialogState {
  std::uint8_t DialogState = 0;  // 0 none, 1 message box, 2 MS-style, 3 detailed
  // The kind the report's presentation started with (DialogState before the first dialog):
  // the windows that follow an MS-style dialog keep the system's normal caption.
  std::uint8_t KindInForce = 0;
  bool SendChecked = false;
  bool AttachScreenshotChecked = false;
  bool CopyToClipboardChecked = false;
  bool DialogCancelled = false;
  bool DialogReshown = false;
  bool DialogFailed = false;
  void* CurrentDialogWindow = nullptr;
  std::vector<void*> WindowList;
  // The work area of the active monitor, recorded before the dialogs of a report.
  TErrvaneWorkArea ReportWorkArea;
  // The events the dialogs fire in the faulting thread (replaceable; by default the
  // reporter's custom-button and exception-action events).
  std::function<void(bool& closeDialog)> CustomButtonClick;
  std::function<void(bool& terminate)> TerminateAction;
};
TErrvaneDialogState& DialogReportState();
TErrvaneDialogReport& DialogReport();

// Derived conditions, computed when a dialog opens.
bool SendingOffered(const TErrvaneModuleOptions& o, bool isDuplicate);
bool ScreenshotOffered(const TErrvaneModuleOptions& o, bool isDuplicate);
bool TerminateOffered(const TErrvaneModuleOptions& o, int reportCount);
// True when the text holds "@" and ".".
bool LooksLikeEmailAddress(const std::string& text);

// Shows the presentation of DialogState once (the exception flow calls it while
// DialogState stays non-zero; FirstShow the first time).
void ShowExceptionDialog(bool firstShow);
// The reproduce-steps request after the detailed dialog.
void ShowReproduceDialog();
// Puts a text on the clipboard as CF_TEXT; an empty text does nothing.
bool CopyTextToClipboard(const std::string& text);
// Records the work area of the foreground window's monitor for the dialogs of a report.
void RecordReportWorkArea();

// The timers of the reporter's dialogs (Windows): the auto-close count (timer 2, every
// second; any input restarts it) and the keeper that brings the dialog back in front of
// the process's older windows (timer 3, every 10 ms).
void StartAutoClose(void* window);
void StopAutoClose(void* window);
void RestartAutoClose();
void StartTopMostKeeper(void* window);
void StopTopMostKeeper(void* window);
// Handles timers 2 and 3 of a dialog; false for other timers.
bool HandleDialogTimer(void* window, unsigned id);
// True while the auto-close timer closes a dialog.
bool AutoClosing();

// The reporter's send-progress window, registered for delivery (Windows).
void RegisterSendProgressWindow();

// The settings file of the dialogs.
inline constexpr const char* kDialogSettingsFile = "Errvane.ini";

// What the dialogs of one process have made, for leak checks: every GDI object and window
// handle a dialog created (kept only while recording).
void RecordDialogHandles(bool on);
std::vector<void*> RecordedDialogHandles();
void RecordHandle(void* handle);

}  // namespace errvane
