// The review grid's fill natively: an analysis of 100,000 change rows (1,000 keys of 100
// values, text data on both sides) into the registry grid's model as the review page
// fills it, without a window.
#include <benchmark/benchmark.h>

#include "app/Unit_GridviewIW.h"
#include "app/Unit_IWGlobal.h"
#include "framework/rtl/StrUtils.h"
#include "grid/TabulonGridModel.h"

using namespace altrovo;
using fw::UnicodeString;

namespace {

// Stands in for a window: a fixed 960 by 640 client area, with invalidation and scrolling left
// empty so that no painting enters the timing.
class BenchGrid : public tabulon::TTabulonGridModel {
 public:
  // Called from this constructor because horz_ and vert_ exist by now and virtual calls reach the
  // overrides below.
  BenchGrid() { WireScrollBars(); }
  int HostClientWidth() const override { return 960; }
  int HostClientHeight() const override { return 640; }
  bool HostFocused() const override { return true; }
  void HostInvalidateRect(const tabulon::TRect&) override {}
  void HostInvalidate() override {}
  void HostScrollArea(const tabulon::TRect&, int, int) override {}
  tabulon::TGridScrollBar& HorzBar() override { return horz_; }
  tabulon::TGridScrollBar& VertBar() override { return vert_; }

 private:
  tabulon::TGridScrollBar horz_{0};
  tabulon::TGridScrollBar vert_{1};
};

// Splits the rows into keys of 100 values: 250 rows give three keys with 100, 100 and 50 values,
// and zero rows give none.
TIWRegChanges MakeChanges(int rows) {
  TIWRegChanges reg;
  for (int k = 0; k * 100 < rows; ++k) {
    TIWRegChangeRecord& r = reg.emplace_back();
    r.RootKey = u"HKEY_LOCAL_MACHINE";
    r.KeyName = u"SOFTWARE\\Product\\Component" + fw::IntToStr(k);
    r.KeyChangeStatus = csUnchanged;
    for (int v = 0; v < 100 && k * 100 + v < rows; ++v) {
      TIWRegSingleValue& value = r.Values.emplace_back();
      value.ValueName = u"Value" + fw::IntToStr(v);
      // Cycles through statuses 1, 2 and 3, starting again at 1 for each key.
      value.ValueChangeStatus = static_cast<Byte>(1 + v % 3);
      for (int side = 0; side < 2; ++side) {
        value.DataType[static_cast<std::size_t>(side)] = 1;
        // The two sides always differ: value 5 holds file5.dll on side 0 and file6.dll on side 1.
        value.ValStr[static_cast<std::size_t>(side)] = u"C:\\Program Files\\Product\\file" + fw::IntToStr(v + side) + u".dll";
      }
    }
  }
  return reg;
}

void BM_ReviewFill(benchmark::State& state) {
  const TIWRegChanges reg = MakeChanges(static_cast<int>(state.range(0)));
  BenchGrid grid;
  SetupRegistryGrid(grid);
  // Data and grid setup stay outside the timed loop; later passes refill the same grid.
  for (auto _ : state) Fill2Grid(grid, reg, 0);
  // Counts values only, not their keys.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ReviewFill)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
