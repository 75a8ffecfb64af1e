// pcxfilter batch [options] --out-dir DIR [--to FORMATS] INPUT...
//
// The parent process sets up the filter and its working block once, then forks
// worker processes that inherit both. It hands each idle worker the index of the
// next input over a pipe and reads back the import's exit status, its messages and
// its report line, which the parent alone appends to the report.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <deque>

#include "batch_plan.h"
#include "cli.h"
#include "commands.h"
#include "input.h"
#include "output_file.h"
#include "outputs.h"
#include "pages.h"
#include "report.h"
#include "results.h"
#include "session.h"

namespace {

struct BatchArguments {
  RunOptions options;
  std::string outDir;
  std::vector<OutputFormat> formats{OutputFormat::Wmf};
  long jobs = sysconf(_SC_NPROCESSORS_ONLN);
  std::vector<std::string> inputs;
  std::vector<std::pair<std::string, bool>> lists;  // --files-from, --files0-from (true)
  bool skipExisting = false;
  std::string reportPath;
  Shard shard;
};

struct Worker {
  pid_t pid = -1;
  int commands = -1;  // parent writes input indices
  int results = -1;   // worker writes status, messages and report line
  long current = -1;  // the job it is doing, -1 when idle
  std::chrono::steady_clock::time_point started;
};

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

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

// The pages of the job's input as the plan counted them; false with a line in
// `messages` when the file is not what it was then.
bool PlanJobPages(const Job& job, const InputSource& input, const std::optional<DcxTable>& table,
                  std::vector<PagePlan>* plan, std::vector<std::string>* messages) {
  if (table && !table->error.empty()) {
    messages->push_back(ErrorLine(input.name(), table->error));
    return false;
  }
  if ((table ? table->pages.size() : 0) != job.pages) {
    messages->push_back(ErrorLine(input.name(), "the file changed after the batch began"));
    return false;
  }
  if (job.pages == 0) {
    plan->push_back({0, job.outputs});
    return true;
  }
  const size_t perPage = job.outputs.size() / job.pages;
  for (size_t page = 1; page <= job.pages; ++page) {
    auto first = job.outputs.begin() + static_cast<ptrdiff_t>((page - 1) * perPage);
    plan->push_back({page, {first, first + static_cast<ptrdiff_t>(perPage)}});
  }
  return true;
}

// Imports one job; its report entry says how it went.
ReportEntry ImportJob(const Session& session, const RunOptions& options, const Job& job,
                      std::vector<std::string>* messages) {
  auto start = std::chrono::steady_clock::now();
  ReportEntry entry;
  entry.input = job.input;
  InputSource input;
  if (!job.failure.empty()) {
    messages->push_back(job.failure);
  } else if (OpenInput(session, job.input, &input, messages)) {
    entry.size = input.size();
    std::optional<DcxTable> table = ReadInputTable(input);
    std::vector<PagePlan> plan;
    if (PlanJobPages(job, input, table, &plan, messages)) {
      InputResult result = ImportPages(session, options, input, table, plan, messages);
      entry.status = result.ok ? "ok" : "failed";
      entry.result = result.code;
      entry.outputs = std::move(result.written);
    }
  }
  entry.errors = *messages;
  entry.seconds = SecondsSince(start);
  return entry;
}

// A worker's life: read an index, import, report, until the pipe closes.
// The worker sends the index, the exit status, the sizes of the messages and of
// the report line (0 without --report), then both.
[[noreturn]] void WorkerMain(Session* session, const RunOptions& options,
                             const std::vector<Job>& jobs, bool reporting, int commands,
                             int results) {
  InstallOutputCleanup();
  ShowProgress(options, false);
  uint32_t index;
  while (ReadAll(commands, &index, sizeof index) && index < jobs.size()) {
    std::vector<std::string> messages;
    ReportEntry entry = ImportJob(*session, options, jobs[index], &messages);
    int32_t status = std::string_view(entry.status) == "ok" ? kExitOk : kExitFailed;
    std::string text;
    for (const std::string& line : messages) text += line + "\n";
    std::string line = reporting ? ReportLine(entry) : "";
    uint32_t head[4] = {index, static_cast<uint32_t>(status), static_cast<uint32_t>(text.size()),
                        static_cast<uint32_t>(line.size())};
    text += line;
    if (!WriteAll(results, head, sizeof head) || !WriteAll(results, text.data(), text.size()))
      break;
  }
  CloseSession(session);
  std::exit(kExitOk);
}

class Counter {
 public:
  Counter(const RunOptions& options, size_t total);
  void Show(size_t done, size_t failed);
  void Clear();
  void Summary(size_t done, size_t failed, size_t skipped, bool quiet);

