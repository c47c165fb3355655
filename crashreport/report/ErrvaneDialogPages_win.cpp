/*
 * Shows one report page at a time as a child dialog of the tab control and lets the user act on
 * its rows. The caller sets the context first; ShowDetailsPage then destroys the old page, creates
 * the new one from its template and fits it, while DetailsPageProc fills it as a list or as rich
 * text. The current page, its number and its list items live in variables shared by these
 * functions, so only one page is open at a time. Activating a call-stack row with a source line
 * goes through ActivateStackRow to SendToIDEMailslot. List pages keep their column widths in the
 * settings file from one showing to the next.
 */
#include "crashreport/report/ErrvaneDialogPages.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "framework/vcl/Win.h"

#include <commctrl.h>
#include <richedit.h>
#include <tlhelp32.h>

#include "crashreport/intercept/ErrvaneModules.h"
#include "crashreport/intercept/ErrvaneOptions.h"
#include "crashreport/intercept/ErrvaneUtils.h"
#include "crashreport/report/ErrvaneDialogFrame.h"
#include "crashreport/report/ErrvaneDialogs.h"
#include "crashreport/report/ErrvaneListView.h"
#include "crashreport/report/ErrvaneRichText.h"

namespace errvane {

namespace pageswin {

// 16-digit addresses and handles of the 64-bit build need a wider first column.
constexpr int kWideAddress = static_cast<int>(sizeof(void*) - 4) * 15;

// Text is the number of the customisable caption, Right aligns the column to the right, Key names
// the saved width in the settings file, and Width is the default in pixels at 96 per inch.
struct TColumn {
  int Text;
  bool Right;
  const char* Key;
  int Width;
};
// kWideAddress adds (8 - 4) * 15 = 60 pixels in a 64-bit build and nothing in a 32-bit one, so
// Col0 starts at 149 or 89.
const TColumn kStackColumns[] = {{92, false, "Col0", 89 + kWideAddress},  {93, false, "Col1", 92},  {94, false, "Col2", 126},
                                 {95, false, "Col3", 126}, {96, false, "Col4", 200}, {97, true, "Col5", 61}};
// The sixth column's width is kept under "ColMod6" and the seventh's under "ColMod5".
const TColumn kModuleColumns[] = {{126, false, "ColMod0", 80 + kWideAddress}, {127, false, "ColMod1", 96}, {128, false, "ColMod2", 175},
                                  {129, true, "ColMod3", 50},  {130, true, "ColMod4", 54},  {131, false, "ColMod6", 80},
                                  {132, false, "ColMod5", 712}};
const TColumn kProcessColumns[] = {{133, false, "ColPro0", 48}, {134, false, "ColPro1", 134}, {135, false, "ColPro2", 232},
                                   {136, true, "ColPro3", 56},  {137, true, "ColPro4", 57},   {138, true, "ColPro5", 47},
                                   {139, true, "ColPro6", 52},  {140, false, "ColPro7", 330}};
// Indexed by page number, as kLabelTexts is, so both must keep the order of TDetailsPage.
const char* const kTemplates[dpCount] = {"Errvane_TAB_GENERAL",       "Errvane_TAB_CALLSTACK",
                                         "Errvane_TAB_MODULESLIST",   "Errvane_TAB_PROCESSESLIST",
                                         "Errvane_TAB_ASSEMBLER",     "Errvane_TAB_CPU"};
const int kLabelTexts[dpCount] = {6, 8, 10, 12, 14, 16};

// Holds borrowed pointers: the options and sections must stay valid until another context is set.
TDetailsPageContext gContext;
HWND gPage = nullptr;
int gPageNumber = -1;
// Set only while a list page is open; it is null on text pages, and messages that arrive before
// InitListPage has run find it null too.
std::unique_ptr<TListViewItems> gList;

// The first call only measures. A failed conversion gives 0 and so an empty string.
std::wstring Wide(std::string_view text) {
  if (text.empty()) return {};
  int n = ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(std::max(n, 0)), L'\0');
  if (n > 0) ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

const TColumn* ColumnsOf(int page, int& count) {
  switch (page) {
    case dpCallStack: count = 6; return kStackColumns;
    case dpModules: count = 7; return kModuleColumns;
    case dpProcesses: count = 8; return kProcessColumns;
    default: count = 0; return nullptr;
  }
}

const std::vector<TPageRow>* RowsOf(int page) {
  if (!gContext.Sections) return nullptr;
  switch (page) {
    case dpCallStack: return &gContext.Sections->CallStack;
    case dpModules: return &gContext.Sections->Modules;
    case dpProcesses: return &gContext.Sections->Processes;
    default: return nullptr;
  }
}

void InitListPage(HWND page, int number) {
  HWND list = ::GetDlgItem(page, 103);
  ::SendMessageW(list, WM_SETFONT, reinterpret_cast<WPARAM>(DialogFontHandle(dfFixed2)), FALSE);
  // The list measured its rows (WM_MEASUREITEM) when it was made, in the dialog's font; a
  // change of its size makes it measure them again, now in its own.
  RECT bounds;
  ::GetWindowRect(list, &bounds);
  WINDOWPOS sized{list, nullptr, 0, 0, bounds.right - bounds.left, bounds.bottom - bounds.top,
                  SWP_NOACTIVATE | SWP_NOMOVE | SWP_NOOWNERZORDER | SWP_NOZORDER};
  ::SendMessageW(list, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&sized));
  gList = std::make_unique<TListViewItems>(list);
  int count = 0;
  const TColumn* columns = ColumnsOf(number, count);
  std::vector<bool> chosen(static_cast<std::size_t>(count), false);
  for (int i = 0; i < count; ++i) {
    // The default widths are pixels at 96 per inch; the list's font grows with the pixels per
    // inch, and so do they (a width the user chose is kept as it is).
    int width = ScaleForDpi(columns[i].Width, DialogDpi());
    AnsiString saved = ReadIniString(kDialogSettingsFile, "Coordinates", columns[i].Key, "");
    // stoi throws on text that is no number; the default width then stays and the column is not
    // marked as chosen.
    try {
      if (!saved.empty()) {
        width = std::clamp(std::stoi(saved), 0, 4000);
        chosen[static_cast<std::size_t>(i)] = true;
      }
    } catch (...) {
    }
    std::wstring caption = Wide(gContext.Options->GetExpandedText(columns[i].Text));
    LVCOLUMNW col{};
    col.mask = LVCF_FMT | LVCF_TEXT | LVCF_WIDTH;
    col.fmt = columns[i].Right ? LVCFMT_RIGHT : LVCFMT_LEFT;
    col.cx = width;
    col.pszText = caption.data();
    ::SendMessageW(list, LVM_INSERTCOLUMNW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&col));
  }
  ::SendMessageW(list, LVM_SETTEXTBKCOLOR, 0, RGB(255, 255, 255));
  ::SendMessageW(list, LVM_SETBKCOLOR, 0, RGB(255, 255, 255));
  ::SendMessageW(list, LVM_SETTEXTCOLOR, 0, RGB(0, 0, 0));
  ::SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT, LVS_EX_FULLROWSELECT);
  gList->MeasureColumns();
  if (const std::vector<TPageRow>* rows = RowsOf(number)) {
    gList->SetListRedraw(false);
    for (const TPageRow& row : *rows) {
      std::vector<std::string> texts = row.Cells;
      if (row.Empty) texts.assign(static_cast<std::size_t>(count), std::string());
      gList->AppendItem(texts, row.HeaderText, row.Header, row.ColourCode, row.Image);
    }
    gList->SetListRedraw(true);
  }
  // A column at its default width widens to its caption and cells (a 16-digit address, a
  // date), so that none is cut off.
  for (int i = 0; i < count; ++i) {
    if (chosen[static_cast<std::size_t>(i)]) continue;
    int need = std::min(gList->ColumnTextWidth(i), 4000);
    if (need > static_cast<int>(::SendMessageW(list, LVM_GETCOLUMNWIDTH, static_cast<WPARAM>(i), 0)))
      ::SendMessageW(list, LVM_SETCOLUMNWIDTH, static_cast<WPARAM>(i), need);
  }
}

