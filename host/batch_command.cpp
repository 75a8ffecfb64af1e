// pcxfilter batch [options] --out-dir DIR [--to FORMATS] INPUT...
//
// The parent process sets up the filter and its working block once, then forks
// worker processes that inherit both. It hands each idle worker the index of the
// next input over a pipe and reads back the import's exit status and messages.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <deque>
#include <map>

#include "commands.h"
#include "input.h"
#include "output_file.h"
#include "outputs.h"
#include "results.h"
#include "session.h"

namespace {

struct BatchArguments {
  RunOptions options;
  std::string outDir;
  std::vector<OutputFormat> formats{OutputFormat::Wmf};
  // sysconf gives -1 when it cannot tell; BatchCommand raises such a value to 1 before it starts
  // the pool.
  long jobs = sysconf(_SC_NPROCESSORS_ONLN);
  std::vector<std::string> inputs;
};

struct Job {
  std::string input;
  std::vector<OutputRequest> outputs;
  std::string conflict;  // a failure found before importing
};

struct Worker {
  pid_t pid = -1;
  int commands = -1;  // parent writes input indices
  int results = -1;   // worker writes status and messages
  long current = -1;  // the job it is doing, -1 when idle
};

// Pipes may take fewer bytes than offered, so this repeats until all are written. A signal that
// interrupts the call is no failure.
bool WriteAll(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// False at end of file as well as on an error, even when part of the data has arrived. A worker
// takes that as the sign to leave, and the parent as the sign that the worker is gone. A size of
// zero succeeds without reading.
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

// Drops the folder and the last extension: "in/scan.old.pcx" gives "scan.old". A name whose only
// dot comes first, such as ".pcx", is kept whole, so the result is not empty for it. Without a
// slash, rfind gives npos, and adding 1 wraps to 0, the start of the path.
std::string Stem(const std::string& path) {
  std::string name = path.substr(path.rfind('/') + 1);
  size_t dot = name.rfind('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// Names every output before any work starts, so that two workers never write the same path. The
// first input to claim a path keeps it: a/x.pcx and b/x.pcx both lead to x.wmf in the output
// folder, and the second becomes a job with a conflict. Jobs keep the order of the inputs, as
// their index is what travels over the pipes.
std::vector<Job> PlanJobs(const BatchArguments& args) {
  std::vector<Job> jobs;
  std::map<std::string, std::string> owners;
  for (const std::string& input : args.inputs) {
    Job job{input, {}, {}};
    for (OutputFormat format : args.formats) {
      std::string path =
          args.outDir + "/" + Stem(input) + "." + std::string(FormatExtension(format));
      auto [owner, fresh] = owners.emplace(path, input);
      // Only the first clash of a job is kept, so it is reported with one message.
      if (!fresh && job.conflict.empty())
        job.conflict =
            ErrorLine(input, "its output " + path + " is also the output of " + owner->second);
      job.outputs.push_back({path, format});
    }
    jobs.push_back(std::move(job));
  }
  return jobs;
}

int ImportJob(const Session& session, const RunOptions& options, const Job& job,
              std::vector<std::string>* messages) {
  // A job in conflict still goes through a worker, so it is counted and reported like any other
  // failure, but it fails before its input is opened.
  if (!job.conflict.empty()) {
    messages->push_back(job.conflict);
    return kExitFailed;
  }
  InputSource input;
  Imported imported;
  if (!OpenInput(session, job.input, &input, messages) ||
      !ImportInput(session, options, input, &imported, messages))
    return kExitFailed;
  return WriteOutputs(imported.pict.hMetaFile, imported.pict, job.outputs, options, messages)
             ? kExitOk
             : kExitFailed;
}

// A worker's life: read an index, import, report, until the pipe closes.
[[noreturn]] void WorkerMain(Session* session, const RunOptions& options,
                             const std::vector<Job>& jobs, int commands, int results) {
  InstallOutputCleanup();
  ShowProgress(options, false);
  uint32_t index;
  // Ends when the parent closes its end of the pipe. An index outside the list also ends the
  // worker rather than reading past the jobs.
  while (ReadAll(commands, &index, sizeof index) && index < jobs.size()) {
    std::vector<std::string> messages;
    int32_t status = ImportJob(*session, options, jobs[index], &messages);
    std::string text;
    for (const std::string& line : messages) text += line + "\n";
    // A report is three 32-bit numbers, namely index, status and text length, followed by that
    // many bytes of text. Collect reads them in the same order. Both ends are the same program, so
    // the byte order needs no care.
    uint32_t head[3] = {index, static_cast<uint32_t>(status), static_cast<uint32_t>(text.size())};
    if (!WriteAll(results, head, sizeof head) || !WriteAll(results, text.data(), text.size()))
      break;
  }
  CloseSession(session);
  // Leaves the process here, so that a forked child never returns into the parent's code in Spawn
  // and Run.
  std::exit(kExitOk);
}

class Counter {
 public:
  Counter(const RunOptions& options, size_t total);
  void Show(size_t done, size_t failed);
  void Clear();
  void Summary(size_t done, size_t failed, bool quiet);

 private:
  bool shown_;
  size_t total_;
};

// Shared with the signal handler, hence volatile sig_atomic_t, which can be read there without
// tearing.
volatile sig_atomic_t g_counterVisible = 0;

// Wipes the counter from the terminal and then lets the signal end the process, so that the caller
// sees the usual death by signal. It uses write because stdio must not be called from a signal
// handler.
void ClearCounterAndDie(int signal) {
  if (g_counterVisible) {
    static const char kClear[] = "\r\033[K";
    ssize_t ignored = write(STDERR_FILENO, kClear, sizeof kClear - 1);
    (void)ignored;
  }
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigaction(signal, &action, nullptr);
  // The signal is blocked while its own handler runs, so the raised one takes effect, now with the
  // default action, when the handler returns.
  raise(signal);
}

// Quiet wins over every progress mode. Otherwise Always shows the counter even in a redirected
// stderr, Never hides it, and the remaining case depends on stderr being a terminal.
Counter::Counter(const RunOptions& options, size_t total) : total_(total) {
  shown_ = !options.quiet && options.progress != ProgressMode::Never &&
           (options.progress == ProgressMode::Always || isatty(STDERR_FILENO));
}

void Counter::Show(size_t done, size_t failed) {
  if (!shown_) return;
  std::fprintf(stderr, "\r\033[Kpcxfilter: %zu of %zu done, %zu failed", done, total_, failed);
  std::fflush(stderr);
  g_counterVisible = 1;
}

void Counter::Clear() {
  if (!shown_ || !g_counterVisible) return;
  std::fputs("\r\033[K", stderr);
  g_counterVisible = 0;
}

void Counter::Summary(size_t done, size_t failed, bool quiet) {
  Clear();
  if (!quiet) std::fprintf(stderr, "pcxfilter: %zu imported, %zu failed\n", done - failed, failed);
}

// Shares the jobs among worker processes with at most one job in each at a time. Run fills the
// queue, starts the workers and waits on their result pipes; each report goes through Collect to
// Finish, and Dispatch then gives that worker its next job or closes its command pipe. The options
// and jobs are held by reference and must outlive the pool.
class Pool {
 public:
  Pool(Session* session, const RunOptions& options, const std::vector<Job>& jobs)
      : session_(session), options_(options), jobs_(jobs), counter_(options, jobs.size()) {}
  // Runs every job; the number that failed.
  size_t Run(long workers);

 private:
  bool Spawn();
  void Dispatch(Worker& worker);
  void Collect(Worker& worker);
  void Finish(long job, int status, const std::string& text);

  Session* session_;
  const RunOptions& options_;
  const std::vector<Job>& jobs_;
  std::vector<Worker> workers_;
  std::deque<uint32_t> pending_;
  Counter counter_;
  size_t done_ = 0;
  size_t failed_ = 0;
};

// Starts one worker joined to the parent by two pipes. On failure it closes whatever it had opened
// and adds nothing to workers_. The new worker is idle until Dispatch is called for it.
bool Pool::Spawn() {
  int commands[2], results[2];
  if (pipe2(commands, O_CLOEXEC) != 0) return false;
  if (pipe2(results, O_CLOEXEC) != 0) {
    close(commands[0]);
    close(commands[1]);
    return false;
  }
  // Text still in the stdio buffers would be copied by fork and printed a second time when the
  // child exits.
  std::fflush(stdout);
  std::fflush(stderr);
  pid_t pid = fork();
  if (pid == 0) {
    // The child inherits the parent's ends of the earlier workers' pipes. If it kept a command
    // pipe open, that worker would not see its end when the parent closes it, and would wait on.
    // Entries already closed hold -1, for which close merely fails.
    for (const Worker& w : workers_) {
      close(w.commands);
      close(w.results);
    }
    close(commands[1]);
    close(results[0]);
    WorkerMain(session_, options_, jobs_, commands[0], results[1]);
  }
  // The parent must drop the worker's ends too: while it held the write end of the results, the
  // death of the worker would not show up as end of file.
  close(commands[0]);
  close(results[1]);
  if (pid < 0) {
    close(commands[1]);
    close(results[0]);
    return false;
  }
  workers_.push_back({pid, commands[1], results[0], -1});
  return true;
}

void Pool::Dispatch(Worker& worker) {
  // With no work left, closing the pipe tells the worker to leave. Its result pipe then reaches
  // end of file, and Collect reaps the process.
  if (pending_.empty()) {
    close(worker.commands);
    worker.commands = -1;
    return;
  }
  uint32_t index = pending_.front();
  pending_.pop_front();
  worker.current = index;
  if (!WriteAll(worker.commands, &index, sizeof index)) pending_.push_front(index);
}

void Pool::Finish(long job, int status, const std::string& text) {
  ++done_;
  if (status != kExitOk) ++failed_;
  if (!text.empty()) {
    // The message would otherwise be printed behind the counter on the same line; the counter is
    // drawn again below it.
    counter_.Clear();
    std::fputs(text.c_str(), stderr);
  }
  (void)job;
  counter_.Show(done_, failed_);
}

// Reads a worker's report; a worker that died fails its job and is replaced.
void Pool::Collect(Worker& worker) {
  uint32_t head[3];
  // The length is checked before the string is allocated. A report claiming 16 MiB of text or more
  // is treated like a broken one.
  if (ReadAll(worker.results, head, sizeof head) && head[2] < (1u << 24)) {
    std::string text(head[2], '\0');
    if (ReadAll(worker.results, text.data(), text.size())) {
      worker.current = -1;
      Finish(head[0], static_cast<int>(head[1]), text);
      Dispatch(worker);
      return;
    }
  }
  int status = 0;
  // Both pipes are closed before waitpid, since a worker that is still alive and blocked on one of
  // them would otherwise never end, and neither would the wait.
  close(worker.results);
  if (worker.commands >= 0) close(worker.commands);
  worker.results = worker.commands = -1;
  waitpid(worker.pid, &status, 0);
  worker.pid = -1;
  // With no current job this is the normal end of a worker whose command pipe was closed, so
  // nothing is counted and nothing is replaced.
  if (worker.current >= 0) {
    std::string why = WIFSIGNALED(status) ? "the worker process was ended by signal " +
                                                std::to_string(WTERMSIG(status))
                                          : "the worker process ended early";
    Finish(worker.current, kExitFailed, ErrorLine(jobs_[worker.current].input, why) + "\n");
    worker.current = -1;
    // Spawn appends to workers_ and may move its elements, after which `worker` no longer refers
    // to anything. Nothing may use it from here on.
    if (!pending_.empty() && Spawn()) Dispatch(workers_.back());
  }
}

size_t Pool::Run(long workers) {
  for (uint32_t i = 0; i < jobs_.size(); ++i) pending_.push_back(i);
  // More workers than jobs would have nothing to do. If a later one cannot be started, the batch
  // goes on with those that were.
  for (long i = 0; i < workers && i < static_cast<long>(jobs_.size()); ++i)
    if (!Spawn()) break;
  if (workers_.empty()) {
    PrintLine(ErrorLine("batch", std::string("cannot start a worker: ") + std::strerror(errno)));
    return jobs_.size();
  }
  for (Worker& w : workers_) Dispatch(w);
  counter_.Show(0, 0);
  for (;;) {
    // Built anew on each pass, because Collect can close a worker's pipe or add a worker.
    // Positions are kept instead of pointers, since a growing vector moves its elements.
    std::vector<pollfd> fds;
    std::vector<size_t> owners;
    for (size_t i = 0; i < workers_.size(); ++i) {
      if (workers_[i].results < 0) continue;
      fds.push_back({workers_[i].results, POLLIN, 0});
      owners.push_back(i);
    }
    // Every result pipe is closed, so every worker has been reaped.
    if (fds.empty()) break;
    // After an interrupted poll all revents are still zero, so the loop below does nothing and the
    // wait starts again.
    if (poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) break;
    for (size_t k = 0; k < fds.size(); ++k)
      if (fds[k].revents) Collect(workers_[owners[k]]);
  }
  counter_.Summary(done_, failed_ + (jobs_.size() - done_), options_.quiet);
  // Jobs left in the queue because no worker could be started for them count as failed.
  return failed_ + (jobs_.size() - done_);
}

// Creates each missing folder along the path: "a/b" makes "a" and then "a/b". A leading slash is
// skipped, as it would give an empty name.
bool MakeFolder(const std::string& path) {
  std::string partial;
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || (path[i] == '/' && i > 0)) {
      partial = path.substr(0, i);
      if (mkdir(partial.c_str(), 0777) != 0 && errno != EEXIST) return false;
    }
  }
  // EEXIST is also what mkdir reports when a plain file has the name, so the end result is
  // checked.
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

int BatchCommand(std::span<char* const> argv) {
  BatchArguments args;
  std::vector<OptionSpec> specs;
  AddRunOptions(&specs, &args.options, true);
  specs.push_back({"out-dir", 0, true, [&args](std::string_view v) -> std::string {
                     args.outDir = v;
                     return v.empty() ? "needs a folder" : "";
                   }});
  specs.push_back(
      {"to", 0, true, [&args](std::string_view v) -> std::string {
         // The first use replaces the default of wmf, and a later --to replaces an earlier one.
         args.formats.clear();
         // For "png,wmf" the passes start at 0 and 4, and the next start, 8, is past the size of
         // 7. Because of the <=, an empty item, also one after a trailing comma, is still passed
         // to ParseFormat.
         for (size_t start = 0; start <= v.size();) {
           size_t comma = std::min(v.find(',', start), v.size());
           std::optional<OutputFormat> format = ParseFormat(v.substr(start, comma - start));
           if (!format) return "takes a list of wmf, png, bmp and ppm";
           // A repeated format is dropped; otherwise PlanJobs would see the input in conflict with
           // its own output.
           if (std::find(args.formats.begin(), args.formats.end(), *format) == args.formats.end())
             args.formats.push_back(*format);
           start = comma + 1;
         }
         return {};
       }});
  specs.push_back({"jobs", 'j', true, [&args](std::string_view v) -> std::string {
                     auto n = ParseNumber(v, 1, 1024);
                     if (!n) return "takes a number of processes from 1 to 1024";
                     args.jobs = static_cast<long>(*n);
                     return {};
                   }});
  if (ParseOutcome outcome = ParseOptions("batch", argv, specs, &args.inputs);
      outcome != ParseOutcome::Ok)
    return ParsedExitStatus(outcome, kBatchHelp);
  if (args.outDir.empty() || args.inputs.empty()) {
    PrintUsageError("batch", "needs --out-dir DIR and at least one INPUT");
    return kExitUsage;
  }
  if (std::find(args.inputs.begin(), args.inputs.end(), "-") != args.inputs.end()) {
    PrintUsageError("batch", "reads files only; use 'pcxfilter import -' for standard input");
    return kExitUsage;
  }
  if (!CheckTerminalOptions("batch", args.options)) return kExitUsage;
  if (!MakeFolder(args.outDir)) {
    PrintLine(
        ErrorLine(args.outDir, std::string("cannot make the folder: ") + std::strerror(errno)));
    return kExitFailed;
  }
  // All workers share one session set up before the fork, so a single input that needs memory
  // switches host I/O on for the whole batch.
  bool hostIO = args.options.filter.hostIO;
  for (const std::string& input : args.inputs) hostIO = hostIO || NeedsMemory(input);
  Session session;
  if (!OpenSession(args.options, hostIO, true, &session)) return kExitFailed;
  ShowProgress(args.options, false);
  struct sigaction action {};
  action.sa_handler = ClearCounterAndDie;
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
  std::vector<Job> jobs = PlanJobs(args);
  Pool pool(&session, args.options, jobs);
  size_t failed = pool.Run(std::max(1L, args.jobs));
  CloseSession(&session);
  return failed == 0 ? kExitOk : kExitFailed;
}
