// End-to-end tests of what bounds an import in pcxfilter and what it says about its
// input: the work budget (checked from the header before the filter runs), the
// timeout (pressed through the filter's own Cancel), files that end before their
// picture does (a warning, or a failure with --strict), and a file that changes
// while it is imported.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/host_run.h"
#include "support/interop.h"
#include "support/pcx_builder.h"

namespace {

namespace fs = std::filesystem;
using hosttest::Lines;
using hosttest::Outcome;
using hosttest::ReadText;
using hosttest::RunHost;
using pcxtest::Bytes;
using pcxtest::Layout;
using pcxtest::PcxBuilder;
using pcxtest::PcxHeaderFields;

// The warning printed without --strict. The budget cases also use it as a mark: a case whose
// expected line is this text is one where a picture is made.
constexpr char kEndsEarly[] = "the file ends before the picture does; the rest is filler";

// The search goes on one character after each match, so overlapping matches would count too.
size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Sets a line length that has nothing to do with the width: a picture 1 pixel wide can claim 65535
// bytes a line, which makes a tiny file costly to decode.
PcxHeaderFields WithBytesPerLine(PcxHeaderFields header, WORD bytesPerLine) {
  header.bytesPerLine = bytesPerLine;
  return header;
}

// A whole version-5 picture of one 8-bit plane with its palette at the end.
Bytes EightBit(int width, int height) {
  PcxHeaderFields header = Layout(5, 1, 8, width, height);
  PcxBuilder builder(header);
  for (int y = 0; y < height; ++y) {
    // A line is bytesPerLine long, which may be more than the width; bytes past the last pixel
    // stay 0.
    Bytes line(header.bytesPerLine, 0);
    // The cast keeps the low 8 bits: x = 40, y = 0 gives 280, stored as 24.
    for (int x = 0; x < width; ++x) line[x] = BYTE(x * 7 + y * 11);
    builder.Line(line);
  }
  Bytes rgb;
  // 256 entries of red, green and blue, 768 bytes; entry 100 is (100, 155, 44), since 300 wraps to
  // 44.
  for (int i = 0; i < 256; ++i) rgb.insert(rgb.end(), {BYTE(i), BYTE(255 - i), BYTE(i * 3)});
  return builder.Palette(12, rgb).Build();
}

// A whole picture of three 8-bit planes.
Bytes TrueColour(int width, int height) {
  PcxHeaderFields header = Layout(5, 3, 8, width, height);
  PcxBuilder builder(header);
  for (int y = 0; y < height; ++y) {
    // Each plane holds just the width's bytes; the line length goes to PlanarLine separately.
    std::vector<Bytes> planes(3, Bytes(width));
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < 3; ++c) planes[c][x] = BYTE(x * (c + 3) + y * 5);
    builder.Line(pcxtest::PlanarLine(planes, header.bytesPerLine));
  }
  return builder.Build();
}

// Works on its own copy, so the whole file stays usable for other cases. A size beyond the end
// would append zeros instead of cutting, so callers pass a smaller one.
Bytes Cut(Bytes file, size_t size) {
  file.resize(size);
  return file;
}

// googletest makes a new fixture for each test, so each has its own scratch directory and names
// such as in.pcx can be reused between tests. Within one test they are shared, which is why loops
// remove old outputs first.
class LimitsTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!interop::Pcxfilter()) GTEST_SKIP() << "pcxfilter is not built";
  }
  // A failed write is reported with EXPECT because the ASSERT macros cannot be used in a function
  // that returns a value. Writing the same name again is how the loops replace their input.
  std::string Write(const std::string& name, const Bytes& bytes) {
    fs::path path = dir_ / name;
    EXPECT_TRUE(interop::WriteBytes(path, bytes)) << path;
    return path;
  }
  // Names a file in the scratch directory without creating it.
  std::string Path(const std::string& name) const { return dir_ / name; }

  interop::ScratchDir dir_;
};

// ---- The work budget -----------------------------------------------------------
struct HostileCase {
  const char* name;
  PcxHeaderFields header;  // the whole file: the header, no line behind it
  std::vector<std::string> options;
  const char* says;  // the line printed; for a picture made, the filler's warning
};

