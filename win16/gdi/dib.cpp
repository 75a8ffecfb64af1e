// Device-independent bitmaps: their layout, their drawing onto raster contexts
// (1, 4, 8 and 24 bits, bottom-up and top-down, nearest-pixel scaling, raster
// operations), and their recording.
#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

#include "metafile.h"

namespace win16::gdi {
namespace {

// What a raster blit draws from: rows [firstRow, firstRow + rowCount) of the DIB
// at `bits`, and the table's colours as the surface stores them (blue lowest). For a
// one-bit DIB also the 8 surface pixels of every byte, leftmost first.
struct DibSource {
  const DibLayout* layout = nullptr;
  const BYTE* bits = nullptr;
  int firstRow = 0;
  int rowCount = 0;
  std::array<uint32_t, 256> colors{};
  std::array<BYTE, 256 * 24> byteOfOneBit;  // filled for a one-bit DIB only
};

// A source rectangle in the DIB's own coordinates (rows counted from its origin,
// the first row in memory) and the device rectangle it lands on.
struct BlitGeometry {
  int dx0, dy0, dx1, dy1;
  int sx, sy, sw, sh;
};

uint32_t Bgr(BYTE red, BYTE green, BYTE blue) {
  return blue | (green << 8) | (red << 16);
}

void FillColors(const DcState& state, const BYTE* table, UINT usage, DibSource* source) {
  const DibLayout& layout = *source->layout;
  if (layout.bitCount > 8) return;
  size_t count = std::min<size_t>(layout.tableEntries, size_t{1} << layout.bitCount);
  const Palette& palette = SelectedPalette(state);
  for (size_t i = 0; i < count; ++i) {
    if (usage == DIB_RGB_COLORS) {
      const BYTE* q = table + i * 4;
      source->colors[i] = Bgr(q[2], q[1], q[0]);
      continue;
    }
    WORD index;
    std::memcpy(&index, table + i * 2, 2);
    if (index < palette.entries.size()) {
      const PALETTEENTRY& e = palette.entries[index];
      source->colors[i] = Bgr(e.peRed, e.peGreen, e.peBlue);
    }
  }
}

inline void PutBgr(BYTE* out, uint32_t c) {
  out[0] = static_cast<BYTE>(c);
  out[1] = static_cast<BYTE>(c >> 8);
  out[2] = static_cast<BYTE>(c >> 16);
}

// SRCAND: source pixels combined by AND into the surface in place.
struct AndInto {
  static void Pixel(BYTE* out, uint32_t c) {
    out[0] &= static_cast<BYTE>(c);
    out[1] &= static_cast<BYTE>(c >> 8);
    out[2] &= static_cast<BYTE>(c >> 16);
  }
  static void Bytes(BYTE* out, const BYTE* in, size_t n) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      uint64_t a, b;
      std::memcpy(&a, in + i, 8);
      std::memcpy(&b, out + i, 8);
      b &= a;
      std::memcpy(out + i, &b, 8);
    }
    for (; i < n; ++i) out[i] &= in[i];
  }
};

// Stores a pixel as 4 bytes, the fourth to be overwritten by the next pixel.
inline void PutBgrAndOne(BYTE* out, uint32_t c) {
  if constexpr (std::endian::native == std::endian::little)
    std::memcpy(out, &c, 4);
  else
    PutBgr(out, c);
}

void FillOneBitPixels(DibSource* source) {
  for (int b = 0; b < 256; ++b)
    for (int k = 0; k < 8; ++k)
      PutBgr(&source->byteOfOneBit[b * 24 + k * 3], source->colors[(b >> (7 - k)) & 1]);
}

inline uint32_t OneBitPixel(const BYTE* row, int x, const uint32_t* colors) {
  return colors[(row[x >> 3] >> (7 - (x & 7))) & 1];
}

inline uint32_t FourBitPixel(const BYTE* row, int x, const uint32_t* colors) {
  return colors[(row[x >> 1] >> ((~x & 1) << 2)) & 0x0F];
}

// Pixels x0 .. x0 + count - 1 of a one-bit row: whole bytes through the table.
void ExpandOneBitRun(const BYTE* row, int x0, int count, const DibSource& source, BYTE* out) {
  int x = x0, end = x0 + count;
  for (; x < end && (x & 7); ++x, out += 3) PutBgr(out, OneBitPixel(row, x, source.colors.data()));
  for (; x + 8 <= end; x += 8, out += 24)
    std::memcpy(out, &source.byteOfOneBit[row[x >> 3] * 24], 24);
  for (; x < end; ++x, out += 3) PutBgr(out, OneBitPixel(row, x, source.colors.data()));
}

