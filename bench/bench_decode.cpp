// Scan-line decoding of whole pictures like the workload files of compare.sh, in
// bytes of decoded lines per second; and plane packing of a 4000-pixel line.
#include <benchmark/benchmark.h>

#include <random>

#include "pcx/pcx.h"
#include "pictures.h"

namespace {

using bench::Bytes;
using bench::Kind;
using bench::kPictures;
using bench::Picture;

// The file comes from bench::File before the timed loop starts, so building the pictures is not
// measured. One iteration decodes the whole picture, line by line from the top.
void BM_ReadPCXLine(benchmark::State& state, Kind kind) {
  const Picture& p = kPictures[kind];
  const Bytes& file = bench::File(kind);
  // A decoded line holds its planes one after another: planes4 has 4 planes of 4000 / 8 = 500
  // bytes, so 2000 bytes a line.
  const size_t length = size_t{p.planes} * p.BytesPerLine();
  Bytes line(length);
  for (auto _ : state) {
    // A new import for each pass puts the shared read position back to 128 and inPos back to
    // IN_BUF_SIZE. With one import kept across passes, the second would start where the first
    // stopped reading.
    bench::MemoryImport import(file);
    for (WORD y = 0; y < p.height; ++y) ReadPCXLine(import.block, line.data());
    benchmark::DoNotOptimize(line.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * length * p.height));
  // Below 1 the runs saved space, above 1 the count bytes cost more than the runs saved. The file
  // size includes its 128-byte header.
  state.counters["coded_per_decoded"] = static_cast<double>(file.size()) / (length * p.height);
}
BENCHMARK_CAPTURE(BM_ReadPCXLine, photo8, bench::kNoisy8)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReadPCXLine, photo24, bench::kPhoto24)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReadPCXLine, dithered1, bench::kDithered1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReadPCXLine, flat8, bench::kFlat8)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReadPCXLine, planes4, bench::kPlanes4)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReadPCXLine, small8, bench::kSmall8)->Unit(benchmark::kMicrosecond);

// One line of a 4000-pixel picture of 3 or 4 planes; bytes are those of the 4-bit row.
void BM_PackPlanes(benchmark::State& state) {
  const BYTE planes = static_cast<BYTE>(state.range(0));
  constexpr WORD kWidth = 4000, kBytesPerLine = kWidth / 8;
  FilterBlock block{};
  BITMAPINFOHEADER dib{};
  dib.biBitCount = 4;
  block.lpDib = &dib;
  block.header.planes = planes;
  block.header.bytesPerLine = kBytesPerLine;
  Bytes line(size_t{planes} * kBytesPerLine);
  std::mt19937 random(4);
  for (BYTE& b : line) b = static_cast<BYTE>(random());
  // A group is 8 pixels, one byte from each plane, and becomes 4 bytes at 4 bits a pixel: 500
  // groups give a row of 2000 bytes.
  constexpr SHORT kGroups = kWidth / 8;
  Bytes row(4 * kGroups);
  for (auto _ : state) {
    PackPlanes(block, line.data(), row.data(), kGroups);
    benchmark::DoNotOptimize(row.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * row.size()));
  // Items are pixels, 4000 a call with 3 planes or 4, so the two cases compare directly.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kWidth));
}
BENCHMARK(BM_PackPlanes)->ArgName("planes")->Arg(3)->Arg(4);

}  // namespace

BENCHMARK_MAIN();
