/*
 * Keeps a table of registered cursors and falls back on the platform's stock cursors for other
 * identifiers. The resource and file loaders both end in SetCursors, which takes ownership of the
 * handle; stock cursors stay out of the table because they are shared and must not be destroyed.
 * SetCursor shows a cursor found this way, or for crDefault hands the choice back to the window
 * under the pointer.
 */
#include "framework/vcl/Screen.h"

#include "framework/vcl/Win.h"

#include <vector>

namespace fw {

namespace {
// The framework's own drag cursor (framework/vcl/res/Drag.cur).
const std::uint8_t kDragCursor[] = {
#include "framework/vcl/res/Drag.cur.inc"
};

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
  SetCursorImage(crDrag, kDragCursor);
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
    // Registering the same handle again must stop here, or the table would go on to keep a cursor
    // it has just destroyed.
    if (it->second == cursor) return;
    DestroyCursor(reinterpret_cast<HCURSOR>(it->second));
    cursors_.erase(it);
  }
  if (cursor) cursors_[id] = cursor;
}

bool TScreen::LoadCursorResource(TCursor id, const wchar_t* resourceName) {
  // Loaded without LR_SHARED, the handle belongs to the program, so the table may destroy it
  // later.
  auto c = static_cast<HCURSOR>(LoadImageW(GetModuleHandleW(nullptr), resourceName, IMAGE_CURSOR, 0, 0, LR_DEFAULTSIZE));
  if (!c) return false;
  SetCursors(id, reinterpret_cast<HICON__*>(c));
  return true;
}

bool TScreen::SetCursorImage(TCursor id, std::span<const std::uint8_t> f) {
  auto word = [&](size_t at) { return static_cast<unsigned>(f[at] | (f[at + 1] << 8)); };
  auto dword = [&](size_t at) { return static_cast<size_t>(word(at) | (word(at + 2) << 16)); };
  // Directory: reserved 0, type 2 (cursor), at least one 16-byte entry.
  if (f.size() < 22 || word(0) != 0 || word(2) != 2 || word(4) < 1) return false;
  size_t size = dword(6 + 8);
  size_t offset = dword(6 + 12);
  // 22 is the 6-byte header plus one 16-byte entry. offset is checked before it is subtracted, so
  // the difference cannot wrap; in a 1000-byte file with offset 22, size may be at most 978.
  if (offset < 22 || offset > f.size() || size < 40 || size > f.size() - offset) return false;
  // The image as the platform takes it: the hot spot's two words, then the bitmap.
  std::vector<std::uint8_t> image(4 + size);
  // Bytes 4 to 7 of the entry hold the hot spot, x then y, low byte first, which is the order
  // wanted here too.
  image[0] = f[6 + 4];
  image[1] = f[6 + 5];
  image[2] = f[6 + 6];
  image[3] = f[6 + 7];
  std::copy(f.begin() + static_cast<std::ptrdiff_t>(offset), f.begin() + static_cast<std::ptrdiff_t>(offset + size),
            image.begin() + 4);
  HICON c = CreateIconFromResourceEx(image.data(), static_cast<DWORD>(image.size()), FALSE, 0x00030000, 0, 0,
                                     LR_DEFAULTCOLOR);
  if (!c) return false;
  SetCursors(id, reinterpret_cast<HICON__*>(c));
  return true;
}

void TScreen::SetCursor(TCursor cursor) {
  if (cursor == cursor_) return;
  // Stored before any message goes out, so a window answering WM_SETCURSOR below already finds the
  // new value in Cursor().
  cursor_ = cursor;
  if (cursor != crDefault) {
    ::SetCursor(reinterpret_cast<HCURSOR>(Cursors(cursor)));
  } else {
    // Let the window under the pointer choose its cursor again.
    POINT pt;
    if (GetCursorPos(&pt)) {
      HWND w = WindowFromPoint(pt);
      // Only a window of this thread is asked, since sending to another thread's window would wait
      // for that thread.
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
