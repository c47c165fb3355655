// GDI objects and the canvas. TFont, TBrush and TPen describe a GDI object and create its
// handle on demand; each handle is freed exactly once (when the description changes, or
// with the object). TCanvas draws on one device context; TBitmap is a device-independent
// bitmap with a memory-DC canvas of its own, so that painting code can be tested by
// drawing into a bitmap and reading its pixels. Windows only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "framework/rtl/Colors.h"
#include "framework/rtl/Geometry.h"
#include "framework/rtl/Objects.h"
#include "framework/rtl/Types.h"

struct HDC__;
struct HFONT__;
struct HBRUSH__;
struct HPEN__;
struct HBITMAP__;
struct HGDIOBJ__;

namespace fw {

class TStream;

// The platform colour of a colour value: system colours are looked up, clNone and
// clDefault are taken as black, everything else keeps its low three bytes.
TColor ColorToRGB(TColor color);

// Pixels per logical inch of the screen (font sizes in points convert through it).
int ScreenPixelsPerInch();

enum class TFontStyle { fsBold, fsItalic, fsUnderline, fsStrikeOut };
using TFontStyles = TSet<TFontStyle>;
enum class TFontPitch { fpDefault, fpVariable, fpFixed };
enum class TBrushStyle { bsSolid, bsClear };
enum class TPenStyle { psSolid, psDash, psDot, psDashDot, psDashDotDot, psClear, psInsideFrame };
// Raster operation of pen drawing: pmNot inverts what lies under the line (drawing the
// same line twice restores it).
enum class TPenMode { pmCopy, pmNot, pmXor, pmNotXor };
enum class TPixelFormat { pfDevice, pf24bit, pf32bit };

// Base of the GDI object descriptions: OnChange tells the holder (a canvas, a control)
// that the description changed.
class TGraphicsObject : public TPersistent {
 public:
  std::function<void(TGraphicsObject*)> OnChange;

 protected:
  void Changed();
};

class TFont : public TGraphicsObject {
 public:
  TFont();
  ~TFont() override;
  TFont(const TFont&) = delete;
  TFont& operator=(const TFont&) = delete;

  void Assign(const TPersistent* source) override;
  void Assign(const TFont& source) { Assign(static_cast<const TPersistent*>(&source)); }
  bool SameAs(const TFont& other) const;

  const UnicodeString& Name() const { return name_; }
  void SetName(const UnicodeString& name);
  // Height in pixels; negative is the character height, positive the cell height.
  int Height() const { return height_; }
  void SetHeight(int height);
  // Size in points (from and to Height through the screen's pixels per inch).
  int Size() const;
  void SetSize(int points);
  TFontStyles Style() const { return style_; }
  void SetStyle(TFontStyles style);
  TColor Color() const { return color_; }
  void SetColor(TColor color);  // the handle does not depend on the colour
  // Escapement and orientation in tenths of a degree (900: text running upwards).
  int Orientation() const { return orientation_; }
  void SetOrientation(int tenths);
  // Only TrueType fonts are chosen (needed for rotated text).
  bool TrueTypeOnly() const { return trueTypeOnly_; }
  void SetTrueTypeOnly(bool value);
  int Charset() const { return charset_; }
  void SetCharset(int charset);
  TFontPitch Pitch() const { return pitch_; }
  void SetPitch(TFontPitch pitch);

  // The font handle, made on first use after a change.
  HFONT__* Handle();
  bool HandleAllocated() const { return handle_ != nullptr; }

 private:
  void DescriptionChanged();
  void FreeHandle();

  UnicodeString name_;
  int height_;
  TFontStyles style_;
  TColor color_ = clWindowText;
  int orientation_ = 0;
  bool trueTypeOnly_ = false;
  int charset_ = 1;  // the platform's default character set
  TFontPitch pitch_ = TFontPitch::fpDefault;
  HFONT__* handle_ = nullptr;
  bool stale_ = false;
};

class TBrush : public TGraphicsObject {
 public:
  TBrush() = default;
  ~TBrush() override;
  TBrush(const TBrush&) = delete;
  TBrush& operator=(const TBrush&) = delete;

