#include "framework/vcl/ListBox.h"

#include "framework/vcl/Win.h"

#include <algorithm>

namespace fw {

TCustomListBox::TCustomListBox(TComponent* owner) : TWinControl(owner) {
  TabStop = true;
  SetBounds(0, 0, 121, 97);
  SetColor(clWindow);
  ControlStyle.Exclude(TControlStyleFlag::csCaptureMouse);  // the list box captures itself
  // Clicks are selection changes (LBN_SELCHANGE), not every release of the button.
  ControlStyle.Exclude(TControlStyleFlag::csClickEvents);
}

void TCustomListBox::CreateParams(TCreateParams& p) {
  TWinControl::CreateParams(p);
  p.BaseClassName = u"LISTBOX";
  p.WinClassName = u"FwListBox";
  p.Style |= LBS_NOTIFY | LBS_NOINTEGRALHEIGHT | WS_VSCROLL | LBS_HASSTRINGS;
  if (style_ == TListBoxStyle::lbOwnerDrawFixed) p.Style |= LBS_OWNERDRAWFIXED;
  if (style_ == TListBoxStyle::lbOwnerDrawVariable) p.Style |= LBS_OWNERDRAWVARIABLE;
  if (multiSelect_) p.Style |= LBS_MULTIPLESEL;
  p.ExStyle |= WS_EX_CLIENTEDGE;
}

void TCustomListBox::CreateWnd() {
  TWinControl::CreateWnd();
  HWND h = Handle();
  if (style_ == TListBoxStyle::lbOwnerDrawFixed) SendMessageW(h, LB_SETITEMHEIGHT, 0, itemHeight_);
  for (const UnicodeString& s : items_) SendMessageW(h, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(WideCStr(s)));
  if (multiSelect_) {
    for (size_t i = 0; i < selected_.size() && i < items_.size(); ++i)
      if (selected_[i]) SendMessageW(h, LB_SETSEL, TRUE, static_cast<LPARAM>(i));
    if (itemIndex_ >= 0) SendMessageW(h, LB_SETCARETINDEX, static_cast<WPARAM>(itemIndex_), FALSE);
  } else if (itemIndex_ >= 0) {
    SendMessageW(h, LB_SETCURSEL, static_cast<WPARAM>(itemIndex_), 0);
  }
}

void TCustomListBox::SetMultiSelect(bool value) {
  if (value == multiSelect_) return;
  if (HandleAllocated() && multiSelect_) {
    selected_.assign(items_.size(), false);
    for (int i = 0; i < Count(); ++i) selected_[static_cast<size_t>(i)] = Selected(i);
  } else if (!multiSelect_) {
    selected_.assign(items_.size(), false);
    if (itemIndex_ >= 0 && static_cast<size_t>(itemIndex_) < selected_.size()) selected_[static_cast<size_t>(itemIndex_)] = true;
  }
  multiSelect_ = value;
  RecreateWnd();
}

bool TCustomListBox::Selected(int index) {
  if (index < 0 || index >= Count()) throw EListError(Format(u"Listenindex überschreitet das Maximum (%d)", {index}));
  if (!multiSelect_) return ItemIndex() == index;
  if (HandleAllocated()) return SendMessageW(Handle(), LB_GETSEL, static_cast<WPARAM>(index), 0) > 0;
  return static_cast<size_t>(index) < selected_.size() && selected_[static_cast<size_t>(index)];
}

void TCustomListBox::SetSelected(int index, bool value) {
  if (index < 0 || index >= Count()) throw EListError(Format(u"Listenindex überschreitet das Maximum (%d)", {index}));
  if (!multiSelect_) {
    if (value)
      SetItemIndex(index);
    else if (ItemIndex() == index)
      SetItemIndex(-1);
    return;
  }
  if (HandleAllocated()) {
    SendMessageW(Handle(), LB_SETSEL, value, static_cast<LPARAM>(index));
    return;
  }
  if (selected_.size() < items_.size()) selected_.resize(items_.size(), false);
  selected_[static_cast<size_t>(index)] = value;
}

int TCustomListBox::SelCount() {
  if (!multiSelect_) return ItemIndex() >= 0 ? 1 : 0;
  if (HandleAllocated()) return static_cast<int>(SendMessageW(Handle(), LB_GETSELCOUNT, 0, 0));
  return static_cast<int>(std::count(selected_.begin(), selected_.end(), true));
}

void TCustomListBox::ClearSelection() {
  if (!multiSelect_) {
    SetItemIndex(-1);
    return;
  }
  if (HandleAllocated())
    SendMessageW(Handle(), LB_SETSEL, FALSE, -1);
  else
    selected_.assign(items_.size(), false);
}

void TCustomListBox::WindowDestroyed() {
  TWinControl::WindowDestroyed();
  canvas_.SetHandle(nullptr);
}

UnicodeString TCustomListBox::Item(int index) const {
  if (index < 0 || index >= Count()) throw EListError(Format(u"Listenindex überschreitet das Maximum (%d)", {index}));
  return items_[static_cast<size_t>(index)];
}

int TCustomListBox::AddItem(const UnicodeString& text) {
  InsertItem(Count(), text);
  return Count() - 1;
}

void TCustomListBox::InsertItem(int index, const UnicodeString& text) {
  if (index < 0 || index > Count()) throw EListError(Format(u"Listenindex überschreitet das Maximum (%d)", {index}));
  items_.insert(items_.begin() + index, text);
  if (static_cast<size_t>(index) < selected_.size()) selected_.insert(selected_.begin() + index, false);
  if (HandleAllocated())
    SendMessageW(Handle(), LB_INSERTSTRING, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(WideCStr(text)));
  else if (itemIndex_ >= index)
    ++itemIndex_;
}

void TCustomListBox::DeleteItem(int index) {
  if (index < 0 || index >= Count()) throw EListError(Format(u"Listenindex überschreitet das Maximum (%d)", {index}));
  items_.erase(items_.begin() + index);
  if (static_cast<size_t>(index) < selected_.size()) selected_.erase(selected_.begin() + index);
  if (HandleAllocated())
    SendMessageW(Handle(), LB_DELETESTRING, static_cast<WPARAM>(index), 0);
  else if (itemIndex_ == index)
    itemIndex_ = -1;
  else if (itemIndex_ > index)
    --itemIndex_;
}

void TCustomListBox::Clear() {
  items_.clear();
  selected_.clear();
  itemIndex_ = -1;
  if (HandleAllocated()) SendMessageW(Handle(), LB_RESETCONTENT, 0, 0);
}

int TCustomListBox::ItemIndex() {
  if (HandleAllocated())
    itemIndex_ = static_cast<int>(SendMessageW(Handle(), multiSelect_ ? LB_GETCARETINDEX : LB_GETCURSEL, 0, 0));
  return itemIndex_ < 0 ? -1 : itemIndex_;
}

void TCustomListBox::SetItemIndex(int index) {
  if (index < -1 || index >= Count()) index = -1;
  itemIndex_ = index;
  if (!HandleAllocated()) return;
  if (multiSelect_)
    SendMessageW(Handle(), LB_SETCARETINDEX, static_cast<WPARAM>(index), FALSE);
  else
    SendMessageW(Handle(), LB_SETCURSEL, static_cast<WPARAM>(index), 0);
}

int TCustomListBox::TopIndex() {
  return HandleAllocated() ? static_cast<int>(SendMessageW(Handle(), LB_GETTOPINDEX, 0, 0)) : 0;
}

void TCustomListBox::SetTopIndex(int index) {
  if (HandleAllocated()) SendMessageW(Handle(), LB_SETTOPINDEX, static_cast<WPARAM>(std::max(index, 0)), 0);
}

void TCustomListBox::SetItemHeight(int value) {
  if (value < 1 || value == itemHeight_) return;
  itemHeight_ = value;
  if (HandleAllocated() && style_ == TListBoxStyle::lbOwnerDrawFixed) {
    SendMessageW(Handle(), LB_SETITEMHEIGHT, 0, value);
    Invalidate();
  }
}

void TCustomListBox::SetStyle(TListBoxStyle value) {
  if (value == style_) return;
  ItemIndex();
  style_ = value;
  RecreateWnd();
}

int TCustomListBox::ItemAtPos(TPoint pos) {
  if (!HandleAllocated()) return -1;
  LRESULT r = SendMessageW(Handle(), LB_ITEMFROMPOINT, 0, MAKELPARAM(pos.X, pos.Y));
  if (HIWORD(r)) return -1;  // outside every item
  int index = LOWORD(r);
  return index < Count() ? index : -1;
}

TRect TCustomListBox::ItemRect(int index) {
  RECT r{0, 0, 0, 0};
  if (HandleAllocated()) SendMessageW(Handle(), LB_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&r));
  return {r.left, r.top, r.right, r.bottom};
}

