// The recipe of docs/batches.md that makes a DCX fax file a searchable PDF/A file
// with ocrmypdf, run as written on two bilevel pages of printed words.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "support/batch_run.h"
#include "support/host_run.h"
#include "support/interop.h"
#include "support/pcx_builder.h"

namespace {

namespace fs = std::filesystem;
using pcxtest::Bytes;

constexpr char kFont[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// A fax page of 1728 x 400 pixels at 200 dots per inch, white and the words in
// black, drawn by ImageMagick and written as a one-bit PCX picture.
std::optional<Bytes> WordsPage(const std::string& words, const interop::ScratchDir& dir) {
  const fs::path pbm = dir / "words.pbm";
  if (interop::Run({"convert", "-size", "1728x400", "xc:white", "-font", kFont, "-pointsize", "56",
                    "-fill", "black", "-annotate", "+100+220", words, "-monochrome",
                    "pbm:" + pbm.string()}) != 0)
    return std::nullopt;
  std::optional<interop::Image> image = interop::ReadPnm(pbm);
  if (!image) return std::nullopt;
  pcxtest::PcxHeaderFields header = pcxtest::Layout(5, 1, 1, image->width, image->height);
  header.hDpi = header.vDpi = 200;
  for (int i = 3; i < 6; ++i) header.palette16[i] = 255;
  pcxtest::PcxBuilder builder(header);
  for (int y = 0; y < image->height; ++y) {
    Bytes line(header.bytesPerLine, 0xFF);
    for (int x = 0; x < image->width; ++x)
      if (image->Pixel(x, y)[0] < 128) line[x / 8] &= static_cast<BYTE>(~(0x80 >> x % 8));
    builder.Line(line);
  }
  return builder.Build();
}

TEST(OcrConformance, TheFaxRecipeMakesASearchablePdfA) {
  if (!interop::Pcxfilter()) GTEST_SKIP() << "pcxfilter is not built";
  if (!interop::Answers({"ocrmypdf", "--version"}, 0, "[0-9]+\\.[0-9]+"))
    GTEST_SKIP() << "ocrmypdf is not installed (Debian: ocrmypdf)";
  if (!interop::Answers({"pdftotext", "-v"}, 0, "pdftotext version [0-9]"))
    GTEST_SKIP() << "poppler's pdftotext is not installed (Debian: poppler-utils)";
  if (!interop::Have(interop::Peer::ImageMagick) || !fs::exists(kFont))
    GTEST_SKIP() << "ImageMagick or the DejaVu font is not installed (Debian: imagemagick, "
                    "fonts-dejavu-core)";
  interop::ScratchDir dir;
  const char* const words[] = {"QUARTERLY INVOICE", "Harbour freight"};
  std::vector<Bytes> pages;
  for (const char* text : words) {
    std::optional<Bytes> page = WordsPage(text, dir);
    ASSERT_TRUE(page) << text;
    pages.push_back(*page);
  }
  ASSERT_TRUE(interop::WriteBytes(dir / "fax.dcx", pcxtest::DcxFile(pages)));

  const std::string recipe = batchtest::RecipeBlock("pcxfilter import -q fax.dcx fax.pdf");
  const std::string bin = fs::path(*interop::Pcxfilter()).parent_path();
  // The recognizer on one thread a page: on a loaded machine its threads for every
  // core spin waiting on each other, and the test took two minutes instead of five
  // seconds. The guard against a hang stays far from either.
  const std::string setup = "PATH=\"$1:$PATH\"; export OMP_THREAD_LIMIT=1; cd \"$2\"\n";
  const auto hang = std::chrono::minutes(10);
  std::string err;
  ASSERT_EQ(
      interop::Run({"sh", "-ec", setup + recipe, "sh", bin, dir.path().string()}, {}, &err, hang),
      0)
      << recipe << err;
  const std::string text = hosttest::ReadText(dir / "fax.txt");
  for (const char* expected : {"QUARTERLY", "INVOICE", "Harbour", "freight"})
    EXPECT_NE(text.find(expected), std::string::npos) << expected << " not in: " << text;
  // Page 2's words come after the form feed that ends page 1.
  EXPECT_GT(text.find("Harbour"), text.find('\f'));
  EXPECT_NE(hosttest::ReadText(dir / "fax-searchable.pdf").find("pdfaid:part"), std::string::npos)
      << "not a PDF/A file";

  // The loop over a folder: one searchable file for each DCX file, nothing else left.
  fs::create_directories(dir / "faxes");
  fs::create_directories(dir / "searchable");
  fs::copy_file(dir / "fax.dcx", dir / "faxes/a.dcx");
  fs::copy_file(dir / "fax.dcx", dir / "faxes/b c.dcx");
  const std::string loop = batchtest::RecipeBlock("for dcx in faxes/*.dcx; do");
  ASSERT_EQ(
      interop::Run({"sh", "-ec", setup + loop, "sh", bin, dir.path().string()}, {}, &err, hang), 0)
      << loop << err;
  std::vector<std::string> made;
  for (const auto& entry : fs::directory_iterator(dir / "searchable"))
    made.push_back(entry.path().filename());
  std::sort(made.begin(), made.end());
  EXPECT_EQ(made, (std::vector<std::string>{"a.pdf", "b c.pdf"}));
}

}  // namespace