// Pixels x0 .. x0 + count - 1 of an 8-bit row. Eight equal indices (a flat area of a
// drawing) are written as three copies of 8 bytes of their colour.
void ExpandEightBitRun(const BYTE* row, int x0, int count, const uint32_t* colors, BYTE* out) {
  constexpr uint64_t kEachByte = 0x0101010101010101;
  const BYTE* in = row + x0;
  int i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    uint64_t wordsOf = ~uint64_t{0}, words[3] = {};  // the 24 bytes of index `wordsOf`
    for (; i + 8 < count; i += 8, out += 24) {
      uint64_t indices;
      std::memcpy(&indices, in + i, 8);
      if (indices == (indices & 0xFF) * kEachByte) {
        if (wordsOf != (indices & 0xFF)) {
          wordsOf = indices & 0xFF;
          uint64_t c = colors[wordsOf];
          uint64_t three = c | c << 24 | c << 48;  // pixels 0, 1 and the first 2 bytes of 2
          words[0] = three;
          words[1] = three >> 16 | c << 32 | c << 56;
          words[2] = three >> 8 | c << 40;
        }
        std::memcpy(out, words, 24);
        continue;
      }
#pragma GCC unroll 8
      for (int k = 0; k < 8; ++k) PutBgrAndOne(out + 3 * k, colors[in[i + k]]);
    }
  }
  for (; i + 1 < count; ++i, out += 3) PutBgrAndOne(out, colors[in[i]]);
  for (; i < count; ++i, out += 3) PutBgr(out, colors[in[i]]);
}

// Pixels x0 .. x0 + count - 1 of a row, as surface pixels.
void ExpandRun(int bits, const BYTE* row, int x0, int count, const DibSource& source, BYTE* out) {
  const uint32_t* colors = source.colors.data();
  int i = 0;
  switch (bits) {
    case 24:
      std::memcpy(out, row + static_cast<size_t>(x0) * 3, static_cast<size_t>(count) * 3);
      return;
    case 8:
      ExpandEightBitRun(row, x0, count, colors, out);
      return;
    case 4:
      for (; i + 1 < count; ++i, out += 3) PutBgrAndOne(out, FourBitPixel(row, x0 + i, colors));
      for (; i < count; ++i, out += 3) PutBgr(out, FourBitPixel(row, x0 + i, colors));
      return;
    default:
      ExpandOneBitRun(row, x0, count, source, out);
  }
}

// Pixels x0 .. x0 + count - 1 of a row, combined into surface pixels by Op.
template <typename Op>
void CombineRun(int bits, const BYTE* row, int x0, int count, const DibSource& source, BYTE* out) {
  const uint32_t* colors = source.colors.data();
  switch (bits) {
    case 24:
      Op::Bytes(out, row + static_cast<size_t>(x0) * 3, static_cast<size_t>(count) * 3);
      return;
    case 8:
      for (int i = 0; i < count; ++i, out += 3) Op::Pixel(out, colors[row[x0 + i]]);
      return;
    case 4:
      for (int x = x0; x < x0 + count; ++x, out += 3) Op::Pixel(out, FourBitPixel(row, x, colors));
      return;
    default: {
      int x = x0, end = x0 + count;
      for (; x < end && (x & 7); ++x, out += 3) Op::Pixel(out, OneBitPixel(row, x, colors));
      for (; x + 8 <= end; x += 8, out += 24)
        Op::Bytes(out, &source.byteOfOneBit[row[x >> 3] * 24], 24);
      for (; x < end; ++x, out += 3) Op::Pixel(out, OneBitPixel(row, x, colors));
    }
  }
}

// The pixels at the given columns of a row, as surface pixels.
void ExpandColumns(int bits, const BYTE* row, const int* columns, int count, const uint32_t* colors,
                   BYTE* out) {
  switch (bits) {
    case 24:
      for (int i = 0; i < count; ++i, out += 3)
        std::memcpy(out, row + static_cast<size_t>(columns[i]) * 3, 3);
      return;
    case 8:
      for (int i = 0; i < count; ++i, out += 3) PutBgr(out, colors[row[columns[i]]]);
      return;
    case 4:
      for (int i = 0; i < count; ++i, out += 3) PutBgr(out, FourBitPixel(row, columns[i], colors));
      return;
    default:
      for (int i = 0; i < count; ++i, out += 3) PutBgr(out, OneBitPixel(row, columns[i], colors));
  }
}

// Nearest source offset (0 .. source - 1) for destination offset d of `dest`.
inline int Nearest(int64_t d, int64_t dest, int64_t source) {
  return static_cast<int>(((2 * d + 1) * source) / (2 * dest));
}

