// The reporter's dialogs as a person uses them, under Wine and Xvfb: a thread timer of the
// dialog's own thread finds the dialog, reads its texts and control places, fills its
// edits and clicks by control id (posted, so that a box the click opens is driven by the
// next tick). A screenshot of every dialog is kept in the build folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "framework/vcl/Win.h"

#include <commctrl.h>

#include "crashreport/intercept/ErrvaneExceptionLog.h"
#include "crashreport/intercept/ErrvaneOptions.h"
#include "crashreport/intercept/ErrvaneUtils.h"
#include "crashreport/report/ErrvaneDialogFrame.h"
#include "crashreport/report/ErrvaneDialogPages.h"
#include "crashreport/report/ErrvaneDialogs.h"
#include "crashreport/report/ErrvaneRequestDialogs.h"
#include "crashreport/report/ErrvaneScreenshot.h"
#include "crashreport/report/ErrvaneSendProgress.h"
#include "crashreport/report/tests/ErrvaneDialogTestReport.h"

using namespace errvane;

namespace {

// ---- Driver -------------------------------------------------------------------------------------

// The runner names a folder of this run's own; run by hand, the build folder's.
std::string Artifacts() {
  // An unset variable and an empty one both fall back to the build's folder. create_directories
  // accepts a folder that is already there and throws when it cannot make one, so a bad path fails
  // the test at its first picture.
  const char* own = std::getenv("ERRVANE_DIALOG_ARTIFACTS");
  std::string dir = own && *own ? own : ERRVANE_DIALOG_ARTIFACTS;
  std::filesystem::create_directories(dir);
  return dir;
}

// Narrows the text for comparison with the reporter's 8-bit strings: a code unit below 256 becomes
// the byte of the same value, anything above becomes '?'. The buffer holds at most 2046 characters
// plus the terminating null, so a longer text comes back cut. WideText is the one to use where
// length or exact characters matter.
std::string WindowText(HWND w) {
  wchar_t buf[2048] = {};
  int n = ::GetWindowTextW(w, buf, 2047);
  std::string out;
  for (int i = 0; i < n; ++i) out += static_cast<char>(buf[i] < 256 ? buf[i] : '?');
  return out;
}
std::string ItemText(HWND dlg, int id) { return WindowText(::GetDlgItem(dlg, id)); }
void SetItem(HWND dlg, int id, const char* text) { SetDialogItemText(dlg, id, text); }
// False also for a control the dialog does not have, since GetDlgItem then gives null, and for one
// whose parent is hidden. A false result therefore does not tell a hidden control from an absent
// one.
bool Shown(HWND dlg, int id) { return ::IsWindowVisible(::GetDlgItem(dlg, id)) != FALSE; }
// Sends the dialog the notification alone; the button itself is not pressed. A check box would
// keep its mark, so the steps set marks with CheckDlgButton instead.
void Click(HWND dlg, int id) {
  ::PostMessageW(dlg, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(::GetDlgItem(dlg, id)));
}
// The result is in the dialog's client coordinates. Mapping the rectangle as two points converts
// both corners in one call, so widths and heights stay as they are on the screen.
RECT ItemRect(HWND dlg, int id) {
  RECT r;
  ::GetWindowRect(::GetDlgItem(dlg, id), &r);
  ::MapWindowPoints(nullptr, dlg, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

// Carries the result out of the enumeration callback, which can hand nothing back but "go on" or
// "stop". It stays null when no window matches.
struct TFindTop {
  HWND Found = nullptr;
};
BOOL CALLBACK FindEnabledDialog(HWND w, LPARAM p) {
  wchar_t cls[32] = {};
  ::GetClassNameW(w, cls, 31);
  // "#32770" is the system's window class for dialogs, and message boxes have it too, so one test
  // finds both. A modal box disables its owner, which leaves the box as the enabled one. Returning
  // FALSE ends the enumeration at the first match.
  if (wcscmp(cls, L"#32770") == 0 && ::IsWindowVisible(w) && ::IsWindowEnabled(w)) {
    reinterpret_cast<TFindTop*>(p)->Found = w;
    return FALSE;
  }
  return TRUE;
}
// The dialog of this thread that takes input now (a box above a dialog disables it).
HWND TopDialog() {
  // The enumeration lists top-level windows, so a page dialog inside a tab control is not taken
  // for the dialog on top. Null is a normal result between two dialogs, and the driver then waits
  // for the next tick.
  TFindTop f;
  ::EnumThreadWindows(::GetCurrentThreadId(), FindEnabledDialog, reinterpret_cast<LPARAM>(&f));
  return f.Found;
}

using TStep = std::function<bool(HWND dlg)>;  // true: done, go on with the next step

// The state of one scripted run. It lives on Drive's stack, and the timer callback reaches it
// through gDriver while the dialogs' own message loops are running.
struct TDriver {
  std::vector<TStep> Steps;
  // Index of the step to run next. It moves on only when that step returns true, so after the run
  // it equals the number of steps exactly when the whole script was carried out.
  std::size_t Next = 0;
  int Ticks = 0;
  // Set while a step runs. A step that dispatches messages can bring the timer in again, and
  // without this flag the same step would be entered a second time inside itself.
  bool Busy = false;
};
// A timer procedure gets no pointer of the caller's, so the current run is kept here. It is null
// outside Drive, which makes a tick that comes then do nothing.
TDriver* gDriver = nullptr;

void CALLBACK DriverTick(HWND, UINT, UINT_PTR, DWORD) {
  TDriver* d = gDriver;
  if (!d || d->Busy) return;
  d->Busy = true;
  ++d->Ticks;
  HWND dlg = TopDialog();
  if (d->Next < d->Steps.size() && dlg) {
    // At most one step runs per tick. A step that returns false is tried again on a later tick,
    // which is how the scripts wait for a box to appear or for a posted click to be handled,
    // without sleeping.
    if (d->Steps[d->Next](dlg)) ++d->Next;
  } else if (d->Ticks > 3000 && dlg) {
    // A script that cannot go on: the dialog ends so that the test fails instead of hanging.
    ::PostMessageW(dlg, WM_COMMAND, IDCANCEL, 0);
    ::PostMessageW(dlg, WM_CLOSE, 0, 0);
  }
  d->Busy = false;
}

// Runs `show` (which opens modal dialogs) while the steps drive them; true when every step ran.
bool Drive(const std::function<void()>& show, std::vector<TStep> steps) {
  // The steps may capture the test's locals by reference, because Drive does not return before
  // `show` does and the timer is ended right after. gDriver must be cleared before this object
  // goes out of scope.
  TDriver driver;
  driver.Steps = std::move(steps);
  gDriver = &driver;
  // With no window given, the system chooses the timer's id and ignores the one passed, so the
  // returned value is what ends it. The ticks arrive through whatever message loop runs on this
  // thread, here that of the modal dialog opened by `show`.
  UINT_PTR timer = ::SetTimer(nullptr, 0, 10, DriverTick);
  show();
  ::KillTimer(nullptr, timer);
  gDriver = nullptr;
  // For an empty list this is true as soon as `show` has come back. The test of a duplicate report
  // uses that: no dialog is expected, so there is nothing to script.
  return driver.Next == driver.Steps.size();
}

// The system's pixels per inch (the tests also run at 144).
int SystemDpi() {
  HDC screen = ::GetDC(nullptr);
  int dpi = ::GetDeviceCaps(screen, LOGPIXELSY);
  ::ReleaseDC(nullptr, screen);
  return dpi;
}

// ---- Layout checks --------------------------------------------------------------------------------

std::string ClassOf(HWND w) {
  wchar_t cls[64] = {};
  ::GetClassNameW(w, cls, 63);
  std::string out;
  for (const wchar_t* p = cls; *p; ++p) out += static_cast<char>(*p < 128 ? *p : '?');
  return out;
}

std::wstring WideText(HWND w) {
  int length = ::GetWindowTextLengthW(w);
  // One more place than the reported length, for the null that GetWindowTextW writes. The string
  // is then cut to the count really copied, and a failed call leaves it empty.
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  int n = ::GetWindowTextW(w, text.data(), length + 1);
  text.resize(static_cast<std::size_t>(std::max(n, 0)));
  return text;
}

RECT RectIn(HWND parent, HWND child) {
  RECT r;
  ::GetWindowRect(child, &r);
  ::MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

// The extent of a text drawn in a window's own font (DrawText's measure, accelerators and
// tabs as the controls draw them); `width` > 0 wraps it at that width.
SIZE DrawnExtent(HWND w, HFONT font, const std::wstring& text, int width, UINT flags) {
  HDC dc = ::GetDC(w);
  HGDIOBJ old = font ? ::SelectObject(dc, font) : nullptr;
  // The measure wraps at this width and grows the rectangle downwards. A single word wider than
  // the rectangle widens it, so the returned cx can exceed `width`; the label check relies on that
  // to notice a word that does not fit. At least 1 keeps the rectangle from being empty.
  RECT need{0, 0, std::max(width, 1), 0};
  ::DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &need,
              DT_CALCRECT | DT_EXPANDTABS | (width > 0 ? DT_WORDBREAK : DT_SINGLELINE) | flags);
  // The previous font goes back before the DC is released, because the font selected here belongs
  // to the control and not to this function.
  if (old) ::SelectObject(dc, old);
  ::ReleaseDC(w, dc);
  return SIZE{need.right - need.left, need.bottom - need.top};
}

// Null means that the control draws in the system font. DrawnExtent accepts that and leaves the
// DC's own default font selected.
HFONT FontOf(HWND w) { return reinterpret_cast<HFONT>(::SendMessageW(w, WM_GETFONT, 0, 0)); }

// The text of a list's cell.
std::wstring CellText(HWND list, int row, int column) {
  // Cells longer than this buffer come back cut, so a measure taken from the result is that of the
  // cut text.
  wchar_t cell[512] = {};
  LVITEMW lv{};
  lv.iSubItem = column;
  lv.pszText = cell;
  lv.cchTextMax = 511;
  ::SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&lv));
  return cell;
}

// A report-view list's columns each hold their widest cell and their caption: the reporter's
// rows draw column 0 from 20 pixels in to 2 before its end (room for the row's picture) and
// the others 6 pixels in from both sides; the header keeps about as much beside its texts.
void ExpectColumnsHoldTheirTexts(HWND list, const std::string& what) {
  HWND header = reinterpret_cast<HWND>(::SendMessageW(list, LVM_GETHEADER, 0, 0));
  // An ASSERT leaves this helper only. The calling layout check goes on with its other controls,
  // and the test is marked as failed.
  ASSERT_NE(header, nullptr) << what;
  int columns = static_cast<int>(::SendMessageW(header, HDM_GETITEMCOUNT, 0, 0));
  int rows = static_cast<int>(::SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
  for (int c = 0; c < columns; ++c) {
    int width = static_cast<int>(::SendMessageW(list, LVM_GETCOLUMNWIDTH, static_cast<WPARAM>(c), 0));
    wchar_t caption[256] = {};
    HDITEMW item{};
    item.mask = HDI_TEXT;
    item.pszText = caption;
    item.cchTextMax = 255;
    ::SendMessageW(header, HDM_GETITEMW, static_cast<WPARAM>(c), reinterpret_cast<LPARAM>(&item));
    // The starting need is the caption's own width plus 12. The loop below only ever raises it, so
    // a list without rows is still checked against its header.
    int need = DrawnExtent(header, FontOf(header), caption, 0, DT_NOPREFIX).cx + 12;
    std::wstring widest = caption;
    for (int r = 0; r < rows; ++r) {
      std::wstring cell = CellText(list, r, c);
      // Column 0 adds 20 + 2 = 22 pixels, the others 6 + 6 = 12. A cell text 80 pixels wide thus
      // needs a column of 102 pixels in column 0 and of 92 in any other.
      int cellNeed =
          static_cast<int>(::SendMessageW(list, LVM_GETSTRINGWIDTHW, 0, reinterpret_cast<LPARAM>(cell.c_str()))) +
          (c == 0 ? 22 : 12);
      // Keeps the text along with the need, so that a failure names the cell that is cut and not
      // just the column.
      if (cellNeed > need) {
        need = cellNeed;
        widest = cell;
      }
    }
    EXPECT_GE(width, need) << what << ": column " << c << " cuts \"" << std::string(widest.begin(), widest.end())
                           << "\"";
  }
}

// A 32-bit top-down picture to paint into and read pixels of.
struct TPixels {
  // The handles are owned here: the constructor makes the DC and the bitmap and selects the one
  // into the other, and the destructor undoes it in the opposite order.
  HDC Dc = nullptr;
  HBITMAP Bitmap = nullptr;
  HGDIOBJ Old = nullptr;
  // Points into the bitmap's own memory, in the order blue, green, red and an unused byte. It is
  // valid as long as Bitmap exists and must not be freed.
  const std::uint8_t* Bits = nullptr;
  int Width = 0, Height = 0;
  TPixels(int width, int height) : Width(width), Height(height) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    // The negative height puts the top row first in memory. Ink and InkRows count rows from the
    // top and would read the picture upside down with a positive one.
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    Dc = ::CreateCompatibleDC(nullptr);
    Bitmap = ::CreateDIBSection(Dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    Bits = static_cast<const std::uint8_t*>(bits);
    // The bitmap the DC had before is kept, because a bitmap cannot be deleted while it is
    // selected. The destructor selects this one back first.
    Old = ::SelectObject(Dc, Bitmap);
    RECT all{0, 0, width, height};
    ::FillRect(Dc, &all, static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH)));
  }
  ~TPixels() {
    ::SelectObject(Dc, Old);
    ::DeleteObject(Bitmap);
    ::DeleteDC(Dc);
  }
  // A copy would hold the same handles, and both destructors would release them.
  TPixels(const TPixels&) = delete;
  TPixels& operator=(const TPixels&) = delete;
  // Text ink: a dark pixel (black text on a light ground).
  bool Ink(int x, int y) const {
    // Four bytes a pixel leave no padding between rows. For a picture 10 pixels wide, the pixel at
    // x = 2, y = 1 starts at byte (1 * 10 + 2) * 4 = 48.
    const std::uint8_t* p = Bits + (static_cast<std::size_t>(y) * Width + x) * 4;
    // All three colours must be dark. A pixel with one bright channel, such as pure red, does not
    // count as text.
    return p[0] < 128 && p[1] < 128 && p[2] < 128;
  }
  // The first and last pixel rows with ink within [left, right) x [top, bottom); false when none.
  bool InkRows(int left, int top, int right, int bottom, int& first, int& last) const {
    // The rectangle is clamped to the picture, so callers may pass one that reaches outside. One
    // dark pixel is enough for a row to count, and gaps do not matter: ink in rows 5, 6 and 9
    // gives first = 5 and last = 9.
    first = last = -1;
    for (int y = std::max(top, 0); y < std::min(bottom, Height); ++y)
      for (int x = std::max(left, 0); x < std::min(right, Width); ++x)
        if (Ink(x, y)) {
          if (first < 0) first = y;
          last = y;
          break;
        }
    return first >= 0;
  }
  void SavePNG(const std::string& path) const {
    std::vector<std::uint8_t> bgr;
    bgr.reserve(static_cast<std::size_t>(Width) * Height * 3);
    // Drops the fourth byte of each pixel and keeps the blue, green, red order the encoder is
    // given elsewhere in these tests. The rows are packed without padding, hence the stride of 3 *
    // Width.
    for (int i = 0; i < Width * Height; ++i) bgr.insert(bgr.end(), {Bits[4 * i], Bits[4 * i + 1], Bits[4 * i + 2]});
    std::ofstream(path, std::ios::binary) << EncodePicturePNG({Width, Height, static_cast<std::size_t>(3 * Width), bgr.data()});
  }
};

