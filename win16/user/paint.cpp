// USER's own raster painting on window surfaces: rectangles, frames, text in a fixed
// 6 by 13 cell (the base units of the dialog font) and icons.
#include <algorithm>
#include <cstring>

#include "display/display.h"
#include "user/user.h"

namespace win16::user {
namespace {

// Paints fills, frames, text and icons on a window surface, either at once or as operations queued
// in the surface's pending list. PaintSelf takes a window's update region and gives the painter a
// view, deferred unless a window device context is out. FillView, DrawTextView and DrawIconView
// clip in surface coordinates, then draw or hand the operation to Defer. FinishPaint replays the
// queue in its order for one region, so it has to run before other code reads or draws on those
// pixels.
constexpr int kCellWidth = 6;
constexpr int kCellHeight = 13;
// A glyph fills rows 3 to 9 of its cell; row 10 stays blank, so the underline in row 11 does not
// touch it.
constexpr int kGlyphTop = 3;
constexpr int kUnderlineRow = 11;
// Operations kept on one surface before they are done anyway: repaints of a window
// cover its earlier ones, so only many windows on one surface come near it.
constexpr size_t kMaxPendingPaint = 256;
// Room made at the first: a dialog of a dozen controls paints about that many.
constexpr size_t kFirstPendingPaint = 32;

// 5 by 7 glyphs for 0x20 to 0x7E, a row a byte, bit 4 the leftmost column.
constexpr BYTE kGlyphs[95][7] = {
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, {0x04, 0x04, 0x04, 0x04, 0x04, 0x00, 0x04},
    {0x0A, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00}, {0x0A, 0x0A, 0x1F, 0x0A, 0x1F, 0x0A, 0x0A},
    {0x04, 0x0F, 0x14, 0x0E, 0x05, 0x1E, 0x04}, {0x18, 0x19, 0x02, 0x04, 0x08, 0x13, 0x03},
    {0x0C, 0x12, 0x14, 0x08, 0x15, 0x12, 0x0D}, {0x04, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00},
    {0x02, 0x04, 0x08, 0x08, 0x08, 0x04, 0x02}, {0x08, 0x04, 0x02, 0x02, 0x02, 0x04, 0x08},
    {0x00, 0x04, 0x15, 0x0E, 0x15, 0x04, 0x00}, {0x00, 0x04, 0x04, 0x1F, 0x04, 0x04, 0x00},
    {0x00, 0x00, 0x00, 0x00, 0x0C, 0x04, 0x08}, {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00},
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}, {0x00, 0x01, 0x02, 0x04, 0x08, 0x10, 0x00},
    {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}, {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E},
    {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}, {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E},
    {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}, {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E},
    {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}, {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08},
    {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}, {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C},
    {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}, {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x04, 0x08},
    {0x02, 0x04, 0x08, 0x10, 0x08, 0x04, 0x02}, {0x00, 0x00, 0x1F, 0x00, 0x1F, 0x00, 0x00},
    {0x08, 0x04, 0x02, 0x01, 0x02, 0x04, 0x08}, {0x0E, 0x11, 0x01, 0x02, 0x04, 0x00, 0x04},
    {0x0E, 0x11, 0x01, 0x0D, 0x15, 0x15, 0x0E}, {0x0E, 0x11, 0x11, 0x11, 0x1F, 0x11, 0x11},
    {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}, {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E},
    {0x1C, 0x12, 0x11, 0x11, 0x11, 0x12, 0x1C}, {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F},
    {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}, {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F},
    {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}, {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E},
    {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C}, {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11},
    {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}, {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11},
    {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11}, {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E},
    {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}, {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D},
    {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}, {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E},
    {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}, {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E},
    {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}, {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A},
    {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}, {0x11, 0x11, 0x11, 0x0A, 0x04, 0x04, 0x04},
    {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}, {0x0E, 0x08, 0x08, 0x08, 0x08, 0x08, 0x0E},
    {0x00, 0x10, 0x08, 0x04, 0x02, 0x01, 0x00}, {0x0E, 0x02, 0x02, 0x02, 0x02, 0x02, 0x0E},
    {0x04, 0x0A, 0x11, 0x00, 0x00, 0x00, 0x00}, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1F},
    {0x08, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00}, {0x00, 0x00, 0x0E, 0x01, 0x0F, 0x11, 0x0F},
    {0x10, 0x10, 0x16, 0x19, 0x11, 0x11, 0x1E}, {0x00, 0x00, 0x0E, 0x10, 0x10, 0x11, 0x0E},
    {0x01, 0x01, 0x0D, 0x13, 0x11, 0x11, 0x0F}, {0x00, 0x00, 0x0E, 0x11, 0x1F, 0x10, 0x0E},
    {0x06, 0x09, 0x08, 0x1C, 0x08, 0x08, 0x08}, {0x00, 0x0F, 0x11, 0x11, 0x0F, 0x01, 0x0E},
    {0x10, 0x10, 0x16, 0x19, 0x11, 0x11, 0x11}, {0x04, 0x00, 0x0C, 0x04, 0x04, 0x04, 0x0E},
    {0x02, 0x00, 0x06, 0x02, 0x02, 0x12, 0x0C}, {0x10, 0x10, 0x12, 0x14, 0x18, 0x14, 0x12},
    {0x0C, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}, {0x00, 0x00, 0x1A, 0x15, 0x15, 0x11, 0x11},
    {0x00, 0x00, 0x16, 0x19, 0x11, 0x11, 0x11}, {0x00, 0x00, 0x0E, 0x11, 0x11, 0x11, 0x0E},
    {0x00, 0x00, 0x1E, 0x11, 0x1E, 0x10, 0x10}, {0x00, 0x00, 0x0D, 0x13, 0x0F, 0x01, 0x01},
    {0x00, 0x00, 0x16, 0x19, 0x10, 0x10, 0x10}, {0x00, 0x00, 0x0E, 0x10, 0x0E, 0x01, 0x1E},
    {0x08, 0x08, 0x1C, 0x08, 0x08, 0x09, 0x06}, {0x00, 0x00, 0x11, 0x11, 0x11, 0x13, 0x0D},
    {0x00, 0x00, 0x11, 0x11, 0x11, 0x0A, 0x04}, {0x00, 0x00, 0x11, 0x11, 0x15, 0x15, 0x0A},
    {0x00, 0x00, 0x11, 0x0A, 0x04, 0x0A, 0x11}, {0x00, 0x00, 0x11, 0x11, 0x0F, 0x01, 0x0E},
    {0x00, 0x00, 0x1F, 0x02, 0x04, 0x08, 0x1F}, {0x02, 0x04, 0x04, 0x08, 0x04, 0x04, 0x02},
    {0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}, {0x08, 0x04, 0x04, 0x02, 0x04, 0x04, 0x08},
    {0x00, 0x00, 0x08, 0x15, 0x02, 0x00, 0x00},
};
// Characters beyond ASCII show as a box.
constexpr BYTE kUnknownGlyph[7] = {0x1F, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1F};

