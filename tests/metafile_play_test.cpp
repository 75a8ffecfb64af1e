// Playing metafiles onto raster surfaces, checked on pixels: every depth and usage,
// scaling, clipping, raster operations, mapping, object slots, and bad bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/wmf_dib.h"
#include "support/wmf_records.h"
#include "testing.h"
#include "windows.h"
#include "winhost.h"

namespace {

using wmf::Dib;
using wmf::FromWords;
using wmf::MetafileOf;
using wmf::RecordOf;

// Each of these ten colours has its own letter in kLetters, which is what lets a surface be
// compared as rows of text. A colour added here without an entry there would show as '?' and could
// not be told from a wrongly drawn one.
constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kBlack = RGB(0, 0, 0);
constexpr COLORREF kRed = RGB(255, 0, 0);
constexpr COLORREF kGreen = RGB(0, 255, 0);
constexpr COLORREF kBlue = RGB(0, 0, 255);
constexpr COLORREF kYellow = RGB(255, 255, 0);
constexpr COLORREF kCyan = RGB(0, 255, 255);
constexpr COLORREF kGrey = RGB(128, 128, 128);
constexpr COLORREF kOrange = RGB(255, 128, 0);
constexpr COLORREF kPurple = RGB(128, 0, 128);

// Letters for the colours that pictures in these tests use.
const std::map<COLORREF, char> kLetters = {
    {kWhite, '.'},  {kBlack, 'k'}, {kRed, 'r'},  {kGreen, 'g'},  {kBlue, 'b'},
    {kYellow, 'y'}, {kCyan, 'c'},  {kGrey, 'e'}, {kOrange, 'o'}, {kPurple, 'p'}};

// A test records a metafile through Record, or builds one from raw bytes with FromBytes, hands it
// to Play together with a surface from Surface, and compares Picture with rows of letters. Play
// uses the metafile up, and the fixture keeps the surfaces until TearDown. Brushes and palettes
// that a test creates are its own to delete, since TearDown expects nothing to be left alive.
class PlayTest : public ::testing::Test {
 protected:
  void SetUp() override { Win16ResetFaults(); }
  void TearDown() override {
    // The surfaces go before the total is taken, because a surface still open would itself be
    // counted as alive.
    for (HDC dc : surfaces_) DeleteDC(dc);
    Win16ResetFaults();
    EXPECT_EQ(Win16GetLiveCounts().total(), 0) << Win16DescribeLiveCounts(Win16GetLiveCounts());
  }

  // The fixture owns the context returned and deletes it in TearDown, so a test must not delete
  // it. A new surface is white; the '.' cells in the expected pictures rely on that wherever a
  // test does not call Fill first.
  HDC Surface(int width, int height) {
    HDC dc = Win16CreateSurfaceDC(width, height);
    EXPECT_NE(dc, 0);
    surfaces_.push_back(dc);
    return dc;
  }

  // The callback draws into a recording context that is closed as soon as it returns, so it must
  // not keep the context. The caller owns the metafile returned, and usually gives it straight to
  // Play. The checks are EXPECT because ASSERT cannot be used in a function that returns a value.
  static HMETAFILE Record(const std::function<void(HDC)>& record) {
    HDC dc = CreateMetaFile(nullptr);
    record(dc);
    HMETAFILE metafile = CloseMetaFile(dc);
    EXPECT_NE(metafile, 0);
    return metafile;
  }

  // Returns 0 when SetMetaFileBits refuses the bytes, without failing the test.
  // CorruptBytesNeverFault counts on that, while tests with well-formed bytes have to check the
  // handle or the result of playing.
  static HMETAFILE FromBytes(const std::vector<BYTE>& bytes) {
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, static_cast<DWORD>(bytes.size()));
    std::memcpy(GlobalLock(block), bytes.data(), bytes.size());
    GlobalUnlock(block);
    HMETAFILE metafile = SetMetaFileBits(block);
    // An accepted block belongs to the metafile from then on and goes with it in DeleteMetaFile. A
    // refused one is still ours, and would show up in the live counts if it were not freed here.
    if (!metafile) GlobalFree(block);
    return metafile;
  }

  // Plays onto the surface and deletes the metafile.
  static BOOL Play(HDC dc, HMETAFILE metafile) {
    // The result is kept while the metafile is deleted, so a metafile whose playing fails is
    // released as well. A test that needs a metafile twice has to call PlayMetaFile itself the
    // first time.
    BOOL played = PlayMetaFile(dc, metafile);
    EXPECT_TRUE(DeleteMetaFile(metafile));
    return played;
  }

  // The surface as rows of letters; '?' for a colour without one.
  static std::vector<std::string> Picture(HDC dc) {
    // Reads the surface's memory directly instead of calling GetPixel, so the mapping mode and
    // origins of the context have no influence on the picture. Rows are stride bytes apart, which
    // may be more than width * 3.
    int width, height, stride;
    const BYTE* bits = Win16GetSurfaceBits(dc, &width, &height, &stride);
    std::vector<std::string> rows;
    for (int y = 0; y < height; ++y) {
      std::string row;
      for (int x = 0; x < width; ++x) {
        // Pixels are three bytes in the order blue, green, red. Orange, RGB(255, 128, 0), lies in
        // memory as 0, 128, 255, so p[2] is the red part.
        const BYTE* p = bits + y * stride + x * 3;
        auto it = kLetters.find(RGB(p[2], p[1], p[0]));
        row += it == kLetters.end() ? '?' : it->second;
      }
      rows.push_back(row);
    }
    return rows;
  }

