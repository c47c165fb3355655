/*
 * Paints the parts of the grid: headers, footers, input cells, the indicator, corners and the text
 * of cells. For a header the style display first paints a background, then the content shared by
 * the styles, then calls the program's handler; the derived styles mostly replace only the
 * background or its face. The column displays draw one cell from fields that must be filled
 * beforehand, such as the column, the canvas, the value and the rectangle. One canvas serves the
 * whole sequence, so brush, pen and font settings carry over from one step to the next, and text
 * drawing that clears the brush sets it solid again.
 */
#include "grid/TabulonDisplays.h"

#include <cmath>

#include "framework/rtl/FormatMasks.h"
#include "framework/rtl/StrUtils.h"
#include "framework/vcl/Win.h"
#include "grid/TabulonGrid.h"
#include "grid/TabulonThemesSupport.h"

namespace tabulon {

// ---- shared drawing -------------------------------------------------------------------

void FillRectColor(fw::TCanvas& canvas, const TRect& rect, TColor color) {
  // A clear brush would fill nothing, so the style is set along with the colour.
  canvas.Brush().SetStyle(fw::TBrushStyle::bsSolid);
  canvas.Brush().SetColor(color);
  canvas.FillRect(rect);
}

// As with GDI's LineTo the end point itself stays unpainted: a line from x 0 to x 10 covers the
// pixels 0 to 9. The coordinates throughout these displays count on that.
void DrawLine(fw::TCanvas& canvas, int x1, int y1, int x2, int y2, TColor color) {
  canvas.Pen().SetColor(color);
  canvas.Pen().SetStyle(fw::TPenStyle::psSolid);
  canvas.Pen().SetMode(fw::TPenMode::pmCopy);
  canvas.MoveTo(x1, y1);
  canvas.LineTo(x2, y2);
}

// Draws the grid lines of a cell at its right and bottom. PaintFooter and PaintInputCell shrink
// their fill by one pixel on these two sides to make room. Since end points are left out, the
// lines reach r.Right and r.Bottom, one pixel past the rectangle.
void DrawEdgeLines(fw::TCanvas& canvas, const TRect& r, TColor color) {
  DrawLine(canvas, r.Left, r.Bottom - 1, r.Right + 1, r.Bottom - 1, color);
  DrawLine(canvas, r.Right - 1, r.Top, r.Right - 1, r.Bottom + 1, color);
}

// Goes round the rectangle clockwise from the bottom left. The dark bottom line comes last and
// runs to r.Left - 1, so it covers the bottom left pixel that the light line started on; the top
// right pixel is dark too, because the light top line stops before it.
void Frame3D(fw::TCanvas& canvas, const TRect& r, TColor light, TColor dark) {
  DrawLine(canvas, r.Left, r.Bottom - 1, r.Left, r.Top, light);
  DrawLine(canvas, r.Left, r.Top, r.Right - 1, r.Top, light);
  DrawLine(canvas, r.Right - 1, r.Top, r.Right - 1, r.Bottom - 1, dark);
  DrawLine(canvas, r.Right - 1, r.Bottom - 1, r.Left - 1, r.Bottom - 1, dark);
}

// Name, size and style are set only where they differ, so a matching font keeps them untouched.
// The style crosses between two set types as raw bits, which works only while both number their
// members alike.
void ApplyGridFont(fw::TFont& target, const TGridFont& source) {
  if (target.Name() != source.Name()) target.SetName(source.Name());
  if (target.Size() != source.Size()) target.SetSize(source.Size());
  fw::TFontStyles style = fw::TFontStyles::FromBits(source.Style().Bits());
  if (!(target.Style() == style)) target.SetStyle(style);
  target.SetColor(source.Color());
}

// ---- style displays -------------------------------------------------------------------

bool TStyleDisplay::IsPressed(TTabulonCustomColumn* column) const { return Grid->PressedColumn == column; }

// The conditional takes the whole && as its test, so only a header that is both themed and
// text-only gets 11; a themed header with an image gets 2, like an unthemed one.
int TStyleDisplay::GetHeaderExtra(TTabulonCustomColumn* column) {
  if (!ShowArrows || !PaintBackground) return 0;
  return Themed && column->Header().DisplayMode() == TDisplayMode::dmTextOnly ? 11 : 2;
}

// The brush is clear while the text is drawn, so the background already painted shows between the
// letters, and solid again afterwards for the fills that follow.
void TStyleDisplay::DrawCaption(const TRect& rect, bool multiLine, const UnicodeString& text) {
  Canvas->Brush().SetStyle(fw::TBrushStyle::bsClear);
  // DT_VCENTER takes effect only together with DT_SINGLELINE, so a multi-line caption starts at
  // the top of the rectangle.
  unsigned flags = DT_END_ELLIPSIS | DT_NOPREFIX | DT_EXTERNALLEADING | DT_VCENTER;
  if (!multiLine) flags |= DT_SINGLELINE;
  if (RightToLeft) flags |= DT_RTLREADING;
  TRect r = rect;
  Canvas->DrawText(text, r, flags);
  Canvas->Brush().SetStyle(fw::TBrushStyle::bsSolid);
}

// With doCustomOnly the handler draws everything; doNormal and doCustom get background and
// content, and another option gets the background alone. The handler runs last in each case, so
// its drawing lies on top. PaintBackground switches off the background but not the content.
void TStyleDisplay::PaintHeader(TTabulonCustomColumn* column, const TRect& rect) {
  TDrawingOptions d = column->Header().DrawingOptions();
  if (PaintBackground && d != TDrawingOptions::doCustomOnly) PaintHeaderBackground(column, rect);
  if (d == TDrawingOptions::doNormal || d == TDrawingOptions::doCustom) PaintHeaderContent(column, rect);
  if (OnCustomHeader) OnCustomHeader(Grid, column->GetIndex(), rect);
}

// Gives the width the content needs in the canvas's current font. A vertical caption takes up its
// line height. A 16 pixel glyph beside 40 pixels of text gives 16 + 40 + 2 = 58; without a glyph
// that mode still adds the gap and gives 42.
int TStyleDisplay::MeasureHeaderContent(TTabulonCustomColumn* column) {
  TColumnHeader& h = column->Header();
  int text = h.Orientation() == THeaderOrientation::hoHorizontal ? Canvas->TextWidth(h.Caption())
                                                                   : Canvas->TextHeight(h.Caption());
  int glyph = h.HasGlyph() ? h.Glyph().Width() : 0;
  switch (h.DisplayMode()) {
    case TDisplayMode::dmImageOnly: return glyph;
    case TDisplayMode::dmTextAndImage: return glyph + text + 2;
    case TDisplayMode::dmTextOnly: return text;
  }
  // Reached only if the mode holds none of the three values above.
  return 8;
}

void TStyleDisplay::PaintHeaderContent(TTabulonCustomColumn* column, const TRect& rect) {
  TColumnHeader& h = column->Header();
  bool vertical = h.Orientation() == THeaderOrientation::hoVertical;
  // A header with a text part measures its caption even when it is empty (2 pixels then):
  // the text and the sort arrow keep their places.
  bool hasText = h.DisplayMode() != TDisplayMode::dmImageOnly;
  // w is the caption's width plus 2 pixels, or 0 for an image-only header. The alignment and the
  // place of the arrow are both worked out from it.
  int w = 0;
  if (hasText) {
    if (!vertical) {
      if (h.MultiLine()) {
        TRect calc{0, 0, 0, 0};
        // DT_CALCRECT paints nothing and writes the measured size into calc. As no word break is
        // asked for, the width becomes that of the longest line.
        Canvas->DrawText(h.Caption(), calc, DT_CALCRECT);
        w = calc.Width() + 2;
      } else {
        w = Canvas->TextWidth(h.Caption()) + 2;
      }
    } else {
      w = Canvas->TextHeight(h.Caption()) + 2;
    }
  }
  int width = rect.Width();
  int textLeft;
  bool glyph = h.HasGlyph() && h.DisplayMode() != TDisplayMode::dmTextOnly;
  if (!glyph) {
    switch (h.Alignment()) {
      // The 31 pixels keep room for the sort arrow. With rect.Right 100 and w 30 the text starts
      // at 100 - 30 - 2 - 31 = 37; the arrow then starts at 37 + 30 + 19 = 86 and ends at 94,
      // inside the header.
      case TAlignment::taRightJustify: textLeft = rect.Right - w - 2 - (column->Sorted() ? 31 : 0); break;
      // A caption wider than the header falls back to the left position, so that its beginning
      // stays visible and the ellipsis falls at the end.
      case TAlignment::taCenter: textLeft = w < width ? rect.Left + (width - w) / 2 : rect.Left + 2; break;
      default: textLeft = rect.Left + 2; break;
    }
  } else {
    fw::TBitmap& g = h.Glyph();
    int gw = g.Width();
    int glyphLeft;
    switch (h.Alignment()) {
      case TAlignment::taRightJustify: glyphLeft = rect.Right - gw - w - 2 - (column->Sorted() ? 31 : 0); break;
      // Glyph and text are centred as one block. With rect.Left 0, width 100, gw 16 and w 42 the
      // glyph starts at 50 - 29 = 21 and the text at 21 + 16 + 2 = 39.
      case TAlignment::taCenter: glyphLeft = rect.Left + width / 2 - (gw + w) / 2; break;
      default: glyphLeft = rect.Left + 3; break;
    }
    int glyphTop = rect.Top + rect.Height() / 2 - g.Height() / 2;
    g.SetTransparent(true);
    SharedDraw::DrawGraphic(*Canvas, glyphLeft, glyphTop, g);
    textLeft = glyphLeft + gw + 2;
  }
  if (hasText && !h.Caption().empty()) {
    TRect caption{textLeft, rect.Top, rect.Right, rect.Bottom};
    AdjustCaptionRect(caption);
    // Only the colour changes here. Name, size and style remain those w was measured with; setting
    // another font at this point would put the arrow out of place.
    Canvas->Font().SetColor(Grid->Enabled() ? column->Font().Color() : clGrayText);
    if (vertical) DrawVerticalText(*Canvas, caption, h.Caption(), h.MultiLine());
    else DrawCaption(caption, h.MultiLine(), h.Caption());
  }
  if (ShowArrows && column->Sorted()) {
    int x = textLeft + w + 19, y = rect.Top + rect.Height() / 2 - 4;
    // HideArrow drops the arrow only where it does not fit: with x 86 it needs rect.Right above
    // 94. Bit 4 of the style flags suppresses it in either case.
    if ((x + 8 < rect.Right || !h.HideArrow()) && !(GetStyleFlags() & 4))
      DrawSortArrow(x, y, column->SortKind() == TSortKind::skAscending);
  }
  // The pressed look is an inversion of the finished header, so it has to come after text and
  // arrow. DSTINVERT works on the target's pixels alone and therefore needs no source handle.
  if (ShowArrows && IsPressed(column) && (GetStyleFlags() & 2)) {
    TRect r = rect;
    // The only visible column is inverted one pixel further to the left and top; otherwise the
    // last pixel column at the right keeps its colours.
    if (column->IsOnlyVisible()) {
      r.Left -= 1;
      r.Top -= 1;
    } else {
      r.Right -= 1;
    }
    ::BitBlt(Canvas->Handle(), r.Left, r.Top, r.Width(), r.Height(), nullptr, 0, 0, DSTINVERT);
  }
}

// x and y are the top left corner of the arrow. The filled triangle is 9 pixels wide and 5 high;
// the brush style is not set for it, so it relies on the solid brush that DrawCaption and the
// fills leave behind.
void TStyleDisplay::DrawSortArrow(int x, int y, bool ascending) {
  if (Themed) {
    Canvas->Brush().SetColor(clGrayText);
    Canvas->Pen().SetColor(clGrayText);
    if (ascending) {
      TPoint p[] = {{x, y + 4}, {x + 4, y}, {x + 8, y + 4}};
      Canvas->Polygon(p);
    } else {
      TPoint p[] = {{x, y}, {x + 4, y + 4}, {x + 8, y}};
      Canvas->Polygon(p);
    }
    return;
  }
  Canvas->Pen().SetMode(fw::TPenMode::pmCopy);
  if (ascending) {
    // The classic arrow is an open outline of two strokes: the dark one follows the base and the
    // left flank, the light one the right flank. The flanks climb two pixels for each pixel
    // sideways.
    TPoint dark[] = {{x + 7, y + 6}, {x, y + 6}, {x, y + 5}, {x + 1, y + 5}, {x + 1, y + 3},
                     {x + 2, y + 3}, {x + 2, y + 1}, {x + 3, y + 1}, {x + 3, y}};
    TPoint light[] = {{x + 7, y + 5}, {x + 6, y + 5}, {x + 6, y + 3}, {x + 5, y + 3},
                      {x + 5, y + 1}, {x + 4, y + 1}, {x + 4, y}};
    Canvas->Pen().SetColor(clBtnShadow);
    Canvas->Polyline(dark);
    Canvas->Pen().SetColor(clBtnHighlight);
    Canvas->Polyline(light);
  } else {
    // Pointing down, the dark stroke runs along the top edge and down the left flank.
    TPoint dark[] = {{x + 7, y}, {x, y}, {x, y + 1}, {x + 1, y + 1}, {x + 1, y + 3},
                     {x + 2, y + 3}, {x + 2, y + 5}, {x + 3, y + 5}, {x + 3, y + 7}};
    TPoint light[] = {{x + 7, y + 1}, {x + 6, y + 1}, {x + 6, y + 3}, {x + 5, y + 3},
                      {x + 5, y + 5}, {x + 4, y + 5}, {x + 4, y + 7}};
    Canvas->Pen().SetColor(clBtnShadow);
    Canvas->Polyline(dark);
    Canvas->Pen().SetColor(clBtnHighlight);
    Canvas->Polyline(light);
  }
}

// The same two triangles as the themed arrow, but pen and brush are set completely here, so the
// result does not depend on what was drawn before.
void TOffice2010StyleDisplay::DrawSortArrow(int x, int y, bool ascending) {
  Canvas->Pen().SetMode(fw::TPenMode::pmCopy);
  Canvas->Pen().SetStyle(fw::TPenStyle::psSolid);
  Canvas->Pen().SetColor(fw::clBlack);
  Canvas->Brush().SetStyle(fw::TBrushStyle::bsSolid);
  Canvas->Brush().SetColor(fw::RGBColor(165, 172, 181));
  if (ascending) {
    TPoint p[] = {{x, y + 4}, {x + 4, y}, {x + 8, y + 4}};
    Canvas->Polygon(p);
  } else {
    TPoint p[] = {{x, y}, {x + 4, y + 4}, {x + 8, y}};
    Canvas->Polygon(p);
  }
}

// The order matters: fill, then grid lines, then content, then the program's handler on top. With
// doCustomOnly the column's font is not applied either, so the handler finds the font the canvas
// happened to have.
void TStyleDisplay::PaintFooter(TTabulonCustomColumn* column, const TRect& rect, bool gridLines) {
  TRect inner = rect;
  if (gridLines) {
    inner.Right -= 1;
    inner.Bottom -= 1;
  }
  const TColumnFooter& f = column->Footer();
  if (f.DrawingOptions() != TDrawingOptions::doCustomOnly) {
    ApplyGridFont(Canvas->Font(), column->Font());
    FillRectColor(*Canvas, inner, f.Color());
    if (gridLines) DrawEdgeLines(*Canvas, rect, clBtnFace);
  }
  // The content and the program's drawing stay inside the footer; the clip the caller
  // had comes back afterwards.
  HDC dc = Canvas->Handle();
  // GetClipRgn copies into a region that must already exist, hence the empty one.
  HRGN saved = ::CreateRectRgn(0, 0, 0, 0);
  // The result is 1 only if a clip was set. Without one, selecting null afterwards lifts the
  // footer's clip entirely. SelectClipRgn takes a copy, so the saved region can and must be
  // deleted here.
  bool hadClip = ::GetClipRgn(dc, saved) == 1;
  ::IntersectClipRect(dc, rect.Left, rect.Top, rect.Right, rect.Bottom);
  if (f.DrawingOptions() == TDrawingOptions::doNormal || f.DrawingOptions() == TDrawingOptions::doCustom)
    PaintFooterContent(column, inner);
  // The handler gets the full rectangle, grid lines included, while the content above was held to
  // the inner one.
  if (OnCustomFooter) OnCustomFooter(Grid, column->GetIndex(), rect);
  ::SelectClipRgn(dc, hadClip ? saved : nullptr);
  ::DeleteObject(saved);
}

// The shown text is built in a fixed order: the caption goes through the mask, then the texts
// before and after are joined on, and only the finished string is measured and placed.
void TStyleDisplay::PaintFooterContent(TTabulonCustomColumn* column, const TRect& rect) {
  TColumnFooter& f = column->Footer();
  UnicodeString text = f.Caption();
  if (!f.FormatMask().empty()) {
    // A float mask needs a number, so the caption is parsed with the cell format settings; one
    // that does not parse counts as 0 and is shown as the mask writes zero.
    if (f.FormatMaskKind() == TFormatMaskKind::mkFloat)
      text = fw::FormatFloat(f.FormatMask(), fw::StrToFloatDef(text, 0, CellFormatSettings()), CellFormatSettings());
    else
      text = fw::FormatMaskText(f.FormatMask(), text);
  }
  // Joined after the mask has been applied, so a unit or label here can neither spoil the parsing
  // nor be taken for mask input.
  text = f.TextBefore() + text + f.TextAfter();
  int w = f.DisplayMode() == TDisplayMode::dmImageOnly ? 0 : Canvas->TextWidth(text);
  int width = rect.Width();
  int left;
  // An image-only footer without a glyph also comes this way; it leaves before the text is drawn.
  if (!f.HasGlyph() || f.DisplayMode() == TDisplayMode::dmTextOnly) {
    switch (f.Alignment()) {
      case TAlignment::taRightJustify: left = rect.Right - w - column->Padding(); break;
      case TAlignment::taCenter: left = rect.Left + width / 2 - w / 2; break;
      default: left = rect.Left + 2; break;
    }
  } else {
    fw::TBitmap& g = f.Glyph();
    int gw = g.Width();
    int glyphLeft;
    switch (f.Alignment()) {
      case TAlignment::taRightJustify:
        // For a sorted column this takes off the same 31 pixels that the header reserves for its
        // arrow.
        glyphLeft = rect.Right - gw - w - 2 - column->Padding() - (column->Sorted() ? 31 : 0);
        break;
      case TAlignment::taCenter: glyphLeft = rect.Left + width / 2 - (w + gw) / 2; break;
      default: glyphLeft = rect.Left + 3; break;
    }
    g.SetTransparent(true);
    SharedDraw::DrawGraphic(*Canvas, glyphLeft, rect.Top + rect.Height() / 2 - g.Height() / 2, g);
    left = glyphLeft + gw + 2;
  }
  if (f.DisplayMode() == TDisplayMode::dmImageOnly) return;
  // Right-aligned or centred text that is too wide would start outside the footer. With rect.Left
  // 0, rect.Right 50, w 80 and padding 2 the start would be -32; moved to 0, the text loses its
  // end to the ellipsis and not its beginning.
  if (left < rect.Left) left = rect.Left;
  DrawCaption({left, rect.Top, rect.Right, rect.Bottom}, false, text);
}

// Paints a column's cell in the input row. Grey text on the column's colour is the normal state;
// the focused cell changes to highlight colours unless it is being edited or its column is
// selected.
void TStyleDisplay::PaintInputCell(TTabulonCustomColumn* column, const TRect& rect, bool gridFocused, bool inputFocused,
                                   bool gridLines) {
  bool both = inputFocused && gridLines;
  TRect inner = rect;
  if (both) {
    inner.Right -= 1;
    inner.Bottom -= 1;
  }
  ApplyGridFont(Canvas->Font(), column->Font());
  // The column's name and size are kept, but bold, italic and the like are dropped for the input
  // row.
  Canvas->Font().SetStyle({});
  TColor text = clGrayText, brush = column->Color();
  if (inputFocused && !column->InputEditing) {
    if (column->IsSelectedColumn()) {
      text = clGrayText;
      brush = column->Color();
    } else {
      text = clHighlightText;
      // When the grid itself lacks the focus the cell stays marked, in the button colour.
      brush = gridFocused ? clHighlight : clBtnFace;
    }
  }
  Canvas->Font().SetColor(text);
  // While the cell is edited only a frame one pixel wide is drawn, and the fill of the inside is
  // left out.
  if (column->InputEditing) {
    Canvas->Brush().SetColor(brush);
    Canvas->FrameRect(inner);
  } else {
    FillRectColor(*Canvas, inner, brush);
  }
  if (both) DrawEdgeLines(*Canvas, rect, clHighlight);
  TRect tr{rect.Left + 2, rect.Top, rect.Right - 1, rect.Bottom - 1};
  // The raw value decides, not its display text: an empty value shows the input caption, with the
  // fixed alignment 2 in place of the column's own.
  if (!column->InputValue().empty()) DrawAlignedText(*Canvas, tr, static_cast<int>(column->Alignment()), RightToLeft, column->GetInputDisplayText());
  else DrawAlignedText(*Canvas, tr, 2, RightToLeft, column->InputCaption());
}

// Marks the selected row with a triangle pointing right, 6 pixels wide and 11 high. In a rectangle
// 12 wide and 17 high at the origin it starts at x 3 and y 3.
void TStyleDisplay::PaintIndicatorGlyph(const TRect& rect, bool selected, bool highlighted) {
  if (selected) {
    int x = rect.Left + (rect.Width() - 6) / 2, y = rect.Top + (rect.Height() - 11) / 2;
    Canvas->Brush().SetColor(clWindowText);
    Canvas->Pen().SetColor(clWindowText);
    TPoint p[] = {{x, y}, {x + 5, y + 5}, {x, y + 10}};
    Canvas->Polygon(p);
  }
  // Comes last, so the triangle is inverted along with the background.
  if (highlighted) ::BitBlt(Canvas->Handle(), rect.Left, rect.Top, rect.Width(), rect.Height(), nullptr, 0, 0, DSTINVERT);
}

// Draws a raised, button-like cell. The left edge is fixed at x 0 and does not follow rect.Left,
// so the indicator has to stand at the left end of the canvas.
void TStyleDisplay::PaintIndicator(const TRect& rect, int row, bool selected, bool highlighted) {
  FillRectColor(*Canvas, {1, rect.Top + 1, rect.Right - 1, rect.Bottom}, clBtnFace);
  DrawLine(*Canvas, 0, rect.Top, 0, rect.Bottom + 1, clBtnHighlight);
  if (row > 0) {
    // Must follow the left highlight line, since it takes away that line's top pixel to soften the
    // corner. The first row skips this and keeps its corner.
    Canvas->SetPixel(0, rect.Top, clBtnFace);
    Canvas->SetPixel(rect.Right - 1, rect.Top, clBtnFace);
    DrawLine(*Canvas, 2, rect.Top, rect.Right - 2, rect.Top, clBtnHighlight);
  } else {
    DrawLine(*Canvas, 1, rect.Top, rect.Right - 1, rect.Top, clBtnHighlight);
  }
  Canvas->SetPixel(1, rect.Bottom - 1, clBtnFace);
  Canvas->SetPixel(rect.Right - 2, rect.Bottom - 1, clBtnFace);
  DrawLine(*Canvas, rect.Right - 1, rect.Top, rect.Right - 1, rect.Bottom, clBtnShadow);
  DrawLine(*Canvas, 2, rect.Bottom - 1, rect.Right - 2, rect.Bottom - 1, clBtnShadow);
}

void TStyleDisplay::PaintCorner(const TRect& rect, int kind) { FillRectColor(*Canvas, rect, Grid->Color()); }
// Also the fallback of TDefaultStyleDisplay when the theme draws nothing.
void TStyleDisplay::PaintEmptyHeader(const TRect& rect) { FillRectColor(*Canvas, rect, Grid->Color()); }

void TDefaultStyleDisplay::PaintHeaderFace(TTabulonCustomColumn* column, const TRect& r) {
  TColor face = column->Header().Color();
  TRect inner = r;
  // The fill leaves out the outermost pixels; the lines and single pixels below must cover that
  // ring completely, or old content would show through.
  inner.Inflate(-1, -1);
  FillRectColor(*Canvas, inner, face);
  // The edge kind tells which sides are closed: 0 both, 1 only the left, 3 only the right, other
  // values neither. An open side gets a line shortened at both ends, so neighbouring headers look
  // joined.
  int edge = column->GetEdgeKind();
  if (edge == 0) {
    Frame3D(*Canvas, r, clBtnHighlight, clBtnShadow);
    return;
  }
  DrawLine(*Canvas, r.Left, r.Top, r.Right, r.Top, clBtnHighlight);
  if (edge == 1) {
    DrawLine(*Canvas, r.Left, r.Top + 1, r.Left, r.Bottom - 1, clBtnHighlight);
  } else {
    DrawLine(*Canvas, r.Left, r.Top + 2, r.Left, r.Bottom - 2, clBtnHighlight);
    // These two pixels fill the gaps the shortened line leaves, as the inner fill does not reach
    // them.
    Canvas->SetPixel(r.Left, r.Top + 1, face);
    Canvas->SetPixel(r.Left, r.Bottom - 2, face);
  }
  DrawLine(*Canvas, r.Left, r.Bottom - 1, r.Right, r.Bottom - 1, clBtnShadow);
  if (edge == 3) {
    DrawLine(*Canvas, r.Right - 1, r.Top, r.Right - 1, r.Bottom - 1, clBtnShadow);
  } else {
    DrawLine(*Canvas, r.Right - 1, r.Top + 2, r.Right - 1, r.Bottom - 2, clBtnShadow);
    Canvas->SetPixel(r.Right - 1, r.Top + 1, face);
    Canvas->SetPixel(r.Right - 1, r.Bottom - 2, face);
  }
}

void TDefaultStyleDisplay::PaintHeaderBackground(TTabulonCustomColumn* column, const TRect& rect) {
  // Without a theme that can draw the item the classic face stands in.
  if (Themed && PaintThemedHeaderFace(column, rect)) return;
  PaintHeaderFace(column, rect);
}

bool TDefaultStyleDisplay::PaintThemedHeaderFace(TTabulonCustomColumn* column, const TRect& rect) {
  // Pressed wins over hot when the same column is both.
  int state = IsPressed(column) ? 3 : (Grid->HotColumn == column ? 2 : 1);
  return DrawThemedCached(1, state, rect);
}

// Draws a theme part once into a bitmap and copies it from there on later paints. The key is size,
// part and state, not position, so columns of equal width share an entry. False means nothing was
// painted, because of a missing theme, an empty rectangle or a failed draw, and the caller must
// paint a plain face itself.
bool TDefaultStyleDisplay::DrawThemedCached(int part, int state, const TRect& rect) {
  if (!ThemeHandle || rect.IsEmpty()) return false;
  int w = rect.Width(), h = rect.Height();
  CacheEntry* hit = nullptr;
  for (auto& e : themeCache_)
    if (e.width == w && e.height == h && e.part == part && e.state == state) hit = &e;
  if (!hit) {
    auto bitmap = std::make_unique<fw::TBitmap>();
    bitmap->SetSize(w, h);
    if (!ThemeLibrary().DrawBackground(ThemeHandle, bitmap->Canvas().Handle(), part, state, {0, 0, w, h})) return false;
    // At 32 entries the one added first goes, however often it was used. Resizing a column asks
    // for a new width at each step, which would otherwise let the cache grow without end.
    if (themeCache_.size() >= 32) themeCache_.erase(themeCache_.begin());
    themeCache_.push_back({w, h, part, state, std::move(bitmap)});
    // Taken only after the entry is in place, because removing and adding can move the others.
    hit = &themeCache_.back();
  }
  Canvas->CopyRect(rect, hit->bitmap->Canvas(), {0, 0, w, h});
  return true;
}

void TDefaultStyleDisplay::PaintEmptyHeader(const TRect& rect) {
  if (Themed && DrawThemedCached(2, 1, rect)) return;
  TStyleDisplay::PaintEmptyHeader(rect);
}

// Kind 0 looks like an ordinary header, themed if possible and a classic button otherwise. Other
// kinds are always drawn by hand, from x 0 and with a dark line above the light one at the top.
void TDefaultStyleDisplay::PaintCorner(const TRect& rect, int kind) {
  if (kind == 0 && Themed && DrawThemedCached(1, 1, rect)) return;
  if (kind == 0) {
    TGraphicsProvider::DrawButtonFace(*Canvas, rect, false);
    return;
  }
  FillRectColor(*Canvas, {1, rect.Top + 1, rect.Right - 1, rect.Bottom}, clBtnFace);
  DrawLine(*Canvas, 0, rect.Top, 0, rect.Bottom, clBtnHighlight);
  DrawLine(*Canvas, 2, rect.Top + 1, rect.Right - 2, rect.Top + 1, clBtnHighlight);
  DrawLine(*Canvas, rect.Right - 1, rect.Top, rect.Right - 1, rect.Bottom - 1, clBtnShadow);
  DrawLine(*Canvas, rect.Right - 1, rect.Bottom - 1, rect.Left - 1, rect.Bottom - 1, clBtnShadow);
  DrawLine(*Canvas, 2, rect.Top, rect.Right - 2, rect.Top, clBtnShadow);
}

// Only the right and bottom sides get a line, so two neighbouring headers are parted by one line
// and not by two.
void TFlatStyleDisplay::PaintHeaderFace(TTabulonCustomColumn* column, const TRect& r) {
  FillRectColor(*Canvas, r, column->Header().Color());
  DrawLine(*Canvas, r.Right - 1, r.Top, r.Right - 1, r.Bottom, clGrayText);
  DrawLine(*Canvas, r.Left, r.Bottom - 1, r.Right, r.Bottom - 1, clGrayText);
}

void TFlatStyleDisplay::PaintCorner(const TRect& r, int kind) {
  FillRectColor(*Canvas, r, clBtnFace);
  DrawLine(*Canvas, r.Right - 1, r.Top, r.Right - 1, r.Bottom, clGrayText);
  DrawLine(*Canvas, r.Left, r.Bottom - 1, r.Right, r.Bottom - 1, clGrayText);
}

// Replaces the whole background step, so neither the theme nor the header's own colour has a part
// in it.
void TOldStyleDisplay::PaintHeaderBackground(TTabulonCustomColumn* column, const TRect& rect) {
  TGraphicsProvider::DrawButtonFace(*Canvas, rect, true);
}

void TOutlookStyleDisplay::PaintHeaderFace(TTabulonCustomColumn* column, const TRect& r) {
  TColor face = column->Header().Color();
  FillRectColor(*Canvas, {r.Left, r.Top, r.Right, r.Bottom - 3}, face);
  // The edge kinds mean the same as in TDefaultStyleDisplay, but the side lines have to end above
  // the shaded band.
  int edge = column->GetEdgeKind();
  if (edge == 0 || edge == 1) DrawLine(*Canvas, r.Left, r.Top, r.Left, r.Bottom - 3, clBtnHighlight);
  else DrawLine(*Canvas, r.Left, r.Top + 2, r.Left, r.Bottom - 4, clBtnHighlight);
  if (edge == 0 || edge == 3) DrawLine(*Canvas, r.Right - 1, r.Top, r.Right - 1, r.Bottom - 1, clBtnShadow);
  else DrawLine(*Canvas, r.Right - 1, r.Top + 2, r.Right - 1, r.Bottom - 4, clBtnShadow);
  // The lowest three rows shade between shadow and face colour with the blend values 50, 100 and
  // 150 from top to bottom. Drawn last, they cover the lower end of the right line.
  for (int i = 0; i < 3; ++i)
    DrawLine(*Canvas, r.Left, r.Bottom - 3 + i, r.Right, r.Bottom - 3 + i, SharedDraw::BlendColor(clBtnShadow, face, 50 * (i + 1)));
}

// The header's band again, blended with the button colour because a corner has no column to take a
// colour from.
void TOutlookStyleDisplay::PaintCorner(const TRect& r, int kind) {
  FillRectColor(*Canvas, {r.Left, r.Top, r.Right, r.Bottom - 3}, clBtnFace);
  DrawLine(*Canvas, r.Right - 1, r.Top, r.Right - 1, r.Bottom - 1, clBtnShadow);
  for (int i = 0; i < 3; ++i)
    DrawLine(*Canvas, r.Left, r.Bottom - 3 + i, r.Right, r.Bottom - 3 + i, SharedDraw::BlendColor(clBtnShadow, clBtnFace, 50 * (i + 1)));
}

// An unsorted header is a flat grey; a sorted one gets six rows of gradient over white, with the
// direction shown by a small triangle at the top edge.
void TVistaStyleDisplay::PaintHeaderFace(TTabulonCustomColumn* column, const TRect& r) {
  DrawLine(*Canvas, r.Left, r.Top, r.Left, r.Bottom, clWhite);
  DrawLine(*Canvas, r.Right - 1, r.Top, r.Right - 1, r.Bottom, clBtnFace);
  TRect inner{r.Left + 1, r.Top, r.Right - 1, r.Bottom};
  if (!column->Sorted()) {
    FillRectColor(*Canvas, inner, RGBColor(240, 240, 240));
    return;
  }
  SharedDraw::FillGradient(*Canvas, {inner.Left, inner.Top, inner.Right, inner.Top + 6}, RGBColor(175, 220, 240), clWhite);
  FillRectColor(*Canvas, {inner.Left, inner.Top + 6, inner.Right, inner.Bottom}, clWhite);
  // Centres the triangle, whose tip lies 3 pixels further right: in a header from 0 to 100, x is
  // 47 and the tip is at 50.
  int x = r.Left + r.Width() / 2 - 3;
  Canvas->Brush().SetColor(clWhite);
  Canvas->Pen().SetColor(clWhite);
  if (column->SortKind() == TSortKind::skAscending) {
    TPoint p[] = {{x + 3, r.Top}, {x + 6, r.Top + 3}, {x, r.Top + 3}};
    Canvas->Polygon(p);
  } else {
    TPoint p[] = {{x, r.Top}, {x + 3, r.Top + 3}, {x + 6, r.Top}};
    Canvas->Polygon(p);
  }
}

// The face is the same for each row and state; the triangle and the inversion come from
// PaintIndicatorGlyph.
void TVistaStyleDisplay::PaintIndicator(const TRect& r, int row, bool selected, bool highlighted) {
  DrawLine(*Canvas, r.Left, r.Top, r.Left, r.Bottom, clWhite);
  DrawLine(*Canvas, r.Right - 1, r.Top, r.Right - 1, r.Bottom, clBtnFace);
  FillRectColor(*Canvas, {r.Left + 1, r.Top, r.Right - 1, r.Bottom}, RGBColor(240, 240, 240));
}

void TOfficeStyleDisplay::PaintHeaderFace(TTabulonCustomColumn* column, const TRect& r) {
  bool pressed = IsPressed(column);
  // Swapping the two gradient colours gives the pressed look.
  SharedDraw::FillGradient(*Canvas, r, pressed ? bottom_ : top_, pressed ? top_ : bottom_);
  int edge = column->GetEdgeKind();
  // Kinds 1 and 2 have an open right side, so they get a short line in the inner colour; the
  // others are closed by a full-height edge line.
  if (edge == 1 || edge == 2) DrawLine(*Canvas, r.Right - 1, r.Top + 2, r.Right - 1, r.Bottom - 3, inner_);
  else DrawLine(*Canvas, r.Right - 1, r.Top, r.Right - 1, r.Bottom, edge_);
  DrawLine(*Canvas, r.Left, r.Bottom - 1, r.Right, r.Bottom - 1, edge_);
}

void TOfficeStyleDisplay::PaintCorner(const TRect& r, int kind) {
  SharedDraw::FillGradient(*Canvas, r, top_, bottom_);
  DrawLine(*Canvas, r.Right - 1, r.Top, r.Right - 1, r.Bottom, edge_);
  DrawLine(*Canvas, r.Left, r.Bottom - 1, r.Right, r.Bottom - 1, edge_);
}

// ---- column displays ------------------------------------------------------------------

unsigned TColumnDisplay::GetTextFlags(const UnicodeString& text, TRect& rect, bool ellipsisAllowed) {
  // Turns the column's settings into DrawText flags. For multi-line text it also moves rect.Top,
  // so callers must pass a rectangle of their own and draw with it afterwards.
  unsigned flags = DT_NOPREFIX;
  if (Column->BiDiMode() != TBiDiMode::bdLeftToRight) flags |= DT_RTLREADING;
  if (Column->Alignment() == TAlignment::taRightJustify) flags |= DT_RIGHT;
  else if (Column->Alignment() == TAlignment::taCenter) flags |= DT_CENTER;
  if (Column->VerticalAlignment() == TVerticalAlignment::taAlignBottom) flags |= DT_BOTTOM;
  else if (Column->VerticalAlignment() == TVerticalAlignment::taVerticalCenter) flags |= DT_VCENTER;
  switch (Column->WrapKind()) {
    // Measuring passes false here, since a shortened text would give too small a width.
    case TWrapKind::wkEllipsis: if (ellipsisAllowed) flags |= DT_END_ELLIPSIS; break;
    case TWrapKind::wkPathEllipsis: if (ellipsisAllowed) flags |= DT_PATH_ELLIPSIS; break;
    // DT_EDITCONTROL makes the text break as in a multi-line edit control and leaves out a last
    // line that would show only in part.
    case TWrapKind::wkWordWrap: flags |= DT_WORDBREAK | DT_EDITCONTROL; break;
    default: break;
  }
  // One line is the rule; only word wrap or bit 1 of the text layout allows more.
  if (Column->WrapKind() != TWrapKind::wkWordWrap && !(Column->GetTextLayout() & 1)) return flags | DT_SINGLELINE;
  if (Column->VerticalAlignment() != TVerticalAlignment::taAlignTop) {
    TRect calc = rect;
    // DrawText ignores DT_VCENTER and DT_BOTTOM for multi-line text, so the height is measured
    // here and the top moved by hand. In a rectangle 40 high, text of 26 moves down by 7 when
    // centred and by 14 at the bottom.
    int h = Canvas->DrawText(text, calc, (flags & ~(DT_VCENTER | DT_BOTTOM)) | DT_CALCRECT);
    if (Column->VerticalAlignment() == TVerticalAlignment::taAlignBottom) rect.Top = rect.Bottom - h;
    else rect.Top += static_cast<int>(std::nearbyint((rect.Height() - h) / 2.0));
  }
  return flags;
}

// Opaque text keeps the brush the caller has set and paints its own background with it; otherwise
// the cell's fill shows through.
void TColumnDisplay::DrawText(const UnicodeString& text, const TRect& rect) {
  TRect r = rect;
  unsigned flags = GetTextFlags(text, r, true);
  if (OpaqueText) {
    Canvas->DrawText(text, r, flags);
    return;
  }
  Canvas->Brush().SetStyle(fw::TBrushStyle::bsClear);
  Canvas->DrawText(text, r, flags);
  Canvas->Brush().SetStyle(fw::TBrushStyle::bsSolid);
}

void TColumnDisplay::DrawHintMark() {
  Canvas->Brush().SetColor(RGBColor(255, 0, 0));
  Canvas->Pen().SetColor(RGBColor(255, 0, 0));
  const TRect& r = ClientRect;
  // A red triangle in the top right corner of the cell; r.Right - 1 is the last pixel inside it.
  TPoint p[] = {{r.Right - 5, r.Top}, {r.Right - 1, r.Top}, {r.Right - 1, r.Top + 4}};
  Canvas->Polygon(p);
}

// Measures the raw TextValue with the flags used for drawing, minus the ellipsis. A single line
// gives its full width; wrapped text is broken at the content rectangle's width and grows in
// height. A top moved by GetTextFlags does no harm, as only the size is returned.
fw::TSize TColumnDisplay::MeasureContent() {
  TRect r;
  GetContentRect(r);
  unsigned flags = GetTextFlags(TextValue, r, false) | DT_CALCRECT | DT_NOCLIP;
  Canvas->DrawText(TextValue, r, flags);
  return {r.Width(), r.Height()};
}

int TColumnDisplay::GetContentWidth() { return MeasureContent().cx; }

void TColumnDisplay::FillClient(TColor color, bool solid) {
  Canvas->Brush().SetStyle(fw::TBrushStyle::bsSolid);
  Canvas->Brush().SetColor(color);
  // Without solid only a frame one pixel wide is drawn, in the same colour.
  if (solid) Canvas->FillRect(ClientRect);
  else Canvas->FrameRect(ClientRect);
}

void TTextColumnDisplay::Paint() {
  TCellInfo info;
  // The value goes to the column first, which decides what text is shown for it.
  info.Text = TextValue;
  TRect r;
  GetContentRect(r);
  DrawText(Column->GetDisplayText(info), r);
}

void TIncrementColumnDisplay::Paint() {
  TCellInfo info;
  // Here the column gets a number and not a text, and GetDisplayText supplies the string to draw.
  info.IntValue = IntValue;
  TRect r;
  GetContentRect(r);
  DrawText(Column->GetDisplayText(info), r);
}

}  // namespace tabulon
