/*
 * Stores the highlight settings and announces each change. The setters share Change, which ignores
 * an equal value and otherwise sends the changing notices before the assignment and the changed
 * notices after it.
 */
#include "utility/WexvisHotTrackPersistent.h"

namespace wexvis {

template <class V>
void TWexvisHotTrackOptions::Change(V& field, V value, const char16_t* name) {
  if (field == value) return;
  Changing();
  NotifyPropertyChanging(name);
  field = value;
  NotifyPropertyChanged(name);
  Changed();
}

void TWexvisHotTrackOptions::SetEnabled(bool value) { Change(enabled_, value, u"Enabled"); }
void TWexvisHotTrackOptions::SetColor(TColor value) { Change(color_, value, u"Color"); }
void TWexvisHotTrackOptions::SetFrameVisible(bool value) { Change(frameVisible_, value, u"FrameVisible"); }
void TWexvisHotTrackOptions::SetFrameColor(TColor value) { Change(frameColor_, value, u"FrameColor"); }

void TWexvisHotTrackOptions::Assign(const fw::TPersistent* source) {
  auto* other = dynamic_cast<const TWexvisHotTrackOptions*>(source);
  // A null source or one of another class goes to the base class.
  if (!other) {
    TWexvisPersistentProperty::Assign(source);
    return;
  }
  BeginUpdate();
  // The destructor closes the update bracket even when a setter's notification throws.
  struct End {
    TWexvisHotTrackOptions& o;
    ~End() { o.EndUpdate(); }
  } end{*this};
  SetEnabled(other->enabled_);
  SetColor(other->color_);
  SetFrameVisible(other->frameVisible_);
  SetFrameColor(other->frameColor_);
}

}  // namespace wexvis