 private:
  bool shown_;
  size_t total_;
};

volatile sig_atomic_t g_counterVisible = 0;

void ClearCounterAndDie(int signal) {
  if (g_counterVisible) {
    static const char kClear[] = "\r\033[K";
    ssize_t ignored = write(STDERR_FILENO, kClear, sizeof kClear - 1);
    (void)ignored;
  }
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigaction(signal, &action, nullptr);
  raise(signal);
}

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

void Counter::Summary(size_t done, size_t failed, size_t skipped, bool quiet) {
  Clear();
  if (quiet) return;
  std::fprintf(stderr, "pcxfilter: %zu imported, %zu failed", done - failed, failed);
  if (skipped > 0) std::fprintf(stderr, ", %zu skipped", skipped);
  std::fputs("\n", stderr);
}

class Pool {
 public:
  Pool(Session* session, const RunOptions& options, const std::vector<Job>& jobs,
       ReportFile* report)
      : session_(session),
        options_(options),
        jobs_(jobs),
        report_(report),
        counter_(options, jobs.size()) {}
  // Runs every job; the number that failed.
  size_t Run(long workers, size_t skipped);

 private:
  bool Spawn();
  void Dispatch(Worker& worker);
  void Collect(Worker& worker);
  void Finish(int status, const std::string& text, const std::string& line);

