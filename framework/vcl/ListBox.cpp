/*
 * Keeps a Windows list box and its object in step: rows, selection and layout are held in fields,
 * replayed into a new window by CreateWnd, and changed through methods that also message the
 * window if there is one. While a window exists it decides the selection, and ItemIndex copies its
 * answer back into itemIndex_. Settings that are window styles go through RecreateWnd. Reflected
 * parent messages arrive in WndProc and CNCommand, which lead to drawing, measuring and the change
 * events. With virtual data only a count is kept, and the owner's events supply texts and search
 * results.
 */
#include "framework/vcl/ListBox.h"

#include "framework/vcl/Win.h"

#include "framework/rtl/SysUtils.h"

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
  // LBS_NOTIFY makes the window report LBN_SELCHANGE, without which CNCommand would never raise
  // OnChange. The list box reads these style bits when it is created, so the setters behind them
  // recreate the window.
  p.Style |= LBS_NOTIFY | WS_VSCROLL;
  if (!integralHeight_) p.Style |= LBS_NOINTEGRALHEIGHT;
  if (columns_ > 0) p.Style |= LBS_MULTICOLUMN | WS_HSCROLL;
  if (tabWidth_ > 0) p.Style |= LBS_USETABSTOPS;
  // A no-data window keeps no strings; its rows are owner-drawn and of one height.
  p.Style |= HoldsVirtualData() ? LBS_NODATA : LBS_HASSTRINGS;
  // LBS_NODATA works only together with LBS_OWNERDRAWFIXED, so the virtual styles get it even
  // though lbVirtual merely shows text.
  if (style_ == TListBoxStyle::lbOwnerDrawFixed || IsVirtualListBoxStyle(style_)) p.Style |= LBS_OWNERDRAWFIXED;
  if (style_ == TListBoxStyle::lbOwnerDrawVariable) p.Style |= LBS_OWNERDRAWVARIABLE;
  if (multiSelect_) p.Style |= extendedSelect_ ? LBS_EXTENDEDSEL : LBS_MULTIPLESEL;
  p.ExStyle |= WS_EX_CLIENTEDGE;
}

void TCustomListBox::CreateWnd() {
  TWinControl::CreateWnd();
  HWND h = Handle();
  if (style_ == TListBoxStyle::lbOwnerDrawFixed || IsVirtualListBoxStyle(style_))
    SendMessageW(h, LB_SETITEMHEIGHT, 0, itemHeight_);
  if (columns_ > 0) SendMessageW(h, LB_SETCOLUMNWIDTH, static_cast<WPARAM>(std::max(ClientWidth() / columns_, 1)), 0);
  // The list box takes a single stop as a spacing: a tabWidth_ of 20 gives stops at 20, 40, 60 and
  // so on.
  if (tabWidth_ > 0) {
    INT stops[1] = {tabWidth_};
    SendMessageW(h, LB_SETTABSTOPS, 1, reinterpret_cast<LPARAM>(stops));
  }
  if (HoldsVirtualData()) {
    // What was kept for a window with strings has no place in a no-data one.
    items_.clear();
    SendMessageW(h, LB_SETCOUNT, static_cast<WPARAM>(virtualCount_), 0);
  } else {
    for (const UnicodeString& s : items_) SendMessageW(h, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(WideCStr(s)));
  }
  // The rows must be in the window by now, since the flags and the index refer to them. The double
  // bound allows for selected_ being shorter or longer than the list.
  if (multiSelect_) {
    for (size_t i = 0; i < selected_.size() && i < static_cast<size_t>(Count()); ++i)
      if (selected_[i]) SendMessageW(h, LB_SETSEL, TRUE, static_cast<LPARAM>(i));
  }
  if (itemIndex_ >= 0)
    SendMessageW(h, WindowSelectsMany() ? LB_SETCARETINDEX : LB_SETCURSEL, static_cast<WPARAM>(itemIndex_), 0);
}

void TCustomListBox::SetMultiSelect(bool value) {
  if (value == multiSelect_) return;
  if (HandleAllocated() && multiSelect_) {
    selected_.assign(static_cast<size_t>(Count()), false);
    for (int i = 0; i < Count(); ++i) selected_[static_cast<size_t>(i)] = Selected(i);
  } else if (!multiSelect_) {
    // Turning multi-selection on carries the single selection over: with 4 rows and itemIndex_ 2
    // the flags become {false, false, true, false}, and CreateWnd replays them into the new
    // window.
    selected_.assign(static_cast<size_t>(Count()), false);
    if (itemIndex_ >= 0 && static_cast<size_t>(itemIndex_) < selected_.size()) selected_[static_cast<size_t>(itemIndex_)] = true;
  }
  multiSelect_ = value;
  RecreateWnd();
}