// The list control must still exist. Widths are saved as plain pixels, and InitListPage takes them
// back without scaling.
void SaveColumnWidths(HWND page, int number) {
  HWND list = ::GetDlgItem(page, 103);
  int count = 0;
  const TColumn* columns = ColumnsOf(number, count);
  for (int i = 0; i < count; ++i) {
    int width = static_cast<int>(::SendMessageW(list, LVM_GETCOLUMNWIDTH, static_cast<WPARAM>(i), 0));
    WriteIniString(kDialogSettingsFile, "Coordinates", columns[i].Key, std::to_string(width));
  }
}

void InitTextPage(HWND page, int number) {
  HWND rich = ::GetDlgItem(page, 103);
  TRichTextFont font;
  TDialogFaces faces = DialogFacesFor(GetDefaultCharset());
  font.Charset = GetDefaultCharset();
  font.Face = faces.Fixed1;
  font.PointSize = faces.BaseSize;
  HDC dc = ::GetDC(page);
  HGDIOBJ old = ::SelectObject(dc, static_cast<HFONT>(DialogFontHandle(dfFixed1)));
  // The rule is 21 dashes for 8-digit addresses and 21 + 2 * (16 - 8) = 37 for 16-digit ones; its
  // measured width goes to the renderer in pixels.
  std::size_t dashes = 21 + 2 * (sizeof(void*) * 2 - 8);
  std::wstring rule(dashes, L'-');
  SIZE size{};
  ::GetTextExtentPoint32W(dc, rule.c_str(), static_cast<int>(rule.size()), &size);
  ::SelectObject(dc, old);
  ::ReleaseDC(page, dc);
  font.DashWidthPixels = size.cx;
  std::string rtf;
  const TReportSections* s = gContext.Sections;
  if (number == dpGeneral) rtf = RenderGeneralRichText(s ? s->General : std::string(), font);
  else if (number == dpAssembler) rtf = RenderAssemblerRichText(s ? s->Assembler : std::string(), font);
  else rtf = RenderCPURichText(s ? s->CPU : std::string(), font);
  LoadRichText(rich, rtf);
  SetRichTextBackground(rich, RGB(255, 255, 255));
}

