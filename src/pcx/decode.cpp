// Buffered input and run-length decoding of scan lines.
#include <cstring>

#include "pcx/pcx.h"

void FillInputBuffer(FilterBlock& block) {
  LONG n = ReadSource(block, block.inBuf, IN_BUF_SIZE);
  if (n <= 0) {
    std::memset(block.inBuf, 0xFF, IN_BUF_SIZE);
    n = IN_BUF_SIZE;
  } else if (n > IN_BUF_SIZE) {
    n = IN_BUF_SIZE;  // a host that reports more than it was asked for
  }
  // A short read is decoded as far as it goes; the next byte needed refills again.
  block.inPos = 0;
  block.inLeft = static_cast<WORD>(n);
}

namespace {

inline BYTE NextByte(FilterBlock& block) {
  if (block.inLeft == 0) FillInputBuffer(block);
  --block.inLeft;
  return block.inBuf[block.inPos++];
}

// Uncompressed lines (encoding 0): the next bytes of the stream as they stand.
void CopyLine(FilterBlock& block, BYTE* out, DWORD length) {
  DWORD done = 0;
  while (done < length) {
    if (block.inLeft == 0) FillInputBuffer(block);
    DWORD n = length - done < block.inLeft ? length - done : block.inLeft;
    std::memcpy(out + done, block.inBuf + block.inPos, n);
    block.inPos = static_cast<WORD>(block.inPos + n);
    block.inLeft = static_cast<WORD>(block.inLeft - n);
    done += n;
  }
}

void DecodeRuns(FilterBlock& block, BYTE* out, DWORD length) {
  DWORD i = 0;
  while (i < length) {
    // Literal bytes straight from the buffer while no refill is due.
    if (block.inLeft >= 2) {
      const BYTE* in = block.inBuf + block.inPos;
      WORD left = block.inLeft;
      while (i < length && left >= 2 && *in < 0xC0) {
        out[i++] = *in++;
        --left;
      }
      block.inPos = static_cast<WORD>(in - block.inBuf);
      block.inLeft = left;
      if (i >= length) break;
    }
    BYTE c = NextByte(block);
    if (c < 0xC0) {
      out[i++] = c;
      continue;
    }
    DWORD count = c & 0x3F;
    BYTE d = NextByte(block);
    if (count > length - i) count = length - i;
    std::memset(out + i, d, count);
    i += count;
  }
}

}  // namespace

WORD ReadPCXLine(FilterBlock& block, BYTE* out) {
  DWORD length = static_cast<DWORD>(block.header.planes) * block.header.bytesPerLine;
  if (block.header.encoding == 0)
    CopyLine(block, out, length);
  else
    DecodeRuns(block, out, length);
  return 0;
}