// The rows of the call stack list in a font taller than the rows' least height (as at a
// larger DPI): each row holds the font's whole text cell, a free pixel row under it and the
// 1-pixel row line, so that no line ever touches the text. The list measures its rows
// again when it is moved; the dialog's own font comes back afterwards.
void ExpectRowsGrowWithTheirFont(HWND list) {
  HFONT own = FontOf(list);
  // A negative height asks for characters 26 pixels tall without the internal leading. The whole
  // text cell can be taller, so the check below reads it from the font's metrics instead of
  // reckoning with 26.
  HFONT tall = ::CreateFontW(-26, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                             CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, L"Tahoma");
  ASSERT_NE(tall, nullptr);
  auto remeasure = [&](HFONT font) {
    ::SendMessageW(list, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
    RECT r;
    ::GetWindowRect(list, &r);
    // One pixel taller, then back to the old height. Setting the same size would change nothing
    // and the rows would not be measured again; the second pass leaves the list as large as it
    // was.
    for (int grow : {1, 0})
      ::SetWindowPos(list, nullptr, 0, 0, r.right - r.left, r.bottom - r.top + grow,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  };
  remeasure(tall);
  // The metrics are read with the tall font selected into the list's own DC, and the earlier font
  // goes back before the DC is released.
  HDC dc = ::GetDC(list);
  HGDIOBJ old = ::SelectObject(dc, tall);
  TEXTMETRICW tm{};
  ::GetTextMetricsW(dc, &tm);
  ::SelectObject(dc, old);
  ::ReleaseDC(list, dc);
  RECT row{};
  // The field is an input here: the message reads from `left` which part of the row is wanted and
  // then overwrites the whole rectangle.
  row.left = LVIR_BOUNDS;
  ::SendMessageW(list, LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&row));
  // Guards the next check. If the font fitted into the rows' least height, rows that never grew
  // would pass as well.
  EXPECT_GT(tm.tmHeight + 2, 17) << "the font is no taller than the rows' least height";
  // The 2 is the free pixel row plus the row line. A text cell of 31 pixels, for example, asks for
  // rows of at least 33.
  EXPECT_GE(row.bottom - row.top, tm.tmHeight + 2) << "text cell " << tm.tmHeight << " px";
  // The list must have its own font again before the tall one is deleted, or it would go on
  // drawing with a deleted font.
  remeasure(own);
  ::DeleteObject(tall);
}
// The owner-drawn rows of a list keep every pixel row of their cells' texts: the list
// painted into a picture shows each text as tall as the same text drawn alone in the row's
// font, so that no row line or row edge covers or cuts its lowest pixels (the underscore
// of "crt0_w.c", the tail of a "p"). The first column, beside the row's picture, and the
// selected rows are left out; the picture is kept beside the screenshots.
void ExpectRowsKeepTheirTexts(HWND list, const std::string& what) {
  // A list that draws its rows itself is left out, since this check concerns rows painted by the
  // owner.
  if (!(::GetWindowLongW(list, GWL_STYLE) & LVS_OWNERDRAWFIXED)) return;
  RECT client;
  ::GetClientRect(list, &client);
  if (client.right <= 0 || client.bottom <= 0) return;
  TPixels painted(client.right, client.bottom);
  ::SendMessageW(list, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(painted.Dc), PRF_CLIENT | PRF_ERASEBKGND);
  // Characters other than letters and digits become '_' below. `what` holds spaces and the class
  // name "#32770", which would make awkward file names.
  std::string name = "rows_" + what + "_" + std::to_string(SystemDpi()) + "dpi";
  for (char& ch : name)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  // Saved before the first check, so that the picture named in a failure message exists even when
  // an ASSERT ends this helper early.
  painted.SavePNG(Artifacts() + "\\" + name + ".png");
  HWND header = reinterpret_cast<HWND>(::SendMessageW(list, LVM_GETHEADER, 0, 0));
  // Stays empty when the header is missing or hidden. Its bottom is then 0, and rows are taken
  // from the top of the client area.
  RECT headerRect{};
  if (header && ::IsWindowVisible(header)) headerRect = RectIn(list, header);
  const int columns = header ? static_cast<int>(::SendMessageW(header, HDM_GETITEMCOUNT, 0, 0)) : 0;
  const int rows = static_cast<int>(::SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
  HFONT font = FontOf(list);
  int checked = 0;
  for (int r = 0; r < rows; ++r) {
    RECT row{};
    row.left = LVIR_BOUNDS;
    ::SendMessageW(list, LVM_GETITEMRECT, static_cast<WPARAM>(r), reinterpret_cast<LPARAM>(&row));
    if (row.top < headerRect.bottom || row.bottom > client.bottom) continue;  // not shown whole
    if (::SendMessageW(list, LVM_GETITEMSTATE, static_cast<WPARAM>(r), LVIS_SELECTED) & LVIS_SELECTED) continue;
    int x = row.left;
    for (int c = 0; c < columns; ++c) {
      const int width = static_cast<int>(::SendMessageW(list, LVM_GETCOLUMNWIDTH, static_cast<WPARAM>(c), 0));
      const int left = x;
      // The running edge moves on before the column can be skipped, because the next column starts
      // there in any case. With widths 123 and 80, column 1 covers the 80 pixels that begin 123
      // after the row's left edge.
      x += width;
      // Later columns start further to the right, so once one does not fit, the rest of the row
      // cannot fit either.
      if (left + width > client.right) break;  // not shown whole
      std::wstring text = CellText(list, r, c);
      // For a text of blanks only, the search gives npos. The min turns that into the text's
      // length, so the whole text is erased and the cell is skipped as empty.
      text.erase(0, std::min(text.find_first_not_of(L' '), text.size()));
      if (c == 0 || text.empty()) continue;
      // The text alone, in the row's font, on a ground of its own.
      SIZE extent = DrawnExtent(list, font, text, 0, DT_NOPREFIX);
      // Four spare pixels on each side catch glyphs that reach a little outside the measured
      // extent; cut there, the reference would be too short.
      TPixels alone(extent.cx + 8, extent.cy + 8);
      HGDIOBJ old = ::SelectObject(alone.Dc, font);
      ::SetBkMode(alone.Dc, TRANSPARENT);
      ::SetTextColor(alone.Dc, RGB(0, 0, 0));
      RECT place{4, 4, 4 + extent.cx, 4 + extent.cy};
      ::DrawTextW(alone.Dc, text.c_str(), static_cast<int>(text.size()), &place, DT_SINGLELINE | DT_NOPREFIX);
      ::SelectObject(alone.Dc, old);
      int wantFirst = 0, wantLast = 0, gotFirst = 0, gotLast = 0;
      // A text that leaves no dark pixel even when drawn alone gives nothing to compare with.
      if (!alone.InkRows(0, 0, alone.Width, alone.Height, wantFirst, wantLast)) continue;
      const std::string label = what + ": row " + std::to_string(r) + " column " + std::to_string(c) + " \"" +
                                std::string(text.begin(), text.end()) + "\"";
      // The outermost pixel column on both sides is left out, so that what is drawn on a cell's
      // edge is not taken for text.
      ASSERT_TRUE(painted.InkRows(left + 1, row.top, std::min<int>(left + width, client.right) - 1, row.bottom, gotFirst,
                                  gotLast))
          << label << " is not painted";
      // Heights are compared, not positions, since the list may place the text anywhere in the
      // row. Alone in rows 6 to 16 and painted in rows 40 to 50, both give 10. With the lowest
      // pixel row covered, the painted one gives 9 and fails.
      EXPECT_EQ(gotLast - gotFirst, wantLast - wantFirst)
          << label << " loses pixel rows (painted " << gotFirst - row.top << ".." << gotLast - row.top
          << " in a row of " << row.bottom - row.top << ", picture " << name << ")";
      ++checked;
    }
  }
  // Without this, a list whose rows were all skipped would pass with nothing compared. A list that
  // has no rows at all is accepted.
  EXPECT_TRUE(rows == 0 || checked > 0) << what << ": no row text was checked";
}

// Every shown control of a dialog (and of the dialogs and tab controls inside it) lies inside
// its parent's client area and holds its text in its own font: a label wrapped at its width,
// a button within its edges, a check box beside its mark, a read-only edit within its
// formatting rectangle, a list's columns their cells. No two shown sibling controls overlap,
// nor a control and the link the dialog paints; a group box may contain others.
void ExpectLaidOut(HWND dlg, const std::string& what) {
  // Works on the direct children and calls itself for pages and tab controls, so positions are
  // always compared within one parent. The checks are EXPECTs, and one run reports the faults of
  // the whole dialog.
  RECT client;
  ::GetClientRect(dlg, &client);
  const int dpi = SystemDpi();
  struct TPlaced {
    RECT Rect;
    std::string Name;
  };
  std::vector<TPlaced> placed;
  // The link is painted by the dialog and has no window, so the loop over the children cannot meet
  // it. It goes into the overlap list by hand.
  TDialogRect link = DialogLinkRect(dlg);
  if (link.Visible) placed.push_back({RECT{link.X, link.Y, link.Right(), link.Bottom()}, "the painted link"});
  for (HWND c = ::GetWindow(dlg, GW_CHILD); c; c = ::GetWindow(c, GW_HWNDNEXT)) {
    if (!::IsWindowVisible(c)) continue;
    const std::string kind = ClassOf(c);
    // The parent's name is put in front at each level, so a failure inside a page tells the whole
    // way from the dialog down to the control.
    const std::string name = what + " " + kind + " " + std::to_string(::GetDlgCtrlID(c));
    const RECT r = RectIn(dlg, c);
    const int width = r.right - r.left, height = r.bottom - r.top;
    const LONG style = ::GetWindowLongW(c, GWL_STYLE);
    const std::wstring text = WideText(c);
    EXPECT_GE(r.left, client.left) << name;
    EXPECT_GE(r.top, client.top) << name;
    EXPECT_LE(r.right, client.right) << name;
    EXPECT_LE(r.bottom, client.bottom) << name;
    bool container = false;
    if (kind == "Static" && !text.empty()) {
      // Only the text styles are measured. The same window class also shows icons, bitmaps and
      // frames, whose window text is not drawn.
      int type = style & SS_TYPEMASK;
      if (type == SS_LEFT || type == SS_CENTER || type == SS_RIGHT || type == SS_SIMPLE || type == SS_LEFTNOWORDWRAP) {
        bool oneLine = type == SS_SIMPLE || type == SS_LEFTNOWORDWRAP;
        // A one-line label is measured unwrapped, so its whole length must fit. The others wrap at
        // the control's width and mainly have to fit in height.
        SIZE need = DrawnExtent(c, FontOf(c), text, oneLine ? 0 : width, (style & SS_NOPREFIX) ? DT_NOPREFIX : 0);
        EXPECT_LE(need.cx, width) << name << " cuts its text";
        EXPECT_LE(need.cy, height) << name << " cuts its text";
      }
    } else if (kind == "Button" && !text.empty()) {
      int type = style & BS_TYPEMASK;
      SIZE need = DrawnExtent(c, FontOf(c), text, 0, 0);
      if (type == BS_GROUPBOX) {
        container = true;
      } else if (type == BS_CHECKBOX || type == BS_AUTOCHECKBOX || type == BS_3STATE || type == BS_AUTO3STATE ||
                 type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON) {
        // The mark as the system draws it at this many pixels per inch, and the gap after it.
        int mark = std::max(::GetSystemMetrics(SM_CXMENUCHECK), ::MulDiv(13, dpi, 96)) + ::MulDiv(4, dpi, 96);
        // At 96 pixels per inch the mark takes at least 13 + 4 = 17 pixels. At 144 it is 20 + 6 =
        // 26, as MulDiv rounds 19.5 up.
        EXPECT_LE(need.cx, width - mark) << name << " cuts its text";
        EXPECT_LE(need.cy, height) << name << " cuts its text";
      } else if (type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON) {
        // Both edges together are given 4 pixels at 96 per inch and 6 at 144.
        EXPECT_LE(need.cx, width - ::MulDiv(4, dpi, 96)) << name << " cuts its text";
        EXPECT_LE(need.cy, height) << name << " cuts its text";
      }
    } else if (kind == "Edit" && (style & ES_READONLY) && (style & ES_MULTILINE) && !text.empty()) {
      RECT format{};
      ::SendMessageW(c, EM_GETRECT, 0, reinterpret_cast<LPARAM>(&format));
      // An edit wraps its text within the formatting rectangle, which can be narrower than the
      // control. Measuring at the control's full width could find fewer lines than are drawn.
      SIZE need = DrawnExtent(c, FontOf(c), text, format.right - format.left, DT_EDITCONTROL | DT_NOPREFIX);
      EXPECT_LE(need.cy, format.bottom - format.top) << name << " cuts its text";
    } else if (kind == "SysListView32" && (style & LVS_TYPEMASK) == LVS_REPORT) {
      ExpectColumnsHoldTheirTexts(c, name);
      ExpectRowsKeepTheirTexts(c, name);
    } else if (kind == "#32770" || kind == "SysTabControl32") {
      ExpectLaidOut(c, name);  // a page, the tab control that holds it
    }
    // A group box is checked for its place and caption but not for overlaps, because the controls
    // it frames are its siblings and lie on top of it.
    if (!container) placed.push_back({r, name});
  }
  // Each pair is tested once. Right and bottom edges are exclusive, so neighbours may touch: 0 to
  // 75 and 75 to 150 share no pixel. A control of no size overlaps nothing.
  for (std::size_t i = 0; i < placed.size(); ++i)
    for (std::size_t j = i + 1; j < placed.size(); ++j) {
      RECT both;
      EXPECT_FALSE(::IntersectRect(&both, &placed[i].Rect, &placed[j].Rect))
          << placed[i].Name << " overlaps " << placed[j].Name;
    }
}


TStep Shot(const std::string& shotName) {
  // The name is made when the step is built. Pictures taken at 96 pixels per inch keep the plain
  // name and others get a suffix, so runs at two settings do not overwrite each other.
  std::string name = SystemDpi() == 96 ? shotName : shotName + "_" + std::to_string(SystemDpi()) + "dpi";
  return [name](HWND dlg) {
    ::SetForegroundWindow(dlg);
    ::UpdateWindow(dlg);
    ::RedrawWindow(dlg, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN | RDW_FRAME);
    // The option stays set for the rest of the test; the next SetUp goes back to the defaults.
    WorkingOptions().SetSendOptions(static_cast<std::uint16_t>(WorkingOptions().SendOptions | 0x20));  // the foreground window alone
    CaptureScreenshot();
    bool ok = SaveScreenshotPNG(Artifacts() + "\\" + name + ".png");
    ReleaseScreenshot();
    // A picture that could not be saved fails the test but still ends the step, so the script goes
    // on to close the dialog.
    EXPECT_TRUE(ok) << name;
    return true;
  };
}

// A step that checks the dialog's layout and keeps its screenshot (both at every pixels per
// inch the tests run at).
TStep LookAt(const std::string& shotName) {
  TStep shot = Shot(shotName);
  return [shot, shotName](HWND dlg) {
    // The layout is checked before the shot, as the shot brings the window to the front and
    // changes the send options.
    ExpectLaidOut(dlg, shotName);
    return shot(dlg);
  };
}

// ---- Fixture --------------------------------------------------------------------------------------

class ErrvaneDialogsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TErrvaneModuleOptions& o = WorkingOptions();
    // The options are shared by the whole process, so whatever an earlier test set is undone here
    // first.
    o.SetDefaults();
    // 0x02 is the steps box: tests that pass 0x30 do not see it. With 0x30 set the detailed dialog
    // has six tabs, and with no section at all it has two.
    o.SetLogSections(0x32);
    o.SetMailMode(3);
    report_ = testReport_.Build(o);
    TErrvaneDialogReport& d = DialogReport();
    d.Options = &o;
    d.Message = "List index out of bounds (5).";
    d.ReportText = report_;
    d.IsDuplicate = false;
    d.ReportCount = 1;
    d.GUIApplication = true;
    TErrvaneDialogState& s = DialogReportState();
    // Clears what an earlier test left, such as DialogReshown or a cancelled state, before the
    // choices and events of this one are put in.
    s = TErrvaneDialogState{};
    s.SendChecked = true;
    s.CustomButtonClick = [](bool& close) { close = true; };
    // Counts the requests and answers with keepTerminate_. That is false at first, so a click on
    // the terminate button is dropped until a test says otherwise.
    s.TerminateAction = [this](bool& terminate) {
      ++terminateEvents_;
      terminate = keepTerminate_;
    };
    RecordReportWorkArea();
    TerminateRequested = false;
    iniFile_ = SettingsFilePath(kDialogSettingsFile);
    // The dialogs save the address and the column widths here. A file left by an earlier test
    // would fill in the address box or change the layout. A missing file is no error for remove.
    std::filesystem::remove(iniFile_);
  }
  void TearDown() override { std::filesystem::remove(iniFile_); }

  void Show(std::uint8_t kind, bool first = true) {
    // The field goes both ways. It names the kind to show (1 the message box, 2 the MS style, 3
    // the detailed dialog) and afterwards holds what to show next, with 0 when the dialogs are
    // over.
    DialogReportState().DialogState = kind;
    ShowExceptionDialog(first);
  }

  dialogtest::TTestReport testReport_;
  std::string report_;
  std::string iniFile_;
  int terminateEvents_ = 0;
  bool keepTerminate_ = false;
};

