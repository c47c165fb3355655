/*
 * Wraps Win32 GDI in fonts, brushes, pens, a canvas and an in-memory bitmap. The font, brush and
 * pen hold plain attributes and make their GDI object when Handle() is called; a change marks that
 * object stale and raises OnChange, on which the canvas puts the DC's former object back before
 * the stale one is deleted. Canvas drawing methods call Require to select what they need, draw if
 * there is a DC, and then report Changed. A bitmap owns a DIB section whose pixels are reached
 * both through a memory DC and directly, so direct access flushes GDI first, and the DC is
 * released before the image is replaced.
 */
#include "framework/vcl/Graphics.h"

#include "framework/rtl/BitmapFiles.h"
#include "framework/rtl/Filer.h"

#include "framework/vcl/Win.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace fw {

// The low byte of a system colour is the index for GetSysColor, so the result follows the user's
// current scheme at the time of the call. For other colours the mask drops the top byte, leaving a
// value that can be passed as a COLORREF.
TColor ColorToRGB(TColor color) {
  if (color == clNone || color == clDefault) return clBlack;
  if (IsSystemColor(color)) return static_cast<TColor>(GetSysColor(color & 0xFF) & 0xFFFFFF);
  return color & 0xFFFFFF;
}

int ScreenPixelsPerInch() {
  // Measured on the first call and kept for the life of the process, so font sizes convert the
  // same way throughout. 96 stands in when there is no screen DC or it reports nothing usable.
  static int ppi = [] {
    HDC dc = GetDC(nullptr);
    int v = dc ? GetDeviceCaps(dc, LOGPIXELSY) : 96;
    if (dc) ReleaseDC(nullptr, dc);
    return v > 0 ? v : 96;
  }();
  return ppi;
}

void TGraphicsObject::Changed() {
  if (OnChange) OnChange(this);
}

// ---- TFont -------------------------------------------------------------------------

TFont::TFont() : name_(u"Tahoma"), height_(-MulDiv(8, ScreenPixelsPerInch(), 72)) {}

TFont::~TFont() { FreeHandle(); }

// The font must not be selected in a DC at this point; DescriptionChanged and Handle keep that
// order by announcing the change first and deleting later.
void TFont::FreeHandle() {
  if (handle_) DeleteObject(reinterpret_cast<HGDIOBJ>(handle_));
  handle_ = nullptr;
}

void TFont::DescriptionChanged() {
  // The holder lets go of the old handle in OnChange (a canvas deselects it); it is
  // deleted when the new one is made, or with the object.
  stale_ = true;
  Changed();
}

void TFont::Assign(const TPersistent* source) {
  auto* f = dynamic_cast<const TFont*>(source);
  if (!f) {
    TGraphicsObject::Assign(source);
    return;
  }
  // Nothing is raised when source and target already agree, which also covers assigning a font to
  // itself.
  if (SameAs(*f) && color_ == f->color_) return;
  // Has to be worked out before the fields are copied, since afterwards SameAs would find no
  // difference. A change of colour alone keeps the HFONT, because the text colour belongs to the
  // DC and is set in TCanvas::Require.
  bool handleChanges = !SameAs(*f);
  name_ = f->name_;
  height_ = f->height_;
  style_ = f->style_;
  color_ = f->color_;
  orientation_ = f->orientation_;
  trueTypeOnly_ = f->trueTypeOnly_;
  charset_ = f->charset_;
  pitch_ = f->pitch_;
  if (handleChanges)
    DescriptionChanged();
  else
    Changed();
}

// Compares what goes into the LOGFONT and leaves out the colour. A new attribute that affects the
// font handle must be added here as well as in Assign and Handle.
bool TFont::SameAs(const TFont& o) const {
  return name_ == o.name_ && height_ == o.height_ && style_ == o.style_ && orientation_ == o.orientation_ &&
         trueTypeOnly_ == o.trueTypeOnly_ && charset_ == o.charset_ && pitch_ == o.pitch_;
}

void TFont::SetName(const UnicodeString& name) {
  // An empty name is ignored, so the font keeps the face it had.
  if (name.empty() || name == name_) return;
  name_ = name;
  DescriptionChanged();
}

void TFont::SetHeight(int height) {
  if (height == height_) return;
  height_ = height;
  DescriptionChanged();
}

