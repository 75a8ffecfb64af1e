// The banded picture builder: decodes the picture band by band of about 8 KB and
// records each band into a memory metafile with one StretchDIBits.
#include <cstring>

#include "24to8.h"
#include "import/import.h"
#include "pcx/pcx.h"
#include "picture/picture.h"

namespace {

constexpr LONG kBandBudget = 8192;
constexpr DWORD kSpareBytes = 4;
constexpr WORD kPaletteVersion = 0x300;
constexpr WORD kFirstProgress = 4;
constexpr LONG kProgressSpan = 94;

// Sizes of one picture, worked out once, in 32-bit arithmetic.
struct Geometry {
  DWORD width;
  DWORD height;
  DWORD srcStride;
  DWORD dstStride;
  DWORD outWidth;
  DWORD outStride;
  DWORD lineBytes;  // one decoded scan line: planes × bytesPerLine
  SHORT groups;
  bool decodeInPlace;
  bool lineArea;  // the band block carries a line area behind its rows
  bool reducing;
  BYTE num;
  BYTE den;
  DWORD bandRows;  // of a full band
  DWORD fullOutRows;
};

// One band as it is decoded and drawn.
struct Band {
  DWORD rows;
  DWORD lines;
  DWORD outRows;
};

// What one call holds, so that every exit releases the same way.
struct Recording {
  HDC dc = 0;
  HPALETTE palette = 0;
  UINT usage = DIB_RGB_COLORS;
  HGLOBAL bandBlock = 0;
  BYTE* band = nullptr;
  HGLOBAL reducedBlock = 0;
  BYTE* reduced = nullptr;
};

DWORD SourceStride(const FilterBlock& block, DWORD width) {
  if (block.bitsPerPixel == 24) return ((width + 1) * 3) & ~3u;
  if (block.bitsPerPixel == 8) return (width + 3) & ~3u;
  return ((block.lpDib->biBitCount * width + 31) >> 5) * 4;
}

void SetBandHeights(Geometry& g, BYTE planes) {
  LONG b = (kBandBudget - static_cast<LONG>(g.lineBytes)) / static_cast<LONG>(g.srcStride);
  if (b < 1) b = 1;
  if (g.decodeInPlace) b += 1;
  b -= b % planes;
  if (b == 0) b = 1;
  if (!g.reducing) {
    g.bandRows = g.fullOutRows = static_cast<DWORD>(b);
    return;
  }
  DWORD q = (static_cast<DWORD>(b) + g.den - 1) / g.den;
  g.fullOutRows = q * g.num;
  g.bandRows = q * g.den;
}

Geometry MeasurePicture(const FilterBlock& block) {
  const BITMAPINFOHEADER& dib = *block.lpDib;
  const PCXHeader& header = block.header;
  Geometry g{};
  g.width = LOWORD(dib.biWidth);
  g.height = LOWORD(dib.biHeight);
  g.reducing = LOBYTE(block.reduceNum) != LOBYTE(block.reduceDen);
  g.num = g.reducing ? LOBYTE(block.reduceNum) : 1;
  g.den = g.reducing ? LOBYTE(block.reduceDen) : 1;
  g.srcStride = SourceStride(block, g.width);
  g.dstStride = block.quantize ? (g.width + 3) & ~3u : g.srcStride;
  g.outWidth = g.reducing ? (g.width + g.den - 1) / g.den * g.num : g.width;
  g.outStride = g.reducing ? ((dib.biBitCount * g.outWidth + 31) >> 5) * 4 : g.dstStride;
  g.lineBytes = static_cast<DWORD>(header.planes) * header.bytesPerLine;
  g.groups = static_cast<SHORT>(g.srcStride / 4);
  g.decodeInPlace = header.planes == 1 &&
                    static_cast<SHORT>(static_cast<int8_t>(header.planeBits)) == dib.biBitCount;
  // A padded one-plane line is longer than its band row: it goes through the line
  // area, since decoding it in place would overwrite the row above.
  g.lineArea = !g.decodeInPlace || header.bytesPerLine > g.srcStride;
  SetBandHeights(g, header.planes);
  return g;
}

void DescribeBand(BITMAPINFOHEADER& dib, const Geometry& g, DWORD outRows) {
  dib.biWidth = static_cast<LONG>(g.outWidth);
  dib.biHeight = static_cast<LONG>(outRows);
  dib.biSizeImage = g.outStride * outRows;
}

void ReleaseBlock(HGLOBAL& handle, BYTE*& address) {
  if (address) GlobalUnlock(handle);
  if (handle) GlobalFree(handle);
  handle = 0;
  address = nullptr;
}

void ReleaseBlocks(Recording& r) {
  ReleaseBlock(r.bandBlock, r.band);
  ReleaseBlock(r.reducedBlock, r.reduced);
}

// A failed or cancelled call: nothing of it survives.
WORD Abandon(Recording& r, WORD result) {
  ReleaseBlocks(r);
  if (HMETAFILE metafile = CloseMetaFile(r.dc)) DeleteMetaFile(metafile);
  if (r.palette) DeleteObject(r.palette);
  return result;
}

void FillPaletteRecord(FilterBlock& block, LOGPALETTE& record) {
  BITMAPINFOHEADER& dib = *block.lpDib;
  RGBQUAD* table = ColorTable(&dib);
  WORD used = LOWORD(dib.biClrUsed);
  record.palVersion = kPaletteVersion;
  record.palNumEntries = block.numColors;
  PALETTEENTRY* entries = record.palPalEntry;
  for (WORD k = 0; k < used; ++k)
    entries[k] = PALETTEENTRY{table[k].rgbRed, table[k].rgbGreen, table[k].rgbBlue, 0};
}

// The colour table becomes palette indices 0, 1, 2 ... for DIB_PAL_COLORS.
void IndexColorTable(BITMAPINFOHEADER& dib) {
  WORD* indices = reinterpret_cast<WORD*>(ColorTable(&dib));
  WORD used = LOWORD(dib.biClrUsed);
  for (WORD k = 0; k < used; ++k) indices[k] = k;
}

WORD MakePalette(FilterBlock& block, Recording& r) {
  if (block.numColors == 0 || screenDepth > 8) return FILTER_OK;
  DWORD entries =
      block.numColors > block.lpDib->biClrUsed ? block.numColors : block.lpDib->biClrUsed;
  HGLOBAL handle = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT,
                               offsetof(LOGPALETTE, palPalEntry) + 4 * entries + kSpareBytes);
  if (!handle) return FILTER_MEM_FULL;
  auto* record = static_cast<LOGPALETTE*>(GlobalLock(handle));
  if (!record) {
    GlobalFree(handle);
    return FILTER_MEM_FULL;
  }
  FillPaletteRecord(block, *record);
  if (block.bitsPerPixel != 24) {
    IndexColorTable(*block.lpDib);
    r.usage = DIB_PAL_COLORS;
  }
  r.palette = CreatePalette(record);
  if (r.palette) {
    SelectPalette(r.dc, r.palette, FALSE);
    RealizePalette(r.dc);
  }
  GlobalUnlock(handle);
  GlobalFree(handle);
  return FILTER_OK;
}

