/*
 * Builds small PCX files in memory, runs the stages up to the colour table and compares the table
 * with the palette that the file's version, planes and depth should select. A TableCase holds both
 * the recipe for the file and the expected outcome. ColorTableRun reads the header, notes the room
 * for entries and re-sizes the DIB; the test then calls BuildColorTable itself. The screen depth
 * is state shared by all tests: it is set before the fixture exists, decides whether a 24-bit
 * picture is reduced, and is put back to 24 afterwards.
 */
#include <gtest/gtest.h>
#include <testing.h>
#include <winhost.h>

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "pcx/pcx.h"
#include "support/pcx_builder.h"
#include "support/stage_fixture.h"

namespace pcxtest {
namespace {

using Rgb = std::vector<std::array<BYTE, 3>>;

const Rgb kFixed2 = {{0, 0, 0}, {255, 255, 255}};
// The index counts in binary with red as the highest bit and blue as the lowest: entry 5 is red
// and blue.
const Rgb kFixed8 = {{0, 0, 0},   {0, 0, 255},   {0, 255, 0},   {0, 255, 255},
                     {255, 0, 0}, {255, 0, 255}, {255, 255, 0}, {255, 255, 255}};
// Entries 1 to 7 are the half-bright colours, 8 is the light grey and 9 to 15 are the full ones,
// so the greys run 128 and then 192.
const Rgb kFixed16 = {{0, 0, 0},       {0, 0, 128},   {0, 128, 0},   {0, 128, 128},
                      {128, 0, 0},     {128, 0, 128}, {128, 128, 0}, {128, 128, 128},
                      {192, 192, 192}, {0, 0, 255},   {0, 255, 0},   {0, 255, 255},
                      {255, 0, 0},     {255, 0, 255}, {255, 255, 0}, {255, 255, 255}};

// The header palette and the file palette of every file here: no two colours alike.
Rgb HeaderColors() {
  Rgb rgb;
  for (int i = 0; i < 16; ++i) rgb.push_back({BYTE(0x10 + i), BYTE(0x40 + i), BYTE(0x80 + i)});
  return rgb;
}
Rgb FileColors() {
  Rgb rgb;
  // Red and green add up to 255 here but to at most 110 in the header palette, so no colour
  // belongs to both and a table shows which one it came from. The blue value wraps at 256.
  for (int i = 0; i < 256; ++i) rgb.push_back({BYTE(i), BYTE(255 - i), BYTE(i * 7)});
  return rgb;
}
Bytes Flatten(const Rgb& rgb) {
  Bytes out;
  for (const auto& c : rgb) out.insert(out.end(), c.begin(), c.end());
  return out;
}

enum class Entries { FixedTwo, FixedEight, FixedSixteen, HeaderPalette, FilePalette, None };

Rgb Expected(Entries entries, DWORD count) {
  switch (entries) {
    case Entries::FixedTwo:
      return kFixed2;
    case Entries::FixedEight:
      return kFixed8;
    case Entries::FixedSixteen:
      return kFixed16;
    case Entries::HeaderPalette: {
      Rgb all = HeaderColors();
      // The header has only 16 colours: a count of 2 gives the first two, and a count of 256 gives
      // 16, leaving the other 240 entries to be checked as zero.
      return Rgb(all.begin(), all.begin() + std::min<DWORD>(count, 16));
    }
    case Entries::FilePalette:
      return FileColors();
    case Entries::None:
      return {};
  }
  return {};
}

// The fields up to the marker shape the file; the entries and the three numbers after them are
// only what the test expects.
struct TableCase {
  const char* name;
  BYTE version, planes, planeBits;
  BYTE marker;
  Entries entries;
  WORD numColors;
  DWORD biClrUsed;
  WORD biBitCount;
};

Bytes FileFor(const TableCase& c) {
  PcxHeaderFields h = Layout(c.version, c.planes, c.planeBits, 8, 2);
  Bytes colors = Flatten(HeaderColors());
  std::copy(colors.begin(), colors.end(), h.palette16.begin());
  PcxBuilder builder(h);
  // A palette follows the pixel lines in each file, even where the version or marker rules it out,
  // so a table taken from it by mistake would show.
  return builder.Lines(std::vector<Bytes>(2, Bytes(builder.LineLength(), 0x00)))
      .Palette(c.marker, Flatten(FileColors()))
      .Build();
}

// Runs the stages as the driver does: the header, the re-size, the colour table.
struct ColorTableRun {
  ColorTableRun(const TableCase& c, int screenBits) {
    Win16SetScreenDepth(screenBits, 1);
    // The fixture is an optional so that it can be created here, after the screen depth has been
    // set.
    f.emplace(FileFor(c), Source::HostIO);
    EXPECT_TRUE(f->ready());
    EXPECT_EQ(ReadPCXHeader(f->block()), FILTER_OK);
    // Noted before BuildColorTable runs, which can leave a different count in biClrUsed.
    room = f->dib().biClrUsed;
    EXPECT_TRUE(f->ResizeDib());
  }
  ~ColorTableRun() { Win16SetScreenDepth(24, 1); }

