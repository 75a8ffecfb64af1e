// The filter's working block, the PCX file header, the module-wide values and the
// five source operations; the protocol a host sees is in protocol.h.
#pragma once

#include <windows.h>

#include <cstddef>

#include "filter/protocol.h"

// ---- The PCX file header ------------------------------------------------------------
#pragma pack(push, 1)
struct PCXHeader {
  BYTE manufacturer;
  BYTE version;
  BYTE encoding;
  BYTE planeBits;
  SHORT xMin;
  SHORT yMin;
  SHORT xMax;
  SHORT yMax;
  WORD hDpi;
  WORD vDpi;
  BYTE palette16[48];
  BYTE reserved;
  BYTE planes;
  WORD bytesPerLine;
  WORD paletteInfo;
  BYTE filler[58];  // screen size and filler: read with the rest, never used
};
#pragma pack(pop)
static_assert(sizeof(PCXHeader) == 128);
static_assert(offsetof(PCXHeader, hDpi) == 12);
static_assert(offsetof(PCXHeader, palette16) == 16);
static_assert(offsetof(PCXHeader, planes) == 65);
static_assert(offsetof(PCXHeader, bytesPerLine) == 66);

// ---- The working block ---------------------------------------------------------------
constexpr WORD IN_BUF_SIZE = 4096;

struct FilterBlock {
  FilterBlock* self;
  WORD cancelled;
  WORD invertColors;
  WORD reduceNum;
  WORD reduceDen;
  WORD useHostIO;
  HostIOProc hostIO;
  PCXHeader header;
  BYTE paletteMarker;
  BYTE palette[768];
  BYTE inBuf[IN_BUF_SIZE];
  WORD inPos;
  WORD inLeft;
  HGLOBAL hDib;
  HWND hDlg;
  BITMAPINFOHEADER* lpDib;
  WORD numColors;
  BYTE* lpColorMap;
  WORD quantize;
  // 32-bit: a 24-bit row of a picture wider than 21844 pixels passes 65535 bytes.
  DWORD srcStride;
  DWORD dstStride;
  SHORT bitsPerPixel;
  FileSpec* lpFileSpec;
  PictInfo* lpPict;
};

// The colour table behind the DIB header.
inline RGBQUAD* ColorTable(BITMAPINFOHEADER* dib) {
  return reinterpret_cast<RGBQUAD*>(reinterpret_cast<BYTE*>(dib) + dib->biSize);
}

// ---- Module-wide values ----------------------------------------------------------------
extern HINSTANCE hInstance;
extern WORD classRegistered;
extern WORD screenDepth;

// ---- The source operations: through the host's procedure when useHostIO is set,
// through the file functions otherwise ----------------------------------------------------
LONG OpenSource(
    FilterBlock& block);  // the handle, or -1 (32-bit with host I/O, 16-bit without, widened)
// The count read, or -1 when the read failed (a host result below 0, or HFILE_ERROR).
LONG ReadSource(FilterBlock& block, void* buffer, WORD count);
LONG SeekSourceSet(FilterBlock& block, LONG offset);
LONG SeekSourceEnd(FilterBlock& block, LONG offset);
void CloseSource(FilterBlock& block);
