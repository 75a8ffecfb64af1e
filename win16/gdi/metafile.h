// Metafile recording, storage and the layout of DIBs that records carry.
#pragma once

#include <cstdlib>
#include <initializer_list>
#include <unordered_map>

#include "gdi.h"

namespace win16::gdi {

// ---- DIBs -----------------------------------------------------------------------
// What a DIB header says about the bytes behind it.
struct DibLayout {
  int width = 0;
  int height = 0;  // rows, always positive
  bool topDown = false;
  int bitCount = 0;
  size_t tableEntries = 0;  // biClrUsed, or the depth's full table when it is 0
  size_t tableBytes = 0;    // 4 bytes an entry with DIB_RGB_COLORS, 2 with DIB_PAL_COLORS
  size_t stride = 0;        // bytes per row, a multiple of 4
};

// False for what the platform does not draw: another header size, compression,
// depth or usage, or a width or height out of range.
bool ComputeDibLayout(const BITMAPINFOHEADER& header, UINT usage, DibLayout* layout);

// ---- Recording ------------------------------------------------------------------
struct Recorder {
  BYTE* data = nullptr;  // the header, then the records
  size_t size = 0;
  size_t capacity = 0;
  DWORD maxRecord = 0;         // in words
  std::vector<HGDIOBJ> slots;  // object index -> object; 0: free
  std::unordered_map<HGDIOBJ, int> indexOf;
  FreeSlots<0xFFFF> freeSlots;  // mtNoObjects is a word
  size_t maxSlots = 0;
  bool failed = false;  // an allocation failed: the recording is lost

  ~Recorder() { std::free(data); }
};

// Appends one record: its parameter words, then the byte pieces, padded to a word.
// Keeps the header's counts. False, and the recording failed, when it cannot grow.
bool WriteRecord(Recorder& recorder, WORD function, std::initializer_list<WORD> params,
                 std::initializer_list<std::span<const BYTE>> pieces = {});
// The same on a recording device context.
bool Record(DeviceContext& dc, WORD function, std::initializer_list<WORD> params,
            std::initializer_list<std::span<const BYTE>> pieces = {});

// Object selection: the object's creation record when this metafile has not got it
// yet (lowest free object index), then the selection record.
bool RecordSelectObject(DeviceContext& dc, HGDIOBJ object);
bool RecordSelectPalette(DeviceContext& dc, HPALETTE palette);
bool RecordRealizePalette(DeviceContext& dc);
// Before an object is deleted: a deletion record in every metafile holding it.
void ForgetRecordedObject(HGDIOBJ object);
// A recording device context is deleted: no longer counted or told of deletions.
void ForgetRecording(HDC dc);

inline WORD Lo(DWORD value) {
  return static_cast<WORD>(value);
}
inline WORD Hi(DWORD value) {
  return static_cast<WORD>(value >> 16);
}
inline WORD W(int value) {
  return static_cast<WORD>(value);
}

// ---- Finished metafiles -----------------------------------------------------------
struct Metafile {
  BYTE* data = nullptr;
  size_t size = 0;
  ~Metafile() { std::free(data); }
};

// A new metafile handle owning `data` (allocated with malloc), or 0 (then freed).
HMETAFILE AddMetafile(BYTE* data, size_t size);
Metafile* GetMetafile(HMETAFILE handle);

constexpr size_t kHeaderBytes = 18;

}  // namespace win16::gdi
