// pcxfilter's image outputs end to end: PNG in the smallest faithful type for each
// kind of picture, a DCX file's pages in one TIFF or PDF file, --dpi, and render's
// sizes, the variant header some writers make and the warning for records not drawn.
#include <gtest/gtest.h>
#include <png.h>
#include <tiffio.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/host_run.h"
#include "support/interop.h"
#include "support/pcx_builder.h"

namespace {

namespace fs = std::filesystem;
using hosttest::Outcome;
using hosttest::RunHost;
using pcxtest::Bytes;
using pcxtest::PcxBuilder;

// One-bit page, black marks on white (the header's palette black and white).
Bytes BilevelPage(int width, int height) {
  pcxtest::PcxHeaderFields header = pcxtest::Layout(5, 1, 1, width, height);
  // The resolution matters later: the PDF test draws this page at four times 200.
  header.hDpi = header.vDpi = 200;
  // Bytes 3 to 5 are colour 1, made white; colour 0 keeps the layout's value.
  for (int i = 3; i < 6; ++i) header.palette16[i] = 255;
  PcxBuilder builder(header);
  for (int y = 0; y < height; ++y) {
    // Starts all white, the padding bits after the last pixel included.
    Bytes line(header.bytesPerLine, 0xFF);
    // Marks are 5 pixels wide and 3 lines high, one in every 20 pixels. Clearing a bit makes a
    // pixel black, and the leftmost pixel is the top bit: x = 10 is bit 0x20 of byte 1.
    for (int x = 0; x < width; ++x)
      if ((x / 5 + y / 3) % 4 == 0) line[x / 8] &= BYTE(~(0x80 >> x % 8));
    builder.Line(line);
  }
  return builder.Build();
}

// One 8-bit plane; `grey` makes the palette a grey ramp, else colours.
Bytes EightBitPage(int width, int height, bool grey, int colours = 256) {
  pcxtest::PcxHeaderFields header = pcxtest::Layout(5, 1, 8, width, height);
  header.hDpi = header.vDpi = 96;
  PcxBuilder builder(header);
  for (int y = 0; y < height; ++y) {
    Bytes line(header.bytesPerLine, 0);
    // With colours = 5 the lines use only indices 0 to 4 although the palette still has 256
    // entries, so the number of colours used differs from the number stored.
    for (int x = 0; x < width; ++x) line[x] = BYTE((x * 7 + y * 11) % colours);
    builder.Line(line);
  }
  Bytes rgb;
  // Outside grey the products wrap at 256: entry 100 is (44, 155, 188).
  for (int i = 0; i < 256; ++i)
    rgb.insert(rgb.end(),
               {BYTE(grey ? i : i * 3), BYTE(grey ? i : 255 - i), BYTE(grey ? i : i * 7)});
  return builder.Palette(12, rgb).Build();
}

// Four planes of 1 bit: 16 colours of the header's palette.
Bytes FourPlanePage(int width, int height) {
  pcxtest::PcxHeaderFields header = pcxtest::Layout(5, 4, 1, width, height);
  // 16 entries of 3 bytes. The largest value is 47 x 5 + 17 = 252, so nothing wraps and no two
  // colours are equal.
  for (int i = 0; i < 48; ++i) header.palette16[i] = BYTE(i * 5 + 17);
  PcxBuilder builder(header);
  for (int y = 0; y < height; ++y) {
    // Rounded up to whole bytes: 29 pixels take 4 bytes in each plane.
    std::vector<Bytes> planes(4, Bytes((width + 7) / 8));
    for (int x = 0; x < width; ++x) {
      // As 3 and 16 share no factor, any 16 neighbouring pixels of a line take all 16 colours.
      const int index = (x * 3 + y * 5) % 16;
      // Plane p carries bit p of the index: index 5, binary 0101, sets the pixel's bit in planes 0
      // and 2.
      for (int p = 0; p < 4; ++p)
        if (index >> p & 1) planes[p][x / 8] |= BYTE(0x80 >> x % 8);
    }
    builder.Line(pcxtest::PlanarLine(planes, header.bytesPerLine));
  }
  return builder.Build();
}

// A PNG file read by libpng: its IHDR's bit depth and colour type, and its pixels.
struct PngRead {
  // Neither starting value occurs in a PNG file, so a failed read cannot match an expected type.
  int bits = 0, colourType = -1;
  interop::Image image;
  std::string error;
};

PngRead ReadPng(const fs::path& path) {
  PngRead read;
  std::vector<BYTE> file = interop::ReadBytes(path);
  // The signature takes 8 bytes and the IHDR chunk 25, so 33 bytes are needed before the fields
  // below can be read.
  if (file.size() < 33) return {0, -1, {}, "too short"};
  // IHDR's data starts at byte 16; after 4 bytes each of width and height come the bit depth at 24
  // and the colour type at 25. They are read from the file itself because libpng's simplified
  // reading converts the pixels and does not show the stored type.
  read.bits = file[24];
  read.colourType = file[25];
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, file.data(), file.size()))
    return {0, -1, {}, image.message};
  // Set after the header is read, as that step fills in a format of its own. Asking for RGB makes
  // grey, palette and true-colour files comparable with a PPM.
  image.format = PNG_FORMAT_RGB;
  read.image = interop::BlankImage(image.width, image.height, {0, 0, 0});
  // A row stride of 0 means rows packed without gaps, the way the image buffer is laid out.
  if (!png_image_finish_read(&image, nullptr, read.image.rgb.data(), 0, nullptr))
    read.error = image.message;
  return read;
}

class OutputsTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!interop::Pcxfilter()) GTEST_SKIP() << "pcxfilter is not built";
  }
  fs::path Write(const std::string& name, const Bytes& bytes) {
    fs::path path = dir_ / name;
    EXPECT_TRUE(interop::WriteBytes(path, bytes));
    return path;
  }
  fs::path Path(const std::string& name) const { return dir_ / name; }
  // A missing or unreadable file fails the test here but yields an empty image, so the caller's
  // comparison goes on without touching an empty optional.
  interop::Image Ppm(const std::string& name) {
    std::optional<interop::Image> image = interop::ReadPnm(Path(name));
    EXPECT_TRUE(image) << name;
    return image.value_or(interop::Image{});
  }
  interop::ScratchDir dir_;
};

// The PPM written by the same run is the reference: it stores plain RGB, so a PNG that saves space
// by losing a colour would differ from it.
TEST_F(OutputsTest, PngOfEveryKindIsItsSmallestTypeWithTheRastersPixels) {
  struct Case {
    const char* name;
    Bytes pcx;
    std::vector<std::string> options;
    // Colour types are PNG's own: 0 grey, 2 RGB, 3 palette. Five colours need 3 bits, but a
    // palette PNG allows 1, 2, 4 or 8, hence 4. A picture of 17 x 9 = 153 pixels cannot have more
    // than 256 colours, so even 24 bits fit a palette.
    int bits, colourType;
  } cases[] = {
      {"1 bit", BilevelPage(61, 13), {}, 1, 0},
      {"1 bit, inverted", BilevelPage(61, 13), {"--invert"}, 1, 0},
      {"4 planes, 16 colours", FourPlanePage(29, 7), {}, 4, 3},
      {"8 bits, 256 colours", EightBitPage(40, 30, false), {}, 8, 3},
      {"8 bits, 5 colours", EightBitPage(40, 30, false, 5), {}, 4, 3},
      {"8 bits, grey", EightBitPage(40, 30, true), {}, 8, 0},
      {"24 bits, 153 colours", pcxtest::TrueColourGradient(17, 9, 150), {}, 8, 3},
      {"24 bits", pcxtest::TrueColourGradient(40, 30, 150), {}, 8, 2},
      {"8 bits, reduced", EightBitPage(41, 31, false), {"--reduce", "2"}, 8, 3},
      {"1 bit, reduced to a pixel", BilevelPage(8, 8), {"--reduce", "8"}, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args{"import"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {Write("in.pcx", c.pcx), Path("out.png"), Path("out.ppm")});
    Outcome run = RunHost(args);
    // Stops the test on failure, since the loop would otherwise go on to read the files of the
    // case before.
    ASSERT_EQ(run.status, 0) << run.err;
    PngRead png = ReadPng(Path("out.png"));
    ASSERT_EQ(png.error, "");
    EXPECT_EQ(png.bits, c.bits);
    EXPECT_EQ(png.colourType, c.colourType);
    EXPECT_EQ(interop::Difference(png.image, Ppm("out.ppm")), "");
  }
}

// Every page of a TIFF file as libtiff reads it, and each page's compression.
std::vector<std::pair<interop::Image, uint16_t>> ReadTiffPages(const fs::path& path) {
  // Stays empty if the file cannot be opened; callers notice by the number of pages.
  std::vector<std::pair<interop::Image, uint16_t>> pages;
  TIFF* tiff = TIFFOpen(path.c_str(), "r");
  if (!tiff) return pages;
  // TIFFOpen has already loaded the first page, so the body runs before the first step to another
  // one.
  do {
    uint32_t w = 0, h = 0;
    uint16_t compression = 0;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetField(tiff, TIFFTAG_COMPRESSION, &compression);
    // Widened first, so that the product is not cut to 32 bits.
    std::vector<uint32_t> rgba(size_t{w} * h);
    interop::Image image = interop::BlankImage(w, h, {0, 0, 0});
    // libtiff's plain RGBA call puts the bottom line first; asking for top left gives the order of
    // the PPM. A page that fails to decode stays black and shows up in the comparison.
    if (TIFFReadRGBAImageOriented(tiff, w, h, rgba.data(), ORIENTATION_TOPLEFT, 0))
      for (uint32_t i = 0; i < rgba.size(); ++i)
        image.SetPixel(i % w, i / w,
                       {BYTE(TIFFGetR(rgba[i])), BYTE(TIFFGetG(rgba[i])), BYTE(TIFFGetB(rgba[i]))});
    pages.emplace_back(image, compression);
  } while (TIFFReadDirectory(tiff));
  TIFFClose(tiff);
  return pages;
}

// Poppler interpolates an image drawn at about its own size; at four times it
// does not, so each 4 x 4 block is one pixel of the page.
interop::Image EveryFourth(const interop::Image& drawn) {
  // One sample is taken inside each block, at offset (1, 1), away from its outer edge: pixel (2,
  // 3) of the page is read at (9, 13).
  interop::Image image = interop::BlankImage(drawn.width / 4, drawn.height / 4, {0, 0, 0});
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) image.SetPixel(x, y, drawn.Pixel(4 * x + 1, 4 * y + 1));
  return image;
}