void ActivateStackRow(HWND list, int row) {
  if (!gList || row < 0) return;
  int index = gList->ItemOfRow(row);
  if (index < 0) return;
  const TListViewItemRec& item = gList->Model().Item(index);
  // Rebuilds a TPageRow from the list's item so that JumpToSourceRecordOfRow can read it. A first
  // cell of only spaces ends up empty, because erase then gets npos as its length.
  TPageRow page;
  page.Header = item.Header;
  page.Cells = item.Texts;
  // The cell of an indented row starts with the indent.
  if (!page.Cells.empty()) page.Cells[0].erase(0, page.Cells[0].find_first_not_of(' '));
  std::string record = JumpToSourceRecordOfRow(page, [](std::uintptr_t address) {
    TErrvaneModuleInfo* module = FindModuleInfoAt(reinterpret_cast<const void*>(address));
    return module ? module->BuildDate : 0.0;
  });
  // A header, or a row without a line, has nothing to open, so activating it expands or collapses
  // instead.
  if (record.empty()) {
    gList->ExpandOrCollapse(row, 0, 0, false);
    return;
  }
  SendToIDEMailslot(record);
}

INT_PTR CALLBACK DetailsPageProc(HWND page, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_INITDIALOG: {
      // The page number comes from CreateDialogParamW and is kept in the window, because later
      // messages don't bring it. gPage is not set yet at this point, so the fill functions get the
      // window as a parameter.
      int number = static_cast<int>(lParam);
      ::SetWindowLongPtrW(page, GWLP_USERDATA, number);
      ::SendMessageW(::GetDlgItem(page, 102), WM_SETFONT, reinterpret_cast<WPARAM>(DialogFontHandle(dfNormal)), FALSE);
      ::SetWindowTextW(::GetDlgItem(page, 102), Wide(gContext.Options->GetExpandedText(kLabelTexts[number])).c_str());
      if (number == dpCallStack || number == dpModules || number == dpProcesses) InitListPage(page, number);
      else InitTextPage(page, number);
      // FALSE tells the system not to set the focus to one of the page's controls.
      return FALSE;
    }
    // An owner-drawn list asks for its row height while it is being created, before WM_INITDIALOG,
    // so this branch must not need gList; RowHeight is called without an object.
    case WM_MEASUREITEM: {
      auto* measure = reinterpret_cast<MEASUREITEMSTRUCT*>(lParam);
      if (wParam != 103 || !measure || measure->CtlType != ODT_LISTVIEW) return FALSE;
      // The procedure's return value only says that the message was handled; the result itself
      // goes through DWLP_MSGRESULT.
      measure->itemHeight = static_cast<UINT>(
          TListViewItems::RowHeight(::GetDlgItem(page, 103), static_cast<int>(measure->itemHeight)));
      ::SetWindowLongPtrW(page, DWLP_MSGRESULT, TRUE);
      return TRUE;
    }
    case WM_DRAWITEM:
      if (gList && wParam == 103) {
        gList->DrawItemRow(reinterpret_cast<const void*>(lParam));
        ::SetWindowLongPtrW(page, DWLP_MSGRESULT, TRUE);
        return TRUE;
      }
      return FALSE;
    case WM_NOTIFY: {
      RestartAutoClose();
      auto* hdr = reinterpret_cast<NMHDR*>(lParam);
      int number = static_cast<int>(::GetWindowLongPtrW(page, GWLP_USERDATA));
      // Only call-stack rows react to clicks and activation; on other pages a notification just
      // restarts the automatic closing.
      if (hdr && hdr->idFrom == 103 && number == dpCallStack && gList) {
        if (hdr->code == NM_CLICK) {
          auto* ia = reinterpret_cast<NMITEMACTIVATE*>(lParam);
          int row = static_cast<int>(::SendMessageW(hdr->hwndFrom, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
          if (row >= 0) gList->ExpandOrCollapse(row, ia->ptAction.x, ia->ptAction.y, true);
        } else if (hdr->code == LVN_ITEMACTIVATE) {
          auto* ia = reinterpret_cast<NMITEMACTIVATE*>(lParam);
          ActivateStackRow(hdr->hwndFrom, ia->iItem >= 0 ? ia->iItem
                                                      : static_cast<int>(::SendMessageW(hdr->hwndFrom, LVM_GETNEXTITEM,
                                                                                        static_cast<WPARAM>(-1), LVNI_SELECTED)));
        }
      }
      return FALSE;
    }
    case WM_LBUTTONDOWN: case WM_RBUTTONDOWN: case WM_KEYDOWN: case WM_COMMAND: case WM_MOUSEWHEEL:
      RestartAutoClose();
      return FALSE;
    case WM_CTLCOLORDLG:
      // Colour messages are an exception among dialog messages: their brush is returned directly,
      // not through DWLP_MSGRESULT.
      if (gContext.OwnLook) return reinterpret_cast<INT_PTR>(gContext.DialogBrush);
      return FALSE;
    case WM_CTLCOLORSTATIC: {
      HDC dc = reinterpret_cast<HDC>(wParam);
      ::SetTextColor(dc, RGB(0, 0, 0));
      // The main control stays white in either look, while the label lets the page's background
      // show through.
      if (reinterpret_cast<HWND>(lParam) == ::GetDlgItem(page, 103)) {
        ::SetBkMode(dc, OPAQUE);
        return reinterpret_cast<INT_PTR>(::GetStockObject(WHITE_BRUSH));
      }
      ::SetBkMode(dc, TRANSPARENT);
      if (gContext.OwnLook) return reinterpret_cast<INT_PTR>(gContext.DialogBrush);
      return FALSE;
    }
    // WM_DESTROY reaches the page before its child windows are destroyed, so the list control can
    // still report its column widths.
    case WM_DESTROY: {
      int number = static_cast<int>(::GetWindowLongPtrW(page, GWLP_USERDATA));
      if (number == dpCallStack || number == dpModules || number == dpProcesses) {
        gList.reset();
        SaveColumnWidths(page, number);
      }
      return FALSE;
    }
    default:
      return FALSE;
  }
}

struct TSourceHostSearch {
  DWORD Pid;
  bool Found;
};

BOOL CALLBACK FindSourceHost(HWND w, LPARAM p) {
  auto* f = reinterpret_cast<TSourceHostSearch*>(p);
  DWORD pid = 0;
  ::GetWindowThreadProcessId(w, &pid);
  // The limit of 63 leaves the last of the 64 zeroed characters as the terminator.
  wchar_t cls[64] = {};
  ::GetClassNameW(w, cls, 63);
  if (pid == f->Pid && wcscmp(cls, L"ErrvaneSourceHost") == 0) {
    f->Found = true;
    return FALSE;
  }
  return TRUE;
}

}  // namespace pageswin

