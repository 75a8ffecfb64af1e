// A whole import in-process, from the open to the finished metafile, of 4000 x 3000
// pictures read from memory through a host I/O procedure: 8 bits, 24 bits with and
// without colour reduction, and 4 planes of 1 bit. The module is loaded with
// LoadLibrary and driven through its exports, progress dialog and all.
//
// Besides the time, each case reports the metafile's size and the peak of the heap
// during the import beyond the metafile's own storage (the largest block made during
// the import): the working memory of the filter and of its dialog.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <testing.h>
#include <unistd.h>
#include <windows.h>
#include <winhost.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "filter/entry.h"
#include "memory_file.h"
#include "module_entries.h"

extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);
extern "C" void __libc_free(void*);

namespace {

// The process is single-threaded while it is measured.
long g_heap = 0;
const void* g_largest = nullptr;
long g_largestSize = 0;
long g_workingPeak = 0;

long Usable(void* p) {
  return p ? static_cast<long>(malloc_usable_size(p)) : 0;
}

// A block replaced (old to now, either may be null) and the heap moved by delta.
void Count(const void* old, void* now, long delta) {
  g_heap += delta;
  long size = Usable(now);
  if (old && old == g_largest) {
    g_largest = now;
    g_largestSize = size;
  } else if (now && size > g_largestSize) {
    g_largest = now;
    g_largestSize = size;
  }
  g_workingPeak = std::max(g_workingPeak, g_heap - g_largestSize);
}

}  // namespace

// Every allocation of the process is counted, the platform's and the filter's too.
extern "C" void* malloc(size_t size) {
  void* p = __libc_malloc(size);
  Count(nullptr, p, Usable(p));
  return p;
}
extern "C" void* calloc(size_t n, size_t size) {
  void* p = __libc_calloc(n, size);
  Count(nullptr, p, Usable(p));
  return p;
}
extern "C" void* realloc(void* old, size_t size) {
  long before = Usable(old);
  void* p = __libc_realloc(old, size);
  if (p || size == 0) Count(old, p, Usable(p) - before);
  return p;
}
extern "C" void free(void* p) {
  long size = Usable(p);
  Count(p, nullptr, -size);
  __libc_free(p);
}

namespace {

constexpr int kWidth = 4000;
constexpr int kHeight = 3000;

using bench::AppendRuns;
using bench::Bytes;
using bench::Find;
using bench::ModulePath;

Bytes HeaderBytes(BYTE planes, BYTE planeBits, WORD bytesPerLine) {
  PCXHeader h{};
  h.manufacturer = 10;
  h.version = 5;
  h.encoding = 1;
  h.planeBits = planeBits;
  h.xMax = kWidth - 1;
  h.yMax = kHeight - 1;
  h.hDpi = 300;
  h.vDpi = 300;
  h.planes = planes;
  h.bytesPerLine = bytesPerLine;
  for (int i = 0; i < 48; ++i) h.palette16[i] = static_cast<BYTE>(i * 5);
  Bytes out(sizeof h);
  std::memcpy(out.data(), &h, sizeof h);
  return out;
}

// A smooth picture with noise in its low bits: runs are short, as in a photograph.
BYTE Sample(int x, int y, int channel, std::mt19937& random) {
  int smooth = (x * (3 + channel) + y * (5 - channel)) / 24;
  return static_cast<BYTE>(smooth + (random() & 7));
}

enum class Kind { Bits8, Bits24, Planes4 };

Bytes MakePicture(Kind kind) {
  std::mt19937 random(11);
  const int planes = kind == Kind::Bits8 ? 1 : kind == Kind::Bits24 ? 3 : 4;
  const int planeBits = kind == Kind::Planes4 ? 1 : 8;
  const int bytesPerLine = kind == Kind::Planes4 ? kWidth / 8 : kWidth;
  Bytes file = HeaderBytes(static_cast<BYTE>(planes), static_cast<BYTE>(planeBits),
                           static_cast<WORD>(bytesPerLine));
  Bytes line(static_cast<size_t>(planes) * bytesPerLine);
  for (int y = 0; y < kHeight; ++y) {
    for (int p = 0; p < planes; ++p)
      for (int x = 0; x < bytesPerLine; ++x) line[p * bytesPerLine + x] = Sample(x, y, p, random);
    AppendRuns(line.data(), line.size(), file);
  }
  if (kind == Kind::Bits8) {
    file.push_back(12);
    for (int i = 0; i < 768; ++i) file.push_back(static_cast<BYTE>(i / 3));
  }
  return file;
}

// The host's I/O procedure over one file in memory.
const Bytes* g_file = nullptr;
LONG g_position = 0;

LONG MemoryIO(WORD, WORD op, LONG value, void* buffer) {
  const LONG size = static_cast<LONG>(g_file->size());
  switch (op) {
    case HIO_OPEN:
      g_position = 0;
      return 1;
    case HIO_READ: {
      LONG n = value < size - g_position ? value : size - g_position;
      std::memcpy(buffer, g_file->data() + g_position, static_cast<size_t>(n));
      g_position += n;
      return n;
    }
    case HIO_SEEK_SET:
      g_position = value;
      return value;
    case HIO_SEEK_END:
      g_position = size + value;
      return g_position;
  }
  return 0;
}

void BM_Import(benchmark::State& state, Kind kind, int screenDepth) {
  HINSTANCE module = LoadLibrary(ModulePath().c_str());
  if (module < 32) {
    state.SkipWithError("the filter module does not load");
    return;
  }
  auto getFilterInfo = Find<decltype(&GETFILTERINFO)>(module, "GETFILTERINFO");
  auto filterExtension = Find<decltype(&FILTEREXTENSION)>(module, "FILTEREXTENSION");
  auto importGr = Find<decltype(&IMPORTGR)>(module, "IMPORTGR");
  const Bytes file = MakePicture(kind);
  g_file = &file;
  Win16SetScreenDepth(screenDepth, 1);
  HGLOBAL block = 0;
  getFilterInfo(0, 0, &block, 0);
  filterExtension(block, FX_SETIOPROC, 0, reinterpret_cast<LPARAM>(&MemoryIO));
  FileSpec fileSpec{};
  std::strcpy(fileSpec.path, "memory.pcx");
  long working = 0;
  DWORD metafileBytes = 0;
  for (auto _ : state) {
    PictInfo pict{};
    long base = g_heap;
    g_largest = nullptr;
    g_largestSize = 0;
    g_workingPeak = base;
    WORD result = importGr(0, &fileSpec, &pict, block);
    long peak = g_workingPeak;
    if (result != 0 || !pict.hMetaFile) {
      state.SkipWithError("the import failed");
      break;
    }
    state.PauseTiming();
    working = peak - base;
    HGLOBAL bits = GetMetaFileBits(pict.hMetaFile);
    metafileBytes = GlobalSize(bits);
    GlobalFree(bits);
    state.ResumeTiming();
  }
  GlobalFree(block);
  Win16SetScreenDepth(24, 1);
  FreeLibrary(module);
  state.counters["metafile_MB"] = metafileBytes / 1e6;
  state.counters["working_peak_KB"] = working / 1e3;
  state.counters["Mpixel/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kWidth * kHeight / 1e6,
                         benchmark::Counter::kIsRate);
}

BENCHMARK_CAPTURE(BM_Import, bits8, Kind::Bits8, 24)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Import, bits24, Kind::Bits24, 24)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Import, bits24_reduced_to_8, Kind::Bits24, 8)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Import, planes4, Kind::Planes4, 24)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