// ---- MS-style dialog ---------------------------------------------------------------------------------

TEST_F(ErrvaneDialogsTest, MSDialogTextsInvalidAddressThenSend) {
  TErrvaneModuleOptions& o = WorkingOptions();
  // Keeps the box's handle, so that the last step can tell the dialog from a box that is still
  // closing.
  HWND box = nullptr;
  bool done = Drive([&] { Show(2); },
                    {[&](HWND dlg) {
                       EXPECT_EQ(WindowText(dlg), o.Text(3));
                       EXPECT_EQ(ItemText(dlg, 102), o.Text(26));
                       EXPECT_EQ(ItemText(dlg, 103), "List index out of bounds (5).");
                       EXPECT_EQ(ItemText(dlg, 1000), o.Text(35));
                       EXPECT_EQ(ItemText(dlg, 1001), o.Text(36));
                       EXPECT_TRUE(Shown(dlg, 109));
                       EXPECT_TRUE(Shown(dlg, 111));
                       EXPECT_FALSE(Shown(dlg, 104));  // terminate only from the fourth report on
                       EXPECT_FALSE(Shown(dlg, 1002));
                       // Buttons right-aligned at 405, Send 8 pixels left of Don't Send.
                       EXPECT_EQ(ItemRect(dlg, 1001).right, 405);
                       EXPECT_EQ(ItemRect(dlg, 1000).right, ItemRect(dlg, 1001).left - 8);
                       RECT client;
                       ::GetClientRect(dlg, &client);
                       EXPECT_GE(client.bottom, ItemRect(dlg, 1000).bottom);
                       return true;
                     },
                     LookAt("ms_dialog"),
                     [&](HWND dlg) {
                       // No '@' in it, so Send must open the box instead of ending the dialog. The
                       // blanks around the steps text check that it is trimmed before it is
                       // stored.
                       SetItem(dlg, 111, "no-address");
                       SetItem(dlg, 109, "  opened the file  ");
                       Click(dlg, 1000);
                       return true;
                     },
                     [&](HWND top) {
                       // The box "Invalid email." above the dialog.
                       if (ItemText(top, 1000) == o.Text(35)) return false;
                       box = top;
                       EXPECT_EQ(WindowText(top), o.Text(2));
                       // 0xFFFF is the control id a message box gives its text.
                       EXPECT_NE(ItemText(top, 0xFFFF).find(o.Text(157)), std::string::npos) << ItemText(top, 0xFFFF);
                       ::PostMessageW(top, WM_COMMAND, IDOK, 0);
                       return true;
                     },
                     [&](HWND dlg) {
                       // Clicks are posted, so the box may still be on top for a tick or more. The
                       // step repeats until the dialog's own Send button is found again.
                       if (dlg == box || ItemText(dlg, 1000) != o.Text(35)) return false;
                       SetItem(dlg, 111, " me@example.com ");
                       Click(dlg, 1000);
                       return true;
                     }});
  EXPECT_TRUE(done);
  const TErrvaneDialogState& s = DialogReportState();
  EXPECT_EQ(s.DialogState, 0);
  EXPECT_TRUE(s.SendChecked);
  EXPECT_FALSE(s.DialogCancelled);
  EXPECT_FALSE(TerminateRequested);
  // The accepted address is trimmed and goes to three places: the options, the settings file for
  // the next report, and a line of the report's text.
  EXPECT_EQ(o.SenderAddress, "me@example.com");
  EXPECT_EQ(o.ReproduceSteps, "opened the file");
  EXPECT_EQ(ReadIniString(kDialogSettingsFile, "User", "Email", ""), "me@example.com");
  EXPECT_NE(DialogReport().ReportText.find(": me@example.com\r\n"), std::string::npos);
}

