#include "pixels.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

constexpr uint32_t kMaxColours = 256;

// The pixel at `p` as 0xRRGGBB.
uint32_t PixelAt(const uint8_t* p) {
  return p[0] | p[1] << 8 | static_cast<uint32_t>(p[2]) << 16;
}

// The pixels at `p` and `p + 3` as 0xRRGGBB each, from a load of 8 bytes: for a
// pair with a third pixel after it in its row.
struct PixelPair {
  uint32_t first, second;
};
PixelPair PixelPairAt(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return {static_cast<uint32_t>(v) & 0xFFFFFF, static_cast<uint32_t>(v >> 24) & 0xFFFFFF};
}

// The distinct colours of a raster, up to one more than kMaxColours: a bit for
// every 24-bit colour. A colour seen before costs a load and a test; in a picture
// of few colours almost every pixel is one once the first rows are seen, so the
// branch is predicted even where the colour changes at every pixel (dithering).
// The bitmap is the thread's, kept from one picture to the next and cleared bit by
// bit after use, so a small picture touches only the pages of its own colours.
class ColourSet {
 public:
  ColourSet() {
    thread_local std::unique_ptr<uint64_t, decltype(&std::free)> bitmap(nullptr, std::free);
    if (!bitmap) bitmap.reset(static_cast<uint64_t*>(std::calloc(kWords, sizeof(uint64_t))));
    seen_ = bitmap.get();
  }
  ~ColourSet() {
    for (uint32_t i = 0; i < count_; ++i) seen_[colours_[i] >> 6] = 0;
  }
  ColourSet(const ColourSet&) = delete;
  ColourSet& operator=(const ColourSet&) = delete;

  bool valid() const { return seen_ != nullptr; }

  // False once the set holds more than kMaxColours colours.
  bool AddRow(const uint8_t* row, uint32_t width) {
    const uint8_t* end = row + 3 * size_t{width};
    const uint8_t* p = row;
    for (; end - p >= 9; p += 6) {
      PixelPair pair = PixelPairAt(p);
      if (!Add(pair.first) || !Add(pair.second)) return false;
    }
    for (; p < end; p += 3)
      if (!Add(PixelAt(p))) return false;
    return true;
  }

  std::vector<uint32_t> Sorted() const {
    std::vector<uint32_t> colours(colours_, colours_ + count_);
    std::sort(colours.begin(), colours.end());
    return colours;
  }

 private:
  bool Add(uint32_t c) {
    uint64_t& word = seen_[c >> 6];
    if (word >> (c & 63) & 1) [[likely]]
      return true;
    word |= uint64_t{1} << (c & 63);
    colours_[count_++] = c;
    return count_ <= kMaxColours;
  }

  static constexpr size_t kWords = (size_t{1} << 24) / 64;
  uint64_t* seen_ = nullptr;
  uint32_t colours_[kMaxColours + 1];
  uint32_t count_ = 0;
};

// False when the view has more than kMaxColours colours or no memory for counting.
bool CountColours(const PixelView& view, ColourSet* set) {
  if (!set->valid()) return false;
  for (uint32_t y = 0; y < view.height; ++y)
    if (!set->AddRow(view.Row(y), view.width)) return false;
  return true;
}

bool IsGrey(uint32_t c) {
  return (c & 0xFF) == (c >> 8 & 0xFF) && (c & 0xFF) == (c >> 16);
}

// The distance between grey levels at a depth of `bits`: 255, 85, 17 or 1.
uint32_t GreyStep(int bits) {
  return 255 / ((1u << bits) - 1);
}

int BitsForCount(size_t count) {
  for (int bits : {1, 2, 4})
    if (count <= (1u << bits)) return bits;
  return 8;
}

int GreyBits(const std::vector<uint32_t>& colours) {
  for (int bits : {1, 2, 4}) {
    uint32_t step = GreyStep(bits);
    if (std::all_of(colours.begin(), colours.end(),
                    [step](uint32_t c) { return (c & 0xFF) % step == 0; }))
      return bits;
  }
  return 8;
}

// Packs samples of `bits` bits (1, 2 or 4), most significant first.
template <typename Sample>
void PackBits(uint32_t width, int bits, uint8_t* out, Sample sample) {
  int perByte = 8 / bits;
  for (uint32_t x = 0; x < width; x += perByte) {
    uint32_t byte = 0;
    int n = static_cast<int>(std::min<uint32_t>(perByte, width - x));
    for (int i = 0; i < n; ++i) byte |= sample(x + i) << (8 - bits * (i + 1));
    *out++ = static_cast<uint8_t>(byte);
  }
}

}  // namespace

