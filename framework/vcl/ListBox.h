// TCustomListBox: the platform's list box as a framework control. The items live in the
// object (so they outlive the window) and are handed to the window when it is made.
// Owner-drawn styles paint through DrawItem and measure through MeasureItem, which the
// parent reflects to the list box (CN_DRAWITEM, CN_MEASUREITEM).
//
// The virtual styles hold no items at all, only their number (SetCount): the window is
// a no-data list of rows of one height, and whatever needs an item's text or object asks
// the owner through the data events (OnData, OnDataObject); searches go to OnDataFind.
// Painting a screen asks for the rows on it only, so a list of millions costs what a
// short one does. lbVirtual paints each row's text; lbVirtualOwnerDraw leaves the rows
// to DrawItem of a derived control. Windows only.
#pragma once

#include <functional>
#include <vector>

#include "framework/vcl/Controls.h"

namespace fw {

inline constexpr Cardinal CN_DRAWITEM = CN_BASE + 0x002B;     // + WM_DRAWITEM
inline constexpr Cardinal CN_MEASUREITEM = CN_BASE + 0x002C;  // + WM_MEASUREITEM

enum class TListBoxStyle { lbStandard, lbOwnerDrawFixed, lbOwnerDrawVariable, lbVirtual, lbVirtualOwnerDraw };
enum class TOwnerDrawStateFlag { odSelected, odGrayed, odDisabled, odChecked, odFocused };
using TOwnerDrawState = TSet<TOwnerDrawStateFlag>;

inline bool IsVirtualListBoxStyle(TListBoxStyle style) {
  return style == TListBoxStyle::lbVirtual || style == TListBoxStyle::lbVirtualOwnerDraw;
}

// The data events of the virtual styles: the text and the object of the item at index,
// and the index of the item a search text finds (-1: none).
using TLBGetDataEvent = std::function<void(TWinControl* control, int index, UnicodeString& data)>;
using TLBGetDataObjectEvent = std::function<void(TWinControl* control, int index, TObject*& dataObject)>;
using TLBFindDataEvent = std::function<int(TWinControl* control, const UnicodeString& findString)>;

class TCustomListBox : public TWinControl {
 public:
  explicit TCustomListBox(TComponent* owner);

  int Count() const { return HoldsVirtualData() ? virtualCount_ : static_cast<int>(items_.size()); }
  // The number of rows of a virtual list (other styles count their items and ignore it).
  void SetCount(int value);
  // The item's text: a virtual list asks OnData.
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

  // Several items can be selected (each click toggles one; with ExtendedSelect a click
  // selects one and Shift or Ctrl extend the selection).
  bool MultiSelect() const { return multiSelect_; }
  void SetMultiSelect(bool value);
  bool ExtendedSelect() const { return extendedSelect_; }
  void SetExtendedSelect(bool value);
  // Columns above 0 lay the items out in columns of the client width divided by Columns,
  // scrolled sideways.
  int Columns() const { return columns_; }
  void SetColumns(int value);
  // Tab characters in the items stop every TabWidth dialog units (0: no tab stops).
  int TabWidth() const { return tabWidth_; }
  void SetTabWidth(int value);
  // The window's height is a whole number of items.
  bool IntegralHeight() const { return integralHeight_; }
  void SetIntegralHeight(bool value);
  bool Selected(int index);
  void SetSelected(int index, bool value);
  int SelCount();
  void ClearSelection();

  // The selection changed through the user: OnChange, then OnClick (a list box raises
  // OnClick for selection changes by mouse or keyboard, not for every mouse-up).
  TNotifyEvent OnChange;
  TLBGetDataEvent OnData;
  TLBGetDataObjectEvent OnDataObject;
  TLBFindDataEvent OnDataFind;

  // The list holds only a count and its items come from the data events: a virtual style
  // (a derived control may show rows of its own in its place).
  virtual bool HoldsVirtualData() const { return IsVirtualListBoxStyle(style_); }
  // The data events' answers (empty text, no object, -1 without the event).
  virtual UnicodeString DoGetData(int index) const;
  virtual TObject* DoGetDataObject(int index) const;
  virtual int DoFindData(const UnicodeString& text) const;

 protected:
  // The window selects several items, so that ItemIndex is its caret (LB_GETCARETINDEX)
  // rather than its one selection (LB_GETCURSEL, which such a window refuses to set). A
  // derived control that makes a multi-selection window of its own says so here.
  virtual bool WindowSelectsMany() const { return multiSelect_; }
  // Forgets the items kept for a non-virtual window, leaving a virtual list's count.
  void DropStoredItems();
  // Typing in a virtual list selects the item OnDataFind finds for the letters typed in
  // quick succession.
  void WMChar(TMessage& m) override;
  void CreateParams(TCreateParams& params) override;
  void CreateWnd() override;
  void WindowDestroyed() override;
  void WndProc(TMessage& message) override;
  // Keeps the column width at the client width divided by Columns.
  void Resize() override;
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
  // Answers the text and search messages of a virtual list from the data events: the
  // no-data window knows no texts.
  bool VirtualDataMessage(TMessage& m);

  std::vector<UnicodeString> items_;
  int virtualCount_ = 0;
  UnicodeString typed_;       // the letters of the current type-ahead search
  Cardinal lastTypedAt_ = 0;  // tick of the last letter
  std::vector<bool> selected_;  // kept while there is no window (multi-select)
  bool multiSelect_ = false;
  bool extendedSelect_ = false;
  int columns_ = 0;
  int tabWidth_ = 0;
  bool integralHeight_ = false;
  int itemIndex_ = -1;
  int itemHeight_ = 16;
  TListBoxStyle style_ = TListBoxStyle::lbStandard;
  TCanvas canvas_;
};

class TListBox : public TCustomListBox {
 public:
  using TCustomListBox::TCustomListBox;
};

// Answers LB_GETTEXT or LB_GETTEXTLEN (m.Msg) with text: the length, and for LB_GETTEXT the
// text with its terminator copied to the caller's buffer. For lists whose texts live with
// their owner, not in the window.
void AnswerListBoxText(TMessage& m, const UnicodeString& text);

}  // namespace fw