TEST_F(ErrvaneDialogsTest, MSDialogWithoutDeliveryHasOneOkButton) {
  TErrvaneModuleOptions& o = WorkingOptions();
  o.SetMailMode(0);
  o.SetLogSections(0x30);  // no steps box
  DialogReportState().SendChecked = false;
  // Filled in during the first run and compared in the second, where the steps box must make the
  // window taller.
  int shortHeight = 0;
  bool done = Drive([&] { Show(2); }, {[&](HWND dlg) {
                                          EXPECT_FALSE(Shown(dlg, 1000));
                                          EXPECT_FALSE(Shown(dlg, 111));
                                          EXPECT_FALSE(Shown(dlg, 109));
                                          EXPECT_FALSE(Shown(dlg, 105));
                                          // With nothing to send, the button that otherwise reads
                                          // "Don't Send" stays as the only one and carries the OK
                                          // text.
                                          EXPECT_EQ(ItemText(dlg, 1001), o.Text(17));
                                          RECT r;
                                          ::GetWindowRect(dlg, &r);
                                          shortHeight = r.bottom - r.top;
                                          Click(dlg, 1001);
                                          return true;
                                        }});
  EXPECT_TRUE(done);
  EXPECT_FALSE(DialogReportState().SendChecked);
  // With delivery by the mail client only, no e-mail box either; with the steps the window grows.
  o.SetMailMode(1);
  o.SetLogSections(0x32);
  DialogReportState().SendChecked = true;
  done = Drive([&] { Show(2); }, {[&](HWND dlg) {
                                     EXPECT_TRUE(Shown(dlg, 1000));
                                     EXPECT_FALSE(Shown(dlg, 111));
                                     EXPECT_TRUE(Shown(dlg, 109));
                                     RECT r;
                                     ::GetWindowRect(dlg, &r);
                                     EXPECT_GT(r.bottom - r.top, shortHeight);
                                     Click(dlg, 1001);  // Don't Send
                                     return true;
                                   }});
  EXPECT_TRUE(done);
  EXPECT_FALSE(DialogReportState().SendChecked);
}

