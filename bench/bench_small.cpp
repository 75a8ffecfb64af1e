// Imports of small pictures through the C API, played to pixels: in-process, where the
// filter's protocol and its progress dialog (made, shown, painted, destroyed for every
// import) weigh as much as the decoding (an icon, a small scan, a 320 x 200 screen
// picture); and in workers from many threads.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <thread>

#include "import_pixels.h"
#include "pcxhost.h"
#include "pictures.h"

namespace {

const bench::Bytes& File(int size) {
  static const bench::Bytes files[] = {
      bench::NoisyFile({4, 1, 16, 16}, 0.3, -1),
      bench::NoisyFile({1, 1, 33, 17}, 0.3, -1),
      bench::NoisyFile({1, 8, 320, 200}, 0.2, -1),
  };
  return files[size];
}

pcx_filter* InProcessFilter() {
  static pcx_filter* filter = [] {
    pcx_set_isolation(0);
    pcx_filter* opened = nullptr;
    pcx_filter_open(PCX_MODULE_PATH, &opened);
    return opened;
  }();
  return filter;
}

// Argument: 0 16 x 16 (4 planes), 1 33 x 17 (1 bit), 2 320 x 200 (8 bits).
void BM_SmallImport(benchmark::State& state) {
  pcx_filter* filter = InProcessFilter();
  const bench::Bytes& file = File(static_cast<int>(state.range(0)));
  for (auto _ : state)
    if (!bench::ImportToPixels(filter, file)) state.SkipWithError(pcx_last_message());
}
BENCHMARK(BM_SmallImport)->ArgName("size")->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

pcx_filter* IsolatedFilter() {
  static pcx_filter* filter = [] {
    pcx_set_isolation(1);
    pcx_filter* opened = nullptr;
    pcx_filter_open(PCX_MODULE_PATH, &opened);
    pcx_set_isolation(0);
    pcx_set_max_workers(std::max(1u, std::thread::hardware_concurrency()));
    return opened;
  }();
  return filter;
}

// The 33 x 17 picture in workers, from one thread or one a core: what the round trip
// to a worker allows when the import itself costs next to nothing.
void BM_SmallImportsFromThreads(benchmark::State& state) {
  pcx_filter* filter = IsolatedFilter();
  for (auto _ : state)
    if (!bench::ImportToPixels(filter, File(1))) state.SkipWithError(pcx_last_message());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SmallImportsFromThreads)
    ->Threads(1)
    ->Threads(static_cast<int>(std::max(1u, std::thread::hardware_concurrency())))
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
