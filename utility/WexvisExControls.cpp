/*
 * Turns the messages a control receives into calls of overridable methods, and draws a flat frame
 * on windowed controls. WndProc keeps the message in message_ while it is being handled; where a
 * method's default passes it on through InheritedMessage, an override that omits the call keeps it
 * from the framework. The windowed layer takes its own messages first and gives the rest to the
 * shared layer, which gives what it does not handle to the framework. Focus, mouse and border
 * messages end in DrawDotNetFrame, after their ordinary handling.
 */
#include "utility/WexvisExControls.h"

#include "framework/vcl/Win.h"

#include <utility>

#include "framework/vcl/Application.h"
#include "utility/WexvisExStdCtrls.h"

namespace wexvis {

using namespace fw;

namespace {

struct DlgCodeBit {
  TDlgCode code;
  unsigned bit;
};
// Both conversions walk this table, so a new code with a bit needs a row here. Platform bits
// without a row are lost on the way into the set and do not come back.
constexpr DlgCodeBit kDlgCodeBits[] = {
    {TDlgCode::dcWantAllKeys, DLGC_WANTALLKEYS}, {TDlgCode::dcWantArrows, DLGC_WANTARROWS},
    {TDlgCode::dcWantChars, DLGC_WANTCHARS},     {TDlgCode::dcButton, DLGC_BUTTON},
    {TDlgCode::dcHasSetSel, DLGC_HASSETSEL},     {TDlgCode::dcWantTab, DLGC_WANTTAB},
};

constexpr NativeInt kAltKeyData = 0x20000000;
constexpr NativeInt kCtrlKeyData = 0x10000000;
constexpr NativeInt kShiftKeyData = 0x08000000;

// The message being handled, for the operations' defaults; restored when handlers nest.
class CurrentMessage {
 public:
  // Holds a pointer, not a copy, so a Result set by the framework shows in the caller's message.
  // If a handler causes another message to the same control, the destructor puts the outer one
  // back, also when an exception passes, and a later InheritedMessage still hands on the right
  // message.
  CurrentMessage(TMessage*& slot, TMessage& m) : slot_(slot), saved_(slot) { slot = &m; }
  ~CurrentMessage() { slot_ = saved_; }

