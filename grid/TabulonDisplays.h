// The grid's painters. A style display paints what surrounds the cells (headers, footers,
// input cells, the bands and corners, the indicator) in one of the header styles; a
// column display paints the content of one column's cells. Both draw through a canvas
// only. Windows only.
#pragma once

#include <memory>
#include <vector>

#include "framework/vcl/Graphics.h"
#include "grid/TabulonGridModel.h"
#include "grid/TabulonSharedCommon.h"

namespace tabulon {

class TTabulon;

// Shared drawing steps of the painters.
void FillRectColor(fw::TCanvas& canvas, const TRect& rect, TColor color);
void DrawLine(fw::TCanvas& canvas, int x1, int y1, int x2, int y2, TColor color);
void DrawEdgeLines(fw::TCanvas& canvas, const TRect& rect, TColor color);
// A one-pixel 3D frame: light on the top and left, dark on the bottom and right.
void Frame3D(fw::TCanvas& canvas, const TRect& rect, TColor light, TColor dark);
void ApplyGridFont(fw::TFont& target, const TGridFont& source);

class TStyleDisplay : public fw::TPersistent {
 public:
  explicit TStyleDisplay(TTabulon* grid) : Grid(grid) {}

  bool RightToLeft = false;
  fw::TCanvas* Canvas = nullptr;
  bool ShowArrows = true;
  bool PaintBackground = true;
  bool Themed = false;
  // The grid's open theme data of the class "header" (nullptr when none).
  void* ThemeHandle = nullptr;
  TTabulon* Grid;
  std::function<void(fw::TObject*, int col, TRect rect)> OnCustomFooter;
  std::function<void(fw::TObject*, int col, TRect rect)> OnCustomHeader;

  virtual int GetHeaderExtra(TTabulonCustomColumn* column);
  // Bit 0: hot headers repainted on mouse enter and leave; bit 1: a pressed header is
  // inverted; bit 2: no sort arrow of the base.
  virtual int GetStyleFlags() { return 0; }
  virtual void AdjustCaptionRect(TRect& rect) {}
  virtual void DrawSortArrow(int x, int y, bool ascending);
  virtual void PaintFooterContent(TTabulonCustomColumn* column, const TRect& rect);
  virtual void PaintHeaderContent(TTabulonCustomColumn* column, const TRect& rect);
  virtual void PaintStrip(const TRect& rect) { PaintCorner(rect, 0); }
  virtual void PaintCorner(const TRect& rect, int kind);
  virtual void PaintFooter(TTabulonCustomColumn* column, const TRect& rect, bool gridLines);
  virtual void PaintHeader(TTabulonCustomColumn* column, const TRect& rect);
  virtual void PaintHeaderBackground(TTabulonCustomColumn* column, const TRect& rect) {}
  virtual void PaintIndicator(const TRect& rect, int row, bool selected, bool highlighted);
  virtual void PaintIndicatorGlyph(const TRect& rect, bool selected, bool highlighted);
  virtual void PaintInputCell(TTabulonCustomColumn* column, const TRect& rect, bool gridFocused, bool inputFocused,
                              bool gridLines);
  virtual void PaintEmptyHeader(const TRect& rect);
  // Width of the header's content as the best fit measures it.
  int MeasureHeaderContent(TTabulonCustomColumn* column);

 protected:
  void DrawCaption(const TRect& rect, bool multiLine, const UnicodeString& text);
  bool IsPressed(TTabulonCustomColumn* column) const;
};

class TDefaultStyleDisplay : public TStyleDisplay {
 public:
  using TStyleDisplay::TStyleDisplay;
  int GetStyleFlags() override { return Themed ? 1 : 2; }
  void PaintHeaderBackground(TTabulonCustomColumn* column, const TRect& rect) override;
  void PaintCorner(const TRect& rect, int kind) override;
  void PaintEmptyHeader(const TRect& rect) override;
  virtual void PaintHeaderFace(TTabulonCustomColumn* column, const TRect& rect);
  // The platform's themed header item; false (nothing drawn) when the theme cannot draw it.
  virtual bool PaintThemedHeaderFace(TTabulonCustomColumn* column, const TRect& rect);
  // Forgets the themed items drawn so far (the theme changed).
  void ClearThemeCache() { themeCache_.clear(); }

