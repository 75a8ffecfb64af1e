// Running the pcxfilter program of this build as a user runs it, for the
// end-to-end tests.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>
#include <termios.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/pcx_builder.h"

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

// How a HostProcess is started, beyond its arguments.
struct HostSetup {
  std::filesystem::path input{};   // standard input; empty: /dev/null
  std::vector<std::string> env{};  // entries added to the environment
  std::filesystem::path cwd{};     // empty: this process's
  // The largest file it may write (RLIMIT_FSIZE), SIGXFSZ ignored: a write past it
  // is cut short and then fails with EFBIG, as on a disk that fills up.
  std::optional<rlim_t> fileSizeLimit{};
};

// pcxfilter running with `args` while the test watches it; Wait gives its outcome,
// the status 128 + N when signal N ended it. A process still running when the
// object goes is killed.
class HostProcess {
 public:
  explicit HostProcess(const std::vector<std::string>& args, const HostSetup& setup = {});
  ~HostProcess();
  HostProcess(const HostProcess&) = delete;
  HostProcess& operator=(const HostProcess&) = delete;

  pid_t pid() const { return pid_; }
  Outcome Wait();

 private:
  std::filesystem::path dir_;
  pid_t pid_ = -1;
};

Outcome RunHost(const std::vector<std::string>& args, const HostSetup& setup);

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
// With `heldTrace`, a path the args name after --trace, a FIFO of one page is made
// there and left unread until onShown has returned: an import whose trace outgrows
// the program's buffer and the pipe (HeldImportPicture with --host-io) then waits
// inside the filter for what onShown does, however slowly the test gets to it.
TerminalRun RunOnTerminal(const std::vector<std::string>& args, const std::string& shown,
                          const std::function<void(int master, int pid)>& onShown,
                          const std::vector<std::string>& env = {},
                          const std::filesystem::path& heldTrace = {});

// 16 MB of uncompressed 8-bit lines: with --host-io its import traces about 4000
// reads, over 90 KB, so a held trace stops it well before its end.
pcxtest::Bytes HeldImportPicture();

// pcxfilter run as a job of a shell on a pseudo-terminal of 40 rows by 100 columns:
// in a process group of its own in the terminal's foreground, under a stand-in shell
// that reports a stop by writing "[stopped]" on the terminal and continues the job
// when told. A script drives it through a Job.
class Job {
 public:
  Job(int master, int resume, int pid) : master_(master), resume_(resume), pid_(pid) {}
  // Reads the terminal until `text` appears after offset `from` of screen(); false
  // when the terminal closes first (or nothing more comes for 20 seconds).
  bool WaitFor(const std::string& text, size_t from = 0);
  void Type(const std::string& keys);
  // The shell continues the stopped job (SIGCONT to its group).
  void Resume();
  void Resize(int rows, int columns);
  std::optional<termios> Modes() const;
  const std::string& screen() const { return screen_; }
  int pid() const { return pid_; }  // pcxfilter's
  // True once every process let the terminal go (the shell and its job among them).
  bool closed() const { return closed_; }

 private:
  int master_;
  int resume_;
  int pid_;
  std::string screen_;
  bool closed_ = false;
};

struct JobRun {
  int status = -1;     // pcxfilter's exit status, or 128 + signal
  std::string screen;  // everything written to the terminal
};
JobRun RunAsJob(const std::vector<std::string>& args, const std::function<void(Job&)>& script);

std::string ReadText(const std::filesystem::path& path);
std::vector<std::string> Lines(const std::string& text);

}  // namespace hosttest
