// A program killed while a dialog is drawn on the terminal: pcxfilter runs on a
// pseudo-terminal, and once its preferences dialog or its progress dialog is shown
// it gets a signal from outside. It must die of that signal with the terminal back
// in its own modes (canonical input, echo, signals) and the cursor shown, and leave
// the output it was to write untouched.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/scripted_host.h"

namespace pcxtest {
namespace {

namespace fs = std::filesystem;

struct KilledRun {
  int status = -1;        // exit status, or 128 + signal
  std::string screen;     // everything written to the terminal
  bool shown = false;     // the dialog appeared before the signal was sent
  bool raw = false;       // the terminal was in the display's modes at that moment
  bool restored = false;  // the terminal's modes are what they were before the program
};

bool SameModes(const termios& a, const termios& b) {
  const tcflag_t local = ICANON | ECHO | ISIG | IEXTEN;
  return (a.c_lflag & local) == (b.c_lflag & local) && a.c_iflag == b.c_iflag &&
         a.c_oflag == b.c_oflag;
}

// Runs pcxfilter on a pseudo-terminal and sends it `signal` once `shown` is on it.
KilledRun RunAndKill(std::vector<std::string> args, const std::string& shown, int signal) {
  args.insert(args.begin(), PCX_BINARY_DIR "/bin/pcxfilter");
  int master = -1;
  winsize size{40, 100, 0, 0};
  pid_t pid = forkpty(&master, nullptr, nullptr, &size);
  if (pid == 0) {
    rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  KilledRun run;
  termios before{};
  tcgetattr(master, &before);
  for (;;) {
    pollfd ready{master, POLLIN, 0};
    if (poll(&ready, 1, 20000) <= 0) break;
    char buffer[4096];
    ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) break;
    run.screen.append(buffer, static_cast<size_t>(n));
    if (!run.shown && run.screen.find(shown) != std::string::npos) {
      run.shown = true;
      termios now{};
      run.raw = tcgetattr(master, &now) == 0 && !SameModes(before, now);
      kill(pid, signal);
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  termios after{};
  run.restored = tcgetattr(master, &after) == 0 && SameModes(before, after);
  close(master);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

void WriteFile(const fs::path& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

Bytes ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// An 8-bit picture with nothing but its palette behind the header: the filler makes
// the rest. Large enough that its import still runs when the signal arrives.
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
  WriteFile(dir / "small.pcx", EightBitPicture(37, 23));
  WriteFile(dir / "big.pcx", EightBitPicture(20000, 20000));
  const KillCase cases[] = {
      {"preferences, SIGTERM", true, SIGTERM}, {"preferences, SIGINT", true, SIGINT},
      {"preferences, SIGHUP", true, SIGHUP},   {"preferences, SIGQUIT", true, SIGQUIT},
      {"progress, SIGTERM", false, SIGTERM},   {"progress, SIGINT", false, SIGINT},
      {"progress, SIGHUP", false, SIGHUP},
  };
  const Bytes old = {'o', 'l', 'd'};
  for (const KillCase& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(dir / "out.wmf", old);
    std::vector<std::string> args{"import", "--max-pixels", "400000000", "--reduce", "8"};
    if (c.prefs) args.push_back("--prefs");
    args.push_back(dir / (c.prefs ? "small.pcx" : "big.pcx"));
    args.push_back(dir / "out.wmf");
    KilledRun run = RunAndKill(args, c.prefs ? "Invert " : "[ Cancel ]", c.signal);
    ASSERT_TRUE(run.shown) << run.screen;
    EXPECT_TRUE(run.raw);
    EXPECT_EQ(run.status, 128 + c.signal);
    EXPECT_TRUE(run.restored);
    size_t cursor = run.screen.rfind("\033[?25");
    ASSERT_NE(cursor, std::string::npos);
    EXPECT_EQ(run.screen.substr(cursor, 6), "\033[?25h") << "the cursor stays hidden";
    EXPECT_EQ(ReadFile(dir / "out.wmf"), old);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 3)
        << "a file left beside the output";
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace pcxtest
