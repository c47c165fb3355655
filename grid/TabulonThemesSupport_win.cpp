/*
 * Binds the theme library at run time and paints elements and window frames through the function
 * pointers it finds. One process-wide binding is filled on demand by ThemeLibrary(), while the
 * frame painters take a binding as a parameter. Painting opens theme data, draws and closes it
 * again, and a missing entry point or a failed open turns into a false or null answer that lets
 * the caller fall back.
 */
#include "grid/TabulonThemesSupport.h"

#include "framework/vcl/Win.h"

#include "framework/rtl/SysUtils.h"

namespace tabulon {

namespace {
using OpenThemeDataFn = HANDLE(WINAPI*)(HWND, LPCWSTR);
using CloseThemeDataFn = HRESULT(WINAPI*)(HANDLE);
using DrawThemeBackgroundFn = HRESULT(WINAPI*)(HANDLE, HDC, int, int, const RECT*, const RECT*);
using BoolFn = BOOL(WINAPI*)();

// F must match the entry point's real signature and calling convention, since the cast checks
// neither.
template <typename F>
F As(void* p) {
  return reinterpret_cast<F>(p);
}

void* Entry(HMODULE module, const char* name) { return reinterpret_cast<void*>(GetProcAddress(module, name)); }
}  // namespace

bool TThemeBinding::Bind(const wchar_t* libraryName) {
  // A bound object keeps its first library: a later call answers true without looking at
  // libraryName.
  if (Module) return true;
  HMODULE m = LoadLibraryW(libraryName);
  if (!m) return false;
  // From here on the binding counts as loaded, even if some lookups below give null. That is why
  // each method tests the pointer it uses.
  Module = m;
  OpenThemeData = Entry(m, "OpenThemeData");
  CloseThemeData = Entry(m, "CloseThemeData");
  DrawThemeBackground = Entry(m, "DrawThemeBackground");
  DrawThemeEdge = Entry(m, "DrawThemeEdge");
  GetThemeSysSize = Entry(m, "GetThemeSysSize");
  IsThemeActive = Entry(m, "IsThemeActive");
  IsAppThemed = Entry(m, "IsAppThemed");
  return true;
}

bool TThemeBinding::Active() const {
  // A library without its query entry points has no themes to offer.
  if (!Module || !IsAppThemed || !IsThemeActive) return false;
  try {
    return As<BoolFn>(IsAppThemed)() && As<BoolFn>(IsThemeActive)();
  } catch (...) {
    throw fw::Exception(u"Error in Themes");
  }
}

void* TThemeBinding::Open(HWND__* window, const UnicodeString& className) const {
  if (!OpenThemeData) return nullptr;
  return As<OpenThemeDataFn>(OpenThemeData)(window, fw::WideCStr(className));
}

void TThemeBinding::Close(void* theme) const {
  if (theme && CloseThemeData) As<CloseThemeDataFn>(CloseThemeData)(theme);
}

bool TThemeBinding::DrawBackground(void* theme, HDC__* dc, int part, int state, const TRect& rect) const {
  if (!theme || !DrawThemeBackground) return false;
  // One rectangle serves as both the area to draw and the clip, so the part cannot spill outside
  // it.
  RECT r{rect.Left, rect.Top, rect.Right, rect.Bottom};
  return SUCCEEDED(As<DrawThemeBackgroundFn>(DrawThemeBackground)(theme, dc, part, state, &r, &r));
}

namespace {
TThemeBinding& Binding() {
  static TThemeBinding binding;
  return binding;
}
}  // namespace

void LoadThemeLibrary() { Binding().Bind(L"uxtheme.dll"); }

// Once loaded, the repeated call returns at Bind's Module test; after a failed load, each use
// tries again.
const TThemeBinding& ThemeLibrary() {
  LoadThemeLibrary();
  return Binding();
}

bool ThemesActive() { return ThemeLibrary().Active(); }

bool DrawThemedElement(HWND__* window, HDC__* dc, const TRect& rect, int state, int part, const UnicodeString& className) {
  const TThemeBinding& t = ThemeLibrary();
  void* theme = t.Open(window, className);
  if (!theme) return false;
  // DrawBackground takes part before state, the reverse of this function's own parameters.
  bool drawn = t.DrawBackground(theme, dc, part, state, rect);
  t.Close(theme);
  return drawn;
}

namespace {
// The window's size as a box at the origin, to suit a window DC: a window from (100, 50) to (300,
// 150) gives (0, 0, 200, 100).
TRect WindowBox(HWND window) {
  RECT r{0, 0, 0, 0};
  GetWindowRect(window, &r);
  return {0, 0, r.right - r.left, r.bottom - r.top};
}
}  // namespace

bool PaintThemedFrame(HWND__* window, HDC__* dc, const UnicodeString& className, int inset, const TThemeBinding& t) {
  if (!t.Active()) return false;
  void* theme = t.Open(window, className);
  if (!theme) return false;
  TRect box = WindowBox(window);
  // Saved so that the caller gets its clip region back after the exclusion below.
  int saved = SaveDC(dc);
  // Cuts the interior out so that only the ring is painted. A 200 by 100 window with inset 2
  // excludes (2, 2) to (198, 98).
  ExcludeClipRect(dc, box.Left + inset, box.Top + inset, box.Right - inset, box.Bottom - inset);
  bool drawn = t.DrawBackground(theme, dc, 1, 0, box);
  RestoreDC(dc, saved);
  t.Close(theme);
  return drawn;
}

TBorderPaint PaintThemedBorder(HWND__* window, HDC__* dc, bool officeStyle, bool singleBorder, bool enableVisualStyles,
                               int borderWidth, const TThemeBinding& themes) {
  // Tested first, so an Office style keeps its scheme frame even when visual styles are enabled.
  if (officeStyle && singleBorder) {
    TRect box = WindowBox(window);
    RECT r{box.Left, box.Top, box.Right, box.Bottom};
    HBRUSH brush = CreateSolidBrush(static_cast<COLORREF>(SchemeColor(2, 0)));
    FrameRect(dc, &r, brush);
    DeleteObject(brush);
    return TBorderPaint::bpScheme;
  }
  // The extra pixel keeps a ring to paint when borderWidth is 0. If the themed frame fails, the
  // framework's border remains.
  if (singleBorder && enableVisualStyles && PaintThemedFrame(window, dc, u"listview", borderWidth + 1, themes))
    return TBorderPaint::bpThemed;
  return TBorderPaint::bpFramework;
}

}  // namespace tabulon
