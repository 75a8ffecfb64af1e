// Files for checks against other metafile readers: placeable metafile files, the
// PNM images that netpbm makes of their PNG output, and the programs themselves.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "windows.h"

namespace wmf {

// A placeable metafile file: the 22-byte header, then the metafile's bytes.
bool WritePlaceableFile(const std::string& path, std::span<const BYTE> metafile, RECT bounds,
                        WORD unitsPerInch);

// A binary PNM image (P5 grey or P6 colour, 8 bits).
struct Image {
  int width = 0;
  int height = 0;
  int channels = 0;
  std::vector<BYTE> samples;

  COLORREF At(int x, int y) const;  // the grey level in all three for P5
};
bool ReadPnm(const std::string& path, Image* image);

// The pixels of a memory surface as an Image.
Image SurfaceImage(HDC surface);

// Runs a shell command line; true when it exits with 0.
bool Run(const std::string& command);
// A new empty directory under the system's temporary directory.
std::string MakeTempDirectory(const std::string& prefix);

}  // namespace wmf
