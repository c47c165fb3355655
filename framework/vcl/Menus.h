// Menus: items with a caption, a check mark and a click event, and the popup menu a
// control shows when the user asks for its context menu (right click, Shift+F10, the
// menu key). The popup menu is built as a Win32 popup menu each time it is shown, so
// items may change freely in between. Windows only.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "framework/rtl/Components.h"

namespace fw {

class TPopupMenu;

class TMenuItem : public TComponent {
 public:
  explicit TMenuItem(TComponent* owner);
  ~TMenuItem() override;

  UnicodeString Caption;  // "-" alone makes a separator
  bool Enabled = true;
  bool Checked = false;
  bool Visible = true;
  std::function<void(TObject* sender)> OnClick;

  // Takes the item over as the last child; its children make a submenu.
  void Add(TMenuItem* item);
  int Count() const { return static_cast<int>(items_.size()); }
  TMenuItem* Items(int index) const;
  TMenuItem* Parent() const { return parent_; }

  // What choosing the item does: raises OnClick.
  virtual void Click();

  // In a form stream an item is the child of its menu or of the item it sits in.
  bool HasParent() const override { return parent_ != nullptr; }
  TComponent* GetParentComponent() const override;
  void SetParentComponent(TComponent* parent) override;
  void GetChildren(const TGetChildProc& proc, TComponent* root) override;

 private:
  friend class TPopupMenu;
  std::vector<std::unique_ptr<TMenuItem>> items_;
  TMenuItem* parent_ = nullptr;
  TPopupMenu* menu_ = nullptr;  // the menu whose hidden top item this is
};

class TPopupMenu : public TComponent {
 public:
  explicit TPopupMenu(TComponent* owner);
  ~TPopupMenu() override;

  TMenuItem& Items() { return *items_; }
  // The control whose context menu this is while it shows (set by the control).
  TComponent* PopupComponent = nullptr;
  // Whether a control shows the menu by itself on a context-menu request.
  bool AutoPopup = true;
  // Raised right before the menu shows, so that items can be prepared.
  std::function<void(TObject* sender)> OnPopup;

  // Shows the menu at a screen point and waits until it closes; the chosen item's Click
  // runs after it has closed. Answers the chosen item, nullptr when none was chosen.
  virtual TMenuItem* Popup(int x, int y);

  // Its top-level items are its children in a form stream.
  void GetChildren(const TGetChildProc& proc, TComponent* root) override;

 protected:
  virtual void DoPopup();

 private:
  std::unique_ptr<TMenuItem> items_;
};

}  // namespace fw
