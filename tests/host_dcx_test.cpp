// End-to-end tests of DCX files in pcxfilter: every page imported as the same page
// would be as a PCX file of its own, bad pages failing alone, the page list of info.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/host_run.h"
#include "support/interop.h"
#include "support/pcx_builder.h"

namespace {

namespace fs = std::filesystem;
using hosttest::Outcome;
using hosttest::ReadText;
using hosttest::RunHost;
using pcxtest::Bytes;
using pcxtest::DcxFile;
using pcxtest::DcxOffset;
using pcxtest::PcxBuilder;
using pcxtest::SetDcxOffset;

// One 8-bit plane with its palette at the end; `seed` makes the palette.
Bytes EightBitPage(int width, int height, int padding, int seed) {
  pcxtest::PcxHeaderFields header = pcxtest::Layout(5, 1, 8, width, height, padding);
  header.hDpi = header.vDpi = 96;
  PcxBuilder builder(header);
  for (int y = 0; y < height; ++y) {
    Bytes line(header.bytesPerLine, 0);
    // The cast wraps the index at 256: at x = 22, y = 10 the sum is 154 + 110 = 264, stored as 8.
    // Bytes from width on stay 0 as padding.
    for (int x = 0; x < width; ++x) line[x] = BYTE(x * 7 + y * 11);
    builder.Line(line);
  }
  Bytes rgb;
  // Entry i is three bytes, i * seed modulo 256, 255 - i and seed. Entry 100 is (44, 155, 3) with
  // seed 3 and (244, 155, 5) with seed 5. The third byte is the seed itself, so two seeds below
  // 256 differ in every entry.
  for (int i = 0; i < 256; ++i) rgb.insert(rgb.end(), {BYTE(i * seed), BYTE(255 - i), BYTE(seed)});
  return builder.Palette(12, rgb).Build();
}

// Four planes of 1 bit, the 16 colours in the header; `seed` makes the palette.
Bytes FourPlanePage(int width, int height, int seed) {
  pcxtest::PcxHeaderFields header = pcxtest::Layout(5, 4, 1, width, height);
  header.hDpi = header.vDpi = 72;
  // The 48 bytes are 16 colours of three bytes. With seed 5 the largest value is 47 * 5 + 17 =
  // 252, which still fits a byte; larger seeds wrap.
  for (int i = 0; i < 48; ++i) header.palette16[i] = BYTE(i * seed + 17);
  PcxBuilder builder(header);
  for (int y = 0; y < height; ++y) {
    // A plane has one bit per pixel, rounded up to whole bytes: a width of 29 gives 36 / 8 = 4
    // bytes.
    std::vector<Bytes> planes(4, Bytes((width + 7) / 8));
    for (int x = 0; x < width; ++x) {
      const int index = (x * 3 + y * 5) % 16;
      // Bit p of the index goes to plane p, the leftmost pixel in the highest bit of its byte. At
      // x = 10, y = 0 the index is 30 % 16 = 14, so planes 1, 2 and 3 get the mask 0x80 >> 2 =
      // 0x20 in byte 1.
      for (int p = 0; p < 4; ++p)
        if (index >> p & 1) planes[p][x / 8] |= BYTE(0x80 >> x % 8);
    }
    builder.Line(pcxtest::PlanarLine(planes, header.bytesPerLine));
  }
  return builder.Build();
}

// Pages 1 and 3 hold the same pixel indices and differ in their palettes, so a
// page that took another's palette would show.
std::vector<Bytes> ThreePages() {
  // Page 3 also has a padding of 4 where page 1 has 0, so its lines can be read correctly only
  // with its own header.
  return {EightBitPage(23, 11, 0, 3), pcxtest::TrueColourGradient(17, 9, 150),
          EightBitPage(23, 11, 4, 5)};
}

// Three layouts, each page with colours of its own: the end palette, none, the header's.
std::vector<Bytes> ThreeLayouts() {
  return {EightBitPage(23, 11, 0, 3), pcxtest::TrueColourGradient(17, 9, 150),
          FourPlanePage(29, 7, 5)};
}

// All files of a test share one scratch directory. ImportAlone, or a test doing the same itself,
// must have written the page-N references before ExpectPageOutput compares against them.
class DcxTest : public testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test's body from running, so the tests need no check of their own.
    if (!interop::Pcxfilter()) GTEST_SKIP() << "pcxfilter is not built";
  }
  fs::path Write(const std::string& name, const Bytes& bytes) {
    fs::path path = dir_ / name;
    // A function that returns a value cannot use the fatal ASSERT macros, so a failed write is
    // recorded and the path returned all the same.
    EXPECT_TRUE(interop::WriteBytes(path, bytes)) << path;
    return path;
  }
  fs::path Path(const std::string& name) const { return dir_ / name; }
  // The outputs of each page imported as a PCX file of its own: page-N.wmf and .ppm.
  void ImportAlone(const std::vector<Bytes>& pages) {
    for (size_t i = 0; i < pages.size(); ++i) {
      // File names count pages from 1, the vector from 0.
      std::string stem = "page-" + std::to_string(i + 1);
      Outcome run = RunHost(
          {"import", Write(stem + ".pcx", pages[i]), Path(stem + ".wmf"), Path(stem + ".ppm")});
      ASSERT_EQ(run.status, 0) << run.err;
    }
  }
  // Here page counts from 1, and the comparison is of the whole contents with the reference file.
  void ExpectPageOutput(const std::string& output, size_t page, const std::string& ext) {
    SCOPED_TRACE(output);
    ASSERT_TRUE(fs::exists(Path(output)));
    EXPECT_EQ(ReadText(Path(output)), ReadText(Path("page-" + std::to_string(page) + ext)));
  }

  // Every page of `pages`, in DCX files of several page orders, imported as alone.
  void ExpectEveryPageAsAlone(const std::vector<Bytes>& pages);

  interop::ScratchDir dir_;
};