  void Assign(const TPersistent* source) override;
  TColor Color() const { return color_; }
  void SetColor(TColor color);
  TBrushStyle Style() const { return style_; }
  void SetStyle(TBrushStyle style);
  HBRUSH__* Handle();
  bool HandleAllocated() const { return handle_ != nullptr; }

 private:
  void DescriptionChanged();
  TColor color_ = clWhite;
  TBrushStyle style_ = TBrushStyle::bsSolid;
  HBRUSH__* handle_ = nullptr;
  bool stale_ = false;
};

class TPen : public TGraphicsObject {
 public:
  TPen() = default;
  ~TPen() override;
  TPen(const TPen&) = delete;
  TPen& operator=(const TPen&) = delete;

  void Assign(const TPersistent* source) override;
  TColor Color() const { return color_; }
  void SetColor(TColor color);
  int Width() const { return width_; }
  void SetWidth(int width);
  TPenStyle Style() const { return style_; }
  void SetStyle(TPenStyle style);
  // The raster operation is a state of the canvas's device context, not of the pen object.
  TPenMode Mode() const { return mode_; }
  void SetMode(TPenMode mode);
  HPEN__* Handle();
  bool HandleAllocated() const { return handle_ != nullptr; }

 private:
  void DescriptionChanged();
  TColor color_ = clBlack;
  int width_ = 1;
  TPenStyle style_ = TPenStyle::psSolid;
  TPenMode mode_ = TPenMode::pmCopy;
  HPEN__* handle_ = nullptr;
  bool stale_ = false;
};

class TBitmap;

// Draws on one device context with its own font, brush and pen. The canvas selects its
// objects into the context when a drawing call needs them and selects the context's
// original objects back before a handle changes or the context goes away, so no GDI
// object is ever deleted while selected.
class TCanvas : public TPersistent {
 public:
  TCanvas();
  ~TCanvas() override;
  TCanvas(const TCanvas&) = delete;
  TCanvas& operator=(const TCanvas&) = delete;

  // The device context; a canvas that makes its own (a control's, a bitmap's) makes it
  // here when there is none.
  HDC__* Handle();
  // Draws on a context owned by someone else (a paint DC); nullptr detaches.
  void SetHandle(HDC__* dc);
  bool HandleAllocated() const { return dc_ != nullptr; }

  TFont& Font() { return font_; }
  TBrush& Brush() { return brush_; }
  TPen& Pen() { return pen_; }

  TPoint PenPos() const { return penPos_; }
  void MoveTo(int x, int y);
  void LineTo(int x, int y);  // the end point is not drawn
  void Polyline(std::span<const TPoint> points);
  void Polygon(std::span<const TPoint> points);  // filled with the brush, outlined with the pen
  void Rectangle(const TRect& rect);
  void Ellipse(const TRect& rect);
  // A rectangle with corners rounded by an ellipse of cornerWidth x cornerHeight.
  void RoundRect(const TRect& rect, int cornerWidth, int cornerHeight);
  void FillRect(const TRect& rect);   // brush only
  void FrameRect(const TRect& rect);  // one-pixel frame in the brush colour
  void DrawFocusRect(const TRect& rect);
  void TextOut(int x, int y, const UnicodeString& text);
  // Text clipped to rect, drawn at (x, y); an opaque brush fills rect first.
  void TextRect(const TRect& rect, int x, int y, const UnicodeString& text);
  // The platform's formatted text drawing (DT_... flags); answers the text height. With
  // DT_CALCRECT rect receives the measured rectangle and nothing is drawn. A tabLength
  // above 0 expands tab characters to stops every tabLength average character widths.
  int DrawText(const UnicodeString& text, TRect& rect, unsigned flags, int tabLength = 0);
  TSize TextExtent(const UnicodeString& text);
  int TextWidth(const UnicodeString& text) { return TextExtent(text).cx; }
  int TextHeight(const UnicodeString& text) { return TextExtent(text).cy; }
  void Draw(int x, int y, TBitmap& bitmap);
  void StretchDraw(const TRect& rect, TBitmap& bitmap);
  void CopyRect(const TRect& dest, TCanvas& source, const TRect& sourceRect);
  TColor Pixel(int x, int y);
  void SetPixel(int x, int y, TColor color);
  // The clip box of the context, in its logical coordinates.
  TRect ClipRect();
  // Selects the context's original objects back, so that font, brush and pen may change
  // their handles; the next drawing call selects them again.
  void Refresh();