// Takes view coordinates; the clip is in surface coordinates, with right and bottom exclusive.
// Only the clip is tested, so it must lie within the surface, or the write lands outside the
// pixels.
void PutPixel(const SurfaceView& view, int x, int y, COLORREF color) {
  x += view.originX;
  y += view.originY;
  if (x < view.clip.left || x >= view.clip.right || y < view.clip.top || y >= view.clip.bottom)
    return;
  // Three bytes a pixel, stored blue, green, red.
  BYTE* p = view.surface->pixels.data() + static_cast<size_t>(y) * view.surface->stride + x * 3;
  p[0] = GetBValue(color);
  p[1] = GetGValue(color);
  p[2] = GetRValue(color);
}

// The range test keeps the index within the 95 glyphs: 0x7E gives 94. Control characters, line
// breaks included, also get the box.
const BYTE* GlyphOf(BYTE c) {
  return c >= 0x20 && c <= 0x7E ? kGlyphs[c - 0x20] : kUnknownGlyph;
}

// Sets only the glyph's own pixels, so the background must have been filled before. The sixth
// column stays empty and separates the characters.
void DrawGlyph(const SurfaceView& view, int x, int y, BYTE c, bool underline, COLORREF color) {
  const BYTE* rows = GlyphOf(c);
  for (int row = 0; row < 7; ++row)
    for (int col = 0; col < 5; ++col)
      if (rows[row] & (0x10 >> col)) PutPixel(view, x + col, y + kGlyphTop + row, color);
  if (underline)
    for (int col = 0; col < 5; ++col) PutPixel(view, x + col, y + kUnderlineRow, color);
}

// The characters shown, '&' taken as the mark of the next one ("&&" is one '&').
struct ShownText {
  std::string chars;
  int mnemonic = -1;  // index into chars
};

