// TPageControl and TTabSheet: the platform's tab control as a framework control, whose
// pages are TTabSheet containers placed over its display area; only the active page is
// visible. A page whose TabVisible is false has no tab and cannot be active. The user's
// tab change raises OnChanging (which may refuse it) and then OnChange; setting
// ActivePage from code raises neither. Windows only.
#pragma once

#include <functional>
#include <vector>

#include "framework/vcl/Controls.h"

namespace fw {

class TPageControl;

class TTabSheet : public TWinControl {
 public:
  explicit TTabSheet(TComponent* owner);
  ~TTabSheet() override;

  TPageControl* PageControl() const { return pageControl_; }
  // Puts the page into a page control (at the end) and takes it out of the previous one.
  void SetPageControl(TPageControl* value);
  UnicodeString Caption() { return Text(); }
  void SetCaption(const UnicodeString& value) { SetText(value); }
  bool TabVisible() const { return tabVisible_; }
  void SetTabVisible(bool value);
  // Index among the page control's pages; -1 without one.
  int PageIndex() const;
  // Index among the visible tabs; -1 when its tab is hidden.
  int TabIndex() const;

 protected:
  void CreateParams(TCreateParams& params) override;
  void CMTextChanged(TMessage& m) override;

 private:
  friend class TPageControl;
  TPageControl* pageControl_ = nullptr;
  bool tabVisible_ = true;
};

using TTabChangingEvent = std::function<void(TObject* sender, bool& allowChange)>;

class TPageControl : public TWinControl {
 public:
  explicit TPageControl(TComponent* owner);
  ~TPageControl() override;

  int PageCount() const { return static_cast<int>(pages_.size()); }
  TTabSheet* Pages(int index) const { return pages_.at(static_cast<size_t>(index)); }
  TTabSheet* ActivePage() const { return activePage_; }
  // Shows that page (nullptr: none); a page of another control or without a tab is
  // ignored.
  void SetActivePage(TTabSheet* page);
  int ActivePageIndex() const;
  void SetActivePageIndex(int index);
  // The page next to current in tab order (wrapping), skipping pages without tabs.
  TTabSheet* FindNextPage(TTabSheet* current, bool goForward);
  void SelectNextPage(bool goForward);
  // Where the pages sit, in client coordinates.
  TRect DisplayRect();

  TNotifyEvent OnChange;
  TTabChangingEvent OnChanging;

 protected:
  void CreateParams(TCreateParams& params) override;
  void CreateWnd() override;
  void AlignControls() override;
  void AdjustClientRect(TRect& rect) override;
  void CNNotify(TMessage& m) override;
  virtual bool CanChange();
  virtual void Change();

 private:
  friend class TTabSheet;
  void InsertPage(TTabSheet* page);
  void RemovePage(TTabSheet* page);
  void UpdateTabs();
  void ShowActivePage();
  std::vector<TTabSheet*> pages_;
  TTabSheet* activePage_ = nullptr;
};

}  // namespace fw
