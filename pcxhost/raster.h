// Pictures as pixels: a metafile played onto a white raster surface, and the
// PNG, BMP and PPM encodings of the surface's pixels.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "host_options.h"
#include "output_file.h"

struct Raster {
  HDC dc = 0;
  const BYTE* bits = nullptr;  // top-down rows, blue, green, red
  int width = 0;
  int height = 0;
  int stride = 0;
  WORD unitsPerInch = 0;  // 0: unknown
};

// Plays the metafile onto a white surface covering `bounds` (logical units, one
// pixel each). `mapped`: the metafile sets its own window, which is then mapped
// onto the surface. False with `error` when the surface cannot be made, the
// picture is larger than `maxPixels` or the metafile cannot be played.
bool RenderMetaFile(HMETAFILE metafile, const RECT& bounds, bool mapped, uint64_t maxPixels,
                    Raster* raster, std::string* error);
void ReleaseRaster(Raster* raster);

// False when the encoder failed (the sink's own failures are the sink's).
bool WriteRaster(ByteSink& sink, const Raster& raster, OutputFormat format);
std::string TooManyPixels(uint64_t width, uint64_t height, uint64_t maxPixels);
