/*
 * Runs a wait window that appears late or not at all. BeginWait starts a timer, its tick shows the
 * form, FormShow disables the program's other windows, and FormHide undoes that. EndWait puts the
 * application's state back and closes the form, which frees it. The buttons do not stop the work
 * themselves: Abort sets a flag, and Background Mode hides the form until the program is restored.
 */
#include "dbengine/storage/CrvDlgWait.h"

#include "framework/vcl/Win.h"

#include "framework/vcl/Application.h"
#include "framework/vcl/Button.h"
#include "framework/vcl/Label.h"
#include "framework/vcl/ProgressBar.h"
#include "framework/vcl/Timer.h"

namespace crv {

TfrmWait::TfrmWait(fw::TComponent* owner) : fw::TForm(owner) {
  using fw::Bounds;
  SetName(u"frmWait");
  SetCaption(u"Please Wait...");
  SetBorderStyle(fw::TFormBorderStyle::bsDialog);
  SetBorderIcons({});
  SetFormStyle(fw::TFormStyle::fsStayOnTop);
  SetPosition(fw::TPosition::poScreenCenter);
  SetCursor(fw::crHourGlass);
  SetClientSize(312, 118);

  lMessage = fw::NewControl<fw::TLabel>(this, this, u"lMessage", Bounds(0, 8, 312, 49), u"Wait...");
  lMessage->SetAutoSize(false);
  lMessage->SetAlignment(fw::TAlignment::taCenter);
  lMessage->SetWordWrap(true);
  pb = fw::NewControl<fw::TProgressBar>(this, this, u"pb", Bounds(8, 60, 296, 17));
  // With this range the position reads as a percentage, which ShowFormOnTimer compares with 50.
  pb->SetRange(0, 100);
  pb->SetSmooth(true);
  pb->SetStep(1);
  btnCancel = fw::NewControl<fw::TButton>(this, this, u"btnCancel", Bounds(48, 86, 100, 25), u"Abort");
  btnCancel->SetDefault(true);
  btnCancel->Cancel = true;
  btnBgMode = fw::NewControl<fw::TButton>(this, this, u"btnBgMode", Bounds(164, 86, 100, 25), u"Background Mode");
  ShowTimer = new fw::TTimer(this);
  // Off until BeginWait, so the half second counts from the start of the operation, not from
  // construction.
  ShowTimer->SetEnabled(false);
  ShowTimer->SetInterval(500);

  OnShow = [this](fw::TObject* s) { FormShow(s); };
  OnHide = [this](fw::TObject* s) { FormHide(s); };
  OnClose = [this](fw::TObject* s, fw::TCloseAction& a) { FormClose(s, a); };
  btnCancel->OnClick = [this](fw::TObject* s) { btnCancelClick(s); };
  btnBgMode->OnClick = [this](fw::TObject* s) { btnBgModeClick(s); };
  ShowTimer->OnTimer = [this](fw::TObject* s) { ShowFormOnTimer(s); };
}

// Covers a form destroyed without EndWait or FormHide: the OnRestore handler set by btnBgModeClick
// captures this form and must not outlive it, and the other windows must not stay disabled.
TfrmWait::~TfrmWait() {
  ShowTimer->SetEnabled(false);
  Unhook();
  if (restoreSaved_) fw::Application().OnRestore = savedRestore_;
  if (windowsDisabled_) {
    fw::EnableTaskWindows(disabledWindows_);
    windowsDisabled_ = false;
  }
}

void TfrmWait::BeginWait(const fw::UnicodeString& message) {
  lMessage->SetCaption(message);
  Cancelled = false;
  SetActiveControl(btnCancel);
  // BeginWait runs again after a return from the background; the handler saved first is kept until
  // EndWait.
  if (!restoreSaved_) {
    savedRestore_ = fw::Application().OnRestore;
    restoreSaved_ = true;
  }
  Finished = false;
  ShowTimer->SetEnabled(true);
}

void TfrmWait::ShowFormOnTimer(fw::TObject*) {
  // One tick per BeginWait. At position 50 the window still appears, at 51 it no longer does.
  ShowTimer->SetEnabled(false);
  if (!Finished && pb->Position() <= 50) Show();
  fw::Application().ProcessMessages();
}

void TfrmWait::Unhook() {
  if (hook_ == 0) return;
  fw::Application().UnhookMainWindow(hook_);
  hook_ = 0;
}

void TfrmWait::FormShow(fw::TObject*) {
  ShowTimer->SetEnabled(false);
  activeWindow_ = GetActiveWindow();
  // The application window keeps its messages while the wait window is up: the hook only
  // sits in front of it and handles nothing.
  if (hook_ == 0)
    hook_ = fw::Application().HookMainWindow([](unsigned, std::uintptr_t, std::intptr_t, std::intptr_t&) { return false; });
  disabledWindows_ = fw::DisableTaskWindows(Handle());
  windowsDisabled_ = true;
}

void TfrmWait::FormHide(fw::TObject*) {
  ShowTimer->SetEnabled(false);
  // Does nothing when the form was never shown or is already hidden, so the windows are enabled
  // once per show.
  if (!windowsDisabled_) return;
  Unhook();
  fw::EnableTaskWindows(disabledWindows_);
  disabledWindows_.clear();
  // The window active before may have been destroyed during the wait, hence the IsWindow test.
  if (activeWindow_ && IsWindow(activeWindow_)) SetActiveWindow(activeWindow_);
  windowsDisabled_ = false;
}

void TfrmWait::FormClose(fw::TObject*, fw::TCloseAction& action) {
  // Nobody else frees it.
  action = fw::TCloseAction::caFree;
}

// The running operation has to read this flag; the window stays up until EndWait.
void TfrmWait::btnCancelClick(fw::TObject*) { Cancelled = true; }

void TfrmWait::btnBgModeClick(fw::TObject*) {
  // Set before minimising, so that the next restore brings the wait window back.
  fw::Application().OnRestore = [this](fw::TObject* s) { RestoreFromBackground(s); };
  Hide();
  fw::Application().Minimize();
  fw::Application().ProcessMessages();
}

void TfrmWait::RestoreFromBackground(fw::TObject*) {
  fw::Application().OnRestore = savedRestore_;
  BeginWait(lMessage->Caption());
  fw::Application().ProcessMessages();
}

void TfrmWait::EndWait() {
  // Must come before the Restore call below, which would otherwise run RestoreFromBackground and
  // start the timer again for finished work.
  if (restoreSaved_) {
    fw::Application().OnRestore = savedRestore_;
    restoreSaved_ = false;
  }
  Hide();
  if (fw::Application().Minimized()) fw::Application().Restore();
  Finished = true;
  ShowTimer->SetEnabled(false);
  // Comes last because closing leads to caFree in FormClose; no member may be used after it.
  Close();
}

}  // namespace crv
