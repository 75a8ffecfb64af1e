// The host side of the workers: starting them (the worker program installed beside
// the filter module), lending an idle one to each call, taking it back, ending those
// that failed or idled, and talking to one while it imports. Thread-safe; no lock is
// held while a worker works. A child of fork() starts with an empty pool.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "protocol.h"

struct pcx_options;

struct WorkerProcess {
  pid_t pid = -1;
  int socket = -1;
  std::string module;
  ModuleFacts facts;
  std::chrono::steady_clock::time_point idleSince;
  uint64_t addressSpaceAtStart = 0;   // once ready: its limit is this plus each budget
  std::optional<uint64_t> limitedTo;  // the budget its limit was last set for
  unsigned generation = 0;            // of the pool that started it: another after a fork
  std::vector<uint8_t> inbox;         // where its messages are received, made once
};

// A worker lent to one call: back to the pool when the lease ends, unless broken.
class WorkerLease {
 public:
  WorkerLease() = default;
  ~WorkerLease();
  WorkerLease(const WorkerLease&) = delete;
  WorkerLease& operator=(const WorkerLease&) = delete;

  WorkerProcess* get() const { return worker_.get(); }
  void Adopt(std::unique_ptr<WorkerProcess> worker) { worker_ = std::move(worker); }
  // Kills the worker (when `kill`) and waits for it: how it ended, for messages.
  std::string End(bool kill);

 private:
  std::unique_ptr<WorkerProcess> worker_;
};

// An idle worker of `module`, or a new one while the pool is below its limit, else
// the first to come back; always a new one when `fresh`. PCX_OK; PCX_ERR_MODULE when
// the module cannot be loaded; PCX_ERR_WORKER when no worker can be started; `error`
// says why.
int LeaseWorker(const std::string& module, WorkerLease* lease, std::string* error,
                bool fresh = false);

// The most workers at once (at least 1): PCXFILTER_WORKERS, else the number of cores.
unsigned WorkerLimit();
void SetWorkerLimit(unsigned limit);

// What a request gives the worker besides its record, and the picture it gets back.
struct Transfer {
  int inputFd = -1;                    // the input's descriptor, or -1
  std::span<const uint8_t> input;      // or its bytes, sent behind the request
  uint64_t largestPicture = 0;         // the most picture bytes the host accepts
  std::unique_ptr<uint8_t[]> picture;  // the reply's metafileSize bytes
};

// Runs one request on a leased worker, calling the caller's callbacks as the worker's
// messages come, until its reply and the picture's bytes. `hostTimeout` (seconds, 0:
// none) is when the worker is killed if it has not answered. PCX_OK with the reply;
// PCX_ERR_WORKER with `error` when the worker ended or was killed first (PCX_ERR_NOMEM
// when the picture's bytes find no room); kNotSent when it ended before it said
// anything of the request (an idle worker that was killed, or a filter that dies at
// once), which a new worker may run once more.
constexpr int kNotSent = -1;
int RunRequest(WorkerLease& lease, const worker::ImportRequest& request, Transfer& transfer,
               int terminalFd, const pcx_options& callbacks, double hostTimeout,
               worker::ImportReply* reply, std::string* error);

// The module of the workers that play: none. Such a worker plays metafiles and
// imports nothing.
inline const std::string kPlayingWorker;

// Runs one play on a leased worker of kPlayingWorker with the metafile's sealed memfd
// until its reply and, from a play that drew, the raster's bytes. PCX_OK;
// PCX_ERR_WORKER with `error` for a damaged reply or a worker that ended while it
// sent the raster (PCX_ERR_NOMEM when the raster finds no room); kNotSent when the
// worker ended before it answered. A play has no timeout, as in-process: the render
// budget bounds its work.
int RunRender(WorkerLease& lease, const worker::RenderRequest& request, int metafileFd,
              worker::RenderReply* reply, std::unique_ptr<uint8_t[]>* raster, std::string* error);
