// End-to-end tests of pcxfilter: the program run as a user runs it, on PCX files
// built here, its outputs read back (PPM by hand, PNG and BMP with ImageMagick,
// metafiles with LibreOffice and Inkscape where installed).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/host_run.h"
#include "support/interop.h"
#include "support/pcx_builder.h"

namespace {

namespace fs = std::filesystem;
using hosttest::Lines;
using hosttest::Outcome;
using hosttest::ReadText;
using hosttest::RunHost;
using interop::Image;
using interop::ScratchDir;
using pcxtest::Bytes;
using pcxtest::PcxBuilder;

// The fixture asks this before each test, so a tree without the program skips these tests instead
// of failing them.
bool Built() {
  return interop::Pcxfilter().has_value();
}

// It returns void because ASSERT_TRUE returns from the function it stands in. A failed write
// therefore leaves only this helper: the calling test is marked as failed but runs on.
void WriteFile(const fs::path& path, const Bytes& bytes) {
  ASSERT_TRUE(interop::WriteBytes(path, bytes)) << path;
}

// ---- Pictures -------------------------------------------------------------------
interop::Rgb PaletteColour(int i) {
  // The red byte is the index itself, so no two entries are equal and a wrong index always shows
  // as a wrong colour. Entry 40 is {40, 215, 24}, the last from 280 - 256.
  return {BYTE(i), BYTE(255 - i), BYTE(i * 7)};
}

// A version-5 picture of one 8-bit plane with its 256-colour palette at the end.
struct EightBit {
  int width, height;
  WORD dpi;

  // Steps of 7 and 11, taken modulo 256, give each pixel another index than its neighbours in the
  // row and the column, so a shifted or skipped pixel is noticed. Pixel (36, 22) gets 252 + 242 =
  // 494, stored as 238.
  BYTE Index(int x, int y) const { return BYTE(x * 7 + y * 11); }
  Bytes File() const {
    pcxtest::PcxHeaderFields header = pcxtest::Layout(5, 1, 8, width, height);
    // The same value goes to both axes. A dpi of 0 stands for a file that names no resolution.
    header.hDpi = header.vDpi = dpi;
    PcxBuilder builder(header);
    for (int y = 0; y < height; ++y) {
      // The line has the header's bytesPerLine, which must be at least the width; bytes past the
      // last pixel stay 0.
      Bytes line(header.bytesPerLine, 0);
      for (int x = 0; x < width; ++x) line[x] = Index(x, y);
      builder.Line(line);
    }
    // 256 entries of three bytes make 768, and with the marker byte 12 before them the file ends
    // in the 769 bytes that the trace test counts back from the end.
    Bytes rgb;
    for (int i = 0; i < 256; ++i) {
      interop::Rgb c = PaletteColour(i);
      rgb.insert(rgb.end(), c.begin(), c.end());
    }
    return builder.Palette(12, rgb).Build();
  }
  // The expected picture comes straight from Index and PaletteColour, without decoding the file,
  // so it can serve as an independent reference for what the program writes.
  Image Picture() const {
    Image image = interop::BlankImage(width, height, {0, 0, 0});
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) image.SetPixel(x, y, PaletteColour(Index(x, y)));
    return image;
  }
};

// A version-5 picture of three 8-bit planes.
struct TrueColour {
  int width, height;
  WORD dpi;

  // Each component follows a different mix of x and y, so swapped planes or axes change the
  // picture. At the 31 x 19 used by the tests the largest values are 240, 234 and 240, so no byte
  // wraps.
  interop::Rgb Colour(int x, int y) const { return {BYTE(x * 8), BYTE(y * 13), BYTE((x + y) * 5)}; }
  Bytes File() const {
    pcxtest::PcxHeaderFields header = pcxtest::Layout(5, 3, 8, width, height);
    header.hDpi = header.vDpi = dpi;
    PcxBuilder builder(header);
    for (int y = 0; y < height; ++y) {
      // A scan line holds the three components one after the other, not pixel by pixel, so each is
      // collected in a plane of its own; plane 0 is red.
      std::vector<Bytes> planes(3, Bytes(width));
      for (int x = 0; x < width; ++x)
        for (int c = 0; c < 3; ++c) planes[c][x] = Colour(x, y)[c];
      builder.Line(pcxtest::PlanarLine(planes, header.bytesPerLine));
    }
    return builder.Build();
  }
  Image Picture() const {
    Image image = interop::BlankImage(width, height, {0, 0, 0});
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) image.SetPixel(x, y, Colour(x, y));
    return image;
  }
};

// Each test gets a new fixture object and with it a scratch directory of its own. Several tests
// count the entries of that directory, so a helper that leaves another file there changes their
// expected numbers.
class HostTest : public testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, so the bodies can take the program for
    // granted.
    if (!Built()) GTEST_SKIP() << "pcxfilter is not built";
  }
  fs::path Write(const std::string& name, const Bytes& bytes) {
    fs::path path = dir_ / name;
    WriteFile(path, bytes);
    return path;
  }
  fs::path Path(const std::string& name) const { return dir_ / name; }

  ScratchDir dir_;
};

