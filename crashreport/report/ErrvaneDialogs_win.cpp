/*
 * Presents a caught exception on Windows as a message box, an MS-style dialog or a detailed
 * dialog. ShowExceptionDialog picks one from the shared DialogState and runs it modally; the
 * window procedure builds the controls, writes the user's choices into the shared state and
 * options, and leaves in DialogState whether another dialog follows. Each procedure keeps its data
 * in one global, gDetailed or gMS, which its init function resets, so two dialogs of one kind
 * cannot be open together. DialogReport().Options must be set before a dialog opens, since nearly
 * every step here reads it. Timer 1 checks that a dialog really appeared, while timers 2 and 3 are
 * shared by both dialogs.
 */
#include "crashreport/report/ErrvaneDialogs.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "framework/vcl/Win.h"

#include <commctrl.h>
#include <shellapi.h>

#include "crashreport/intercept/ErrvaneExceptionFlow.h"
#include "crashreport/intercept/ErrvaneExceptionLog.h"
#include "crashreport/intercept/ErrvaneExports.h"
#include "crashreport/intercept/ErrvaneInternalErrors.h"
#include "crashreport/intercept/ErrvaneOptions.h"
#include "crashreport/intercept/ErrvaneStack.h"
#include "crashreport/intercept/ErrvaneUtils.h"
#include "crashreport/report/ErrvaneDialogFrame.h"
#include "crashreport/report/ErrvaneDialogPages.h"
#include "crashreport/report/ErrvaneReportText.h"

