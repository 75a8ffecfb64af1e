// Metafile bytes, placeable or not, as render takes them: pcx_picture_from_metafile,
// then encoded with the render size, budget and pixel limit of fuzz_host.h's options;
// the portable rewrite of the picture must be read back and draw the same pixels.
// Nothing may stay alive.
#include "fuzz_host.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in{data, size};
  fuzz::Options options(in);
  Win16LiveCounts before = Win16GetLiveCounts();
  pcx_picture* picture = nullptr;
  fuzz::CheckStatus(pcx_picture_from_metafile(in.data, in.size, options.get(), &picture), picture);
  if (picture) fuzz::CheckRewrite(picture, options);
  pcx_picture_free(picture);
  fuzz::CheckNothingAlive(before);
  return 0;
}
