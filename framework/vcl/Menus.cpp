#include "framework/vcl/Menus.h"

#include "framework/rtl/FileStreams.h"
#include "framework/rtl/StrUtils.h"
#include "framework/rtl/SysUtils.h"
#include "framework/vcl/Win.h"

namespace fw {

TMenuItem::TMenuItem(TComponent* owner) : TComponent(owner) {}
// An item freed on its own (a failed read frees the last made first) leaves its parent's
// list; its children go with it.
TMenuItem::~TMenuItem() {
  if (parent_) {
    auto& siblings = parent_->items_;
    for (auto it = siblings.begin(); it != siblings.end(); ++it)
      if (it->get() == this) {
        (void)it->release();
        siblings.erase(it);
        break;
      }
  }
  while (!items_.empty()) {
    std::unique_ptr<TMenuItem> child = std::move(items_.back());
    items_.pop_back();
    child->parent_ = nullptr;
  }
}

void TMenuItem::Add(TMenuItem* item) {
  if (!item) return;
  // A child belongs to this item alone: an owner would free it a second time.
  if (item->Owner()) item->Owner()->RemoveComponent(item);
  item->parent_ = this;
  items_.emplace_back(item);
}

TMenuItem* TMenuItem::Items(int index) const {
  if (index < 0 || index >= Count())
    throw EListError(u"Listenindex überschreitet das Maximum (" + IntToStr(index) + u")");
  return items_[static_cast<size_t>(index)].get();
}

TComponent* TMenuItem::GetParentComponent() const {
  if (parent_ && parent_->menu_) return parent_->menu_;
  return parent_;
}

void TMenuItem::SetParentComponent(TComponent* parent) {
  if (auto* menu = dynamic_cast<TPopupMenu*>(parent)) menu->Items().Add(this);
  else if (auto* item = dynamic_cast<TMenuItem*>(parent)) item->Add(this);
}

void TMenuItem::GetChildren(const TGetChildProc& proc, TComponent* root) {
  (void)root;
  for (const auto& item : items_) proc(item.get());
}

void TMenuItem::Click() {
  if (OnClick) OnClick(this);
}

TPopupMenu::TPopupMenu(TComponent* owner) : TComponent(owner), items_(std::make_unique<TMenuItem>(nullptr)) {
  items_->menu_ = this;
}

void TPopupMenu::GetChildren(const TGetChildProc& proc, TComponent* root) {
  items_->GetChildren(proc, root);
}
TPopupMenu::~TPopupMenu() = default;

void TPopupMenu::DoPopup() {
  if (OnPopup) OnPopup(this);
}

namespace {

// Fills a Win32 menu with the visible children of an item; each chosen command id is
// the index into commands plus one.
void BuildMenu(HMENU menu, TMenuItem& parent, std::vector<TMenuItem*>& commands) {
  for (int i = 0; i < parent.Count(); ++i) {
    TMenuItem* item = parent.Items(i);
    if (!item->Visible) continue;
    if (item->Caption == u"-") {
      AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
      continue;
    }
    UINT flags = MF_STRING | (item->Enabled ? MF_ENABLED : MF_GRAYED) | (item->Checked ? MF_CHECKED : MF_UNCHECKED);
    if (item->Count() > 0) {
      HMENU sub = CreatePopupMenu();
      if (!sub) RaiseLastOSError();
      BuildMenu(sub, *item, commands);
      if (!AppendMenuW(menu, flags | MF_POPUP, reinterpret_cast<UINT_PTR>(sub), WideCStr(item->Caption))) {
        DestroyMenu(sub);
        RaiseLastOSError();
      }
      continue;
    }
    commands.push_back(item);
    if (!AppendMenuW(menu, flags, commands.size(), WideCStr(item->Caption))) RaiseLastOSError();
  }
}

struct MenuHandle {
  HMENU h = CreatePopupMenu();
  ~MenuHandle() {
    if (h) DestroyMenu(h);
  }
};

// The invisible window that owns a shown menu: a menu needs a window of this thread.
struct OwnerWindow {
  HWND h = CreateWindowExW(WS_EX_TOOLWINDOW, L"STATIC", L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                           GetModuleHandleW(nullptr), nullptr);
  ~OwnerWindow() {
    if (h) DestroyWindow(h);
  }
};

}  // namespace

TMenuItem* TPopupMenu::Popup(int x, int y) {
  DoPopup();
  std::vector<TMenuItem*> commands;
  MenuHandle menu;
  if (!menu.h) RaiseLastOSError();
  BuildMenu(menu.h, *items_, commands);
  OwnerWindow owner;
  if (!owner.h) RaiseLastOSError();
  UINT chosen = static_cast<UINT>(
      TrackPopupMenuEx(menu.h, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_LEFTALIGN | TPM_TOPALIGN, x, y, owner.h, nullptr));
  if (chosen == 0 || chosen > commands.size()) return nullptr;
  TMenuItem* item = commands[chosen - 1];
  item->Click();
  return item;
}

}  // namespace fw