TEST_F(OutputsTest, DcxPagesGoIntoOneTiffAndOnePdfFile) {
  // Three kinds of picture, so the pages need different compression within one file. The first
  // alone would take 216 x 40 = 8640 bytes unpacked, more than the 8000 allowed below for the
  // whole TIFF file.
  const std::vector<Bytes> pages = {BilevelPage(1728, 40), EightBitPage(40, 30, false),
                                    pcxtest::TrueColourGradient(17, 9, 150)};
  // Each page's own resolution, in the order of the pages; it must follow the values the page
  // builders set.
  const int dpi[] = {200, 96, 150};
  fs::path dcx = Write("fax.dcx", pcxtest::DcxFile(pages));
  Outcome run = RunHost({"import", dcx, Path("fax.tiff"), Path("fax.pdf"), Path("page.ppm")});
  ASSERT_EQ(run.status, 0) << run.err;
  // A format that holds several pages gets one file under the plain name, while the PPM output is
  // split into page-1.ppm and so on.
  EXPECT_FALSE(fs::exists(Path("fax-1.tiff")));
  auto tiff = ReadTiffPages(Path("fax.tiff"));
  // The loop below indexes the TIFF pages by the input's count, so a shorter file must stop the
  // test here.
  ASSERT_EQ(tiff.size(), pages.size());
  for (size_t i = 0; i < pages.size(); ++i) {
    SCOPED_TRACE("page " + std::to_string(i + 1));
    interop::Image want = Ppm("page-" + std::to_string(i + 1) + ".ppm");
    EXPECT_EQ(interop::Difference(tiff[i].first, want), "");
    // Only the one-bit page can use the fax compression; the others are deflated.
    EXPECT_EQ(tiff[i].second, i == 0 ? COMPRESSION_CCITTFAX4 : COMPRESSION_ADOBE_DEFLATE);
    // Without Poppler only the PDF comparison is left out; the TIFF checks above have run by then.
    if (!interop::Have(interop::Peer::Poppler)) continue;
    std::string page = std::to_string(i + 1);
    // At 4 x 200 = 800 dots per inch a page 1728 pixels wide is drawn 6912 wide, exactly four dots
    // a pixel.
    ASSERT_EQ(interop::Run({"pdftoppm", "-f", page, "-l", page, "-r", std::to_string(4 * dpi[i]),
                            "-singlefile", Path("fax.pdf"), Path("drawn")}),
              0);
    EXPECT_EQ(interop::Difference(EveryFourth(Ppm("drawn.ppm")), want), "");
  }
  // A fax page in Group 4 takes a few kilobytes.
  EXPECT_LT(fs::file_size(Path("fax.tiff")), 8000u);
}

