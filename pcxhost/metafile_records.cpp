/*
 * Interprets metafile records without playing them. ViewMetaFile checks the header, and the
 * resulting view is walked by ForEachRecord to find the picture's extent, its mapping records and
 * the drawing that would be left out. ParseStretchDib and RecordDestination work on single
 * records, whose parameters are stored last argument first, so heights come before widths and y
 * before x. Views and records only point into the caller's bytes, which must outlive them.
 */
#include "metafile_records.h"

#include <algorithm>
#include <cstdlib>
#include <initializer_list>
#include <iterator>

std::optional<MetaFileView> ViewMetaFile(std::span<const BYTE> bytes) {
  if (bytes.size() < kMetaHeaderSize) return {};
  WORD type = LoadWord(bytes.data());
  WORD headerWords = LoadWord(bytes.data() + 2);
  // The header counts its own length in words: 9 words are the 18 bytes of kMetaHeaderSize. A
  // larger header is accepted if it fits, and the records then start behind it.
  if ((type != 1 && type != 2) || headerWords < 9 || headerWords * size_t{2} > bytes.size())
    return {};
  return MetaFileView{bytes, headerWords, LoadWord(bytes.data() + 10)};
}

bool CreatesObject(WORD function) {
  switch (function) {
    case META_CREATEPALETTE:
    case META_CREATEBRUSHINDIRECT:
    case META_CREATEPENINDIRECT:
    case META_CREATEFONTINDIRECT:
    case META_CREATEPATTERNBRUSH:
    case META_DIBCREATEPATTERNBRUSH:
    case META_CREATEREGION:
    case 0x02FD:  // CreateBitmapIndirect
    case 0x06FE:  // CreateBitmap
      return true;
    default:
      return false;
  }
}

namespace {

// Colour-table entries a bitmap header implies.
size_t ColorTableEntries(const BITMAPINFOHEADER& info) {
  // An explicit count wins. Otherwise 8 bits per pixel imply 256 entries, and 24 bits imply none.
  if (info.biClrUsed != 0) return info.biClrUsed;
  return info.biBitCount <= 8 ? size_t{1} << info.biBitCount : 0;
}

// Bytes of one row of an uncompressed bitmap.
size_t DibStride(const BITMAPINFOHEADER& info) {
  uint64_t bits = static_cast<uint64_t>(std::llabs(info.biWidth)) * info.biBitCount;
  // Rows are padded to whole 32-bit units: 5 pixels of 24 bits are 120 bits, which take 4 units or
  // 16 bytes.
  return static_cast<size_t>((bits + 31) / 32 * 4);
}

}  // namespace

std::optional<DibRecord> ParseStretchDib(const MetaRecord& record) {
  DibRecord dib{};
  // The 22 parameter bytes and the 40 of the bitmap header must be there before the header is
  // copied out below.
  if (record.paramCount() * 2 < kStretchDibParams + sizeof(BITMAPINFOHEADER)) return {};
  dib.rop = record.LongParam(0);
  dib.usage = record.Param(2);
  dib.srcHeight = record.SignedParam(3);
  dib.srcWidth = record.SignedParam(4);
  dib.ySrc = record.SignedParam(5);
  dib.xSrc = record.SignedParam(6);
  dib.destHeight = record.SignedParam(7);
  dib.destWidth = record.SignedParam(8);
  dib.yDest = record.SignedParam(9);
  dib.xDest = record.SignedParam(10);
  dib.infoOffset = kRecordHead + kStretchDibParams;
  // Copied rather than cast, because the bytes of a record need not be aligned for the structure.
  std::memcpy(&dib.info, record.bytes.data() + dib.infoOffset, sizeof dib.info);
  size_t rest = record.bytes.size() - dib.infoOffset;
  // The bitmap header may be longer than the fields read here, and the colour table starts after
  // its full stated length. Checking it against the rest keeps tableOffset inside the record, so
  // the subtraction for the table check cannot wrap.
  if (dib.info.biSize < sizeof(BITMAPINFOHEADER) || dib.info.biSize > rest) return {};
  dib.tableOffset = dib.infoOffset + dib.info.biSize;
  dib.tableEntries = ColorTableEntries(dib.info);
  if (dib.tableBytes() > record.bytes.size() - dib.tableOffset) return {};
  dib.bitsOffset = dib.tableOffset + dib.tableBytes();
  dib.bitsSize = record.bytes.size() - dib.bitsOffset;
  // Only uncompressed pixels have a size that follows from the dimensions; for others bitsNeeded
  // keeps its 0. The height may be negative, for rows stored top down, so its magnitude is used.
  if (dib.info.biCompression == BI_RGB) {
    dib.bitsNeeded = DibStride(dib.info) * static_cast<size_t>(std::labs(dib.info.biHeight));
    if (dib.bitsNeeded > dib.bitsSize) return {};
  }
  return dib;
}