void BgrToRgb(const uint8_t* in, uint8_t* out, size_t pixels) {
  size_t i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    for (; i + 1 < pixels; ++i) {
      uint32_t v;
      std::memcpy(&v, in + 3 * i, 4);
      v = __builtin_bswap32(v) >> 8;
      std::memcpy(out + 3 * i, &v, 4);
    }
  }
  for (; i < pixels; ++i) {
    out[3 * i] = in[3 * i + 2];
    out[3 * i + 1] = in[3 * i + 1];
    out[3 * i + 2] = in[3 * i];
  }
}

SampleFormat ChooseSampleFormat(const PixelView& view) {
  SampleFormat format;
  ColourSet set;
  if (!CountColours(view, &set)) return format;
  std::vector<uint32_t> colours = set.Sorted();
  int paletteBits = BitsForCount(colours.size());
  if (std::all_of(colours.begin(), colours.end(), IsGrey)) {
    int greyBits = GreyBits(colours);
    if (greyBits <= paletteBits) {
      format.kind = SampleKind::Grey;
      format.bits = greyBits;
      return format;
    }
  }
  format.kind = SampleKind::Palette;
  format.bits = paletteBits;
  format.palette = std::move(colours);
  return format;
}

RowPacker::RowPacker(const PixelView& view, const SampleFormat& format, bool invert)
    : view_(view), format_(format), invert_(invert && format.bilevel()) {
  if (format.kind != SampleKind::Palette) return;
  // A multiplier that sends every palette colour to a slot of its own, so a lookup
  // is a multiply, a shift and a load. 256 colours in 65536 slots: about every
  // second multiplier does; when none of the tries does, lookups search the palette.
  std::vector<bool> taken(kIndexSlots);
  uint32_t multiplier = 0x9E3779B1u;
  for (int tries = 0; tries < 64 && keys_.empty(); ++tries, multiplier += 0x6A09E668u) {
    std::fill(taken.begin(), taken.end(), false);
    bool distinct = true;
    for (uint32_t c : format.palette) {
      uint32_t slot = (c * multiplier) >> (32 - kIndexBits);
      distinct = distinct && !taken[slot];
      taken[slot] = true;
    }
    if (!distinct) continue;
    multiplier_ = multiplier;
    keys_.assign(kIndexSlots, 0);
    for (size_t index = 0; index < format.palette.size(); ++index)
      keys_[(format.palette[index] * multiplier) >> (32 - kIndexBits)] =
          static_cast<uint8_t>(index);
  }
}

uint8_t RowPacker::IndexOf(uint32_t colour) const {
  if (!keys_.empty()) return keys_[(colour * multiplier_) >> (32 - kIndexBits)];
  const std::vector<uint32_t>& palette = format_.palette;
  auto found = std::lower_bound(palette.begin(), palette.end(), colour);
  return static_cast<uint8_t>(found == palette.end() ? 0 : found - palette.begin());
}

void RowPacker::Pack(uint32_t y, uint8_t* out) const {
  const uint8_t* row = view_.Row(y);
  uint32_t width = view_.width;
  int bits = format_.bits;
  switch (format_.kind) {
    case SampleKind::Truecolour:
      BgrToRgb(row, out, width);
      return;
    case SampleKind::Grey:
      if (bits == 8) {
        for (uint32_t x = 0; x < width; ++x) out[x] = row[3 * x];
        return;
      }
      PackBits(width, bits, out,
               [row, step = GreyStep(bits)](uint32_t x) { return row[3 * x] / step; });
      break;
    case SampleKind::Palette:
      if (bits == 8 && !keys_.empty()) {
        const uint8_t* keys = keys_.data();
        auto slot = [m = multiplier_](uint32_t c) { return (c * m) >> (32 - kIndexBits); };
        uint32_t x = 0;
        for (; x + 3 <= width; x += 2) {
          PixelPair pair = PixelPairAt(row + 3 * x);
          out[x] = keys[slot(pair.first)];
          out[x + 1] = keys[slot(pair.second)];
        }
        for (; x < width; ++x) out[x] = keys[slot(PixelAt(row + 3 * x))];
        return;
      }
      if (bits == 8) {
        for (uint32_t x = 0; x < width; ++x) out[x] = IndexOf(PixelAt(row + 3 * x));
        return;
      }
      PackBits(width, bits, out, [this, row](uint32_t x) { return IndexOf(PixelAt(row + 3 * x)); });
      break;
  }
  if (invert_) {
    size_t bytes = format_.RowBytes(width);
    for (size_t i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(~out[i]);
    if (uint32_t tail = width % 8) out[bytes - 1] &= static_cast<uint8_t>(0xFF00 >> tail);
  }
}
