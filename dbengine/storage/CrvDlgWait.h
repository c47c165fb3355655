// TfrmWait: the engine's wait window for long operations on database files and tables
// (repair, copy, import, restructure): a message, a progress bar, "Abort", and
// "Background Mode" (the program is minimised while the work goes on). It appears only
// when the operation lasts longer than half a second and has not gone past half its way.
//
// Its caller owns it: BeginWait when the operation starts, EndWait when it ends, then the
// caller frees it. Closing it only hides it; it never frees itself. Windows only.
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

  bool windowsDisabled_ = false;
  HWND__* activeWindow_ = nullptr;
  fw::TTaskWindowList disabledWindows_;
  fw::TNotifyEvent savedRestore_;
  bool restoreSaved_ = false;
};

}  // namespace crv
