// SetMetaFileBits and PlayMetaFile over any bytes, onto a surface whose size and
// play budget (0 to 15 times its area, 0 none) come from the input's last bytes;
// nothing may be left alive afterwards.
#include <testing.h>
#include <winhost.h>

#include <cstdlib>

#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in{data, size};
  int width = 1 + in.Byte() % 64, height = 1 + in.Byte() % 64;
  Win16SetPlayBudget(in.Byte() % 16);
  Win16LiveCounts before = Win16GetLiveCounts();
  HGLOBAL bits = GlobalAlloc(GMEM_MOVEABLE, in.size ? in.size : 1);
  std::memcpy(GlobalLock(bits), in.data, in.size);
  GlobalUnlock(bits);
  HMETAFILE metafile = SetMetaFileBits(bits);
  if (!metafile) GlobalFree(bits);
  HDC dc = Win16CreateSurfaceDC(width, height);
  PlayMetaFile(dc, metafile);
  DeleteMetaFile(metafile);
  DeleteDC(dc);
  fuzz::CheckNothingAlive(before);
  return 0;
}
