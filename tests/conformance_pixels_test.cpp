// Pixel conformance: every PCX file in tests/data, written by an independent program,
// is imported by pcxfilter and compared pixel for pixel with the same file decoded by
// netpbm's pcxtoppm and by ImageMagick. Where the filter's colour rules differ from
// theirs, the readers still supply the pixel indices (through the header palette)
// and the test checks the filter's own rule on them. Layouts that no independent
// program writes are built here, and the filter's rule is checked on the indices the
// test put in.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/interop.h"
#include "support/pcx_builder.h"

namespace {

using namespace interop;

enum class Rule {
  // The filter draws what the readers draw.
  kSame,
  // One-bit pictures of versions 2 and 5 are black and white whatever the header
  // palette holds; the readers use the palette.
  kBlackWhite,
  // Three one-bit planes take a fixed table of eight colours (bit 0 of the index blue,
  // bit 1 green, bit 2 red) instead of the header palette.
  kPrimaries,
  // Two planes are read as one plane of twice the height: the first plane of each
  // scan line is a row, the second plane the row below it. The readers combine the
  // planes into two-bit pixels.
  kTwoPlanesAsRows,
  // A layout the filter does not serve (one plane of 2 bits): it is turned away.
  kRefused,
};

enum Reader : unsigned { kNetpbm = 1, kImageMagick = 2 };

struct PixelCase {
  const char* file;
  Rule rule;
  unsigned readers;
};

void PrintTo(const PixelCase& c, std::ostream* os) {
  *os << c.file;
}

// ImageMagick 6.9 draws one-bit pictures with index 0 white and index 1 black whatever
// the palette says, so it is no reference for them; pcxtoppm refuses encoding 0.
const PixelCase kPixelCases[] = {
    {"ppmtopcx-1bit-37x13.pcx", Rule::kSame, kNetpbm},
    {"ppmtopcx-1bit-61x1.pcx", Rule::kSame, kNetpbm},
    {"ppmtopcx-1bit-301x150.pcx", Rule::kSame, kNetpbm},
    {"ppmtopcx-1bit-red-blue-23x5.pcx", Rule::kBlackWhite, kNetpbm},
    {"graphicsmagick-1bit-37x13.pcx", Rule::kSame, kNetpbm},
    {"pillow-1bit-37x13.pcx", Rule::kSame, kNetpbm},
    {"gimp-1bit-37x13.pcx", Rule::kSame, kNetpbm},
    {"ppmtopcx-2planes-21x7.pcx", Rule::kTwoPlanesAsRows, kNetpbm | kImageMagick},
    {"ppmtopcx-2bit-21x7.pcx", Rule::kRefused, 0},
    {"ppmtopcx-3planes-19x9.pcx", Rule::kPrimaries, kNetpbm | kImageMagick},
    {"ppmtopcx-3planes-primaries-19x9.pcx", Rule::kSame, kNetpbm | kImageMagick},
    {"ppmtopcx-4planes-29x11.pcx", Rule::kSame, kNetpbm | kImageMagick},
    {"ppmtopcx-4planes-std-29x11.pcx", Rule::kSame, kNetpbm | kImageMagick},
    {"ppmtopcx-4planes-8colours-19x9.pcx", Rule::kSame, kNetpbm | kImageMagick},
    {"ppmtopcx-4planes-157x130.pcx", Rule::kSame, kNetpbm | kImageMagick},
    {"ppmtopcx-4bit-29x11.pcx", Rule::kSame, kNetpbm | kImageMagick},
    {"gimp-4bit-29x11.pcx", Rule::kSame, kNetpbm | kImageMagick},
    {"gimp-4bit-8colours-19x9.pcx", Rule::kSame, kNetpbm | kImageMagick},
    {"ppmtopcx-8bit-33x17.pcx", Rule::kSame, kNetpbm | kImageMagick},
    {"ppmtopcx-8bit-offset-33x17.pcx", Rule::kSame, kNetpbm | kImageMagick},
    {"ppmtopcx-8bit-16colours-29x11.pcx", Rule::kSame, kNetpbm | kImageMagick},
    {"ppmtopcx-8bit-256x1.pcx", Rule::kSame, kNetpbm | kImageMagick},
    {"ppmtopcx-8bit-211x90.pcx", Rule::kSame, kNetpbm | kImageMagick},
    {"imagemagick-8bit-33x17.pcx", Rule::kSame, kNetpbm | kImageMagick},
    {"imagemagick-8bit-16colours-29x11.pcx", Rule::kSame, kNetpbm | kImageMagick},
    {"imagemagick-8bit-256x1.pcx", Rule::kSame, kNetpbm | kImageMagick},
    {"graphicsmagick-8bit-33x17.pcx", Rule::kSame, kNetpbm | kImageMagick},
    {"graphicsmagick-8bit-grey-45x9.pcx", Rule::kSame, kNetpbm | kImageMagick},
    {"graphicsmagick-8bit-uncompressed-41x7.pcx", Rule::kSame, kImageMagick},
    {"pillow-8bit-33x17.pcx", Rule::kSame, kNetpbm | kImageMagick},
    {"pillow-8bit-grey-45x9.pcx", Rule::kSame, kNetpbm | kImageMagick},
    {"gimp-8bit-33x17.pcx", Rule::kSame, kNetpbm | kImageMagick},
    {"gimp-8bit-grey-45x9.pcx", Rule::kSame, kNetpbm | kImageMagick},
    {"ppmtopcx-24bit-31x19.pcx", Rule::kSame, kNetpbm | kImageMagick},
    {"ppmtopcx-24bit-53x1.pcx", Rule::kSame, kNetpbm | kImageMagick},
    {"ppmtopcx-24bit-few-27x15.pcx", Rule::kSame, kNetpbm | kImageMagick},
    {"ppmtopcx-24bit-243x70.pcx", Rule::kSame, kNetpbm | kImageMagick},
    {"imagemagick-24bit-31x19.pcx", Rule::kSame, kNetpbm | kImageMagick},
    {"imagemagick-24bit-grey-45x9.pcx", Rule::kSame, kNetpbm | kImageMagick},
    {"imagemagick-24bit-bw-37x13.pcx", Rule::kSame, kNetpbm | kImageMagick},
    {"graphicsmagick-24bit-31x19.pcx", Rule::kSame, kNetpbm | kImageMagick},
    {"graphicsmagick-24bit-uncompressed-31x19.pcx", Rule::kSame, kImageMagick},
    {"pillow-24bit-31x19.pcx", Rule::kSame, kNetpbm | kImageMagick},
    {"pillow-24bit-53x1.pcx", Rule::kSame, kNetpbm | kImageMagick},
    {"gimp-24bit-31x19.pcx", Rule::kSame, kNetpbm | kImageMagick},
};

constexpr Rgb kBlack{0, 0, 0};
constexpr Rgb kWhite{255, 255, 255};
constexpr Rgb kPrimaryColours[8] = {{0, 0, 0},   {0, 0, 255},   {0, 255, 0},   {0, 255, 255},
                                    {255, 0, 0}, {255, 0, 255}, {255, 255, 0}, {255, 255, 255}};

struct Header {
  BYTE version = 0;
  BYTE planeBits = 0;
  BYTE planes = 0;
  std::vector<Rgb> palette16;
};

Header ReadHeader(const fs::path& pcx) {
  const std::vector<BYTE> bytes = ReadBytes(pcx);
  Header header;
  if (bytes.size() < 128) return header;
  header.version = bytes[1];
  header.planeBits = bytes[3];
  header.planes = bytes[65];
  for (int i = 0; i < 16; ++i) {
    header.palette16.push_back({bytes[16 + 3 * i], bytes[17 + 3 * i], bytes[18 + 3 * i]});
  }
  return header;
}

bool IsTrueColour(const Header& header) {
  return header.planes == 3 && header.planeBits == 8;
}

// The file as a reader decodes it, or nothing when the reader is not installed.
std::optional<Image> Decode(Reader reader, const fs::path& pcx, const ScratchDir& dir) {
  if (reader == kNetpbm) {
    if (!Have(Peer::Netpbm)) return std::nullopt;
    const fs::path out = dir / "pcxtoppm.ppm";
    if (Run({"pcxtoppm", pcx.string()}, out) != 0) return std::nullopt;
    return ReadPnm(out);
  }
  if (!Have(Peer::ImageMagick)) return std::nullopt;
  const fs::path out = dir / "imagemagick.ppm";
  if (Run({"convert", pcx.string(), "-depth", "8", "ppm:" + out.string()}) != 0) {
    return std::nullopt;
  }
  return ReadPnm(out);
}

// Each pixel's index in the first `count` entries of the header palette; the first
// entry of a colour wins, as the writers put the used colours first.
std::optional<std::vector<int>> Indices(const Image& decoded, const Header& header, int count) {
  std::vector<int> indices;
  for (int y = 0; y < decoded.height; ++y) {
    for (int x = 0; x < decoded.width; ++x) {
      int index = 0;
      while (index < count && header.palette16[index] != decoded.Pixel(x, y)) ++index;
      if (index == count) return std::nullopt;
      indices.push_back(index);
    }
  }
  return indices;
}

// What the filter must draw, by its rule, given a reader's decoding.
std::optional<Image> Expected(Rule rule, const Image& decoded, const Header& header) {
  if (rule == Rule::kSame) return decoded;
  const int count = rule == Rule::kPrimaries ? 8 : rule == Rule::kTwoPlanesAsRows ? 4 : 2;
  const auto indices = Indices(decoded, header, count);
  if (!indices) return std::nullopt;
  const int w = decoded.width;
  if (rule == Rule::kTwoPlanesAsRows) {
    Image image = BlankImage(w, decoded.height * 2, kBlack);
    for (int y = 0; y < decoded.height; ++y) {
      for (int x = 0; x < w; ++x) {
        const int index = (*indices)[y * w + x];
        image.SetPixel(x, 2 * y, index & 1 ? kWhite : kBlack);
        image.SetPixel(x, 2 * y + 1, index & 2 ? kWhite : kBlack);
      }
    }
    return image;
  }
  Image image = decoded;
  for (int y = 0; y < decoded.height; ++y) {
    for (int x = 0; x < w; ++x) {
      const int index = (*indices)[y * w + x];
      image.SetPixel(x, y,
                     rule == Rule::kPrimaries ? kPrimaryColours[index] : (index ? kWhite : kBlack));
    }
  }
  return image;
}

std::optional<Image> Import(const fs::path& program, const fs::path& pcx,
                            const std::vector<std::string>& options, const fs::path& out,
                            std::string* err) {
  std::vector<std::string> argv{program.string(), "import"};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back(pcx.string());
  argv.push_back(out.string());
  if (Run(argv, {}, err) != 0) return std::nullopt;
  return ReadPnm(out);
}

std::string CaseName(const testing::TestParamInfo<PixelCase>& info) {
  std::string name = fs::path(info.param.file).stem().string();
  for (char& c : name) {
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

class PixelConformance : public testing::TestWithParam<PixelCase> {};

TEST_P(PixelConformance, ImportMatchesIndependentReaders) {
  const PixelCase& c = GetParam();
  const auto program = Pcxfilter();
  if (!program) GTEST_SKIP() << "pcxfilter is not built";
  ScratchDir dir;
  const fs::path pcx = DataFile(c.file);
  std::string err;

  if (c.rule == Rule::kRefused) {
    EXPECT_FALSE(Import(*program, pcx, {}, dir / "out.ppm", &err));
    EXPECT_NE(err.find("(5301)"), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(dir / "out.ppm"));
    return;
  }

  const Header header = ReadHeader(pcx);
  struct Variant {
    const char* name;
    std::vector<std::string> options;
    bool inverted;
  };
  std::vector<Variant> variants{{"default", {}, false}, {"--invert", {"--invert"}, true}};
  // On a screen of 256 colours a 24-bit picture is reduced (checked on its own below);
  // every other picture looks the same through its palette.
  if (!IsTrueColour(header))
    variants.push_back({"--screen-depth 8", {"--screen-depth", "8"}, false});

  std::vector<Image> imported;
  for (const Variant& variant : variants) {
    const auto got = Import(*program, pcx, variant.options, dir / "out.ppm", &err);
    ASSERT_TRUE(got) << variant.name << ": " << err;
    imported.push_back(*got);
  }

  int readersRun = 0;
  for (Reader reader : {kNetpbm, kImageMagick}) {
    if ((c.readers & reader) == 0) continue;
    SCOPED_TRACE(reader == kNetpbm ? "pcxtoppm" : "ImageMagick");
    const auto decoded = Decode(reader, pcx, dir);
    if (!decoded) continue;
    ++readersRun;
    const auto expected = Expected(c.rule, *decoded, header);
    ASSERT_TRUE(expected) << "a decoded colour is not in the header palette";
    for (size_t v = 0; v < variants.size(); ++v) {
      SCOPED_TRACE(variants[v].name);
      const Image want = variants[v].inverted ? Inverted(*expected) : *expected;
      EXPECT_EQ(Difference(imported[v], want), "");
    }
  }
  if (readersRun == 0) GTEST_SKIP() << "neither pcxtoppm nor ImageMagick is installed";
}

INSTANTIATE_TEST_SUITE_P(Fixtures, PixelConformance, testing::ValuesIn(kPixelCases), CaseName);

// A 24-bit picture on a screen of 256 colours is reduced to at most 235 colours chosen
// from the picture at five bits a channel. Where every colour of the picture occurs
// often enough to be chosen, each pixel keeps its colour with the low three bits of
// each channel cleared; the readers show the full colours.
TEST(PixelConformance, TrueColourOnEightBitScreenKeepsFiveBitsAChannel) {
  const auto program = Pcxfilter();
  if (!program) GTEST_SKIP() << "pcxfilter is not built";
  if (!Have(Peer::Netpbm)) GTEST_SKIP() << "netpbm is not installed";
  for (const char* file : {"ppmtopcx-24bit-few-27x15.pcx", "imagemagick-24bit-bw-37x13.pcx"}) {
    SCOPED_TRACE(file);
    ScratchDir dir;
    const auto decoded = Decode(kNetpbm, DataFile(file), dir);
    ASSERT_TRUE(decoded);
    Image expected = *decoded;
    for (BYTE& sample : expected.rgb) sample &= 0xF8;
    std::string err;
    const auto got =
        Import(*program, DataFile(file), {"--screen-depth", "8"}, dir / "out.ppm", &err);
    ASSERT_TRUE(got) << err;
    EXPECT_EQ(Difference(*got, expected), "");
  }
}

// ---- Layouts no independent program writes -----------------------------------------

enum class Drawn {
  kFilePalette,      // the colours the file's palette gives, as the readers draw them
  kFixed16,          // the fixed table of sixteen colours (version 3)
  kPrimaries,        // the fixed table of eight colours (three one-bit planes)
  kBlackWhite,       // black and white (one-bit pictures of versions 2, 3 and 5)
  kRowsFilePalette,  // two planes: each plane a row of its own, file palette colours
};

struct BuiltCase {
  const char* name;
  BYTE version;
  BYTE planes;
  BYTE planeBits;
  int width;
  int lines;        // scan lines in the file
  int colours;      // indices 0 to colours - 1 are used
  bool endPalette;  // the 256 colours stand at the end of the file (marker 12)
  Drawn drawn;
};

void PrintTo(const BuiltCase& c, std::ostream* os) {
  *os << c.name;
}

const BuiltCase kBuiltCases[] = {
    {"v3_1bit", 3, 1, 1, 19, 3, 2, false, Drawn::kBlackWhite},
    {"v3_4bit", 3, 1, 4, 13, 5, 16, false, Drawn::kFixed16},
    {"v3_3planes", 3, 3, 1, 11, 5, 8, false, Drawn::kPrimaries},
    {"v3_4planes", 3, 4, 1, 13, 5, 16, false, Drawn::kFixed16},
    {"v3_8bit_16colours", 3, 1, 8, 9, 4, 16, true, Drawn::kFixed16},
    {"v4_1bit", 4, 1, 1, 19, 3, 2, false, Drawn::kFilePalette},
    {"v2_4planes", 2, 4, 1, 13, 5, 16, false, Drawn::kFilePalette},
    {"v5_2planes_4bit", 5, 2, 4, 11, 3, 16, false, Drawn::kRowsFilePalette},
    {"v5_2planes_8bit", 5, 2, 8, 9, 3, 54, true, Drawn::kRowsFilePalette},
};

constexpr Rgb kFixed16[16] = {{0, 0, 0},       {0, 0, 128},   {0, 128, 0},   {0, 128, 128},
                              {128, 0, 0},     {128, 0, 128}, {128, 128, 0}, {128, 128, 128},
                              {192, 192, 192}, {0, 0, 255},   {0, 255, 0},   {0, 255, 255},
                              {255, 0, 0},     {255, 0, 255}, {255, 255, 0}, {255, 255, 255}};

// A palette unlike every fixed table, so that a wrong choice of table shows.
Rgb FileColour(int index) {
  return {static_cast<BYTE>(index * 53 + 7), static_cast<BYTE>(index * 97 + 31),
          static_cast<BYTE>(250 - index * 3)};
}

// The picture's pixel indices, row by row of the picture (two rows a scan line for
// two-plane files).
int IndexAt(const BuiltCase& c, int x, int row) {
  return (x * 5 + row * 3 + x / 4) % c.colours;
}

pcxtest::Bytes PackedPlane(const std::vector<int>& values, int bits) {
  pcxtest::Bytes plane((values.size() * bits + 7) / 8, 0);
  for (size_t x = 0; x < values.size(); ++x) {
    const size_t bit = x * bits;
    plane[bit / 8] |= static_cast<BYTE>(values[x] << (8 - bits - bit % 8));
  }
  return plane;
}

pcxtest::Bytes BuildFile(const BuiltCase& c) {
  pcxtest::PcxHeaderFields header =
      pcxtest::Layout(c.version, c.planes, c.planeBits, c.width, c.lines);
  for (int i = 0; i < 16; ++i) {
    const Rgb colour = FileColour(i);
    std::copy(colour.begin(), colour.end(), header.palette16.begin() + 3 * i);
  }
  pcxtest::PcxBuilder builder(header);
  for (int y = 0; y < c.lines; ++y) {
    std::vector<pcxtest::Bytes> planes;
    for (int p = 0; p < c.planes; ++p) {
      std::vector<int> values;
      for (int x = 0; x < c.width; ++x) {
        values.push_back(c.planes == 2 ? IndexAt(c, x, 2 * y + p) : IndexAt(c, x, y));
      }
      if (c.planeBits == 1 && c.planes > 2) {
        for (int& v : values) v = v >> p & 1;
      }
      planes.push_back(PackedPlane(values, c.planeBits));
    }
    builder.Line(pcxtest::PlanarLine(planes, header.bytesPerLine));
  }
  if (c.endPalette) {
    pcxtest::Bytes rgb;
    for (int i = 0; i < 256; ++i) {
      const Rgb colour = FileColour(i);
      rgb.insert(rgb.end(), colour.begin(), colour.end());
    }
    builder.Palette(12, rgb);
  }
  return builder.Build();
}

Image Drawing(const BuiltCase& c, Drawn drawn) {
  const int rows = c.planes == 2 ? 2 * c.lines : c.lines;
  Image image = BlankImage(c.width, rows, kBlack);
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < c.width; ++x) {
      const int index = IndexAt(c, x, y);
      Rgb colour = FileColour(index);
      if (drawn == Drawn::kFixed16) colour = kFixed16[index];
      if (drawn == Drawn::kPrimaries) colour = kPrimaryColours[index];
      if (drawn == Drawn::kBlackWhite) colour = index ? kWhite : kBlack;
      image.SetPixel(x, y, colour);
    }
  }
  return image;
}

std::string BuiltName(const testing::TestParamInfo<BuiltCase>& info) {
  return info.param.name;
}

class BuiltLayoutConformance : public testing::TestWithParam<BuiltCase> {};

// pcxtoppm, where it reads the file, draws it with the file's palette; the filter by
// its own rule.
TEST_P(BuiltLayoutConformance, ImportFollowsTheFiltersColourRule) {
  const BuiltCase& c = GetParam();
  const auto program = Pcxfilter();
  if (!program) GTEST_SKIP() << "pcxfilter is not built";
  ScratchDir dir;
  const fs::path pcx = dir / (std::string(c.name) + ".pcx");
  ASSERT_TRUE(WriteBytes(pcx, BuildFile(c)));

  std::string err;
  const auto got = Import(*program, pcx, {}, dir / "out.ppm", &err);
  ASSERT_TRUE(got) << err;
  EXPECT_EQ(Difference(*got, Drawing(c, c.drawn)), "");

  if (c.planes != 2 && Have(Peer::Netpbm)) {
    const auto decoded = Decode(kNetpbm, pcx, dir);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(Difference(*decoded, Drawing(c, Drawn::kFilePalette)), "") << "pcxtoppm";
  }
}

INSTANTIATE_TEST_SUITE_P(Built, BuiltLayoutConformance, testing::ValuesIn(kBuiltCases), BuiltName);

}  // namespace
