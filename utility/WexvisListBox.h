// The library's owner-drawn list box: word-wrapped rows, item alignment, its own
// selection and disabled colours, a tiled or stretched background bitmap, a flat look
// with hot tracking, a horizontal extent that follows the widest item, moving its own
// items by dragging and by MoveSelectionUp/Down, events for added and deleted strings,
// and a text hook. Bound to a data provider (Provider) it shows the provider's item tree,
// flattened, in place of its own strings, which it keeps parked meanwhile. Windows only.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "framework/rtl/StringLists.h"
#include "framework/vcl/Graphics.h"
#include "framework/vcl/ImgList.h"
#include "utility/WexvisDataConsumer.h"

namespace wexvis {
using fw::Cardinal;
using fw::NativeInt;
}  // namespace wexvis

#include "utility/WexvisExStdCtrls.h"

namespace wexvis {

using fw::TColor;

enum class TScrollStyle { ssNone, ssHorizontal, ssVertical, ssBoth };
enum class TWexvisListboxFillMode { bfmTile, bfmStretch };

// The background bitmap settings of a list box.
class TWexvisListBoxBackground : public fw::TPersistent {
 public:
  TWexvisListBoxBackground();
  ~TWexvisListBoxBackground() override;
  fw::TBitmap& Image() { return *image_; }
  // Copies the bitmap; always a change.
  void SetImage(const fw::TBitmap& bitmap);
  TWexvisListboxFillMode FillMode() const { return fillMode_; }
  void SetFillMode(TWexvisListboxFillMode value);
  bool Visible() const { return visible_; }
  void SetVisible(bool value);
  // Visible with a non-empty image.
  bool DoDraw() const { return visible_ && !image_->Empty(); }
  // From another background: image, fill mode and visibility (not the event).
  void Assign(const fw::TPersistent* source) override;
  fw::TNotifyEvent OnChange;

 private:
  void Changed();
  std::unique_ptr<fw::TBitmap> image_;
  TWexvisListboxFillMode fillMode_ = TWexvisListboxFillMode::bfmTile;
  bool visible_ = false;
};

class TWexvisCustomListBox;

// The list box's Items: the strings and their objects live in the control and in its
// window (each object as its item's item data), so that they outlive the window; while
// the control shows a provider they are parked in a list of their own.
// A virtual list holds none: its texts, objects and searches come from the data events,
// and what would add, insert, move or replace an item does nothing.
class TWexvisListBoxStrings : public fw::TStrings {
 public:
  explicit TWexvisListBoxStrings(TWexvisCustomListBox* owner);
  ~TWexvisListBoxStrings() override;

  UnicodeString Get(int index) const override;
  int GetCount() const override;
  fw::TObject* GetObject(int index) const override;
  void Put(int index, const UnicodeString& s) override;
  void PutObject(int index, fw::TObject* object) override;
  int Add(const UnicodeString& s) override;
  void Clear() override;
  void Delete(int index) override;
  int IndexOf(const UnicodeString& s) const override;
  void Insert(int index, const UnicodeString& s) override;
  void Move(int curIndex, int newIndex) override;

  // Moves the strings and objects out of the control into the parked list, and back.
  virtual void ParkItems();
  virtual void UnparkItems();
  bool Parked() const { return parked_; }
  // The list's items come from the data events.
  bool Virtual() const;
  TWexvisCustomListBox* OwnerListBox() const { return owner_; }

 protected:
  void SetUpdateState(bool updating) override;

 private:
  friend class TWexvisCustomListBox;
  // Whether a change goes to the parked list without unbinding: while the list box is read
  // (a stream that unbinds names the provider itself), and while a failed read puts back
  // the strings it changed there (the binding was never dropped).
  bool ToParked() const;
  // A change made while the list box is read: a failed read puts the strings back.
  void NoteReadChange();
  // Unbinds the provider (which restores the control's own strings first).
  void Detach();
  void Redraw(bool on);

  TWexvisCustomListBox* owner_;
  std::unique_ptr<fw::TStringList> parkedItems_;
  bool parked_ = false;
  // The read under way changed the strings; a failed read puts them back, into the parked
  // list where the control is bound again by then (ends with the put-back's update).
  bool heldChange_ = false;
  bool puttingBack_ = false;
  bool updatingState_ = false;
  int windowTeardown_ = 0;
};

// The list box's events: the text of an item about to be drawn, a string added or
// deleted, and a scroll message the handler may keep from scrolling.
// Makes the strings object of a list box.
using TWexvisListBoxStringsClass = TWexvisListBoxStrings* (*)(TWexvisCustomListBox* owner);

using TWexvisListBoxDataEvent = std::function<void(fw::TWinControl* sender, int index, UnicodeString& text)>;
using TWexvisListboxChange = std::function<void(fw::TObject* sender, const UnicodeString& item)>;
using TWexvisScrollEvent = std::function<void(fw::TObject* sender, fw::TMessage& msg, bool& dontScroll)>;

class TWexvisCustomListBox : public TWexvisExCustomListBox {
 public:
  using TListBoxDataEvent = TWexvisListBoxDataEvent;
  using TListBoxChangeEvent = TWexvisListboxChange;
  using TScrollEvent = TWexvisScrollEvent;
  using TDrawItemEvent =
      std::function<void(fw::TWinControl* sender, int index, const fw::TRect& rect, fw::TOwnerDrawState state)>;
  using TMeasureItemEvent = std::function<void(fw::TWinControl* sender, int index, int& height)>;

