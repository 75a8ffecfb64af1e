// The image writers: the sample format chosen for a raster, PNG files read back by
// libpng, multi-page TIFF files read back by libtiff, PDF files drawn by poppler.
#include <gtest/gtest.h>
#include <png.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "pdf_writer.h"
#include "png_writer.h"
#include "support/interop.h"
#include "tiff_writer.h"

namespace {

// A raster as the player gives it: BGR rows, each padded to a stride.
struct Raster {
  // `stride` must be declared before `bits`: members are initialised in the order they are
  // declared, and the size of `bits` is computed from `stride`.
  uint32_t width = 0, height = 0;
  size_t stride = 0;
  // Zero stands for an unknown resolution: the PNG test then expects no pHYs chunk, and PagePoints
  // gives one point a pixel.
  uint32_t unitsPerInch = 0;
  std::vector<uint8_t> bits;

  // The stride is three bytes a pixel rounded up to a multiple of four: 61 pixels take 183 bytes
  // and a stride of 184, so each row ends in one byte of padding. All bytes start as 0xEE, and Set
  // never touches the padding.
  Raster(uint32_t w, uint32_t h, uint32_t upi = 96)
      : width(w), height(h), stride((w * 3 + 3) & ~3u), unitsPerInch(upi), bits(stride * h, 0xEE) {}
  // Takes 0xRRGGBB and stores blue first. The last store keeps only the low eight bits of what is
  // left, so a colour function may return a full 32-bit value such as Noise: its top byte is
  // dropped.
  void Set(uint32_t x, uint32_t y, uint32_t rgb) {
    uint8_t* p = &bits[y * stride + 3 * x];
    p[0] = rgb & 0xFF;
    p[1] = rgb >> 8 & 0xFF;
    p[2] = rgb >> 16;
  }
  // Returns 0xRRGGBB with the top byte zero, so that it can be compared directly with a value put
  // together from a reader's three samples.
  uint32_t Get(uint32_t x, uint32_t y) const {
    const uint8_t* p = &bits[y * stride + 3 * x];
    return p[0] | p[1] << 8 | p[2] << 16;
  }
  // The view is built from the address of `bits`, so the raster has to outlive it and must not be
  // resized meanwhile.
  PixelView view() const { return {bits.data(), width, height, stride, unitsPerInch}; }
};

// A picture of `width` x `height` whose pixel (x, y) is colour(x, y); the bytes of
// padding keep their filler, so a writer that reads them shows.
Raster Make(uint32_t width, uint32_t height,
            const std::function<uint32_t(uint32_t, uint32_t)>& colour, uint32_t upi = 96) {
  Raster r(width, height, upi);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) r.Set(x, y, colour(x, y));
  return r;
}

// Copies one level to all three channels: 85 becomes 0x555555. The level must not exceed 255, or
// it carries into the next channel.
uint32_t Grey(uint32_t level) {
  return level * 0x010101;
}

// A scrambled value of a position, for pictures that do not compress.
uint32_t Noise(uint32_t x, uint32_t y) {
  // Unsigned arithmetic wraps, so the value depends on the position alone and each run of the
  // tests sees the same pictures. All 32 bits may be set; callers mask them or leave that to
  // Raster::Set.
  uint32_t v = x * 0x9E3779B1u ^ y * 0x85EBCA77u;
  v ^= v >> 15;
  return v * 0x2C1B3C6Du;
}

// A raster with the format ChooseSampleFormat must pick for it. `bits` is the size of one sample,
// and `pngColourType` is the number in the PNG header: 0 for grey, 2 for truecolour, 3 for a
// palette.
struct Kind {
  const char* name;
  Raster raster;
  SampleKind kind;
  int bits;
  int pngColourType;
};

