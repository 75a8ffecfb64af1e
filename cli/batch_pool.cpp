#include "batch_pool.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>

#include "pcxhost.h"
#include "results.h"
#include "write_all.h"

namespace {

// The first signal noted, 0 until then. Later signals do not replace it, so messages name the one
// that stopped the batch.
volatile sig_atomic_t g_interruption = 0;
// A byte is written here for each signal noted, so the main loop's poll wakes.
int g_wake[2] = {-1, -1};

void NoteInterruption(int signal) {
  // The handler can run between a failed call and the code that reads its errno, so the write
  // below must not change it.
  const int saved = errno;
  if (!g_interruption) g_interruption = signal;
  ssize_t ignored = write(g_wake[1], "", 1);
  (void)ignored;
  errno = saved;
}

sigset_t InterruptSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&signals, signal);
  return signals;
}

// End of file before `size` bytes counts as failure, which is how both sides learn that the other
// has closed its pipe. A size of 0 succeeds without reading.
bool ReadAll(int fd, void* data, size_t size) {
  char* p = static_cast<char*>(data);
  while (size > 0) {
    ssize_t n = read(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The lines as standard error shows them, control characters escaped.
std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += EscapeControls(line) + "\n";
  return text;
}

// What a worker sends: after each job, that it is ready for another; and the
// result of each job it finished, in order: its index, how it ended, and the sizes
// of the messages and of the report line that follow.
enum : uint32_t { kResult, kReady };
struct ResultHead {
  uint32_t kind;
  uint32_t index;
  uint32_t end;
  uint32_t unfinished;
  uint32_t warned;
  uint32_t outOfRoom;
  uint32_t textSize;
  uint32_t lineSize;
};
// A worker cuts its text and its line to this size, and Collect refuses a head that claims more,
// which bounds what it allocates.
constexpr uint32_t kMaxResultText = 1u << 30;

bool SendResult(int results, bool reporting, uint32_t index, const JobResult& result) {
  std::string text = Lines(result.entry.warnings) + Lines(result.entry.errors);
  std::string line = reporting ? ReportLine(result.entry) : "";
  const JobNote& note = result.note;
  ResultHead head{kResult,
                  index,
                  static_cast<uint32_t>(note.end),
                  note.unfinished,
                  note.warned,
                  note.outOfRoom,
                  static_cast<uint32_t>(std::min<size_t>(text.size(), kMaxResultText)),
                  static_cast<uint32_t>(std::min<size_t>(line.size(), kMaxResultText))};
  return WriteAll(results, &head, sizeof head) == 0 &&
         WriteAll(results, text.data(), head.textSize) == 0 &&
         WriteAll(results, line.data(), head.lineSize) == 0;
}

// A worker's life: read an index, do the job, say it is ready for another, until
// the pipe closes. It ends when the main process does, whoever ends that.
[[noreturn]] void WorkerMain(pid_t parent, const sigset_t& mask, const std::vector<Job>& jobs,
                             const WorkerTasks& tasks, bool reporting, int commands, int results) {
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() != parent) _exit(kExitUnfinished);
  pcx_remove_temporaries_on_signals();
  sigprocmask(SIG_SETMASK, &mask, nullptr);
  std::mutex sending;
  tasks.start([&](uint32_t index, const JobResult& result) {
    std::lock_guard lock(sending);
    return SendResult(results, reporting, index, result);
  });
  const ResultHead ready{kReady, 0, 0, 0, 0, 0, 0, 0};
  uint32_t index;
  while (ReadAll(commands, &index, sizeof index) && index < jobs.size()) {
    tasks.work(jobs[index], index);
    std::lock_guard lock(sending);
    if (WriteAll(results, &ready, sizeof ready) != 0) break;
  }
  tasks.end();
  std::exit(kExitOk);
}

struct Worker {
  pid_t pid = -1;
  int commands = -1;  // the main process writes job indices
  int results = -1;   // the worker writes results
  // The jobs it was given whose results have not come: the last is the one it does
  // (or has done, when it is ready for another), those before it held.
  std::deque<uint32_t> inFlight;
  std::chrono::steady_clock::time_point started;  // of the last
};

class Pool {
 public:
  Pool(const std::vector<Job>& jobs, const WorkerTasks& tasks, Ledger* ledger)
      : jobs_(jobs), tasks_(tasks), ledger_(ledger) {}
  void Run(long workers);

 private:
  bool Spawn();
  void Dispatch(Worker& worker);
  void Collect(Worker& worker);
  void Ended(Worker& worker, int status);
  void Interrupt(int signal);
  bool Starting() const {
    return !interrupted_ && !ledger_->reportFailed() && !ledger_->outOfRoom();
  }

  const std::vector<Job>& jobs_;
  const WorkerTasks& tasks_;
  Ledger* ledger_;
  std::vector<Worker> workers_;
  std::deque<uint32_t> pending_;
  // Differs from g_interruption: it is also set when a worker was ended by such a signal that the
  // main process did not get itself.
  int interrupted_ = 0;
};

bool Pool::Spawn() {
  int commands[2], results[2];
  if (pipe2(commands, O_CLOEXEC) != 0) return false;
  if (pipe2(results, O_CLOEXEC) != 0) {
    close(commands[0]);
    close(commands[1]);
    return false;
  }
  std::fflush(stdout);
  std::fflush(stderr);
  // A signal that comes before the worker has its own handlers waits for them.
  sigset_t block = InterruptSignals(), mask;
  sigprocmask(SIG_BLOCK, &block, &mask);
  const pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    for (const Worker& w : workers_) {
      close(w.commands);
      close(w.results);
    }
    close(g_wake[0]);
    close(g_wake[1]);
    close(commands[1]);
    close(results[0]);
    WorkerMain(parent, mask, jobs_, tasks_, ledger_->reporting(), commands[0], results[1]);
  }
  sigprocmask(SIG_SETMASK, &mask, nullptr);
  close(commands[0]);
  close(results[1]);
  if (pid < 0) {
    close(commands[1]);
    close(results[0]);
    return false;
  }
  workers_.push_back({pid, commands[1], results[0], {}, {}});
  return true;
}

