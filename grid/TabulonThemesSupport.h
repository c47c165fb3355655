// Visual styles without depending on them: uxtheme.dll is bound at run time, so the grid
// also works where the library, one of its entry points or an active theme is missing
// (every themed path then falls back to plain drawing). Also the colour schemes of the
// Office-like header styles and the grid border (portable).
#pragma once

#include "framework/rtl/Lists.h"
#include "grid/TabulonClasses.h"

struct HWND__;
struct HDC__;

namespace tabulon {

inline constexpr int kColorSchemeCount = 7;   // scheme 0 stays empty
inline constexpr int kColorSchemeSlots = 24;
inline constexpr int kDefaultColorScheme = 2;  // what scheme 0 asks for

// The colour of a slot in a scheme (0 meaning the default scheme); both indexes are taken
// modulo 128, and an index outside the table answers 0.
TColor SchemeColor(int slot, int scheme);

// The unit's list, made at start-up and freed at shutdown; it stays empty (nothing in the
// grid adds to it).
const fw::TList& ThemeSupportList();

// The run-time binding of the theme library: its module and seven entry points, each
// empty when missing.
struct TThemeBinding {
  void* Module = nullptr;
  void* OpenThemeData = nullptr;
  void* CloseThemeData = nullptr;
  void* DrawThemeBackground = nullptr;
  void* DrawThemeEdge = nullptr;
  void* GetThemeSysSize = nullptr;
  void* IsThemeActive = nullptr;
  void* IsAppThemed = nullptr;

  // Loads the library by name and looks the entry points up; false when it cannot be
  // loaded (nothing else happens then).
  bool Bind(const wchar_t* libraryName);
  // Themes are active when the library is bound, both query entry points exist and both
  // answer true. A failure inside the queries raises Exception "Error in Themes".
  bool Active() const;
  // Opens the theme data of className for window; nullptr when it cannot be opened.
  void* Open(HWND__* window, const UnicodeString& className) const;
  void Close(void* theme) const;
  // DrawThemeBackground with clip = rect; false when the entry point is missing.
  bool DrawBackground(void* theme, HDC__* dc, int part, int state, const TRect& rect) const;
};

// The process's binding of "uxtheme.dll", made by the first use (or LoadThemeLibrary);
// the library is never released.
const TThemeBinding& ThemeLibrary();
void LoadThemeLibrary();
bool ThemesActive();

// Opens the theme data of className for window and, when that succeeds, draws the part
// in state over rect (clipped to it); always closes the theme data. Answers whether it
// drew.
bool DrawThemedElement(HWND__* window, HDC__* dc, const TRect& rect, int state, int part,
                       const UnicodeString& className);

// How the grid's window border was painted on WM_NCPAINT (PaintThemedBorder).
enum class TBorderPaint {
  bpScheme,     // a one-pixel frame in the default scheme's slot 2 (Office header styles)
  bpThemed,     // the theme class "listview" painted the frame; the border width becomes 0
  bpFramework,  // nothing painted: the framework's own border stays; border width 0
};

// The grid border into the window's frame: dc is a window DC (window coordinates).
// officeStyle: the header style is one of the Office styles; singleBorder: bsSingle;
// borderWidth: the control's inner border width. themes: the binding to paint with.
TBorderPaint PaintThemedBorder(HWND__* window, HDC__* dc, bool officeStyle, bool singleBorder,
                               bool enableVisualStyles, int borderWidth, const TThemeBinding& themes = ThemeLibrary());

// The frame of a window outside inset pixels from its edge painted with a theme class's
// part 1, state 0 (the editor's border, class "edit"); false when themes are inactive or
// the class cannot be opened.
bool PaintThemedFrame(HWND__* window, HDC__* dc, const UnicodeString& className, int inset,
                      const TThemeBinding& themes = ThemeLibrary());

}  // namespace tabulon
