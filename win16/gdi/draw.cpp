// Raster drawing: rectangles, raster operations with a solid pattern, lines and
// pixels, with exclusive right and bottom edges, clipped to the context's surface.
// On a recording context each call is recorded instead.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "gdi.h"
#include "metafile.h"

namespace win16::gdi {
namespace {

// Builds the result from the eight combinations of pattern (weight 4), source (2) and destination
// (1): bit k of the index says whether result bits become 1 where the inputs form combination k.
// Index 0x5A has bits 1, 3, 4 and 6 set, the combinations in which pattern and destination differ,
// so it yields p ^ d whatever the source is.
BYTE Ternary(BYTE index, BYTE p, BYTE s, BYTE d) {
  BYTE result = 0;
  for (int k = 0; k < 8; ++k) {
    if (!((index >> k) & 1)) continue;
    // The complements are taken as int and set the high bits too; the cast drops them. Each bit
    // position matches exactly one k, so the order of the ORs does not matter.
    result |= static_cast<BYTE>((k & 4 ? p : ~p) & (k & 2 ? s : ~s) & (k & 1 ? d : ~d));
  }
  return result;
}

// A bitwise operation on source and destination, 8 bytes at a time.
template <typename Op>
void EachByte(const BYTE* source, BYTE* destination, size_t bytes, Op op) {
  size_t i = 0;
  for (; i + 8 <= bytes; i += 8) {
    // Loaded through memcpy because a row may start at any multiple of 3 bytes, so neither pointer
    // need be aligned. Both words are read before the store, which lets source and destination be
    // the same row.
    uint64_t s, d;
    std::memcpy(&s, source + i, 8);
    std::memcpy(&d, destination + i, 8);
    d = op(s, d);
    std::memcpy(destination + i, &d, 8);
  }
  // The last 0 to 7 bytes. The operand is widened to 64 bits, so an inverting op also sets the
  // upper bits, and the cast cuts them off.
  for (; i < bytes; ++i)
    destination[i] = static_cast<BYTE>(op(uint64_t{source[i]}, uint64_t{destination[i]}));
}

// The pattern holds blue, green, red, the order of the surface, and the length counts pixels, not
// bytes. With `invert` the pattern is XORed in, so a second identical call restores the row.
void FillPattern(const BYTE pattern[3], BYTE* destination, size_t pixels, bool invert) {
  if (!invert) {
    FillPixels(destination, pixels, pattern);
    return;
  }
  for (size_t i = 0; i < pixels; ++i, destination += 3)
    for (int c = 0; c < 3; ++c) destination[c] ^= pattern[c];
}

// One row of pixels of one colour, clipped to the surface.
void FillSpan(DeviceContext& dc, int left, int right, int row, const BYTE color[3]) {
  // The span arrives in device coordinates without the view's origin; ToSurface adds the origin
  // and clips, so callers may pass spans that reach far outside.
  DeviceRect r = ToSurface(dc, {left, row, right, row + 1});
  if (r.Empty()) return;
  dc.pixelsTouched += r.Area();
  FillPattern(color, PixelAt(*dc.view.surface, r.left, r.top), r.right - r.left, false);
}

// The points a line passes, its end left out: point i lies i steps along the major
// axis and round(i * minor / major) along the minor one, halves rounded up.
struct LinePath {
  // sx and sy are the directions, dx and dy the absolute distances. These are 64 bits wide because
  // the difference of two ints can overflow an int. Where an axis does not move its sign is -1,
  // which has no effect as the offset stays 0.
  int x0, y0, sx, sy;
  int64_t dx, dy, steps;
  bool xMajor;

  LinePath(int ax, int ay, int bx, int by)
      : x0(ax),
        y0(ay),
        sx(ax < bx ? 1 : -1),
        sy(ay < by ? 1 : -1),
        dx(std::abs(int64_t{bx} - ax)),
        dy(std::abs(int64_t{by} - ay)),
        steps(std::max(dx, dy)),
        xMajor(dx >= dy) {}