// ---- Outputs --------------------------------------------------------------------
TEST_F(HostTest, OneImportWritesEveryFormatWithThePicturesPixels) {
  const EightBit picture{37, 23, 96};
  // The input lies beside the outputs, so the directory count after the import is 5: in.pcx and
  // the four files named a.
  fs::path input = Write("in.pcx", picture.File());
  Outcome run =
      RunHost({"import", input, Path("a.wmf"), Path("a.png"), Path("a.bmp"), Path("a.ppm")});
  ASSERT_EQ(run.status, 0) << run.err;
  // A successful import without a terminal writes nothing to stderr, neither progress nor a
  // summary.
  EXPECT_EQ(run.err, "");
  // Nothing but the outputs: the temporary files were renamed.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 5);
  std::optional<Image> ppm = interop::ReadPnm(Path("a.ppm"));
  ASSERT_TRUE(ppm);
  EXPECT_EQ(interop::Difference(*ppm, picture.Picture()), "");
  for (const char* name : {"a.png", "a.bmp"}) {
    SCOPED_TRACE(name);
    std::optional<Image> image = interop::ReadWithImageMagick(Path(name), dir_.path());
    if (!image) GTEST_SKIP() << "ImageMagick cannot read " << name;
    EXPECT_EQ(interop::Difference(*image, picture.Picture()), "");
  }
  // Here the metafile only has to parse and hold records. Its pixels are compared in the tests
  // that render it.
  std::optional<interop::Metafile> wmf = interop::ParseMetafile(interop::ReadBytes(Path("a.wmf")));
  ASSERT_TRUE(wmf);
  EXPECT_FALSE(wmf->records.empty());
}

struct OptionCase {
  std::vector<std::string> options;
  bool inverted;
};

