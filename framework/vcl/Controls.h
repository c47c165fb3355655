// The control hierarchy. TControl is anything drawn in a window; TWinControl owns one
// window handle; TCustomControl is a windowed control that paints itself on its canvas;
// TGraphicControl has no window and is painted by its parent.
//
// One window procedure serves every window class of the framework: it stores the object
// at WM_NCCREATE, forgets it at WM_NCDESTROY and hands every message to the object's
// WndProc, which turns it into a virtual handler (WMPaint, WMKeyDown, CMFontChanged...).
// A handler runs the class's own handling; the user's On... events are called from there
// and never replaced by it. Messages without a handler go to DefaultHandler (the window
// class's own procedure). Windows only.
#pragma once

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "framework/rtl/Colors.h"
#include "framework/rtl/Components.h"
#include "framework/rtl/Geometry.h"
#include "framework/vcl/Graphics.h"
#include "framework/vcl/ImgList.h"

struct HWND__;

namespace fw {

class TWinControl;

// A window message on its way through a control; Result is what the window procedure
// answers.
struct TMessage {
  Cardinal Msg = 0;
  NativeUInt WParam = 0;
  NativeInt LParam = 0;
  NativeInt Result = 0;
};

// The framework's own component messages (sent with Perform).
inline constexpr Cardinal CM_BASE = 0xB000;
inline constexpr Cardinal CM_ENABLEDCHANGED = CM_BASE + 3;
inline constexpr Cardinal CM_COLORCHANGED = CM_BASE + 4;
inline constexpr Cardinal CM_FONTCHANGED = CM_BASE + 5;
inline constexpr Cardinal CM_PARENTFONTCHANGED = CM_BASE + 8;
inline constexpr Cardinal CM_PARENTCOLORCHANGED = CM_BASE + 9;
inline constexpr Cardinal CM_VISIBLECHANGED = CM_BASE + 11;
inline constexpr Cardinal CM_TEXTCHANGED = CM_BASE + 18;
inline constexpr Cardinal CM_MOUSEENTER = CM_BASE + 19;
inline constexpr Cardinal CM_MOUSELEAVE = CM_BASE + 20;
inline constexpr Cardinal CM_DESIGNHITTEST = CM_BASE + 28;
// Sent by controls that want them (the framework itself sends the control-list pair and
// the cursor change): a dialog character (WParam key, LParam key data), a focus change
// inside a form (LParam the control), a hit test (LParam the point), a hint about to
// show (LParam a THintInfo*), a control inserted or removed (WParam the control, LParam
// 1 when inserting; the list change before, the control change after).
inline constexpr Cardinal CM_DIALOGCHAR = CM_BASE + 6;
inline constexpr Cardinal CM_FOCUSCHANGED = CM_BASE + 7;
inline constexpr Cardinal CM_HITTEST = CM_BASE + 10;
inline constexpr Cardinal CM_CURSORCHANGED = CM_BASE + 15;
inline constexpr Cardinal CM_SHOWINGCHANGED = CM_BASE + 25;
inline constexpr Cardinal CM_SHOWHINTCHANGED = CM_BASE + 34;
inline constexpr Cardinal CM_PARENTSHOWHINTCHANGED = CM_BASE + 35;
inline constexpr Cardinal CM_CONTROLLISTCHANGE = CM_BASE + 44;
inline constexpr Cardinal CM_HINTSHOW = CM_BASE + 48;
inline constexpr Cardinal CM_CONTROLCHANGE = CM_BASE + 54;
// Notifications a parent reflects to the child window they concern: CN_BASE + the
// window message (WM_COMMAND, WM_NOTIFY, WM_HSCROLL, WM_VSCROLL, WM_CTLCOLOR...).
inline constexpr Cardinal CN_BASE = 0xBC00;
inline constexpr Cardinal CN_COMMAND = CN_BASE + 0x0111;  // + WM_COMMAND
inline constexpr Cardinal CN_NOTIFY = CN_BASE + 0x004E;   // + WM_NOTIFY
inline constexpr Cardinal CN_HSCROLL = CN_BASE + 0x0114;  // + WM_HSCROLL
inline constexpr Cardinal CN_VSCROLL = CN_BASE + 0x0115;  // + WM_VSCROLL

// The window property every framework window carries its component's name in: a global
// atom of the name (none for an unnamed component). Another process finds a control by
// name with EnumChildWindows and GetPropW, and reads the atom with GlobalGetAtomNameW;
// WindowComponentName and FindControlWindow do exactly that.
inline constexpr char16_t kComponentNameProperty[] = u"FwComponentName";
// The component name a window carries (any process's window); empty when it has none.
UnicodeString WindowComponentName(HWND__* window);
// The first window at or below root (depth first) that carries that component name;
// nullptr for none. ASCII letters compare without regard to case, as component names do.
HWND__* FindControlWindow(HWND__* root, std::u16string_view name);

// What a modal form answers (ShowModal) and a button sets on its form. The values are the
// system's dialog-box command identifiers (IDOK ...).
using TModalResult = int;
inline constexpr TModalResult mrNone = 0;
inline constexpr TModalResult mrOk = 1;
inline constexpr TModalResult mrCancel = 2;
inline constexpr TModalResult mrAbort = 3;
inline constexpr TModalResult mrRetry = 4;
inline constexpr TModalResult mrIgnore = 5;
inline constexpr TModalResult mrYes = 6;
inline constexpr TModalResult mrNo = 7;
inline constexpr TModalResult mrClose = 8;
inline constexpr TModalResult mrAll = 12;
inline constexpr TModalResult mrNoToAll = 13;
inline constexpr TModalResult mrYesToAll = 14;

enum class TShiftStateFlag { ssShift, ssAlt, ssCtrl, ssLeft, ssRight, ssMiddle, ssDouble };
using TShiftState = TSet<TShiftStateFlag>;
enum class TMouseButton { mbLeft, mbRight, mbMiddle };
enum class TBorderStyle { bsNone, bsSingle };
// Where a control sits in its parent: stacked along an edge (top, bottom, left, right, in
// the order of the parent's controls, each edge's controls inside the previous ones) or
// filling what the edges leave (client); none and custom keep their own bounds.
enum class TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient, alCustom };
enum class TAlignment { taLeftJustify, taRightJustify, taCenter };
// The edges of its parent a control that is not aligned keeps its distance to when the
// parent's client area changes size: both edges of a side stretch it, one edge moves it
// along, neither keeps it at the same place relative to the middle.
enum class TAnchorKind { akLeft, akTop, akRight, akBottom };
using TAnchors = TSet<TAnchorKind>;
// The reading order and alignment of a control's text: right-to-left mirrors the
// alignment (left becomes right) and reads right to left; the two partial modes do only
// the reading.
enum class TBiDiMode { bdLeftToRight, bdRightToLeft, bdRightToLeftNoAlign, bdRightToLeftReadingOnly };
// csAcceptsControls: other controls may be placed on it; csParentBackground: its
// background is what the parent paints there; csDisplayDragImage: a drag image stays
// visible while dragged over it.
enum class TControlStyleFlag {
  csOpaque,
  csNoDesignVisible,
  csDoubleClicks,
  csCaptureMouse,
  csClickEvents,
  csSetCaption,
  csAcceptsControls,
  csParentBackground,
  csDisplayDragImage
};
using TControlStyle = TSet<TControlStyleFlag>;

