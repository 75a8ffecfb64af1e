#include "pool.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "address_space.h"
#include "api.h"
#include "events.h"
#include "filter_module.h"
#include "large_pages.h"

extern char** environ;

namespace {

using namespace worker;

// An idle worker is lent no more after this; the worker itself ends a little later.
constexpr auto kIdleLend = std::chrono::seconds(25);

struct Pool {
  std::mutex mutex;
  std::condition_variable returned;
  std::vector<std::unique_ptr<WorkerProcess>> idle;
  unsigned live = 0;  // idle and lent
  unsigned limit = 0;
  unsigned generation = 0;
};

unsigned DefaultLimit() {
  if (const char* text = std::getenv("PCXFILTER_WORKERS"); text && *text) {
    char* end = nullptr;
    unsigned long value = std::strtoul(text, &end, 10);
    if (*end == '\0' && value > 0 && value <= 4096) return static_cast<unsigned>(value);
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

// The parent's workers are the parent's: the child of a fork only closes its copies
// of their sockets, and starts with an empty pool and its lock made anew. (No fork
// handler: one registered from this library breaks LeakSanitizer in some plug-in
// hosts.)
void EmptyAfterFork(Pool& pool) {
  new (&pool.mutex) std::mutex;
  new (&pool.returned) std::condition_variable;
  for (auto& worker : pool.idle) close(worker->socket);
  pool.idle.clear();
  pool.live = 0;
  ++pool.generation;
}

Pool& ThePool() {
  // Never destroyed: workers still idle at exit end when their socket closes.
  static Pool* pool = [] {
    auto* made = new Pool;
    made->limit = DefaultLimit();
    return made;
  }();
  static std::atomic<pid_t> owner{getpid()};
  pid_t seen = owner;
  if (seen != getpid() && owner.compare_exchange_strong(seen, getpid())) EmptyAfterFork(*pool);
  return *pool;
}

std::string SignalName(int signal) {
  const char* abbreviation = sigabbrev_np(signal);
  const char* description = strsignal(signal);
  std::string name = abbreviation ? std::string("SIG") + abbreviation : std::to_string(signal);
  return description ? name + " (" + description + ")" : name;
}

// How a worker ended, for messages.
std::string Ending(int status) {
  if (WIFSIGNALED(status)) return "ended on signal " + SignalName(WTERMSIG(status));
  if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
  return "ended";
}

std::string Reap(WorkerProcess& worker, bool kill) {
  if (worker.socket >= 0) close(worker.socket);
  worker.socket = -1;
  if (worker.pid <= 0) return "ended";
  if (kill) ::kill(worker.pid, SIGKILL);
  int status = 0;
  pid_t got;
  do {
    got = waitpid(worker.pid, &status, 0);
  } while (got < 0 && errno == EINTR);
  worker.pid = -1;
  return got < 0 ? "ended" : Ending(status);
}

// Reads the worker's first message: whether its module loaded and its walls hold.
int AwaitReady(WorkerProcess& worker, std::string* error) {
  std::vector<uint8_t> bytes;
  std::vector<int> fds;
  const bool received = Receive(worker.socket, &bytes, &fds);
  for (int fd : fds) close(fd);
  if (!received) {
    *error = "the filter's worker " + Reap(worker, false) + " before it was ready";
    return PCX_ERR_WORKER;
  }
  Reader in(bytes);
  const bool typed = in.type() == Message::Ready;
  const bool loaded = in.U8();
  const bool walled = in.U8();
  *error = in.Text();
  Read(in, &worker.facts);
  if (!typed || !in.Complete()) {
    *error = "the filter's worker sent a damaged message";
    return PCX_ERR_WORKER;
  }
  if (!loaded) return PCX_ERR_MODULE;
  if (!walled) {
    *error = "the filter's worker cannot enter its sandbox: " + *error;
    return PCX_ERR_WORKER;
  }
  error->clear();
  return PCX_OK;
}

int StartWorker(const std::string& module, std::unique_ptr<WorkerProcess>* out,
                std::string* error) {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
    *error = std::string("cannot make a socket for the filter's worker: ") + std::strerror(errno);
    return PCX_ERR_WORKER;
  }
  // Room for a datagram of bytes in each direction, which the default already has on
  // most systems.
  for (int end : ends) {
    const int room = static_cast<int>(4 * kMaxChunk);
    setsockopt(end, SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
  }
  // dup2 onto the same number would leave it closed on exec.
  if (ends[1] == kSocketFd) {
    int moved = fcntl(ends[1], F_DUPFD_CLOEXEC, kSocketFd + 1);
    close(ends[1]);
    ends[1] = moved;
  }
  const std::string program = WorkerProgramPath();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ends[1], kSocketFd);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(module.c_str()), nullptr};
  auto worker = std::make_unique<WorkerProcess>();
  const int spawned = ends[1] < 0 ? EMFILE
                                  : posix_spawn(&worker->pid, program.c_str(), &actions,
                                                &attributes, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (ends[1] >= 0) close(ends[1]);
  if (spawned != 0) {
    close(ends[0]);
    *error = program + ": cannot start the filter's worker: " + std::strerror(spawned);
    return PCX_ERR_WORKER;
  }
  worker->socket = ends[0];
  worker->module = module;
  if (int status = AwaitReady(*worker, error)) {
    if (worker->pid > 0) Reap(*worker, true);
    return status;
  }
  worker->addressSpaceAtStart = AddressSpaceInUse(worker->pid);
  *out = std::move(worker);
  return PCX_OK;
}

void Release(std::unique_ptr<WorkerProcess> worker) {
  Pool& pool = ThePool();
  std::unique_lock<std::mutex> lock(pool.mutex);
  if (worker->generation != pool.generation) {
    close(worker->socket);
    return;
  }
  if (worker->socket < 0) {
    --pool.live;
  } else {
    worker->idleSince = std::chrono::steady_clock::now();
    pool.idle.push_back(std::move(worker));
  }
  pool.returned.notify_one();
}

// Idle workers past their time, or the oldest idle worker of another module when the
// pool is full: taken out under the lock, ended outside it.
std::vector<std::unique_ptr<WorkerProcess>> TakeStale(Pool& pool, const std::string& module) {
  std::vector<std::unique_ptr<WorkerProcess>> stale;
  const auto now = std::chrono::steady_clock::now();
  auto old = [&](const std::unique_ptr<WorkerProcess>& w) {
    return now - w->idleSince > kIdleLend;
  };
  for (auto& w : pool.idle)
    if (old(w)) stale.push_back(std::move(w));
  std::erase(pool.idle, nullptr);
  if (pool.live - stale.size() >= pool.limit) {
    auto other = std::find_if(pool.idle.begin(), pool.idle.end(),
                              [&](const auto& w) { return w->module != module; });
    if (other != pool.idle.end()) {
      stale.push_back(std::move(*other));
      pool.idle.erase(other);
    }
  }
  pool.live -= static_cast<unsigned>(stale.size());
  return stale;
}

}  // namespace

WorkerLease::~WorkerLease() {
  if (worker_) Release(std::move(worker_));
}

std::string WorkerLease::End(bool kill) {
  return worker_ ? Reap(*worker_, kill) : "ended";
}

int LeaseWorker(const std::string& module, WorkerLease* lease, std::string* error, bool fresh) {
  Pool& pool = ThePool();
  std::unique_lock<std::mutex> lock(pool.mutex);
  for (;;) {
    std::vector<std::unique_ptr<WorkerProcess>> stale = TakeStale(pool, module);
    // A new worker in a full pool takes the place of an idle one.
    if (fresh && stale.empty() && pool.live >= pool.limit && !pool.idle.empty()) {
      stale.push_back(std::move(pool.idle.front()));
      pool.idle.erase(pool.idle.begin());
      --pool.live;
    }
    if (!stale.empty()) {
      lock.unlock();
      for (auto& w : stale) Reap(*w, false);
      lock.lock();
      continue;
    }
    auto found = std::find_if(pool.idle.rbegin(), pool.idle.rend(),
                              [&](const auto& w) { return w->module == module; });
    if (!fresh && found != pool.idle.rend()) {
      lease->Adopt(std::move(*found));
      pool.idle.erase(std::next(found).base());
      return PCX_OK;
    }
    if (pool.live < pool.limit) break;
    pool.returned.wait(lock);
  }
  ++pool.live;
  const unsigned generation = pool.generation;
  lock.unlock();
  std::unique_ptr<WorkerProcess> started;
  const int status = StartWorker(module, &started, error);
  if (status != PCX_OK) {
    lock.lock();
    if (generation == pool.generation) --pool.live;
    pool.returned.notify_one();
    return status;
  }
  started->generation = generation;
  lease->Adopt(std::move(started));
  return PCX_OK;
}

unsigned WorkerLimit() {
  Pool& pool = ThePool();
  std::lock_guard<std::mutex> lock(pool.mutex);
  return pool.limit;
}

void SetWorkerLimit(unsigned limit) {
  Pool& pool = ThePool();
  std::lock_guard<std::mutex> lock(pool.mutex);
  pool.limit = std::max(1u, limit);
  pool.returned.notify_all();
}

namespace {

enum class Answered { Yes, Damaged, Gone };

Answered Sent(bool complete, int socket, const Writer& answer) {
  if (!complete) return Answered::Damaged;
  return Send(socket, answer) ? Answered::Yes : Answered::Gone;
}

// The caller's callbacks for one request, called as the worker asks.
Answered Answer(int socket, Reader& in, Message type, const pcx_options& o) {
  switch (type) {
    case Message::Progress: {
      const int percent = static_cast<int>(in.U32());
      int cancel = 0;
      if (in.Complete() && o.progress) {
        CallbackScope scope;
        cancel = o.progress(o.progressContext, percent);
      }
      Writer answer(Message::ProgressAnswer);
      answer.U8(cancel != 0);
      return Sent(in.Complete(), socket, answer);
    }
    case Message::Trace: {
      const std::string line = in.Text();
      if (in.Complete() && o.trace) {
        CallbackScope scope;
        o.trace(o.traceContext, line.c_str());
      }
      return in.Complete() ? Answered::Yes : Answered::Damaged;
    }
    case Message::Box: {
      const std::string text = in.Text();
      const bool hasCaption = in.U8();
      const std::string caption = in.Text();
      const unsigned type = in.U32();
      int button = 0;
      if (in.Complete() && o.messageBox) {
        CallbackScope scope;
        button = o.messageBox(o.messageBoxContext, text.c_str(),
                              hasCaption ? caption.c_str() : nullptr, type);
      }
      Writer answer(Message::BoxAnswer);
      answer.U32(static_cast<uint32_t>(button));
      return Sent(in.Complete(), socket, answer);
    }
    default:
      return Answered::Damaged;
  }
}

// While a worker shows the filter's dialogs on the terminal, the job's stops and
// continues reach it as they reach this process: a stop sent here alone is passed on,
// and this process stops only once the worker has given the terminal back and stopped,
// also when the stop came from the worker (Ctrl-Z read by its dialog stops the whole
// group), so the shell never sees the job stopped while the terminal is still raw.
std::atomic<pid_t> g_terminalWorker{0};

void OnStop(int, siginfo_t* info, void*) {
  const int saved = errno;
  const pid_t worker = g_terminalWorker;
  if (worker > 0 && (info->si_pid == worker || kill(worker, SIGTSTP) == 0)) {
    int status;
    while (waitpid(worker, &status, WUNTRACED) < 0 && errno == EINTR) {
    }
  }
  // SIGSTOP rather than SIGTSTP with its default action put back: the worker draws
  // again as soon as the job is continued, and a stop sent then must find this handler
  // still in place.
  raise(SIGSTOP);
  errno = saved;
}

void OnContinue(int, siginfo_t* info, void*) {
  const pid_t worker = g_terminalWorker;
  if (worker > 0 && info->si_pid != worker) kill(worker, SIGCONT);
}

class TerminalJob {
 public:
  explicit TerminalJob(pid_t worker) {
    g_terminalWorker = worker;
    struct sigaction action {};
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    action.sa_sigaction = OnStop;
    sigaction(SIGTSTP, &action, &stop_);
    action.sa_sigaction = OnContinue;
    sigaction(SIGCONT, &action, &continue_);
  }
  ~TerminalJob() {
    sigaction(SIGTSTP, &stop_, nullptr);
    sigaction(SIGCONT, &continue_, nullptr);
    g_terminalWorker = 0;
  }
  TerminalJob(const TerminalJob&) = delete;
  TerminalJob& operator=(const TerminalJob&) = delete;