// Inverse of SetSize, rounded to whole points: at 96 pixels per inch a height of -11 gives 8.25,
// answered as 8.
int TFont::Size() const { return -MulDiv(height_, 72, ScreenPixelsPerInch()); }

// The height is negative because GDI then takes it as the character height without internal
// leading, which is what a point size means. 8 points at 96 pixels per inch are 10.67, rounded to
// a height of -11.
void TFont::SetSize(int points) { SetHeight(-MulDiv(points, ScreenPixelsPerInch(), 72)); }

void TFont::SetStyle(TFontStyles style) {
  if (style == style_) return;
  style_ = style;
  DescriptionChanged();
}

void TFont::SetColor(TColor color) {
  if (color == color_) return;
  color_ = color;
  Changed();
}

void TFont::SetOrientation(int tenths) {
  if (tenths == orientation_) return;
  orientation_ = tenths;
  DescriptionChanged();
}

void TFont::SetTrueTypeOnly(bool value) {
  if (value == trueTypeOnly_) return;
  trueTypeOnly_ = value;
  DescriptionChanged();
}

void TFont::SetCharset(int charset) {
  if (charset == charset_) return;
  charset_ = charset;
  DescriptionChanged();
}

void TFont::SetPitch(TFontPitch pitch) {
  if (pitch == pitch_) return;
  pitch_ = pitch;
  DescriptionChanged();
}

// The font still owns the handle returned, and it is good until the next Handle() call after a
// change. If creation fails handle_ stays null and the next call tries again.
HFONT__* TFont::Handle() {
  if (stale_) {
    FreeHandle();
    stale_ = false;
  }
  if (!handle_) {
    LOGFONTW lf{};
    lf.lfHeight = height_;
    // Both angles are in tenths of a degree (900 is a quarter turn) and are kept equal, as GDI's
    // compatible graphics mode expects.
    lf.lfEscapement = orientation_;
    lf.lfOrientation = orientation_;
    lf.lfWeight = style_.Contains(TFontStyle::fsBold) ? FW_BOLD : FW_NORMAL;
    lf.lfItalic = style_.Contains(TFontStyle::fsItalic);
    lf.lfUnderline = style_.Contains(TFontStyle::fsUnderline);
    lf.lfStrikeOut = style_.Contains(TFontStyle::fsStrikeOut);
    lf.lfCharSet = static_cast<BYTE>(charset_);
    lf.lfOutPrecision = trueTypeOnly_ ? OUT_TT_ONLY_PRECIS : OUT_DEFAULT_PRECIS;
    lf.lfClipPrecision = CLIP_DEFAULT_PRECIS;
    lf.lfQuality = DEFAULT_QUALITY;
    lf.lfPitchAndFamily = pitch_ == TFontPitch::fpFixed      ? FIXED_PITCH
                          : pitch_ == TFontPitch::fpVariable ? VARIABLE_PITCH
                                                             : DEFAULT_PITCH;
    // Longer names are cut to LF_FACESIZE - 1 characters; the zeroed LOGFONTW supplies the
    // terminator after them.
    size_t n = std::min<size_t>(name_.size(), LF_FACESIZE - 1);
    std::memcpy(lf.lfFaceName, name_.data(), n * sizeof(wchar_t));
    handle_ = CreateFontIndirectW(&lf);
  }
  return handle_;
}

// ---- TBrush ------------------------------------------------------------------------

TBrush::~TBrush() {
  if (handle_) DeleteObject(handle_);
}

// As with the font, the old handle lives on until Handle() is next called, so that a listener can
// deselect it during Changed.
void TBrush::DescriptionChanged() {
  stale_ = true;
  Changed();
}

void TBrush::Assign(const TPersistent* source) {
  auto* b = dynamic_cast<const TBrush*>(source);
  if (!b) {
    TGraphicsObject::Assign(source);
    return;
  }
  if (b->color_ == color_ && b->style_ == style_) return;
  color_ = b->color_;
  style_ = b->style_;
  DescriptionChanged();
}

void TBrush::SetColor(TColor color) {
  // The style is part of the test so that setting the same colour on a clear brush still turns it
  // solid.
  if (color == color_ && style_ == TBrushStyle::bsSolid) return;
  color_ = color;
  style_ = TBrushStyle::bsSolid;  // a colour makes a clear brush solid again
  DescriptionChanged();
}