  // Integer form of the rounding; `major` must not be 0. For a line from (0,0) to (5,2), (4 * i +
  // 5) / 10 gives the rows 0, 0, 1, 1, 2 for i = 0 to 4. The direction is applied afterwards, so
  // halves round away from the start point either way.
  int64_t Minor(int64_t i, int64_t major, int64_t minor) const {
    return (2 * minor * i + major) / (2 * major);
  }
  // X and Y never turn back as i grows, which is what makes the binary searches of FirstPoint
  // valid.
  int X(int64_t i) const { return static_cast<int>(x0 + sx * (xMajor ? i : Minor(i, dy, dx))); }
  int Y(int64_t i) const { return static_cast<int>(y0 + sy * (xMajor ? Minor(i, dx, dy) : i)); }
};

// The first point in [from, to) for which `past` holds, `past` being false and
// then true along the path; `to` when it never holds. Sought in steps that double
// from `from`, then by halving the last one: cheap when it lies near `from`.
template <typename F>
int64_t FirstPoint(int64_t from, int64_t to, F&& past) {
  int64_t low = from, high = to;
  for (int64_t step = 1; low < high; step *= 2) {
    int64_t probe = low + std::min(step, high - low) - 1;
    if (past(probe)) {
      high = probe;
      break;
    }
    low = probe + 1;
  }
  while (low < high) {
    int64_t mid = low + (high - low) / 2;
    if (past(mid))
      high = mid;
    else
      low = mid + 1;
  }
  return low;
}

// A pen one pixel wide draws the points [from, to) of the path, one pixel each,
// walked without a division a point: the minor axis's offset of point i,
// (2 minor i + major) / (2 major), is kept as its quotient and remainder.
void DrawThinLine(DeviceContext& dc, const LinePath& path, int64_t from, int64_t to,
                  const BYTE color[3]) {
  if (from >= to) return;
  const int64_t major = path.steps, minor = path.xMajor ? path.dy : path.dx;
  int64_t offset = (2 * minor * from + major) / (2 * major);
  int64_t rest = (2 * minor * from + major) % (2 * major);
  const DeviceRect clip = ClipRect(dc);
  const int64_t ox = int64_t{path.x0} + dc.view.originX, oy = int64_t{path.y0} + dc.view.originY;
  Surface& surface = *dc.view.surface;
  for (int64_t i = from; i < to; ++i) {
    int64_t x = ox + path.sx * (path.xMajor ? i : offset);
    int64_t y = oy + path.sy * (path.xMajor ? offset : i);
    if (x >= clip.left && x < clip.right && y >= clip.top && y < clip.bottom) {
      FillPattern(color, PixelAt(surface, static_cast<int>(x), static_cast<int>(y)), 1, false);
      ++dc.pixelsTouched;
    }
    rest += 2 * minor;
    if (rest >= 2 * major) rest -= 2 * major, ++offset;
  }
}

// A pen of width w covers a square of side w around each point of the path. Drawn
// a row at a time: the points whose squares cover a row follow each other, and
// their squares overlap, so the row is one span. Each visible pixel is written at
// most once, however wide the pen and however long the line.
void DrawLine(DeviceContext& dc, int x0, int y0, int x1, int y1, const Pen& pen) {
  LinePath path(x0, y0, x1, y1);
  if (path.steps == 0) return;
  COLORREF rgb = ResolveColor(dc.state, pen.color);
  const BYTE color[3] = {GetBValue(rgb), GetGValue(rgb), GetRValue(rgb)};
  int width = std::max(1, std::abs(ScaleX(dc.state, pen.width)));
  int half = width / 2;
  DeviceRect clip = ClipRect(dc);
  // Only the points whose squares reach into the clip's columns can draw, and along
  // the path they follow each other: rows are visited for those points alone, so a
  // line that passes beside the surface costs nothing however many rows it spans.
  int left = clip.left - dc.view.originX + half - width,
      right = clip.right - dc.view.originX + half;
  int64_t begin, stop;
  if (path.sx > 0) {
    begin = FirstPoint(0, path.steps, [&](int64_t i) { return path.X(i) > left; });
    stop = FirstPoint(0, path.steps, [&](int64_t i) { return path.X(i) >= right; });
  } else {
    begin = FirstPoint(0, path.steps, [&](int64_t i) { return path.X(i) < right; });
    stop = FirstPoint(0, path.steps, [&](int64_t i) { return path.X(i) <= left; });
  }
  if (begin >= stop) return;
  if (width == 1) {
    // Of the points that reach the clip's columns, those in its rows.
    int top = clip.top - dc.view.originY, bottom = clip.bottom - dc.view.originY;
    int64_t from, to;
    if (path.sy > 0) {
      from = FirstPoint(begin, stop, [&](int64_t i) { return path.Y(i) >= top; });
      to = FirstPoint(from, stop, [&](int64_t i) { return path.Y(i) >= bottom; });
    } else {
      from = FirstPoint(begin, stop, [&](int64_t i) { return path.Y(i) < bottom; });
      to = FirstPoint(from, stop, [&](int64_t i) { return path.Y(i) < top; });
    }
    return DrawThinLine(dc, path, from, to, color);
  }
  int yBegin = path.Y(begin), yEnd = path.Y(stop - 1);
  int top = std::max(std::min(yBegin, yEnd) - half, clip.top - dc.view.originY);
  int bottom = std::min(std::max(yBegin, yEnd) - half + width, clip.bottom - dc.view.originY);
  // The rows are visited in the path's direction, so that each row's points lie at
  // or after the last row's; they are sought among those that reach the clip's
  // columns alone, the others drawing nothing there.
  int64_t first = begin, end = begin;
  for (int k = 0; k < bottom - top; ++k) {
    int row = path.sy > 0 ? top + k : bottom - 1 - k;
    // The square of a point at y covers rows y - half to y - half + width - 1.
    int low = row + half - width + 1, high = row + half;
    if (path.sy > 0) {
      first = FirstPoint(first, stop, [&](int64_t i) { return path.Y(i) >= low; });
      end = FirstPoint(std::max(end, first), stop, [&](int64_t i) { return path.Y(i) > high; });
    } else {
      first = FirstPoint(first, stop, [&](int64_t i) { return path.Y(i) <= high; });
      end = FirstPoint(std::max(end, first), stop, [&](int64_t i) { return path.Y(i) < low; });
    }
    if (first >= end) continue;
    int a = path.X(first), b = path.X(end - 1);
    FillSpan(dc, std::min(a, b) - half, std::max(a, b) - half + width, row, color);
  }
}

// Takes device coordinates with ordered edges: nothing is swapped here, so PatBlt and Rectangle
// order theirs first.
void FillDevice(DeviceContext& dc, DeviceRect rect, BYTE ropIndex, COLORREF color) {
  PatternBlt(dc, ToSurface(dc, rect), ropIndex, color);
}

// The parameters are recorded in the reverse order of the call, the raster operation first as low
// and high word.
bool RecordPatBlt(DeviceContext& dc, int x, int y, int width, int height, DWORD rop) {
  return Record(dc, META_PATBLT, {Lo(rop), Hi(rop), W(height), W(width), W(y), W(x)});
}

// What a brush draws through the selected-brush path of a recording context.
int RecordWithBrush(HDC handle, HBRUSH brush, const RECT& r, bool frame) {
  // PatBlt takes no brush, so the given one is selected for the duration of the calls and the
  // previous one put back.
  HGDIOBJ previous = SelectObject(handle, brush);
  if (!previous) return 0;
  bool ok = true;
  if (frame) {
    int w = r.right - r.left, h = r.bottom - r.top;
    ok = PatBlt(handle, r.left, r.top, w, 1, PATCOPY) &&
         PatBlt(handle, r.left, r.bottom - 1, w, 1, PATCOPY) &&
         PatBlt(handle, r.left, r.top, 1, h, PATCOPY) &&
         PatBlt(handle, r.right - 1, r.top, 1, h, PATCOPY);
  } else {
    ok = PatBlt(handle, r.left, r.top, r.right - r.left, r.bottom - r.top, PATCOPY);
  }
  // SelectObject stands first in the condition so that the previous brush is restored even when a
  // PatBlt failed.
  return SelectObject(handle, previous) && ok;
}

}  // namespace

// Combines one row into `d` in place. `s` may be null only for an operation that ignores the
// source, as PatternBlt passes it. The cases are shortcuts giving what Ternary would: 0x88 has
// bits 3 and 7, the combinations with source and destination both set, hence a & b.
void CombineRow(BYTE index, const BYTE* s, const BYTE pattern[3], BYTE* d, size_t pixels) {
  size_t bytes = pixels * 3;
  switch (index) {
    case 0x00:
      std::memset(d, 0x00, bytes);
      return;
    case 0xFF:
      std::memset(d, 0xFF, bytes);
      return;
    case 0x55:
      // EachByte reads its source even though this operation ignores it, and `s` may be null, so
      // `d` is passed twice.
      EachByte(d, d, bytes, [](uint64_t, uint64_t b) { return ~b; });
      return;
    case 0xF0:
      FillPattern(pattern, d, pixels, false);
      return;
    case 0x5A:
      FillPattern(pattern, d, pixels, true);
      return;
    case 0xCC:
      std::memcpy(d, s, bytes);
      return;
    case 0x88:
      EachByte(s, d, bytes, [](uint64_t a, uint64_t b) { return a & b; });
      return;
    case 0xEE:
      EachByte(s, d, bytes, [](uint64_t a, uint64_t b) { return a | b; });
      return;
    case 0x66:
      EachByte(s, d, bytes, [](uint64_t a, uint64_t b) { return a ^ b; });
      return;
    case 0x33:
      EachByte(s, d, bytes, [](uint64_t a, uint64_t) { return ~a; });
      return;
    case 0x44:
      EachByte(s, d, bytes, [](uint64_t a, uint64_t b) { return a & ~b; });
      return;
    case 0x11:
      EachByte(s, d, bytes, [](uint64_t a, uint64_t b) { return ~(a | b); });
      return;
    case 0xBB:
      EachByte(s, d, bytes, [](uint64_t a, uint64_t b) { return ~a | b; });
      return;
    default:
      // The row starts on a pixel boundary, so i % 3 picks the pattern byte of the matching colour
      // channel.
      for (size_t i = 0; i < bytes; ++i)
        d[i] = Ternary(index, pattern ? pattern[i % 3] : 0, s ? s[i] : 0, d[i]);
  }
}

// The drawable area in surface coordinates. A context without raster or surface gets an empty one,
// which lets SetPixel and GetPixel do without their own check. A memory context ignores the view's
// clip.
DeviceRect ClipRect(const DeviceContext& dc) {
  if (!dc.Raster() || !dc.view.surface) return {};
  const Surface& surface = *dc.view.surface;
  DeviceRect full{0, 0, surface.width, surface.height};
  if (dc.kind == DcKind::Memory) return full;
  const RECT& c = dc.view.clip;
  return {std::max(full.left, int{c.left}), std::max(full.top, int{c.top}),
          std::min(full.right, int{c.right}), std::min(full.bottom, int{c.bottom})};
}

// Moves a device rectangle by the view's origin and intersects it with the clip: columns 5 to 20
// at origin 10 with clip 0 to 25 become 15 to 25. Rectangles that do not meet come out with
// crossed edges, so callers test Empty before touching pixels.
DeviceRect ToSurface(const DeviceContext& dc, DeviceRect r) {
  DeviceRect clip = ClipRect(dc);
  int ox = dc.view.originX, oy = dc.view.originY;
  return {std::max(clip.left, r.left + ox), std::max(clip.top, r.top + oy),
          std::min(clip.right, r.right + ox), std::min(clip.bottom, r.bottom + oy)};
}

// Each edge is mapped by itself, so neighbouring logical rectangles share a device edge without
// gap or overlap. A mapping that flips an axis yields crossed edges.
DeviceRect MapRect(const DcState& state, int left, int top, int right, int bottom) {
  return {MapX(state, left), MapY(state, top), MapX(state, right), MapY(state, bottom)};
}

void PatternBlt(DeviceContext& dc, DeviceRect r, BYTE ropIndex, COLORREF color) {
  if (r.Empty()) return;
  dc.pixelsTouched += r.Area();
  if (ropIndex == 0xF0) {
    FillSurface(*dc.view.surface, r.left, r.top, r.right, r.bottom, color);
    return;
  }
  const BYTE pattern[3] = {GetBValue(color), GetGValue(color), GetRValue(color)};
  for (int row = r.top; row < r.bottom; ++row)
    CombineRow(ropIndex, nullptr, pattern, PixelAt(*dc.view.surface, r.left, row),
               r.right - r.left);
}

// False means there is nothing to paint with, and `color` is then left untouched.
bool BrushPattern(const DcState& state, COLORREF* color) {
  const Brush* brush = Get<Brush>(state.brush);
  if (!brush || brush->hollow) return false;
  *color = ResolveColor(state, brush->color);
  return true;
}

}  // namespace win16::gdi

