// TCommonDialog: the base of the components that run one of the system's modal dialogs;
// and the message dialogs (MessageDlg, ShowMessage), which are the system's message box
// owned by the application window (Application().MessageBox). Windows only.
#pragma once

#include "framework/rtl/Components.h"
#include "framework/vcl/Controls.h"

struct HWND__;

namespace fw {

// The caption the framework gives the help button that dialogs add.
inline constexpr char16_t kHelpButtonCaption[] = u"&Hilfe";

class TCommonDialog : public TComponent {
 public:
  explicit TCommonDialog(TComponent* owner) : TComponent(owner) {}

  // Non-zero: the dialog offers help (a help button where the dialog has none).
  int HelpContext = 0;

  // Runs the dialog modally over the active window of this thread (no owner when
  // there is none); true when the user confirmed it.
  virtual bool Execute();
  virtual bool Execute(HWND__* parentWindow) = 0;
};

enum class TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };
enum class TMsgDlgBtn { mbYes, mbNo, mbOK, mbCancel, mbAbort, mbRetry, mbIgnore };
using TMsgDlgButtons = TSet<TMsgDlgBtn>;

// The caption a message dialog of that type gets (mtCustom: the application's title).
UnicodeString MessageDlgCaption(TMsgDlgType type);
// The MB_... flags of the system message box that shows a dialog of that type with those
// buttons and that default button (one of them; mbOK etc.). The button set is the nearest
// the system offers: yes/no/cancel, yes/no, OK/cancel, retry/cancel, abort/retry/ignore,
// else OK.
unsigned MessageDlgFlags(TMsgDlgType type, TMsgDlgButtons buttons, TMsgDlgBtn defaultButton);
// Shows the message and answers the pressed button's modal result (mrYes ...). The
// default button is the first of the set in the order yes, OK, ... unless given.
TModalResult MessageDlg(const UnicodeString& message, TMsgDlgType type, TMsgDlgButtons buttons, int helpContext = 0);
TModalResult MessageDlg(const UnicodeString& message, TMsgDlgType type, TMsgDlgButtons buttons, int helpContext,
                        TMsgDlgBtn defaultButton);
// The message with an OK button under the application's title.
void ShowMessage(const UnicodeString& message);

}  // namespace fw
