// The command line's conventions, as a user meets them: help wherever it is asked
// for, short options bundled, '-' for the trace and the report, the version with or
// without its module, and inputs that are empty, missing or not PCX files told as
// such.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/host_run.h"
#include "support/interop.h"
#include "support/pcx_builder.h"

namespace {

namespace fs = std::filesystem;
using hosttest::Outcome;
using hosttest::RunHost;

// A whole 8-bit picture of 37 x 23 pixels, its palette at the end.
pcxtest::Bytes SmallPicture() {
  pcxtest::PcxHeaderFields header = pcxtest::Layout(5, 1, 8, 37, 23);
  pcxtest::PcxBuilder builder(header);
  // Each row is header.bytesPerLine long rather than 37, so whatever padding Layout puts into the
  // line length is filled too. Row y repeats the byte y, giving palette indices 0 to 22.
  for (int y = 0; y < 23; ++y) builder.Line(pcxtest::Bytes(header.bytesPerLine, BYTE(y)));
  return builder.Palette(12, {255, 0, 0}).Build();
}

std::string Joined(const std::vector<std::string>& args) {
  std::string text;
  // The space goes in front of an argument once there is text before it, so {"help", "-h"} gives
  // "help -h". Nothing is quoted, as the result only labels a failing case.
  for (const std::string& a : args) text += (text.empty() ? "" : " ") + a;
  return text;
}

TEST(Conventions, HelpExitsZeroWhereverItIsAskedFor) {
  struct Case {
    std::vector<std::string> args;
    std::string usage;  // the first line's start
  };
  const std::string main = "Usage: pcxfilter COMMAND";
  std::vector<Case> cases = {{{"help"}, main},
                             {{"--help"}, main},
                             {{"-h"}, main},
                             {{"help", "--help"}, main},
                             {{"help", "-h"}, main}};
  for (std::string command : {"import", "batch", "render", "info", "version"}) {
    const std::string usage = "Usage: pcxfilter " + command;
    cases.push_back({{"help", command}, usage});
    cases.push_back({{command, "--help"}, usage});
    cases.push_back({{command, "-h"}, usage});
    // The bundle -qh must reach the h behind the q. Version is left out of this form alone.
    if (command != "version") cases.push_back({{command, "-qh"}, usage});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(Joined(c.args));
    Outcome run = RunHost(c.args);
    EXPECT_EQ(run.status, 0) << run.err;
    // rfind with position 0 can match only at the very start, so this is a prefix test: it gives 0
    // when the usage line comes first and npos otherwise. Help therefore belongs on standard
    // output, and standard error has to stay empty.
    EXPECT_EQ(run.out.rfind(c.usage, 0), 0u) << run.out;
    EXPECT_EQ(run.err, "");
  }
}

TEST(Conventions, UnknownCommandsAndOptionsAreUsageErrors) {
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  // An error names the single letter, not the bundle it stood in: -qx is told as '-x'. In -qj the
  // j comes last and no argument follows, so its value is missing. The named pictures are not
  // created here, so a command that opened its input before checking its options would fail
  // differently.
  const Case cases[] = {
      {{"help", "nothing"}, "no command 'nothing'"},
      {{"nothing"}, "no such command"},
      {{"import", "-qx", "a.pcx", "a.wmf"}, "unknown option '-x'"},
      {{"import", "-x", "a.pcx", "a.wmf"}, "unknown option '-x'"},
      {{"batch", "-qj"}, "-j needs a value"},
      {{"import", "--nothing", "a.pcx", "a.wmf"}, "unknown option '--nothing'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Joined(c.args));
    Outcome run = RunHost(c.args);
    // Status 2 is kept for a wrong command line; inputs that cannot be read end with 1 in the
    // tests below.
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
  }
}

TEST(Conventions, ShortOptionsBundle) {
  interop::ScratchDir dir;
  ASSERT_TRUE(interop::WriteBytes(dir / "a.pcx", SmallPicture()));
  struct Case {
    std::vector<std::string> options;
    bool quiet;
  };
  // The value of -j may be attached or be the next argument: in {"-qj", "2"} the q is taken as a
  // switch and the j then takes the 2. All four forms must import the same file and differ only in
  // what they print.
  const Case cases[] = {
      {{"-j2"}, false}, {{"-qj2"}, true}, {{"-qj", "2"}, true}, {{"-q", "-j2"}, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(Joined(c.options));
    // The output of the case before has to go, or the check for a.wmf would pass without this run
    // writing it.
    fs::remove_all(dir / "out");
    std::vector<std::string> args{"batch"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {"--out-dir", dir / "out", dir / "a.pcx"});
    Outcome run = RunHost(args);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(fs::exists(dir / "out" / "a.wmf"));
    // This works in both directions: with -q standard error must be empty, and without it
    // something must be printed there.
    EXPECT_EQ(run.err.empty(), c.quiet) << run.err;
  }
}

TEST(Conventions, AReportOfDashGoesToStandardOutput) {
  interop::ScratchDir dir;
  ASSERT_TRUE(interop::WriteBytes(dir / "a.pcx", SmallPicture()));
  Outcome run = RunHost({"batch", "-q", "--report", "-", "--out-dir", dir / "out", dir / "a.pcx"});
  EXPECT_EQ(run.status, 0) << run.err;
  std::vector<std::string> lines = hosttest::Lines(run.out);
  // One input gives one report line and nothing else on standard output. The check is fatal
  // because lines[0] is read next.
  ASSERT_EQ(lines.size(), 1u) << run.out;
  // The order of the fields is part of the expectation: input first, then status. The path is
  // pasted in unescaped, so the scratch directory's name must not need JSON escaping.
  EXPECT_EQ(lines[0].rfind("{\"input\":\"" + (dir / "a.pcx").string() + "\",\"status\":\"ok\"", 0),
            0u)
      << lines[0];
  // A dash taken for a file name would leave a file called "-" in the working directory or in the
  // output directory.
  EXPECT_FALSE(fs::exists("-"));
  EXPECT_FALSE(fs::exists(dir / "out" / "-"));
}

TEST(Conventions, ATraceOfDashGoesToStandardErrorLineByLine) {
  interop::ScratchDir dir;
  ASSERT_TRUE(interop::WriteBytes(dir / "a.pcx", SmallPicture()));
  // The trace written to a file is the reference for the run with the dash.
  Outcome toFile = RunHost({"import", "--trace", dir / "trace.txt", dir / "a.pcx", dir / "a.wmf"});
  ASSERT_EQ(toFile.status, 0) << toFile.err;
  const std::string trace = hosttest::ReadText(dir / "trace.txt");
  // Without this check two empty traces would compare equal below.
  ASSERT_NE(trace.find("msg "), std::string::npos) << trace;
  Outcome toErr = RunHost({"import", "--trace", "-", dir / "a.pcx", dir / "b.wmf"});
  EXPECT_EQ(toErr.status, 0);
  // Full equality means that standard error carries the trace and no other message. The two runs
  // write a.wmf and b.wmf, so the trace must not depend on the output's name.
  EXPECT_EQ(toErr.err, trace);
  EXPECT_EQ(toErr.out, "");
  EXPECT_FALSE(fs::exists("-"));

  // Quiet mode keeps progress messages out of standard error, so the trace can be expected at its
  // very start. In a batch it is headed by a line naming the input it belongs to.
  Outcome batch =
      RunHost({"batch", "-qj2", "--trace", "-", "--out-dir", dir / "out", dir / "a.pcx"});
  EXPECT_EQ(batch.status, 0) << batch.err;
  EXPECT_EQ(batch.err.rfind("file " + (dir / "a.pcx").string() + "\n", 0), 0u) << batch.err;
  EXPECT_NE(batch.err.find("msg "), std::string::npos);
}

TEST(Conventions, VersionShowsTheProgramsAndTheModulesLabelled) {
  Outcome run = RunHost({"version"});
  EXPECT_EQ(run.status, 0) << run.err;
  std::vector<std::string> lines = hosttest::Lines(run.out);
  ASSERT_GE(lines.size(), 4u) << run.out;
  ASSERT_TRUE(lines[0].starts_with("pcxfilter ")) << lines[0];
  // The prefix "pcxfilter " is 10 characters long, so the rest of the line is the bare version.
  const std::string version = lines[0].substr(10);
  EXPECT_EQ(version.find_first_not_of("0123456789."), std::string::npos) << version;
  EXPECT_EQ(lines[1], "host library: libpcxhost " + version);
  EXPECT_TRUE(lines[2].starts_with("filter module: ")) << lines[2];
  EXPECT_NE(run.out.find("  version resource (the module's own numbering):\n"
                         "    file version: 3.10.3.7\n"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(run.err, "");

  interop::ScratchDir dir;
  ASSERT_TRUE(interop::WriteBytes(dir / "junk.so", pcxtest::Bytes{'j', 'u', 'n', 'k'}));
  struct Case {
    std::string module;
    const char* says;
  };
  // The file none.so is never written, while junk.so exists but holds only four letters, so one
  // case fails at finding the module and the other at loading it.
  const Case missing[] = {{dir / "none.so", "(error 2: file not found)"},
                          {dir / "junk.so", "cannot load the filter module: not a shared object"}};
  for (const Case& c : missing) {
    SCOPED_TRACE(c.module);
    Outcome without = RunHost({"version", "--filter", c.module});
    EXPECT_EQ(without.status, 1);
    // The program's and the library's lines do not depend on the module, so they must still be
    // printed, exactly as in the run above, although the status is 1.
    EXPECT_EQ(without.out, lines[0] + "\n" + lines[1] + "\n");
    std::vector<std::string> errors = hosttest::Lines(without.err);
    ASSERT_EQ(errors.size(), 1u) << without.err;
    EXPECT_EQ(errors[0].rfind("pcxfilter: " + c.module + ": cannot load the filter module", 0), 0u)
        << errors[0];
    EXPECT_NE(errors[0].find(c.says), std::string::npos) << errors[0];
  }
}

TEST(Conventions, AnEmptyInputIsCalledEmpty) {
  interop::ScratchDir dir;
  ASSERT_TRUE(interop::WriteBytes(dir / "empty.pcx", pcxtest::Bytes{}));
  struct Case {
    std::vector<std::string> args;
    bool fromStdin;
    std::string says;
  };
  const std::string empty = (dir / "empty.pcx").string();
  const Case cases[] = {
      {{"import", "-", dir / "a.wmf"}, true, "pcxfilter: -: the input is empty"},
      {{"import", empty, dir / "a.wmf"}, false, "pcxfilter: " + empty + ": the input is empty"},
      {{"info", "-"}, true, "pcxfilter: -: the input is empty"},
      {{"info", "--json", empty}, false, "pcxfilter: " + empty + ": the input is empty"},
      {{"batch", "--out-dir", dir / "out", empty},
       false,
       "pcxfilter: " + empty + ": the input is empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Joined(c.args));
    // Cases that read "-" get the empty file as standard input.
    Outcome run = RunHost(c.args, c.fromStdin ? dir / "empty.pcx" : fs::path());
    EXPECT_EQ(run.status, 1);
    // Only the first line is compared, so a command may print more after it. With no output at
    // all, at(0) throws instead of reading past the end.
    EXPECT_EQ(hosttest::Lines(run.err).at(0), c.says) << run.err;
    EXPECT_EQ(run.err.find("5309"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(dir / "a.wmf"));
  }
}

TEST(Conventions, AFileOfAnotherFormatIsNotAPcxFile) {
  interop::ScratchDir dir;
  struct Case {
    const char* name;
    pcxtest::Bytes start;
    const char* is;
  };
  // The first three are recognised by their leading bytes and named. The last has a .pcx name but
  // no known signature, so the message falls back to the byte found and the one expected.
  const Case cases[] = {
      {"p.png", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}, "not a PCX file: a PNG file"},
      {"p.jpg", {0xFF, 0xD8, 0xFF, 0xE0}, "not a PCX file: a JPEG file"},
      {"p.wmf", {0xD7, 0xCD, 0xC6, 0x9A}, "not a PCX file: a placeable Windows metafile"},
      {"zero.pcx", {0}, "not a PCX file: its first byte is 0x00, where a PCX file has 0x0A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pcxtest::Bytes file = c.start;
    file.resize(400, 0xFF);  // large enough to read as a header of a huge picture
    ASSERT_TRUE(interop::WriteBytes(dir / c.name, file));
    Outcome info = RunHost({"info", dir / c.name});
    EXPECT_EQ(info.status, 1);
    // The report is still printed when the header is refused, with the reason in the header's
    // place, and the status tells of the failure.
    EXPECT_NE(info.out.find("  header:\n    none: " + std::string(c.is) + "\n"), std::string::npos)
        << info.out;
    EXPECT_EQ(info.out.find("manufacturer"), std::string::npos) << info.out;
    Outcome json = RunHost({"info", "--json", dir / c.name});
    EXPECT_NE(json.out.find("\"header\":null,\"notPcx\":\"" + std::string(c.is) + "\""),
              std::string::npos)
        << json.out;
    Outcome import = RunHost({"import", dir / c.name, dir / "out.wmf"});
    EXPECT_EQ(import.status, 1);
    // Import does not name the other format: the same message with 5301 is expected for all four
    // files.
    EXPECT_EQ(import.err, "pcxfilter: " + (dir / c.name).string() +
                              ": not a PCX picture this filter reads (5301)\n");
  }
}

TEST(Conventions, PreferencesAreNotAskedForAnInputThatIsNotThere) {
  interop::ScratchDir dir;
  // The file missing.pcx is never created and the callback does nothing, so the run must end by
  // itself with the error on the screen.
  hosttest::TerminalRun run = hosttest::RunOnTerminal(
      {"import", "--prefs", dir / "missing.pcx", dir / "out.wmf"}, "cannot open", [](int, int) {});
  EXPECT_TRUE(run.shown) << run.screen;
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.screen.find("Invert"), std::string::npos) << run.screen;
  EXPECT_FALSE(fs::exists(dir / "out.wmf"));
}

}  // namespace