// The options are judged by the pixels of a PPM. Only --invert may change them: an 8-bit screen
// can show all 256 palette colours of this picture, and --host-io changes how the file is read,
// not what comes out.
TEST_F(HostTest, OptionsReachTheFilter) {
  const EightBit picture{37, 23, 96};
  fs::path input = Write("in.pcx", picture.File());
  const OptionCase cases[] = {
      {{}, false},
      {{"--invert"}, true},
      {{"--screen-depth", "8"}, false},
      {{"--screen-depth", "8", "--invert"}, true},
      {{"--host-io", "--invert"}, true},
  };
  for (const OptionCase& c : cases) {
    std::vector<std::string> args{"import"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    std::string shown;
    for (const std::string& option : c.options) shown += option + " ";
    SCOPED_TRACE(shown);
    args.insert(args.end(), {input, Path("out.ppm")});
    ASSERT_EQ(RunHost(args).status, 0);
    std::optional<Image> image = interop::ReadPnm(Path("out.ppm"));
    ASSERT_TRUE(image);
    EXPECT_EQ(interop::Difference(
                  *image, c.inverted ? interop::Inverted(picture.Picture()) : picture.Picture()),
              "");
  }
  // Reduced sizes round up: 37 / 2 = 18.5 gives 19 columns and 23 / 2 = 11.5 gives 12 rows, so the
  // odd last column and row are not dropped.
  ASSERT_EQ(RunHost({"import", "--reduce", "2", input, Path("half.ppm")}).status, 0);
  std::optional<Image> half = interop::ReadPnm(Path("half.ppm"));
  ASSERT_TRUE(half);
  EXPECT_EQ(half->width, 19);
  EXPECT_EQ(half->height, 12);
}

struct PlaceableCase {
  const char* name;
  WORD dpi;
  std::vector<std::string> options;
  // The expected bounds are in pixels of the output, after any reduction: by 4, 37 x 23 becomes 10
  // x 6, rounded up.
  SHORT right, bottom;
  // A reduction leaves this at the file's resolution, so the reduced picture is also smaller on
  // paper: 10 / 300 inch wide instead of 37 / 300.
  WORD unitsPerInch;
};

TEST_F(HostTest, PlaceableHeaderHoldsBoundsUnitsAndChecksum) {
  const PlaceableCase cases[] = {
      {"300 dpi", 300, {}, 37, 23, 300},
      {"no resolution: 72", 0, {}, 37, 23, 72},
      {"reduced by 4", 300, {"--reduce", "4"}, 10, 6, 300},
  };
  for (const PlaceableCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The same input name is written again for each case, because the resolution is part of the
    // file.
    fs::path input = Write("in.pcx", EightBit{37, 23, c.dpi}.File());
    std::vector<std::string> args{"import"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {input, Path("out.wmf")});
    Outcome run = RunHost(args);
    ASSERT_EQ(run.status, 0) << run.err;
    Bytes bytes = interop::ReadBytes(Path("out.wmf"));
    // The placeable header takes 22 bytes and the metafile's own header 18. With 40 bytes present,
    // word 15, the highest read below, is within the buffer.
    ASSERT_GE(bytes.size(), 22u + 18u);
    // Reads the 16-bit word number i, low byte first, whatever the byte order of the machine that
    // runs the test.
    auto word = [&](int i) { return WORD(bytes[2 * i] | bytes[2 * i + 1] << 8); };
    EXPECT_EQ(word(0) | DWORD(word(1)) << 16, 0x9AC6CDD7u);
    EXPECT_EQ(word(2), 0);  // handle
    EXPECT_EQ(SHORT(word(3)), 0);
    EXPECT_EQ(SHORT(word(4)), 0);
    EXPECT_EQ(SHORT(word(5)), c.right);
    EXPECT_EQ(SHORT(word(6)), c.bottom);
    EXPECT_EQ(word(7), c.unitsPerInch);
    EXPECT_EQ(word(8) | word(9), 0);  // reserved
    // The checksum is the exclusive or of the ten words before it, so it has to be taken over
    // words 0 to 9 and compared with word 10.
    WORD checksum = 0;
    for (int i = 0; i < 10; ++i) checksum ^= word(i);
    EXPECT_EQ(word(10), checksum);
    // The metafile behind the header is as long as its own header says.
    DWORD words = word(11 + 3) | DWORD(word(11 + 4)) << 16;
    // The metafile's header starts at word 11 and gives its length in 16-bit words, not bytes,
    // hence the factor 2. A file with bytes missing or left over at the end fails here.
    EXPECT_EQ(bytes.size(), 22u + words * 2);
  }
}

// The outputs are compared byte for byte. The two runs also cover both spellings of --format, with
// a space and with an equals sign, before and between the dashes; a dash has no extension to tell
// the format from, so the option is required.
TEST_F(HostTest, StandardInputAndOutputGiveWhatFilesGive) {
  fs::path input = Write("in.pcx", EightBit{37, 23, 96}.File());
  ASSERT_EQ(RunHost({"import", input, Path("file.wmf"), Path("file.ppm")}).status, 0);
  // The second argument of RunHost is the file that becomes the program's standard input.
  Outcome wmf = RunHost({"import", "-", "--format", "wmf", "-"}, input);
  ASSERT_EQ(wmf.status, 0) << wmf.err;
  EXPECT_EQ(wmf.out, ReadText(Path("file.wmf")));
  Outcome ppm = RunHost({"import", "--format=ppm", "-", "-"}, input);
  ASSERT_EQ(ppm.status, 0) << ppm.err;
  EXPECT_EQ(ppm.out, ReadText(Path("file.ppm")));
}

// Reading through the host's own functions must not change a single byte of the metafile. Both
// picture kinds are tried at both screen depths, four pairs in all, and --exact keeps the filter's
// own records for the comparison.
TEST_F(HostTest, HostIOGivesTheMetafileTheFileFunctionsGive) {
  for (const Bytes& file : {EightBit{37, 23, 96}.File(), TrueColour{31, 19, 96}.File()}) {
    fs::path input = Write("in.pcx", file);
    for (const char* depth : {"24", "8"}) {
      SCOPED_TRACE(std::string("screen depth ") + depth);
      ASSERT_EQ(
          RunHost({"import", "--exact", "--screen-depth", depth, input, Path("files.wmf")}).status,
          0);
      ASSERT_EQ(RunHost({"import", "--exact", "--host-io", "--screen-depth", depth, input,
                         Path("hostio.wmf")})
                    .status,
                0);
      EXPECT_EQ(ReadText(Path("files.wmf")), ReadText(Path("hostio.wmf")));
    }
  }
}

TEST_F(HostTest, RenderOfTheMetafileEqualsTheImportedPng) {
  fs::path input = Write("in.pcx", TrueColour{31, 19, 150}.File());
  // "portable" is only a label for the default form; no such option is passed. For the other form
  // the label is also the option.
  for (const char* form : {"portable", "--exact"}) {
    SCOPED_TRACE(form);
    std::vector<std::string> args{"import", input, Path("a.wmf"), Path("a.png"), Path("a.ppm")};
    // Position 0 is the command, so the option goes in right after it.
    if (std::string(form) == "--exact") args.insert(args.begin() + 1, form);
    ASSERT_EQ(RunHost(args).status, 0);
    Outcome render = RunHost({"render", Path("a.wmf"), Path("b.png")});
    ASSERT_EQ(render.status, 0) << render.err;
    // The whole PNG files are compared, not just their pixels, so whatever else they hold has to
    // agree between import and render too.
    EXPECT_EQ(interop::ReadBytes(Path("a.png")), interop::ReadBytes(Path("b.png")));
    // Without its placeable header the metafile is drawn where its bitmaps lie.
    Bytes wmf = interop::ReadBytes(Path("a.wmf"));
    // Drops the 22 bytes of the placeable header, so that the file begins with the metafile's own
    // header.
    WriteFile(Path("bare.wmf"), Bytes(wmf.begin() + 22, wmf.end()));
    ASSERT_EQ(RunHost({"render", Path("bare.wmf"), Path("bare.ppm")}).status, 0);
    // The PPM is compared here because that format has no field for a resolution, which the bare
    // metafile has lost with its header. What remains to agree is size and pixels.
    EXPECT_EQ(interop::ReadBytes(Path("a.ppm")), interop::ReadBytes(Path("bare.ppm")));
  }
  // A PCX file given to render is a proper command line with an unsuitable input, so the status is
  // 1 and not the 2 of a usage error.
  Outcome notMetafile = RunHost({"render", input, Path("c.png")});
  EXPECT_EQ(notMetafile.status, 1);
  EXPECT_EQ(notMetafile.err, "pcxfilter: " + input.string() + ": not a Windows metafile\n");
}

// The default metafile is the portable form: LibreOffice and Inkscape draw it as
// `render` draws the filter's own records.
TEST_F(HostTest, OtherReadersDrawThePortableMetafileAsRenderDrawsTheExactOne) {
  struct ReaderCase {
    const char* name;
    Bytes file;
    std::vector<std::string> options;
  };
  const ReaderCase cases[] = {
      {"24 bits", TrueColour{31, 19, 96}.File(), {}},
      {"8 bits on an 8-bit screen, inverted",
       EightBit{37, 23, 96}.File(),
       {"--screen-depth", "8", "--invert"}},
  };
  const bool office = interop::Have(interop::Peer::LibreOffice);
  const bool inkscape = interop::Have(interop::Peer::Inkscape);
  // One of the two readers is enough to run the test; each is checked only if it is installed.
  if (!office && !inkscape) GTEST_SKIP() << "neither LibreOffice nor Inkscape is installed";
  for (const ReaderCase& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path input = Write("in.pcx", c.file);
    for (const char* form : {"portable.wmf", "exact.wmf"}) {
      std::vector<std::string> args{"import"};
      args.insert(args.end(), c.options.begin(), c.options.end());
      if (std::string(form) == "exact.wmf") args.push_back("--exact");
      args.insert(args.end(), {input, Path(form)});
      ASSERT_EQ(RunHost(args).status, 0);
    }
    // The reference is drawn from exact.wmf while the other programs get portable.wmf, so
    // agreement shows that the two forms describe the same picture.
    ASSERT_EQ(RunHost({"render", Path("exact.wmf"), Path("want.ppm")}).status, 0);
    std::optional<Image> want = interop::ReadPnm(Path("want.ppm"));
    ASSERT_TRUE(want);
    if (office) {
      SCOPED_TRACE("LibreOffice");
      // A profile inside the scratch directory keeps the run apart from the user's settings and
      // from a LibreOffice that is already open. The converter names its output after the input,
      // hence portable.png below.
      ASSERT_EQ(interop::Run({"soffice", "-env:UserInstallation=file://" + Path("profile").string(),
                              "--headless", "--convert-to", "png", "--outdir", Path("office"),
                              Path("portable.wmf")}),
                0);
      std::optional<Image> page =
          interop::ReadWithImageMagick(Path("office") / "portable.png", dir_.path());
      ASSERT_TRUE(page);
      // Drawn at 96 pixels an inch in the middle of a page.
      interop::Placement found = interop::FindPicture(*page, *want, (page->width - want->width) / 2,
                                                      (page->height - want->height) / 2, 4);
      EXPECT_EQ(found.difference, "");
    }
    if (inkscape) {
      SCOPED_TRACE("Inkscape");
      ASSERT_EQ(
          interop::Run({"inkscape", "--export-type=png",
                        "--export-filename=" + Path("ink.png").string(), Path("portable.wmf")}),
          0);
      std::optional<Image> drawn = interop::ReadWithImageMagick(Path("ink.png"), dir_.path());
      ASSERT_TRUE(drawn);
      // Only the top left part of the drawing, as large as the reference, is compared; an image
      // that extends further right or down still passes.
      EXPECT_EQ(interop::Difference(interop::Crop(*drawn, 0, 0, want->width, want->height), *want),
                "");
    }
  }
}

// ---- The trace ------------------------------------------------------------------
TEST_F(HostTest, TraceShowsTheIOSequenceAndTheProgressValues) {
  // 640 x 60 of 8 bits: bands of 12 rows, so the bar gets 4 + L x 94 / 60 after each.
  const Bytes file = EightBit{640, 60, 96}.File();
  fs::path input = Write("in.pcx", file);
  ASSERT_EQ(RunHost({"import", "--host-io", "--trace", Path("t1"), input, Path("a.wmf")}).status,
            0);
  // The second run differs from the first only in the names of its trace and output, so the trace
  // must not contain these, nor anything else that varies from run to run, such as an address or a
  // time.
  ASSERT_EQ(RunHost({"import", "--host-io", "--trace", Path("t2"), input, Path("b.wmf")}).status,
            0);
  const std::string trace = ReadText(Path("t1"));
  EXPECT_EQ(trace, ReadText(Path("t2"))) << "two traces of one import differ";

  std::vector<std::string> io, progress;
  std::set<std::string> progressBlocks;
  for (const std::string& line : Lines(trace)) {
    if (line.starts_with("io ")) io.push_back(line);
    // The strings are new for each line and stay empty where a line has fewer fields, so other
    // kinds of line simply fail the test on kind and message.
    std::istringstream fields(line);
    std::string kind, cls, message, wParam, lParam;
    fields >> kind >> cls >> message >> wParam >> lParam;
    if (kind == "msg" && message == "1054") {
      // For this message wParam carries the value of the bar and lParam the memory block sent
      // along. The set of blocks shows whether it was the same one each time.
      progress.push_back(wParam);
      progressBlocks.insert(lParam);
    }
  }
  // The offset where the palette with its marker begins: 1 + 256 x 3 = 769 bytes before the end of
  // the file.
  const std::string end = std::to_string(file.size() - 769);
  const std::vector<std::string> head = {"io 1 0 0 -> 1", "io 16 1 128 -> 128",
                                         "io 64 1 -769 -> " + end, "io 16 1 769 -> 769",
                                         "io 32 1 128 -> 128"};
  // Besides the head and the closing line there must be at least one more entry, or the loop over
  // the picture reads would check nothing.
  ASSERT_GT(io.size(), head.size() + 1) << trace;
  EXPECT_EQ(std::vector<std::string>(io.begin(), io.begin() + 5), head);
  long decoded = 0;
  // Starts behind the head and stops before the last line, which is checked by itself afterwards.
  for (size_t i = head.size(); i + 1 < io.size(); ++i) {
    ASSERT_TRUE(io[i].starts_with("io 16 1 4096 -> ")) << io[i];
    // The prefix "io 16 1 4096 -> " is 16 characters long, so the rest of the line is the number
    // of bytes that the read returned.
    decoded += std::stol(io[i].substr(16));
  }
  // Picture reading starts at offset 128, so all the reads together cannot return more than the
  // file holds behind its header.
  EXPECT_LE(decoded, static_cast<long>(file.size()) - 128);
  EXPECT_EQ(io.back(), "io 1024 1 0 -> 0");
  // The values after bands one to four are 4 plus 18, 37, 56 and 75, since the fractions are
  // dropped: 12 x 94 / 60 = 18.8 counts as 18 and gives 22. The bar starts with 1 to 4 and its
  // last value is 99.
  EXPECT_EQ(progress, (std::vector<std::string>{"1", "2", "3", "4", "22", "41", "60", "79", "99"}));
  ASSERT_EQ(progressBlocks.size(), 1u);
  EXPECT_TRUE(progressBlocks.begin()->starts_with("block:")) << *progressBlocks.begin();
}

// A message box of the filter (the colour reduction out of memory) is one `box`
// line of the trace, with the text the headless display writes to stderr.
TEST_F(HostTest, TraceWritesEachMessageBox) {
  // A picture of three planes on an 8-bit screen needs its colours reduced, and it is that step
  // whose lack of memory brings up the box.
  fs::path input = Write("in.pcx", TrueColour{31, 19, 96}.File());
  std::string box;
  // Which allocation belongs to the reduction is not fixed here, so the sweep fails the first, the
  // second and so on until a trace has a box line. The bound of 200 ends it if none does.
  for (int n = 1; n < 200 && box.empty(); ++n) {
    Outcome run =
        RunHost({"import", "--screen-depth", "8", "--trace", Path("t"), input, Path("out.wmf")}, {},
                {"PCXFILTER_FAIL_ALLOCATION=" + std::to_string(n)});
    for (const std::string& line : Lines(ReadText(Path("t"))))
      if (line.starts_with("box ")) box = line;
    if (box.empty()) continue;
    SCOPED_TRACE("allocation " + std::to_string(n));
    EXPECT_EQ(run.status, 1);
    // The text behind "box " must come first on stderr, followed by the usual failure line and
    // nothing more.
    EXPECT_EQ(run.err,
              box.substr(4) + "\npcxfilter: " + input.string() + ": not enough memory (5311)\n");
  }
  EXPECT_FALSE(box.empty()) << "no failure showed a message box";
}

// ---- Failures -------------------------------------------------------------------
struct FailureCase {
  const char* name;
  Bytes file;
  std::string line;  // after "pcxfilter: INPUT: "
};

TEST_F(HostTest, FailuresPrintOneLineAndLeaveExistingOutputsAlone) {
  // A complete header whose first byte is 0 is long enough to be judged, so the answer is 5301;
  // the files shorter than a header get 5309 and a message that says why.
  pcxtest::PcxHeaderFields notPcx = pcxtest::Layout(5, 1, 8, 4, 4);
  notPcx.manufacturer = 0;
  // The source of two cut files. The first 60 bytes are less than a header; the first 400 hold a
  // whole header but not the 769 bytes that are looked for at the end.
  Bytes eightBit = EightBit{37, 23, 96}.File();
  const FailureCase cases[] = {
      {"not a PCX file", PcxBuilder(notPcx).Raw(Bytes(64, 0)).Build(),
       "not a PCX picture this filter reads (5301)"},
      {"header cut short", Bytes(eightBit.begin(), eightBit.begin() + 60),
       "not a PCX file (it holds 60 bytes, fewer than a header's 128; the filter answered 5309)"},
      {"a line of text",
       {'h', 'e', 'l', 'l', 'o', '\n'},
       "not a PCX file (its first byte is 0x68; the filter answered 5309)"},
      {"an empty line, whose byte is a PCX file's first",
       {'\n'},
       "not a PCX file (it holds 1 byte, fewer than a header's 128; the filter answered 5309)"},
      {"too short for its palette", Bytes(eightBit.begin(), eightBit.begin() + 400),
       "damaged file: a read or seek failed (5309)"},
  };
  const Bytes before = {'o', 'l', 'd'};
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path input = Write("in.pcx", c.file);
    // One output exists before the import and the other does not, so each run shows both that an
    // old file keeps its content and that no new one appears.
    WriteFile(Path("out.wmf"), before);
    Outcome run = RunHost({"import", input, Path("out.wmf"), Path("out.png")});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "pcxfilter: " + input.string() + ": " + c.line + "\n");
    EXPECT_EQ(interop::ReadBytes(Path("out.wmf")), before);
    EXPECT_FALSE(fs::exists(Path("out.png")));
    // The two entries are in.pcx and out.wmf, so a failed import leaves no temporary file behind
    // either.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 2);
  }
  Outcome missing = RunHost({"import", Path("nothing.pcx"), Path("out.wmf")});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "pcxfilter: " + Path("nothing.pcx").string() +
                             ": cannot open: No such file or directory\n");
}

