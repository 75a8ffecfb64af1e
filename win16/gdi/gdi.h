// GDI's own machinery: the one object table that holds brushes, pens, palettes,
// fonts and device contexts, device-context state and mapping, colours, and the
// raster primitives on 24-bit surfaces that the drawing calls and the player share.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <span>
#include <variant>
#include <vector>

#include "../internal.h"

namespace win16::gdi {

// ---- Objects ----------------------------------------------------------------------
struct Brush {
  COLORREF color = 0;
  bool hollow = false;
};

struct Pen {
  int style = PS_SOLID;
  int width = 0;
  COLORREF color = 0;
};

struct Palette {
  std::vector<PALETTEENTRY> entries;
};

struct Font {};

struct DeviceContext;

struct GdiObject {
  bool stock = false;
  std::variant<Brush, Pen, Palette, Font, std::unique_ptr<DeviceContext>> value;
  long selections = 0;  // device-context states, current or saved, that select it
};

HandleTable<GdiObject>& Objects();
// Adds a counted object to the table: 0 when the table or memory is full.
HGDIOBJ AddObject(GdiObject object);

template <typename T>
T* Get(HGDIOBJ handle) {
  GdiObject* object = Objects().Get(handle);
  return object ? std::get_if<T>(&object->value) : nullptr;
}
DeviceContext* GetDeviceContext(HDC dc);
HGDIOBJ StockObject(int index);

// ---- Device contexts --------------------------------------------------------------
enum class DcKind { Screen, View, Memory, Recorder };

struct DcState {
  HBRUSH brush = 0;
  HPEN pen = 0;
  HPALETTE palette = 0;
  HFONT font = 0;
  COLORREF textColor = RGB(0, 0, 0);
  COLORREF bkColor = RGB(255, 255, 255);
  int bkMode = OPAQUE;
  int stretchMode = 1;
  int polyFillMode = 1;
  int rop2 = 13;
  int posX = 0;
  int posY = 0;
  int mapMode = MM_TEXT;
  int windowOrgX = 0, windowOrgY = 0, windowExtX = 1, windowExtY = 1;
  int viewportOrgX = 0, viewportOrgY = 0, viewportExtX = 1, viewportExtY = 1;
};

struct Recorder;

// The states a device context saves at most: SaveDC fails past them, as it did when
// GDI's heap was full, so that a metafile of saves holds little memory.
constexpr size_t kMaxSavedStates = 1024;

struct DeviceContext {
  DcKind kind = DcKind::Screen;
  DcState state;
  std::vector<DcState> saved;
  SurfaceView view;                     // View and Memory
  std::unique_ptr<Surface> ownSurface;  // Memory
  std::unique_ptr<Recorder> recorder;   // Recorder
  // Every pixel a drawing call visits, counted each time: the player's work.
  uint64_t pixelsTouched = 0;
  bool Raster() const { return kind == DcKind::View || kind == DcKind::Memory; }
};

// A new device context of the given kind with the default state, or 0.
HDC CreateDeviceContext(DcKind kind, DeviceContext** created);
// True when some device context has the object selected, now or in a saved state.
bool IsSelectedAnywhere(HGDIOBJ object);
// Counts a state's selections of its objects as made (+1) or gone (-1), and one
// object's.
void CountSelections(const DcState& state, int delta);
void CountSelection(HGDIOBJ object, int delta);

// Logical to device coordinates under the context's mapping.
int MapX(const DcState& state, int x);
int MapY(const DcState& state, int y);
int ScaleX(const DcState& state, int dx);
int ScaleY(const DcState& state, int dy);

// ---- Colours ----------------------------------------------------------------------
// The 20 static colours of a palette device, in system palette order.
extern const std::array<COLORREF, 20> kStaticColors;
// A COLORREF as the red, green and blue it draws with on this context: palette
// indices through the selected palette (black past its end).
COLORREF ResolveColor(const DcState& state, COLORREF color);
const Palette& SelectedPalette(const DcState& state);

// ---- Raster primitives ------------------------------------------------------------
// A rectangle in device coordinates, exclusive right and bottom.
struct DeviceRect {
  int left = 0, top = 0, right = 0, bottom = 0;
  bool Empty() const { return right <= left || bottom <= top; }
  uint64_t Area() const { return Empty() ? 0 : uint64_t(right - left) * uint64_t(bottom - top); }
};

// The part of the surface the context may draw on, in surface coordinates.
DeviceRect ClipRect(const DeviceContext& dc);
// A device rectangle moved to surface coordinates and clipped; may be empty.
DeviceRect ToSurface(const DeviceContext& dc, DeviceRect rect);
// The logical rectangle in device coordinates (not normalised).
DeviceRect MapRect(const DcState& state, int left, int top, int right, int bottom);

// The ternary raster operation's index byte.
inline BYTE RopIndex(DWORD rop) {
  return static_cast<BYTE>(rop >> 16);
}
inline bool RopUsesSource(BYTE index) {
  return ((index >> 2) & 0x33) != (index & 0x33);
}
inline bool RopUsesPattern(BYTE index) {
  return ((index >> 4) & 0x0F) != (index & 0x0F);
}

// Combines `pixels` source pixels (3 bytes each, may be null when the operation
// ignores it) and a solid pattern (blue, green, red) into the destination pixels.
void CombineRow(BYTE ropIndex, const BYTE* source, const BYTE pattern[3], BYTE* destination,
                size_t pixels);
// Applies the raster operation with the brush as pattern over a surface rectangle.
void PatternBlt(DeviceContext& dc, DeviceRect surfaceRect, BYTE ropIndex, COLORREF pattern);
// The pattern colour of the selected brush, or false for a hollow brush.
bool BrushPattern(const DcState& state, COLORREF* color);

inline BYTE* PixelAt(Surface& surface, int x, int y) {
  return surface.pixels.data() + static_cast<size_t>(y) * surface.stride +
         static_cast<size_t>(x) * 3;
}

}  // namespace win16::gdi
