/*
 * Checks how ReadPCXHeader judges a PCX header and what it leaves in the FilterBlock. Tables of
 * cases edit header fields or override a host's answers, run the result through a StageFixture and
 * compare the result code, the DIB header, the palette marker and the I/O calls. Where the file
 * position is checked, a successful call leaves it at byte 128, the first byte after the header,
 * with or without a palette read on the way. The screen depth outlives a single test, so the two
 * tests that set it both finish with 24 x 1.
 */
#include <gtest/gtest.h>
#include <testing.h>
#include <winhost.h>

#include <functional>
#include <numeric>

#include "pcx/pcx.h"
#include "support/pcx_builder.h"
#include "support/stage_fixture.h"

namespace pcxtest {
namespace {

// With Files there is no recording host and host() is null, so the sequence of calls can be
// checked for HostIO alone.
constexpr Source kSources[] = {Source::Files, Source::HostIO};

// The BYTE counter wraps after 255, so byte i holds i mod 256 and byte 300 is 44. Neighbouring
// bytes differ, which makes a palette read one byte too early or too late show up in a comparison.
Bytes Gradient768() {
  Bytes rgb(768);
  std::iota(rgb.begin(), rgb.end(), BYTE{0});
  return rgb;
}

struct HeaderCase {
  const char* name;
  // Runs after Layout has filled the fields, and FileFor recomputes nothing afterwards. A case
  // that needs more than 16 bytes per row must therefore set bytesPerLine itself, or it is
  // rejected for its row length instead of for the field under test.
  std::function<void(PcxHeaderFields&)> edit;
  WORD expected;
  size_t fileSize = 0;  // 0: the whole file
};

// A version-5 picture of 16 x 4 pixels in one 4-bit plane, with a trailing palette
// and bytesPerLine 16, enough for 8 bits.
Bytes FileFor(const HeaderCase& c) {
  PcxHeaderFields h = Layout(5, 1, 4, 16, 4, 8);
  c.edit(h);
  PcxBuilder builder(h);
  // Uncut, the file has 128 header bytes, 64 picture bytes and 769 bytes of marker and colours,
  // 961 in all. A cut to 700 keeps the header whole but leaves fewer than the 769 bytes that a
  // palette read counts back from the end.
  builder.Raw(Bytes(64, 0)).Palette(12, Gradient768());
  if (c.fileSize) builder.Truncate(c.fileSize);
  return builder.Build();
}

// A short header gives FILTER_BAD_FILE_DATA before the fields count, which is why 127 bytes with
// manufacturer 0 do not give FILTER_NOT_MY_FILE. Once 128 bytes are there, a field the filter
// cannot handle gives FILTER_NOT_MY_FILE.
TEST(ReadPCXHeader, ResultCodesOfHeaders) {
  auto same = [](PcxHeaderFields&) {};
  const HeaderCase cases[] = {
      {"valid", same, FILTER_OK},
      {"a single byte", same, FILTER_BAD_FILE_DATA, 1},
      {"127 bytes", same, FILTER_BAD_FILE_DATA, 127},
      {"127 bytes, not even a PCX", [](auto& h) { h.manufacturer = 0; }, FILTER_BAD_FILE_DATA, 127},
      {"exactly the header", same, FILTER_OK, 128},
      {"manufacturer 0", [](auto& h) { h.manufacturer = 0; }, FILTER_NOT_MY_FILE},
      {"manufacturer 11, all else broken too",
       [](auto& h) {
         h = PcxHeaderFields{};
         h.manufacturer = 11;
         h.version = 0;
         h.planes = 0;
       },
       FILTER_NOT_MY_FILE},
      {"version 0", [](auto& h) { h.version = 0; }, FILTER_NOT_MY_FILE},
      {"planes 0", [](auto& h) { h.planes = 0; }, FILTER_NOT_MY_FILE},
      {"encoding 0 is accepted", [](auto& h) { h.encoding = 0; }, FILTER_OK},
      {"encoding 7 is accepted", [](auto& h) { h.encoding = 7; }, FILTER_OK},
      {"one plane of 2 bits", [](auto& h) { h.planeBits = 2; }, FILTER_NOT_MY_FILE},
      {"one plane of 24 bits",
       [](auto& h) {
         h.planeBits = 24;
         h.bytesPerLine = 48;
       },
       FILTER_NOT_MY_FILE},
      {"two planes of 2 bits",
       [](auto& h) {
         h.planes = 2;
         h.planeBits = 2;
       },
       FILTER_NOT_MY_FILE},
      {"width 0", [](auto& h) { h.xMax = h.xMin - 1; }, FILTER_NOT_MY_FILE},
      {"width negative",
       [](auto& h) {
         h.xMin = 20;
         h.xMax = 10;
       },
       FILTER_NOT_MY_FILE},
      {"width 32767",
       [](auto& h) {
         // 32765 - (-1) + 1 is 32767, the largest signed 16-bit value. At 4 bits a pixel that is
         // 16383.5 bytes, so a row needs 16384.
         h.xMin = -1;
         h.xMax = 32765;
         h.bytesPerLine = 16384;
       },
       FILTER_OK},
      {"width 32768 wraps to negative",
       [](auto& h) {
         h.xMin = 0;
         // 32767 - 0 + 1 is 32768, which becomes -32768 in 16 signed bits. 16384 bytes would be
         // enough for such a row, so the row length cannot be what rejects it.
         h.xMax = 32767;
         h.bytesPerLine = 16384;
       },
       FILTER_NOT_MY_FILE},
      {"width 65536 wraps to 0",
       [](auto& h) {
         // 32767 - (-32768) + 1 is 65536, whose low 16 bits are 0, so the widest window ends up
         // like an empty one.
         h.xMin = -32768;
         h.xMax = 32767;
       },
       FILTER_NOT_MY_FILE},
      {"height 0",
       [](auto& h) {
         h.yMin = 5;
         h.yMax = 4;
       },
       FILTER_NOT_MY_FILE},
      {"height 32767", [](auto& h) { h.yMax = 32766; }, FILTER_OK},
      {"height 32768",
       [](auto& h) {
         // 32766 - (-1) + 1 is 32768, one more than a signed 16-bit height can hold.
         h.yMin = -1;
         h.yMax = 32766;
       },
       FILTER_NOT_MY_FILE},
      {"two planes: height 16383 doubled",
       [](auto& h) {
         // The limit applies to the doubled height: 2 x 16383 is 32766 and fits, while 2 x 16384
         // in the next case is 32768 and does not.
         h.planes = 2;
         h.yMax = 16382;
       },
       FILTER_OK},
      {"two planes: height 16384 doubled is too tall",
       [](auto& h) {
         h.planes = 2;
         h.yMax = 16383;
       },
       FILTER_NOT_MY_FILE},
      {"three planes of 1 bit",
       [](auto& h) {
         h.planes = 3;
         h.planeBits = 1;
       },
       FILTER_OK},
      {"four planes of 1 bit",
       [](auto& h) {
         h.planes = 4;
         h.planeBits = 1;
       },
       FILTER_OK},
      {"five planes of 1 bit",
       [](auto& h) {
         h.planes = 5;
         h.planeBits = 1;
       },
       FILTER_NOT_MY_FILE},
      {"three planes of 2 bits",
       [](auto& h) {
         h.planes = 3;
         h.planeBits = 2;
       },
       FILTER_NOT_MY_FILE},
      {"three planes of 4 bits",
       [](auto& h) {
         h.planes = 3;
         h.planeBits = 4;
       },
       FILTER_NOT_MY_FILE},
      {"four planes of 8 bits",
       [](auto& h) {
         h.planes = 4;
         h.planeBits = 8;
         h.bytesPerLine = 16;
       },
       FILTER_NOT_MY_FILE},
      {"three planes of 8 bits, version 5",
       [](auto& h) {
         h.planes = 3;
         h.planeBits = 8;
         h.bytesPerLine = 16;
       },
       FILTER_OK},
      {"three planes of 8 bits, version 2",
       [](auto& h) {
         // Three planes of 8 bits pass for versions 2 and 5 but not for 3 and 4, so the version
         // rule is not a simple minimum.
         h.version = 2;
         h.planes = 3;
         h.planeBits = 8;
         h.bytesPerLine = 16;
       },
       FILTER_OK},
      {"three planes of 8 bits, version 3",
       [](auto& h) {
         h.version = 3;
         h.planes = 3;
         h.planeBits = 8;
         h.bytesPerLine = 16;
       },
       FILTER_NOT_MY_FILE},
      {"three planes of 8 bits, version 4",
       [](auto& h) {
         h.version = 4;
         h.planes = 3;
         h.planeBits = 8;
         h.bytesPerLine = 16;
       },
       FILTER_NOT_MY_FILE},
      {"width 15 of 4 bits in 8 bytes",
       [](auto& h) {
         // 15 pixels of 4 bits are 60 bits, rounded up to 8 bytes. The 7 bytes of the next case
         // hold just 14 pixels.
         h.xMax = 14;
         h.bytesPerLine = 8;
       },
       FILTER_OK},
      {"bytesPerLine one short (4 bits)",
       [](auto& h) {
         h.xMax = 14;
         h.bytesPerLine = 7;
       },
       FILTER_NOT_MY_FILE},
      {"bytesPerLine one short (1 bit)",
       [](auto& h) {
         h.planeBits = 1;
         // xMax is inclusive, so the row has 9 pixels and the ninth bit needs a second byte.
         h.xMax = 8;
         h.bytesPerLine = 1;
       },
       FILTER_NOT_MY_FILE},
      {"bytesPerLine one short (8 bits)",
       [](auto& h) {
         h.planeBits = 8;
         h.xMax = 2;
         h.bytesPerLine = 2;
       },
       FILTER_NOT_MY_FILE},
      {"bytesPerLine one short (24 bits)",
       [](auto& h) {
         h.planes = 3;
         h.planeBits = 8;
         // bytesPerLine counts a single plane: 16 pixels of 8 bits need 16 bytes in each plane,
         // not 48 for the three together.
         h.bytesPerLine = 15;
       },
       FILTER_NOT_MY_FILE},
      {"bytesPerLine 0", [](auto& h) { h.bytesPerLine = 0; }, FILTER_NOT_MY_FILE},
      {"bytesPerLine far larger", [](auto& h) { h.bytesPerLine = 65535; }, FILTER_OK},
      // The filter's own rejections come before the palette read: a file too short
      // for its palette is still not one of ours.
      {"rejected before the palette is read",
       [](auto& h) {
         // Version 5 with 8 bits would call for the palette, and 300 bytes cannot hold one.
         // Reading it before checking the width would answer FILTER_BAD_FILE_DATA.
         h.planeBits = 8;
         h.xMax = h.xMin - 1;
       },
       FILTER_NOT_MY_FILE, 300},
      {"version 5, 8 bits, shorter than its palette", [](auto& h) { h.planeBits = 8; },
       FILTER_BAD_FILE_DATA, 700},
      {"version 4, 8 bits, shorter than a palette",
       [](auto& h) {
         // The same 700 bytes fail as version 5. Version 4 takes no palette from the end of the
         // file, so its length past the header does not matter here.
         h.version = 4;
         h.planeBits = 8;
       },
       FILTER_OK, 700},
      // A 24-bit picture uses no trailing palette, so a tiny one is still read.
      {"version 5, 24 bits, shorter than a palette",
       [](auto& h) {
         h.planes = 3;
         h.planeBits = 8;
         h.bytesPerLine = 16;
       },
       FILTER_OK, 700},
  };
  // A new fixture for each case and source keeps the block and the file position of one read from
  // reaching the next.
  for (const HeaderCase& c : cases) {
    for (Source source : kSources) {
      SCOPED_TRACE(std::string(c.name) + " through " + SourceName(source));
      StageFixture f(FileFor(c), source);
      ASSERT_TRUE(f.ready());
      EXPECT_EQ(ReadPCXHeader(f.block()), c.expected);
    }
  }
}

// The fields up to height describe the file; those from biWidth on are what the filter must
// produce from it.
struct LayoutCase {
  const char* name;
  BYTE version, planes, planeBits;
  int width, height;
  // Same as the file's size except with two planes, where the height doubles: 9 x 3 becomes 9 x 6.
  LONG biWidth, biHeight;
  WORD biBitCount;
  // Two to the power of biBitCount, so 2, 16 or 256. A 24-bit picture gets 256 as well, because
  // its DIB has 8 bits.
  DWORD biClrUsed;
  // Planes times bits, with two planes counted as one. It can differ from biBitCount: three 1-bit
  // planes give 3 here and 4 in the DIB, three 8-bit planes give 24 and 8.
  SHORT bitsPerPixel;
  BYTE planesAfter;
};

TEST(ReadPCXHeader, DibHeaderOfLayouts) {
  const LayoutCase cases[] = {
      {"1 plane, 1 bit", 5, 1, 1, 100, 50, 100, 50, 1, 2, 1, 1},
      {"1 plane, 4 bits", 5, 1, 4, 33, 7, 33, 7, 4, 16, 4, 1},
      {"1 plane, 8 bits", 4, 1, 8, 1, 1, 1, 1, 8, 256, 8, 1},
      {"2 planes, 1 bit", 5, 2, 1, 100, 50, 100, 100, 1, 2, 1, 1},
      {"2 planes, 4 bits", 3, 2, 4, 9, 3, 9, 6, 4, 16, 4, 1},
      {"2 planes, 8 bits", 5, 2, 8, 5, 5, 5, 10, 8, 256, 8, 1},
      {"3 planes, 1 bit", 1, 3, 1, 17, 2, 17, 2, 4, 16, 3, 3},
      {"4 planes, 1 bit", 3, 4, 1, 640, 480, 640, 480, 4, 16, 4, 4},
      {"3 planes, 8 bits, version 5", 5, 3, 8, 3, 2, 3, 2, 8, 256, 24, 3},
      {"3 planes, 8 bits, version 2", 2, 3, 8, 3, 2, 3, 2, 8, 256, 24, 3},
  };
  Win16SetScreenDepth(24, 1);
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.name);
    // No picture lines are written, since the header step does not decode them. The palette is
    // there for the version-5 layouts of 8-bit planes that look for 769 bytes at the end.
    StageFixture f(PcxBuilder(Layout(c.version, c.planes, c.planeBits, c.width, c.height))
                       .Palette(12, {})
                       .Build(),
                   Source::HostIO);
    ASSERT_TRUE(f.ready());
    ASSERT_EQ(ReadPCXHeader(f.block()), FILTER_OK);
    const BITMAPINFOHEADER& dib = f.dib();
    EXPECT_EQ(dib.biSize, 40u);
    EXPECT_EQ(dib.biWidth, c.biWidth);
    EXPECT_EQ(dib.biHeight, c.biHeight);
    EXPECT_EQ(dib.biPlanes, 1);
    EXPECT_EQ(dib.biBitCount, c.biBitCount);
    EXPECT_EQ(dib.biCompression, static_cast<DWORD>(BI_RGB));
    EXPECT_EQ(dib.biSizeImage, 0u);
    EXPECT_EQ(dib.biXPelsPerMeter, 0);
    EXPECT_EQ(dib.biYPelsPerMeter, 0);
    EXPECT_EQ(dib.biClrUsed, c.biClrUsed);
    EXPECT_EQ(dib.biClrImportant, 0u);
    EXPECT_EQ(f.block().bitsPerPixel, c.bitsPerPixel);
    // Two planes are rewritten to one in the block itself, matching the doubled height in the DIB;
    // other plane counts stay as the file has them.
    EXPECT_EQ(f.block().header.planes, c.planesAfter);
  }
}

