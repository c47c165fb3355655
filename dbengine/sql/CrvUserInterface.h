// What the engine's components show the user: message boxes, the wait window of long
// operations (with its progress bar and Abort button), the processing of pending messages
// and the request for a database password. The components reach the screen only through
// the process-wide user interface below; its default is silent (nothing is shown, every
// question gets its default answer), which is also what tests and programs without windows
// use. The windowed implementation is installed by the program at start-up.
#pragma once

#include <memory>
#include <vector>

#include "framework/rtl/Types.h"

namespace crv {

using fw::Int32;
using fw::UnicodeString;

class TCrvDatabase;

enum class TCrvMessageKind { mkWarning, mkError, mkInformation, mkConfirmation };
enum class TCrvMessageButtons { mbOK, mbYesNo };
enum class TCrvMessageResult { mrOK, mrYes, mrNo };

// The wait window of one long operation: BeginWait when it starts (the window appears by
// itself only when the operation lasts and has not gone past half its way), Show to make
// it visible at once, the bar's position, Cancelled once the user pressed Abort, EndWait
// when it ends. The caller owns the object.
class TCrvWaitWindow {
 public:
  virtual ~TCrvWaitWindow() = default;
  virtual void BeginWait(const UnicodeString& message) = 0;
  virtual void Show() = 0;
  virtual void SetProgress(Int32 percent) = 0;
  virtual Int32 GetProgress() const = 0;
  virtual bool GetCancelled() const = 0;
  virtual void SetCancelled(bool value) = 0;
  virtual void EndWait() = 0;
};

class TCrvUserInterface {
 public:
  virtual ~TCrvUserInterface() = default;
  // A modal message box; the button pressed.
  virtual TCrvMessageResult ShowMessageBox(TCrvMessageKind kind, const UnicodeString& text,
                                       TCrvMessageButtons buttons) = 0;
  virtual std::unique_ptr<TCrvWaitWindow> CreateWaitWindow() = 0;
  // Lets the user interface handle what is pending (painting, the Abort button).
  virtual void ProcessMessages() = 0;
  // Asks for the database's password, showing nameLine under the caption; true when the
  // user confirmed: the typed text (possibly empty) is then the database's Password.
  // Cancel leaves it as it was.
  virtual bool AskPassword(TCrvDatabase& database, const UnicodeString& nameLine) = 0;
};

// Shows nothing. Message boxes answer OK, or No to a question (a repair is never started
// without someone agreeing to it), unless ConfirmAnswer says otherwise; the password
// request is refused unless PasswordAnswers holds typed texts, which it hands out in
// order. Everything asked is recorded, so tests can check what a user would have seen.
class TCrvSilentUserInterface : public TCrvUserInterface {
 public:
  struct TShownMessage {
    TCrvMessageKind Kind;
    UnicodeString Text;
  };

  TCrvMessageResult ShowMessageBox(TCrvMessageKind kind, const UnicodeString& text, TCrvMessageButtons buttons) override;
  std::unique_ptr<TCrvWaitWindow> CreateWaitWindow() override;
  void ProcessMessages() override { ++ProcessMessagesCount; }
  bool AskPassword(TCrvDatabase& database, const UnicodeString& nameLine) override;

  TCrvMessageResult ConfirmAnswer = TCrvMessageResult::mrNo;
  std::vector<UnicodeString> PasswordAnswers;
  // A wait window reports Cancelled once its bar reached this position (never when < 0).
  Int32 CancelAtPercent = -1;

  // Off for the process-wide default, which must not grow for the life of the process.
  bool Recording = true;
  std::vector<TShownMessage> Messages;
  std::vector<UnicodeString> PasswordRequests;
  std::vector<UnicodeString> WaitMessages;
  Int32 WaitWindowsEnded = 0;
  Int32 ProcessMessagesCount = 0;

 private:
  std::size_t nextPassword_ = 0;
};

// The process-wide user interface (a silent one until a program installs its own).
TCrvUserInterface& CrvUserInterface();
// Installs ui (not owned; null puts the silent default back) and returns the previous one.
TCrvUserInterface* SetCrvUserInterface(TCrvUserInterface* ui);

// Installs a user interface for a scope and puts the previous one back.
class TCrvUserInterfaceScope {
 public:
  explicit TCrvUserInterfaceScope(TCrvUserInterface& ui) : previous_(SetCrvUserInterface(&ui)) {}
  ~TCrvUserInterfaceScope() { SetCrvUserInterface(previous_); }
  TCrvUserInterfaceScope(const TCrvUserInterfaceScope&) = delete;
  TCrvUserInterfaceScope& operator=(const TCrvUserInterfaceScope&) = delete;

 private:
  TCrvUserInterface* previous_;
};

}  // namespace crv