using namespace pageswin;

void SetDetailsPageContext(const TDetailsPageContext& context) { gContext = context; }
void* CurrentPageWindow() { return gPage; }
int CurrentPageNumber() { return gPageNumber; }

void DestroyDetailsPage() {
  // WM_DESTROY runs inside this call, so a list page saves its widths before the variables are
  // reset. With no page open, only the reset happens.
  if (gPage) ::DestroyWindow(gPage);
  gPage = nullptr;
  gPageNumber = -1;
}

void FitPageToTab(void* dialog) {
  HWND tab = ::GetDlgItem(static_cast<HWND>(dialog), 1000);
  if (!gPage || !tab) return;
  // TCM_ADJUSTRECT turns the tab control's client area into the area its tabs leave for a page.
  // The page is a child of the tab control, so these coordinates fit it directly.
  RECT r;
  ::GetClientRect(tab, &r);
  ::SendMessageW(tab, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&r));
  ::OffsetRect(&r, -3, -1);
  ::SetWindowPos(gPage, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top, SWP_NOZORDER | SWP_NOACTIVATE);
  // The label above the page's main control holds a line of its font within the page, and
  // the control starts below it: 20 pixels down (scaled), or further where the font is taller,
  // so that it never covers the label.
  int top = ScaleForDpi(20, DialogDpi());
  if (HWND label = ::GetDlgItem(gPage, 102)) {
    RECT l;
    ::GetWindowRect(label, &l);
    ::MapWindowPoints(nullptr, gPage, reinterpret_cast<POINT*>(&l), 2);
    int line = DialogFontHandle(dfNormal) ? DialogMeasurer().Extent(dfNormal, "O").Height : 0;
    int width = std::min(static_cast<int>(l.right - l.left), static_cast<int>(r.right - r.left - l.left));
    int height = std::max(line, static_cast<int>(l.bottom - l.top));
    if (width != l.right - l.left || height != l.bottom - l.top)
      ::SetWindowPos(label, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    // At 96 pixels per inch, a label at 4 with height 13 gives 4 + 13 + 2 = 19, so the control
    // stays at 20; a height of 20 gives 26.
    top = std::max(top, static_cast<int>(l.top) + height + 2);
  }
  HWND main = ::GetDlgItem(gPage, 103);
  ::SetWindowPos(main, nullptr, r.left + 3, top, r.right - r.left - 8, r.bottom - r.top - top - 4,
                 SWP_NOZORDER | SWP_NOACTIVATE);
}

