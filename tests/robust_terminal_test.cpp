// A program killed while a dialog is drawn on the terminal: pcxfilter runs on a
// pseudo-terminal, and once its preferences dialog or its progress dialog is shown
// it gets a signal from outside. It must die of that signal with the terminal back
// in its own modes (canonical input, echo, signals) and the cursor shown, and leave
// the output it was to write untouched.
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "support/host_run.h"
#include "support/interop.h"
#include "support/pcx_builder.h"

namespace pcxtest {
namespace {

namespace fs = std::filesystem;

bool SameModes(const std::optional<termios>& a, const std::optional<termios>& b) {
  return a && b && a->c_lflag == b->c_lflag && a->c_iflag == b->c_iflag && a->c_oflag == b->c_oflag;
}

// An 8-bit picture with nothing but its palette behind the header: the filler makes
// the rest.
Bytes EightBitPicture(int width, int height) {
  return PcxBuilder(Layout(5, 1, 8, width, height)).Palette(12, {255, 0, 0}).Build();
}

struct KillCase {
  const char* name;
  bool prefs;  // the preferences dialog, else the progress dialog
  int signal;
};

TEST(TerminalKilled, LeavesTheTerminalUsableAndTheOutputUntouched) {
  fs::path dir = fs::temp_directory_path() / ("pcx_terminal_" + std::to_string(getpid()));
  fs::create_directories(dir);
  interop::WriteBytes(dir / "small.pcx", EightBitPicture(37, 23));
  // Its import waits on the held trace until the signal has been sent.
  interop::WriteBytes(dir / "big.pcx", hosttest::HeldImportPicture());
  const KillCase cases[] = {
      {"preferences, SIGTERM", true, SIGTERM}, {"preferences, SIGINT", true, SIGINT},
      {"preferences, SIGHUP", true, SIGHUP},   {"preferences, SIGQUIT", true, SIGQUIT},
      {"progress, SIGTERM", false, SIGTERM},   {"progress, SIGINT", false, SIGINT},
      {"progress, SIGHUP", false, SIGHUP},
  };
  const Bytes old = {'o', 'l', 'd'};
  for (const KillCase& c : cases) {
    SCOPED_TRACE(c.name);
    interop::WriteBytes(dir / "out.wmf", old);
    const fs::path trace = c.prefs ? "" : dir / "trace";
    std::vector<std::string> args{"import"};
    if (c.prefs)
      args.push_back("--prefs");
    else
      args.insert(args.end(), {"--host-io", "--trace", trace});
    args.push_back(dir / (c.prefs ? "small.pcx" : "big.pcx"));
    args.push_back(dir / "out.wmf");
    hosttest::TerminalRun run = hosttest::RunOnTerminal(
        args, c.prefs ? "Invert " : "[ Cancel ]", [&](int, int pid) { kill(pid, c.signal); }, {},
        trace);
    if (!c.prefs) fs::remove(trace);
    ASSERT_TRUE(run.shown) << run.screen;
    EXPECT_TRUE(run.whenShown && !SameModes(run.before, run.whenShown))
        << "the dialog runs in raw mode";
    EXPECT_EQ(run.status, 128 + c.signal);
    EXPECT_TRUE(SameModes(run.before, run.after));
    size_t cursor = run.screen.rfind("\033[?25");
    ASSERT_NE(cursor, std::string::npos);
    EXPECT_EQ(run.screen.substr(cursor, 6), "\033[?25h") << "the cursor stays hidden";
    EXPECT_EQ(interop::ReadBytes(dir / "out.wmf"), old);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 3)
        << "a file left beside the output";
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace pcxtest
