// The GDI object table: stock objects, brushes, pens, palettes, and their selection.
#include <algorithm>
#include <new>

#include "gdi.h"
#include "metafile.h"

namespace win16::gdi {
namespace {

// Keeps GDI objects in one handle table and lets the API create, select and delete them by handle.
// The first use of the table fills it with the stock objects; later creations go through
// AddObject, which also raises the live count. Selecting swaps a handle in the context's state and
// moves one selection count from the old object to the new. Deletion relies on those counts, so
// code that changes a state's handles must keep them in step.
constexpr int kStockCount = 17;

// Stock objects live in the table from the start, uncounted and undeletable.
std::array<HGDIOBJ, kStockCount>& StockHandles() {
  static std::array<HGDIOBJ, kStockCount> handles{};
  return handles;
}

Palette DefaultPalette() {
  Palette palette;
  for (COLORREF c : kStaticColors)
    palette.entries.push_back(PALETTEENTRY{GetRValue(c), GetGValue(c), GetBValue(c), 0});
  return palette;
}

// Takes the table as an argument because it runs while Objects() is still initialising its static,
// and calling Objects() from here would re-enter that initialisation.
void AddStock(HandleTable<GdiObject>& table, int index, GdiObject object) {
  object.stock = true;
  StockHandles()[index] = table.Add(std::make_unique<GdiObject>(std::move(object)));
}

HandleTable<GdiObject>* MakeTable() {
  auto* table = new HandleTable<GdiObject>(HandleKind::GdiObject);
  const COLORREF grays[] = {RGB(255, 255, 255), RGB(192, 192, 192), RGB(128, 128, 128),
                            RGB(64, 64, 64), RGB(0, 0, 0)};
  // The stock index doubles as the index into grays, so the array must keep the order of the brush
  // constants, from white to black.
  for (int i = WHITE_BRUSH; i <= BLACK_BRUSH; ++i) AddStock(*table, i, {false, Brush{grays[i]}});
  AddStock(*table, NULL_BRUSH, {false, Brush{0, true}});
  AddStock(*table, WHITE_PEN, {false, Pen{PS_SOLID, 0, RGB(255, 255, 255)}});
  AddStock(*table, BLACK_PEN, {false, Pen{PS_SOLID, 0, RGB(0, 0, 0)}});
  AddStock(*table, NULL_PEN, {false, Pen{PS_NULL, 0, 0}});
  for (int i = OEM_FIXED_FONT; i <= DEVICE_DEFAULT_FONT; ++i) AddStock(*table, i, {false, Font{}});
  AddStock(*table, DEFAULT_PALETTE, {false, DefaultPalette()});
  AddStock(*table, SYSTEM_FIXED_FONT, {false, Font{}});
  return table;
}

template <typename T>
bool Holds(HGDIOBJ handle) {
  return Get<T>(handle) != nullptr;
}

}  // namespace

// The table is allocated once and never destroyed, so handles still resolve while other statics
// are torn down at exit.
HandleTable<GdiObject>& Objects() {
  static HandleTable<GdiObject>* table = MakeTable();
  return *table;
}

// The live count rises only once a handle exists, so a failed creation leaves nothing for
// DeleteObject to balance.
HGDIOBJ AddObject(GdiObject object) {
  if (AllocationFails()) return 0;
  HGDIOBJ handle = 0;
  try {
    handle = Objects().Add(std::make_unique<GdiObject>(std::move(object)));
  } catch (const std::bad_alloc&) {
    return 0;
  }
  if (handle) ++Live().gdiObjects;
  return handle;
}

// The pointer is borrowed: the table's object owns the context. A handle of another kind, such as
// a brush, gives null.
DeviceContext* GetDeviceContext(HDC dc) {
  auto* held = Get<std::unique_ptr<DeviceContext>>(dc);
  return held ? held->get() : nullptr;
}

bool IsSelectedAnywhere(HGDIOBJ object) {
  const GdiObject* held = Objects().Get(object);
  return held && held->selections > 0;
}

// A handle that the table does not resolve is passed over.
void CountSelection(HGDIOBJ object, int delta) {
  if (GdiObject* held = Objects().Get(object)) held->selections += delta;
}

void CountSelections(const DcState& state, int delta) {
  for (HGDIOBJ object : {state.brush, state.pen, state.palette, state.font})
    CountSelection(object, delta);
}

HGDIOBJ StockObject(int index) {
  // Called for its side effect: the handles are all 0 until the table has been built.
  Objects();
  return index >= 0 && index < kStockCount ? StockHandles()[index] : 0;
}

}  // namespace win16::gdi

