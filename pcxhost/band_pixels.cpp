/*
 * Reads the pixels of a metafile made only of stacked bitmap bands straight from the stored
 * bitmaps. Both entry points begin with FindBands, which accepts or rejects the whole metafile
 * before a pixel is written, and then walk its bands from the top row down. Values unpacks a row
 * of at most 8 bits and checks it against the colour table, so Colour may be called only on a row
 * that passed. For indexed output one ColourNumbers is shared by all the bands, which keeps a
 * colour's number the same across the picture.
 */
#include "band_pixels.h"

#include <array>
#include <cstring>
#include <optional>
#include <unordered_map>

#include "large_pages.h"
#include "metafile_records.h"
#include "pixels.h"

namespace {

// One band: its bitmap's rows as stored and the picture rows it covers.
struct Band {
  // Borrowed from the record's bytes, as `table` is; a Band owns and frees nothing.
  const BYTE* bits;
  size_t stride;
  int top;  // the first picture row
  int rows;
  bool bottomUp;
  int bitCount;
  const RGBQUAD* table;  // not aligned: read with memcpy
  size_t entries;

  const BYTE* Row(int y) const {
    // In a bottom-up band with top 10 and 4 rows, picture row 10 is stored row 3 and row 13 is
    // stored row 0.
    const int r = bottomUp ? rows - 1 - (y - top) : y - top;
    return bits + static_cast<size_t>(r) * stride;
  }
  // Gives 0xRRGGBB. `value` must be below `entries`; it is not checked here.
  uint32_t Colour(unsigned value) const {
    RGBQUAD q;
    std::memcpy(&q, reinterpret_cast<const BYTE*>(table) + 4 * value, sizeof q);
    return uint32_t{q.rgbRed} << 16 | uint32_t{q.rgbGreen} << 8 | q.rgbBlue;
  }
};

// The non-zero height, matched by destHeight, also keeps FindBands from dividing by zero when it
// works out the stride. A negative height means rows stored top down, so only its magnitude is
// compared.
bool IsPlainBand(const DibRecord& d, int width, int top) {
  const LONG height = d.info.biHeight;
  return (d.rop == SRCCOPY || d.rop == SRCAND) && d.usage == DIB_RGB_COLORS &&
         d.info.biCompression == BI_RGB && d.info.biWidth == width && height != 0 &&
         d.srcWidth == width && d.destWidth == width && d.xSrc == 0 && d.xDest == 0 &&
         d.ySrc == 0 && d.srcHeight == d.destHeight && d.yDest == top &&
         d.destHeight == (height < 0 ? -height : height) &&
         (d.info.biBitCount == 1 || d.info.biBitCount == 4 || d.info.biBitCount == 8 ||
          d.info.biBitCount == 24) &&
         (d.info.biBitCount == 24 || d.tableEntries > 0);
}

// The bands of a metafile that is nothing but bands covering `bounds` from its top
// row down, each row once; none otherwise.
std::optional<std::vector<Band>> FindBands(std::span<const BYTE> metafile, const RECT& bounds) {
  const int width = bounds.right - bounds.left;
  const int height = bounds.bottom - bounds.top;
  std::optional<MetaFileView> view = ViewMetaFile(metafile);
  // The callers take `bounds.bottom` as the height and number output rows from 0, which holds only
  // for bounds that start at 0, 0.
  if (!view || bounds.left != 0 || bounds.top != 0 || width <= 0 || height <= 0) return {};
  std::vector<Band> bands;
  int top = 0;
  bool plain = true;
  const bool whole = ForEachRecord(*view, [&](const MetaRecord& record) {
    // The callback returns nothing to ForEachRecord, so after the first misfit the later records
    // are passed over here.
    if (!plain) return;
    std::optional<DibRecord> d;
    if (record.function == META_STRETCHDIB) d = ParseStretchDib(record);
    // A band may not reach below the picture: with height 100 and top 80, one of 30 rows is
    // refused. This keeps every later write inside the output.
    if (!d || !IsPlainBand(*d, width, top) || d->destHeight > height - top) {
      plain = false;
      return;
    }
    // 160 bytes for 10 rows give a stride of 16.
    const size_t stride = d->bitsNeeded / d->destHeight;
    bands.push_back({record.bytes.data() + d->bitsOffset, stride, top, d->destHeight,
                     d->info.biHeight > 0, d->info.biBitCount,
                     reinterpret_cast<const RGBQUAD*>(record.bytes.data() + d->tableOffset),
                     d->tableEntries});
    top += d->destHeight;
  });
  // Bands that stop short, say at row 90 of 100, would leave output rows unwritten.
  if (!whole || !plain || top != height) return {};
  return bands;
}

// Row `y` of a band of at most 8 bits as one value a pixel; false when a value has
// no colour in the band's table.
bool Values(const Band& band, int y, int width, uint8_t* out) {
  const BYTE* in = band.Row(y);
  switch (band.bitCount) {
    case 8:
      std::memcpy(out, in, static_cast<size_t>(width));
      break;
    case 4:
      // The high half of a byte is the left pixel: 0xA3 gives 10, then 3.
      for (int x = 0; x < width; ++x) out[x] = (in[x >> 1] >> (x & 1 ? 0 : 4)) & 0x0F;
      break;
    default:
      // The highest bit is the leftmost pixel. Only 1-bit bands get here, as the callers handle 24
      // bits themselves.
      for (int x = 0; x < width; ++x) out[x] = (in[x >> 3] >> (7 - (x & 7))) & 1;
  }
  // A value fits in a byte, so a table of 256 entries covers them all and the scan can be skipped.
  if (band.entries >= 256) return true;
  for (int x = 0; x < width; ++x)
    if (out[x] >= band.entries) return false;
  return true;
}

// Numbers colours in the order they first appear, as a played raster's are counted.
class ColourNumbers {
 public:
  explicit ColourNumbers(std::vector<uint8_t>* palette) : palette_(palette) { palette_->clear(); }
  // The colour's number; -1 past 256 colours.
  int Of(uint32_t colour) {
    // The size is taken before the insertion, so the first colour gets 0.
    auto [at, added] = numbers_.try_emplace(colour, static_cast<int>(numbers_.size()));
    if (added) {
      // The 257th colour is already in the map but gets no palette entry, so the object must not
      // be used after a -1.
      if (numbers_.size() > 256) return -1;
      // Colour n takes palette bytes 3n to 3n + 2.
      palette_->insert(palette_->end(),
                       {static_cast<uint8_t>(colour >> 16), static_cast<uint8_t>(colour >> 8),
                        static_cast<uint8_t>(colour)});
    }
    return at->second;
  }

