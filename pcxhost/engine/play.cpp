/*
 * Plays metafile records into a raster whose pixels the caller can read. LoadMetaFile turns the
 * records into a handle, and RenderMetaFile checks the sizes, makes the surface, sets the mapping
 * and plays under a budget. After PCX_OK the raster owns its device context and needs
 * ReleaseRaster; its bits belong to that context and end with it.
 */
#include "play.h"

#include <winhost.h>

#include <cstring>

#include "metafile_records.h"

std::string TooManyPixels(uint64_t width, uint64_t height, uint64_t maxPixels) {
  return "the picture of " + std::to_string(width) + " x " + std::to_string(height) +
         " pixels is larger than the pixel limit of " + std::to_string(maxPixels);
}

std::string TooMuchWork(unsigned maxWork) {
  return "stopped: its records touch more than " + std::to_string(maxWork) +
         " times the picture's pixels, the render budget";
}

int RenderMetaFile(HMETAFILE metafile, const RECT& bounds, bool mapped, int width, int height,
                   uint64_t maxPixels, unsigned playBudget, Raster* raster, std::string* error) {
  const int unitsWide = bounds.right - bounds.left;
  const int unitsHigh = bounds.bottom - bounds.top;
  if (width <= 0 || height <= 0 || unitsWide <= 0 || unitsHigh <= 0) {
    *error = "the picture is empty";
    return PCX_ERR_RENDER;
  }
  // Multiplied in 64 bits, since 70000 x 70000 is already too large for an int, and tested before
  // the surface is allocated.
  if (static_cast<uint64_t>(width) * static_cast<uint64_t>(height) > maxPixels) {
    *error = TooManyPixels(width, height, maxPixels);
    return PCX_ERR_TOO_LARGE;
  }
  raster->dc = Win16CreateSurfaceDC(width, height);
  BYTE* bits =
      raster->dc ? Win16GetSurfaceBits(raster->dc, &raster->width, &raster->height, &raster->stride)
                 : nullptr;
  // Covers both a missing context and a context without readable bits; ReleaseRaster copes with
  // either.
  if (!bits) {
    ReleaseRaster(raster);
    *error = "not enough memory for a raster of " + std::to_string(width) + " x " +
             std::to_string(height) + " pixels";
    return PCX_ERR_NOMEM;
  }
  raster->bits = bits;  // a new surface is white
  // Skipped only when one unit is already one pixel from the origin. Otherwise bounds 200 units
  // wide on 100 pixels put unit 50, counted from the left edge, on pixel 25.
  if (mapped || bounds.left != 0 || bounds.top != 0 || unitsWide != width || unitsHigh != height) {
    // The mode comes first because extents have no effect in the default MM_TEXT mode.
    SetMapMode(raster->dc, MM_ANISOTROPIC);
    SetWindowOrg(raster->dc, bounds.left, bounds.top);
    SetWindowExt(raster->dc, unitsWide, unitsHigh);
    SetViewportOrg(raster->dc, 0, 0);
    SetViewportExt(raster->dc, width, height);
  }
  // Has to be set before playing; after a failure the platform is asked whether this budget was
  // the cause.
  Win16SetPlayBudget(playBudget);
  if (!PlayMetaFile(raster->dc, metafile)) {
    ReleaseRaster(raster);
    *error = Win16PlayPassedBudget() ? TooMuchWork(Win16GetPlayBudget())
                                     : "the metafile is damaged: a record cannot be played";
    return PCX_ERR_RENDER;
  }
  return PCX_OK;
}

void ReleaseRaster(Raster* raster) {
  if (raster->dc) DeleteDC(raster->dc);
  *raster = Raster{};
}

HMETAFILE LoadMetaFile(std::span<const BYTE> bytes) {
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, static_cast<DWORD>(bytes.size()));
  void* data = block ? GlobalLock(block) : nullptr;
  if (!data) {
    if (block) GlobalFree(block);
    return 0;
  }
  std::memcpy(data, bytes.data(), bytes.size());
  // The size word as the records were cut, also where the file's counted more.
  StoreLong(static_cast<BYTE*>(data) + 6, static_cast<DWORD>(bytes.size() / 2));
  GlobalUnlock(block);
  // On success the block belongs to the metafile and must not be freed here; on failure it is
  // still ours.
  HMETAFILE metafile = SetMetaFileBits(block);
  if (!metafile) GlobalFree(block);
  return metafile;
}
