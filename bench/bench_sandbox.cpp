// What the worker's sandbox costs an import: the same imports (read from memory
// through a host I/O procedure, then played onto a raster, as a worker does) before
// and after the process enters the sandbox. The "outside" cases run first; the first
// "inside" case enters it, for good, and reports how long entering took.
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <windows.h>
#include <winhost.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <string>

#include "filter/entry.h"
#include "module_entries.h"
#include "pictures.h"
#include "sandbox.h"

namespace {

using bench::Find;
using bench::ModulePath;

// The module, loaded once: inside the sandbox nothing more can be loaded.
struct Module {
  HINSTANCE instance = LoadLibrary(ModulePath().c_str());
  decltype(&GETFILTERINFO) getFilterInfo =
      Find<decltype(&GETFILTERINFO)>(instance, "GETFILTERINFO");
  decltype(&FILTEREXTENSION) filterExtension =
      Find<decltype(&FILTEREXTENSION)>(instance, "FILTEREXTENSION");
  decltype(&IMPORTGR) importGr = Find<decltype(&IMPORTGR)>(instance, "IMPORTGR");
};

const Module& TheModule() {
  static const Module module;
  return module;
}

// Microseconds that entering took, or -1 when it failed.
double EnterOnce() {
  static const double micros = [] {
    std::string error;
    auto start = std::chrono::steady_clock::now();
    bool entered = worker::EnterSandbox({}, &error);
    auto end = std::chrono::steady_clock::now();
    return entered ? std::chrono::duration<double, std::micro>(end - start).count() : -1.0;
  }();
  return micros;
}

void BM_ImportAndPlay(benchmark::State& state, bench::Kind kind, bool inside) {
  const Module& module = TheModule();
  if (module.instance < 32) {
    state.SkipWithError("the filter module does not load");
    return;
  }
  const bench::Bytes& file = bench::File(kind);
  if (inside) {
    double micros = EnterOnce();
    if (micros < 0) {
      state.SkipWithError("the sandbox cannot be entered");
      return;
    }
    state.counters["entry_us"] = micros;
    worker::SetMemoryBudget(uint64_t{1} << 30);
  }
  bench::g_file = &file;
  HGLOBAL block = 0;
  module.getFilterInfo(0, 0, &block, 0);
  module.filterExtension(block, FX_SETIOPROC, 0, reinterpret_cast<LPARAM>(&bench::MemoryHostIO));
  FileSpec fileSpec{};
  std::strcpy(fileSpec.path, "memory.pcx");
  for (auto _ : state) {
    PictInfo pict{};
    if (module.importGr(0, &fileSpec, &pict, block) != 0 || !pict.hMetaFile) {
      state.SkipWithError("the import failed");
      break;
    }
    HDC surface = Win16CreateSurfaceDC(pict.bounds.right, pict.bounds.bottom);
    PlayMetaFile(surface, pict.hMetaFile);
    DeleteDC(surface);
    DeleteMetaFile(pict.hMetaFile);
  }
  GlobalFree(block);
  if (inside) state.counters["refused"] = worker::TakeRefusedCall().empty() ? 0 : 1;
}

}  // namespace

BENCHMARK_CAPTURE(BM_ImportAndPlay, outside_320x200, bench::kSmall8, false)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ImportAndPlay, outside_4000x3000_24bit, bench::kPhoto24, false)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ImportAndPlay, inside_320x200, bench::kSmall8, true)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ImportAndPlay, inside_4000x3000_24bit, bench::kPhoto24, true)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
