// A whole import in-process: the filter module loaded as a host loads it, the
// protocol from GETFILTERINFO to IMPORTGR, the picture read from memory through a
// host I/O procedure and recorded into a memory metafile; items are pixels.
#include <benchmark/benchmark.h>
#include <testing.h>

#include <cstdio>

#include "filter/entry.h"
#include "pictures.h"

namespace {

using bench::Kind;

template <typename F>
F FindExport(HINSTANCE instance, LPCSTR name) {
  return reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(instance, name)));
}

struct Module {
  HINSTANCE instance = LoadLibrary(PCX_MODULE_PATH);
  decltype(&GETFILTERINFO) getFilterInfo =
      FindExport<decltype(&GETFILTERINFO)>(instance, "GETFILTERINFO");
  decltype(&FILTEREXTENSION) filterExtension =
      FindExport<decltype(&FILTEREXTENSION)>(instance, "FILTEREXTENSION");
  decltype(&IMPORTGR) importGr = FindExport<decltype(&IMPORTGR)>(instance, "IMPORTGR");
  bool ready() const { return instance >= 32 && getFilterInfo && filterExtension && importGr; }
};

// The result of IMPORTGR; the metafile is deleted.
WORD ImportOnce(const Module& module, const bench::Bytes& file) {
  HGLOBAL block = 0;
  if (module.getFilterInfo(0, 0, &block, 0) != FILTER_OK) return FILTER_MEM_FULL;
  module.filterExtension(block, FX_SETIOPROC, 0, reinterpret_cast<LPARAM>(&bench::MemoryHostIO));
  FileSpec spec{};
  std::snprintf(spec.path, sizeof spec.path, "memory");
  PictInfo pict{};
  bench::g_file = &file;
  WORD result = module.importGr(0, &spec, &pict, block);
  if (pict.hMetaFile) DeleteMetaFile(pict.hMetaFile);
  GlobalFree(block);
  return result;
}

void BM_Import(benchmark::State& state, Kind kind, int screenDepth) {
  static const Module module;
  if (!module.ready()) {
    state.SkipWithError("the filter module did not load");
    return;
  }
  const bench::Picture& p = bench::kPictures[kind];
  const bench::Bytes& file = bench::File(kind);
  Win16SetScreenDepth(screenDepth, 1);
  for (auto _ : state) {
    if (ImportOnce(module, file) != FILTER_OK) {
      state.SkipWithError("the import failed");
      break;
    }
  }
  Win16SetScreenDepth(24, 1);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * p.width * p.height);
}
BENCHMARK_CAPTURE(BM_Import, photo8, bench::kNoisy8, 24)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Import, photo24, bench::kPhoto24, 24)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Import, photo24_screen8, bench::kPhoto24, 8)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Import, dithered1, bench::kDithered1, 24)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Import, flat8, bench::kFlat8, 24)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Import, planes4, bench::kPlanes4, 24)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
