/*
 * Keeps a list of pages in step with the tabs of a Win32 tab control and shows just the active
 * page. The list holds plain pointers, and each page points back to its control, so both
 * destructors have to undo the link. Adding, removing, hiding or renaming a page rebuilds the tabs
 * through UpdateTabs, while ShowActivePage sets visibility and the selected tab. A user's click
 * arrives through CNNotify, which asks CanChange first and calls Change after the switch.
 */
#include "framework/vcl/PageControl.h"

#include "framework/vcl/Win.h"

#include <commctrl.h>

#include <algorithm>

#include "framework/vcl/CommonControls.h"

namespace fw {

// ---- TTabSheet ---------------------------------------------------------------------

TTabSheet::TTabSheet(TComponent* owner) : TWinControl(owner) {
  ControlStyle.Include(TControlStyleFlag::csAcceptsControls);
  // A page starts hidden; ShowActivePage shows it once it is the active one.
  TWinControl::SetVisible(false);
}

TTabSheet::~TTabSheet() {
  if (pageControl_) pageControl_->RemovePage(this);
}

void TTabSheet::CreateParams(TCreateParams& p) {
  TWinControl::CreateParams(p);
  p.Style |= WS_CLIPCHILDREN;
  p.ExStyle |= WS_EX_CONTROLPARENT;
  p.WinClassName = u"FwTabSheet";
}

void TTabSheet::SetPageControl(TPageControl* value) {
  if (value == pageControl_) return;
  if (pageControl_) pageControl_->RemovePage(this);
  pageControl_ = nullptr;
  // The parent is set before InsertPage, which already lays out and may show the page. With
  // nullptr the page ends up with neither parent nor page control.
  SetParent(value);
  if (value) value->InsertPage(this);
}

void TTabSheet::SetTabVisible(bool value) {
  if (value == tabVisible_) return;
  tabVisible_ = value;
  if (!pageControl_) return;
  // tabVisible_ is already false here, so the search cannot come back to this page; it gives
  // nullptr when no other tab is left. A page whose tab reappears becomes active only if none was.
  if (!value && pageControl_->activePage_ == this)
    pageControl_->activePage_ = pageControl_->FindNextPage(this, true);
  else if (value && !pageControl_->activePage_)
    pageControl_->activePage_ = this;
  pageControl_->UpdateTabs();
  pageControl_->ShowActivePage();
}

int TTabSheet::PageIndex() const {
  if (!pageControl_) return -1;
  auto& pages = pageControl_->pages_;
  auto it = std::find(pages.begin(), pages.end(), this);
  return it == pages.end() ? -1 : static_cast<int>(it - pages.begin());
}

// Counts just the visible tabs before this page, which is how the Win32 control numbers them. With
// pages A, B (hidden) and C, page C has PageIndex 2 but TabIndex 1.
int TTabSheet::TabIndex() const {
  if (!pageControl_ || !tabVisible_) return -1;
  int index = 0;
  for (TTabSheet* p : pageControl_->pages_) {
    if (p == this) return index;
    if (p->tabVisible_) ++index;
  }
  return -1;
}

void TTabSheet::CMTextChanged(TMessage& m) {
  TWinControl::CMTextChanged(m);
  if (pageControl_) pageControl_->UpdateTabs();
}

// ---- TPageControl ------------------------------------------------------------------

TPageControl::TPageControl(TComponent* owner) : TWinControl(owner) {
  TabStop = true;
  SetBounds(0, 0, 289, 193);
  ControlStyle.Include(TControlStyleFlag::csAcceptsControls);
  ControlStyle.Exclude(TControlStyleFlag::csCaptureMouse);
  ControlStyle.Exclude(TControlStyleFlag::csClickEvents);
}

TPageControl::~TPageControl() {
  // Pages destroyed after this must not call RemovePage on a control that is gone.
  for (TTabSheet* p : pages_) p->pageControl_ = nullptr;
  pages_.clear();
  activePage_ = nullptr;
}

void TPageControl::CreateParams(TCreateParams& p) {
  InitCommonControlsOnce();
  TWinControl::CreateParams(p);
  p.BaseClassName = UnicodeString(reinterpret_cast<const char16_t*>(WC_TABCONTROLW));
  p.WinClassName = u"FwPageControl";
  p.Style |= WS_CLIPCHILDREN | TCS_TABS;
  p.ExStyle |= WS_EX_CONTROLPARENT;
}

void TPageControl::CreateWnd() {
  TWinControl::CreateWnd();
  // Pages inserted before the window existed have no tabs yet, because UpdateTabs does nothing
  // without a handle.
  UpdateTabs();
  AlignControls();
}

void TPageControl::InsertPage(TTabSheet* page) {
  pages_.push_back(page);
  page->pageControl_ = this;
  if (!activePage_ && page->tabVisible_) activePage_ = page;
  UpdateTabs();
  AlignControls();
  ShowActivePage();
}

void TPageControl::RemovePage(TTabSheet* page) {
  if (activePage_ == page) {
    // The page must still be in the list, since the search starts from its position. If no other
    // tab is visible the search wraps round to the page itself, which counts as no next page.
    TTabSheet* next = FindNextPage(page, true);
    activePage_ = next == page ? nullptr : next;
  }
  std::erase(pages_, page);
  page->pageControl_ = nullptr;
  UpdateTabs();
  ShowActivePage();
}

void TPageControl::UpdateTabs() {
  if (!HandleAllocated()) return;
  HWND h = Handle();
  SendMessageW(h, TCM_DELETEALLITEMS, 0, 0);
  int index = 0;
  for (TTabSheet* p : pages_) {
    if (!p->tabVisible_) continue;
    UnicodeString caption = p->Text();
    TCITEMW item{};
    item.mask = TCIF_TEXT;
    item.pszText = const_cast<wchar_t*>(WideCStr(caption));
    SendMessageW(h, TCM_INSERTITEMW, static_cast<WPARAM>(index++), reinterpret_cast<LPARAM>(&item));
  }
  // Deleting the items lost the selection, so it is set again; -1 selects nothing. TCM_SETCURSEL
  // sends no change notifications, so no event is raised.
  SendMessageW(h, TCM_SETCURSEL, static_cast<WPARAM>(activePage_ ? activePage_->TabIndex() : -1), 0);
  // The tab rows may have changed the display area.
  AlignControls();
}

void TPageControl::ShowActivePage() {
  // The new page appears before the others are hidden, so the display area is not left bare in
  // between. Without an active page all are hidden.
  if (activePage_) activePage_->SetVisible(true);
  for (TTabSheet* p : pages_)
    if (p != activePage_) p->SetVisible(false);
  if (HandleAllocated()) {
    int index = activePage_ ? activePage_->TabIndex() : -1;
    if (SendMessageW(Handle(), TCM_GETCURSEL, 0, 0) != index) SendMessageW(Handle(), TCM_SETCURSEL, static_cast<WPARAM>(index), 0);
  }
}

void TPageControl::SetActivePage(TTabSheet* page) {
  if (page && (page->pageControl_ != this || !page->tabVisible_)) return;
  if (page == activePage_) return;
  activePage_ = page;
  ShowActivePage();
}

int TPageControl::ActivePageIndex() const { return activePage_ ? activePage_->PageIndex() : -1; }

void TPageControl::SetActivePageIndex(int index) {
  SetActivePage(index >= 0 && index < PageCount() ? pages_[static_cast<size_t>(index)] : nullptr);
}

TTabSheet* TPageControl::FindNextPage(TTabSheet* current, bool goForward) {
  if (pages_.empty()) return nullptr;
  auto n = static_cast<int>(pages_.size());
  auto it = std::find(pages_.begin(), pages_.end(), current);
  // An unknown or null current starts just outside the list: going forward the first page tried is
  // 0, going back it is n - 1.
  int start = it == pages_.end() ? (goForward ? n - 1 : 0) : static_cast<int>(it - pages_.begin());
  for (int step = 1; step <= n; ++step) {
    // Adding n keeps the index from going negative: with 3 pages, one step back from 0 gives (-1 +
    // 3) % 3 = 2. The last step, n, reaches the start page again, so a sole visible page is its
    // own next page.
    int i = ((start + (goForward ? step : -step)) % n + n) % n;
    if (pages_[static_cast<size_t>(i)]->tabVisible_) return pages_[static_cast<size_t>(i)];
  }
  return nullptr;
}

void TPageControl::SelectNextPage(bool goForward) {
  TTabSheet* next = FindNextPage(activePage_, goForward);
  // SetActivePage raises no events, so this method asks CanChange and calls Change itself, as for
  // a user's tab change.
  if (!next || next == activePage_ || !CanChange()) return;
  SetActivePage(next);
  Change();
}

TRect TPageControl::DisplayRect() {
  TRect c = ClientRect();
  // Without a window the display area is estimated: 4 pixels at the sides and bottom, 24 at the
  // top for the tabs. A client area of 289 by 193 gives 4, 24, 285, 189.
  if (!HandleAllocated()) return {c.Left + 4, c.Top + 24, std::max(c.Right - 4, c.Left + 4), std::max(c.Bottom - 4, c.Top + 24)};
  RECT r{c.Left, c.Top, c.Right, c.Bottom};
  SendMessageW(Handle(), TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&r));
  return {r.left, r.top, std::max(r.right, r.left), std::max(r.bottom, r.top)};
}

