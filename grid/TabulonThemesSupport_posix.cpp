// Native builds have no visual styles: nothing binds and every themed path falls back.
#include "grid/TabulonThemesSupport.h"

namespace tabulon {

bool TThemeBinding::Bind(const wchar_t*) { return false; }
bool TThemeBinding::Active() const { return false; }
void* TThemeBinding::Open(HWND__*, const UnicodeString&) const { return nullptr; }
void TThemeBinding::Close(void*) const {}
bool TThemeBinding::DrawBackground(void*, HDC__*, int, int, const TRect&) const { return false; }

// Every call answers the same object, whose pointers all stay null because Bind does nothing here.
// It exists so that the default arguments in the header have something to refer to.
const TThemeBinding& ThemeLibrary() {
  static TThemeBinding binding;
  return binding;
}
void LoadThemeLibrary() {}
bool ThemesActive() { return false; }
bool DrawThemedElement(HWND__*, HDC__*, const TRect&, int, int, const UnicodeString&) { return false; }
// Nothing is painted: the result only names the choice. An Office style with a single border gives
// bpScheme, any other combination bpFramework, and bpThemed does not occur.
TBorderPaint PaintThemedBorder(HWND__*, HDC__*, bool officeStyle, bool singleBorder, bool, int, const TThemeBinding&) {
  return officeStyle && singleBorder ? TBorderPaint::bpScheme : TBorderPaint::bpFramework;
}
bool PaintThemedFrame(HWND__*, HDC__*, const UnicodeString&, int, const TThemeBinding&) { return false; }

}  // namespace tabulon
