// 24-to-8 colour reduction: a histogram of the picture at 5 bits a channel, its 235
// most frequent colours as the palette, a map from every colour that occurs to the
// nearest palette entry, and the mapping of 24-bit rows through that map.
#include "24to8.h"

#include <cstdlib>
#include <cstring>

#include "pcx/pcx.h"

namespace {

constexpr const char* kModuleName = "24to8";
constexpr DWORD kHistogramBytes = DWORD{MAP_SIZE} * sizeof(DWORD);
constexpr LONG kDataStart = 128;

inline WORD PackColor(BYTE red, BYTE green, BYTE blue) {
  return static_cast<WORD>(((red >> 3) << 10) | ((green >> 3) << 5) | (blue >> 3));
}

inline void CheckIndex(DWORD index, int line) {
  if (!(index < MAP_SIZE)) AssertFailed("index < MAP_SIZE", kModuleName, line);
}

WORD PictureWidth(const PCXHeader& h) {
  return static_cast<WORD>(h.xMax - h.xMin + 1);
}
WORD PictureHeight(const PCXHeader& h) {
  return static_cast<WORD>(h.yMax - h.yMin + 1);
}

// What one call holds; the colour map's block is known by its handle until the call
// has succeeded, and then only through lpColorMap.
struct Work {
  HGLOBAL hHistogram = 0;
  DWORD* histogram = nullptr;
  HGLOBAL hLine = 0;
  BYTE* line = nullptr;
  HGLOBAL hMap = 0;
  HLOCAL hList = 0;
  ColorCount* list = nullptr;
};

// A zero-filled moveable block, locked; a block whose lock fails is freed again.
void* AllocateLocked(DWORD bytes, HGLOBAL& handle) {
  handle = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes);
  if (!handle) return nullptr;
  void* data = GlobalLock(handle);
  if (!data) {
    GlobalFree(handle);
    handle = 0;
  }
  return data;
}

void FreeLocked(HGLOBAL& handle) {
  if (!handle) return;
  GlobalUnlock(handle);
  GlobalFree(handle);
  handle = 0;
}

void FreeCandidates(Work& work) {
  if (!work.hList) return;
  if (work.list) LocalUnlock(work.hList);
  LocalFree(work.hList);
  work.hList = 0;
  work.list = nullptr;
}

WORD Abandon(FilterBlock& block, Work& work, WORD result) {
  FreeCandidates(work);
  FreeLocked(work.hLine);
  FreeLocked(work.hMap);
  FreeLocked(work.hHistogram);
  block.lpColorMap = nullptr;
  return result;
}

WORD OutOfMemory(FilterBlock& block, Work& work, const char* message) {
  MessageBox(0, message, nullptr, MB_OK);
  return Abandon(block, work, FILTER_MEM_FULL);
}

// The line buffer also holds the three planes of a header whose bytesPerLine is
// larger than the width needs.
DWORD LineBufferBytes(const PCXHeader& h, WORD width) {
  DWORD planes = h.planes > 3 ? h.planes : 3;
  DWORD byWidth = (DWORD{width} + 1) * 3;
  DWORD byLine = planes * h.bytesPerLine;
  return byWidth > byLine ? byWidth : byLine;
}

WORD AllocateBuffers(FilterBlock& block, Work& work, WORD width) {
  work.histogram = static_cast<DWORD*>(AllocateLocked(kHistogramBytes, work.hHistogram));
  if (!work.histogram) return OutOfMemory(block, work, "Not enough memory for histo");
  work.line = static_cast<BYTE*>(AllocateLocked(LineBufferBytes(block.header, width), work.hLine));
  if (!work.line) return OutOfMemory(block, work, "Not enough memory for line buffer");
  block.lpColorMap = static_cast<BYTE*>(AllocateLocked(MAP_SIZE, work.hMap));
  if (!block.lpColorMap) return OutOfMemory(block, work, "Not enough memory for color map");
  return FILTER_OK;
}

WORD AllocateCandidates(FilterBlock& block, Work& work) {
  work.hList = LocalAlloc(LMEM_FIXED | LMEM_ZEROINIT, MAX_CANDIDATES * sizeof(ColorCount));
  if (work.hList) work.list = static_cast<ColorCount*>(LocalLock(work.hList));
  if (!work.list) return OutOfMemory(block, work, "out of memory for histogram");
  return FILTER_OK;
}

