// What a PCX header asks of an import, worked out before the filter is called: the
// size of the picture it builds and the bytes it decodes, and the budget they are
// held to. Plain functions of the header, so the fuzz targets that drive the filter
// without the library hold their inputs to the same limits.
#pragma once

#include <cstdint>

#include "filter/filterblock.h"

// The size of the picture the filter will build from a header (after the two-plane
// rewrite and the reduction); 0 by 0 when the header gives none.
struct PictureSize {
  uint64_t width;
  uint64_t height;
};
PictureSize HeaderPictureSize(const PCXHeader& header, int reduce);

// The bytes the filter decodes for a picture of this header: height x planes x bytes
// per line, twice when the colour reduction runs (its histogram reads the picture
// once before the picture is built). 0 when the header gives no height.
uint64_t DecodingWork(const PCXHeader& header, int screenDepth);
// The budget of one input (every page of a DCX file): `workBudget`, or when 0 4 bytes
// for each pixel of the pixel limit.
uint64_t WorkBudget(uint64_t workBudget, uint64_t maxPixels);
constexpr uint64_t kWorkBytesPerPixel = 4;
