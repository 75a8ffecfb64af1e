// Raster device contexts: creation, capabilities, objects, and drawing checked on
// pixels with exclusive right and bottom edges.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal.h"
#include "testing.h"
#include "windows.h"
#include "winhost.h"

namespace {

// Drives the emulated device contexts through their public calls and compares the answers with
// values worked out by hand. The fixture gives a test a white 12 by 10 surface in dc_, and its
// teardown expects no live object, so a test must deselect and delete what it makes. The shape
// tests read the surface back as rows of text and compare whole pictures, which also catches
// pixels drawn where none belong. Screen depth and armed allocation faults are set by calls that
// take no device context, so they would outlast a test if the fixture did not reset them. The
// mapping and rectangle tests need no fixture.
constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kRed = RGB(255, 0, 0);

class RasterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Faults are cleared before the surface is made: one still armed would make this creation fail
    // instead of the call it was meant for.
    Win16ResetFaults();
    dc_ = Win16CreateSurfaceDC(12, 10);
    // A fatal failure here keeps the test body from running, but TearDown still runs, which is why
    // it checks dc_ before deleting it.
    ASSERT_NE(dc_, 0);
  }
  void TearDown() override {
    if (dc_) {
      EXPECT_TRUE(DeleteDC(dc_));
    }
    // The depth tests leave another depth behind; 24 bits in one plane is what the other tests
    // start from.
    Win16SetScreenDepth(24, 1);
    Win16ResetFaults();
    // Counted after DeleteDC, because a live device context is itself in the count:
    // StockObjectsAndDeletion sees 1 with dc_ alone.
    EXPECT_EQ(Win16GetLiveCounts().total(), 0) << Win16DescribeLiveCounts(Win16GetLiveCounts());
  }

  // The surface as rows of characters: '.' white, '#' the given colour, '?' other.
  std::vector<std::string> Picture(COLORREF ink) const {
    // The loops repeat the 12 by 10 size given in SetUp, so the two must change together, as must
    // the expected rows of the shape tests.
    std::vector<std::string> rows;
    for (int y = 0; y < 10; ++y) {
      std::string row;
      for (int x = 0; x < 12; ++x) {
        COLORREF c = GetPixel(dc_, x, y);
        // White is tested before the ink, so a picture asked for in white ink would show dots and
        // no '#'.
        row += c == kWhite ? '.' : c == ink ? '#' : '?';
      }
      rows.push_back(row);
    }
    return rows;
  }

  // Owned by the fixture; 0 means that no surface was made. A test must not delete it, or the
  // DeleteDC in TearDown fails.
  HDC dc_ = 0;
};

TEST_F(RasterTest, MemorySurfaceStartsWhiteAndReportsItself) {
  int width = 0, height = 0, stride = 0;
  BYTE* bits = Win16GetSurfaceBits(dc_, &width, &height, &stride);
  ASSERT_NE(bits, nullptr);
  EXPECT_EQ(width, 12);
  EXPECT_EQ(height, 10);
  // 12 pixels of 3 bytes make 36, already a multiple of four, so this width needs no padding at
  // the end of a row.
  EXPECT_EQ(stride, 36);
  EXPECT_EQ(bits[0], 0xFF);
  EXPECT_EQ(GetDeviceCaps(dc_, HORZRES), 12);
  EXPECT_EQ(GetDeviceCaps(dc_, VERTRES), 10);
  EXPECT_EQ(GetDeviceCaps(dc_, BITSPIXEL), 24);
  EXPECT_EQ(GetDeviceCaps(dc_, LOGPIXELSX), 96);
  EXPECT_EQ(GetDeviceCaps(dc_, RASTERCAPS) & RC_PALETTE, 0);
  // A surface without width is refused with a 0 handle, and nothing is left for the teardown to
  // count.
  EXPECT_EQ(Win16CreateSurfaceDC(0, 5), 0);
  EXPECT_EQ(Win16GetSurfaceBits(0, &width, &height, &stride), nullptr);
}

