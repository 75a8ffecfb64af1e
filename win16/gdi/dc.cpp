// Device contexts: creation on surfaces, the screen and memory, their capabilities,
// colours and modes, mapping, and saved states.
#include <algorithm>
#include <cstdlib>
#include <new>

#include "gdi.h"
#include "metafile.h"
#include "testing.h"
#include "winhost.h"

namespace win16::gdi {
namespace {

// The size reported for every context except a memory one: Capability does not look at the surface
// behind a view or a recorder.
constexpr int kScreenWidth = 1024;
constexpr int kScreenHeight = 768;
constexpr int kLogPixels = 96;
// With this limit a stride still fits an int, but stride times height may not, so CreateMemoryDC
// multiplies in size_t.
constexpr int kMaxSurfaceSide = 65535;

// Device coordinates stay within a million pixels of the origin, far beyond any
// surface, so that sums and differences of them never overflow.
constexpr int64_t kDeviceLimit = 1 << 20;

int Bounded(int64_t value) {
  return static_cast<int>(std::clamp(value, -kDeviceLimit, kDeviceLimit));
}

// Rounds halves away from zero, whatever the signs: half the denominator's magnitude is added in
// the direction of the product. In MM_LOMETRIC, 100 units give (9600 + 127) / 254 = 38 pixels
// across and (-9600 - 127) / 254 = -38 down. The denominator must not be 0; the callers pass
// window extents, which SetPair and SetModeExtents keep nonzero.
int64_t MulDivRound(int64_t value, int numerator, int denominator) {
  int64_t product = value * numerator;
  int64_t half = (denominator < 0 ? -int64_t{denominator} : denominator) / 2;
  return (product < 0 ? product - half : product + half) / denominator;
}

bool Scaled(const DcState& s) {
  return s.mapMode != MM_TEXT;
}

// Memory surfaces store three bytes a pixel whatever the screen has. Elsewhere the depth is the
// product of both figures: 1 bit on 4 planes is 4 bits, hence 16 colours.
int DeviceBits(const DeviceContext& dc) {
  return dc.kind == DcKind::Memory ? 24 : ScreenBitsPixel() * ScreenPlanes();
}

int Capability(const DeviceContext& dc, int index) {
  int bits = DeviceBits(dc);
  bool palette = bits <= 8;
  int width = dc.kind == DcKind::Memory ? dc.ownSurface->width : kScreenWidth;
  int height = dc.kind == DcKind::Memory ? dc.ownSurface->height : kScreenHeight;
  switch (index) {
    case DRIVERVERSION:
      return 0x0300;
    case TECHNOLOGY:
      return dc.kind == DcKind::Recorder ? DT_METAFILE : DT_RASDISPLAY;
    case HORZSIZE:
      // Millimetres from pixels, 254 being tenths of a millimetre to the inch: 1024 * 254 / 960
      // gives 270, the fraction dropped.
      return width * 254 / (kLogPixels * 10);
    case VERTSIZE:
      return height * 254 / (kLogPixels * 10);
    case HORZRES:
      return width;
    case VERTRES:
      return height;
    case BITSPIXEL:
      return dc.kind == DcKind::Memory ? 24 : ScreenBitsPixel();
    case PLANES:
      return dc.kind == DcKind::Memory ? 1 : ScreenPlanes();
    case NUMCOLORS:
      // A palette display with 8 bits reports 20 colours here but 256 for SIZEPALETTE; with 4 bits
      // both are 16. Deeper ones report -1.
      return palette ? (bits >= 8 ? 20 : 1 << bits) : -1;
    case RASTERCAPS:
      return RC_BITBLT | RC_DI_BITMAP | RC_DIBTODEV | RC_STRETCHBLT | RC_STRETCHDIB |
             (palette ? RC_PALETTE : 0);
    case LOGPIXELSX:
    case LOGPIXELSY:
      return kLogPixels;
    case SIZEPALETTE:
      return palette ? 1 << bits : 0;
    case NUMRESERVED:
      return palette ? (bits >= 8 ? 20 : 1 << bits) : 0;
    default:
      return 0;
  }
}

// Fixed mapping modes: window and viewport extents at 96 pixels per inch, y up.
struct FixedMode {
  int mode;
  int windowExt;
};
constexpr FixedMode kFixedModes[] = {{MM_LOMETRIC, 254},
                                     {MM_HIMETRIC, 2540},
                                     {MM_LOENGLISH, 100},
                                     {MM_HIENGLISH, 1000},
                                     {MM_TWIPS, 1440}};

void SetModeExtents(DcState& s) {
  if (s.mapMode == MM_TEXT) {
    s.windowExtX = s.windowExtY = s.viewportExtX = s.viewportExtY = 1;
    return;
  }
  // MM_ISOTROPIC and MM_ANISOTROPIC match no entry, so they start from the extents of the mode
  // before. After MM_LOENGLISH those are 100 by 100 and 96 by -96.
  for (const FixedMode& fixed : kFixedModes) {
    if (fixed.mode != s.mapMode) continue;
    s.windowExtX = s.windowExtY = fixed.windowExt;
    s.viewportExtX = kLogPixels;
    s.viewportExtY = -kLogPixels;
  }
}

bool ExtentsSettable(const DcState& s) {
  return s.mapMode == MM_ISOTROPIC || s.mapMode == MM_ANISOTROPIC;
}

// In MM_ISOTROPIC both axes keep the smaller of the two scales.
void MakeIsotropic(DcState& s) {
  // Shrinks one viewport extent and leaves the window extents alone. The scales are compared by
  // cross-multiplying, in 64 bits. Window 100 by 100 with viewport 200 by 50: 200 * 100 exceeds 50
  // * 100, so x becomes 100 * 50 / 100 = 50. The sign, and with it the axis direction, is kept,
  // and a result of 0 becomes 1 so that the axis does not collapse to a point.
  if (s.mapMode != MM_ISOTROPIC) return;
  int64_t ax = std::abs(s.viewportExtX), ay = std::abs(s.viewportExtY);
  int64_t wx = std::abs(s.windowExtX), wy = std::abs(s.windowExtY);
  if (ax * wy > ay * wx) {
    int x = static_cast<int>(wx * ay / wy);
    s.viewportExtX = (s.viewportExtX < 0 ? -1 : 1) * (x ? x : 1);
  } else if (ay * wx > ax * wy) {
    int y = static_cast<int>(wy * ax / wx);
    s.viewportExtY = (s.viewportExtY < 0 ? -1 : 1) * (y ? y : 1);
  }
}

DWORD Pack(int x, int y) {
  return MAKELONG(x, y);
}

HDC CreateMemoryDC(int width, int height) {
  if (width <= 0 || height <= 0 || width > kMaxSurfaceSide || height > kMaxSurfaceSide) return 0;
  if (AllocationFails()) return 0;
  auto surface = std::unique_ptr<Surface>(new (std::nothrow) Surface);
  if (!surface) return 0;
  surface->width = width;
  surface->height = height;
  // Rows are padded to a multiple of 4 bytes: 5 pixels take 15 bytes and a stride of 16.
  surface->stride = (width * 3 + 3) & ~3;
  try {
    const size_t bytes = static_cast<size_t>(surface->stride) * height;
    // Reserving first gives the advice an address before the fill touches the pages. The assign
    // then fits the reserved capacity and does not move the buffer.
    surface->pixels.reserve(bytes);
    AdviseLargePages(surface->pixels.data(), bytes);
    surface->pixels.assign(bytes, 0xFF);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  DeviceContext* dc = nullptr;
  HDC handle = CreateDeviceContext(DcKind::Memory, &dc);
  if (!handle) return 0;
  // The view takes its plain pointer before the move, which would leave `surface` null. The
  // Surface itself stays where it is, so the pointer remains good as long as ownSurface holds it.
  dc->view = SurfaceView{surface.get(), 0, 0, RECT{0, 0, 0, 0}};
  dc->ownSurface = std::move(surface);
  return handle;
}

// `f` runs only for a live handle. R is deduced from `failure`, which is why callers spell out
// DWORD{0} or BOOL{FALSE}.
template <typename R, typename F>
R WithDC(HDC handle, R failure, F&& f) {
  DeviceContext* dc = GetDeviceContext(handle);
  return dc ? static_cast<R>(f(*dc)) : failure;
}

// An origin or an extent, in Win16's 16-bit coordinates: the previous pair packed
// as x low, y high, or 0. Extents are 0 nowhere, and change only in the two modes
// that let them be set (a recording writes them all the same).
DWORD SetPair(HDC handle, WORD function, int x, int y, int DcState::*px, int DcState::*py) {
  bool extent = function == META_SETWINDOWEXT || function == META_SETVIEWPORTEXT;
  // Truncation must come before the zero test: 65536 becomes 0 here and is then refused as an
  // extent.
  x = static_cast<SHORT>(x);
  y = static_cast<SHORT>(y);
  if (extent && (x == 0 || y == 0)) return 0;
  return WithDC(handle, DWORD{0}, [&](DeviceContext& dc) {
    // Written before the state changes, so a failed recording leaves the pair as it was. The
    // parameters go in reverse order, y before x.
    if (dc.recorder && !Record(dc, function, {W(y), W(x)})) return DWORD{0};
    DcState& s = dc.state;
    DWORD previous = Pack(s.*px, s.*py);
    if (extent && !ExtentsSettable(s)) return previous;
    s.*px = x;
    s.*py = y;
    // This makes the order of calls matter in MM_ISOTROPIC. Window 200 by 100, then viewport 200
    // by 100, stays as set. With the window at 100 by 100, the same viewport is cut to 100 by 100,
    // and a later window of 200 by 100 cuts it again to 100 by 50.
    if (extent) MakeIsotropic(s);
    return previous;
  });
}

}  // namespace

// The common end of every creation. The object table owns the context; `*created` is a borrowed
// pointer, set only on success.
HDC CreateDeviceContext(DcKind kind, DeviceContext** created) {
  if (AllocationFails()) return 0;
  auto dc = std::unique_ptr<DeviceContext>(new (std::nothrow) DeviceContext);
  if (!dc) return 0;
  dc->kind = kind;
  dc->state.brush = StockObject(WHITE_BRUSH);
  dc->state.pen = StockObject(BLACK_PEN);
  dc->state.palette = StockObject(DEFAULT_PALETTE);
  dc->state.font = StockObject(SYSTEM_FONT);
  DeviceContext* raw = dc.get();
  HDC handle = 0;
  try {
    handle = Objects().Add(std::make_unique<GdiObject>(GdiObject{false, std::move(dc)}));
  } catch (const std::bad_alloc&) {
    return 0;
  }
  if (!handle) return 0;
  // Counted only once the table has accepted the object, so the failures above have nothing to
  // undo. DeleteDC reverses both counts.
  ++Live().gdiObjects;
  CountSelections(raw->state, +1);
  *created = raw;
  return handle;
}

// Window origin off, scale, viewport origin on, in that order. The subtraction is done in 64 bits,
// since two ints far apart would overflow before Bounded could clamp them.
int MapX(const DcState& s, int x) {
  return Bounded(Scaled(s) ? MulDivRound(int64_t{x} - s.windowOrgX, s.viewportExtX, s.windowExtX) +
                                 int64_t{s.viewportOrgX}
                           : int64_t{x} - s.windowOrgX + s.viewportOrgX);
}
int MapY(const DcState& s, int y) {
  return Bounded(Scaled(s) ? MulDivRound(int64_t{y} - s.windowOrgY, s.viewportExtY, s.windowExtY) +
                                 int64_t{s.viewportOrgY}
                           : int64_t{y} - s.windowOrgY + s.viewportOrgY);
}
// For lengths, so no origin enters. The result can differ by a pixel from the distance between two
// mapped points: in MM_LOMETRIC with zero origins, 1 maps to 0 and 2 to 1, yet a length of 1
// scales to 0.
int ScaleX(const DcState& s, int dx) {
  return Bounded(Scaled(s) ? MulDivRound(dx, s.viewportExtX, s.windowExtX) : dx);
}
// The sign follows the axis: a positive height comes out negative in the fixed modes, where y
// points up.
int ScaleY(const DcState& s, int dy) {
  return Bounded(Scaled(s) ? MulDivRound(dy, s.viewportExtY, s.windowExtY) : dy);
}

}  // namespace win16::gdi

namespace win16 {

// The context only points at the surface, ownSurface staying empty, so the surface must outlive
// the drawing done through it.
HDC CreateSurfaceViewDC(const SurfaceView& view) {
  if (!view.surface) return 0;
  gdi::DeviceContext* dc = nullptr;
  HDC handle = gdi::CreateDeviceContext(gdi::DcKind::View, &dc);
  if (handle) dc->view = view;
  return handle;
}

HDC CreateScreenDC() {
  gdi::DeviceContext* dc = nullptr;
  return gdi::CreateDeviceContext(gdi::DcKind::Screen, &dc);
}

}  // namespace win16

using namespace win16::gdi;

HDC Win16CreateSurfaceDC(int width, int height) {
  return CreateMemoryDC(width, height);
}

// The pointer is borrowed from the context's own surface and ends with it at DeleteDC. On failure
// the output parameters are left untouched.
BYTE* Win16GetSurfaceBits(HDC handle, int* width, int* height, int* stride) {
  DeviceContext* dc = GetDeviceContext(handle);
  if (!dc || dc->kind != DcKind::Memory) return nullptr;
  win16::Surface& surface = *dc->ownSurface;
  if (width) *width = surface.width;
  if (height) *height = surface.height;
  if (stride) *stride = surface.stride;
  return surface.pixels.data();
}

// The given context is ignored: the result is a 24-bit surface of one pixel, whatever the screen's
// depth.
HDC CreateCompatibleDC(HDC) {
  return CreateMemoryDC(1, 1);
}

BOOL DeleteDC(HDC handle) {
  DeviceContext* dc = GetDeviceContext(handle);
  if (!dc) return FALSE;
  if (dc->recorder) ForgetRecording(handle);
  // Each saved state holds its own count on its objects, taken by SaveDC, so all are released
  // along with the current one. This has to happen before Remove, while `dc` can still be read.
  CountSelections(dc->state, -1);
  for (const DcState& state : dc->saved) CountSelections(state, -1);
  Objects().Remove(handle);
  --win16::Live().gdiObjects;
  return TRUE;
}

int GetDeviceCaps(HDC handle, int index) {
  return WithDC(handle, 0, [&](DeviceContext& dc) { return Capability(dc, index); });
}

COLORREF SetTextColor(HDC handle, COLORREF color) {
  return WithDC(handle, CLR_INVALID, [&](DeviceContext& dc) {
    // As in the other setters, a recorder writes first and keeps the old value if that fails.
    // CLR_INVALID therefore means a dead handle or a failed recording.
    if (dc.recorder && !Record(dc, META_SETTEXTCOLOR, {Lo(color), Hi(color)})) return CLR_INVALID;
    COLORREF previous = dc.state.textColor;
    dc.state.textColor = color;
    return previous;
  });
}

COLORREF GetTextColor(HDC handle) {
  return WithDC(handle, CLR_INVALID, [](DeviceContext& dc) { return dc.state.textColor; });
}

COLORREF SetBkColor(HDC handle, COLORREF color) {
  return WithDC(handle, CLR_INVALID, [&](DeviceContext& dc) {
    if (dc.recorder && !Record(dc, META_SETBKCOLOR, {Lo(color), Hi(color)})) return CLR_INVALID;
    COLORREF previous = dc.state.bkColor;
    dc.state.bkColor = color;
    return previous;
  });
}

COLORREF GetBkColor(HDC handle) {
  return WithDC(handle, CLR_INVALID, [](DeviceContext& dc) { return dc.state.bkColor; });
}

int SetBkMode(HDC handle, int mode) {
  if (mode != TRANSPARENT && mode != OPAQUE) return 0;
  return WithDC(handle, 0, [&](DeviceContext& dc) {
    if (dc.recorder && !Record(dc, META_SETBKMODE, {W(mode)})) return 0;
    int previous = dc.state.bkMode;
    dc.state.bkMode = mode;
    return previous;
  });
}

int SetMapMode(HDC handle, int mode) {
  if (mode < MM_TEXT || mode > MM_ANISOTROPIC) return 0;
  return WithDC(handle, 0, [&](DeviceContext& dc) {
    if (dc.recorder && !Record(dc, META_SETMAPMODE, {W(mode)})) return 0;
    int previous = dc.state.mapMode;
    dc.state.mapMode = mode;
    // Only the extents are reset; both origins carry over into the new mode.
    SetModeExtents(dc.state);
    return previous;
  });
}

int GetMapMode(HDC handle) {
  return WithDC(handle, 0, [](DeviceContext& dc) { return dc.state.mapMode; });
}

DWORD SetWindowOrg(HDC handle, int x, int y) {
  return SetPair(handle, META_SETWINDOWORG, x, y, &DcState::windowOrgX, &DcState::windowOrgY);
}

DWORD SetViewportOrg(HDC handle, int x, int y) {
  return SetPair(handle, META_SETVIEWPORTORG, x, y, &DcState::viewportOrgX, &DcState::viewportOrgY);
}

DWORD SetWindowExt(HDC handle, int x, int y) {
  return SetPair(handle, META_SETWINDOWEXT, x, y, &DcState::windowExtX, &DcState::windowExtY);
}

DWORD SetViewportExt(HDC handle, int x, int y) {
  return SetPair(handle, META_SETVIEWPORTEXT, x, y, &DcState::viewportExtX, &DcState::viewportExtY);
}

int SaveDC(HDC handle) {
  return WithDC(handle, 0, [&](DeviceContext& dc) {
    if (dc.saved.size() >= kMaxSavedStates || win16::AllocationFails()) return 0;
    if (dc.recorder && !Record(dc, META_SAVEDC, {})) return 0;
    try {
      dc.saved.push_back(dc.state);
    } catch (const std::bad_alloc&) {
      return 0;
    }
    // The saved copy names the same objects as the current state, so they are counted twice from
    // here on. Counting after the push keeps a failed save from leaving a stray count.
    CountSelections(dc.state, +1);
    return static_cast<int>(dc.saved.size());
  });
}

BOOL RestoreDC(HDC handle, int saved) {
  return WithDC(handle, BOOL{FALSE}, [&](DeviceContext& dc) {
    int depth = static_cast<int>(dc.saved.size());
    // Negative numbers count back from the latest save: at depth 3, -1 is state 3 and -3 is state
    // 1. Both 0 and -4 fail the range test below.
    int target = saved < 0 ? depth + saved + 1 : saved;
    if (target < 1 || target > depth) return BOOL{FALSE};
    // The state comes back even when the recording has failed, so that nothing
    // stays selected that its owner wants to delete.
    bool recorded = !dc.recorder || Record(dc, META_RESTOREDC, {W(saved)});
    CountSelections(dc.state, -1);
    // The target state is left out because its count passes to the current state. At depth 3 with
    // target 2, the current state and saved[2] are released, and saved[1] becomes current.
    for (int i = target; i < depth; ++i) CountSelections(dc.saved[i], -1);
    dc.state = dc.saved[target - 1];
    // The restored state leaves the list too, so its number cannot be restored a second time
    // without a new SaveDC.
    dc.saved.resize(target - 1);
    return BOOL{recorded};
  });
}
