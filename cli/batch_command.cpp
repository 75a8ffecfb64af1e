// pcxfilter batch [options] --out-dir DIR [--to FORMATS] INPUT...
//
// The main process plans the batch, sets up the filter and its working block once,
// then forks worker processes (batch_pool.h) that inherit both and import a job
// each at a time.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include "batch_arguments.h"
#include "batch_output.h"
#include "batch_plan.h"
#include "batch_pool.h"
#include "cli.h"
#include "commands.h"
#include "pages.h"
#include "report.h"
#include "results.h"
#include "same_file.h"
#include "session.h"
#include "trace.h"

namespace {

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The pages of the job's input as the plan counted them; false with a line in
// `messages` when the file is not what it was then.
bool PlanJobPages(const Job& job, const pcx_input* input, std::vector<PagePlan>* plan,
                  std::vector<std::string>* messages) {
  if (KindOf(input, job.input, messages) == InputKind::DamagedDcx) return false;
  if (pcx_input_page_count(input) != job.pages) {
    messages->push_back(ErrorLine(job.input, "the file changed after the batch began"));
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

// Imports one job into the folders its outputs need.
JobResult ImportJob(const Session& session, const std::string& outDir, const Job& job,
                    BatchOutputs* place) {
  auto start = std::chrono::steady_clock::now();
  JobResult done;
  ReportEntry& entry = done.entry;
  entry.input = job.input;
  std::vector<std::string> messages;
  pcx_input* input = nullptr;
  std::string failure;
  if (!job.failure.empty()) {
    messages.push_back(job.failure);
  } else if (!MakeOutputFolders(job, outDir, &failure)) {
    messages.push_back(failure);
    done.note.unfinished = true;
    done.note.outOfRoom = errno == ENOSPC || errno == EDQUOT || errno == EROFS;
  } else if (OpenInput(job.input, &input, &messages)) {
    uint64_t offset = 0, size = 0;
    if (pcx_input_page_range(input, 0, &offset, &size) == PCX_OK) entry.size = size;
    std::vector<PagePlan> plan;
    if (PlanJobPages(job, input, &plan, &messages)) {
      InputResult result = ImportPages(session, input, job.input, plan, &messages, place);
      entry.status = result.ok ? "ok" : "failed";
      entry.result = result.code;
      entry.outputs = std::move(result.written);
      entry.warnings = std::move(result.warnings);
      done.note.end = result.ok ? JobEnd::Imported : JobEnd::Failed;
      done.note.unfinished = result.outputFailed;
      done.note.warned = !entry.warnings.empty();
      done.note.outOfRoom = place->outOfRoom();
    }
  }
  pcx_input_free(input);
  entry.errors = std::move(messages);
  entry.seconds = SecondsSince(start);
  return done;
}

// An output that could not be named fails its job, which lists it no more.
void ApplyFailures(const NamingFailures& failures, uint32_t index, JobResult* result) {
  auto [first, last] = failures.equal_range(index);
  for (auto failure = first; failure != last; ++failure) {
    ReportEntry& entry = result->entry;
    const NamingFailure& f = failure->second;
    entry.errors.push_back(f.message);
    entry.outputs.erase(std::remove(entry.outputs.begin(), entry.outputs.end(), f.path),
                        entry.outputs.end());
    entry.status = "failed";
    result->note.end = JobEnd::Failed;
    result->note.unfinished = result->note.unfinished || !f.refused;
    result->note.outOfRoom = result->note.outOfRoom || f.outOfRoom;
  }
}

// Names the outputs of finished jobs, then sends their results. When outputs are
// synced this is done in a thread of its own, in groups: the worker goes on
// importing meanwhile, and a group costs one sync of the file system (a sync of each
// output made a 1000-file batch 5 to 30 times as slow). A group is named once it holds
// kGroupOutputs outputs, or its first job has waited kGroupWait; or at once before the worker reads
// an input that may keep it waiting (a pipe, a device), after a full disk, and at the end.
class Settler {
 public:
  Settler(BatchOutputs* place, ResultSender send) : place_(place), send_(std::move(send)) {}
  ~Settler() { Finish(); }
  Settler(const Settler&) = delete;
  Settler& operator=(const Settler&) = delete;

  // The job's result; its outputs are those `place` holds.
  void Hand(uint32_t index, JobResult result) {
    Handed handed{index, std::move(result), {}, {}, Clock::now()};
    handed.held = place_->TakeHeld(&handed.failures);
    const bool full = handed.result.note.outOfRoom;
    if (!place_->syncing()) {
      Settle({std::move(handed)});
      return;
    }
    std::unique_lock lock(mutex_);
    if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
    outputs_ += handed.held.size();
    queue_.push_back(std::move(handed));
    wake_.notify_all();
    // Its result reaches the main process before the worker asks for more work.
    if (full) Drain(lock);
  }
  // Names every output handed, and sends the results.
  void Flush() {
    std::unique_lock lock(mutex_);
    Drain(lock);
  }
  void Finish() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
      wake_.notify_all();
    }
    if (thread_.joinable()) thread_.join();
  }

 private:
  using Clock = std::chrono::steady_clock;
  static constexpr size_t kGroupOutputs = 256;
  static constexpr Clock::duration kGroupWait = std::chrono::milliseconds(200);

  struct Handed {
    uint32_t index;
    JobResult result;
    std::vector<BatchOutputs::Held> held;
    NamingFailures failures;
    Clock::time_point when;
  };

  void Drain(std::unique_lock<std::mutex>& lock) {
    flush_ = true;
    wake_.notify_all();
    wake_.wait(lock, [this] { return queue_.empty() && !busy_; });
    flush_ = false;
  }

  void Settle(std::vector<Handed> group) {
    std::vector<BatchOutputs::Held> held;
    for (Handed& handed : group)
      for (BatchOutputs::Held& output : handed.held) held.push_back(std::move(output));
    NamingFailures failures = place_->Name(std::move(held));
    for (Handed& handed : group) {
      failures.merge(handed.failures);
      ApplyFailures(failures, handed.index, &handed.result);
      send_(handed.index, handed.result);
    }
  }

  bool Ready() const {
    if (queue_.empty()) return stop_;
    return stop_ || flush_ || outputs_ >= kGroupOutputs ||
           Clock::now() >= queue_.front().when + kGroupWait;
  }

  void Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      while (!Ready()) {
        if (queue_.empty())
          wake_.wait(lock);
        else
          wake_.wait_until(lock, queue_.front().when + kGroupWait);
      }
      if (queue_.empty() && stop_) return;
      std::vector<Handed> group = std::exchange(queue_, {});
      outputs_ = 0;
      busy_ = true;
      lock.unlock();
      Settle(std::move(group));
      lock.lock();
      busy_ = false;
      wake_.notify_all();
    }
  }

  BatchOutputs* place_;
  ResultSender send_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<Handed> queue_;
  size_t outputs_ = 0;  // held by the jobs queued
  bool busy_ = false;
  bool flush_ = false;
  bool stop_ = false;
  std::thread thread_;
};