TEST_F(OutputsTest, ADamagedPageIsNamedAndTheOthersAreWritten) {
  Bytes broken = EightBitPage(40, 30, false);
  broken[0] = 0;  // not a PCX header
  fs::path dcx = Write("set.dcx", pcxtest::DcxFile({BilevelPage(64, 8), broken,
                                                    pcxtest::TrueColourGradient(17, 9, 150)}));
  for (const char* out : {"set.tiff", "set.pdf"}) {
    SCOPED_TRACE(out);
    Outcome run = RunHost({"import", dcx, Path(out)});
    // A damaged page makes the status 1, though the file is still written with the others.
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("page 2"), std::string::npos) << run.err;
    EXPECT_EQ(hosttest::Lines(run.err).size(), 1u) << run.err;
    ASSERT_TRUE(fs::exists(Path(out)));
  }
  // Two pages and not three: the damaged one leaves no blank in its place.
  EXPECT_EQ(ReadTiffPages(Path("set.tiff")).size(), 2u);
}

TEST_F(OutputsTest, DpiSetsTheResolutionOfEveryOutput) {
  // The picture itself says 96, so a 300 in an output can only come from the option.
  fs::path pcx = Write("in.pcx", EightBitPage(40, 30, false));
  ASSERT_EQ(
      RunHost({"import", "--dpi", "300", pcx, Path("a.wmf"), Path("a.png"), Path("a.tiff")}).status,
      0);
  std::vector<BYTE> wmf = interop::ReadBytes(Path("a.wmf"));
  ASSERT_GE(wmf.size(), 22u);
  // The placeable header keeps its units per inch as a 16-bit word at byte 14, low byte first.
  EXPECT_EQ(wmf[14] | wmf[15] << 8, 300);
  std::vector<BYTE> png = interop::ReadBytes(Path("a.png"));
  // Built from the two ends of the data, so the zero bytes within a PNG do not end the text early.
  std::string text(png.begin(), png.end());
  size_t phys = text.find("pHYs");
  ASSERT_NE(phys, std::string::npos);
  // After the chunk's 4-letter name comes the horizontal resolution in pixels per metre, high byte
  // first: 300 / 0.0254 = 11811.02, stored as 11811.
  EXPECT_EQ(png[phys + 4] << 24 | png[phys + 5] << 16 | png[phys + 6] << 8 | png[phys + 7], 11811);
  TIFF* tiff = TIFFOpen(Path("a.tiff").c_str(), "r");
  ASSERT_TRUE(tiff);
  float resolution = 0;
  TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &resolution);
  TIFFClose(tiff);
  EXPECT_EQ(resolution, 300);
}

TEST_F(OutputsTest, RenderDrawsAtTheSizeAsked) {
  fs::path pcx = Write("in.pcx", pcxtest::TrueColourGradient(17, 9, 150));  // 150 units per inch
  ASSERT_EQ(RunHost({"import", pcx, Path("in.wmf")}).status, 0);
  struct Case {
    std::vector<std::string> options;
    // At 150 units per inch the metafile draws 17 x 9; 300 dpi doubles both sides, and --size sets
    // each side by itself, here three times the width. That case must stay last, as the check
    // after the loop reads the out.ppm it leaves.
    int width, height;
  } cases[] = {{{}, 17, 9}, {{"--dpi", "300"}, 34, 18}, {{"--size", "51x9"}, 51, 9}};
  for (const Case& c : cases) {
    std::vector<std::string> args{"render"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {Path("in.wmf"), Path("out.ppm")});
    SCOPED_TRACE(args.size());
    Outcome run = RunHost(args);
    ASSERT_EQ(run.status, 0) << run.err;
    interop::Image image = Ppm("out.ppm");
    EXPECT_EQ(image.width, c.width);
    EXPECT_EQ(image.height, c.height);
  }
  // Stretched by whole numbers, each unit becomes a block of its colour.
  interop::Image one = Ppm("out.ppm");
  ASSERT_EQ(RunHost({"render", Path("in.wmf"), Path("plain.ppm")}).status, 0);
  interop::Image plain = Ppm("plain.ppm");
  // Columns 3, 4 and 5 of the wide picture all show column 1 of the plain one.
  for (int x = 0; x < 51; ++x) EXPECT_EQ(one.Pixel(x, 4), plain.Pixel(x / 3, 4)) << x;
}

