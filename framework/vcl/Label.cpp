/*
 * Measures and paints a label's caption; both go through DrawTextFlags, so the size found matches
 * what is drawn. Setters ignore an unchanged value; those that affect the text's extent call
 * AdjustBounds, while alignment and transparency only repaint. Text and font messages reach
 * AdjustBounds after the base class has handled them.
 */
#include "framework/vcl/Label.h"

#include "framework/vcl/Win.h"

namespace fw {

TCustomLabel::TCustomLabel(TComponent* owner) : TGraphicControl(owner) {
  ControlStyle.Include(TControlStyleFlag::csOpaque);
  SetBounds(0, 0, 65, 17);
  SetParentColor(true);
}

unsigned TCustomLabel::DrawTextFlags() const {
  unsigned flags = DT_EXPANDTABS;
  flags |= wordWrap_ ? DT_WORDBREAK : DT_SINGLELINE;
  if (!showAccelChar_) flags |= DT_NOPREFIX;
  if (alignment_ == TAlignment::taCenter) flags |= DT_CENTER;
  if (alignment_ == TAlignment::taRightJustify) flags |= DT_RIGHT;
  return flags;
}

void TCustomLabel::SetAutoSize(bool value) {
  if (value == autoSize_) return;
  autoSize_ = value;
  AdjustBounds();
}

void TCustomLabel::SetAlignment(TAlignment value) {
  if (value == alignment_) return;
  alignment_ = value;
  Invalidate();
}

void TCustomLabel::SetTransparent(bool value) {
  if (value == transparent_) return;
  transparent_ = value;
  if (value)
    ControlStyle.Exclude(TControlStyleFlag::csOpaque);
  else
    ControlStyle.Include(TControlStyleFlag::csOpaque);
  Invalidate();
}

void TCustomLabel::SetWordWrap(bool value) {
  if (value == wordWrap_) return;
  wordWrap_ = value;
  AdjustBounds();
  Invalidate();
}

void TCustomLabel::SetShowAccelChar(bool value) {
  if (value == showAccelChar_) return;
  showAccelChar_ = value;
  AdjustBounds();
  Invalidate();
}

void TCustomLabel::AdjustBounds() {
  if (!autoSize_) return;
  // Measured on a memory context of the screen: the label has no window of its own and
  // may have no parent yet.
  HDC dc = CreateCompatibleDC(nullptr);
  if (!dc) return;
  HGDIOBJ old = SelectObject(dc, Font().Handle());
  UnicodeString text = Text();
  // An empty caption is measured as one blank, so the label keeps the height of a text line
  // instead of collapsing.
  if (text.empty()) text = u" ";
  // With wrapping the current width is where lines break, e.g. {0, 0, 100, 0} for a label 100
  // wide; otherwise DrawTextW widens the single line from 0.
  RECT r{0, 0, wordWrap_ ? Width() : 0, 0};
  DrawTextW(dc, WideCStr(text), static_cast<int>(text.size()), &r, DrawTextFlags() | DT_CALCRECT);
  SelectObject(dc, old);
  DeleteDC(dc);
  SetBounds(Left(), Top(), r.right - r.left, r.bottom - r.top);
}

void TCustomLabel::Paint() {
  TCanvas& c = Canvas();
  TRect r = ClientRect();
  if (!transparent_) {
    c.Brush().SetColor(Color());
    c.FillRect(r);
  }
  c.Brush().SetStyle(TBrushStyle::bsClear);
  c.Font().Assign(Font());
  UnicodeString text = Text();
  // Must follow Assign, which would overwrite the grey; only the canvas's font changes, not the
  // label's own.
  if (!Enabled()) c.Font().SetColor(clGrayText);
  c.DrawText(text, r, DrawTextFlags());
}

void TCustomLabel::CMTextChanged(TMessage& m) {
  TGraphicControl::CMTextChanged(m);
  AdjustBounds();
}

void TCustomLabel::CMFontChanged(TMessage& m) {
  TGraphicControl::CMFontChanged(m);
  AdjustBounds();
}

}  // namespace fw