void TCustomListBox::SetExtendedSelect(bool value) {
  if (value == extendedSelect_) return;
  extendedSelect_ = value;
  if (WindowSelectsMany()) RecreateWnd();
}

void TCustomListBox::SetColumns(int value) {
  value = std::max(value, 0);
  if (value == columns_) return;
  // Turning columns on or off changes the window's style; a new count only its width.
  const bool restyle = (value > 0) != (columns_ > 0);
  columns_ = value;
  // Going from 0 to 3 columns restyles, from 3 to 2 only changes the width. A new value of 0 means
  // the old one was above 0 and so restyles, which keeps the division below from meeting a zero.
  if (restyle)
    RecreateWnd();
  else if (HandleAllocated())
    SendMessageW(Handle(), LB_SETCOLUMNWIDTH, static_cast<WPARAM>(std::max(ClientWidth() / columns_, 1)), 0);
}

void TCustomListBox::SetTabWidth(int value) {
  value = std::max(value, 0);
  if (value == tabWidth_) return;
  tabWidth_ = value;
  RecreateWnd();
}

void TCustomListBox::SetIntegralHeight(bool value) {
  if (value == integralHeight_) return;
  integralHeight_ = value;
  RecreateWnd();
}

void TCustomListBox::Resize() {
  // A client width of 300 with 3 columns gives 100 each; a width of 2 would give 0, so the result
  // is raised to 1.
  if (columns_ > 0 && HandleAllocated())
    SendMessageW(Handle(), LB_SETCOLUMNWIDTH, static_cast<WPARAM>(std::max(ClientWidth() / columns_, 1)), 0);
  TWinControl::Resize();
}

bool TCustomListBox::Selected(int index) {
  if (index < 0 || index >= Count()) throw EListError(Format(u"Listenindex überschreitet das Maximum (%d)", {index}));
  if (!multiSelect_) return ItemIndex() == index;
  // LB_GETSEL answers -1 on an error, so only a positive answer counts as selected.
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
  // The flags can be fewer than the rows, because appending an item adds none; a missing flag
  // counts as not selected.
  if (selected_.size() < static_cast<size_t>(Count())) selected_.resize(static_cast<size_t>(Count()), false);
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
  // For LB_SETSEL, row -1 stands for all rows at once.
  if (HandleAllocated())
    SendMessageW(Handle(), LB_SETSEL, FALSE, -1);
  else
    selected_.assign(static_cast<size_t>(Count()), false);
}

void TCustomListBox::WindowDestroyed() {
  TWinControl::WindowDestroyed();
  canvas_.SetHandle(nullptr);
}

UnicodeString TCustomListBox::Item(int index) const {
  if (index < 0 || index >= Count()) throw EListError(Format(u"Listenindex überschreitet das Maximum (%d)", {index}));
  if (HoldsVirtualData()) return DoGetData(index);
  return items_[static_cast<size_t>(index)];
}

// Makes no range check of its own; Item and VirtualDataMessage check the index before they call
// it.
UnicodeString TCustomListBox::DoGetData(int index) const {
  UnicodeString data;
  if (OnData) OnData(const_cast<TCustomListBox*>(this), index, data);
  return data;
}

TObject* TCustomListBox::DoGetDataObject(int index) const {
  TObject* object = nullptr;
  if (OnDataObject) OnDataObject(const_cast<TCustomListBox*>(this), index, object);
  return object;
}

int TCustomListBox::DoFindData(const UnicodeString& text) const {
  return OnDataFind ? OnDataFind(const_cast<TCustomListBox*>(this), text) : -1;
}

// Negative counts become 0. Cutting 100 rows to 10 while row 50 is current leaves itemIndex_ at
// -1, or at 9 when the window selects several; a count of 0 gives -1 either way.
void TCustomListBox::SetCount(int value) {
  value = std::max(value, 0);
  if (value == virtualCount_) return;
  virtualCount_ = value;
  if (!HoldsVirtualData()) return;  // kept for when the list turns virtual
  // Rows cut off take the selection with them, as the window does: a single selection
  // goes, a multi-select list's caret moves to the new last row.
  if (itemIndex_ >= value) itemIndex_ = WindowSelectsMany() ? value - 1 : -1;
  if (selected_.size() > static_cast<size_t>(value)) selected_.resize(static_cast<size_t>(value));
  if (HandleAllocated()) SendMessageW(Handle(), LB_SETCOUNT, static_cast<WPARAM>(value), 0);
}

