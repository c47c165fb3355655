// The grid's shared value types: colours, rectangles, the enumerations that columns,
// painters and the grid agree on, and a portable font description. Everything here is
// portable: the window side turns these into GDI objects when it paints.
#pragma once

#include <cstdint>
#include <functional>

#include "framework/rtl/Objects.h"
#include "framework/rtl/Types.h"

namespace tabulon {

using fw::UnicodeString;

// A 32-bit colour: red in the low byte; a value with the top byte 0x80 names a system
// colour by its index in the low byte, resolved before any arithmetic.
using TColor = std::int32_t;

constexpr TColor SystemColor(int index) { return static_cast<TColor>(0x80000000u | static_cast<unsigned>(index)); }
constexpr bool IsSystemColor(TColor c) { return (static_cast<std::uint32_t>(c) & 0xFF000000u) == 0x80000000u; }
constexpr TColor RGB(int r, int g, int b) { return static_cast<TColor>((r & 255) | ((g & 255) << 8) | ((b & 255) << 16)); }
constexpr int GetRValue(TColor c) { return c & 255; }
constexpr int GetGValue(TColor c) { return (c >> 8) & 255; }
constexpr int GetBValue(TColor c) { return (c >> 16) & 255; }

constexpr TColor clBlack = 0x000000;
constexpr TColor clWhite = 0xFFFFFF;
constexpr TColor clRed = 0x0000FF;
constexpr TColor clGray = 0x808080;
constexpr TColor clWindowFrame = SystemColor(6);
constexpr TColor clWindowText = SystemColor(8);
constexpr TColor clWindow = SystemColor(5);
constexpr TColor clHighlight = SystemColor(13);
constexpr TColor clHighlightText = SystemColor(14);
constexpr TColor clBtnFace = SystemColor(15);
constexpr TColor clBtnShadow = SystemColor(16);
constexpr TColor clGrayText = SystemColor(17);
constexpr TColor clBtnHighlight = SystemColor(20);
constexpr TColor clInfoBk = SystemColor(24);

struct TPoint {
  int X = 0;
  int Y = 0;
  bool operator==(const TPoint&) const = default;
};

// Right and bottom are one past the last pixel.
struct TRect {
  int Left = 0;
  int Top = 0;
  int Right = 0;
  int Bottom = 0;
  int Width() const { return Right - Left; }
  int Height() const { return Bottom - Top; }
  bool IsEmpty() const { return Right <= Left || Bottom <= Top; }
  // Right and bottom edges included, as the grid's hit tests want them.
  bool ContainsInclusive(TPoint p) const { return p.X >= Left && p.X <= Right && p.Y >= Top && p.Y <= Bottom; }
  bool Intersects(const TRect& o) const {
    return Left < o.Right && o.Left < Right && Top < o.Bottom && o.Top < Bottom;
  }
  bool operator==(const TRect&) const = default;
};

enum class TFontStyle { fsBold, fsItalic, fsUnderline, fsStrikeOut };
using TFontStyles = fw::TSet<TFontStyle>;

// A font as the grid describes it; the window side makes the GDI font from it.
// Changing it through the setters or Assign raises OnChange once.
class TGridFont {
 public:
  UnicodeString Name() const { return name_; }
  int Size() const { return size_; }
  TColor Color() const { return color_; }
  TFontStyles Style() const { return style_; }
  void SetName(const UnicodeString& v) { if (v != name_) { name_ = v; Changed(); } }
  void SetSize(int v) { if (v != size_) { size_ = v; Changed(); } }
  void SetColor(TColor v) { if (v != color_) { color_ = v; Changed(); } }
  void SetStyle(TFontStyles v) { if (!(v == style_)) { style_ = v; Changed(); } }
  void Assign(const TGridFont& o) {
    name_ = o.name_; size_ = o.size_; color_ = o.color_; style_ = o.style_;
    Changed();
  }
  bool SameAs(const TGridFont& o) const {
    return name_ == o.name_ && size_ == o.size_ && color_ == o.color_ && style_ == o.style_;
  }
  std::function<void()> OnChange;

 private:
  void Changed() { if (OnChange) OnChange(); }
  UnicodeString name_ = u"Tahoma";
  int size_ = 8;
  TColor color_ = clWindowText;
  TFontStyles style_;
};

enum class TAlignment { taLeftJustify, taRightJustify, taCenter };
enum class TVerticalAlignment { taAlignTop, taAlignBottom, taVerticalCenter };
enum class TBiDiMode { bdLeftToRight, bdRightToLeft, bdRightToLeftNoAlign, bdRightToLeftReadingOnly };
enum class TDrawingOptions { doNormal, doBackgroundOnly, doCustom, doCustomOnly };
enum class TWrapKind { wkNone, wkEllipsis, wkPathEllipsis, wkWordWrap };
enum class TDisplayMode { dmImageOnly, dmTextAndImage, dmTextOnly };
enum class THeaderOrientation { hoHorizontal, hoVertical };
enum class TFormatMaskKind { mkText, mkFloat };
enum class TFormulaKind { fkNone, fkAverage, fkCount, fkDistinct, fkMaximum, fkMinimum, fkSum, fkCustom };
enum class TSortKind { skAscending, skDescending };
enum class TSortType {
  stAlphabetic, stBoolean, stCaseInsensitive, stCustom, stNumeric, stDate, stIP, stUnicodeAlphabetic
};
enum class TSlideCaptionLocation { clLeft, clTop };
enum class TSlideOption { soAutoSize };
using TSlideOptionsSet = fw::TSet<TSlideOption>;
enum class TAnchorKind { akLeft, akTop, akRight, akBottom };
using TAnchors = fw::TSet<TAnchorKind>;

// A position that names no cell.
inline bool IsUndefinedPoint(TPoint p) { return p.X == -1 || p.Y == -1; }

// Grid parts, numbered alike wherever a part is named.
enum TGridPart : int {
  gpWhole = 0,
  gpBody = 1,
  gpFooter = 2,
  gpHeader = 3,
  gpIndicator = 4,
  gpInput = 5,
};

}  // namespace tabulon
