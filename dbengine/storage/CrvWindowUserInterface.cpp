#include "dbengine/storage/CrvWindowUserInterface.h"

#include "framework/vcl/Win.h"

#include "dbengine/storage/CrvDlgWait.h"
#include "dbengine/storage/CrvPasswordDialog.h"
#include "framework/vcl/Application.h"
#include "framework/vcl/ProgressBar.h"

namespace crv {

namespace windowui_detail {

// The engine's view of one wait window. The window belongs to this object: EndWait hides
// it, and it goes with the object.
class WaitWindow : public TCrvWaitWindow {
 public:
  WaitWindow() : form_(std::make_unique<TfrmWait>(nullptr)) {}
  void BeginWait(const UnicodeString& message) override { form_->BeginWait(message); }
  void Show() override { form_->Show(); }
  void SetProgress(Int32 percent) override { form_->pb->SetPosition(percent); }
  Int32 GetProgress() const override { return form_->pb->Position(); }
  bool GetCancelled() const override { return form_->Cancelled; }
  void SetCancelled(bool value) override { form_->Cancelled = value; }
  void EndWait() override { form_->EndWait(); }

 private:
  std::unique_ptr<TfrmWait> form_;
};

}  // namespace windowui_detail

TCrvMessageResult TCrvWindowUserInterface::ShowMessageBox(TCrvMessageKind kind, const UnicodeString& text,
                                                          TCrvMessageButtons buttons) {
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
  if (buttons == TCrvMessageButtons::mbYesNo) return answer == IDYES ? TCrvMessageResult::mrYes : TCrvMessageResult::mrNo;
  return TCrvMessageResult::mrOK;
}

std::unique_ptr<TCrvWaitWindow> TCrvWindowUserInterface::CreateWaitWindow() {
  return std::make_unique<windowui_detail::WaitWindow>();
}

void TCrvWindowUserInterface::ProcessMessages() { fw::Application().ProcessMessages(); }

bool TCrvWindowUserInterface::AskPassword(const UnicodeString& nameLine, UnicodeString& password) {
  return ShowDatabasePasswordDialog(nameLine, password);
}

}  // namespace crv
