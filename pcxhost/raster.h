// Pictures as pixels: a metafile played onto a white raster surface, and the
// PNG, BMP, PPM, TIFF and PDF encodings of the surface's pixels.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "host_options.h"
#include "output_file.h"
#include "pixels.h"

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
// picture is larger than `maxPixels` or the metafile cannot be played (a bad record,
// or more work than the platform's play budget allows).
bool RenderMetaFile(HMETAFILE metafile, const RECT& bounds, bool mapped, uint64_t maxPixels,
                    Raster* raster, std::string* error);
// The same drawn onto a surface of `width` x `height` pixels, `bounds` stretched
// over it.
bool RenderMetaFileAt(HMETAFILE metafile, const RECT& bounds, bool mapped, int width, int height,
                      uint64_t maxPixels, Raster* raster, std::string* error);
void ReleaseRaster(Raster* raster);

PixelView ViewOf(const Raster& raster);
// Writes one raster output; TIFF and PDF as a file of one page. `samples` is the
// raster's sample format (ChooseSampleFormat), for PNG, TIFF and PDF. False with
// `error` when the encoder failed (the sink's own failures are the sink's).
bool WriteRaster(ByteSink& sink, const Raster& raster, OutputFormat format,
                 const SampleFormat& samples, int pngLevel, std::string* error);
std::string TooManyPixels(uint64_t width, uint64_t height, uint64_t maxPixels);
std::string TooMuchWork(unsigned maxWork);
