// The 24-to-8 colour reduction: colour choice, the nearest-colour map, row mapping,
// the input it reads and puts back, and its failures.
#include <gtest/gtest.h>
#include <testing.h>
#include <winhost.h>

#include <array>
#include <cstring>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "24to8.h"
#include "pcx/pcx.h"
#include "support/pcx_builder.h"
#include "support/stage_fixture.h"

namespace {

using pcxtest::Bytes;
using pcxtest::Source;

// Runs the colour reduction on small synthetic pictures and checks the table, the map, the source
// position and the result code it leaves. A Picture is split into planes by PlanesOf, written as a
// PCX stream by PcxFile, and loaded by Reduction, whose Run calls BuildColorMap. Expected values
// come from Pack and Unpack, the test's own conversion to and from 15-bit colours. The
// ColorReduction fixture compares resource counts taken before and after each body. The later
// tests call the distance, sorting and mapping functions directly, with hand-built lists and rows.
struct Rgb {
  BYTE r, g, b;
};

// Keeps the top five bits of each component, red highest and blue lowest, so the result lies
// between 0 and 0x7FFF and can index the map. Eight neighbouring levels share a field: 248 to 255
// all give 31.
WORD Pack(Rgb c) {
  return static_cast<WORD>(((c.r >> 3) << 10) | ((c.g >> 3) << 5) | (c.b >> 3));
}
// Scales each field by 8 without filling the low bits, so the brightest component is 248, not 255.
// A round trip rounds down: 200, 100, 50 has the fields 25, 12, 6 and comes back as 200, 96, 48.
Rgb Unpack(WORD c) {
  return {static_cast<BYTE>(((c >> 10) & 31) * 8), static_cast<BYTE>(((c >> 5) & 31) * 8),
          static_cast<BYTE>((c & 31) * 8)};
}
std::string Describe(Rgb c) {
  return std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b);
}

// ---- Pictures and their PCX streams ---------------------------------------------

struct Picture {
  WORD width = 0, height = 0;
  std::vector<Rgb> pixels;  // row by row from the top
  BYTE padding = 0;         // each plane's byte beyond the width, when its width is odd

  // As Layout makes it: the width rounded up to an even number.
  WORD bytesPerLine() const { return static_cast<WORD>((width + 1) & ~1); }
};

// The callback gets the running pixel number, not x and y, so a test such as i < 5 fixes exactly
// how often a colour occurs. The padding stays 0 unless the caller sets it afterwards.
Picture MakePicture(WORD width, WORD height, const std::function<Rgb(size_t)>& pixel) {
  Picture p{width, height, {}, 0};
  for (size_t i = 0; i < size_t{width} * height; ++i) p.pixels.push_back(pixel(i));
  return p;
}

// One decoded scan line: the red plane, the green plane, the blue plane.
Bytes PlanesOf(const Picture& p, size_t y) {
  Bytes red, green, blue;
  for (size_t x = 0; x < p.width; ++x) {
    const Rgb& c = p.pixels[y * p.width + x];
    red.push_back(c.r);
    green.push_back(c.g);
    blue.push_back(c.b);
  }
  // Each plane is filled up to bytesPerLine on its own. At width 5 a plane takes 6 bytes, so green
  // starts at byte 6 and blue at byte 12, not at 5 and 10.
  return pcxtest::PlanarLine({red, green, blue}, p.bytesPerLine(), p.padding);
}

Bytes PcxFile(const Picture& p) {
  pcxtest::PcxBuilder builder(pcxtest::Layout(5, 3, 8, p.width, p.height));
  for (size_t y = 0; y < p.height; ++y) builder.Line(PlanesOf(p, y));
  return builder.Palette(12, {}).Build();  // a version-5 file ends in its palette
}

// The state the colour-table stage hands to the reduction: the header read, the
// source at offset 128, the input buffer empty.
struct Reduction {
  pcxtest::StageFixture stage;
  std::array<RGBQUAD, 256> table;