using namespace win16::gdi;

int FillRect(HDC handle, const RECT* rect, HBRUSH brushHandle) {
  DeviceContext* dc = GetDeviceContext(handle);
  const Brush* brush = Get<Brush>(brushHandle);
  if (!dc || !rect || !brush) return 0;
  if (dc->recorder) return RecordWithBrush(handle, brushHandle, *rect, false);
  // A hollow brush counts as success with nothing drawn.
  if (!dc->Raster() || brush->hollow) return 1;
  DeviceRect r = MapRect(dc->state, rect->left, rect->top, rect->right, rect->bottom);
  FillDevice(*dc, r, RopIndex(PATCOPY), ResolveColor(dc->state, brush->color));
  return 1;
}

int FrameRect(HDC handle, const RECT* rect, HBRUSH brushHandle) {
  DeviceContext* dc = GetDeviceContext(handle);
  const Brush* brush = Get<Brush>(brushHandle);
  if (!dc || !rect || !brush) return 0;
  if (dc->recorder) return RecordWithBrush(handle, brushHandle, *rect, true);
  if (!dc->Raster() || brush->hollow || IsRectEmpty(rect)) return 1;
  COLORREF color = ResolveColor(dc->state, brush->color);
  const RECT& r = *rect;
  // The strips are one logical unit thick, so their device thickness follows the mapping. The
  // corners lie in two strips, which is harmless because PATCOPY only writes the same colour
  // again.
  const RECT strips[] = {{r.left, r.top, r.right, SHORT(r.top + 1)},
                         {r.left, SHORT(r.bottom - 1), r.right, r.bottom},
                         {r.left, r.top, SHORT(r.left + 1), r.bottom},
                         {SHORT(r.right - 1), r.top, r.right, r.bottom}};
  for (const RECT& s : strips)
    FillDevice(*dc, MapRect(dc->state, s.left, s.top, s.right, s.bottom), RopIndex(PATCOPY), color);
  return 1;
}

