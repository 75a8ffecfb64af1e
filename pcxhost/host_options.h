// The options of an import and its outputs, as the host's steps take them.
#pragma once

#include <cstdint>
#include <string>

enum class ProgressMode { Auto, Always, Never };
enum class OutputFormat { Wmf, Png, Bmp, Ppm, Tiff, Pdf };

// Formats of one file with a page per picture: a DCX file's pages go into one.
inline bool IsPageSet(OutputFormat format) {
  return format == OutputFormat::Tiff || format == OutputFormat::Pdf;
}

// The largest picture the host builds or writes unless --max-pixels says otherwise.
constexpr uint64_t kDefaultMaxPixels = 100'000'000;
// Pixels a render may touch, as a multiple of the raster's: the filter's own
// metafiles touch each pixel once or twice.
constexpr unsigned kDefaultMaxWork = 64;

struct FilterOptions {
  int reduce = 1;
  bool invert = false;
  bool prefs = false;
  int screenDepth = 24;
  bool hostIO = false;
  std::string filterPath;  // empty: the module installed with the program
};

// Options of import, batch and info.
struct RunOptions {
  FilterOptions filter;
  ProgressMode progress = ProgressMode::Auto;
  bool exact = false;
  std::string tracePath;
  bool quiet = false;
  uint64_t maxPixels = kDefaultMaxPixels;
  int pngLevel = 6;           // zlib's 0 to 9, also for the Flate images of PDF pages
  uint32_t unitsPerInch = 0;  // written into the outputs; 0: the picture's own
};
