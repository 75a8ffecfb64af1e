/*
 * Predicts from a PCX header how large a picture will be and how many bytes are decoded for it,
 * and gives the budget for that work. The sides of the window are cut to signed 16 bits, and a
 * side that comes out zero or negative counts as no picture.
 */
#include "header_limits.h"

#include <limits>

namespace {

uint64_t SaturatingProduct(uint64_t a, uint64_t b) {
  // Tested by division, since the product itself could wrap around.
  if (a != 0 && b > std::numeric_limits<uint64_t>::max() / a)
    return std::numeric_limits<uint64_t>::max();
  return a * b;
}

}  // namespace

PictureSize HeaderPictureSize(const PCXHeader& header, int reduce) {
  // The filter works the window out in 16-bit arithmetic; so does this.
  SHORT width = static_cast<SHORT>(header.xMax - header.xMin + 1);
  SHORT height = static_cast<SHORT>(header.yMax - header.yMin + 1);
  // Doubling can leave the 16-bit range: 20000 rows become -25536, and the result is then 0 by 0.
  if (header.planes == 2) height = static_cast<SHORT>(height * 2);
  if (width <= 0 || height <= 0) return {0, 0};
  // Rounds up: a width of 101 reduced by 4 gives 104 / 4 = 26. `reduce` must be at least 1.
  return {(static_cast<uint64_t>(width) + reduce - 1) / reduce,
          (static_cast<uint64_t>(height) + reduce - 1) / reduce};
}

uint64_t DecodingWork(const PCXHeader& header, int screenDepth) {
  SHORT height = static_cast<SHORT>(header.yMax - header.yMin + 1);
  if (height <= 0) return 0;
  uint64_t once = uint64_t(height) * header.planes * header.bytesPerLine;
  // With 100 rows of 3 planes, 8 bits and 320 bytes each, an 8-bit screen counts 192000 bytes, a
  // 24-bit one 96000.
  const bool reduced = screenDepth <= 8 && header.planes * header.planeBits == 24;
  return reduced ? 2 * once : once;
}

uint64_t WorkBudget(uint64_t workBudget, uint64_t maxPixels) {
  if (workBudget != 0) return workBudget;
  return SaturatingProduct(maxPixels, kWorkBytesPerPixel);
}