  explicit TWexvisCustomListBox(fw::TComponent* owner);
  ~TWexvisCustomListBox() override;

  // The strings object, of the class ItemsClass answers, made when first needed (a base
  // class's constructor could not reach a derived class's choice).
  TWexvisListBoxStrings& Items() { return EnsureItems(); }
  virtual TWexvisListBoxStringsClass ItemsClass() const;
  // A virtual style's data events answer for the items, except while a provider's rows
  // are shown.
  bool HoldsVirtualData() const override;
  // What the rows show: the provider's rows while it is shown, else Items.
  virtual fw::TStrings& DisplayedItems();
  TWexvisDataConsumer& Provider() { return *provider_; }
  TWexvisConsumerStrings& ProviderStrings() { return *providerStrings_; }
  bool ShowsProvider() const { return showsProvider_; }
  bool SwitchingProvider() const { return switchingProvider_; }

  TAlignment Alignment() const { return alignment_; }
  void SetAlignment(TAlignment value);
  bool MultiLine() const { return multiLine_; }
  void SetMultiLine(bool value);
  TColor SelectedColor() const { return selectedColor_; }
  void SetSelectedColor(TColor value);
  TColor SelectedTextColor() const { return selectedTextColor_; }
  void SetSelectedTextColor(TColor value);
  TColor DisabledTextColor() const { return disabledTextColor_; }
  void SetDisabledTextColor(TColor value);
  bool ShowFocusRect() const { return showFocusRect_; }
  void SetShowFocusRect(bool value);
  TWexvisListBoxBackground& Background() { return *background_; }
  void SetBackground(const TWexvisListBoxBackground& value) { background_->Assign(&value); }
  int BackgroundShift() const { return backgroundShift_; }
  bool Flat() const { return !ctl3D_; }
  void SetFlat(bool value) { SetCtl3D(!value); }
  bool Ctl3D() const { return ctl3D_; }
  // Setting the frame here stops following the parent's.
  void SetCtl3D(bool value);
  // The frame follows the parent's (a parent without a frame setting of its own counts as
  // framed); initially true.
  bool ParentFlat() const { return parentCtl3D_; }
  void SetParentFlat(bool value);
  bool ParentCtl3D() const { return parentCtl3D_; }
  void SetParentCtl3D(bool value) { SetParentFlat(value); }
  void SetParent(fw::TWinControl* parent) override;
  bool HotTrack() const { return hotTrack_; }
  void SetHotTrack(bool value);
  TScrollStyle ScrollBars() const { return scrollBars_; }
  void SetScrollBars(TScrollStyle value);
  bool Sorted() const { return sorted_; }
  void SetSorted(bool value);
  bool MultiSelect() const { return multiSelect_; }
  void SetMultiSelect(bool value);
  bool Selected(int index);
  void SetSelected(int index, bool value);
  int ExtentWidth() const { return extentWidth_; }
  int DraggedIndex() const { return draggedIndex_; }

  virtual void DeleteSelected();
  virtual void SelectAll();
  virtual void MoveSelectionUp();
  virtual void MoveSelectionDown();
  // Dragging items within the list: the start picks the item (false cancels the drag:
  // no item, or a provider shown), a drag over the top or bottom edge scrolls a line, the
  // drop moves the item before the one under the point (or to the end).
  virtual bool DefaultStartDrag();
  // The image shown under the pointer while an item is dragged (built at each drag
  // start, reused from one drag to the next); nullptr before the first drag.
  fw::TDragImageList* GetDragImages() override { return dragImageList_.get(); }
  void BuildDragImage(const UnicodeString& text);
  virtual void DefaultDragOver(fw::TObject* source, int x, int y, bool& accept);
  virtual void DefaultDragDrop(fw::TObject* source, int x, int y);

  void Loaded() override;
  // A failed read: what the consumer kept for after loading goes.
  void EndLoading() override;
  // A read that stands: the strings it changed in the parked list stay.
  void ReadCommitted() override;
  void SetBounds(int left, int top, int width, int height) override;
  void WndProc(fw::TMessage& message) override;

 protected:
  // The user's OnStartDrag, OnDragOver and OnDragDrop take over from the defaults above.
  void DoStartDrag(fw::TObject*& dragObject) override;
  void DragOver(fw::TObject* source, int x, int y, fw::TDragState state, bool& accept) override;
  void DragDrop(fw::TObject* source, int x, int y) override;

 public:

  TListBoxDataEvent OnGetText;
  fw::TNotifyEvent OnSelectCancel;
  TListBoxChangeEvent OnDeleteString;
  TListBoxChangeEvent OnAddString;
  // The list's strings changed (added or deleted); OnSelChange tells selection changes.
  fw::TNotifyEvent OnChange;
  TScrollEvent OnHorizontalScroll;
  TScrollEvent OnVerticalScroll;
  TDrawItemEvent OnDrawItem;
  TMeasureItemEvent OnMeasureItem;

 protected:
  friend class TWexvisListBoxStrings;
  virtual void SignalChanged();
  virtual void QueryItemText(int index, UnicodeString& text);
  virtual void PaintItem(int index, const fw::TRect& rect, fw::TOwnerDrawState state);
  virtual void PaintProviderItem(fw::TCanvas& canvas, const fw::TRect& rect, fw::TOwnerDrawState state, int index);
  virtual int MeasureProviderItem(int index);

  void CreateParams(fw::TCreateParams& params) override;
  // MultiSelect makes a multi-selection window: an extended one unless ExtendedSelect is
  // switched off.
  bool WindowSelectsMany() const override { return multiSelect_; }
  void CreateWnd() override;
  void DestroyWnd() override;
  void DrawItem(int index, const fw::TRect& rect, fw::TOwnerDrawState state) override;
  void MeasureItem(int index, int& height) override;
  void CNDrawItem(fw::TMessage& m) override;
  void CNMeasureItem(fw::TMessage& m) override;
  void FontChanged() override;
  void MouseEnter(fw::TControl* control) override;
  void MouseLeave(fw::TControl* control) override;
  bool DoEraseBackground(fw::TCanvas& canvas, NativeInt param) override;

  void ApplyDrawStyle();
  void PaintBackground(HDC__* dc, bool shifted);
  // The measured size of a text: width + 4 and a clamped height; limit 0 is unlimited.
  fw::TSize MeasureText(const UnicodeString& text, int limit);
  bool WrapsToClient() const;
  void SetExtentWidth(int width);
  // Raises the extent to what a new text needs (both measures) and tells the window.
  void WidenExtentFor(const UnicodeString& text);
  // The text's width with a blank after it, as 16 bits.
  int PaddedTextWidth(const UnicodeString& text);
  void RemeasureItems();
  void RemeasureIfScrollable();
  void SyncPlaceholders();
  bool IsDestroying() const;

 private:
  // The handlers of the list messages: what the window holds changes only through them.
  int DoAddString(const UnicodeString& text);
  int DoInsertString(int index, const UnicodeString& text);
  int DoDeleteString(int index);
  void DoResetContent();
  // Raw edits of the strings and their objects, without events.
  void RawInsert(int index, const UnicodeString& text, fw::TObject* object);
  void RawDelete(int index);
  void RawClear();
  fw::TObject* ObjectAt(int index) const;
  void SetObjectAt(int index, fw::TObject* object);
  // Gives the window's item the object as its item data (a list of its own strings only:
  // a no-data window has none, and provider rows carry none).
  void WriteItemData(int index, fw::TObject* object);
  int SortedPosition(const UnicodeString& text) const;
  bool HandleProviderMessage(fw::TMessage& m);
  void Scroll(fw::TMessage& m, bool horizontal);
  void SuspendRedraw();
  void ResumeRedraw();
  unsigned TextFlags() const;
  // The tab stop distance of owner-drawn text in average character widths; 0 for none.
  int TabChars(fw::TCanvas& canvas) const;
  int FontHeight();
  void BeforeConsumerChange(std::uint8_t reason);
  void AfterConsumerChange(std::uint8_t reason);
  void ExtensionCreated(TWexvisDataConsumerAggregatedObject* extension);
  void BackgroundChanged();

  std::unique_ptr<TWexvisDataConsumer> provider_;
  std::unique_ptr<TWexvisConsumerStrings> providerStrings_;
  std::unique_ptr<TWexvisListBoxStrings> items_;
  TWexvisListBoxStrings& EnsureItems();
  std::unique_ptr<TWexvisListBoxBackground> background_;
  std::vector<fw::TObject*> objects_;
  int passThrough_ = 0;
  bool showsProvider_ = false;
  bool switchingProvider_ = false;
  bool hotTrack_ = false;
  bool ctl3D_ = true;
  void ApplyCtl3D(bool value);
  bool parentCtl3D_ = true;
  TAlignment alignment_ = TAlignment::taLeftJustify;
  int extentWidth_ = 0;
  TScrollStyle scrollBars_ = TScrollStyle::ssBoth;
  bool sorted_ = false;
  bool multiSelect_ = false;
  int draggedIndex_ = -1;
  std::unique_ptr<fw::TDragImageList> dragImageList_;
  bool multiLine_ = false;
  bool showFocusRect_ = true;
  TColor selectedColor_;
  TColor selectedTextColor_;
  TColor disabledTextColor_;
  int backgroundShift_ = 0;
};

// The list box with its properties published.
class TWexvisListBox : public TWexvisCustomListBox {
 public:
  using TWexvisCustomListBox::TWexvisCustomListBox;
};

}  // namespace wexvis
