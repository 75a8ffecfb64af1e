// Metafile conformance: the .wmf files pcxfilter writes are drawn by independent
// readers (LibreOffice, Inkscape, libwmf with Ghostscript), and each drawing must
// equal `pcxfilter render` of the same file. The cases cover every option that changes
// the records: a palette (screen depth 8), the inversion, the reductions, the SRCAND
// of one-bit pictures, one-row pictures and odd widths. A reader's own limit is named
// in kReaderLimits with the smallest case that shows it; every other difference is a
// fault of ours.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "support/interop.h"
#include "support/scripted_host.h"

namespace {

using namespace interop;

// Imports a fixed list of PCX files with pcxfilter and compares what other programs draw from the
// results. Prepare turns each MetafileCase into a Prepared: the .wmf, its parsed records and the
// rendering that serves as reference. CheckReader hands these to one drawing function, which
// returns a difference text per case name, empty when the pictures are equal, and then applies the
// known limits of that reader. The case name is also the file name and the key of the results, so
// it has to be unique. The last test runs the filter in-process and compares bytes instead of
// pictures.
struct MetafileCase {
  const char* file;
  std::vector<std::string> options;
};

// The order of the options is part of the case name, and kReaderLimits refers to cases by that
// name. Swapping --exact and --screen-depth in a row would therefore detach it from its limits'
// smallest cases.
const MetafileCase kCases[] = {
    {"ppmtopcx-1bit-37x13.pcx", {}},
    {"ppmtopcx-1bit-37x13.pcx", {"--invert"}},
    {"ppmtopcx-1bit-37x13.pcx", {"--screen-depth", "8"}},
    {"ppmtopcx-1bit-37x13.pcx", {"--reduce", "2"}},
    {"ppmtopcx-1bit-37x13.pcx", {"--reduce", "4"}},
    {"ppmtopcx-1bit-37x13.pcx", {"--reduce", "8"}},
    {"ppmtopcx-1bit-61x1.pcx", {}},
    {"ppmtopcx-1bit-61x1.pcx", {"--reduce", "2"}},
    {"ppmtopcx-1bit-301x150.pcx", {}},
    {"ppmtopcx-1bit-301x150.pcx", {"--reduce", "8"}},
    {"ppmtopcx-2planes-21x7.pcx", {}},
    {"ppmtopcx-3planes-19x9.pcx", {}},
    {"ppmtopcx-3planes-19x9.pcx", {"--screen-depth", "8"}},
    {"ppmtopcx-4planes-29x11.pcx", {}},
    {"ppmtopcx-4planes-29x11.pcx", {"--screen-depth", "8"}},
    {"ppmtopcx-4planes-29x11.pcx", {"--invert"}},
    {"ppmtopcx-4planes-29x11.pcx", {"--reduce", "2"}},
    {"ppmtopcx-4planes-29x11.pcx", {"--reduce", "4"}},
    {"ppmtopcx-4planes-29x11.pcx", {"--reduce", "8"}},
    {"ppmtopcx-4planes-157x130.pcx", {}},
    {"gimp-4bit-29x11.pcx", {}},
    {"ppmtopcx-4bit-29x11.pcx", {"--screen-depth", "8", "--invert"}},
    {"ppmtopcx-8bit-33x17.pcx", {}},
    {"ppmtopcx-8bit-33x17.pcx", {"--screen-depth", "8"}},
    {"ppmtopcx-8bit-33x17.pcx", {"--invert"}},
    {"ppmtopcx-8bit-33x17.pcx", {"--screen-depth", "8", "--invert"}},
    {"ppmtopcx-8bit-33x17.pcx", {"--reduce", "2"}},
    {"ppmtopcx-8bit-33x17.pcx", {"--reduce", "4"}},
    {"ppmtopcx-8bit-33x17.pcx", {"--reduce", "8"}},
    {"ppmtopcx-8bit-256x1.pcx", {}},
    {"ppmtopcx-8bit-256x1.pcx", {"--reduce", "2"}},
    {"ppmtopcx-8bit-211x90.pcx", {}},
    {"ppmtopcx-8bit-211x90.pcx", {"--screen-depth", "8"}},
    {"ppmtopcx-8bit-211x90.pcx", {"--reduce", "4"}},
    {"ppmtopcx-24bit-31x19.pcx", {}},
    {"ppmtopcx-24bit-31x19.pcx", {"--invert"}},
    {"ppmtopcx-24bit-31x19.pcx", {"--reduce", "2"}},
    {"ppmtopcx-24bit-31x19.pcx", {"--screen-depth", "8"}},
    {"ppmtopcx-24bit-31x19.pcx", {"--screen-depth", "8", "--invert"}},
    {"ppmtopcx-24bit-31x19.pcx", {"--screen-depth", "8", "--reduce", "4"}},
    {"ppmtopcx-24bit-53x1.pcx", {}},
    {"ppmtopcx-24bit-243x70.pcx", {}},
    {"ppmtopcx-24bit-243x70.pcx", {"--screen-depth", "8"}},
    {"pillow-24bit-31x19.pcx", {}},
    // The filter's own records, as they were recorded.
    {"ppmtopcx-1bit-37x13.pcx", {"--exact"}},
    {"ppmtopcx-1bit-37x13.pcx", {"--exact", "--screen-depth", "8"}},
    {"ppmtopcx-4planes-29x11.pcx", {"--exact", "--screen-depth", "8"}},
    {"ppmtopcx-8bit-33x17.pcx", {"--exact"}},
    {"ppmtopcx-8bit-33x17.pcx", {"--exact", "--screen-depth", "8"}},
    {"ppmtopcx-8bit-33x17.pcx", {"--exact", "--invert"}},
    {"ppmtopcx-24bit-31x19.pcx", {"--exact"}},
    {"ppmtopcx-24bit-31x19.pcx", {"--exact", "--screen-depth", "8"}},
};

enum Reader { kLibreOffice, kInkscape, kLibwmf };

const char* ReaderName(Reader reader) {
  return reader == kLibreOffice ? "LibreOffice" : reader == kInkscape ? "Inkscape" : "libwmf";
}

struct Prepared {
  std::string name;
  fs::path wmf;
  Metafile metafile;
  Image rendered;
};

// Reads a little-endian word at a byte offset. Past the end of the parameters it gives 0, so a
// short record simply fails the tests below instead of being read out of bounds.
WORD ParamWord(const Record& r, size_t at) {
  return at + 1 < r.params.size() ? static_cast<WORD>(r.params[at] | r.params[at + 1] << 8) : 0;
}

// The low word comes first: the bytes 09 00 55 00 give 0x00550009.
DWORD ParamDword(const Record& r, size_t at) {
  return ParamWord(r, at) | static_cast<DWORD>(ParamWord(r, at + 2)) << 16;
}

constexpr WORD kStretchDIBits = 0x0F43;
constexpr WORD kPatBlt = 0x061D;

// Takes a plain function pointer, so the lambdas passed to it must not capture anything.
bool AnyRecord(const Prepared& p, bool (*test)(const Record&)) {
  return std::any_of(p.metafile.records.begin(), p.metafile.records.end(), test);
}

// The placeable header can be dereferenced here because Prepare keeps only cases that have one.
bool OneUnitHigh(const Prepared& p) {
  return p.metafile.placeable->bottom - p.metafile.placeable->top == 1;
}

bool PaletteIndices(const Prepared& p) {
  return AnyRecord(p, [](const Record& r) {
    // The raster operation fills bytes 0 to 3 of a StretchDIBits record; the word at 4 says
    // whether the colour table holds colours or palette indices.
    return r.function == kStretchDIBits && ParamWord(r, 4) == DIB_PAL_COLORS;
  });
}

bool Inversion(const Prepared& p) {
  return AnyRecord(
      p, [](const Record& r) { return r.function == kPatBlt && ParamDword(r, 0) == DSTINVERT; });
}

bool TrueColourWithTable(const Prepared& p) {
  return AnyRecord(p, [](const Record& r) {
    // The bitmap header starts at byte 22, after the raster operation, the usage word and eight
    // words of source and destination geometry: 4 + 2 + 16. Within it, biBitCount is at 14 and
    // biClrUsed at 32.
    return r.function == kStretchDIBits && ParamWord(r, 22 + 14) == 24 &&
           ParamDword(r, 22 + 32) != 0;
  });
}

// What a reader cannot draw: the records or pictures it applies to, and the smallest
// case that shows it. Cases a limit applies to are not compared; its smallest case must
// still differ, so that the list stays true when the readers change. The portable
// metafiles hold none of these records.
struct ReaderLimit {
  Reader reader;
  bool (*applies)(const Prepared&);
  // Must spell the result of CaseName exactly, since CheckReader finds the case by comparing the
  // two strings.
  const char* smallestCase;
  const char* limit;
};

// Limits are kept per reader, and one predicate can serve several of them. A case with no matching
// row for a reader must be drawn exactly: libwmf has no row for 24-bit bitmaps with a colour
// table, so those are compared there.
const ReaderLimit kReaderLimits[] = {
    {kLibreOffice, OneUnitHigh, "ppmtopcx-1bit-61x1",
     "a picture one unit high is drawn stretched over a 10 cm square"},
    {kLibreOffice, PaletteIndices, "ppmtopcx-1bit-37x13_exact_screen-depth8",
     "bitmaps in DIB_PAL_COLORS are not drawn"},
    {kLibreOffice, Inversion, "ppmtopcx-8bit-33x17_exact_invert",
     "a metafile with a DSTINVERT PatBlt is drawn blank"},
    {kLibreOffice, TrueColourWithTable, "ppmtopcx-24bit-31x19_exact",
     "24-bit bitmaps with a colour table (biClrUsed 1) are not drawn"},
    {kInkscape, PaletteIndices, "ppmtopcx-1bit-37x13_exact_screen-depth8",
     "bitmaps in DIB_PAL_COLORS are drawn as a grey placeholder"},
    {kInkscape, Inversion, "ppmtopcx-8bit-33x17_exact_invert", "the DSTINVERT PatBlt is left out"},
    {kInkscape, TrueColourWithTable, "ppmtopcx-24bit-31x19_exact",
     "a metafile with a 24-bit bitmap with a colour table is not opened"},
    {kLibwmf, PaletteIndices, "ppmtopcx-1bit-37x13_exact_screen-depth8",
     "bitmaps in DIB_PAL_COLORS are not drawn"},
    {kLibwmf, Inversion, "ppmtopcx-8bit-33x17_exact_invert", "the DSTINVERT PatBlt is left out"},
};

std::string CaseName(const MetafileCase& c) {
  std::string name = fs::path(c.file).stem().string();
  for (const std::string& option : c.options) {
    // Options lose their dashes and get an underscore, values are appended as they are. The file
    // ppmtopcx-4bit-29x11.pcx with --screen-depth 8 --invert becomes
    // ppmtopcx-4bit-29x11_screen-depth8_invert.
    name += option.starts_with("--") ? "_" + option.substr(2) : option;
  }
  return name;
}

// Every case imported to a .wmf (the portable form, or the filter's own records with
// --exact) and played back by pcxfilter render.
std::vector<Prepared> Prepare(const fs::path& program, const ScratchDir& dir) {
  std::vector<Prepared> prepared;
  for (const MetafileCase& c : kCases) {
    Prepared p{CaseName(c), dir / (CaseName(c) + ".wmf"), {}, {}};
    SCOPED_TRACE(p.name);
    std::vector<std::string> argv{program.string(), "import"};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    argv.push_back(DataFile(c.file).string());
    argv.push_back(p.wmf.string());
    std::string err;
    // A failing import or rendering is noted without leaving the loop, so the remaining cases are
    // still prepared.
    EXPECT_EQ(Run(argv, {}, &err), 0) << err;
    const fs::path ppm = dir / (p.name + ".render.ppm");
    EXPECT_EQ(Run({program.string(), "render", p.wmf.string(), ppm.string()}, {}, &err), 0) << err;
    const auto rendered = ReadPnm(ppm);
    const auto metafile = ParseMetafile(ReadBytes(p.wmf));
    // A case without a rendering or a placeable header is reported and dropped here; the
    // predicates and drawing functions rely on both being present.
    if (!rendered || !metafile || !metafile->placeable) {
      ADD_FAILURE() << "no metafile or no rendering";
      continue;
    }
    p.metafile = *metafile;
    p.rendered = *rendered;
    prepared.push_back(std::move(p));
  }
  return prepared;
}

// A copy of the metafile whose units per inch are the reader's pixel density, so that
// one unit is one pixel; the records stay as written.
fs::path CopyAtDensity(const Prepared& p, const fs::path& folder, WORD unitsPerInch) {
  // The copy goes to a folder of its own because it keeps the file name, and the original must
  // keep its units per inch: DrawWithInkscape passes them on as the export density. At 96 units
  // per inch, a picture 37 units wide covers 37 pixels on a 96 dpi page.
  fs::create_directories(folder);
  const fs::path copy = folder / p.wmf.filename();
  fs::copy_file(p.wmf, copy, fs::copy_options::overwrite_existing);
  EXPECT_TRUE(SetUnitsPerInch(copy, unitsPerInch));
  return copy;
}

// LibreOffice draws the picture at 96 pixels per inch, centred on an A4 page.
std::map<std::string, std::string> DrawWithLibreOffice(const std::vector<Prepared>& cases,
                                                       const ScratchDir& dir) {
  // One soffice process converts all cases, which is why the call below gets a limit of 600
  // seconds. The profile lies in the scratch directory, so the run does not depend on the user's
  // own settings or on an instance that is already open.
  std::vector<std::string> argv{"soffice",
                                "-env:UserInstallation=file://" + (dir / "profile").string(),
                                "--headless",
                                "--convert-to",
                                "png",
                                "--outdir",
                                (dir / "lo-out").string()};
  for (const Prepared& p : cases) argv.push_back(CopyAtDensity(p, dir / "lo", 96).string());
  std::string err;
  // With no case prepared there would be no input file to convert, so the program is not started.
  if (!cases.empty()) {
    EXPECT_EQ(Run(argv, {}, &err, std::chrono::seconds(600)), 0) << err;
  }
  std::map<std::string, std::string> differences;
  for (const Prepared& p : cases) {
    const auto page = ReadWithImageMagick(dir / "lo-out" / (p.name + ".png"), dir.path());
    if (!page) {
      // A missing drawing counts as a difference: it fails an ordinary case and satisfies the
      // check that a reader's limit still holds.
      differences[p.name] = "no drawing";
      continue;
    }
    // The search starts where a centred picture begins: on a page 794 pixels wide, one of 37
    // pixels starts at (794 - 37) / 2 = 378.
    const Placement placed = FindPicture(*page, p.rendered, (page->width - p.rendered.width) / 2,
                                         (page->height - p.rendered.height) / 2, 2);
    differences[p.name] = placed.difference;
  }
  return differences;
}

// Inkscape draws the picture's own area at the metafile's units per inch.
std::map<std::string, std::string> DrawWithInkscape(const std::vector<Prepared>& cases,
                                                    const ScratchDir& dir) {
  std::map<std::string, std::string> differences;
  for (const Prepared& p : cases) {
    const fs::path png = dir / (p.name + ".inkscape.png");
    std::string err;
    // The export density equals the file's own units per inch, so one unit becomes one pixel
    // without a changed copy.
    const int status = Run({"inkscape", p.wmf.string(), "--export-type=png",
                            "--export-filename=" + png.string(), "--export-area-drawing",
                            "--export-dpi=" + std::to_string(p.metafile.placeable->unitsPerInch)},
                           {}, &err);
    // The PNG is read only after an exit status of 0; otherwise the error output becomes the
    // difference text.
    const auto drawing = status == 0 ? ReadWithImageMagick(png, dir.path()) : std::nullopt;
    differences[p.name] = drawing ? Difference(*drawing, p.rendered) : "no drawing: " + err;
  }
  return differences;
}

// libwmf writes PostScript at 72 points per inch; Ghostscript draws it a pixel a point.
std::map<std::string, std::string> DrawWithLibwmf(const std::vector<Prepared>& cases,
                                                  const ScratchDir& dir) {
  std::map<std::string, std::string> differences;
  for (const Prepared& p : cases) {
    const fs::path eps = dir / (p.name + ".eps");
    const fs::path ppm = dir / (p.name + ".libwmf.ppm");
    std::string err;
    // wmf2eps writes to its standard output, which Run sends to the .eps file.
    int status = Run({"wmf2eps", CopyAtDensity(p, dir / "libwmf", 72).string()}, eps, &err);
    // Ghostscript starts only when the first step succeeded, and status then carries the result of
    // whichever program ran last. -dEPSCrop cuts the page to the drawing's bounding box, so that
    // the image can be compared without searching for the picture.
    if (status == 0) {
      status = Run({"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=ppmraw", "-r72",
                    "-dEPSCrop", "-sOutputFile=" + ppm.string(), eps.string()},
                   {}, &err);
    }
    const auto drawing = status == 0 ? ReadPnm(ppm) : std::nullopt;
    differences[p.name] = drawing ? Difference(*drawing, p.rendered) : "no drawing: " + err;
  }
  return differences;
}

// GTEST_SKIP returns from this function only, so the tests that use it do nothing after the call.
void CheckReader(Reader reader, const std::vector<Peer>& peers,
                 std::map<std::string, std::string> (*draw)(const std::vector<Prepared>&,
                                                            const ScratchDir&)) {
  const auto program = Pcxfilter();
  if (!program) GTEST_SKIP() << "pcxfilter is not built";
  // All needed programs are looked up before the first import, so a missing one skips the test
  // without preparing any case.
  for (Peer needed : peers) {
    if (!Have(needed)) GTEST_SKIP() << PeerName(needed) << " is not installed";
  }
  ScratchDir dir;
  const std::vector<Prepared> cases = Prepare(*program, dir);
  const auto differences = draw(cases, dir);
  for (const Prepared& p : cases) {
    SCOPED_TRACE(std::string(ReaderName(reader)) + ": " + p.name);
    // at() throws for an unknown name, so a drawing function has to enter a result for each case
    // it is given, even when the reader failed.
    const std::string& difference = differences.at(p.name);
    bool limited = false;
    // The loop does not stop at the first match: several limits can apply to one case, and each
    // has its own smallest case to check.
    for (const ReaderLimit& limit : kReaderLimits) {
      if (limit.reader != reader || !limit.applies(p)) continue;
      limited = true;
      if (p.name == limit.smallestCase) {
        // Here a difference is what is expected. An empty text means that the reader has learnt to
        // draw the case and the row in kReaderLimits is out of date.
        EXPECT_NE(difference, "") << "the reader now draws it; drop the limit: " << limit.limit;
      }
    }
    if (!limited) {
      EXPECT_EQ(difference, "");
    }
  }
}

TEST(MetafileConformance, LibreOfficeDrawsWhatRenderDraws) {
  // LibreOffice and Inkscape deliver PNG files, which are read through ImageMagick, so that
  // program is needed as well. The libwmf route ends in a PPM file, which ReadPnm reads itself.
  CheckReader(kLibreOffice, {Peer::LibreOffice, Peer::ImageMagick}, DrawWithLibreOffice);
}

TEST(MetafileConformance, InkscapeDrawsWhatRenderDraws) {
  CheckReader(kInkscape, {Peer::Inkscape, Peer::ImageMagick}, DrawWithInkscape);
}

TEST(MetafileConformance, LibwmfDrawsWhatRenderDraws) {
  CheckReader(kLibwmf, {Peer::Libwmf, Peer::Ghostscript}, DrawWithLibwmf);
}

// The same import in-process, through the filter protocol, with the case's options.
pcxtest::ImportScript ScriptFor(const MetafileCase& c) {
  pcxtest::ImportScript script;
  // The loop visits the values too, but a value such as 8 matches none of the names. An option
  // that takes a value must be followed by it, since the next element is read without a check.
  // --exact needs no branch: the in-process filter delivers its own records anyway.
  for (size_t i = 0; i < c.options.size(); ++i) {
    const std::string& option = c.options[i];
    if (option == "--invert") script.prefs = pcxtest::Prefs::ConfirmInverted;
    if (option == "--screen-depth") script.screenDepth = std::stoi(c.options[i + 1]);
    // The factor goes into the low word and 1 into the high word: --reduce 4 gives 0x00010004.
    if (option == "--reduce") script.reduction = MAKELONG(std::stoi(c.options[i + 1]), 1);
  }
  return script;
}

// An --exact file is the placeable header made from PictInfo, then the filter's
// metafile byte for byte.
TEST(MetafileConformance, ExactFilesHoldTheFiltersRecords) {
  const auto program = Pcxfilter();
  if (!program) GTEST_SKIP() << "pcxfilter is not built";
  ScratchDir dir;
  for (const MetafileCase& c : kCases) {
    SCOPED_TRACE(CaseName(c));
    const fs::path wmf = dir / "exact.wmf";
    // --exact is added for every case, so the cases of the list that already have it pass it
    // twice.
    std::vector<std::string> argv{program->string(), "import", "--exact"};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    argv.push_back(DataFile(c.file).string());
    argv.push_back(wmf.string());
    std::string err;
    // Stops the test at the first failed import: the same path is used for each case, and the file
    // of the previous one could otherwise be read as this one's.
    ASSERT_EQ(interop::Run(argv, {}, &err), 0) << err;
    const std::vector<BYTE> written = ReadBytes(wmf);

    const pcxtest::ImportOutcome filter =
        pcxtest::RunScriptedImport(ReadBytes(DataFile(c.file)), ScriptFor(c));
    ASSERT_EQ(filter.result, 0);
    EXPECT_EQ(filter.leaks, "");
    const auto got = ParseMetafile(written);
    const auto want = ParseMetafile(filter.metafile);
    ASSERT_TRUE(got && got->placeable && want);
    // Compares the parsed records first, which names the record that differs; the byte comparison
    // below also covers what the parser does not keep apart.
    EXPECT_EQ(RecordDifference(got->records, want->records), "");
    // The placeable header takes 22 bytes. The size is tested first because begin() + 22 would lie
    // outside a shorter file.
    EXPECT_TRUE(written.size() >= 22 && std::equal(written.begin() + 22, written.end(),
                                                   filter.metafile.begin(), filter.metafile.end()))
        << "the bytes after the placeable header are not the filter's metafile";

    const Placeable& placeable = *got->placeable;
    EXPECT_EQ(placeable.left, filter.pict.bounds.left);
    EXPECT_EQ(placeable.top, filter.pict.bounds.top);
    EXPECT_EQ(placeable.right, filter.pict.bounds.right);
    EXPECT_EQ(placeable.bottom, filter.pict.bounds.bottom);
    EXPECT_EQ(placeable.unitsPerInch, filter.pict.unitsPerInch);
    // The checksum is the exclusive or of the ten little-endian words in bytes 0 to 19, and is
    // stored in the same byte order at 20 and 21.
    WORD checksum = 0;
    for (size_t at = 0; at < 20; at += 2) checksum ^= written[at] | written[at + 1] << 8;
    EXPECT_EQ(checksum, written[20] | written[21] << 8);
  }
}

}  // namespace