 private:
  struct sigaction stop_ {
  }, continue_{};
};

// Milliseconds to wait for the next message: -1 without a deadline.
int WaitFor(std::optional<std::chrono::steady_clock::time_point> deadline) {
  if (!deadline) return -1;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      *deadline - std::chrono::steady_clock::now());
  return static_cast<int>(std::clamp<int64_t>(left.count(), 0, INT32_MAX));
}

// Whether the socket is ready for `events` before the deadline (or the peer is gone,
// which the call that follows finds); without a deadline the call that follows waits.
bool ReadyBefore(int socket, short events,
                 std::optional<std::chrono::steady_clock::time_point> deadline) {
  if (!deadline) return true;
  for (;;) {
    pollfd ready{socket, events, 0};
    const int polled = poll(&ready, 1, WaitFor(deadline));
    if (polled < 0 && errno == EINTR) continue;
    return polled != 0;
  }
}

// The worker's address-space limit for `budget`, set only when it changes: the
// sandbox lets no worker change its own.
bool LimitWorker(WorkerProcess& worker, uint64_t budget, std::string* error) {
  if (worker.limitedTo == budget) return true;
  if (!LimitAddressSpace(worker.pid, worker.addressSpaceAtStart, budget, error)) return false;
  worker.limitedTo = budget;
  return true;
}

constexpr char kTimedOut[] =
    "the filter did not stop when the timeout passed: its worker was killed";

// The picture's bytes behind the reply: PCX_OK, or a failure with `error` after which
// the worker is ended.
int ReceivePicture(WorkerLease& lease, uint64_t size, Transfer& transfer,
                   std::optional<std::chrono::steady_clock::time_point> deadline,
                   std::string* error) {
  const int socket = lease.get()->socket;
  if (size > transfer.largestPicture) {
    lease.End(true);
    *error = "the filter's worker sent a damaged message";
    return PCX_ERR_WORKER;
  }
  transfer.picture.reset(new (std::nothrow) uint8_t[static_cast<size_t>(size)]);
  if (!transfer.picture) {
    lease.End(true);
    *error = "not enough memory for the picture's " + std::to_string(size) + " bytes";
    return PCX_ERR_NOMEM;
  }
  AdviseLargePages(transfer.picture.get(), static_cast<size_t>(size));
  bool timedOut = false;
  const auto ready = [&] {
    timedOut = !ReadyBefore(socket, POLLIN, deadline);
    return !timedOut;
  };
  if (ReceiveBytes(socket, {transfer.picture.get(), static_cast<size_t>(size)}, ready))
    return PCX_OK;
  const std::string ended = lease.End(true);
  *error = timedOut ? kTimedOut : "the filter's worker " + ended;
  return PCX_ERR_WORKER;
}

}  // namespace