void TBrush::SetStyle(TBrushStyle style) {
  if (style == style_) return;
  style_ = style;
  DescriptionChanged();
}

HBRUSH__* TBrush::Handle() {
  if (stale_) {
    if (handle_) DeleteObject(handle_);
    handle_ = nullptr;
    stale_ = false;
  }
  if (!handle_) {
    if (style_ == TBrushStyle::bsClear) {
      // A hollow brush paints nothing, so shapes drawn with it keep what is behind their interior.
      LOGBRUSH lb{BS_HOLLOW, 0, 0};
      handle_ = CreateBrushIndirect(&lb);
    } else {
      handle_ = CreateSolidBrush(static_cast<COLORREF>(ColorToRGB(color_)));
    }
  }
  return handle_;
}

// ---- TPen --------------------------------------------------------------------------

TPen::~TPen() {
  if (handle_) DeleteObject(handle_);
}

void TPen::DescriptionChanged() {
  stale_ = true;
  Changed();
}

void TPen::Assign(const TPersistent* source) {
  auto* p = dynamic_cast<const TPen*>(source);
  if (!p) {
    TGraphicsObject::Assign(source);
    return;
  }
  color_ = p->color_;
  width_ = p->width_;
  style_ = p->style_;
  mode_ = p->mode_;
  // Raised without comparing the old and new values, so even an equal pen causes a reselect and a
  // new handle.
  DescriptionChanged();
}

void TPen::SetColor(TColor color) {
  if (color == color_) return;
  color_ = color;
  DescriptionChanged();
}

void TPen::SetWidth(int width) {
  // Widths below 1 count as 1, so SetWidth(0) on a pen of width 1 changes nothing and raises no
  // event.
  if (width < 1) width = 1;
  if (width == width_) return;
  width_ = width;
  DescriptionChanged();
}

void TPen::SetStyle(TPenStyle style) {
  if (style == style_) return;
  style_ = style;
  DescriptionChanged();
}

void TPen::SetMode(TPenMode mode) {
  if (mode == mode_) return;
  mode_ = mode;
  Changed();  // the object stays; the canvas sets the raster operation
}

HPEN__* TPen::Handle() {
  if (stale_) {
    if (handle_) DeleteObject(handle_);
    handle_ = nullptr;
    stale_ = false;
  }
  if (!handle_) {
    // Indexed by the value of TPenStyle, so the order here must match the enum's. GDI draws the
    // dash and dot styles with a width of 1; a wider pen comes out solid.
    static const int styles[] = {PS_SOLID, PS_DASH, PS_DOT, PS_DASHDOT, PS_DASHDOTDOT, PS_NULL, PS_INSIDEFRAME};
    handle_ = CreatePen(styles[static_cast<int>(style_)], width_, static_cast<COLORREF>(ColorToRGB(color_)));
  }
  return handle_;
}

// ---- TCanvas -----------------------------------------------------------------------

TCanvas::TCanvas() {
  // These handlers are what makes late deletion work: the changed object leaves the DC at once,
  // and the next Require selects its replacement. A handler put in their place would have to
  // deselect too.
  font_.OnChange = [this](TGraphicsObject*) { Deselect(kFont); };
  brush_.OnChange = [this](TGraphicsObject*) { Deselect(kBrush); };
  pen_.OnChange = [this](TGraphicsObject*) { Deselect(kPen); };
}

// Runs before the font, brush and pen members are destroyed, so their destructors delete objects
// that are no longer in the DC.
TCanvas::~TCanvas() { DetachHandle(); }

// The DC is obtained on demand through the virtual CreateHandle. The result can still be null, for
// example when a bitmap's memory DC can't be made, which is why callers test it.
HDC__* TCanvas::Handle() {
  if (!dc_) CreateHandle();
  return dc_;
}

// The DC is borrowed: the one given up gets its former objects back but is not released here, so
// whoever supplied it must do that. Setting the DC already held keeps the current selections.
void TCanvas::SetHandle(HDC__* dc) {
  if (dc == dc_) return;
  DetachHandle();
  dc_ = dc;
}

void TCanvas::DetachHandle() {
  // Must come before dc_ is cleared, because Deselect needs the DC to restore the old objects.
  Deselect(kFont | kBrush | kPen);
  dc_ = nullptr;
}

// Keeps the DC but drops the selections, so that the next drawing call selects the tools afresh.
void TCanvas::Refresh() { Deselect(kFont | kBrush | kPen); }

