// TOpenDialog and TSaveDialog: the system's file dialogs. Filter is "description|pattern"
// pairs joined by "|" ("Registry file *.reg|*.reg"); FilterIndex counts from 1. Execute
// answers true with FileName set to the chosen file. Windows only.
#pragma once

#include "framework/vcl/Dialogs.h"

namespace fw {

enum class TOpenOption {
  ofReadOnly,
  ofOverwritePrompt,
  ofHideReadOnly,
  ofNoChangeDir,
  ofNoValidate,
  ofAllowMultiSelect,
  ofPathMustExist,
  ofFileMustExist,
  ofCreatePrompt,
  ofNoReadOnlyReturn,
  ofNoTestFileCreate,
  ofEnableSizing,
  ofDontAddToRecent
};
using TOpenOptions = TSet<TOpenOption>;

// The system's form of a filter: every "|" becomes a NUL and the list ends in two NULs
// (an empty filter gives two NULs); a trailing "|" adds nothing.
std::u16string FileDialogFilterList(std::u16string_view filter);
// The OFN_... flags of a set of options (OFN_EXPLORER always).
unsigned FileDialogFlags(TOpenOptions options);

class TOpenDialog : public TCommonDialog {
 public:
  explicit TOpenDialog(TComponent* owner);

  UnicodeString Title;
  // Added to a file name typed without one (without the dot: "reg").
  UnicodeString DefaultExt;
  UnicodeString Filter;
  int FilterIndex = 1;
  UnicodeString InitialDir;
  UnicodeString FileName;
  TOpenOptions Options;

  using TCommonDialog::Execute;
  bool Execute(HWND__* parentWindow) override;

 protected:
  // Runs the system's dialog; the base opens.
  virtual bool RunDialog(void* ofn);
};

class TSaveDialog : public TOpenDialog {
 public:
  using TOpenDialog::TOpenDialog;

 protected:
  bool RunDialog(void* ofn) override;
};

}  // namespace fw
