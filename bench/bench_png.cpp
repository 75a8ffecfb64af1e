// The PNG encoder on a 4000 x 3000 raster: a dithered 256-colour picture (a palette
// PNG) and a 24-bit photograph (filtered truecolour), at the default level, on one
// thread and on every core; and on a dithered 320 x 200 picture of 256 colours, as
// a batch of small files takes it.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "png_writer.h"

namespace {

constexpr uint32_t kWidth = 4000, kHeight = 3000;

uint32_t Hash(uint32_t x, uint32_t y) {
  uint32_t v = x * 0x9E3779B1u ^ y * 0x85EBCA77u;
  v ^= v >> 15;
  return v * 0x2C1B3C6Du;
}

// Smooth gradients with noise, as a photograph; `palette` snaps it to 256 colours.
std::vector<uint8_t> Picture(bool palette) {
  std::vector<uint8_t> bits(size_t{kWidth} * kHeight * 3);
  for (uint32_t y = 0; y < kHeight; ++y)
    for (uint32_t x = 0; x < kWidth; ++x) {
      uint8_t* p = &bits[(size_t{y} * kWidth + x) * 3];
      uint32_t n = Hash(x, y) & 0x0F0F0F;
      uint32_t c[3] = {x / 16 + (n & 15), y / 12 + (n >> 8 & 15), (x + y) / 28 + (n >> 16)};
      for (int i = 0; i < 3; ++i) p[i] = static_cast<uint8_t>(palette ? c[i] & 0xE0 : c[i]);
      if (palette) p[2] &= 0xC0;
    }
  return bits;
}

// A smooth field dithered by error diffusion (Floyd and Steinberg's weights) to 256
// colours, 8 levels of red and green and 4 of blue, as a scaled-down photograph
// reduced to a palette is.
std::vector<uint8_t> Dithered(uint32_t width, uint32_t height) {
  std::vector<uint8_t> bits(size_t{width} * height * 3);
  std::vector<float> error(size_t{width + 2} * 2 * 3, 0);
  for (uint32_t y = 0; y < height; ++y) {
    float* here = &error[(y % 2) * (width + 2) * 3];
    float* below = &error[((y + 1) % 2) * (width + 2) * 3];
    std::fill(below, below + (width + 2) * 3, 0.0f);
    for (uint32_t x = 0; x < width; ++x)
      for (int i = 0; i < 3; ++i) {
        float field = 127.5f + 127.5f * std::sin(x * 0.05f * (i + 1) + y * 0.031f * (3 - i));
        float want = field + here[(x + 1) * 3 + i];
        float step = i == 2 ? 85.0f : 255.0f / 7;
        float got = std::clamp(std::round(want / step), 0.0f, 255.0f / step) * step;
        bits[(size_t{y} * width + x) * 3 + i] = static_cast<uint8_t>(got);
        float e = want - got;
        here[(x + 2) * 3 + i] += e * 7 / 16;
        below[x * 3 + i] += e * 3 / 16;
        below[(x + 1) * 3 + i] += e * 5 / 16;
        below[(x + 2) * 3 + i] += e / 16;
      }
  }
  return bits;
}

void EncodePng(benchmark::State& state, std::vector<uint8_t> bits, uint32_t width,
               uint32_t height) {
  PixelView view{bits.data(), width, height, size_t{width} * 3, 96};
  FILE* null = std::fopen("/dev/null", "wb");
  size_t bytes = 0;
  for (auto _ : state) {
    ByteSink sink(fileno(null));
    SampleFormat format = ChooseSampleFormat(view);
    WritePng(sink, view, format, {6, static_cast<unsigned>(state.range(0))});
    sink.Flush();
  }
  {
    FILE* out = std::tmpfile();
    ByteSink sink(fileno(out));
    WritePng(sink, view, ChooseSampleFormat(view), {6, 0});
    sink.Flush();
    bytes = static_cast<size_t>(lseek(fileno(out), 0, SEEK_END));
    std::fclose(out);
  }
  std::fclose(null);
  state.counters["png_bytes"] = static_cast<double>(bytes);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bits.size());
}

void BM_PngPalette(benchmark::State& state) {
  EncodePng(state, Picture(true), kWidth, kHeight);
}
void BM_PngTruecolour(benchmark::State& state) {
  EncodePng(state, Picture(false), kWidth, kHeight);
}
void BM_PngSmallDithered(benchmark::State& state) {
  EncodePng(state, Dithered(320, 200), 320, 200);
}
// 1: one thread; 0: one a core.
BENCHMARK(BM_PngPalette)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PngTruecolour)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PngSmallDithered)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