// Puts back the objects the DC held before Require, for those tools in the mask that are really
// selected; the old handles mean nothing for the others. Without a DC just the flags are cleared.
void TCanvas::Deselect(unsigned what) {
  if (!dc_) {
    selected_ = 0;
    return;
  }
  HDC dc = dc_;
  if ((what & kFont) && (selected_ & kFont)) {
    SelectObject(dc, reinterpret_cast<HGDIOBJ>(oldFont_));
    selected_ &= ~kFont;
  }
  if ((what & kBrush) && (selected_ & kBrush)) {
    SelectObject(dc, reinterpret_cast<HGDIOBJ>(oldBrush_));
    selected_ &= ~kBrush;
  }
  if ((what & kPen) && (selected_ & kPen)) {
    SelectObject(dc, reinterpret_cast<HGDIOBJ>(oldPen_));
    selected_ &= ~kPen;
  }
}

// Prepares the DC for the tools in the mask. A tool whose flag is already set is not selected
// again, as that would overwrite the saved original object with the canvas's own.
void TCanvas::Require(unsigned what) {
  HDC dc = Handle();
  if (!dc) return;
  if ((what & kFont) && !(selected_ & kFont)) {
    oldFont_ = reinterpret_cast<HGDIOBJ__*>(SelectObject(dc, font_.Handle()));
    selected_ |= kFont;
  }
  // Set on each call, not just on selection, because the colour is a state of the DC and no part
  // of the HFONT.
  if (what & kFont) SetTextColor(dc, static_cast<COLORREF>(ColorToRGB(font_.Color())));
  if ((what & kBrush) && !(selected_ & kBrush)) {
    oldBrush_ = reinterpret_cast<HGDIOBJ__*>(SelectObject(dc, brush_.Handle()));
    selected_ |= kBrush;
  }
  if (what & kBrush) {
    SetBkColor(dc, static_cast<COLORREF>(ColorToRGB(brush_.Color())));
    // The background mode decides whether the gaps in text and in dashed lines are filled with the
    // brush colour. That is why line and text methods ask for kBrush as well.
    SetBkMode(dc, brush_.Style() == TBrushStyle::bsClear ? TRANSPARENT : OPAQUE);
  }
  if ((what & kPen) && !(selected_ & kPen)) {
    oldPen_ = reinterpret_cast<HGDIOBJ__*>(SelectObject(dc, pen_.Handle()));
    selected_ |= kPen;
  }
  if (what & kPen) {
    // Indexed by the value of TPenMode, so both must keep the same order.
    static const int rops[] = {R2_COPYPEN, R2_NOT, R2_XORPEN, R2_NOTXORPEN};
    SetROP2(dc, rops[static_cast<int>(pen_.Mode())]);
  }
}

void TCanvas::MoveTo(int x, int y) {
  if (Handle()) MoveToEx(dc_, x, y, nullptr);
  // The position is kept in the canvas too, even without a DC, so it outlives a change of DC.
  // Nothing is drawn, hence no Changed.
  penPos_ = {x, y};
}

void TCanvas::LineTo(int x, int y) {
  Require(kPen | kBrush);
  if (dc_) {
    // Starts from the canvas's own position, whatever the DC's current one is. GDI leaves out the
    // end pixel: from (0,0) to (10,0) it paints x = 0 to 9.
    MoveToEx(dc_, penPos_.X, penPos_.Y, nullptr);
    ::LineTo(dc_, x, y);
  }
  penPos_ = {x, y};
  Changed();
}

static std::vector<POINT> ToPoints(std::span<const TPoint> points) {
  std::vector<POINT> pts(points.size());
  for (size_t i = 0; i < points.size(); ++i) pts[i] = {points[i].X, points[i].Y};
  return pts;
}

void TCanvas::Polyline(std::span<const TPoint> points) {
  if (points.empty()) return;
  Require(kPen | kBrush);
  auto pts = ToPoints(points);
  if (dc_) ::Polyline(dc_, pts.data(), static_cast<int>(pts.size()));
  // The next LineTo goes on from the last point. Polygon, a closed figure, leaves the pen position
  // alone.
  penPos_ = points.back();
  Changed();
}

