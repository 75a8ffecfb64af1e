// One zlib stream over many rows. Large inputs are compressed by zlib as stripes on
// several threads and joined in order, as pigz does: each stripe is primed with the
// 32 KB before it and ends on a byte boundary, so the join costs a few bytes a
// stripe. Filtered stripes in which matches of strings do not pay (photographs) are
// coded as runs and Huffman codes alone. An input of one stripe, or one that
// compresses well (drawings, bilevel pictures), is compressed whole by libdeflate.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

// Rows of bytes to compress. Rows() may run on several threads at once, for
// different rows, and must give the same bytes for a row every time.
class RowSource {
 public:
  virtual ~RowSource() = default;
  virtual size_t RowBytes() const = 0;
  virtual uint32_t RowCount() const = 0;
  // Writes rows [first, first + count), RowBytes() each, to `out`.
  virtual void Rows(uint32_t first, uint32_t count, uint8_t* out) const = 0;
};

struct DeflateOptions {
  int level = 6;          // zlib's 0 to 9
  bool filtered = false;  // rows of differences (PNG filters): Z_FILTERED, or Z_RLE
  unsigned threads = 0;   // 0: one a core
};

// Pieces of the zlib stream go to `emit` in order, on the calling thread. False
// when zlib failed or memory ran out.
bool DeflateRows(const RowSource& source, const DeflateOptions& options,
                 const std::function<void(std::span<const uint8_t>)>& emit);
