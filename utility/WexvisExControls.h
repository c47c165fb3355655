// The extension layer over the framework's controls that every visual component of the
// library derives from. The framework's component messages and a few window messages
// become overridable operations whose default hands the message on to the framework;
// every control tracks whether the mouse is over it, fires OnMouseEnter/OnMouseLeave
// once each, has a hint colour of its own and tells OnParentColorChange. Windowed
// members also report moves, sizes and focus, offer a hook for erasing the background,
// let the dialog codes be changed as a set, and can draw a flat two-pixel frame
// (DotNetHighlighting).
//
// One design over three framework bases: TWexvisExControl<Base> holds what all share,
// TWexvisExWinControl<Base> adds the windowed extras. The members are instantiated in
// WexvisExControls.cpp for TGraphicControl, TCustomControl and TCustomListBox. Windows
// only.
#pragma once

#include <functional>

#include "framework/vcl/Controls.h"
#include "utility/WexvisTypes.h"

namespace wexvis {

using fw::Cardinal;
using fw::NativeInt;
using fw::NativeUInt;
using fw::TMessage;

// Dialog codes as a set (WM_GETDLGCODE); dcNative: leave the platform's answer as is.
enum class TDlgCode { dcWantAllKeys, dcWantArrows, dcWantChars, dcButton, dcHasSetSel, dcWantTab, dcNative };
using TDlgCodes = fw::TSet<TDlgCode>;

// The DLGC_... bits and the set, both ways (dcNative has no bit).
TDlgCodes DlgCodesFromBits(unsigned bits);
unsigned DlgCodesToBits(TDlgCodes codes);
// The shift state in a dialog character's key data (Alt 0x20000000, Ctrl 0x10000000,
// Shift 0x08000000) and back.
fw::TShiftState KeyDataToShiftState(NativeInt keyData);
NativeInt ShiftStateToKeyData(fw::TShiftState shift);

// The message the library's controls answer with 1 when their class implements the
// design-time information interface; none does.
inline constexpr Cardinal WM_WEXVIS_ABOUTINTF = 0xB7D0;

template <class Base>
class TWexvisExControl : public Base {
 public:
  explicit TWexvisExControl(fw::TComponent* owner);

  // clDefault: the parent's hint colour; clNone: the application's; else this colour.
  TColor HintColor() const { return hintColor_; }
  void SetHintColor(TColor value) { hintColor_ = value; }
  bool MouseOver() const { return mouseOver_; }
  // The hint window class for this control's hints; none: the application's.
  std::function<fw::THintWindow*(fw::TComponent*)> HintWindowClass;
  // Design-time information; not stored and inert without a form designer.
  UnicodeString AboutWexvis;

  fw::TNotifyEvent OnParentColorChange;

  void WndProc(TMessage& message) override;

 protected:
  // Hands the message being handled to the framework's handling; every default below
  // does this and nothing else unless said otherwise.
  void InheritedMessage();
  NativeInt MessageResult() const;

  virtual void TextChanged();
  virtual bool WantKey(int key, fw::TShiftState shift);
  virtual bool HitTest(int x, int y);
  virtual void FocusChanged(fw::TWinControl* control);
  virtual void VisibleChanged();
  virtual void EnabledChanged();
  virtual void ColorChanged();
  virtual void FontChanged();
  virtual void ParentFontChanged();
  // Then fires OnParentColorChange.
  virtual void ParentColorChanged();
  virtual void ParentShowHintChanged();
  // Puts the hint colour (and the hint window class when one is set) into the hint;
  // true keeps the hint from showing.
  virtual bool HintShow(fw::THintInfo& hintInfo);
  // Sets the mouse-over flag and fires OnMouseEnter (once), then the message.
  virtual void MouseEnter(fw::TControl* control);
  // Clears the flag, the message, then fires OnMouseLeave (once).
  virtual void MouseLeave(fw::TControl* control);

  TMessage* message_ = nullptr;

 private:
  TColor hintColor_ = fw::clDefault;
  bool mouseOver_ = false;
};

template <class Base>
class TWexvisExWinControl : public TWexvisExControl<Base> {
 public:
  explicit TWexvisExWinControl(fw::TComponent* owner) : TWexvisExControl<Base>(owner) {}

  bool DotNetHighlighting() const { return dotNetHighlighting_; }
  void SetDotNetHighlighting(bool value);

  void WndProc(TMessage& message) override;

 protected:
  // After WM_MOVE and WM_SIZE; nothing by default.
  virtual void BoundsChanged();
  virtual void FocusSet(HWND__* previous);
  virtual void FocusKilled(HWND__* next);
  // WM_ERASEBKGND on a canvas over the message's context (saved and restored around the
  // call); the answer becomes the message's result. Only an override is called: the
  // default lets the framework erase.
  virtual bool DoEraseBackground(fw::TCanvas& canvas, NativeInt param);
  // The platform's dialog codes as a set with dcNative; removing dcNative makes the set
  // the answer.
  virtual void GetDlgCode(TDlgCodes& code);
  virtual void CursorChanged();
  virtual void ShowingChanged();
  virtual void ShowHintChanged();
  virtual void ControlsListChanging(fw::TControl* control, bool inserting);
  virtual void ControlsListChanged(fw::TControl* control, bool inserting);
  // Draws the flat frame (DotNetHighlighting) on the window's frame.
  void DrawDotNetFrame();

 private:
  bool dotNetHighlighting_ = false;
  bool eraseNotOverridden_ = false;
};

class TWexvisExGraphicControl : public TWexvisExControl<fw::TGraphicControl> {
 public:
  using TWexvisExControl<fw::TGraphicControl>::TWexvisExControl;
};

class TWexvisExCustomControl : public TWexvisExWinControl<fw::TCustomControl> {
 public:
  using TWexvisExWinControl<fw::TCustomControl>::TWexvisExWinControl;
};

extern template class TWexvisExControl<fw::TGraphicControl>;
extern template class TWexvisExControl<fw::TCustomControl>;
extern template class TWexvisExWinControl<fw::TCustomControl>;

}  // namespace wexvis