void TCustomListBox::DropStoredItems() {
  items_.clear();
  if (!HoldsVirtualData()) selected_.clear();
}

int TCustomListBox::AddItem(const UnicodeString& text) {
  InsertItem(Count(), text);
  return Count() - 1;
}

void TCustomListBox::InsertItem(int index, const UnicodeString& text) {
  if (index < 0 || index > Count()) throw EListError(Format(u"Listenindex überschreitet das Maximum (%d)", {index}));
  // The item is kept here before the window hears of it (an owner-drawn window measures
  // it at once); one the window refuses (out of memory, too many items) is taken back, so
  // the items here and the window's stay the same.
  if (HoldsVirtualData())
    ++virtualCount_;  // one more row; its data comes from the owner
  else
    items_.insert(items_.begin() + index, text);
  // Flags shift with their rows: {true, false} with an insertion at 0 becomes {false, true,
  // false}. Past the end of the flags there is nothing to shift, and the answer is remembered so
  // that a refused row takes back exactly what was added.
  const bool selectionKept = static_cast<size_t>(index) < selected_.size();
  if (selectionKept) selected_.insert(selected_.begin() + index, false);
  // Without a window the index has to be moved by hand, so that it stays on the same item: 2
  // becomes 3 after an insertion at 1. With one, ItemIndex asks the window anyway.
  if (!HandleAllocated()) {
    if (itemIndex_ >= index) ++itemIndex_;
    return;
  }
  const LRESULT answer =
      SendMessageW(Handle(), LB_INSERTSTRING, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(WideCStr(text)));
  if (answer != LB_ERR && answer != LB_ERRSPACE) return;
  if (HoldsVirtualData())
    --virtualCount_;
  else
    items_.erase(items_.begin() + index);
  if (selectionKept) selected_.erase(selected_.begin() + index);
  throw EOutOfResources(u"Zeile kann nicht eingefügt werden");
}

void TCustomListBox::DeleteItem(int index) {
  if (index < 0 || index >= Count()) throw EListError(Format(u"Listenindex überschreitet das Maximum (%d)", {index}));
  if (HoldsVirtualData())
    --virtualCount_;
  else
    items_.erase(items_.begin() + index);
  if (static_cast<size_t>(index) < selected_.size()) selected_.erase(selected_.begin() + index);
  // With a window, the window adjusts its own selection. Otherwise it is done here: with item 3
  // selected, deleting 1 leaves 2, deleting 3 leaves -1, and deleting 5 changes nothing.
  if (HandleAllocated())
    SendMessageW(Handle(), LB_DELETESTRING, static_cast<WPARAM>(index), 0);
  else if (itemIndex_ == index)
    itemIndex_ = -1;
  else if (itemIndex_ > index)
    --itemIndex_;
}

void TCustomListBox::Clear() {
  items_.clear();
  if (HoldsVirtualData()) virtualCount_ = 0;
  selected_.clear();
  itemIndex_ = -1;
  if (HandleAllocated()) SendMessageW(Handle(), LB_RESETCONTENT, 0, 0);
}

// Reading also refreshes itemIndex_, so the last known selection is still there once the window is
// gone. In a window that selects several rows this is the caret, which need not be a selected row.
int TCustomListBox::ItemIndex() {
  if (HandleAllocated())
    itemIndex_ = static_cast<int>(SendMessageW(Handle(), WindowSelectsMany() ? LB_GETCARETINDEX : LB_GETCURSEL, 0, 0));
  return itemIndex_ < 0 ? -1 : itemIndex_;
}

void TCustomListBox::SetItemIndex(int index) {
  // An index out of range is no error here, unlike in Selected or Item: it means no selection. In
  // a multi-select window only the caret moves; the selected rows stay as they are.
  if (index < -1 || index >= Count()) index = -1;
  itemIndex_ = index;
  if (!HandleAllocated()) return;
  if (WindowSelectsMany())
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
  // One height for all rows is a setting of the fixed and virtual styles only. For a variable list
  // itemHeight_ is the starting value that CNMeasureItem hands to MeasureItem.
  if (HandleAllocated() && (style_ == TListBoxStyle::lbOwnerDrawFixed || IsVirtualListBoxStyle(style_))) {
    SendMessageW(Handle(), LB_SETITEMHEIGHT, 0, value);
    Invalidate();
  }
}

