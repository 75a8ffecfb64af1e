// The dialogs on terminals that cannot take the full drawing: a dumb terminal (or
// none named) gets one line of plain text without a single escape sequence, a
// terminal without colours (NO_COLOR, or neither true colour nor 256 colours) the
// bar as blocks with its percentage. The keys work the same on all of them. After
// the dialog, a large output is announced while it is written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/host_run.h"
#include "support/interop.h"
#include "support/pcx_builder.h"

namespace pcxtest {
namespace {

struct PlainCase {
  const char* name;
  std::vector<std::string> env;
  bool prefs;         // the preferences dialog, else the progress dialog
  const char* shown;  // what the dialog shows before the keys are typed
  const char* keys;
  int status;
  bool escapes;  // escape sequences are written (for the modes and the cursor)
};

TEST(PlainTerminals, ShowTheDialogsInTextAndTakeTheirKeys) {
  interop::ScratchDir dir;
  // Its import waits on the held trace until the keys have been typed.
  interop::WriteBytes(dir / "big.pcx", hosttest::HeldImportPicture());
  interop::WriteBytes(dir / "small.pcx",
                      PcxBuilder(Layout(5, 1, 8, 37, 23)).Palette(12, {255, 0, 0}).Build());
  const PlainCase cases[] = {
      {"dumb, progress, Esc", {"TERM=dumb"}, false, "%  [ Cancel ]", "\x1b", 1, false},
      {"no TERM, progress, Esc", {"TERM"}, false, "%  [ Cancel ]", "\x1b", 1, false},
      {"dumb, preferences, Space and Enter",
       {"TERM=dumb"},
       true,
       "[ ] Invert Colors",
       " \r",
       0,
       false},
      {"NO_COLOR, progress, Esc", {"NO_COLOR=1"}, false, "% \u2591", "\x1b", 1, true},
      {"8 colours, progress, Esc", {"TERM=xterm", "COLORTERM"}, false, "% \u2591", "\x1b", 1, true},
  };
  for (const PlainCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path trace = c.prefs ? "" : dir / "trace";
    std::vector<std::string> args{"import"};
    if (c.prefs)
      args.push_back("--prefs");
    else
      args.insert(args.end(), {"--host-io", "--trace", trace});
    args.push_back(dir / (c.prefs ? "small.pcx" : "big.pcx"));
    args.push_back(dir / "out.wmf");
    const std::string keys = c.keys;
    hosttest::TerminalRun run = hosttest::RunOnTerminal(
        args, c.shown,
        [&](int master, int) {
          EXPECT_EQ(write(master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
        },
        c.env, trace);
    ASSERT_TRUE(run.shown) << run.screen;
    EXPECT_EQ(run.status, c.status) << run.screen;
    EXPECT_TRUE(run.after && (run.after->c_lflag & ICANON) && (run.after->c_lflag & ECHO));
    EXPECT_EQ(run.screen.find('\033') != std::string::npos, c.escapes) << run.screen;
    EXPECT_EQ(run.screen.find(";38;"), std::string::npos) << "a colour: " << run.screen;
    if (c.status != 0) {
      EXPECT_NE(run.screen.find("cancelled (5310)"), std::string::npos);
    }
    EXPECT_EQ(std::filesystem::exists(dir / "out.wmf"), c.status == 0);
    std::filesystem::remove(dir / "out.wmf");
  }
}

TEST(Terminals, ALargeOutputIsAnnouncedWhileItIsWrittenAndTheLineErased) {
  interop::ScratchDir dir;
  interop::WriteBytes(dir / "large.pcx",
                      PcxBuilder(Layout(5, 1, 8, 1000, 1000)).Palette(12, {255, 0, 0}).Build());
  interop::WriteBytes(dir / "small.pcx",
                      PcxBuilder(Layout(5, 1, 8, 37, 23)).Palette(12, {255, 0, 0}).Build());
  struct Case {
    const char* name;
    const char* input;
    std::vector<std::string> options;
    std::vector<std::string> env;
    bool announced;
  };
  const Case cases[] = {
      {"large", "large.pcx", {}, {}, true},
      {"large, dumb terminal", "large.pcx", {}, {"TERM=dumb"}, true},
      {"large, quiet", "large.pcx", {"-q"}, {}, false},
      {"large, no progress", "large.pcx", {"--progress", "never"}, {}, false},
      {"small", "small.pcx", {}, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args{"import"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const std::string output = (dir / "out.png").string();
    args.insert(args.end(), {dir / c.input, output});
    hosttest::TerminalRun run = hosttest::RunOnTerminal(
        args, "\n", [](int, int) {}, c.env);
    EXPECT_EQ(run.status, 0) << run.screen;
    const std::string line = "\rpcxfilter: writing " + output;
    const size_t shown = run.screen.find(line);
    EXPECT_EQ(shown != std::string::npos, c.announced) << run.screen;
    if (shown != std::string::npos) {
      const std::string erased = std::string("\r").append(line.size() - 1, ' ').append("\r");
      EXPECT_NE(run.screen.find(erased, shown), std::string::npos) << run.screen;
    }
    std::filesystem::remove(dir / "out.png");
  }
}

}  // namespace
}  // namespace pcxtest
