// A data provider component with many items and contexts in a form stream, natively:
// written alone, written against an ancestor that holds the same (or all but one of
// them), and such a descendant read over a root made like the ancestor.
#include <benchmark/benchmark.h>

#include <string>

#include "framework/rtl/Filer.h"
#include "framework/rtl/PropTables.h"
#include "framework/rtl/Streams.h"
#include "framework/rtl/SysUtils.h"
#include "utility/WexvisDataProvider.h"
#include "utility/WexvisDataProviderComponent.h"

using namespace wexvis;

namespace {

const fw::TPersistentClass kHolderClass{u"TBenchProviderHolder", &fw::kComponentClass};

void Register() {
  static const bool done = [] {
    WexvisDataProviderInit();
    WexvisRegisterProviderComponent();
    fw::RegisterStreamClassOf<fw::TComponent>(&kHolderClass, {});
    return true;
  }();
  (void)done;
}

// A root named Module holding the provider Data with items and contexts; the last
// item's ID ends in '!' and the contexts are in reverse order when changed.
TWexvisDataProviderComponent* Make(fw::TComponent& root, int items, int contexts, bool changed) {
  root.SetName(u"Module");
  auto* provider = new TWexvisDataProviderComponent(&root);
  provider->SetName(u"Data");
  for (int i = 0; i < contexts; ++i)
    provider->AddContext(u"Context" + fw::FromUtf8(std::to_string(changed ? contexts - 1 - i : i)));
  for (int i = 0; i < items; ++i) {
    auto* item = TExtensibleInterfacedPersistent::Create<TWexvisBaseDataItem>(
        static_cast<IWexvisDataItems*>(&provider->Items()));
    UnicodeString id = u"ITEM" + fw::FromUtf8(std::to_string(i));
    if (changed && i == items - 1) id += u"!";
    item->SetID(id);
    provider->Items().StoreItem(item);
  }
  return provider;
}

// range(0): items, range(1): contexts, range(2): 0 alone, 1 against an equal ancestor,
// 2 against one whose last item differs.
void BM_WriteProvider(benchmark::State& state) {
  Register();
  const int items = int(state.range(0)), contexts = int(state.range(1)), mode = int(state.range(2));
  fw::TComponent descendant(nullptr), ancestor(nullptr);
  Make(descendant, items, contexts, mode == 2);
  Make(ancestor, items, contexts, false);
  for (auto _ : state) {
    fw::TMemoryStream ms;
    fw::StreamWriteComponent(ms, &descendant, mode == 0 ? nullptr : &ancestor);
    benchmark::DoNotOptimize(ms.GetSize());
  }
}
BENCHMARK(BM_WriteProvider)->Args({10000, 0, 0})->Args({10000, 0, 1})->Args({10000, 0, 2})->Args({0, 10000, 0})
    ->Args({0, 10000, 1})->Args({0, 10000, 2})->Unit(benchmark::kMillisecond);

// A descendant whose last item differs (and whose contexts are in reverse order) read
// over a root made like the ancestor.
void BM_ReadProviderOverAncestor(benchmark::State& state) {
  Register();
  const int items = int(state.range(0)), contexts = int(state.range(1));
  fw::TComponent descendant(nullptr), ancestor(nullptr);
  Make(descendant, items, contexts, true);
  Make(ancestor, items, contexts, false);
  fw::TMemoryStream ms;
  fw::StreamWriteComponent(ms, &descendant, &ancestor);
  for (auto _ : state) {
    state.PauseTiming();
    fw::TComponent target(nullptr);
    Make(target, items, contexts, false);
    state.ResumeTiming();
    ms.SetPosition(0);
    fw::StreamReadComponent(ms, &target);
  }
}
BENCHMARK(BM_ReadProviderOverAncestor)->Args({10000, 0})->Args({0, 10000})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