// Screen cursor identifiers (TScreen::Cursors). Positive numbers are free for a program's
// own cursors.
using TCursor = int;
inline constexpr TCursor crDefault = 0;
inline constexpr TCursor crArrow = -2;
inline constexpr TCursor crCross = -3;
inline constexpr TCursor crIBeam = -4;
inline constexpr TCursor crSizeNESW = -6;
inline constexpr TCursor crSizeNS = -7;
inline constexpr TCursor crSizeNWSE = -8;
inline constexpr TCursor crSizeWE = -9;
inline constexpr TCursor crUpArrow = -10;
inline constexpr TCursor crHourGlass = -11;
inline constexpr TCursor crDrag = -12;
inline constexpr TCursor crNoDrop = -13;
inline constexpr TCursor crHSplit = -14;
inline constexpr TCursor crVSplit = -15;
inline constexpr TCursor crNo = -18;
inline constexpr TCursor crAppStart = -19;
inline constexpr TCursor crHelp = -20;
inline constexpr TCursor crHandPoint = -21;
inline constexpr TCursor crSizeAll = -22;

using TNotifyEvent = std::function<void(TObject* sender)>;
using TMouseEvent = std::function<void(TObject* sender, TMouseButton button, TShiftState shift, int x, int y)>;
using TMouseMoveEvent = std::function<void(TObject* sender, TShiftState shift, int x, int y)>;
using TMouseWheelEvent =
    std::function<void(TObject* sender, TShiftState shift, int wheelDelta, TPoint mousePos, bool& handled)>;
using TKeyEvent = std::function<void(TObject* sender, Word& key, TShiftState shift)>;
using TKeyPressEvent = std::function<void(TObject* sender, WideChar& key)>;

