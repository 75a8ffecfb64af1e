// Shared machinery of the platform's parts: handle tables, fault injection, live
// counts, and the seam between USER's windows and GDI's surfaces. Not installed.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "windows.h"

namespace win16 {

// ---- Free slots -------------------------------------------------------------------
// Which of `Capacity` slots are free, with the lowest free one found in constant
// time: a bit a slot, and a bit a word of slots that holds a free one.
template <size_t Capacity>
class FreeSlots {
 public:
  FreeSlots() {
    words_.fill(~uint64_t{0});
    summary_.fill(~uint64_t{0});
    if (Capacity % 64) words_.back() = (uint64_t{1} << (Capacity % 64)) - 1;
    if (kWords % 64) summary_.back() = (uint64_t{1} << (kWords % 64)) - 1;
  }

  // The lowest free slot, or Capacity when every slot is taken.
  size_t Lowest() const {
    for (size_t s = 0; s < kSummaryWords; ++s) {
      if (!summary_[s]) continue;
      size_t word = s * 64 + std::countr_zero(summary_[s]);
      return word * 64 + std::countr_zero(words_[word]);
    }
    return Capacity;
  }

  void Take(size_t slot) {
    uint64_t& word = words_[slot / 64];
    word &= ~(uint64_t{1} << (slot % 64));
    if (!word) summary_[slot / 4096] &= ~(uint64_t{1} << (slot / 64 % 64));
  }

  void Free(size_t slot) {
    words_[slot / 64] |= uint64_t{1} << (slot % 64);
    summary_[slot / 4096] |= uint64_t{1} << (slot / 64 % 64);
  }

 private:
  static constexpr size_t kWords = (Capacity + 63) / 64;
  static constexpr size_t kSummaryWords = (kWords + 63) / 64;
  std::array<uint64_t, kWords> words_{};
  std::array<uint64_t, kSummaryWords> summary_{};
};

// ---- Handles --------------------------------------------------------------------
// A handle is a 3-bit kind above a 13-bit slot number; slot numbers start at 1 and
// the lowest free slot is reused first. A handle of another kind, out of range or of
// a free slot is refused.
enum class HandleKind : uint16_t {
  Icon = 0,  // icons and cursors: handles 1 to 8191
  Global = 1,
  Local = 2,
  File = 3,
  Window = 4,
  GdiObject = 5,
  MetaFile = 6,
  Module = 7,
};

constexpr uint16_t kSlotBits = 13;
constexpr uint16_t kMaxSlot = (1u << kSlotBits) - 2;  // kind 7 slot 8191 would be 0xFFFF

template <typename T>
class HandleTable {
 public:
  explicit HandleTable(HandleKind kind) : kind_(kind) {}

  // A new handle owning `value`, or 0 when the table is full.
  HANDLE Add(std::unique_ptr<T> value) {
    size_t i = free_.Lowest();
    if (i == kMaxSlot) return 0;
    if (i == slots_.size())
      slots_.push_back(std::move(value));
    else
      slots_[i] = std::move(value);
    free_.Take(i);
    ++count_;
    return MakeHandle(i + 1);
  }

  T* Get(HANDLE handle) const {
    if ((handle >> kSlotBits) != static_cast<uint16_t>(kind_)) return nullptr;
    size_t slot = handle & ((1u << kSlotBits) - 1);
    if (slot == 0 || slot > slots_.size()) return nullptr;
    return slots_[slot - 1].get();
  }

  std::unique_ptr<T> Remove(HANDLE handle) {
    if (!Get(handle)) return nullptr;
    size_t i = (handle & ((1u << kSlotBits) - 1)) - 1;
    free_.Free(i);
    --count_;
    return std::move(slots_[i]);
  }

  template <typename F>
  void ForEach(F&& f) const {
    for (size_t i = 0; i < slots_.size(); ++i)
      if (slots_[i]) f(MakeHandle(i + 1), *slots_[i]);
  }

  long Count() const { return count_; }

 private:
  HANDLE MakeHandle(size_t slot) const {
    return static_cast<HANDLE>((static_cast<uint16_t>(kind_) << kSlotBits) | slot);
  }

