// Shared pieces of the visual components' window tests: a hidden host form that paints
// itself in one colour, and the GDI-handle check.
#pragma once

#include <memory>

#include "framework/vcl/Controls.h"
#include "framework/vcl/Win.h"
#include "framework/vcl/tests/MenuDriver.h"

namespace wexvis::test {

// A plain windowed parent in one colour (hidden: a shown top-level frame would wait
// for a window manager under Xvfb).
class HostForm : public fw::TCustomControl {
 public:
  explicit HostForm(fw::TComponent* owner = nullptr) : TCustomControl(owner) {
    SetVisible(false);
    SetBounds(10, 10, 300, 200);
    SetColor(fw::clWhite);
  }

 protected:
  void Paint() override {
    Canvas().Brush().SetColor(Color());
    Canvas().FillRect(ClientRect());
  }
};

inline bool GdiAlive(void* handle) { return GetObjectType(static_cast<HGDIOBJ>(handle)) != 0; }

inline LPARAM At(int x, int y) { return MAKELPARAM(x, y); }

// Chooses an item (by its place) in the next popup menu once it shows.
using fw::testing::ChooseInNextMenu;

// A context-menu request at a point of a window's client area, as the platform sends it.
inline void ContextMenuAt(HWND window, int x, int y) {
  POINT p{x, y};
  ClientToScreen(window, &p);
  SendMessageW(window, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(window), MAKELPARAM(p.x, p.y));
}

}  // namespace wexvis::test
