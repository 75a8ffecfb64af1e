/*
 * Checks the conversion of planar rows, where each plane holds one bit of every pixel, into packed
 * 4-bit pixels. PackPixelGroup turns one byte from each of four planes into 4 bytes, or 8 pixels;
 * PackPlanes does this for a whole row, finding the planes bytesPerLine apart. Filler bytes of
 * 0xEE in the output show whether something was written beyond the expected end.
 */
#include <gtest/gtest.h>

#include <memory>

#include "pcx/pcx.h"
#include "support/pcx_builder.h"

namespace pcxtest {
namespace {

TEST(PackPixelGroup, Examples) {
  struct Case {
    const char* name;
    BYTE b0, b1, b2, b3;
    Bytes expected;
  };
  // Plane n supplies bit n of a pixel, and the left pixel goes into the high half of a byte. For
  // F0 CC AA the leftmost bits are 1, 1, 1 and give 7, the next are 1, 1, 0 and give 3, hence
  // 0x73.
  const Case cases[] = {
      {"three planes F0 CC AA", 0xF0, 0xCC, 0xAA, 0x00, {0x73, 0x51, 0x62, 0x40}},
      {"leftmost pixel of plane 0", 0x80, 0x00, 0x00, 0x00, {0x10, 0x00, 0x00, 0x00}},
      {"rightmost pixel of plane 3", 0x00, 0x00, 0x00, 0x01, {0x00, 0x00, 0x00, 0x08}},
      {"each plane alone, second pixel", 0x40, 0x00, 0x00, 0x00, {0x01, 0x00, 0x00, 0x00}},
      {"plane 1, pixel 2", 0x00, 0x20, 0x00, 0x00, {0x00, 0x20, 0x00, 0x00}},
      {"plane 2, pixel 5", 0x00, 0x00, 0x04, 0x00, {0x00, 0x00, 0x04, 0x00}},
      {"plane 3, pixel 0", 0x00, 0x00, 0x00, 0x80, {0x80, 0x00, 0x00, 0x00}},
      {"four planes of FF", 0xFF, 0xFF, 0xFF, 0xFF, {0xFF, 0xFF, 0xFF, 0xFF}},
      {"three planes of FF", 0xFF, 0xFF, 0xFF, 0x00, {0x77, 0x77, 0x77, 0x77}},
      {"pixels 0 to 7 in order", 0x55, 0x33, 0x0F, 0x00, {0x01, 0x23, 0x45, 0x67}},
      {"pixels 8 to 15 in order", 0x55, 0x33, 0x0F, 0xFF, {0x89, 0xAB, 0xCD, 0xEF}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes out(5, 0xEE);
    PackPixelGroup(c.b0, c.b1, c.b2, c.b3, out.data());
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 4), c.expected);
    EXPECT_EQ(out[4], 0xEE);
  }
}

struct PlanarBlock {
  PlanarBlock(BYTE planes, WORD bytesPerLine, WORD biBitCount)
      : block(std::make_unique<FilterBlock>()) {
    dib.biSize = sizeof dib;
    dib.biBitCount = biBitCount;
    // Points into this same object, so a PlanarBlock must stay where it was built; after a move
    // the block would still refer to the old dib.
    block->lpDib = &dib;
    block->header.planes = planes;
    block->header.bytesPerLine = bytesPerLine;
  }
  std::unique_ptr<FilterBlock> block;
  BITMAPINFOHEADER dib{};
};

TEST(PackPlanes, PacksEachGroupFromItsPlaneOffsets) {
  struct Case {
    const char* name;
    BYTE planes;
    WORD bytesPerLine;
    // Group g takes byte g + p x bytesPerLine from plane p. In the first case group 0 uses bytes
    // 0, 3 and 6, group 1 uses 1, 4 and 7, and the 0x99 padding must not show up.
    Bytes line;
    SHORT groups;
    Bytes expected;
  };
  const Case cases[] = {
      {"three planes, bytesPerLine 3 with a padding byte",
       3,
       3,
       {0xF0, 0x80, 0x99, 0xCC, 0x00, 0x99, 0xAA, 0x00, 0x99},
       2,
       {0x73, 0x51, 0x62, 0x40, 0x10, 0x00, 0x00, 0x00}},
      {"four planes: plane 3 is read",
       4,
       2,
       {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0xFF},
       2,
       {0x00, 0x00, 0x00, 0x08, 0x88, 0x88, 0x88, 0x88}},
      {"three planes: no fourth plane is read, bit 3 stays 0",
       3,
       1,
       {0xFF, 0xFF, 0xFF},
       1,
       {0x77, 0x77, 0x77, 0x77}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PlanarBlock p(c.planes, c.bytesPerLine, 4);
    Bytes row(c.expected.size() + 4, 0xEE);
    EXPECT_EQ(PackPlanes(*p.block, c.line.data(), row.data(), c.groups), FILTER_OK);
    EXPECT_EQ(Bytes(row.begin(), row.begin() + c.expected.size()), c.expected);
    EXPECT_EQ(Bytes(row.begin() + c.expected.size(), row.end()), Bytes(4, 0xEE));
  }
}

TEST(PackPlanes, RefusesWhatItCannotPackAndWritesNothing) {
  struct Case {
    const char* name;
    BYTE planes;
    WORD biBitCount;
    // Signed, so -3 has to mean no work at all; taken as unsigned it would be 65533 groups.
    SHORT groups;
    WORD expected;
  };
  const Case cases[] = {
      {"8 bits per pixel (three planes of 2 bits)", 3, 8, 2, FILTER_NOT_MY_FILE},
      {"1 bit per pixel", 4, 1, 2, FILTER_NOT_MY_FILE},
      {"five planes", 5, 4, 2, FILTER_NOT_MY_FILE},
      {"one plane of 4 bits", 1, 4, 2, FILTER_NOT_MY_FILE},
      {"two planes", 2, 4, 2, FILTER_NOT_MY_FILE},
      {"group count 0", 3, 4, 0, FILTER_OK},
      {"negative group count", 4, 4, -3, FILTER_OK},
  };
  // Packing these bytes would give 0xFF or 0x77, never the filler 0xEE, so a refusal that comes
  // after writing is noticed.
  const Bytes line(16, 0xFF);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PlanarBlock p(c.planes, 2, c.biBitCount);
    Bytes row(16, 0xEE);
    EXPECT_EQ(PackPlanes(*p.block, line.data(), row.data(), c.groups), c.expected);
    EXPECT_EQ(row, Bytes(16, 0xEE));
  }
}

}  // namespace
}  // namespace pcxtest