  static void Fill(HDC dc, COLORREF color) {
    HBRUSH brush = CreateSolidBrush(color);
    // Larger than the surfaces that the tests fill; clipping cuts it down to the real size. It is
    // in logical units, so Fill belongs before a test changes the mapping.
    RECT all{0, 0, 1000, 1000};
    FillRect(dc, &all, brush);
    DeleteObject(brush);
  }

  // Surfaces handed out by Surface, deleted in TearDown even when an ASSERT has ended the test
  // early.
  std::vector<HDC> surfaces_;
};

// Takes the first vector by value because it grows and returns that copy. It puts two records into
// one table entry, such as an unknown record and the blit that must still be drawn after it.
std::vector<BYTE> Concat(std::vector<BYTE> a, const std::vector<BYTE>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Builds the LOGPALETTE in a byte vector, since the structure itself declares room for a single
// entry: 4 bytes of version and count, then 4 bytes a colour, so six colours take 28 bytes. The
// caller owns the palette and deletes it.
HPALETTE MakePalette(std::initializer_list<COLORREF> colors) {
  std::vector<BYTE> bytes(4 + 4 * colors.size());
  LOGPALETTE* p = reinterpret_cast<LOGPALETTE*>(bytes.data());
  p->palVersion = 0x300;
  p->palNumEntries = static_cast<WORD>(colors.size());
  BYTE* e = bytes.data() + 4;
  for (COLORREF c : colors) *e++ = GetRValue(c), *e++ = GetGValue(c), *e++ = GetBValue(c), *e++ = 0;
  return CreatePalette(p);
}

// Pictures are drawn at 1, 1 on a 5 x 4 surface, so a white border shows up strays on every side.
// With DIB_PAL_COLORS a pixel goes through two tables: in the 1-bit case the table is {3, 5},
// pixel 0 leads to palette entry 3, yellow, and pixel 1 to entry 5, grey, so 0, 1, 0 reads "yey".
// An index past the end of either table draws black, as 200 does in a table of two and entry 6
// does in a palette of six.
TEST_F(PlayTest, EveryDepthAndUsageDrawsItsColours) {
  struct Case {
    const char* name;
    Dib dib;
    UINT usage;
    std::vector<std::string> expected;  // the 5 x 4 surface, the picture at 1, 1
  };
  // DIB_PAL_COLORS index words point into the palette the metafile selects:
  // red, green, blue, yellow, cyan, grey.
  const Case cases[] = {
      {"1 bit",
       wmf::MakeRgbDib(1, {{0, 1, 0}, {1, 1, 0}}, {kRed, kBlue}),
       DIB_RGB_COLORS,
       {".....", ".rbr.", ".bbr.", "....."}},
      {"1 bit, top-down",
       wmf::MakeRgbDib(1, {{0, 1, 0}, {1, 1, 0}}, {kRed, kBlue}, true),
       DIB_RGB_COLORS,
       {".....", ".rbr.", ".bbr.", "....."}},
      {"4 bits",
       wmf::MakeRgbDib(4, {{0, 1, 2}, {3, 4, 5}}, {kRed, kGreen, kBlue, kYellow, kCyan, kGrey}),
       DIB_RGB_COLORS,
       {".....", ".rgb.", ".yce.", "....."}},
      {"4 bits, a table shorter than the pixels reach",
       wmf::MakeRgbDib(4, {{0, 1, 15}, {3, 2, 1}}, {kRed, kGreen, kBlue, kYellow}),
       DIB_RGB_COLORS,
       {".....", ".rgk.", ".ybg.", "....."}},
      {"8 bits",
       wmf::MakeRgbDib(8, {{5, 4, 3}, {2, 1, 0}}, {kRed, kGreen, kBlue, kYellow, kCyan, kGrey}),
       DIB_RGB_COLORS,
       {".....", ".ecy.", ".bgr.", "....."}},
      {"8 bits, top-down, index past the table",
       wmf::MakeRgbDib(8, {{0, 200, 1}, {1, 0, 1}}, {kOrange, kPurple}, true),
       DIB_RGB_COLORS,
       {".....", ".okp.", ".pop.", "....."}},
      {"24 bits",
       wmf::MakeDib(3, 2, 24, 0, 0, {},
                    wmf::PackRows(24, {{0xFF0000, 0x00FF00, 0x0000FF}, {0xFFFF00, 0x808080, 0}})),
       DIB_RGB_COLORS,
       {".....", ".rgb.", ".yek.", "....."}},
      {"24 bits, top-down",
       wmf::MakeDib(
           3, -2, 24, 0, 0, {},
           wmf::PackRows(24, {{0xFF0000, 0x00FF00, 0x0000FF}, {0xFFFF00, 0x808080, 0}}, true)),
       DIB_RGB_COLORS,
       {".....", ".rgb.", ".yek.", "....."}},
      {"24 bits with one table entry, skipped",
       wmf::MakeDib(3, 2, 24, 1, 0, {9, 9, 9, 0},
                    wmf::PackRows(24, {{0xFF0000, 0x00FF00, 0x0000FF}, {0xFFFF00, 0x808080, 0}})),
       DIB_RGB_COLORS,
       {".....", ".rgb.", ".yek.", "....."}},
      {"1 bit, palette indices",
       wmf::MakeDib(3, 2, 1, 2, 0, wmf::IndexTable({3, 5}),
                    wmf::PackRows(1, {{0, 1, 0}, {1, 1, 0}})),
       DIB_PAL_COLORS,
       {".....", ".yey.", ".eey.", "....."}},
      {"4 bits, palette indices",
       wmf::MakeDib(3, 2, 4, 3, 0, wmf::IndexTable({2, 1, 0}),
                    wmf::PackRows(4, {{0, 1, 2}, {2, 1, 0}})),
       DIB_PAL_COLORS,
       {".....", ".bgr.", ".rgb.", "....."}},
      {"8 bits, palette indices, one past the palette's end",
       wmf::MakeDib(3, 2, 8, 2, 0, wmf::IndexTable({4, 6}),
                    wmf::PackRows(8, {{0, 1, 0}, {1, 0, 1}})),
       DIB_PAL_COLORS,
       {".....", ".ckc.", ".kck.", "....."}},
      {"24 bits, a palette selected",
       wmf::MakeDib(3, 2, 24, 0, 0, {},
                    wmf::PackRows(24, {{0xFF0000, 0x00FF00, 0x0000FF}, {0xFFFF00, 0x808080, 0}})),
       DIB_PAL_COLORS,
       {".....", ".rgb.", ".yek.", "....."}},
  };
  HPALETTE palette = MakePalette({kRed, kGreen, kBlue, kYellow, kCyan, kGrey});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HMETAFILE metafile = Record([&](HDC dc) {
      // The palette is selected for the DIB_RGB_COLORS cases too, which shows that their own
      // colour tables are used and the palette is left out of it.
      SelectPalette(dc, palette, FALSE);
      RealizePalette(dc);
      // A top-down bitmap has a negative biHeight, here -2, while the call and its result count
      // rows as positive numbers. Without the absolute value the top-down cases would ask for a
      // mirrored picture.
      int height = std::abs(c.dib.Info()->bmiHeader.biHeight);
      EXPECT_EQ(StretchDIBits(dc, 1, 1, 3, height, 0, 0, 3, height, c.dib.bits.data(), c.dib.Info(),
                              c.usage, SRCCOPY),
                height);
      // The cases share one palette, which is deleted once after the loop, so a recording ends
      // with the default palette selected in its place.
      SelectPalette(dc, GetStockObject(DEFAULT_PALETTE), FALSE);
    });
    HDC surface = Surface(5, 4);
    EXPECT_TRUE(Play(surface, metafile));
    EXPECT_EQ(Picture(surface), c.expected);
  }
  EXPECT_TRUE(DeleteObject(palette));
}