 private:
  std::vector<uint8_t>* palette_;
  std::unordered_map<uint32_t, int> numbers_;
};

// Indices of a band of at most 8 bits, through the number of each of its values.
BandState IndexBand(const Band& band, int width, ColourNumbers& numbers, std::vector<uint8_t>& row,
                    uint8_t* indices) {
  // Kept for one band only, since the next band's table may give the same value another colour.
  std::array<int, 256> number;
  number.fill(-1);
  for (int y = band.top; y < band.top + band.rows; ++y) {
    if (!Values(band, y, width, row.data())) return BandState::NotBands;
    uint8_t* out = indices + static_cast<size_t>(y) * width;
    for (int x = 0; x < width; ++x) {
      int& n = number[row[x]];
      // A value is numbered when a pixel first uses it. Table entries no pixel uses therefore
      // neither enter the palette nor count towards the 256, and two values of one colour share a
      // number.
      if (n < 0 && (n = numbers.Of(band.Colour(row[x]))) < 0) return BandState::TooManyColours;
      out[x] = static_cast<uint8_t>(n);
    }
  }
  return BandState::Indexed;
}

BandState IndexTrueColourBand(const Band& band, int width, ColourNumbers& numbers,
                              uint8_t* indices) {
  for (int y = band.top; y < band.top + band.rows; ++y) {
    const BYTE* in = band.Row(y);
    uint8_t* out = indices + static_cast<size_t>(y) * width;
    for (int x = 0; x < width; ++x) {
      // Pixels are stored blue, green, red: bytes 0x10, 0x20, 0x30 become 0x302010.
      const uint32_t colour = uint32_t{in[3 * x + 2]} << 16 | in[3 * x + 1] << 8 | in[3 * x];
      const int n = numbers.Of(colour);
      if (n < 0) return BandState::TooManyColours;
      out[x] = static_cast<uint8_t>(n);
    }
  }
  return BandState::Indexed;
}

}  // namespace

BandState IndexedFromBands(std::span<const BYTE> metafile, const RECT& bounds,
                           std::vector<uint8_t>* palette, std::vector<uint8_t>* indices) {
  std::optional<std::vector<Band>> bands = FindBands(metafile, bounds);
  // On this return both output vectors keep what they held.
  if (!bands) return BandState::NotBands;
  const int width = bounds.right - bounds.left;
  indices->resize(static_cast<size_t>(width) * static_cast<size_t>(bounds.bottom));
  ColourNumbers numbers(palette);
  std::vector<uint8_t> row(static_cast<size_t>(width));
  for (const Band& band : *bands) {
    BandState state = band.bitCount == 24
                          ? IndexTrueColourBand(band, width, numbers, indices->data())
                          : IndexBand(band, width, numbers, row, indices->data());
    if (state != BandState::Indexed) {
      // A band can fail after earlier ones were written, so the partial result is dropped.
      indices->clear();
      palette->clear();
      return state;
    }
  }
  return BandState::Indexed;
}

bool RgbFromBands(std::span<const BYTE> metafile, const RECT& bounds, std::vector<uint8_t>* rgb) {
  std::optional<std::vector<Band>> bands = FindBands(metafile, bounds);
  if (!bands) return false;
  const int width = bounds.right - bounds.left;
  const size_t rowBytes = static_cast<size_t>(width) * 3;
  ResizeOnLargePages(rgb, rowBytes * static_cast<size_t>(bounds.bottom));
  std::vector<uint8_t> row(static_cast<size_t>(width));
  for (const Band& band : *bands) {
    for (int y = band.top; y < band.top + band.rows; ++y) {
      uint8_t* out = rgb->data() + static_cast<size_t>(y) * rowBytes;
      if (band.bitCount == 24) {
        // A 24-bit row has no table to check and needs only its byte order changed.
        BgrToRgb(band.Row(y), out, static_cast<size_t>(width));
        continue;
      }
      // A value without a colour shows up only here, after FindBands accepted the metafile, so
      // rows already written are dropped.
      if (!Values(band, y, width, row.data())) {
        rgb->clear();
        return false;
      }
      for (int x = 0; x < width; ++x) {
        const uint32_t colour = band.Colour(row[x]);
        out[3 * x] = static_cast<uint8_t>(colour >> 16);
        out[3 * x + 1] = static_cast<uint8_t>(colour >> 8);
        out[3 * x + 2] = static_cast<uint8_t>(colour);
      }
    }
  }
  return true;
}
