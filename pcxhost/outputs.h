// Writing one picture in one format: its placeable metafile, or its pixels played
// once and encoded.
#pragma once

#include <optional>
#include <string>

#include "host_options.h"
#include "output_file.h"
#include "pixels.h"

struct pcx_picture;
struct pcx_options;
struct Rendering;

// The format of a pcx_format value; none for PCX_FORMAT_AUTO and unknown values.
std::optional<OutputFormat> ToOutputFormat(int format);
// The format asked for, or that of the name's extension for PCX_FORMAT_AUTO; a
// failure recorded when there is none.
int ResolveFormat(int format, const char* name, OutputFormat* resolved);

// Pixels the records may touch, as a multiple of the raster's.
unsigned PlayBudget(const pcx_options& options);

// Plays the picture at the size the options ask (once for every output of that
// size and those limits): `*played` is the picture's rendering at its own size, or
// the one of other sizes. PCX_OK, or a failure recorded.
int PlayPicture(pcx_picture& picture, const pcx_options& options, Rendering** played);

// The played raster's smallest faithful sample format, found once, for the formats
// that use one (PNG, TIFF, PDF).
const SampleFormat& Samples(Rendering& played, OutputFormat format);

// Writes the picture to `sink`; PCX_OK, or a failure recorded. The
// sink's own write errors are the caller's to check.
int WritePicture(pcx_picture& picture, OutputFormat format, const pcx_options& options,
                 ByteSink& sink);