TEST_F(ErrvaneDialogsTest, AutoCloseCountsStopsWhileTheBoxWaitsAndDropsABadAddress) {
  TErrvaneModuleOptions& o = WorkingOptions();
  // The dialog closes by itself after two idle seconds. The test posts the seconds itself, so it
  // does not depend on real time passing.
  o.SetAutoCloseSeconds(2);
  o.SetSenderAddress("kept@example.com");
  int boxes = 0;
  HWND dialog = nullptr;
  auto tick = [](HWND w) { ::PostMessageW(w, WM_TIMER, 2, 0); };
  bool done = Drive([&] { Show(2); },
                    {[&](HWND dlg) {
                       dialog = dlg;
                       SetItem(dlg, 111, "bad");
                       Click(dlg, 1000);  // opens the box
                       return true;
                     },
                     [&](HWND top) {
                       // Waits until the click has opened the box. Ticks posted before that would
                       // count for the dialog.
                       if (top == dialog) return false;
                       ++boxes;
                       // Ticks while the box waits do not count: no close, no second box.
                       tick(dialog);
                       tick(dialog);
                       tick(dialog);
                       return true;
                     },
                     [&](HWND top) {
                       EXPECT_NE(top, dialog);
                       EXPECT_TRUE(::IsWindow(dialog));
                       ::PostMessageW(top, WM_COMMAND, IDOK, 0);
                       return true;
                     },
                     [&](HWND top) {
                       if (top != dialog) return false;
                       // One input resets the count; then two idle seconds close it silently.
                       tick(dialog);
                       ::PostMessageW(dialog, WM_KEYDOWN, VK_SHIFT, 0);
                       // The first tick counts 1, the key sets the count back, and this tick makes
                       // it 1 again. Without the reset it would be the second idle second, the
                       // dialog would close, and the last step would find no window.
                       tick(dialog);
                       return true;
                     },
                     [&](HWND top) {
                       EXPECT_EQ(top, dialog);
                       tick(dialog);
                       return true;
                     }});
  EXPECT_TRUE(done);
  EXPECT_EQ(boxes, 1);
  EXPECT_FALSE(::IsWindow(dialog));
  // The closing by time ran with "bad" still in the box. The earlier address must stay and nothing
  // may be written to the settings file.
  EXPECT_EQ(o.SenderAddress, "kept@example.com");
  EXPECT_EQ(ReadIniString(kDialogSettingsFile, "User", "Email", ""), "");
}

TEST_F(ErrvaneDialogsTest, LinkOpensTheDetailedDialogExpandedWithoutDetailsButton) {
  bool done = Drive([&] { Show(2); }, {[&](HWND dlg) {
                                          RECT see = ItemRect(dlg, 107);
                                          // The link has no control id to click, so its place is
                                          // taken from the control left of it: 12 pixels past that
                                          // one's right edge and 4 below its top.
                                          int x = see.right + 12, y = see.top + 4;
                                          ::PostMessageW(dlg, WM_MOUSEMOVE, 0, MAKELPARAM(x, y));
                                          ::PostMessageW(dlg, WM_LBUTTONUP, 0, MAKELPARAM(x, y));
                                          return true;
                                        }});
  EXPECT_TRUE(done);
  // The first dialog has ended and left the next kind to show here. ShowExceptionDialog does not
  // open it by itself, so the test calls it again as the reporter's flow would.
  EXPECT_EQ(DialogReportState().DialogState, 3);
  DialogReportState().DialogReshown = true;
  done = Drive([&] { ShowExceptionDialog(false); }, {[&](HWND dlg) {
                                                       EXPECT_TRUE(Shown(dlg, 1000));  // expanded: the pages
                                                       EXPECT_FALSE(Shown(dlg, 104));
                                                       Click(dlg, 102);
                                                       return true;
                                                     }});
  EXPECT_TRUE(done);
  EXPECT_EQ(DialogReportState().DialogState, 0);
}

// ---- Detailed dialog ------------------------------------------------------------------------------------