  // Raised after every call that draws (a bitmap's canvas tells its bitmap this way).
  TNotifyEvent OnChange;

 protected:
  virtual void CreateHandle() {}
  void Changed() {
    if (OnChange) OnChange(this);
  }
  // Detaches from the context (objects deselected); does not release it.
  void DetachHandle();

 private:
  enum Need : unsigned { kFont = 1, kBrush = 2, kPen = 4 };
  void Require(unsigned what);
  void Deselect(unsigned what);

  HDC__* dc_ = nullptr;
  unsigned selected_ = 0;
  HGDIOBJ__* oldFont_ = nullptr;
  HGDIOBJ__* oldBrush_ = nullptr;
  HGDIOBJ__* oldPen_ = nullptr;
  TFont font_;
  TBrush brush_;
  TPen pen_;
  TPoint penPos_;
};

// A top-down device-independent bitmap of 24 (pfDevice, pf24bit) or 32 (pf32bit) bits
// per pixel, with a canvas over a memory device context of its own.
class TBitmap : public TPersistent {
 public:
  TBitmap();
  ~TBitmap() override;
  TBitmap(const TBitmap&) = delete;
  TBitmap& operator=(const TBitmap&) = delete;

  void Assign(const TPersistent* source) override;
  void Assign(const TBitmap& source) { Assign(static_cast<const TPersistent*>(&source)); }

  int Width() const { return width_; }
  int Height() const { return height_; }
  void SetWidth(int width) { SetSize(width, height_); }
  void SetHeight(int height) { SetSize(width_, height); }
  // Makes a new image of that size (white for 24 bits, all zero for 32); negative sizes
  // count as 0.
  void SetSize(int width, int height);
  bool Empty() const { return width_ == 0 || height_ == 0; }
  TPixelFormat PixelFormat() const { return format_; }
  void SetPixelFormat(TPixelFormat format);  // keeps the picture
  int BitsPerPixel() const { return format_ == TPixelFormat::pf32bit ? 32 : 24; }

  // Drawn with its TransparentColor left out.
  bool Transparent() const { return transparent_; }
  void SetTransparent(bool value);
  TColor TransparentColor() const { return transparentColor_; }
  void SetTransparentColor(TColor color);

  // Raised whenever the picture or its transparency changes: a new size, format or
  // content (Assign, loading, any drawing on its canvas). Writing through ScanLine does
  // not raise it; the writer calls Changed when done.
  TNotifyEvent OnChange;
  void Changed() {
    if (OnChange) OnChange(this);
  }

  TCanvas& Canvas();
  HBITMAP__* Handle();
  // The bytes of one pixel row (BGR or BGRA); nullptr outside 0..Height-1. GDI drawing
  // pending on the canvas is flushed first.
  std::uint8_t* ScanLine(int row);
  int BytesPerLine() const;

  // Loads a bitmap resource of the program's module; false when there is none.
  bool LoadFromResourceName(const UnicodeString& name);
  // The picture as a bitmap file (BitmapFiles.h): 24 bits, or 32 for pf32bit. Loading
  // takes the file's size and depth and raises EInvalidGraphic for a damaged one, leaving
  // the picture as it was.
  void SaveToStream(TStream& stream);
  void LoadFromStream(TStream& stream);
  // Forms keep the picture as the binary value "Data" (those bytes), written when there
  // is a picture (with an ancestor: when it differs from the ancestor's).
  void DefineProperties(TFiler& filer) override;

 private:
  class BitmapCanvas;
  friend class BitmapCanvas;
  void NewImage(int width, int height, TPixelFormat format);
  void FreeImage();

  int width_ = 0;
  int height_ = 0;
  TPixelFormat format_ = TPixelFormat::pfDevice;
  bool transparent_ = false;
  TColor transparentColor_ = clDefault;
  HBITMAP__* handle_ = nullptr;
  std::uint8_t* bits_ = nullptr;
  std::unique_ptr<BitmapCanvas> canvas_;
};

}  // namespace fw
