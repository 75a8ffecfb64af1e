// The work of playing a metafile: every record's drawing clipped to the raster and
// counted, the budget that stops a playing, wide pens, and object slots found in
// constant time however many records create objects.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "support/wmf_hostile.h"
#include "support/wmf_records.h"
#include "testing.h"
#include "windows.h"
#include "winhost.h"

namespace {

using wmf::MetafileBuilder;

constexpr COLORREF kRed = RGB(255, 0, 0);

HMETAFILE FromBytes(const std::vector<BYTE>& bytes) {
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, static_cast<DWORD>(bytes.size()));
  std::memcpy(GlobalLock(block), bytes.data(), bytes.size());
  GlobalUnlock(block);
  HMETAFILE metafile = SetMetaFileBits(block);
  if (!metafile) GlobalFree(block);
  return metafile;
}

COLORREF PixelOf(HDC dc, int x, int y) {
  int width, height, stride;
  const BYTE* bits = Win16GetSurfaceBits(dc, &width, &height, &stride);
  const BYTE* p = bits + static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 3;
  return RGB(p[2], p[1], p[0]);
}

// Every pixel of the surface, as COLORREFs row by row.
std::vector<COLORREF> Pixels(HDC dc) {
  int width, height, stride;
  Win16GetSurfaceBits(dc, &width, &height, &stride);
  std::vector<COLORREF> pixels;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) pixels.push_back(PixelOf(dc, x, y));
  return pixels;
}

class WorkTest : public ::testing::Test {
 protected:
  void SetUp() override { Win16SetPlayBudget(64); }
  void TearDown() override {
    Win16SetPlayBudget(0);
    for (HDC dc : surfaces_) DeleteDC(dc);
    EXPECT_EQ(Win16GetLiveCounts().total(), 0) << Win16DescribeLiveCounts(Win16GetLiveCounts());
  }

  HDC Surface(int width, int height) {
    HDC dc = Win16CreateSurfaceDC(width, height);
    EXPECT_NE(dc, 0);
    surfaces_.push_back(dc);
    return dc;
  }

  // Plays the bytes onto the surface: whether it played, and the pixels it touched.
  static bool Play(HDC dc, const std::vector<BYTE>& bytes, unsigned long long* touched) {
    HMETAFILE metafile = FromBytes(bytes);
    EXPECT_NE(metafile, 0);
    bool played = PlayMetaFile(dc, metafile);
    *touched = Win16GetPlayedPixels();
    DeleteMetaFile(metafile);
    return played;
  }

  std::vector<HDC> surfaces_;
};

// Small files that once kept a core busy for seconds to minutes: the budget stops
// the ones whose drawing is real work, and clipping makes the rest cheap.
TEST_F(WorkTest, HostileMetafilesAreStoppedOrCheap) {
  constexpr unsigned long long kArea = 1000 * 1000;
  struct Case {
    wmf::HostileMetafile metafile;
    bool played;
    unsigned long long touched;
  };
  const Case cases[] = {
      // Stopped by the first record past 64 times the area.
      {wmf::RepeatedInversions(1000, 1000), false, 65 * kArea},
      {wmf::RepeatedStretches(1000, 1000), false, 65 * kArea},
      {wmf::WidePenRectangles(1000, 1000), false, 17 * 4 * kArea},  // 4 strips, each all of it
      // Each line writes each pixel once, however wide its pen.
      {wmf::WidePenLines(), true, 10 * kArea},
      // Each crosses the picture on its diagonal: a pixel a row.
      {wmf::LongMagnifiedLines(), true, 1800 * 1000},
      {wmf::ManyFonts(1000, 1000), true, kArea},
      // Nothing drawn; each deletion finds out in constant time that nothing selects it.
      {wmf::ManySavedStates(), true, 0},
      {wmf::ManyLiveObjects(), true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.metafile.name);
    HDC dc = Surface(1000, 1000);
    unsigned long long touched = 0;
    EXPECT_EQ(Play(dc, c.metafile.bytes, &touched), c.played);
    EXPECT_EQ(touched, c.touched);
    EXPECT_EQ(Win16PlayPassedBudget(), c.played ? 0 : 1);
  }
}