// The picture kinds an import plays: one-bit pages (black on white, and inverted),
// four-bit and eight-bit palettes, grey scans, 24-bit photographs, and the sizes a
// reduction leaves (odd widths, one row, one pixel).
std::vector<Kind> Kinds() {
  std::vector<Kind> kinds;
  auto add = [&](const char* name, Raster r, SampleKind kind, int bits, int colourType) {
    kinds.push_back({name, std::move(r), kind, bits, colourType});
  };
  // The width of 61 is no multiple of eight, so a packed row ends in a partly used byte: seven
  // full bytes and five bits more.
  add("1 bit, black on white",
      Make(61, 13, [](uint32_t x, uint32_t y) { return (x * y) % 7 == 0 ? 0 : 0xFFFFFF; }),
      SampleKind::Grey, 1, 0);
  add("1 bit, inverted",
      Make(61, 13, [](uint32_t x, uint32_t y) { return (x * y) % 7 == 0 ? 0xFFFFFF : 0; }),
      SampleKind::Grey, 1, 0);
  // A single colour still gets 1-bit grey here, because white is one of the two levels that format
  // can express. The one-pixel 0x808080 picture below is not so lucky and needs a palette.
  add("1 bit, all white", Make(9, 3, [](uint32_t, uint32_t) { return 0xFFFFFF; }), SampleKind::Grey,
      1, 0);
  add("two colours, not grey",
      Make(17, 5, [](uint32_t x, uint32_t) { return x % 3 ? 0x0000A8 : 0xFCFC54; }),
      SampleKind::Palette, 1, 3);
  // The levels are 0, 85, 170 and 255, exactly those that 2-bit grey can express, so no palette is
  // needed.
  add("4 grey levels", Make(23, 7, [](uint32_t x, uint32_t y) { return Grey(85 * ((x + y) % 4)); }),
      SampleKind::Grey, 2, 0);
  // One bit tells only two colours apart, so a third forces two bits, although one of the four
  // palette places stays free.
  add("3 colours",
      Make(10, 4,
           [](uint32_t x, uint32_t) {
             return std::array<uint32_t, 3>{0xFF0000, 0x00FF00, 0x123456}[x % 3];
           }),
      SampleKind::Palette, 2, 3);
  add("4 bits, 16 colours",
      Make(33, 17,
           [](uint32_t x, uint32_t y) {
             // Red follows the sum and blue the product of the coordinates, in steps of 0x55:
             // pixel (1,3) has sum 4 and product 3 and becomes 0x0000FF. More than four colours
             // arise, so two bits do not suffice.
             return 0x550000 * ((x + y) % 4) + 0x000055 * ((x * y) % 4);
           }),
      SampleKind::Palette, 4, 3);
  // Multiples of 17 from 0 to 255 are the sixteen levels of 4-bit grey.
  add("16 grey levels", Make(40, 9, [](uint32_t x, uint32_t) { return Grey(17 * (x % 16)); }),
      SampleKind::Grey, 4, 0);
  // The colour is a function of a number from 0 to 255, so there are at most 256 colours and a
  // palette always holds them. Only 255 goes past 24 bits, where the mask turns 0x10100FD into
  // 0x0100FD.
  add("8 bits, 256 colours",
      Make(64, 48,
           [](uint32_t x, uint32_t y) { return (Noise(x, y) % 256) * 0x010203 & 0xFFFFFF; }),
      SampleKind::Palette, 8, 3);
  add("256 grey levels", Make(256, 5, [](uint32_t x, uint32_t) { return Grey(x); }),
      SampleKind::Grey, 8, 0);
  // The levels 3, 43, 83, 123 and 163 are not multiples of 17, so 4-bit grey would change them. A
  // palette of five entries keeps them exact at half the size of 8-bit grey.
  add("5 greys off the 4-bit levels",
      Make(31, 3, [](uint32_t x, uint32_t) { return Grey(40 * (x % 5) + 3); }), SampleKind::Palette,
      4, 3);
  // The levels run from 0 to 240 in steps of 15. Seventeen are one too many for a 4-bit palette,
  // so a sample takes eight bits either way and grey does it without a palette.
  add("17 grey levels", Make(34, 2, [](uint32_t x, uint32_t) { return Grey(15 * (x % 17)); }),
      SampleKind::Grey, 8, 0);
  // Just one colour too many for a palette: in row 1, x from 0 to 255 gives 256 colours, and x =
  // 256 gives 0x1000100, masked to 0x000100, which none of the others equals. The black of the
  // other rows is the colour of x = 0.
  add("24 bits, 257 colours",
      Make(257, 3, [](uint32_t x, uint32_t y) { return y == 1 ? 0x010001 * x & 0xFFFFFF : 0; }),
      SampleKind::Truecolour, 8, 2);
  add("24 bits, photograph",
      Make(101, 37,
           [](uint32_t x, uint32_t y) {
             return (x * 2 + y * 0x0300 + (Noise(x, y) & 0x0F0F0F)) & 0xFFFFFF;
           }),
      SampleKind::Truecolour, 8, 2);
  // One colour off the packed grey levels: a palette of one entry beats 8-bit grey.
  add("reduced to one pixel", Make(1, 1, [](uint32_t, uint32_t) { return 0x808080; }),
      SampleKind::Palette, 1, 3);
  add("reduced to one row of 77 colours",
      Make(77, 1, [](uint32_t x, uint32_t) { return Noise(x, 0) & 0xFFFFFF; }), SampleKind::Palette,
      8, 3);
  // With 301 pixels of noise the row has room for more than 256 colours, which is what rules out a
  // palette; the 77 pixels of the row above never could.
  add("reduced to one row of 24 bits",
      Make(301, 1, [](uint32_t x, uint32_t) { return Noise(x, 0) & 0xFFFFFF; }),
      SampleKind::Truecolour, 8, 2);
  return kinds;
}

