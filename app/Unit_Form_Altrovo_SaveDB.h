// The "Save as..." dialog shown after every completed analysis: the user names the
// analysis, Save writes it into a new result file of the Databases folder, Cancel stores
// nothing. Windows only.
#pragma once

#include <functional>

#include "framework/vcl/Forms.h"

namespace fw {
class TButton;
class TEdit;
class TLabel;
}  // namespace fw

namespace altrovo {

class TDataModule_IW_DB;

class TForm_Altrovo_SaveDB : public fw::TForm {
 public:
  TForm_Altrovo_SaveDB(fw::TComponent* owner, TDataModule_IW_DB* module);

  void FormShow(fw::TObject* sender);
  void Edit_SaveDB_SaveNameChange(fw::TObject* sender);
  void Button_SaveDB_SaveClick(fw::TObject* sender);
  void Button_SaveDB_CancelClick(fw::TObject* sender);

  // The file the last save wrote (empty when the dialog was cancelled).
  const fw::UnicodeString& SavedFile() const { return savedFile_; }
  // Where "Analyze results saved." goes (the main window's status bar).
  std::function<void(const fw::UnicodeString&)> OnStatusText;

  fw::TEdit* Edit_SaveDB_SaveName = nullptr;
  fw::TButton* Button_SaveDB_Save = nullptr;
  fw::TButton* Button_SaveDB_Cancel = nullptr;
  fw::TLabel* Label_SaveDBWait = nullptr;

 private:
  TDataModule_IW_DB* module_;
  fw::UnicodeString savedFile_;
};

// The one save dialog of the program (made at start-up).
extern TForm_Altrovo_SaveDB* Form_Altrovo_SaveDB;

}  // namespace altrovo