void TCustomListBox::SetStyle(TListBoxStyle value) {
  if (value == style_) return;
  // Called for its side effect: it saves the window's selection in itemIndex_ before the window
  // goes, and CreateWnd restores it.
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
    default:
      if (HoldsVirtualData() && VirtualDataMessage(m)) return;
      TWinControl::WndProc(m);
      return;
  }
}

bool TCustomListBox::VirtualDataMessage(TMessage& m) {
  switch (m.Msg) {
    case LB_GETTEXT:
    case LB_GETTEXTLEN: {
      const int index = static_cast<int>(m.WParam);
      if (index < 0 || index >= Count()) {
        m.Result = LB_ERR;
        return true;
      }
      AnswerListBoxText(m, DoGetData(index));
      return true;
    }
    case LB_FINDSTRING:
    case LB_FINDSTRINGEXACT:
    case LB_SELECTSTRING: {
      // The owner knows its data: it alone decides what a text finds.
      const int found = m.LParam ? DoFindData(FromWide(reinterpret_cast<const wchar_t*>(m.LParam))) : -1;
      // The owner's answer may be any number, so one outside the rows counts as not found and
      // never reaches SetItemIndex. LB_SELECTSTRING differs from the two searches only in also
      // selecting the row.
      const bool valid = found >= 0 && found < Count();
      if (m.Msg == LB_SELECTSTRING && valid) SetItemIndex(found);
      m.Result = valid ? found : LB_ERR;
      return true;
    }
    default: return false;
  }
}

void TCustomListBox::WMChar(TMessage& m) {
  if (!HoldsVirtualData() || !OnDataFind) {
    TWinControl::WMChar(m);
    return;
  }
  WideChar key = static_cast<WideChar>(m.WParam);
  KeyPress(key);
  if (key < 32) {  // control keys keep the window's own handling
    if (key == 0) return;
    m.WParam = key;
    DefaultHandler(m);
    return;
  }
  // Letters typed within a second of each other make one search text.
  const Cardinal now = GetTickCount();
  // Each letter restarts the second: "b" at 0 ms and "e" at 600 ms search for "be", while "x" at
  // 1700 ms, 1100 ms after the last, starts afresh.
  if (now - lastTypedAt_ > 1000) typed_.clear();
  lastTypedAt_ = now;
  typed_ += key;
  const int found = DoFindData(typed_);
  if (found < 0 || found >= Count() || found == ItemIndex()) return;
  SetItemIndex(found);
  // A selection set by message brings no LBN_SELCHANGE, so the events that CNCommand would raise
  // for a click are raised here, in the same order.
  if (OnChange) OnChange(this);
  Click();
}

void TCustomListBox::CNCommand(TMessage& m) {
  if (HIWORD(m.WParam) == LBN_SELCHANGE) {
    // Brings itemIndex_ up to date before the handlers run.
    ItemIndex();
    if (OnChange) OnChange(this);
    Click();
  }
}

void TCustomListBox::DrawItem(int index, const TRect& rect, TOwnerDrawState state) {
  TCanvas& c = canvas_;
  // The brush and font already carry the row's colours, highlighted or not, from CNDrawItem; an
  // override of DrawItem can count on the same.
  c.FillRect(rect);
  if (index >= 0 && index < Count()) c.TextOut(rect.Left + 2, rect.Top, Item(index));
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
  // Undoes the borrowing of the device context on every way out, including an exception from
  // DrawItem. The canvas lets go first, then RestoreDC brings back the state saved above, as the
  // context belongs to the system.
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
  // Windows sends item -1 when an empty list needs its focus shown; such a row is only filled, so
  // DrawItem is called with valid indexes alone.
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
  // The base MeasureItem leaves the height alone, so a variable list without an override gets
  // itemHeight_ for its rows. Heights of 0 or less are raised to 1.
  int height = itemHeight_;
  if (style_ == TListBoxStyle::lbOwnerDrawVariable) MeasureItem(static_cast<int>(mi->itemID), height);
  mi->itemHeight = static_cast<UINT>(std::max(height, 1));
  m.Result = 1;
}

void AnswerListBoxText(TMessage& m, const UnicodeString& text) {
  // The caller's buffer must hold the text plus its terminator, as its size is not known here. For
  // "abc" three characters and a zero are written and the result is 3; without a buffer only the
  // length is answered.
  if (m.Msg == LB_GETTEXT && m.LParam) {
    auto* out = reinterpret_cast<wchar_t*>(m.LParam);
    std::copy(text.begin(), text.end(), out);
    out[text.size()] = 0;
  }
  m.Result = static_cast<NativeInt>(text.size());
}

}  // namespace fw