// What a writer writes to a byte sink, read back.
std::vector<uint8_t> Written(const std::function<bool(ByteSink&)>& write, bool* ok = nullptr) {
  FILE* file = std::tmpfile();
  bool result;
  {
    // The sink lives in its own block, so that it is flushed and gone before the file is measured
    // and read.
    ByteSink sink(fileno(file));
    result = write(sink);
    EXPECT_TRUE(sink.Flush());
  }
  if (ok)
    *ok = result;
  else
    EXPECT_TRUE(result);
  // The data went through the descriptor and not through the FILE's buffer, so the end of the
  // descriptor is the size. pread takes its own offset and needs no seek back.
  std::vector<uint8_t> bytes(static_cast<size_t>(lseek(fileno(file), 0, SEEK_END)));
  EXPECT_EQ(pread(fileno(file), bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  // Closing a tmpfile also deletes it.
  std::fclose(file);
  return bytes;
}

std::vector<uint8_t> Png(const Raster& r, const PngOptions& options = {}) {
  return Written([&](ByteSink& sink) {
    return WritePng(sink, r.view(), ChooseSampleFormat(r.view()), options);
  });
}

// The first byte is widened before the shift because a plain int would overflow when it is 0x80 or
// more; the other three fit in an int.
uint32_t Big32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | p[1] << 16 | p[2] << 8 | p[3];
}

// "" when libpng reads the file back as the raster's pixels.
std::string PngDifference(const std::vector<uint8_t>& file, const Raster& want) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, file.data(), file.size()))
    return std::string("libpng: ") + image.message;
  // Set after the header is read, since that call fills in the file's own format, and before
  // PNG_IMAGE_SIZE, which depends on it. libpng then converts every kind, palette or grey, to
  // three bytes a pixel.
  image.format = PNG_FORMAT_BGR;
  std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
  // A row stride of 0 asks for rows without padding, which is why the index below is (y * width +
  // x) * 3 and does not use the raster's stride.
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr))
    return std::string("libpng: ") + image.message;
  // The sizes must agree before the loop, which walks `pixels` by the wanted width and height.
  if (image.width != want.width || image.height != want.height) return "another size";
  for (uint32_t y = 0; y < want.height; ++y)
    for (uint32_t x = 0; x < want.width; ++x) {
      const uint8_t* p = &pixels[(y * want.width + x) * 3];
      uint32_t got = p[0] | p[1] << 8 | p[2] << 16;
      if (got != want.Get(x, y)) {
        char text[96];
        std::snprintf(text, sizeof text, "(%u,%u) got %06X want %06X", x, y, got, want.Get(x, y));
        return text;
      }
    }
  return "";
}