// The trace's first failed write fails the job that met it; nothing more is traced.
void CheckTrace(const RunOptions& options, bool* told, JobResult* result) {
  std::string failure = TraceFailure(options, TraceError());
  if (failure.empty() || *told) return;
  *told = true;
  result->entry.errors.push_back(failure);
  result->note.unfinished = true;
}

// This run's inputs by their files, every input of the list by its name: an output
// of this shard must not be an input that another shard reads.
InputFiles BatchInputs(const std::vector<std::string>& inputs, const BatchPlan& plan) {
  InputFiles files;
  for (const Job& job : plan.jobs)
    if (job.file.regular) files.Add(job.file.id, job.input);
  for (const std::string& input : inputs) files.AddName(input);
  return files;
}

std::vector<Written> BatchWrites(const BatchArguments& args, const BatchPlan& plan) {
  std::vector<Written> written;
  for (const Job& job : plan.jobs)
    for (const OutputRequest& output : job.outputs) written.push_back({output.path, "output"});
  if (!args.reportPath.empty()) written.push_back({args.reportPath, "report"});
  if (!args.options.tracePath.empty()) written.push_back({args.options.tracePath, "trace"});
  return written;
}

JobResult SkippedJob(const Job& job) {
  JobResult result;
  result.note.end = JobEnd::Skipped;
  ReportEntry& entry = result.entry;
  entry.input = job.input;
  entry.status = "skipped";
  for (const OutputRequest& output : job.outputs)
    if (std::find(entry.outputs.begin(), entry.outputs.end(), output.path) == entry.outputs.end())
      entry.outputs.push_back(output.path);
  if (job.file.known) entry.size = job.file.size;
  entry.previous = "ok";
  entry.written = job.written;
  return result;
}