TEST_F(ErrvaneDialogsTest, DetailedPagesLayoutCopyAndDetails) {
  TErrvaneModuleOptions& o = WorkingOptions();
  o.SetLogSections(0x30);
  o.SetDialogFlags(static_cast<std::uint16_t>(o.DialogFlags | 0x10));  // opens expanded
  o.SetSupportLink("http://127.0.0.1/support");
  auto selectTab = [](HWND dlg, int tab) {
    // Setting the current tab by message changes the selection but sends no notification. The
    // dialog switches its page on TCN_SELCHANGE, so the test sends that too. As it is sent and not
    // posted, the new page is there when this returns.
    HWND tabs = ::GetDlgItem(dlg, 1000);
    ::SendMessageW(tabs, TCM_SETCURSEL, static_cast<WPARAM>(tab), 0);
    NMHDR hdr{tabs, 1000, static_cast<UINT>(TCN_SELCHANGE)};
    ::SendMessageW(dlg, WM_NOTIFY, 1000, reinterpret_cast<LPARAM>(&hdr));
  };
  bool done = Drive(
      [&] { Show(3); },
      {[&](HWND dlg) {
         HWND tabs = ::GetDlgItem(dlg, 1000);
         EXPECT_EQ(::SendMessageW(tabs, TCM_GETITEMCOUNT, 0, 0), 6);
         EXPECT_EQ(ItemText(dlg, 101), o.Text(4));
         EXPECT_EQ(ItemText(dlg, 104), "<< " + o.Text(20));
         EXPECT_EQ(ItemText(dlg, 102), o.Text(17));
         EXPECT_TRUE(Shown(dlg, 3000));
         EXPECT_TRUE(Shown(dlg, 5000));
         EXPECT_FALSE(Shown(dlg, 103));
         EXPECT_FALSE(Shown(dlg, 105));
         EXPECT_FALSE(Shown(dlg, 2000));
         // No saved size: the default one, grown with the pixels per inch (the work area
         // holds it).
         RECT window;
         ::GetWindowRect(dlg, &window);
         EXPECT_EQ(window.right - window.left, ScaleForDpi(745, SystemDpi()));
         // The controls where the layout rules put them for this client size.
         RECT client;
         ::GetClientRect(dlg, &client);
         // The expected places are not fixed numbers. The test fills in the same kind of input for
         // this client size and asks the layout function, so the check holds at other pixels per
         // inch as well.
         TDetailedSizeInput in;
         in.Width = client.right;
         in.Height = client.bottom;
         in.Dpi = SystemDpi();
         in.BoxHeight = CheckBoxRowHeight(DialogMeasurer(), in.Dpi);
         in.Band = CheckBoxBand(true, false, true, true, in.BoxHeight, in.Dpi);
         in.Expanded = true;
         in.DetailsOffered = true;
         in.CopyOffered = true;
         in.SendOffered = true;
         in.LinkOffered = true;
         in.OK = o.Text(17);
         in.Terminate = o.Text(18);
         in.Restart = o.Text(19);
         in.Help = o.Text(21);
         in.Link = o.Text(25);
         TDetailedControls c = LayoutDetailedControls(DialogMeasurer(), in);
         // Left, top and width are compared. The height is left out.
         for (auto [id, r] : {std::pair{102, c.OK}, std::pair{104, c.Details}, std::pair{3000, c.Send},
                              std::pair{5000, c.Copy}, std::pair{1000, c.Tab}}) {
           RECT got = ItemRect(dlg, id);
           EXPECT_EQ(got.left, r.X) << id;
           EXPECT_EQ(got.top, r.Y) << id;
           EXPECT_EQ(got.right - got.left, r.W) << id;
         }
         EXPECT_GE(ItemRect(dlg, 102).right - ItemRect(dlg, 102).left, 75);
         return true;
       },
       LookAt("detailed_general"),
       [&](HWND dlg) {
         HWND page = static_cast<HWND>(CurrentPageWindow());
         EXPECT_EQ(CurrentPageNumber(), dpGeneral);
         EXPECT_EQ(ItemText(page, 102), o.Text(6));
         HWND rich = ::GetDlgItem(page, 103);
         std::string text = WindowText(rich);
         EXPECT_NE(text.find("Errvane 6.1.04"), std::string::npos) << text.substr(0, 200);
         // Formatting codes in the visible text would mean that the control took the rich text as
         // plain characters.
         EXPECT_EQ(text.find("\\cf"), std::string::npos);
         selectTab(dlg, 1);
         return true;
       },
       [&](HWND dlg) {
         HWND page = static_cast<HWND>(CurrentPageWindow());
         EXPECT_EQ(CurrentPageNumber(), dpCallStack);
         HWND list = ::GetDlgItem(page, 103);
         EXPECT_EQ(::SendMessageW(list, LVM_GETITEMCOUNT, 0, 0), 6);
         // A click on the first header's sign folds its rows up to the empty row.
         RECT r{};
         r.left = LVIR_BOUNDS;
         ::SendMessageW(list, LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&r));
         LVITEMW state{};
         state.stateMask = state.state = LVIS_SELECTED | LVIS_FOCUSED;
         ::SendMessageW(list, LVM_SETITEMSTATE, 0, reinterpret_cast<LPARAM>(&state));
         // Made up by hand, since the fold depends on where in the row the click falls: 5 pixels
         // in from the row's corner lies on the sign. It is sent, so the rows can be counted on
         // the next line.
         NMITEMACTIVATE click{};
         click.hdr = {list, 103, static_cast<UINT>(NM_CLICK)};
         click.iItem = 0;
         click.ptAction = POINT{r.left + 5, r.top + 5};
         ::SendMessageW(page, WM_NOTIFY, 103, reinterpret_cast<LPARAM>(&click));
         // Two of the six rows are folded away. The empty row and what follows it stay.
         EXPECT_EQ(::SendMessageW(list, LVM_GETITEMCOUNT, 0, 0), 4);  // up to the empty row
         ExpectRowsGrowWithTheirFont(list);
         return true;
       },
       LookAt("detailed_callstack"),
       [&](HWND dlg) {
         selectTab(dlg, 2);
         HWND list = ::GetDlgItem(static_cast<HWND>(CurrentPageWindow()), 103);
         EXPECT_EQ(CurrentPageNumber(), dpModules);
         EXPECT_EQ(::SendMessageW(list, LVM_GETITEMCOUNT, 0, 0), 1);
         ExpectLaidOut(dlg, "modules");  // the default widths
         ::SendMessageW(list, LVM_SETCOLUMNWIDTH, 0, 123);  // comes back next time
         selectTab(dlg, 3);
         EXPECT_EQ(CurrentPageNumber(), dpProcesses);
         ExpectLaidOut(dlg, "processes");
         selectTab(dlg, 2);
         // Fetched again, because the page was left and opened anew and the earlier handle need
         // not be valid. The width of 123 set before must come from what the dialog remembered.
         list = ::GetDlgItem(static_cast<HWND>(CurrentPageWindow()), 103);
         EXPECT_EQ(::SendMessageW(list, LVM_GETCOLUMNWIDTH, 0, 0), 123);
         selectTab(dlg, 4);
         EXPECT_EQ(CurrentPageNumber(), dpAssembler);
         return true;
       },
       LookAt("detailed_assembler"),
       [&](HWND dlg) {
         selectTab(dlg, 5);
         EXPECT_EQ(CurrentPageNumber(), dpCPU);
         std::string text = WindowText(::GetDlgItem(static_cast<HWND>(CurrentPageWindow()), 103));
         // Searching backwards from position 0 can only match at the very start, so this tests
         // that the text begins with the word.
         EXPECT_EQ(text.rfind("Registers:", 0), 0u) << text.substr(0, 100);
         return true;
       },
       LookAt("detailed_cpu"),
       [&](HWND dlg) {
         Click(dlg, 104);  // collapse
         return true;
       },
       [&](HWND dlg) {
         EXPECT_FALSE(Shown(dlg, 1000));
         EXPECT_EQ(ItemText(dlg, 104), o.Text(20) + " >>");
         // The same control shows the general heading while the pages are open and the error's
         // message once they are folded away.
         EXPECT_EQ(ItemText(dlg, 101), "List index out of bounds (5).");
         RECT r;
         ::GetWindowRect(dlg, &r);
         EXPECT_GE(r.right - r.left, 340);
         ::CheckDlgButton(dlg, 5000, BST_CHECKED);
         return true;
       },
       LookAt("detailed_collapsed"),
       [&](HWND dlg) {
         Click(dlg, 102);
         return true;
       }});
  EXPECT_TRUE(done);
  const TErrvaneDialogState& s = DialogReportState();
  EXPECT_EQ(s.DialogState, 0);
  EXPECT_TRUE(s.SendChecked);  // OK keeps the boxes' states
  EXPECT_TRUE(s.CopyToClipboardChecked);
  EXPECT_EQ(ReadIniString(kDialogSettingsFile, "Coordinates", "ColMod0", ""), "123");
  // The copy goes to the clipboard as 8-bit text.
  ASSERT_TRUE(CopyTextToClipboard(report_));
  ASSERT_TRUE(::OpenClipboard(nullptr));
  HANDLE data = ::GetClipboardData(CF_TEXT);
  ASSERT_NE(data, nullptr);
  // The handle belongs to the clipboard and must not be freed. The text is copied while it is
  // locked, since the pointer is no longer valid after the unlock and close that follow.
  std::string pasted(static_cast<const char*>(::GlobalLock(data)));
  ::GlobalUnlock(data);
  ::CloseClipboard();
  EXPECT_EQ(pasted, report_);
  EXPECT_FALSE(CopyTextToClipboard(""));
}

TEST_F(ErrvaneDialogsTest, DetailedEscapeClearsChoicesAndTerminateAsksTheEvent) {
  TErrvaneModuleOptions& o = WorkingOptions();
  o.SetLogSections(0x00);
  // A remembered tab that is not among the two shown must not leave the dialog without a page.
  o.SetFirstDetailsTab(4);  // its group is hidden: General
  bool done = Drive([&] { Show(3); }, {[&](HWND dlg) {
                                          EXPECT_EQ(::SendMessageW(::GetDlgItem(dlg, 1000), TCM_GETITEMCOUNT, 0, 0), 2);
                                          ::CheckDlgButton(dlg, 3000, BST_CHECKED);
                                          ::CheckDlgButton(dlg, 5000, BST_CHECKED);
                                          ::PostMessageW(dlg, WM_COMMAND, IDCANCEL, 0);
                                          return true;
                                        }});
  EXPECT_TRUE(done);
  // Escape discards the marks set just before it, unlike OK, which keeps them.
  EXPECT_FALSE(DialogReportState().SendChecked);
  EXPECT_FALSE(DialogReportState().CopyToClipboardChecked);
  EXPECT_TRUE(DialogReportState().DialogCancelled);
  EXPECT_EQ(o.DialogFlags & 0x01, 0);
  // From the fourth report on the restart button is offered; the event may drop the request.
  o.SetTerminateAction(2);
  DialogReport().ReportCount = 4;
  done = Drive([&] { Show(3); }, {[&](HWND dlg) {
                                     EXPECT_TRUE(Shown(dlg, 103));
                                     EXPECT_EQ(ItemText(dlg, 103), o.Text(19));
                                     Click(dlg, 103);
                                     return true;
                                   }});
  EXPECT_TRUE(done);
  // The event ran once and answered false, so no request is left. After keepTerminate_ is set, the
  // same click must leave one.
  EXPECT_EQ(terminateEvents_, 1);
  EXPECT_FALSE(TerminateRequested);
  keepTerminate_ = true;
  done = Drive([&] { Show(3); }, {[&](HWND dlg) {
                                     Click(dlg, 103);
                                     return true;
                                   }});
  EXPECT_TRUE(done);
  EXPECT_TRUE(TerminateRequested);
  // The flag belongs to the whole process, so it does not outlive this test as a request to end.
  TerminateRequested = false;
}

