// TCrvPassDialog: asks for a database password when a database cannot be opened with the
// one it was given. Windows only.
#pragma once

#include "framework/vcl/Forms.h"

namespace fw {
class TButton;
class TEdit;
class TLabel;
}  // namespace fw

namespace crv {

class TCrvPassDialog : public fw::TForm {
 public:
  // password receives the typed text when OK is pressed.
  TCrvPassDialog(fw::TComponent* owner, fw::UnicodeString& password);
  void cbOkClick(fw::TObject* sender);

  fw::TLabel* lbPassword = nullptr;
  fw::TLabel* lbName = nullptr;
  fw::TEdit* Pass = nullptr;
  fw::TButton* cbOk = nullptr;
  fw::TButton* cbCancel = nullptr;

 private:
  fw::UnicodeString& password_;
};

// Shows the dialog modally with nameLine under the caption; true when the user confirmed
// with OK (password then holds the typed text, possibly empty); Cancel leaves it as it was.
bool ShowDatabasePasswordDialog(const fw::UnicodeString& nameLine, fw::UnicodeString& password);

}  // namespace crv