int RunRequest(WorkerLease& lease, const ImportRequest& request, Transfer& transfer, int terminalFd,
               const pcx_options& callbacks, double hostTimeout, ImportReply* reply,
               std::string* error) {
  transfer.picture.reset();
  WorkerProcess& worker = *lease.get();
  Writer message(Message::Import);
  Write(message, request);
  int fds[2];
  size_t count = 0;
  if (transfer.inputFd >= 0) fds[count++] = transfer.inputFd;
  if (terminalFd >= 0) fds[count++] = terminalFd;
  std::optional<std::chrono::steady_clock::time_point> deadline;
  if (hostTimeout > 0)
    deadline = std::chrono::steady_clock::now() +
               std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                   std::chrono::duration<double>(std::min(hostTimeout, 1e9)));
  if (!LimitWorker(worker, request.memoryBudget, error)) {
    lease.End(true);
    return kNotSent;
  }
  const bool sent = Send(worker.socket, message, std::span<const int>(fds, count)) &&
                    SendBytes(worker.socket, transfer.input,
                              [&] { return ReadyBefore(worker.socket, POLLOUT, deadline); });
  if (!sent) {
    *error = "the filter's worker " + lease.End(true);
    return kNotSent;
  }
  std::optional<TerminalJob> job;
  if (terminalFd >= 0) job.emplace(worker.pid);
  std::vector<uint8_t>& bytes = worker.inbox;
  std::vector<int> received;
  bool heard = false;
  for (;;) {
    if (!ReadyBefore(worker.socket, POLLIN, deadline)) {
      lease.End(true);
      *error = kTimedOut;
      return PCX_ERR_WORKER;
    }
    if (!Receive(worker.socket, &bytes, &received)) {
      for (int fd : received) close(fd);
      *error = "the filter's worker " + lease.End(false);
      return heard ? PCX_ERR_WORKER : kNotSent;
    }
    heard = true;
    Reader in(bytes);
    const Message type = in.type();
    if (type == Message::Done && Read(in, reply) && received.empty())
      return ReceivePicture(lease, reply->metafileSize, transfer, deadline, error);
    for (int fd : received) close(fd);
    const Answered answered =
        type == Message::Done ? Answered::Damaged : Answer(worker.socket, in, type, callbacks);
    if (answered == Answered::Gone) {
      *error = "the filter's worker " + lease.End(false);
      return PCX_ERR_WORKER;
    }
    if (answered == Answered::Damaged) {
      *error = "the filter's worker sent a damaged message";
      lease.End(true);
      return PCX_ERR_WORKER;
    }
  }
}