// Dragging: a control with dmAutomatic starts a drag when the left button goes down on
// it and the pointer then moves a few pixels; BeginDrag starts one by hand.
enum class TDragMode { dmManual, dmAutomatic };
enum class TDragState { dsDragEnter, dsDragLeave, dsDragMove };
using TStartDragEvent = std::function<void(TObject* sender, TObject*& dragObject)>;
using TDragOverEvent =
    std::function<void(TObject* sender, TObject* source, int x, int y, TDragState state, bool& accept)>;
using TDragDropEvent = std::function<void(TObject* sender, TObject* source, int x, int y)>;
using TEndDragEvent = std::function<void(TObject* sender, TObject* target, int x, int y)>;

class TControl;
class THintWindow;
class TPopupMenu;
class TBasicAction;

// Asked before a control shows its context menu: mousePos is in the control's client
// coordinates, (-1, -1) when the keyboard asked; handled true shows no menu.
using TContextPopupEvent = std::function<void(TObject* sender, TPoint mousePos, bool& handled)>;

// What a drag of the control does: carry data to a target (dkDrag), or move the control
// itself into another window that takes docked controls (dkDock).
enum class TDragKind { dkDrag, dkDock };
using TStartDockEvent = std::function<void(TObject* sender, TObject*& dragObject)>;
using TEndDockEvent = std::function<void(TObject* sender, TObject* target, int x, int y)>;
using TDockOverEvent =
    std::function<void(TObject* sender, TControl* source, int x, int y, TDragState state, bool& accept)>;
using TDockDropEvent = std::function<void(TObject* sender, TControl* source, int x, int y)>;
using TUnDockEvent = std::function<void(TObject* sender, TControl* client, TWinControl* newTarget, bool& allow)>;

// How the input method editor of a language with many characters behaves while a control
// has the focus: turned off for it (imDisable), closed, opened, left as it is, or opened
// in one conversion mode (half- or full-width alphanumerics, hiragana, katakana, Chinese,
// hangul).
enum class TImeMode {
  imDisable,
  imClose,
  imOpen,
  imDontCare,
  imSAlpha,
  imAlpha,
  imHira,
  imSKata,
  imKata,
  imChinese,
  imSHanguel,
  imHanguel
};

// What a hint about to show will look like; CM_HINTSHOW lets the control (and, when it
// asks, its parent) change it.
struct THintInfo {
  TControl* HintControl = nullptr;
  std::function<THintWindow*(TComponent* owner)> HintWindowClass;
  TPoint HintPos;
  int HintMaxWidth = 0;
  TColor HintColor = clInfoBk;
  TRect CursorRect;
  TPoint CursorPos;
  UnicodeString HintStr;
};

// The shift state of the keyboard and mouse buttons right now.
TShiftState KeyboardShiftState();
// The shift state a mouse message's WParam carries (MK_... flags).
TShiftState MouseShiftState(NativeUInt keys);

// The smallest and largest size a control may take (0: no limit). Every change applies
// them to the control's current size at once.
class TSizeConstraints {
 public:
  int MinWidth() const { return minWidth_; }
  int MinHeight() const { return minHeight_; }
  int MaxWidth() const { return maxWidth_; }
  int MaxHeight() const { return maxHeight_; }
  // A limit that contradicts its partner moves the partner along.
  void SetMinWidth(int value);
  void SetMinHeight(int value);
  void SetMaxWidth(int value);
  void SetMaxHeight(int value);
  // The size within the limits.
  int ConstrainWidth(int width) const;
  int ConstrainHeight(int height) const;

 private:
  friend class TControl;
  void Changed() {
    if (onChange_) onChange_();
  }
  int minWidth_ = 0, minHeight_ = 0, maxWidth_ = 0, maxHeight_ = 0;
  std::function<void()> onChange_;
};

class TControl : public TComponent {
  friend class TWinControl;

 public:
  explicit TControl(TComponent* owner);
  ~TControl() override;

  TWinControl* Parent() const { return parent_; }
  virtual void SetParent(TWinControl* parent);
  // Raises for a parent that is the control itself or one inside it: each would hold the other.
  void CheckParent(const TWinControl* parent) const;
  // In form streams a control is its parent window's child (ControlStreaming.cpp).
  bool HasParent() const override;
  TComponent* GetParentComponent() const override;
  void SetParentComponent(TComponent* parent) override;

