// Pixel conformance: every PCX file in tests/data, written by an independent program,
// is imported by pcxfilter and compared pixel for pixel with the same file decoded by
// netpbm's pcxtoppm and by ImageMagick. Where the filter's colour rules differ from
// theirs, the readers still supply the pixel indices (through the header palette)
// and the test checks the filter's own rule on them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/interop.h"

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
  // Encoding 0 (no runs): the filter decodes runs all the same, so bytes above 191 are
  // counts to it and the picture is not the one the readers show; only its size and
  // the success of the import are checked.
  kRunsAlways,
};

enum Reader : unsigned { kNetpbm = 1, kImageMagick = 2 };

struct PixelCase {
  const char* file;
  Rule rule;
  unsigned readers;
};

void PrintTo(const PixelCase& c, std::ostream* os) { *os << c.file; }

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
    {"graphicsmagick-24bit-uncompressed-31x19.pcx", Rule::kRunsAlways, kImageMagick},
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
    if (!FindProgram("pcxtoppm")) return std::nullopt;
    const fs::path out = dir / "pcxtoppm.ppm";
    if (Run({"pcxtoppm", pcx.string()}, out) != 0) return std::nullopt;
    return ReadPnm(out);
  }
  if (!FindProgram("convert")) return std::nullopt;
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
      if (c.rule == Rule::kRunsAlways) {
        EXPECT_EQ(imported[v].width, expected->width);
        EXPECT_EQ(imported[v].height, expected->height);
        continue;
      }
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
  if (!FindProgram("pcxtoppm")) GTEST_SKIP() << "pcxtoppm is not installed";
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

}  // namespace