TEST(ReadPCXHeader, WindowIsSignedAndInclusive) {
  PcxHeaderFields h = Layout(5, 1, 8, 1, 1);
  // 4 - (-5) + 1 gives a width of 10 and 102 - 100 + 1 a height of 3. Without the + 1 they would
  // be 9 and 2.
  h.xMin = -5;
  h.xMax = 4;
  h.yMin = 100;
  h.yMax = 102;
  // Layout was asked for a single pixel, so the row length has to grow with the window or the
  // header is rejected as too short in its rows.
  h.bytesPerLine = 10;
  StageFixture f(PcxBuilder(h).Palette(12, {}).Build(), Source::HostIO);
  ASSERT_EQ(ReadPCXHeader(f.block()), FILTER_OK);
  EXPECT_EQ(f.dib().biWidth, 10);
  EXPECT_EQ(f.dib().biHeight, 3);
}

TEST(ReadPCXHeader, QuantizeFollowsTheScreen) {
  struct Case {
    int screenBits, screenPlanes;
    BYTE planes, planeBits;
    WORD quantize;
  };
  // Quantize is 1 for three planes of 8 bits on a screen of 8 bits or fewer, counted as bits times
  // planes. 8 x 2 makes 16 and gives 0, although its planes have 8 bits each; files with fewer
  // colours give 0 on small screens too.
  const Case cases[] = {
      {8, 1, 3, 8, 1},  {4, 1, 3, 8, 1}, {1, 4, 3, 8, 1}, {1, 1, 3, 8, 1}, {16, 1, 3, 8, 0},
      {24, 1, 3, 8, 0}, {8, 2, 3, 8, 0}, {8, 1, 1, 8, 0}, {4, 1, 4, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "screen " << c.screenBits << " x " << c.screenPlanes
                                    << ", file " << int{c.planes} << " x " << int{c.planeBits});
    Win16SetScreenDepth(c.screenBits, c.screenPlanes);
    StageFixture f(PcxBuilder(Layout(5, c.planes, c.planeBits, 4, 4)).Palette(0, {}).Build(),
                   Source::HostIO);
    // Starting from the opposite value makes a filter that leaves the field alone fail in every
    // case.
    f.block().quantize = 1 - c.quantize;  // whatever a previous import left
    ASSERT_EQ(ReadPCXHeader(f.block()), FILTER_OK);
    EXPECT_EQ(f.block().quantize, c.quantize);
    EXPECT_EQ(screenDepth, c.screenBits * c.screenPlanes);
  }
  Win16SetScreenDepth(24, 1);
}