  Reduction(const Picture& p, pcxtest::Source source) : Reduction(PcxFile(p), source) {}
  Reduction(const Bytes& file, pcxtest::Source source) : stage(file, source) {
    // An ASSERT cannot be used in a constructor, because it returns from the function; a stage
    // that is not ready is recorded as a failure and the set-up goes on.
    EXPECT_TRUE(stage.ready());
    // No header stage runs here, so the header is copied straight from the first bytes of the
    // file. The reduction depends on it for the size of the picture.
    std::memcpy(&stage.block().header, file.data(), sizeof(PCXHeader));
    SeekSourceSet(stage.block(), 128);
    // Drops the calls made during set-up, so that a recorded log begins with the reduction's own
    // first seek. With Source::Files there is no host and nothing to clear.
    if (stage.host()) stage.host()->ClearCalls();
    // The filler makes bytes the reduction leaves alone recognisable: the entries past its own and
    // every rgbReserved must still read 0xEE afterwards.
    std::memset(table.data(), 0xEE, sizeof table);
  }
  FilterBlock& block() { return stage.block(); }
  WORD Run() { return BuildColorMap(block(), table.data()); }
};

class ColorReduction : public ::testing::Test {
 protected:
  void SetUp() override {
    // Faults are cleared before the counts are taken, so that nothing armed earlier can fail a
    // call in this test.
    Win16ResetFaults();
    before_ = Win16GetLiveCounts();
  }
  void TearDown() override {
    Win16ResetFaults();
    // The locals of the test body are already destroyed here, so whatever a Reduction held must
    // have been given back by now.
    EXPECT_EQ(pcxtest::LeakReport(before_), "");
  }
  Win16LiveCounts before_{};
};

// ---- Colour choice and the map -------------------------------------------------------

struct ChoiceCase {
  const char* name;
  Picture picture;
  std::vector<Rgb> palette;                  // the first entries; the rest are black
  std::vector<std::pair<Rgb, BYTE>> mapped;  // colours of the picture and their index
};

std::vector<ChoiceCase> ChoiceCases() {
  const Rgb black{0, 0, 0}, white{255, 255, 255};
  const Rgb red{255, 0, 0}, green{0, 255, 0}, blue{0, 0, 255};
  const Rgb dark{8, 8, 8}, nearRed{240, 16, 0}, grey{160, 160, 160}, paler{120, 120, 120};
  std::vector<ChoiceCase> cases;
  // Grey occurs 6 times and becomes entry 1 behind black with 9989; paler occurs 5 times and gets
  // no entry. In five-bit fields paler is 15, 15, 15 and grey 20, 20, 20, so paler is 15 away from
  // grey but 45 from black, and maps to 1.
  cases.push_back(
      {"T is 5 for 100 x 100: 5 occurrences are not enough, 6 are",
       MakePicture(100, 100, [&](size_t i) { return i < 5    ? paler
                                                    : i < 11 ? grey
                                                             : black; }),
       {black, {160, 160, 160}},
       {{paler, 1}, {grey, 1}, {black, 0}}});
  for (Rgb only : {white, Rgb{200, 100, 50}, black}) {
    cases.push_back({"a single colour",
                     MakePicture(20, 10, [&](size_t) { return only; }),
                     {Unpack(Pack(only))},
                     {{only, 0}}});
  }
  // Black, with 50 of the 200 pixels, is not listed in the palette: entry 1 is black whether it
  // was chosen or is merely an unused entry, and the map gives 1 in both cases.
  cases.push_back({"pure white becomes 248, 248, 248",
                   MakePicture(20, 10, [&](size_t i) { return i < 150 ? white : black; }),
                   {{248, 248, 248}},
                   {{white, 0}, {black, 1}}});
  // 10000 pixels of 10000 different colours, each occurring once. With all entries black every
  // distance ties, and the first entry wins, hence index 0 throughout.
  cases.push_back({"no colour above T: every entry black",
                   MakePicture(100, 100, [](size_t i) { return Unpack(static_cast<WORD>(i)); }),
                   {},
                   {{Unpack(0), 0}, {Unpack(5000), 0}, {Unpack(9999), 0}}});
  // Dark and nearRed occur 5 times each and are not chosen. Dark has the fields 1, 1, 1, which is
  // 3 from black and 32 from red, so it takes entry 3, the first unused one. NearRed has 30, 2, 0,
  // which is 3 from red and 32 from black, so it takes entry 0.
  cases.push_back({"three candidates: dark colours take the first black entry",
                   MakePicture(100, 100,
                               [&](size_t i) {
                                 return i < 4000   ? red
                                        : i < 7000 ? green
                                        : i < 9990 ? blue
                                        : i < 9995 ? dark
                                                   : nearRed;
                               }),
                   {{248, 0, 0}, {0, 248, 0}, {0, 0, 248}},
                   {{dark, 3}, {nearRed, 0}, {blue, 2}}});
  std::vector<Rgb> lowest;
  for (WORD c = 0; c < CHOSEN_COLORS; ++c) lowest.push_back(Unpack(c));
  // Colours 0 to 8199 occur 6 times each and white 800 times. White is the most frequent, yet its
  // value 0x7FFF comes after the list is full, so it gets no entry. It maps to 223, which is green
  // 6 and blue 31: the distance is 31 + 25 + 0 = 56, and no lower entry comes nearer.
  cases.push_back(
      {"more than 8192 candidates: only the lowest, equal counts ascending",
       MakePicture(250, 200,
                   [&](size_t i) { return i < 49200 ? Unpack(static_cast<WORD>(i / 6)) : white; }),
       lowest,
       {{white, 223}, {Unpack(100), 100}}});
  // Red occurs 70000 times and blue 20000. A 16-bit counter would wrap to 70000 - 65536 = 4464,
  // and blue would wrongly come first.
  cases.push_back({"a colour that occurs more than 65535 times is counted exactly",
                   MakePicture(300, 300, [&](size_t i) { return i < 70000 ? red : blue; }),
                   {{248, 0, 0}, {0, 0, 248}},
                   {{red, 0}, {blue, 1}}});
  Picture odd = MakePicture(5, 6, [](size_t i) {
    size_t j = i % 5;
    return Rgb{static_cast<BYTE>(40 * j + 8), static_cast<BYTE>(200 - 40 * j),
               static_cast<BYTE>(16 + 32 * j)};
  });
  // The padding byte has the field value 22, which no column has in any plane, so a pixel built
  // from it would show up as a foreign colour.
  odd.padding = 0xB0;
  std::vector<Rgb> columns;
  std::vector<std::pair<Rgb, BYTE>> columnIndex;
  // The five columns occur 6 times each, so the counts tie and the order is that of the packed
  // values. Red rises with j, which makes the packed values rise too, and column j gets index j.
  for (BYTE j = 0; j < 5; ++j) {
    columns.push_back(Unpack(Pack(odd.pixels[j])));
    columnIndex.push_back({odd.pixels[j], j});
  }
  cases.push_back(
      {"odd width: green and blue come from their own planes", odd, columns, columnIndex});
  return cases;
}

