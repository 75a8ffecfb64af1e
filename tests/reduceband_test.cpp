// Band reduction: hand cases for the rules' edges, and a slow, direct model of the
// rules checked against ReduceBand on random bands of every depth and divisor.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "picture/picture.h"

namespace {

// A marker laid into output buffers before a call; a byte that still holds it afterwards counts as
// not written.
constexpr BYTE kUntouched = 0xA5;

using Bytes = std::vector<BYTE>;

// Rounds the row's bits up to whole 32-bit units: 5 pixels of 4 bits are 20 bits, (20 + 31) >> 5 =
// 1, so 4 bytes.
WORD DibStride(WORD bits, WORD width) {
  return static_cast<WORD>(((bits * width + 31) >> 5) * 4);
}

// The width counts source pixels and reducedRows counts output rows. A width the divisor does not
// divide rounds up, so 5 by 2 gives 3 output pixels.
struct Geometry {
  WORD bits, divisor, width, reducedRows;
  WORD bandStride() const { return DibStride(bits, width); }
  WORD outWidth() const { return static_cast<WORD>((width + divisor - 1) / divisor); }
  WORD outStride() const { return DibStride(bits, outWidth()); }
  // The rows read, and the 4 spare bytes the builder keeps behind the band.
  size_t bandBytes() const { return size_t{reducedRows} * divisor * bandStride() + 4; }
};

// The buffer is exactly the output rows long and starts out filled with the marker, so comparing
// it whole with Model's also checks that the padding behind each row's pixels was left alone.
Bytes Reduce(const Bytes& band, const Geometry& g) {
  Bytes out(size_t{g.reducedRows} * g.outStride(), kUntouched);
  ReduceBand(band.data(), g.divisor, g.bandStride(), out.data(), g.reducedRows, g.outWidth(),
             g.outStride(), g.bits);
  return out;
}

// ---- The model: the rules as they are stated, pixel by pixel --------------------

unsigned PixelAt(const Bytes& band, const Geometry& g, size_t row, size_t col) {
  // Pixels are packed with the leftmost in the high bits. For 4 bits and column 3, bit is 12: byte
  // 1 is shifted by 8 - 4 - 4 = 0 and its low nibble remains.
  size_t bit = col * g.bits;
  // A column may lie beyond the stride; the index then runs on into the next row, and behind the
  // last row into the spare bytes. A 1-bit row of width 1 is 4 bytes long, yet by 8 its output
  // byte draws on columns up to 63, in byte 7.
  BYTE byte = band[row * g.bandStride() + bit / 8];
  return (byte >> (8 - g.bits - bit % 8)) & ((1u << g.bits) - 1);
}

unsigned ModelOneBit(const Bytes& band, const Geometry& g, size_t y, size_t x) {
  unsigned set = 0;
  for (size_t r = 0; r < g.divisor; ++r)
    for (size_t i = 0; i < g.divisor; ++i)
      set += PixelAt(band, g, y * g.divisor + r, x * g.divisor + i);
  // Two by two needs 3 of 4 bits; the larger blocks turn on at exactly half, 8 of 16 or 32 of 64.
  unsigned threshold = g.divisor == 2 ? 3 : g.divisor == 4 ? 8 : 32;
  return set >= threshold ? 1 : 0;
}

// Lays the samples into four slots from slot k % 4 on, wrapping round, and returns the first
// slot's value that recurs in a later slot. Samples 1 1 2 2 hold two pairs: k = 0 gives 1, while k
// = 2 puts the 2s in front and gives 2.
unsigned ModelRing(const Bytes& band, const Geometry& g, size_t y, size_t x, unsigned k) {
  unsigned q[4] = {PixelAt(band, g, 2 * y, 2 * x), PixelAt(band, g, 2 * y, 2 * x + 1),
                   PixelAt(band, g, 2 * y + 1, 2 * x), PixelAt(band, g, 2 * y + 1, 2 * x + 1)};
  unsigned slot[4];
  for (unsigned i = 0; i < 4; ++i) slot[(k + i) % 4] = q[i];
  for (unsigned i = 0; i < 3; ++i)
    for (unsigned j = i + 1; j < 4; ++j)
      if (slot[i] == slot[j]) return slot[i];
  // All four differ, so k alone decides: for k % 4 of 0, 1, 2 and 3, slot 2 holds sample 2, 1, 0
  // and 3.
  return slot[2];
}

unsigned ModelSmallestMostFrequent(const Bytes& band, const Geometry& g, size_t y, size_t x) {
  unsigned count[16] = {};
  for (size_t r = 0; r < g.divisor; ++r)
    for (size_t i = 0; i < g.divisor; ++i)
      ++count[PixelAt(band, g, y * g.divisor + r, x * g.divisor + i)];
  unsigned best = 0, choice = 0;
  // Values are visited in ascending order and only a strictly larger count replaces the choice, so
  // a tie stays with the smaller value.
  for (unsigned v = 0; v < 16; ++v)
    if (count[v] > best) best = count[v], choice = v;
  return choice;
}

unsigned ModelFirstMostFrequent(const Bytes& band, const Geometry& g, size_t y, size_t x) {
  unsigned count[256] = {};
  unsigned best = 0, choice = 0;
  for (size_t r = 0; r < g.divisor; ++r) {
    for (size_t i = 0; i < g.divisor; ++i) {
      unsigned v = PixelAt(band, g, y * g.divisor + r, x * g.divisor + i);
      // Choosing while counting gives a tie to the value that reaches the top count first in row
      // order, whatever its size.
      if (++count[v] > best) best = count[v], choice = v;
    }
  }
  return choice;
}

Bytes Model(const Bytes& band, const Geometry& g) {
  Bytes out(size_t{g.reducedRows} * g.outStride(), kUntouched);
  size_t perByte = 8 / g.bits;
  // Whole output bytes are computed, not just outWidth pixels: three 4-bit pixels take 2 bytes, so
  // a fourth is worked out from samples to the right of the picture.
  size_t outBytes = (g.outWidth() + perByte - 1) / perByte;
  // Runs on from row to row and starts at 0 with each band.
  unsigned k = 0;
  for (size_t y = 0; y < g.reducedRows; ++y) {
    Bytes row(outBytes, 0);
    for (size_t x = 0; x < outBytes * perByte; ++x) {
      unsigned v;
      if (g.bits == 1) {
        v = ModelOneBit(band, g, y, x);
      } else if (g.bits == 4 && g.divisor == 2) {
        v = ModelRing(band, g, y, x, k);
        // Modulo 4 the counter moves by 1 after an even column and by 2 after an odd one; the end
        // of a row adds one more.
        k += 5 + (x % 2);
      } else if (g.bits == 4) {
        v = ModelSmallestMostFrequent(band, g, y, x);
      } else {
        v = ModelFirstMostFrequent(band, g, y, x);
      }
      size_t bit = x * g.bits;
      row[bit / 8] |= static_cast<BYTE>(v << (8 - g.bits - bit % 8));
    }
    if (g.bits == 4 && g.divisor == 2) ++k;
    std::copy(row.begin(), row.end(), out.begin() + y * g.outStride());
  }
  return out;
}

TEST(ReduceBand, MatchesTheRulesOnRandomBands) {
  // The fixed seed repeats the same bands on every run, so a failing trace can be reproduced.
  std::mt19937 random(20240601);
  for (WORD bits : {1, 4, 8}) {
    for (WORD divisor : {2, 4, 8}) {
      for (int trial = 0; trial < 60; ++trial) {
        // Zero rows is among the sizes drawn; both sides then return an empty buffer.
        Geometry g{bits, divisor, static_cast<WORD>(1 + random() % 100),
                   static_cast<WORD>(random() % 4)};
        // Few distinct values make ties and repeated values common.
        unsigned alphabet = trial % 2 ? 256 : 3;
        Bytes band(g.bandBytes());
        for (BYTE& b : band) {
          b = static_cast<BYTE>(random() % alphabet);
          // Bytes of 0 to 2 would leave every high nibble zero, so that value moves up and the low
          // nibble gets a draw of its own.
          if (bits == 4 && alphabet == 3) b = static_cast<BYTE>((b % 4) << 4 | (random() % 4));
          // The AND of two draws sets a bit about one time in four, against half for full-range
          // bytes.
          if (bits == 1 && trial % 3 == 0) b = static_cast<BYTE>(random() & random());
        }
        SCOPED_TRACE(std::to_string(bits) + " bits by " + std::to_string(divisor) + ", width " +
                     std::to_string(g.width) + ", " + std::to_string(g.reducedRows) + " rows");
        ASSERT_EQ(Reduce(band, g), Model(band, g));
      }
    }
  }
}

// ---- Hand cases ---------------------------------------------------------------------

TEST(ReduceBand, OneBitThresholds) {
  struct Case {
    WORD divisor;
    unsigned setBits;
    unsigned block;  // which block of the output byte holds the set bits
    bool expected;
  } cases[] = {
      {2, 2, 0, false}, {2, 3, 0, true},  {2, 3, 5, true},  {4, 7, 1, false},
      {4, 8, 1, true},  {4, 8, 0, true},  {4, 7, 6, false}, {8, 31, 6, false},
      {8, 32, 6, true}, {8, 32, 0, true}, {8, 63, 7, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.setBits) + " bits set in block " + std::to_string(c.block) +
                 " by " + std::to_string(c.divisor));
    // Eight blocks side by side make exactly one output byte, in which block n is the bit 0x80 >>
    // n.
    Geometry g{1, c.divisor, static_cast<WORD>(8 * c.divisor), 1};
    Bytes band(g.bandBytes(), 0);
    for (unsigned n = 0; n < c.setBits; ++n) {
      size_t row = n / c.divisor, col = c.block * c.divisor + n % c.divisor;
      band[row * g.bandStride() + col / 8] |= static_cast<BYTE>(0x80 >> (col % 8));
    }
    EXPECT_EQ(Reduce(band, g)[0], c.expected ? 0x80 >> c.block : 0);
  }
}