// Each input is a header alone, so a refusal can rest on nothing but the header's numbers. Where
// the work fits the budget the filter does run, finds no lines, and the run succeeds with the
// filler warning.
TEST_F(LimitsTest, HeadersThatWouldDecodeMoreThanTheBudgetAreRefusedBeforeTheFilterRuns) {
  // 32767 lines x 4 planes x 65535 bytes = 8589541380, although the picture has only 32767 pixels:
  // a limit on pixels would not catch it.
  const PcxHeaderFields thin = WithBytesPerLine(Layout(5, 4, 1, 1, 32767), 65535);
  // The line length is rounded up to an even 32768 bytes, so the work is 32767 x 3 x 32768 =
  // 3221127168. Reducing the output by 8 does not lessen what must be decoded.
  const PcxHeaderFields huge24 = Layout(5, 3, 8, 32767, 32767);
  // One pass is 1000 x 3 x 1000 = 3000000 bytes. An 8-bit screen needs two passes, 6000000, while
  // --max-pixels 1000000 gives a budget of four bytes a pixel, 4000000: one pass fits and two do
  // not.
  const PcxHeaderFields mid24 = Layout(5, 3, 8, 1000, 1000);
  const HostileCase cases[] = {
      {"1 x 32767 in four planes of 65535 bytes a line",
       thin,
       {},
       "decoding it takes 8589541380 bytes, more than the work budget of 400000000 (--max-work)"},
      {"32767 x 32767 at 24 bits, within the pixel limit once reduced by 8",
       huge24,
       {"--reduce", "8"},
       "decoding it takes 3221127168 bytes, more than the work budget of 400000000"},
      {"the colour reduction decodes the picture twice",
       mid24,
       {"--max-pixels", "1000000", "--screen-depth", "8"},
       "decoding it takes 6000000 bytes, more than the work budget of 4000000"},
      {"without the colour reduction the same picture fits",
       mid24,
       {"--max-pixels", "1000000"},
       kEndsEarly},
      {"--max-work raises the budget",
       mid24,
       {"--max-pixels", "1000000", "--screen-depth", "8", "--max-work", "6000000"},
       kEndsEarly},
      {"--max-work lowers it",
       Layout(5, 1, 8, 100, 100),
       {"--max-work", "9999"},
       "decoding it takes 10000 bytes, more than the work budget of 9999"},
  };
  for (const HostileCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string input = Write("hostile.pcx", pcxtest::HeaderBytes(c.header));
    // An output left by the case before would pass for this one's; the last case is a refusal that
    // follows two made pictures.
    fs::remove(Path("out.wmf"));
    // The trace shows whether the filter ran at all. It is not removed between cases, so the last
    // refusal also needs the run to get rid of the trace before it.
    std::vector<std::string> args{"import", "--host-io", "--trace", Path("trace.txt")};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {input, Path("out.wmf")});
    Outcome run = RunHost(args);
    const bool made = std::string(c.says) == kEndsEarly;
    EXPECT_EQ(run.status, made ? 0 : 1);
    // One line in both outcomes: the refusal, or the warning about filler.
    EXPECT_EQ(Lines(run.err).size(), 1u) << run.err;
    EXPECT_NE(run.err.find("hostile.pcx: " + std::string(c.says)), std::string::npos) << run.err;
    EXPECT_EQ(fs::exists(Path("out.wmf")), made);
    // A refused picture never reaches the filter: no read, no dialog.
    EXPECT_EQ(ReadText(Path("trace.txt")).empty(), !made);
  }
}