TEST_F(ColorReduction, ChoosesTheMostFrequentColoursAndMapsToTheNearest) {
  for (const ChoiceCase& c : ChoiceCases()) {
    SCOPED_TRACE(c.name);
    Reduction r(c.picture, Source::HostIO);
    ASSERT_EQ(r.Run(), FILTER_OK);
    ASSERT_NE(r.block().lpColorMap, nullptr);
    // An empty input buffer makes the next read start at the position the source was put back to,
    // not at bytes left over from this pass.
    EXPECT_EQ(r.block().inLeft, 0);
    for (size_t i = 0; i < 256; ++i) {
      const RGBQUAD& e = r.table[i];
      if (i >= CHOSEN_COLORS) {
        EXPECT_EQ((std::array{e.rgbRed, e.rgbGreen, e.rgbBlue, e.rgbReserved}),
                  (std::array<BYTE, 4>{0xEE, 0xEE, 0xEE, 0xEE}))
            << "entry " << i << " is not the reduction's";
        continue;
      }
      Rgb expected = i < c.palette.size() ? c.palette[i] : Rgb{0, 0, 0};
      EXPECT_EQ(Describe({e.rgbRed, e.rgbGreen, e.rgbBlue}), Describe(expected)) << "entry " << i;
      EXPECT_EQ(e.rgbReserved, 0xEE) << "entry " << i;
    }
    const BYTE* map = r.block().lpColorMap;
    for (const auto& [colour, index] : c.mapped)
      EXPECT_EQ(map[Pack(colour)], index) << Describe(colour);
    // Colours that do not occur in the picture must hold 0 in the map, so the whole map has to be
    // cleared before the present colours are filled in.
    std::set<WORD> present;
    for (const Rgb& p : c.picture.pixels) present.insert(Pack(p));
    for (WORD colour = 0; colour < MAP_SIZE; ++colour)
      if (!present.count(colour) && map[colour] != 0)
        ADD_FAILURE() << "absent colour " << colour << " maps to " << int{map[colour]};
  }
}