TEST_F(WorkTest, WhatIsDrawnWhenTheRecordsAreCheap) {
  HDC lines = Surface(100, 80);
  unsigned long long touched = 0;
  ASSERT_TRUE(Play(lines, wmf::WidePenLines().bytes, &touched));
  EXPECT_EQ(Pixels(lines), std::vector<COLORREF>(100 * 80, kRed)) << "the pen covers it all";
  HDC fonts = Surface(20, 10);
  ASSERT_TRUE(Play(fonts, wmf::ManyFonts(20, 10).bytes, &touched));
  EXPECT_EQ(Pixels(fonts), std::vector<COLORREF>(20 * 10, kRed))
      << "slot 7, freed among 65536 taken, is the lowest free one";
}

TEST_F(WorkTest, TheBudgetIsAMultipleOfTheRasterArea) {
  constexpr unsigned long long kArea = 100 * 50;
  struct Case {
    unsigned multiple;
    bool played;
    unsigned long long touched;
  };
  const Case cases[] = {
      {0, true, 1000 * kArea},  // no limit
      {1, false, 2 * kArea},      {64, false, 65 * kArea},
      {999, false, 1000 * kArea},  // the last record passes it
      {1000, true, 1000 * kArea},  // reaching the budget is not passing it
  };
  std::vector<BYTE> bytes = wmf::RepeatedInversions(100, 50).bytes;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.multiple);
    Win16SetPlayBudget(c.multiple);
    EXPECT_EQ(Win16GetPlayBudget(), c.multiple);
    HDC dc = Surface(100, 50);
    unsigned long long touched = 0;
    EXPECT_EQ(Play(dc, bytes, &touched), c.played);
    EXPECT_EQ(touched, c.touched);
    EXPECT_EQ(Win16PlayPassedBudget(), c.played ? 0 : 1);
  }
  // A bad record fails the playing, but not for the budget.
  HDC dc = Surface(10, 10);
  MetafileBuilder bad;
  bad.Add(META_PATBLT, {0x0009, 0x0055, 10, 10, 0, 0}).Add(META_RECTANGLE, {1});
  unsigned long long touched = 0;
  EXPECT_FALSE(Play(dc, bad.Finish(), &touched));
  EXPECT_EQ(touched, 100u);
  EXPECT_EQ(Win16PlayPassedBudget(), 0);
}

