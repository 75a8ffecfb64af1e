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
  for (int y = 0; y < 23; ++y) builder.Line(pcxtest::Bytes(header.bytesPerLine, BYTE(y)));
  return builder.Palette(12, {255, 0, 0}).Build();
}

std::string Joined(const std::vector<std::string>& args) {
  std::string text;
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
    if (command != "version") cases.push_back({{command, "-qh"}, usage});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(Joined(c.args));
    Outcome run = RunHost(c.args);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.rfind(c.usage, 0), 0u) << run.out;
    EXPECT_EQ(run.err, "");
  }
}

TEST(Conventions, UnknownCommandsAndOptionsAreUsageErrors) {
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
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
  const Case cases[] = {
      {{"-j2"}, false}, {{"-qj2"}, true}, {{"-qj", "2"}, true}, {{"-q", "-j2"}, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(Joined(c.options));
    fs::remove_all(dir / "out");
    std::vector<std::string> args{"batch"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {"--out-dir", dir / "out", dir / "a.pcx"});
    Outcome run = RunHost(args);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(fs::exists(dir / "out" / "a.wmf"));
    EXPECT_EQ(run.err.empty(), c.quiet) << run.err;
  }
}

TEST(Conventions, AReportOfDashGoesToStandardOutput) {
  interop::ScratchDir dir;
  ASSERT_TRUE(interop::WriteBytes(dir / "a.pcx", SmallPicture()));
  Outcome run = RunHost({"batch", "-q", "--report", "-", "--out-dir", dir / "out", dir / "a.pcx"});
  EXPECT_EQ(run.status, 0) << run.err;
  std::vector<std::string> lines = hosttest::Lines(run.out);
  ASSERT_EQ(lines.size(), 1u) << run.out;
  EXPECT_EQ(lines[0].rfind("{\"input\":\"" + (dir / "a.pcx").string() + "\",\"status\":\"ok\"", 0),
            0u)
      << lines[0];
  EXPECT_FALSE(fs::exists("-"));
  EXPECT_FALSE(fs::exists(dir / "out" / "-"));
}

}  // namespace
