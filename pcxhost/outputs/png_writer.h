// PNG: the smallest faithful sample format, rows filtered as suits it, compressed
// in parallel stripes.
#pragma once

#include <cstdint>
#include <vector>

#include "deflate_stripes.h"
#include "output_file.h"
#include "pixels.h"

struct PngOptions {
  int level = 6;         // zlib's 0 (stored) to 9
  unsigned threads = 0;  // 0: one a core
};

// Packed rows, each behind its PNG filter type byte: no filter for palette and
// packed grey rows (differences of indices compress worse), else per row the
// filter whose bytes sum smallest as signed values, over the whole row or over
// 512 bytes of a longer one. PDF's Flate images with predictor 15 take the same
// rows.
class PngRows : public RowSource {
 public:
  PngRows(const PixelView& view, const SampleFormat& format);
  size_t RowBytes() const override { return packedBytes_ + 1; }
  uint32_t RowCount() const override { return view_.height; }
  void Rows(uint32_t first, uint32_t count, uint8_t* out) const override;
  // Whether rows carry filters other than none (DeflateOptions::filtered).
  bool filtered() const { return adaptive_; }

 private:
  const PixelView& view_;
  RowPacker packer_;
  size_t packedBytes_;
  size_t pixelBytes_;  // the distance a filter looks left: bytes of a pixel, at least 1
  bool adaptive_;
};

// Pixels per metre for a resolution in units per inch, rounded.
uint32_t PixelsPerMetre(uint32_t unitsPerInch);

// False when the view is empty, too large for PNG, or memory ran out; the sink's
// own failures are the sink's.
bool WritePng(ByteSink& sink, const PixelView& view, const SampleFormat& format,
              const PngOptions& options);
