// Start-up and shut-down of the visual components' units in one fixed order, after the
// utility library's own units: the colour tables, the support routines (the drag
// cursors), the folder dialog, and the data-provider framework with its consumer and
// render classes (registered for streaming). Shut-down runs in the reverse order.
// Windows only.
#pragma once

namespace wexvis {

struct TWexvisUnit {
  const char16_t* Name;
  void (*StartUp)();   // none: nothing to do
  void (*ShutDown)();  // none: nothing to do
};

// The units in start-up order.
const TWexvisUnit* WexvisUnits(int& count);

// Each runs once; a second call does nothing, and shut-down without start-up too.
void InitializeWexvisUnits();
void FinalizeWexvisUnits();

}  // namespace wexvis