TEST(ReduceBand, MostFrequentValueTies) {
  struct Case {
    const char* name;
    WORD bits, divisor;
    Bytes rows;  // the block's rows, each bandStride bytes
    BYTE expected;
  } cases[] = {
      {"8-bit a b / b a: b reaches 2 first", 8, 2, {7, 9, 0, 0, 9, 7, 0, 0}, 9},
      {"8-bit a b / a b: a reaches 2 first", 8, 2, {7, 9, 0, 0, 7, 9, 0, 0}, 7},
      {"4-bit eight 5s then eight 3s: the smaller wins",
       4,
       4,
       {0x55, 0x55, 0, 0, 0x55, 0x55, 0, 0, 0x33, 0x33, 0, 0, 0x33, 0x33, 0, 0},
       0x30},
      {"4-bit fifteen 9s and one 2",
       4,
       4,
       {0x99, 0x92, 0, 0, 0x99, 0x99, 0, 0, 0x99, 0x99, 0, 0, 0x99, 0x99, 0, 0},
       0x90},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The picture is a single block. A 4-bit result sits in the high nibble; the low one is 0
    // because the next block reads the rows' zero bytes.
    Geometry g{c.bits, c.divisor, c.divisor, 1};
    Bytes band = c.rows;
    band.resize(g.bandBytes(), 0);
    EXPECT_EQ(Reduce(band, g)[0], c.expected);
  }
}