int RunRender(WorkerLease& lease, const RenderRequest& request, int metafileFd, RenderReply* reply,
              std::unique_ptr<uint8_t[]>* raster, std::string* error) {
  raster->reset();
  WorkerProcess& worker = *lease.get();
  const std::string named = "the worker that plays the picture";
  if (!LimitWorker(worker, request.memoryBudget, error)) {
    lease.End(true);
    return kNotSent;
  }
  Writer message(Message::Render);
  Write(message, request);
  if (!Send(worker.socket, message, std::span<const int>(&metafileFd, 1))) {
    *error = named + " " + lease.End(false);
    return kNotSent;
  }
  std::vector<uint8_t>& bytes = worker.inbox;
  std::vector<int> received;
  const bool got = Receive(worker.socket, &bytes, &received);
  for (int fd : received) close(fd);
  // A worker that ended before it answered may have been killed while idle: the play
  // is asked once more of a new one.
  if (!got) {
    *error = named + " " + lease.End(false);
    return kNotSent;
  }
  Reader in(bytes);
  const bool read = in.type() == Message::Rendered && Read(in, reply) && received.empty();
  const bool pixels = read && !request.loadOnly && reply->loaded && reply->status == PCX_OK;
  const uint64_t row = uint64_t{reply->width} * 3;
  // The raster asked, its rows padded to at most a word.
  if (!read || (pixels && (reply->width != static_cast<uint32_t>(request.width) ||
                           reply->height != static_cast<uint32_t>(request.height) ||
                           reply->stride < row || reply->stride > row + 3))) {
    *error = named + " sent a damaged message";
    lease.End(true);
    return PCX_ERR_WORKER;
  }
  if (!pixels) return PCX_OK;
  const size_t size = static_cast<size_t>(uint64_t{reply->stride} * reply->height);
  raster->reset(new (std::nothrow) uint8_t[size]);
  if (!*raster) {
    lease.End(true);
    *error = "not enough memory for the picture's pixels";
    return PCX_ERR_NOMEM;
  }
  if (ReceiveBytes(worker.socket, {raster->get(), size})) return PCX_OK;
  raster->reset();
  *error = named + " " + lease.End(true);
  return PCX_ERR_WORKER;
}
