// Pictures as pixels: a metafile played onto a white raster surface, and the
// PNG, BMP, PPM, TIFF and PDF encodings of the surface's pixels.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "host_options.h"
#include "output_file.h"
#include "pcxhost.h"
#include "pixels.h"

struct Raster {
  HDC dc = 0;
  const BYTE* bits = nullptr;  // top-down rows, blue, green, red
  int width = 0;
  int height = 0;
  int stride = 0;
  WORD unitsPerInch = 0;  // 0: unknown
};

// Plays the metafile onto a white surface of `width` x `height` pixels onto which
// `bounds` (logical units) is mapped. `mapped`: the metafile sets its own mapping,
// so it plays in a mapping mode that honours its extents also at its own size, as
// every reader plays a placeable metafile; the records may touch `playBudget` times its
// pixels. PCX_OK, or the status with `error` when the picture is larger than
// `maxPixels` (PCX_ERR_TOO_LARGE), the surface cannot be made (PCX_ERR_NOMEM) or the
// metafile cannot be played (PCX_ERR_RENDER: a bad record, or the budget passed).
int RenderMetaFile(HMETAFILE metafile, const RECT& bounds, bool mapped, int width, int height,
                   uint64_t maxPixels, unsigned playBudget, Raster* raster, std::string* error);
void ReleaseRaster(Raster* raster);

PixelView ViewOf(const Raster& raster);
// Writes one raster output; TIFF and PDF as a file of one page. `samples` is the
// raster's sample format (ChooseSampleFormat), for PNG, TIFF and PDF; `pngLevel`
// zlib's for PNG and PDF's Flate images. False with `error` when the encoder failed
// (the sink's own failures are the sink's).
bool WriteRaster(ByteSink& sink, const Raster& raster, OutputFormat format,
                 const SampleFormat& samples, int pngLevel, std::string* error);
std::string TooManyPixels(uint64_t width, uint64_t height, uint64_t maxPixels);
std::string TooMuchWork(unsigned maxWork);