// Only the pixels inside the raster count, and only those the record visits.
TEST_F(WorkTest, EachRecordCountsThePixelsItVisitsInsideTheRaster) {
  std::vector<BYTE> dib = wmf::OnePixelDib(kRed);
  struct Case {
    const char* name;
    std::vector<BYTE> bytes;
    unsigned long long touched;
  };
  auto one = [](WORD function, std::initializer_list<WORD> params,
                std::span<const BYTE> tail = {}) {
    MetafileBuilder b;
    return b.Add(function, params, tail).Finish();
  };
  auto line = [](int x0, int y0, int x1, int y1) {
    MetafileBuilder b;
    b.Add(META_MOVETO, {WORD(y0), WORD(x0)}).Add(META_LINETO, {WORD(y1), WORD(x1)});
    return b.Finish();
  };
  const Case cases[] = {
      {"a PatBlt half outside", one(META_PATBLT, {0x0009, 0x0055, 100, 100, WORD(-50), WORD(-50)}),
       50 * 50},
      {"a PatBlt outside", one(META_PATBLT, {0x0009, 0x0055, 100, 100, 500, 500}), 0},
      {"a PatBlt of negative extents",
       one(META_PATBLT, {0x0009, 0x0055, WORD(-10), WORD(-20), 30, 30}), 20 * 10},
      {"a StretchDIB over the corner",
       one(META_STRETCHDIB, {0x0020, 0x00CC, DIB_RGB_COLORS, 1, 1, 0, 0, 40, 40, 90, 90}, dib),
       10 * 10},
      {"a horizontal line, its end left out", line(0, 5, 100, 5), 100},
      {"a line from far outside to far outside", line(-5000, 50, 5000, 50), 100},
      {"a line outside", line(-5000, -5, 5000, -5), 0},
      {"a pixel", one(META_SETPIXEL, {0, 0, 3, 3}), 1},
      {"a pixel outside", one(META_SETPIXEL, {0, 0, 300, 3}), 0},
      // The fill inside the outline and its four strips of the default pen.
      {"a rectangle", one(META_RECTANGLE, {20, 20, 10, 10}), 8 * 8 + 4 * 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HDC dc = Surface(100, 100);
    unsigned long long touched = 0;
    EXPECT_TRUE(Play(dc, c.bytes, &touched));
    EXPECT_EQ(touched, c.touched);
  }
}

// A wide pen covers a square of its width around each point of the thin line's
// path: the oracle is the platform's own one-pixel line, drawn on a raster large
// enough to hold the whole path.
TEST_F(WorkTest, AWidePenCoversItsSquareAroundEveryPointOfThePath) {
  constexpr int kWidth = 24, kHeight = 20, kMargin = 100;
  struct Line {
    int x0, y0, x1, y1;
  };
  const Line lines[] = {{0, 0, 23, 19},  {23, 0, 0, 19},     {5, -10, 9, 40},   {-20, 3, 50, 7},
                        {50, 7, -20, 3}, {10, -30, 10, 60},  {-40, 12, 70, 12}, {3, 3, 4, 4},
                        {7, 7, 7, 7},    {-60, -50, 80, 70}, {30, -5, -9, 25}};
  for (const Line& l : lines) {
    HDC path = Surface(kWidth + 2 * kMargin, kHeight + 2 * kMargin);
    SetViewportOrg(path, kMargin, kMargin);
    MoveToEx(path, l.x0, l.y0, nullptr);
    LineTo(path, l.x1, l.y1);
    std::vector<POINT> points;
    for (int y = 0; y < kHeight + 2 * kMargin; ++y)
      for (int x = 0; x < kWidth + 2 * kMargin; ++x)
        if (PixelOf(path, x, y) == RGB(0, 0, 0))
          points.push_back(POINT{SHORT(x - kMargin), SHORT(y - kMargin)});
    for (int width : {1, 2, 3, 5, 8, 40}) {
      SCOPED_TRACE(std::to_string(l.x0) + "," + std::to_string(l.y0) + " to " +
                   std::to_string(l.x1) + "," + std::to_string(l.y1) + ", width " +
                   std::to_string(width));
      HDC dc = Surface(kWidth, kHeight);
      HPEN pen = CreatePen(PS_SOLID, width, kRed);
      HGDIOBJ previous = SelectObject(dc, pen);
      MoveToEx(dc, l.x0, l.y0, nullptr);
      LineTo(dc, l.x1, l.y1);
      SelectObject(dc, previous);
      DeleteObject(pen);
      int half = width / 2, wrong = 0;
      for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
          bool covered = false;
          for (POINT p : points)
            covered = covered || (p.x - half <= x && x < p.x - half + width && p.y - half <= y &&
                                  y < p.y - half + width);
          wrong += covered != (PixelOf(dc, x, y) == kRed);
        }
      EXPECT_EQ(wrong, 0);
    }
  }
}