// A page is 100 lines of 800 / 8 = 100 bytes, 10000 in all. Two pages leave 25000 - 20000 = 5000,
// too little for the third.
TEST_F(LimitsTest, ThePagesOfADcxFileShareOneBudget) {
  const Bytes page = pcxtest::HeaderBytes(Layout(5, 1, 1, 800, 100));  // 10000 bytes of work
  const std::string input = Write("fax.dcx", pcxtest::DcxFile({page, page, page}));
  Outcome run = RunHost({"import", "--max-work", "25000", input, Path("fax.wmf")});
  // One refused page fails the run, yet the pages made before it are kept.
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("fax.dcx: page 3: decoding it takes 10000 bytes, more than the 5000 left "
                         "of the file's work budget of 25000 (--max-work)"),
            std::string::npos)
      << run.err;
  EXPECT_TRUE(fs::exists(Path("fax-1.wmf")));
  EXPECT_TRUE(fs::exists(Path("fax-2.wmf")));
  EXPECT_FALSE(fs::exists(Path("fax-3.wmf")));

  // The first page alone fits whatever the others hold.
  Outcome one = RunHost({"import", "--max-work", "10000", "--page", "3", input, Path("p.wmf")});
  // Work equal to the budget is accepted: 10000 of 10000. The missing lines bring a warning, not a
  // failure.
  EXPECT_EQ(one.status, 0) << one.err;

  // In batch the same refusal marks the whole input as failed, while the report still names the
  // pages that were written.
  Outcome batch = RunHost({"batch", "-q", "--max-work", "25000", "--out-dir", Path("out"),
                           "--report", Path("report.jsonl"), input});
  EXPECT_EQ(batch.status, 1);
  const std::string report = ReadText(Path("report.jsonl"));
  EXPECT_NE(report.find("\"status\":\"failed\""), std::string::npos) << report;
  EXPECT_NE(report.find("page 3: decoding it takes 10000 bytes"), std::string::npos) << report;
  EXPECT_NE(report.find("fax-2.wmf"), std::string::npos) << report;
}

// Each page alone exceeds the full budget, so each gets the message for a whole budget and not the
// one for what is left: a refused page uses up nothing. The file is small, 1023 headers of 128
// bytes and a page table, but would ask for 1023 times 8589541380 bytes of decoding.
TEST_F(LimitsTest, ADcxFileOfHostilePagesDecodesNothingAtTheDefaults) {
  const Bytes page = pcxtest::HeaderBytes(WithBytesPerLine(Layout(5, 4, 1, 1, 32767), 65535));
  const std::string input = Write("hostile.dcx", pcxtest::DcxFile(std::vector<Bytes>(1023, page)));
  EXPECT_LT(fs::file_size(input), 140000u);
  Outcome run = RunHost({"import", "--trace", Path("trace.txt"), input, Path("out.wmf")});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(Count(run.err, "more than the work budget of 400000000"), 1023u);
  EXPECT_EQ(ReadText(Path("trace.txt")), "");
  EXPECT_FALSE(fs::exists(Path("out-1.wmf")));
}

