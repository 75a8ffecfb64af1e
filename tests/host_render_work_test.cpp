// pcxfilter render with metafiles whose records repeat expensive work: stopped by
// --max-work with a message and exit 1, and drawn when the budget allows them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/host_run.h"
#include "support/interop.h"
#include "support/wmf_hostile.h"
#include "support/wmf_records.h"

namespace {

namespace fs = std::filesystem;
using hosttest::Outcome;
using hosttest::RunHost;

// A placeable file of the metafile over a picture of width x height units.
fs::path WritePlaceable(const fs::path& path, const std::vector<BYTE>& metafile, int width,
                        int height) {
  // The rectangle gives the picture its size in units, at 96 to the inch. Its sides are 16-bit, so
  // width and height must not exceed 32767.
  std::vector<BYTE> bytes = wmf::PlaceableHeader(RECT{0, 0, SHORT(width), SHORT(height)}, 96);
  bytes.insert(bytes.end(), metafile.begin(), metafile.end());
  EXPECT_TRUE(interop::WriteBytes(path, bytes));
  return path;
}

TEST(RenderWork, HostileMetafilesStopWithAMessage) {
  if (!interop::Pcxfilter()) GTEST_SKIP() << "pcxfilter is not built";
  interop::ScratchDir dir;
  const wmf::HostileMetafile cases[] = {wmf::RepeatedInversions(300, 200),
                                        wmf::RepeatedStretches(300, 200),
                                        wmf::WidePenRectangles(300, 200)};
  for (const wmf::HostileMetafile& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path input = WritePlaceable(dir / "in.wmf", c.bytes, 300, 200);
    Outcome out = RunHost({"render", input, dir / "out.png"});
    EXPECT_EQ(out.status, 1);
    EXPECT_EQ(out.err, "pcxfilter: " + input.string() +
                           ": stopped: its records touch more than 8 times the picture's "
                           "pixels, the render budget (--max-work)\n");
    EXPECT_FALSE(fs::exists(dir / "out.png"));
  }
}

TEST(RenderWork, TheBudgetIsTheOptionsMultiple) {
  if (!interop::Pcxfilter()) GTEST_SKIP() << "pcxfilter is not built";
  interop::ScratchDir dir;
  // 1000 inversions of the whole picture: 1000 times its pixels.
  fs::path input = WritePlaceable(dir / "in.wmf", wmf::RepeatedInversions(30, 20).bytes, 30, 20);
  // The picture has 600 pixels and the inversions touch 600000; 999 times the picture is 599400,
  // just too few.
  Outcome stopped = RunHost({"render", "--max-work", "999", input, dir / "out.ppm"});
  EXPECT_EQ(stopped.status, 1);
  EXPECT_NE(stopped.err.find("more than 999 times"), std::string::npos) << stopped.err;
  // A budget of 1000 equals the work exactly, which shows that the limit itself is still allowed.
  Outcome drawn = RunHost({"render", "--max-work", "1000", input, dir / "out.ppm"});
  ASSERT_EQ(drawn.status, 0) << drawn.err;
  std::optional<interop::Image> image = interop::ReadPnm(dir / "out.ppm");
  ASSERT_TRUE(image);
  // Each pair of inversions cancels out, so 1000 of them leave the white background; an odd number
  // would not.
  EXPECT_EQ(interop::Difference(*image, interop::BlankImage(30, 20, {255, 255, 255})), "")
      << "an even number of inversions";
  // Zero, a negative number, 2 to the power 32 and a word are refused as wrong usage, with status
  // 2, where work stopped by the budget gives 1.
  for (const char* bad : {"0", "-1", "4294967296", "x"}) {
    SCOPED_TRACE(bad);
    Outcome usage = RunHost({"render", "--max-work", bad, input, dir / "out.ppm"});
    EXPECT_EQ(usage.status, 2);
  }
}

// Wide pens and long lines are cheap now: the long lines are drawn at the default
// budget, and ten lines of a pen wider than the picture touch ten times its pixels.
TEST(RenderWork, WidePensAndLongLinesAreDrawn) {
  if (!interop::Pcxfilter()) GTEST_SKIP() << "pcxfilter is not built";
  interop::ScratchDir dir;
  fs::path lines = WritePlaceable(dir / "lines.wmf", wmf::LongMagnifiedLines().bytes, 300, 200);
  Outcome longLines = RunHost({"render", lines, dir / "lines.ppm"});
  EXPECT_EQ(longLines.status, 0) << longLines.err;
  fs::path input = WritePlaceable(dir / "in.wmf", wmf::WidePenLines().bytes, 300, 200);
  Outcome out = RunHost({"render", "--max-work", "10", input, dir / "out.ppm"});
  ASSERT_EQ(out.status, 0) << out.err;
  std::optional<interop::Image> image = interop::ReadPnm(dir / "out.ppm");
  ASSERT_TRUE(image);
  EXPECT_EQ(interop::Difference(*image, interop::BlankImage(300, 200, {255, 0, 0})), "")
      << "the pen covers it all";
}

}  // namespace
