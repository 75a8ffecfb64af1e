// Running the pcxfilter program of this build as a user runs it, for the
// end-to-end tests.
#pragma once

#include <termios.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace hosttest {

struct Outcome {
  int status = -1;
  std::string out;  // standard output, bytes as written
  std::string err;
};

// Runs pcxfilter with `args`, standard input from `input` (or /dev/null) and the
// environment's `env` entries added.
Outcome RunHost(const std::vector<std::string>& args, const std::filesystem::path& input = {},
                const std::vector<std::string>& env = {});

// pcxfilter run on a pseudo-terminal of 40 rows by 100 columns.
struct TerminalRun {
  int status = -1;                                  // exit status, or 128 + signal
  std::string screen;                               // everything written to the terminal
  bool shown = false;                               // the awaited text appeared
  std::optional<termios> before, whenShown, after;  // the terminal's modes
};

// Runs pcxfilter with `args` on a pseudo-terminal; the first time `shown` appears on
// it, calls `onShown` with the terminal's controlling side and the program's pid.
// The terminal is a true-colour one (TERM=xterm-256color, COLORTERM=truecolor, no
// NO_COLOR) unless the `env` entries, applied last, say otherwise: NAME=VALUE sets
// a variable, NAME alone removes it.
TerminalRun RunOnTerminal(const std::vector<std::string>& args, const std::string& shown,
                          const std::function<void(int master, int pid)>& onShown,
                          const std::vector<std::string>& env = {});

std::string ReadText(const std::filesystem::path& path);
std::vector<std::string> Lines(const std::string& text);

}  // namespace hosttest