  int Left() const { return left_; }
  int Top() const { return top_; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  virtual void SetBounds(int left, int top, int width, int height);
  void SetLeft(int v) { SetBounds(v, top_, width_, height_); }
  void SetTop(int v) { SetBounds(left_, v, width_, height_); }
  void SetWidth(int v) { SetBounds(left_, top_, v, height_); }
  void SetHeight(int v) { SetBounds(left_, top_, width_, v); }
  TRect BoundsRect() const { return Bounds(left_, top_, width_, height_); }
  TAlign Align() const { return align_; }
  // The parent arranges its aligned controls again at once.
  void SetAlign(TAlign value);
  // Initially left and top. The distances count from where the control is placed now.
  TAnchors Anchors() const { return anchors_; }
  void SetAnchors(TAnchors value);
  virtual TRect ClientRect();
  int ClientWidth() { return ClientRect().Width(); }
  int ClientHeight() { return ClientRect().Height(); }
  virtual TPoint ClientToScreen(TPoint p);
  virtual TPoint ScreenToClient(TPoint p);

  bool Visible() const { return visible_; }
  virtual void SetVisible(bool value);
  void Show() { SetVisible(true); }
  void Hide() { SetVisible(false); }
  // Visible and every parent visible (and, for windows, shown).
  virtual bool Showing() const;
  bool Enabled() const { return enabled_; }
  virtual void SetEnabled(bool value);

  TFont& Font() { return font_; }
  void SetFont(const TFont& font) { font_.Assign(font); }
  bool ParentFont() const { return parentFont_; }
  void SetParentFont(bool value);
  TColor Color() const { return color_; }
  void SetColor(TColor color);
  bool ParentColor() const { return parentColor_; }
  void SetParentColor(bool value);
  // With ParentBiDiMode (the default) the control follows its parent's BiDiMode.
  TBiDiMode BiDiMode() const;
  void SetBiDiMode(TBiDiMode value);
  bool ParentBiDiMode() const { return parentBiDiMode_; }
  void SetParentBiDiMode(bool value);
  bool UseRightToLeftAlignment() const { return BiDiMode() == TBiDiMode::bdRightToLeft; }
  bool UseRightToLeftReading() const { return BiDiMode() != TBiDiMode::bdLeftToRight; }
  // Text-drawing flags adjusted to the control's reading order: a mirrored alignment
  // swaps left and right (centred stays), right-to-left reading adds its flag.
  unsigned DrawTextBiDiModeFlags(unsigned flags) const;
  TCursor Cursor() const { return cursor_; }
  void SetCursor(TCursor cursor);
  UnicodeString Hint;
  // Whether the control shows its Hint when the pointer rests on it. With ParentShowHint
  // (the default) the control takes its parent's value and follows it; setting ShowHint
  // turns ParentShowHint off. A change is announced to the control (CM_SHOWHINTCHANGED)
  // and from a windowed control to its children (CM_PARENTSHOWHINTCHANGED).
  bool ShowHint() const { return showHint_; }
  void SetShowHint(bool value);
  bool ParentShowHint() const { return parentShowHint_; }
  void SetParentShowHint(bool value);
  bool ShowsHint() const;
  TControlStyle ControlStyle;
  TSizeConstraints& Constraints() { return constraints_; }

  // The menu shown on a context-menu request (right click, Shift+F10, the menu key) after
  // OnContextPopup; a control without one leaves the request to its parent.
  TPopupMenu* PopupMenu() const { return popupMenu_; }
  void SetPopupMenu(TPopupMenu* value);
  TContextPopupEvent OnContextPopup;

  // The action the control follows: its caption becomes the control's text, and its
  // enabled, visible and hint state the control's; a click executes it unless OnClick
  // is assigned.
  TBasicAction* Action() const { return action_; }
  void SetAction(TBasicAction* value);

  // Caption or text (windows keep it in the window).
  virtual UnicodeString Text();
  virtual void SetText(const UnicodeString& text);

  virtual void Invalidate();
  virtual void InvalidateRect(const TRect& rect);
  // Paints what is invalid now.
  virtual void Update();
  void Repaint() { Invalidate(); Update(); }

  // Sends the message straight to this control's WndProc and answers its Result.
  NativeInt Perform(Cardinal msg, NativeUInt wParam = 0, NativeInt lParam = 0);
  // Turns the message into the matching virtual handler.
  virtual void WndProc(TMessage& message);
  // Messages without a handler of their own; TControl: nothing.
  virtual void DefaultHandler(TMessage& message);

  bool MouseCapture() const;
  void SetMouseCapture(bool value);

  // Where this control's pixels lie in the window that holds them (its own window, or
  // the parent's for a graphic control).
  virtual HWND__* PaintWindow() const;
  virtual TPoint PaintOrigin() const;

  TNotifyEvent OnClick;
  TNotifyEvent OnDblClick;
  TNotifyEvent OnMouseEnter;
  TNotifyEvent OnMouseLeave;
  TNotifyEvent OnResize;
  TMouseEvent OnMouseDown;
  TMouseEvent OnMouseUp;
  TMouseMoveEvent OnMouseMove;
  TMouseWheelEvent OnMouseWheel;

  TDragMode DragMode = TDragMode::dmManual;
  TCursor DragCursor = crDrag;
  TStartDragEvent OnStartDrag;
  TDragOverEvent OnDragOver;
  TDragDropEvent OnDragDrop;
  TEndDragEvent OnEndDrag;
  // Starts dragging this control: at once, or (immediate false) once the pointer has
  // moved threshold pixels (-1: the system's drag distance) with the left button held.
  // The drag follows the pointer over every framework control of the thread, which is
  // asked (DragOver) whether it takes the drop; the button's release drops, Esc or a
  // lost capture cancels. One drag at a time.
  void BeginDrag(bool immediate, int threshold = -1);
  // Ends the running drag of this control: dropping where the pointer is, or cancelled.
  void EndDrag(bool drop);
  void CancelDrag() { EndDrag(false); }
  bool Dragging() const;
  // The image shown under the pointer while this control is dragged; none by default.
  virtual TDragImageList* GetDragImages() { return nullptr; }

  // With dkDock a drag moves the control into the dock site (a window with DockSite)
  // under the pointer: OnStartDock at the start, the site's OnDockOver while over it, the
  // old host's OnUnDock, then the site's OnDockDrop once the control is in it, and
  // OnEndDock (target none when nothing took it).
  TDragKind DragKind = TDragKind::dkDrag;
  TStartDockEvent OnStartDock;
  TEndDockEvent OnEndDock;
  // Puts the control into a dock site at once, as a dock drop at (x, y) of the site
  // would; answers false when the old host refused to let it go.
  bool ManualDock(TWinControl* newDockSite, int x = 0, int y = 0);
  // The window the control is docked in (its parent when that is a dock site), or none.
  TWinControl* HostDockSite() const;

 protected:
  friend class TBasicAction;
  virtual void DoStartDock(TObject*& dragObject);
  virtual void DoEndDock(TObject* target, int x, int y);
  // Follows the action's properties (checkDefaults: only where the control has none yet).
  virtual void ActionChange(TBasicAction* sender, bool checkDefaults);
  // Raises OnContextPopup.
  virtual void DoContextPopup(TPoint mousePos, bool& handled);
  // A context-menu request (LParam the screen point, -1/-1 from the keyboard): the
  // event, then the popup menu; m.Result 1 when one of them took it.
  virtual void WMContextMenu(TMessage& m);
  void Notification(TComponent* component, TOperation operation) override;
  friend struct DragAccess;
  // The drag's start (raises OnStartDrag; a drag cancelled here never shows), a drag
  // over this control (raises OnDragOver: accept starts true when it is assigned, else
  // false), a drop on it (OnDragDrop), and the end of this control's drag (OnEndDrag;
  // target none when cancelled or not taken).
  virtual void DoStartDrag(TObject*& dragObject);
  virtual void DragOver(TObject* source, int x, int y, TDragState state, bool& accept);
  virtual void DragDrop(TObject* source, int x, int y);
  virtual void DoEndDrag(TObject* target, int x, int y);

  // Each raises the matching event.
  virtual void MouseDown(TMouseButton button, TShiftState shift, int x, int y);
  virtual void MouseMove(TShiftState shift, int x, int y);
  virtual void MouseUp(TMouseButton button, TShiftState shift, int x, int y);
  virtual void Click();
  virtual void DblClick();
  virtual void Resize();
  // Answers whether the wheel turn was handled; raises OnMouseWheel.
  virtual bool DoMouseWheel(TShiftState shift, int wheelDelta, TPoint mousePos);

  virtual void WMLButtonDown(TMessage& m);
  virtual void WMLButtonUp(TMessage& m);
  virtual void WMLButtonDblClk(TMessage& m);
  virtual void WMRButtonDown(TMessage& m);
  virtual void WMRButtonUp(TMessage& m);
  virtual void WMRButtonDblClk(TMessage& m);
  virtual void WMMButtonDown(TMessage& m);
  virtual void WMMButtonUp(TMessage& m);
  virtual void WMMButtonDblClk(TMessage& m);
  virtual void WMMouseMove(TMessage& m);
  virtual void WMMouseWheel(TMessage& m);
  virtual void CMMouseEnter(TMessage& m);
  virtual void CMMouseLeave(TMessage& m);
  virtual void CMFontChanged(TMessage& m);
  virtual void CMColorChanged(TMessage& m);
  virtual void CMEnabledChanged(TMessage& m);
  virtual void CMVisibleChanged(TMessage& m);
  virtual void CMTextChanged(TMessage& m);
  virtual void CMParentFontChanged(TMessage& m);
  virtual void CMParentColorChanged(TMessage& m);
  virtual void CMShowHintChanged(TMessage& m);
  virtual void CMParentShowHintChanged(TMessage& m);
  virtual void CMDesignHitTest(TMessage& m);
  // Whether a point (LParam, client coordinates) is the control's own: HTCLIENT
  // everywhere within its bounds by default, 0 for none.
  virtual void CMHitTest(TMessage& m);


  TWinControl* parent_ = nullptr;
  int left_ = 0;
  int top_ = 0;
  int width_ = 0;
  int height_ = 0;
  UnicodeString text_;

 private:
  void MouseButton(TMessage& m, TMouseButton button, bool down, bool dbl);

  bool visible_ = true;
  bool enabled_ = true;
  bool parentFont_ = true;
  bool parentColor_ = false;
  bool showHint_ = false;
  bool parentShowHint_ = true;
  bool parentBiDiMode_ = true;
  // Where the control sits is valid for a parent client area of this size (-1: unknown).
  void UpdateAnchorRules();
  void ApplyAnchors();
  TAnchors anchors_ = {TAnchorKind::akLeft, TAnchorKind::akTop};
  int anchorParentWidth_ = -1;
  int anchorParentHeight_ = -1;
  TPopupMenu* popupMenu_ = nullptr;
  TBasicAction* action_ = nullptr;
  TSizeConstraints constraints_;
  TBiDiMode biDiMode_ = TBiDiMode::bdLeftToRight;
  bool inheritingFont_ = false;
  bool clicked_ = false;
  TAlign align_ = TAlign::alNone;
  TColor color_ = clBtnFace;
  TCursor cursor_ = crDefault;
  TFont font_;
};

// What a window is made of; CreateParams fills it before the window is created.
struct TCreateParams {
  UnicodeString Caption;
  Cardinal Style = 0;
  Cardinal ExStyle = 0;
  int X = 0;
  int Y = 0;
  int Width = 0;
  int Height = 0;
  HWND__* WndParent = nullptr;
  Cardinal ClassStyle = 0;
  // The framework's class name; with BaseClassName set the class is made from that
  // system class (EDIT ...) and messages without a handler go to its procedure.
  UnicodeString WinClassName;
  UnicodeString BaseClassName;
};

class TWinControl : public TControl {
 public:
  explicit TWinControl(TComponent* owner);
  ~TWinControl() override;
  // The controls it holds that the form being written owns (ControlStreaming.cpp).
  void GetChildren(const TGetChildProc& proc, TComponent* root) override;
  // Puts child at place order among the children GetChildren gives (those the child's
  // owner owns): the controls' order, in which they are written, aligned and painted. No
  // window is made again; the windows stack by the tab order as before.
  void SetChildOrder(TComponent* child, int order) override;

