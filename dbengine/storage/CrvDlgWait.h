// TfrmWait: the engine's wait window for long operations on database files and tables
// (repair, copy, import, restructure): a message, a progress bar, "Abort", and
// "Background Mode" (the program is minimised while the work goes on). It appears only
// when the operation lasts longer than half a second and has not gone past half its way.
//
// The caller makes it without owner and never frees it: BeginWait when the operation
// starts, EndWait when it ends; EndWait closes it, and a closed wait window frees itself.
// While it is shown the program's other windows wait and a hook that handles nothing sits
// on the application window. Windows only.
#pragma once

#include "framework/vcl/Forms.h"

namespace fw {
class TButton;
class TLabel;
class TProgressBar;
class TTimer;
}  // namespace fw

namespace crv {

class TfrmWait : public fw::TForm {
 public:
  // Made without owner by the engine's callers.
  explicit TfrmWait(fw::TComponent* owner);
  ~TfrmWait() override;

  void BeginWait(const fw::UnicodeString& message);
  void EndWait();

  void FormShow(fw::TObject* sender);
  void FormHide(fw::TObject* sender);
  void FormClose(fw::TObject* sender, fw::TCloseAction& action);
  void btnCancelClick(fw::TObject* sender);
  void btnBgModeClick(fw::TObject* sender);
  void ShowFormOnTimer(fw::TObject* sender);

  bool Cancelled = false;
  bool Finished = false;

  fw::TLabel* lMessage = nullptr;
  fw::TProgressBar* pb = nullptr;
  fw::TButton* btnCancel = nullptr;
  fw::TButton* btnBgMode = nullptr;
  fw::TTimer* ShowTimer = nullptr;

 private:
  // The user restored the program from the background: the window comes back after the
  // usual delay.
  void RestoreFromBackground(fw::TObject* sender);

  void Unhook();

  bool windowsDisabled_ = false;
  int hook_ = 0;
  HWND__* activeWindow_ = nullptr;
  fw::TTaskWindowList disabledWindows_;
  fw::TNotifyEvent savedRestore_;
  bool restoreSaved_ = false;
};

}  // namespace crv