TEST_F(RasterTest, ScreenAnswersTheDepthTestsSet) {
  struct Case {
    int bits, planes, numColors, sizePalette;
    bool palette;
  };
  // Four planes of 1 bit count 16 colours just as one plane of 4 bits does. At 8 bits the device
  // reports its 20 fixed colours while the palette has 256 entries; above that the colour count is
  // -1 and there is no palette.
  const Case cases[] = {{1, 1, 2, 2, true},    {1, 4, 16, 16, true},  {4, 1, 16, 16, true},
                        {8, 1, 20, 256, true}, {16, 1, -1, 0, false}, {24, 1, -1, 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.bits) + " bits, " + std::to_string(c.planes) + " planes");
    Win16SetScreenDepth(c.bits, c.planes);
    HDC screen = win16::CreateScreenDC();
    ASSERT_NE(screen, 0);
    EXPECT_EQ(GetDeviceCaps(screen, BITSPIXEL), c.bits);
    EXPECT_EQ(GetDeviceCaps(screen, PLANES), c.planes);
    EXPECT_EQ(GetDeviceCaps(screen, NUMCOLORS), c.numColors);
    EXPECT_EQ(GetDeviceCaps(screen, SIZEPALETTE), c.sizePalette);
    EXPECT_EQ((GetDeviceCaps(screen, RASTERCAPS) & RC_PALETTE) != 0, c.palette);
    EXPECT_EQ(GetDeviceCaps(screen, TECHNOLOGY), DT_RASDISPLAY);
    RECT r{0, 0, 5, 5};
    EXPECT_NE(FillRect(screen, &r, GetStockObject(BLACK_BRUSH)), 0);  // draws nowhere
    EXPECT_TRUE(DeleteDC(screen));
  }
  // A handle that was not given out is refused, and the null handle in the next call answers 0.
  EXPECT_FALSE(DeleteDC(dc_ + 100));
  EXPECT_EQ(GetDeviceCaps(0, BITSPIXEL), 0);
}

TEST_F(RasterTest, ViewDrawsAtItsOriginInsideItsClip) {
  // Eight pixels of 3 bytes give the row length of 24, and six such rows filled with 0xFF make a
  // white surface that the test owns and can read directly.
  win16::Surface surface{8, 6, 24, std::vector<BYTE>(24 * 6, 0xFF), {}};
  // The origin is surface point (2, 1), and the clip is in surface coordinates too: columns 2 to 5
  // and rows 1 to 3, so 12 of the 48 pixels can change.
  win16::SurfaceView view{&surface, 2, 1, RECT{2, 1, 6, 4}};
  HDC dc = win16::CreateSurfaceViewDC(view);
  ASSERT_NE(dc, 0);
  HBRUSH red = CreateSolidBrush(kRed);
  // Reaches past the surface on all four sides, so the clip alone decides where red lands.
  RECT all{-5, -5, 50, 50};
  FillRect(dc, &all, red);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 8; ++x) {
      // Compared for equality with the pixel test below, so a red pixel outside the clip fails
      // just as a missing one inside it does.
      bool inside = x >= 2 && x < 6 && y >= 1 && y < 4;
      // A pixel is stored as blue, green, red, so pure red reads 0, 0, 255.
      const BYTE* p = &surface.pixels[y * 24 + x * 3];
      EXPECT_EQ(p[0] == 0 && p[1] == 0 && p[2] == 255, inside) << x << "," << y;
    }
  EXPECT_EQ(GetPixel(dc, 0, 0), kRed);         // surface (2, 1)
  EXPECT_EQ(GetPixel(dc, 4, 0), CLR_INVALID);  // surface (6, 1): clipped
  EXPECT_TRUE(DeleteObject(red));
  EXPECT_TRUE(DeleteDC(dc));
  EXPECT_EQ(win16::CreateSurfaceViewDC(win16::SurfaceView{}), 0);
}