WORD AllocateBlock(DWORD size, HGLOBAL& handle, BYTE*& address) {
  handle = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size);
  if (!handle) return FILTER_MEM_FULL;
  address = static_cast<BYTE*>(GlobalLock(handle));
  return address ? FILTER_OK : FILTER_MEM_FAIL;
}

WORD AllocateBands(const Geometry& g, Recording& r) {
  DWORD bandSize = g.bandRows * g.srcStride + (g.lineArea ? g.lineBytes : 0) + kSpareBytes;
  if (WORD result = AllocateBlock(bandSize, r.bandBlock, r.band)) return result;
  if (!g.reducing) return FILTER_OK;
  return AllocateBlock(g.fullOutRows * g.outStride + kSpareBytes, r.reducedBlock, r.reduced);
}

Band NextBand(const Geometry& g, LONG linesLeft) {
  if (static_cast<LONG>(g.bandRows) <= linesLeft)
    return Band{g.bandRows, g.bandRows, g.fullOutRows};
  DWORD lines = static_cast<DWORD>(linesLeft);
  if (!g.reducing) return Band{lines, lines, lines};
  DWORD outRows = (lines + g.den - 1) / g.den * g.num;
  return Band{outRows / g.num * g.den, lines, outRows};
}

void InterleaveRow(const BYTE* __restrict red, const BYTE* __restrict green,
                   const BYTE* __restrict blue, BYTE* __restrict out, DWORD width) {
  for (DWORD j = 0; j < width; ++j, out += 3) {
    out[0] = blue[j];
    out[1] = green[j];
    out[2] = red[j];
  }
}