  // The window handle, made on first use (with the parent's first).
  HWND__* Handle();
  bool HandleAllocated() const { return handle_ != nullptr; }
  void HandleNeeded() { Handle(); }
  // Destroys the window; it is made again on the next use. Recreate makes it at once
  // when there was one.
  void DestroyHandle();
  void RecreateWnd();
  // A foreign window to hold this parentless control as a child (tests, hosts).
  HWND__* ParentWindow() const { return parentWindow_; }
  void SetParentWindow(HWND__* window);

  int ControlCount() const { return static_cast<int>(controls_.size()); }
  TControl* Controls(int index) const { return controls_.at(static_cast<size_t>(index)); }

  void SetParent(TWinControl* parent) override;
  void SetBounds(int left, int top, int width, int height) override;
  TRect ClientRect() override;
  TPoint ClientToScreen(TPoint p) override;
  TPoint ScreenToClient(TPoint p) override;
  bool Showing() const override;
  void SetVisible(bool value) override;
  UnicodeString Text() override;
  void SetText(const UnicodeString& text) override;
  void Invalidate() override;
  void InvalidateRect(const TRect& rect) override;
  void Update() override;

  bool TabStop = false;
  // The place among its parent's windowed children that Tab and Shift+Tab go through
  // (0 first); initially the order they were put in. Setting it moves the others along
  // (a value out of range puts it last); the windows follow in their stacking order,
  // which the dialog keys go by.
  int TabOrder() const;
  void SetTabOrder(int value);
  // Once a read is done, the children take the tab orders the stream gave them (each was
  // set while its later siblings were still missing).
  void Loaded() override;
  bool Focused();