TEST(ReadPCXHeader, PaletteIoSequence) {
  // 128 + 40 + 769 makes 937 bytes, so the seek to 769 before the end must report 168.
  Bytes file =
      PcxBuilder(Layout(5, 1, 8, 4, 4)).Raw(Bytes(40, 0x11)).Palette(12, Gradient768()).Build();
  for (Source source : kSources) {
    SCOPED_TRACE(SourceName(source));
    StageFixture f(file, source);
    ASSERT_TRUE(f.ready());
    // Differs from the file's 12, so the marker checked below must have been read.
    f.block().paletteMarker = 0x55;
    ASSERT_EQ(ReadPCXHeader(f.block()), FILTER_OK);
    EXPECT_EQ(f.block().paletteMarker, 12);
    EXPECT_EQ(Bytes(f.block().palette, f.block().palette + 768), Gradient768());
    EXPECT_EQ(f.block().inPos, IN_BUF_SIZE) << "the input buffer is not touched";
    EXPECT_EQ(f.block().inLeft, 0);
    if (RecordingHost* host = f.host()) {
      const std::vector<HostCall>& calls = host->calls();
      ASSERT_EQ(calls.size(), 5u) << host->Describe();
      const FilterBlock& b = f.block();
      struct Expected {
        WORD op;
        LONG value;
        const void* buffer;
        LONG result;
      };
      // One read of 769 bytes starting at paletteMarker fills the marker and the colours together,
      // so palette must directly follow paletteMarker in FilterBlock. The last seek undoes the
      // trip to the end; without it the picture would be read from behind the palette.
      const Expected expected[] = {
          {HIO_OPEN, 0, f.fileSpec().path, 7},
          {HIO_READ, 128, &b.header, 128},
          {HIO_SEEK_END, -769, nullptr, static_cast<LONG>(file.size()) - 769},
          {HIO_READ, 769, &b.paletteMarker, 769},
          {HIO_SEEK_SET, 128, nullptr, 128},
      };
      for (size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(i);
        // The open call is made with handle 0 and returns 7, which the later calls must pass on.
        EXPECT_EQ(calls[i].handle, i == 0 ? 0 : 7);
        EXPECT_EQ(calls[i].op, expected[i].op);
        EXPECT_EQ(calls[i].value, expected[i].value);
        EXPECT_EQ(calls[i].buffer, expected[i].buffer);
        EXPECT_EQ(calls[i].result, expected[i].result);
      }
    } else {
      // No calls are recorded for Files, so the file itself is asked; a move of 0 from the current
      // position reports it without changing it.
      EXPECT_EQ(_llseek(static_cast<HFILE>(f.fileSpec().handle), 0, SEEK_CUR), 128);
    }
  }
}