  Session* session_;
  const RunOptions& options_;
  const std::vector<Job>& jobs_;
  ReportFile* report_;
  std::vector<Worker> workers_;
  std::deque<uint32_t> pending_;
  Counter counter_;
  size_t done_ = 0;
  size_t failed_ = 0;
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
  pid_t pid = fork();
  if (pid == 0) {
    for (const Worker& w : workers_) {
      close(w.commands);
      close(w.results);
    }
    close(commands[1]);
    close(results[0]);
    WorkerMain(session_, options_, jobs_, report_->open(), commands[0], results[1]);
  }
  close(commands[0]);
  close(results[1]);
  if (pid < 0) {
    close(commands[1]);
    close(results[0]);
    return false;
  }
  workers_.push_back({pid, commands[1], results[0], -1, {}});
  return true;
}

void Pool::Dispatch(Worker& worker) {
  if (pending_.empty()) {
    close(worker.commands);
    worker.commands = -1;
    return;
  }
  uint32_t index = pending_.front();
  pending_.pop_front();
  worker.current = index;
  worker.started = std::chrono::steady_clock::now();
  if (!WriteAll(worker.commands, &index, sizeof index)) pending_.push_front(index);
}

void Pool::Finish(int status, const std::string& text, const std::string& line) {
  ++done_;
  if (status != kExitOk) ++failed_;
  if (!text.empty()) {
    counter_.Clear();
    std::fputs(text.c_str(), stderr);
  }
  if (!line.empty() && !report_->Append(line)) {
    counter_.Clear();
    PrintLine(ErrorLine("batch", std::string("cannot write the report: ") + std::strerror(errno)));
  }
  counter_.Show(done_, failed_);
}

// Reads a worker's report; a worker that died fails its job and is replaced.
void Pool::Collect(Worker& worker) {
  uint32_t head[4];
  if (ReadAll(worker.results, head, sizeof head) && head[2] < (1u << 24) && head[3] < (1u << 26)) {
    std::string text(head[2] + head[3], '\0');
    if (ReadAll(worker.results, text.data(), text.size())) {
      worker.current = -1;
      Finish(static_cast<int>(head[1]), text.substr(0, head[2]), text.substr(head[2]));
      Dispatch(worker);
      return;
    }
  }
  int status = 0;
  close(worker.results);
  if (worker.commands >= 0) close(worker.commands);
  worker.results = worker.commands = -1;
  waitpid(worker.pid, &status, 0);
  worker.pid = -1;
  if (worker.current >= 0) {
    std::string why = WIFSIGNALED(status) ? "the worker process was ended by signal " +
                                                std::to_string(WTERMSIG(status))
                                          : "the worker process ended early";
    ReportEntry entry;
    entry.input = jobs_[worker.current].input;
    entry.errors = {ErrorLine(entry.input, why)};
    entry.seconds = SecondsSince(worker.started);
    Finish(kExitFailed, entry.errors.front() + "\n", report_->open() ? ReportLine(entry) : "");
    worker.current = -1;
    if (!pending_.empty() && Spawn()) Dispatch(workers_.back());
  }
}

size_t Pool::Run(long workers, size_t skipped) {
  for (uint32_t i = 0; i < jobs_.size(); ++i) pending_.push_back(i);
  for (long i = 0; i < workers && i < static_cast<long>(jobs_.size()); ++i)
    if (!Spawn()) break;
  if (workers_.empty() && !jobs_.empty())
    PrintLine(ErrorLine("batch", std::string("cannot start a worker: ") + std::strerror(errno)));
  for (Worker& w : workers_) Dispatch(w);
  counter_.Show(0, 0);
  for (;;) {
    std::vector<pollfd> fds;
    std::vector<size_t> owners;
    for (size_t i = 0; i < workers_.size(); ++i) {
      if (workers_[i].results < 0) continue;
      fds.push_back({workers_[i].results, POLLIN, 0});
      owners.push_back(i);
    }
    if (fds.empty()) break;
    if (poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) break;
    for (size_t k = 0; k < fds.size(); ++k)
      if (fds[k].revents) Collect(workers_[owners[k]]);
  }
  // Jobs that no worker was left to take fail in the report too.
  for (uint32_t job : pending_) {
    ReportEntry entry;
    entry.input = jobs_[job].input;
    entry.errors = {ErrorLine(entry.input, "not imported: no worker process was left")};
    Finish(kExitFailed, "", report_->open() ? ReportLine(entry) : "");
  }
  pending_.clear();
  counter_.Summary(done_, failed_, skipped, options_.quiet);
  return failed_;
}

bool MakeFolder(const std::string& path) {
  std::string partial;
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || (path[i] == '/' && i > 0)) {
      partial = path.substr(0, i);
      if (mkdir(partial.c_str(), 0777) != 0 && errno != EEXIST) return false;
    }
  }
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

void AddBatchOptions(std::vector<OptionSpec>* optionTable, BatchArguments* args) {
  for (bool nul : {false, true}) {
    optionTable->push_back({nul ? "files0-from" : "files-from", 0, true,
                            [args, nul](std::string_view v) -> std::string {
                              if (v.empty()) return "needs a file name, or - for standard input";
                              args->lists.emplace_back(v, nul);
                              return {};
                            }});
  }
  optionTable->push_back({"skip-existing", 0, false, [args](std::string_view) -> std::string {
                            args->skipExisting = true;
                            return {};
                          }});
  optionTable->push_back({"report", 0, true, [args](std::string_view v) -> std::string {
                            args->reportPath = v;
                            return v.empty() ? "needs a file name" : "";
                          }});
  optionTable->push_back({"shard", 0, true, [args](std::string_view v) -> std::string {
                            std::optional<Shard> shard = ParseShard(v);
                            if (!shard)
                              return "takes K/N, N shards and this one K, with 0 <= K < N";
                            args->shard = *shard;
                            return {};
                          }});
}

int CheckArguments(const BatchArguments& args) {
  if (args.outDir.empty() || (args.inputs.empty() && args.lists.empty())) {
    PrintUsageError("batch", "needs --out-dir DIR and at least one INPUT or --files-from FILE");
    return kExitUsage;
  }
  if (std::count_if(args.lists.begin(), args.lists.end(),
                    [](const auto& list) { return list.first == "-"; }) > 1) {
    PrintUsageError("batch", "standard input can be read only once");
    return kExitUsage;
  }
  return CheckTerminalOptions("batch", args.options) ? kExitOk : kExitUsage;
}

