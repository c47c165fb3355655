#include "app/Unit_Form_Altrovo_SaveDB.h"
#include "framework/vcl/Win.h"

#include <exception>

#include "app/Unit_IWGlobal.h"
#include "app/Unit_ResultFiles.h"
#include "app/VistrelUserLog.h"
#include "app/WinSystem.h"
#include "framework/vcl/Application.h"
#include "framework/vcl/Button.h"
#include "framework/vcl/Edit.h"
#include "framework/vcl/Label.h"

namespace altrovo {

TForm_Altrovo_SaveDB* Form_Altrovo_SaveDB = nullptr;

TForm_Altrovo_SaveDB::TForm_Altrovo_SaveDB(fw::TComponent* owner, TDataModule_IW_DB* module)
    : fw::TForm(owner), module_(module) {
  using fw::Bounds;
  SetName(u"Form_Altrovo_SaveDB");
  SetCaption(u"Save as...");
  SetBorderStyle(fw::TFormBorderStyle::bsDialog);
  SetBorderIcons({});
  SetPosition(fw::TPosition::poMainFormCenter);
  Font().SetName(u"Tahoma");
  SetClientSize(274, 118);

  Edit_SaveDB_SaveName = fw::NewControl<fw::TEdit>(this, this, u"Edit_SaveDB_SaveName", Bounds(16, 16, 241, 21));
  Button_SaveDB_Save = fw::NewControl<fw::TButton>(this, this, u"Button_SaveDB_Save", Bounds(55, 53, 75, 25), u"Save");
  Button_SaveDB_Cancel =
      fw::NewControl<fw::TButton>(this, this, u"Button_SaveDB_Cancel", Bounds(136, 53, 75, 25), u"Cancel");
  Label_SaveDBWait = fw::NewControl<fw::TLabel>(this, this, u"Label_SaveDBWait", Bounds(16, 90, 250, 13));
  Label_SaveDBWait->SetAutoSize(false);
  Button_SaveDB_Save->SetDefault(true);
  Button_SaveDB_Cancel->Cancel = true;

  OnShow = [this](fw::TObject* s) { FormShow(s); };
  Edit_SaveDB_SaveName->OnChange = [this](fw::TObject* s) { Edit_SaveDB_SaveNameChange(s); };
  Button_SaveDB_Save->OnClick = [this](fw::TObject* s) { Button_SaveDB_SaveClick(s); };
  Button_SaveDB_Cancel->OnClick = [this](fw::TObject* s) { Button_SaveDB_CancelClick(s); };
}

void TForm_Altrovo_SaveDB::FormShow(fw::TObject*) {
  savedFile_.clear();
  Label_SaveDBWait->SetCaption(u"");
  Edit_SaveDB_SaveName->SetText(u"");
  Button_SaveDB_Save->SetEnabled(false);
  // Both buttons come back each time the dialog opens, whatever the last save did.
  Button_SaveDB_Cancel->SetEnabled(true);
  SetActiveControl(Edit_SaveDB_SaveName);
}

void TForm_Altrovo_SaveDB::Edit_SaveDB_SaveNameChange(fw::TObject*) {
  Button_SaveDB_Save->SetEnabled(!Edit_SaveDB_SaveName->Text().empty());
}

void TForm_Altrovo_SaveDB::Button_SaveDB_SaveClick(fw::TObject*) {
  // Enter presses the default button even when it is disabled by an empty name.
  if (!Button_SaveDB_Save->Enabled()) return;
  const fw::UnicodeString typed = Edit_SaveDB_SaveName->Text();
  const fw::UnicodeString clean = MakeValidFileName(typed);
  InfoRecord.ProtocolName = typed;
  const fw::UnicodeString folder = IWSettings.DatabaseDir;
  const fw::UnicodeString path = folder + FreeResultFileName(folder, clean);
  Label_SaveDBWait->SetCaption(u"Please wait, saving database...");
  Button_SaveDB_Cancel->SetEnabled(false);
  Button_SaveDB_Save->SetEnabled(false);
  Label_SaveDBWait->Repaint();
  // The partly written file is gone; the user may try again or cancel.
  auto again = [this] {
    Label_SaveDBWait->SetCaption(u"");
    Button_SaveDB_Cancel->SetEnabled(true);
    Button_SaveDB_Save->SetEnabled(!Edit_SaveDB_SaveName->Text().empty());
  };
  try {
    SaveAnalysisFile(*module_, path, InfoRecord, RegChanges, FileChanges);
  } catch (const std::exception& e) {
    again();
    // A full disk, a name too long or a folder that cannot be written is no fault of the
    // program: the person is told the cause, and the analysis waits to be saved again.
    // Anything else is one, for the exception reporter.
    const TIWSaveProblem problem = SaveProblem(e, path);
    if (problem == TIWSaveProblem::Fault) throw;
    LogMessage(u"");
    LogMessage(u"Could not save the analysis as " + path + u": " + ErrorText(e));
    LogMessage(u"");
    fw::Application().MessageBox(SaveProblemText(problem, path), u"Altrovo", MB_ICONERROR | MB_OK);
    SetActiveControl(Edit_SaveDB_SaveName);
    return;
  } catch (...) {
    again();
    throw;
  }
  savedFile_ = path;
  if (OnStatusText) OnStatusText(u"Analyze results saved.");
  SetModalResult(fw::mrOk);
}

void TForm_Altrovo_SaveDB::Button_SaveDB_CancelClick(fw::TObject*) {
  if (!Button_SaveDB_Cancel->Enabled()) return;
  SetModalResult(fw::mrCancel);
}

}  // namespace altrovo