void InvertRect(HDC handle, const RECT* rect) {
  DeviceContext* dc = GetDeviceContext(handle);
  if (!dc || !rect) return;
  if (dc->recorder) {
    RecordPatBlt(*dc, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top,
                 DSTINVERT);
    return;
  }
  if (!dc->Raster()) return;
  // DSTINVERT uses no pattern, so the colour 0 is only a filler.
  FillDevice(*dc, MapRect(dc->state, rect->left, rect->top, rect->right, rect->bottom),
             RopIndex(DSTINVERT), 0);
}

BOOL PatBlt(HDC handle, int x, int y, int width, int height, DWORD rop) {
  DeviceContext* dc = GetDeviceContext(handle);
  BYTE index = RopIndex(rop);
  // An operation that needs a source is refused before anything is recorded.
  if (!dc || RopUsesSource(index)) return FALSE;
  if (dc->recorder) return RecordPatBlt(*dc, x, y, width, height, rop);
  if (!dc->Raster()) return TRUE;
  COLORREF pattern = 0;
  // Only operations that use the pattern need a brush; the others draw even with a hollow one
  // selected.
  if (RopUsesPattern(index) && !BrushPattern(dc->state, &pattern)) return TRUE;
  DeviceRect r = MapRect(dc->state, x, y, x + width, y + height);
  // A negative width or height, or a flipping mapping, crosses the edges: x = 10 with width -4
  // maps unscaled to 10 and 6, and becomes 6 to 10.
  if (r.right < r.left) std::swap(r.left, r.right);
  if (r.bottom < r.top) std::swap(r.top, r.bottom);
  FillDevice(*dc, r, index, pattern);
  return TRUE;
}

