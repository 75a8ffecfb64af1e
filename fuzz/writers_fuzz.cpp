// The PNG, TIFF and PDF writers over pictures of any size and colours (fuzz_pixels.h),
// in the sample format the host would choose: a PNG must read back as its pixels;
// TIFF and PDF files take one to three pictures as their pages.
#include <string>

#include "fuzz_pixels.h"
#include "page_set.h"
#include "png_writer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in{data, size};
  int writer = in.Byte() % 3, level = in.Byte() % 10, pages = 1 + in.Byte() % 3;
  fuzz::MemorySink out;
  std::string error;
  PageSet set(writer == 2, level);
  for (int page = 0; page < (writer == 0 ? 1 : pages); ++page) {
    fuzz::Picture picture(in);
    bool empty = picture.view.width == 0 || picture.view.height == 0;
    SampleFormat format = ChooseSampleFormat(picture.view);
    if (writer == 0 && WritePng(out.sink(), picture.view, format, {level, 2}) == empty)
      fuzz::Fail("PNG written", empty);
    if (writer == 0 && !empty) fuzz::CheckPng(out.Bytes(), picture.view);
    if (writer != 0 && set.AddPage(picture.view, format, &error) == empty)
      fuzz::Fail("page", empty);
  }
  if (writer != 0 && set.Finish(out.sink(), &error) != (set.pages() > 0)) fuzz::Fail("file", 0);
  return 0;
}