void ShowDetailsPage(int page, void* dialog) {
  if (!gContext.Options) return;
  // Page numbers come negated: -3 shows the process page, while 2 is the third tab, whose page
  // depends on LogSections. General has no negated form; tab 0 shows it.
  int number = page >= 0 ? PageOfTab(page, gContext.Options->LogSections) : -page;
  if (number < 0 || number >= dpCount) number = dpGeneral;
  RestartAutoClose();
  // The old page must go first: its WM_DESTROY resets gList, which would otherwise wipe out the
  // new page's items.
  DestroyDetailsPage();
  HWND tab = ::GetDlgItem(static_cast<HWND>(dialog), 1000);
  gPage = ::CreateDialogParamW(static_cast<HINSTANCE>(ReporterResourceModule()), Wide(kTemplates[number]).c_str(), tab,
                               DetailsPageProc, number);
  gPageNumber = gPage ? number : -1;
  if (gPage) {
    // The page gets its place while still hidden, and SW_SHOWNA then shows it without activating
    // it.
    FitPageToTab(dialog);
    ::ShowWindow(gPage, SW_SHOWNA);
  }
}

void SendToIDEMailslot(const std::string& record) {
  DWORD parent = 0, self = ::GetCurrentProcessId();
  HANDLE snap = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap != INVALID_HANDLE_VALUE) {
    PROCESSENTRY32W pe{};
    // Process32FirstW fails unless the size is filled in.
    pe.dwSize = sizeof pe;
    for (BOOL ok = ::Process32FirstW(snap, &pe); ok; ok = ::Process32NextW(snap, &pe))
      if (pe.th32ProcessID == self) parent = pe.th32ParentProcessID;
    ::CloseHandle(snap);
  }
  // A development environment that listens marks itself by a top-level window of this
  // class in the process that started the program.
  DWORD target = 0;
  if (parent) {
    TSourceHostSearch find{parent, false};
    ::EnumWindows(FindSourceHost, reinterpret_cast<LPARAM>(&find));
    if (find.Found) {
      target = parent;
      HMODULE user = ::GetModuleHandleW(L"user32.dll");
      using TAllow = BOOL(WINAPI*)(DWORD);
      // Looked up at run time; the call lets the host's process bring its own window to the front,
      // which Windows otherwise restricts.
      if (auto allow = user ? reinterpret_cast<TAllow>(reinterpret_cast<void*>(::GetProcAddress(user, "AllowSetForegroundWindow"))) : nullptr)
        allow(target);
    }
  }
  // Process 4120 as host gives a name ending in Errvane4120; with no host found it ends in 0.
  std::wstring name = L"\\\\.\\mailslot\\Errvane" + std::to_wstring(target);
  // Opening fails when no such mailslot exists, and the record is then dropped without a message.
  HANDLE slot = ::CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (slot == INVALID_HANDLE_VALUE) return;
  // The record goes out in one write, which makes it one mailslot message.
  DWORD written = 0;
  ::WriteFile(slot, record.data(), static_cast<DWORD>(record.size()), &written, nullptr);
  ::CloseHandle(slot);
}

}  // namespace errvane
