// The options of an import and its outputs, as the host's steps take them.
#pragma once

#include <cstdint>
#include <string>

enum class ProgressMode { Auto, Always, Never };
enum class OutputFormat { Wmf, Png, Bmp, Ppm };

// The largest picture the host builds or writes unless --max-pixels says otherwise.
constexpr uint64_t kDefaultMaxPixels = 100'000'000;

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
};