// "Save &As" gives "Save As" with mnemonic 5; "A&&B" gives "A&B" with none. Only the first mark
// sets the mnemonic; later ones are dropped without an underline.
ShownText Shown(const std::string& text) {
  ShownText shown;
  for (size_t i = 0; i < text.size(); ++i) {
    // An '&' at the very end has nothing to mark and is shown as itself.
    if (text[i] == '&' && i + 1 < text.size()) {
      ++i;
      if (text[i] != '&' && shown.mnemonic < 0)
        shown.mnemonic = static_cast<int>(shown.chars.size());
    }
    shown.chars.push_back(text[i]);
  }
  return shown;
}

// Offsets and strides are in bytes, the offsets counted from the start of the image. They can be
// relied on only after IconLayout has returned true.
struct DibInfo {
  int width = 0, height = 0, bits = 0, colors = 0;
  size_t colorTable = 0, xorBits = 0, andBits = 0, xorStride = 0, andStride = 0;
};

// Little-endian; the caller makes sure that four bytes are there. The top byte is widened first,
// as shifting it as an int could reach the sign bit.
DWORD ReadDword(std::span<const BYTE> b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<DWORD>(b[at + 3]) << 24);
}

// The layout of an RT_ICON image, checked against its size; false when it does not fit.
bool IconLayout(std::span<const BYTE> image, DibInfo* d) {
  // Covers the fixed offsets read below, the last of which ends at byte 36.
  if (image.size() < sizeof(BITMAPINFOHEADER)) return false;
  DWORD headerSize = ReadDword(image, 0);
  d->width = static_cast<LONG>(ReadDword(image, 4));
  // The stored height counts the colour rows and the mask rows together: 64 means an icon 32 high.
  d->height = static_cast<LONG>(ReadDword(image, 8)) / 2;
  d->bits = image[14] | (image[15] << 8);
  if (d->bits != 1 && d->bits != 4 && d->bits != 8) return false;
  if (d->width <= 0 || d->height <= 0 || d->width > 256 || d->height > 256) return false;
  if (headerSize < sizeof(BITMAPINFOHEADER) || headerSize > image.size()) return false;
  DWORD used = ReadDword(image, 32);
  // Zero means a full table, 16 entries for 4 bits. A larger count than the depth can index is cut
  // to that.
  d->colors = used ? static_cast<int>(std::min<DWORD>(used, 1u << d->bits)) : 1 << d->bits;
  d->colorTable = headerSize;
  // Rows are padded to 4 bytes. For 32 by 32 at 4 bits with a 40-byte header: strides 16 and 4,
  // colours at 40, pixels at 104, mask at 616, end at 744.
  d->xorStride = ((static_cast<size_t>(d->width) * d->bits + 31) / 32) * 4;
  d->andStride = ((static_cast<size_t>(d->width) + 31) / 32) * 4;
  d->xorBits = d->colorTable + static_cast<size_t>(d->colors) * 4;
  d->andBits = d->xorBits + d->xorStride * d->height;
  return d->andBits + d->andStride * d->height <= image.size();
}

// Rows count in stored order, the bottom one first. The leftmost pixel sits in a byte's high bits:
// at 4 bits, x = 5 starts at bit 20, so it is the low half of byte 2.
int PixelIndex(std::span<const BYTE> image, const DibInfo& d, int x, int row) {
  const BYTE* line = image.data() + d.xorBits + d.xorStride * row;
  size_t bit = static_cast<size_t>(x) * d.bits;
  BYTE byte = line[bit / 8];
  return (byte >> (8 - d.bits - bit % 8)) & ((1 << d.bits) - 1);
}

// One line only, without wrapping. The text still holds its '&' marks; positions count the shown
// characters, 6 pixels each.
void DrawTextAt(const SurfaceView& view, int x, int y, const std::string& text, COLORREF color) {
  ShownText shown = Shown(text);
  for (size_t i = 0; i < shown.chars.size(); ++i)
    DrawGlyph(view, x + static_cast<int>(i) * kCellWidth, y, static_cast<BYTE>(shown.chars[i]),
              static_cast<int>(i) == shown.mnemonic, color);
}

// Window device contexts given out and not yet given back (a handle may be twice).
std::vector<HDC>& OpenWindowDCs() {
  // Shared by all windows: PaintSelf only asks whether it is empty, so one open context stops
  // deferring on every surface.
  static std::vector<HDC> open;
  return open;
}

// Does `op` on the pixels of `clip` (inside its own clip).
void Replay(Surface& surface, const PendingPaint& op, const RECT& clip) {
  // The view leaves out the deferred flag, so DrawIconView draws here. Were it to queue again, it
  // would change the pending list while FinishPaint walks it.
  SurfaceView view{&surface, op.originX, op.originY, clip};
  switch (op.kind) {
    case PendingPaint::Kind::Fill:
      FillSurface(surface, clip.left, clip.top, clip.right, clip.bottom, op.color);
      return;
    case PendingPaint::Kind::Text:
      DrawTextAt(view, op.x, op.y, op.text, op.color);
      return;
    case PendingPaint::Kind::Icon:
      DrawIconView(view, op.x, op.y, op.icon);
      return;
  }
}

