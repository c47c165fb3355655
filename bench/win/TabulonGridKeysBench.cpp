// What a key or a wheel notch costs the data grid at any row count: Page Down, the arrow
// key and the wheel, each followed by painting the screen they leave, at 20,000 and at
// 1,000,000 rows in the same run. The goal: the same cost per screen at both sizes (ratio
// about 1) and at most 16 ms a screen in the Release build.
//
//   TabulonGridKeysBench [small rows [large rows [screens]]]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/win/BenchClock.h"
#include "framework/rtl/StrUtils.h"
#include "framework/vcl/Win.h"
#include "grid/TabulonGrid.h"

using namespace tabulon;
using fw::UnicodeString;

namespace {

class Frame : public fw::TCustomControl {
 public:
  using fw::TCustomControl::TCustomControl;
};

struct Costs {
  double pageDown = 0, arrow = 0, wheel = 0;  // ms per screen, the median of the screens
  double farPageDown = 0;                     // Page Down with the selection far below the screen
};

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

Costs Run(int rows, int screens, int variant) {
  Frame frame(nullptr);
  frame.SetVisible(false);
  frame.SetBounds(0, 0, 1000, 700);
  auto* grid = new TTabulon(&frame);
  grid->SetParent(&frame);
  grid->SetBounds(0, 0, 960, 640);
  if (variant == 3)
    grid->SetOptions({TGridOption::goHeader, TGridOption::goGrid, TGridOption::goSelectFullRow, TGridOption::goMultiSelect,
                      TGridOption::goIndicator, TGridOption::goFooter});
  else
    grid->SetOptions({TGridOption::goHeader, TGridOption::goGrid, TGridOption::goSelectFullRow});
  for (int c = 0; c < 5; ++c) grid->Columns().Add<TTabulonTextColumn>(u"Column " + fw::IntToStr(c));
  grid->HandleNeeded();
  const double fillStart = bench::Seconds();
  grid->BeginUpdate();
  for (int r = 0; r < rows; ++r) {
    int row = grid->AddRow(1);
    for (int c = 0; c < 5; ++c) grid->GetCell(c, row)->SetAsString(u"V" + fw::IntToStr(r * 7 + c));
  }
  if (variant == 1)
    for (int r = 3; r < rows; r += 4) grid->SetRowVisible(r, false);
  grid->EndUpdate();
  if (variant == 2) grid->SortColumn(grid->Columns().GetColumn(1), true);
  std::printf("%8d rows: filled in %.0f ms\n", rows, (bench::Seconds() - fillStart) * 1000);
  fw::TBitmap bitmap;
  bitmap.SetSize(grid->ClientWidth(), grid->ClientHeight());
  HDC dc = bitmap.Canvas().Handle();
  grid->SelectRow(0);
  grid->PaintTo(dc);  // the system's glyph caches
  auto measure = [&](auto step) {
    std::vector<double> times;
    for (int i = 0; i < screens; ++i) {
      const double start = bench::Seconds();
      step();
      grid->PaintTo(dc);
      times.push_back((bench::Seconds() - start) * 1000);
    }
    return Median(times);
  };
  HWND h = grid->Handle();
  Costs costs;
  costs.pageDown = measure([&] { SendMessageW(h, WM_KEYDOWN, VK_NEXT, 0); });
  costs.arrow = measure([&] { SendMessageW(h, WM_KEYDOWN, VK_DOWN, 0); });
  costs.wheel = measure([&] { SendMessageW(h, WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(-WHEEL_DELTA)), MAKELPARAM(100, 100)); });
  // The selection near the end, the screen thumbed back to the top: Page Down brings the
  // screen to the selection.
  {
    std::vector<double> times;
    for (int i = 0; i < screens; ++i) {
      grid->SelectRow(rows - 100);
      grid->VertBar().Scroll(scTop, 0);
      const double start = bench::Seconds();
      SendMessageW(h, WM_KEYDOWN, VK_NEXT, 0);
      grid->PaintTo(dc);
      times.push_back((bench::Seconds() - start) * 1000);
    }
    costs.farPageDown = Median(times);
  }
  std::printf("%8d rows: Page Down %.2f ms, arrow %.2f ms, wheel notch %.2f ms, Page Down to a far selection %.2f ms a screen\n",
              rows, costs.pageDown, costs.arrow, costs.wheel, costs.farPageDown);
  return costs;
}

}  // namespace

int main(int argc, char** argv) {
  const int small = argc > 1 ? std::atoi(argv[1]) : 20000;
  const int large = argc > 2 ? std::atoi(argv[2]) : 1000000;
  const int screens = argc > 3 ? std::atoi(argv[3]) : 30;
  const int variant = argc > 4 ? std::atoi(argv[4]) : 0;
  const Costs a = Run(small, screens, variant);
  const Costs b = Run(large, screens, variant);
  std::printf("== %d rows / %d rows: Page Down %.2f, arrow %.2f, wheel %.2f, Page Down to a far selection %.2f"
              " (goal about 1; at most 16 ms a screen)\n",
              large, small, b.pageDown / a.pageDown, b.arrow / a.arrow, b.wheel / a.wheel, b.farPageDown / a.farPageDown);
  return 0;
}
