// The data grid with the analysis grids' sizes: fills 1,000,000 rows of 10 text cells
// inside BeginUpdate/EndUpdate (time and memory), sorts them by a text column, and paints
// one screen into a memory bitmap after Page Down, a thumb drag to the middle and to the
// end; beside a virtual list view (LVS_OWNERDATA) showing the same rows as its user would
// write it: the rows' values in compact storage, the texts made on demand when the list
// view asks for them (LVN_GETDISPINFO), the sort over the key column's texts made once.
// Each contestant runs in a process of its own (so that neither inherits the other's heap
// or caches), in rounds that take turns at going first; the ratios use the medians.
//
//   TabulonGridBench [rows [themes [rounds]]]
//   TabulonGridBench rows themes grid|list <figures file>   (one contestant: a child run)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <numeric>
#include <array>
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
unsigned CellValue(int row, int col) {
  return (static_cast<unsigned>(row) * 2654435761u + static_cast<unsigned>(col) * 40503u) % 1000003u;
}

// The text of a cell's value into buf (16 characters at least, no terminator); its length.
template <class Char>
int FormatCell(unsigned v, int col, Char* buf) {
  Char tmp[16];
  int n = 16;
  tmp[--n] = static_cast<Char>(u'0' + col);
  tmp[--n] = static_cast<Char>(u'-');
  do {
    tmp[--n] = static_cast<Char>(u'0' + v % 10);
    v /= 10;
  } while (v);
  tmp[--n] = static_cast<Char>(u'V');
  std::copy(tmp + n, tmp + 16, buf);
  return 16 - n;
}

void MakeCellText(int row, int col, UnicodeString& text) {
  char16_t buf[16];
  text.assign(buf, buf + FormatCell(CellValue(row, col), col, buf));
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

// The list view's user keeps the rows' values (10 per row), and the rows' display order.
std::vector<std::uint32_t>* gValues = nullptr;
std::vector<int>* gOrder = nullptr;

LRESULT CALLBACK HostProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
  if (msg == WM_NOTIFY) {
    auto* hdr = reinterpret_cast<NMHDR*>(l);
    if (hdr->code == LVN_GETDISPINFOW) {
      auto* di = reinterpret_cast<NMLVDISPINFOW*>(l);
      if ((di->item.mask & LVIF_TEXT) && di->item.cchTextMax > 0) {
        const int row = (*gOrder)[di->item.iItem];
        const int col = di->item.iSubItem;
        wchar_t buf[16];
        const int n = std::min(FormatCell((*gValues)[static_cast<std::size_t>(row) * 10 + col], col, buf),
                               di->item.cchTextMax - 1);
        std::copy(buf, buf + n, di->item.pszText);
        di->item.pszText[n] = 0;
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
  std::vector<std::uint32_t> values;
  std::vector<int> order;
  gValues = &values;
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
  gList.fill = Measure("fill (values, item count)", [&] {
    values.reserve(static_cast<std::size_t>(rows) * 10);
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < 10; ++c) values.push_back(CellValue(r, c));
    order.resize(rows);
    std::iota(order.begin(), order.end(), 0);
    SendMessageW(lv, LVM_SETITEMCOUNT, rows, 0);
  });
  gList.memory = WorkingSetMB() - before;
  std::printf("%-40s %10.1f MB\n", "memory of the rows", gList.memory);
  gList.sort = Measure("sort by a text column", [&] {
    // The key column's texts, made once for the sort (compared as the grid compares them).
    using Key = std::array<char16_t, 16>;
    std::vector<Key> keys(static_cast<std::size_t>(rows));
    std::vector<unsigned char> lengths(static_cast<std::size_t>(rows));
    for (int r = 0; r < rows; ++r)
      lengths[r] = static_cast<unsigned char>(FormatCell(values[static_cast<std::size_t>(r) * 10 + 3], 3, keys[r].data()));
    std::sort(order.begin(), order.end(), [&](int a, int b) {
      return std::u16string_view(keys[a].data(), lengths[a]) < std::u16string_view(keys[b].data(), lengths[b]);
    });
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

// Runs one contestant in a child process of this program; reads back its figures.
bool RunChild(int rows, const char* which, Figures& f) {
  char self[MAX_PATH];
  GetModuleFileNameA(nullptr, self, sizeof self);
  char temp[MAX_PATH];
  GetTempPathA(sizeof temp, temp);
  const std::string file =
      std::string(temp) + "tabulon-grid-bench-" + std::to_string(GetCurrentProcessId()) + "-" + which + ".txt";
  DeleteFileA(file.c_str());
  std::string command = std::string("\"") + self + "\" " + std::to_string(rows) + " " + std::to_string(argc_themes) +
                        " " + which + " \"" + file + "\"";
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  std::fflush(stdout);
  // The child prints its phases to the same output.
  if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) return false;
  WaitForSingleObject(pi.hProcess, INFINITE);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  std::ifstream in(file);
  const bool ok = static_cast<bool>(in >> f.fill >> f.memory >> f.sort >> f.paint >> f.steady);
  in.close();
  DeleteFileA(file.c_str());
  return ok;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int rows = argc > 1 ? std::atoi(argv[1]) : 1000000;
  if (argc > 2) argc_themes = std::atoi(argv[2]);
  if (rows < 1) rows = 1;
  if (argc > 4) {
    // A child run: one contestant, its figures to the file.
    const std::string only = argv[3];
    if (only == "grid") RunGrid(rows);
    if (only == "list") RunListView(rows);
    const Figures& f = only == "grid" ? gGrid : gList;
    std::ofstream(argv[4]) << f.fill << " " << f.memory << " " << f.sort << " " << f.paint << " " << f.steady << "\n";
    return 0;
  }
  const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
  std::vector<Figures> grid, list;
  for (int round = 0; round < rounds; ++round) {
    const char* order[2] = {"grid", "list"};
    if (round % 2) std::swap(order[0], order[1]);
    for (const char* which : order) {
      Figures f;
      if (!RunChild(rows, which, f)) {
        std::printf("the %s run gave no figures\n", which);
        return 1;
      }
      (std::string(which) == "grid" ? grid : list).push_back(f);
    }
  }
  auto median = [](const std::vector<Figures>& runs, double Figures::*field) {
    std::vector<double> v;
    for (const Figures& f : runs) v.push_back(f.*field);
    return Median(v);
  };
  // Grid / list view: below 1 the grid is the faster (or smaller) one.
  std::printf("== grid / list view, medians of %d rounds: fill %.2f, memory %.2f, sort %.2f, slowest screen %.2f, "
              "steady screen %.2f\n",
              rounds, median(grid, &Figures::fill) / median(list, &Figures::fill),
              median(grid, &Figures::memory) / median(list, &Figures::memory),
              median(grid, &Figures::sort) / median(list, &Figures::sort),
              median(grid, &Figures::paint) / median(list, &Figures::paint),
              median(grid, &Figures::steady) / median(list, &Figures::steady));
  return 0;
}
