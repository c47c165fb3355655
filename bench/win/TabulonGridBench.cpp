// The data grid with the analysis grids' sizes: fills 1,000,000 rows of 10 text cells
// inside BeginUpdate/EndUpdate (time and memory), sorts them by a text column, and paints
// one screen into a memory bitmap after Page Down, a thumb drag to the middle and to the
// end; beside a virtual list view (LVS_OWNERDATA) showing the same rows in the same run.
//
//   TabulonGridBench [rows [themes [grid|list]]]   (the third runs one contestant only)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "bench/win/BenchClock.h"
#include "framework/rtl/StrUtils.h"
#include "framework/vcl/Application.h"
#include "framework/vcl/Win.h"
#include "grid/TabulonGrid.h"

#include <commctrl.h>
#include <psapi.h>

using namespace tabulon;
using fw::UnicodeString;

namespace {

template <class Work>
double Measure(const char* phase, Work work) { return bench::Measure(phase, work, 40); }

double WorkingSetMB() {
  PROCESS_MEMORY_COUNTERS pmc{};
  pmc.cb = sizeof pmc;
  GetProcessMemoryInfo(GetCurrentProcess(), &pmc, sizeof pmc);
  return static_cast<double>(pmc.WorkingSetSize) / (1024.0 * 1024.0);
}

// The cell text both contestants show: short texts like the analysis grids' values.
// Made cheaply, so that the fills measure the contestants rather than the text making:
// the grid copies the text it is given, so its fill reuses one string.
void MakeCellText(int row, int col, UnicodeString& text) {
  unsigned v = (static_cast<unsigned>(row) * 2654435761u + static_cast<unsigned>(col) * 40503u) % 1000003u;
  char16_t buf[16];
  int n = 16;
  buf[--n] = static_cast<char16_t>(u'0' + col);
  buf[--n] = u'-';
  do {
    buf[--n] = static_cast<char16_t>(u'0' + v % 10);
    v /= 10;
  } while (v);
  buf[--n] = u'V';
  text.assign(buf + n, buf + 16);
}

UnicodeString CellText(int row, int col) {
  UnicodeString text;
  MakeCellText(row, col, text);
  return text;
}

// The figures of one contestant, for the ratios at the end.
// paint: the slowest screen of all; steady: per position the fastest of its repeats, the
// slowest position of those (on a busy machine the slowest repeats measure the machine).
struct Figures {
  double fill = 0, memory = 0, sort = 0, paint = 0, steady = 0;
};

constexpr int kPaints = 15;

// Paints a screen kPaints times; reports the slowest and the fastest.
template <class PaintOnce>
void PaintRepeated(const char* what, Figures& figures, PaintOnce paintOnce) {
  double worst = 0, best = 1e9;
  for (int i = 0; i < kPaints; ++i) {
    double start = bench::Seconds();
    paintOnce();
    double t = bench::Seconds() - start;
    worst = std::max(worst, t);
    best = std::min(best, t);
  }
  figures.paint = std::max(figures.paint, worst);
  figures.steady = std::max(figures.steady, best);
  std::printf("%-40s %10.2f ms (slowest of %d; fastest %.2f ms)\n", what, worst * 1000, kPaints, best * 1000);
}
Figures gGrid, gList;

class Frame : public fw::TCustomControl {
 public:
  using fw::TCustomControl::TCustomControl;
};

// ---- the grid -------------------------------------------------------------------------

int argc_themes = 1;

void RunGrid(int rows) {
  std::printf("== grid, %d rows x 10 text cells\n", rows);
  Frame frame(nullptr);
  frame.SetVisible(false);
  frame.SetBounds(0, 0, 1000, 700);
  auto* grid = new TTabulon(&frame);
  grid->SetParent(&frame);
  grid->SetBounds(0, 0, 960, 640);
  grid->SetOptions({TGridOption::goHeader, TGridOption::goGrid, TGridOption::goSelectFullRow});
  for (int c = 0; c < 10; ++c) grid->Columns().Add<TTabulonTextColumn>(u"Column " + fw::IntToStr(c));
  grid->HandleNeeded();
  if (argc_themes == 0) grid->SetEnableVisualStyles(false);
  double before = WorkingSetMB();
  gGrid.fill = Measure("fill (BeginUpdate..EndUpdate)", [&] {
    grid->BeginUpdate();
    UnicodeString text;
    for (int r = 0; r < rows; ++r) {
      int row = grid->AddRow(1);
      for (int c = 0; c < 10; ++c) {
        MakeCellText(r, c, text);
        grid->GetCell(c, row)->SetAsString(text);
      }
    }
    grid->EndUpdate();
  });
  gGrid.memory = WorkingSetMB() - before;
  std::printf("%-40s %10.1f MB\n", "memory of the rows", gGrid.memory);
  grid->SelectRow(0);
  gGrid.sort = Measure("sort by a text column", [&] { grid->SortColumn(grid->Columns().GetColumn(3), true); });
  fw::TBitmap bitmap;
  bitmap.SetSize(grid->ClientWidth(), grid->ClientHeight());
  auto paint = [&](const char* what) { PaintRepeated(what, gGrid, [&] { grid->PaintTo(bitmap.Canvas().Handle()); }); };
  // The first paint of a process fills the system's glyph and GDI caches: shown, but not
  // counted (whichever contestant runs first would pay it).
  Measure("first paint (cold glyph caches)", [&] { grid->PaintTo(bitmap.Canvas().Handle()); });
  paint("paint one screen at the top");
  SendMessageW(grid->Handle(), WM_KEYDOWN, VK_NEXT, 0);
  paint("paint one screen after Page Down");
  grid->VertBar().Scroll(scThumbTrack, rows / 2);
  paint("paint one screen, thumb in the middle");
  grid->VertBar().Scroll(scBottom, 0);
  paint("paint one screen, thumb at the end");
  Measure("clear rows", [&] { grid->ClearRows(); });
}

// ---- the virtual list view ------------------------------------------------------------

std::vector<std::vector<UnicodeString>>* gData = nullptr;
std::vector<int>* gOrder = nullptr;

LRESULT CALLBACK HostProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
  if (msg == WM_NOTIFY) {
    auto* hdr = reinterpret_cast<NMHDR*>(l);
    if (hdr->code == LVN_GETDISPINFOW) {
      auto* di = reinterpret_cast<NMLVDISPINFOW*>(l);
      if (di->item.mask & LVIF_TEXT) {
        const UnicodeString& s = (*gData)[di->item.iSubItem][(*gOrder)[di->item.iItem]];
        lstrcpynW(di->item.pszText, fw::WideCStr(s), di->item.cchTextMax);
      }
      return 0;
    }
  }
  return DefWindowProcW(h, msg, w, l);
}

