// Shared pieces of the visual components: the library's error class, the sub-object
// bases with their change protocol, the font-merge options of hot tracking and the
// tables of named colours. Portable.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "framework/rtl/Colors.h"
#include "framework/rtl/Components.h"
#include "framework/rtl/SysUtils.h"

namespace wexvis {

using fw::TColor;
using fw::UnicodeString;

// The root of the visual library's own errors.
class EWexvisException : public fw::Exception { public: using Exception::Exception; };

// A sub-object of a component (or of another sub-object): owned through the component
// tree when its owner is a component, marked a sub-component, and named after its
// owner ("Label1.HotTrackOptions").
class TWexvisPersistent : public fw::TComponent {
 public:
  explicit TWexvisPersistent(fw::TPersistent* owner);

  // The persistent this object was created for (component or not).
  fw::TPersistent* GetOwner() const { return owner_; }
  // The owner's name path and "." before this object's own, when the owner has one.
  virtual UnicodeString GetNamePath() const;

 private:
  fw::TPersistent* owner_;
};

// The name path of any persistent: a sub-object's own, a component's name, else empty.
UnicodeString NamePathOf(const fw::TPersistent* p);

using TWexvisChangeEvent = std::function<void(fw::TObject* sender)>;
using TWexvisPropertyChangeEvent = std::function<void(fw::TObject* sender, const UnicodeString& propName)>;

// A sub-object whose setters announce every change before and after. A setter runs
// Changing, NotifyPropertyChanging(name), stores the value, NotifyPropertyChanged(name),
// Changed. Changing and Changed stay silent inside BeginUpdate/EndUpdate, which announce
// the whole bracket once instead; the property notices always go out.
class TWexvisPersistentProperty : public TWexvisPersistent {
 public:
  using TWexvisPersistent::TWexvisPersistent;

  virtual void BeginUpdate();
  virtual void EndUpdate();
  std::int32_t UpdateCount() const { return updateCount_; }

  TWexvisChangeEvent OnChanging;
  TWexvisChangeEvent OnChange;
  TWexvisPropertyChangeEvent OnChangingProperty;
  TWexvisPropertyChangeEvent OnChangeProperty;

 protected:
  virtual void Changed();
  virtual void Changing();
  virtual void NotifyPropertyChanged(const UnicodeString& propName);
  virtual void NotifyPropertyChanging(const UnicodeString& propName);
  virtual void SetUpdateState(bool updating);

 private:
  std::int32_t updateCount_ = 0;
};

// How a hot-track font follows the control's font (see MergeTrackFont).
enum class TWexvisTrackFontOption {
  hoFollowFont,
  hoPreserveCharSet,
  hoPreserveColor,
  hoPreserveHeight,
  hoPreserveName,
  hoPreservePitch,
  hoPreserveStyle
};
using TWexvisTrackFontOptions = fw::TSet<TWexvisTrackFontOption>;

// A named colour for colour pickers.
struct TDefColorItem {
  TColor Value;
  const char16_t* Constant;
  const char16_t* Description;
};

std::span<const TDefColorItem> StandardColorItems();  // 20 rows
std::span<const TDefColorItem> PaletteColorItems();   // 40 rows
std::span<const TDefColorItem> SystemColorItems();    // 30 rows
// The description of a colour in one of the tables; "Unknown" when it has none.
UnicodeString ColorDescription(std::span<const TDefColorItem> table, TColor value);

// The palette's own colour values (0x00BBGGRR) where they differ from the framework's.
inline constexpr TColor clBrown = 0x003399;
inline constexpr TColor clOliveGreen = 0x003333;
inline constexpr TColor clDarkGreen = 0x003300;
inline constexpr TColor clDarkTeal = 0x663300;
inline constexpr TColor clDarkBlue = 0x800000;
inline constexpr TColor clIndigo = 0x993333;
inline constexpr TColor clGray80 = 0x333333;
inline constexpr TColor clDarkRed = 0x000080;
inline constexpr TColor clOrange = 0x0066FF;
inline constexpr TColor clDarkYellow = 0x008080;
inline constexpr TColor clBlueGray = 0x996666;
inline constexpr TColor clGray50 = 0x808080;
inline constexpr TColor clLightOrange = 0x0099FF;
inline constexpr TColor clPaletteLime = 0x00CC99;
inline constexpr TColor clSeaGreen = 0x669933;
inline constexpr TColor clPaletteAqua = 0x999933;
inline constexpr TColor clLightBlue = 0xFF6633;
inline constexpr TColor clViolet = 0x800080;
inline constexpr TColor clGray40 = 0x999999;
inline constexpr TColor clPink = 0xFF00FF;
inline constexpr TColor clGold = 0x00CCFF;
inline constexpr TColor clBrightGreen = 0x00FF00;
inline constexpr TColor clTurquoise = 0xFFFF00;
inline constexpr TColor clPlum = 0x663399;
inline constexpr TColor clGray25 = 0xC0C0C0;
inline constexpr TColor clRose = 0xCC99FF;
inline constexpr TColor clTan = 0x99CCFF;
inline constexpr TColor clLightYellow = 0x99FFFF;
inline constexpr TColor clLightGreen = 0xCCFFCC;
inline constexpr TColor clLightTurquoise = 0xFFFFCC;
inline constexpr TColor clPaleBlue = 0xFFCC99;
inline constexpr TColor clLavender = 0xFF99CC;

}  // namespace wexvis