  std::optional<StageFixture> f;
  DWORD room = 0;
};

void ExpectTable(const RGBQUAD* table, DWORD room, const Rgb& expected) {
  // Without this the expected entries could reach past the table, and the missing ones would go
  // unnoticed in the loop.
  ASSERT_LE(expected.size(), room);
  for (DWORD i = 0; i < room; ++i) {
    SCOPED_TRACE(testing::Message() << "entry " << i);
    const RGBQUAD& e = table[i];
    if (i < expected.size()) {
      EXPECT_EQ(e.rgbRed, expected[i][0]);
      EXPECT_EQ(e.rgbGreen, expected[i][1]);
      EXPECT_EQ(e.rgbBlue, expected[i][2]);
    } else {
      EXPECT_EQ(e.rgbRed | e.rgbGreen | e.rgbBlue, 0) << "an entry no rule writes";
    }
    EXPECT_EQ(e.rgbReserved, 0);
  }
}

TEST(BuildColorTable, TheUsualFiles) {
  using enum Entries;
  // After the name come version, planes, bits per plane, marker, entries, numColors, biClrUsed and
  // biBitCount. In the version 3 file with three planes numColors is 8 but biClrUsed 16, so
  // entries 8 to 15 must be zero.
  const TableCase cases[] = {
      {"version 5, 1 bit", 5, 1, 1, 12, FixedTwo, 2, 2, 1},
      {"version 2, 1 bit", 2, 1, 1, 12, FixedTwo, 2, 2, 1},
      {"version 5, two planes of 1 bit", 5, 2, 1, 12, FixedTwo, 2, 2, 1},
      {"version 3, 1 bit", 3, 1, 1, 12, FixedTwo, 2, 2, 1},
      {"version 4, 1 bit", 4, 1, 1, 12, HeaderPalette, 2, 2, 1},
      {"version 1, 1 bit", 1, 1, 1, 12, HeaderPalette, 2, 2, 1},
      {"version 3, 3 planes of 1 bit", 3, 3, 1, 12, FixedEight, 8, 16, 4},
      {"version 5, 3 planes of 1 bit", 5, 3, 1, 12, FixedEight, 8, 8, 4},
      {"version 4, 3 planes of 1 bit", 4, 3, 1, 12, FixedEight, 8, 8, 4},
      {"version 3, 4 planes of 1 bit", 3, 4, 1, 12, FixedSixteen, 16, 16, 4},
      {"version 3, 4 bits", 3, 1, 4, 12, FixedSixteen, 16, 16, 4},
      {"version 3, two planes of 4 bits", 3, 2, 4, 12, FixedSixteen, 16, 16, 4},
      {"version 5, 4 planes of 1 bit", 5, 4, 1, 12, HeaderPalette, 16, 16, 4},
      {"version 4, 4 bits", 4, 1, 4, 12, HeaderPalette, 16, 16, 4},
      {"version 5, 8 bits, marker 12", 5, 1, 8, 12, FilePalette, 256, 256, 8},
      {"version 5, two planes of 8 bits, marker 12", 5, 2, 8, 12, FilePalette, 256, 256, 8},
      {"version 5, 8 bits, marker 10", 5, 1, 8, 10, HeaderPalette, 256, 256, 8},
      {"version 5, 8 bits, marker 0", 5, 1, 8, 0, HeaderPalette, 256, 256, 8},
      {"version 4, 8 bits, marker 12 not read", 4, 1, 8, 12, HeaderPalette, 256, 256, 8},
      {"version 3, 8 bits", 3, 1, 8, 12, FixedSixteen, 16, 256, 8},
      {"version 5, 24 bits, not reduced", 5, 3, 8, 12, None, 0, 1, 24},
      {"version 2, 24 bits, not reduced", 2, 3, 8, 12, None, 0, 1, 24},
  };
  for (const TableCase& c : cases) {
    SCOPED_TRACE(c.name);
    ColorTableRun run(c, 24);
    FilterBlock& block = run.f->block();
    ASSERT_EQ(BuildColorTable(block), FILTER_OK);
    EXPECT_EQ(block.numColors, c.numColors);
    EXPECT_EQ(run.f->dib().biClrUsed, c.biClrUsed);
    EXPECT_EQ(run.f->dib().biBitCount, c.biBitCount);
    // Checks the whole room and not just biClrUsed entries, so stray writes behind the final count
    // are found as well.
    ExpectTable(run.f->colorTable(), run.room, Expected(c.entries, c.biClrUsed));
  }
}

TEST(BuildColorTable, OnlyOneBitPicturesOfVersions2And5BecomeVersion3) {
  struct Case {
    BYTE version, planes, planeBits, versionAfter;
  };
  const Case cases[] = {{2, 1, 1, 3}, {5, 1, 1, 3}, {5, 2, 1, 3}, {4, 1, 1, 4},
                        {5, 1, 8, 5}, {2, 4, 1, 2}, {5, 3, 1, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "version " << int{c.version} << ", " << int{c.planes}
                                    << " x " << int{c.planeBits});
    // Only the fields that shape the file matter here, so the expected values are left at zero.
    StageFixture f(FileFor({"", c.version, c.planes, c.planeBits, 12, Entries::None, 0, 0, 0}),
                   Source::Files);
    ASSERT_EQ(f.ReadHeaderAndColorTable(), FILTER_OK);
    EXPECT_EQ(f.block().header.version, c.versionAfter);
  }
}

TEST(BuildColorTable, ReducedPictureGets256EntriesWithZerosBehindTheChosenOnes) {
  const BYTE versions[] = {2, 5};
  for (BYTE version : versions) {
    SCOPED_TRACE(int{version});
    // Counted before the run is created and compared after the inner block has destroyed it, so
    // whatever the reduction allocates must be released by then.
    const Win16LiveCounts before = Win16GetLiveCounts();
    {
      // On an 8-bit screen the 24-bit picture is reduced, which the check of quantize confirms.
      ColorTableRun run({"", version, 3, 8, 12, Entries::None, 256, 256, 8}, 8);
      FilterBlock& block = run.f->block();
      ASSERT_EQ(block.quantize, 1);
      ASSERT_EQ(BuildColorTable(block), FILTER_OK);
      EXPECT_EQ(block.numColors, 256);
      EXPECT_EQ(run.f->dib().biClrUsed, 256u);
      EXPECT_EQ(run.f->dib().biBitCount, 8);
      EXPECT_NE(block.lpColorMap, nullptr);
      const RGBQUAD* table = run.f->colorTable();
      // The reduction may fill entries 0 to 234 only; these last 21 must stay zero.
      for (int i = 235; i < 256; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(table[i].rgbRed | table[i].rgbGreen | table[i].rgbBlue | table[i].rgbReserved, 0);
      }
      for (int i = 0; i < 256; ++i) EXPECT_EQ(table[i].rgbReserved, 0) << "entry " << i;
    }
    EXPECT_EQ(LeakReport(before), "");
  }
}

TEST(BuildColorTable, PassesOnAFailedColorReduction) {
  ColorTableRun run({"", 5, 3, 8, 12, Entries::None, 256, 256, 8}, 8);
  // Armed after the set-up, so that the failure hits BuildColorTable and not the fixture.
  Win16FailAllocation(1);
  EXPECT_EQ(BuildColorTable(run.f->block()), FILTER_MEM_FULL);
  Win16ResetFaults();
  // A failed reduction must not leave a colour map behind in the block.
  EXPECT_EQ(run.f->block().lpColorMap, nullptr);
}

}  // namespace
}  // namespace pcxtest
