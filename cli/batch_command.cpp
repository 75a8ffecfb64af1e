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
#include <cstring>
#include <filesystem>

#include "batch_arguments.h"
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
JobResult ImportJob(const Session& session, const std::string& outDir, const Job& job) {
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
    done.unfinished = true;
  } else if (OpenInput(job.input, &input, &messages)) {
    uint64_t offset = 0, size = 0;
    if (pcx_input_page_range(input, 0, &offset, &size) == PCX_OK) entry.size = size;
    std::vector<PagePlan> plan;
    if (PlanJobPages(job, input, &plan, &messages)) {
      InputResult result = ImportPages(session, input, job.input, plan, &messages);
      entry.status = result.ok ? "ok" : "failed";
      entry.result = result.code;
      entry.outputs = std::move(result.written);
      done.end = result.ok ? JobEnd::Imported : JobEnd::Failed;
      done.unfinished = result.outputFailed;
    }
  }
  pcx_input_free(input);
  entry.errors = std::move(messages);
  entry.seconds = SecondsSince(start);
  return done;
}

// The trace's first failed write fails the job that met it; nothing more is traced.
void CheckTrace(const RunOptions& options, bool* told, JobResult* result) {
  std::string failure = TraceFailure(options, TraceError());
  if (failure.empty() || *told) return;
  *told = true;
  result->entry.errors.push_back(failure);
  result->unfinished = true;
}

// This run's inputs by their files, every input of the list by its name: an output
// of this shard must not be an input that another shard reads.
InputFiles BatchInputs(const std::vector<std::string>& inputs, const BatchPlan& plan) {
  InputFiles files;
  for (const Job& job : plan.jobs) files.Add(job.input);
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
  result.end = JobEnd::Skipped;
  ReportEntry& entry = result.entry;
  entry.input = job.input;
  entry.status = "skipped";
  for (const OutputRequest& output : job.outputs)
    if (std::find(entry.outputs.begin(), entry.outputs.end(), output.path) == entry.outputs.end())
      entry.outputs.push_back(output.path);
  struct stat info;
  if (stat(job.input.c_str(), &info) == 0) entry.size = static_cast<uint64_t>(info.st_size);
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
    WorkerTasks tasks{[&] { ShowProgress(session, false); },
                      [&](const Job& job) {
                        JobResult result = ImportJob(session, args.naming.outDir, job);
                        CheckTrace(args.options, &traceTold, &result);
                        return result;
                      },
                      [&] { CloseSession(&session); }};
    RunJobs(plan.jobs, std::max(1L, args.jobs), tasks, ledger);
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
  BatchPlan plan =
      PlanBatch(args.inputs, args.naming, args.shard, existing, [] { return Interruption() != 0; });
  // Before anything is made or written.
  if (!RefuseWritingInputs("batch", BatchInputs(args.inputs, plan), BatchWrites(args, plan)))
    return kExitUsage;
  if (!MakeFolder(args.naming.outDir)) {
    PrintLine(ErrorLine(args.naming.outDir,
                        std::string("cannot make the folder: ") + std::strerror(errno)));
    return kExitUnfinished;
  }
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
