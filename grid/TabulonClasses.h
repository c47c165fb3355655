// The grid's shared value types: colours, rectangles, the enumerations that columns,
// painters and the grid agree on, and a portable font description. Everything here is
// portable: the window side turns these into GDI objects when it paints.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "framework/rtl/Colors.h"
#include "framework/rtl/Geometry.h"
#include "framework/rtl/Objects.h"
#include "framework/rtl/Types.h"

namespace tabulon {

using fw::UnicodeString;

// Colours (red in the low byte; a negative value names a system colour), points and
// rectangles are the framework's.
using fw::TColor;
using fw::TPoint;
using fw::TRect;
using fw::GetBValue;
using fw::GetGValue;
using fw::GetRValue;
using fw::IsSystemColor;
using fw::RGBColor;
using fw::SystemColor;
using fw::clBlack;
using fw::clBtnFace;
using fw::clBtnHighlight;
using fw::clBtnShadow;
using fw::clGray;
using fw::clGrayText;
using fw::clHighlight;
using fw::clHighlightText;
using fw::clInfoBk;
using fw::clRed;
using fw::clWhite;
using fw::clWindow;
using fw::clWindowFrame;
using fw::clWindowText;

// Right and bottom edges included, as the grid's hit tests want them.
inline bool ContainsInclusive(const TRect& r, TPoint p) {
  return p.X >= r.Left && p.X <= r.Right && p.Y >= r.Top && p.Y <= r.Bottom;
}
inline bool RectsOverlap(const TRect& a, const TRect& b) {
  return a.Left < b.Right && b.Left < a.Right && a.Top < b.Bottom && b.Top < a.Bottom;
}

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
// The name the library has always published the type under, kept for programs that use it.
using TSlideCatpionLocation = TSlideCaptionLocation;
enum class TSlideOption { soAutoSize };
using TSlideOptionsSet = fw::TSet<TSlideOption>;
enum class TAnchorKind { akLeft, akTop, akRight, akBottom };
using TAnchors = fw::TSet<TAnchorKind>;

// A position that names no cell.
// A class without state or operations of its own: the unit keeps one instance from its
// start-up to its shutdown, and nothing else uses it.
class TLocalSettings {};

// The unit's state: the settings instance and two texts that nothing sets (cleared with
// the unit).
struct TClassesUnitState {
  std::unique_ptr<TLocalSettings> Settings = std::make_unique<TLocalSettings>();
  UnicodeString Texts[2];
  ~TClassesUnitState() {
    Settings.reset();
    for (auto& t : Texts) t.clear();
  }
};
inline TClassesUnitState ClassesUnit;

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
