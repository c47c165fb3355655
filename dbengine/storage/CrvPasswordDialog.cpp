/*
 * Asks for a database password in a small modal window built entirely in code.
 * ShowDatabasePasswordDialog makes a new dialog for each call, fills in the name line and the
 * target database, and runs it modally. The OK handler copies the typed text into that database;
 * the password is only stored here, not tried.
 */
#include "dbengine/storage/CrvPasswordDialog.h"

#include <memory>

#include "dbengine/sql/CrvDatabase.h"
#include "framework/vcl/Application.h"
#include "framework/vcl/Button.h"
#include "framework/vcl/Edit.h"
#include "framework/vcl/Label.h"

namespace crv {

TCrvPassDialog::TCrvPassDialog(fw::TComponent* owner) : fw::TForm(owner) {
  using fw::Bounds;
  SetName(u"CrvPassDialog");
  SetCaption(u"Database authentication");
  SetBorderStyle(fw::TFormBorderStyle::bsDialog);
  SetPosition(fw::TPosition::poScreenCenter);
  SetClientSize(216, 118);
  lbName = fw::NewControl<fw::TLabel>(this, this, u"lbName", Bounds(8, 8, 200, 13), u"lbName");
  // With automatic sizing off the label keeps its 200-pixel width, so a name line of another
  // length is still centred in the window.
  lbName->SetAutoSize(false);
  lbName->SetAlignment(fw::TAlignment::taCenter);
  lbPassword = fw::NewControl<fw::TLabel>(this, this, u"lbPassword", Bounds(8, 32, 200, 13), u"Password:");
  Pass = fw::NewControl<fw::TEdit>(this, this, u"Pass", Bounds(8, 50, 200, 21));
  Pass->SetPasswordChar(u'*');
  cbOk = fw::NewControl<fw::TButton>(this, this, u"cbOk", Bounds(28, 84, 75, 25), u"OK");
  cbOk->SetDefault(true);
  cbOk->ModalResult = fw::mrOk;
  cbCancel = fw::NewControl<fw::TButton>(this, this, u"cbCancel", Bounds(112, 84, 75, 25), u"Cancel");
  cbCancel->Cancel = true;
  cbCancel->ModalResult = fw::mrCancel;
  cbOk->OnClick = [this](fw::TObject* s) { cbOkClick(s); };
  SetActiveControl(Pass);
}

void TCrvPassDialog::cbOkClick(fw::TObject*) {
  // Without a database the typed text is dropped, though the dialog can still be answered with OK.
  if (Database) Database->Password = Pass->Text();
}

bool ShowDatabasePasswordDialog(TCrvDatabase* database, const fw::UnicodeString& nameLine) {
  // Owned by the application while it is up, and freed as soon as it is answered.
  std::unique_ptr<TCrvPassDialog> dialog(new TCrvPassDialog(&fw::Application()));
  dialog->Pass->SetText(u"");
  // Has to be set before ShowModal, since cbOkClick reads it while the dialog is up.
  dialog->Database = database;
  dialog->lbName->SetCaption(nameLine);
  return dialog->ShowModal() == fw::mrOk;
}

}  // namespace crv
