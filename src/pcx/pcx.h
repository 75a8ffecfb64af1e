// PCX reading: header check and DIB header, colour table, buffered input and
// run-length decoding, plane packing.
#pragma once

#include "filter/filterblock.h"

// Stage 1: reads and checks the header, fills the DIB header at lpDib, decides
// quantize and loads the 256-colour palette of a version-5 file.
WORD ReadPCXHeader(FilterBlock& block);

// Stage 2: fills the colour table behind the DIB header and sets numColors.
WORD BuildColorTable(FilterBlock& block);

// Refills inBuf from the source.
void FillInputBuffer(FilterBlock& block);
// Decodes the next scan line: planes x bytesPerLine bytes at out. Always 0.
WORD ReadPCXLine(FilterBlock& block, BYTE* out);

// Packs one decoded line of 3 or 4 one-bit planes into a row of 4-bit pixels.
WORD PackPlanes(FilterBlock& block, const BYTE* line, BYTE* row, SHORT groups);
void PackPixelGroup(BYTE b0, BYTE b1, BYTE b2, BYTE b3, BYTE* out);

// Fixed colour tables, red, green, blue.
extern const BYTE fixedColors2[2][3];
extern const BYTE fixedColors4[4][3];
extern const BYTE fixedColors8[8][3];
extern const BYTE fixedColors16[16][3];
