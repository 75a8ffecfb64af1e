// Playing a metafile onto a device context: one loop over the records, one small
// function per record kind, each calling the API on the target context. Every read
// is checked against the record's size; a record that does not hold what its kind
// needs stops the playing. Records of unknown kinds are skipped by their size.
#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "metafile.h"
#include "winhost.h"

namespace win16::gdi {
namespace {

// One record: its function and its parameter bytes (after the 6-byte prefix).
struct MetaRecord {
  WORD function = 0;
  std::span<const BYTE> params;
  size_t words = 0;  // the record's size in words, prefix included

  size_t Count() const { return params.size() / 2; }
  WORD U(size_t i) const {
    WORD value;
    std::memcpy(&value, params.data() + i * 2, 2);
    return value;
  }
  SHORT S(size_t i) const { return static_cast<SHORT>(U(i)); }
  DWORD D(size_t i) const { return U(i) | (DWORD{U(i + 1)} << 16); }
  std::span<const BYTE> From(size_t word) const { return params.subspan(word * 2); }
};

// Records name objects by a 16-bit index: more slots could never be selected.
constexpr size_t kPlayerSlots = 0x10000;

struct Slot {
  bool used = false;
  bool owned = false;  // created by this playing: deleted when it ends
  HGDIOBJ object = 0;
};

struct Player {
  HDC dc = 0;
  DeviceContext* context = nullptr;
  int base = 0;  // the saved state the playing started from
  std::vector<Slot> slots;
  FreeSlots<kPlayerSlots> free;
  std::vector<HGDIOBJ> undeleted;  // freed from their slot while still selected
  uint64_t startPixels = 0;
  uint64_t budget = UINT64_MAX;  // pixels the playing may touch

