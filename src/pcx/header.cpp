// Stage 1: the PCX header check, the DIB header and the 256-colour palette.
#include <cstddef>

#include "pcx/pcx.h"

namespace {

constexpr LONG kPaletteBlockSize = 769;  // the marker byte and 256 colour triples
constexpr LONG kMaxDimension = 32767;    // the metafile's coordinates are signed 16-bit

// The palette read fills paletteMarker and the palette behind it in one go.
static_assert(offsetof(FilterBlock, palette) == offsetof(FilterBlock, paletteMarker) + 1);

bool IsServedLayout(const PCXHeader& header) {
  if (header.planes == 1) return true;  // planeBits already checked
  if (header.planeBits == 1) return header.planes == 3 || header.planes == 4;
  return header.planeBits == 8 && header.planes == 3 &&
         (header.version == 2 || header.version == 5);
}

// The filter's own rejections of headers the later stages could not draw.
WORD CheckServedPicture(const FilterBlock& block) {
  const BITMAPINFOHEADER& dib = *block.lpDib;
  if (dib.biWidth < 1 || dib.biWidth > kMaxDimension) return FILTER_NOT_MY_FILE;
  if (dib.biHeight < 1 || dib.biHeight > kMaxDimension) return FILTER_NOT_MY_FILE;
  if (!IsServedLayout(block.header)) return FILTER_NOT_MY_FILE;
  LONG planeBytes = (dib.biWidth * block.header.planeBits + 7) / 8;
  if (block.header.bytesPerLine < planeBytes) return FILTER_NOT_MY_FILE;
  return FILTER_OK;
}

void QueryScreenDepth() {
  HDC screen = GetDC(0);
  int depth = GetDeviceCaps(screen, BITSPIXEL) * GetDeviceCaps(screen, PLANES);
  ReleaseDC(0, screen);
  screenDepth = static_cast<WORD>(depth);
}

WORD ReadTrailingPalette(FilterBlock& block) {
  BYTE* target = reinterpret_cast<BYTE*>(&block) + offsetof(FilterBlock, paletteMarker);
  if (SeekSourceEnd(block, -kPaletteBlockSize) == -1) return FILTER_BAD_FILE_DATA;
  if (ReadSource(block, target, kPaletteBlockSize) != kPaletteBlockSize)
    return FILTER_BAD_FILE_DATA;
  if (SeekSourceSet(block, sizeof(PCXHeader)) == -1) return FILTER_BAD_FILE_DATA;
  return FILTER_OK;
}

// A 24-bit picture takes none of its colours from the trailing palette, so a file
// too short to hold one (a tiny picture) is still a good picture: its failed palette
// read is forgotten and the stream put back at its first line.
WORD LoadTrailingPalette(FilterBlock& block) {
  WORD result = ReadTrailingPalette(block);
  if (result == FILTER_OK || block.bitsPerPixel != 24) return result;
  block.paletteMarker = 0;
  return SeekSourceSet(block, sizeof(PCXHeader)) == -1 ? FILTER_BAD_FILE_DATA : FILTER_OK;
}

}  // namespace

WORD ReadPCXHeader(FilterBlock& block) {
  PCXHeader& header = block.header;
  if (ReadSource(block, &header, sizeof header) != sizeof header) return FILTER_BAD_FILE_DATA;
  if (header.manufacturer != 10) return FILTER_NOT_MY_FILE;
  if (header.version == 0) return FILTER_NOT_MY_FILE;
  if (header.planes == 0) return FILTER_NOT_MY_FILE;

  BITMAPINFOHEADER& dib = *block.lpDib;
  dib.biSize = sizeof(BITMAPINFOHEADER);
  dib.biWidth = static_cast<SHORT>(header.xMax - header.xMin + 1);
  dib.biHeight = static_cast<SHORT>(header.yMax - header.yMin + 1);
  dib.biPlanes = 1;
  if (header.planes == 2) {
    // Each file line holds two rows, one plane each: upper row first.
    header.planes = 1;
    dib.biHeight *= 2;
  }
  block.bitsPerPixel = static_cast<SHORT>(header.planes * header.planeBits);
  if (header.planes == 1 && header.planeBits != 1 && header.planeBits != 4 && header.planeBits != 8)
    return FILTER_NOT_MY_FILE;
  if (WORD result = CheckServedPicture(block)) return result;

  dib.biBitCount = block.bitsPerPixel > 4 ? 8 : block.bitsPerPixel > 1 ? 4 : 1;
  dib.biCompression = BI_RGB;
  dib.biClrUsed = DWORD{1} << dib.biBitCount;
  dib.biClrImportant = 0;

  block.quantize = 0;
  QueryScreenDepth();
  if (screenDepth <= 8 && block.bitsPerPixel == 24) block.quantize = 1;

  block.paletteMarker = 0;
  if (header.version == 5 && dib.biClrUsed > 16) return LoadTrailingPalette(block);
  return FILTER_OK;
}