// Every allocation and every lock of an import failing in turn: each run ends with
// a picture or one failure line of a known meaning, and between them the runs show
// each meaning that memory failures have.
TEST_F(HostTest, MemoryFailuresGiveTheirMeanings) {
  // Three planes on an 8-bit screen take the import through colour reduction as well, so its
  // allocations and locks are part of the sweep.
  fs::path input = Write("in.pcx", TrueColour{31, 19, 96}.File());
  const std::string prefix = "pcxfilter: " + input.string() + ": ";
  const std::set<std::string> known = {"not enough memory (5311)",
                                       "memory could not be locked (5315)",
                                       "the filter's dialog could not be created (-1)"};
  for (const char* variable : {"PCXFILTER_FAIL_ALLOCATION", "PCXFILTER_FAIL_LOCK"}) {
    // Gathered separately for each variable, because failed locks and failed allocations are
    // expected to show different meanings.
    std::set<std::string> seen;
    // Some failures are no failure (a palette or a brush that cannot be made); the
    // sweep ends once many in a row give a picture.
    for (int n = 1, picturesInARow = 0; picturesInARow < 40; ++n) {
      SCOPED_TRACE(std::string(variable) + "=" + std::to_string(n));
      // Without this, a file from an earlier successful run would still be there and break the
      // check that a failed run leaves no output.
      fs::remove(Path("out.wmf"));
      Outcome run = RunHost({"import", "--screen-depth", "8", input, Path("out.wmf")}, {},
                            {std::string(variable) + "=" + std::to_string(n)});
      // Any failure sets the count back to 0. Once n is past the last allocation or lock of the
      // import nothing fails any more, so 40 pictures in a row are certain to come and the loop
      // ends.
      picturesInARow = run.status == 0 ? picturesInARow + 1 : 0;
      if (run.status == 0) continue;
      ASSERT_EQ(run.status, 1) << run.err;
      std::vector<std::string> lines = Lines(run.err);
      ASSERT_FALSE(lines.empty());
      // The filter may show a message box first, which adds lines of its own to stderr, so only
      // the last line is held against the prefix.
      const std::string& last = lines.back();
      ASSERT_TRUE(last.starts_with(prefix)) << run.err;
      if (known.count(last.substr(prefix.size()))) seen.insert(last.substr(prefix.size()));
      EXPECT_FALSE(fs::exists(Path("out.wmf")));
    }
    if (std::string(variable) == "PCXFILTER_FAIL_LOCK") {
      EXPECT_TRUE(seen.count("memory could not be locked (5315)"));
    } else {
      EXPECT_TRUE(seen.count("not enough memory (5311)"));
      EXPECT_TRUE(seen.count("the filter's dialog could not be created (-1)"));
    }
  }
}

