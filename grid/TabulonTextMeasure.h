// Text measuring for column and header sizing, and the few operations around the
// framework's hint window that the grid's cell and header hints use. The canvas and
// window parts are Windows only.
#pragma once

#include <utility>

#include "grid/TabulonClasses.h"

namespace fw {
class TCanvas;
class TControl;
class THintWindow;
struct TSize;
}  // namespace fw

namespace tabulon {

// size := (0, 0), then the extent of the whole text on the canvas's context.
void GetWideTextExtent(fw::TCanvas& canvas, const UnicodeString& text, fw::TSize& size);
// The text measured as one line (line breaks included as characters).
int GetTextWidth(fw::TCanvas& canvas, const UnicodeString& text);
int GetTextHeight(fw::TCanvas& canvas, const UnicodeString& text);
// The width of the widest line.
int GetMultiLineTextWidth(fw::TCanvas& canvas, const UnicodeString& text);

// Shows the hint window at rect (screen coordinates) with text; nothing without one.
void ShowHintWindow(fw::THintWindow* hintWindow, const TRect& rect, const UnicodeString& text);
// The rectangle the hint window needs for text within maxWidth; empty without one.
TRect CalcHintWindowRect(fw::THintWindow* hintWindow, int maxWidth, const UnicodeString& text, void* data);
// Releases the hint window's window handle (the object stays); nothing without one.
void ReleaseHintWindow(fw::THintWindow* hintWindow);
// True when the control sits in a form (top-level window) that is the active window.
bool IsParentFormActive(fw::TControl* control);

inline void SwapIntegers(int& a, int& b) { std::swap(a, b); }

}  // namespace tabulon
