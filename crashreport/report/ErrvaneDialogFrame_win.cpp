/*
 * Does the Windows half of the dialogs' frame: it makes the fonts, measures text with them,
 * prepares and paints the caption, finds the monitor's work area, draws bitmaps, and loads and
 * saves the expanded dialog's place. Fonts, dpi, caption height and active state are globals
 * without a lock, shared by the whole process, so they describe one dialog at a time.
 * CreateDialogFonts comes before measuring, and PrepareDialogFrame before painting, since each
 * sets globals that the later step reads. Texts are held in the ANSI code page and turned into
 * UTF-16 at the calls that measure, draw or set them.
 */
#include "crashreport/report/ErrvaneDialogFrame.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <string>
#include <vector>

#include "framework/vcl/Win.h"

#include "crashreport/intercept/ErrvaneUtils.h"

namespace errvane {

namespace framewin {

// Indexed by TDialogFont; an entry is null before CreateDialogFonts and after DeleteDialogFonts,
// and the users below check for that.
HFONT gFonts[dfCount] = {};
// Zero until fonts are first made; DialogDpi then asks the screen instead.
int gDpi = 0;
int gCaptionHeight = 0;
// The last activation state seen, kept because the other paint messages do not carry it.
bool gActive = true;

// The first call asks for the length and the second converts. The length is passed explicitly, so
// the text needs no terminator and the result counts none.
std::wstring Wide(std::string_view text) {
  if (text.empty()) return {};
  int n = ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(std::max(n, 0)), L'\0');
  if (n > 0) ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

// Characters that the ANSI code page lacks are replaced by the system's default character, so a
// round trip can lose them.
std::string Narrow(const wchar_t* text, int length) {
  if (length <= 0) return {};
  int n = ::WideCharToMultiByte(CP_ACP, 0, text, length, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(std::max(n, 0)), '\0');
  if (n > 0) ::WideCharToMultiByte(CP_ACP, 0, text, length, out.data(), n, nullptr, nullptr);
  return out;
}

class TScreenMeasurer : public TDialogTextMeasurer {
 public:
  TTextExtent Extent(TDialogFont font, std::string_view text) const override {
    HDC dc = ::GetDC(nullptr);
    // Before the fonts exist, the text is measured in the screen context's own font.
    HGDIOBJ old = gFonts[font] ? ::SelectObject(dc, gFonts[font]) : nullptr;
    std::wstring w = Wide(text);
    SIZE size{};
    ::GetTextExtentPoint32W(dc, w.c_str(), static_cast<int>(w.size()), &size);
    // Empty text has no width but still reports a full line's height, taken from the font's
    // metrics.
    if (w.empty()) {
      TEXTMETRICW tm{};
      ::GetTextMetricsW(dc, &tm);
      size.cy = tm.tmHeight;
    }
    // The font must leave the context before the context is released; while selected, it could not
    // be deleted.
    if (old) ::SelectObject(dc, old);
    ::ReleaseDC(nullptr, dc);
    return {size.cx, size.cy};
  }
};

// Records the new handle and passes it on, so that creating and recording fit in one expression.
HFONT Track(HFONT font) {
  RecordHandle(font);
  return font;
}

}  // namespace framewin

using namespace framewin;

void CreateDialogFonts(void* window) {
  // The old set goes first, or its handles would leak at every new dialog. Controls that still use
  // one of those fonts must be given the new handle.
  DeleteDialogFonts();
  TDialogFaces faces = DialogFacesFor(GetDefaultCharset());
  NONCLIENTMETRICSW ncm{};
  ncm.cbSize = sizeof ncm;
  ::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof ncm, &ncm, 0);
  LOGFONTW title{};
  // The title font takes only its height from the system's caption font; its face comes from the
  // character set.
  title.lfHeight = ncm.lfCaptionFont.lfHeight;
  title.lfWeight = FW_BOLD;
  title.lfCharSet = DEFAULT_CHARSET;
  title.lfOutPrecision = OUT_TT_PRECIS;
  title.lfQuality = DRAFT_QUALITY;
  title.lfPitchAndFamily = VARIABLE_PITCH | FF_SWISS;
  std::wstring face = Wide(faces.Title);
  wcsncpy(title.lfFaceName, face.c_str(), LF_FACESIZE - 1);
  gFonts[dfTitle] = Track(::CreateFontIndirectW(&title));
  // The four proportional fonts are copies of the system's message font and differ only in weight
  // and underline, so they follow the user's settings.
  LOGFONTW msg = ncm.lfMessageFont;
  gFonts[dfNormal] = Track(::CreateFontIndirectW(&msg));
  LOGFONTW ub = msg;
  ub.lfUnderline = TRUE;
  ub.lfWeight = FW_BOLD;
  gFonts[dfUnderlinedBold] = Track(::CreateFontIndirectW(&ub));
  LOGFONTW u = msg;
  u.lfUnderline = TRUE;
  gFonts[dfUnderlined] = Track(::CreateFontIndirectW(&u));
  LOGFONTW b = msg;
  b.lfWeight = FW_BOLD;
  gFonts[dfBold] = Track(::CreateFontIndirectW(&b));
  HDC dc = ::GetDC(static_cast<HWND>(window));
  int dpi = dc ? ::GetDeviceCaps(dc, LOGPIXELSY) : 96;
  if (dc) ::ReleaseDC(static_cast<HWND>(window), dc);
  gDpi = dpi > 0 ? dpi : 96;
  LOGFONTW fixed{};
  // Points become pixels, and the minus sign asks for character height rather than cell height: 10
  // points at 96 per inch give -13, and 8 give -11.
  fixed.lfHeight = -::MulDiv(faces.BaseSize, dpi, 72);
  fixed.lfWeight = FW_NORMAL;
  fixed.lfCharSet = DEFAULT_CHARSET;
  fixed.lfOutPrecision = OUT_TT_PRECIS;
  fixed.lfQuality = DRAFT_QUALITY;
  fixed.lfPitchAndFamily = FIXED_PITCH | FF_MODERN;
  face = Wide(faces.Fixed1);
  wcsncpy(fixed.lfFaceName, face.c_str(), LF_FACESIZE - 1);
  gFonts[dfFixed1] = Track(::CreateFontIndirectW(&fixed));
  face = Wide(faces.Fixed2);
  std::fill(std::begin(fixed.lfFaceName), std::end(fixed.lfFaceName), L'\0');
  wcsncpy(fixed.lfFaceName, face.c_str(), LF_FACESIZE - 1);
  gFonts[dfFixed2] = Track(::CreateFontIndirectW(&fixed));
}

