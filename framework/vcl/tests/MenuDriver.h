// Drives a shown popup menu with the keys, as a person would who watches it: Down until
// the wanted item is highlighted, then Enter (or Esc for none). Each key goes only once the
// menu has taken the ones before and nothing else waits for it, so what the keys act on is
// the state seen, however late the menu highlights an item of its own or handles a key.
#pragma once

#include "framework/vcl/Win.h"

namespace fw::testing {

// The item to choose (by its place) in the next menu shown; -1 chooses none.
inline int menuChoice = -1;

// The highlighted item of the shown popup menu, -1 for none, -2 when no menu is shown.
inline int HighlightedMenuItem(HWND& window) {
  // The shown menu window (a hidden one of the same class may linger).
  window = nullptr;
  while ((window = FindWindowExW(nullptr, window, L"#32768", nullptr)) && !IsWindowVisible(window)) {
  }
  if (!window) return -2;
  auto* menu = reinterpret_cast<HMENU>(SendMessageW(window, MN_GETHMENU, 0, 0));
  if (!menu) return -2;
  const int count = GetMenuItemCount(menu);
  for (int i = 0; i < count; ++i)
    if (GetMenuState(menu, UINT(i), MF_BYPOSITION) & MF_HILITE) return i;
  return -1;
}

inline void CALLBACK DriveShownMenu(HWND, UINT, UINT_PTR id, DWORD) {
  HWND window = nullptr;
  const int highlighted = HighlightedMenuItem(window);
  if (highlighted == -2) return;
  // A key or a pointer message not yet handled may still move the highlight.
  MSG pending;
  if (PeekMessageW(&pending, nullptr, WM_KEYFIRST, WM_KEYLAST, PM_NOREMOVE) ||
      PeekMessageW(&pending, nullptr, WM_MOUSEFIRST, WM_MOUSELAST, PM_NOREMOVE))
    return;
  if (menuChoice < 0 || highlighted == menuChoice) {
    KillTimer(nullptr, id);
    PostMessageW(window, WM_KEYDOWN, menuChoice < 0 ? VK_ESCAPE : VK_RETURN, 0);
    return;
  }
  PostMessageW(window, WM_KEYDOWN, VK_DOWN, 0);
}

// Chooses item `choice` (-1: none) in the next popup menu once it shows.
inline void ChooseInNextMenu(int choice) {
  menuChoice = choice;
  SetTimer(nullptr, 0, 10, DriveShownMenu);
}

}  // namespace fw::testing