// Where the source stands: the host's procedure cannot tell, and stands at the
// first byte of the scan lines on entry.
LONG SourcePosition(FilterBlock& block) {
  if (block.useHostIO) return kDataStart;
  return _llseek(static_cast<HFILE>(block.lpFileSpec->handle), 0, SEEK_CUR);
}

void CountColors(FilterBlock& block, const Work& work, WORD width, WORD height) {
  size_t bytesPerLine = block.header.bytesPerLine;
  const BYTE* red = work.line;
  const BYTE* green = red + bytesPerLine;
  const BYTE* blue = green + bytesPerLine;
  // Neighbours often share their colour at this precision: a run is counted in one
  // addition instead of a chain of increments of the same counter.
  for (WORD y = 0; y < height; ++y) {
    ReadPCXLine(block, work.line);
    WORD runColor = 0;
    DWORD run = 0;
    for (size_t j = 0; j < width; ++j) {
      WORD c = PackColor(red[j], green[j], blue[j]);
      CheckIndex(c, __LINE__);
      if (c == runColor) {
        ++run;
        continue;
      }
      work.histogram[runColor] += run;
      runColor = c;
      run = 1;
    }
    work.histogram[runColor] += run;
  }
}

// Decodes the picture once for its histogram and puts the source back where it
// stood. A seek that fails would leave the picture to be built from the wrong place.
WORD HistogramPass(FilterBlock& block, const Work& work, WORD width, WORD height) {
  LONG position = SourcePosition(block);
  if (position == -1 || SeekSourceSet(block, kDataStart) == -1) return FILTER_BAD_FILE_DATA;
  CountColors(block, work, width, height);
  LONG back = SeekSourceSet(block, position);
  block.inLeft = 0;
  return back == -1 ? FILTER_BAD_FILE_DATA : FILTER_OK;
}

DWORD Threshold(WORD width, WORD height) {
  DWORD t = DWORD{width} * height / 10000;
  return t < 5 ? 5 : t;
}

WORD ChooseCandidates(const DWORD* histogram, ColorCount* list, DWORD threshold) {
  WORD k = 0;
  for (DWORD c = 0; c < MAP_SIZE && k < MAX_CANDIDATES; ++c) {
    if (histogram[c] > threshold) {
      list[k].color = static_cast<WORD>(c);
      list[k].count = histogram[c];
      ++k;
    }
  }
  return k;
}

// Most frequent first; equally frequent colours in ascending order.
int CompareCandidates(const void* a, const void* b) {
  int order = CompareCounts(a, b);
  if (order != 0) return order;
  WORD ca = static_cast<const ColorCount*>(a)->color;
  WORD cb = static_cast<const ColorCount*>(b)->color;
  return ca < cb ? -1 : ca > cb ? 1 : 0;
}

void WritePalette(const ColorCount* list, RGBQUAD* colorTable) {
  for (WORD i = 0; i < CHOSEN_COLORS; ++i) {
    WORD c = list[i].color;
    colorTable[i].rgbRed = static_cast<BYTE>(((c >> 10) & 31) * 8);
    colorTable[i].rgbGreen = static_cast<BYTE>(((c >> 5) & 31) * 8);
    colorTable[i].rgbBlue = static_cast<BYTE>((c & 31) * 8);
  }
}

}  // namespace

WORD BuildColorMap(FilterBlock& block, RGBQUAD* colorTable) {
  WORD width = PictureWidth(block.header);
  WORD height = PictureHeight(block.header);
  Work work;
  WORD result = AllocateBuffers(block, work, width);
  if (result != FILTER_OK) return result;
  result = HistogramPass(block, work, width, height);
  if (result != FILTER_OK) return Abandon(block, work, result);
  result = AllocateCandidates(block, work);
  if (result != FILTER_OK) return result;
  WORD k = ChooseCandidates(work.histogram, work.list, Threshold(width, height));
  std::qsort(work.list, k, sizeof(ColorCount), CompareCandidates);
  WritePalette(work.list, colorTable);
  FreeLocked(work.hLine);
  MapNearestColors(work.list, work.histogram, block.lpColorMap);
  FreeCandidates(work);
  FreeLocked(work.hHistogram);
  return FILTER_OK;
}