// 24-bit lines: decoded into a line buffer of the band's own, then laid out as
// blue, green, red; mapped to palette indices when the picture is reduced to 8 bits.
WORD DecodeTrueColorBand(FilterBlock& block, const Geometry& g, BYTE* band, const Band& b) {
  HGLOBAL handle = 0;
  BYTE* line = nullptr;
  if (AllocateBlock(g.lineBytes, handle, line)) {
    ReleaseBlock(handle, line);
    return FILTER_MEM_FULL;
  }
  const DWORD plane = block.header.bytesPerLine;
  for (DWORD i = 0; i < b.lines; ++i) {
    ReadPCXLine(block, line);
    InterleaveRow(line, line + plane, line + 2 * plane, band + (b.rows - 1 - i) * g.srcStride,
                  g.width);
  }
  ReleaseBlock(handle, line);
  if (block.quantize) ApplyColorMap(block, band, static_cast<WORD>(b.rows));
  return FILTER_OK;
}

WORD DecodeBand(FilterBlock& block, const Geometry& g, BYTE* band, const Band& b) {
  if (block.bitsPerPixel == 24) return DecodeTrueColorBand(block, g, band, b);
  BYTE* line = band + g.bandRows * g.srcStride;
  for (DWORD i = 0; i < b.lines; ++i) {
    BYTE* row = band + (b.rows - 1 - i) * g.srcStride;
    if (!g.lineArea) {
      ReadPCXLine(block, row);
      continue;
    }
    ReadPCXLine(block, line);
    if (g.decodeInPlace)
      std::memcpy(row, line, g.srcStride);
    else
      PackPlanes(block, line, row, g.groups);
  }
  return FILTER_OK;
}

// The rows below the decoded lines, which complete the last group of a reduction.
void ZeroFillerRows(const Geometry& g, BYTE* band, const Band& b) {
  DWORD left = (b.rows - b.lines) * g.dstStride;
  for (BYTE* at = band; left > 0;) {
    WORD n = left > 0xFFFF ? 0xFFFF : static_cast<WORD>(left);
    ZeroBytes(at, n);
    at += n;
    left -= n;
  }
}

// Every value passed fits its 16 bits: rows of 1, 4 and 8 bits are at most 32768
// bytes, a band at most a few thousand rows.
void ReduceRows(FilterBlock& block, const Geometry& g, Recording& r, const Band& b) {
  WORD bitCount = LOBYTE(block.lpDib->biBitCount);
  auto word = [](DWORD value) { return static_cast<WORD>(value); };
  if (bitCount == 24)
    ReduceBand24(r.band, g.den, g.srcStride, r.reduced, word(g.fullOutRows), word(g.outWidth),
                 word(g.outStride), word(g.width), word(b.rows), word(b.lines));
  else
    ReduceBand(r.band, g.den, word(g.dstStride), r.reduced, word(g.fullOutRows), word(g.outWidth),
               word(g.outStride), bitCount);
}