// An object selected into any device context, now or in a state saved there, is
// not deleted; once no state holds it, it is.
TEST_F(WorkTest, ObjectsHeldByAnyStateAreNotDeleted) {
  struct Case {
    const char* name;
    std::function<void(HDC first, HDC second, HBRUSH brush)> release;
    bool deletesFirst = false;
  };
  const HGDIOBJ white = GetStockObject(WHITE_BRUSH);
  const Case cases[] = {
      {"selected, then the stock brush", [&](HDC a, HDC, HBRUSH) { SelectObject(a, white); }},
      {"saved, then restored past the save",
       [&](HDC a, HDC, HBRUSH) {
         int level = SaveDC(a);
         SaveDC(a);
         SelectObject(a, white);
         EXPECT_TRUE(RestoreDC(a, level));
         SelectObject(a, white);
       }},
      {"saved twice, the context deleted",
       [&](HDC a, HDC, HBRUSH) {
         SaveDC(a);
         SaveDC(a);
         DeleteDC(a);
       },
       true},
      {"selected into two contexts",
       [&](HDC a, HDC b, HBRUSH brush) {
         SelectObject(b, brush);
         SelectObject(a, white);
         EXPECT_FALSE(DeleteObject(brush)) << "the second still selects it";
         SelectObject(b, white);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HDC first = Win16CreateSurfaceDC(4, 4), second = Surface(4, 4);
    HBRUSH brush = CreateSolidBrush(kRed);
    SelectObject(first, brush);
    SaveDC(first);
    SelectObject(first, white);
    EXPECT_FALSE(DeleteObject(brush)) << "a saved state selects it";
    RestoreDC(first, -1);
    EXPECT_FALSE(DeleteObject(brush));
    c.release(first, second, brush);
    EXPECT_TRUE(DeleteObject(brush));
    if (!c.deletesFirst) DeleteDC(first);
  }
  HDC dc = Surface(4, 4);
  std::vector<BYTE> bytes(8, 0);
  auto* logPalette = reinterpret_cast<LOGPALETTE*>(bytes.data());
  logPalette->palVersion = 0x300;
  logPalette->palNumEntries = 1;
  HPALETTE palette = CreatePalette(logPalette);
  HPALETTE previous = SelectPalette(dc, palette, FALSE);
  SaveDC(dc);
  SelectPalette(dc, previous, FALSE);
  EXPECT_FALSE(DeleteObject(palette)) << "a saved state selects the palette";
  RestoreDC(dc, -1);
  SelectPalette(dc, previous, FALSE);
  EXPECT_TRUE(DeleteObject(palette));
}

// A context saves 1024 states at most, so that a metafile of saves holds little
// memory: a further save fails and leaves the depth as it was.
TEST_F(WorkTest, SavesPastTheLimitFail) {
  HDC dc = Surface(4, 4);
  for (int depth = 1; depth <= 1024; ++depth) ASSERT_EQ(SaveDC(dc), depth);
  EXPECT_EQ(SaveDC(dc), 0);
  EXPECT_TRUE(RestoreDC(dc, -1));
  EXPECT_EQ(SaveDC(dc), 1024);
}

// The table of GDI objects finds its lowest free slot across the words of its map.
TEST_F(WorkTest, GdiHandlesReuseTheLowestFreeSlotUpToAFullTable) {
  std::vector<HBRUSH> brushes;
  while (HBRUSH brush = CreateSolidBrush(kRed)) brushes.push_back(brush);
  ASSERT_GT(brushes.size(), 8000u);
  for (size_t freed : {brushes.size() - 1, size_t{4200}, size_t{63}, size_t{64}}) {
    SCOPED_TRACE(freed);
    HBRUSH handle = brushes[freed];
    ASSERT_TRUE(DeleteObject(handle));
    EXPECT_EQ(CreateSolidBrush(kRed), handle);
    EXPECT_EQ(CreateSolidBrush(kRed), 0) << "full again";
  }
  ASSERT_TRUE(DeleteObject(brushes[100]));
  ASSERT_TRUE(DeleteObject(brushes[5000]));
  EXPECT_EQ(CreateSolidBrush(kRed), brushes[100]);
  EXPECT_EQ(CreateSolidBrush(kRed), brushes[5000]);
  for (HBRUSH brush : brushes) DeleteObject(brush);
}

}  // namespace
