// Plane packing: lines of three or four one-bit planes into rows of 4-bit pixels.
#include "pcx/pcx.h"

WORD PackPlanes(FilterBlock& block, const BYTE* line, BYTE* row, SHORT groups) {
  if (block.lpDib->biBitCount != 4) return FILTER_NOT_MY_FILE;
  const BYTE planes = block.header.planes;
  if (planes != 3 && planes != 4) return FILTER_NOT_MY_FILE;
  const WORD stride = block.header.bytesPerLine;
  const BYTE* plane0 = line;
  const BYTE* plane1 = plane0 + stride;
  const BYTE* plane2 = plane1 + stride;
  const BYTE* plane3 = plane2 + stride;
  for (SHORT g = 0; g < groups; ++g)
    PackPixelGroup(plane0[g], plane1[g], plane2[g], planes == 4 ? plane3[g] : 0, row + 4 * g);
  return FILTER_OK;
}

// Each plane's copy is shifted so that the bit of the next left pixel sits in bits
// 15..12, one bit per plane, plane 3 highest. The bit of the pixel right of it lies
// one lower in each copy and reaches bits 11..8 after a shift by 3.
void PackPixelGroup(BYTE b0, BYTE b1, BYTE b2, BYTE b3, BYTE* out) {
  WORD c0 = static_cast<WORD>(b0 << 5);
  WORD c1 = static_cast<WORD>(b1 << 6);
  WORD c2 = static_cast<WORD>(b2 << 7);
  WORD c3 = static_cast<WORD>(b3 << 8);
  for (int k = 0; k < 4; ++k) {
    WORD left = (c3 & 0x8000) | (c2 & 0x4000) | (c1 & 0x2000) | (c0 & 0x1000);
    WORD right = (c3 & 0x4000) | (c2 & 0x2000) | (c1 & 0x1000) | (c0 & 0x0800);
    out[k] = static_cast<BYTE>((left | right >> 3) >> 8);
    c0 = static_cast<WORD>(c0 << 2);
    c1 = static_cast<WORD>(c1 << 2);
    c2 = static_cast<WORD>(c2 << 2);
    c3 = static_cast<WORD>(c3 << 2);
  }
}
