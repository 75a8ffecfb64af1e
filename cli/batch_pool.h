// The worker processes of a batch and what the batch records of each input.
//
// The main process forks workers that inherit its set-up, hands each idle worker
// the index of the next job over a pipe and reads back how the job ended, its
// messages and its report line, which the main process alone appends to the
// report. Workers end with the main process: the signals INT, TERM and HUP are
// passed on to them, and the kernel ends them (SIGTERM) when it is gone.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "batch_plan.h"
#include "report.h"

// How a job ended, as the batch counts it.
enum class JobEnd { Imported, Failed, Skipped, Interrupted, NotStarted };

// What the batch counts of a job.
struct JobNote {
  JobEnd end = JobEnd::Failed;
  bool unfinished = false;  // a failure of the job, not of its input: worth a retry
  bool warned = false;      // imported with warnings
  bool outOfRoom = false;   // an output's file system is full or read-only: stop
};

struct JobResult {
  ReportEntry entry;  // its errors and warnings are the lines printed for the job
  JobNote note;
};

// What a batch has done: the counts, the counter line on a terminal, the report.
class Ledger {
 public:
  Ledger(bool counter, bool quiet, size_t total, ReportFile* report, std::string reportPath);
  // Prints the job's errors and appends its report line.
  void Add(const JobResult& result);
  // The same for a job a worker did: its errors as printed, and its line.
  void Add(const JobNote& note, const std::string& text, const std::string& line);
  void Print(const std::string& line);  // a line of the batch's own
  // "pcxfilter: N of N done, N failed" on the terminal, when it is shown.
  void ShowCounter();
  void SetUnfinished() { unfinished_ = true; }
  bool reporting() const { return report_->open(); }
  // The report could not be written: the batch starts no more jobs.
  bool reportFailed() const { return reportFailed_; }
  // An output's file system was full or read-only: the batch starts no more jobs.
  bool outOfRoom() const { return outOfRoom_; }
  // "pcxfilter: N imported, N with warnings, N failed[, N skipped][, N interrupted]
  // [, N not started]", unless quiet; those with warnings are counted as imported too.
  void Summary();
  // 0: every job imported or skipped; 1: some failed; 3: unfinished.
  int ExitStatus() const;

 private:
  void Clear();

  bool counter_;
  bool quiet_;
  bool shown_ = false;
  size_t total_;
  ReportFile* report_;
  std::string reportPath_;
  bool reportFailed_ = false;
  bool outOfRoom_ = false;
  bool unfinished_ = false;
  size_t imported_ = 0, failed_ = 0, skipped_ = 0, interrupted_ = 0, notStarted_ = 0;
  size_t warned_ = 0;
};

// From now on INT, TERM and HUP are noted instead of ending the program, so that
// the batch can end its workers and report what they left.
void CatchInterrupts();
// The signal noted, 0 when none.
int Interruption();
// "SIGTERM"
std::string SignalName(int signal);

// Sends a job's result to the main process, from any thread of a worker; false
// when it is gone. Results are sent in the order the jobs were given.
using ResultSender = std::function<bool(uint32_t index, const JobResult& result)>;

struct WorkerTasks {
  std::function<void(const ResultSender&)> start;  // in each worker, before its first job
  // Does the job and sends its result, at once or later.
  std::function<void(const Job&, uint32_t index)> work;
  std::function<void()> end;  // in each worker, after its last job: sends the rest
};

// Runs the jobs in up to `workers` processes. After an interruption, every job not
// finished is reported interrupted; after the report failed, none is started; after
// an output's file system was full or read-only, the rest are reported not started.
void RunJobs(const std::vector<Job>& jobs, long workers, const WorkerTasks& tasks, Ledger* ledger);

// The report entry of a job that an interruption left undone.
JobResult InterruptedJob(const std::string& input, int signal);
// The report entry of a job not started after an output's file system was full.
JobResult NotStartedJob(const std::string& input);