// Every block holds 1 and 2 in its first row and 3 and 4 in its second: all four
// values differ, so the turn counter alone picks the winner.
TEST(ReduceBand, FourBitByTwoTurnsAlongTheRows) {
  // Over the first four pixels the counter is 0, 5, 11 and 16, which picks 3, 2, 4 and 3. Sixteen
  // pixels and the row's end bring it to 89, so the second row starts with 2.
  Geometry g{4, 2, 32, 2};
  Bytes band(g.bandBytes(), 0);
  for (size_t row = 0; row < 4; ++row)
    for (size_t i = 0; i < 16; ++i) band[row * g.bandStride() + i] = row % 2 ? 0x34 : 0x12;
  Bytes out = Reduce(band, g);
  Bytes firstRow(out.begin(), out.begin() + 8);
  Bytes secondRow(out.begin() + g.outStride(), out.begin() + g.outStride() + 4);
  EXPECT_EQ(firstRow, (Bytes{0x32, 0x43, 0x14, 0x21, 0x32, 0x43, 0x14, 0x21}));
  EXPECT_EQ(secondRow, (Bytes{0x21, 0x32, 0x43, 0x14}));
}

// Blocks are not cut at the picture's right edge: the last block takes its samples
// from the row's trailing bytes.
TEST(ReduceBand, EdgeBlocksReadBeyondThePictureWidth) {
  // In the 8-bit case the last block reads 1 9 9 9 and gives 9. Column 4 alone would hold 1 and 9
  // once each and give 1.
  struct Case {
    const char* name;
    Geometry g;
    Bytes rows;
    Bytes expected;  // the bytes of the first output row
  } cases[] = {
      {"4-bit, odd output width: the low nibble comes from the padding",
       {4, 2, 5, 1},
       {0x11, 0x11, 0x11, 0x77, 0x11, 0x11, 0x11, 0x77},
       {0x11, 0x17}},
      {"8-bit, width 5: the padding column completes the last block",
       {8, 2, 5, 1},
       {0, 0, 0, 0, 1, 9, 0, 0, 0, 0, 0, 0, 9, 9, 0, 0},
       {0, 0, 9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes band = c.rows;
    band.resize(c.g.bandBytes(), 0);
    Bytes out = Reduce(band, c.g);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + c.expected.size()), c.expected);
  }
}