 private:
  // Drawing a themed item is slow on some platforms; items of one size, part and state
  // look alike, so each is drawn once into a bitmap and copied from there.
  bool DrawThemedCached(int part, int state, const TRect& rect);
  struct CacheEntry {
    int width, height, part, state;
    std::unique_ptr<fw::TBitmap> bitmap;
  };
  std::vector<CacheEntry> themeCache_;
};

class TFlatStyleDisplay : public TStyleDisplay {
 public:
  using TStyleDisplay::TStyleDisplay;
  void PaintHeaderBackground(TTabulonCustomColumn* column, const TRect& rect) override { PaintHeaderFace(column, rect); }
  void PaintCorner(const TRect& rect, int kind) override;
  void PaintStrip(const TRect& rect) override { FillRectColor(*Canvas, rect, clBtnFace); }
  void PaintIndicator(const TRect& rect, int row, bool selected, bool highlighted) override { PaintCorner(rect, 0); }
  virtual void PaintHeaderFace(TTabulonCustomColumn* column, const TRect& rect);
};

class TOldStyleDisplay : public TStyleDisplay {
 public:
  using TStyleDisplay::TStyleDisplay;
  int GetStyleFlags() override { return 2; }
  void PaintHeaderBackground(TTabulonCustomColumn* column, const TRect& rect) override;
  void PaintCorner(const TRect& rect, int kind) override { TGraphicsProvider::DrawButtonFace(*Canvas, rect, true); }
  void PaintIndicator(const TRect& rect, int row, bool selected, bool highlighted) override {
    TGraphicsProvider::DrawButtonFace(*Canvas, rect, true);
  }
};

class TOutlookStyleDisplay : public TStyleDisplay {
 public:
  using TStyleDisplay::TStyleDisplay;
  int GetStyleFlags() override { return 2; }
  void AdjustCaptionRect(TRect& rect) override { rect.Bottom -= 3; }
  void PaintHeaderBackground(TTabulonCustomColumn* column, const TRect& rect) override { PaintHeaderFace(column, rect); }
  void PaintCorner(const TRect& rect, int kind) override;
  void PaintStrip(const TRect& rect) override { TGraphicsProvider::DrawButtonFace(*Canvas, rect, false); }
  virtual void PaintHeaderFace(TTabulonCustomColumn* column, const TRect& rect);
};

class TVistaStyleDisplay : public TStyleDisplay {
 public:
  using TStyleDisplay::TStyleDisplay;
  int GetStyleFlags() override { return 4; }
  void AdjustCaptionRect(TRect& rect) override { rect.Left += 2; }
  void PaintHeaderBackground(TTabulonCustomColumn* column, const TRect& rect) override { PaintHeaderFace(column, rect); }
  void PaintIndicator(const TRect& rect, int row, bool selected, bool highlighted) override;
  virtual void PaintHeaderFace(TTabulonCustomColumn* column, const TRect& rect);
};

// The two office styles: a vertical gradient face between two colours.
class TOfficeStyleDisplay : public TStyleDisplay {
 public:
  TOfficeStyleDisplay(TTabulon* grid, TColor top, TColor bottom, TColor edge, TColor inner, TColor strip)
      : TStyleDisplay(grid), top_(top), bottom_(bottom), edge_(edge), inner_(inner), strip_(strip) {}
  void AdjustCaptionRect(TRect& rect) override { rect.Left += 2; }
  void PaintHeaderBackground(TTabulonCustomColumn* column, const TRect& rect) override { PaintHeaderFace(column, rect); }
  void PaintCorner(const TRect& rect, int kind) override;
  void PaintStrip(const TRect& rect) override { FillRectColor(*Canvas, rect, strip_); }
  void PaintIndicator(const TRect& rect, int row, bool selected, bool highlighted) override { PaintCorner(rect, 0); }
  virtual void PaintHeaderFace(TTabulonCustomColumn* column, const TRect& rect);

 private:
  TColor top_, bottom_, edge_, inner_, strip_;
};

class TOffice2007StyleDisplay : public TOfficeStyleDisplay {
 public:
  using TOfficeStyleDisplay::TOfficeStyleDisplay;
};

// Its own sort arrow: the themed arrow's triangle, black outline, blue-grey fill.
class TOffice2010StyleDisplay : public TOfficeStyleDisplay {
 public:
  using TOfficeStyleDisplay::TOfficeStyleDisplay;
  void DrawSortArrow(int x, int y, bool ascending) override;
};

// Paints one column's cell content.
class TColumnDisplay : public TColumnDisplayBase {
 public:
  explicit TColumnDisplay(TTabulonCustomColumn* column) : Column(column) {}

  // The cell's value (as TCellInfo, the boolean in the base), set by the grid before
  // painting or measuring.
  double DateTimeValue = 0;
  double FloatValue = 0;
  int IntValue = 0;
  UnicodeString TextValue;
  fw::TCanvas* Canvas = nullptr;
  TRect ClientRect;
  TTabulonCustomColumn* Column;
  bool RightToLeft = false;
  int RowLevel = -1;
  TColor HighlightedTextColor = clHighlightText;
  bool SelectedCell = false;
  // The client was filled with the brush colour: text may be drawn opaque.
  bool OpaqueText = false;

  virtual void GetContentRect(TRect& rect) { rect = ClientRect; rect.Left += 2; rect.Right -= 2; }
  unsigned GetTextFlags(const UnicodeString& text, TRect& rect, bool ellipsisAllowed);
  virtual void DrawText(const UnicodeString& text, const TRect& rect);
  virtual void DrawHintMark();
  virtual int GetContentHeight() { return 0; }
  virtual int GetContentWidth();
  virtual fw::TSize MeasureContent();
  void FillClient(TColor color, bool solid);
};

class TTextColumnDisplay : public TColumnDisplay {
 public:
  using TColumnDisplay::TColumnDisplay;
  void Paint() override;
};

class TIncrementColumnDisplay : public TColumnDisplay {
 public:
  using TColumnDisplay::TColumnDisplay;
  void Paint() override;
};

}  // namespace tabulon
