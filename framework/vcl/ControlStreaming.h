// Controls in form streams: the published properties and events every control shares
// (place, alignment and anchors, colour and font with their parent flags, hints, cursor,
// size limits, reading order, popup menu and action by name, mouse, drag, dock and
// context-menu events) and those of windowed controls (tab order and stop, input method,
// dock site, focus, key and dock events), registered once by RegisterControlStreamClasses
// together with popup menus (their items as children) and actions. A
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
extern const TPersistentClass kMenuItemClass;  // "TMenuItem"
extern const TPersistentClass kPopupMenuClass;  // "TPopupMenu"
extern const TPersistentClass kBasicActionClass;  // "TBasicAction"
extern const TPersistentClass kActionClass;  // "TAction"

void RegisterControlStreamClasses();

}  // namespace fw