TEST(ReduceBand, WritesNothingForWhatItDoesNotServe) {
  struct Case {
    const char* name;
    WORD divisor, reducedRows, outWidth, bitCount;
  } cases[] = {
      {"no rows", 2, 0, 4, 8},     {"no pixels", 2, 2, 0, 8}, {"24-bit rows", 2, 2, 4, 24},
      {"2-bit rows", 2, 2, 4, 2},  {"divisor 3", 3, 2, 4, 8}, {"divisor 1", 1, 2, 4, 1},
      {"divisor 16", 16, 2, 4, 4},
  };
  // With all bits set, an output computed from this band would hardly pass for the marker.
  Bytes band(1024, 0xFF);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes out(64, kUntouched);
    ReduceBand(band.data(), c.divisor, 32, out.data(), c.reducedRows, c.outWidth, 16, c.bitCount);
    EXPECT_EQ(out, Bytes(64, kUntouched));
  }
}

// ---- 24-bit rows ----------------------------------------------------------------

struct Pixel {
  BYTE blue, green, red;
};

// Three columns, stride 12; four band rows of which the top three are real. The
// filler row and the padding hold junk, so that counting them would show.
TEST(ReduceBand24, MeanOfThePixelsInsideThePicture) {
  constexpr WORD kStride = 12, kOutStride = 8;
  const Pixel rows[4][3] = {
      {{0xEE, 0xEE, 0xEE}, {0xEE, 0xEE, 0xEE}, {0xEE, 0xEE, 0xEE}},  // filler
      {{10, 20, 30}, {40, 50, 60}, {100, 101, 102}},
      {{12, 22, 32}, {44, 54, 64}, {200, 201, 202}},
      {{13, 23, 33}, {45, 55, 65}, {1, 2, 3}},
  };
  Bytes band(4 * kStride, 0xEE);
  for (size_t r = 0; r < 4; ++r)
    for (size_t x = 0; x < 3; ++x) std::memcpy(&band[r * kStride + 3 * x], &rows[r][x], 3);
  Bytes out(3 * kOutStride, kUntouched);
  ReduceBand24(band.data(), 2, kStride, out.data(), 3, 2, kOutStride, 3, 4, 3);
  // Only real pixels enter the divisor: the first blue is (10 + 40) / 2 = 25, the one below it (12
  // + 44 + 13 + 45) / 4 = 28.5, so 29.
  const Bytes expected = {
      25, 35, 45, 100, 101, 102, kUntouched, kUntouched,  // filler row left out; column 3 cut
      29, 39, 49, 101, 102, 103, kUntouched, kUntouched,  // halves round up
      0,  0,  0,  0,   0,   0,   kUntouched, kUntouched,  // beyond the band: no pixel
  };
  EXPECT_EQ(out, expected);

  Bytes untouched(3 * kOutStride, kUntouched);
  ReduceBand24(band.data(), 3, kStride, untouched.data(), 3, 2, kOutStride, 3, 4, 3);
  EXPECT_EQ(untouched, Bytes(3 * kOutStride, kUntouched)) << "divisor 3";
}

}  // namespace