TEST_F(ErrvaneDialogsTest, MessageBoxKindAndHelpButton) {
  TErrvaneModuleOptions& o = WorkingOptions();
  bool done = Drive([&] { Show(1); }, {[&](HWND box) {
                                          EXPECT_EQ(WindowText(box), o.Text(3));
                                          EXPECT_NE(ItemText(box, 0xFFFF).find("List index out of bounds"), std::string::npos);
                                          ::PostMessageW(box, WM_COMMAND, IDOK, 0);
                                          return true;
                                        }});
  EXPECT_TRUE(done);
  EXPECT_EQ(DialogReportState().DialogState, 0);
  o.SetDialogFlags(static_cast<std::uint16_t>(o.DialogFlags | 0x200));
  done = Drive([&] { Show(3); }, {[&](HWND dlg) {
                                     EXPECT_TRUE(Shown(dlg, 105));
                                     EXPECT_EQ(ItemText(dlg, 105), o.Text(21));
                                     // The help event put in by SetUp sets `close`, so this one
                                     // click also ends the dialog.
                                     Click(dlg, 105);  // the event asks to close
                                     return true;
                                   }});
  EXPECT_TRUE(done);
  EXPECT_EQ(DialogReportState().DialogState, 0);
}

// ---- Reproduce request and send window ------------------------------------------------------------------

TEST_F(ErrvaneDialogsTest, ReproduceRequestKeepsTheTextOnEscape) {
  TErrvaneModuleOptions& o = WorkingOptions();
  bool done = Drive([] { ShowReproduceDialog(); }, {[&](HWND dlg) {
                                                      EXPECT_EQ(WindowText(dlg), o.Text(123));
                                                      EXPECT_EQ(ItemText(dlg, 100), o.Text(124));
                                                      // The button's id, 2, is also IDCANCEL. Escape and
                                                      // the button therefore reach the dialog as the same
                                                      // command, which is why the text survives Escape.
                                                      EXPECT_EQ(ItemText(dlg, 2), o.Text(125));
                                                      RECT ok = ItemRect(dlg, 2), box = ItemRect(dlg, 101);
                                                      EXPECT_EQ(ok.right - ok.left, 75);
                                                      EXPECT_GT(ok.top, box.bottom);
                                                      return true;
                                                    },
                                                    LookAt("reproduce"),
                                                    [&](HWND dlg) {
                                                      // Blanks at both ends go, while the line break
                                                      // inside the text must stay as it is.
                                                      SetItem(dlg, 101, "  1. open\r\n2. save  ");
                                                      ::PostMessageW(dlg, WM_COMMAND, IDCANCEL, 0);
                                                      return true;
                                                    }});
  EXPECT_TRUE(done);
  EXPECT_EQ(o.ReproduceSteps, "1. open\r\n2. save");
  // Not offered for a duplicate report.
  DialogReport().IsDuplicate = true;
  EXPECT_TRUE(Drive([] { ShowReproduceDialog(); }, {}));
}

TEST_F(ErrvaneDialogsTest, SendWindowTakesTheFocusAndShowsProgress) {
  TErrvaneModuleOptions& o = WorkingOptions();
  o.SetSendOptions(static_cast<std::uint16_t>(o.SendOptions | 0x01));
  TErrvaneSendWindow* window = ReporterSendWindow();
  // With this off, the send window gets a thread of its own. The test thread therefore need not
  // run a message loop while it sets the status text and the bar.
  ProcessInFaultingThread = false;
  HWND w = static_cast<HWND>(window->Open(true));
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(WindowText(w), o.Text(110));
  window->SetStatusText(w, "Connecting...");
  window->SetBarPosition(w, 40);
  EXPECT_EQ(ItemText(w, 100), "Connecting...");
  EXPECT_EQ(::SendMessageW(::GetDlgItem(w, 101), PBM_GETPOS, 0, 0), 40);
  window->Close(w);
  // The faulting-thread case: a modeless window of this thread.
  ProcessInFaultingThread = true;
  HWND m = static_cast<HWND>(window->Open(false));
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(::GetWindowThreadProcessId(m, nullptr), ::GetCurrentThreadId());
  TErrvaneWorkArea area = GetWindowMonitorWorkArea(m);
  RECT r;
  ::GetWindowRect(m, &r);
  // The window that is not in front sits in the lower right corner of its monitor's work area,
  // with its edges exactly on it.
  EXPECT_EQ(r.right, area.Right);
  EXPECT_EQ(r.bottom, area.Bottom);
  window->Destroy(m);
  EXPECT_FALSE(::IsWindow(m));
  ProcessInFaultingThread = false;
  // No window when it is not wanted or the dialogs failed: no wait either.
  DialogReportState().DialogFailed = true;
  EXPECT_EQ(window->Open(true), nullptr);
  DialogReportState().DialogFailed = false;
  o.SetSendOptions(static_cast<std::uint16_t>(o.SendOptions & ~0x01));
  EXPECT_EQ(window->Open(true), nullptr);
}

TEST_F(ErrvaneDialogsTest, SendWindowKeepsTheNormalCaptionWhenTheReportWasShownMSStyle) {
  TErrvaneModuleOptions& o = WorkingOptions();
  o.SetSendOptions(static_cast<std::uint16_t>(o.SendOptions | 0x01));
  o.SetDialogFlags(static_cast<std::uint16_t>(o.DialogFlags | 0x40));  // own look
  ProcessInFaultingThread = false;
  TErrvaneSendWindow* window = ReporterSendWindow();
  struct TCase {
    std::uint8_t Kind;
    bool InFront;
    bool SmallCaption;
  };
  // The own look's small tool-window caption, except after an MS-style dialog; the corner
  // window (not in front) always has the small caption.
  for (const TCase& c : {TCase{3, true, true}, TCase{0, true, true}, TCase{2, true, false}, TCase{2, false, true}}) {
    DialogReportState().KindInForce = c.Kind;
    HWND w = static_cast<HWND>(window->Open(c.InFront));
    ASSERT_NE(w, nullptr) << int(c.Kind);
    bool tool = (::GetWindowLongPtrW(w, GWL_EXSTYLE) & WS_EX_TOOLWINDOW) != 0;
    EXPECT_EQ(tool, c.SmallCaption) << "kind " << int(c.Kind) << ", in front " << c.InFront;
    window->Close(w);
    // After Close the window is destroyed by its own thread, a little later. The wait handles at
    // most 1000 rounds of 10 milliseconds, about ten seconds, and ends as soon as the window has
    // gone.
    for (int i = 0; i < 1000 && ::IsWindow(w); ++i) ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    EXPECT_FALSE(::IsWindow(w));
  }
}

// ---- Readable at the system's pixels per inch ------------------------------------------------------------------

// The dialog fonts follow the system's pixels per inch: the normal font is at least 8 points
// tall, the fixed-pitch font exactly its base size in points.
void ExpectFontsFollowTheDpi(const std::string& what) {
  int dpi = SystemDpi();
  LOGFONTW normal{}, fixed{};
  // The handles exist only while a dialog is open, so this must be called from a step and not
  // after Drive. The ASSERT leaves just this helper.
  ASSERT_NE(DialogFontHandle(dfNormal), nullptr) << what;
  ::GetObjectW(static_cast<HFONT>(DialogFontHandle(dfNormal)), sizeof normal, &normal);
  ::GetObjectW(static_cast<HFONT>(DialogFontHandle(dfFixed1)), sizeof fixed, &fixed);
  // Heights are negative when they give the character height, hence the abs. At 96 pixels per inch
  // 8 points are 11 pixels, so 10 is accepted; at 144 they are 16, so 15 is.
  EXPECT_GE(std::abs(normal.lfHeight), ::MulDiv(8, dpi, 72) - 1) << what;
  int base = ::GetACP() == 1252 ? 8 : 10;
  // With a base of 8 the height is -11 at 96 pixels per inch and -16 at 144. With a base of 10 it
  // is -13 and -20.
  EXPECT_EQ(fixed.lfHeight, -::MulDiv(base, dpi, 72)) << what;
}