void TCanvas::Polygon(std::span<const TPoint> points) {
  if (points.empty()) return;
  Require(kPen | kBrush);
  auto pts = ToPoints(points);
  if (dc_) ::Polygon(dc_, pts.data(), static_cast<int>(pts.size()));
  Changed();
}

void TCanvas::Rectangle(const TRect& r) {
  Require(kPen | kBrush);
  // The right and bottom edges are exclusive: a rectangle of 0,0,10,10 covers pixels 0 to 9 both
  // ways. The outline comes from the pen, the inside from the brush.
  if (dc_) ::Rectangle(dc_, r.Left, r.Top, r.Right, r.Bottom);
  Changed();
}

void TCanvas::Ellipse(const TRect& r) {
  Require(kPen | kBrush);
  if (dc_) ::Ellipse(dc_, r.Left, r.Top, r.Right, r.Bottom);
  Changed();
}

void TCanvas::RoundRect(const TRect& r, int cornerWidth, int cornerHeight) {
  Require(kPen | kBrush);
  if (dc_) ::RoundRect(dc_, r.Left, r.Top, r.Right, r.Bottom, cornerWidth, cornerHeight);
  Changed();
}

void TCanvas::FillRect(const TRect& r) {
  Require(kBrush);
  RECT rc{r.Left, r.Top, r.Right, r.Bottom};
  if (dc_) ::FillRect(dc_, &rc, brush_.Handle());
  Changed();
}

void TCanvas::FrameRect(const TRect& r) {
  Require(kBrush);
  RECT rc{r.Left, r.Top, r.Right, r.Bottom};
  // Draws a border one pixel wide in the brush's colour; the pen plays no part.
  if (dc_) ::FrameRect(dc_, &rc, brush_.Handle());
  Changed();
}

void TCanvas::DrawFocusRect(const TRect& r) {
  Require(kBrush);
  RECT rc{r.Left, r.Top, r.Right, r.Bottom};
  // Drawn by XOR, so a second call with the same rectangle removes it.
  if (dc_) ::DrawFocusRect(dc_, &rc);
  Changed();
}

void TCanvas::TextOut(int x, int y, const UnicodeString& text) {
  Require(kFont | kBrush);
  if (dc_) ExtTextOutW(dc_, x, y, 0, nullptr, WideCStr(text), static_cast<UINT>(text.size()), nullptr);
  // Moves the pen to the right end of the text at the same y: text 35 pixels wide put at x = 10
  // leaves it at x = 45.
  penPos_ = {x + TextWidth(text), y};
  Changed();
}

void TCanvas::TextRect(const TRect& r, int x, int y, const UnicodeString& text) {
  Require(kFont | kBrush);
  RECT rc{r.Left, r.Top, r.Right, r.Bottom};
  // Text is cut at the rectangle. Unless the brush is clear, the whole rectangle is filled with
  // its colour first, not just the part behind the characters.
  UINT options = ETO_CLIPPED | (brush_.Style() != TBrushStyle::bsClear ? ETO_OPAQUE : 0);
  if (dc_) ExtTextOutW(dc_, x, y, options, &rc, WideCStr(text), static_cast<UINT>(text.size()), nullptr);
  Changed();
}

// Returns the text height as GDI reports it, or 0 without a DC. A positive tabLength expands tabs
// to stops that many average character widths apart; otherwise the flags alone decide.
int TCanvas::DrawText(const UnicodeString& text, TRect& r, unsigned flags, int tabLength) {
  Require(kFont | kBrush);
  if (!dc_) return 0;
  RECT rc{r.Left, r.Top, r.Right, r.Bottom};
  int h = 0;
  if (tabLength > 0) {
    DRAWTEXTPARAMS params{};
    params.cbSize = sizeof params;
    params.iTabLength = tabLength;
    // The text is the caller's: without DT_MODIFYSTRING it is only read.
    h = DrawTextExW(dc_, const_cast<wchar_t*>(WideCStr(text)), static_cast<int>(text.size()), &rc,
                    flags | DT_EXPANDTABS | DT_TABSTOP, &params);
  } else {
    h = DrawTextW(dc_, WideCStr(text), static_cast<int>(text.size()), &rc, flags);
  }
  // With DT_CALCRECT the text is measured and not drawn, so r receives the computed rectangle and
  // no change is reported. In the other case r stays as passed.
  if (flags & DT_CALCRECT) r = {rc.left, rc.top, rc.right, rc.bottom};
  else Changed();
  return h;
}

