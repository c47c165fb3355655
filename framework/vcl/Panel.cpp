/*
 * Draws a container with a bevelled edge and a caption, and keeps its children inside that edge.
 * TPanelEdges holds the measurements, and its Width, Adjust and Paint have to agree so that the
 * space kept from children equals what is drawn. Setters that alter the edge go through Changed,
 * which lays out the children again and repaints.
 */
#include "framework/vcl/Panel.h"

#include "framework/vcl/Win.h"

#include <algorithm>

namespace fw {

namespace {
// One frame of width pixels: the top and left edges in one colour, the bottom and right
// in the other; rect shrinks by it.
void PanelFrame3D(TCanvas& canvas, TRect& rect, TColor topLeft, TColor bottomRight, int width) {
  // Each pass draws a ring one pixel wide and moves inward; it stops early once a side is down to
  // one pixel.
  for (int i = 0; i < width && rect.Width() > 1 && rect.Height() > 1; ++i) {
    canvas.Pen().SetColor(topLeft);
    canvas.MoveTo(rect.Left, rect.Bottom - 1);
    canvas.LineTo(rect.Left, rect.Top);
    canvas.LineTo(rect.Right - 1, rect.Top);
    canvas.Pen().SetColor(bottomRight);
    canvas.LineTo(rect.Right - 1, rect.Bottom - 1);
    // The end lies one pixel beyond the corner because a GDI line leaves out its last point.
    canvas.LineTo(rect.Left - 1, rect.Bottom - 1);
    rect.Inflate(-1, -1);
  }
}

int PanelBevelSize(TPanelBevel bevel, int width) { return bevel == TPanelBevel::bvNone ? 0 : width; }
}  // namespace

int TPanelEdges::Width() const {
  // With both bevels drawn, BevelWidth 2 and BorderWidth 3, this is 2 + 3 + 2 = 7; without the
  // inner bevel it is 5.
  return PanelBevelSize(BevelOuter, BevelWidth) + BorderWidth + PanelBevelSize(BevelInner, BevelWidth);
}

void TPanelEdges::Adjust(TRect& rect) const {
  int e = Width();
  rect.Inflate(-e, -e);
  // A panel 10 wide with an edge of 7 would run from 7 to 3; it becomes empty at 7 instead.
  if (rect.Right < rect.Left) rect.Right = rect.Left;
  if (rect.Bottom < rect.Top) rect.Bottom = rect.Top;
}

void TPanelEdges::Paint(TCanvas& c, TRect& r) const {
  auto bevel = [&](TPanelBevel b) {
    if (b == TPanelBevel::bvNone) return;
    if (b == TPanelBevel::bvSpace) {
      r.Inflate(-BevelWidth, -BevelWidth);
      return;
    }
    bool raised = b == TPanelBevel::bvRaised;
    PanelFrame3D(c, r, raised ? clBtnHighlight : clBtnShadow, raised ? clBtnShadow : clBtnHighlight, BevelWidth);
  };
  // All three steps shrink the same r, so each starts where the last ended, from the outside in.
  bevel(BevelOuter);
  r.Inflate(-BorderWidth, -BorderWidth);
  bevel(BevelInner);
}

TPanel::TPanel(TComponent* owner) : TCustomControl(owner) {
  SetBounds(0, 0, 185, 41);
  ControlStyle.Include(TControlStyleFlag::csAcceptsControls);
  ControlStyle.Include(TControlStyleFlag::csOpaque);
}

void TPanel::CreateParams(TCreateParams& p) {
  TCustomControl::CreateParams(p);
  p.Style |= WS_CLIPCHILDREN;
  // Tab goes on into the panel's controls.
  p.ExStyle |= WS_EX_CONTROLPARENT;
  if (borderStyle_ == TBorderStyle::bsSingle) p.ExStyle |= WS_EX_CLIENTEDGE;
}

int TPanel::EdgeWidth() const { return edges_.Width(); }

void TPanel::AdjustClientRect(TRect& rect) { edges_.Adjust(rect); }

void TPanel::Changed() {
  AlignControls();
  Invalidate();
}

void TPanel::SetBevelInner(TPanelBevel value) {
  if (value == edges_.BevelInner) return;
  edges_.BevelInner = value;
  Changed();
}

void TPanel::SetBevelOuter(TPanelBevel value) {
  if (value == edges_.BevelOuter) return;
  edges_.BevelOuter = value;
  Changed();
}

void TPanel::SetBevelWidth(int value) {
  // Limited before the comparison, so setting 0 on a width of 1 changes nothing.
  value = std::max(value, 1);
  if (value == edges_.BevelWidth) return;
  edges_.BevelWidth = value;
  Changed();
}

void TPanel::SetBorderWidth(int value) {
  value = std::max(value, 0);
  if (value == edges_.BorderWidth) return;
  edges_.BorderWidth = value;
  Changed();
}

void TPanel::SetBorderStyle(TBorderStyle value) {
  if (value == borderStyle_) return;
  borderStyle_ = value;
  // The border is a window style set in CreateParams, so the window is made anew.
  RecreateWnd();
  Changed();
}

void TPanel::SetAlignment(TAlignment value) {
  if (value == alignment_) return;
  alignment_ = value;
  Invalidate();
}

void TPanel::CMTextChanged(TMessage& m) {
  TCustomControl::CMTextChanged(m);
  Invalidate();
}

void TPanel::Paint() {
  TCanvas& c = Canvas();
  TRect r = ClientRect();
  c.Brush().SetColor(Color());
  c.FillRect(r);
  // Leaves r as the area inside the edge, where the caption is then placed.
  edges_.Paint(c, r);
  UnicodeString caption = Text();
  if (caption.empty()) return;
  c.Font().Assign(Font());
  // A clear brush keeps the text from painting a box behind itself; the solid style is put back
  // afterwards for later drawing.
  c.Brush().SetStyle(TBrushStyle::bsClear);
  unsigned flags = DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX |
                   (alignment_ == TAlignment::taCenter ? DT_CENTER
                    : alignment_ == TAlignment::taRightJustify ? DT_RIGHT
                                                               : DT_LEFT);
  c.DrawText(caption, r, flags);
  c.Brush().SetStyle(TBrushStyle::bsSolid);
}

}  // namespace fw