void Pool::Dispatch(Worker& worker) {
  if (pending_.empty() || !Starting()) {
    if (worker.commands >= 0) close(worker.commands);
    worker.commands = -1;
    return;
  }
  uint32_t index = pending_.front();
  if (WriteAll(worker.commands, &index, sizeof index) != 0) return;  // it died: Collect sees it
  pending_.pop_front();
  worker.inFlight.push_back(index);
  worker.started = std::chrono::steady_clock::now();
}

void Pool::Interrupt(int signal) {
  interrupted_ = signal;
  for (Worker& worker : workers_) {
    // A reaped worker has pid -1, and kill would take that as every process it may signal.
    if (worker.pid > 0) kill(worker.pid, signal);
    if (worker.commands >= 0) close(worker.commands);
    worker.commands = -1;
  }
}

// Reads what a worker sent; a worker that died fails its job and is replaced.
void Pool::Collect(Worker& worker) {
  ResultHead head;
  if (ReadAll(worker.results, &head, sizeof head) && head.kind == kReady) {
    Dispatch(worker);
    return;
  }
  if (head.kind == kResult && !worker.inFlight.empty() && head.index == worker.inFlight.front() &&
      head.end <= static_cast<uint32_t>(JobEnd::NotStarted) && head.textSize <= kMaxResultText &&
      head.lineSize <= kMaxResultText) {
    std::string text(head.textSize, '\0'), line(head.lineSize, '\0');
    if (ReadAll(worker.results, text.data(), text.size()) &&
        ReadAll(worker.results, line.data(), line.size())) {
      worker.inFlight.pop_front();
      ledger_->Add(JobNote{static_cast<JobEnd>(head.end), head.unfinished != 0, head.warned != 0,
                           head.outOfRoom != 0},
                   text, line);
      // No more jobs after a full disk: the worker sends what it holds, and ends.
      if (!Starting() && worker.commands >= 0) {
        close(worker.commands);
        worker.commands = -1;
      }
      return;
    }
  }
  int status = 0;
  close(worker.results);
  if (worker.commands >= 0) close(worker.commands);
  worker.results = worker.commands = -1;
  waitpid(worker.pid, &status, 0);
  worker.pid = -1;
  Ended(worker, status);
}