TEST(ReadPCXHeader, NoPaletteReadUnlessVersion5WithMoreThan16Colours) {
  struct Case {
    const char* name;
    BYTE version, planes, planeBits;
  };
  const Case cases[] = {
      {"version 4, 8 bits", 4, 1, 8},
      {"version 5, 4 bits", 5, 1, 4},
      {"version 5, 4 planes of 1 bit", 5, 4, 1},
      {"version 5, 1 bit", 5, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PcxHeaderFields h = Layout(c.version, c.planes, c.planeBits, 8, 2);
    h.filler.fill(12);  // the header's last bytes are no marker either
    StageFixture f(PcxBuilder(h).Palette(12, Gradient768()).Build(), Source::HostIO);
    f.block().paletteMarker = 12;  // left by an earlier import
    ASSERT_EQ(ReadPCXHeader(f.block()), FILTER_OK);
    // The marker is cleared even when no palette is read, so a 12 from an earlier picture cannot
    // pass for a palette of this one.
    EXPECT_EQ(f.block().paletteMarker, 0);
    // Open and header read are enough: reading 128 bytes already leaves the position at the first
    // line, and no seek is needed.
    ASSERT_EQ(f.host()->calls().size(), 2u) << f.host()->Describe();
    EXPECT_EQ(f.host()->calls()[1].op, HIO_READ);
    EXPECT_EQ(f.host()->position(), 128);
  }
}

// Reads must report the exact count, so 129 fails like 127. A seek fails on -1 alone: -2 and 0
// pass, and so does 0xFFFF, which would turn into -1 if the result were cut to 16 bits.
TEST(ReadPCXHeader, HostResultsTakenAtTheirWord) {
  struct Case {
    const char* name;
    WORD op;
    LONG value;  // of the call to answer
    LONG answer;
    WORD expected;
  };
  const Case cases[] = {
      {"header read of 127", HIO_READ, 128, 127, FILTER_BAD_FILE_DATA},
      {"header read reports 129", HIO_READ, 128, 129, FILTER_BAD_FILE_DATA},
      {"header read fails", HIO_READ, 128, -1, FILTER_BAD_FILE_DATA},
      {"palette seek fails", HIO_SEEK_END, -769, -1, FILTER_BAD_FILE_DATA},
      {"palette seek -2 is a success", HIO_SEEK_END, -769, -2, FILTER_OK},
      {"palette seek 0xFFFF is a success", HIO_SEEK_END, -769, 0xFFFF, FILTER_OK},
      {"palette read of 768", HIO_READ, 769, 768, FILTER_BAD_FILE_DATA},
      {"palette read reports 770", HIO_READ, 769, 770, FILTER_BAD_FILE_DATA},
      {"seek back fails", HIO_SEEK_SET, 128, -1, FILTER_BAD_FILE_DATA},
      {"seek back 0 is a success", HIO_SEEK_SET, 128, 0, FILTER_OK},
  };
  // Without picture data the file has 897 bytes and the palette starts at 128, right where the
  // header read ends. The palette read can therefore get its 769 bytes whether or not an
  // overridden seek has moved the position.
  Bytes file = PcxBuilder(Layout(5, 1, 8, 4, 4)).Palette(12, Gradient768()).Build();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StageFixture f(file, Source::HostIO);
    // Operation and value together pick out a single call, as 128 and 769 tell the two reads
    // apart. The other calls get nullopt and keep the host's own result.
    f.host()->answer = [&](const HostCall& call) -> std::optional<LONG> {
      if (call.op == c.op && call.value == c.value) return c.answer;
      return std::nullopt;
    };
    EXPECT_EQ(ReadPCXHeader(f.block()), c.expected) << f.host()->Describe();
  }
}