// ---- The timeout ---------------------------------------------------------------
TEST_F(LimitsTest, TheTimeoutPressesTheFiltersCancelAndTheFilterCleansUp) {
  // The picture is whole and valid, so the timeout is the one reason for the first run to fail;
  // the later run with an hour to spare proves it.
  const std::string input = Write("in.pcx", EightBit(1000, 1000));
  // A microsecond has passed by the first poll of the filter's dialog.
  Outcome run = RunHost({"import", "--host-io", "--timeout", "0.000001", "--trace",
                         Path("trace.txt"), input, Path("out.wmf")});
  EXPECT_EQ(run.status, 1);
  // The whole of stderr is compared, so a second message would fail the test. The limit given as
  // 0.000001 is printed as 1e-06.
  EXPECT_EQ(run.err, "pcxfilter: " + input +
                         ": cancelled when the timeout of 1e-06 seconds passed (5310)\n");
  EXPECT_FALSE(fs::exists(Path("out.wmf")));
  const std::string trace = ReadText(Path("trace.txt"));
  // The click and the close in the trace show that the filter ended by its own way out and was not
  // simply killed.
  EXPECT_NE(trace.find("msg BUTTON 513 "), std::string::npos) << "no click on Cancel";
  EXPECT_NE(trace.find("io 1024 1 0 -> 0"), std::string::npos) << "the file was not closed";

  Outcome late = RunHost({"import", "--timeout", "3600", input, Path("out.wmf")});
  EXPECT_EQ(late.status, 0) << late.err;
  EXPECT_TRUE(fs::exists(Path("out.wmf")));

  // Batch takes the limit in exponent form too, and reports the filter's result code beside the
  // message.
  Outcome batch = RunHost({"batch", "-q", "--timeout", "1e-6", "--out-dir", Path("out"), "--report",
                           Path("report.jsonl"), input});
  EXPECT_EQ(batch.status, 1);
  const std::string report = ReadText(Path("report.jsonl"));
  EXPECT_NE(report.find("\"result\":5310"), std::string::npos) << report;
  EXPECT_NE(report.find("cancelled when the timeout"), std::string::npos) << report;

  // A bad value is a usage error, status 2, not a failed import, status 1. Zero does not mean "no
  // limit", and nan needs its own care because every ordering comparison with it is false.
  for (const char* bad : {"0", "-1", "soon", "nan", "inf"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(RunHost({"import", "--timeout", bad, input, Path("out.wmf")}).status, 2);
  }
}

// ---- Files that end before their picture does ----------------------------------
struct EndCase {
  const char* name;
  Bytes file;
  // True when the file lacks bytes that the picture's lines need; this alone decides whether a
  // warning is expected.
  bool endsEarly;
};

TEST_F(LimitsTest, AFileThatEndsBeforeItsPictureWarnsOnceAndFailsWithStrict) {
  // Half of this file has lost its palette along with its last lines, so both the missing lines
  // and the missing palette are met in one case.
  const Bytes eight = EightBit(100, 60);
  const Bytes truecolour = TrueColour(40, 30);
  const EndCase cases[] = {
      {"8 bits with its palette, whole", eight, false},
      {"24 bits, whole", truecolour, false},
      {"8 bits cut in half: its palette is read from its lines", Cut(eight, eight.size() / 2),
       true},
      {"24 bits cut in half", Cut(truecolour, truecolour.size() / 2), true},
      {"one bit, the header alone", pcxtest::HeaderBytes(Layout(5, 1, 1, 64, 8)), true},
      {"24 bits without the last byte of its last line", Cut(truecolour, truecolour.size() - 1),
       true},
  };
  for (const EndCase& c : cases) {
    // The first option just fills the place of --host-io, so both ways of reading the file run
    // with an argument list of the same shape.
    for (const char* io : {"--progress=never", "--host-io"}) {
      for (bool strict : {false, true}) {
        SCOPED_TRACE(std::string(c.name) + ", " + io + (strict ? ", --strict" : ""));
        const std::string input = Write("in.pcx", c.file);
        fs::remove(Path("out.png"));
        std::vector<std::string> args{"import", io, input, Path("out.png")};
        // Goes in right after the command's name, ahead of the files.
        if (strict) args.insert(args.begin() + 1, "--strict");
        Outcome run = RunHost(args);
        const bool fails = c.endsEarly && strict;
        EXPECT_EQ(run.status, fails ? 1 : 0) << run.err;
        EXPECT_EQ(fs::exists(Path("out.png")), !fails);
        // Stays empty for a whole picture. The exact comparison below then checks both that such a
        // file gives no message and that a short one gives a single message.
        std::string want;
        if (c.endsEarly)
          want = "pcxfilter: " + input + ": " +
                 (strict ? "the file ends before the picture does (--strict)" : kEndsEarly) + "\n";
        EXPECT_EQ(run.err, want);
      }
    }
  }
}

TEST_F(LimitsTest, APageCutShortWarnsForItselfAndTheReportListsTheWarning) {
  // After the 128-byte header only 72 bytes remain for 11 lines of 3 x 23 pixels.
  const Bytes cutPage = Cut(TrueColour(23, 11), 200);
  // The first page's bytes end where the second's begin.
  const std::string input = Write("two.dcx", pcxtest::DcxFile({cutPage, EightBit(23, 11)}));
  Outcome run = RunHost({"import", input, Path("two.wmf")});
  EXPECT_EQ(run.status, 0);
  // The first page must stop at its own end: taking the second page's bytes for missing lines
  // would hide the cut. The second page is whole and gets no warning.
  EXPECT_EQ(run.err, "pcxfilter: " + input + ": page 1: " + kEndsEarly + "\n");
  EXPECT_TRUE(fs::exists(Path("two-1.wmf")));

  const std::string cut = Write("cut.pcx", cutPage);
  Outcome batch =
      RunHost({"batch", "-q", "--out-dir", Path("out"), "--report", Path("report.jsonl"), cut});
  // A warning leaves the input's status at ok; its text goes into the list of warnings and the
  // list of errors stays empty.
  EXPECT_EQ(batch.status, 0) << batch.err;
  const std::string report = ReadText(Path("report.jsonl"));
  EXPECT_NE(report.find("\"status\":\"ok\""), std::string::npos) << report;
  EXPECT_NE(
      report.find("\"errors\":[],\"warnings\":[\"pcxfilter: " + cut + ": " + kEndsEarly + "\"]"),
      std::string::npos)
      << report;
  // A separate output directory and report, so that nothing left by the run before can satisfy or
  // break these checks.
  Outcome strict = RunHost({"batch", "-q", "--strict", "--out-dir", Path("strict"), "--report",
                            Path("strict.jsonl"), cut});
  EXPECT_EQ(strict.status, 1);
  EXPECT_NE(ReadText(Path("strict.jsonl")).find("\"status\":\"failed\""), std::string::npos);
  EXPECT_FALSE(fs::exists(Path("strict/cut.wmf")));
}

// ---- An input that changes while it is imported --------------------------------
// pcxfilter with its trace on a pipe of one page: the trace is written 64 KB at a
// time, so the program waits inside the filter's reads until the test reads on.
// `during` runs once the first trace bytes arrive, with the rest still to come.
Outcome RunWithTraceHeld(const std::vector<std::string>& args, const fs::path& fifo,
                         const std::function<void()>& during) {
  // Holds stderr until the return statement has read it; the directory goes away only after that.
  interop::ScratchDir dir;
  const fs::path errPath = dir / "stderr";
  // mkfifo fails if the name exists, so the caller must remove an earlier pipe first.
  if (mkfifo(fifo.c_str(), 0600) != 0) return {};
  std::vector<std::string> argv{PCX_BINARY_DIR "/bin/pcxfilter"};
  argv.insert(argv.end(), args.begin(), args.end());
  pid_t pid = fork();
  if (pid == 0) {
    // Messages go to a file and not to a second pipe, so the parent has only the trace to drain
    // and the two cannot wait for each other over stderr.
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int null = open("/dev/null", O_RDWR);
    // _exit skips the exit handlers and buffered output copied from the test process, which must
    // not run twice.
    if (err < 0 || null < 0) _exit(127);
    dup2(null, 0);
    dup2(null, 1);
    dup2(err, 2);
    // execv wants pointers to writable characters with a null at the end; they point into argv,
    // which must stay unchanged until the call.
    std::vector<char*> raw;
    for (std::string& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    execv(raw[0], raw.data());
    _exit(127);
  }
  // Blocks until the program opens the pipe for writing, so no further signal is needed to know it
  // has started.
  int trace = open(fifo.c_str(), O_RDONLY);
  // A pipe holds 64 KB by default on Linux, enough to swallow a whole block of trace; at one page
  // the writer has to stop.
  fcntl(trace, F_SETPIPE_SZ, 4096);
  char buffer[4096];
  bool first = true;
  // Reads on to the end of the pipe, since the program cannot finish while its trace has no room.
  for (ssize_t n; (n = read(trace, buffer, sizeof buffer)) > 0;) {
    // Must come before the next read, as that read would let the program go on.
    if (first) during();
    first = false;
  }
  close(trace);
  int status = 0;
  waitpid(pid, &status, 0);
  // A death by signal becomes 128 plus its number, as shells report it, so a crash cannot be taken
  // for the ordinary failure status 1.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), "", ReadText(errPath)};
}

struct ChangeCase {
  const char* name;
  // The ending decides the form of the input: .dcx wraps the picture as a single page.
  std::string input;
  std::vector<std::string> options;
};

TEST_F(LimitsTest, AnInputThatShrinksWhileItIsImportedFailsWithAMessage) {
  const Bytes picture = hosttest::HeldImportPicture();
  const ChangeCase cases[] = {
      {"a DCX file, read whole", "in.dcx", {}},
      {"--host-io", "in.pcx", {"--host-io"}},
  };
  for (const ChangeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string input =
        Write(c.input, c.input.ends_with(".dcx") ? pcxtest::DcxFile({picture}) : picture);
    std::vector<std::string> args{"import", "--trace", Path("trace")};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {input, Path("out.wmf")});
    // The pipe of the case before is still there, and making it again would fail.
    fs::remove(Path("trace"));
    // Cuts the input to nothing while the program is held in the middle of its work.
    Outcome run = RunWithTraceHeld(args, Path("trace"), [&] { fs::resize_file(input, 0); });
    EXPECT_EQ(run.status, 1) << "128 + signal " << run.status - 128;
    EXPECT_NE(run.err.find("the file changed while it was read"), std::string::npos) << run.err;
    // Both the plain and the numbered name are checked, so neither way of naming a page's output
    // can hide a leftover.
    EXPECT_FALSE(fs::exists(Path("out.wmf")));
    EXPECT_FALSE(fs::exists(Path("out-1.wmf")));
  }
}

}  // namespace