namespace {

// The palette laid out for the search, padded to whole vectors with copies of entry
// 0, which lose to it. A lane's key is its distance above its index, so the smallest
// key gives the first entry of the smallest distance, as NearestColor does.
constexpr size_t kLanes = 240;

struct PaletteFields {
  alignas(16) SHORT red[kLanes];
  alignas(16) SHORT green[kLanes];
  alignas(16) SHORT blue[kLanes];
};

inline SHORT AbsDiff(SHORT a, SHORT b) {
  return static_cast<SHORT>(a > b ? a - b : b - a);
}

// The keys of red and green, shared by the 32 colours that differ only in blue.
void RedGreenKeys(const PaletteFields& p, SHORT red, SHORT green, SHORT* keys) {
  for (size_t i = 0; i < kLanes; ++i)
    keys[i] = static_cast<SHORT>(((AbsDiff(p.red[i], red) + AbsDiff(p.green[i], green)) << 8) | i);
}

BYTE NearestByKeys(const PaletteFields& p, const SHORT* keys, SHORT blue) {
  SHORT best = 0x7FFF;
  for (size_t i = 0; i < kLanes; ++i) {
    SHORT key = static_cast<SHORT>(keys[i] + (AbsDiff(p.blue[i], blue) << 8));
    best = key < best ? key : best;
  }
  return static_cast<BYTE>(best & 0xFF);
}

}  // namespace

void MapNearestColors(const ColorCount* list, const DWORD* histogram, BYTE* map) {
  PaletteFields p;
  for (size_t i = 0; i < kLanes; ++i) {
    WORD c = list[i < CHOSEN_COLORS ? i : 0].color;
    p.red[i] = (c >> 10) & 31;
    p.green[i] = (c >> 5) & 31;
    p.blue[i] = c & 31;
  }
  alignas(16) SHORT keys[kLanes];
  for (WORD redGreen = 0; redGreen < MAP_SIZE / 32; ++redGreen) {
    const WORD first = static_cast<WORD>(redGreen * 32);
    bool keysMade = false;
    for (SHORT blue = 0; blue < 32; ++blue) {
      if (histogram[first + blue] == 0) continue;
      if (!keysMade) RedGreenKeys(p, (redGreen >> 5) & 31, redGreen & 31, keys);
      keysMade = true;
      map[first + blue] = NearestByKeys(p, keys, blue);
    }
  }
}

void ApplyColorMap(FilterBlock& block, BYTE* rows, WORD rowCount) {
  if (!block.quantize) return;
  const BYTE* src = rows;
  BYTE* dst = rows;
  for (WORD r = 0; r < rowCount; ++r) {
    if (MapRowTo8(block, src, dst) == 0) return;
    src += block.srcStride;
    dst += block.dstStride;
  }
}

// Output byte i is written after source bytes 3i to 3i + 2 are read, so the row may
// be converted in place.
WORD MapRowTo8(FilterBlock& block, const BYTE* src, BYTE* dst) {
  const BYTE* map = block.lpColorMap;
  if (!map) return 0;
  WORD width = PictureWidth(block.header);
  for (size_t i = 0; i < width; ++i, src += 3) {
    WORD c = PackColor(src[2], src[1], src[0]);
    CheckIndex(c, __LINE__);
    dst[i] = map[c];
  }
  return width;
}

SHORT ColorDistance(WORD a, WORD b) {
  int d = std::abs((a & 31) - (b & 31)) + std::abs(((a >> 5) & 31) - ((b >> 5) & 31)) +
          std::abs(((a >> 10) & 31) - ((b >> 10) & 31));
  return static_cast<SHORT>(d);
}

BYTE NearestColor(const ColorCount* list, WORD color) {
  SHORT best = 32000;
  BYTE index = 0;
  for (WORD i = 0; i < CHOSEN_COLORS; ++i) {
    SHORT d = ColorDistance(color, list[i].color);
    if (d < best) {
      best = d;
      index = static_cast<BYTE>(i);
    }
  }
  return index;
}

int CompareCounts(const void* a, const void* b) {
  DWORD ca = static_cast<const ColorCount*>(a)->count;
  DWORD cb = static_cast<const ColorCount*>(b)->count;
  return ca > cb ? -1 : ca < cb ? 1 : 0;
}

void AssertFailed(const char* expression, const char* file, int line) {
  // Bounded copies keep the formatted text inside its 256-character buffer.
  char expressionText[128] = {}, fileText[64] = {};
  std::strncpy(expressionText, expression, sizeof expressionText - 1);
  std::strncpy(fileText, file, sizeof fileText - 1);
  char text[256];
  wsprintf(text, "Expression %s, File %s, Line %d\n", expressionText, fileText, line);
  MessageBox(0, text, "ASSERTION FAILED", MB_OK | MB_ICONHAND | MB_TASKMODAL);
  FatalAppExit(0, text);
  std::abort();
}
