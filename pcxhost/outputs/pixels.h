// The played picture as the image writers take it, and the smallest faithful
// sample format for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// A raster as the platform's player gives it: top-down rows of blue, green, red.
struct PixelView {
  const uint8_t* bits = nullptr;
  uint32_t width = 0;
  uint32_t height = 0;
  size_t stride = 0;
  uint32_t unitsPerInch = 0;  // 0: unknown

  const uint8_t* Row(uint32_t y) const { return bits + y * stride; }
};

// Grey of 1 bit is a bilevel picture: 0 black, 1 white.
enum class SampleKind { Grey, Palette, Truecolour };

struct SampleFormat {
  SampleKind kind = SampleKind::Truecolour;
  int bits = 8;                   // per grey sample or palette index; per channel for truecolour
  std::vector<uint32_t> palette;  // 0xRRGGBB, for Palette: sorted, at most 1 << bits entries

  bool bilevel() const { return kind == SampleKind::Grey && bits == 1; }
  int channels() const { return kind == SampleKind::Truecolour ? 3 : 1; }
  // Bytes of one packed row of `width` pixels.
  size_t RowBytes(uint32_t width) const {
    return (static_cast<size_t>(width) * channels() * bits + 7) / 8;
  }
};

// Counts the raster's colours (stopping past 256) and picks the format that holds
// them exactly in the fewest bits: grey at 1, 2, 4 or 8 bits when every colour is a
// grey level of that depth, else a palette of 1, 2, 4 or 8 bits, else truecolour.
// Of a grey and a palette of the same depth, grey wins: it needs no colour table.
SampleFormat ChooseSampleFormat(const PixelView& view);

// Turns rows of the view into packed rows of a format chosen for it: samples most
// significant bits first, truecolour as red, green, blue. `invert` flips every bit
// of a bilevel row (1 black), as fax pages are stored.
class RowPacker {
 public:
  RowPacker(const PixelView& view, const SampleFormat& format, bool invert = false);
  // Writes format.RowBytes(view.width) bytes. A colour not in a palette gets some index.
  void Pack(uint32_t y, uint8_t* out) const;

 private:
  uint8_t IndexOf(uint32_t bgr) const;

  const PixelView& view_;
  const SampleFormat& format_;
  bool invert_;
  static constexpr int kIndexBits = 16;
  static constexpr size_t kIndexSlots = size_t{1} << kIndexBits;
  // Palette index by colour hashed with no collision among the palette's colours.
  uint32_t multiplier_ = 0;
  std::vector<uint8_t> keys_;
};

// Row pixels, blue first, as red-first triples. Each pixel but the last is moved as
// 4 bytes, the fourth overwritten by the next pixel.
void BgrToRgb(const uint8_t* in, uint8_t* out, size_t pixels);