  // The input method editor's state while the control has the focus; ImeName names the
  // input method (its keyboard layout's description) to switch to then; empty keeps the
  // current one. Both apply at once to a focused control and are undone when it loses
  // the focus.
  TImeMode ImeMode() const { return imeMode_; }
  void SetImeMode(TImeMode value);
  const UnicodeString& ImeName() const { return imeName_; }
  void SetImeName(const UnicodeString& value);

  // Whether other controls may be docked in it (TControl::DragKind).
  bool DockSite = false;
  TDockOverEvent OnDockOver;
  TDockDropEvent OnDockDrop;
  TUnDockEvent OnUnDock;
  // The docked controls (children that came in through docking), in docking order.
  int DockClientCount() const { return static_cast<int>(dockClients_.size()); }
  TControl* DockClients(int index) const { return dockClients_.at(static_cast<size_t>(index)); }
  virtual bool CanFocus();
  virtual void SetFocus();

  // The brush in the control's colour (edit and static backgrounds).
  TBrush& Brush() { return brush_; }

  // The window carries the new name at once (kComponentNameProperty).
  void SetName(const UnicodeString& newName) override;

  void DefaultHandler(TMessage& message) override;
  void WndProc(TMessage& message) override;
  // Handles a message as this control's own: mouse messages are not passed on to the
  // graphic child under the pointer (for children that hand their input to the parent).
  void DispatchToSelf(TMessage& message);

