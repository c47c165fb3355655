// What the reporter's dialogs share: the fonts chosen by the system's locale, the frame
// (small or normal caption, top-most, the own-look caption), placement on the active
// monitor's work area, wrapped-text measuring and the geometry of the detailed, MS-style
// and reproduce dialogs. The geometry is computed here from text extents alone, so that it
// is the same on every platform and testable without windows; the Windows side measures
// with the dialog fonts and moves the controls.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "crashreport/report/ErrvaneDialogs.h"

namespace errvane {

class TErrvaneModuleOptions;

enum TDialogFont : int { dfTitle, dfNormal, dfUnderlinedBold, dfUnderlined, dfBold, dfFixed1, dfFixed2, dfCount };

struct TTextExtent {
  int Width = 0, Height = 0;
};

// Text extents in the dialog fonts.
class TDialogTextMeasurer {
 public:
  virtual ~TDialogTextMeasurer() = default;
  virtual TTextExtent Extent(TDialogFont font, std::string_view text) const = 0;
};

struct TDialogRect {
  int X = 0, Y = 0, W = 0, H = 0;
  bool Visible = true;
  int Right() const { return X + W; }
  int Bottom() const { return Y + H; }
};

// The faces and base size by character set: ANSI gives 8 and Verdana, Lucida Console,
// Tahoma; any other 10 and MS Sans Serif, Courier New, Courier New.
struct TDialogFaces {
  int BaseSize;
  const char* Title;
  const char* Fixed1;
  const char* Fixed2;
};
TDialogFaces DialogFacesFor(std::uint8_t charset);

// Height of a text wrapped at `width`: lines split into words ending at a blank or one of
// ! % ( ) - ? [ ] { } and the section and degree signs.
int MeasureTextHeight(const TDialogTextMeasurer& m, TDialogFont font, std::string_view text, int width);
// "&" marks an accelerator: the shown text.
std::string StripAccelerator(std::string_view text);

// The geometry below is given in pixels at 96 pixels per inch; at more pixels per inch (the
// fonts grow with them) every fixed distance and size grows in proportion, so that the
// controls keep room for their texts. At 96 the values are the plain ones.
int ScaleForDpi(int pixels, int dpi);

// ---- Detailed dialog ---------------------------------------------------------------------

// The height of a check-box row below the buttons: 16 pixels (scaled), or the normal font's
// line height where that is taller, so that no box clips its text.
int CheckBoxRowHeight(const TDialogTextMeasurer& m, int dpi = 96);
// The height of the check-box band below the buttons: two rows and 2 pixels (34 at 16-pixel
// rows) when (sending and screenshot offered) or (copy and link offered); one row and 4
// pixels (20) when any of the four is; else 0. (The 2 and 4 pixels scale as the rows' place
// below the buttons does, so that the last row ends at the client area's bottom.)
int CheckBoxBand(bool sending, bool screenshot, bool copy, bool link, int rowHeight = 16, int dpi = 96);
// The width a check box needs beside its text: the system's check mark and the gap after it.
int CheckBoxMarkWidth(int systemMarkWidth, int dpi);

struct TDetailedSizeInput {
  int Width = 0, Height = 0;  // client size
  int Band = 0;               // D
  int BoxHeight = 16;         // a check-box row (CheckBoxRowHeight)
  bool Expanded = false;
  bool TerminateOffered = false;
  bool HelpOffered = false;     // DialogFlags bit 9
  bool DetailsOffered = false;  // DialogFlags bit 3 and not DialogReshown
  bool CopyOffered = false;     // DialogFlags bit 2
  bool SendOffered = false, ScreenshotOffered = false, LinkOffered = false;
  std::string OK, Terminate, Restart, Help, Link;  // texts 17, 18, 19, 21, 25
  std::string Send, Screenshot, Copy;              // texts 22, 23, 24
  int Dpi = 96;
  int BoxMark = 17;  // CheckBoxMarkWidth
};
struct TDetailedControls {
  TDialogRect Tab, Header, Terminate, Help, OK, Details, Send, Screenshot, Copy, Link;
  int ButtonWidth = 0;
};
// The controls' places for a client size (the dialog's WM_SIZE). A check box that shares its
// row with the support link (which is painted, not a control) stops short of the link.
TDetailedControls LayoutDetailedControls(const TDialogTextMeasurer& m, const TDetailedSizeInput& in);
// The narrowest client width at which the offered buttons do not overlap and the offered
// check boxes and the link hold their texts (Width and Height of the input are not used).
int DetailedMinClientWidth(const TDialogTextMeasurer& m, const TDetailedSizeInput& in);

struct TCollapsedInput {
  std::string Message, SendText, CopyText;  // texts 22 and 24
  int FrameWidth = 0, FrameHeight = 0, CaptionHeight = 0;
  TErrvaneWorkArea Area;
  int Band = 0;
  int Dpi = 96;
  // The window is made at least this wide: DetailedMinClientWidth and the frame's width
  // (window width less client width).
  int MinClientWidth = 0, NonClientWidth = 0;
};
struct TCollapsedGeometry {
  int Left = 0, Top = 0, Width = 0, Height = 0;  // the window (Height without the band)
  TDialogRect Header;
};
TCollapsedGeometry CollapsedDialogGeometry(const TDialogTextMeasurer& m, const TCollapsedInput& in);

// The expanded dialog's remembered place (settings section "Coordinates").
struct TDialogGeometry {
  int Width = 745, Height = 468, Left = 0, Top = 0, ShowState = 1;
};
// Defaults for missing values, and the centred place when the rectangle does not lie in
// the work area. Left and Top are given only when present (null: missing).
TDialogGeometry FitDialogGeometry(int width, int height, const int* left, const int* top, int showState,
                                  const TErrvaneWorkArea& area, int band);

// ---- MS-style dialog -----------------------------------------------------------------------

struct TMSDialogInput {
  std::string Heading, Message, TerminateText, Tell, Created, SeeData, Link, StepsCaption, EmailCaption;
  std::string HelpText, DontSendText, SendText;  // texts 21, 36 (or 17) and 35
  bool TerminateOffered = false, SendingOffered = false, LinkOffered = false, StepsShown = false,
       EmailShown = false, HelpOffered = false;
  int BorderHeight = 1;
  int FrameHeight = 0, CaptionHeight = 0;
};
struct TMSDialogLayout {
  TDialogRect Heading, Message, Terminate, Tell, Created, SeeData, LinkRect, StepsCaption, Steps, EmailCaption,
      Email, Help, Send, DontSend;
  int WindowWidth = 419, WindowHeight = 0;
  int HeadingBand = 51;  // the white band's height
};
TMSDialogLayout LayoutMSDialog(const TDialogTextMeasurer& m, const TMSDialogInput& in);

// ---- Reproduce dialog -----------------------------------------------------------------------

struct TReproduceLayout {
  TDialogRect Prompt, Steps, OK;
  int WindowHeight = 0;
};
// For the window's size (Ww x Wh) and the wrapped prompt's height P.
TReproduceLayout LayoutReproduceDialog(int windowWidth, int windowHeight, int promptHeight);

// ---- Windows side --------------------------------------------------------------------------

void CreateDialogFonts(void* window);
void DeleteDialogFonts();
// The vertical pixels per inch the dialog fonts were made for (the screen's before any).
int DialogDpi();
void* DialogFontHandle(TDialogFont font);
// Extents measured with the dialog fonts in a screen context.
const TDialogTextMeasurer& DialogMeasurer();
void PrepareDialogFrame(void* window, bool forceSmallCaption, bool ownLook, bool topMost, bool adjustHeight);
int DialogCaptionHeight();
// Paints the own-look caption on non-client painting and activation; false without own look.
bool PaintDialogCaption(unsigned message, bool activeFlag, const std::string& caption, void* window, bool ownLook,
                        bool expanded);
TErrvaneWorkArea GetWindowMonitorWorkArea(void* window);
TErrvaneWorkArea GetActiveMonitorWorkArea();
void CenterOnWorkArea(void* window, const TErrvaneWorkArea& area, int width, int height);
void CenterInRect(void* window, const TErrvaneWorkArea& area);
std::string GetDialogItemText(void* dialog, int id);
void SetDialogItemText(void* dialog, int id, const std::string& text);
// Draws a bitmap with the colour of its top-left pixel transparent.
void DrawTransparentBitmap(void* dc, void* bitmap, int x, int y, int width, int height);
// Loads one of the reporter's bitmap resources from the module that carries them.
void* LoadReporterBitmap(const char* name);
void* ReporterResourceModule();
// The support link a dialog of the reporter paints (it is not a control): its rectangle in
// the dialog's client area; not Visible when the dialog shows none.
TDialogRect DialogLinkRect(void* dialog);

// The remembered geometry of the expanded detailed dialog, for the process.
TDialogGeometry& RememberedDialogGeometry();
bool& DialogWidthRemembered();
TDialogGeometry LoadDialogGeometry(const TErrvaneWorkArea& area, int band);
void SaveDialogGeometry(int band);

}  // namespace errvane