bool Inside(const RECT& inner, const RECT& outer) {
  return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
         inner.bottom <= outer.bottom;
}

// Adds an operation to a surface's pending painting. A fill covers what it paints
// over, which is then left out; past kMaxPendingPaint operations all are done.
void Defer(Surface& surface, PendingPaint op) {
  // Repainting a control that fills its background and then writes text leaves two operations, not
  // four: the second fill drops the first fill and the text inside it. Operations covered only in
  // part stay, in their order.
  std::vector<PendingPaint>& pending = surface.pending;
  if (op.kind == PendingPaint::Kind::Fill)
    std::erase_if(pending, [&](const PendingPaint& earlier) { return Inside(earlier.clip, op.clip); });
  // Done before the new operation is added, so the older ones still land beneath it. The reference
  // stays valid, since FinishPaint assigns to the same vector.
  if (pending.size() >= kMaxPendingPaint) FinishAllPaint(surface);
  if (pending.capacity() == 0) pending.reserve(kFirstPendingPaint);
  pending.push_back(std::move(op));
}

}  // namespace

// The painter gets the whole client rectangle; the view's clip confines it to the part that needs
// painting. Without an update region nothing is called.
void PaintSelf(HWND window, SelfPainter paint) {
  SurfaceView view;
  RECT paintRect;
  bool erase;
  if (!TakeUpdateRegion(window, &view, &paintRect, &erase)) return;
  RECT client;
  GetClientRect(window, &client);
  // While a device context of a window is out, its drawing and USER's must land in
  // the order they are made.
  if (!OpenWindowDCs().empty())
    FinishPaint(*view.surface, view.clip);
  else
    view.deferred = true;
  paint(window, view, client);
  // Told even when the painting is only queued, so the pixels may not be there yet.
  display::Current().WindowPainted(TopLevelOf(window));
}

// Each operation is replayed where it meets the region, and what lies outside stays queued at its
// place in the order. One operation can leave up to four, so the list may pass kMaxPendingPaint
// until the next Defer.
void FinishPaint(Surface& surface, const RECT& region) {
  if (surface.pending.empty() || Empty(region)) return;
  std::vector<PendingPaint> kept;
  kept.reserve(surface.pending.size());
  for (PendingPaint& op : surface.pending) {
    RECT inside = Intersect(op.clip, region);
    if (Empty(inside)) {
      kept.push_back(std::move(op));
      continue;
    }
    Replay(surface, op, inside);
    const RECT& c = op.clip;
    // The rest of the clip as strips above, below, left and right that do not overlap. Clip
    // (0,0,100,50) less (20,10,60,30) leaves (0,0,100,10), (0,30,100,50), (0,10,20,30) and
    // (60,10,100,30).
    const RECT pieces[] = {
        {c.left, c.top, c.right, inside.top},
        {c.left, inside.bottom, c.right, c.bottom},
        {c.left, inside.top, inside.left, inside.bottom},
        {inside.right, inside.top, c.right, inside.bottom},
    };
    for (const RECT& piece : pieces) {
      if (Empty(piece)) continue;
      // A copy, as several pieces may need the operation. Only the clip changes; origin and
      // position stay, so a later replay draws the matching part of the text or icon.
      kept.push_back(op);
      kept.back().clip = piece;
    }
  }
  surface.pending = std::move(kept);
}

// RECT holds SHORTs, so this covers surfaces up to 32767 pixels each way.
void FinishAllPaint(Surface& surface) {
  FinishPaint(surface, RECT{0, 0, static_cast<SHORT>(surface.width),
                            static_cast<SHORT>(surface.height)});
}

void WindowDCOpened(HDC dc) {
  OpenWindowDCs().push_back(dc);
}

// Takes out one entry, so a handle listed twice still counts as open after one release. A handle
// not listed, such as a screen context from GetDC(0), changes nothing.
void WindowDCClosed(HDC dc) {
  std::vector<HDC>& open = OpenWindowDCs();
  auto it = std::find(open.begin(), open.end(), dc);
  if (it != open.end()) open.erase(it);
}