// The first chunk of `type`, its data; empty when there is none.
std::vector<uint8_t> Chunk(const std::vector<uint8_t>& file, const char* type) {
  // The first chunk follows the 8-byte signature. Around its data a chunk has 12 bytes: length,
  // type and checksum, four each. IHDR at 8 holds 13 bytes, so the next chunk starts at 8 + 12 +
  // 13 = 33.
  for (size_t at = 8; at + 12 <= file.size();) {
    uint32_t size = Big32(&file[at]);
    if (std::memcmp(&file[at + 4], type, 4) == 0)
      return {file.begin() + at + 8, file.begin() + at + 8 + size};
    at += 12 + size;
  }
  return {};
}

TEST(SampleFormat, EachKindGetsItsSmallestFaithfulFormat) {
  for (const Kind& k : Kinds()) {
    SCOPED_TRACE(k.name);
    SampleFormat f = ChooseSampleFormat(k.raster.view());
    EXPECT_EQ(f.kind, k.kind);
    EXPECT_EQ(f.bits, k.bits);
    if (f.kind == SampleKind::Palette) {
      EXPECT_LE(f.palette.size(), 1u << f.bits);
      // The palette must be too large for the next smaller sample size: more than 16 entries at 8
      // bits, more than 4 at 4 bits, more than 2 at 2 bits. At 1 bit there is no smaller size, so
      // a single entry will do.
      EXPECT_GT(f.palette.size(), f.bits == 1 ? 0u : 1u << f.bits / 2);
    }
  }
}

TEST(Png, EveryKindReadsBackAsTheRasterInItsFormat) {
  for (const Kind& k : Kinds()) {
    SCOPED_TRACE(k.name);
    std::vector<uint8_t> file = Png(k.raster);
    std::vector<uint8_t> ihdr = Chunk(file, "IHDR");
    ASSERT_EQ(ihdr.size(), 13u);
    // IHDR starts with two 4-byte sizes, so byte 8 is the bit depth and byte 9 the colour type.
    EXPECT_EQ(ihdr[8], k.bits);
    EXPECT_EQ(ihdr[9], k.pngColourType);
    EXPECT_EQ(Chunk(file, "PLTE").empty(), k.pngColourType != 3);
    EXPECT_EQ(PngDifference(file, k.raster), "");
  }
}

TEST(Png, ResolutionGoesToPhysWhenKnown) {
  struct Case {
    // pHYs counts pixels per metre, so the value is upi / 0.0254 rounded to the nearest: 96 gives
    // 3779.5 and so 3780, while 1 gives 39.4 and so 39.
    uint32_t upi;
    uint32_t perMetre;  // 0: no chunk
  } cases[] = {{96, 3780}, {300, 11811}, {72, 2835}, {1, 39}, {0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.upi);
    std::vector<uint8_t> phys = Chunk(Png(Make(3, 2, Noise, c.upi)), "pHYs");
    if (c.perMetre == 0) {
      EXPECT_TRUE(phys.empty());
      continue;
    }
    ASSERT_EQ(phys.size(), 9u);
    EXPECT_EQ(Big32(&phys[0]), c.perMetre);
    EXPECT_EQ(Big32(&phys[4]), c.perMetre);
    // Unit 1 means the metre; 0 would give only the shape of a pixel and no resolution.
    EXPECT_EQ(phys[8], 1);
  }
}

// Pictures of many stripes: the joined stream must decode, whatever the number of
// threads and the level, and the threads must not change a byte.
TEST(Png, StripesJoinIntoOneStreamAtEveryLevelAndThreadCount) {
  Raster photo = Make(1500, 700, [](uint32_t x, uint32_t y) {
    return (x + 3 * y + (Noise(x, y) & 0x070707)) & 0xFFFFFF;
  });
  // Grey levels from 1 to 200, far too many for 4-bit samples.
  Raster palette =
      Make(2100, 600, [](uint32_t x, uint32_t y) { return Grey(Noise(x, y) % 200 + 1); });
  // A drawing compresses well enough to go to libdeflate whole.
  Raster drawing =
      Make(2000, 900, [](uint32_t x, uint32_t y) { return (x / 300 + y / 200) % 3 * 0x405060; });
  for (const Raster* r : {&photo, &palette, &drawing}) {
    // The options are the level, then the number of threads. The file made by one thread is the
    // reference that the file made by five must equal byte for byte.
    std::vector<uint8_t> one = Png(*r, {6, 1});
    EXPECT_EQ(PngDifference(one, *r), "");
    EXPECT_EQ(Png(*r, {6, 5}), one);
    for (int level : {0, 1, 9}) {
      SCOPED_TRACE(level);
      EXPECT_EQ(PngDifference(Png(*r, {level, 3}), *r), "");
    }
  }
}