  uint64_t Touched() const { return context->pixelsTouched - startPixels; }
};

enum class Outcome { Done, Bad, OverBudget };

struct LastPlay {
  unsigned budget = 0;
  uint64_t pixels = 0;
  bool overBudget = false;
};

LastPlay& Played() {
  static LastPlay played;
  return played;
}

// ---- Object slots -------------------------------------------------------------------
// The lowest free index, as the metafile's writer counted. With every index in use
// the object is not kept.
bool TakeSlot(Player& p, HGDIOBJ object, bool owned) {
  size_t index = p.free.Lowest();
  if (index == kPlayerSlots) return false;
  if (index == p.slots.size()) p.slots.emplace_back();
  p.slots[index] = Slot{true, owned, object};
  p.free.Take(index);
  return true;
}

HGDIOBJ SlotObject(const Player& p, WORD index) {
  return index < p.slots.size() && p.slots[index].used ? p.slots[index].object : 0;
}

Outcome Created(Player& p, HGDIOBJ object) {
  if (!object) return Outcome::Bad;
  bool kept = false;
  try {
    kept = TakeSlot(p, object, true);
  } catch (const std::bad_alloc&) {
    DeleteObject(object);
    throw;
  }
  if (!kept) DeleteObject(object);
  return Outcome::Done;
}

Outcome CreateBrush(Player& p, const MetaRecord& r) {
  if (r.Count() < 4) return Outcome::Bad;
  WORD style = r.U(0);
  if (style == BS_NULL) {
    TakeSlot(p, GetStockObject(NULL_BRUSH), false);
    return Outcome::Done;
  }
  // Hatched and pattern brushes are drawn in their colour.
  return Created(p, CreateSolidBrush(r.D(1)));
}

Outcome CreatePenRecord(Player& p, const MetaRecord& r) {
  if (r.Count() < 5) return Outcome::Bad;
  int style = r.U(0) & 0x0F;  // the high bits hold end caps and joins of later systems
  return Created(p, CreatePen(style <= PS_INSIDEFRAME ? style : PS_SOLID, r.S(1), r.D(3)));
}

Outcome CreatePaletteRecord(Player& p, const MetaRecord& r) {
  if (r.Count() < 2) return Outcome::Bad;
  WORD count = r.U(1);
  if (count == 0 || r.Count() < 2 + size_t{count} * 2) return Outcome::Bad;
  std::vector<BYTE> bytes(4 + size_t{count} * 4);
  std::memcpy(bytes.data(), r.params.data(), bytes.size());
  bytes[0] = 0x00;  // some writers leave the version 0
  bytes[1] = 0x03;
  return Created(p, CreatePalette(reinterpret_cast<const LOGPALETTE*>(bytes.data())));
}

Outcome DeleteSlot(Player& p, const MetaRecord& r) {
  if (r.Count() < 1) return Outcome::Bad;
  WORD index = r.U(0);
  if (index >= p.slots.size() || !p.slots[index].used) return Outcome::Done;
  const Slot& slot = p.slots[index];
  // Selected objects are deleted when the playing has put the context back.
  if (slot.owned && !DeleteObject(slot.object)) p.undeleted.push_back(slot.object);
  p.slots[index] = Slot{};
  p.free.Free(index);
  return Outcome::Done;
}

Outcome SelectSlot(Player& p, const MetaRecord& r, bool palette) {
  if (r.Count() < 1) return Outcome::Bad;
  HGDIOBJ object = SlotObject(p, r.U(0));
  if (object) palette ? SelectPalette(p.dc, object, FALSE) : SelectObject(p.dc, object);
  return Outcome::Done;
}

// ---- DIBs ---------------------------------------------------------------------------
// The DIB at the end of a record, when all of its `rows` rows lie inside the record.
// `drawable` is false for a DIB the platform does not draw (it is skipped).
bool DibInRecord(std::span<const BYTE> dib, UINT usage, int64_t rows, bool* drawable) {
  *drawable = false;
  if (dib.size() < sizeof(BITMAPINFOHEADER)) return false;
  BITMAPINFOHEADER header;
  std::memcpy(&header, dib.data(), sizeof header);
  DibLayout layout;
  if (!ComputeDibLayout(header, usage, &layout)) return true;
  if (rows < 0) rows = layout.height;
  uint64_t needed = sizeof header + uint64_t{layout.tableBytes};
  if (needed > dib.size() || uint64_t(rows) > (dib.size() - needed) / layout.stride) return false;
  *drawable = true;
  return true;
}

const BITMAPINFO* Info(std::span<const BYTE> dib) {
  return reinterpret_cast<const BITMAPINFO*>(dib.data());
}

const BYTE* Bits(std::span<const BYTE> dib, UINT usage) {
  BITMAPINFOHEADER header;
  std::memcpy(&header, dib.data(), sizeof header);
  DibLayout layout;
  ComputeDibLayout(header, usage, &layout);
  return dib.data() + sizeof header + layout.tableBytes;
}

Outcome StretchDib(Player& p, const MetaRecord& r) {
  if (r.Count() < 11) return Outcome::Bad;
  UINT usage = r.U(2);
  auto dib = r.From(11);
  bool drawable;
  if (!DibInRecord(dib, usage, -1, &drawable)) return Outcome::Bad;
  if (drawable)
    StretchDIBits(p.dc, r.S(10), r.S(9), r.S(8), r.S(7), r.S(6), r.S(5), r.S(4), r.S(3),
                  Bits(dib, usage), Info(dib), usage, r.D(0));
  return Outcome::Done;
}

// META_DIBSTRETCHBLT and META_DIBBITBLT: without a bitmap the record is a pattern
// blit, one reserved word longer before the destination.
bool WithoutBitmap(const MetaRecord& r) {
  return r.words == static_cast<size_t>(r.function >> 8) + 3;
}

Outcome DibStretchBlt(Player& p, const MetaRecord& r) {
  if (WithoutBitmap(r)) {
    if (r.Count() < 11) return Outcome::Bad;
    PatBlt(p.dc, r.S(10), r.S(9), r.S(8), r.S(7), r.D(0));
    return Outcome::Done;
  }
  if (r.Count() < 10) return Outcome::Bad;
  auto dib = r.From(10);
  bool drawable;
  if (!DibInRecord(dib, DIB_RGB_COLORS, -1, &drawable)) return Outcome::Bad;
  if (drawable)
    StretchDIBits(p.dc, r.S(9), r.S(8), r.S(7), r.S(6), r.S(5), r.S(4), r.S(3), r.S(2),
                  Bits(dib, DIB_RGB_COLORS), Info(dib), DIB_RGB_COLORS, r.D(0));
  return Outcome::Done;
}

Outcome DibBitBlt(Player& p, const MetaRecord& r) {
  if (WithoutBitmap(r)) {
    if (r.Count() < 9) return Outcome::Bad;
    PatBlt(p.dc, r.S(8), r.S(7), r.S(6), r.S(5), r.D(0));
    return Outcome::Done;
  }
  if (r.Count() < 8) return Outcome::Bad;
  auto dib = r.From(8);
  bool drawable;
  if (!DibInRecord(dib, DIB_RGB_COLORS, -1, &drawable)) return Outcome::Bad;
  SHORT width = r.S(5), height = r.S(4);
  if (drawable)
    StretchDIBits(p.dc, r.S(7), r.S(6), width, height, r.S(3), r.S(2), width, height,
                  Bits(dib, DIB_RGB_COLORS), Info(dib), DIB_RGB_COLORS, r.D(0));
  return Outcome::Done;
}

Outcome SetDibToDev(Player& p, const MetaRecord& r) {
  if (r.Count() < 9) return Outcome::Bad;
  UINT usage = r.U(0), scanLines = r.U(1);
  auto dib = r.From(9);
  bool drawable;
  if (!DibInRecord(dib, usage, scanLines, &drawable)) return Outcome::Bad;
  if (drawable)
    SetDIBitsToDevice(p.dc, r.S(8), r.S(7), r.S(6), r.S(5), r.S(4), r.S(3), r.U(2), scanLines,
                      Bits(dib, usage), Info(dib), usage);
  return Outcome::Done;
}

// ---- State and drawing ----------------------------------------------------------------
template <size_t N, typename F>
Outcome WithParams(const MetaRecord& r, F&& f) {
  if (r.Count() < N) return Outcome::Bad;
  f();
  return Outcome::Done;
}

Outcome OffsetOrigin(Player& p, const MetaRecord& r, bool window) {
  return WithParams<2>(r, [&] {
    const DcState& s = GetDeviceContext(p.dc)->state;
    if (window)
      SetWindowOrg(p.dc, s.windowOrgX + r.S(1), s.windowOrgY + r.S(0));
    else
      SetViewportOrg(p.dc, s.viewportOrgX + r.S(1), s.viewportOrgY + r.S(0));
  });
}

Outcome ScaleExtent(Player& p, const MetaRecord& r, bool window) {
  return WithParams<4>(r, [&] {
    const DcState& s = GetDeviceContext(p.dc)->state;
    if (r.S(0) == 0 || r.S(2) == 0) return;
    int x = window ? s.windowExtX : s.viewportExtX, y = window ? s.windowExtY : s.viewportExtY;
    x = static_cast<int>(int64_t{x} * r.S(3) / r.S(2));
    y = static_cast<int>(int64_t{y} * r.S(1) / r.S(0));
    window ? SetWindowExt(p.dc, x, y) : SetViewportExt(p.dc, x, y);
  });
}

int Depth(HDC dc) {
  return static_cast<int>(GetDeviceContext(dc)->saved.size());
}

// Restores a state saved by this metafile: a negative index counts back from the
// last, a positive one counts this metafile's saves. The states saved before the
// playing are out of its reach. Restored with a relative index, so that a
// recording made by playing replays wherever it is played.
Outcome RestoreSaved(Player& p, const MetaRecord& r) {
  return WithParams<1>(r, [&] {
    int depth = Depth(p.dc), index = r.S(0);
    int target = index < 0 ? depth + index + 1 : p.base + index;
    if (target > p.base && target <= depth) RestoreDC(p.dc, target - depth - 1);
  });
}

Outcome PlayRecord(Player& p, const MetaRecord& r) {
  HDC dc = p.dc;
  switch (r.function) {
    case META_SETBKMODE:
      return WithParams<1>(r, [&] { SetBkMode(dc, r.S(0)); });
    case META_SETMAPMODE:
      return WithParams<1>(r, [&] { SetMapMode(dc, r.S(0)); });
    case META_SETBKCOLOR:
      return WithParams<2>(r, [&] { SetBkColor(dc, r.D(0)); });
    case META_SETTEXTCOLOR:
      return WithParams<2>(r, [&] { SetTextColor(dc, r.D(0)); });
    case META_SETWINDOWORG:
      return WithParams<2>(r, [&] { SetWindowOrg(dc, r.S(1), r.S(0)); });
    case META_SETWINDOWEXT:
      return WithParams<2>(r, [&] { SetWindowExt(dc, r.S(1), r.S(0)); });
    case META_SETVIEWPORTORG:
      return WithParams<2>(r, [&] { SetViewportOrg(dc, r.S(1), r.S(0)); });
    case META_SETVIEWPORTEXT:
      return WithParams<2>(r, [&] { SetViewportExt(dc, r.S(1), r.S(0)); });
    case META_OFFSETWINDOWORG:
      return OffsetOrigin(p, r, true);
    case META_OFFSETVIEWPORTORG:
      return OffsetOrigin(p, r, false);
    case META_SCALEWINDOWEXT:
      return ScaleExtent(p, r, true);
    case META_SCALEVIEWPORTEXT:
      return ScaleExtent(p, r, false);
    case META_SAVEDC:
      SaveDC(dc);
      return Outcome::Done;
    case META_RESTOREDC:
      return RestoreSaved(p, r);
    case META_CREATEBRUSHINDIRECT:
      return CreateBrush(p, r);
    case META_CREATEPENINDIRECT:
      return CreatePenRecord(p, r);
    case META_CREATEPALETTE:
      return CreatePaletteRecord(p, r);
    case META_CREATEFONTINDIRECT:
    case META_CREATEPATTERNBRUSH:
    case META_DIBCREATEPATTERNBRUSH:
    case META_CREATEREGION:
      TakeSlot(p, 0, false);
      return Outcome::Done;
    case META_SELECTOBJECT:
      return SelectSlot(p, r, false);
    case META_SELECTPALETTE:
      return SelectSlot(p, r, true);
    case META_REALIZEPALETTE:
      RealizePalette(dc);
      return Outcome::Done;
    case META_DELETEOBJECT:
      return DeleteSlot(p, r);
    case META_PATBLT:
      return WithParams<6>(r, [&] { PatBlt(dc, r.S(5), r.S(4), r.S(3), r.S(2), r.D(0)); });
    case META_RECTANGLE:
      return WithParams<4>(r, [&] { Rectangle(dc, r.S(3), r.S(2), r.S(1), r.S(0)); });
    case META_MOVETO:
      return WithParams<2>(r, [&] { MoveToEx(dc, r.S(1), r.S(0), nullptr); });
    case META_LINETO:
      return WithParams<2>(r, [&] { LineTo(dc, r.S(1), r.S(0)); });
    case META_SETPIXEL:
      return WithParams<4>(r, [&] { SetPixel(dc, r.S(3), r.S(2), r.D(0)); });
    case META_STRETCHDIB:
      return StretchDib(p, r);
    case META_DIBSTRETCHBLT:
      return DibStretchBlt(p, r);
    case META_DIBBITBLT:
      return DibBitBlt(p, r);
    case META_SETDIBTODEV:
      return SetDibToDev(p, r);
    default:
      return Outcome::Done;
  }
}

Outcome PlayRecords(Player& p, std::span<const BYTE> bytes) {
  size_t offset = kHeaderBytes;
  while (offset < bytes.size()) {
    if (bytes.size() - offset < 6) return Outcome::Bad;
    DWORD words;
    std::memcpy(&words, bytes.data() + offset, 4);
    if (words < 3 || uint64_t{words} * 2 > bytes.size() - offset) return Outcome::Bad;
    MetaRecord r;
    std::memcpy(&r.function, bytes.data() + offset + 4, 2);
    if (r.function == META_EOF) return Outcome::Done;
    r.words = words;
    r.params = bytes.subspan(offset + 6, size_t{words} * 2 - 6);
    Outcome outcome = PlayRecord(p, r);
    if (outcome == Outcome::Done && p.Touched() > p.budget) outcome = Outcome::OverBudget;
    if (outcome != Outcome::Done) return outcome;
    offset += size_t{words} * 2;
  }
  return Outcome::Done;
}

}  // namespace
}  // namespace win16::gdi