// For a fill the clipped rectangle is the whole operation, so origin and position are queued as
// zeros.
void FillView(const SurfaceView& view, const RECT& r, COLORREF color) {
  RECT s = Intersect(Offset(r, view.originX, view.originY), view.clip);
  if (Empty(s)) return;
  if (view.deferred)
    Defer(*view.surface, PendingPaint{s, PendingPaint::Kind::Fill, color, 0, 0, 0, 0, 0, {}});
  else
    FillSurface(*view.surface, s.left, s.top, s.right, s.bottom, color);
}

// Draws one-pixel rings inwards, each of four fills, and stops once the rectangle is used up. A 10
// by 10 frame of thickness 2 draws (0,0,10,10) and then (1,1,9,9).
void FrameView(const SurfaceView& view, const RECT& r, COLORREF color, int thickness) {
  for (int i = 0; i < thickness; ++i) {
    RECT f{static_cast<SHORT>(r.left + i), static_cast<SHORT>(r.top + i),
           static_cast<SHORT>(r.right - i), static_cast<SHORT>(r.bottom - i)};
    if (Empty(f)) return;
    FillView(view, RECT{f.left, f.top, f.right, static_cast<SHORT>(f.top + 1)}, color);
    FillView(view, RECT{f.left, static_cast<SHORT>(f.bottom - 1), f.right, f.bottom}, color);
    FillView(view, RECT{f.left, f.top, static_cast<SHORT>(f.left + 1), f.bottom}, color);
    FillView(view, RECT{static_cast<SHORT>(f.right - 1), f.top, f.right, f.bottom}, color);
  }
}

// Marks take no room: "&OK" is 12 pixels wide, "A&&B" 18.
int TextWidth(const std::string& text) {
  return static_cast<int>(Shown(text).chars.size()) * kCellWidth;
}

void DrawTextView(const SurfaceView& view, const RECT& r, const std::string& text, COLORREF color,
                  UINT align) {
  int width = TextWidth(text);
  // "OK" in a rectangle 100 wide starts 44 in. Text wider than the rectangle starts left of it
  // when centred and is cut at both ends.
  int x = (align & kAlignCentre) ? r.left + (Width(r) - width) / 2 : r.left;
  int y = (align & kAlignVCentre) ? r.top + (Height(r) - kCellHeight) / 2 : r.top;
  SurfaceView clipped = view;
  // The clip moves to surface coordinates, while x and y stay in the view's; the origin is added
  // to them when the pixels are set.
  clipped.clip = Intersect(view.clip, Offset(r, view.originX, view.originY));
  if (Empty(clipped.clip)) return;
  if (view.deferred) {
    Defer(*view.surface, PendingPaint{clipped.clip, PendingPaint::Kind::Text, color, view.originX,
                                      view.originY, x, y, 0, text});
    return;
  }
  DrawTextAt(clipped, x, y, text, color);
}

// System icons have no picture, so IconLayout refuses their empty image and nothing is drawn.
void DrawIconView(const SurfaceView& view, int x, int y, HICON icon) {
  const Icon* found = FindIcon(icon);
  DibInfo d;
  if (!found || !IconLayout(found->image, &d)) return;
  if (view.deferred) {
    RECT area{static_cast<SHORT>(x), static_cast<SHORT>(y), static_cast<SHORT>(x + d.width),
              static_cast<SHORT>(y + d.height)};
    RECT clip = Intersect(view.clip, Offset(area, view.originX, view.originY));
    if (Empty(clip)) return;
    // Queued by handle and looked up again at replay, which is why ReleaseModuleIcons finishes all
    // pending painting before it removes icons.
    Defer(*view.surface, PendingPaint{clip, PendingPaint::Kind::Icon, 0, view.originX, view.originY,
                                      x, y, icon, {}});
    return;
  }
  std::span<const BYTE> image = found->image;
  for (int row = 0; row < d.height; ++row) {
    const BYTE* mask = image.data() + d.andBits + d.andStride * row;
    // Stored row 0 is the lowest on screen.
    int py = y + d.height - 1 - row;
    for (int px = 0; px < d.width; ++px) {
      // A set mask bit leaves the pixel behind untouched, whatever its colour index.
      if (mask[px / 8] & (0x80 >> (px % 8))) continue;
      int index = PixelIndex(image, d, px, row);
      // A table may be shorter than the depth allows: with 10 colours at 4 bits, index 12 would
      // read past its end.
      if (index >= d.colors) continue;
      const BYTE* rgb = image.data() + d.colorTable + index * 4;
      PutPixel(view, x + px, py, RGB(rgb[2], rgb[1], rgb[0]));
    }
  }
}

}  // namespace win16::user