  TNotifyEvent OnEnter;
  TNotifyEvent OnExit;
  TKeyEvent OnKeyDown;
  TKeyEvent OnKeyUp;
  TKeyPressEvent OnKeyPress;

 protected:
  friend class TControl;
  virtual void CreateParams(TCreateParams& params);
  // Makes the window from CreateParams; descendants add what needs the window.
  virtual void CreateWnd();
  virtual void DestroyWnd();
  // The window is gone (destroyed by us or with its parent); release what belonged to it.
  virtual void WindowDestroyed();

  virtual void KeyDown(Word& key, TShiftState shift);
  virtual void KeyUp(Word& key, TShiftState shift);
  virtual void KeyPress(WideChar& key);
  virtual void DoEnter();
  virtual void DoExit();
  // Paints the graphic children that meet the canvas's clip box.
  void PaintControls(TCanvas& canvas);
  // Puts the aligned children where their TAlign says, within the client area as
  // AdjustClientRect narrows it.
  virtual void AlignControls();
  // The part of the client area that aligned children share (a panel leaves its border
  // and bevels out, a page control its tabs); the base leaves it as it is.
  virtual void AdjustClientRect(TRect& rect);

  virtual void WMPaint(TMessage& m);
  virtual void WMEraseBkgnd(TMessage& m);
  virtual void WMNCPaint(TMessage& m);
  virtual void WMNCHitTest(TMessage& m);
  virtual void WMSize(TMessage& m);
  virtual void WMWindowPosChanged(TMessage& m);
  virtual void WMSetFocus(TMessage& m);
  virtual void WMKillFocus(TMessage& m);
  virtual void WMKeyDown(TMessage& m);
  virtual void WMKeyUp(TMessage& m);
  virtual void WMChar(TMessage& m);
  virtual void WMGetDlgCode(TMessage& m);
  virtual void WMHScroll(TMessage& m);
  virtual void WMVScroll(TMessage& m);
  virtual void WMSetCursor(TMessage& m);
  virtual void WMActivateApp(TMessage& m);
  virtual void WMMouseActivate(TMessage& m);
  virtual void WMThemeChanged(TMessage& m);
  virtual void WMTimer(TMessage& m);
  virtual void WMMouseLeave(TMessage& m);
  virtual void WMCaptureChanged(TMessage& m);
  virtual void WMCommand(TMessage& m);
  virtual void WMNotify(TMessage& m);
  virtual void WMCtlColor(TMessage& m);
  void WMContextMenu(TMessage& m) override;
  // Applies ImeMode and ImeName (on focus) and undoes them (when the focus goes).
  void SetIme();
  void ResetIme();
  // A docked control over this site (accept starts true; OnDockOver may refuse), dropped
  // into it (after it became a child: OnDockDrop), and leaving it (OnUnDock may refuse).
  virtual void DockOver(TControl* source, int x, int y, TDragState state, bool& accept);
  virtual void DockDrop(TControl* source, int x, int y);
  virtual bool DoUnDock(TWinControl* newTarget, TControl* client);
  virtual void CNCommand(TMessage& m);
  // A notification (WM_NOTIFY) of this control's window, reflected by its parent; the
  // answer goes in m.Result.
  virtual void CNNotify(TMessage& m);
  virtual void CNCtlColor(TMessage& m);
  void CMFontChanged(TMessage& m) override;
  void CMColorChanged(TMessage& m) override;
  void CMShowHintChanged(TMessage& m) override;
  void CMEnabledChanged(TMessage& m) override;


