// Metafiles recorded here, saved with a placeable header, drawn by other readers
// (LibreOffice, Inkscape) exactly as our own player draws them. Runs only where the
// programs are installed. What those readers do not draw (palette-index bands, the
// inversion of META_PATBLT, 24-bit bands with a colour table) is checked by bytes
// and by our own playing in the recording and playing tests.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "support/interop.h"
#include "support/wmf_dib.h"
#include "support/wmf_files.h"
#include "support/wmf_records.h"
#include "testing.h"
#include "windows.h"
#include "winhost.h"

namespace {

constexpr int kWidth = 13;  // odd: every depth's rows end in padding
constexpr int kHeight = 10;
constexpr WORD kUnitsPerInch = 96;

// Rows of `width` pixels whose values run through `count` values, shifted by row.
std::vector<std::vector<uint32_t>> Pattern(int rows, int count, int step) {
  std::vector<std::vector<uint32_t>> pixels(rows, std::vector<uint32_t>(kWidth));
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < kWidth; ++x) pixels[y][x] = (x * step + y * 3) % count;
  return pixels;
}

std::vector<std::vector<uint32_t>> RgbRow() {
  std::vector<std::vector<uint32_t>> row(1, std::vector<uint32_t>(kWidth));
  for (int x = 0; x < kWidth; ++x) row[0][x] = 0x130000 * x + 0x001300 * (kWidth - x) + 0x35;
  return row;
}

// Bands of every depth in DIB_RGB_COLORS, as the picture builder draws them: one
// below the other, black-and-white bands with SRCAND over the white page.
// (LibreOffice draws a SRCAND band of other colours as a mask: its second colour
// shows the page.)
HMETAFILE RecordBands() {
  const std::initializer_list<COLORREF> sixteen = {
      RGB(0, 0, 0),       RGB(128, 0, 0),   RGB(0, 128, 0),   RGB(128, 128, 0),
      RGB(0, 0, 128),     RGB(128, 0, 128), RGB(0, 128, 128), RGB(192, 192, 192),
      RGB(128, 128, 128), RGB(255, 0, 0),   RGB(0, 255, 0),   RGB(255, 255, 0),
      RGB(0, 0, 255),     RGB(255, 0, 255), RGB(0, 255, 255), RGB(255, 255, 255)};
  struct Band {
    wmf::Dib dib;
    DWORD rop;
  };
  const Band bands[] = {
      {wmf::MakeRgbDib(8, Pattern(3, 16, 5), sixteen), SRCCOPY},
      {wmf::MakeDib(kWidth, 1, 24, 0, 0, {}, wmf::PackRows(24, RgbRow())), SRCCOPY},
      {wmf::MakeRgbDib(4, Pattern(2, 16, 7), sixteen), SRCCOPY},
      {wmf::MakeRgbDib(1, Pattern(2, 2, 1), {RGB(0, 0, 0), RGB(255, 255, 255)}), SRCAND},
      {wmf::MakeRgbDib(1, Pattern(1, 2, 1), {RGB(0, 0, 128), RGB(255, 255, 0)}), SRCCOPY},
      {wmf::MakeRgbDib(8, Pattern(1, 3, 1), {RGB(10, 20, 30), RGB(40, 50, 60), RGB(70, 80, 90)}),
       SRCCOPY},
  };
  HDC dc = CreateMetaFile(nullptr);
  int y = 0;
  for (const Band& band : bands) {
    int rows = band.dib.Info()->bmiHeader.biHeight;
    StretchDIBits(dc, 0, y, kWidth, rows, 0, 0, kWidth, rows, band.dib.bits.data(), band.dib.Info(),
                  DIB_RGB_COLORS, band.rop);
    y += rows;
  }
  EXPECT_EQ(y, kHeight);
  return CloseMetaFile(dc);
}

std::string Hex(COLORREF c) {
  char text[16];
  std::snprintf(text, sizeof text, "%06X", static_cast<unsigned>(c));
  return text;
}

class InteropTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!interop::Have(interop::Peer::Netpbm)) GTEST_SKIP() << "netpbm is not installed";
    directory_ = wmf::MakeTempDirectory("wmf-interop");
    ASSERT_FALSE(directory_.empty());
    HMETAFILE metafile = RecordBands();
    ASSERT_NE(metafile, 0);
    ASSERT_TRUE(wmf::WritePlaceableFile(File("bands.wmf"), wmf::Bytes(metafile),
                                        RECT{0, 0, kWidth, kHeight}, kUnitsPerInch));
    HDC surface = Win16CreateSurfaceDC(kWidth, kHeight);
    EXPECT_TRUE(PlayMetaFile(surface, metafile));
    ours_ = wmf::SurfaceImage(surface);
    DeleteDC(surface);
    DeleteMetaFile(metafile);
  }
  void TearDown() override {
    if (!directory_.empty()) std::filesystem::remove_all(directory_);
    EXPECT_EQ(Win16GetLiveCounts().total(), 0) << Win16DescribeLiveCounts(Win16GetLiveCounts());
  }

  std::string File(const std::string& name) const { return directory_ + "/" + name; }

  // Our picture compared with the reader's image at the given offset.
  ::testing::AssertionResult SameAt(const wmf::Image& theirs, int left, int top) const {
    for (int y = 0; y < ours_.height; ++y)
      for (int x = 0; x < ours_.width; ++x)
        if (ours_.At(x, y) != theirs.At(left + x, top + y))
          return ::testing::AssertionFailure()
                 << "pixel " << x << "," << y << ": ours " << Hex(ours_.At(x, y)) << ", theirs "
                 << Hex(theirs.At(left + x, top + y));
    return ::testing::AssertionSuccess();
  }

  std::string directory_;
  wmf::Image ours_;
};

TEST_F(InteropTest, InkscapeDrawsWhatWeDraw) {
  if (!interop::Have(interop::Peer::Inkscape)) GTEST_SKIP() << "Inkscape is not installed";
  ASSERT_TRUE(wmf::Run("cd " + directory_ +
                       " && inkscape bands.wmf --export-type=png --export-area-drawing "
                       "--export-dpi=" +
                       std::to_string(kUnitsPerInch) +
                       " --export-filename=inkscape.png >/dev/null 2>&1"));
  ASSERT_TRUE(wmf::Run("pngtopnm " + File("inkscape.png") + " > " + File("inkscape.ppm") +
                       " && pngtopnm -alpha " + File("inkscape.png") + " > " + File("alpha.pgm")));
  wmf::Image theirs, alpha;
  ASSERT_TRUE(wmf::ReadPnm(File("inkscape.ppm"), &theirs));
  ASSERT_TRUE(wmf::ReadPnm(File("alpha.pgm"), &alpha));
  ASSERT_EQ(theirs.width, kWidth);
  ASSERT_EQ(theirs.height, kHeight);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) ASSERT_EQ(alpha.At(x, y), RGB(255, 255, 255)) << x << "," << y;
  EXPECT_TRUE(SameAt(theirs, 0, 0));
}

// LibreOffice draws the picture centred on a page; it is looked for around the
// page's centre.
TEST_F(InteropTest, LibreOfficeDrawsWhatWeDraw) {
  if (!interop::Have(interop::Peer::LibreOffice)) GTEST_SKIP() << "LibreOffice is not installed";
  ASSERT_TRUE(wmf::Run("cd " + directory_ + " && soffice -env:UserInstallation=file://" +
                       directory_ + "/profile --headless --convert-to png --outdir " + directory_ +
                       " bands.wmf >/dev/null 2>&1"));
  ASSERT_TRUE(wmf::Run("pngtopnm " + File("bands.png") + " > " + File("libreoffice.ppm")));
  wmf::Image theirs;
  ASSERT_TRUE(wmf::ReadPnm(File("libreoffice.ppm"), &theirs));
  ASSERT_GE(theirs.width, kWidth + 4);
  ASSERT_GE(theirs.height, kHeight + 4);
  int centreX = (theirs.width - kWidth) / 2, centreY = (theirs.height - kHeight) / 2;
  ::testing::AssertionResult found = SameAt(theirs, centreX, centreY);
  for (int dy = -2; dy <= 2 && !found; ++dy)
    for (int dx = -2; dx <= 2 && !found; ++dx) found = SameAt(theirs, centreX + dx, centreY + dy);
  EXPECT_TRUE(found) << "(at the page's centre)";
}

}  // namespace
