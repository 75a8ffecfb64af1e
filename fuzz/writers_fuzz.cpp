// The PNG, TIFF and PDF writers over pictures of any size and colours (fuzz_pixels.h),
// in the sample format the host would choose: a PNG must read back as its pixels;
// TIFF and PDF files take one to three pictures as their pages.
#include "fuzz_pixels.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in{data, size};
  int writer = in.Byte() % 3, level = in.Byte() % 10, pages = 1 + in.Byte() % 3;
  if (writer == 0) {
    fuzz::Picture picture(in);
    fuzz::CheckPngWriter(picture.view, level);
  } else {
    fuzz::CheckPageSet(in, writer == 2, level, pages);
  }
  return 0;
}