BOOL MoveToEx(HDC handle, int x, int y, POINT* previous) {
  DeviceContext* dc = GetDeviceContext(handle);
  if (!dc) return FALSE;
  // A failed record leaves the position unchanged. A successful one still falls through, so a
  // recording context keeps track of its position as well.
  if (dc->recorder && !Record(*dc, META_MOVETO, {W(y), W(x)})) return FALSE;
  // Read before the position is overwritten.
  if (previous) *previous = POINT{SHORT(dc->state.posX), SHORT(dc->state.posY)};
  dc->state.posX = x;
  dc->state.posY = y;
  return TRUE;
}

DWORD MoveTo(HDC handle, int x, int y) {
  POINT previous{};
  return MoveToEx(handle, x, y, &previous) ? MAKELONG(previous.x, previous.y) : 0;
}

BOOL LineTo(HDC handle, int x, int y) {
  DeviceContext* dc = GetDeviceContext(handle);
  if (!dc) return FALSE;
  if (dc->recorder && !Record(*dc, META_LINETO, {W(y), W(x)})) return FALSE;
  const Pen* pen = Get<Pen>(dc->state.pen);
  // The position is kept in logical units and mapped only here, so a mapping changed since the
  // last move applies to both ends. Without a visible pen nothing is drawn, but the position still
  // moves on.
  if (dc->Raster() && pen && pen->style != PS_NULL)
    DrawLine(*dc, MapX(dc->state, dc->state.posX), MapY(dc->state, dc->state.posY),
             MapX(dc->state, x), MapY(dc->state, y), *pen);
  dc->state.posX = x;
  dc->state.posY = y;
  return TRUE;
}