void TCustomListBox::WndProc(TMessage& m) {
  switch (m.Msg) {
    case CN_DRAWITEM: CNDrawItem(m); return;
    case CN_MEASUREITEM: CNMeasureItem(m); return;
    default: TWinControl::WndProc(m); return;
  }
}

void TCustomListBox::CNCommand(TMessage& m) {
  if (HIWORD(m.WParam) == LBN_SELCHANGE) {
    ItemIndex();
    if (OnChange) OnChange(this);
    Click();
  }
}

void TCustomListBox::DrawItem(int index, const TRect& rect, TOwnerDrawState state) {
  TCanvas& c = canvas_;
  c.FillRect(rect);
  if (index >= 0 && index < Count()) c.TextOut(rect.Left + 2, rect.Top, items_[static_cast<size_t>(index)]);
}

void TCustomListBox::MeasureItem(int, int&) {}

void TCustomListBox::CNDrawItem(TMessage& m) {
  auto* d = reinterpret_cast<DRAWITEMSTRUCT*>(m.LParam);
  TOwnerDrawState state;
  if (d->itemState & ODS_SELECTED) state.Include(TOwnerDrawStateFlag::odSelected);
  if (d->itemState & ODS_GRAYED) state.Include(TOwnerDrawStateFlag::odGrayed);
  if (d->itemState & ODS_DISABLED) state.Include(TOwnerDrawStateFlag::odDisabled);
  if (d->itemState & ODS_CHECKED) state.Include(TOwnerDrawStateFlag::odChecked);
  if (d->itemState & ODS_FOCUS) state.Include(TOwnerDrawStateFlag::odFocused);
  int saved = SaveDC(d->hDC);
  canvas_.SetHandle(d->hDC);
  struct Detach {
    TCanvas& c;
    HDC dc;
    int saved;
    ~Detach() {
      c.SetHandle(nullptr);
      RestoreDC(dc, saved);
    }
  } detach{canvas_, d->hDC, saved};
  canvas_.Font().Assign(Font());
  if (state.Contains(TOwnerDrawStateFlag::odSelected)) {
    canvas_.Brush().SetColor(clHighlight);
    canvas_.Font().SetColor(clHighlightText);
  } else {
    canvas_.Brush().SetColor(Color());
  }
  TRect r{d->rcItem.left, d->rcItem.top, d->rcItem.right, d->rcItem.bottom};
  int index = static_cast<int>(d->itemID);
  if (index >= 0 && index < Count())
    DrawItem(index, r, state);
  else
    canvas_.FillRect(r);
  if (state.Contains(TOwnerDrawStateFlag::odFocused)) canvas_.DrawFocusRect(r);
  m.Result = 1;
}

void TCustomListBox::CNMeasureItem(TMessage& m) {
  auto* mi = reinterpret_cast<MEASUREITEMSTRUCT*>(m.LParam);
  int height = itemHeight_;
  if (style_ == TListBoxStyle::lbOwnerDrawVariable) MeasureItem(static_cast<int>(mi->itemID), height);
  mi->itemHeight = static_cast<UINT>(std::max(height, 1));
  m.Result = 1;
}

}  // namespace fw
