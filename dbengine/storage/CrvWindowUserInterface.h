// The engine's user interface with windows: message boxes owned by the application
// window, the wait window (TfrmWait) and the password dialog (TCrvPassDialog). A program
// with windows installs it at start-up (SetCrvUserInterface or a TCrvUserInterfaceScope).
// Windows only.
#pragma once

#include "dbengine/sql/CrvUserInterface.h"

namespace crv {

class TCrvWindowUserInterface : public TCrvUserInterface {
 public:
  TCrvMessageResult ShowMessageBox(TCrvMessageKind kind, const UnicodeString& text,
                                   TCrvMessageButtons buttons) override;
  std::unique_ptr<TCrvWaitWindow> CreateWaitWindow() override;
  void ProcessMessages() override;
  bool AskPassword(TCrvDatabase& database, const UnicodeString& nameLine) override;
};

}  // namespace crv