// Truecolour pictures of many stripes whose middle rows, which decide how the stripes
// are compressed, are noise: what lies beside the noise must still shrink, whether
// it is flat (runs) or a repeated texture (matches of strings).
TEST(Png, WhatLiesBesideANoisyMiddleStillShrinks) {
  const uint32_t width = 2000, height = 1000;
  // 200 of the 1000 rows, placed around the middle one.
  auto noisyRows = [](uint32_t y) { return y >= 400 && y < 600; };
  struct Case {
    const char* name;
    std::function<uint32_t(uint32_t, uint32_t)> colour;
    size_t noiseBytes;  // the bytes of noise in the picture, which do not shrink
  } cases[] = {
      {"flat margins above and below",
       [&](uint32_t x, uint32_t y) { return noisyRows(y) ? Noise(x, y) & 0xFFFFFF : 0xF0E0D0; },
       size_t{width} * 200 * 3},
      {"a texture of noise tiles beside noise",
       [&](uint32_t x, uint32_t y) {
         // The tile is 48 pixels wide, so beside the noise a row repeats every 144 bytes, near
         // enough for string matches though no two neighbouring pixels need be equal.
         return x < width / 2 || noisyRows(y) ? Noise(x, y) & 0xFFFFFF : Noise(x % 48, y % 32);
       },
       size_t{width} / 2 * height * 3 + size_t{width} / 2 * 200 * 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Raster r = Make(width, height, c.colour);
    std::vector<uint8_t> file = Png(r, {6, 4});
    EXPECT_EQ(PngDifference(file, r), "");
    // The file may exceed the noise by 5%. For the flat margins that is 1,260,000 bytes and for
    // the texture 3,780,000, against 6,000,000 bytes of raw pixels, so a writer that gives up on
    // the rest of the picture fails.
    EXPECT_LT(file.size(), c.noiseBytes * 105 / 100);
  }
}

TEST(Png, AnEmptyPictureIsRefused) {
  Raster empty(0, 0);
  // Starts as true, so that the check below shows that the writer itself returned false.
  bool ok = true;
  Written([&](ByteSink& sink) { return WritePng(sink, empty.view(), SampleFormat{}, {}); }, &ok);
  EXPECT_FALSE(ok);
}

// ---- TIFF -----------------------------------------------------------------------

struct TiffPage {
  uint16_t compression = 0, photometric = 0, bits = 0;
  // Stays 0 when the file has no resolution tag, because TIFFGetField leaves its argument alone
  // then.
  float xResolution = 0;
  std::string difference;
};

// Every page of a TIFF file read by libtiff, compared with `want`.
std::vector<TiffPage> ReadTiff(const std::vector<uint8_t>& file,
                               const std::vector<const Raster*>& want) {
  interop::ScratchDir dir;
  interop::WriteBytes(dir / "x.tif", file);
  std::vector<TiffPage> pages;
  TIFF* tiff = TIFFOpen((dir / "x.tif").c_str(), "r");
  // A file libtiff cannot open yields no pages, so callers assert the number of pages before they
  // index the result.
  if (!tiff) return pages;
  do {
    TiffPage page;
    uint32_t w = 0, h = 0;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetField(tiff, TIFFTAG_COMPRESSION, &page.compression);
    TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &page.photometric);
    TIFFGetField(tiff, TIFFTAG_BITSPERSAMPLE, &page.bits);
    TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &page.xResolution);
    std::vector<uint32_t> rgba(static_cast<size_t>(w) * h);
    // Pages are matched with `want` by position. A page beyond the end of `want` has no raster and
    // is reported as a difference, not skipped.
    const Raster* r = pages.size() < want.size() ? want[pages.size()] : nullptr;
    if (!r || w != r->width || h != r->height) {
      page.difference = "another size";
    } else if (!TIFFReadRGBAImageOriented(tiff, w, h, rgba.data(), ORIENTATION_TOPLEFT, 0)) {
      page.difference = "unreadable";
    } else {
      // libtiff is asked for the top row first, so index i is column i % w of row i / w. The loop
      // ends at the first pixel that differs.
      for (uint32_t i = 0; i < rgba.size() && page.difference.empty(); ++i) {
        uint32_t got = TIFFGetR(rgba[i]) << 16 | TIFFGetG(rgba[i]) << 8 | TIFFGetB(rgba[i]);
        if (got != r->Get(i % w, i / w))
          page.difference = "pixel " + std::to_string(i % w) + "," + std::to_string(i / w);
      }
    }
    pages.push_back(page);
  } while (TIFFReadDirectory(tiff));
  TIFFClose(tiff);
  return pages;
}

