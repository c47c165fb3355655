// TCommonDialog: the base of the components that run one of the system's modal dialogs.
// Windows only.
#pragma once

#include "framework/rtl/Components.h"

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

}  // namespace fw
