// The banded picture builder and the band reduction.
#pragma once

#include "filter/filterblock.h"

// Stage 3: records the picture as a memory metafile, band by band.
WORD RenderPicture(FilterBlock& block);
void ZeroBytes(BYTE* destination, WORD count);

// Reduces a band of 1, 4 or 8-bit rows by 2, 4 or 8 in each direction.
void ReduceBand(const BYTE* band, WORD divisor, WORD bandStride, BYTE* reduced, WORD reducedRows,
                WORD outWidth, WORD outStride, WORD bitCount);

// Reduces a band of 24-bit rows (blue, green, red): each output pixel is the rounded
// mean of the pixels of its block that lie inside the picture: the first inWidth
// columns, and of the band's bandRows rows the top realRows (rows bandRows - realRows
// to bandRows - 1 of the bottom-up band). A block with none of them gives 0.
void ReduceBand24(const BYTE* band, WORD divisor, DWORD bandStride, BYTE* reduced, WORD reducedRows,
                  WORD outWidth, WORD outStride, WORD inWidth, WORD bandRows, WORD realRows);
