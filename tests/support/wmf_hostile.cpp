/*
 * Builds metafiles that repeat costly drawing or object handling many times. Each scenario feeds a
 * MetafileBuilder record by record and returns the finished bytes with a label. Parameters stand
 * in record order, the reverse of the GDI call's, so height comes before width and y before x.
 * Sizes are cut to 16 bits, so a picture side must not exceed 32767 to keep its sign.
 */
#include "support/wmf_hostile.h"

#include <algorithm>
#include <cstring>

#include "support/wmf_records.h"

namespace wmf {
namespace {

constexpr DWORD kDstInvert = 0x00550009;
constexpr DWORD kSrcCopy = 0x00CC0020;
constexpr DWORD kPatCopy = 0x00F00021;

WORD Lo(DWORD value) {
  return static_cast<WORD>(value);
}
WORD Hi(DWORD value) {
  return static_cast<WORD>(value >> 16);
}
WORD W(int value) {
  return static_cast<WORD>(value);
}

}  // namespace

// Reserves the 18 header bytes, which Finish fills in once the size and the largest record are
// known.
MetafileBuilder::MetafileBuilder() : bytes_(18, 0) {}

MetafileBuilder& MetafileBuilder::Add(WORD function, std::initializer_list<WORD> params,
                                      std::span<const BYTE> tail) {
  std::vector<BYTE> record = RecordOf(function, params, tail);
  largest_ = std::max<DWORD>(largest_, static_cast<DWORD>(record.size() / 2));
  bytes_.insert(bytes_.end(), record.begin(), record.end());
  return *this;
}

MetafileBuilder& MetafileBuilder::Repeat(size_t times, WORD function,
                                         std::initializer_list<WORD> params,
                                         std::span<const BYTE> tail) {
  for (size_t i = 0; i < times; ++i) Add(function, params, tail);
  return *this;
}

std::vector<BYTE> MetafileBuilder::Finish() const {
  // Works on a copy, so the builder can take more records and be finished again. A builder with no
  // records gives 18 + 6 = 24 bytes, a size of 12 words.
  std::vector<BYTE> bytes = bytes_;
  std::vector<BYTE> eof = RecordOf(META_EOF, {});
  bytes.insert(bytes.end(), eof.begin(), eof.end());
  DWORD size = static_cast<DWORD>(bytes.size() / 2);
  std::vector<BYTE> header =
      FromWords({1, 9, 0x0300, Lo(size), Hi(size), 1, Lo(largest_), Hi(largest_), 0});
  std::copy(header.begin(), header.end(), bytes.begin());
  return bytes;
}

std::vector<BYTE> OnePixelDib(COLORREF color) {
  BITMAPINFOHEADER header{};
  header.biSize = sizeof header;
  header.biWidth = 1;
  header.biHeight = 1;
  header.biPlanes = 1;
  header.biBitCount = 24;
  // Three colour bytes, blue first, and one zero byte that pads the row to 4.
  std::vector<BYTE> dib(sizeof header + 4, 0);
  std::memcpy(dib.data(), &header, sizeof header);
  dib[sizeof header] = GetBValue(color);
  dib[sizeof header + 1] = GetGValue(color);
  dib[sizeof header + 2] = GetRValue(color);
  return dib;
}

HostileMetafile RepeatedInversions(int width, int height) {
  MetafileBuilder b;
  b.Repeat(1000, META_PATBLT, {Lo(kDstInvert), Hi(kDstInvert), W(height), W(width), 0, 0});
  return {"1000 DSTINVERT PatBlts", b.Finish()};
}

HostileMetafile RepeatedStretches(int width, int height) {
  std::vector<BYTE> dib = OnePixelDib(RGB(0, 0, 255));
  MetafileBuilder b;
  b.Repeat(200, META_STRETCHDIB,
           {Lo(kSrcCopy), Hi(kSrcCopy), DIB_RGB_COLORS, 1, 1, 0, 0, W(height), W(width), 0, 0},
           dib);
  return {"200 StretchDIBs of a 1 x 1 DIB", b.Finish()};
}

HostileMetafile WidePenLines() {
  MetafileBuilder b;
  b.Add(META_CREATEPENINDIRECT, {PS_SOLID, 32767, 0, 0x00FF, 0x0000});
  b.Add(META_SELECTOBJECT, {0});
  b.Add(META_MOVETO, {0, 0});
  // Even steps go out to (32767, 32767) and odd ones return to the origin, so no line has zero
  // length.
  for (int i = 0; i < 10; ++i) b.Add(META_LINETO, {W(i % 2 ? 0 : 32767), W(i % 2 ? 0 : 32767)});
  return {"a pen 32767 wide, ten LineTos 32767 pixels long", b.Finish()};
}

HostileMetafile WidePenRectangles(int width, int height) {
  MetafileBuilder b;
  b.Add(META_CREATEPENINDIRECT, {PS_SOLID, 32767, 0, 0x00FF, 0x0000});
  b.Add(META_SELECTOBJECT, {0});
  b.Repeat(1000, META_RECTANGLE, {W(height), W(width), 0, 0});
  return {"1000 Rectangles with a pen 32767 wide", b.Finish()};
}

HostileMetafile LongMagnifiedLines() {
  MetafileBuilder b;
  // The extents take effect only in a mode that lets them be set, so the mode comes first. The
  // scale of 32 / 1 turns 64,000 logical units into 2,048,000 pixels on each axis.
  b.Add(META_SETMAPMODE, {MM_ANISOTROPIC});
  b.Add(META_SETWINDOWEXT, {1, 1});
  b.Add(META_SETVIEWPORTEXT, {32, 32});
  b.Add(META_MOVETO, {W(-32000), W(-32000)});
  for (int i = 0; i < 1800; ++i) {
    int end = i % 2 ? -32000 : 32000;
    b.Add(META_LINETO, {W(end), W(end)});
  }
  return {"1800 LineTos two million pixels long", b.Finish()};
}

HostileMetafile ManyFonts(int width, int height) {
  MetafileBuilder b;
  b.Repeat(400'000, META_CREATEFONTINDIRECT, {});
  b.Add(META_CREATEBRUSHINDIRECT, {BS_SOLID, 0x00FF, 0x0000, 0});
  b.Add(META_DELETEOBJECT, {7});
  // Slot 7 is the lowest free one after the deletion, so this brush lands there and the next
  // record selects a brush, not a font.
  b.Add(META_CREATEBRUSHINDIRECT, {BS_SOLID, 0x00FF, 0x0000, 0});
  b.Add(META_SELECTOBJECT, {7});
  b.Add(META_PATBLT, {Lo(kPatCopy), Hi(kPatCopy), W(height), W(width), 0, 0});
  return {"400,000 CREATEFONTINDIRECT records", b.Finish()};
}

HostileMetafile ManySavedStates() {
  MetafileBuilder b;
  b.Repeat(100'000, META_SAVEDC, {});
  // Each deletion frees slot 0 again, so the next brush takes it and index 0 stays right.
  for (int i = 0; i < 45'000; ++i)
    b.Add(META_CREATEBRUSHINDIRECT, {BS_SOLID, 0x00FF, 0x0000, 0}).Add(META_DELETEOBJECT, {0});
  return {"100,000 saved states, then 45,000 brushes deleted", b.Finish()};
}

HostileMetafile ManyLiveObjects() {
  MetafileBuilder b;
  b.Repeat(8000, META_CREATEBRUSHINDIRECT, {BS_SOLID, 0x00FF, 0x0000, 0});
  // The kept brushes hold slots 0 to 7999, so each further one gets 8000 and its deletion leaves
  // that slot to the next.
  for (int i = 0; i < 45'000; ++i)
    b.Add(META_CREATEBRUSHINDIRECT, {BS_SOLID, 0x00FF, 0x0000, 0}).Add(META_DELETEOBJECT, {8000});
  return {"8000 live brushes, then 45,000 brushes deleted", b.Finish()};
}

}  // namespace wmf
