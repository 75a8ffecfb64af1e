/*
 * Runs pcxfilter as a child process in three settings: with its streams on files, on a
 * pseudo-terminal, and as a job under a small shell on a pseudo-terminal. In each, the parent
 * forks, the child arranges its surroundings and then calls execv, and the parent collects the
 * output and the wait status. A child that cannot get as far as running the program exits with
 * 127. On a terminal, output is gathered only while the parent reads it, so RunOnTerminal and
 * Job::WaitFor both keep reading until the text or the end comes.
 */
#include "support/host_run.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <sstream>

#include "support/interop.h"

namespace hosttest {

namespace fs = std::filesystem;

// A file that cannot be opened reads as empty text.
std::string ReadText(const fs::path& path) {
  std::vector<BYTE> bytes = interop::ReadBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

// Output goes to files in a directory of its own, so the program cannot block on a full pipe while
// the test does other things. If the directory cannot be made, pid_ stays -1 and Wait returns a
// default Outcome.
HostProcess::HostProcess(const std::vector<std::string>& args, const HostSetup& setup) {
  std::string dir = (fs::temp_directory_path() / "pcx_host_XXXXXX").string();
  if (!mkdtemp(dir.data())) return;
  dir_ = dir;
  const fs::path outPath = dir_ / "stdout", errPath = dir_ / "stderr";
  std::vector<std::string> argv{PCX_BINARY_DIR "/bin/pcxfilter"};
  argv.insert(argv.end(), args.begin(), args.end());
  pid_ = fork();
  // The parent leaves here, also when fork failed with -1; what follows runs in the child.
  if (pid_ != 0) return;
  // Opened before the chdir below, so a relative input path is taken from the test's own
  // directory.
  int in = open(setup.input.empty() ? "/dev/null" : setup.input.c_str(), O_RDONLY);
  int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // _exit skips the exit handlers and stream buffers that the child copied from the test.
  if (in < 0 || out < 0 || err < 0) _exit(127);
  dup2(in, 0);
  dup2(out, 1);
  dup2(err, 2);
  if (!setup.cwd.empty() && chdir(setup.cwd.c_str()) != 0) _exit(127);
  if (setup.fileSizeLimit) {
    // An ignored signal stays ignored across execv, so the setting reaches the program.
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{*setup.fileSizeLimit, *setup.fileSizeLimit};
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  // putenv keeps the pointer instead of copying; the strings live in the child's memory until
  // execv.
  for (const std::string& entry : setup.env) putenv(const_cast<char*>(entry.c_str()));
  std::vector<char*> raw;
  for (std::string& a : argv) raw.push_back(a.data());
  raw.push_back(nullptr);
  execv(raw[0], raw.data());
  _exit(127);
}

// After a successful Wait pid_ is -1, and just the directory is left to remove. Otherwise the
// killed child is waited for too, so that no zombie remains.
HostProcess::~HostProcess() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  std::error_code ignored;
  if (!dir_.empty()) fs::remove_all(dir_, ignored);
}

// Gives the outcome once: a second call finds pid_ at -1 and returns status -1 with empty texts.
// The files are read after the exit, when the program has written all it will.
Outcome HostProcess::Wait() {
  int status = 0;
  if (pid_ <= 0 || waitpid(pid_, &status, 0) != pid_) return {};
  pid_ = -1;
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status),
          ReadText(dir_ / "stdout"), ReadText(dir_ / "stderr")};
}

Outcome RunHost(const std::vector<std::string>& args, const HostSetup& setup) {
  // The temporary lives until Wait has read the files into the Outcome; then its destructor
  // removes them.
  return HostProcess(args, setup).Wait();
}

Outcome RunHost(const std::vector<std::string>& args, const fs::path& input,
                const std::vector<std::string>& env) {
  return RunHost(args, HostSetup{input, env, {}, {}});
}

// A final newline adds no empty line: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

namespace {

// Empty when `fd` is not a terminal or is no longer open.
std::optional<termios> Modes(int fd) {
  termios modes{};
  if (tcgetattr(fd, &modes) != 0) return std::nullopt;
  return modes;
}

}  // namespace