TEST(Tiff, PagesReadBackOneByOneWithTheirCompressionAndResolution) {
  // Black and white only, so it should go to fax coding. At one bit a pixel it takes 216 bytes a
  // row, 64,800 in all, so the size limit at the end of the test holds only if the coding really
  // shrinks it.
  Raster fax = Make(
      1728, 300, [](uint32_t x, uint32_t y) { return (x / 40 + y / 30) % 5 == 0 ? 0 : 0xFFFFFF; },
      204);
  // The product can pass 24 bits, but Set drops the excess and the colour still follows from one
  // of 256 numbers, so a palette fits.
  Raster eight = Make(
      64, 48, [](uint32_t x, uint32_t y) { return (Noise(x, y) % 256) * 0x030201; }, 150);
  Raster photo = Make(
      101, 37, [](uint32_t x, uint32_t y) { return Noise(x, y) & 0xFFFFFF; }, 72);
  // Fifty grey levels from 0 to 245, too many for 4 bits, and an unknown resolution, which must
  // read back as 0.
  Raster grey = Make(
      50, 20, [](uint32_t x, uint32_t) { return Grey(5 * x); }, 0);
  std::vector<const Raster*> rasters = {&fax, &eight, &photo, &grey};
  TiffWriter writer;
  for (const Raster* r : rasters) {
    std::string error;
    EXPECT_TRUE(writer.AddPage(r->view(), ChooseSampleFormat(r->view()), &error)) << error;
  }
  EXPECT_EQ(writer.pages(), 4);
  std::vector<uint8_t> file = Written([&](ByteSink& sink) {
    std::string error;
    return writer.Finish(sink, &error);
  });
  std::vector<TiffPage> pages = ReadTiff(file, rasters);
  // An assertion, since the loop below indexes `want`, which has four entries.
  ASSERT_EQ(pages.size(), 4u);
  const struct {
    uint16_t compression, photometric, bits;
    float resolution;
  } want[] = {{COMPRESSION_CCITTFAX4, PHOTOMETRIC_MINISWHITE, 1, 204},
              {COMPRESSION_ADOBE_DEFLATE, PHOTOMETRIC_PALETTE, 8, 150},
              {COMPRESSION_ADOBE_DEFLATE, PHOTOMETRIC_RGB, 8, 72},
              {COMPRESSION_ADOBE_DEFLATE, PHOTOMETRIC_MINISBLACK, 8, 0}};
  for (size_t i = 0; i < pages.size(); ++i) {
    SCOPED_TRACE("page " + std::to_string(i + 1));
    EXPECT_EQ(pages[i].difference, "");
    EXPECT_EQ(pages[i].compression, want[i].compression);
    EXPECT_EQ(pages[i].photometric, want[i].photometric);
    EXPECT_EQ(pages[i].bits, want[i].bits);
    EXPECT_EQ(pages[i].xResolution, want[i].resolution);
  }
  // A fax page of ruled blocks codes to a few kilobytes.
  EXPECT_LT(file.size(), 20000u);
}

TEST(Tiff, EveryKindReadsBack) {
  for (const Kind& k : Kinds()) {
    SCOPED_TRACE(k.name);
    TiffWriter writer;
    std::string error;
    ASSERT_TRUE(writer.AddPage(k.raster.view(), ChooseSampleFormat(k.raster.view()), &error))
        << error;
    std::vector<uint8_t> file =
        Written([&](ByteSink& sink) { return writer.Finish(sink, &error); });
    std::vector<TiffPage> pages = ReadTiff(file, {&k.raster});
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].difference, "");
    EXPECT_EQ(pages[0].bits, k.bits);
  }
}