namespace {

// Turns a negative width or height, which mirrors the drawing, into an ordered rectangle: x 100
// with width -30 gives left 70 and right 100.
RECT Rect(int x, int y, int width, int height) {
  RECT r;
  r.left = static_cast<SHORT>(width < 0 ? x + width : x);
  r.right = static_cast<SHORT>(width < 0 ? x : x + width);
  r.top = static_cast<SHORT>(height < 0 ? y + height : y);
  r.bottom = static_cast<SHORT>(height < 0 ? y : y + height);
  return r;
}

}  // namespace

// Raster records without a bitmap of their own (rdSize = function's high byte + 3)
// carry one reserved word in front of the destination.
std::optional<RECT> RecordDestination(const MetaRecord& r) {
  // A META_DIBSTRETCHBLT, 0x0B41, is 0x0B + 3 = 14 words long without a bitmap; its x then stands
  // at parameter 10 instead of 9.
  size_t noBitmap = r.bytes.size() / 2 == (r.function >> 8) + 3u ? 1 : 0;
  switch (r.function) {
    case META_STRETCHDIB:
      return Rect(r.SignedParam(10), r.SignedParam(9), r.SignedParam(8), r.SignedParam(7));
    case META_DIBSTRETCHBLT:
    case META_STRETCHBLT:
      return Rect(r.SignedParam(9 + noBitmap), r.SignedParam(8 + noBitmap),
                  r.SignedParam(7 + noBitmap), r.SignedParam(6 + noBitmap));
    case META_DIBBITBLT:
      return Rect(r.SignedParam(7 + noBitmap), r.SignedParam(6 + noBitmap),
                  r.SignedParam(5 + noBitmap), r.SignedParam(4 + noBitmap));
    case META_SETDIBTODEV:
      return Rect(r.SignedParam(8), r.SignedParam(7), r.SignedParam(6), r.SignedParam(5));
    case META_PATBLT:
      return Rect(r.SignedParam(5), r.SignedParam(4), r.SignedParam(3), r.SignedParam(2));
    case META_RECTANGLE:
      // This record stores edges, bottom first, so the size is worked out from them; swapped edges
      // come out ordered as well.
      return Rect(r.SignedParam(3), r.SignedParam(2), r.SignedParam(1) - r.SignedParam(3),
                  r.SignedParam(0) - r.SignedParam(2));
    default:
      return {};
  }
}

namespace {

bool IsMappingRecord(WORD function) {
  switch (function) {
    case META_SETMAPMODE:
    case META_SETWINDOWORG:
    case META_SETWINDOWEXT:
    case META_SETVIEWPORTORG:
    case META_SETVIEWPORTEXT:
    case META_SCALEWINDOWEXT:
    case META_SCALEVIEWPORTEXT:
    case META_OFFSETWINDOWORG:
    case META_OFFSETVIEWPORTORG:
      return true;
    default:
      return false;
  }
}

}  // namespace

bool SetsMapping(const MetaFileView& view) {
  bool found = false;
  // The walk's result is ignored: a damaged record ends it, and what was found before that still
  // counts.
  ForEachRecord(view, [&](const MetaRecord& r) { found = found || IsMappingRecord(r.function); });
  return found;
}