BOOL Rectangle(HDC handle, int left, int top, int right, int bottom) {
  DeviceContext* dc = GetDeviceContext(handle);
  if (!dc) return FALSE;
  if (dc->recorder) return Record(*dc, META_RECTANGLE, {W(bottom), W(right), W(top), W(left)});
  if (!dc->Raster()) return TRUE;
  DeviceRect r = MapRect(dc->state, left, top, right, bottom);
  if (r.right < r.left) std::swap(r.left, r.right);
  if (r.bottom < r.top) std::swap(r.top, r.bottom);
  const Pen* pen = Get<Pen>(dc->state.pen);
  bool outline = pen && pen->style != PS_NULL;
  // The outline lies wholly inside the rectangle, unlike a line's pen, which is centred on its
  // path.
  int w = outline ? std::max(1, std::abs(ScaleX(dc->state, pen->width))) : 0;
  COLORREF fill = 0;
  if (BrushPattern(dc->state, &fill)) {
    // For a rectangle 0 to 10 with a pen of width 2 the fill covers 2 to 8; without an outline it
    // covers 0 to 9, one pixel short at the right and bottom.
    DeviceRect inside = outline ? DeviceRect{r.left + w, r.top + w, r.right - w, r.bottom - w}
                                : DeviceRect{r.left, r.top, r.right - 1, r.bottom - 1};
    FillDevice(*dc, inside, RopIndex(PATCOPY), fill);
  }
  if (!outline) return TRUE;
  COLORREF color = ResolveColor(dc->state, pen->color);
  const DeviceRect strips[] = {{r.left, r.top, r.right, r.top + w},
                               {r.left, r.bottom - w, r.right, r.bottom},
                               {r.left, r.top, r.left + w, r.bottom},
                               {r.right - w, r.top, r.right, r.bottom}};
  for (const DeviceRect& s : strips) FillDevice(*dc, s, RopIndex(PATCOPY), color);
  return TRUE;
}

COLORREF SetPixel(HDC handle, int x, int y, COLORREF color) {
  DeviceContext* dc = GetDeviceContext(handle);
  if (!dc) return CLR_INVALID;
  if (dc->recorder)
    return Record(*dc, META_SETPIXEL, {Lo(color), Hi(color), W(y), W(x)}) ? color : CLR_INVALID;
  int dx = MapX(dc->state, x), dy = MapY(dc->state, y);
  DeviceRect r = ToSurface(*dc, {dx, dy, dx + 1, dy + 1});
  // A point outside the clip is reported as invalid rather than ignored.
  if (r.Empty()) return CLR_INVALID;
  COLORREF rgb = ResolveColor(dc->state, color);
  ++dc->pixelsTouched;
  BYTE* p = PixelAt(*dc->view.surface, r.left, r.top);
  p[0] = GetBValue(rgb);
  p[1] = GetGValue(rgb);
  p[2] = GetRValue(rgb);
  // Returns the resolved colour actually stored, whereas a recording context returns the colour as
  // given.
  return rgb;
}

COLORREF GetPixel(HDC handle, int x, int y) {
  DeviceContext* dc = GetDeviceContext(handle);
  // A recording context has no pixels to read back.
  if (!dc || dc->recorder) return CLR_INVALID;
  int dx = MapX(dc->state, x), dy = MapY(dc->state, y);
  DeviceRect r = ToSurface(*dc, {dx, dy, dx + 1, dy + 1});
  if (r.Empty()) return CLR_INVALID;
  const BYTE* p = PixelAt(*dc->view.surface, r.left, r.top);
  return RGB(p[2], p[1], p[0]);
}
