/*
 * Copies part of the screen into a memory bitmap and later writes that bitmap as a palette PNG
 * file. SetScreenshotFocusInputs has to come before CaptureScreenshot, which draws the focus frame
 * and the cursor into the copy; SaveScreenshotPNG then reads the copy back as 24-bit rows and
 * hands them to EncodePicturePNG. The handles stay in gCapture until ReleaseScreenshot or the next
 * capture frees them. This state is shared without a lock, so the calls have to come one after
 * another.
 */
#include "crashreport/report/ErrvaneScreenshot.h"

#include <fstream>
#include <memory>
#include <vector>

#include "framework/vcl/Win.h"

#include "crashreport/intercept/ErrvaneExceptionFlow.h"
#include "crashreport/intercept/ErrvaneExceptionLog.h"
#include "crashreport/intercept/ErrvaneOptions.h"
#include "crashreport/report/ErrvaneReportLog.h"

namespace errvane {

namespace shotdetail {

// One capture at a time, process-wide.
struct TCaptureState {
  HWND Window = nullptr;
  HDC WindowDC = nullptr;
  HDC MemoryDC = nullptr;
  HBITMAP Bitmap = nullptr;
  HGDIOBJ OldBitmap = nullptr;
  HPALETTE Palette = nullptr;
  HGDIOBJ OldPalette = nullptr;
  int Width = 0, Height = 0;
};
TCaptureState gCapture;
HWND gFocusWindow = nullptr;
HCURSOR gCursor = nullptr;

struct TWindowsRect {
  RECT Area{};
  bool Any = false;
};

// Returns TRUE even for windows it skips, since FALSE would end the enumeration. The first
// rectangle is taken as it is and later ones are joined to it.
BOOL CALLBACK UnionProcessWindow(HWND window, LPARAM param) {
  auto* acc = reinterpret_cast<TWindowsRect*>(param);
  DWORD pid = 0;
  ::GetWindowThreadProcessId(window, &pid);
  if (pid != ::GetCurrentProcessId() || !::IsWindowVisible(window)) return TRUE;
  RECT r;
  if (!::GetWindowRect(window, &r) || r.right - r.left <= 0) return TRUE;
  if (!acc->Any) {
    acc->Area = r;
    acc->Any = true;
  } else {
    ::UnionRect(&acc->Area, &acc->Area, &r);
  }
  return TRUE;
}

// The union of the process's visible top-level windows with a positive width.
bool ProcessWindowsRect(RECT& area) {
  TWindowsRect acc;
  ::EnumWindows(UnionProcessWindow, reinterpret_cast<LPARAM>(&acc));
  area = acc.Area;
  return acc.Any;
}

// Widened to whole monitors: the monitor nearest the top-left corner gives left and top,
// the one nearest the bottom-right corner right and bottom.
bool SpanMonitorsOfRect(RECT& area) {
  HMODULE user = ::GetModuleHandleW(L"user32.dll");
  if (!user) return false;
  using TFromPoint = HMONITOR(WINAPI*)(POINT, DWORD);
  using TInfo = BOOL(WINAPI*)(HMONITOR, LPMONITORINFO);
  auto fromPoint = reinterpret_cast<TFromPoint>(reinterpret_cast<void*>(::GetProcAddress(user, "MonitorFromPoint")));
  auto info = reinterpret_cast<TInfo>(reinterpret_cast<void*>(::GetProcAddress(user, "GetMonitorInfoA")));
  if (!fromPoint || !info) return false;
  MONITORINFO a{}, b{};
  a.cbSize = b.cbSize = sizeof(MONITORINFO);
  if (!info(fromPoint(POINT{area.left, area.top}, MONITOR_DEFAULTTONEAREST), &a)) return false;
  // The right and bottom of a RECT lie just outside it, hence the -1: for a window ending at 1920
  // the last column is 1919, while 1920 could already belong to the next monitor.
  if (!info(fromPoint(POINT{area.right - 1, area.bottom - 1}, MONITOR_DEFAULTTONEAREST), &b)) return false;
  area = RECT{a.rcMonitor.left, a.rcMonitor.top, b.rcMonitor.right, b.rcMonitor.bottom};
  return true;
}

// Reading the current options may throw; the working options then decide, so the capture still
// goes ahead.
std::uint16_t CaptureSendOptions() {
  if (CurrentExceptionPtr.load()) return WorkingOptions().SendOptions;
  try {
    return CurrentErrvaneOptions().SendOptions;
  } catch (...) {
    return WorkingOptions().SendOptions;
  }
}

}  // namespace shotdetail

using namespace shotdetail;

void SetScreenshotFocusInputs(void* focusWindow, void* cursor) {
  gFocusWindow = static_cast<HWND>(focusWindow);
  gCursor = static_cast<HCURSOR>(cursor);
}

void ReleaseScreenshot() {
  TCaptureState& c = gCapture;
  // The old palette and bitmap go back first, because GDI objects should not be deleted while
  // selected into a DC. Each handle is checked, so this also clears a half-built capture, and the
  // reset at the end makes a second call do nothing.
  if (c.MemoryDC) {
    if (c.OldPalette) ::SelectPalette(c.MemoryDC, static_cast<HPALETTE>(c.OldPalette), FALSE);
    if (c.OldBitmap) ::SelectObject(c.MemoryDC, c.OldBitmap);
  }
  if (c.Palette) ::DeleteObject(c.Palette);
  if (c.Bitmap) ::DeleteObject(c.Bitmap);
  if (c.MemoryDC) ::DeleteDC(c.MemoryDC);
  if (c.WindowDC) ::ReleaseDC(c.Window, c.WindowDC);
  c = TCaptureState{};
}

int ScreenshotWidth() { return gCapture.Bitmap ? gCapture.Width : 0; }
int ScreenshotHeight() { return gCapture.Bitmap ? gCapture.Height : 0; }

void CaptureScreenshot() {
  ReleaseScreenshot();
  TCaptureState& c = gCapture;
  std::uint16_t sendOptions = CaptureSendOptions();
  RECT area{};
  POINT origin{0, 0};
  if (sendOptions & 0x20) {
    c.Window = ::GetForegroundWindow();
    if (!c.Window) c.Window = ::GetDesktopWindow();
    ::GetWindowRect(c.Window, &area);
    c.WindowDC = ::GetWindowDC(c.Window);
  } else {
    c.Window = ::GetDesktopWindow();
    if (!ProcessWindowsRect(area) || !SpanMonitorsOfRect(area)) ::GetWindowRect(c.Window, &area);
    // The desktop's DC is addressed in screen coordinates, so copying starts at the area's corner.
    // A window's own DC starts at that window's corner, which is why the other branch leaves
    // origin at 0, 0.
    origin = POINT{area.left, area.top};
    c.WindowDC = ::GetWindowDC(c.Window);
  }
  // Bitmap is still null here, so the size reads as 0 x 0 and saving returns false.
  if (!c.WindowDC) return;
  c.Width = std::max<int>(1, area.right - area.left);
  c.Height = std::max<int>(1, area.bottom - area.top);
  // The bitmap's width is rounded up to a multiple of 4 (1366 becomes 1368); the picture keeps
  // c.Width.
  int stride = (c.Width + 3) & ~3;
  c.MemoryDC = ::CreateCompatibleDC(c.WindowDC);
  // Made from the window's DC, because a new memory DC holds a monochrome bitmap and a bitmap
  // compatible with it would be monochrome too.
  c.Bitmap = ::CreateCompatibleBitmap(c.WindowDC, stride, c.Height);
  if (!c.MemoryDC || !c.Bitmap) {
    ReleaseScreenshot();
    return;
  }
  c.OldBitmap = ::SelectObject(c.MemoryDC, c.Bitmap);
  if (::GetDeviceCaps(c.WindowDC, RASTERCAPS) & RC_PALETTE) {
    // LOGPALETTE declares a single entry, so room for the 256 that may be read is added behind it.
    std::vector<std::uint8_t> buffer(sizeof(LOGPALETTE) + 256 * sizeof(PALETTEENTRY));
    auto* log = reinterpret_cast<LOGPALETTE*>(buffer.data());
    log->palVersion = 0x300;
    log->palNumEntries = static_cast<WORD>(::GetSystemPaletteEntries(c.WindowDC, 0, 256, log->palPalEntry));
    if (log->palNumEntries) {
      c.Palette = ::CreatePalette(log);
      if (c.Palette) c.OldPalette = ::SelectPalette(c.MemoryDC, c.Palette, FALSE);
    }
  }
  ::BitBlt(c.MemoryDC, 0, 0, c.Width, c.Height, c.WindowDC, origin.x, origin.y, SRCCOPY);
  // Where the keyboard focus was: two red frames.
  RECT focus;
  // The control may have closed since it was recorded, hence IsWindow. Its screen rectangle is
  // shifted into the bitmap: with area.left at -1920, a control at -1800 lands at 120.
  if (gFocusWindow && ::IsWindow(gFocusWindow) && ::GetWindowRect(gFocusWindow, &focus)) {
    ::OffsetRect(&focus, -area.left, -area.top);
    HBRUSH red = ::CreateSolidBrush(RGB(255, 0, 0));
    if (red) {
      ::FrameRect(c.MemoryDC, &focus, red);
      ::InflateRect(&focus, -1, -1);
      ::FrameRect(c.MemoryDC, &focus, red);
      ::DeleteObject(red);
    }
  }
  if (gCursor) {
    POINT at;
    ICONINFO info{};
    // GetIconInfo gives the hotspot, which must land on the cursor position, and creates two
    // bitmaps that have to be deleted here. The colour one is null for a monochrome cursor.
    if (::GetCursorPos(&at) && ::GetIconInfo(gCursor, &info)) {
      ::DrawIconEx(c.MemoryDC, at.x - area.left - static_cast<int>(info.xHotspot),
                   at.y - area.top - static_cast<int>(info.yHotspot), gCursor, 32, 32, 0, nullptr, DI_NORMAL);
      if (info.hbmMask) ::DeleteObject(info.hbmMask);
      if (info.hbmColor) ::DeleteObject(info.hbmColor);
    }
  }
}

namespace shotdetail {

// The capture as 24-bit rows, top-down, for the quantiser.
std::vector<std::uint8_t> CapturedPixels(std::size_t& stride) {
  TCaptureState& c = gCapture;
  // GetDIBits fills rows padded to 4 bytes: 1366 pixels need 4098 bytes and take 4100.
  stride = (static_cast<std::size_t>(c.Width) * 3 + 3) & ~static_cast<std::size_t>(3);
  std::vector<std::uint8_t> pixels(stride * static_cast<std::size_t>(c.Height));
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bi.bmiHeader.biWidth = c.Width;
  // A negative height asks for top-down rows, the order TRgbPicture expects.
  bi.bmiHeader.biHeight = -c.Height;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 24;
  bi.bmiHeader.biCompression = BI_RGB;
  // The bitmap must not be selected while its bits are read.
  ::SelectObject(c.MemoryDC, c.OldBitmap);
  int rows = ::GetDIBits(c.MemoryDC, c.Bitmap, 0, static_cast<UINT>(c.Height), pixels.data(), &bi, DIB_RGB_COLORS);
  ::SelectObject(c.MemoryDC, c.Bitmap);
  if (rows != c.Height) throw std::runtime_error("GetDIBits");
  return pixels;
}

}  // namespace shotdetail

bool SaveScreenshotPNG(const std::string& fileName) {
  if (fileName.empty() || !gCapture.Bitmap) return false;
  // Building the image may raise (out of memory): that goes to the caller's guard.
  std::size_t stride = 0;
  std::vector<std::uint8_t> pixels = CapturedPixels(stride);
  TRgbPicture picture{gCapture.Width, gCapture.Height, stride, pixels.data()};
  std::string png = EncodePicturePNG(picture);
  try {
    std::wstring wide(fileName.size() + 1, L'\0');
    int n = ::MultiByteToWideChar(CP_ACP, 0, fileName.data(), static_cast<int>(fileName.size()), wide.data(),
                                  static_cast<int>(wide.size()));
    // A failed conversion gives 0 and so an empty name, which CreateFileW refuses; the result is
    // then false.
    wide.resize(static_cast<std::size_t>(std::max(n, 0)));
    HANDLE file = ::CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    BOOL ok = ::WriteFile(file, png.data(), static_cast<DWORD>(png.size()), &written, nullptr);
    ::CloseHandle(file);
    // A short write counts as a failure too, though the partial file stays.
    return ok && written == png.size();
  } catch (...) {
    return false;
  }
}

std::string GetScreenshotFileName() { return GetTempFolder() + "Screenshot.png"; }

}  // namespace errvane
