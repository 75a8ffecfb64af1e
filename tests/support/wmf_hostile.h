// Small metafiles whose records repeat expensive work, for the tests of the
// player's work budget: each names what it repeats.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "windows.h"

namespace wmf {

// A memory metafile built a record at a time, for metafiles of many records.
class MetafileBuilder {
 public:
  MetafileBuilder();
  MetafileBuilder& Add(WORD function, std::initializer_list<WORD> params,
                       std::span<const BYTE> tail = {});
  MetafileBuilder& Repeat(size_t times, WORD function, std::initializer_list<WORD> params,
                          std::span<const BYTE> tail = {});
  // The bytes with META_EOF and a header that counts them.
  std::vector<BYTE> Finish() const;

 private:
  std::vector<BYTE> bytes_;
  DWORD largest_ = 3;
};

// A 24-bit DIB of one pixel of the colour, header first.
std::vector<BYTE> OnePixelDib(COLORREF color);

struct HostileMetafile {
  std::string name;
  std::vector<BYTE> bytes;
};

// 1000 DSTINVERT PatBlts over the whole picture.
HostileMetafile RepeatedInversions(int width, int height);
// 200 StretchDIBs of a 1 x 1 DIB over the whole picture.
HostileMetafile RepeatedStretches(int width, int height);
// A pen 32767 wide and ten LineTos between (0, 0) and (32767, 32767): the pen
// covers every pixel of a picture smaller than 16384 x 16384 from half of each line.
HostileMetafile WidePenLines();
// 1000 Rectangles drawn with a pen 32767 wide, each outline covering the picture.
HostileMetafile WidePenRectangles(int width, int height);
// 1800 LineTos of a thin pen between (-32000, -32000) and (32000, 32000), the
// window magnified 32 times: each line crosses the picture on its diagonal and
// runs two million pixels outside it.
HostileMetafile LongMagnifiedLines();
// 400,000 CREATEFONTINDIRECT records, a brush created with every slot taken, the
// font of slot 7 deleted, then a red brush (slot 7) selected and a PatBlt over the
// picture.
HostileMetafile ManyFonts(int width, int height);
// 100,000 SAVEDC records, then 45,000 brushes each created and deleted: every
// deletion asks whether a saved state still selects the brush.
HostileMetafile ManySavedStates();
// 8000 brushes kept, then 45,000 brushes each created and deleted.
HostileMetafile ManyLiveObjects();

}  // namespace wmf
