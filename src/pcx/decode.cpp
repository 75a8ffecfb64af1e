// Buffered input and run-length decoding of scan lines.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "pcx/pcx.h"

void FillInputBuffer(FilterBlock& block) {
  // A host procedure may report bytes it never wrote; they read as the filler, so
  // stale bytes of the last block (runs of count 0 write nothing) cannot make the
  // decoding go on for ever.
  if (block.useHostIO) std::memset(block.inBuf, 0xFF, IN_BUF_SIZE);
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

constexpr DWORD kRunStore = 64;  // bytes stored for every run: more than a count can ask for
constexpr uint64_t kHighBits = 0x8080808080808080u;

// The index of the first count byte (both top bits set) among the 8 bytes of `word`
// as they lie in memory, or 8 when there is none.
inline unsigned FirstCountByte(uint64_t word) {
  const uint64_t counts = word & (word << 1) & kHighBits;
  if (counts == 0) return 8;
  if constexpr (std::endian::native == std::endian::little)
    return static_cast<unsigned>(std::countr_zero(counts)) / 8;
  else
    return static_cast<unsigned>(std::countl_zero(counts)) / 8;
}

// Decodes codes while the block holds 8 more bytes and the line has room for 8:
// literals are stored 8 at a time and a run as kRunStore bytes while the line has
// room for them, clipped to the line's end after that; what is stored beyond a code
// is overwritten by the codes after it. Returns the new `i`.
DWORD DecodeWords(const BYTE*& in, const BYTE* end, BYTE* out, DWORD i, DWORD length) {
  while (end - in >= 8 && length - i >= 8) {
    uint64_t word;
    std::memcpy(&word, in, 8);
    std::memcpy(out + i, &word, 8);
    const unsigned literals = FirstCountByte(word);
    in += literals;
    i += literals;
    if (literals == 8) continue;
    if (end - in < 2) break;
    DWORD count = in[0] & 0x3F;
    if (length - i >= kRunStore) {
      std::memset(out + i, in[1], kRunStore);
    } else {
      count = std::min<DWORD>(count, length - i);
      std::memset(out + i, in[1], count);
    }
    in += 2;
    i += count;
  }
  return i;
}

constexpr unsigned kWindow = 64;                  // input bytes classified at once
constexpr DWORD kWindowRoom = 128;                // a literal gap and a run, both stored in whole
constexpr ptrdiff_t kWindowInput = kWindow + 16;  // a window and the slack of its copies

// One bit per byte of the 64 at `in`, bit k for byte k: set where the byte has both
// top bits set, that is where it would be a count byte.
inline uint64_t CountLikeBytes(const BYTE* in) {
  uint64_t mask = 0;
  for (unsigned k = 0; k < kWindow; k += 8) {
    uint64_t word;
    std::memcpy(&word, in + k, 8);
    if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
    const uint64_t high = (word & (word << 1) & kHighBits) >> 7;
    mask |= ((high * 0x0102040810204080u) >> 56) << k;
  }
  return mask;
}

// Of the count-like bytes of a window that starts with a code, the data bytes. The
// byte after a count byte is data whatever it looks like, so in a row of count-like
// bytes the second, fourth and so on are data, and so is the byte after a row of odd
// length. Adding the rows that start on odd bits to the mask carries through them
// and flips their parity.
inline uint64_t DataBytes(uint64_t countLike) {
  constexpr uint64_t kEven = 0x5555555555555555u;
  const uint64_t follows = countLike << 1;
  const uint64_t oddStarts = countLike & ~kEven & ~follows;
  const uint64_t evenStarts = oddStarts + countLike;
  return (kEven ^ (evenStarts << 1)) & follows;
}

// Copies `n` literal bytes (n at most 64) 16 at a time, the first 16 whatever n is:
// up to 16 bytes more are read and stored.
inline void CopyLiterals(const BYTE* from, BYTE* to, unsigned n) {
  std::memcpy(to, from, 16);
  for (unsigned k = 16; k < n; k += 16) std::memcpy(to + k, from + k, 16);
}

// Decodes windows of 64 input bytes while the block holds a window and the line has
// room. The runs of a window are found in registers at once, so no code waits for
// the one before it to be read; literals are stored 16 at a time and a run as 16 or
// kRunStore bytes, what is stored beyond a code being overwritten by the codes after
// it. A window ends before a run whose data byte lies in the next one, or where the
// line has no room left. Returns the new `i`; `in` stops at the start of a code.
DWORD DecodeWindows(const BYTE*& in, const BYTE* end, BYTE* out, DWORD i, DWORD length) {
  while (end - in >= kWindowInput && length - i >= kWindowRoom) {
    const uint64_t countLike = CountLikeBytes(in);
    uint64_t runs = countLike & ~DataBytes(countLike);
    unsigned next = 0;        // the first byte of the window not yet decoded
    unsigned stop = kWindow;  // where the window's decoding ends
    for (; runs != 0; runs &= runs - 1) {
      const unsigned at = static_cast<unsigned>(std::countr_zero(runs));
      if (at == kWindow - 1 || length - i < kWindowRoom) {  // data in the next window, or no room
        stop = at == kWindow - 1 ? at : next;
        break;
      }
      CopyLiterals(in + next, out + i, at - next);
      i += at - next;
      const DWORD count = in[at] & 0x3F;
      if (count <= 16)
        std::memset(out + i, in[at + 1], 16);
      else
        std::memset(out + i, in[at + 1], kRunStore);
      i += count;
      next = at + 2;
    }
    if (stop > next && length - i >= kWindow + 16) {  // the literals after the runs
      CopyLiterals(in + next, out + i, stop - next);
      i += stop - next;
      next = stop;
    }
    in += next;
  }
  return i;
}

// Decodes codes whose bytes are all in the block, one at a time, a run clipped at the
// line's end. Returns the new `i`.
DWORD DecodeNearLineEnd(const BYTE*& in, const BYTE* end, BYTE* out, DWORD i, DWORD length) {
  while (i < length && end - in >= 2) {
    const BYTE c = *in++;
    if (c < 0xC0) {
      out[i++] = c;
      continue;
    }
    const DWORD count = std::min<DWORD>(c & 0x3F, length - i);
    std::memset(out + i, *in++, count);
    i += count;
  }
  return i;
}

// Decodes what the block holds without a refill, all but its last byte at most:
// window by window, then word by word and byte by byte near the end of the block or
// of the line.
DWORD DecodeInBlock(FilterBlock& block, BYTE* out, DWORD i, DWORD length) {
  const BYTE* in = block.inBuf + block.inPos;
  const BYTE* end = in + block.inLeft;
  i = DecodeWindows(in, end, out, i, length);
  i = DecodeWords(in, end, out, i, length);
  i = DecodeNearLineEnd(in, end, out, i, length);
  block.inPos = static_cast<WORD>(in - block.inBuf);
  block.inLeft = static_cast<WORD>(end - in);
  return i;
}

// One code, refilling the block as each byte is needed: the code that a block's
// last byte begins. A run is clipped at the line's end. Returns the new `i`.
DWORD DecodeOneCode(FilterBlock& block, BYTE* out, DWORD i, DWORD length) {
  BYTE c = NextByte(block);
  if (c < 0xC0) {
    out[i] = c;
    return i + 1;
  }
  DWORD count = c & 0x3F;
  BYTE d = NextByte(block);
  if (count > length - i) count = length - i;
  std::memset(out + i, d, count);
  return i + count;
}

void DecodeRuns(FilterBlock& block, BYTE* out, DWORD length) {
  DWORD i = 0;
  while (i < length) {
    i = DecodeInBlock(block, out, i, length);
    if (i < length) i = DecodeOneCode(block, out, i, length);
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