TEST(ReadPCXHeader, TwoPlaneRewriteKeepsTheRestOfTheHeader) {
  PcxHeaderFields h = Layout(5, 2, 1, 100, 50);
  h.hDpi = 300;
  h.palette16[0] = 0x12;
  h.palette16[47] = 0x34;
  StageFixture f(PcxBuilder(h).Build(), Source::Files);
  ASSERT_EQ(ReadPCXHeader(f.block()), FILTER_OK);
  const PCXHeader& got = f.block().header;
  EXPECT_EQ(got.planes, 1);
  EXPECT_EQ(got.bytesPerLine, h.bytesPerLine);
  EXPECT_EQ(got.hDpi, 300);
  EXPECT_EQ(got.palette16[0], 0x12);
  EXPECT_EQ(got.palette16[47], 0x34);
  // The doubling goes into the DIB alone: the file's 50 lines still end at yMax 49, so code that
  // needs the number of rows must not take it from this window.
  EXPECT_EQ(got.yMax, 49);
}

// The file is too short for a palette, which would fail an 8-bit picture of version 5. With 24
// bits the call still succeeds, with the marker cleared.
TEST(ReadPCXHeader, TinyTrueColourFileIsPutBackAtItsFirstLine) {
  Bytes file = PcxBuilder(Layout(5, 3, 8, 5, 1)).Line(Bytes(18, 0x40)).Build();
  ASSERT_LT(file.size(), 769u);
  StageFixture f(file, Source::HostIO);
  ASSERT_TRUE(f.ready());
  f.block().paletteMarker = 12;
  EXPECT_EQ(ReadPCXHeader(f.block()), FILTER_OK) << f.host()->Describe();
  EXPECT_EQ(f.block().paletteMarker, 0);
  EXPECT_EQ(f.host()->position(), 128);
  // The position must come from an explicit seek to 128, unlike the layouts that never leave the
  // end of the header.
  EXPECT_EQ(f.host()->calls().back().op, HIO_SEEK_SET) << f.host()->Describe();
}

}  // namespace
}  // namespace pcxtest