namespace errvane {

namespace dlgwin {

// Converts from the system's ANSI code page in two calls, the first of which only measures. The
// length is passed explicitly, so no terminator is counted. Empty text returns early because
// MultiByteToWideChar treats a length of 0 as an error.
std::wstring Wide(std::string_view text) {
  if (text.empty()) return {};
  int n = ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(std::max(n, 0)), L'\0');
  if (n > 0) ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

// Dereferences without a check; ShowExceptionDialog falls back to the working options before it
// opens anything.
TErrvaneModuleOptions& Options() { return *DialogReport().Options; }
std::string Text(int index) { return Options().GetExpandedText(index); }

// ---- Timers ------------------------------------------------------------------------------------

int gIdleCount = 0;
// True only during the WM_CLOSE that timer 2 sends. FinishMSDialog reads it through AutoClosing()
// to tell an unattended close from one made by the user.
bool gAutoClosing = false;
// A tick already queued when the timer was stopped must not count.
bool gAutoCloseRunning = false;

// EnumWindows callback: param carries the vector to fill, and returning TRUE keeps the enumeration
// going to the last window.
BOOL CALLBACK ListProcessWindow(HWND window, LPARAM param) {
  DWORD pid = 0;
  ::GetWindowThreadProcessId(window, &pid);
  if (pid == ::GetCurrentProcessId()) reinterpret_cast<std::vector<void*>*>(param)->push_back(window);
  return TRUE;
}

void FillRectWith(HDC dc, const RECT& r, HBRUSH brush) { ::FillRect(dc, &r, brush); }

// Notes the brush for the leak check and hands it back, so a creation call can be wrapped in
// place.
HBRUSH TrackBrush(HBRUSH brush) {
  RecordHandle(brush);
  return brush;
}

// Flat buttons are the own look's; the system's look removes the style.
void ClearFlatStyle(HWND dialog, int id) {
  HWND item = ::GetDlgItem(dialog, id);
  if (!item) return;
  LONG_PTR style = ::GetWindowLongPtrW(item, GWL_STYLE);
  if (style & BS_FLAT) ::SetWindowLongPtrW(item, GWL_STYLE, style & ~static_cast<LONG_PTR>(BS_FLAT));
}

void SetFont(HWND dialog, int id, TDialogFont font) {
  HWND item = ::GetDlgItem(dialog, id);
  if (item) ::SendMessageW(item, WM_SETFONT, reinterpret_cast<WPARAM>(DialogFontHandle(font)), FALSE);
}

// The z-order is left alone because it is also the tab order of the controls. An id without a
// control is ignored, and showing does not activate.
void Place(HWND dialog, int id, const TDialogRect& r) {
  HWND item = ::GetDlgItem(dialog, id);
  if (!item) return;
  ::SetWindowPos(item, nullptr, r.X, r.Y, r.W, r.H, SWP_NOZORDER | SWP_NOACTIVATE);
  ::ShowWindow(item, r.Visible ? SW_SHOWNA : SW_HIDE);
}

bool InRect(const RECT& r, LPARAM lParam) {
  // Mouse coordinates are signed 16-bit values: 0xFFFF is -1, just left of the client area, and
  // would become 65535 without the cast to short.
  POINT p{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
  return ::PtInRect(&r, p) != FALSE;
}

RECT ToRect(const TDialogRect& r) { return RECT{r.X, r.Y, r.X + r.W, r.Y + r.H}; }

// The link a dialog paints itself: hot exactly while the mouse is over it, with the hand
// cursor then.
struct TDialogLink {
  bool Offered = false;
  RECT Rect{};
  bool Hot = false;
};

// WM_MOUSEMOVE: the link is repainted when it turns hot or cold.
void TrackLinkHover(HWND w, TDialogLink& link, LPARAM lParam) {
  bool hot = link.Offered && InRect(link.Rect, lParam);
  // Without this return every mouse move would repaint the link and make it flicker.
  if (hot == link.Hot) return;
  link.Hot = hot;
  ::InvalidateRect(w, &link.Rect, FALSE);
}

// WM_SETCURSOR: the hand over a hot link; the dialog procedure's result when it set it.
INT_PTR SetLinkCursor(HWND w, const TDialogLink& link) {
  // FALSE leaves the cursor to the default handling, which brings the arrow back once the link is
  // cold.
  if (!link.Hot) return FALSE;
  ::SetCursor(::LoadCursorW(nullptr, IDC_HAND));
  ::SetWindowLongPtrW(w, DWLP_MSGRESULT, TRUE);
  return TRUE;
}

// Covers input sent to the dialog window itself. Input in a child control goes to that control, so
// the dialog procedures also restart the count on WM_COMMAND and WM_NOTIFY.
bool IsInputMessage(UINT msg) {
  switch (msg) {
    case WM_LBUTTONDOWN: case WM_RBUTTONDOWN: case WM_MBUTTONDOWN: case WM_LBUTTONDBLCLK: case WM_RBUTTONDBLCLK:
    case WM_NCLBUTTONDOWN: case WM_NCRBUTTONDOWN: case WM_NCLBUTTONDBLCLK: case WM_MOUSEWHEEL: case WM_KEYDOWN:
    case WM_SYSKEYDOWN: case WM_CHAR:
      return true;
    default:
      return false;
  }
}

// An installed handler runs directly on the calling thread; otherwise the event is raised in the
// faulting thread. The caller reads close right afterwards, and the dialog stays open unless the
// handler has set it.
void FireCustomButton(bool& close) {
  TErrvaneDialogState& s = DialogReportState();
  if (s.CustomButtonClick) s.CustomButtonClick(close);
  else RunInFaultingThread([&] { FireCustomButtonClick(close); });
}

// ---- Detailed dialog -----------------------------------------------------------------------

struct TDetailedDialog {
  HWND Window = nullptr;
  bool Expanded = false;
  bool OwnLook = false;
  bool Sending = false, Screenshot = false, Copy = false;
  // Height in pixels reserved below the buttons for the check boxes and the link. It is added to
  // the window height on each layout rather than being part of the geometry that is loaded.
  int Band = 0;
  int BoxHeight = 16;
  HBITMAP Bitmap = nullptr;
  SIZE BitmapSize{};
  HBRUSH DialogBrush = nullptr, WhiteBrush = nullptr;
  TDialogLink Link;
  TReportSections Sections;
};
// InitDetailed resets this at each opening and DestroyDetailed clears its handles, so a non-null
// Window means that the dialog exists.
TDetailedDialog gDetailed;
// The detailed dialog's last expanded state (the own-look caption paints with it).
bool gLastExpanded = false;

// Collects what the layout code needs, so that the minimum width and the real placement are worked
// out from the same texts and choices. A call with size 0, 0 serves the minimum width.
TDetailedSizeInput DetailedSizeInput(int width, int height) {
  const TErrvaneModuleOptions& o = Options();
  TDetailedSizeInput in;
  in.Width = width;
  in.Height = height;
  in.Band = gDetailed.Band;
  in.BoxHeight = gDetailed.BoxHeight;
  in.Expanded = gDetailed.Expanded;
  in.TerminateOffered = TerminateOffered(o, DialogReport().ReportCount);
  in.HelpOffered = (o.DialogFlags & 0x200) != 0;
  // A reshown dialog opens expanded (see InitDetailed), so it gets no button to fold the details
  // away.
  in.DetailsOffered = (o.DialogFlags & 0x08) && !DialogReportState().DialogReshown;
  in.CopyOffered = (o.DialogFlags & 0x04) != 0;
  in.SendOffered = gDetailed.Sending;
  in.ScreenshotOffered = gDetailed.Screenshot;
  in.LinkOffered = gDetailed.Link.Offered;
  in.OK = Text(17);
  in.Terminate = Text(18);
  in.Restart = Text(19);
  in.Help = Text(21);
  in.Link = Text(25);
  in.Send = Text(22);
  in.Screenshot = Text(23);
  in.Copy = Text(24);
  in.Dpi = DialogDpi();
  in.BoxMark = CheckBoxMarkWidth(::GetSystemMetrics(SM_CXMENUCHECK), in.Dpi);
  return in;
}

// Switches the window between its collapsed and expanded form: first the style, then texts and
// geometry, and finally a WM_SIZE that places the controls. Callers set d.Expanded to the same
// value beforehand, because DetailedSize reads that field.
void LayoutDetailedDialog(HWND w, bool expanded) {
  TDetailedDialog& d = gDetailed;
  const TErrvaneModuleOptions& o = Options();
  TErrvaneWorkArea area = DialogReportState().ReportWorkArea;
  // No work area was recorded for this report, so the monitor showing the dialog is used.
  if (area.Width() <= 0 || area.Height() <= 0) area = GetWindowMonitorWorkArea(w);
  if (!expanded) {
    // The collapsed form has no maximise box and a computed size, so a maximised window is
    // restored before it shrinks.
    if (::IsZoomed(w)) ::ShowWindow(w, SW_RESTORE);
    if (!d.OwnLook)
      for (int id : {102, 103, 104, 105, 3000, 4000, 5000}) ClearFlatStyle(w, id);
  }
  LONG_PTR style = ::GetWindowLongPtrW(w, GWL_STYLE);
  // The expanded form can be resized and maximised. With the own look the system menu is left out,
  // as the caption is then painted by PaintDialogCaption. Collapsing removes the same bits, and
  // SWP_FRAMECHANGED below makes the new style take effect.
  LONG_PTR extra = WS_THICKFRAME | WS_MAXIMIZEBOX | (d.OwnLook ? 0 : WS_SYSMENU);
  style = expanded ? (style | extra) : (style & ~extra);
  ::SetWindowLongPtrW(w, GWL_STYLE, style);
  HWND tab = ::GetDlgItem(w, 1000);
  if (expanded) {
    SetDialogItemText(w, 104, "<< " + Text(20));
    SetDialogItemText(w, 101, Text(4));
    // g is a copy on purpose: the SetWindowPos below raises a WM_SIZE that rewrites the remembered
    // ShowState, and the copy still holds the loaded value for the test that follows.
    TDialogGeometry g = LoadDialogGeometry(area, d.Band);
    RememberedDialogGeometry().ShowState = g.ShowState;
    ::ShowWindow(tab, SW_SHOWNA);
    ::SetWindowPos(w, nullptr, g.Left, g.Top, g.Width, g.Height + d.Band, SWP_NOZORDER | SWP_NOACTIVATE |
                                                                             SWP_FRAMECHANGED);
    // A dialog remembered minimised would open out of sight: it opens normal or maximised.
    if (g.ShowState == 3) ::ShowWindow(w, SW_MAXIMIZE);
  } else {
    SetDialogItemText(w, 104, Text(20) + " >>");
    SetDialogItemText(w, 101, DialogReport().Message);
    TCollapsedInput in;
    in.Message = DialogReport().Message;
    in.SendText = Text(22);
    in.CopyText = Text(24);
    in.FrameWidth = ::GetSystemMetrics(SM_CXFIXEDFRAME);
    in.FrameHeight = ::GetSystemMetrics(SM_CYFIXEDFRAME);
    in.CaptionHeight = DialogCaptionHeight();
    in.Area = area;
    in.Band = d.Band;
    in.Dpi = DialogDpi();
    // At least as wide as the boxes, the link and the buttons below the header need.
    in.MinClientWidth = DetailedMinClientWidth(DialogMeasurer(), DetailedSizeInput(0, 0));
    // Adjusting an empty rectangle yields the bare frame: edges of -3 and 3, for example, make a
    // non-client width of 6. The new style is passed, since the frame differs between the two
    // forms.
    RECT frame{0, 0, 0, 0};
    ::AdjustWindowRectEx(&frame, static_cast<DWORD>(style), FALSE,
                         static_cast<DWORD>(::GetWindowLongPtrW(w, GWL_EXSTYLE)));
    in.NonClientWidth = frame.right - frame.left;
    TCollapsedGeometry g = CollapsedDialogGeometry(DialogMeasurer(), in);
    ::ShowWindow(tab, SW_HIDE);
    ::SetWindowPos(w, nullptr, g.Left, g.Top, g.Width, g.Height + d.Band, SWP_NOZORDER | SWP_NOACTIVATE |
                                                                            SWP_FRAMECHANGED);
    // The header is placed here because DetailedSize moves it only in the expanded form.
    HWND header = ::GetDlgItem(w, 101);
    ::SetWindowPos(header, nullptr, g.Header.X, g.Header.Y, g.Header.W, g.Header.H, SWP_NOZORDER | SWP_NOACTIVATE);
  }
  (void)o;
  // SetWindowPos sends no WM_SIZE when the size stays the same, so one is sent explicitly with the
  // real client size; the controls are then placed in any case.
  RECT client;
  ::GetClientRect(w, &client);
  ::SendMessageW(w, WM_SIZE, SIZE_RESTORED, MAKELPARAM(client.right, client.bottom));
}

// Places the controls for a client size and, in the expanded form, remembers the window's size for
// the next opening.
void DetailedSize(HWND w, WPARAM type, int width, int height) {
  TDetailedDialog& d = gDetailed;
  // Resizes that arrive while InitDetailed is still preparing the window are ignored, as fonts,
  // texts and band are not ready then.
  if (!DialogReportState().CurrentDialogWindow) return;
  TDetailedControls c = LayoutDetailedControls(DialogMeasurer(), DetailedSizeInput(width, height));
  HWND tab = ::GetDlgItem(w, 1000);
  ::SetWindowPos(tab, nullptr, c.Tab.X, c.Tab.Y, c.Tab.W, c.Tab.H, SWP_NOZORDER | SWP_NOACTIVATE);
  if (d.Expanded) Place(w, 101, c.Header);
  Place(w, 103, c.Terminate);
  Place(w, 105, c.Help);
  Place(w, 102, c.OK);
  Place(w, 104, c.Details);
  ::ShowWindow(::GetDlgItem(w, 2000), SW_HIDE);
  // Whether the three boxes show follows the choices made at opening, not the layout's own Visible
  // values.
  c.Send.Visible = d.Sending;
  c.Screenshot.Visible = d.Screenshot;
  c.Copy.Visible = (Options().DialogFlags & 0x04) != 0;
  Place(w, 3000, c.Send);
  Place(w, 5000, c.Copy);
  Place(w, 4000, c.Screenshot);
  // The link has no control of its own; this rectangle serves for painting it, for the hover test
  // and for DialogLinkRect.
  d.Link.Rect = ToRect(c.Link);
  // The states are Win32 show commands: 3 is SW_MAXIMIZE, 6 is SW_MINIMIZE and 1 is SW_SHOWNORMAL.
  // A collapsed window leaves width and height alone, so its computed size does not replace the
  // expanded one.
  TDialogGeometry& g = RememberedDialogGeometry();
  if (type == SIZE_MAXIMIZED) {
    g.ShowState = 3;
  } else if (type == SIZE_MINIMIZED) {
    g.ShowState = 6;
  } else if (d.Expanded) {
    g.ShowState = 1;
    RECT r;
    ::GetWindowRect(w, &r);
    g.Width = r.right - r.left;
    g.Height = r.bottom - r.top;
    DialogWidthRemembered() = true;
  }
  // Has to follow the placing of the tab control, whose new size the page is fitted to.
  if (d.Expanded) FitPageToTab(w);
  ::InvalidateRect(w, nullptr, TRUE);
}

void EndDetailed(HWND w) { ::EndDialog(w, 0); }

void PaintDetailed(HWND w) {
  TDetailedDialog& d = gDetailed;
  PAINTSTRUCT ps;
  HDC dc = ::BeginPaint(w, &ps);
  if (d.Bitmap) DrawTransparentBitmap(dc, d.Bitmap, 8, 8, d.BitmapSize.cx, d.BitmapSize.cy);
  // A hover repaint does not erase the background, so the rectangle is filled first; otherwise the
  // text would be drawn over its older copy.
  if (d.Link.Offered) {
    ::FillRect(dc, &d.Link.Rect, d.DialogBrush);
    // The previous font goes back into the DC before EndPaint. The dialog fonts are deleted when
    // the window goes, and a font should not be deleted while it is selected.
    HGDIOBJ old = ::SelectObject(dc, static_cast<HFONT>(DialogFontHandle(dfUnderlinedBold)));
    ::SetBkMode(dc, TRANSPARENT);
    ::SetTextColor(dc, RGB(0, 0, 128));
    std::wstring text = Wide(Text(25));
    RECT r = d.Link.Rect;
    ::DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r, DT_SINGLELINE | DT_NOPREFIX);
    ::SelectObject(dc, old);
  }
  ::EndPaint(w, &ps);
}

// Builds the dialog at WM_INITDIALOG. The order matters: fonts exist before the band is measured,
// the report is parsed before a page is shown, and the timers start once everything is in place.
void InitDetailed(HWND w) {
  TDetailedDialog& d = gDetailed;
  TErrvaneDialogState& s = DialogReportState();
  TErrvaneModuleOptions& o = Options();
  d = TDetailedDialog{};
  d.Window = w;
  s.CurrentDialogWindow = nullptr;  // the layout below runs before WM_SIZE is wanted
  ::SetWindowPos(w, nullptr, 0, 0, 0, 0, SWP_NOACTIVATE | SWP_NOREDRAW | SWP_NOSENDCHANGING | SWP_NOZORDER);
  bool topMost = (o.DialogFlags & 0x20) != 0;
  d.OwnLook = (o.DialogFlags & 0x40) != 0;
  PrepareDialogFrame(w, d.OwnLook, d.OwnLook, topMost, false);
  d.Sending = SendingOffered(o, DialogReport().IsDuplicate);
  d.Screenshot = ScreenshotOffered(o, DialogReport().IsDuplicate);
  d.Copy = (o.DialogFlags & 0x04) != 0;
  d.Link.Offered = !TrimText(o.SupportLink).empty();
  ::SetForegroundWindow(w);
  // A dialog shown again opens with its details, whatever the option bit says.
  d.Expanded = s.DialogReshown || (o.DialogFlags & 0x10);
  gLastExpanded = d.Expanded;
  d.Bitmap = static_cast<HBITMAP>(LoadReporterBitmap("Errvane_Error"));
  BITMAP bm{};
  // If the bitmap's size cannot be read, BitmapSize stays 0 by 0.
  if (d.Bitmap && ::GetObjectW(d.Bitmap, sizeof bm, &bm)) d.BitmapSize = SIZE{bm.bmWidth, bm.bmHeight};
  d.DialogBrush = TrackBrush(::CreateSolidBrush(d.OwnLook ? RGB(212, 208, 200) : ::GetSysColor(COLOR_BTNFACE)));
  d.WhiteBrush = TrackBrush(::CreateSolidBrush(RGB(255, 255, 255)));
  CreateDialogFonts(w);
  // The band below the buttons follows the fonts (their height grows with the pixels per inch).
  d.BoxHeight = CheckBoxRowHeight(DialogMeasurer(), DialogDpi());
  d.Band = CheckBoxBand(d.Sending, d.Screenshot, d.Copy, d.Link.Offered, d.BoxHeight, DialogDpi());
  SetDialogItemText(w, 102, Text(17));
  // Button 103 serves both actions: action 1 gets text 18, other values get text 19. Whether it is
  // visible is settled later, in the layout.
  SetDialogItemText(w, 103, o.ActiveTerminateAction == 1 ? Text(18) : Text(19));
  if (o.DialogFlags & 0x200) SetDialogItemText(w, 105, Text(21));
  else ::ShowWindow(::GetDlgItem(w, 105), SW_HIDE);
  for (int id : {101, 102, 103, 104, 105, 3000, 4000, 5000}) SetFont(w, id, dfNormal);
  SetDialogItemText(w, 3000, Text(22));
  SetDialogItemText(w, 4000, Text(23));
  SetDialogItemText(w, 5000, Text(24));
  ::CheckDlgButton(w, 3000, s.SendChecked && (o.DialogFlags & 0x01) ? BST_CHECKED : BST_UNCHECKED);
  ::EnableWindow(::GetDlgItem(w, 4000), ::IsDlgButtonChecked(w, 3000) == BST_CHECKED);
  ::CheckDlgButton(w, 4000, s.AttachScreenshotChecked && (o.DialogFlags & 0x02) ? BST_CHECKED : BST_UNCHECKED);
  ::CheckDlgButton(w, 5000, BST_UNCHECKED);
  ::SetWindowTextW(w, Wide(Text(3)).c_str());
  HWND tab = ::GetDlgItem(w, 1000);
  ::SendMessageW(tab, WM_SETFONT, reinterpret_cast<WPARAM>(DialogFontHandle(dfNormal)), FALSE);
  // One tab is added per caption text, in the order returned, so a tab's index is its position in
  // this list.
  std::vector<int> captions = TabCaptionTexts(o.LogSections);
  for (std::size_t i = 0; i < captions.size(); ++i) {
    std::wstring caption = Wide(Text(captions[i]));
    TCITEMW item{};
    item.mask = TCIF_TEXT;
    item.pszText = caption.data();
    ::SendMessageW(tab, TCM_INSERTITEMW, i, reinterpret_cast<LPARAM>(&item));
  }
  d.Sections = ParseReportSections(DialogReport().ReportText, o);
  // The call-stack page reads the stack list of the exception being reported itself.
  if (CurrentExceptionPtr.load() && CurrentException().CallStack)
    d.Sections.CallStack = CallStackRows(*CurrentException().CallStack, GetCallStackFlags(o.StackOptions), o,
                                         &RegisteredThreadFacts, MainThreadId.load());
  // The page code is handed pointers to the options and to gDetailed.Sections, as well as the
  // brush. All three must outlive the page, which is why DestroyDetailed removes the page first.
  SetDetailsPageContext({&o, &d.Sections, d.OwnLook, d.DialogBrush});
  int first = o.FirstDetailsTab;
  // A configured page that is out of range, or that has no tab under the current LogSections,
  // falls back to page 0.
  if (first < 0 || first >= dpCount || TabOfPage(first, o.LogSections) < 0) first = 0;
  ::SetFocus(::GetDlgItem(w, 102));
  ::SendMessageW(w, DM_SETDEFID, 102, 0);
  // first is a page number and goes in negated, page 2 as -2, whereas the WM_NOTIFY handler passes
  // a tab index unchanged. The tab control is then set to the matching tab, because TCM_SETCURSEL
  // sends no TCN_SELCHANGE.
  ShowDetailsPage(-first, w);
  ::SendMessageW(tab, TCM_SETCURSEL, static_cast<WPARAM>(TabOfPage(first, o.LogSections)), 0);
  // Must come before the layout: DetailedSize does nothing while this is null.
  s.CurrentDialogWindow = w;
  LayoutDetailedDialog(w, d.Expanded);
  ::SetTimer(w, 1, 1, nullptr);
  StartAutoClose(w);
  StartTopMostKeeper(w);
}

// Runs at WM_DESTROY, when the child controls still exist, so this is the last moment at which the
// boxes can be read. The choices are stored first, then page, fonts, brushes and bitmap are
// released.
void DestroyDetailed(HWND w) {
  TDetailedDialog& d = gDetailed;
  TErrvaneDialogState& s = DialogReportState();
  TErrvaneModuleOptions& o = Options();
  ::KillTimer(w, 1);
  StopAutoClose(w);
  StopTopMostKeeper(w);
  bool send = ::IsDlgButtonChecked(w, 3000) == BST_CHECKED;
  bool shot = ::IsDlgButtonChecked(w, 4000) == BST_CHECKED;
  bool copy = ::IsDlgButtonChecked(w, 5000) == BST_CHECKED;
  s.SendChecked = s.SendChecked && send;
  s.AttachScreenshotChecked = shot;
  // Only bits 0 and 1 are replaced. Flags of 0x8D with sending off and the screenshot box ticked
  // become 0x8E, for example.
  o.SetDialogFlags(static_cast<std::uint16_t>((o.DialogFlags & ~0x03) | (s.SendChecked ? 0x01 : 0) | (shot ? 0x02 : 0)));
  // The box alone decides the copy (Escape has unchecked it): the flow clears the choice
  // before the dialog, so that a copy ANDed with it would never be made.
  s.CopyToClipboardChecked = copy;
  // The page uses the dialog's fonts and brush, so it goes before they are deleted.
  DestroyDetailsPage();
  DeleteDialogFonts();
  if (d.DialogBrush) ::DeleteObject(d.DialogBrush);
  if (d.WhiteBrush) ::DeleteObject(d.WhiteBrush);
  if (d.Bitmap) ::DeleteObject(d.Bitmap);
  if (d.Expanded) SaveDialogGeometry(d.Band);
  // Clearing the handles keeps DialogLinkRect from matching a window that is gone, and keeps later
  // code from using deleted objects.
  s.CurrentDialogWindow = nullptr;
  d.Window = nullptr;
  d.Bitmap = nullptr;
  d.DialogBrush = d.WhiteBrush = nullptr;
}

// Window procedure of the detailed dialog. Each way out sets DialogState to 0 before EndDialog,
// which tells the caller that no further dialog follows; the boxes are then read at WM_DESTROY.
INT_PTR CALLBACK DetailedDialogProc(HWND w, UINT msg, WPARAM wParam, LPARAM lParam) {
  TDetailedDialog& d = gDetailed;
  TErrvaneDialogState& s = DialogReportState();
  if (IsInputMessage(msg)) RestartAutoClose();
  switch (msg) {
    case WM_INITDIALOG:
      InitDetailed(w);
      // InitDetailed has already put the focus on the OK button; TRUE would let the dialog manager
      // move it to the first control.
      return FALSE;
    case WM_COMMAND: {
      RestartAutoClose();
      int id = LOWORD(wParam);
      // The dialog manager turns Escape into IDCANCEL, so this branch is the cancel path even
      // without a button of that id.
      if (id == IDCANCEL) {
        s.SendChecked = false;
        s.DialogCancelled = true;
        s.CopyToClipboardChecked = false;
        // The boxes' states are read when the window goes: Escape leaves them unchecked.
        ::CheckDlgButton(w, 3000, BST_UNCHECKED);
        ::CheckDlgButton(w, 5000, BST_UNCHECKED);
        s.DialogState = 0;
        EndDetailed(w);
      } else if (id == 102) {
        s.DialogState = 0;
        EndDetailed(w);
      } else if (id == 103) {
        s.DialogState = 0;
        // Just a request: ShowExceptionDialog asks the terminate event after the dialog has
        // closed, and that event can still refuse.
        TerminateRequested = true;
        EndDetailed(w);
      } else if (id == 104) {
        // Saved before the flip, while the window still has its expanded size; expanding again
        // loads the geometry afresh.
        if (d.Expanded) SaveDialogGeometry(d.Band);
        d.Expanded = !d.Expanded;
        gLastExpanded = d.Expanded;
        ::InvalidateRect(w, nullptr, TRUE);
        LayoutDetailedDialog(w, d.Expanded);
      } else if (id == 105) {
        bool close = false;
        FireCustomButton(close);
        if (close) {
          s.DialogState = 0;
          EndDetailed(w);
        }
      } else if (id == 3000 && HIWORD(wParam) == BN_CLICKED) {
        ::EnableWindow(::GetDlgItem(w, 4000), ::IsDlgButtonChecked(w, 3000) == BST_CHECKED);
      }
      return TRUE;
    }
    // Reached by the close box and by the auto-close timer. Unlike Escape it leaves the boxes as
    // they are, so the ticked choices still count.
    case WM_CLOSE:
      s.DialogState = 0;
      EndDetailed(w);
      return TRUE;
    case WM_TIMER:
      // A one-shot check: WM_ACTIVATE, WM_PAINT and the non-client messages set DialogShowing. If
      // none has arrived by now the dialog ends itself, and ShowExceptionDialog shows a message
      // box instead.
      if (wParam == 1) {
        ::KillTimer(w, 1);
        if (!DialogShowing) {
          s.DialogState = 0;
          EndDetailed(w);
        }
        return TRUE;
      }
      return HandleDialogTimer(w, static_cast<unsigned>(wParam)) ? TRUE : FALSE;
    case WM_ACTIVATE:
      DialogShowing = true;
      return FALSE;
    case WM_PAINT:
      DialogShowing = true;
      PaintDetailed(w);
      return TRUE;
    case WM_NCPAINT:
    case WM_NCACTIVATE:
      DialogShowing = true;
      // The default handling runs first and the caption is then painted over its result.
      // WM_NCPAINT carries no active state, so the caption is drawn as active there.
      if (d.OwnLook) {
        ::DefWindowProcW(w, msg, wParam, lParam);
        PaintDialogCaption(msg, msg == WM_NCACTIVATE ? wParam != 0 : true, Text(3), w, true, gLastExpanded);
        ::SetWindowLongPtrW(w, DWLP_MSGRESULT, TRUE);
        return TRUE;
      }
      return FALSE;
    case WM_MOUSEMOVE:
      TrackLinkHover(w, d.Link, lParam);
      return FALSE;
    case WM_SETCURSOR:
      return SetLinkCursor(w, d.Link);
    case WM_LBUTTONUP:
      // Hot can be true only for an offered link with the mouse over it, so no second hit test is
      // needed.
      if (d.Link.Hot) {
        StopTopMostKeeper(w);
        ::SetWindowPos(w, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        ::ShellExecuteW(nullptr, L"open", Wide(TrimText(Options().SupportLink)).c_str(), nullptr, nullptr,
                        SW_SHOWMAXIMIZED);
      }
      return FALSE;
    case WM_NOTIFY: {
      RestartAutoClose();
      auto* hdr = reinterpret_cast<NMHDR*>(lParam);
      if (hdr && hdr->idFrom == 1000 && hdr->code == TCN_SELCHANGE) {
        int tab = static_cast<int>(::SendMessageW(hdr->hwndFrom, TCM_GETCURSEL, 0, 0));
        ShowDetailsPage(tab, w);
      }
      return FALSE;
    }
    case WM_CTLCOLORDLG:
      // Colour messages are among the few whose brush is returned directly from a dialog
      // procedure, without DWLP_MSGRESULT.
      if (d.OwnLook) return reinterpret_cast<INT_PTR>(d.DialogBrush);
      return FALSE;
    case WM_CTLCOLORSTATIC:
      if (d.OwnLook) {
        ::SetBkMode(reinterpret_cast<HDC>(wParam), TRANSPARENT);
        ::SetTextColor(reinterpret_cast<HDC>(wParam), RGB(0, 0, 0));
        return reinterpret_cast<INT_PTR>(d.DialogBrush);
      }
      return FALSE;
    case WM_SIZE:
      DetailedSize(w, wParam, LOWORD(lParam), HIWORD(lParam));
      return FALSE;
    case WM_MOVE:
      // Only the position of a normal, expanded window is remembered. A minimised window is moved
      // far off screen, which would be useless as a place to reopen.
      if (d.Expanded && !::IsZoomed(w) && !::IsIconic(w) && s.CurrentDialogWindow) {
        RECT r;
        ::GetWindowRect(w, &r);
        RememberedDialogGeometry().Left = r.left;
        RememberedDialogGeometry().Top = r.top;
      }
      return FALSE;
    case WM_DESTROY:
      DestroyDetailed(w);
      return FALSE;
    default:
      return FALSE;
  }
}

// ---- MS-style dialog -------------------------------------------------------------------------

struct TMSDialog {
  HWND Window = nullptr;
  bool Sending = false;
  HBITMAP Bitmap = nullptr;
  HBRUSH DialogBrush = nullptr, WhiteBrush = nullptr;
  TDialogLink Link;
  // Height of the white strip behind the heading. InitMS replaces the default with the height the
  // layout computes.
  int HeadingBand = 51;
  // Set while the message about a wrong address is open, to keep FinishMSDialog from being entered
  // again.
  bool Finishing = false;
};
TMSDialog gMS;

// Common end of the MS-style dialog. Callers set DialogState and SendChecked first; this takes
// over address, steps and the terminate choice and closes the window. An address that is neither
// empty nor plausible keeps the dialog open, unless the auto-close timer is ending it.
void FinishMSDialog(HWND w) {
  TMSDialog& m = gMS;
  TErrvaneDialogState& s = DialogReportState();
  TErrvaneModuleOptions& o = Options();
  // The message box below runs its own message loop, which still dispatches messages to this
  // dialog. Without this test a WM_CLOSE arriving then would open a second box.
  if (m.Finishing) return;
  std::string address = TrimText(GetDialogItemText(w, 111));
  if (LooksLikeEmailAddress(address)) {
    // An accepted address goes to four places: the typed address, the sender option, the report
    // text already made, and the settings file from which InitMS fills the field next time.
    SetTypedEmailAddress(address);
    o.SetSenderAddress(address);
    DialogReport().ReportText = InsertUserEmail(DialogReport().ReportText, address);
    WriteIniString(kDialogSettingsFile, "User", "Email", address);
  } else if (!address.empty()) {
    if (AutoClosing()) {
      // Nobody is there to correct it: the address is dropped and the dialog ends.
      SetTypedEmailAddress("");
    } else {
      // The count stops while the box waits for the user, so that no second box opens.
      m.Finishing = true;
      StopAutoClose(w);
      ::MessageBoxW(nullptr, Wide(Text(157)).c_str(), Wide(Text(2)).c_str(), 0x242010);
      StartAutoClose(w);
      m.Finishing = false;
      // The dialog stays: what the ending command set is taken back.
      s.DialogState = 2;
      s.DialogCancelled = false;
      return;
    }
  } else {
    SetTypedEmailAddress("");
  }
  o.SetReproduceSteps(TrimText(GetDialogItemText(w, 109)));
  // A hidden box does not count, even if it is checked.
  bool checked = ::IsDlgButtonChecked(w, 104) == BST_CHECKED && ::IsWindowVisible(::GetDlgItem(w, 104));
  // An earlier request or the ticked box asks for termination. After a cancel the request survives
  // only if TerminateAction is non-zero: a ticked box, a cancel and action 0 give false.
  TerminateRequested = (TerminateRequested || checked) && (!s.DialogCancelled || o.TerminateAction != 0);
  ::EndDialog(w, 0);
}

// A null text leaves the control's text alone, which the two edit fields need because InitMS has
// filled them already. Hidden controls are also disabled, so that the keyboard cannot reach them.
void PlaceMS(HWND w, int id, const TDialogRect& r, TDialogFont font, const std::string* text) {
  HWND item = ::GetDlgItem(w, id);
  if (!item) return;
  ::SendMessageW(item, WM_SETFONT, reinterpret_cast<WPARAM>(DialogFontHandle(font)), FALSE);
  if (text) ::SetWindowTextW(item, Wide(*text).c_str());
  ::SetWindowPos(item, nullptr, r.X, r.Y, r.W, r.H, SWP_NOZORDER | SWP_NOACTIVATE);
  ::ShowWindow(item, r.Visible ? SW_SHOWNA : SW_HIDE);
  if (!r.Visible) ::EnableWindow(item, FALSE);
}

// Builds the dialog: fonts first, then all texts and conditions for the layout, then the controls
// at the computed places. The window gets its final size and position only after that, since both
// come from the layout.
void InitMS(HWND w) {
  TMSDialog& m = gMS;
  TErrvaneDialogState& s = DialogReportState();
  TErrvaneModuleOptions& o = Options();
  m = TMSDialog{};
  m.Window = w;
  PrepareDialogFrame(w, false, false, (o.DialogFlags & 0x20) != 0, true);
  CreateDialogFonts(w);
  m.Bitmap = static_cast<HBITMAP>(LoadReporterBitmap("Errvane_Error"));
  SetDialogItemText(w, 109, o.ReproduceSteps);
  SetDialogItemText(w, 111, ReadIniString(kDialogSettingsFile, "User", "Email", ""));
  ::SetWindowTextW(w, Wide(Text(3)).c_str());
  m.Sending = SendingOffered(o, DialogReport().IsDuplicate);
  m.Link.Offered = (o.DialogFlags & 0x08) != 0;
  TMSDialogInput in;
  in.Heading = Text(26);
  in.Message = DialogReport().Message;
  in.TerminateText = o.ActiveTerminateAction == 1 ? Text(28) : Text(27);
  in.Tell = Text(29);
  in.Created = Text(30);
  in.SeeData = TrimText(Text(31)) + " ";
  in.Link = Text(32);
  in.StepsCaption = Text(33);
  in.EmailCaption = Text(34) + " ";
  in.HelpText = Text(21);
  // With sending offered and preselected, button 1001 is the refusal and gets text 36. Otherwise
  // it shows text 17, the same as the detailed dialog's OK button.
  bool dontSend = s.SendChecked && m.Sending;
  in.DontSendText = dontSend ? Text(36) : Text(17);
  in.SendText = Text(35);
  in.TerminateOffered = TerminateOffered(o, DialogReport().ReportCount);
  in.SendingOffered = m.Sending;
  in.LinkOffered = m.Link.Offered;
  in.StepsShown = (o.LogSections & 0x02) != 0;
  // The address field needs sending to be offered, and is left out when MailMode is 1 with no web
  // mode: MailMode 1 and WebMode 0 hide it, MailMode 1 and WebMode 1 show it.
  in.EmailShown = m.Sending && (o.MailMode != 1 || o.WebMode != 0);
  in.HelpOffered = (o.DialogFlags & 0x200) != 0;
  in.BorderHeight = ::GetSystemMetrics(SM_CYBORDER);
  in.FrameHeight = ::GetSystemMetrics(SM_CYFIXEDFRAME);
  in.CaptionHeight = DialogCaptionHeight();
  TMSDialogLayout l = LayoutMSDialog(DialogMeasurer(), in);
  PlaceMS(w, 102, l.Heading, dfBold, &in.Heading);
  PlaceMS(w, 103, l.Message, dfNormal, &in.Message);
  PlaceMS(w, 104, l.Terminate, dfNormal, &in.TerminateText);
  PlaceMS(w, 105, l.Tell, dfBold, &in.Tell);
  PlaceMS(w, 106, l.Created, dfNormal, &in.Created);
  PlaceMS(w, 107, l.SeeData, dfNormal, &in.SeeData);
  m.Link.Rect = ToRect(l.LinkRect);
  m.HeadingBand = l.HeadingBand;
  PlaceMS(w, 108, l.StepsCaption, dfNormal, &in.StepsCaption);
  PlaceMS(w, 109, l.Steps, dfFixed1, nullptr);
  PlaceMS(w, 110, l.EmailCaption, dfNormal, &in.EmailCaption);
  PlaceMS(w, 111, l.Email, dfNormal, nullptr);
  PlaceMS(w, 1002, l.Help, dfNormal, &in.HelpText);
  PlaceMS(w, 1001, l.DontSend, dfNormal, &in.DontSendText);
  PlaceMS(w, 1000, l.Send, dfNormal, &in.SendText);
  // Without sending, button 1001 takes over as the default, so Enter does not go to the hidden
  // button 1000.
  if (!m.Sending) {
    ::SendMessageW(w, DM_SETDEFID, 1001, 0);
    ::SendMessageW(::GetDlgItem(w, 1001), BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
    ::SetFocus(::GetDlgItem(w, 1001));
  } else {
    ::SetFocus(::GetDlgItem(w, 1000));
  }
  m.DialogBrush = TrackBrush(::CreateSolidBrush(::GetSysColor(COLOR_BTNFACE)));
  m.WhiteBrush = TrackBrush(::CreateSolidBrush(RGB(255, 255, 255)));
  TErrvaneWorkArea area = GetActiveMonitorWorkArea();
  CenterOnWorkArea(w, area, l.WindowWidth, l.WindowHeight);
  ::SetTimer(w, 1, 1, nullptr);
  StartAutoClose(w);
  StartTopMostKeeper(w);
}

void PaintMS(HWND w) {
  TMSDialog& m = gMS;
  PAINTSTRUCT ps;
  HDC dc = ::BeginPaint(w, &ps);
  RECT band{0, 0, 413, m.HeadingBand};
  ::FillRect(dc, &band, m.WhiteBrush);
  ::FrameRect(dc, &band, static_cast<HBRUSH>(::GetStockObject(BLACK_BRUSH)));
  // The 32-pixel icon is centred in the strip: a band of 51 gives (51 - 32) / 2 = 9. Its right
  // edge lies at 404, also 9 pixels from the strip's end at 413.
  if (m.Bitmap) DrawTransparentBitmap(dc, m.Bitmap, 372, (m.HeadingBand - 32) / 2, 32, 32);
  if (m.Link.Offered) {
    HGDIOBJ old = ::SelectObject(dc, static_cast<HFONT>(DialogFontHandle(dfUnderlined)));
    ::SetBkMode(dc, TRANSPARENT);
    ::SetTextColor(dc, RGB(0, 0, 255));
    std::wstring text = Wide(Text(32));
    RECT r = m.Link.Rect;
    ::DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r, DT_SINGLELINE | DT_NOPREFIX | DT_NOCLIP);
    ::SelectObject(dc, old);
  }
  ::EndPaint(w, &ps);
}

// The flags must be set before the message is sent, because WM_CLOSE runs FinishMSDialog at once
// and that reads DialogCancelled.
void MSEscape(HWND w) {
  TErrvaneDialogState& s = DialogReportState();
  s.SendChecked = false;
  s.DialogCancelled = true;
  s.DialogState = 0;
  ::SendMessageW(w, WM_CLOSE, 0, 0);
}

// Window procedure of the MS-style dialog. Its exits go through FinishMSDialog, which may refuse
// to close, so code after that call cannot assume that the window is gone.
INT_PTR CALLBACK MSDialogProc(HWND w, UINT msg, WPARAM wParam, LPARAM lParam) {
  TMSDialog& m = gMS;
  TErrvaneDialogState& s = DialogReportState();
  if (IsInputMessage(msg)) RestartAutoClose();
  switch (msg) {
    case WM_INITDIALOG:
      InitMS(w);
      return FALSE;
    case WM_COMMAND: {
      RestartAutoClose();
      int id = LOWORD(wParam);
      int code = HIWORD(wParam);
      if (id == IDCANCEL) {
        MSEscape(w);
      } else if (id == 1000 && code == BN_CLICKED) {
        s.SendChecked = true;
        s.DialogState = 0;
        FinishMSDialog(w);
      } else if (id == 1001 && code == BN_CLICKED) {
        // With sending offered this button declines it and the result is false; with sending not
        // offered the earlier value is kept.
        s.SendChecked = s.SendChecked && !m.Sending;
        s.DialogState = 0;
        FinishMSDialog(w);
      } else if (id == 1002 && code == BN_CLICKED) {
        bool close = false;
        FireCustomButton(close);
        if (close) {
          s.DialogState = 0;
          FinishMSDialog(w);
        }
      } else if ((id == 103 || id == 109) && code == EN_KILLFOCUS && (::GetKeyState(VK_ESCAPE) & 0x8000)) {
        MSEscape(w);
      }
      return TRUE;
    }
    case WM_CLOSE:
      // A switch to the detailed dialog that is already under way (3) is kept; any other state
      // becomes 0 and ends the presentation.
      s.DialogState = s.DialogState == 3 ? 3 : 0;
      FinishMSDialog(w);
      return TRUE;
    case WM_TIMER:
      if (wParam == 1) {
        ::KillTimer(w, 1);
        if (!DialogShowing) {
          s.DialogState = 0;
          FinishMSDialog(w);
        }
        return TRUE;
      }
      return HandleDialogTimer(w, static_cast<unsigned>(wParam)) ? TRUE : FALSE;
    case WM_CTLCOLORSTATIC:
      // The heading lies on the white strip painted by PaintMS, so it alone gets the white brush;
      // the other texts keep the system's background.
      if (reinterpret_cast<HWND>(lParam) == ::GetDlgItem(w, 102)) {
        ::SetBkMode(reinterpret_cast<HDC>(wParam), TRANSPARENT);
        return reinterpret_cast<INT_PTR>(m.WhiteBrush);
      }
      return FALSE;
    case WM_PAINT:
      DialogShowing = true;
      PaintMS(w);
      return TRUE;
    case WM_ACTIVATE:
      DialogShowing = true;
      return FALSE;
    case WM_MOUSEMOVE:
      TrackLinkHover(w, m.Link, lParam);
      return FALSE;
    case WM_SETCURSOR:
      return SetLinkCursor(w, m.Link);
    case WM_LBUTTONUP:
      if (m.Link.Hot) {
        // State 3 outlives this dialog, so the caller, which goes on while the state is non-zero,
        // shows the detailed dialog next.
        s.DialogState = 3;
        FinishMSDialog(w);
      }
      return FALSE;
    case WM_NOTIFY:
      RestartAutoClose();
      return FALSE;
    case WM_DESTROY:
      ::KillTimer(w, 1);
      StopAutoClose(w);
      StopTopMostKeeper(w);
      DeleteDialogFonts();
      if (m.Bitmap) ::DeleteObject(m.Bitmap);
      if (m.DialogBrush) ::DeleteObject(m.DialogBrush);
      if (m.WhiteBrush) ::DeleteObject(m.WhiteBrush);
      // The reset clears Window too, so DialogLinkRect no longer matches this dialog.
      m = TMSDialog{};
      return FALSE;
    default:
      return FALSE;
  }
}

// Serves both as the presentation of state 1 and as the fallback when a dialog could not appear.
// It has no owner window.
void ShowMessageBoxReport() {
  ::MessageBoxW(nullptr, Wide(DialogReport().Message).c_str(), Wide(Text(3)).c_str(), 0x242010);
}

}  // namespace dlgwin

using namespace dlgwin;

// ---- Timers ---------------------------------------------------------------------------------------

void StartAutoClose(void* window) {
  gIdleCount = 0;
  // Zero or negative seconds, or missing options, mean that the dialog never closes by itself.
  gAutoCloseRunning = DialogReport().Options && Options().AutoCloseSeconds > 0;
  if (gAutoCloseRunning) ::SetTimer(static_cast<HWND>(window), 2, 1000, nullptr);
}
void StopAutoClose(void* window) {
  gAutoCloseRunning = false;
  ::KillTimer(static_cast<HWND>(window), 2);
}
void RestartAutoClose() { gIdleCount = 0; }
bool AutoClosing() { return gAutoClosing; }

// Takes a snapshot of the process's windows as they are now. Windows opened later, such as a
// message box of the dialog itself, are not in the list, so the keeper lets them stay in front.
void StartTopMostKeeper(void* window) {
  TErrvaneDialogState& s = DialogReportState();
  s.WindowList.clear();
  ::EnumWindows(ListProcessWindow, reinterpret_cast<LPARAM>(&s.WindowList));
  s.CurrentDialogWindow = window;
  ::SetTimer(static_cast<HWND>(window), 3, 10, nullptr);
}
void StopTopMostKeeper(void* window) {
  ::KillTimer(static_cast<HWND>(window), 3);
  DialogReportState().CurrentDialogWindow = nullptr;
}

bool HandleDialogTimer(void* window, unsigned id) {
  HWND w = static_cast<HWND>(window);
  if (id == 2) {
    if (!DialogReport().Options || !gAutoCloseRunning) return true;
    ++gIdleCount;
    // With AutoCloseSeconds at 30, the thirtieth tick without input closes the dialog. SendMessage
    // returns only after the close has been handled, so gAutoClosing covers all of that work.
    if (gIdleCount >= Options().AutoCloseSeconds) {
      gAutoClosing = true;
      ::SendMessageW(w, WM_CLOSE, 0, 0);
      gAutoClosing = false;
    }
    return true;
  }
  if (id == 3) {
    const TErrvaneDialogState& s = DialogReportState();
    // The keeper acts only if the dialog is not topmost and the foreground window is an older one
    // of this process. Windows of other programs are left in front, so the user can still switch
    // away.
    if (::GetWindowLongPtrW(w, GWL_EXSTYLE) & WS_EX_TOPMOST) return true;
    HWND fg = ::GetForegroundWindow();
    if (!fg || fg == w) return true;
    DWORD pid = 0;
    ::GetWindowThreadProcessId(fg, &pid);
    if (pid != ::GetCurrentProcessId()) return true;
    if (std::find(s.WindowList.begin(), s.WindowList.end(), static_cast<void*>(fg)) == s.WindowList.end()) return true;
    ::SetForegroundWindow(w);
    return true;
  }
  return false;
}

// ---- Showing ----------------------------------------------------------------------------------------

void ShowExceptionDialog(bool firstShow) {
  // Shows the dialog for the current state, falls back to a message box if it did not appear, then
  // lets the terminate event confirm or refuse a request. On return a non-zero DialogState means
  // that another dialog is wanted, and DialogFailed that none could be shown.
  TErrvaneDialogState& s = DialogReportState();
  s.DialogFailed = false;
  if (!DialogReport().Options) DialogReport().Options = &WorkingOptions();
  // Installed only when the slot is empty, so a replacement set earlier stays in force. The
  // default remains for later reports.
  if (!s.TerminateAction)
    s.TerminateAction = [](bool& terminate) {
      RunInFaultingThread([&] { FireExceptionAction(8, terminate); });
    };
  INITCOMMONCONTROLSEX icc{sizeof icc, ICC_TAB_CLASSES | ICC_LISTVIEW_CLASSES | ICC_PROGRESS_CLASS};
  ::InitCommonControlsEx(&icc);
  // Loading this library registers the rich edit window classes. It has to be loaded before a
  // dialog that uses them is created, and is freed after the dialogs are gone.
  HMODULE rich = ::LoadLibraryW(L"RICHED20.DLL");
  HWND foreground = ::GetForegroundWindow();
  if (firstShow && s.DialogState != 1) ::MessageBeep(MB_ICONHAND);
  HINSTANCE module = static_cast<HINSTANCE>(ReporterResourceModule());
  // Normally runs once. It repeats only if termination was requested but refused while a dialog is
  // still due, as when the box was ticked and the details link then clicked (state 3).
  for (;;) {
    DialogShowing = false;
    switch (s.DialogState) {
      case 3:
        ::DialogBoxParamW(module, L"Errvane_DIALOG", nullptr, DetailedDialogProc, 0);
        // An unchanged state means that the dialog never chose an outcome, for instance because it
        // could not be created. Clearing it keeps the caller from showing it endlessly.
        if (s.DialogState == 3) s.DialogState = 0;
        break;
      case 2:
        ::DialogBoxParamW(module, L"Errvane_MS_DIALOG", nullptr, MSDialogProc, 0);
        if (s.DialogState == 2) s.DialogState = 0;
        break;
      case 1:
        s.DialogState = 0;
        DialogShowing = true;
        ShowMessageBoxReport();
        break;
      default:
        DialogShowing = true;
        break;
    }
    // DialogShowing stays false here even though the message box is shown, so the failure is still
    // reported below.
    if (!DialogShowing) ShowMessageBoxReport();  // every supported system is of the NT family
    if (TerminateRequested) {
      bool terminate = true;
      s.TerminateAction(terminate);
      // The event's answer replaces the request, so a refusal also withdraws it for the code that
      // reads it later.
      TerminateRequested = terminate;
      if (!terminate && s.DialogState != 0) continue;
    }
    break;
  }
  if (!DialogShowing) {
    ReportError(TErrvaneErrorCode::eeShowError, "Cannot show the DialogBox window.");
    s.DialogState = 0;
    s.DialogFailed = true;
  }
  DialogShowing = false;
  if (rich) ::FreeLibrary(rich);
  // The earlier foreground window may have been destroyed while the dialog was open, hence the
  // IsWindow test.
  if (foreground && ::IsWindow(foreground)) ::SetForegroundWindow(foreground);
}

TDialogRect DialogLinkRect(void* dialog) {
  const TDialogLink* link = nullptr;
  // The null test comes first because Window is null while a dialog is closed, and a null argument
  // would otherwise match it. Without an offered link the result is an empty, invisible rectangle.
  if (dialog && dialog == gDetailed.Window) link = &gDetailed.Link;
  else if (dialog && dialog == gMS.Window) link = &gMS.Link;
  if (!link || !link->Offered) return TDialogRect{0, 0, 0, 0, false};
  const RECT& r = link->Rect;
  return TDialogRect{r.left, r.top, r.right - r.left, r.bottom - r.top, true};
}

bool CopyTextToClipboard(const std::string& text) {
  if (text.empty()) return false;
  if (!::OpenClipboard(nullptr)) return false;
  bool ok = false;
  // CF_TEXT needs the terminating zero, so 5 characters take 6 bytes. SetClipboardData requires
  // movable memory, which is locked only for the copy.
  HGLOBAL memory = ::GlobalAlloc(GMEM_MOVEABLE | GMEM_DDESHARE, text.size() + 1);
  if (memory) {
    // The clipboard is emptied only after the copy is ready, so a failed allocation or lock leaves
    // its old contents in place.
    if (void* p = ::GlobalLock(memory)) {
      std::memcpy(p, text.c_str(), text.size() + 1);
      ::GlobalUnlock(memory);
      ::EmptyClipboard();
      ok = ::SetClipboardData(CF_TEXT, memory) != nullptr;
    }
    // The memory is the clipboard's once it is set.
    if (!ok) ::GlobalFree(memory);
  }
  ::CloseClipboard();
  return ok;
}

}  // namespace errvane