// A worker is gone: the job it was doing is reported, those it held (finished, their
// outputs gone with it) are done again, and a new worker takes the rest.
void Pool::Ended(Worker& worker, int status) {
  if (worker.inFlight.empty()) return;
  const uint32_t current = worker.inFlight.back();
  worker.inFlight.pop_back();
  const std::string& input = jobs_[current].input;
  const int signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  // A worker ended by one of these got it from outside, as from the terminal's
  // Ctrl-C to the whole process group: the batch is interrupted.
  if (!interrupted_ && (signal == SIGINT || signal == SIGTERM || signal == SIGHUP))
    Interrupt(signal);
  if (interrupted_) {
    for (uint32_t held : worker.inFlight)
      ledger_->Add(InterruptedJob(jobs_[held].input, interrupted_));
    ledger_->Add(InterruptedJob(input, interrupted_));
  } else {
    pending_.insert(pending_.begin(), worker.inFlight.begin(), worker.inFlight.end());
    JobResult result;
    result.entry.input = input;
    result.entry.errors = {
        ErrorLine(input, signal ? "the worker process was ended by signal " + std::to_string(signal)
                                : "the worker process ended early")};
    result.entry.seconds = SecondsSince(worker.started);
    result.note.unfinished = true;
    ledger_->Add(result);
  }
  worker.inFlight.clear();
  if (!pending_.empty() && Starting() && Spawn()) Dispatch(workers_.back());
}

void Pool::Run(long workers) {
  for (uint32_t i = 0; i < jobs_.size(); ++i) pending_.push_back(i);
  for (long i = 0; i < workers && i < static_cast<long>(jobs_.size()); ++i)
    if (!Spawn()) break;
  if (workers_.empty() && !jobs_.empty())
    ledger_->Print(
        ErrorLine("batch", std::string("cannot start a worker: ") + std::strerror(errno)));
  for (Worker& w : workers_) Dispatch(w);
  ledger_->ShowCounter();
  for (;;) {
    if (g_interruption && !interrupted_) Interrupt(g_interruption);
    std::vector<pollfd> fds{{g_wake[0], POLLIN, 0}};
    std::vector<Worker*> owners{nullptr};
    for (Worker& worker : workers_) {
      if (worker.results < 0) continue;
      fds.push_back({worker.results, POLLIN, 0});
      owners.push_back(&worker);
    }
    if (fds.size() == 1) break;
    if (poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) break;
    if (fds[0].revents) {
      char drained[64];
      ssize_t ignored = read(g_wake[0], drained, sizeof drained);
      (void)ignored;
    }
    for (size_t k = 1; k < fds.size(); ++k)
      if (fds[k].revents) Collect(*owners[k]);
  }
  for (uint32_t job : pending_) {
    if (interrupted_) {
      ledger_->Add(InterruptedJob(jobs_[job].input, interrupted_));
    } else if (ledger_->outOfRoom()) {
      ledger_->Add(NotStartedJob(jobs_[job].input));
    } else if (!ledger_->reportFailed()) {
      JobResult result;
      result.entry.input = jobs_[job].input;
      result.entry.errors = {
          ErrorLine(result.entry.input, "not imported: no worker process was left")};
      result.note.unfinished = true;
      ledger_->Add(result);
    }
  }
  if (ledger_->reportFailed() && !pending_.empty()) ledger_->SetUnfinished();
  if (ledger_->outOfRoom() && !pending_.empty())
    ledger_->Print(ErrorLine("batch", std::to_string(pending_.size()) +
                                          " inputs not started: an output folder is full or "
                                          "read-only"));
  if (interrupted_)
    ledger_->Print(ErrorLine("batch", "interrupted by " + SignalName(interrupted_)));
}

}  // namespace

Ledger::Ledger(bool counter, bool quiet, size_t total, ReportFile* report, std::string reportPath)
    : counter_(counter && !quiet),
      quiet_(quiet),
      total_(total),
      report_(report),
      reportPath_(std::move(reportPath)) {}

void Ledger::Clear() {
  if (!shown_) return;
  std::fputs("\r\033[K", stderr);
  shown_ = false;
}

void Ledger::Print(const std::string& line) {
  Clear();
  PrintLine(line);
}

