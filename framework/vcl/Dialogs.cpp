/*
 * Maps a message type and a set of wanted buttons onto one call of the system's message box, and
 * the id that comes back onto a modal result. MessageDlg has MessageDlgFlags build the flags,
 * shows the box through the application object and translates the answer with MsgDlgResult. The
 * table kMsgDlgSets links these steps: it decides which button set is shown and which position the
 * default button takes in it.
 */
#include "framework/vcl/Dialogs.h"

#include "framework/vcl/Win.h"

#include "framework/vcl/Application.h"

namespace fw {

// The active window of the calling thread becomes the owner; the derived dialog supplies the
// overload that does the work.
bool TCommonDialog::Execute() { return Execute(GetActiveWindow()); }

UnicodeString MessageDlgCaption(TMsgDlgType type) {
  switch (type) {
    case TMsgDlgType::mtWarning: return u"Warning";
    case TMsgDlgType::mtError: return u"Error";
    case TMsgDlgType::mtInformation: return u"Information";
    case TMsgDlgType::mtConfirmation: return u"Confirm";
    default: return Application().Title();
  }
}

namespace {
// The system's button sets in order of preference, each with its buttons in the order
// they appear.
struct MsgDlgButtonSet {
  unsigned flag;
  TMsgDlgBtn buttons[3];
  int count;
};
// Order matters: the first entry whose buttons are all wanted wins, so yes/no/cancel must stand
// before yes/no, which it contains. MB_OK stays last because MsgDlgSetFor falls back to it by
// index 5.
constexpr MsgDlgButtonSet kMsgDlgSets[] = {
    {MB_YESNOCANCEL, {TMsgDlgBtn::mbYes, TMsgDlgBtn::mbNo, TMsgDlgBtn::mbCancel}, 3},
    {MB_YESNO, {TMsgDlgBtn::mbYes, TMsgDlgBtn::mbNo}, 2},
    {MB_ABORTRETRYIGNORE, {TMsgDlgBtn::mbAbort, TMsgDlgBtn::mbRetry, TMsgDlgBtn::mbIgnore}, 3},
    {MB_RETRYCANCEL, {TMsgDlgBtn::mbRetry, TMsgDlgBtn::mbCancel}, 2},
    {MB_OKCANCEL, {TMsgDlgBtn::mbOK, TMsgDlgBtn::mbCancel}, 2},
    {MB_OK, {TMsgDlgBtn::mbOK}, 1},
};

const MsgDlgButtonSet& MsgDlgSetFor(TMsgDlgButtons buttons) {
  for (const auto& set : kMsgDlgSets) {
    bool all = true;
    // Only the first count entries are compared; the rest of the array is value-initialised and
    // would read as mbYes.
    for (int i = 0; i < set.count; ++i) all = all && buttons.Contains(set.buttons[i]);
    if (all) return set;
  }
  return kMsgDlgSets[5];
}

TModalResult MsgDlgResult(int id) {
  switch (id) {
    case IDOK: return mrOk;
    case IDCANCEL: return mrCancel;
    case IDABORT: return mrAbort;
    case IDRETRY: return mrRetry;
    case IDIGNORE: return mrIgnore;
    case IDYES: return mrYes;
    case IDNO: return mrNo;
    // Any other id, such as the 0 a failed message box returns, counts as cancel.
    default: return mrCancel;
  }
}
}  // namespace

unsigned MessageDlgFlags(TMsgDlgType type, TMsgDlgButtons buttons, TMsgDlgBtn defaultButton) {
  const MsgDlgButtonSet& set = MsgDlgSetFor(buttons);
  unsigned flags = set.flag;
  switch (type) {
    case TMsgDlgType::mtWarning: flags |= MB_ICONWARNING; break;
    case TMsgDlgType::mtError: flags |= MB_ICONERROR; break;
    case TMsgDlgType::mtInformation: flags |= MB_ICONINFORMATION; break;
    case TMsgDlgType::mtConfirmation: flags |= MB_ICONQUESTION; break;
    default: break;
  }
  static constexpr unsigned kDefault[] = {MB_DEFBUTTON1, MB_DEFBUTTON2, MB_DEFBUTTON3};
  // The default is given by position: mbNo in yes/no/cancel has index 1 and gives MB_DEFBUTTON2. A
  // button outside the set adds no flag, which leaves the first button as default.
  for (int i = 0; i < set.count; ++i)
    if (set.buttons[i] == defaultButton) flags |= kDefault[i];
  return flags;
}

TModalResult MessageDlg(const UnicodeString& message, TMsgDlgType type, TMsgDlgButtons buttons, int helpContext,
                        TMsgDlgBtn defaultButton) {
  (void)helpContext;
  unsigned flags = MessageDlgFlags(type, buttons, defaultButton);
  return MsgDlgResult(Application().MessageBox(message, MessageDlgCaption(type), flags));
}

TModalResult MessageDlg(const UnicodeString& message, TMsgDlgType type, TMsgDlgButtons buttons, int helpContext) {
  const MsgDlgButtonSet& set = MsgDlgSetFor(buttons);
  return MessageDlg(message, type, buttons, helpContext, set.buttons[0]);
}

void ShowMessage(const UnicodeString& message) {
  Application().MessageBox(message, Application().Title(), MB_OK);
}

}  // namespace fw