TEST_F(DcxTest, EveryPageImportsAsItsOwnPcxFile) {
  for (const auto& [pageSet, pages] : {std::pair{"two palettes for the same indices", ThreePages()},
                                       std::pair{"three layouts", ThreeLayouts()}}) {
    SCOPED_TRACE(pageSet);
    ExpectEveryPageAsAlone(pages);
  }
}

void DcxTest::ExpectEveryPageAsAlone(const std::vector<Bytes>& pages) {
  ImportAlone(pages);
  // The first and the last page must look different, or a mix-up of the two would go unnoticed
  // below.
  EXPECT_NE(ReadText(Path("page-1.ppm")), ReadText(Path("page-3.ppm")));
  struct PlacementCase {
    const char* name;
    // Page indices from 0, in the order in which the pages' bytes lie in the file. The page table
    // keeps its own order: with {2, 0, 1} page 3's bytes come first, yet it is still listed third.
    std::vector<size_t> placement;
  };
  const PlacementCase cases[] = {
      {"pages in ascending order", {0, 1, 2}},
      {"page 3 first in the file, page 1 before page 2", {2, 0, 1}},
      {"pages in descending order", {2, 1, 0}},
  };
  for (const PlacementCase& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path dcx = Write("in.dcx", DcxFile(pages, c.placement));
    // The word "files" only labels the plain run; "--host-io" is both the label and the option.
    for (const char* io : {"files", "--host-io"}) {
      SCOPED_TRACE(io);
      std::vector<std::string> args{"import", dcx, Path("out.wmf"), Path("out.ppm")};
      // The option goes right behind the command, giving import --host-io followed by the paths.
      if (std::string(io) == "--host-io") args.insert(args.begin() + 1, io);
      Outcome run = RunHost(args);
      ASSERT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(run.err, "");
      for (size_t page = 1; page <= 3; ++page) {
        // With several pages the page number is put before the extension, so out.wmf becomes
        // out-1.wmf, out-2.wmf and out-3.wmf.
        ExpectPageOutput("out-" + std::to_string(page) + ".wmf", page, ".wmf");
        ExpectPageOutput("out-" + std::to_string(page) + ".ppm", page, ".ppm");
      }
    }
    for (const char* page : {"1", "3"}) {
      SCOPED_TRACE(std::string("--page ") + page);
      // A single chosen page is written under the name as given, without a number.
      Outcome one = RunHost({"import", "--page", page, dcx, Path("one.ppm")});
      ASSERT_EQ(one.status, 0) << one.err;
      EXPECT_EQ(ReadText(Path("one.ppm")), ReadText(Path(std::string("page-") + page + ".ppm")));
      // The dashes have no extension to tell the output format by, so --format names it. The DCX
      // file comes in through standard input here.
      Outcome piped = RunHost({"import", "--page", page, "--format", "ppm", "-", "-"}, dcx);
      ASSERT_EQ(piped.status, 0) << piped.err;
      EXPECT_EQ(piped.out, ReadText(Path(std::string("page-") + page + ".ppm")));
    }
  }
}

