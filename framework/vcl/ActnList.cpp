/*
 * Keeps the controls that follow a command and passes each change on to them. A TAction setter
 * stores a new value and calls Change, which calls ActionChange on the linked controls. The list
 * sits in TBasicAction, and TControl, its friend, registers and unregisters there.
 */
#include "framework/vcl/ActnList.h"

#include <algorithm>

#include "framework/vcl/Controls.h"

namespace fw {

TBasicAction::TBasicAction(TComponent* owner) : TComponent(owner) {}

TBasicAction::~TBasicAction() {
  std::vector<TControl*> clients = std::move(clients_);
  for (TControl* c : clients) c->action_ = nullptr;
}

bool TBasicAction::Execute() {
  if (!OnExecute) return false;
  OnExecute(this);
  return true;
}

void TBasicAction::Change() {
  // A client may unlink itself while it follows the change.
  std::vector<TControl*> clients = clients_;
  // With A and B linked, if A's ActionChange unlinks B, the copy still holds B but clients_ does
  // not, so B's pointer is compared and never followed.
  for (TControl* c : clients)
    if (std::find(clients_.begin(), clients_.end(), c) != clients_.end()) c->ActionChange(this, false);
}

void TBasicAction::RegisterChanges(TControl* client) {
  if (std::find(clients_.begin(), clients_.end(), client) == clients_.end()) clients_.push_back(client);
}

void TBasicAction::UnRegisterChanges(TControl* client) { std::erase(clients_, client); }

TAction::TAction(TComponent* owner) : TBasicAction(owner) {}

void TAction::SetCaption(const UnicodeString& value) {
  // An equal value stops here, so a client that writes it back starts no new round.
  if (value == caption_) return;
  caption_ = value;
  Change();
}

void TAction::SetEnabled(bool value) {
  if (value == enabled_) return;
  enabled_ = value;
  Change();
}

void TAction::SetVisible(bool value) {
  if (value == visible_) return;
  visible_ = value;
  Change();
}

void TAction::SetChecked(bool value) {
  if (value == checked_) return;
  checked_ = value;
  Change();
}

void TAction::SetHint(const UnicodeString& value) {
  if (value == hint_) return;
  hint_ = value;
  Change();
}

bool TAction::Execute() {
  if (!enabled_) return false;
  return TBasicAction::Execute();
}

}  // namespace fw
