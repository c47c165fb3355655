// The grid's model without a window, natively: filling rows of ten text cells inside
// BeginUpdate/EndUpdate and sorting them by a text column (the window-side figures, with
// painting and the list view beside them, come from win/TabulonGridBench under Wine).
#include <benchmark/benchmark.h>

#include "grid/TabulonGridModel.h"

using namespace tabulon;

namespace {

class BenchGrid : public TTabulonGridModel {
 public:
  BenchGrid() { WireScrollBars(); }
  int HostClientWidth() const override { return 960; }
  int HostClientHeight() const override { return 640; }
  bool HostFocused() const override { return true; }
  void HostInvalidateRect(const TRect&) override {}
  void HostInvalidate() override {}
  void HostScrollArea(const TRect&, int, int) override {}
  TGridScrollBar& HorzBar() override { return horz_; }
  TGridScrollBar& VertBar() override { return vert_; }

 private:
  TGridScrollBar horz_{0};
  TGridScrollBar vert_{1};
};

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

void Fill(BenchGrid& grid, int rows) {
  grid.BeginUpdate();
  UnicodeString text;
  for (int r = 0; r < rows; ++r) {
    int row = grid.AddRow(1);
    for (int c = 0; c < 10; ++c) {
      MakeCellText(r, c, text);
      grid.GetCell(c, row)->SetAsString(text);
    }
  }
  grid.EndUpdate();
}

void AddColumns(BenchGrid& grid) {
  for (int c = 0; c < 10; ++c) grid.Columns().Add<TTabulonTextColumn>(u"Column");
}

void BM_FillTextRows(benchmark::State& state) {
  int rows = static_cast<int>(state.range(0));
  for (auto _ : state) {
    BenchGrid grid;
    AddColumns(grid);
    Fill(grid, rows);
    benchmark::DoNotOptimize(grid.GetRowCount());
    state.PauseTiming();
    grid.ClearRows();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * rows * 10);
}
BENCHMARK(BM_FillTextRows)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SortByTextColumn(benchmark::State& state) {
  int rows = static_cast<int>(state.range(0));
  BenchGrid grid;
  AddColumns(grid);
  Fill(grid, rows);
  bool ascending = true;
  for (auto _ : state) {
    // Each pass a full sort: the other column than the last time.
    grid.SortColumn(grid.Columns().GetColumn(ascending ? 3 : 4), true);
    ascending = !ascending;
  }
}
BENCHMARK(BM_SortByTextColumn)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(4);

}  // namespace
