// Pixels of a picture the filter recorded, taken from its bitmaps without playing
// them. The filter records a picture as StretchDIBits records alone, each copying a
// band of rows one to one (SRCCOPY, or SRCAND onto the white surface, which is the
// same) across the picture's width, the bands following one another from the top.
// Played, such a metafile draws exactly its bitmaps' colours, so the played pixels
// and their palette come from the bands in one pass. Metafiles of any other form
// (palettes, inversion, scaling, other records) are played.
#pragma once

#include <windows.h>

#include <cstdint>
#include <span>
#include <vector>

enum class BandState { NotBands, TooManyColours, Indexed };

// The picture's colours as RGB triples, in the order they first appear, and an index
// a pixel (rows `width` apart), as they are counted from a played raster: Indexed,
// TooManyColours (more than 256), or NotBands.
BandState IndexedFromBands(std::span<const BYTE> metafile, const RECT& bounds,
                           std::vector<uint8_t>* palette, std::vector<uint8_t>* indices);
// The picture's red, green, blue rows (`width * 3` bytes apart); false for NotBands.
bool RgbFromBands(std::span<const BYTE> metafile, const RECT& bounds, std::vector<uint8_t>* rgb);
