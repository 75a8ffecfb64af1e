// Colours: the static colours of palette devices, palette indices, nearest colours.
#include "gdi.h"

namespace win16::gdi {

// GetNearestColor picks from these on screens of 8 to 15 bits. The order matters only for ties,
// where Nearest keeps the earlier entry.
const std::array<COLORREF, 20> kStaticColors = {
    RGB(0, 0, 0),       RGB(128, 0, 0),     RGB(0, 128, 0),     RGB(128, 128, 0),
    RGB(0, 0, 128),     RGB(128, 0, 128),   RGB(0, 128, 128),   RGB(192, 192, 192),
    RGB(192, 220, 192), RGB(166, 202, 240), RGB(255, 251, 240), RGB(160, 160, 164),
    RGB(128, 128, 128), RGB(255, 0, 0),     RGB(0, 255, 0),     RGB(255, 255, 0),
    RGB(0, 0, 255),     RGB(255, 0, 255),   RGB(0, 255, 255),   RGB(255, 255, 255)};

namespace {

// The 16 colours of a 4-bit display: the static colours without the four that
// only palette devices reserve.
constexpr std::array<COLORREF, 16> kVgaColors = {
    RGB(0, 0, 0),       RGB(128, 0, 0),   RGB(0, 128, 0),   RGB(128, 128, 0),
    RGB(0, 0, 128),     RGB(128, 0, 128), RGB(0, 128, 128), RGB(192, 192, 192),
    RGB(128, 128, 128), RGB(255, 0, 0),   RGB(0, 255, 0),   RGB(255, 255, 0),
    RGB(0, 0, 255),     RGB(255, 0, 255), RGB(0, 255, 255), RGB(255, 255, 255)};

constexpr std::array<COLORREF, 2> kMonoColors = {RGB(0, 0, 0), RGB(255, 255, 255)};

// The squared distance is enough for comparing. Its largest value, 3 * 255 * 255 = 195075, fits a
// long.
long Distance(COLORREF a, COLORREF b) {
  long r = GetRValue(a) - GetRValue(b);
  long g = GetGValue(a) - GetGValue(b);
  long bl = GetBValue(a) - GetBValue(b);
  return r * r + g * g + bl * bl;
}

// `colors` must not be empty. On a monochrome screen RGB(128, 128, 128) becomes white: 3 * 127 *
// 127 is less than 3 * 128 * 128.
COLORREF Nearest(std::span<const COLORREF> colors, COLORREF color) {
  COLORREF best = colors[0];
  for (COLORREF c : colors)
    if (Distance(c, color) < Distance(best, color)) best = c;
  return best;
}

}  // namespace

// Falls back to the stock palette when the handle in the state yields no palette.
const Palette& SelectedPalette(const DcState& state) {
  const Palette* palette = Get<Palette>(state.palette);
  return palette ? *palette : *Get<Palette>(StockObject(DEFAULT_PALETTE));
}

COLORREF ResolveColor(const DcState& state, COLORREF color) {
  // A high byte of 1 marks a palette index, held in the low word; an index past the palette's end
  // gives black. Other values just lose their high byte.
  if ((color >> 24) == 1) {
    const Palette& palette = SelectedPalette(state);
    WORD index = LOWORD(color);
    if (index >= palette.entries.size()) return RGB(0, 0, 0);
    const PALETTEENTRY& e = palette.entries[index];
    return RGB(e.peRed, e.peGreen, e.peBlue);
  }
  return color & 0x00FFFFFF;
}

}  // namespace win16::gdi

using namespace win16::gdi;

COLORREF GetNearestColor(HDC handle, COLORREF color) {
  DeviceContext* dc = GetDeviceContext(handle);
  if (!dc) return CLR_INVALID;
  COLORREF rgb = ResolveColor(dc->state, color);
  // Memory contexts have 24 bits and return the resolved colour unchanged; the other kinds follow
  // the screen's depth.
  int bits = dc->kind == DcKind::Memory ? 24 : win16::ScreenBitsPixel() * win16::ScreenPlanes();
  if (bits >= 16) return rgb;
  if (bits >= 8) return Nearest(kStaticColors, rgb);
  if (bits >= 4) return Nearest(kVgaColors, rgb);
  return Nearest(kMonoColors, rgb);
}