 private:
  TMessage*& slot_;
  TMessage* saved_;
};

}  // namespace

TDlgCodes DlgCodesFromBits(unsigned bits) {
  TDlgCodes codes;
  for (const DlgCodeBit& b : kDlgCodeBits)
    if (bits & b.bit) codes.Include(b.code);
  return codes;
}

unsigned DlgCodesToBits(TDlgCodes codes) {
  unsigned bits = 0;
  for (const DlgCodeBit& b : kDlgCodeBits)
    if (codes.Contains(b.code)) bits |= b.bit;
  return bits;
}

// Tests three flags and ignores the other bits: 0x28000000 gives ssAlt and ssShift. Turning the
// set back into key data therefore restores only these flags.
TShiftState KeyDataToShiftState(NativeInt keyData) {
  TShiftState s;
  if (keyData & kAltKeyData) s.Include(TShiftStateFlag::ssAlt);
  if (keyData & kCtrlKeyData) s.Include(TShiftStateFlag::ssCtrl);
  if (keyData & kShiftKeyData) s.Include(TShiftStateFlag::ssShift);
  return s;
}

NativeInt ShiftStateToKeyData(TShiftState shift) {
  NativeInt d = 0;
  if (shift.Contains(TShiftStateFlag::ssAlt)) d |= kAltKeyData;
  if (shift.Contains(TShiftStateFlag::ssCtrl)) d |= kCtrlKeyData;
  if (shift.Contains(TShiftStateFlag::ssShift)) d |= kShiftKeyData;
  return d;
}

// ---- TWexvisExControl --------------------------------------------------------------

template <class Base>
TWexvisExControl<Base>::TWexvisExControl(TComponent* owner) : Base(owner) {}

// Calls the framework's WndProc by its qualified name; a virtual call would come back to this
// class's WndProc and loop. Does nothing when no message is being handled.
template <class Base>
void TWexvisExControl<Base>::InheritedMessage() {
  if (message_) Base::WndProc(*message_);
}

template <class Base>
NativeInt TWexvisExControl<Base>::MessageResult() const {
  return message_ ? message_->Result : 0;
}

template <class Base>
void TWexvisExControl<Base>::WndProc(TMessage& m) {
  CurrentMessage current(message_, m);
  switch (m.Msg) {
    case CM_TEXTCHANGED: TextChanged(); return;
    case CM_DIALOGCHAR: {
      bool wanted = WantKey(static_cast<int>(m.WParam), KeyDataToShiftState(m.LParam));
      m.Result = wanted ? 1 : 0;
      return;
    }
    case CM_HITTEST: {
      // The coordinates are signed 16-bit halves of LParam; without the cast to short, 0xFFFF
      // would arrive as 65535 instead of -1.
      bool hit = HitTest(static_cast<short>(LOWORD(m.LParam)), static_cast<short>(HIWORD(m.LParam)));
      m.Result = hit ? 1 : 0;
      return;
    }
    case CM_FOCUSCHANGED: FocusChanged(reinterpret_cast<TWinControl*>(m.LParam)); return;
    case CM_VISIBLECHANGED: VisibleChanged(); return;
    case CM_ENABLEDCHANGED: EnabledChanged(); return;
    case CM_COLORCHANGED: ColorChanged(); return;
    case CM_FONTCHANGED: FontChanged(); return;
    case CM_PARENTFONTCHANGED: ParentFontChanged(); return;
    case CM_PARENTCOLORCHANGED: ParentColorChanged(); return;
    case CM_PARENTSHOWHINTCHANGED: ParentShowHintChanged(); return;
    case CM_HINTSHOW: {
      auto* info = reinterpret_cast<THintInfo*>(m.LParam);
      if (!info) return;
      m.Result = HintShow(*info) ? 1 : 0;
      return;
    }
    case CM_MOUSEENTER: MouseEnter(this); return;
    case CM_MOUSELEAVE: MouseLeave(this); return;
    case WM_WEXVIS_ABOUTINTF: m.Result = 0; return;
    default: Base::WndProc(m); return;
  }
}

template <class Base>
void TWexvisExControl<Base>::TextChanged() { InheritedMessage(); }

template <class Base>
bool TWexvisExControl<Base>::WantKey(int, TShiftState) {
  InheritedMessage();
  return this->MessageResult() != 0;
}

template <class Base>
bool TWexvisExControl<Base>::HitTest(int, int) {
  InheritedMessage();
  return this->MessageResult() != 0;
}

template <class Base>
void TWexvisExControl<Base>::FocusChanged(TWinControl*) { InheritedMessage(); }
template <class Base>
void TWexvisExControl<Base>::VisibleChanged() { InheritedMessage(); }
template <class Base>
void TWexvisExControl<Base>::EnabledChanged() { InheritedMessage(); }
template <class Base>
void TWexvisExControl<Base>::ColorChanged() { InheritedMessage(); }
template <class Base>
void TWexvisExControl<Base>::FontChanged() { InheritedMessage(); }
template <class Base>
void TWexvisExControl<Base>::ParentFontChanged() { InheritedMessage(); }

template <class Base>
void TWexvisExControl<Base>::ParentColorChanged() {
  InheritedMessage();
  if (OnParentColorChange) OnParentColorChange(this);
}

template <class Base>
void TWexvisExControl<Base>::ParentShowHintChanged() { InheritedMessage(); }

template <class Base>
bool TWexvisExControl<Base>::HintShow(THintInfo& info) {
  if (hintColor_ == clNone) {
    info.HintColor = Application().HintColor;
  } else if (hintColor_ != clDefault) {
    info.HintColor = hintColor_;
  } else if (TWinControl* parent = this->Parent()) {
    // The parent fills in a copy, so that only its colour is taken over and its other changes to
    // the hint are dropped. Without a parent the colour stays as it came.
    THintInfo copy = info;
    parent->Perform(CM_HINTSHOW, 0, reinterpret_cast<NativeInt>(&copy));
    info.HintColor = copy.HintColor;
  }
  if (HintWindowClass) info.HintWindowClass = HintWindowClass;
  // Comes after the fields are set, so the framework's handling sees the chosen colour and window
  // class.
  InheritedMessage();
  return this->MessageResult() != 0;
}

template <class Base>
void TWexvisExControl<Base>::MouseEnter(TControl*) {
  mouseOver_ = true;
  if (this->OnMouseEnter) this->OnMouseEnter(this);
  // The framework's own handling would fire the event a second time.
  TNotifyEvent event = std::exchange(this->OnMouseEnter, nullptr);
  struct Restore {
    TNotifyEvent& slot;
    TNotifyEvent& event;
    // Puts the handler back after the framework's handling, also if that raises; a handler
    // assigned in the meantime is kept instead.
    ~Restore() {
      if (!slot) slot = std::move(event);
    }
  } restore{this->OnMouseEnter, event};
  InheritedMessage();
}

template <class Base>
void TWexvisExControl<Base>::MouseLeave(TControl*) {
  mouseOver_ = false;
  {
    // The framework finds an empty slot and fires nothing itself. The block ends before the event
    // is fired below, so that the handler is back in OnMouseLeave by then.
    TNotifyEvent event = std::exchange(this->OnMouseLeave, nullptr);
    struct Restore {
      TNotifyEvent& slot;
      TNotifyEvent& event;
      ~Restore() {
        if (!slot) slot = std::move(event);
      }
    } restore{this->OnMouseLeave, event};
    InheritedMessage();
  }
  if (this->OnMouseLeave) this->OnMouseLeave(this);
}

// ---- TWexvisExWinControl -----------------------------------------------------------

template <class Base>
void TWexvisExWinControl<Base>::SetDotNetHighlighting(bool value) {
  if (value == dotNetHighlighting_) return;
  dotNetHighlighting_ = value;
  // SWP_FRAMECHANGED makes Windows recalculate and repaint the border, so the change shows without
  // waiting for another message; position, size, order and activation stay untouched.
  if (this->HandleAllocated())
    SetWindowPos(this->Handle(), nullptr, 0, 0, 0, 0,
                 SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

template <class Base>
void TWexvisExWinControl<Base>::WndProc(TMessage& m) {
  CurrentMessage current(this->message_, m);
  bool frame = false;
  switch (m.Msg) {
    case WM_MOVE:
    case WM_SIZE:
      TWexvisExControl<Base>::WndProc(m);
      BoundsChanged();
      return;
    case WM_SETFOCUS:
      FocusSet(reinterpret_cast<HWND>(m.WParam));
      frame = true;
      break;
    case WM_KILLFOCUS:
      FocusKilled(reinterpret_cast<HWND>(m.WParam));
      frame = true;
      break;
    case WM_ERASEBKGND: {
      HDC dc = reinterpret_cast<HDC>(m.WParam);
      if (!dc) {
        TWexvisExControl<Base>::WndProc(m);
        return;
      }
      // The default DoEraseBackground sets this flag to true, which tells WndProc that the
      // framework is to erase. An override that calls the default sets it too: its own answer is
      // then dropped and the framework erases afterwards.
      eraseNotOverridden_ = false;
      bool result = false;
      {
        int saved = SaveDC(dc);
        TCanvas canvas;
        canvas.SetHandle(dc);
        // Declared after the canvas and so destroyed before it: the canvas lets go of the
        // message's context, then RestoreDC brings back the saved state, also when
        // DoEraseBackground raises.
        struct Restore {
          TCanvas& c;
          HDC dc;
          int saved;
          ~Restore() {
            c.SetHandle(nullptr);
            RestoreDC(dc, saved);
          }
        } restore{canvas, dc, saved};
        result = DoEraseBackground(canvas, m.LParam);
      }
      if (eraseNotOverridden_)
        TWexvisExControl<Base>::WndProc(m);
      else
        m.Result = result ? 1 : 0;
      return;
    }
    case WM_GETDLGCODE: {
      // The framework's answer is fetched first and stays in Result unless GetDlgCode removes
      // dcNative; then the set replaces it whole, and bits the table does not know are gone.
      TWexvisExControl<Base>::WndProc(m);
      TDlgCodes codes = DlgCodesFromBits(static_cast<unsigned>(m.Result));
      codes.Include(TDlgCode::dcNative);
      GetDlgCode(codes);
      if (!codes.Contains(TDlgCode::dcNative)) m.Result = static_cast<NativeInt>(DlgCodesToBits(codes));
      return;
    }
    case CM_CURSORCHANGED: CursorChanged(); return;
    case CM_SHOWINGCHANGED: ShowingChanged(); return;
    case CM_SHOWHINTCHANGED: ShowHintChanged(); return;
    case CM_CONTROLLISTCHANGE: ControlsListChanging(reinterpret_cast<TControl*>(m.WParam), m.LParam != 0); return;
    case CM_CONTROLCHANGE: ControlsListChanged(reinterpret_cast<TControl*>(m.WParam), m.LParam != 0); return;
    case WM_NCPAINT:
    case CM_MOUSEENTER:
    case CM_MOUSELEAVE:
      TWexvisExControl<Base>::WndProc(m);
      frame = true;
      break;
    default: TWexvisExControl<Base>::WndProc(m); return;
  }
  // Reached once the ordinary handling is done, so the flat frame lies over what that handling
  // drew. A control being designed keeps its ordinary border.
  if (!frame || !dotNetHighlighting_ || this->ComponentState().Contains(TComponentStateFlag::csDesigning)) return;
  if (!this->HandleAllocated()) return;
  DrawDotNetFrame();
  if (m.Msg == CM_MOUSELEAVE) {
    RECT r;
    GetWindowRect(this->Handle(), &r);
    int w = r.right - r.left;
    int h = r.bottom - r.top;
    // CreateRectRgn leaves out the right and bottom edge, so with w = 100 the outer region covers
    // columns 0 to 98 and the inner one 2 to 96; their difference is a ring two pixels wide.
    // InvalidateRgn does not take ownership, so both regions are deleted here.
    HRGN outer = CreateRectRgn(0, 0, w - 1, h - 1);
    HRGN inner = CreateRectRgn(2, 2, w - 3, h - 3);
    if (outer && inner) {
      CombineRgn(outer, outer, inner, RGN_DIFF);
      InvalidateRgn(this->Handle(), outer, FALSE);
    }
    if (outer) DeleteObject(outer);
    if (inner) DeleteObject(inner);
  }
}

// The rectangle is moved to 0,0 to match GetWindowDC, which covers the border as well as the
// client area. A COLORREF holds blue, green and red from high byte to low, so 0x733800 is a dark
// blue (red 0, green 56, blue 115). Highlighted, both one-pixel rings have it; otherwise the outer
// is grey and the inner takes the control's own colour.
template <class Base>
void TWexvisExWinControl<Base>::DrawDotNetFrame() {
  HWND h = this->Handle();
  RECT r;
  if (!GetWindowRect(h, &r)) return;
  OffsetRect(&r, -r.left, -r.top);
  HDC dc = GetWindowDC(h);
  if (!dc) return;
  bool highlighted = this->Focused() || this->MouseOver();
  COLORREF outer = highlighted ? 0x733800 : 0x808080;
  COLORREF inner = highlighted ? 0x733800 : static_cast<COLORREF>(ColorToRGB(this->Color()));
  if (HBRUSH b = CreateSolidBrush(outer)) {
    FrameRect(dc, &r, b);
    DeleteObject(b);
  }
  InflateRect(&r, -1, -1);
  if (HBRUSH b = CreateSolidBrush(inner)) {
    FrameRect(dc, &r, b);
    DeleteObject(b);
  }
  ReleaseDC(h, dc);
}

template <class Base>
void TWexvisExWinControl<Base>::BoundsChanged() {}
template <class Base>
void TWexvisExWinControl<Base>::FocusSet(HWND__*) { this->InheritedMessage(); }
template <class Base>
void TWexvisExWinControl<Base>::FocusKilled(HWND__*) { this->InheritedMessage(); }

template <class Base>
bool TWexvisExWinControl<Base>::DoEraseBackground(TCanvas&, NativeInt) {
  eraseNotOverridden_ = true;
  return false;
}

template <class Base>
void TWexvisExWinControl<Base>::GetDlgCode(TDlgCodes&) {}
template <class Base>
void TWexvisExWinControl<Base>::CursorChanged() { this->InheritedMessage(); }
template <class Base>
void TWexvisExWinControl<Base>::ShowingChanged() { this->InheritedMessage(); }
template <class Base>
void TWexvisExWinControl<Base>::ShowHintChanged() { this->InheritedMessage(); }
template <class Base>
void TWexvisExWinControl<Base>::ControlsListChanging(TControl*, bool) { this->InheritedMessage(); }
template <class Base>
void TWexvisExWinControl<Base>::ControlsListChanged(TControl*, bool) { this->InheritedMessage(); }

// The template bodies are in this file, so each framework base needs its line here to link.
// TGraphicControl has no window of its own and gets just the shared layer.
template class TWexvisExControl<TGraphicControl>;
template class TWexvisExControl<TCustomControl>;
template class TWexvisExWinControl<TCustomControl>;
template class TWexvisExControl<TCustomListBox>;
template class TWexvisExWinControl<TCustomListBox>;

}  // namespace wexvis