void RunListView(int rows) {
  std::printf("== virtual list view, %d rows x 10 texts\n", rows);
  INITCOMMONCONTROLSEX icc{sizeof icc, ICC_LISTVIEW_CLASSES};
  InitCommonControlsEx(&icc);
  WNDCLASSW wc{};
  wc.lpfnWndProc = HostProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"TabulonBenchHost";
  RegisterClassW(&wc);
  HWND host = CreateWindowExW(0, L"TabulonBenchHost", L"", WS_OVERLAPPEDWINDOW, 0, 0, 1000, 700, nullptr, nullptr,
                              wc.hInstance, nullptr);
  HWND lv = CreateWindowExW(0, WC_LISTVIEWW, L"", WS_CHILD | WS_VISIBLE | LVS_REPORT | LVS_OWNERDATA, 0, 0, 960, 640,
                            host, nullptr, wc.hInstance, nullptr);
  std::vector<std::vector<UnicodeString>> data(10);
  std::vector<int> order;
  gData = &data;
  gOrder = &order;
  for (int c = 0; c < 10; ++c) {
    UnicodeString title = u"Column " + fw::IntToStr(c);
    LVCOLUMNW col{};
    col.mask = LVCF_TEXT | LVCF_WIDTH;
    col.cx = 90;
    col.pszText = const_cast<wchar_t*>(fw::WideCStr(title));
    SendMessageW(lv, LVM_INSERTCOLUMNW, c, reinterpret_cast<LPARAM>(&col));
  }
  double before = WorkingSetMB();
  gList.fill = Measure("fill (texts, item count)", [&] {
    for (auto& column : data) column.reserve(rows);
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < 10; ++c) data[c].push_back(CellText(r, c));
    order.resize(rows);
    std::iota(order.begin(), order.end(), 0);
    SendMessageW(lv, LVM_SETITEMCOUNT, rows, 0);
  });
  gList.memory = WorkingSetMB() - before;
  std::printf("%-40s %10.1f MB\n", "memory of the rows", gList.memory);
  gList.sort = Measure("sort by a text column", [&] {
    const auto& key = data[3];
    std::sort(order.begin(), order.end(), [&](int a, int b) { return key[a] < key[b]; });
    InvalidateRect(lv, nullptr, FALSE);
  });
  fw::TBitmap bitmap;
  bitmap.SetSize(960, 640);
  auto paint = [&](const char* what) {
    PaintRepeated(what, gList, [&] {
      SendMessageW(lv, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(bitmap.Canvas().Handle()), PRF_CLIENT | PRF_ERASEBKGND);
    });
  };
  Measure("first paint (cold glyph caches)", [&] {
    SendMessageW(lv, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(bitmap.Canvas().Handle()), PRF_CLIENT | PRF_ERASEBKGND);
  });
  paint("paint one screen at the top");
  SendMessageW(lv, WM_KEYDOWN, VK_NEXT, 0);
  paint("paint one screen after Page Down");
  SendMessageW(lv, LVM_ENSUREVISIBLE, rows / 2, FALSE);
  paint("paint one screen in the middle");
  SendMessageW(lv, LVM_ENSUREVISIBLE, rows - 1, FALSE);
  paint("paint one screen at the end");
  DestroyWindow(host);
}

}  // namespace

int main(int argc, char** argv) {
  int rows = argc > 1 ? std::atoi(argv[1]) : 1000000;
  if (argc > 2) argc_themes = std::atoi(argv[2]);
  if (rows < 1) rows = 1;
  std::string only = argc > 3 ? argv[3] : "";
  if (only != "list") RunGrid(rows);
  if (only != "grid") RunListView(rows);
  if (!only.empty()) return 0;
  // Grid / list view: below 1 the grid is the faster (or smaller) one.
  std::printf("== grid / list view: fill %.2f, memory %.2f, sort %.2f, slowest screen %.2f, steady screen %.2f\n",
              gGrid.fill / gList.fill, gGrid.memory / gList.memory, gGrid.sort / gList.sort, gGrid.paint / gList.paint,
              gGrid.steady / gList.steady);
  return 0;
}