TEST_F(RasterTest, RectanglesHaveExclusiveRightAndBottomEdges) {
  struct Case {
    const char* name;
    RECT rect;
    bool frame;
    std::vector<std::string> expected;
  };
  const std::vector<std::string> blank(10, "............");
  // The fill from (1, 2) to (4, 4) covers columns 1 to 3 and rows 2 to 3. The frame from (1, 1) to
  // (5, 5) is 4 pixels square around a hole of 2 by 2. Rectangles without width or height, or
  // turned inside out, draw nothing.
  const Case cases[] = {
      {"fill",
       {1, 2, 4, 4},
       false,
       {"............", "............", ".###........", ".###........", "............",
        "............", "............", "............", "............", "............"}},
      {"frame",
       {1, 1, 5, 5},
       true,
       {"............", ".####.......", ".#..#.......", ".#..#.......", ".####.......",
        "............", "............", "............", "............", "............"}},
      {"fill clipped at the edges",
       {9, 8, 20, 20},
       false,
       {"............", "............", "............", "............", "............",
        "............", "............", "............", ".........###", ".........###"}},
      {"empty fill", {3, 3, 3, 6}, false, blank},
      {"inverted fill", {5, 5, 2, 2}, false, blank},
      {"empty frame", {2, 2, 8, 2}, true, blank},
  };
  HBRUSH red = CreateSolidBrush(kRed);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one surface, so it is painted white again before each of them.
    RECT all{0, 0, 12, 10};
    FillRect(dc_, &all, GetStockObject(WHITE_BRUSH));
    c.frame ? FrameRect(dc_, &c.rect, red) : FillRect(dc_, &c.rect, red);
    EXPECT_EQ(Picture(kRed), c.expected);
  }
  EXPECT_TRUE(DeleteObject(red));
}

TEST_F(RasterTest, InvertAndPatBlt) {
  RECT r{0, 0, 2, 1};
  InvertRect(dc_, &r);
  EXPECT_EQ(GetPixel(dc_, 1, 0), RGB(0, 0, 0));
  EXPECT_EQ(GetPixel(dc_, 2, 0), kWhite);
  // Inverting twice gives back the first colour, so white goes to black and returns.
  InvertRect(dc_, &r);
  EXPECT_EQ(GetPixel(dc_, 1, 0), kWhite);

  HBRUSH red = CreateSolidBrush(kRed);
  HGDIOBJ previous = SelectObject(dc_, red);
  // SelectObject returns what it replaces, which shows that a new context holds the stock white
  // brush.
  EXPECT_EQ(previous, GetStockObject(WHITE_BRUSH));
  EXPECT_TRUE(PatBlt(dc_, 4, 4, -2, -2, PATCOPY));  // negative extents: (2, 2) to (4, 4)
  EXPECT_EQ(GetPixel(dc_, 2, 2), kRed);
  EXPECT_EQ(GetPixel(dc_, 3, 3), kRed);
  EXPECT_EQ(GetPixel(dc_, 4, 4), kWhite);
  // The red brush is combined by exclusive or with the pixel painted red above: 255 ^ 255 is 0,
  // which leaves black.
  EXPECT_TRUE(PatBlt(dc_, 2, 2, 1, 1, PATINVERT));
  EXPECT_EQ(GetPixel(dc_, 2, 2), RGB(0, 0, 0));
  EXPECT_TRUE(PatBlt(dc_, 0, 9, 12, 1, BLACKNESS));
  EXPECT_EQ(GetPixel(dc_, 11, 9), RGB(0, 0, 0));
  EXPECT_TRUE(PatBlt(dc_, 0, 9, 1, 1, WHITENESS));
  EXPECT_EQ(GetPixel(dc_, 0, 9), kWhite);
  EXPECT_FALSE(PatBlt(dc_, 0, 0, 1, 1, SRCCOPY));  // needs a source
  EXPECT_FALSE(DeleteObject(red));                 // still selected
  // The brush must leave the context first; the refused deletion above kept it alive, so it can
  // still be deleted now.
  SelectObject(dc_, previous);
  EXPECT_TRUE(DeleteObject(red));
}

