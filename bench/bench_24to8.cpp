// The 24-to-8 colour reduction on a 4000 x 3000 picture of many colours, read from
// memory through a host I/O procedure: the whole BuildColorMap (decode pass,
// histogram, colour choice, nearest-colour map), the decode pass alone for
// comparison, the nearest-colour map at its worst, and MapRowTo8.
#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
#include <random>
#include <vector>

#include "24to8.h"
#include "pcx/pcx.h"

namespace {

constexpr WORD kWidth = 4000, kHeight = 3000;

using Bytes = std::vector<BYTE>;

void AppendRuns(const Bytes& line, Bytes& out) {
  for (size_t i = 0; i < line.size();) {
    size_t run = 1;
    while (i + run < line.size() && run < 63 && line[i + run] == line[i]) ++run;
    if (run > 1 || line[i] >= 0xC0) out.push_back(static_cast<BYTE>(0xC0 | run));
    out.push_back(line[i]);
    i += run;
  }
}

PCXHeader Header() {
  PCXHeader h{};
  h.manufacturer = 10;
  h.version = 5;
  h.encoding = 1;
  h.planeBits = 8;
  h.xMax = kWidth - 1;
  h.yMax = kHeight - 1;
  h.planes = 3;
  h.bytesPerLine = kWidth;
  return h;
}

// Kind 0: red across, green down, blue in 8 steps in every cell of the two, and noise
// in the low bits of every channel: 8192 colours occur often enough to be
// candidates, and the stream has few runs, as a photograph has. Kind 1: every byte
// random, the worst case for the histogram.
Bytes MakePictureFile(int kind) {
  Bytes f(128);
  std::mt19937 random(3);
  Bytes line(3 * kWidth);
  for (size_t y = 0; y < kHeight; ++y) {
    for (size_t x = 0; x < kWidth; ++x) {
      unsigned noise = random();
      if (kind == 1) {
        line[x] = static_cast<BYTE>(noise);
        line[kWidth + x] = static_cast<BYTE>(noise >> 8);
        line[2 * kWidth + x] = static_cast<BYTE>(noise >> 16);
        continue;
      }
      line[x] = static_cast<BYTE>(((x * 256 / kWidth) & 0xF8) | (noise & 7));
      line[kWidth + x] = static_cast<BYTE>(((y * 256 / kHeight) & 0xF8) | ((noise >> 3) & 7));
      line[2 * kWidth + x] = static_cast<BYTE>((((x / 16 + y / 12) % 8) * 32) | ((noise >> 6) & 7));
    }
    AppendRuns(line, f);
  }
  return f;
}

const Bytes* g_file = nullptr;

const Bytes& PictureFile(int kind) {
  static const Bytes files[2] = {MakePictureFile(0), MakePictureFile(1)};
  g_file = &files[kind];
  return *g_file;
}

size_t g_position = 0;

LONG MemoryHostIO(WORD, WORD op, LONG value, void* buffer) {
  const Bytes& file = *g_file;
  if (op == HIO_SEEK_SET) {
    g_position = static_cast<size_t>(value);
    return value;
  }
  if (op != HIO_READ) return -1;
  size_t n = std::min<size_t>(value, file.size() - g_position);
  std::memcpy(buffer, file.data() + g_position, n);
  g_position += n;
  return static_cast<LONG>(n);
}

struct Import {
  FilterBlock block{};
  FileSpec fileSpec{};
  Import() {
    block.header = Header();
    block.lpFileSpec = &fileSpec;
    block.useHostIO = 1;
    block.hostIO = MemoryHostIO;
    block.inPos = IN_BUF_SIZE;
    g_position = 128;
  }
};

void BM_BuildColorMap(benchmark::State& state) {
  PictureFile(static_cast<int>(state.range(0)));
  std::array<RGBQUAD, 256> table{};
  for (auto _ : state) {
    Import import;
    if (BuildColorMap(import.block, table.data()) != FILTER_OK) state.SkipWithError("failed");
    HGLOBAL map = GlobalHandle(import.block.lpColorMap);
    GlobalUnlock(map);
    GlobalFree(map);
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_BuildColorMap)->ArgName("random")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_DecodePass(benchmark::State& state) {
  PictureFile(static_cast<int>(state.range(0)));
  Bytes line(3 * kWidth);
  for (auto _ : state) {
    Import import;
    for (WORD y = 0; y < kHeight; ++y) ReadPCXLine(import.block, line.data());
    benchmark::DoNotOptimize(line.data());
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_DecodePass)->ArgName("random")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Every colour present and 235 different palette entries.
void BM_MapNearestColors(benchmark::State& state) {
  std::vector<ColorCount> list(MAX_CANDIDATES, ColorCount{0, 0});
  for (WORD i = 0; i < CHOSEN_COLORS; ++i) list[i] = {static_cast<WORD>(i * 139 % MAP_SIZE), 1};
  std::vector<DWORD> histogram(MAP_SIZE, 1);
  Bytes map(MAP_SIZE);
  for (auto _ : state) {
    MapNearestColors(list.data(), histogram.data(), map.data());
    benchmark::DoNotOptimize(map.data());
  }
  state.SetItemsProcessed(state.iterations() * MAP_SIZE);
}
BENCHMARK(BM_MapNearestColors)->Unit(benchmark::kMillisecond);

void BM_MapRowTo8(benchmark::State& state) {
  FilterBlock block{};
  block.header = Header();
  Bytes map(MAP_SIZE);
  for (size_t c = 0; c < MAP_SIZE; ++c) map[c] = static_cast<BYTE>(c % CHOSEN_COLORS);
  block.lpColorMap = map.data();
  Bytes src(3 * kWidth), dst(kWidth);
  std::mt19937 random(5);
  for (BYTE& b : src) b = static_cast<BYTE>(random());
  for (auto _ : state) {
    benchmark::DoNotOptimize(MapRowTo8(block, src.data(), dst.data()));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kWidth);
}
BENCHMARK(BM_MapRowTo8);

}  // namespace

BENCHMARK_MAIN();