TEST_F(HostTest, HugeHeaderIsRefusedBeforeTheFilterBuildsIt) {
  // 32767 x 32767 is 1073676289 pixels, over ten times the default limit, in a file with only 16
  // bytes behind its header. The size in the header alone has to be enough to refuse it.
  pcxtest::PcxHeaderFields huge = pcxtest::Layout(5, 1, 8, 32767, 32767);
  fs::path input = Write("huge.pcx", PcxBuilder(huge).Raw(Bytes(16, 0)).Build());
  Outcome run = RunHost({"import", input, Path("out.ppm")});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("larger than the pixel limit of 100000000 (--max-pixels)"),
            std::string::npos)
      << run.err;
  EXPECT_FALSE(fs::exists(Path("out.ppm")));
  // A harmless picture of 37 x 23 = 851 pixels is refused in the same way once the option sets the
  // limit to 100, and the message names the limit in force.
  Outcome small = RunHost({"import", "--max-pixels", "100",
                           Write("in.pcx", EightBit{37, 23, 0}.File()), Path("out.ppm")});
  EXPECT_EQ(small.status, 1);
  EXPECT_NE(small.err.find("larger than the pixel limit of 100 (--max-pixels)"), std::string::npos)
      << small.err;
}

struct UsageCase {
  std::vector<std::string> args;
  const char* says;
};

