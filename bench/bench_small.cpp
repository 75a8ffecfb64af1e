// Imports of small pictures in-process through the C API, played to pixels: where the
// filter's protocol and its progress dialog (made, shown, painted, destroyed for every
// import) weigh as much as the decoding. Sizes: an icon, a small scan, a 320 x 200
// screen picture.
#include <benchmark/benchmark.h>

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
  for (auto _ : state) {
    pcx_input* input = nullptr;
    pcx_picture* picture = nullptr;
    const uint8_t* pixels = nullptr;
    size_t stride = 0;
    bool done = pcx_input_open_memory(file.data(), file.size(), nullptr, &input) == PCX_OK &&
                pcx_import(filter, input, 0, nullptr, &picture) == PCX_OK &&
                pcx_picture_rgb(picture, &pixels, &stride) == PCX_OK;
    benchmark::DoNotOptimize(pixels);
    pcx_picture_free(picture);
    pcx_input_free(input);
    if (!done) state.SkipWithError(pcx_last_message());
  }
}
BENCHMARK(BM_SmallImport)->ArgName("size")->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