// The inputs of the list files, after those of the command line.
bool ReadLists(BatchArguments* args) {
  for (const auto& [path, nul] : args->lists) {
    std::string error;
    if (!ReadInputList(path, nul, &args->inputs, &error)) {
      PrintLine(ErrorLine(path == "-" ? "standard input" : path, error));
      return false;
    }
  }
  return true;
}

void ReportSkipped(const std::vector<Job>& skipped, ReportFile* report) {
  for (const Job& job : skipped) {
    ReportEntry entry;
    entry.input = job.input;
    entry.status = "skipped";
    for (const OutputRequest& output : job.outputs) entry.outputs.push_back(output.path);
    struct stat info;
    if (stat(job.input.c_str(), &info) == 0) entry.size = static_cast<uint64_t>(info.st_size);
    if (!report->Append(ReportLine(entry))) {
      PrintLine(
          ErrorLine("batch", std::string("cannot write the report: ") + std::strerror(errno)));
      return;
    }
  }
}

}  // namespace

int BatchCommand(std::span<char* const> argv) {
  BatchArguments args;
  std::vector<OptionSpec> optionTable;
  AddRunOptions(&optionTable, &args.options, true);
  optionTable.push_back({"out-dir", 0, true, [&args](std::string_view v) -> std::string {
                           args.outDir = v;
                           return v.empty() ? "needs a folder" : "";
                         }});
  optionTable.push_back(
      {"to", 0, true, [&args](std::string_view v) -> std::string {
         args.formats.clear();
         for (size_t start = 0; start <= v.size();) {
           size_t comma = std::min(v.find(',', start), v.size());
           std::optional<OutputFormat> format = ParseFormat(v.substr(start, comma - start));
           if (!format) return "takes a list of wmf, png, bmp, ppm, tiff and pdf";
           if (std::find(args.formats.begin(), args.formats.end(), *format) == args.formats.end())
             args.formats.push_back(*format);
           start = comma + 1;
         }
         return {};
       }});
  optionTable.push_back({"jobs", 'j', true, [&args](std::string_view v) -> std::string {
                           auto n = ParseNumber(v, 1, 1024);
                           if (!n) return "takes a number of processes from 1 to 1024";
                           args.jobs = static_cast<long>(*n);
                           return {};
                         }});
  AddBatchOptions(&optionTable, &args);
  if (ParseOutcome outcome = ParseOptions("batch", argv, optionTable, &args.inputs);
      outcome != ParseOutcome::Ok)
    return ParsedExitStatus(outcome, kBatchHelp);
  if (int status = CheckArguments(args); status != kExitOk) return status;
  if (!ReadLists(&args)) return kExitFailed;
  if (std::find(args.inputs.begin(), args.inputs.end(), "-") != args.inputs.end()) {
    PrintUsageError("batch", "reads files only; use 'pcxfilter import -' for standard input");
    return kExitUsage;
  }
  if (!MakeFolder(args.outDir)) {
    PrintLine(
        ErrorLine(args.outDir, std::string("cannot make the folder: ") + std::strerror(errno)));
    return kExitFailed;
  }
  BatchPlan plan = PlanBatch(args.inputs, args.outDir, args.formats, args.shard, args.skipExisting);
  ReportFile report;
  std::string error;
  if (!args.reportPath.empty() && !report.Open(args.reportPath, &error)) {
    PrintLine(ErrorLine(args.reportPath, error));
    return kExitFailed;
  }
  if (report.open()) ReportSkipped(plan.skipped, &report);
  Session session;
  if (!OpenSession(args.options, args.options.filter.hostIO || plan.needsMemory, true, &session))
    return kExitFailed;
  ShowProgress(args.options, false);
  struct sigaction action {};
  action.sa_handler = ClearCounterAndDie;
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
  Pool pool(&session, args.options, plan.jobs, &report);
  size_t failed = pool.Run(std::max(1L, args.jobs), plan.skipped.size());
  CloseSession(&session);
  return failed == 0 ? kExitOk : kExitFailed;
}