// The entries are cleared, so a second call does nothing. gDpi is left alone, so DialogDpi keeps
// answering for the last set.
void DeleteDialogFonts() {
  for (HFONT& f : gFonts) {
    if (f) ::DeleteObject(f);
    f = nullptr;
  }
}

void* DialogFontHandle(TDialogFont font) { return gFonts[font]; }

int DialogDpi() {
  if (gDpi > 0) return gDpi;
  HDC screen = ::GetDC(nullptr);
  int dpi = screen ? ::GetDeviceCaps(screen, LOGPIXELSY) : 96;
  if (screen) ::ReleaseDC(nullptr, screen);
  return dpi > 0 ? dpi : 96;
}

// The measurer holds no fonts of its own but reads gFonts at each call, so the reference stays
// usable after the fonts are made anew.
const TDialogTextMeasurer& DialogMeasurer() {
  static TScreenMeasurer measurer;
  return measurer;
}

void PrepareDialogFrame(void* window, bool forceSmallCaption, bool ownLook, bool topMost, bool adjustHeight) {
  HWND w = static_cast<HWND>(window);
  // A new dialog starts as active, whatever state the previous one left behind.
  gActive = true;
  LONG_PTR ex = ::GetWindowLongPtrW(w, GWL_EXSTYLE);
  if (ownLook || forceSmallCaption) {
    // The small caption is only measured here; the window's tool-window style stays as it was
    // created.
    gCaptionHeight = ::GetSystemMetrics(SM_CYSMCAPTION);
  } else {
    ::SetWindowLongPtrW(w, GWL_EXSTYLE, ex & ~static_cast<LONG_PTR>(WS_EX_TOOLWINDOW));
    gCaptionHeight = ::GetSystemMetrics(SM_CYCAPTION);
  }
  if (topMost) ::SetWindowPos(w, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  RECT r;
  ::GetWindowRect(w, &r);
  // The height changes by what the caption differs from 18 pixels: a 23-pixel caption adds 5. Each
  // call with adjustHeight adds it again, so call it once per window. The call below also makes
  // the system apply the changed style to the frame.
  int height = r.bottom - r.top + (adjustHeight ? gCaptionHeight - 18 : 0);
  ::SetWindowPos(w, nullptr, 0, 0, r.right - r.left, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE |
                                                              SWP_FRAMECHANGED);
}

// Falls back to the normal caption's height until PrepareDialogFrame has run.
int DialogCaptionHeight() { return gCaptionHeight ? gCaptionHeight : ::GetSystemMetrics(SM_CYCAPTION); }

namespace framewin {

struct TCaptionRects {
  RECT Window, Inner, Caption, Band;
};

// The rectangles are in window coordinates, with the window's top-left corner at 0, as the window
// context used for painting expects. With a fixed frame of 3 pixels, Inner starts at 2 and Caption
// at 3.
TCaptionRects ComputeCaptionRects(HWND window) {
  TCaptionRects r{};
  RECT w;
  ::GetWindowRect(window, &w);
  ::OffsetRect(&w, -w.left, -w.top);
  int fx = ::GetSystemMetrics(SM_CXFIXEDFRAME) - 1, fy = ::GetSystemMetrics(SM_CYFIXEDFRAME) - 1;
  r.Window = w;
  r.Inner = RECT{w.left + fx, w.top + fy, w.right - fx, w.bottom - fy};
  r.Caption = RECT{w.left + fx + 1, fy + 1, w.right - fx - 1, fy + 1 + DialogCaptionHeight() - 1};
  r.Band = r.Inner;
  r.Band.bottom = r.Caption.bottom + 1;
  return r;
}

void FillRectColour(HDC dc, const RECT& r, COLORREF colour) {
  HBRUSH b = ::CreateSolidBrush(colour);
  ::FillRect(dc, &r, b);
  ::DeleteObject(b);
}
void FrameRectColour(HDC dc, const RECT& r, COLORREF colour) {
  HBRUSH b = ::CreateSolidBrush(colour);
  ::FrameRect(dc, &r, b);
  ::DeleteObject(b);
}

}  // namespace framewin

// Returns true only after painting. Without the own look, or without a window context, nothing is
// drawn and the answer is false.
bool PaintDialogCaption(unsigned message, bool activeFlag, const std::string& caption, void* window, bool ownLook,
                        bool expanded) {
  if (!ownLook) return false;
  HWND w = static_cast<HWND>(window);
  // Only the activation message changes the state; other messages repaint with the state last
  // seen.
  if (message == WM_NCACTIVATE) gActive = activeFlag;
  HDC dc = ::GetWindowDC(w);
  if (!dc) return false;
  TCaptionRects r = ComputeCaptionRects(w);
  COLORREF frame = gActive ? RGB(64, 64, 64) : RGB(48, 48, 48);
  COLORREF border = gActive ? RGB(128, 128, 128) : RGB(96, 96, 96);
  double c[3] = {gActive ? 130.0 : 151.0, gActive ? 155.0 : 151.0, gActive ? 194.0 : 151.0};
  RECT g = r.Caption;
  int steps = (g.bottom - g.top) / 5;
  // Each pass darkens the colour by 4 percent and fills a strip 2 pixels smaller at top and
  // bottom, so the middle ends darkest. The first active fill is 125, 149, 186. A caption 17 high
  // gets 3 passes, of heights 17, 13 and 9; a fifth of the height as the count keeps the strip
  // from turning inside out.
  for (int i = 0; i < steps; ++i) {
    for (double& v : c) v = std::min(255.0, std::round(v * 0.96));
    FillRectColour(dc, g, RGB(static_cast<int>(c[0]), static_cast<int>(c[1]), static_cast<int>(c[2])));
    g.top += 2;
    g.bottom -= 2;
  }
  FrameRectColour(dc, r.Window, frame);
  if (expanded) {
    FrameRectColour(dc, r.Inner, frame);
    FrameRectColour(dc, r.Band, frame);
  } else {
    RECT inner = r.Inner;
    // Collapsed, there is no separate line under the caption, and the inner frame ends one pixel
    // higher.
    inner.bottom -= 1;
    FrameRectColour(dc, inner, frame);
  }
  // The four strips fill the border between the outer and the inner frame line without covering
  // either.
  RECT strips[4] = {{r.Window.left + 1, r.Window.top + 1, r.Inner.left, r.Window.bottom - 1},
                    {r.Inner.right, r.Window.top + 1, r.Window.right - 1, r.Window.bottom - 1},
                    {r.Inner.left, r.Window.top + 1, r.Inner.right, r.Inner.top},
                    {r.Inner.left, r.Inner.bottom, r.Inner.right, r.Window.bottom - 1}};
  for (const RECT& s : strips) FillRectColour(dc, s, border);
  HGDIOBJ old = ::SelectObject(dc, gFonts[dfTitle] ? static_cast<HGDIOBJ>(gFonts[dfTitle]) : ::GetStockObject(DEFAULT_GUI_FONT));
  ::SetBkMode(dc, TRANSPARENT);
  std::wstring text = Wide(caption);
  RECT t = r.Caption;
  t.top -= 1;
  // Active text gets a dark copy one pixel to its right, drawn first so that the white text lies
  // over it.
  if (gActive) {
    RECT shadow = t;
    shadow.left += 5;
    ::SetTextColor(dc, RGB(34, 34, 34));
    ::DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &shadow, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
    t.left += 4;
    ::SetTextColor(dc, RGB(255, 255, 255));
  } else {
    t.left += 4;
    ::SetTextColor(dc, RGB(224, 224, 224));
  }
  ::DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &t, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
  ::SelectObject(dc, old);
  ::ReleaseDC(w, dc);
  return true;
}

TErrvaneWorkArea GetWindowMonitorWorkArea(void* window) {
  RECT area{};
  HMODULE user = ::GetModuleHandleW(L"user32.dll");
  using TFromWindow = HMONITOR(WINAPI*)(HWND, DWORD);
  using TInfo = BOOL(WINAPI*)(HMONITOR, LPMONITORINFO);
  // The monitor functions are looked up at run time, so the program does not import them; if
  // either is missing or fails, the primary monitor's work area is used.
  auto fromWindow = user ? reinterpret_cast<TFromWindow>(reinterpret_cast<void*>(::GetProcAddress(user, "MonitorFromWindow"))) : nullptr;
  auto info = user ? reinterpret_cast<TInfo>(reinterpret_cast<void*>(::GetProcAddress(user, "GetMonitorInfoA"))) : nullptr;
  MONITORINFO mi{};
  mi.cbSize = sizeof mi;
  // The nearest monitor is asked for, so a window that lies off every screen still gets one.
  if (fromWindow && info && info(fromWindow(static_cast<HWND>(window), MONITOR_DEFAULTTONEAREST), &mi)) {
    area = mi.rcWork;
  } else {
    ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
  }
  return {area.left, area.top, area.right, area.bottom};
}

TErrvaneWorkArea GetActiveMonitorWorkArea() {
  HWND w = ::GetForegroundWindow();
  // There can be no foreground window while activation is changing; the desktop window stands in
  // then.
  return GetWindowMonitorWorkArea(w ? w : ::GetDesktopWindow());
}

// The answer depends on which window is in the foreground at this moment, so the time of the call
// decides which monitor is stored.
void RecordReportWorkArea() { DialogReportState().ReportWorkArea = GetActiveMonitorWorkArea(); }

// Sets the size as well as the place, but neither the stacking order nor the activation.
void CenterOnWorkArea(void* window, const TErrvaneWorkArea& area, int width, int height) {
  ::SetWindowPos(static_cast<HWND>(window), nullptr, area.Left + (area.Width() - width) / 2,
                 area.Top + (area.Height() - height) / 2, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

void CenterInRect(void* window, const TErrvaneWorkArea& area) {
  RECT r;
  ::GetWindowRect(static_cast<HWND>(window), &r);
  CenterOnWorkArea(window, area, r.right - r.left, r.bottom - r.top);
}

std::string GetDialogItemText(void* dialog, int id) {
  HWND item = ::GetDlgItem(static_cast<HWND>(dialog), id);
  if (!item) return {};
  int length = ::GetWindowTextLengthW(item);
  // One more character than the length leaves room for the terminator. The reported length can be
  // larger than the text, so only the n characters actually copied are converted.
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  int n = ::GetWindowTextW(item, text.data(), length + 1);
  return Narrow(text.c_str(), n);
}

void SetDialogItemText(void* dialog, int id, const std::string& text) {
  ::SetDlgItemTextW(static_cast<HWND>(dialog), id, Wide(text).c_str());
}

// Works through a one-bit mask: where it is 1 the background is kept, and where it is 0 the
// picture shows. The bitmap must not be selected into another context; it is not deleted here.
void DrawTransparentBitmap(void* dc, void* bitmap, int x, int y, int width, int height) {
  HDC target = static_cast<HDC>(dc);
  HDC image = ::CreateCompatibleDC(target);
  HGDIOBJ oldImage = ::SelectObject(image, static_cast<HBITMAP>(bitmap));
  COLORREF transparent = ::GetPixel(image, 0, 0);
  // The mask: 1 where the picture shows its transparent colour.
  HDC maskDC = ::CreateCompatibleDC(target);
  HBITMAP mask = ::CreateBitmap(width, height, 1, 1, nullptr);
  HGDIOBJ oldMask = ::SelectObject(maskDC, mask);
  // When a colour picture is copied to a one-bit bitmap, pixels equal to the source's background
  // colour become 1 and the others 0. Setting that colour to the transparent one is what makes the
  // mask.
  COLORREF oldBk = ::SetBkColor(image, transparent);
  ::BitBlt(maskDC, 0, 0, width, height, image, 0, 0, SRCCOPY);
  ::SetBkColor(image, oldBk);
  // A working copy: background with the picture's place cleared, picture with its
  // transparent part black, ORed together.
  HDC work = ::CreateCompatibleDC(target);
  // Made compatible with the target, not with the new memory context, which would give a one-bit
  // bitmap. For a transparent pixel, work keeps the background and pic is black; for a picture
  // pixel it is the reverse, so ORing them gives the final image. The target is written only once,
  // at the end, so no half-drawn state shows.
  HBITMAP workBitmap = ::CreateCompatibleBitmap(target, width, height);
  HGDIOBJ oldWork = ::SelectObject(work, workBitmap);
  ::BitBlt(work, 0, 0, width, height, target, x, y, SRCCOPY);
  ::BitBlt(work, 0, 0, width, height, maskDC, 0, 0, SRCAND);
  HDC pic = ::CreateCompatibleDC(target);
  HBITMAP picBitmap = ::CreateCompatibleBitmap(target, width, height);
  HGDIOBJ oldPic = ::SelectObject(pic, picBitmap);
  ::BitBlt(pic, 0, 0, width, height, image, 0, 0, SRCCOPY);
  ::BitBlt(pic, 0, 0, width, height, maskDC, 0, 0, 0x00220326 /* NOTSRCAND */);
  ::BitBlt(work, 0, 0, width, height, pic, 0, 0, SRCPAINT);
  ::BitBlt(target, x, y, width, height, work, 0, 0, SRCCOPY);
  ::SelectObject(pic, oldPic);
  ::DeleteObject(picBitmap);
  ::DeleteDC(pic);
  ::SelectObject(work, oldWork);
  ::DeleteObject(workBitmap);
  ::DeleteDC(work);
  ::SelectObject(maskDC, oldMask);
  ::DeleteObject(mask);
  ::DeleteDC(maskDC);
  ::SelectObject(image, oldImage);
  ::DeleteDC(image);
}

// Uses its own address to find the module, which also works when the reporter is linked into a
// DLL. The reference count is not raised, so the handle must not be freed.
void* ReporterResourceModule() {
  // The templates and bitmaps are linked into every program that carries the reporter.
  HMODULE module = nullptr;
  ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&ReporterResourceModule), &module);
  return module;
}

void* LoadReporterBitmap(const char* name) {
  std::wstring w = Wide(name);
  // Zero for both sizes loads the bitmap at its own size. The result is null when there is no
  // bitmap of that name.
  HANDLE h = ::LoadImageW(static_cast<HMODULE>(ReporterResourceModule()), w.c_str(), IMAGE_BITMAP, 0, 0,
                          LR_DEFAULTCOLOR);
  RecordHandle(h);
  return h;
}

// ---- Remembered geometry ---------------------------------------------------------------------

TDialogGeometry& RememberedDialogGeometry() {
  // One copy for the process, handed out by reference, so callers change it in place. Its Height
  // includes the check-box band, which SaveDialogGeometry takes off.
  static TDialogGeometry g;
  return g;
}
bool& DialogWidthRemembered() {
  // Until this is set, SaveDialogGeometry writes nothing, so defaults never overwrite stored
  // values.
  static bool remembered = false;
  return remembered;
}

namespace framewin {
// The value changes only when the whole text is a number: an empty text, "12x" or a number too
// large for an int returns false and leaves the caller's default in place.
bool ReadIniInt(const char* key, int& value) {
  AnsiString text = ReadIniString(kDialogSettingsFile, "Coordinates", key, "");
  if (text.empty()) return false;
  try {
    std::size_t used = 0;
    int v = std::stoi(text, &used);
    if (used != text.size()) return false;
    value = v;
    return true;
  } catch (...) {
    return false;
  }
}
}  // namespace framewin

TDialogGeometry LoadDialogGeometry(const TErrvaneWorkArea& area, int band) {
  // The default size is 745 x 468 pixels at 96 per inch; it grows with the fonts at more
  // pixels per inch, within the work area (a size the user left is kept as it is).
  int defaultWidth = ScaleForDpi(745, DialogDpi()), defaultHeight = ScaleForDpi(468, DialogDpi());
  // At 144 per inch the default width is 1118: a 1024-pixel work area cuts it to 1024, but a
  // 700-pixel one gives 745, as the plain size is the lower bound.
  if (area.Width() > 0) defaultWidth = std::max(std::min(defaultWidth, area.Width()), 745);
  if (area.Height() - band > 0) defaultHeight = std::max(std::min(defaultHeight, area.Height() - band), 468);
  int width = defaultWidth, height = defaultHeight, left = 0, top = 0, state = 1;
  ReadIniInt("Width", width);
  ReadIniInt("Height", height);
  bool hasLeft = ReadIniInt("Left", left), hasTop = ReadIniInt("Top", top);
  ReadIniInt("WindowsState", state);
  // Show states other than these three fall back to 1, so a damaged setting cannot open the dialog
  // hidden.
  if (state != 1 && state != 3 && state != 6) state = 1;
  // Sizes outside 100 to 20000 are treated as missing.
  if (width < 100 || width > 20000) width = defaultWidth;
  if (height < 100 || height > 20000) height = defaultHeight;
  // Missing coordinates are passed as null, because 0 is a valid place; FitDialogGeometry then
  // centres that direction.
  return FitDialogGeometry(width, height, hasLeft ? &left : nullptr, hasTop ? &top : nullptr, state, area, band);
}

void SaveDialogGeometry(int band) {
  if (!DialogWidthRemembered()) return;
  const TDialogGeometry& g = RememberedDialogGeometry();
  // Only in state 1 are the size and place written; in other states the stored ones stay and just
  // the state is updated.
  if (g.ShowState == 1) {
    WriteIniString(kDialogSettingsFile, "Coordinates", "Width", std::to_string(g.Width));
    // The band depends on which check boxes are offered, so the height is stored without it and
    // fits a later dialog with another band.
    WriteIniString(kDialogSettingsFile, "Coordinates", "Height", std::to_string(g.Height - band));
    WriteIniString(kDialogSettingsFile, "Coordinates", "Left", std::to_string(g.Left));
    WriteIniString(kDialogSettingsFile, "Coordinates", "Top", std::to_string(g.Top));
  }
  WriteIniString(kDialogSettingsFile, "Coordinates", "WindowsState", std::to_string(g.ShowState));
}

}  // namespace errvane