TEST(Tiff, AWriterWithNoPageWritesNothing) {
  TiffWriter writer;
  // One side of zero is enough to make a picture empty, even with three rows.
  Raster empty(0, 3);
  std::string error;
  EXPECT_FALSE(writer.AddPage(empty.view(), SampleFormat{}, &error));
  EXPECT_EQ(error, "the picture is empty");
  bool ok = true;
  // The refused page must not count: Finish then returns false and leaves the sink without a byte.
  EXPECT_TRUE(Written([&](ByteSink& sink) { return writer.Finish(sink, &error); }, &ok).empty());
  EXPECT_FALSE(ok);
}

// ---- PDF ------------------------------------------------------------------------

std::string Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return std::to_string(n);
}

// Poppler draws an image of about its own size with bilinear interpolation (half a
// pixel off), and without any from four times its size, so pages are drawn at four
// times their resolution and each block of 4 x 4 must be the raster's pixel.
constexpr int kPopplerScale = 4;

std::string PopplerDifference(const interop::Image& got, const Raster& want) {
  // Only a drawing that is too small is refused. Poppler may round a page up, and pixels beyond
  // the raster are not compared.
  if (got.width < kPopplerScale * static_cast<int>(want.width) ||
      got.height < kPopplerScale * static_cast<int>(want.height))
    return "drawn " + std::to_string(got.width) + " x " + std::to_string(got.height);
  for (int y = 0; y < kPopplerScale * static_cast<int>(want.height); ++y)
    for (int x = 0; x < kPopplerScale * static_cast<int>(want.width); ++x) {
      // The integer division maps each 4 x 4 block to one pixel: drawn columns 4 to 7 all belong
      // to column 1.
      uint32_t c = want.Get(x / kPopplerScale, y / kPopplerScale);
      interop::Rgb w = {static_cast<BYTE>(c >> 16), static_cast<BYTE>(c >> 8),
                        static_cast<BYTE>(c)};
      interop::Rgb g = got.Pixel(x, y);
      if (g != w) {
        char text[96];
        std::snprintf(text, sizeof text, "(%d,%d) got %d,%d,%d want %06X", x, y, g[0], g[1], g[2],
                      c);
        return text;
      }
    }
  return "";
}

TEST(Pdf, PagesDrawnByPopplerAreTheRasters) {
  if (!interop::Have(interop::Peer::Poppler)) GTEST_SKIP() << "poppler's pdftoppm is not installed";
  Raster fax = Make(
      1728, 200, [](uint32_t x, uint32_t y) { return (x / 40 + y / 30) % 5 == 0 ? 0 : 0xFFFFFF; },
      200);
  Raster eight = Make(
      64, 48, [](uint32_t x, uint32_t y) { return (Noise(x, y) % 256) * 0x030201; }, 96);
  // Three reds times two blues make six colours, too many for 2 bits, so this page covers 4-bit
  // samples.
  Raster four = Make(
      33, 17, [](uint32_t x, uint32_t y) { return 0x550000 * ((x + y) % 3) + 0x55 * (x % 2); }, 72);
  Raster photo = Make(
      101, 37, [](uint32_t x, uint32_t y) { return Noise(x, y) & 0xFFFFFF; }, 150);
  Raster grey = Make(
      50, 20, [](uint32_t x, uint32_t) { return Grey(5 * x); }, 300);
  std::vector<const Raster*> rasters = {&fax, &eight, &four, &photo, &grey};
  PdfWriter writer;
  for (const Raster* r : rasters) {
    std::string error;
    EXPECT_TRUE(writer.AddPage(r->view(), ChooseSampleFormat(r->view()), &error)) << error;
  }
  std::string error;
  std::vector<uint8_t> file = Written([&](ByteSink& sink) { return writer.Finish(sink, &error); });
  std::string text(file.begin(), file.end());
  // Only the first raster is purely black and white, so exactly one image may use the fax filter.
  EXPECT_EQ(Count(text, "/CCITTFaxDecode"), "1");
  interop::ScratchDir dir;
  interop::WriteBytes(dir / "x.pdf", file);
  for (size_t i = 0; i < rasters.size(); ++i) {
    const Raster& r = *rasters[i];
    SCOPED_TRACE("page " + std::to_string(i + 1));
    std::string page = std::to_string(i + 1);
    // Asking for four times the raster's own resolution draws each pixel as four: the fax page at
    // 800 dots an inch is 6912 wide. No raster here may have resolution 0. With -singlefile the
    // output is page.ppm without a number, and each round overwrites it.
    ASSERT_EQ(interop::Run({"pdftoppm", "-f", page, "-l", page, "-r",
                            std::to_string(kPopplerScale * r.unitsPerInch), "-singlefile",
                            (dir / "x.pdf").string(), (dir / "page").string()}),
              0);
    std::optional<interop::Image> got = interop::ReadPnm(dir / "page.ppm");
    ASSERT_TRUE(got);
    EXPECT_EQ(PopplerDifference(*got, r), "");
  }
}

