/*
 * Puts the engine's requests to the user on screen: message boxes, password prompts and message
 * pumping are passed on to the application object or the password dialog. A wait window is instead
 * an object the caller owns, wrapping a form that it drives until EndWait. From then on the
 * wrapper answers from its own copies of the progress and the cancel flag, so a caller may still
 * ask whether the user cancelled.
 */
#include "dbengine/storage/CrvWindowUserInterface.h"

#include "framework/vcl/Win.h"

#include "dbengine/storage/CrvDlgWait.h"
#include "dbengine/storage/CrvPasswordDialog.h"
#include "framework/vcl/Application.h"
#include "framework/vcl/ProgressBar.h"

namespace crv {

namespace windowui_detail {

// The engine's view of one wait window. The window frees itself once EndWait closed it,
// so this object lets go of it there; one dropped before EndWait ends the wait first.
class WaitWindow : public TCrvWaitWindow {
 public:
  WaitWindow() : form_(new TfrmWait(nullptr)) {}
  // A destructor must not let an exception out, since that would terminate the program. After an
  // explicit EndWait the call here finds form_ null and does nothing.
  ~WaitWindow() override {
    try {
      EndWait();
    } catch (...) {
    }
  }
  // A copy would hold the same form pointer and use it after the other object's EndWait had let
  // the form free itself.
  WaitWindow(const WaitWindow&) = delete;
  WaitWindow& operator=(const WaitWindow&) = delete;
  void BeginWait(const UnicodeString& message) override {
    if (form_) form_->BeginWait(message);
  }
  void Show() override {
    if (form_) form_->Show();
  }
  void SetProgress(Int32 percent) override {
    if (form_) form_->pb->SetPosition(percent);
    else progress_ = percent;
  }
  Int32 GetProgress() const override { return form_ ? form_->pb->Position() : progress_; }
  bool GetCancelled() const override { return form_ ? form_->Cancelled : cancelled_; }
  void SetCancelled(bool value) override {
    if (form_) form_->Cancelled = value;
    else cancelled_ = value;
  }
  void EndWait() override {
    TfrmWait* form = form_;
    if (!form) return;
    // Both values are read before the form closes, because it may be gone afterwards. With the bar
    // at 40, GetProgress still returns 40 later.
    progress_ = form->pb->Position();
    cancelled_ = form->Cancelled;
    // Cleared before the call, so that a second EndWait, even after this one threw, cannot reach
    // the form again.
    form_ = nullptr;
    form->EndWait();
  }

 private:
  TfrmWait* form_;
  // What the window showed when it went.
  Int32 progress_ = 0;
  bool cancelled_ = false;
};

}  // namespace windowui_detail

TCrvMessageResult TCrvWindowUserInterface::ShowMessageBox(TCrvMessageKind kind, const UnicodeString& text,
                                                          TCrvMessageButtons buttons) {
  // Buttons and icon occupy separate bits of the flags, so the icon can be OR-ed in below.
  unsigned flags = buttons == TCrvMessageButtons::mbYesNo ? MB_YESNO : MB_OK;
  UnicodeString caption;
  switch (kind) {
    case TCrvMessageKind::mkWarning:
      flags |= MB_ICONWARNING;
      caption = u"Warning";
      break;
    case TCrvMessageKind::mkError:
      flags |= MB_ICONERROR;
      caption = u"Error";
      break;
    case TCrvMessageKind::mkInformation:
      flags |= MB_ICONINFORMATION;
      caption = u"Information";
      break;
    case TCrvMessageKind::mkConfirmation:
      flags |= MB_ICONQUESTION;
      caption = u"Confirm";
      break;
  }
  const int answer = fw::Application().MessageBox(text, caption, flags);
  // Only an explicit Yes counts as consent; any other answer, including the 0 of a box that failed
  // to open, becomes mrNo.
  if (buttons == TCrvMessageButtons::mbYesNo) return answer == IDYES ? TCrvMessageResult::mrYes : TCrvMessageResult::mrNo;
  return TCrvMessageResult::mrOK;
}

std::unique_ptr<TCrvWaitWindow> TCrvWindowUserInterface::CreateWaitWindow() {
  return std::make_unique<windowui_detail::WaitWindow>();
}

void TCrvWindowUserInterface::ProcessMessages() { fw::Application().ProcessMessages(); }

bool TCrvWindowUserInterface::AskPassword(TCrvDatabase& database, const UnicodeString& nameLine) {
  return ShowDatabasePasswordDialog(&database, nameLine);
}

}  // namespace crv
