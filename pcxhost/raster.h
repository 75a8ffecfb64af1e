// The PNG, BMP, PPM, TIFF and PDF encodings of a played picture's pixels.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "host_options.h"
#include "output_file.h"
#include "pcxhost.h"
#include "pixels.h"
#include "play.h"

PixelView ViewOf(const Raster& raster);
// Writes one raster output; TIFF and PDF as a file of one page. `samples` is the
// raster's sample format (ChooseSampleFormat), for PNG, TIFF and PDF; `pngLevel`
// zlib's for PNG and PDF's Flate images. False with `error` when the encoder failed
// (the sink's own failures are the sink's).
bool WriteRaster(ByteSink& sink, const Raster& raster, OutputFormat format,
                 const SampleFormat& samples, int pngLevel, std::string* error);