// The output folder without the '/' that may end it, and the folder that relative
// names are found from; false after printing why not.
bool PrepareNaming(Naming* naming) {
  while (naming->outDir.size() > 1 && naming->outDir.ends_with('/')) naming->outDir.pop_back();
  if (naming->tree.empty()) return true;
  std::error_code error;
  naming->cwd = std::filesystem::current_path(error);
  if (!error) return true;
  PrintLine(ErrorLine("batch", "cannot find the current folder: " + error.message()));
  return false;
}

// Imports the planned jobs in worker processes, after reporting the skipped ones.
void RunPlan(const BatchArguments& args, const BatchPlan& plan, Ledger* ledger) {
  for (const Job& job : plan.skipped)
    if (!ledger->reportFailed()) ledger->Add(SkippedJob(job));
  if (!ledger->reportFailed() && !Interruption()) {
    Session session;
    if (!OpenSession(args.options, true, &session)) {
      ledger->SetUnfinished();
      return;
    }
    ShowProgress(session, false);
    bool traceTold = false;
    BatchOutputs place(args.sync);
    std::optional<Settler> settler;
    WorkerTasks tasks{[&](const ResultSender& send) {
                        ShowProgress(session, false);
                        settler.emplace(&place, send);
                      },
                      [&](const Job& job, uint32_t index) {
                        if (!job.file.regular) settler->Flush();
                        place.BeginJob(index);
                        JobResult result = ImportJob(session, args.naming.outDir, job, &place);
                        CheckTrace(args.options, &traceTold, &result);
                        settler->Hand(index, std::move(result));
                      },
                      [&] {
                        settler.reset();
                        CloseSession(&session);
                      }};
    RunJobs(plan.jobs, std::max(1L, args.jobs), tasks, ledger);
    if (args.sync) SyncNames(args.naming.outDir);
    CloseSession(&session);
  } else if (Interruption()) {
    for (const Job& job : plan.jobs) ledger->Add(InterruptedJob(job.input, Interruption()));
  }
  for (const std::string& input : plan.unplanned)
    ledger->Add(InterruptedJob(input, Interruption()));
}

}  // namespace

int BatchCommand(std::span<char* const> argv) {
  BatchArguments args;
  if (std::optional<int> status = ReadBatchArguments(argv, &args)) return *status;
  if (!PrepareNaming(&args.naming)) return kExitUnfinished;
  CatchInterrupts();
  const Existing existing = args.overwrite      ? Existing::Overwrite
                            : args.skipExisting ? Existing::Skip
                                                : Existing::Refuse;
  std::vector<size_t> folderParts;
  ExpandFolders(&args.inputs, &folderParts);
  BatchPlan plan = PlanBatch(args.inputs, folderParts, args.naming, args.shard, existing,
                             [] { return Interruption() != 0; });
  // Before anything is made or written.
  if (!RefuseWritingInputs("batch", BatchInputs(args.inputs, plan), BatchWrites(args, plan)))
    return kExitUsage;
  if (!MakeFolder(args.naming.outDir)) {
    PrintLine(ErrorLine(args.naming.outDir,
                        std::string("cannot make the folder: ") + std::strerror(errno)));
    return kExitUnfinished;
  }
  for (const std::string& folder : OutputFolders(plan)) RemoveDeadTemporaries(folder);
  ReportFile report;
  std::string error;
  if (!args.reportPath.empty() && !report.Open(args.reportPath, &error)) {
    PrintLine(ErrorLine(args.reportPath, error));
    return kExitUnfinished;
  }
  Ledger ledger(args.options.progress == ProgressMode::Always ||
                    (args.options.progress == ProgressMode::Auto && isatty(STDERR_FILENO)),
                args.options.quiet, plan.jobs.size(), &report, args.reportPath);
  RunPlan(args, plan, &ledger);
  ledger.Summary();
  return ledger.ExitStatus();
}
