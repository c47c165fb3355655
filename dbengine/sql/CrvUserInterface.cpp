/*
 * Answers message boxes, password requests and wait windows without showing anything, from replies
 * and a cancel point set beforehand on the interface object. Callers reach the installed interface
 * through one atomic pointer, or a silent default while it is null. A wait window writes back into
 * the interface that created it, which must therefore outlive it.
 */
#include "dbengine/sql/CrvUserInterface.h"

#include <atomic>

#include "dbengine/sql/CrvDatabase.h"

namespace crv {

namespace {

class TSilentWaitWindow : public TCrvWaitWindow {
 public:
  explicit TSilentWaitWindow(TCrvSilentUserInterface& owner) : owner_(owner) {}

  void BeginWait(const UnicodeString& message) override {
    if (owner_.Recording) owner_.WaitMessages.push_back(message);
    cancelled_ = false;
  }
  void Show() override {}
  void SetProgress(Int32 percent) override {
    progress_ = percent;
    // With CancelAtPercent 50, a report of 49 goes on and 50 cancels; a later, lower report does
    // not undo it, but BeginWait does.
    if (owner_.CancelAtPercent >= 0 && percent >= owner_.CancelAtPercent) cancelled_ = true;
  }
  Int32 GetProgress() const override { return progress_; }
  bool GetCancelled() const override { return cancelled_; }
  void SetCancelled(bool value) override { cancelled_ = value; }
  void EndWait() override { ++owner_.WaitWindowsEnded; }  // a counter: it does not grow

 private:
  TCrvSilentUserInterface& owner_;
  Int32 progress_ = 0;
  bool cancelled_ = false;
};

TCrvSilentUserInterface& DefaultInterface() {
  static TCrvSilentUserInterface ui = [] {
    TCrvSilentUserInterface silent;
    // This instance lives until the process ends, so recorded messages would pile up.
    silent.Recording = false;
    return silent;
  }();
  return ui;
}

std::atomic<TCrvUserInterface*>& Installed() {
  static std::atomic<TCrvUserInterface*> ui{nullptr};
  return ui;
}

}  // namespace

TCrvMessageResult TCrvSilentUserInterface::ShowMessageBox(TCrvMessageKind kind, const UnicodeString& text,
                                                      TCrvMessageButtons buttons) {
  if (Recording) Messages.push_back({kind, text});
  return buttons == TCrvMessageButtons::mbYesNo ? ConfirmAnswer : TCrvMessageResult::mrOK;
}

std::unique_ptr<TCrvWaitWindow> TCrvSilentUserInterface::CreateWaitWindow() {
  return std::make_unique<TSilentWaitWindow>(*this);
}

bool TCrvSilentUserInterface::AskPassword(TCrvDatabase& database, const UnicodeString& nameLine) {
  if (Recording) PasswordRequests.push_back(nameLine);
  // Answers are used up in order; after the last, the password stays unchanged.
  if (nextPassword_ >= PasswordAnswers.size()) return false;
  database.Password = PasswordAnswers[nextPassword_++];
  return true;
}

TCrvUserInterface& CrvUserInterface() {
  TCrvUserInterface* ui = Installed().load();
  return ui ? *ui : DefaultInterface();
}

// Returns the previous pointer so the caller can reinstall it; ownership stays outside.
TCrvUserInterface* SetCrvUserInterface(TCrvUserInterface* ui) { return Installed().exchange(ui); }

}  // namespace crv