// Selects the current font first, since the size depends on it. The answer is 0 by 0 without a DC.
TSize TCanvas::TextExtent(const UnicodeString& text) {
  Require(kFont);
  SIZE sz{0, 0};
  if (dc_) GetTextExtentPoint32W(dc_, WideCStr(text), static_cast<int>(text.size()), &sz);
  return {sz.cx, sz.cy};
}

void TCanvas::Draw(int x, int y, TBitmap& bitmap) {
  if (bitmap.Empty() || !Handle()) return;
  HDC src = bitmap.Canvas().Handle();
  if (bitmap.Transparent()) {
    // clDefault takes the bottom left pixel as the see-through colour: in a bitmap 16 pixels high
    // that is (0, 15).
    TColor tc = bitmap.TransparentColor() == clDefault ? bitmap.Canvas().Pixel(0, bitmap.Height() - 1)
                                                       : ColorToRGB(bitmap.TransparentColor());
    GdiTransparentBlt(dc_, x, y, bitmap.Width(), bitmap.Height(), src, 0, 0, bitmap.Width(), bitmap.Height(),
                      static_cast<UINT>(tc));
  } else {
    BitBlt(dc_, x, y, bitmap.Width(), bitmap.Height(), src, 0, 0, SRCCOPY);
  }
  Changed();
}

void TCanvas::StretchDraw(const TRect& r, TBitmap& bitmap) {
  if (bitmap.Empty() || !Handle()) return;
  HDC src = bitmap.Canvas().Handle();
  // COLORONCOLOR drops surplus rows and columns when shrinking; GDI's default mode would combine
  // them bitwise and spoil the colours.
  SetStretchBltMode(dc_, COLORONCOLOR);
  StretchBlt(dc_, r.Left, r.Top, r.Width(), r.Height(), src, 0, 0, bitmap.Width(), bitmap.Height(), SRCCOPY);
  Changed();
}

void TCanvas::CopyRect(const TRect& d, TCanvas& source, const TRect& s) {
  HDC src = source.Handle();
  if (!Handle() || !src) return;
  // Equal sizes are copied pixel for pixel; a 16 by 16 source going to 32 by 32 takes the
  // stretching branch.
  if (d.Width() == s.Width() && d.Height() == s.Height()) {
    BitBlt(dc_, d.Left, d.Top, d.Width(), d.Height(), src, s.Left, s.Top, SRCCOPY);
  } else {
    SetStretchBltMode(dc_, COLORONCOLOR);
    StretchBlt(dc_, d.Left, d.Top, d.Width(), d.Height(), src, s.Left, s.Top, s.Width(), s.Height(), SRCCOPY);
  }
  Changed();
}

TColor TCanvas::Pixel(int x, int y) {
  if (!Handle()) return clNone;
  COLORREF c = GetPixel(dc_, x, y);
  // clNone stands for "no pixel here": GetPixel fails outside the clipping region.
  return c == CLR_INVALID ? clNone : static_cast<TColor>(c);
}

void TCanvas::SetPixel(int x, int y, TColor color) {
  if (Handle()) SetPixelV(dc_, x, y, static_cast<COLORREF>(ColorToRGB(color)));
  Changed();
}

TRect TCanvas::ClipRect() {
  RECT rc{0, 0, 0, 0};
  if (Handle()) GetClipBox(dc_, &rc);
  return {rc.left, rc.top, rc.right, rc.bottom};
}

// ---- TBitmap -----------------------------------------------------------------------

class TBitmap::BitmapCanvas : public TCanvas {
 public:
  explicit BitmapCanvas(TBitmap* owner) : owner_(owner) {}
  // The memory DC is this class's own and has to be deleted here; the base destructor merely lets
  // go of its DC.
  ~BitmapCanvas() override { FreeContext(); }
  // Deselects the image before it changes or goes.
  void FreeContext() {
    if (!memDc_) return;
    // The order matters: font, brush and pen leave first, then the DC's original bitmap goes back
    // in, then the DC is deleted. After that the owner's image is in no DC and can be deleted.
    DetachHandle();
    SelectObject(memDc_, oldBitmap_);
    DeleteDC(memDc_);
    memDc_ = nullptr;
  }

