// The banded picture builder: the records of the metafile for each layout and
// option, band heights and headers, and the pixels of every served layout played
// back onto a raster surface against the test's own reading of the picture.
#include <gtest/gtest.h>
#include <testing.h>
#include <winhost.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "pcx/pcx.h"
#include "picture/picture.h"
#include "support/pcx_builder.h"
#include "support/scripted_host.h"
#include "support/stage_fixture.h"

namespace pcxtest {
namespace {

// ---- Pictures: pixels given by a function, written in any layout ---------------------

// Colour tables, red, green, blue.
constexpr BYTE kFixed8[8][3] = {{0, 0, 0},   {0, 0, 255},   {0, 255, 0},   {0, 255, 255},
                                {255, 0, 0}, {255, 0, 255}, {255, 255, 0}, {255, 255, 255}};
// Entries 1 to 7 use 128 where kFixed8 has 255, entry 8 is a lighter grey, and 9 to 15 repeat
// entries 1 to 7 of kFixed8 at full strength.
constexpr BYTE kFixed16[16][3] = {{0, 0, 0},       {0, 0, 128},   {0, 128, 0},   {0, 128, 128},
                                  {128, 0, 0},     {128, 0, 128}, {128, 128, 0}, {128, 128, 128},
                                  {192, 192, 192}, {0, 0, 255},   {0, 255, 0},   {0, 255, 255},
                                  {255, 0, 0},     {255, 0, 255}, {255, 255, 0}, {255, 255, 255}};

// For i from 0 to 15. Red alone tells the entries apart, and the odd blue values keep them
// distinct from the fixed tables' black and white.
COLORREF HeaderColor(int i) {
  return RGB(i * 16, 255 - i * 16, i * 8 + 3);
}
// For i from 0 to 255. Red equals the index, so no two entries match; blue wraps, for example 100
// * 3 = 300 becomes 44.
COLORREF FileColor(int i) {
  return RGB(i, 255 - i, (i * 3) & 0xFF);
}

// Exactly one of index and color is to be set: FileLine takes color when it is present and
// otherwise calls index. The defaults describe one plane of 8 bits without a palette of its own in
// the file.
struct Picture {
  BYTE version = 5;
  BYTE planes = 1;
  BYTE planeBits = 8;
  int width = 13;
  int height = 6;  // of the picture: a two-plane file has half as many lines
  int padding = 0;
  bool filePalette = false;
  std::function<int(int x, int y)> index;       // palette pictures
  std::function<COLORREF(int x, int y)> color;  // 24-bit pictures
};

// ORs the value in, so the target bits must still be zero and the value must fit in the given
// bits. With 4 bits, x = 3 lands in byte 1 with shift 0, the low nibble.
void PutBits(Bytes& line, size_t start, int x, int bits, int value) {
  int bit = x * bits;
  int shift = 8 - bits - bit % 8;
  line[start + bit / 8] = static_cast<BYTE>(line[start + bit / 8] | (value << shift));
}

// Encodes one file line, its planes one behind the other and each bytesPerLine long. Here y counts
// file lines, which for two planes is not the picture's row.
Bytes FileLine(const Picture& p, const PcxBuilder& builder, int y) {
  Bytes line(builder.LineLength(), 0);
  const size_t plane = builder.header().bytesPerLine;
  // Bytes behind the last pixel get a non-zero filler, so a reader that took padding for pixels
  // would show wrong colours. The unused bits within the last pixel byte stay zero.
  for (size_t k = 0; k < p.planes; ++k)
    for (size_t i = (p.width * p.planeBits + 7) / 8; i < plane; ++i) line[k * plane + i] = 0x5A;
  for (int x = 0; x < p.width; ++x) {
    if (p.color) {
      COLORREF c = p.color(x, y);
      line[x] = GetRValue(c);
      line[plane + x] = GetGValue(c);
      line[2 * plane + x] = GetBValue(c);
    } else if (p.planes <= 2) {
      for (int k = 0; k < p.planes; ++k)
        PutBits(line, k * plane, x, p.planeBits, p.index(x, p.planes * y + k));
    } else {
      // Three or four planes split the index into bits, plane k holding bit k: index 5 sets the
      // pixel in planes 0 and 2.
      for (int k = 0; k < p.planes; ++k) PutBits(line, k * plane, x, 1, (p.index(x, y) >> k) & 1);
    }
  }
  return line;
}

Bytes Build(const Picture& p) {
  int lines = p.planes == 2 ? p.height / 2 : p.height;
  PcxHeaderFields h = Layout(p.version, p.planes, p.planeBits, p.width, lines, p.padding);
  // The header's colours are written for every picture, also where a fixed table or the file's
  // palette is expected, so that using the wrong source shows up in the pixels.
  for (int i = 0; i < 16; ++i) {
    h.palette16[3 * i] = GetRValue(HeaderColor(i));
    h.palette16[3 * i + 1] = GetGValue(HeaderColor(i));
    h.palette16[3 * i + 2] = GetBValue(HeaderColor(i));
  }
  PcxBuilder builder(h);
  for (int y = 0; y < lines; ++y) builder.Line(FileLine(p, builder, y));
  if (p.filePalette) {
    Bytes rgb;
    for (int i = 0; i < 256; ++i)
      for (COLORREF c = FileColor(i); BYTE v : {GetRValue(c), GetGValue(c), GetBValue(c)})
        rgb.push_back(v);
    builder.Palette(12, rgb);
  }
  return builder.Build();
}

// ---- Playing back ---------------------------------------------------------------------

struct Pixels {
  int width = 0;
  int height = 0;
  std::vector<COLORREF> colors;
  // Rows are stored from the top, each width entries long. Nothing checks the range, so callers
  // compare the bounds first.
  COLORREF at(int x, int y) const { return colors[static_cast<size_t>(y) * width + x]; }
};

// Turns the recorded bytes back into a metafile, plays it on a surface as large as the picture's
// bounds and copies the pixels out before the surface is deleted.
Pixels PlayBack(const ImportOutcome& out) {
  Pixels p;
  p.width = out.pict.bounds.right;
  p.height = out.pict.bounds.bottom;
  HGLOBAL bits = GlobalAlloc(GMEM_MOVEABLE, static_cast<DWORD>(out.metafile.size()));
  std::memcpy(GlobalLock(bits), out.metafile.data(), out.metafile.size());
  GlobalUnlock(bits);
  // The metafile takes over the global block, which is why DeleteMetaFile below is the only
  // release and no GlobalFree follows.
  HMETAFILE metafile = SetMetaFileBits(bits);
  HDC dc = Win16CreateSurfaceDC(p.width, p.height);
  // An ASSERT cannot be used in a function that returns a value, so after a failed playback the
  // surface is still read and the device context still freed.
  EXPECT_TRUE(PlayMetaFile(dc, metafile));
  int width = 0, height = 0, stride = 0;
  const BYTE* surface = Win16GetSurfaceBits(dc, &width, &height, &stride);
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      // Surface pixels lie as blue, green, red, and rows are stride bytes apart, which may be more
      // than three times the width.
      const BYTE* px = surface + y * stride + x * 3;
      p.colors.push_back(RGB(px[2], px[1], px[0]));
    }
  DeleteDC(dc);
  DeleteMetaFile(metafile);
  return p;
}

// A COLORREF has red in its lowest byte, so the text reads blue, green, red: pure red prints as
// 0000FF.
std::string Hex(COLORREF c) {
  char text[16];
  std::snprintf(text, sizeof text, "%06X", static_cast<unsigned>(c));
  return text;
}

// Every layout the filter serves, each with its colour rule.
TEST(RenderPicture, PixelsOfEveryLayout) {
  // These patterns change along both x and y, so a shifted row, a swapped line or a misplaced
  // nibble gives wrong pixels. Each result stays within the range its layout can store.
  auto index16 = [](int x, int y) { return (x + 3 * y) % 16; };
  auto index8 = [](int x, int y) { return (x * 7 + y * 3) % 8; };
  auto index256 = [](int x, int y) { return (x * 37 + y * 11) % 256; };
  auto bit = [](int x, int y) { return (x + y) % 3 == 0; };
  auto rgb = [](int x, int y) { return RGB(x * 19, y * 40, (x * y * 5) & 0xFF); };
  // At most eight colours occur, far fewer than an 8-bit palette holds. The first, 7, 250, 14, is
  // expected back as 0, 248, 8 under the rule that clears the low three bits of each component.
  auto fewRgb = [](int x, int y) {
    int k = (x / 2 + y) % 8;
    return RGB(k * 30 + 7, 250 - k * 20, k & 1 ? 201 : 14);
  };
  auto blackWhite = [](int i) { return i ? RGB(255, 255, 255) : RGB(0, 0, 0); };
  auto fixed8 = [](int i) { return RGB(kFixed8[i][0], kFixed8[i][1], kFixed8[i][2]); };
  auto fixed16 = [](int i) { return RGB(kFixed16[i][0], kFixed16[i][1], kFixed16[i][2]); };
  struct Case {
    const char* name;
    Picture picture;
    int screenDepth;
    std::function<COLORREF(int)> table;  // palette pictures: the colour of an index
    // Applied to the expected colour last, after the table or the colour function. By default it
    // changes nothing.
    std::function<COLORREF(COLORREF)> rule = [](COLORREF c) { return c; };
  };
  auto p = [](BYTE version, BYTE planes, BYTE bits, auto index, int padding = 0) {
    Picture pic;
    pic.version = version;
    pic.planes = planes;
    pic.planeBits = bits;
    pic.index = index;
    pic.padding = padding;
    return pic;
  };
  Picture palette8 = p(5, 1, 8, index256);
  palette8.filePalette = true;
  Picture paddedPalette8 = palette8;
  paddedPalette8.padding = 7;
  // The height stays 6, so Build writes three file lines of two rows each.
  Picture twoPlanes8 = palette8;
  twoPlanes8.planes = 2;
  Picture noMarker8 = p(4, 1, 8, index256);
  Picture true24;
  true24.planes = 3;
  true24.color = rgb;
  // Eleven pixels are 33 bytes, padded to 36 in a DIB row; the default 13 are 39 bytes, padded to
  // 40. The two cases thus differ in the number of padding bytes.
  Picture odd24 = true24;
  odd24.width = 11;
  Picture few24 = true24;
  few24.width = 16;
  few24.color = fewRgb;
  auto header16 = [](int i) { return HeaderColor(i); };
  auto file256 = [](int i) { return FileColor(i); };
  // A version 4 file without a palette of its own defines sixteen colours; indices from 16 up are
  // expected to be black.
  auto header16Only = [](int i) { return i < 16 ? HeaderColor(i) : RGB(0, 0, 0); };
  const Case cases[] = {
      {"1 bit, version 5: black and white", p(5, 1, 1, bit), 24, blackWhite},
      {"1 bit, version 2", p(2, 1, 1, bit), 24, blackWhite},
      {"1 bit, version 4: the header's colours", p(4, 1, 1, bit), 24, header16},
      {"1 bit padded by 5 bytes", p(5, 1, 1, bit, 5), 24, blackWhite},
      {"4 bits, version 3: the fixed 16 colours", p(3, 1, 4, index16), 24, fixed16},
      {"4 bits, version 5: the header's 16 colours", p(5, 1, 4, index16), 24, header16},
      {"4 bits padded by 3 bytes", p(5, 1, 4, index16, 3), 24, header16},
      {"8 bits with the file's palette", palette8, 24, file256},
      {"8 bits padded by 7 bytes", paddedPalette8, 24, file256},
      {"8 bits, version 4: the header's colours, then black", noMarker8, 24, header16Only},
      {"8 bits on a screen of 8 bits: palette indices", palette8, 8, file256},
      {"two planes of 8 bits", twoPlanes8, 24, file256},
      {"two planes of 1 bit, version 5", p(5, 2, 1, bit), 24, blackWhite},
      {"three planes of 1 bit", p(5, 3, 1, index8), 24, fixed8},
      {"three planes of 1 bit, version 3", p(3, 3, 1, index8), 24, fixed8},
      {"four planes of 1 bit", p(5, 4, 1, index16), 24, header16},
      {"four planes on a screen of 8 bits", p(5, 4, 1, index16), 8, header16},
      {"24 bits", true24, 24, nullptr},
      {"24 bits, odd width", odd24, 24, nullptr},
      {"24 bits reduced to 8 on a screen of 8 bits", few24, 8, nullptr,
       [](COLORREF c) { return c & 0xF8F8F8; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImportScript script;
    script.screenDepth = c.screenDepth;
    ImportOutcome out = RunScriptedImport(Build(c.picture), script);
    ASSERT_EQ(out.result, FILTER_OK);
    EXPECT_EQ(out.leaks, "");
    // These checks stop the test on a mismatch because the loops below index the played-back
    // pixels by the picture's own size.
    ASSERT_EQ(out.pict.bounds.right, c.picture.width);
    ASSERT_EQ(out.pict.bounds.bottom, c.picture.height);
    Pixels pixels = PlayBack(out);
    int wrong = 0;
    for (int y = 0; y < c.picture.height; ++y)
      for (int x = 0; x < c.picture.width; ++x) {
        COLORREF expected =
            c.rule(c.picture.color ? c.picture.color(x, y) : c.table(c.picture.index(x, y)));
        // The counter moves only for a wrong pixel and keeps counting after the third, so the log
        // stays short while the final check still gives the full number.
        if (pixels.at(x, y) != expected && wrong++ < 3)
          ADD_FAILURE() << "pixel " << x << "," << y << ": " << Hex(pixels.at(x, y)) << " expected "
                        << Hex(expected);
      }
    EXPECT_EQ(wrong, 0);
  }
}

// Reduced pictures of uniform blocks keep each block's colour; the inversion turns
// every colour into its complement.
TEST(RenderPicture, PixelsOfReductionsAndInversion) {
  // Squares of 4 by 4 pixels line up with divisors 2 and 4, so each reduced pixel comes from equal
  // samples, and majority, tie and mean rules must all return that one value. For x = 8, y = 4 it
  // is 2 * 5 + 1 * 3 = 13.
  auto blocks = [](int x, int y) { return (x / 4 * 5 + y / 4 * 3) % 16; };
  struct Case {
    const char* name;
    Picture picture;
    WORD divisor;
    bool invert;
  };
  auto p = [&](BYTE planes, BYTE bits) {
    Picture pic;
    pic.planes = planes;
    pic.planeBits = bits;
    pic.width = 32;
    pic.height = 16;
    pic.filePalette = true;
    // The stored functions outlive this call, so bits, a parameter, is captured by value. The
    // reference to blocks holds because blocks lives until the end of the test.
    if (planes == 3 && bits == 8)
      pic.color = [&](int x, int y) { return FileColor(blocks(x, y) * 13); };
    else
      pic.index = [&, bits](int x, int y) { return bits == 1 ? blocks(x, y) & 1 : blocks(x, y); };
    return pic;
  };
  const Case cases[] = {
      {"8 bits by 2", p(1, 8), 2, false},           {"8 bits by 4", p(1, 8), 4, false},
      {"4 bits by 2", p(1, 4), 2, false},           {"1 bit by 4", p(1, 1), 4, false},
      {"four planes by 2", p(4, 1), 2, false},      {"24 bits by 2", p(3, 8), 2, false},
      {"24 bits by 4", p(3, 8), 4, false},          {"8 bits inverted", p(1, 8), 1, true},
      {"24 bits by 2, inverted", p(3, 8), 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each picture again, unreduced: its pixels are the reference.
    ImportOutcome full = RunScriptedImport(Build(c.picture), {});
    ImportScript script;
    // The low word is the divisor and the high word 1, so 4 means a quarter of the size. Without a
    // reduction the script keeps its default.
    if (c.divisor > 1) script.reduction = MAKELONG(c.divisor, 1);
    if (c.invert) script.prefs = Prefs::ConfirmInverted;
    ImportOutcome out = RunScriptedImport(Build(c.picture), script);
    ASSERT_EQ(out.result, FILTER_OK);
    EXPECT_EQ(out.leaks, "");
    ASSERT_EQ(out.pict.bounds.right, c.picture.width / c.divisor);
    ASSERT_EQ(out.pict.bounds.bottom, c.picture.height / c.divisor);
    Pixels reference = PlayBack(full);
    Pixels pixels = PlayBack(out);
    int wrong = 0;
    for (int y = 0; y < pixels.height; ++y)
      for (int x = 0; x < pixels.width; ++x) {
        // The top left pixel can stand for the whole source block because the block is uniform.
        COLORREF expected = reference.at(x * c.divisor, y * c.divisor);
        // Flips the three colour bytes and leaves the top byte of the COLORREF zero, as the
        // played-back colours have it.
        if (c.invert) expected ^= 0xFFFFFF;
        if (pixels.at(x, y) != expected && wrong++ < 3)
          ADD_FAILURE() << "pixel " << x << "," << y << ": " << Hex(pixels.at(x, y)) << " expected "
                        << Hex(expected);
      }
    EXPECT_EQ(wrong, 0);
  }
}

// ---- Records --------------------------------------------------------------------------

// A META_STRETCHDIB record: the call's arguments (stored in reverse order) and the
// packed DIB behind them.
struct Band {
  DWORD rop;
  WORD usage;
  // Named in the order of words 3 to 10 of the record; DecodeBand's pointer list has to follow the
  // same order.
  SHORT srcHeight, srcWidth, srcY, srcX, height, width, y, x;
  // Of the DIB's header.
  LONG biWidth, biHeight;
  WORD biBitCount;
  DWORD biSizeImage, biClrUsed;
  std::vector<WORD> after;  // the words behind the header: the colour table, then the bits
};

// Words 0 and 1 are the raster operation, low word first, word 2 the colour usage and words 3 to
// 10 the coordinates. The 40-byte header starts at word 11, so the colour table starts at word 31.
// The record must be at least that long; nothing here checks it.
Band DecodeBand(const MetaRecord& r) {
  Band b{};
  b.rop = r.params[0] | DWORD{r.params[1]} << 16;
  b.usage = r.params[2];
  SHORT* fields[] = {&b.srcHeight, &b.srcWidth, &b.srcY, &b.srcX, &b.height, &b.width, &b.y, &b.x};
  for (int i = 0; i < 8; ++i) *fields[i] = static_cast<SHORT>(r.params[3 + i]);
  BITMAPINFOHEADER header;
  std::memcpy(&header, r.params.data() + 11, sizeof header);
  b.biWidth = header.biWidth;
  b.biHeight = header.biHeight;
  b.biBitCount = header.biBitCount;
  b.biSizeImage = header.biSizeImage;
  b.biClrUsed = header.biClrUsed;
  b.after.assign(r.params.begin() + 11 + sizeof header / 2, r.params.end());
  return b;
}

std::vector<Band> Bands(const ImportOutcome& out) {
  std::vector<Band> bands;
  for (const MetaRecord& r : out.records)
    if (r.function == META_STRETCHDIB) bands.push_back(DecodeBand(r));
  return bands;
}

// The functions recorded, a run of bands counted as one.
std::vector<WORD> Outline(const ImportOutcome& out) {
  // Folding a run of bands into one entry keeps the expected lists independent of how many bands
  // the picture's height calls for.
  std::vector<WORD> outline;
  for (const MetaRecord& r : out.records)
    if (r.function != META_STRETCHDIB || outline.empty() || outline.back() != META_STRETCHDIB)
      outline.push_back(r.function);
  return outline;
}

// Points into out.records, so the result is valid only while the outcome lives; null if there is
// no such record. For META_CREATEPALETTE the first is the one ahead of the bands, not the second
// one behind them.
const MetaRecord* First(const ImportOutcome& out, WORD function) {
  for (const MetaRecord& r : out.records)
    if (r.function == function) return &r;
  return nullptr;
}

Picture Plain(BYTE version, BYTE planes, BYTE bits, int width, int height) {
  Picture pic;
  pic.version = version;
  pic.planes = planes;
  pic.planeBits = bits;
  pic.width = width;
  pic.height = height;
  // Only a single plane of 8 bits gets the 256 colours at the end of the file.
  pic.filePalette = planes == 1 && bits == 8;
  if (planes == 3 && bits == 8)
    pic.color = [](int x, int y) { return RGB(x, y, x ^ y); };
  else
    pic.index = [bits, planes](int x, int y) {
      // More than two planes hold one index bit each, so four planes allow 16 values; otherwise
      // the depth of a plane sets the limit, 256 for 8 bits.
      return (x + y) % (planes > 2 ? 1 << planes : 1 << bits);
    };
  return pic;
}

TEST(RenderPicture, RecordsOfEachLayoutAndOption) {
  // One palette is created, selected and realized ahead of the bands; behind them another is
  // created and selected before the delete record.
  const std::vector<WORD> withPalette = {
      META_CREATEPALETTE, META_SELECTPALETTE, META_REALIZEPALETTE, META_STRETCHDIB,
      META_CREATEPALETTE, META_SELECTPALETTE, META_DELETEOBJECT};
  const std::vector<WORD> plain = {META_STRETCHDIB};
  struct Case {
    const char* name;
    Picture picture;
    int screenDepth;
    bool invert;
    // Empty stands for withPalette followed by META_PATBLT, filled in inside the loop.
    std::vector<WORD> outline;
    WORD paletteEntries;  // of the picture's palette record; 0: none
    WORD bitCount;
    WORD usage;
    DWORD rop;
    DWORD clrUsed;
  };
  // Palette size and colour table size are separate expectations: three planes of version 3 record
  // a palette of 8 entries, yet the 4-bit DIB still announces 16. A 24-bit DIB is expected to
  // announce one entry.
  const Case cases[] = {
      {"8 bits on 8", Plain(5, 1, 8, 20, 6), 8, false, withPalette, 256, 8, DIB_PAL_COLORS, SRCCOPY,
       256},
      {"8 bits on 24", Plain(5, 1, 8, 20, 6), 24, false, plain, 0, 8, DIB_RGB_COLORS, SRCCOPY, 256},
      {"three planes of version 3 on 8: 8 colours of 16", Plain(3, 3, 1, 20, 6), 8, false,
       withPalette, 8, 4, DIB_PAL_COLORS, SRCCOPY, 16},
      {"1 bit on 8", Plain(5, 1, 1, 20, 6), 8, false, withPalette, 2, 1, DIB_PAL_COLORS, SRCAND, 2},
      {"1 bit on 24", Plain(5, 1, 1, 20, 6), 24, false, plain, 0, 1, DIB_RGB_COLORS, SRCAND, 2},
      {"24 bits on 24", Plain(5, 3, 8, 20, 6), 24, false, plain, 0, 24, DIB_RGB_COLORS, SRCCOPY, 1},
      {"24 bits on 8: a palette and RGB colours", Plain(5, 3, 8, 20, 6), 8, false, withPalette, 256,
       8, DIB_RGB_COLORS, SRCCOPY, 256},
      {"4 planes on 24, inverted",
       Plain(5, 4, 1, 20, 6),
       24,
       true,
       {META_STRETCHDIB, META_PATBLT},
       0,
       4,
       DIB_RGB_COLORS,
       SRCCOPY,
       16},
      {"8 bits on 8, inverted",
       Plain(5, 1, 8, 20, 6),
       8,
       true,
       {},
       256,
       8,
       DIB_PAL_COLORS,
       SRCCOPY,
       256},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImportScript script;
    script.screenDepth = c.screenDepth;
    if (c.invert) script.prefs = Prefs::ConfirmInverted;
    ImportOutcome out = RunScriptedImport(Build(c.picture), script);
    ASSERT_EQ(out.result, FILTER_OK);
    EXPECT_EQ(out.leaks, "");
    std::vector<WORD> outline = c.outline;
    if (outline.empty()) {
      outline = withPalette;
      outline.push_back(META_PATBLT);
    }
    EXPECT_EQ(Outline(out), outline);
    if (c.paletteEntries) {
      const MetaRecord* palette = First(out, META_CREATEPALETTE);
      ASSERT_NE(palette, nullptr);
      // Word 0 is the LOGPALETTE version and word 1 its number of entries.
      EXPECT_EQ(palette->params[0], 0x300);
      EXPECT_EQ(palette->params[1], c.paletteEntries);
    }
    // The loop would pass on an empty list, but the outline compared above already demands at
    // least one band.
    for (const Band& b : Bands(out)) {
      EXPECT_EQ(b.biBitCount, c.bitCount);
      EXPECT_EQ(b.biClrUsed, c.clrUsed);
      EXPECT_EQ(b.usage, c.usage);
      EXPECT_EQ(b.rop, c.rop);
      // With DIB_PAL_COLORS the table behind the header holds 16-bit palette indices instead of
      // colours, and it must count up from 0, so a pixel value is its own palette index.
      if (c.usage == DIB_PAL_COLORS) {
        for (WORD k = 0; k < c.clrUsed; ++k) ASSERT_EQ(b.after[k], k) << "index table";
      }
    }
    if (c.invert) {
      // The inversion has to come after the bands, since it complements what they have drawn. The
      // words are the operation 0x00550009, low word first, then height 6, width 20, and y and x
      // of 0.
      const MetaRecord& last = out.records.back();
      ASSERT_EQ(last.function, META_PATBLT);
      EXPECT_EQ(last.params, (std::vector<WORD>{0x0009, 0x0055, 6, 20, 0, 0}))
          << "DSTINVERT of the bounds";
    }
  }
}

// Band heights from the band budget, each band below the one before, the last one
// shorter with a header of its own.
TEST(RenderPicture, BandsAndTheirHeaders) {
  struct Case {
    const char* name;
    Picture picture;
    WORD divisor;
    int bandRows;  // drawn rows of a full band
    int lastRows;  // drawn rows of the last band
    int bands;
    int outWidth;
    int outHeight;
  };
  // The last heights follow from the totals: 480 rows in bands of 102 leave 72, and 241 reduced
  // rows in bands of 6 leave 1. The pair 682 and 683 straddles a limit: rows of 2048 bytes are
  // expected three to a band, rows of 2052 bytes singly.
  const Case cases[] = {
      {"640 x 480 of 8 bits", Plain(5, 1, 8, 640, 480), 1, 12, 12, 40, 640, 480},
      {"640 x 30 of 8 bits", Plain(5, 1, 8, 640, 30), 1, 12, 6, 3, 640, 30},
      {"640 x 480 of 1 bit", Plain(5, 1, 1, 640, 480), 1, 102, 72, 5, 640, 480},
      {"640 x 96 of 4 planes", Plain(5, 4, 1, 640, 96), 1, 24, 24, 4, 640, 96},
      {"640 x 8 of 24 bits", Plain(5, 3, 8, 640, 8), 1, 3, 2, 3, 640, 8},
      {"682 wide, 24 bits", Plain(5, 3, 8, 682, 7), 1, 3, 1, 3, 682, 7},
      {"683 wide, 24 bits", Plain(5, 3, 8, 683, 4), 1, 1, 1, 4, 683, 4},
      {"800 wide, 24 bits", Plain(5, 3, 8, 800, 3), 1, 1, 1, 3, 800, 3},
      {"640 x 481 of 8 bits by 2: one line and a filler row last", Plain(5, 1, 8, 640, 481), 2, 6,
       1, 41, 320, 241},
      {"640 x 30 of 1 bit by 8", Plain(5, 1, 1, 640, 30), 8, 13, 4, 1, 80, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImportScript script;
    if (c.divisor > 1) script.reduction = MAKELONG(c.divisor, 1);
    ImportOutcome out = RunScriptedImport(Build(c.picture), script);
    ASSERT_EQ(out.result, FILTER_OK);
    EXPECT_EQ(out.leaks, "");
    EXPECT_EQ(out.pict.bounds.right, c.outWidth);
    EXPECT_EQ(out.pict.bounds.bottom, c.outHeight);
    std::vector<Band> bands = Bands(out);
    ASSERT_EQ(static_cast<int>(bands.size()), c.bands);
    // The sum of the heights so far, which is where the next band must start; a gap or an overlap
    // shows at the first band out of place.
    int y = 0;
    for (size_t i = 0; i < bands.size(); ++i) {
      SCOPED_TRACE(i);
      const Band& b = bands[i];
      // A single band counts as the last one, so in the case by 8 only the 4 rows are compared and
      // the 13 is never used.
      int rows = i + 1 == bands.size() ? c.lastRows : c.bandRows;
      EXPECT_EQ(b.y, y);
      EXPECT_EQ(b.x, 0);
      EXPECT_EQ(b.height, rows);
      EXPECT_EQ(b.width, c.outWidth);
      EXPECT_EQ(b.srcX, 0);
      EXPECT_EQ(b.srcY, 0);
      EXPECT_EQ(b.srcWidth, c.outWidth);
      EXPECT_EQ(b.srcHeight, rows);
      EXPECT_EQ(b.biWidth, c.outWidth);
      EXPECT_EQ(b.biHeight, rows);
      // Taken from the band's own depth: 640 pixels of 24 bits give 480 units of 32 bits, 1920
      // bytes, and of 1 bit 80 bytes.
      DWORD stride = ((b.biBitCount * c.outWidth + 31) >> 5) * 4;
      EXPECT_EQ(b.biSizeImage, stride * rows);
      y += rows;
    }
    // Together the bands must cover the reduced picture to its last row.
    EXPECT_EQ(y, c.outHeight);
  }
}

// Rows wider than 65535 bytes: the band budget gives bands of one row (two for 8
// bits decoded in place), and with a reduction as many rows as the divisor.
TEST(RenderPicture, PicturesWiderThanSixteenBitStrides) {
  struct Case {
    const char* name;
    Picture picture;
    int screenDepth;
    WORD divisor;
    int bands;
  };
  Picture wide24 = Plain(5, 3, 8, 30000, 5);
  // Colours change only every 200 columns and every two rows, so a 2 by 2 block is uniform and its
  // mean is exact. The largest red is 29999 / 200 = 149, which still fits in a byte.
  wide24.color = [](int x, int y) { return RGB(x / 200, y / 2 * 50, 7); };
  const Case cases[] = {{"24 bits", wide24, 24, 1, 5},
                        {"24 bits by 2", wide24, 24, 2, 3},
                        {"24 bits reduced to 8, by 2", wide24, 8, 2, 3},
                        {"8 bits, 32767 wide", Plain(5, 1, 8, 32767, 3), 24, 1, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImportScript script;
    script.screenDepth = c.screenDepth;
    if (c.divisor > 1) script.reduction = MAKELONG(c.divisor, 1);
    ImportOutcome out = RunScriptedImport(Build(c.picture), script);
    ASSERT_EQ(out.result, FILTER_OK);
    EXPECT_EQ(out.leaks, "");
    // Both sizes round up: 5 rows by 2 give 3, one band each.
    int outWidth = (c.picture.width + c.divisor - 1) / c.divisor;
    int outHeight = (c.picture.height + c.divisor - 1) / c.divisor;
    EXPECT_EQ(out.pict.bounds.right, outWidth);
    EXPECT_EQ(out.pict.bounds.bottom, outHeight);
    std::vector<Band> bands = Bands(out);
    EXPECT_EQ(static_cast<int>(bands.size()), c.bands);
    if (c.picture.color && c.screenDepth == 24) {
      // The top row's pixels, blue, green, red, as the picture has them; the bits
      // follow the one zero colour-table entry.
      const BYTE* row = reinterpret_cast<const BYTE*>(bands.front().after.data()) + 4;
      // Both ends and the middle are sampled. Unreduced, the last pixel starts at byte 29999 * 3 =
      // 89997, so an offset cut to 16 bits would reach the wrong place.
      for (int x : {0, 1, outWidth / 2, outWidth - 1}) {
        SCOPED_TRACE(x);
        COLORREF expected = c.picture.color(x * c.divisor, 0);
        EXPECT_EQ(row[3 * x], GetBValue(expected));
        EXPECT_EQ(row[3 * x + 1], GetGValue(expected));
        EXPECT_EQ(row[3 * x + 2], GetRValue(expected));
      }
    }
  }
}

// RenderPicture alone, on the state the earlier stages leave, with every allocation
// and every lock of its own failing in turn: the documented codes, PictInfo untouched
// after a failure, nothing of the call left behind. A recording that runs out of
// memory makes CloseMetaFile yield nothing, which is a failure too.
TEST(RenderPicture, EveryAllocationAndLockFailingInTurn) {
  struct Case {
    const char* name;
    Picture picture;
    int screenDepth;
    WORD divisor;
  };
  // The three cases take different routes: a palette with an 8-bit reduction, bands without a
  // reduction, and a 24-bit reduction.
  const Case cases[] = {{"8 bits with a palette, by 2", Plain(5, 1, 8, 40, 30), 8, 2},
                        {"24 bits in bands with a line buffer each", Plain(5, 3, 8, 700, 4), 24, 1},
                        {"24 bits by 2", Plain(5, 3, 8, 40, 9), 24, 2}};
  for (const Case& c : cases) {
    for (bool locks : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (locks ? ", locks" : ", allocations"));
      // A failing allocation may only be reported as FILTER_MEM_FULL, a failing lock also as
      // FILTER_MEM_FAIL. FILTER_OK belongs to both sets because the last turn meets no failure.
      const std::set<WORD> documented =
          locks ? std::set<WORD>{FILTER_OK, FILTER_MEM_FAIL, FILTER_MEM_FULL}
                : std::set<WORD>{FILTER_OK, FILTER_MEM_FULL};
      std::set<WORD> seen;
      // Turn n makes the nth call fail. If RenderPicture makes five allocations, turns 1 to 5 each
      // hit one; turn 6 hits none, 6 > 5 holds and the loop ends.
      for (long n = 1;; ++n) {
        SCOPED_TRACE(n);
        // Taken before the fixture exists and compared after its scope has closed, so the
        // fixture's own memory does not count as a leak.
        Win16LiveCounts before = Win16GetLiveCounts();
        long made = 0;
        {
          StageFixture stage(Build(c.picture), Source::Files);
          ASSERT_TRUE(stage.ready());
          // The depth is set before the earlier stages run, so they prepare their state for the
          // same screen that RenderPicture will see.
          Win16SetScreenDepth(c.screenDepth, 1);
          ASSERT_EQ(ReadPCXHeader(stage.block()), FILTER_OK);
          ASSERT_TRUE(stage.ResizeDib());
          ASSERT_EQ(BuildColorTable(stage.block()), FILTER_OK);
          PictInfo pict;
          // Filling the raw bytes, any gaps between fields included, allows the comparison below
          // to use memcmp on the whole structure.
          std::memset(&pict, kUntouched, sizeof pict);
          stage.block().lpPict = &pict;
          stage.block().reduceDen = c.divisor;
          stage.block().reduceNum = 1;
          // Resetting after the earlier stages makes the count start with RenderPicture; otherwise
          // their allocations and locks would use up the first turns.
          Win16ResetFaults();
          (locks ? Win16FailLock : Win16FailAllocation)(n);
          WORD result = RenderPicture(stage.block());
          // Read before the faults are reset, while the count still belongs to this call.
          made = locks ? Win16LockCount() : Win16AllocationCount();
          Win16ResetFaults();
          // The depth is not part of the fixture block, so it is set back here and does not carry
          // over from an 8-bit turn.
          Win16SetScreenDepth(24, 1);
          EXPECT_TRUE(documented.count(result)) << result;
          seen.insert(result);
          // On success the metafile belongs to the caller and must be deleted here, or the leak
          // check would report it.
          if (result == FILTER_OK) {
            EXPECT_NE(pict.hMetaFile, 0);
            DeleteMetaFile(pict.hMetaFile);
          } else {
            PictInfo untouched;
            std::memset(&untouched, kUntouched, sizeof untouched);
            EXPECT_EQ(std::memcmp(&pict, &untouched, sizeof pict), 0) << "PictInfo touched";
          }
        }
        EXPECT_EQ(LeakReport(before), "");
        if (n > made) break;
      }
      // Shows that at least one injected failure came through as its code; if the faults never
      // took effect, the checks above could pass on successes alone.
      EXPECT_TRUE(seen.count(locks ? FILTER_MEM_FAIL : FILTER_MEM_FULL));
    }
  }
}

}  // namespace
}  // namespace pcxtest
