// Controls in form streams: the published properties and events every control shares
// (place, alignment, colour and font with their parent flags, hints, cursor, size
// limits, reading order, mouse and drag events) and those of windowed controls (tab
// stop, focus and key events), registered once by RegisterControlStreamClasses. A
// control's class table names kControlClass or kWinControlClass as its parent and adds
// its own. A control is its parent's child in the stream: a windowed control lists the
// controls it holds (those the root owns) as its children.
#pragma once

#include "framework/rtl/PropTables.h"

namespace fw {

extern const TPersistentClass kControlClass;     // "TControl"
extern const TPersistentClass kWinControlClass;  // "TWinControl"
extern const TPersistentClass kCustomControlClass;  // "TCustomControl"
extern const TPersistentClass kGraphicControlClass;  // "TGraphicControl"

void RegisterControlStreamClasses();

}  // namespace fw
