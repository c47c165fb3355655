// The system's common controls (tree view, tab control, status bar, progress bar ...) and
// the rich-text control are registered once per process, before the first of them is made.
// Windows only.
#pragma once

namespace fw {

// InitCommonControlsEx for every class the framework uses; the first call does it.
void InitCommonControlsOnce();
// Loads the rich-text control's library ("RichEdit20W"); true when it is there.
bool InitRichEditOnce();

}  // namespace fw
