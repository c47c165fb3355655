/*
 * Builds a panel from two child controls: a gradient that fills the client area inside the edge,
 * and a caption label over it. Both children pass mouse and keyboard messages up to the panel, so
 * a click on either one runs the panel's MouseDown and can give it the focus. Changes of size,
 * edge, caption text, font, alignment or left margin end in FitLabel. That method measures against
 * the gradient's width, so the gradient has to be aligned before the label is fitted.
 */
#include "utility/WexvisGradientHeaderPanel.h"
#include "utility/WexvisStreaming.h"

#include "framework/vcl/Win.h"

namespace wexvis {

using namespace fw;

namespace {

// 0x200 to 0x20A are the mouse messages from WM_MOUSEMOVE to WM_MOUSEWHEEL, 0x100 to 0x109 the
// keyboard messages from WM_KEYDOWN on.
bool IsInput(Cardinal msg) { return (msg >= 0x200 && msg <= 0x20A) || (msg >= 0x100 && msg <= 0x109); }

// Hands an input message of a graphic child to its parent, the position moved into the
// parent's client coordinates.
void ToParent(TControl& child, TMessage& m) {
  TMessage p = m;
  // The wheel message carries screen coordinates, so its position passes on unshifted.
  if (m.Msg >= 0x200 && m.Msg <= 0x20A && m.Msg != WM_MOUSEWHEEL) {
    // The cast to short keeps the sign: with the mouse captured, a position left of the child is
    // negative. For a child at Left 10, x = -3 becomes 7.
    int x = static_cast<short>(LOWORD(m.LParam)) + child.Left();
    int y = static_cast<short>(HIWORD(m.LParam)) + child.Top();
    p.LParam = MAKELPARAM(static_cast<WORD>(x), static_cast<WORD>(y));
  }
  child.Parent()->DispatchToSelf(p);
  m.Result = p.Result;
}

}  // namespace

void TNoEventGradient::WndProc(TMessage& m) {
  if (Parent() && IsInput(m.Msg))
    ToParent(*this, m);
  else
    TWexvisGradient::WndProc(m);
}

void TNoEventLabel::WndProc(TMessage& m) {
  if (Parent() && IsInput(m.Msg))
    ToParent(*this, m);
  else
    TLabel::WndProc(m);
}

TWexvisGradientHeaderPanel::TWexvisGradientHeaderPanel(TComponent* owner) : TWexvisExCustomControl(owner) {
  WexvisRegisterStreamClasses();
  ControlStyle.Include(TControlStyleFlag::csAcceptsControls);
  ControlStyle.Include(TControlStyleFlag::csOpaque);
  TabStop = true;
  SetBounds(0, 0, 285, 30);

  // The panel's own parts: a form stream holds their values as the panel's properties.
  gradient_ = new TNoEventGradient(this);
  gradient_->SetSubComponent(true);
  gradient_->SetLeft(0);
  gradient_->SetTop(0);
  gradient_->SetStartColor(clBlack);
  gradient_->SetEndColor(clWhite);
  gradient_->SetSteps(100);
  gradient_->SetAlign(TAlign::alClient);
  gradient_->SetParent(this);

  label_ = new TNoEventLabel(this);
  label_->SetSubComponent(true);
  label_->SetAutoSize(false);
  label_->SetTransparent(true);
  label_->SetCaption(kHeaderPanelDefaultCaption);
  label_->Font().SetColor(clWhite);
  label_->SetBounds(labelLeft_, 8, label_->Width(), label_->Height());
  label_->SetParent(this);
  // The caption is fitted again whenever its font changes; a handler that was there
  // before still runs first.
  auto previous = label_->Font().OnChange;
  label_->Font().OnChange = [this, previous](TGraphicsObject* sender) {
    if (previous) previous(sender);
    FitLabel();
  };
  FitLabel();
}

TWexvisGradientHeaderPanel::~TWexvisGradientHeaderPanel() {
  // The handler captures the panel, so it is taken off before the label and the panel go.
  label_->Font().OnChange = nullptr;
  delete label_;
  delete gradient_;
}

// The value reaches the label only through FitLabel, so for a caption too wide for the panel it
// changes just the available width.
void TWexvisGradientHeaderPanel::SetLabelLeft(int v) {
  labelLeft_ = v < 0 ? 0 : v;
  FitLabel();
}

void TWexvisGradientHeaderPanel::SetLabelTop(int v) { label_->SetTop(v < 0 ? 0 : v); }

void TWexvisGradientHeaderPanel::SetLabelCaption(const UnicodeString& v) {
  label_->SetCaption(v);
  FitLabel();
}

void TWexvisGradientHeaderPanel::SetLabelAlignment(TAlignment v) {
  label_->SetAlignment(v);
  FitLabel();
}

void TWexvisGradientHeaderPanel::SetLabelColor(TColor v) {
  // clNone is kept for the getter only; the label's own Color stays as it was.
  labelColor_ = v;
  label_->SetTransparent(v == clNone);
  if (v != clNone) label_->SetColor(v);
}

void TWexvisGradientHeaderPanel::SetShowHint(bool v) {
  TWexvisExCustomControl::SetShowHint(v);
  gradient_->SetShowHint(v);
  label_->SetShowHint(v);
}

void TWexvisGradientHeaderPanel::SetBevelInner(TPanelBevel v) {
  if (v == edges_.BevelInner) return;
  edges_.BevelInner = v;
  EdgesChanged();
}

void TWexvisGradientHeaderPanel::SetBevelOuter(TPanelBevel v) {
  if (v == edges_.BevelOuter) return;
  edges_.BevelOuter = v;
  EdgesChanged();
}

void TWexvisGradientHeaderPanel::SetBevelWidth(int v) {
  // Clamped before the comparison, so 0 on a width of 1 counts as no change.
  if (v < 1) v = 1;
  if (v == edges_.BevelWidth) return;
  edges_.BevelWidth = v;
  EdgesChanged();
}

void TWexvisGradientHeaderPanel::SetBorderWidth(int v) {
  if (v < 0) v = 0;
  if (v == edges_.BorderWidth) return;
  edges_.BorderWidth = v;
  EdgesChanged();
}

// The gradient is laid out again inside the new edge, and the caption fitted to it.
void TWexvisGradientHeaderPanel::EdgesChanged() {
  // Aligning comes first, since FitLabel measures against the gradient's new width.
  AlignControls();
  FitLabel();
  Invalidate();
}

void TWexvisGradientHeaderPanel::AdjustClientRect(TRect& rect) {
  TWexvisExCustomControl::AdjustClientRect(rect);
  edges_.Adjust(rect);
}

void TWexvisGradientHeaderPanel::Paint() {
  TCanvas& c = Canvas();
  TRect r = ClientRect();
  c.Brush().SetColor(Color());
  c.FillRect(r);
  edges_.Paint(c, r);
}

void TWexvisGradientHeaderPanel::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
  TWexvisExCustomControl::MouseDown(button, shift, x, y);
  if (CanFocus()) SetFocus();
}

void TWexvisGradientHeaderPanel::Resize() {
  TWexvisExCustomControl::Resize();
  FitLabel();
}

void TWexvisGradientHeaderPanel::FitLabel() {
  if (!label_ || !gradient_) return;  // during construction
  // Switching auto-size on and off measures the text; the left edge stays.
  int left = label_->Left();
  label_->SetAutoSize(true);
  label_->SetAutoSize(false);
  label_->SetLeft(left);
  // The left margin is kept on both sides. With gradient and panel 285 wide and labelLeft_ 10, 265
  // is available: a text of 100 gets a label at 10, 265 wide, in which the alignment can act; a
  // text of 300 goes to (285 - 300) / 2 = -7 and is cut at both ends.
  int available = gradient_->Width() - 2 * labelLeft_;
  int w = label_->Width();
  if (w < available)
    label_->SetBounds(labelLeft_, label_->Top(), available, label_->Height());
  else if (w > available)
    label_->SetLeft((Width() - w) / 2);
}

}  // namespace wexvis
