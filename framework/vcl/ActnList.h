// Actions: one command (what it does, and how it looks: caption, enabled, visible, hint,
// checked) that several controls share. A control linked to an action takes the action's
// properties at once and again at each change, and a click on it executes the action
// unless the control has an OnClick of its own. Windows only.
#pragma once

#include <functional>
#include <vector>

#include "framework/rtl/Components.h"

namespace fw {

class TControl;

class TBasicAction : public TComponent {
 public:
  explicit TBasicAction(TComponent* owner);
  // The linked controls lose the action.
  ~TBasicAction() override;

  std::function<void(TObject* sender)> OnExecute;
  // Raises OnExecute; answers whether anything handled the action.
  virtual bool Execute();

  // The controls linked to it (a control links itself with SetAction).
  int ClientCount() const { return static_cast<int>(clients_.size()); }

 protected:
  // Tells every linked control that the action changed.
  void Change();

 private:
  friend class TControl;
  void RegisterChanges(TControl* client);
  void UnRegisterChanges(TControl* client);
  std::vector<TControl*> clients_;
};

class TAction : public TBasicAction {
 public:
  explicit TAction(TComponent* owner);

  const UnicodeString& Caption() const { return caption_; }
  void SetCaption(const UnicodeString& value);
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool value);
  bool Visible() const { return visible_; }
  void SetVisible(bool value);
  bool Checked() const { return checked_; }
  void SetChecked(bool value);
  const UnicodeString& Hint() const { return hint_; }
  void SetHint(const UnicodeString& value);

  // A disabled action does nothing.
  bool Execute() override;

 private:
  UnicodeString caption_;
  UnicodeString hint_;
  bool enabled_ = true;
  bool visible_ = true;
  bool checked_ = false;
};

}  // namespace fw