// ---- The input: one pass, then back to the first scan line ------------------------

// Pixel bytes below 192 with no two neighbours equal: every byte is stored as it is,
// so the scan lines take 3 x 64 x 40 = 7680 bytes, and the palette follows.
Picture LiteralPicture() {
  return MakePicture(64, 40, [](size_t i) {
    size_t x = i % 64, y = i / 64;
    return Rgb{static_cast<BYTE>((x + 2 * y) % 191), static_cast<BYTE>((x + 5 * y) % 191),
               static_cast<BYTE>((x + 9 * y) % 191)};
  });
}

TEST_F(ColorReduction, ReadsThePictureOnceAndPutsTheSourceBack) {
  Picture p = LiteralPicture();
  for (Source source : {Source::Files, Source::HostIO}) {
    SCOPED_TRACE(pcxtest::SourceName(source));
    Reduction r(p, source);
    ASSERT_EQ(r.Run(), FILTER_OK);
    EXPECT_EQ(r.block().inLeft, 0);
    if (pcxtest::RecordingHost* host = r.stage.host()) {
      // Two reads of 4096 bytes cover the 7680 bytes of scan lines and 512 bytes of what follows.
      // A second pass over the picture would add further READ lines.
      EXPECT_EQ(host->Describe(),
                "SEEK_SET 128 -> 128\n"
                "READ 4096 -> 4096\n"
                "READ 4096 -> 4096\n"
                "SEEK_SET 128 -> 128\n");
    } else {
      // Plain files keep no call log, so the position is asked for with a seek of 0 from the
      // current place.
      EXPECT_EQ(_llseek(static_cast<HFILE>(r.stage.fileSpec().handle), 0, SEEK_CUR), 128);
    }
    Bytes line(3 * p.bytesPerLine());
    ReadPCXLine(r.block(), line.data());
    EXPECT_EQ(line, PlanesOf(p, 0));
  }
}

// ---- Failures ---------------------------------------------------------------------------

TEST_F(ColorReduction, EachAllocationFailingIsToldAndReleasesEverything) {
  struct Case {
    // Which allocation or lock is to fail, counted from 1; 0 leaves that kind alone. The numbers
    // follow the order in which BuildColorMap acquires its blocks, so reordering those calls
    // changes this table.
    long allocation, lock;
    const char* message;
  } cases[] = {
      {1, 0, "Not enough memory for histo"},       {0, 1, "Not enough memory for histo"},
      {2, 0, "Not enough memory for line buffer"}, {0, 2, "Not enough memory for line buffer"},
      {3, 0, "Not enough memory for color map"},   {0, 3, "Not enough memory for color map"},
      {4, 0, "out of memory for histogram"},       {0, 4, "out of memory for histogram"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.message) + (c.lock ? " (lock)" : " (allocation)"));
    Reduction r(LiteralPicture(), Source::HostIO);
    // Taken after the Reduction is built, since that holds resources of its own, and before the
    // faults are armed, so that the count starts with the reduction's first allocation.
    Win16LiveCounts held = Win16GetLiveCounts();
    Win16FailAllocation(c.allocation);
    Win16FailLock(c.lock);
    std::vector<std::string> boxes;
    // The lambda captures nothing, and reaches the list through the context pointer instead. The
    // hook is removed below, while boxes still exists.
    Win16SetMessageBoxProc(
        [](void* context, HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
          EXPECT_EQ(owner, 0);
          EXPECT_EQ(caption, nullptr) << "the system's default caption";
          EXPECT_EQ(type, static_cast<UINT>(MB_OK));
          static_cast<std::vector<std::string>*>(context)->push_back(text);
          return 0;
        },
        &boxes);
    testing::internal::CaptureStderr();
    EXPECT_EQ(r.Run(), FILTER_MEM_FULL);
    testing::internal::GetCapturedStderr();
    Win16SetMessageBoxProc(nullptr, nullptr);
    Win16ResetFaults();
    EXPECT_EQ(boxes, std::vector<std::string>{c.message});
    EXPECT_EQ(r.block().lpColorMap, nullptr);
    EXPECT_EQ(pcxtest::LeakReport(held), "");
  }
}