// convert writes a DCX file whose pages are byte for byte the PCX files it writes
// of the same pictures one by one.
TEST_F(DcxTest, PagesOfImageMagicksDcxImportAsItsPcxFiles) {
  if (!interop::Have(interop::Peer::ImageMagick)) GTEST_SKIP() << "ImageMagick is not installed";
  const std::vector<Bytes> pages = ThreeLayouts();
  std::vector<std::string> dcxArgs{"convert"};
  for (size_t i = 0; i < pages.size(); ++i) {
    std::string name = std::string(1, char('a' + i));
    fs::path built = Write(name + ".pcx", pages[i]);
    // The references are the PCX files that convert writes, not the ones built here. ImportAlone
    // cannot be used in this test, because it would write the built pages over page-N.pcx.
    ASSERT_EQ(interop::Run({"convert", built, Path("page-" + std::to_string(i + 1) + ".pcx")}), 0);
    dcxArgs.push_back(built);
  }
  // The last argument is convert's output; the three built pictures before it become the pages of
  // one file.
  dcxArgs.push_back(Path("c.dcx"));
  ASSERT_EQ(interop::Run(dcxArgs), 0);
  for (size_t i = 1; i <= pages.size(); ++i) {
    std::string stem = "page-" + std::to_string(i);
    ASSERT_EQ(
        RunHost({"import", Path(stem + ".pcx"), Path(stem + ".wmf"), Path(stem + ".ppm")}).status,
        0);
  }
  Outcome run = RunHost({"import", Path("c.dcx"), Path("c.wmf"), Path("c.ppm")});
  ASSERT_EQ(run.status, 0) << run.err;
  for (size_t page = 1; page <= pages.size(); ++page) {
    ExpectPageOutput("c-" + std::to_string(page) + ".wmf", page, ".wmf");
    ExpectPageOutput("c-" + std::to_string(page) + ".ppm", page, ".ppm");
  }
}

// The bytes of a page whose offset is lost belong to the page before them, so a
// case that loses an offset leaves out that page's bytes or places them first.
struct DamageCase {
  const char* name;
  std::vector<size_t> placement;
  // Changes the finished file in place. The cases use lambdas without captures, which convert to a
  // plain function pointer.
  void (*damage)(Bytes* dcx);
  std::vector<size_t> written;    // the pages imported
  // SIZE in a text stands for the file's length after the damage, which is known only when the
  // case runs.
  std::vector<std::string> says;  // after "pcxfilter: INPUT"
};