// The metafile's size word (words 3 and 4 of its header, after the 22-byte
// placeable header) made to count the placeable header too, as Inkscape writes it;
// records appended before the end record.
Bytes WithSizeCountingPlaceable(Bytes wmf) {
  // Counts the whole file, so it is 11 words more than the usual value, which leaves out the
  // 22-byte placeable header.
  DWORD words = static_cast<DWORD>(wmf.size() / 2);
  for (int i = 0; i < 4; ++i) wmf[22 + 6 + i] = BYTE(words >> 8 * i);
  return wmf;
}

Bytes WithRecords(const Bytes& metafile, const std::vector<Bytes>& records) {
  // The end record is three words: a 32-bit size of 3 and function 0.
  constexpr size_t kEndRecord = 6;
  const size_t body = metafile.size() < kEndRecord ? 0 : metafile.size() - kEndRecord;
  Bytes wmf(metafile.begin(), metafile.begin() + static_cast<std::ptrdiff_t>(body));
  for (const Bytes& r : records) wmf.insert(wmf.end(), r.begin(), r.end());
  // Reading stops at the end record, so it has to come after the added ones.
  wmf.insert(wmf.end(), {3, 0, 0, 0, 0, 0});
  // The size word must grow with the records; unlike the variant above, it leaves the placeable
  // header out. The metafile passed in must hold at least both headers, or the writes below would
  // miss the size field.
  DWORD words = static_cast<DWORD>((wmf.size() - 22) / 2);
  for (int i = 0; i < 4; ++i) wmf[22 + 6 + i] = BYTE(words >> 8 * i);
  return wmf;
}

TEST_F(OutputsTest, RenderTakesTheVariantHeaderAndNamesWhatItCannotDraw) {
  fs::path pcx = Write("in.pcx", pcxtest::TrueColourGradient(17, 9, 150));
  ASSERT_EQ(RunHost({"import", pcx, Path("in.wmf"), Path("in.ppm")}).status, 0);
  Bytes wmf = interop::ReadBytes(Path("in.wmf"));
  ASSERT_GT(wmf.size(), 22u + 18u + 6u) << "a placeable header, a header and the end record";
  Write("variant.wmf", WithSizeCountingPlaceable(wmf));
  Outcome run = RunHost({"render", Path("variant.wmf"), Path("variant.ppm")});
  ASSERT_EQ(run.status, 0) << run.err;
  // The variant header is accepted silently, and the picture equals the one imported straight from
  // the PCX file.
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(interop::Difference(Ppm("variant.ppm"), Ppm("in.ppm")), "");

  // A record is its size in words, its function number and its parameters: 2 + 1 + 4 = 7 words.
  // For the ellipse, 0x0418, the parameters are four coordinates; for the text, 0x0521, a length
  // of 1, the letter padded to a word, and a position.
  const Bytes ellipse = {7, 0, 0, 0, 0x18, 0x04, 1, 0, 1, 0, 0, 0, 0, 0};
  const Bytes textOut = {7, 0, 0, 0, 0x21, 0x05, 1, 0, 'A', 0, 0, 0, 0, 0};
  // The text stands between the ellipses, so the expected "2 ellipses" shows that records are
  // counted by kind and not by neighbouring runs.
  Write("more.wmf", WithRecords(wmf, {ellipse, textOut, ellipse}));
  run = RunHost({"render", Path("more.wmf"), Path("more.ppm")});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("warning: not drawn: 1 text record, 2 ellipses"), std::string::npos)
      << run.err;
  EXPECT_EQ(hosttest::Lines(run.err).size(), 1u);
  // With -q the warning is dropped as well.
  EXPECT_EQ(RunHost({"render", "-q", Path("more.wmf"), Path("more.ppm")}).err, "");
}

}  // namespace