 public:
  HWND__* PaintWindow() const override { return handle_; }
  TPoint PaintOrigin() const override { return {}; }

 private:
  friend struct WindowProcAccess;
  friend struct DragAccess;
  void InsertControl(TControl* control);
  void RemoveControl(TControl* control);
  bool RouteToGraphicChild(TMessage& m);

 public:
  // The topmost visible window-less child that takes the client point p as its own,
  // disabled ones included; nullptr when none does.
  TControl* GraphicControlAt(TPoint p);

 private:
  HWND__* handle_ = nullptr;
  HWND__* parentWindow_ = nullptr;
  std::vector<TControl*> controls_;
  std::vector<TControl*> dockClients_;
  std::vector<TWinControl*> tabList_;
  int loadedTabOrder_ = -1;  // the tab order read while loading, until the parent's Loaded
  // Stacks the children's windows in tab order.
  void ApplyTabOrder();
  TImeMode imeMode_ = TImeMode::imDontCare;
  UnicodeString imeName_;
  bool imeApplied_ = false;
  void* savedImeContext_ = nullptr;  // the context taken away by imDisable
  void* savedKeyboardLayout_ = nullptr;  // the layout before ImeName switched it
  TBrush brush_;
  bool mouseInside_ = false;
  bool destroying_ = false;
  bool aligning_ = false;
  bool creatingWnd_ = false;  // the client area is not final yet
  TControl* mouseControl_ = nullptr;  // graphic child under the pointer
  TControl* captureControl_ = nullptr;  // graphic child holding the mouse
};

class TControlCanvas;

// A windowed control that paints itself: Paint draws on Canvas (the paint DC during
// WM_PAINT). PaintTo paints into any device context, which is how tests check pixels.
class TCustomControl : public TWinControl {
 public:
  explicit TCustomControl(TComponent* owner);
  ~TCustomControl() override;
  TCanvas& Canvas();
  void PaintTo(HDC__* dc, int x = 0, int y = 0);

 protected:
  virtual void Paint() {}
  void WMPaint(TMessage& m) override;
  void WindowDestroyed() override;

 private:
  void PaintWith(HDC__* dc);
  std::unique_ptr<TControlCanvas> canvas_;
};

// A control without a window: its parent paints it (Paint on Canvas, whose origin is
// the control's top-left corner) and routes the mouse to it.
class TGraphicControl : public TControl {
 public:
  explicit TGraphicControl(TComponent* owner);
  ~TGraphicControl() override;
  TCanvas& Canvas();

 protected:
  friend class TWinControl;
  virtual void Paint() {}

 private:
  std::unique_ptr<TControlCanvas> canvas_;
};

// The canvas of a control: outside WM_PAINT it draws through a DC of the control's
// window (clipped to a graphic control's bounds), released when the window goes.
class TControlCanvas : public TCanvas {
 public:
  explicit TControlCanvas(TControl* control) : control_(control) {}
  ~TControlCanvas() override;
  void FreeHandle();
  TControl* Control() const { return control_; }

 protected:
  void CreateHandle() override;

 private:
  TControl* control_;
  HWND__* window_ = nullptr;
  HDC__* ownDc_ = nullptr;
};

// The hint window showing a control's hint now, or nullptr; CancelHint hides it and
// forgets the control the pointer rests on.
THintWindow* ShownHintWindow();
void CancelHint();

// Sends a message to every control below root (depth first, graphic ones included, root
// itself not); with untilAnswered it stops at the first that answers other than 0, and
// answers that.
NativeInt BroadcastToControls(TWinControl* root, Cardinal msg, NativeUInt wParam, NativeInt lParam,
                              bool untilAnswered);

// The form (top-level control) that holds the control, or nullptr.
TWinControl* GetParentForm(TControl* control);
// The framework control of a window of this process, or nullptr for any other window.
TWinControl* FindControl(HWND__* window);

// A drag (or dock) of some control is running.
bool DragInProgress();

}  // namespace fw
