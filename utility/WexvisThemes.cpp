#include "utility/WexvisThemes.h"

#include "framework/vcl/Win.h"

#include <atomic>

namespace wexvis {

using namespace fw;

namespace {

// The theme service, loaded on first use (not every system has one).
struct ThemeApi {
  using IsThemeActiveFn = BOOL(WINAPI*)();
  using IsAppThemedFn = BOOL(WINAPI*)();
  using DrawThemeParentBackgroundFn = HRESULT(WINAPI*)(HWND, HDC, const RECT*);
  IsThemeActiveFn IsThemeActive = nullptr;
  IsAppThemedFn IsAppThemed = nullptr;
  DrawThemeParentBackgroundFn DrawThemeParentBackground = nullptr;

  ThemeApi() {
    HMODULE lib = LoadLibraryW(L"uxtheme.dll");
    if (!lib) return;
    IsThemeActive = reinterpret_cast<IsThemeActiveFn>(reinterpret_cast<void*>(GetProcAddress(lib, "IsThemeActive")));
    IsAppThemed = reinterpret_cast<IsAppThemedFn>(reinterpret_cast<void*>(GetProcAddress(lib, "IsAppThemed")));
    DrawThemeParentBackground = reinterpret_cast<DrawThemeParentBackgroundFn>(
        reinterpret_cast<void*>(GetProcAddress(lib, "DrawThemeParentBackground")));
  }
};

const ThemeApi& Themes() {
  static ThemeApi api;
  return api;
}

// -1: ask the system; 0 or 1: pinned.
std::atomic<int> pinned{-1};

}  // namespace

bool ThemesEnabled() {
  if (int p = pinned.load(); p >= 0) return p != 0;
  const ThemeApi& t = Themes();
  return t.IsThemeActive && t.IsAppThemed && t.IsThemeActive() && t.IsAppThemed();
}

void OverrideThemesEnabled(std::optional<bool> value) { pinned.store(value ? (*value ? 1 : 0) : -1); }

void DrawThemedBackground(TControl* control, TCanvas& canvas, const TRect& rect, bool needsFill, TColor color) {
  TWinControl* parent = control ? control->Parent() : nullptr;
  bool differs = parent && color != parent->Color() && ColorToRGB(color) != ColorToRGB(parent->Color());
  if (!ThemesEnabled() || !parent || differs ||
      (needsFill && !control->ControlStyle.Contains(TControlStyleFlag::csParentBackground))) {
    TColor saved = canvas.Brush().Color();
    canvas.Brush().SetColor(color);
    canvas.FillRect(rect);
    canvas.Brush().SetColor(saved);
    return;
  }
  HDC dc = canvas.Handle();
  if (!dc) return;
  auto* windowed = dynamic_cast<TWinControl*>(control);
  RECT r{rect.Left, rect.Top, rect.Right, rect.Bottom};
  if (windowed && Themes().DrawThemeParentBackground) {
    // No double buffering in this framework: the theme service paints the parent's part.
    Themes().DrawThemeParentBackground(windowed->Handle(), dc, &r);
    return;
  }
  canvas.Refresh();
  int saved = SaveDC(dc);
  // The parent paints in its own coordinates: its point (Left, Top) lands on this
  // control's origin, and only the rectangle is touched.
  POINT org;
  GetViewportOrgEx(dc, &org);
  SetViewportOrgEx(dc, org.x - control->Left(), org.y - control->Top(), nullptr);
  IntersectClipRect(dc, r.left + control->Left(), r.top + control->Top(), r.right + control->Left(),
                    r.bottom + control->Top());
  parent->Perform(WM_ERASEBKGND, reinterpret_cast<NativeUInt>(dc), 0);
  RestoreDC(dc, saved);
}

}  // namespace wexvis