 protected:
  void CreateHandle() override {
    if (memDc_) return;
    memDc_ = CreateCompatibleDC(nullptr);
    if (!memDc_) return;
    // Selects the image the owner has now. After FreeContext the next drawing call comes here
    // again and picks up the new image.
    oldBitmap_ = SelectObject(memDc_, owner_->Handle());
    SetHandle(memDc_);
  }

 private:
  TBitmap* owner_;
  HDC memDc_ = nullptr;
  HGDIOBJ oldBitmap_ = nullptr;
};

TBitmap::TBitmap() = default;

TBitmap::~TBitmap() {
  // The canvas goes first so that its DC no longer holds the image when FreeImage deletes it.
  canvas_.reset();
  FreeImage();
}

void TBitmap::FreeImage() {
  if (canvas_) canvas_->FreeContext();
  if (handle_) DeleteObject(handle_);
  handle_ = nullptr;
  // The pixels belong to the DIB section and went with its handle, so they are not freed
  // separately. Width and height are left for the caller to set.
  bits_ = nullptr;
}

// Rows are padded to a multiple of 4 bytes, as DIBs require: 5 pixels at 24 bits are 120 bits, and
// (120 + 31) / 32 * 4 gives 16 bytes for 15 bytes of pixels.
int TBitmap::BytesPerLine() const { return ((width_ * BitsPerPixel() + 31) / 32) * 4; }

// Replaces the image by a blank one and raises no event; callers fill it and then call Changed.
// Negative sizes count as 0, a zero side leaves no handle, and if creation fails both sides become
// 0.
void TBitmap::NewImage(int width, int height, TPixelFormat format) {
  FreeImage();
  width_ = std::max(width, 0);
  height_ = std::max(height, 0);
  format_ = format;
  if (width_ == 0 || height_ == 0) return;
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bi.bmiHeader.biWidth = width_;
  bi.bmiHeader.biHeight = -height_;  // top-down
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = static_cast<WORD>(BitsPerPixel());
  bi.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  handle_ = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!handle_) {
    width_ = height_ = 0;
    return;
  }
  bits_ = static_cast<std::uint8_t*>(bits);
  // A new 24-bit image is white; a 32-bit one is zero throughout, its fourth byte included.
  std::memset(bits_, format_ == TPixelFormat::pf32bit ? 0 : 0xFF, static_cast<size_t>(BytesPerLine()) * height_);
}

void TBitmap::SetSize(int width, int height) {
  width = std::max(width, 0);
  height = std::max(height, 0);
  // The same size keeps the picture; a different one starts with a blank image, as nothing is
  // copied over.
  if (width == width_ && height == height_ && (handle_ || width == 0 || height == 0)) return;
  NewImage(width, height, format_);
  Changed();
}

void TBitmap::SetPixelFormat(TPixelFormat format) {
  // Formats other than pf32bit count as 24 bits. If the depth stays the same the pixels fit as
  // they are, and just the format's name changes.
  if (BitsPerPixel() == (format == TPixelFormat::pf32bit ? 32 : 24)) {
    format_ = format;
    return;
  }
  // The copy must be taken before NewImage, which frees the current pixels; BitBlt then converts
  // them to the new depth.
  TBitmap copy;
  copy.Assign(*this);
  NewImage(width_, height_, format);
  if (!Empty()) BitBlt(Canvas().Handle(), 0, 0, width_, height_, copy.Canvas().Handle(), 0, 0, SRCCOPY);
  Changed();
}

void TBitmap::Assign(const TPersistent* source) {
  auto* b = dynamic_cast<const TBitmap*>(source);
  if (!b) {
    TPersistent::Assign(source);
    return;
  }
  // Needed because NewImage would free the source's pixels before they could be copied.
  if (b == this) return;
  NewImage(b->width_, b->height_, b->format_);
  transparent_ = b->transparent_;
  transparentColor_ = b->transparentColor_;
  if (!Empty() && b->bits_) {
    // GDI may batch drawing calls; the flush makes sure they have reached the source's pixels
    // before these are read directly. Both images have the same size and format, so one block copy
    // does.
    GdiFlush();
    std::memcpy(bits_, b->bits_, static_cast<size_t>(BytesPerLine()) * height_);
  }
  Changed();
}

// The canvas object is made once and stays until the bitmap is destroyed, so a reference to it
// survives a resize. A DC taken from it does not, as FreeImage deletes that.
TCanvas& TBitmap::Canvas() {
  if (!canvas_) {
    canvas_ = std::make_unique<BitmapCanvas>(this);
    // Drawing on the canvas changes the picture.
    canvas_->OnChange = [this](TObject*) { Changed(); };
  }
  return *canvas_;
}