TEST_F(RasterTest, LinesLeaveOutTheirEndPoint) {
  struct Case {
    const char* name;
    int x0, y0, x1, y1;
    std::vector<std::string> expected;
  };
  // The start point is drawn and the end point is not: from (1, 1) to (5, 1) columns 1 to 4 turn
  // black, and upwards from (3, 4) to (3, 0) rows 4 to 1 do. A line that ends where it starts
  // leaves no dot.
  const Case cases[] = {
      {"horizontal",
       1,
       1,
       5,
       1,
       {"............", ".####.......", "............", "............", "............",
        "............", "............", "............", "............", "............"}},
      {"vertical up",
       3,
       4,
       3,
       0,
       {"............", "...#........", "...#........", "...#........", "...#........",
        "............", "............", "............", "............", "............"}},
      {"diagonal",
       0,
       0,
       4,
       4,
       {"#...........", ".#..........", "..#.........", "...#........", "............",
        "............", "............", "............", "............", "............"}},
      {"no length",
       6,
       6,
       6,
       6,
       {"............", "............", "............", "............", "............",
        "............", "............", "............", "............", "............"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RECT all{0, 0, 12, 10};
    FillRect(dc_, &all, GetStockObject(WHITE_BRUSH));
    POINT previous{};
    EXPECT_TRUE(MoveToEx(dc_, c.x0, c.y0, &previous));
    // No pen has been selected yet, so the black picture expected below also checks the context's
    // default pen.
    EXPECT_TRUE(LineTo(dc_, c.x1, c.y1));
    EXPECT_EQ(Picture(RGB(0, 0, 0)), c.expected);
  }
  HPEN red = CreatePen(PS_SOLID, 1, kRed);
  SelectObject(dc_, red);
  MoveTo(dc_, 0, 9);
  LineTo(dc_, 3, 9);
  EXPECT_EQ(GetPixel(dc_, 2, 9), kRed);
  // Selecting the null pen also takes the red one out of the context, so that it can be deleted at
  // the end.
  SelectObject(dc_, GetStockObject(NULL_PEN));
  LineTo(dc_, 8, 9);
  EXPECT_EQ(GetPixel(dc_, 5, 9), kWhite);
  // MoveTo returns the old position with x in the low word. It is (8, 9), so the line drawn with
  // the null pen moved the position although it left no pixels.
  EXPECT_EQ(MoveTo(dc_, 0, 0), static_cast<DWORD>(MAKELONG(8, 9)));
  SelectObject(dc_, GetStockObject(BLACK_PEN));
  EXPECT_TRUE(DeleteObject(red));
}

TEST_F(RasterTest, NearestColorFollowsTheScreenDepth) {
  struct Case {
    int bits;
    COLORREF asked, nearest;
  };
  // The same colour (170, 200, 230) goes to grey 192 at 4 bits, with squared differences of 484 +
  // 64 + 1444 = 1992, but to (166, 202, 240) at 8 bits, where they sum to 16 + 4 + 100 = 120. At
  // 16 and 24 bits the colour comes back unchanged.
  const Case cases[] = {
      {4, RGB(250, 10, 10), RGB(255, 0, 0)},
      {4, RGB(170, 200, 230), RGB(192, 192, 192)},
      {4, RGB(100, 100, 100), RGB(128, 128, 128)},
      {8, RGB(170, 200, 230), RGB(166, 202, 240)},
      {8, RGB(255, 250, 235), RGB(255, 251, 240)},
      {8, RGB(1, 2, 3), RGB(0, 0, 0)},
      {16, RGB(1, 2, 3), RGB(1, 2, 3)},
      {24, RGB(170, 200, 230), RGB(170, 200, 230)},
      {1, RGB(200, 200, 200), RGB(255, 255, 255)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.bits) + " bits");
    Win16SetScreenDepth(c.bits, 1);
    HDC screen = win16::CreateScreenDC();
    EXPECT_EQ(GetNearestColor(screen, c.asked), c.nearest);
    DeleteDC(screen);
  }
  EXPECT_EQ(GetNearestColor(dc_, RGB(1, 2, 3)), RGB(1, 2, 3));  // a memory surface has 24 bits
}

TEST_F(RasterTest, StockObjectsAndDeletion) {
  for (int index : {WHITE_BRUSH, LTGRAY_BRUSH, GRAY_BRUSH, DKGRAY_BRUSH, BLACK_BRUSH, NULL_BRUSH,
                    WHITE_PEN, BLACK_PEN, NULL_PEN, SYSTEM_FONT, DEFAULT_PALETTE}) {
    SCOPED_TRACE(index);
    HGDIOBJ stock = GetStockObject(index);
    EXPECT_NE(stock, 0);
    EXPECT_FALSE(DeleteObject(stock));
  }
  // The stock numbers have a gap at 9, so being within the range is not enough for an index to be
  // valid.
  EXPECT_EQ(GetStockObject(9), 0);
  EXPECT_EQ(GetStockObject(-1), 0);
  PALETTEENTRY entries[20];
  ASSERT_EQ(GetPaletteEntries(GetStockObject(DEFAULT_PALETTE), 0, 20, entries), 20);
  EXPECT_EQ(entries[9].peRed, 166);
  EXPECT_EQ(entries[19].peBlue, 255);
  EXPECT_FALSE(DeleteObject(0));
  EXPECT_FALSE(DeleteObject(dc_));  // device contexts go with DeleteDC
  // That one is dc_. The stock objects fetched above do not count, or the teardown could not
  // expect zero.
  EXPECT_EQ(Win16GetLiveCounts().gdiObjects, 1);
  HBRUSH brush = CreateSolidBrush(kRed);
  EXPECT_EQ(Win16GetLiveCounts().gdiObjects, 2);
  EXPECT_TRUE(DeleteObject(brush));
  // The handle is dead after the first deletion: deleting it again fails, and selecting it below
  // returns 0.
  EXPECT_FALSE(DeleteObject(brush));
  EXPECT_EQ(SelectObject(dc_, brush), 0);
}

TEST_F(RasterTest, CreationFailsWhenAnAllocationFails) {
  // Makes the next allocation fail, once: it is armed again before each creation, and the last
  // CreatePalette succeeds without a reset. The teardown's count then shows that the failed
  // creations left nothing half made.
  Win16FailAllocation(1);
  EXPECT_EQ(CreateSolidBrush(kRed), 0);
  Win16FailAllocation(1);
  EXPECT_EQ(CreatePen(PS_SOLID, 1, kRed), 0);
  Win16FailAllocation(1);
  EXPECT_EQ(win16::CreateScreenDC(), 0);
  Win16FailAllocation(1);
  EXPECT_EQ(Win16CreateSurfaceDC(4, 4), 0);
  LOGPALETTE palette{0x300, 1, {{1, 2, 3, 0}}};
  Win16FailAllocation(1);
  EXPECT_EQ(CreatePalette(&palette), 0);
  HPALETTE made = CreatePalette(&palette);
  EXPECT_NE(made, 0);
  EXPECT_TRUE(DeleteObject(made));
}

TEST_F(RasterTest, PaletteIndicesDrawThroughTheSelectedPalette) {
  LOGPALETTE palette{0x300, 1, {{10, 20, 30, 0}}};
  HPALETTE made = CreatePalette(&palette);
  HPALETTE previous = SelectPalette(dc_, made, FALSE);
  EXPECT_EQ(previous, GetStockObject(DEFAULT_PALETTE));
  EXPECT_EQ(RealizePalette(dc_), 0u);  // a 24-bit surface has no palette to map
  // SetPixel returns the colour it drew, here entry 0 of the selected palette. Index 1 lies past
  // the single entry and gives black.
  EXPECT_EQ(SetPixel(dc_, 0, 0, PALETTEINDEX(0)), RGB(10, 20, 30));
  EXPECT_EQ(SetPixel(dc_, 1, 0, PALETTEINDEX(1)), RGB(0, 0, 0));
  // A count of 0 with no buffer asks for the number of entries.
  EXPECT_EQ(GetPaletteEntries(made, 0, 0, nullptr), 1);
  EXPECT_FALSE(DeleteObject(made));
  SelectPalette(dc_, previous, FALSE);
  EXPECT_TRUE(DeleteObject(made));
  // A palette whose version is not 0x300 is refused.
  LOGPALETTE bad{0x200, 1, {{0, 0, 0, 0}}};
  EXPECT_EQ(CreatePalette(&bad), 0);
}

TEST(MappingTest, LogicalPointsLandWhereTheModeSays) {
  struct Case {
    const char* name;
    int mode;
    int windowOrgX, windowExtX, windowExtY, viewportExtX, viewportExtY;
    int x, y, deviceX, deviceY;
  };
  // Worked by hand: with the window origin at 2, x 5 lands on 3. Anisotropic scales of 5/10 and
  // 20/10 take (4, 4) to (2, 8), while isotropic uses 5/10 for both and gives (2, 2). In the fixed
  // modes 100, 1440 and 254 units are an inch, which is 96 pixels here.
  const Case cases[] = {
      {"text, window origin moved", MM_TEXT, 2, 0, 0, 0, 0, 5, 5, 3, 5},
      {"anisotropic", MM_ANISOTROPIC, 0, 10, 10, 5, 20, 4, 4, 2, 8},
      {"isotropic keeps the smaller scale", MM_ISOTROPIC, 0, 10, 10, 5, 20, 4, 4, 2, 2},
      {"isotropic, y up", MM_ISOTROPIC, 0, 10, -10, 20, 5, 8, -4, 4, 2},
      {"anisotropic rounds to nearest", MM_ANISOTROPIC, 0, 3, 3, 1, 1, 2, 4, 1, 1},
      {"low English: 100 units an inch, y up", MM_LOENGLISH, 0, 0, 0, 0, 0, 100, -50, 96, 48},
      {"twips", MM_TWIPS, 0, 0, 0, 0, 0, 1440, -720, 96, 48},
      {"low metric: tenths of a millimetre", MM_LOMETRIC, 0, 0, 0, 0, 0, 254, -127, 96, 48},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HDC dc = Win16CreateSurfaceDC(100, 100);
    SetMapMode(dc, c.mode);
    SetWindowOrg(dc, c.windowOrgX, 0);
    // A zero extent in the table means that the case leaves it alone. The window extent goes first
    // because isotropic mode fits the viewport to the window's shape.
    if (c.windowExtX) SetWindowExt(dc, c.windowExtX, c.windowExtY);
    if (c.viewportExtX) SetViewportExt(dc, c.viewportExtX, c.viewportExtY);
    EXPECT_EQ(SetPixel(dc, c.x, c.y, kRed), kRed);
    int width, height, stride;
    // Read from the memory itself: GetPixel would map the point in the same way as SetPixel, and a
    // wrong mapping would go unseen.
    const BYTE* bits = Win16GetSurfaceBits(dc, &width, &height, &stride);
    EXPECT_EQ(bits[c.deviceY * stride + c.deviceX * 3 + 2], 255);
    // Red is already 255 on a white surface, so it is the green byte at 0 that shows the pixel was
    // drawn here.
    EXPECT_EQ(bits[c.deviceY * stride + c.deviceX * 3 + 1], 0);
    EXPECT_TRUE(DeleteDC(dc));
  }
  HDC dc = Win16CreateSurfaceDC(4, 4);
  EXPECT_EQ(SetWindowExt(dc, 0, 5), 0u);  // no zero extents
  EXPECT_EQ(SetWindowExt(dc, 7, 7), static_cast<DWORD>(MAKELONG(1, 1)));
  EXPECT_EQ(SetWindowExt(dc, 9, 9), static_cast<DWORD>(MAKELONG(1, 1)));  // MM_TEXT keeps 1, 1
  EXPECT_EQ(SetMapMode(dc, 9), 0);
  EXPECT_TRUE(DeleteDC(dc));
}

TEST(RectTest, HelpersWorkIn16Bits) {
  RECT r;
  // The rectangle goes from (1, 2, 5, 6) to (2, 3, 4, 5), and the offset below makes it (12, 3,
  // 14, 5), which the intersection and the point tests use.
  SetRect(&r, 1, 2, 5, 6);
  InflateRect(&r, -1, -1);
  EXPECT_EQ(r.left, 2);
  EXPECT_EQ(r.bottom, 5);
  OffsetRect(&r, 10, 0);
  EXPECT_EQ(r.left, 12);
  RECT other{0, 0, 13, 4}, meet;
  EXPECT_TRUE(IntersectRect(&meet, &r, &other));
  EXPECT_EQ(meet.left, 12);
  EXPECT_EQ(meet.right, 13);
  EXPECT_EQ(meet.top, 3);
  EXPECT_EQ(meet.bottom, 4);
  RECT far{20, 20, 30, 30};
  EXPECT_FALSE(IntersectRect(&meet, &r, &far));
  EXPECT_TRUE(IsRectEmpty(&meet));
  EXPECT_TRUE(PtInRect(&r, POINT{12, 3}));
  EXPECT_FALSE(PtInRect(&r, POINT{14, 3}));  // right edge excluded
  // At the 16-bit limit the right edge wraps: 32767 + 1 becomes -32768.
  SetRect(&r, 32767, 0, 32767, 0);
  InflateRect(&r, 1, 0);
  EXPECT_EQ(r.right, -32768);
}

}  // namespace
