/*
 * Builds device-independent bitmaps in memory from pixel values and colours. MakeDib joins a
 * header and the table bytes into one info buffer and keeps the pixel bits apart, while MakeRgbDib
 * derives the header fields, RGB table and packed rows and passes them to it. MakeDib does not
 * compare the header with the bits, so its callers must pass figures that agree.
 */
#include "support/wmf_dib.h"

#include <algorithm>
#include <cstring>

namespace wmf {

Dib MakeDib(int width, int height, int bitCount, DWORD clrUsed, DWORD sizeImage,
            std::vector<BYTE> table, std::vector<BYTE> bits) {
  BITMAPINFOHEADER h{40, width, height,  1, static_cast<WORD>(bitCount), BI_RGB, sizeImage,
                     0,  0,     clrUsed, 0};
  Dib dib;
  dib.info.resize(sizeof h + table.size());
  std::memcpy(dib.info.data(), &h, sizeof h);
  std::copy(table.begin(), table.end(), dib.info.begin() + sizeof h);
  dib.bits = std::move(bits);
  return dib;
}

std::vector<BYTE> PackRows(int bitCount, const std::vector<std::vector<uint32_t>>& rows,
                           bool topDown) {
  size_t width = rows.empty() ? 0 : rows[0].size();
  // Rounds the bits of a row up to whole 32-bit units: 9 pixels at 4 bits are 36 bits, (36 + 31) /
  // 32 = 2 units, 8 bytes.
  size_t stride = (width * bitCount + 31) / 32 * 4;
  std::vector<BYTE> bits(stride * rows.size());
  for (size_t r = 0; r < rows.size(); ++r) {
    BYTE* row = &bits[(topDown ? r : rows.size() - 1 - r) * stride];
    for (size_t x = 0; x < width; ++x) {
      uint32_t v = rows[r][x];
      if (bitCount == 24) {
        row[x * 3] = static_cast<BYTE>(v);
        row[x * 3 + 1] = static_cast<BYTE>(v >> 8);
        row[x * 3 + 2] = static_cast<BYTE>(v >> 16);
      } else {
        size_t bit = x * bitCount;
        // The leftmost pixel takes the highest bits: at 4 bits, pixel 0 shifts by 4 and pixel 1 by
        // 0. The OR relies on the buffer starting at zero and on v fitting the depth.
        int shift = 8 - bitCount - static_cast<int>(bit % 8);
        row[bit / 8] |= static_cast<BYTE>(v << shift);
      }
    }
  }
  return bits;
}

Dib MakeRgbDib(int bitCount, const std::vector<std::vector<uint32_t>>& rows,
               std::initializer_list<COLORREF> colors, bool topDown) {
  int width = rows.empty() ? 0 : static_cast<int>(rows[0].size());
  int height = static_cast<int>(rows.size());
  return MakeDib(width, topDown ? -height : height, bitCount, static_cast<DWORD>(colors.size()), 0,
                 RgbTable(colors), PackRows(bitCount, rows, topDown));
}

std::vector<BYTE> RgbTable(std::initializer_list<COLORREF> colors) {
  std::vector<BYTE> table;
  for (COLORREF c : colors)
    table.insert(table.end(), {GetBValue(c), GetGValue(c), GetRValue(c), 0});
  return table;
}

std::vector<BYTE> IndexTable(std::initializer_list<WORD> indices) {
  std::vector<BYTE> table;
  for (WORD i : indices)
    table.insert(table.end(), {static_cast<BYTE>(i), static_cast<BYTE>(i >> 8)});
  return table;
}

}  // namespace wmf
