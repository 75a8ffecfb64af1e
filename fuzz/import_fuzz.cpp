// A whole import through the loaded module and a host I/O procedure over the input,
// with the screen depth, the reduction, the inversion, a pixel limit and the host's
// read behaviour taken from the input's last bytes; a header the host library would
// refuse under that limit and its work budget is not imported. The import must end
// with one of the filter's result codes, a metafile only on success, and nothing left
// alive.
#include <testing.h>
#include <winhost.h>

#include <cstdlib>

#include "fuzz_filter.h"

namespace {

struct Depth {
  int bitsPerPixel, planes;
};
constexpr Depth kDepths[] = {{1, 1}, {4, 1}, {1, 4}, {8, 1}, {16, 1}, {24, 1}, {32, 1}};

bool Documented(WORD result) {
  return result == 0 || result == FILTER_NOT_MY_FILE || result == FILTER_BAD_FILE_DATA ||
         result == FILTER_ABORTED || result == FILTER_MEM_FULL || result == FILTER_MEM_FAIL;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzz::Filter filter;
  fuzz::Input in{data, size};
  Depth depth = kDepths[in.Byte() % 7];
  WORD reduceDen = WORD(1) << (in.Byte() % 4);
  bool invert = in.Byte() & 1;
  uint64_t maxPixels = fuzz::PixelLimit(in.Byte());
  fuzz::MemoryHost host(in);
  if (fuzz::HostRefuses(in, reduceDen, depth.bitsPerPixel * depth.planes, maxPixels)) return 0;
  Win16LiveCounts before = Win16GetLiveCounts();
  Win16SetScreenDepth(depth.bitsPerPixel, depth.planes);
  PictInfo pict{};
  WORD result = filter.Import(reduceDen, invert, &pict);
  if (!Documented(result) || (result != 0 && pict.hMetaFile)) fuzz::Fail("result", result);
  DeleteMetaFile(pict.hMetaFile);
  fuzz::CheckNothingAlive(before);
  return 0;
}
