// Imports through the C API, played to pixels, in workers against in-process: one
// import of a small and of a large picture on one thread (the cost of the workers),
// many imports from as many threads as cores against one thread (how they scale),
// and a new process's first import, the worker's start included.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "import_pixels.h"
#include "pcxhost.h"
#include "pictures.h"

namespace {

using bench::ImportToPixels;

// Dithered 8-bit photographs: 320 x 200, and 4000 x 3000.
const bench::Bytes& Small() {
  static const bench::Bytes file = bench::NoisyFile({1, 8, 320, 200}, 0.2, -1);
  return file;
}

const bench::Bytes& Large() {
  static const bench::Bytes file = bench::NoisyFile({1, 8, 4000, 3000}, 0.2, -1);
  return file;
}

pcx_filter* Filter(bool isolated) {
  static pcx_filter* filters[2] = {};
  if (!filters[isolated]) {
    pcx_set_isolation(isolated);
    pcx_filter_open(PCX_MODULE_PATH, &filters[isolated]);
    pcx_set_isolation(0);
  }
  return filters[isolated];
}

// Arguments: isolated (1) or in-process (0); the large picture (1) or the small one.
void BM_Import(benchmark::State& state) {
  pcx_filter* filter = Filter(state.range(0) != 0);
  const bench::Bytes& file = state.range(1) ? Large() : Small();
  for (auto _ : state)
    if (!ImportToPixels(filter, file)) state.SkipWithError(pcx_last_message());
}
BENCHMARK(BM_Import)
    ->ArgNames({"isolated", "large"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Many small pictures and every sixteenth a large one, from 1 thread or one a core.
void BM_ImportsFromThreads(benchmark::State& state) {
  pcx_filter* filter = Filter(state.range(0) != 0);
  pcx_set_max_workers(std::max(1u, std::thread::hardware_concurrency()));
  size_t n = static_cast<size_t>(state.thread_index());
  for (auto _ : state)
    if (!ImportToPixels(filter, ++n % 16 == 0 ? Large() : Small()))
      state.SkipWithError(pcx_last_message());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ImportsFromThreads)
    ->ArgName("isolated")
    ->Arg(1)
    ->Arg(0)
    ->Threads(1)
    ->Threads(static_cast<int>(std::max(1u, std::thread::hardware_concurrency())))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A child process opens the filter and imports the small picture: with workers, the
// worker's start is in it.
void BM_FirstImportOfAProcess(benchmark::State& state) {
  const bool isolated = state.range(0) != 0;
  Small();
  for (auto _ : state) {
    pid_t child = fork();
    if (child == 0) {
      pcx_set_isolation(isolated);
      pcx_filter* filter = nullptr;
      bool done =
          pcx_filter_open(PCX_MODULE_PATH, &filter) == PCX_OK && ImportToPixels(filter, Small());
      _exit(done ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("the import failed");
  }
}
BENCHMARK(BM_FirstImportOfAProcess)
    ->ArgName("isolated")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