void DrawDib(DeviceContext& dc, const DibSource& source, BlitGeometry g, BYTE rop) {
  const DibLayout& layout = *source.layout;
  bool mirrorX = false, mirrorY = false;
  if (g.dx1 < g.dx0) std::swap(g.dx0, g.dx1), mirrorX = !mirrorX;
  if (g.dy1 < g.dy0) std::swap(g.dy0, g.dy1), mirrorY = !mirrorY;
  if (g.sw < 0) g.sx += g.sw, g.sw = -g.sw, mirrorX = !mirrorX;
  if (g.sh < 0) g.sy += g.sh, g.sh = -g.sh, mirrorY = !mirrorY;
  if (g.dx0 == g.dx1 || g.dy0 == g.dy1 || g.sw == 0 || g.sh == 0) return;
  COLORREF pattern = 0;
  if (RopUsesPattern(rop) && !BrushPattern(dc.state, &pattern)) return;
  const BYTE patternBytes[3] = {GetBValue(pattern), GetGValue(pattern), GetRValue(pattern)};
  DeviceRect clip = ToSurface(dc, {g.dx0, g.dy0, g.dx1, g.dy1});
  if (clip.Empty()) return;
  dc.pixelsTouched += clip.Area();
  int ox = dc.view.originX, oy = dc.view.originY;
  int dw = g.dx1 - g.dx0, dh = g.dy1 - g.dy0;

  // Columns: the visible destination columns whose source column lies in the
  // bitmap form one run, the mapping being monotonic. Unscaled, the source columns
  // follow on; otherwise each one is looked up.
  bool straight = !mirrorX && dw == g.sw;
  std::vector<int> columns;
  int first = clip.left, last = clip.right, firstColumn = 0;
  if (straight) {
    int64_t offset = int64_t{g.sx} - ox - g.dx0;  // destination column x shows x + offset
    first = static_cast<int>(std::clamp<int64_t>(-offset, clip.left, clip.right));
    last = static_cast<int>(std::clamp<int64_t>(layout.width - offset, clip.left, clip.right));
    firstColumn = static_cast<int>(first + offset);
  } else {
    for (int x = clip.left; x < clip.right; ++x) {
      int u = Nearest(x - ox - g.dx0, dw, g.sw);
      int column = g.sx + (mirrorX ? g.sw - 1 - u : u);
      bool valid = column >= 0 && column < layout.width;
      if (!valid && columns.empty()) first = x + 1;
      if (valid) columns.push_back(column), last = x + 1;
    }
  }
  int count = last - first;
  if (count <= 0) return;
  bool andInPlace = straight && rop == RopIndex(SRCAND);
  bool direct = rop == RopIndex(SRCCOPY) || andInPlace;
  bool needSource = RopUsesSource(rop);
  std::vector<BYTE> expanded(direct ? 0 : static_cast<size_t>(count) * 3);

  // Rows stretched from the same source row are copied from the row above, or
  // combined from the same expanded pixels.
  bool copy = rop == RopIndex(SRCCOPY);
  int64_t expandedRow = -1;
  const BYTE* previous = nullptr;
  Surface& surface = *dc.view.surface;
  for (int y = clip.top; y < clip.bottom; ++y) {
    int v = Nearest(y - oy - g.dy0, dh, g.sh);
    if (mirrorY) v = g.sh - 1 - v;
    int64_t memoryRow = layout.topDown ? int64_t{g.sy} + v : int64_t{g.sy} + g.sh - 1 - v;
    if (memoryRow < std::max(0, source.firstRow) || memoryRow >= layout.height ||
        memoryRow - source.firstRow >= source.rowCount)
      continue;
    const BYTE* row =
        source.bits + static_cast<size_t>(memoryRow - source.firstRow) * layout.stride;
    BYTE* target = PixelAt(surface, first, y);
    BYTE* out = direct ? target : expanded.data();
    if (needSource && !andInPlace && memoryRow == expandedRow) {
      if (copy) std::memcpy(target, previous, static_cast<size_t>(count) * 3);
    } else if (needSource) {
      expandedRow = memoryRow;
      if (andInPlace)
        CombineRun<AndInto>(layout.bitCount, row, firstColumn, count, source, out);
      else if (straight)
        ExpandRun(layout.bitCount, row, firstColumn, count, source, out);
      else
        ExpandColumns(layout.bitCount, row, columns.data(), count, source.colors.data(), out);
    }
    if (!direct)
      CombineRow(rop, needSource ? expanded.data() : nullptr, patternBytes, target, count);
    previous = target;
  }
}

int RecordDib(DeviceContext& dc, WORD function, std::initializer_list<WORD> params,
              const BITMAPINFO& info, const DibLayout& layout, const void* bits, size_t rows,
              int result) {
  const BITMAPINFOHEADER& h = info.bmiHeader;
  if (layout.bitCount <= 8 && h.biClrUsed > (1u << layout.bitCount)) return 0;
  const BYTE* header = reinterpret_cast<const BYTE*>(&info);
  std::span<const BYTE> table{header + sizeof(BITMAPINFOHEADER), layout.tableBytes};
  std::span<const BYTE> image{static_cast<const BYTE*>(bits), rows * layout.stride};
  bool ok = Record(dc, function, params, {{header, sizeof(BITMAPINFOHEADER)}, table, image});
  return ok ? result : 0;
}