// Status 2 is kept for a wrong command line and status 1 for an import that fails. The test
// creates none of the files it names, so the arguments have to be judged before an input is
// opened.
TEST_F(HostTest, UsageErrorsExitWithTwo) {
  const UsageCase cases[] = {
      {{}, "Usage: pcxfilter COMMAND"},
      {{"convert"}, "no such command"},
      {{"import", "a.pcx"}, "needs an INPUT and at least one OUTPUT"},
      {{"import", "--reduce", "3", "a.pcx", "a.wmf"}, "--reduce: takes 1, 2, 4 or 8"},
      {{"import", "--colour", "a.pcx", "a.wmf"}, "unknown option '--colour'"},
      {{"import", "a.pcx", "a.gif"}, "cannot tell the format of 'a.gif'"},
      {{"import", "a.pcx", "-"}, "output '-' needs --format"},
      {{"import", "--invert", "--prefs", "a.pcx", "a.wmf"}, "cannot be used together"},
      {{"batch", "a.pcx"}, "needs --out-dir DIR"},
      {{"batch", "--out-dir", "x", "--to", "wmf,gif", "a.pcx"}, "--to: takes a list"},
      {{"render", "a.wmf", "a.wmf"}, "use .png, .bmp, .ppm, .tif, .tiff or .pdf"},
      {{"info"}, "needs at least one INPUT"},
  };
  for (const UsageCase& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += a + " ";
    SCOPED_TRACE(shown);
    Outcome run = RunHost(c.args);
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
  }
  // Help is a success: it goes to standard output with status 0, even though the inputs and
  // outputs that the command needs are missing.
  for (const char* command : {"import", "batch", "render", "info", "version"}) {
    SCOPED_TRACE(command);
    Outcome help = RunHost({command, "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.out.starts_with(std::string("Usage: pcxfilter ") + command)) << help.out;
  }
}

// ---- batch ----------------------------------------------------------------------
TEST_F(HostTest, BatchImportsTheGoodFilesAndReportsTheBadOne) {
  std::vector<std::string> inputs;
  for (const char* name : {"a", "b", "c", "d"}) {
    // File c has 200 bytes, more than a header's 128, but starts with 7. It is therefore refused
    // as a picture the filter does not read, not as a file that is too short.
    Bytes file = std::string(name) == "c" ? Bytes(200, 7) : EightBit{37, 23, 96}.File();
    inputs.push_back(Write(std::string(name) + ".pcx", file));
  }
  // With two jobs the files may finish in any order, so the messages are searched for in stderr
  // rather than compared as a whole. The test does not create the output directory; batch has to.
  std::vector<std::string> args{"batch", "-j", "2", "--out-dir", Path("out"), "--to", "wmf,png"};
  args.insert(args.end(), inputs.begin(), inputs.end());
  Outcome run = RunHost(args);
  // One bad input makes the status 1, though the three others are imported.
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(
      run.err.find("pcxfilter: " + inputs[2] + ": not a PCX picture this filter reads (5301)\n"),
      std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("pcxfilter: 3 imported, 1 failed\n"), std::string::npos) << run.err;
  // A sorted set makes the comparison independent of the order in which the directory lists its
  // files. Any output for c or any leftover file would show up in it.
  std::set<std::string> written;
  for (const auto& entry : fs::directory_iterator(Path("out")))
    written.insert(entry.path().filename());
  EXPECT_EQ(written, (std::set<std::string>{"a.wmf", "a.png", "b.wmf", "b.png", "d.wmf", "d.png"}));
  // Inputs a and d have the same bytes, so their metafiles must too; neither the name nor the job
  // that did the work may have an influence.
  EXPECT_EQ(ReadText(Path("out") / "a.wmf"), ReadText(Path("out") / "d.wmf"));
}

// ---- info and version -------------------------------------------------------------
TEST_F(HostTest, InfoReportsHeaderResultAndMetafile) {
  fs::path input = Write("in.pcx", EightBit{640, 60, 96}.File());
  // The 8-bit screen depth is what the bitmap fields below depend on: 8 bits a pixel with
  // DIB_PAL_COLORS. The window gives the last pixel, not the size, so 0 to 639 is a width of 640,
  // and 60 rows in bands of 12 make 5 bands.
  Outcome run = RunHost({"info", "--json", "--screen-depth", "8", input});
  ASSERT_EQ(run.status, 0) << run.err;
  for (const char* field :
       {"\"version\":5", "\"planeBits\":8", "\"window\":[0,0,639,59]", "\"dpi\":[96,96]",
        "\"endPaletteMarker\":12", "\"result\":0", "\"width\":640", "\"height\":60",
        "\"unitsPerInch\":96", "\"colourSource\":\"256-colour palette at the end\"",
        "\"paletteEntries\":[256", "\"bands\":5", "\"bandHeights\":[{\"rows\":12,\"count\":5}]",
        "\"bitDepth\":[8]", "\"colorUse\":[\"DIB_PAL_COLORS\"]", "\"rasterOp\":[\"SRCCOPY\"]",
        "\"inversion\":false"}) {
    EXPECT_NE(run.out.find(field), std::string::npos) << field << " in " << run.out;
  }
  // info still writes its report to standard output for a file the filter refuses, with the
  // filter's answer in it, and tells of the failure by its status.
  Outcome bad = RunHost({"info", Write("bad.pcx", Bytes(200, 0))});
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.out.find("result              5301 (not a PCX picture this filter reads)"),
            std::string::npos)
      << bad.out;
}

TEST_F(HostTest, VersionShowsTheModulesDescriptionAndVersionResource) {
  Outcome run = RunHost({"version"});
  ASSERT_EQ(run.status, 0) << run.err;
  for (const char* line :
       {"module name: PCX\n", "file version: 3.10.3.7\n", "product version: 3.10.0.0\n",
        "  FileVersion: 3.7\n", "  InternalName: PCX\n",
        "Translation: language 0x0409, code page 1252\n"})
    EXPECT_NE(run.out.find(line), std::string::npos) << line << " in " << run.out;
  Outcome missing = RunHost({"version", "--filter", Path("none.so")});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("cannot load the filter module"), std::string::npos) << missing.err;
}

