// ReduceBand (and ReduceBand24 for 24-bit rows) over any band, with the depth, the
// divisor, the band's width and height taken from the input's last bytes. The band
// and the reduced band are sized as the picture builder sizes them: rows of the DIB
// stride and 4 spare bytes behind the last row, so a read or write past them is
// caught.
#include <vector>

#include "fuzz_input.h"
#include "picture/picture.h"

namespace {

size_t Stride(size_t bitCount, size_t width) {
  return ((bitCount * width + 31) >> 5) * 4;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in{data, size};
  static const WORD depths[] = {1, 4, 8, 24};
  WORD bitCount = depths[in.Byte() % 4];
  WORD divisor = WORD(2) << (in.Byte() % 3);
  WORD width = in.Word() % 4097;
  WORD outRows = in.Byte() % 9;
  WORD realRows = in.Byte() % 80;
  WORD outWidth = static_cast<WORD>((width + divisor - 1) / divisor);
  size_t bandStride = Stride(bitCount, width), outStride = Stride(bitCount, outWidth);
  size_t bandRows = size_t{outRows} * divisor;
  if (bandRows * bandStride > 65535) return -1;
  std::vector<BYTE> band(bandRows * bandStride + 4), reduced(outRows * outStride + 4);
  for (size_t i = 0; i < band.size() && in.size; ++i) band[i] = in.data[i % in.size];
  if (bitCount == 24)
    ReduceBand24(band.data(), divisor, WORD(bandStride), reduced.data(), outRows, outWidth,
                 WORD(outStride), width, WORD(bandRows), realRows);
  else
    ReduceBand(band.data(), divisor, WORD(bandStride), reduced.data(), outRows, outWidth,
               WORD(outStride), bitCount);
  return 0;
}
