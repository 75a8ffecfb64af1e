// DIBs for metafile tests: a BITMAPINFO with its table and the rows behind it,
// built from pixel values given top row first.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "windows.h"

namespace wmf {

struct Dib {
  std::vector<BYTE> info;  // BITMAPINFOHEADER, then the colour table or index words
  std::vector<BYTE> bits;
  const BITMAPINFO* Info() const { return reinterpret_cast<const BITMAPINFO*>(info.data()); }
  BITMAPINFOHEADER& Header() { return *reinterpret_cast<BITMAPINFOHEADER*>(info.data()); }
};

// A header of 40 bytes with the given fields (a negative height: top-down), the
// table bytes and the bits as given.
Dib MakeDib(int width, int height, int bitCount, DWORD clrUsed, DWORD sizeImage,
            std::vector<BYTE> table, std::vector<BYTE> bits);

// Rows of pixels, top row first, packed at the depth (values are indices, or
// 0x00RRGGBB at 24 bits) into rows of a multiple of 4 bytes, bottom row first
// unless top-down.
std::vector<BYTE> PackRows(int bitCount, const std::vector<std::vector<uint32_t>>& rows,
                           bool topDown = false);
// The same as a whole DIB with an RGB table of the given colours.
Dib MakeRgbDib(int bitCount, const std::vector<std::vector<uint32_t>>& rows,
               std::initializer_list<COLORREF> colors, bool topDown = false);

// RGBQUADs of the colours; 16-bit index words.
std::vector<BYTE> RgbTable(std::initializer_list<COLORREF> colors);
std::vector<BYTE> IndexTable(std::initializer_list<WORD> indices);

}  // namespace wmf