void Ledger::Add(const JobResult& result) {
  Add(result.note, Lines(result.entry.warnings) + Lines(result.entry.errors),
      report_->open() ? ReportLine(result.entry) : "");
}

void Ledger::Add(const JobNote& note, const std::string& text, const std::string& line) {
  const JobEnd end = note.end;
  size_t* counts[] = {&imported_, &failed_, &skipped_, &interrupted_, &notStarted_};
  ++*counts[static_cast<int>(end)];
  if (note.warned && end == JobEnd::Imported) ++warned_;
  outOfRoom_ = outOfRoom_ || note.outOfRoom;
  unfinished_ = unfinished_ || note.unfinished || note.outOfRoom || end == JobEnd::Interrupted ||
                end == JobEnd::NotStarted;
  // An interruption is told once, not for each input it left.
  if (!text.empty() && end != JobEnd::Interrupted && end != JobEnd::NotStarted) {
    Clear();
    std::fputs(text.c_str(), stderr);
  }
  if (!line.empty() && !reportFailed_) {
    if (int error = report_->Append(line)) {
      reportFailed_ = unfinished_ = true;
      Print(
          ErrorLine(reportPath_, std::string("cannot write the report: ") + std::strerror(error)));
    }
  }
  if (end != JobEnd::Skipped) ShowCounter();
}

// Skipped and interrupted jobs are not counted as done: 6 imported and 2 failed of 10 shows "8 of
// 10 done, 2 failed".
void Ledger::ShowCounter() {
  if (!counter_) return;
  std::fprintf(stderr, "\r\033[Kpcxfilter: %zu of %zu done, %zu failed", imported_ + failed_,
               total_, failed_);
  std::fflush(stderr);
  shown_ = true;
}

void Ledger::Summary() {
  Clear();
  if (quiet_) return;
  std::fprintf(stderr, "pcxfilter: %zu imported, ", imported_);
  if (warned_ > 0) std::fprintf(stderr, "%zu with warnings, ", warned_);
  std::fprintf(stderr, "%zu failed", failed_);
  if (skipped_ > 0) std::fprintf(stderr, ", %zu skipped", skipped_);
  if (interrupted_ > 0) std::fprintf(stderr, ", %zu interrupted", interrupted_);
  if (notStarted_ > 0) std::fprintf(stderr, ", %zu not started", notStarted_);
  std::fputs("\n", stderr);
}

// Unfinished work outranks failed inputs: with 3 failed inputs and one dead worker the status is
// kExitUnfinished.
int Ledger::ExitStatus() const {
  return unfinished_ ? kExitUnfinished : failed_ > 0 ? kExitFailed : kExitOk;
}

void CatchInterrupts() {
  // Made before the handlers that write to it are installed. It does not block, so a full pipe
  // cannot hang the handler. If it cannot be made, both ends stay -1, which poll ignores, and a
  // signal still ends a waiting poll with EINTR.
  if (g_wake[0] < 0 && pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) != 0) g_wake[0] = g_wake[1] = -1;
  struct sigaction action {};
  action.sa_handler = NoteInterruption;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
  // A worker that is gone must not end the main process when it writes to it.
  action.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &action, nullptr);
}

int Interruption() {
  return g_interruption;
}

std::string SignalName(int signal) {
  // Gives the name without its prefix, "INT" for SIGINT, or null for a number it does not know.
  const char* name = sigabbrev_np(signal);
  return name ? std::string("SIG") + name : "signal " + std::to_string(signal);
}

void RunJobs(const std::vector<Job>& jobs, long workers, const WorkerTasks& tasks, Ledger* ledger) {
  Pool(jobs, tasks, ledger).Run(workers);
}

JobResult InterruptedJob(const std::string& input, int signal) {
  JobResult result;
  result.entry.input = input;
  result.entry.status = "interrupted";
  result.entry.errors = {ErrorLine(input, "interrupted by " + SignalName(signal))};
  result.note.end = JobEnd::Interrupted;
  result.note.unfinished = true;
  return result;
}

JobResult NotStartedJob(const std::string& input) {
  JobResult result;
  result.entry.input = input;
  result.entry.status = "not-started";
  result.note.end = JobEnd::NotStarted;
  return result;
}
