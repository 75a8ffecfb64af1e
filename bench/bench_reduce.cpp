// Band reduction of a 4000-pixel-wide band of 8 rows of random pixels, for every
// depth and divisor; items are input pixels.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "picture/picture.h"

namespace {

constexpr WORD kWidth = 4000;
constexpr WORD kRows = 8;

// Rounds a row up to whole 32-bit units, in bytes. At 1 bit, 4000 pixels give 4031 >> 5 = 125
// units, or 500 bytes; 500 pixels give 531 >> 5 = 16 units, or 64 bytes.
WORD DibStride(WORD bits, WORD width) {
  return static_cast<WORD>(((bits * width + 31) >> 5) * 4);
}

void BM_ReduceBand(benchmark::State& state) {
  WORD bits = static_cast<WORD>(state.range(0));
  WORD divisor = static_cast<WORD>(state.range(1));
  WORD bandStride = DibStride(bits, kWidth);
  // Rounding up gives a partial last group of pixels its own output pixel. 4000 divides evenly by
  // 2, 4 and 8, so here the widths are exactly 2000, 1000 and 500.
  WORD outWidth = static_cast<WORD>((kWidth + divisor - 1) / divisor);
  WORD outStride = DibStride(bits, outWidth);
  WORD reducedRows = static_cast<WORD>(kRows / divisor);
  std::vector<BYTE> band(size_t{kRows} * bandStride + 4);
  // The fixed seed gives the same pixels on every run, which keeps timings comparable.
  std::mt19937 random(7);
  for (BYTE& b : band) b = static_cast<BYTE>(random());
  std::vector<BYTE> reduced(size_t{reducedRows} * outStride + 4);
  for (auto _ : state) {
    ReduceBand(band.data(), divisor, bandStride, reduced.data(), reducedRows, outWidth, outStride,
               bits);
    benchmark::DoNotOptimize(reduced.data());
    benchmark::ClobberMemory();
  }
  // 32000 input pixels a call whatever the divisor, though the output shrinks with it.
  state.SetItemsProcessed(state.iterations() * kWidth * kRows);
}
// Nine cases, each depth with each divisor; range(0) is the depth and range(1) the divisor.
BENCHMARK(BM_ReduceBand)->ArgNames({"bits", "d"})->ArgsProduct({{1, 4, 8}, {2, 4, 8}});

void BM_ReduceBand24(benchmark::State& state) {
  WORD divisor = static_cast<WORD>(state.range(0));
  // Three bytes a pixel, rounded up to a multiple of 4: 12000 for the band, and 1500 for the
  // 500-pixel output of divisor 8.
  WORD bandStride = static_cast<WORD>((3 * kWidth + 3) & ~3);
  WORD outWidth = static_cast<WORD>((kWidth + divisor - 1) / divisor);
  WORD outStride = static_cast<WORD>((3 * outWidth + 3) & ~3);
  WORD reducedRows = static_cast<WORD>(kRows / divisor);
  std::vector<BYTE> band(size_t{kRows} * bandStride + 4);
  std::mt19937 random(7);
  for (BYTE& b : band) b = static_cast<BYTE>(random());
  std::vector<BYTE> reduced(size_t{reducedRows} * outStride);
  for (auto _ : state) {
    ReduceBand24(band.data(), divisor, bandStride, reduced.data(), reducedRows, outWidth, outStride,
                 kWidth, kRows, kRows);
    benchmark::DoNotOptimize(reduced.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kRows);
}
BENCHMARK(BM_ReduceBand24)->ArgName("d")->Arg(2)->Arg(4)->Arg(8);

}  // namespace

BENCHMARK_MAIN();