TEST_F(ErrvaneDialogsTest, DialogsStayReadableAtTheSystemDpi) {
  // Set by a run that means to test a certain scale. If the setting did not reach the system, the
  // test ends here instead of passing at the wrong scale.
  if (const char* expected = std::getenv("ERRVANE_EXPECTED_DPI")) {
    ASSERT_EQ(SystemDpi(), std::atoi(expected));
  }
  TErrvaneModuleOptions& o = WorkingOptions();
  // Everything the dialogs can offer at once.
  o.SetDialogFlags(static_cast<std::uint16_t>(o.DialogFlags | 0x200));  // Help
  o.SetTerminateAction(1);
  o.SetSupportLink("http://127.0.0.1/support");
  DialogReport().ReportCount = 4;
  DialogReport().Message = "List index out of bounds (5). A second sentence makes the message long enough to wrap "
                           "over more than one line of the collapsed dialog's header.";
  auto readable = [](const std::string& what) {
    // The name is captured by value, because the step runs long after the call that made it has
    // returned.
    return [what](HWND dlg) {
      ExpectFontsFollowTheDpi(what);
      ExpectLaidOut(dlg, what);
      return true;
    };
  };
  auto close = [](int id) {
    // Clicks the given button, whatever it does. For id 104 that unfolds the details, and the
    // script goes on in the same dialog.
    return [id](HWND dlg) {
      Click(dlg, id);
      return true;
    };
  };
  EXPECT_TRUE(Drive([&] { Show(2); }, {readable("MS-style"), Shot("readable_ms"), close(1001)}));
  EXPECT_TRUE(Drive([&] { Show(3); }, {readable("collapsed"), Shot("readable_collapsed"), close(104),
                                       [&](HWND dlg) {
                                         // The unfolding click was posted, so the pages may not be
                                         // there yet. The step is tried again until they are.
                                         if (!Shown(dlg, 1000)) return false;
                                         // Every page in turn (the check goes into the tab
                                         // control and its page), General last.
                                         HWND tabs = ::GetDlgItem(dlg, 1000);
                                         int count = static_cast<int>(::SendMessageW(tabs, TCM_GETITEMCOUNT, 0, 0));
                                         EXPECT_EQ(count, 6);
                                         // Counts down so that tab 0, General, is the one in front
                                         // when the next step takes its picture.
                                         for (int tab = count - 1; tab >= 0; --tab) {
                                           ::SendMessageW(tabs, TCM_SETCURSEL, static_cast<WPARAM>(tab), 0);
                                           NMHDR hdr{tabs, 1000, static_cast<UINT>(TCN_SELCHANGE)};
                                           ::SendMessageW(dlg, WM_NOTIFY, 1000, reinterpret_cast<LPARAM>(&hdr));
                                           ExpectLaidOut(dlg, "expanded, tab " + std::to_string(tab));
                                           // The page's label above its text, not under it.
                                           HWND page = static_cast<HWND>(CurrentPageWindow());
                                           EXPECT_LE(ItemRect(page, 102).bottom, ItemRect(page, 103).top);
                                         }
                                         return true;
                                       },
                                       Shot("readable_expanded"), close(102)}));
  EXPECT_TRUE(Drive([] { ShowReproduceDialog(); }, {readable("request"), Shot("readable_request"), close(2)}));
  // The send window, with a status line as delivery writes it.
  o.SetSendOptions(static_cast<std::uint16_t>(o.SendOptions | 0x01));
  ProcessInFaultingThread = false;
  TErrvaneSendWindow* window = ReporterSendWindow();
  HWND w = static_cast<HWND>(window->Open(true));
  ASSERT_NE(w, nullptr);
  window->SetStatusText(w, "Connecting to 127.0.0.1...");
  ExpectLaidOut(w, "send window");
  window->Close(w);
  // Its own thread destroys it; the next test counts the process's windows.
  for (int i = 0; i < 1000 && ::IsWindow(w); ++i) ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  EXPECT_FALSE(::IsWindow(w));
}

// ---- Handles, screenshots ------------------------------------------------------------------------------------

BOOL CALLBACK CountProcessWindow(HWND w, LPARAM p) {
  DWORD pid = 0;
  ::GetWindowThreadProcessId(w, &pid);
  // Hidden windows and those of other threads count as well, so a window left behind anywhere in
  // the process changes the number.
  if (pid == ::GetCurrentProcessId()) ++*reinterpret_cast<int*>(p);
  return TRUE;
}

int ProcessTopWindows() {
  int count = 0;
  ::EnumWindows(CountProcessWindow, reinterpret_cast<LPARAM>(&count));
  return count;
}

TEST_F(ErrvaneDialogsTest, TwentyDialogsLeaveNoHandles) {
  TErrvaneModuleOptions& o = WorkingOptions();
  o.SetDialogFlags(static_cast<std::uint16_t>(o.DialogFlags | 0x10));
  int windowsBefore = ProcessTopWindows();
  DWORD gdiBefore = ::GetGuiResources(::GetCurrentProcess(), GR_GDIOBJECTS);
  DWORD userBefore = ::GetGuiResources(::GetCurrentProcess(), GR_USEROBJECTS);
  RecordDialogHandles(true);
  for (int i = 0; i < 20; ++i) {
    // Even rounds show the detailed dialog and odd ones the MS style, ten of each. The detailed
    // one also opens its second tab, so the handles of a second page are made and released too.
    std::uint8_t kind = i % 2 ? 2 : 3;
    bool done = Drive([&] { Show(kind); }, {[&](HWND dlg) {
                                              if (kind == 3) {
                                                HWND tabs = ::GetDlgItem(dlg, 1000);
                                                ::SendMessageW(tabs, TCM_SETCURSEL, 1, 0);
                                                NMHDR hdr{tabs, 1000, static_cast<UINT>(TCN_SELCHANGE)};
                                                ::SendMessageW(dlg, WM_NOTIFY, 1000, reinterpret_cast<LPARAM>(&hdr));
                                              }
                                              Click(dlg, kind == 3 ? 102 : 1001);
                                              return true;
                                            }});
    ASSERT_TRUE(done) << i;
  }
  RecordDialogHandles(false);
  std::vector<void*> handles = RecordedDialogHandles();
  // Shows that the recording worked. With an empty list the loop below would pass without testing
  // anything.
  EXPECT_GT(handles.size(), 100u);
  // The system gives type 0 for a handle that is no longer a drawing object, which here means that
  // it was deleted.
  for (void* h : handles) EXPECT_EQ(::GetObjectType(static_cast<HGDIOBJ>(h)), 0u) << h;
  EXPECT_EQ(ProcessTopWindows(), windowsBefore);
  EXPECT_EQ(::GetGuiResources(::GetCurrentProcess(), GR_GDIOBJECTS), gdiBefore);
  EXPECT_EQ(::GetGuiResources(::GetCurrentProcess(), GR_USEROBJECTS), userBefore);
  EXPECT_EQ(DialogFontHandle(dfNormal), nullptr);
}

TEST_F(ErrvaneDialogsTest, ScreenshotOfAZeroSizedWindowAndOfFewColours) {
  WorkingOptions().SetSendOptions(static_cast<std::uint16_t>(WorkingOptions().SendOptions | 0x20));
  // A visible popup of no size. The capture must cope with a window that has no pixels.
  HWND w = ::CreateWindowExW(0, L"STATIC", L"", WS_POPUP | WS_VISIBLE, 10, 10, 0, 0, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(w, nullptr);
  ::SetForegroundWindow(w);
  CaptureScreenshot();
  // The system may refuse to bring a window to the front. The size is checked only when it really
  // is there; the picture has to be saved in either case.
  if (::GetForegroundWindow() == w) {
    EXPECT_EQ(ScreenshotWidth(), 1);
    EXPECT_EQ(ScreenshotHeight(), 1);
  }
  EXPECT_TRUE(SaveScreenshotPNG(Artifacts() + "\\zero_area.png"));
  ReleaseScreenshot();
  EXPECT_FALSE(SaveScreenshotPNG(Artifacts() + "\\none.png"));  // nothing captured
  ::DestroyWindow(w);
  // A picture of 200 colours and its pixels, for the outside decoders.
  const int width = 37, height = 23;
  // The same pixels are kept twice: red first as the raw reference file, blue first as the encoder
  // takes them.
  std::string rgb;
  std::vector<std::uint8_t> bgr;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // Runs from 0 to 199. At the last pixel, x = 36 and y = 22, the sum is 252 + 242 = 494, so c
      // = 94, with red 94, green 161 and blue 3478 & 0xFF = 150.
      int c = (x * 7 + y * 11) % 200;
      std::uint8_t r = static_cast<std::uint8_t>(c), g = static_cast<std::uint8_t>(255 - c),
                   b = static_cast<std::uint8_t>((c * 37) & 0xFF);
      rgb += static_cast<char>(r);
      rgb += static_cast<char>(g);
      rgb += static_cast<char>(b);
      bgr.insert(bgr.end(), {b, g, r});
    }
  // The stride is 3 * 37 = 111 bytes, an odd number, so an encoder that took rows to be padded to
  // four bytes would shift the picture.
  std::string png = EncodePicturePNG({width, height, 3 * width, bgr.data()});
  std::ofstream(Artifacts() + "\\colours200.png", std::ios::binary) << png;
  std::ofstream(Artifacts() + "\\colours200.rgb", std::ios::binary) << rgb;
}

}  // namespace
