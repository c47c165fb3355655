// TCustomListBox: the platform's list box as a framework control. The items live in the
// object (so they outlive the window) and are handed to the window when it is made.
// Owner-drawn styles paint through DrawItem and measure through MeasureItem, which the
// parent reflects to the list box (CN_DRAWITEM, CN_MEASUREITEM). Windows only.
#pragma once

#include <vector>

#include "framework/vcl/Controls.h"

namespace fw {

inline constexpr Cardinal CN_DRAWITEM = CN_BASE + 0x002B;     // + WM_DRAWITEM
inline constexpr Cardinal CN_MEASUREITEM = CN_BASE + 0x002C;  // + WM_MEASUREITEM

enum class TListBoxStyle { lbStandard, lbOwnerDrawFixed, lbOwnerDrawVariable };
enum class TOwnerDrawStateFlag { odSelected, odGrayed, odDisabled, odChecked, odFocused };
using TOwnerDrawState = TSet<TOwnerDrawStateFlag>;

class TCustomListBox : public TWinControl {
 public:
  explicit TCustomListBox(TComponent* owner);

  int Count() const { return static_cast<int>(items_.size()); }
  UnicodeString Item(int index) const;
  // Adds at the end and answers the index.
  int AddItem(const UnicodeString& text);
  void InsertItem(int index, const UnicodeString& text);
  void DeleteItem(int index);
  void Clear();

  // The selected item; -1 for none.
  int ItemIndex();
  void SetItemIndex(int index);
  int TopIndex();
  void SetTopIndex(int index);
  int ItemHeight() const { return itemHeight_; }
  void SetItemHeight(int value);
  TListBoxStyle Style() const { return style_; }
  void SetStyle(TListBoxStyle value);
  // The item at a client point; -1 when none lies there.
  int ItemAtPos(TPoint pos);
  TRect ItemRect(int index);

  // Several items can be selected (each click toggles one).
  bool MultiSelect() const { return multiSelect_; }
  void SetMultiSelect(bool value);
  bool Selected(int index);
  void SetSelected(int index, bool value);
  int SelCount();
  void ClearSelection();

  // The selection changed through the user: OnChange, then OnClick (a list box raises
  // OnClick for selection changes by mouse or keyboard, not for every mouse-up).
  TNotifyEvent OnChange;

 protected:
  void CreateParams(TCreateParams& params) override;
  void CreateWnd() override;
  void WindowDestroyed() override;
  void WndProc(TMessage& message) override;
  // Paints one item of an owner-drawn list (Canvas is the item's context).
  virtual void DrawItem(int index, const TRect& rect, TOwnerDrawState state);
  // The height of one item of a variable owner-drawn list.
  virtual void MeasureItem(int index, int& height);
  void CNCommand(TMessage& m) override;
  virtual void CNDrawItem(TMessage& m);
  virtual void CNMeasureItem(TMessage& m);

 public:
  TCanvas& Canvas() { return canvas_; }

 private:
  std::vector<UnicodeString> items_;
  std::vector<bool> selected_;  // kept while there is no window (multi-select)
  bool multiSelect_ = false;
  int itemIndex_ = -1;
  int itemHeight_ = 16;
  TListBoxStyle style_ = TListBoxStyle::lbStandard;
  TCanvas canvas_;
};

class TListBox : public TCustomListBox {
 public:
  using TCustomListBox::TCustomListBox;
};

}  // namespace fw
