// Band reduction: each output pixel stands for one d x d block of the band. 1-bit
// blocks are counted against a threshold, 4-bit and 8-bit blocks give their most
// frequent value, 24-bit blocks the mean of their pixels inside the picture.
#include <cstdint>
#include <cstring>

#include "picture/picture.h"

namespace {

constexpr size_t kMaxDivisor = 8;

// The d input rows of one output row.
struct BlockRows {
  const BYTE* row[kMaxDivisor];
};

BlockRows RowsOf(const BYTE* band, size_t divisor, size_t bandStride, size_t outRow) {
  BlockRows rows;
  for (size_t r = 0; r < divisor; ++r) rows.row[r] = band + (outRow * divisor + r) * bandStride;
  return rows;
}

unsigned CountBits(uint64_t x) {
  x = x - ((x >> 1) & 0x5555555555555555ull);
  x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
  return static_cast<unsigned>((x * 0x0101010101010101ull) >> 56);
}

// ---- 1-bit rows ----------------------------------------------------------------

// Two bytes of each of two rows give one output byte: a bit is set when at least
// 3 of the 4 bits of its 2 x 2 block are. The pixel pairs are worked on side by side.
BYTE OneBitBy2(const BYTE* a, const BYTE* b) {
  unsigned top = (unsigned{a[0]} << 8) | a[1];
  unsigned bottom = (unsigned{b[0]} << 8) | b[1];
  unsigned th = (top >> 1) & 0x5555, tl = top & 0x5555;
  unsigned bh = (bottom >> 1) & 0x5555, bl = bottom & 0x5555;
  unsigned r = (th & tl & (bh | bl)) | (bh & bl & (th | tl));
  r = (r | (r >> 1)) & 0x3333;
  r = (r | (r >> 2)) & 0x0F0F;
  return static_cast<BYTE>((r | (r >> 4)) & 0xFF);
}

// Four byte positions of four rows: at each, the high nibbles form the left block
// and the low nibbles the right block; 8 of 16 set bits make a set output bit.
BYTE OneBitBy4(const BlockRows& rows, size_t at) {
  unsigned out = 0;
  for (size_t p = at; p < at + 4; ++p) {
    uint32_t w = uint32_t{rows.row[0][p]} | (uint32_t{rows.row[1][p]} << 8) |
                 (uint32_t{rows.row[2][p]} << 16) | (uint32_t{rows.row[3][p]} << 24);
    out = (out << 2) | (CountBits(w & 0xF0F0F0F0u) >= 8 ? 2u : 0u) |
          (CountBits(w & 0x0F0F0F0Fu) >= 8 ? 1u : 0u);
  }
  return static_cast<BYTE>(out);
}

// Eight byte positions of eight rows: each column of eight bytes is one block, and
// 32 of its 64 bits set make a set output bit.
BYTE OneBitBy8(const BlockRows& rows, size_t at) {
  unsigned out = 0;
  for (size_t p = at; p < at + 8; ++p) {
    uint64_t w = 0;
    for (size_t r = 0; r < 8; ++r) w |= uint64_t{rows.row[r][p]} << (8 * r);
    out = (out << 1) | (CountBits(w) >= 32 ? 1u : 0u);
  }
  return static_cast<BYTE>(out);
}

void ReduceOneBitRow(const BlockRows& rows, size_t divisor, BYTE* out, size_t outBytes) {
  for (size_t o = 0; o < outBytes; ++o) {
    size_t at = o * divisor;
    if (divisor == 2)
      out[o] = OneBitBy2(rows.row[0] + at, rows.row[1] + at);
    else if (divisor == 4)
      out[o] = OneBitBy4(rows, at);
    else
      out[o] = OneBitBy8(rows, at);
  }
}

// ---- 4-bit rows ----------------------------------------------------------------

// One 2 x 2 block: the four nibbles go into a ring at the turn k, and the first
// ring slot whose value stands again in a later slot wins; with none, slot 2.
BYTE FourBitRing(BYTE top, BYTE bottom, unsigned k) {
  unsigned w = (unsigned{top} << 8) | bottom;  // q0 q1 q2 q3, nibbles from the top
  unsigned turn = 4 * (k & 3);
  w = ((w >> turn) | (w << (16 - turn))) & 0xFFFF;  // slot j now holds q(j - k)
  unsigned s0 = w >> 12, s1 = (w >> 8) & 15, s2 = (w >> 4) & 15, s3 = w & 15;
  if (s0 == s1 || s0 == s2 || s0 == s3) return static_cast<BYTE>(s0);
  if (s1 == s2 || s1 == s3) return static_cast<BYTE>(s1);
  return static_cast<BYTE>(s2);
}

void ReduceFourBitRowBy2(const BlockRows& rows, BYTE* out, size_t outBytes, unsigned& k) {
  const BYTE* top = rows.row[0];
  const BYTE* bottom = rows.row[1];
  for (size_t o = 0; o < outBytes; ++o) {
    BYTE high = FourBitRing(top[2 * o], bottom[2 * o], k);
    BYTE low = FourBitRing(top[2 * o + 1], bottom[2 * o + 1], k + 5);
    out[o] = static_cast<BYTE>((high << 4) | low);
    k += 11;
  }
  k += 1;
}

// The most frequent nibble of a block of `bytes` bytes in each of d rows; of equal
// counts the smallest value.
BYTE MostFrequentNibble(const BlockRows& rows, size_t divisor, size_t at, size_t bytes) {
  BYTE count[16] = {};
  for (size_t r = 0; r < divisor; ++r) {
    const BYTE* p = rows.row[r] + at;
    for (size_t i = 0; i < bytes; ++i) {
      ++count[p[i] >> 4];
      ++count[p[i] & 15];
    }
  }
  // The highest key is the highest count, and of equal counts the smallest value.
  unsigned best = 0;
  for (unsigned v = 0; v < 16; ++v) {
    unsigned key = (unsigned{count[v]} << 4) | (15 - v);
    best = key > best ? key : best;
  }
  return static_cast<BYTE>(15 - (best & 15));
}

void ReduceFourBitRow(const BlockRows& rows, size_t divisor, BYTE* out, size_t outBytes) {
  size_t blockBytes = divisor / 2;
  for (size_t o = 0; o < outBytes; ++o) {
    size_t at = o * divisor;
    BYTE high = MostFrequentNibble(rows, divisor, at, blockBytes);
    BYTE low = MostFrequentNibble(rows, divisor, at + blockBytes, blockBytes);
    out[o] = static_cast<BYTE>((high << 4) | low);
  }
}

// ---- 8-bit rows ----------------------------------------------------------------

// A 2 x 2 block visited a, b (first row), c, e (second row): the value that first
// reaches the block's top count.
BYTE EightBitBy2(BYTE a, BYTE b, BYTE c, BYTE e) {
  if (a == b || a == c) return a;
  if (b == c) return b;
  if (e == a || e == b || e == c) return e;
  return a;
}

// Larger blocks: counters for the values met, the first value to reach the top
// count wins. Only the counters touched are cleared again, which leaves all 256 at
// 0 for the next block as clearing them all would.
BYTE MostFrequentByte(const BlockRows& rows, size_t divisor, size_t at, BYTE* count) {
  BYTE best = 0, choice = 0;
  for (size_t r = 0; r < divisor; ++r) {
    const BYTE* p = rows.row[r] + at;
    for (size_t i = 0; i < divisor; ++i) {
      BYTE n = ++count[p[i]];
      choice = n > best ? p[i] : choice;
      best = n > best ? n : best;
    }
  }
  for (size_t r = 0; r < divisor; ++r)
    for (size_t i = 0; i < divisor; ++i) count[rows.row[r][at + i]] = 0;
  return choice;
}

bool SameBytes(const BlockRows& rows, size_t divisor, size_t at) {
  BYTE first = rows.row[0][at];
  unsigned diff = 0;
  for (size_t r = 0; r < divisor; ++r)
    for (size_t i = 0; i < divisor; ++i) diff |= unsigned{rows.row[r][at + i]} ^ first;
  return diff == 0;
}

void ReduceEightBitRow(const BlockRows& rows, size_t divisor, BYTE* out, size_t outWidth) {
  if (divisor == 2) {
    const BYTE* top = rows.row[0];
    const BYTE* bottom = rows.row[1];
    for (size_t x = 0; x < outWidth; ++x)
      out[x] = EightBitBy2(top[2 * x], top[2 * x + 1], bottom[2 * x], bottom[2 * x + 1]);
    return;
  }
  BYTE count[256] = {};
  for (size_t x = 0; x < outWidth; ++x) {
    size_t at = x * divisor;
    out[x] =
        SameBytes(rows, divisor, at) ? rows.row[0][at] : MostFrequentByte(rows, divisor, at, count);
  }
}

}  // namespace

