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

class TCrvDatabase;

class TCrvPassDialog : public fw::TForm {
 public:
  explicit TCrvPassDialog(fw::TComponent* owner);
  // OK: the typed text becomes the database's password.
  void cbOkClick(fw::TObject* sender);

  fw::TLabel* lbPassword = nullptr;
  fw::TLabel* lbName = nullptr;
  fw::TEdit* Pass = nullptr;
  fw::TButton* cbOk = nullptr;
  fw::TButton* cbCancel = nullptr;
  // The database component the dialog asks for.
  TCrvDatabase* Database = nullptr;
};

// Shows the dialog, owned by the application, modally with nameLine under the caption;
// true when the user confirmed with OK: database's Password is then the typed text
// (possibly empty). Cancel leaves it as it was.
bool ShowDatabasePasswordDialog(TCrvDatabase* database, const fw::UnicodeString& nameLine);

}  // namespace crv