// ---- The terminal display ---------------------------------------------------------
// Canonical input and echo on again after the program.
bool Restored(const hosttest::TerminalRun& run) {
  // If no modes could be read after the run, the optional is empty and the result is false.
  return run.after && (run.after->c_lflag & ICANON) && (run.after->c_lflag & ECHO);
}

struct TerminalCase {
  const char* name;
  std::vector<std::string> options;
  const char* shown;  // what the dialog shows before the keys are typed
  const char* keys;
  int status;
  const char* says;  // on the terminal at the end
  bool inverted;     // the output is the inverted picture (else: untouched)
};

TEST_F(HostTest, TerminalDisplayDrawsTheDialogsAndTakesTheirKeys) {
  // Its import waits on the held trace until the keys have been typed.
  fs::path big = Write("big.pcx", hosttest::HeldImportPicture());
  fs::path small = Write("small.pcx", EightBit{37, 23, 96}.File());
  // The reference for the cases that invert by key: the same picture imported with --invert and no
  // dialog.
  ASSERT_EQ(RunHost({"import", "--invert", small, Path("inverted.wmf")}).status, 0);
  // Alt+C arrives as Esc followed by c, while Esc by itself cancels. The literal is split in two
  // because c is a hexadecimal digit and would otherwise be taken into the \x escape. Two Ctrl-C
  // end the program with 128 + SIGINT = 130, the status a shell reports for that signal.
  const TerminalCase cases[] = {
      {"preferences, Esc", {"--prefs"}, "Invert ", "\x1b", 1, "cancelled (5310)", false},
      {"preferences, Alt+C and Enter",
       {"--prefs"},
       "Invert ",
       "\x1b"
       "c\r",
       0,
       "",
       true},
      {"preferences, Space and Enter", {"--prefs"}, "Invert ", " \r", 0, "", true},
      {"progress, Esc", {}, "[ Cancel ]", "\x1b", 1, "cancelled (5310)", false},
      {"progress, Ctrl-C twice", {}, "[ Cancel ]", "\x03\x03", 128 + SIGINT, "", false},
  };
  const Bytes before = {'o', 'l', 'd'};
  for (const TerminalCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Written again for each case, since a case that succeeds replaces it with a metafile.
    WriteFile(Path("out.wmf"), before);
    fs::remove(Path("new.ppm"));
    // The cases without options are the ones that watch the progress dialog; they use the big
    // picture and the held trace. The preferences cases pass an empty trace path and need no
    // holding, as that dialog waits for a key.
    const bool progress = c.options.empty();
    const fs::path trace = progress ? Path("trace") : "";
    std::vector<std::string> args{"import"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    if (progress) args.insert(args.end(), {"--host-io", "--trace", trace});
    args.push_back(progress ? big : small);
    args.push_back(Path("out.wmf"));
    args.push_back(Path("new.ppm"));  // an output that did not exist before
    const std::string keys = c.keys;
    hosttest::TerminalRun run = hosttest::RunOnTerminal(
        args, c.shown,
        [&](int master, int) {
          EXPECT_EQ(write(master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
        },
        {}, trace);
    // The trace lies in the scratch directory and has to go before its entries are counted.
    if (progress) fs::remove(trace);
    EXPECT_EQ(run.status, c.status) << run.screen;
    EXPECT_TRUE(Restored(run));
    // An empty text is found in any string, so the cases that have nothing to say pass here.
    EXPECT_NE(run.screen.find(c.says), std::string::npos) << run.screen;
    EXPECT_NE(run.screen.find("Graphics Import Filter V4.0 RGB"), std::string::npos);
    // Finds the last sequence that shows or hides the cursor and takes its six characters. It must
    // end in h, so the cursor is visible when the program has ended, however it ended.
    EXPECT_EQ(run.screen.substr(run.screen.rfind("\033[?25")).substr(0, 6), "\033[?25h");
    if (c.inverted)
      EXPECT_EQ(interop::ReadBytes(Path("out.wmf")), interop::ReadBytes(Path("inverted.wmf")));
    else
      EXPECT_EQ(interop::ReadBytes(Path("out.wmf")), before);
    EXPECT_EQ(fs::exists(Path("new.ppm")), c.status == 0);
    // big.pcx, small.pcx, inverted.wmf and out.wmf are always there, which makes 4; a successful
    // import adds new.ppm as the fifth. Temporary files of a cancelled or interrupted import would
    // raise the number.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()),
              c.status == 0 ? 5 : 4);
  }
}

}  // namespace
