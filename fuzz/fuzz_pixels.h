// What the writers target shares: a picture of a size and colours taken from the
// input, a byte sink whose bytes can be read back, and a check of a PNG's pixels.
#pragma once

#include <png.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "output_file.h"
#include "page_set.h"
#include "pixels.h"
#include "png_writer.h"

namespace fuzz {

// Up to 1024 x 1024 pixels (0 wide or high too; most sides short), rows past
// `maxPixels` cut off, drawn from a table of 1 to 256 colours, or of any colours (a
// table of 0 entries), the table and the pixels taken from the body in turn; grey
// tables when asked, of levels that fit 1, 2, 4 or 8 bits.
class Picture {
 public:
  explicit Picture(Input& in, uint64_t maxPixels = kLargestPixelLimit) {
    view.width = Side(in);
    view.height = Side(in);
    if (view.width && uint64_t{view.width} * view.height > maxPixels)
      view.height = static_cast<uint32_t>(maxPixels / view.width);
    view.unitsPerInch = in.Word();
    size_t colours = in.Byte();
    int grey = in.Byte() % 5;
    view.stride = size_t{view.width} * 3 + in.Byte() % 4;
    std::vector<uint32_t> table(colours);
    for (uint32_t& c : table) c = Colour(in, grey);
    bits_.resize(view.stride * view.height);
    for (uint32_t y = 0; y < view.height; ++y) {
      uint8_t* row = bits_.data() + y * view.stride;
      for (uint32_t x = 0; x < view.width; ++x) {
        uint32_t c = table.empty() ? Colour(in, grey) : table[Next(in) % table.size()];
        row[3 * x] = static_cast<uint8_t>(c);
        row[3 * x + 1] = static_cast<uint8_t>(c >> 8);
        row[3 * x + 2] = static_cast<uint8_t>(c >> 16);
      }
    }
    view.bits = bits_.data();
  }

  PixelView view;

 private:
  // 0xRRGGBB stored as blue, green, red; a grey of `grey` (1 to 4: 1, 2, 4, 8 bits).
  uint32_t Colour(Input& in, int grey) {
    if (grey == 0) return Next(in) | Next(in) << 8 | Next(in) << 16;
    int bits = 1 << (grey - 1);
    uint32_t level = (Next(in) & ((1u << bits) - 1)) * 255 / ((1u << bits) - 1);
    return level * 0x010101u;
  }

  static uint32_t Side(Input& in) {
    uint32_t longest = 1u << (in.Byte() % 11);
    return in.Word() % (longest + 1);
  }

  // The body's bytes in turn, round and round (without a division a byte, which
  // under the fuzzing instrumentation cost as much as the writers).
  uint32_t Next(Input& in) {
    if (!in.size) return 0;
    if (next_ == in.size) next_ = 0;
    return in.data[next_++];
  }

  size_t next_ = 0;
  std::vector<uint8_t> bits_;
};

// A ByteSink over a file in memory; Bytes() flushes it and reads back what it holds.
class MemorySink {
 public:
  MemorySink() : fd_(memfd_create("fuzz-sink", 0)), sink_(fd_) {}
  ~MemorySink() { close(fd_); }
  MemorySink(const MemorySink&) = delete;
  MemorySink& operator=(const MemorySink&) = delete;

  ByteSink& sink() { return sink_; }
  std::vector<uint8_t> Bytes() {
    if (!sink_.Flush()) Fail("sink", sink_.error());
    std::vector<uint8_t> bytes(static_cast<size_t>(lseek(fd_, 0, SEEK_END)));
    if (pread(fd_, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()))
      Fail("read back", static_cast<long>(bytes.size()));
    return bytes;
  }

 private:
  int fd_;
  ByteSink sink_;
};

// Aborts unless libpng reads the PNG as the view's pixels.
inline void CheckPng(const std::vector<uint8_t>& png, const PixelView& view) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) Fail("PNG header", 0);
  image.format = PNG_FORMAT_BGR;
  std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) Fail("PNG data", 0);
  if (image.width != view.width || image.height != view.height) Fail("PNG size", image.width);
  for (uint32_t y = 0; y < view.height; ++y)
    if (std::memcmp(pixels.data() + size_t{y} * view.width * 3, view.Row(y),
                    size_t{view.width} * 3))
      Fail("PNG row", y);
}

// The PNG writer over a picture: refused when it is empty, else read back as it is.
inline void CheckPngWriter(const PixelView& view, int level) {
  MemorySink out;
  bool empty = view.width == 0 || view.height == 0;
  if (WritePng(out.sink(), view, ChooseSampleFormat(view), {level, 2}) == empty)
    Fail("PNG written", empty);
  if (!empty) CheckPng(out.Bytes(), view);
}

// A TIFF or PDF file of `pages` pictures: an empty one is refused, and the file is
// made when any page was taken. The pages hold as many pixels as one picture at
// most: three of the largest took seconds under the fuzzing instrumentation.
inline void CheckPageSet(Input& in, bool pdf, int level, int pages) {
  PageSet set(pdf, level);
  std::string error;
  uint64_t pixelsLeft = kLargestPixelLimit;
  for (int page = 0; page < pages; ++page) {
    Picture picture(in, pixelsLeft);
    pixelsLeft -= uint64_t{picture.view.width} * picture.view.height;
    bool empty = picture.view.width == 0 || picture.view.height == 0;
    if (set.AddPage(picture.view, ChooseSampleFormat(picture.view), &error) == empty)
      Fail("page", empty);
  }
  MemorySink out;
  if (set.Finish(out.sink(), &error) != (set.pages() > 0)) Fail("file", set.pages());
}

}  // namespace fuzz