void TPageControl::AdjustClientRect(TRect& rect) { rect = DisplayRect(); }

void TPageControl::AlignControls() {
  TRect r = DisplayRect();
  // Hidden pages are sized too, so switching pages needs no new layout.
  for (TTabSheet* p : pages_) p->SetBounds(r.Left, r.Top, r.Width(), r.Height());
  TWinControl::AlignControls();
}

bool TPageControl::CanChange() {
  bool allow = true;
  if (OnChanging) OnChanging(this, allow);
  return allow;
}

void TPageControl::Change() {
  if (OnChange) OnChange(this);
}

void TPageControl::CNNotify(TMessage& m) {
  auto* hdr = reinterpret_cast<NMHDR*>(m.LParam);
  switch (hdr->code) {
    // The control reads TRUE as a refusal, hence the reversed answer.
    case TCN_SELCHANGING: m.Result = CanChange() ? FALSE : TRUE; return;
    case TCN_SELCHANGE: {
      auto index = static_cast<int>(SendMessageW(Handle(), TCM_GETCURSEL, 0, 0));
      TTabSheet* page = nullptr;
      // The control reports a tab number, which differs from the index in pages_ when a page
      // before it is hidden, so pages are matched by TabIndex.
      for (TTabSheet* p : pages_)
        if (p->TabIndex() == index) page = p;
      if (page && page != activePage_) {
        activePage_ = page;
        ShowActivePage();
        Change();
      }
      return;
    }
    default: TWinControl::CNNotify(m); return;
  }
}

}  // namespace fw