TEST_F(DcxTest, DamagedTablesAreRefusedAndBadPagesFailAlone) {
  const std::vector<Bytes> pages = ThreePages();
  ImportAlone(pages);
  // The table starts behind 4 bytes of signature, so three offsets and the ending 0 reach to 4 + 4
  // * 4 = 20. That is why page 1 normally lies at 20 and an offset of 8 is inside the table. In
  // the cut file page 2 comes last, so only its bytes are lost; its offset then equals the file's
  // size, which already counts as past the end.
  const DamageCase cases[] = {
      {"table cut before its ending 0",
       {0, 1, 2},
       [](Bytes* dcx) { dcx->resize(12); },
       {},
       {": damaged DCX file: the file ends inside the page table, before its ending 0"}},
      {"1024 offsets, no ending 0",
       {0, 1, 2},
       [](Bytes* dcx) {
         // The signature and 1024 offsets take 4 + 4096 = 4100 bytes. The 200 bytes behind them
         // make the offset 4100 a place inside the file, so the fault found is the missing ending
         // 0.
         dcx->resize(4 + 4 * 1024 + 200, 0);
         // Each of the 1024 entries must be set, as an entry left at 0 would end the table.
         for (size_t i = 0; i < 1024; ++i) SetDcxOffset(dcx, i, 4100);
       },
       {},
       {": damaged DCX file: the page table has no ending 0 after 1023 pages"}},
      {"no pages",
       {0, 1, 2},
       [](Bytes* dcx) { SetDcxOffset(dcx, 0, 0); },
       {},
       {": damaged DCX file: the page table lists no pages"}},
      {"file cut where page 2 starts",
       {0, 2, 1},
       [](Bytes* dcx) { dcx->resize(DcxOffset(*dcx, 1)); },
       {1, 3},
       {": page 2: its offset SIZE is past the end of the file (SIZE bytes)"}},
      {"page 3 where page 1 is",
       {0, 1, 2},
       [](Bytes* dcx) { SetDcxOffset(dcx, 2, DcxOffset(*dcx, 0)); },
       {1, 2},
       {": page 3: its offset 20 is also the offset of page 1: the pages overlap"}},
      {"page 1 inside the table",
       {0, 1, 2},
       [](Bytes* dcx) { SetDcxOffset(dcx, 0, 8); },
       {2, 3},
       {": page 1: its offset 8 lies inside the page table"}},
      {"page 2 not a PCX picture",
       {0, 1, 2},
       [](Bytes* dcx) { (*dcx)[DcxOffset(*dcx, 1)] = 0; },
       {1, 3},
       {": page 2: not a PCX picture this filter reads (5301)"}},
  };
  for (const DamageCase& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes file = DcxFile(pages, c.placement);
    c.damage(&file);
    // Taken after the damage, as some cases change the file's length.
    const std::string size = std::to_string(file.size());
    fs::path dcx = Write("in.dcx", file);
    // Outputs of the reference runs have other names and stay; those of the case before must go,
    // or a page that failed now would seem to be written.
    for (size_t page = 1; page <= 3; ++page)
      fs::remove(Path("out-" + std::to_string(page) + ".ppm"));
    Outcome run = RunHost({"import", dcx, Path("out.ppm")});
    // One bad page is enough for status 1, even when the other pages were imported.
    EXPECT_EQ(run.status, 1);
    std::string want;
    for (std::string line : c.says) {
      // Each SIZE is replaced until none is left. The loop ends because the digits put in never
      // form the word again.
      for (size_t at; (at = line.find("SIZE")) != std::string::npos;) line.replace(at, 4, size);
      want += "pcxfilter: " + dcx.string() + line + "\n";
    }
    // The whole of standard error is compared, so each bad page is told once, in the order listed,
    // and good pages add nothing.
    EXPECT_EQ(run.err, want);
    for (size_t page = 1; page <= 3; ++page) {
      bool written = std::find(c.written.begin(), c.written.end(), page) != c.written.end();
      std::string output = "out-" + std::to_string(page) + ".ppm";
      EXPECT_EQ(fs::exists(Path(output)), written) << output;
      if (written) ExpectPageOutput(output, page, ".ppm");
    }
  }
}