void ReduceBand(const BYTE* band, WORD divisor, WORD bandStride, BYTE* reduced, WORD reducedRows,
                WORD outWidth, WORD outStride, WORD bitCount) {
  if (divisor != 2 && divisor != 4 && divisor != 8) return;
  if (bitCount != 1 && bitCount != 4 && bitCount != 8) return;
  size_t outBytes = bitCount == 1   ? (size_t{outWidth} + 7) / 8
                    : bitCount == 4 ? (size_t{outWidth} + 1) / 2
                                    : outWidth;
  unsigned turn = 0;
  for (size_t y = 0; y < reducedRows; ++y) {
    BlockRows rows = RowsOf(band, divisor, bandStride, y);
    BYTE* out = reduced + y * outStride;
    if (bitCount == 1)
      ReduceOneBitRow(rows, divisor, out, outBytes);
    else if (bitCount == 8)
      ReduceEightBitRow(rows, divisor, out, outBytes);
    else if (divisor == 2)
      ReduceFourBitRowBy2(rows, out, outBytes, turn);
    else
      ReduceFourBitRow(rows, divisor, out, outBytes);
  }
}

// ---- 24-bit rows ---------------------------------------------------------------

namespace {

// One output pixel: the rounded mean, channel by channel, of the block's pixels in
// columns [x0, x1) of the given rows.
void MeanOfBlock(const BYTE* const* rows, size_t rowCount, size_t x0, size_t x1, BYTE* out) {
  DWORD sum[3] = {0, 0, 0};
  for (size_t r = 0; r < rowCount; ++r) {
    const BYTE* p = rows[r] + 3 * x0;
    for (size_t x = x0; x < x1; ++x, p += 3) {
      sum[0] += p[0];
      sum[1] += p[1];
      sum[2] += p[2];
    }
  }
  DWORD n = static_cast<DWORD>(rowCount * (x1 - x0));
  for (int c = 0; c < 3; ++c) out[c] = static_cast<BYTE>((sum[c] + n / 2) / n);
}

}  // namespace

void ReduceBand24(const BYTE* band, WORD divisor, DWORD bandStride, BYTE* reduced, WORD reducedRows,
                  WORD outWidth, WORD outStride, WORD inWidth, WORD bandRows, WORD realRows) {
  if (divisor != 2 && divisor != 4 && divisor != 8) return;
  // The real rows are the top ones of the bottom-up band; the rows below them are
  // the zero filler of the last band.
  size_t firstReal = realRows < bandRows ? size_t{bandRows} - realRows : 0;
  for (size_t y = 0; y < reducedRows; ++y) {
    const BYTE* rows[kMaxDivisor];
    size_t rowCount = 0;
    for (size_t r = y * divisor; r < (y + 1) * divisor; ++r)
      if (r >= firstReal && r < bandRows) rows[rowCount++] = band + r * bandStride;
    BYTE* out = reduced + y * outStride;
    for (size_t x = 0; x < outWidth; ++x, out += 3) {
      size_t x0 = x * divisor;
      size_t x1 = x0 + divisor < inWidth ? x0 + divisor : inWidth;
      if (rowCount == 0 || x0 >= x1)
        std::memset(out, 0, 3);
      else
        MeanOfBlock(rows, rowCount, x0, x1, out);
    }
  }
}
