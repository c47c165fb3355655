// Support routines of the visual components that work on framework objects: font
// merging for hot tracking, text height, window-procedure thunks, reference swaps with
// free notification, and the drag cursors the components register at start-up. Windows
// only.
#pragma once

#include "framework/vcl/Controls.h"
#include "framework/vcl/ImgList.h"
#include "framework/vcl/ObjectInstance.h"
#include "utility/WexvisTypes.h"

namespace wexvis {

// Screen cursor identifiers of the components' drag feedback.
inline constexpr fw::TCursor crMultiDrag = 368;
inline constexpr fw::TCursor crSingleDrag = 369;
inline constexpr fw::TCursor crMultiDragLink = 370;
inline constexpr fw::TCursor crMultiDragCopy = 371;

// With hoFollowFont: copies from source into target each of character set, colour,
// height, name, pitch and style that the options do not preserve. Otherwise nothing.
void MergeTrackFont(fw::TFont& target, const fw::TFont& source, TWexvisTrackFontOptions options);
// The text height (tmHeight) of the canvas's font.
int CanvasTextHeight(fw::TCanvas& canvas);

// A window procedure that calls method; FreeWindowThunk accepts nullptr.
void* MakeWindowThunk(fw::TWndMethod method);
void FreeWindowThunk(void* procedure);

// Points reference at newControl when it differs and an owner is given, moving the free
// notification from the old control to the new one; true when replaced.
bool ReplaceControlReference(fw::TComponent* owner, fw::TControl* newControl, fw::TControl*& reference);
template <class T>
bool ReplaceControlReference(fw::TComponent* owner, T* newControl, T*& reference) {
  fw::TControl* r = reference;
  if (!ReplaceControlReference(owner, static_cast<fw::TControl*>(newControl), r)) return false;
  reference = newControl;
  return true;
}

// The same for image lists; changeLink (may be nullptr) is unregistered from the old list
// and registered with the new one.
bool ReplaceImageListReference(fw::TComponent* owner, fw::TCustomImageList* newList,
                               fw::TCustomImageList*& reference, fw::TChangeLink* changeLink);

// Start-up of the components' support unit: registers the drag cursors with the screen
// (failures are ignored). Shut-down releases them.
void WexvisWexvisUtilsInit();
void WexvisWexvisUtilsDone();

}  // namespace wexvis
