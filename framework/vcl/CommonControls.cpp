/*
 * Does process-wide set-up through function-local statics, whose initialisers run once even when
 * threads race.
 */
#include "framework/vcl/CommonControls.h"

#include "framework/vcl/Win.h"

#include <commctrl.h>

namespace fw {

void InitCommonControlsOnce() {
  static const bool done = [] {
    INITCOMMONCONTROLSEX icc{};
    icc.dwSize = sizeof icc;
    icc.dwICC = ICC_WIN95_CLASSES | ICC_BAR_CLASSES | ICC_TAB_CLASSES | ICC_TREEVIEW_CLASSES | ICC_PROGRESS_CLASS |
                ICC_STANDARD_CLASSES;
    return InitCommonControlsEx(&icc) != FALSE;
  }();
  (void)done;
}

bool InitRichEditOnce() {
  // A failed load is remembered too: later calls answer false without trying again.
  static const bool loaded = LoadLibraryW(L"riched20.dll") != nullptr;
  return loaded;
}

}  // namespace fw
