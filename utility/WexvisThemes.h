// The themed background of the library's controls: where visual themes are on and the
// control shows its parent's colour, the parent paints what lies beneath; otherwise a
// plain fill. Windows only.
#pragma once

#include <optional>

#include "framework/vcl/Controls.h"

namespace wexvis {

// Visual themes are on for this process (the theme service is active and the program
// uses it).
bool ThemesEnabled();
// Tests pin the answer of ThemesEnabled; nullopt asks the system again.
void OverrideThemesEnabled(std::optional<bool> value);

// Fills rect on canvas with color, or lets the control's parent paint the background
// there (see above). needsFill: the control paints a background of its own unless it
// has the parent-background style.
void DrawThemedBackground(fw::TControl* control, fw::TCanvas& canvas, const fw::TRect& rect, bool needsFill,
                          fw::TColor color);

}  // namespace wexvis