using namespace win16::gdi;

HGDIOBJ GetStockObject(int index) {
  return StockObject(index);
}

HBRUSH CreateSolidBrush(COLORREF color) {
  return AddObject({false, Brush{color}});
}

HPEN CreatePen(int style, int width, COLORREF color) {
  if (style < PS_SOLID || style > PS_INSIDEFRAME) return 0;
  return AddObject({false, Pen{style, width, color}});
}

HPALETTE CreatePalette(const LOGPALETTE* logPalette) {
  if (!logPalette || logPalette->palVersion != 0x300 || logPalette->palNumEntries == 0) return 0;
  Palette palette;
  try {
    palette.entries.assign(logPalette->palPalEntry,
                           logPalette->palPalEntry + logPalette->palNumEntries);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  return AddObject({false, std::move(palette)});
}

UINT GetPaletteEntries(HPALETTE handle, UINT start, UINT count, PALETTEENTRY* entries) {
  const Palette* palette = Get<Palette>(handle);
  if (!palette) return 0;
  UINT size = static_cast<UINT>(palette->entries.size());
  if (!entries) return size;
  // Also keeps size - start from wrapping round. With 20 entries, start 18 and count 5, two
  // entries are copied.
  if (start >= size) return 0;
  UINT copied = std::min<UINT>(count, size - start);
  std::copy_n(palette->entries.begin() + start, copied, entries);
  return copied;
}

BOOL DeleteObject(HGDIOBJ handle) {
  GdiObject* object = Objects().Get(handle);
  if (!object || object->stock ||
      std::holds_alternative<std::unique_ptr<DeviceContext>>(object->value))
    return FALSE;
  if (IsSelectedAnywhere(handle)) return FALSE;
  // Must come before the removal, while the handle still names this object.
  ForgetRecordedObject(handle);
  Objects().Remove(handle);
  --win16::Live().gdiObjects;
  return TRUE;
}

// A recording that has failed still follows the selections, so that what its owner
// selects back can be deleted; the calls return 0 all the same.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
  DeviceContext* context = GetDeviceContext(dc);
  if (!context) return 0;
  HGDIOBJ* slot = Holds<Brush>(object)  ? &context->state.brush
                  : Holds<Pen>(object)  ? &context->state.pen
                  : Holds<Font>(object) ? &context->state.font
                                        : nullptr;
  if (!slot) return 0;
  // Recording comes before the state changes, so an object that a working recording cannot take
  // leaves the selection and counts as they were.
  bool recorded = !context->recorder || RecordSelectObject(*context, object);
  if (!recorded && !context->recorder->failed) return 0;  // a font: no record for it
  HGDIOBJ previous = *slot;
  *slot = object;
  // Selecting the object already selected takes one off and puts it back, leaving its count
  // unchanged.
  CountSelection(previous, -1);
  CountSelection(object, +1);
  return recorded ? previous : 0;
}

HPALETTE SelectPalette(HDC dc, HPALETTE palette, BOOL) {
  DeviceContext* context = GetDeviceContext(dc);
  if (!context || !Holds<Palette>(palette)) return 0;
  // The selection holds even when the recording has failed, so that what the
  // caller selects back lets it delete the object it selected before.
  bool recorded = !context->recorder || RecordSelectPalette(*context, palette);
  HPALETTE previous = context->state.palette;
  context->state.palette = palette;
  CountSelection(previous, -1);
  CountSelection(palette, +1);
  return recorded ? previous : 0;
}

UINT RealizePalette(HDC dc) {
  DeviceContext* context = GetDeviceContext(dc);
  if (!context) return GDI_ERROR;
  if (context->recorder) return RecordRealizePalette(*context) ? 1 : GDI_ERROR;
  bool paletteDevice =
      context->kind != DcKind::Memory && win16::ScreenBitsPixel() * win16::ScreenPlanes() <= 8;
  if (!paletteDevice || context->state.palette == StockObject(DEFAULT_PALETTE)) return 0;
  // A selected palette of 16 entries gives 16, one of 256 gives 236.
  return static_cast<UINT>(std::min<size_t>(SelectedPalette(context->state).entries.size(), 236));
}
