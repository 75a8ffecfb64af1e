// A metafile played onto a white raster surface: the pixels of every raster output,
// made where the import ran.
#pragma once

#include <windows.h>

#include <cstdint>
#include <span>
#include <string>

#include "pcxhost.h"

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
// The records in a global block, as SetMetaFileBits takes them; 0 when the platform
// refuses them or memory is short.
HMETAFILE LoadMetaFile(std::span<const BYTE> bytes);
std::string TooManyPixels(uint64_t width, uint64_t height, uint64_t maxPixels);
std::string TooMuchWork(unsigned maxWork);
