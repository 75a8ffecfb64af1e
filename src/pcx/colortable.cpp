// Stage 2: the DIB colour table, from the header palette, the file's 256-colour
// palette, a fixed table or the 24-to-8 colour reduction.
#include <cstring>

#include "24to8.h"
#include "pcx/pcx.h"

const BYTE fixedColors2[2][3] = {{0, 0, 0}, {255, 255, 255}};

const BYTE fixedColors4[4][3] = {{0, 0, 0}, {0, 0, 255}, {0, 255, 255}, {255, 255, 255}};

// Bit 0 of the index is blue, bit 1 green, bit 2 red.
const BYTE fixedColors8[8][3] = {{0, 0, 0},   {0, 0, 255},   {0, 255, 0},   {0, 255, 255},
                                 {255, 0, 0}, {255, 0, 255}, {255, 255, 0}, {255, 255, 255}};

const BYTE fixedColors16[16][3] = {{0, 0, 0},       {0, 0, 128},   {0, 128, 0},   {0, 128, 128},
                                   {128, 0, 0},     {128, 0, 128}, {128, 128, 0}, {128, 128, 128},
                                   {192, 192, 192}, {0, 0, 255},   {0, 255, 0},   {0, 255, 255},
                                   {255, 0, 0},     {255, 0, 255}, {255, 255, 0}, {255, 255, 255}};

namespace {

// Copies red, green, blue triples into the table as RGBQUADs, never past its room.
// Returns how many entries it wrote.
WORD CopyTriples(RGBQUAD* table, DWORD room, const BYTE (*rgb)[3], WORD count) {
  if (count > room) count = static_cast<WORD>(room);
  for (WORD i = 0; i < count; ++i) table[i] = RGBQUAD{rgb[i][2], rgb[i][1], rgb[i][0], 0};
  return count;
}

WORD CopyFixedTable(RGBQUAD* table, DWORD room, SHORT bitsPerPixel) {
  switch (bitsPerPixel) {
    case 1:
      return CopyTriples(table, room, fixedColors2, 2);
    case 2:
      return CopyTriples(table, room, fixedColors4, 4);
    case 3:
      return CopyTriples(table, room, fixedColors8, 8);
    default:
      return CopyTriples(table, room, fixedColors16, 16);
  }
}

const BYTE (*Triples(const BYTE* bytes))[3] {
  return reinterpret_cast<const BYTE(*)[3]>(bytes);
}

}  // namespace

WORD BuildColorTable(FilterBlock& block) {
  BITMAPINFOHEADER& dib = *block.lpDib;
  PCXHeader& header = block.header;
  RGBQUAD* table = ColorTable(&dib);
  const DWORD room = dib.biClrUsed;
  // The re-sized block holds no zeros behind its first entry; every entry that no
  // case writes must not carry that into the picture.
  std::memset(table, 0, room * sizeof(RGBQUAD));
  block.numColors = 0;

  const bool colorVersion = header.version == 2 || header.version == 5;
  if (colorVersion && block.bitsPerPixel == 24) {
    if (block.quantize) {
      WORD result = BuildColorMap(block, table);
      block.numColors = 256;
      dib.biClrUsed = 256;
      return result;
    }
    dib.biBitCount = 24;
    dib.biClrUsed = 1;
    return FILTER_OK;
  }
  if (colorVersion && header.planeBits * header.planes == 1) header.version = 3;

  if (header.version == 3) {
    block.numColors = CopyFixedTable(table, room, block.bitsPerPixel);
  } else if (header.version == 5 && block.paletteMarker == 12) {
    block.numColors = CopyTriples(table, room, Triples(block.palette), 256);
  } else if (header.planeBits == 1 && header.planes == 3) {
    dib.biClrUsed = 8;
    block.numColors = CopyTriples(table, room, fixedColors8, 8);
  } else {
    // The header holds 16 colours; a larger table keeps zeros beyond them.
    CopyTriples(table, room, Triples(header.palette16), 16);
    block.numColors = static_cast<WORD>(room);
  }
  return FILTER_OK;
}