// Later window records replace earlier ones, so the last origin and extent hold, in whichever
// order the two were set.
std::optional<RECT> PictureExtent(const MetaFileView& view) {
  int orgX = 0, orgY = 0, extX = 0, extY = 0;
  bool haveExt = false, haveArea = false;
  RECT area{};
  ForEachRecord(view, [&](const MetaRecord& r) {
    if (r.function == META_SETWINDOWORG) {
      orgY = r.SignedParam(0);
      orgX = r.SignedParam(1);
    } else if (r.function == META_SETWINDOWEXT) {
      extY = r.SignedParam(0);
      extX = r.SignedParam(1);
      haveExt = true;
    } else if (std::optional<RECT> dest = RecordDestination(r)) {
      // The first destination seeds the union; starting from the zeroed rectangle would always
      // pull in the point 0, 0.
      if (!haveArea) area = *dest;
      area.left = std::min(area.left, dest->left);
      area.top = std::min(area.top, dest->top);
      area.right = std::max(area.right, dest->right);
      area.bottom = std::max(area.bottom, dest->bottom);
      haveArea = true;
    }
  });
  // A window with a zero side encloses nothing, so the union of the destinations is used instead.
  if (haveExt && extX != 0 && extY != 0) {
    RECT window;
    window.left = static_cast<SHORT>(std::min(orgX, orgX + extX));
    // An extent may be negative for an axis that runs upwards: origin 600 with extent -600 gives
    // top 0 and bottom 600.
    window.top = static_cast<SHORT>(std::min(orgY, orgY + extY));
    window.right = static_cast<SHORT>(std::max(orgX, orgX + extX));
    window.bottom = static_cast<SHORT>(std::max(orgY, orgY + extY));
    return window;
  }
  if (haveArea) return area;
  return {};
}

namespace {

// One kind of drawing under its singular and plural names, with the record functions that are
// counted together as that kind.
struct UndrawnKind {
  const char* one;
  const char* many;
  std::initializer_list<WORD> functions;
};

// Drawing records the player passes over; the kinds are what a reader would miss.
const UndrawnKind kUndrawnKinds[] = {
    {"text record", "text records", {0x0521, 0x0A32}},  // TextOut, ExtTextOut
    {"polygon", "polygons", {0x0324, 0x0538}},          // Polygon, PolyPolygon
    {"polyline", "polylines", {0x0325}},                // Polyline
    {"ellipse", "ellipses", {0x0418}},                  // Ellipse
    {"arc, chord or pie", "arcs, chords and pies", {0x0817, 0x0830, 0x081A}},
    {"rounded rectangle", "rounded rectangles", {0x061C}},  // RoundRect
    {"region fill", "region fills", {0x0228, 0x0429, 0x012A, 0x012B}},
    {"flood fill", "flood fills", {0x0419, 0x0548}},  // FloodFill, ExtFloodFill
    {"device-dependent bitmap",
     "device-dependent bitmaps",
     {0x0922, 0x0B23}},  // BitBlt, StretchBlt
    {"escape", "escapes", {0x0626}},
};

}  // namespace

std::string UndrawnRecords(const MetaFileView& view) {
  // Runs parallel to kUndrawnKinds, index for index. A function code should stand in one kind
  // only, or its records would be counted twice.
  size_t counts[std::size(kUndrawnKinds)] = {};
  ForEachRecord(view, [&](const MetaRecord& record) {
    for (size_t i = 0; i < std::size(kUndrawnKinds); ++i)
      for (WORD function : kUndrawnKinds[i].functions)
        if (record.function == function) ++counts[i];
  });
  std::string text;
  for (size_t i = 0; i < std::size(kUndrawnKinds); ++i) {
    // Kinds appear in the order of the table, not of the file: a Polygon, a TextOut and a
    // PolyPolygon give "1 text record, 2 polygons".
    if (counts[i] == 0) continue;
    if (!text.empty()) text += ", ";
    text += std::to_string(counts[i]) + " " +
            (counts[i] == 1 ? kUndrawnKinds[i].one : kUndrawnKinds[i].many);
  }
  return text;
}
