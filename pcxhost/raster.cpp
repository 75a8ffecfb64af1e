/*
 * Turns a played picture's pixels into the bytes of one raster format. WriteRaster picks the
 * encoder: BMP and PPM are laid out here row by row, while PNG, TIFF and PDF get a PixelView that
 * points into the raster's own pixels. Rows are held top row first, three bytes a pixel with blue
 * first, `stride` bytes apart.
 */
#include "raster.h"

#include <winhost.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#include "page_plugin.h"
#include "pixels.h"
#include "png_writer.h"

namespace {

// Pixels per metre for a resolution in units per inch.
LONG PerMetre(WORD unitsPerInch) {
  // A metre is 10000/254 inches, and adding 127, half the divisor, rounds to the nearest: 96 gives
  // 960127 / 254 = 3780, where plain division gives 3779.
  return static_cast<LONG>((unitsPerInch * 10000L + 127) / 254);
}

void WritePpm(ByteSink& sink, const Raster& r) {
  char head[64];
  int n = std::snprintf(head, sizeof head, "P6\n%d %d\n255\n", r.width, r.height);
  sink.Write(head, static_cast<size_t>(n));
  size_t rowBytes = static_cast<size_t>(r.width) * 3;
  for (int y = 0; y < r.height; ++y) {
    const BYTE* in = r.bits + static_cast<size_t>(y) * r.stride;
    for (size_t done = 0; done < rowBytes;) {
      // Rounding the buffer size down to a multiple of 3 keeps pixels whole when a long row goes
      // out in pieces.
      size_t n = std::min(rowBytes - done, ByteSink::kBufferSize / 3 * 3);
      BgrToRgb(in + done, sink.Reserve(n), n / 3);
      sink.Commit(n);
      done += n;
    }
  }
}

void WriteBmp(ByteSink& sink, const Raster& r) {
  size_t rowBytes = static_cast<size_t>(r.width) * 3;
  // BMP rows are padded to 4 bytes: a width of 5 has 15 bytes of pixels and a stride of 16.
  size_t stride = (rowBytes + 3) & ~size_t{3};
  BITMAPFILEHEADER file{};
  BITMAPINFOHEADER info{};
  file.bfType = 0x4D42;  // "BM"
  file.bfOffBits = sizeof file + sizeof info;
  file.bfSize = static_cast<DWORD>(file.bfOffBits + stride * r.height);
  info.biSize = sizeof info;
  info.biWidth = r.width;
  info.biHeight = r.height;
  info.biPlanes = 1;
  info.biBitCount = 24;
  info.biCompression = BI_RGB;
  info.biSizeImage = static_cast<DWORD>(stride * r.height);
  info.biXPelsPerMeter = info.biYPelsPerMeter = PerMetre(r.unitsPerInch);
  sink.Write(&file, sizeof file);
  sink.Write(&info, sizeof info);
  static const BYTE kPad[3] = {0, 0, 0};
  // A positive biHeight means the bottom row comes first in the file.
  for (int y = r.height - 1; y >= 0; --y) {
    sink.Write(r.bits + static_cast<size_t>(y) * r.stride, rowBytes);
    sink.Write(kPad, stride - rowBytes);
  }
}

}  // namespace

PixelView ViewOf(const Raster& raster) {
  return {raster.bits, static_cast<uint32_t>(raster.width), static_cast<uint32_t>(raster.height),
          static_cast<size_t>(raster.stride), raster.unitsPerInch};
}

bool WriteRaster(ByteSink& sink, const Raster& raster, OutputFormat format,
                 const SampleFormat& samples, int pngLevel, std::string* error) {
  switch (format) {
    case PCX_FORMAT_PNG:
      if (WritePng(sink, ViewOf(raster), samples, {pngLevel, 0})) return true;
      *error = "cannot encode the picture";
      return false;
    case PCX_FORMAT_TIFF:
    case PCX_FORMAT_PDF: {
      std::unique_ptr<PageWriter> set = NewPageWriter(format == PCX_FORMAT_PDF, pngLevel, error);
      // The chain stops at the first step that fails, so no later step runs or replaces its error.
      return set && set->AddPage(ViewOf(raster), samples, error) && set->Finish(sink, error);
    }
    case PCX_FORMAT_BMP:
      WriteBmp(sink, raster);
      return true;
    case PCX_FORMAT_PPM:
      WritePpm(sink, raster);
      return true;
    case PCX_FORMAT_AUTO:
    case PCX_FORMAT_WMF:
      break;
  }
  *error = "not a raster format";
  return false;
}