// Progress sent while a band is finished reports the bands drawn before it.
void ReportBandProgress(FilterBlock& block, const Geometry& g, LONG linesLeft, WORD& lastSent) {
  LONG done = static_cast<LONG>(g.height) - linesLeft;
  WORD value =
      static_cast<WORD>(kFirstProgress + done * kProgressSpan / static_cast<LONG>(g.height));
  if (value == lastSent) return;
  ReportProgress(block, value);
  lastSent = value;
}

WORD DrawBands(FilterBlock& block, const Geometry& g, Recording& r, DWORD* drawnRows) {
  BITMAPINFOHEADER& dib = *block.lpDib;
  const DWORD rop = dib.biBitCount == 1 ? SRCAND : SRCCOPY;
  const BYTE* bits = g.reducing ? r.reduced : r.band;
  LONG linesLeft = static_cast<LONG>(g.height);
  DWORD destRow = 0;
  WORD lastSent = kFirstProgress;
  while (linesLeft > 0) {
    Band b = NextBand(g, linesLeft);
    DescribeBand(dib, g, b.outRows);
    if (WORD result = DecodeBand(block, g, r.band, b)) return result;
    ZeroFillerRows(g, r.band, b);
    ReportBandProgress(block, g, linesLeft, lastSent);
    if (PumpMessages(block)) return FILTER_ABORTED;
    if (g.reducing) ReduceRows(block, g, r, b);
    StretchDIBits(r.dc, 0, static_cast<int>(destRow), static_cast<int>(g.outWidth),
                  static_cast<int>(b.outRows), 0, 0, static_cast<int>(g.outWidth),
                  static_cast<int>(b.outRows), bits, reinterpret_cast<const BITMAPINFO*>(&dib),
                  r.usage, rop);
    destRow += b.outRows;
    linesLeft -= static_cast<LONG>(b.lines);
  }
  *drawnRows = destRow;
  return FILTER_OK;
}

// The palette put back, the inversion, the metafile closed. A recording that ran
// out of memory yields no metafile: the picture was never made.
WORD FinishPicture(FilterBlock& block, const Geometry& g, Recording& r, DWORD drawnRows) {
  if (r.palette) {
    SelectPalette(r.dc, GetStockObject(DEFAULT_PALETTE), FALSE);
    DeleteObject(r.palette);
    r.palette = 0;
  }
  RECT bounds{0, 0, static_cast<SHORT>(g.outWidth), static_cast<SHORT>(drawnRows)};
  if (block.invertColors) InvertRect(r.dc, &bounds);
  HMETAFILE metafile = CloseMetaFile(r.dc);
  ReleaseBlocks(r);
  if (!metafile) return FILTER_MEM_FULL;
  block.lpPict->bounds = bounds;
  block.lpPict->hMetaFile = metafile;
  return FILTER_OK;
}

}  // namespace

WORD RenderPicture(FilterBlock& block) {
  Geometry g = MeasurePicture(block);
  block.srcStride = g.srcStride;
  block.dstStride = g.dstStride;
  DescribeBand(*block.lpDib, g, g.fullOutRows);

  Recording r;
  r.dc = CreateMetaFile(nullptr);
  if (!r.dc) return FILTER_MEM_FULL;
  if (block.quantize) block.lpDib->biBitCount = 8;
  if (WORD result = MakePalette(block, r)) return Abandon(r, result);
  if (WORD result = AllocateBands(g, r)) return Abandon(r, result);

  ReportProgress(block, kFirstProgress);
  if (PumpMessages(block)) return Abandon(r, FILTER_ABORTED);
  DWORD drawnRows = 0;
  if (WORD result = DrawBands(block, g, r, &drawnRows)) return Abandon(r, result);
  return FinishPicture(block, g, r, drawnRows);
}

void ZeroBytes(BYTE* destination, WORD count) {
  if (count) std::memset(destination, 0, count);
}