// An 8-bit row of runs of every length from 1 to 18 (flat areas of drawings are
// drawn 8 pixels at a time), a run of an index past the table and single pixels,
// drawn at every alignment: shifted by the source's first column and by the
// destination's, which the surface clips. The surface's rows of 192 pixels have no
// padding, so a store past the row's end lands outside the surface.
TEST_F(PlayTest, EightBitRunsDrawPixelForPixelAtEveryAlignment) {
  // A letter's position is its index in the colour table below, so both strings must keep the same
  // order. 'k' is missing on purpose: it stands for an index outside the table.
  const std::string letters = "rgbyceop";
  std::string row;
  // Run lengths 1 to 18 add up to 171 pixels. The letter is taken from length % 8, so length 1 is
  // 'g', length 8 is 'r' and length 9 is 'g' again; neighbouring runs differ in colour and cannot
  // merge into a longer one.
  for (int length = 1; length <= 18; ++length) row += std::string(length, letters[length % 8]);
  row += std::string(9, 'k');  // index 200, past the table's end
  row += "rgbyceoprgbyceop";
  std::vector<uint32_t> indices;
  // 'k' has to be sorted out before the search, because find has no position to give for it.
  for (char c : row) indices.push_back(c == 'k' ? 200 : static_cast<uint32_t>(letters.find(c)));
  Dib dib =
      wmf::MakeRgbDib(8, {indices}, {kRed, kGreen, kBlue, kYellow, kCyan, kGrey, kOrange, kPurple});
  // The row has 171 + 9 + 16 = 196 pixels, four more than the surface. Unshifted it is cut at the
  // right edge, and with a source column of 8 at destination 0 it ends four pixels short, so both
  // kinds of row end are drawn.
  const int width = static_cast<int>(row.size()), surfaceWidth = 192;
  // Nine source columns go through each start position within a group of eight and wrap round
  // once. Negative destinations make the clipping skip pixels on the left, which moves the
  // alignment of source and destination against each other.
  for (int sx = 0; sx < 9; ++sx)
    for (int dx : {-7, -1, 0, 3}) {
      SCOPED_TRACE("source column " + std::to_string(sx) + ", destination " + std::to_string(dx));
      HMETAFILE metafile = Record([&](HDC dc) {
        StretchDIBits(dc, dx, 0, width - sx, 1, sx, 0, width - sx, 1, dib.bits.data(), dib.Info(),
                      DIB_RGB_COLORS, SRCCOPY);
      });
      std::string expected(surfaceWidth, '.');
      // Surface column x shows source pixel x - dx + sx. With sx 2 and dx -7, column 0 shows
      // row[9], and the picture ends before column -7 + 196 - 2 = 187, so columns 187 to 191 must
      // stay white.
      for (int x = std::max(dx, 0); x < std::min(surfaceWidth, dx + width - sx); ++x)
        expected[x] = row[x - dx + sx];
      HDC surface = Surface(surfaceWidth, 1);
      EXPECT_TRUE(Play(surface, metafile));
      EXPECT_EQ(Picture(surface), std::vector<std::string>{expected});
    }
}