  HandleKind kind_;
  std::vector<std::unique_ptr<T>> slots_;
  FreeSlots<kMaxSlot> free_;
  long count_ = 0;
};

// ---- Fault injection ------------------------------------------------------------
// Every allocation of the platform calls AllocationFails() first and fails when it
// answers true; every lock calls LockFails().
bool AllocationFails();
bool LockFails();

// ---- Large buffers ------------------------------------------------------------------
// Asks the kernel to back a buffer of some megabytes (a raster, a growing metafile)
// with large pages before it is first written: far fewer page faults. A hint only.
void AdviseLargePages(void* start, size_t bytes);

// ---- The screen, as winhost.h sets it -----------------------------------------
int ScreenBitsPixel();
int ScreenPlanes();

// ---- Live counts kept by the parts that own the objects --------------------------
struct LiveCounters {
  long windows = 0;
  long gdiObjects = 0;
  long metafiles = 0;
  long modules = 0;
};
LiveCounters& Live();
long LiveGlobalBlocks();
long LiveGlobalLocks();
long LiveLocalBlocks();
long LiveFiles();

// ---- Surfaces: where windows' pixels live ----------------------------------------
// 24-bit pixels, top-down, 3 bytes blue, green, red each.
// USER's painting of its own windows (controls, dialog backgrounds) not done yet: one
// fill, text or icon, clipped to `clip` (surface coordinates); each pixel's result
// depends on nothing but the operation, so a part of one may be done alone.
struct PendingPaint {
  enum class Kind : BYTE { Fill, Text, Icon };
  RECT clip{};  // first: RECT is packed, its fields are aligned only at an even offset
  Kind kind = Kind::Fill;
  COLORREF color = 0;
  int originX = 0, originY = 0;  // Text, Icon: the window's client origin
  int x = 0, y = 0;              // Text, Icon: where it starts, in client coordinates
  HICON icon = 0;
  std::string text;
};

struct Surface {
  int width = 0;
  int height = 0;
  int stride = 0;
  std::vector<BYTE> pixels;
  // Window surfaces: what USER painted and nobody has read or drawn over yet, in
  // order (user/paint.cpp finishes it).
  std::vector<PendingPaint> pending;
};

// Sets `pixels` pixels of a surface row to one colour (blue, green, red): the first
// pixel, then ever longer copies of what is already filled.
inline void FillPixels(BYTE* row, size_t pixels, const BYTE color[3]) {
  if (pixels == 0) return;
  std::memcpy(row, color, 3);
  for (size_t filled = 1; filled < pixels;) {
    size_t n = std::min(filled, pixels - filled);
    std::memcpy(row + 3 * filled, row, 3 * n);
    filled += n;
  }
}

// Fills a rectangle of a surface (surface coordinates, inside it; right and bottom
// exclusive) with one colour: its first row, then copies of that row.
inline void FillSurface(Surface& surface, int left, int top, int right, int bottom,
                        COLORREF color) {
  if (right <= left || bottom <= top) return;
  const BYTE bgr[3] = {GetBValue(color), GetGValue(color), GetRValue(color)};
  const size_t pixels = static_cast<size_t>(right - left);
  const size_t stride = static_cast<size_t>(surface.stride);
  BYTE* first = surface.pixels.data() + top * stride + left * size_t{3};
  FillPixels(first, pixels, bgr);
  for (int y = top + 1; y < bottom; ++y)
    std::memcpy(first + (y - top) * stride, first, 3 * pixels);
}

// A window's client area on the surface of its top-level window: drawing at client
// (x, y) lands at surface (originX + x, originY + y), clipped to `clip` (surface
// coordinates, exclusive right and bottom).
struct SurfaceView {
  Surface* surface = nullptr;
  int originX = 0;
  int originY = 0;
  RECT clip{};
  bool deferred = false;  // USER's painting: kept in the surface's pending list
};

// USER: the view of a window's client area; false when the window has none.
bool GetWindowSurfaceView(HWND window, SurfaceView* view);
// GDI: a device context drawing on a view (0 when none can be made), and its release.
HDC CreateSurfaceViewDC(const SurfaceView& view);
// GDI: a device context on the screen: it answers GetDeviceCaps, drawing on it does nothing.
HDC CreateScreenDC();

// USER: the module resources of an instance, found case-blind by name or by id.
const MODULERESOURCE* FindModuleResource(HINSTANCE instance, LPCSTR name, LPCSTR type);

}  // namespace win16