TEST_F(ColorReduction, AFailedSeekEndsTheCallSilently) {
  for (int failing : {1, 2}) {
    SCOPED_TRACE(failing == 1 ? "the seek to the first scan line" : "the seek back");
    Reduction r(LiteralPicture(), Source::HostIO);
    Win16LiveCounts held = Win16GetLiveCounts();
    // Only seeks from the start are counted, because && stops before ++seeks for other calls. The
    // hook is set after the set-up's own seek, so seek 1 is the one to the first scan line and
    // seek 2 the one back.
    r.stage.host()->answer = [failing, seeks = 0](const pcxtest::HostCall& call) mutable {
      return call.op == HIO_SEEK_SET && ++seeks == failing ? std::optional<LONG>(-1) : std::nullopt;
    };
    testing::internal::CaptureStderr();
    EXPECT_EQ(r.Run(), FILTER_BAD_FILE_DATA);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(r.block().lpColorMap, nullptr);
    EXPECT_EQ(pcxtest::LeakReport(held), "");
  }
}

TEST(AssertFailed, ShowsTheCheckAndEndsTheTask) {
  // The call ends the process, so EXPECT_DEATH runs it in a child and matches the pattern against
  // what that child wrote to stderr.
  EXPECT_DEATH(AssertFailed("index < MAP_SIZE", "24to8", 42),
               "Expression index < MAP_SIZE, File 24to8, Line 42");
  // With 1000 characters in both strings the pattern accepts any length of x, but the line number
  // after them must still appear.
  std::string longText(1000, 'x');
  EXPECT_DEATH(AssertFailed(longText.c_str(), longText.c_str(), 7),
               "Expression x+, File x+, Line 7");
}

// ---- The pure parts ----------------------------------------------------------------------

TEST(ColorDistance, SumsTheFieldDifferences) {
  // The distance adds absolute differences per field: 0x7FFF against 0 gives 3 x 31 = 93, the
  // largest possible. In the last row the signs are mixed, and 5 + 5 + 5 = 15 shows that they do
  // not cancel.
  struct Case {
    WORD a, b;
    SHORT expected;
  } cases[] = {
      {0, 0, 0},
      {0x7FFF, 0, 93},
      {0, 0x7FFF, 93},
      {1 << 10, 0, 1},
      {31 << 5, 0, 31},
      {31, 1, 30},
      {5 << 10 | 10 << 5 | 20, 10 << 10 | 5 << 5 | 25, 15},
  };
  for (const Case& c : cases) EXPECT_EQ(ColorDistance(c.a, c.b), c.expected) << c.a << " " << c.b;
}

TEST(NearestColor, TheFirstOfTheNearestEntriesWins) {
  // NearestColor takes no length, so the list has its full size and the unused records are zero,
  // which reads as black. The tie at 136, 136, 0 is 14 + 17 = 31 to both red and green, against 34
  // to black.
  std::vector<ColorCount> list(MAX_CANDIDATES, ColorCount{0, 0});
  list[0] = {Pack({248, 0, 0}), 50};
  list[1] = {Pack({0, 248, 0}), 40};
  list[2] = {Pack({0, 248, 0}), 40};
  list[3] = {Pack({0, 0, 16}), 30};
  struct Case {
    Rgb colour;
    BYTE expected;
  } cases[] = {
      {{248, 0, 0}, 0},    // its own entry
      {{0, 255, 0}, 1},    // two equal entries: the first
      {{8, 8, 0}, 4},      // nearer to black than to entry 3: the first zero record
      {{0, 0, 8}, 3},      // as near to entry 3 as to black: entry 3 comes first
      {{136, 136, 0}, 0},  // as near to red as to green: red comes first
  };
  for (const Case& c : cases) EXPECT_EQ(NearestColor(list.data(), Pack(c.colour)), c.expected);
}

TEST(CompareCounts, OrdersByDescendingCount) {
  // 70000 cut to 16 bits would be 4464, less than 5000, and would reverse the first two results.
  // Equal counts give 0 although the colours differ.
  ColorCount a{1, 70000}, b{2, 5000}, c{3, 5000};
  EXPECT_EQ(CompareCounts(&a, &b), -1);
  EXPECT_EQ(CompareCounts(&b, &a), 1);
  EXPECT_EQ(CompareCounts(&b, &c), 0);
}

