// The highlight a hot-tracking control paints while the mouse is over it: an optional
// background fill and frame. Windows only (it belongs to the controls).
#pragma once

#include "utility/WexvisTypes.h"

namespace wexvis {

class TWexvisHotTrackOptions : public TWexvisPersistentProperty {
 public:
  explicit TWexvisHotTrackOptions(fw::TPersistent* owner) : TWexvisPersistentProperty(owner) {}

  // Paint the highlight fill.
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool value);
  TColor Color() const { return color_; }
  void SetColor(TColor value);
  bool FrameVisible() const { return frameVisible_; }
  void SetFrameVisible(bool value);
  TColor FrameColor() const { return frameColor_; }
  void SetFrameColor(TColor value);

  // From other options: the four values through their setters, in one update bracket.
  void Assign(const fw::TPersistent* source) override;

 private:
  template <class V>
  void Change(V& field, V value, const char16_t* name);
  bool enabled_ = false;
  TColor color_ = 0xD2BDB6;
  bool frameVisible_ = false;
  TColor frameColor_ = 0x6A240A;
};

}  // namespace wexvis