using namespace win16::gdi;

// The context's state is saved before and restored after, and every object the
// metafile created and did not delete is deleted. FALSE when a record was bad or
// the records touched more pixels than the budget allows.
BOOL PlayMetaFile(HDC dc, HMETAFILE handle) {
  Metafile* metafile = GetMetafile(handle);
  DeviceContext* context = GetDeviceContext(dc);
  if (!metafile || !context) return FALSE;
  LastPlay& played = Played();
  played.pixels = 0;
  played.overBudget = false;
  auto player = std::unique_ptr<Player>(new (std::nothrow) Player);
  if (!player) return FALSE;
  int saved = SaveDC(dc);
  if (!saved) return FALSE;
  player->dc = dc;
  player->context = context;
  player->base = saved;
  player->startPixels = context->pixelsTouched;
  if (played.budget) player->budget = played.budget * ClipRect(*context).Area();
  Outcome outcome = Outcome::Bad;
  try {
    outcome = PlayRecords(*player, {metafile->data, metafile->size});
  } catch (const std::bad_alloc&) {
    outcome = Outcome::Bad;
  }
  played.pixels = player->Touched();
  played.overBudget = outcome == Outcome::OverBudget;
  RestoreDC(dc, saved - Depth(dc) - 1);
  for (HGDIOBJ object : player->undeleted) DeleteObject(object);
  for (const Slot& slot : player->slots)
    if (slot.used && slot.owned) DeleteObject(slot.object);
  return outcome == Outcome::Done;
}

void Win16SetPlayBudget(unsigned multiple) {
  Played().budget = multiple;
}

unsigned Win16GetPlayBudget(void) {
  return Played().budget;
}

unsigned long long Win16GetPlayedPixels(void) {
  return Played().pixels;
}

int Win16PlayPassedBudget(void) {
  return Played().overBudget ? 1 : 0;
}