TEST(MapNearestColors, AgreesWithNearestColorForEveryColour) {
  // A fixed seed gives the same lists on each run, so a failing trial can be repeated.
  std::mt19937 random(11);
  for (int trial = 0; trial < 8; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    std::vector<ColorCount> list(MAX_CANDIDATES, ColorCount{0, 0});
    size_t k = trial * 40;  // 0 to 280 candidates; the rest are zero records
    // Few distinct colours give many equal distances.
    for (size_t i = 0; i < k; ++i)
      list[i] = {static_cast<WORD>(trial % 2 ? random() % MAP_SIZE : (random() % 4) * 0x1CE7), 1};
    std::vector<DWORD> histogram(MAP_SIZE);
    // About a third of the colours get a count of 0, and their map bytes must keep the filler
    // 0xEE.
    for (DWORD& h : histogram) h = random() % 3;
    Bytes map(MAP_SIZE, 0xEE);
    MapNearestColors(list.data(), histogram.data(), map.data());
    for (WORD c = 0; c < MAP_SIZE; ++c) {
      BYTE expected = histogram[c] ? NearestColor(list.data(), c) : 0xEE;
      if (map[c] != expected) {
        ADD_FAILURE() << "colour " << c << " maps to " << int{map[c]} << ", not " << int{expected};
        break;
      }
    }
  }
}

struct RowMapping : ::testing::Test {
  FilterBlock block{};
  Bytes map = Bytes(MAP_SIZE);

  void SetUp() override {
    // The second term tells colours 256 apart from each other: 7 x 256 is a multiple of 256, so c
    // * 7 alone would give them the same byte and hide a lost high bit.
    for (size_t c = 0; c < MAP_SIZE; ++c) map[c] = static_cast<BYTE>(c * 7 + (c >> 8));
    block.header.xMin = 3;
    block.header.xMax = 7;  // 5 pixels
    block.lpColorMap = map.data();
    block.quantize = 1;
    // 5 pixels take 15 source bytes and 5 index bytes; the strides round these up to 16 and 8.
    block.srcStride = 16;
    block.dstStride = 8;
  }
  // Rows of 5 pixels of blue, green, red, 16 bytes apart.
  static Bytes Rows(size_t count) {
    Bytes rows(16 * count);
    for (size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<BYTE>(i * 37 + 11);
    return rows;
  }
  BYTE Mapped(const Bytes& rows, size_t row, size_t x) const {
    const BYTE* p = &rows[16 * row + 3 * x];
    return map[Pack({p[2], p[1], p[0]})];
  }
};

TEST_F(RowMapping, MapsAWholeRowAndReportsItsWidth) {
  Bytes src = Rows(1);
  Bytes dst(8, 0xEE);
  EXPECT_EQ(MapRowTo8(block, src.data(), dst.data()), 5);
  for (size_t x = 0; x < 5; ++x) EXPECT_EQ(dst[x], Mapped(src, 0, x)) << x;
  // The byte just past the width must stay untouched, although the stride would leave room for it.
  EXPECT_EQ(dst[5], 0xEE);

  block.lpColorMap = nullptr;
  Bytes untouched(8, 0xEE);
  EXPECT_EQ(MapRowTo8(block, src.data(), untouched.data()), 0);
  EXPECT_EQ(untouched, Bytes(8, 0xEE));
}

TEST_F(RowMapping, ConvertsABandInPlace) {
  // The expected values need the untouched rows, because the band is overwritten: row 1 goes to
  // bytes 8 to 12, inside source row 0, so each row must be read before later output reaches it.
  const Bytes original = Rows(3);
  Bytes band = original;
  ApplyColorMap(block, band.data(), 3);
  for (size_t row = 0; row < 3; ++row)
    for (size_t x = 0; x < 5; ++x)
      EXPECT_EQ(band[8 * row + x], Mapped(original, row, x)) << "row " << row << ", pixel " << x;

  struct Case {
    const char* name;
    WORD quantize;
    BYTE* colorMap;
  } unchanged[] = {{"quantize 0", 0, map.data()}, {"no map", 1, nullptr}};
  for (const Case& c : unchanged) {
    SCOPED_TRACE(c.name);
    block.quantize = c.quantize;
    block.lpColorMap = c.colorMap;
    Bytes rows = original;
    ApplyColorMap(block, rows.data(), 3);
    EXPECT_EQ(rows, original);
  }
}

}  // namespace