TEST_F(DcxTest, PageChoicesThatCannotBeMet) {
  const Bytes dcx = DcxFile(ThreePages(), {0, 1, 2});
  fs::path input = Write("in.dcx", dcx);
  fs::path pcx = Write("one.pcx", ThreePages()[0]);
  struct ChoiceCase {
    std::vector<std::string> args;
    int status;
    std::string says;
  };
  // A choice that this particular file cannot meet ends with 1, while page 0 is outside the range
  // for any file and is a usage error with 2. In the third case no page is chosen, and three pages
  // cannot share one standard output.
  const ChoiceCase cases[] = {
      {{"--page", "4", input, Path("out.ppm")},
       1,
       "pcxfilter: " + input.string() + ": has no page 4 (3 pages)\n"},
      {{"--page", "2", pcx, Path("out.ppm")},
       1,
       "pcxfilter: " + pcx.string() + ": is a PCX file, a single page: it has no page 2\n"},
      {{"--format", "ppm", input, "-"},
       1,
       "pcxfilter: " + input.string() +
           ": holds 3 pages and standard output takes one: choose it with --page\n"},
      {{"--page", "0", input, Path("out.ppm")},
       2,
       "pcxfilter: import: --page: takes a page number from 1 to 1023\n"
       "Try 'pcxfilter import --help'.\n"},
  };
  for (const ChoiceCase& c : cases) {
    std::vector<std::string> args{"import"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(c.says);
    Outcome run = RunHost(args);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err, c.says);
    EXPECT_EQ(run.out, "");
  }
  // Page 1 is the one page a PCX file has, so asking for it is accepted.
  Outcome first = RunHost({"import", "--page", "1", pcx, Path("first.ppm")});
  EXPECT_EQ(first.status, 0) << first.err;
}

TEST_F(DcxTest, InfoListsThePagesAndReportsOnEach) {
  // Page 3's bytes come first, then page 1's, then page 2's, so the sizes expected below cannot
  // come from the order of the table.
  Bytes file = DcxFile(ThreePages(), {2, 0, 1});
  const DWORD size = DWORD(file.size());
  // Overwriting the offset leaves the file's length as it was. Page 2's bytes stay behind page 1
  // with no offset of their own, so page 1 now reaches to the end of the file.
  SetDcxOffset(&file, 1, size);  // page 2 past the end
  fs::path input = Write("in.dcx", file);
  Outcome json = RunHost({"info", "--json", input});
  EXPECT_EQ(json.status, 1);
  const std::string page1 = std::to_string(DcxOffset(file, 0)),
                    page3 = std::to_string(DcxOffset(file, 2));
  // A page's size runs to the next higher offset in use: page 3 ends where page 1 starts, and page
  // 1 has size minus its own offset. Page 2 has an error in place of size and header, but keeps
  // its place in the list.
  for (const std::string& part :
       {"{\"input\":\"" + input.string() + "\",\"pages\":[{\"page\":1,\"offset\":" + page1 +
            ",\"size\":" + std::to_string(size - DcxOffset(file, 0)) + ",\"header\":{",
        std::string("\"width\":23,\"height\":11,\"unitsPerInch\":96,"),
        "{\"page\":2,\"offset\":" + std::to_string(size) + ",\"error\":\"its offset " +
            std::to_string(size) + " is past the end of the file (" + std::to_string(size) +
            " bytes)\"}",
        "{\"page\":3,\"offset\":" + page3 + ",\"size\":" +
            std::to_string(DcxOffset(file, 0) - DcxOffset(file, 2)) + ",\"header\":{"}) {
    EXPECT_NE(json.out.find(part), std::string::npos) << part << " in " << json.out;
  }
  // The whole JSON report is one line, however many pages it holds.
  EXPECT_EQ(hosttest::Lines(json.out).size(), 1u);
  Outcome text = RunHost({"info", input});
  EXPECT_EQ(text.status, 1);
  EXPECT_TRUE(text.out.starts_with(
      input.string() + "\n  DCX file of 3 pages:\n    page 1              offset " + page1))
      << text.out;
  for (const std::string& title :
       {input.string() + ": page 1\n  header:", input.string() + ": page 3\n  header:"})
    EXPECT_NE(text.out.find(title), std::string::npos) << title << " in " << text.out;
  // A page without a readable place gets no section of its own in the text report; its error goes
  // to standard error instead.
  EXPECT_EQ(text.out.find(input.string() + ": page 2\n"), std::string::npos);
  EXPECT_NE(text.err.find(": page 2: its offset"), std::string::npos) << text.err;
}

}  // namespace
