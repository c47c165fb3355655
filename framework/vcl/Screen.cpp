#include "framework/vcl/Screen.h"

#include "framework/vcl/Win.h"

namespace fw {

namespace {
LPCWSTR StockCursor(TCursor id) {
  switch (id) {
    case crCross: return IDC_CROSS;
    case crIBeam: return IDC_IBEAM;
    case crSizeNESW: return IDC_SIZENESW;
    case crSizeNS: return IDC_SIZENS;
    case crSizeNWSE: return IDC_SIZENWSE;
    case crSizeWE: return IDC_SIZEWE;
    case crUpArrow: return IDC_UPARROW;
    case crHourGlass: return IDC_WAIT;
    case crNoDrop:
    case crNo: return IDC_NO;
    case crAppStart: return IDC_APPSTARTING;
    case crHelp: return IDC_HELP;
    case crHandPoint: return IDC_HAND;
    case crSizeAll: return IDC_SIZEALL;
    case crHSplit: return IDC_SIZEWE;
    case crVSplit: return IDC_SIZENS;
    default: return IDC_ARROW;
  }
}
}  // namespace

TScreen::TScreen() {
  // The framework's own drag cursor, when the program carries it.
  LoadCursorResource(crDrag, L"FWDRAG");
}

TScreen::~TScreen() {
  for (auto& [id, cursor] : cursors_) DestroyCursor(reinterpret_cast<HCURSOR>(cursor));
}

HICON__* TScreen::Cursors(TCursor id) const {
  if (auto it = cursors_.find(id); it != cursors_.end()) return it->second;
  return reinterpret_cast<HICON__*>(LoadCursorW(nullptr, StockCursor(id)));
}

void TScreen::SetCursors(TCursor id, HICON__* cursor) {
  if (auto it = cursors_.find(id); it != cursors_.end()) {
    if (it->second == cursor) return;
    DestroyCursor(reinterpret_cast<HCURSOR>(it->second));
    cursors_.erase(it);
  }
  if (cursor) cursors_[id] = cursor;
}

bool TScreen::LoadCursorResource(TCursor id, const wchar_t* resourceName) {
  auto c = static_cast<HCURSOR>(LoadImageW(GetModuleHandleW(nullptr), resourceName, IMAGE_CURSOR, 0, 0, LR_DEFAULTSIZE));
  if (!c) return false;
  SetCursors(id, reinterpret_cast<HICON__*>(c));
  return true;
}

void TScreen::SetCursor(TCursor cursor) {
  if (cursor == cursor_) return;
  cursor_ = cursor;
  if (cursor != crDefault) {
    ::SetCursor(reinterpret_cast<HCURSOR>(Cursors(cursor)));
  } else {
    // Let the window under the pointer choose its cursor again.
    POINT pt;
    if (GetCursorPos(&pt)) {
      HWND w = WindowFromPoint(pt);
      if (w && GetWindowThreadProcessId(w, nullptr) == GetCurrentThreadId())
        SendMessageW(w, WM_SETCURSOR, reinterpret_cast<WPARAM>(w), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
      else
        ::SetCursor(LoadCursorW(nullptr, IDC_ARROW));
    }
  }
}

int TScreen::Width() const { return GetSystemMetrics(SM_CXSCREEN); }
int TScreen::Height() const { return GetSystemMetrics(SM_CYSCREEN); }

TScreen& Screen() {
  static TScreen screen;
  return screen;
}

}  // namespace fw