TEST(Pdf, PageSizeFollowsTheResolution) {
  EXPECT_DOUBLE_EQ(PagePoints(1728, 204), 1728 * 72.0 / 204);
  // Without a resolution a pixel counts as one point.
  EXPECT_DOUBLE_EQ(PagePoints(320, 0), 320);
  EXPECT_DOUBLE_EQ(PagePoints(300, 300), 72);
}

// Every page lies within PDF's 3 to 14,400 units, and its picture keeps its size in
// points (units times the user unit) and so its resolution.
TEST(Pdf, PagesStayWithinPdfsLimitsAndPicturesKeepTheirSize) {
  const struct {
    uint32_t width, height, unitsPerInch;
    // The factor that brings the longer side down to 14,400 units, or 1 when it fits: 32767 pixels
    // at 1 an inch are 2,359,224 points, and divided by 14,400 that is 163.835.
    double userUnit;
  } cases[] = {
      {320, 200, 72, 1},   {1, 32767, 72, 2.2755}, {32767, 32767, 1, 163.835},
      {337, 75, 65535, 1}, {14400, 1, 72, 1},      {14401, 2, 72, 1.0001},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + " at " +
                 std::to_string(c.unitsPerInch));
    const PageGeometry g = PlacePicture(c.width, c.height, c.unitsPerInch);
    for (double side : {g.pageWidth, g.pageHeight}) {
      EXPECT_GE(side, kMinPageUnits);
      EXPECT_LE(side, kMaxPageUnits);
    }
    EXPECT_NEAR(g.userUnit, c.userUnit, 1e-4);
    EXPECT_NEAR(g.imageWidth * g.userUnit, PagePoints(c.width, c.unitsPerInch), 1e-9);
    EXPECT_NEAR(g.imageHeight * g.userUnit, PagePoints(c.height, c.unitsPerInch), 1e-9);
    // The page may be larger than its picture: 337 pixels at 65535 an inch are about 0.37 points,
    // so the page is widened to the minimum while the picture keeps its size.
    EXPECT_LE(g.imageWidth, g.pageWidth);
    EXPECT_LE(g.imageHeight, g.pageHeight);
  }
  // 3000 rows at 10 an inch are 21,600 points, 1.5 times the limit, hence the user unit of 1.5 and
  // a height of 14,400. The single column is 7.2 points wide, which makes 4.8 units.
  Raster tall = Make(
      1, 3000, [](uint32_t, uint32_t y) { return y % 2 ? 0 : 0xFFFFFF; }, 10);
  PdfWriter writer;
  std::string error;
  ASSERT_TRUE(writer.AddPage(tall.view(), ChooseSampleFormat(tall.view()), &error)) << error;
  std::vector<uint8_t> file = Written([&](ByteSink& sink) { return writer.Finish(sink, &error); });
  const std::string text(file.begin(), file.end());
  EXPECT_NE(text.find("/MediaBox [ 0 0 4.8000 14400.0000 ]"), std::string::npos)
      << text.substr(0, 600);
  EXPECT_NE(text.find("/UserUnit 1.5000"), std::string::npos);
}

}  // namespace