// The halved case pins down which pixel counts as nearest: sampling at pixel centres, destination
// column 0 takes source column (0 + 0.5) * 4 / 2 = 1 and column 1 takes column 3, both from the
// lower row, which gives "ep". Sampling at the left edges would give another picture.
TEST_F(PlayTest, ScalingTakesTheNearestPixelAndClipsToTheSurface) {
  // 8 bits, 4 x 2: top row red green blue yellow, bottom row cyan grey orange purple.
  Dib dib = wmf::MakeRgbDib(8, {{0, 1, 2, 3}, {4, 5, 6, 7}},
                            {kRed, kGreen, kBlue, kYellow, kCyan, kGrey, kOrange, kPurple});
  struct Case {
    const char* name;
    // Destination rectangle, then source rectangle. A negative width or height mirrors, and x or y
    // is then the far edge: x 4 with width -4 covers columns 0 to 3. The source y counts from the
    // bottom row of this bottom-up bitmap.
    int x, y, w, h, sx, sy, sw, sh;
    std::vector<std::string> expected;  // an 8 x 4 surface
  };
  const Case cases[] = {
      {"as it is", 0, 0, 4, 2, 0, 0, 4, 2, {"rgby....", "ceop....", "........", "........"}},
      {"twice as large", 0, 0, 8, 4, 0, 0, 4, 2, {"rrggbbyy", "rrggbbyy", "cceeoopp", "cceeoopp"}},
      {"halved", 0, 0, 2, 1, 0, 0, 4, 2, {"ep......", "........", "........", "........"}},
      {"mirrored", 4, 0, -4, 2, 0, 0, 4, 2, {"ybgr....", "poec....", "........", "........"}},
      {"upside down", 0, 2, 4, -2, 0, 0, 4, 2, {"ceop....", "rgby....", "........", "........"}},
      {"part of the source, rows counted from the bottom",
       1,
       1,
       2,
       1,
       1,
       0,
       2,
       1,
       {"........", ".eo.....", "........", "........"}},
      {"over the top left corner",
       -2,
       -1,
       4,
       2,
       0,
       0,
       4,
       2,
       {"op......", "........", "........", "........"}},
      {"over the bottom right corner",
       6,
       3,
       4,
       2,
       0,
       0,
       4,
       2,
       {"........", "........", "........", "......rg"}},
      {"a source reaching past the bitmap",
       0,
       0,
       6,
       2,
       0,
       0,
       6,
       2,
       {"rgby....", "ceop....", "........", "........"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HMETAFILE metafile = Record([&](HDC dc) {
      StretchDIBits(dc, c.x, c.y, c.w, c.h, c.sx, c.sy, c.sw, c.sh, dib.bits.data(), dib.Info(),
                    DIB_RGB_COLORS, SRCCOPY);
    });
    HDC surface = Surface(8, 4);
    EXPECT_TRUE(Play(surface, metafile));
    EXPECT_EQ(Picture(surface), c.expected);
  }
}

// The three colours have different bits in every channel, so each operation gives its own result.
// SRCERASE is the source and the inverted destination: 0xF0 & 0x33 = 0x30, 0x0F & 0x55 = 0x05,
// 0x55 & 0xFF = 0x55. MERGECOPY is source and brush: 0xF0 & 0x12 = 0x10.
TEST_F(PlayTest,
       RasterOperationsCombineSourceDestinationAndBrush) {  // The source is RGB(0xF0, 0x0F, 0x55).
  const COLORREF destination = RGB(0xCC, 0xAA, 0x00), brush = RGB(0x12, 0x34, 0x56);
  // Pixel values given to PackRows have red in the high byte, 0xF00F55, whereas a COLORREF has red
  // in the low byte. The two notations must not be mixed.
  Dib dib = wmf::MakeDib(1, 1, 24, 0, 0, {}, wmf::PackRows(24, {{0xF00F55}}));
  struct Case {
    const char* name;
    DWORD rop;
    COLORREF expected;
  };
  const Case cases[] = {
      {"SRCCOPY", SRCCOPY, RGB(0xF0, 0x0F, 0x55)},
      {"SRCAND", SRCAND, RGB(0xC0, 0x0A, 0x00)},
      {"SRCPAINT", SRCPAINT, RGB(0xFC, 0xAF, 0x55)},
      {"SRCINVERT", SRCINVERT, RGB(0x3C, 0xA5, 0x55)},
      {"NOTSRCCOPY", NOTSRCCOPY, RGB(0x0F, 0xF0, 0xAA)},
      {"DSTINVERT", DSTINVERT, RGB(0x33, 0x55, 0xFF)},
      {"BLACKNESS", BLACKNESS, RGB(0, 0, 0)},
      {"WHITENESS", WHITENESS, RGB(255, 255, 255)},
      {"PATCOPY", PATCOPY, brush},
      {"SRCERASE", SRCERASE, RGB(0x30, 0x05, 0x55)},
      {"MERGECOPY", MERGECOPY, RGB(0x10, 0x04, 0x54)},
      {"PATINVERT", PATINVERT, RGB(0xDE, 0x9E, 0x56)},
  };
  HBRUSH pattern = CreateSolidBrush(brush);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HMETAFILE metafile = Record([&](HDC dc) {
      SelectObject(dc, pattern);
      StretchDIBits(dc, 0, 0, 1, 1, 0, 0, 1, 1, dib.bits.data(), dib.Info(), DIB_RGB_COLORS, c.rop);
      SelectObject(dc, GetStockObject(WHITE_BRUSH));
    });
    HDC surface = Surface(2, 1);
    // The fill must come before the playing, because most of these operations read the
    // destination. The second pixel lies outside the 1 x 1 band and has to keep this colour, even
    // for operations that use no source.
    Fill(surface, destination);
    EXPECT_TRUE(Play(surface, metafile));
    EXPECT_EQ(GetPixel(surface, 0, 0), c.expected);
    EXPECT_EQ(GetPixel(surface, 1, 0), destination);
  }
  EXPECT_TRUE(DeleteObject(pattern));
}

// ANDing with white keeps what is there and ANDing with black clears it. Over columns of red,
// green, blue and yellow the bits 0, 1, 1, 0 give "kgbk", and 1, 0, 1, 1 give "rkby".
TEST_F(PlayTest, BlackAndWhiteWithSrcAndShowsWhatLiesUnder) {
  HDC surface = Surface(4, 2);
  const COLORREF under[] = {kRed, kGreen, kBlue, kYellow};
  for (int x = 0; x < 4; ++x)
    for (int y = 0; y < 2; ++y) SetPixel(surface, x, y, under[x]);
  Dib dib = wmf::MakeRgbDib(1, {{0, 1, 1, 0}, {1, 0, 1, 1}}, {kBlack, kWhite});
  EXPECT_TRUE(Play(surface, Record([&](HDC dc) {
                     StretchDIBits(dc, 0, 0, 4, 2, 0, 0, 4, 2, dib.bits.data(), dib.Info(),
                                   DIB_RGB_COLORS, SRCAND);
                   })));
  EXPECT_EQ(Picture(surface), (std::vector<std::string>{"kgbk", "rkby"}));
}

// Inverting red gives cyan. The right and bottom edges of the rectangle are exclusive, so {1, 1,
// 3, 2} covers two pixels of one row; the blit with DSTINVERT adds a single pixel in the row
// below.
TEST_F(PlayTest, InversionOfARegion) {
  HDC surface = Surface(4, 3);
  Fill(surface, kRed);
  EXPECT_TRUE(Play(surface, Record([](HDC dc) {
                     RECT r{1, 1, 3, 2};
                     InvertRect(dc, &r);
                     PatBlt(dc, 0, 2, 1, 1, DSTINVERT);
                   })));
  EXPECT_EQ(Picture(surface), (std::vector<std::string>{"rrrr", "rccr", "crrr"}));
}

// The metafile sets the window and the host sets the viewport. Twenty units onto 4 pixels is 5
// units a pixel, counted from origin 10, 10: the band of 10 x 10 units fills pixels 0 and 1 both
// ways, and the blit at 20, 20 of 10 x 5 units lands on pixels 2 and 3 of row 2.
TEST_F(PlayTest, MappingRecordsOfOtherWritersAreHonoured) {
  Dib dib = wmf::MakeRgbDib(8, {{0, 1}, {2, 3}}, {kRed, kGreen, kBlue, kYellow});
  HMETAFILE metafile = Record([&](HDC dc) {
    SetMapMode(dc, MM_ANISOTROPIC);
    SetWindowOrg(dc, 10, 10);
    SetWindowExt(dc, 20, 20);
    StretchDIBits(dc, 10, 10, 10, 10, 0, 0, 2, 2, dib.bits.data(), dib.Info(), DIB_RGB_COLORS,
                  SRCCOPY);
    PatBlt(dc, 20, 20, 10, 5, BLACKNESS);
  });
  HDC surface = Surface(4, 4);
  // The mode must be set before the viewport extent, because extents are ignored in the default
  // mode, MM_TEXT.
  SetMapMode(surface, MM_ANISOTROPIC);
  SetViewportExt(surface, 4, 4);  // the host: 20 units onto 4 pixels
  EXPECT_TRUE(Play(surface, metafile));
  EXPECT_EQ(Picture(surface), (std::vector<std::string>{"rg..", "by..", "..kk", "...."}));
  EXPECT_EQ(GetMapMode(surface), MM_ANISOTROPIC);
  // These setters return the previous value packed into a DWORD, so the calls serve as readers
  // here: the host's origin 0, 0 and extent 1, 1 are back after the playing.
  EXPECT_EQ(SetWindowOrg(surface, 0, 0), 0u);  // the metafile's origin went with it
  EXPECT_EQ(SetWindowExt(surface, 1, 1), static_cast<DWORD>(MAKELONG(1, 1)));
}

TEST_F(PlayTest, PlayingLeavesTheContextAndTheObjectsAsTheyWere) {
  HDC surface = Surface(2, 2);
  HBRUSH host = CreateSolidBrush(kGreen);
  SelectObject(surface, host);
  // Taken after the surface and the host's brush exist and before the recording, so that
  // afterwards an equal count means the objects made while playing are gone.
  Win16LiveCounts before = Win16GetLiveCounts();
  HMETAFILE metafile = Record([](HDC dc) {
    HBRUSH brush = CreateSolidBrush(kRed);
    HPEN pen = CreatePen(PS_SOLID, 1, kBlue);
    HPALETTE palette = MakePalette({kBlue});
    SelectObject(dc, brush);
    SelectObject(dc, pen);
    SelectPalette(dc, palette, FALSE);
    SetTextColor(dc, kRed);
    PatBlt(dc, 0, 0, 1, 1, PATCOPY);
    SelectObject(dc, GetStockObject(WHITE_BRUSH));  // the recording keeps its objects
    SelectObject(dc, GetStockObject(BLACK_PEN));
    SelectPalette(dc, GetStockObject(DEFAULT_PALETTE), FALSE);
    DeleteObject(brush);
    DeleteObject(pen);
    DeleteObject(palette);
  });
  EXPECT_TRUE(Play(surface, metafile));
  EXPECT_EQ(Picture(surface), (std::vector<std::string>{"r.", ".."}));
  // SelectObject returns the object it replaces, which proves that the host's brush was put back.
  // It also takes the brush out of the surface, so that it can be deleted below.
  EXPECT_EQ(SelectObject(surface, GetStockObject(WHITE_BRUSH)), host);
  EXPECT_EQ(GetTextColor(surface), kBlack);
  EXPECT_EQ(Win16GetLiveCounts().gdiObjects, before.gdiObjects);
  EXPECT_TRUE(DeleteObject(host));
  EXPECT_FALSE(PlayMetaFile(surface, 0));
  EXPECT_FALSE(PlayMetaFile(0, 0));
}

// The brush is deleted while still selected, then a pen takes its slot, yet the blit still paints
// red. The header announces one object, enough because slot 0 is used twice. The blit's words run
// backwards: operation low and high word, height, width, y, x, so it paints one pixel at column 1.
TEST_F(PlayTest, ObjectsLeftSelectedAreDeletedWhenPlayingEnds) {
  HDC surface = Surface(2, 1);
  long before = Win16GetLiveCounts().gdiObjects;
  std::vector<BYTE> bytes = MetafileOf(
      {RecordOf(META_CREATEBRUSHINDIRECT, {BS_SOLID, 0x00FF, 0x0000, 0}),   // red, slot 0
       RecordOf(META_SELECTOBJECT, {0}), RecordOf(META_DELETEOBJECT, {0}),  // still selected
       RecordOf(META_CREATEPENINDIRECT, {PS_SOLID, 1, 0, 0, 0}),            // slot 0 again
       RecordOf(META_PATBLT, {0x0021, 0x00F0, 1, 1, 0, 1})},
      1);
  EXPECT_TRUE(Play(surface, FromBytes(bytes)));
  EXPECT_EQ(Picture(surface), (std::vector<std::string>{".r"}));
  EXPECT_EQ(Win16GetLiveCounts().gdiObjects, before);
}

TEST_F(PlayTest, OtherBitmapRecordsAndUnknownOnes) {
  Dib dib = wmf::MakeRgbDib(8, {{0, 1}, {2, 3}}, {kRed, kGreen, kBlue, kYellow});
  // Inside a record the bitmap is one piece: header and colour table, followed directly by the
  // rows.
  std::vector<BYTE> packed = dib.info;
  packed.insert(packed.end(), dib.bits.begin(), dib.bits.end());
  struct Case {
    const char* name;
    std::vector<BYTE> record;
    std::vector<std::string> expected;  // a 4 x 2 surface
  };
  // Without a bitmap a blit record has one extra word between the source position and the
  // destination size; taking it for the height would shift the rest. The scan-line case keeps just
  // the first stored row, the bitmap's lower one of blue and yellow, and its start line of 1 puts
  // that row where the upper line belongs, giving ".by.".
  const Case cases[] = {
      {"META_DIBSTRETCHBLT",
       RecordOf(META_DIBSTRETCHBLT, {0x0020, 0x00CC, 2, 2, 0, 0, 2, 4, 0, 0}, packed),
       {"rrgg", "bbyy"}},
      {"META_DIBSTRETCHBLT without a bitmap",
       RecordOf(META_DIBSTRETCHBLT, {0x0042, 0x0000, 2, 2, 0, 0, 0, 1, 3, 0, 1}),
       {".kkk", "...."}},
      {"META_DIBBITBLT",
       RecordOf(META_DIBBITBLT, {0x0020, 0x00CC, 0, 1, 1, 1, 0, 1}, packed),
       {".y..", "...."}},
      {"META_DIBBITBLT without a bitmap",
       RecordOf(META_DIBBITBLT, {0x0042, 0x0000, 0, 0, 0, 2, 2, 0, 2}),
       {"..kk", "..kk"}},
      {"META_SETDIBTODEV, the upper scan line only",
       RecordOf(META_SETDIBTODEV, {DIB_RGB_COLORS, 1, 1, 0, 0, 2, 2, 0, 1},
                std::span<const BYTE>(packed).first(packed.size() - 4)),
       {".by.", "...."}},
      {"an unknown record, skipped",
       Concat(RecordOf(0x0999, {1, 2, 3, 4, 5}),
              RecordOf(META_PATBLT, {0x0042, 0x0000, 1, 1, 0, 3})),
       {"...k", "...."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HDC surface = Surface(4, 2);
    HMETAFILE metafile = FromBytes(MetafileOf({c.record}));
    ASSERT_NE(metafile, 0);
    EXPECT_TRUE(Play(surface, metafile));
    EXPECT_EQ(Picture(surface), c.expected);
  }
}

// The font is not drawn with, but it still takes slot 0, so the brush created after it is number
// 1. Selecting the font must leave the brush selection usable, and selecting slot 7, beyond the
// two announced, must not make the playing fail.
TEST_F(PlayTest, SlotsOfObjectsThePlatformDoesNotDrawAreKept) {
  HDC surface = Surface(2, 1);
  std::vector<BYTE> bytes =
      MetafileOf({RecordOf(META_CREATEFONTINDIRECT, {}, std::vector<BYTE>(50, 0)),
                  RecordOf(META_CREATEBRUSHINDIRECT, {BS_SOLID, 0xFF00, 0x0000, 0}),  // slot 1
                  RecordOf(META_SELECTOBJECT, {0}), RecordOf(META_SELECTOBJECT, {1}),
                  RecordOf(META_PATBLT, {0x0021, 0x00F0, 1, 2, 0, 0}),
                  RecordOf(META_SELECTOBJECT, {7})},  // no such slot: nothing happens
                 2);
  EXPECT_TRUE(Play(surface, FromBytes(bytes)));
  EXPECT_EQ(Picture(surface), (std::vector<std::string>{"gg"}));
}

// The bad record stands between two one-pixel blits. "k." shows that the records before it are
// drawn and stay drawn, and that nothing after it is.
TEST_F(PlayTest, ABadRecordStopsThePlaying) {
  Dib dib = wmf::MakeRgbDib(8, {{0, 1}, {2, 3}}, {kRed, kGreen, kBlue, kYellow});
  std::vector<BYTE> packed = dib.info;
  packed.insert(packed.end(), dib.bits.begin(), dib.bits.end());
  // A view into packed, from which the cases cut their pieces: 4 bytes less drops one padded row,
  // 20 bytes is half of the 40-byte header, and 44 bytes is the header with a single colour.
  std::span<const BYTE> whole(packed);
  const std::vector<BYTE> black = RecordOf(META_PATBLT, {0x0042, 0x0000, 1, 1, 0, 0});
  const std::vector<BYTE> blackToo = RecordOf(META_PATBLT, {0x0042, 0x0000, 1, 1, 0, 1});
  struct Case {
    const char* name;
    std::vector<BYTE> bad;
  };
  const Case cases[] = {
      {"a band without its last row",
       RecordOf(META_STRETCHDIB, {0x0020, 0x00CC, 0, 2, 2, 0, 0, 2, 2, 0, 0},
                whole.first(whole.size() - 4))},
      {"a band with half a header",
       RecordOf(META_STRETCHDIB, {0x0020, 0x00CC, 0, 2, 2, 0, 0, 2, 2, 0, 0}, whole.first(20))},
      {"a band without its colour table",
       RecordOf(META_STRETCHDIB, {0x0020, 0x00CC, 0, 2, 2, 0, 0, 2, 2, 0, 0}, whole.first(44))},
      {"a band short of parameters", RecordOf(META_STRETCHDIB, {0x0020, 0x00CC, 0, 2})},
      {"more scan lines than the record holds",
       RecordOf(META_SETDIBTODEV, {DIB_RGB_COLORS, 3, 0, 0, 0, 2, 2, 0, 0}, whole)},
      {"a palette longer than its record", RecordOf(META_CREATEPALETTE, {0x0300, 3, 0, 0, 0, 0})},
      {"a palette of no colours", RecordOf(META_CREATEPALETTE, {0x0300, 0})},
      {"a blit short of parameters", RecordOf(META_PATBLT, {0x0042, 0x0000, 1})},
      {"a brush short of parameters", RecordOf(META_CREATEBRUSHINDIRECT, {0, 0})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HDC surface = Surface(2, 1);
    HMETAFILE metafile = FromBytes(MetafileOf({black, c.bad, blackToo}));
    // The sizes of the records are consistent, so SetMetaFileBits must accept them all. The faults
    // lie in the parameters, and finding them is left to the player.
    ASSERT_NE(metafile, 0);
    EXPECT_FALSE(Play(surface, metafile));
    EXPECT_EQ(Picture(surface), (std::vector<std::string>{"k."}));
  }
}

// Single bytes of a rich metafile changed at every offset: what SetMetaFileBits
// takes plays without reading outside the metafile (the sanitizer build checks).
TEST_F(PlayTest, CorruptBytesNeverFault) {
  HPALETTE palette = MakePalette({kRed, kGreen});
  Dib indexed = wmf::MakeDib(3, 2, 4, 2, 0, wmf::IndexTable({1, 0}),
                             wmf::PackRows(4, {{0, 1, 0}, {1, 0, 1}}));
  Dib rgb = wmf::MakeDib(3, 1, 24, 1, 0, {1, 2, 3, 0}, wmf::PackRows(24, {{1, 2, 3}}));
  Dib mono = wmf::MakeRgbDib(1, {{0, 1, 1}}, {kBlack, kWhite});
  // The recording mixes indexed, 24-bit and 1-bit bands, scaling, scan lines, palette records and
  // an inversion, so that changed bytes reach many different readers in the player.
  HMETAFILE original = Record([&](HDC dc) {
    SelectPalette(dc, palette, FALSE);
    RealizePalette(dc);
    StretchDIBits(dc, 0, 0, 3, 2, 0, 0, 3, 2, indexed.bits.data(), indexed.Info(), DIB_PAL_COLORS,
                  SRCCOPY);
    StretchDIBits(dc, 0, 2, 3, 1, 0, 0, 3, 1, rgb.bits.data(), rgb.Info(), DIB_RGB_COLORS, SRCCOPY);
    StretchDIBits(dc, 0, 3, 6, 2, 0, 0, 3, 1, mono.bits.data(), mono.Info(), DIB_RGB_COLORS,
                  SRCAND);
    SetDIBitsToDevice(dc, 0, 5, 3, 1, 0, 0, 0, 1, rgb.bits.data(), rgb.Info(), DIB_RGB_COLORS);
    SelectPalette(dc, GetStockObject(DEFAULT_PALETTE), FALSE);
    DeleteObject(palette);
    RECT r{0, 0, 3, 5};
    InvertRect(dc, &r);
  });
  std::vector<BYTE> bytes = wmf::Bytes(original);
  EXPECT_TRUE(DeleteMetaFile(original));
  // One surface serves all the rounds, and pictures pile up on it. No pixels are compared here.
  HDC surface = Surface(8, 8);
  int accepted = 0;
  for (size_t offset = 0; offset < bytes.size(); ++offset) {
    // Four values for a byte: zero, the largest positive and the all-ones pattern, and the old
    // value plus one, which makes a count or size just one too large. The cast lets 0xFF wrap to
    // 0.
    for (BYTE value : {BYTE{0x00}, BYTE{0x7F}, BYTE{0xFF}, static_cast<BYTE>(bytes[offset] + 1)}) {
      std::vector<BYTE> changed = bytes;
      changed[offset] = value;
      HMETAFILE metafile = FromBytes(changed);
      if (!metafile) continue;
      ++accepted;
      // The result is ignored, since a changed record may rightly stop the playing. Play still
      // checks that the metafile can be deleted afterwards.
      Play(surface, metafile);
    }
  }
  // Guards the test itself: if SetMetaFileBits refused every variant, the loop would pass without
  // having played anything.
  EXPECT_GT(accepted, 0);
}

TEST_F(PlayTest, PlayingIntoARecordingRecordsTheSamePicture) {
  Dib dib = wmf::MakeRgbDib(4, {{0, 1}, {1, 0}}, {kRed, kBlue});
  HMETAFILE first = Record([&](HDC dc) {
    HBRUSH brush = CreateSolidBrush(kGreen);
    SelectObject(dc, brush);
    PatBlt(dc, 0, 0, 3, 1, PATCOPY);
    SelectObject(dc, GetStockObject(WHITE_BRUSH));
    DeleteObject(brush);
    StretchDIBits(dc, 1, 1, 2, 2, 0, 0, 2, 2, dib.bits.data(), dib.Info(), DIB_RGB_COLORS, SRCCOPY);
  });
  HDC again = CreateMetaFile(nullptr);
  // PlayMetaFile is called directly because Play would delete the first metafile, which is still
  // to be drawn for the comparison. The two are compared as pictures, so their records are free to
  // differ.
  EXPECT_TRUE(PlayMetaFile(again, first));
  HMETAFILE second = CloseMetaFile(again);
  ASSERT_NE(second, 0);
  HDC a = Surface(3, 3), b = Surface(3, 3);
  EXPECT_TRUE(Play(a, first));
  EXPECT_TRUE(Play(b, second));
  EXPECT_EQ(Picture(a), (std::vector<std::string>{"ggg", ".rb", ".br"}));
  EXPECT_EQ(Picture(b), Picture(a));
}

}  // namespace