void TBitmap::SetTransparent(bool value) {
  if (value == transparent_) return;
  transparent_ = value;
  Changed();
}

void TBitmap::SetTransparentColor(TColor color) {
  if (color == transparentColor_) return;
  transparentColor_ = color;
  Changed();
}

HBITMAP__* TBitmap::Handle() { return handle_; }

// Row 0 is the top one: at 16 bytes per line, row 2 starts at byte 32. The pointer is valid until
// the image is replaced, and a row out of range gives nullptr. Writing through it raises no event,
// so the caller must report the change.
std::uint8_t* TBitmap::ScanLine(int row) {
  if (row < 0 || row >= height_ || !bits_) return nullptr;
  GdiFlush();
  return bits_ + static_cast<size_t>(row) * BytesPerLine();
}

void TBitmap::SaveToStream(TStream& stream) {
  TBitmapFileImage image;
  image.Width = width_;
  image.Height = height_;
  image.BitsPerPixel = BitsPerPixel();
  if (!Empty() && bits_) {
    GdiFlush();
    image.Pixels.assign(bits_, bits_ + static_cast<size_t>(BytesPerLine()) * height_);
  } else {
    // An empty bitmap is written as 0 by 0, even if one of its sides is not zero.
    image.Width = image.Height = 0;
  }
  WriteBitmapFile(stream, image);
}

void TBitmap::LoadFromStream(TStream& stream) {
  // Read in full before the present image is touched, so an exception thrown while reading leaves
  // the bitmap as it was.
  const TBitmapFileImage image = ReadBitmapFile(stream);
  NewImage(image.Width, image.Height, image.BitsPerPixel == 32 ? TPixelFormat::pf32bit : TPixelFormat::pf24bit);
  if (!Empty()) {
    // The block copy below relies on the data being exactly as long as the image, row padding
    // included.
    if (!bits_ || image.Pixels.size() != static_cast<size_t>(BytesPerLine()) * height_)
      throw EInvalidGraphic(u"Bitmap ist ungültig");
    GdiFlush();
    std::memcpy(bits_, image.Pixels.data(), image.Pixels.size());
  }
  Changed();
}

void TBitmap::DefineProperties(TFiler& filer) {
  TPersistent::DefineProperties(filer);
  auto bytesOf = [](TBitmap& b) {
    TMemoryStream ms;
    b.SaveToStream(ms);
    return std::string(static_cast<const char*>(ms.Memory()), static_cast<size_t>(ms.GetSize()));
  };
  // Without an ancestor an empty bitmap is not stored. With one, the data is stored when the two
  // differ in their saved form, so clearing an inherited picture is recorded too.
  bool hasData = !Empty();
  if (auto* ancestor = dynamic_cast<TBitmap*>(filer.Ancestor))
    hasData = bytesOf(*this) != bytesOf(*ancestor);
  filer.DefineBinaryProperty(
      u"Data", [this](TStream& s) { LoadFromStream(s); }, [this](TStream& s) { SaveToStream(s); }, hasData);
}

bool TBitmap::LoadFromResourceName(const UnicodeString& name) {
  // LR_CREATEDIBSECTION keeps the resource's own colour depth, which the choice of format below
  // depends on. If the resource can't be loaded the present picture stays.
  HBITMAP loaded = static_cast<HBITMAP>(
      LoadImageW(GetModuleHandleW(nullptr), WideCStr(name), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
  if (!loaded) return false;
  BITMAP bm{};
  ::GetObjectW(loaded, sizeof bm, &bm);
  NewImage(bm.bmWidth, std::abs(bm.bmHeight), bm.bmBitsPixel == 32 ? TPixelFormat::pf32bit : TPixelFormat::pf24bit);
  HDC src = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(src, loaded);
  // Copying through GDI converts resources of other depths, such as 8 bits, to the 24-bit image.
  if (!Empty()) BitBlt(Canvas().Handle(), 0, 0, width_, height_, src, 0, 0, SRCCOPY);
  // The loaded bitmap must leave the DC before it can be deleted.
  SelectObject(src, old);
  DeleteDC(src);
  DeleteObject(loaded);
  Changed();
  return true;
}

}  // namespace fw