TerminalRun RunOnTerminal(const std::vector<std::string>& args, const std::string& shown,
                          const std::function<void(int master, int pid)>& onShown,
                          const std::vector<std::string>& env, const fs::path& heldTrace) {
  std::vector<std::string> argv{PCX_BINARY_DIR "/bin/pcxfilter"};
  argv.insert(argv.end(), args.begin(), args.end());
  int trace = -1;
  if (!heldTrace.empty()) {
    std::error_code ignored;
    fs::remove(heldTrace, ignored);
    if (mkfifo(heldTrace.c_str(), 0600) != 0) return {};
    // Opened first, so that the program's open does not wait for a reader.
    trace = open(heldTrace.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (trace < 0) return {};
    fcntl(trace, F_SETPIPE_SZ, 4096);
  }
  // The program starts once the terminal's own modes have been read: under load it
  // could otherwise reach its dialog's raw mode first.
  int go[2];
  if (pipe(go) != 0) {
    if (trace >= 0) close(trace);
    return {};
  }
  int master = -1;
  winsize size{40, 100, 0, 0};
  pid_t pid = forkpty(&master, nullptr, nullptr, &size);
  if (pid == 0) {
    // With its own copy of the write end closed, the child's read ends if the parent closes the
    // pipe without sending the byte.
    close(go[1]);
    char byte;
    if (read(go[0], &byte, 1) != 1) _exit(127);
    close(go[0]);
    rlimit noCore{0, 0};  // a program ended by SIGQUIT leaves no core file
    setrlimit(RLIMIT_CORE, &noCore);
    setenv("TERM", "xterm-256color", 1);
    setenv("COLORTERM", "truecolor", 1);
    unsetenv("NO_COLOR");
    for (const std::string& entry : env) {
      if (entry.find('=') == std::string::npos)
        unsetenv(entry.c_str());
      else
        putenv(const_cast<char*>(entry.c_str()));
    }
    std::vector<char*> raw;
    for (std::string& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    execv(raw[0], raw.data());
    _exit(127);
  }
  close(go[0]);
  TerminalRun run;
  run.before = Modes(master);
  bool started = write(go[1], "g", 1) == 1;
  close(go[1]);
  // Read until the program has ended and closed the terminal (and the held trace,
  // from the dialog on). A program silent for a minute is taken for hung and ended,
  // so that the test fails instead of waiting.
  bool hung = !started;
  while (!hung) {
    pollfd ready[2] = {{master, POLLIN, 0}, {trace, POLLIN, 0}};
    // Until the text is shown just the terminal is polled, so the trace pipe fills and holds the
    // program. ready[1].revents then keeps its initial 0. Once trace is closed and set to -1, it
    // is left out of the poll.
    int events = poll(ready, run.shown && trace >= 0 ? 2 : 1, 60'000);
    if (events < 0 && errno == EINTR) continue;
    if (events <= 0) {
      hung = true;
      break;
    }
    char buffer[4096];
    if (ready[1].revents) {
      ssize_t n = read(trace, buffer, sizeof buffer);
      // 0 means that the writer has closed the trace; EAGAIN and EINTR mean try again later.
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
        close(trace);
        trace = -1;
      }
    }
    if (!ready[0].revents) continue;
    ssize_t n = read(master, buffer, sizeof buffer);
    // On Linux this read fails once the last process has closed the terminal's other side.
    if (n <= 0) break;
    run.screen.append(buffer, static_cast<size_t>(n));
    // The whole screen is searched, so a text split between two reads is found as well.
    if (!run.shown && run.screen.find(shown) != std::string::npos) {
      run.shown = true;
      // Taken before onShown, whose keys or signals may make the program change the modes.
      run.whenShown = Modes(master);
      onShown(master, pid);
    }
  }
  if (hung) kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  run.after = Modes(master);
  close(master);
  if (trace >= 0) close(trace);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

pcxtest::Bytes HeldImportPicture() {
  pcxtest::PcxHeaderFields header = pcxtest::Layout(5, 1, 8, 4000, 4000);
  // The body below is plain bytes, so the header must not announce run-length encoding.
  header.encoding = 0;
  pcxtest::Bytes file = pcxtest::HeaderBytes(header);
  file.resize(file.size() + size_t{4000} * 4000, 0x11);
  return file;
}

// Text already gathered is searched before any read. The 20 seconds start afresh with each piece
// of output, so they limit silence and not the whole wait. `from` may lie past the present end of
// the screen.
bool Job::WaitFor(const std::string& text, size_t from) {
  for (;;) {
    if (from <= screen_.size() && screen_.find(text, from) != std::string::npos) return true;
    pollfd ready{master_, POLLIN, 0};
    if (poll(&ready, 1, 20000) <= 0) return false;
    char buffer[4096];
    ssize_t n = read(master_, buffer, sizeof buffer);
    if (n <= 0) {
      closed_ = true;
      return false;
    }
    screen_.append(buffer, static_cast<size_t>(n));
  }
}

void Job::Type(const std::string& keys) {
  if (write(master_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size()))
    ADD_FAILURE() << "cannot type on the terminal";
}

// The shell takes one byte for each stop. A byte sent before the job stops waits in the pipe and
// continues it at once.
void Job::Resume() {
  const char go = 'c';
  if (write(resume_, &go, 1) != 1) ADD_FAILURE() << "the shell is gone";
}

void Job::Resize(int rows, int columns) {
  winsize size{static_cast<unsigned short>(rows), static_cast<unsigned short>(columns), 0, 0};
  // The kernel tells the terminal's foreground process group of the change with SIGWINCH.
  ioctl(master_, TIOCSWINSZ, &size);
}

std::optional<termios> Job::Modes() const {
  // Qualified, because the member's own name hides the free function.
  return hosttest::Modes(master_);
}

namespace {

// The stand-in shell, the session's leader: starts the job in the foreground, writes
// "[stopped]" when it stops and continues it when a byte comes on `resume`; ends
// with the job's status.
[[noreturn]] void Shell(std::vector<std::string> argv, int resume, int report) {
  rlimit noCore{0, 0};
  setrlimit(RLIMIT_CORE, &noCore);
  pid_t job = fork();
  if (job == 0) {
    // Job and shell both set the group, so it exists whichever of them runs first.
    setpgid(0, 0);
    // tcsetpgrp from a background group raises SIGTTOU, which would stop the job here. The default
    // is restored because an ignored signal would stay ignored in the program.
    signal(SIGTTOU, SIG_IGN);
    tcsetpgrp(STDIN_FILENO, getpid());
    signal(SIGTTOU, SIG_DFL);
    close(resume);
    close(report);
    std::vector<char*> raw;
    for (std::string& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    execv(raw[0], raw.data());
    _exit(127);
  }
  setpgid(job, job);
  if (write(report, &job, sizeof job) != sizeof job) _exit(127);
  for (;;) {
    int status = 0;
    if (waitpid(job, &status, WUNTRACED) < 0) _exit(127);
    if (!WIFSTOPPED(status))
      _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    static const char kStopped[] = "\r\n[stopped]\r\n";
    if (write(STDOUT_FILENO, kStopped, sizeof kStopped - 1) < 0) _exit(127);
    char go;
    // A byte continues the whole group; end of file, when the test has closed its end, kills it.
    // The next waitpid then sees signal 9, and the shell exits with 128 + 9 = 137.
    kill(-job, read(resume, &go, 1) == 1 ? SIGCONT : SIGKILL);
  }
}

}  // namespace

JobRun RunAsJob(const std::vector<std::string>& args, const std::function<void(Job&)>& script) {
  std::vector<std::string> argv{PCX_BINARY_DIR "/bin/pcxfilter"};
  argv.insert(argv.end(), args.begin(), args.end());
  int resume[2], report[2];
  if (pipe(resume) != 0) return {};
  if (pipe(report) != 0) {
    close(resume[0]);
    close(resume[1]);
    return {};
  }
  int master = -1;
  winsize size{40, 100, 0, 0};
  pid_t shell = forkpty(&master, nullptr, nullptr, &size);
  if (shell == 0) {
    // If the shell kept this write end, its read of `resume` could not come to an end of file.
    close(resume[1]);
    close(report[0]);
    Shell(argv, resume[0], report[1]);
  }
  close(resume[0]);
  close(report[1]);
  pid_t job = -1;
  // The shell sends the pid before it waits for the job; a short read means there is no job, and
  // the script is not run.
  if (read(report[0], &job, sizeof job) != sizeof job) job = -1;
  close(report[0]);
  Job run(master, resume[1], job);
  if (job > 0) script(run);
  // This text is not expected: the call gathers the remaining output until the terminal closes or
  // goes quiet.
  run.WaitFor("\x01 the end of the terminal's output");
  close(resume[1]);
  int status = 0;
  // A closed terminal means the shell has let it go as it ends, and may not be
  // waitable yet: it is waited for. A job still running once the terminal went quiet
  // instead is ended, and fails the test.
  if (run.closed() ? waitpid(shell, &status, 0) != shell : waitpid(shell, &status, WNOHANG) == 0) {
    ADD_FAILURE() << "pcxfilter was still running: ended";
    // The job is killed first: the shell is waiting for it and exits once it has ended.
    if (job > 0) kill(-job, SIGKILL);
    waitpid(shell, &status, 0);
  }
  close(master);
  // The shell's exit status already carries the job's, 128 + signal included; -1 means the shell
  // itself was ended by a signal.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, run.screen()};
}

}  // namespace hosttest