// The source of a raster blit: the table's colours through the context's palette.
void MakeSource(const DeviceContext& dc, const BITMAPINFO& info, const DibLayout& layout,
                UINT usage, const void* bits, int firstRow, int rowCount, DibSource* source) {
  source->layout = &layout;
  source->bits = static_cast<const BYTE*>(bits);
  source->firstRow = firstRow;
  source->rowCount = rowCount;
  FillColors(dc.state, reinterpret_cast<const BYTE*>(&info) + sizeof(BITMAPINFOHEADER), usage,
             source);
  if (layout.bitCount == 1) FillOneBitPixels(source);
}

}  // namespace

bool ComputeDibLayout(const BITMAPINFOHEADER& h, UINT usage, DibLayout* layout) {
  int bits = h.biBitCount;
  if (h.biSize != sizeof(BITMAPINFOHEADER) || h.biPlanes != 1 || h.biCompression != BI_RGB)
    return false;
  if (usage != DIB_RGB_COLORS && usage != DIB_PAL_COLORS) return false;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24) return false;
  if (h.biWidth <= 0 || h.biHeight == 0 || h.biHeight == INT32_MIN) return false;
  layout->width = h.biWidth;
  layout->height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
  layout->topDown = h.biHeight < 0;
  layout->bitCount = bits;
  layout->tableEntries = h.biClrUsed ? h.biClrUsed : bits <= 8 ? size_t{1} << bits : 0;
  layout->tableBytes = layout->tableEntries * (usage == DIB_PAL_COLORS ? 2 : 4);
  layout->stride = (static_cast<size_t>(h.biWidth) * bits + 31) / 32 * 4;
  return true;
}

}  // namespace win16::gdi

using namespace win16::gdi;

int StretchDIBits(HDC handle, int xDest, int yDest, int destWidth, int destHeight, int xSrc,
                  int ySrc, int srcWidth, int srcHeight, const void* bits, const BITMAPINFO* info,
                  UINT usage, DWORD rop) {
  DeviceContext* dc = GetDeviceContext(handle);
  DibLayout layout;
  if (!dc || !bits || !info || !ComputeDibLayout(info->bmiHeader, usage, &layout)) return 0;
  int lines = std::abs(srcHeight);
  if (dc->recorder)
    return RecordDib(*dc, META_STRETCHDIB,
                     {Lo(rop), Hi(rop), W(usage), W(srcHeight), W(srcWidth), W(ySrc), W(xSrc),
                      W(destHeight), W(destWidth), W(yDest), W(xDest)},
                     *info, layout, bits, layout.height, lines);
  if (!dc->Raster()) return lines;
  DibSource source;
  MakeSource(*dc, *info, layout, usage, bits, 0, layout.height, &source);
  const DcState& s = dc->state;
  BlitGeometry g{MapX(s, xDest),
                 MapY(s, yDest),
                 MapX(s, xDest + destWidth),
                 MapY(s, yDest + destHeight),
                 xSrc,
                 ySrc,
                 srcWidth,
                 srcHeight};
  try {
    DrawDib(*dc, source, g, RopIndex(rop));
  } catch (const std::bad_alloc&) {
    return 0;
  }
  return lines;
}

int SetDIBitsToDevice(HDC handle, int xDest, int yDest, int width, int height, int xSrc, int ySrc,
                      UINT startScan, UINT scanLines, const void* bits, const BITMAPINFO* info,
                      UINT usage) {
  DeviceContext* dc = GetDeviceContext(handle);
  DibLayout layout;
  if (!dc || !bits || !info || !ComputeDibLayout(info->bmiHeader, usage, &layout)) return 0;
  if (dc->recorder)
    return RecordDib(*dc, META_SETDIBTODEV,
                     {W(usage), W(scanLines), W(startScan), W(ySrc), W(xSrc), W(height), W(width),
                      W(yDest), W(xDest)},
                     *info, layout, bits, scanLines, scanLines);
  if (!dc->Raster()) return scanLines;
  if (width <= 0 || height <= 0) return 0;
  DibSource source;
  MakeSource(*dc, *info, layout, usage, bits, startScan, scanLines, &source);
  int x = MapX(dc->state, xDest), y = MapY(dc->state, yDest);
  try {
    DrawDib(*dc, source, {x, y, x + width, y + height, xSrc, ySrc, width, height},
            RopIndex(SRCCOPY));
  } catch (const std::bad_alloc&) {
    return 0;
  }
  return scanLines;
}
